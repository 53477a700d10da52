// The process service ("process"): ending the program with a code, and
// starting it again in its place (after an update).
#pragma once

#include <shell/service.hpp>

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Managed state: the program a restart runs once an update has installed a
// new version; until then the running program.
class RestartTarget {
public:
    void set(std::string executable)
    {
        std::lock_guard lock(m_mutex);
        m_executable = std::move(executable);
    }
    std::optional<std::string> get() const
    {
        std::lock_guard lock(m_mutex);
        return m_executable;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_executable;
};

class ProcessService final : public Service {
public:
    std::string_view name() const override { return "process"; }

    // Remembers where the executable lives, so that a restart after the file
    // was replaced runs the new program, and registers the RestartTarget.
    std::expected<void, std::string> start(App& app) override;

    // `restart` {} answers only when the exec failed; `exit` {code} never answers.
    bool handle(App& app, AdmittedCall const& admitted, Invoke& call) override;

private:
    std::string m_executable;
};

// Replaces this process with `executable` and the original arguments, after
// flushing; answers only the error when exec fails.
std::string restart_process(std::string const& executable);

} // namespace shell
