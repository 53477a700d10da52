// What starts one invocation of the prompt window (PromptContext), what the
// prompt page receives (PromptPayload), and the slot that holds the last
// payload for a page that loads after it was sent.
#pragma once

#include <shell/args.hpp>
#include <shell/guarded.hpp>
#include <shell/invoke.hpp>
#include <shell/json.hpp>

#include <expected>
#include <optional>
#include <string>

namespace morvantix {

struct PromptContext {
    std::string prompt_id; // empty: no saved prompt
    bool use_selected_text { true };
    bool minimal_mode { false };
    bool include_clipboard_fallback { false };

    bool operator==(PromptContext const&) const = default;
};

// An object with these keys (others ignored), or an array of one to four
// values in field order. The errors are the JSON reader's texts.
std::expected<PromptContext, std::string> prompt_context_from_json(shell::Json const& value);

// The diagnostic form: "None", or "Some(PromptContext { prompt_id: \"…\", … })".
std::string describe(std::optional<PromptContext> const& context);

struct PromptPayload {
    std::string prompt_id;
    std::string source;         // "clipboard" with a prompt id, "manual" without
    std::string content;
    std::string content_source; // "", "selection" or "clipboard"
    bool minimal_mode { false };

    bool operator==(PromptPayload const&) const = default;
};

// Exactly these five keys, in this order.
shell::Json to_json(PromptPayload const& payload);

// PENDING_PROMPT: one slot, in the invocation's state (invocation_state.hpp). A store
// replaces what it holds; a take moves it out; nothing else clears it.
class PendingPrompt {
public:
    // Writes the PAYLOAD line while it holds the slot.
    void store(PromptPayload payload);
    std::optional<PromptPayload> take();

private:
    shell::Guarded<std::optional<PromptPayload>> m_payload;
};

// Command `take_pending_prompt`, inline: the payload or null, no log line.
void take_pending_prompt(shell::App& app, shell::Invoke& call);

} // namespace morvantix

template<>
struct shell::ArgConverter<morvantix::PromptContext> {
    static std::expected<morvantix::PromptContext, std::string> convert(Json const& value, Invoke const& call);
};
