// One invocation: remember the window in front, capture its selection by a
// simulated copy and the clipboard's change counter, put the old clipboard
// back, store the payload and bring up the prompt window (or, in minimal
// mode, only the indicator).
#pragma once

#include "invocation.hpp"

#include <shell/app.hpp>
#include <shell/invoke.hpp>

#include <expected>
#include <optional>
#include <string>

namespace morvantix {

// One invocation at a time, in the order they were started; a later one waits for
// the earlier ones. Blocks its worker during the pauses (at most about 310 ms
// of them) and at most 1 s more for clipboard owners that do not answer.
std::expected<void, std::string> open_prompt_window(shell::App const& app, std::optional<PromptContext> const& context);

// What shortcuts and the tray start: the invocation on the task pool. Nobody takes
// its answer, so a failure shows the indicator's error face.
void open_prompt_task(shell::App const& app, std::optional<PromptContext> context);

// Command `open_prompt_window` {context?: PromptContext | null}.
void open_prompt_window_command(shell::App& app, shell::Invoke& call);

} // namespace morvantix
