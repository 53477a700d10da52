/*
 * Answers page calls that read, write and delete passwords, each filed under a service and an
 * account. start picks one home for them: the backend's credential store on the desktop, a
 * mutex-guarded map in memory otherwise. handle then wraps that choice in a Credentials value and
 * picks the matching command table, so the three password commands run the same code over either
 * store. start has to come before handle, which declines calls while neither store is set.
 */
#include <shell/app.hpp>
#include <shell/args.hpp>
#include <shell/platform/backend.hpp>
#include <shell/services/keyring.hpp>

#include <memory>

#include "command_table.hpp"

namespace shell {

namespace {

struct Key {
    std::string service;
    std::string account;
};

// Reads service before account and stops at the first failure, so a call lacking both is told
// about service alone.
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
    // The lookup has three outcomes to tell apart: an error, a null pointer for an absent key, and
    // a value whose type is still unchecked.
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

// Returns a copy made under the lock, so the caller holds nothing that a later set or remove on
// another thread could change.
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
    // The subscript inserts a new pair or overwrites the old password, so setting twice keeps the
    // last value.
    m_passwords[{ service, account }] = std::move(password);
}

void MemoryCredentials::remove(std::string const& service, std::string const& account)
{
    std::lock_guard lock(m_mutex);
    // Erasing a pair that is not there does nothing, so a delete in memory succeeds either way.
    m_passwords.erase({ service, account });
}

std::expected<void, std::string> KeyringService::start(App& app)
{
    if (app.backend_name() == "desktop") {
        // Should this pointer be null, m_memory is null too and handle declines the calls.
        m_store = app.core()->backend().credential_store();
        return {};
    }
    // The first registration wins, so the core and this service share one store.
    app.manage(std::make_shared<MemoryCredentials>());
    m_memory = app.state<MemoryCredentials>();
    return {};
}

namespace {

// Where the passwords are: in memory (headless) or with the Secret Service.
struct Credentials {
    std::shared_ptr<MemoryCredentials> memory;
    platform::CredentialStore* store { nullptr }; // owned by the backend

    // store decides: when it is set, memory is not looked at. With store null, memory must not be,
    // which handle checks before it builds this value. The outer expected carries a store failure,
    // the inner optional a pair that has no password.
    std::expected<std::optional<std::string>, std::string> get(Key const& key) const
    {
        if (store)
            return store->get(key.service, key.account);
        return memory->get(key.service, key.account);
    }
    std::expected<void, std::string> set(Key const& key, std::string password) const
    {
        if (store)
            return store->set(key.service, key.account, password);
        memory->set(key.service, key.account, std::move(password));
        return {};
    }
    std::expected<void, std::string> remove(Key const& key) const
    {
        if (store)
            return store->remove(key.service, key.account);
        memory->remove(key.service, key.account);
        return {};
    }
};

using Command = detail::ServiceCommand<Credentials>;
using detail::Runs;

void get_password(Credentials credentials, App&, AdmittedCall const&, Invoke& call)
{
    auto key = key_of(call);
    if (!key)
        return call.responder.reject(key.error());
    auto found = credentials.get(*key);
    if (!found)
        return call.responder.reject(found.error());
    // A pair without a password is no error: it resolves to null, while a failing store was
    // rejected above.
    call.responder.resolve(*found ? Json(**found) : Json(nullptr));
}

void set_password(Credentials credentials, App&, AdmittedCall const&, Invoke& call)
{
    auto key = key_of(call);
    if (!key)
        return call.responder.reject(key.error());
    auto password = password_of(call);
    if (!password)
        return call.responder.reject(password.error());
    detail::answer_done(credentials.set(*key, std::move(*password)), call);
}

void delete_password(Credentials credentials, App&, AdmittedCall const&, Invoke& call)
{
    auto key = key_of(call);
    if (!key)
        return call.responder.reject(key.error());
    detail::answer_done(credentials.remove(*key), call);
}

// The passwords in memory are answered on the main thread, in the order the
// pages sent their calls; the Secret Service may take its time (or ask the
// user), so its calls never run there.
constexpr std::array<Command, 7> commands(Runs passwords)
{
    return {
        Command { "get_password", passwords, get_password },
        Command { "set_password", passwords, set_password },
        Command { "delete_password", passwords, delete_password },
        Command { "get_secret", Runs::Inline, detail::not_supported },
        Command { "set_secret", Runs::Inline, detail::not_supported },
        Command { "delete_secret", Runs::Inline, detail::not_supported },
        Command { "ping", Runs::Inline, detail::not_supported },
    };
}

constexpr auto k_memory_commands = commands(Runs::Inline);
constexpr auto k_store_commands = commands(Runs::Task);

} // namespace

bool KeyringService::handle(App& app, AdmittedCall const& admitted, Invoke& call)
{
    if (!m_memory && !m_store)
        return false;
    // The command bodies take this by value: the shared pointer keeps the memory map alive for the
    // run, while store is a plain pointer and needs the backend to outlive a task that uses it.
    Credentials credentials { m_memory, m_store };
    return detail::dispatch(m_store ? k_store_commands : k_memory_commands, credentials, app, admitted, call);
}

} // namespace shell
