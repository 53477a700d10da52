// The launch-at-login service ("autostart"): an XDG autostart entry
// `$XDG_CONFIG_HOME/autostart/<binary>.desktop` that starts this executable
// with the given arguments.
#pragma once

#include <shell/service.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// `$XDG_CONFIG_HOME/autostart` when that is absolute, else `~/.config/autostart`.
std::filesystem::path autostart_directory();

// The Exec value of a desktop entry for `argv`: the program always quoted,
// an argument quoted when it holds a reserved character, "%" doubled, and
// escaped for the key file. Control characters cannot be written.
std::expected<std::string, std::string> desktop_exec_value(std::vector<std::string> const& argv);

// The whole entry: Type, Name, Exec and the GNOME enabled flag.
std::expected<std::string, std::string> autostart_entry_text(std::string_view name, std::vector<std::string> const& argv);

// An entry counts as enabled unless it says Hidden=true (or GNOME's flag is false).
bool autostart_entry_enabled(std::string_view text);

class AutostartService final : public Service {
public:
    // The program the entry starts, given the running executable: a path
    // that lasts when the running one is a version an update may remove.
    using Launcher = std::function<std::filesystem::path(App& app, std::filesystem::path const& self)>;

    // `args` follow the executable in the entry; start-up gives {"--autostart"}.
    explicit AutostartService(std::vector<std::string> args, Launcher launcher = {});

    std::string_view name() const override { return "autostart"; }

    std::expected<void, std::string> start(App& app) override;

    // `enable` {} and `disable` {} answer null, `is_enabled` {} a boolean.
    bool handle(App& app, AdmittedCall const& admitted, Invoke& call) override;

    std::expected<void, std::string> enable() const;
    std::expected<void, std::string> disable() const; // an absent entry is fine
    std::expected<bool, std::string> is_enabled() const;

    std::filesystem::path entry_path() const;

private:
    std::vector<std::string> m_args;
    Launcher m_launcher;
    std::string m_executable;
    std::string m_product_name;
    std::string m_file_name;
};

} // namespace shell
