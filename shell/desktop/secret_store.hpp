// Passwords in the Secret Service (libsecret over D-Bus, the user's default
// collection). Only the service itself is ever used: no file backend, no
// plain-text fallback. With no Secret Service on the session bus every call
// fails with a clear error and nothing is written anywhere.
#pragma once

#include <shell/platform/backend.hpp>

namespace shell::desktop {

class SecretStore final : public platform::CredentialStore {
public:
    std::expected<std::optional<std::string>, std::string> get(std::string const& service,
        std::string const& account) override;
    std::expected<void, std::string> set(std::string const& service, std::string const& account,
        std::string const& password) override;
    std::expected<void, std::string> remove(std::string const& service, std::string const& account) override;
};

} // namespace shell::desktop
