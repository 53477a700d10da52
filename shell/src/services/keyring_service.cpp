#include <shell/app.hpp>
#include <shell/args.hpp>
#include <shell/platform/backend.hpp>
#include <shell/services/keyring.hpp>

#include <memory>

#include "core.hpp"

namespace shell {

namespace {

struct Key {
    std::string service;
    std::string account;
};

std::expected<Key, std::string> key_of(Invoke const& call)
{
    auto service = required_arg<std::string>(call, "service");
    if (!service)
        return std::unexpected(service.error());
    auto account = required_arg<std::string>(call, "account");
    if (!account)
        return std::unexpected(account.error());
    return Key { std::move(*service), std::move(*account) };
}

// Like required_arg, but a wrong value is never quoted back: it may be a secret.
std::expected<std::string, std::string> password_of(Invoke const& call)
{
    auto found = detail::lookup_arg(call, "password");
    if (!found)
        return std::unexpected(found.error());
    auto name = command_name_for_errors(call.command);
    if (*found == nullptr)
        return std::unexpected(invalid_args_text(name, "password", "command " + std::string(name) + " missing required key password"));
    if (!(*found)->is_string())
        return std::unexpected(invalid_args_text(name, "password", "invalid type, expected a string"));
    return (*found)->get<std::string>();
}

} // namespace

std::optional<std::string> MemoryCredentials::get(std::string const& service, std::string const& account) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_passwords.find({ service, account });
    if (it == m_passwords.end())
        return std::nullopt;
    return it->second;
}

void MemoryCredentials::set(std::string const& service, std::string const& account, std::string password)
{
    std::lock_guard lock(m_mutex);
    m_passwords[{ service, account }] = std::move(password);
}

void MemoryCredentials::remove(std::string const& service, std::string const& account)
{
    std::lock_guard lock(m_mutex);
    m_passwords.erase({ service, account });
}

std::expected<void, std::string> KeyringService::start(App& app)
{
    if (app.backend_name() == "desktop") {
        m_store = app.core()->backend().credential_store();
        return {};
    }
    // The first registration wins, so the core and this service share one store.
    app.manage(std::make_shared<MemoryCredentials>());
    m_memory = app.state<MemoryCredentials>();
    return {};
}

bool KeyringService::handle(App& app, AdmittedCall const& admitted, Invoke& call)
{
    if (!m_memory && !m_store)
        return false;
    auto const& command = admitted.command;
    if (command == "get_secret" || command == "set_secret" || command == "delete_secret" || command == "ping") {
        call.responder.reject(detail::not_supported_text(call.command));
        return true;
    }
    if (command != "get_password" && command != "set_password" && command != "delete_password")
        return false;
    auto key = key_of(call);
    if (!key) {
        call.responder.reject(key.error());
        return true;
    }
    std::optional<std::string> password;
    if (command == "set_password") {
        auto given = password_of(call);
        if (!given) {
            call.responder.reject(given.error());
            return true;
        }
        password = std::move(*given);
    }
    if (m_store) {
        // The Secret Service may take its time (or ask the user): never on the main thread.
        auto responder = std::make_shared<Responder>(std::move(call.responder));
        // The command's name is copied: the call it points into is gone by the time the task runs.
        app.spawn([store = m_store, responder, command = std::string(command), key = std::move(*key),
                      password = std::move(password)] {
            if (command == "get_password") {
                auto found = store->get(key.service, key.account);
                if (!found)
                    return responder->reject(found.error());
                return responder->resolve(*found ? Json(**found) : Json(nullptr));
            }
            auto done = command == "set_password" ? store->set(key.service, key.account, *password)
                                                  : store->remove(key.service, key.account);
            if (!done)
                return responder->reject(done.error());
            responder->resolve(nullptr);
        });
        return true;
    }
    if (command == "get_password") {
        auto found = m_memory->get(key->service, key->account);
        call.responder.resolve(found ? Json(*found) : Json(nullptr));
        return true;
    }
    if (command == "delete_password")
        m_memory->remove(key->service, key->account);
    else
        m_memory->set(key->service, key->account, std::move(*password));
    call.responder.resolve(nullptr);
    return true;
}

} // namespace shell
