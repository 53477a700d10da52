// The process service ("process"): ending the program with a code, and
// starting it again in its place (after an update).
#pragma once

#include <shell/service.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace shell {

class ProcessService final : public Service {
public:
    std::string_view name() const override { return "process"; }

    // Remembers where the executable lives, so that a restart after the file
    // was replaced runs the new program.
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
