// The credential store ("keyring"): passwords by (service, account). On the
// headless backend it is held in memory for the life of the process; on the
// desktop it is the backend's store (the Secret Service). There is no
// plain-text fallback.
#pragma once

#include <shell/service.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace shell {

namespace platform {
class CredentialStore;
}

// Managed state on the headless backend, so the core reads what the pages stored.
class MemoryCredentials {
public:
    std::optional<std::string> get(std::string const& service, std::string const& account) const;
    void set(std::string const& service, std::string const& account, std::string password);
    void remove(std::string const& service, std::string const& account);

private:
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::string> m_passwords;
};

class KeyringService final : public Service {
public:
    std::string_view name() const override { return "keyring"; }

    std::expected<void, std::string> start(App& app) override;

    // `get_password` {service, account} → text or null; `set_password`
    // {service, account, password} → null; `delete_password` {service,
    // account} → null, also when nothing was stored. A password is never
    // written into an answer other than get_password's, nor into any log.
    bool handle(App& app, AdmittedCall const& admitted, Invoke& call) override;

private:
    std::shared_ptr<MemoryCredentials> m_memory; // headless
    platform::CredentialStore* m_store { nullptr }; // desktop; owned by the backend
};

} // namespace shell
