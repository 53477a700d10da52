/*
 * Reads the JSON argument of an invocation into a PromptContext, writes a PromptPayload out as
 * JSON, and keeps the latest payload for a page that asks later. The converter at the end refuses
 * repeated keys, then hands the value to prompt_context_from_json, which passes each array element
 * or known key through read_field. The first error ends the reading and travels back as text. On
 * the way out, a stored payload waits in a locked slot until the take_pending_prompt command
 * empties it.
 */
#include "invocation.hpp"
#include "invocation_state.hpp"

#include <debug_logger/debug_logger.hpp>
#include <shell/text.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace morvantix {

namespace {

// A name's position here is the index read_field works with and also its place in the array form,
// so a reordering must be matched in read_field.
constexpr std::array<char const*, 4> k_fields { "prompt_id", "use_selected_text", "minimal_mode", "include_clipboard_fallback" };

std::expected<bool, std::string> read_flag(shell::Json const& value)
{
    if (!value.is_boolean())
        return std::unexpected(shell::invalid_type_text(value, "a boolean"));
    return value.get<bool>();
}

// The field of the given position, into the record.
std::expected<void, std::string> read_field(PromptContext& context, std::size_t index, shell::Json const& value)
{
    if (index == 0) {
        if (!value.is_string())
            return std::unexpected(shell::invalid_type_text(value, "a string"));
        context.prompt_id = value.get<std::string>();
        return {};
    }
    auto flag = read_flag(value);
    if (!flag)
        return std::unexpected(flag.error());
    // Slot 0 is null because prompt_id has already returned above. The index must be 1 to 3 here;
    // both callers ensure it by bounding it with k_fields.
    bool* fields[] { nullptr, &context.use_selected_text, &context.minimal_mode, &context.include_clipboard_fallback };
    *fields[index] = *flag;
    return {};
}

std::string quoted_debug(std::string const& text)
{
    std::string out = "\"";
    // Unsigned matters: where char is signed, the bytes of a non-ASCII UTF-8 character would be
    // negative, pass the c < 0x20 test and be escaped instead of copied.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char escaped[12];
                std::snprintf(escaped, sizeof escaped, "\\u{%x}", unsigned(c));
                out += escaped;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

} // namespace

std::expected<PromptContext, std::string> prompt_context_from_json(shell::Json const& value)
{
    PromptContext context;
    if (value.is_array()) {
        if (value.empty())
            return std::unexpected(std::string("invalid length 0, expected struct PromptContext with 4 elements"));
        if (value.size() > k_fields.size())
            return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
        // Fields past the end of a short array keep their defaults: ["a", false] sets the id and
        // use_selected_text, and leaves the other two flags false.
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto read = read_field(context, i, value[i]); !read)
                return std::unexpected(read.error());
        }
        return context;
    }
    if (!value.is_object())
        return std::unexpected(shell::invalid_type_text(value, "struct PromptContext"));
    // In the object's own order, as the reader meets the keys; others are ignored.
    bool has_id = false;
    for (auto const& [key, field] : value.items()) {
        auto known = std::ranges::find(k_fields, key);
        if (known == k_fields.end())
            continue;
        auto index = std::size_t(known - k_fields.begin());
        // Presence counts, not content: an empty prompt_id satisfies the check after the loop,
        // while a null one fails in read_field as a wrong type.
        has_id = has_id || index == 0;
        if (auto read = read_field(context, index, field); !read)
            return std::unexpected(read.error());
    }
    if (!has_id)
        return std::unexpected(std::string("missing field `prompt_id`"));
    return context;
}

std::string describe(std::optional<PromptContext> const& context)
{
    if (!context)
        return "None";
    using shell::text::flag;
    return "Some(PromptContext { prompt_id: " + quoted_debug(context->prompt_id) + ", use_selected_text: "
        + flag(context->use_selected_text) + ", minimal_mode: " + flag(context->minimal_mode)
        + ", include_clipboard_fallback: " + flag(context->include_clipboard_fallback) + " })";
}

shell::Json to_json(PromptPayload const& payload)
{
    shell::Json json = shell::Json::object();
    json["prompt_id"] = payload.prompt_id;
    json["source"] = payload.source;
    json["content"] = payload.content;
    json["content_source"] = payload.content_source;
    json["minimal_mode"] = payload.minimal_mode;
    return json;
}

void PendingPrompt::store(PromptPayload payload)
{
    m_payload.with([&](std::optional<PromptPayload>& slot) {
        slot = std::move(payload);
        debug_log("PAYLOAD", "Stored payload in PENDING_PROMPT");
    });
}

std::optional<PromptPayload> PendingPrompt::take()
{
    // The exchange leaves the slot empty in the same locked step. A plain move would leave the
    // optional engaged around a moved-from payload, and the next take would return that.
    return m_payload.with([](std::optional<PromptPayload>& slot) { return std::exchange(slot, std::nullopt); });
}

void take_pending_prompt(shell::App& app, shell::Invoke& call)
{
    auto state = app.state<AppState>();
    auto payload = state ? state->pending_prompt().take() : std::nullopt;
    call.responder.resolve(payload ? to_json(*payload) : shell::Json(nullptr));
}

} // namespace morvantix

std::expected<morvantix::PromptContext, std::string> shell::ArgConverter<morvantix::PromptContext>::convert(
    Json const& value, Invoke const& call)
{
    // A field named twice is refused, although the parsed payload kept only one value.
    if (value.is_object()) {
        // Only repeats of known fields count: "/context/minimal_mode" is refused, a repeated
        // unknown key passes. The prefix ties this check to an argument named "context".
        for (auto const& path : call.duplicate_keys) {
            for (auto const* field : morvantix::k_fields) {
                if (path == std::string("/context/") + field)
                    return std::unexpected("duplicate field `" + std::string(field) + "`");
            }
        }
    }
    return morvantix::prompt_context_from_json(value);
}
