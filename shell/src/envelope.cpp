/*
 * Turns the text of a call into a checked CallEnvelope and builds the JSON for replies.
 * parse_call_envelope() limits the nesting, mends broken surrogate escapes, parses while watching
 * for repeated keys, and then leaves the fields to parse_call_object(). Errors carry the call's id
 * once it is known and null before that. The reply functions put the result under "ok" or "err"
 * beside the id.
 */
#include <shell/envelope.hpp>

#include "json_tree.hpp"

#include <shell/base64.hpp>
#include <shell/text.hpp>

#include <limits>
#include <optional>
#include <unordered_set>

namespace shell {

namespace {

// Deeper values would be parsed fine but overflow the stack of whoever prints them later.
constexpr std::size_t k_max_depth = 256;

// Counts open brackets outside strings without checking that they pair up, which is left to the
// parser. A depth of 256 passes; the 257th open bracket is refused.
bool nested_too_deeply(std::string_view text)
{
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > k_max_depth)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// The code unit of a "\uXXXX" escape starting at `at`, if there is one.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at)
{
    // An escape takes six characters, so an `at` near or past the end gives nothing.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        auto const digit = text::hex_digit_value(text[i]);
        if (!digit)
            return std::nullopt;
        // For the digits 00e9 the value goes 0, 0, 14, then 14 * 16 + 9 = 233.
        unit = unit * 16 + *digit;
    }
    return unit;
}

} // namespace

std::optional<std::string> replace_lone_surrogates(std::string_view text)
{
    std::optional<std::string> mended;
    // Everything before this index is already in `mended`; it matters only once a replacement has
    // been made.
    std::size_t copied = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (!in_string) {
            in_string = c == '"';
            continue;
        }
        if (c == '"') {
            in_string = false;
            continue;
        }
        if (c != '\\')
            continue;
        auto const unit = escaped_unit(text, i);
        if (!unit) {
            ++i; // the escaped character
            continue;
        }
        bool const high = *unit >= 0xD800 && *unit <= 0xDBFF;
        bool const low = *unit >= 0xDC00 && *unit <= 0xDFFF;
        if (high) {
            // The second half must follow directly after the six characters of the first.
            auto const next = escaped_unit(text, i + 6);
            if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
                // With the loop's own step this moves past twelve characters, both escapes.
                i += 11; // a whole pair
                continue;
            }
        }
        // When a high half is followed by some other escape, only the high half is replaced; the
        // next round looks at the other one by itself.
        if (high || low) {
            if (!mended)
                mended.emplace();
            mended->append(text.substr(copied, i - copied));
            mended->append("\\ufffd");
            copied = i + 6;
        }
        // Five plus the loop's step passes the whole escape.
        i += 5;
    }
    if (mended)
        mended->append(text.substr(copied));
    return mended;
}

namespace {

// Names the keys that stand twice in one object of the arguments, as JSON
// pointers into them. Each object's pointer is built once, a key repeated
// many times is named once, and names beyond the budget make the message
// refused.
class DuplicateNames final : public detail::JsonKeyWatch {
public:
    explicit DuplicateNames(std::size_t budget)
        : m_budget(budget)
    {
    }

    void repeated_key(std::span<detail::JsonTreeFrame const> open, std::string const& name) override
    {
        // Only the arguments are looked at: the top object's member "args" and below.
        if (m_over_budget || open.size() < 2 || open.front().key != "args")
            return;
        auto& noted = noted_for(open);
        // A key seen a third time in the same object is already in the set and is not named again.
        if (!noted.named.insert(name).second)
            return;
        // An optional, because the pointer of the arguments object itself is the empty string,
        // which must not be taken for "not built yet".
        if (!noted.pointer) {
            std::string pointer;
            // Frame 0 is left out because pointers start at the arguments, and the last frame is
            // the object with the repeated key. An array's size so far is the index of the element
            // now open. In {"args":{"a":[0,{"b":1,"b":2}]}} the frames add "/a" and "/1", and the
            // name makes it "/a/1/b".
            for (std::size_t at = 1; at + 1 < open.size(); ++at) {
                auto const& outer = open[at];
                append_segment(pointer, outer.value.is_object() ? outer.key : std::to_string(outer.value.size()));
            }
            noted.pointer = std::move(pointer);
        }
        std::string path = *noted.pointer;
        append_segment(path, name);
        // Counts whole paths, not just names, since a long pointer is repeated for each key under
        // it. Past the budget the list is freed and later repeats are ignored.
        m_reported += path.size();
        if (m_reported > m_budget) {
            m_over_budget = true;
            m_duplicates.clear();
            return;
        }
        m_duplicates.push_back(std::move(path));
    }

    bool over_budget() const { return m_over_budget; }
    // Moves the list out, so it is meant to be called once, after parsing.
    std::vector<std::string> take_duplicates() { return std::move(m_duplicates); }

private:
    // What is known of one open object: its pointer and the keys named in it.
    struct Noted {
        std::size_t serial { 0 };
        std::optional<std::string> pointer {};
        std::unordered_set<std::string> named {};
    };

    // One slot per depth is enough, because only one object is open at each depth. A different
    // serial means the slot belonged to an earlier sibling, and it is reset. The reference holds
    // only until the next call, which may resize the vector.
    Noted& noted_for(std::span<detail::JsonTreeFrame const> open)
    {
        auto const depth = open.size() - 1;
        if (m_noted.size() <= depth)
            m_noted.resize(depth + 1);
        auto& noted = m_noted[depth];
        if (noted.serial != open.back().serial)
            noted = Noted { open.back().serial };
        return noted;
    }

    // Escapes as JSON Pointer requires: the key a/b~c is added as /a~1b~0c.
    static void append_segment(std::string& path, std::string_view segment)
    {
        path += '/';
        for (char c : segment) {
            if (c == '~')
                path += "~0";
            else if (c == '/')
                path += "~1";
            else
                path += c;
        }
    }

    std::size_t m_budget;
    std::size_t m_reported { 0 };
    bool m_over_budget { false };
    std::vector<Noted> m_noted; // by depth
    std::vector<std::string> m_duplicates;
};

std::unexpected<EnvelopeError> invalid(Json id, std::string_view detail)
{
    return std::unexpected(EnvelopeError { std::move(id), "invalid message: " + std::string(detail) });
}

} // namespace

std::expected<CallEnvelope, EnvelopeError> parse_call_envelope(std::string_view text)
{
    // Must come before parsing, so that a deeply nested message is turned away before any tree is
    // built.
    if (nested_too_deeply(text))
        return invalid(nullptr, "nested too deeply");
    // `readable` may point into this string, which therefore has to live until parsing is done.
    auto const mended = replace_lone_surrogates(text);
    std::string_view const readable = mended ? std::string_view(*mended) : text;
    // Named duplicates never take more room than twice the message itself.
    DuplicateNames duplicates(2 * readable.size());
    auto message = detail::read_json_tree(readable, std::numeric_limits<std::size_t>::max(), &duplicates);
    if (!message)
        return invalid(nullptr, "not JSON");
    auto call = parse_call_object(*message, IdRule::Required);
    if (!call)
        return call;
    // Checked after the fields, so the refusal can carry the call's id.
    if (duplicates.over_budget())
        return invalid(call->id, "too many duplicate keys");
    call->duplicate_keys = duplicates.take_duplicates();
    return call;
}

std::expected<CallEnvelope, EnvelopeError> parse_call_object(Json const& message, IdRule id_rule)
{
    if (!message.is_object())
        return invalid(nullptr, "not a JSON object");
    Json id = nullptr;
    auto id_it = message.find("id");
    // A missing id is accepted, as null, only when the rule does not require one. An id that is
    // present but not a number is refused under either rule.
    if (id_it != message.end() && id_it->is_number())
        id = *id_it;
    else if (id_it != message.end() || id_rule == IdRule::Required)
        return invalid(nullptr, "`id` must be a number");

    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<std::string const&>().empty())
        return invalid(id, "`cmd` must be a non-empty string");

    // A call with neither `args` nor `bytes` keeps this empty object as its payload.
    CallEnvelope call { id, cmd->get<std::string>(), Json::object() };
    auto args = message.find("args");
    auto bytes = message.find("bytes");
    if (args != message.end() && bytes != message.end())
        return invalid(id, "`args` and `bytes` together");
    if (args != message.end()) {
        if (!args->is_object())
            return invalid(id, "`args` must be an object");
        call.payload = *args;
    }
    if (bytes != message.end()) {
        if (!bytes->is_string())
            return invalid(id, "`bytes` must be a Base64 string");
        auto decoded = base64_decode(bytes->get_ref<std::string const&>());
        if (!decoded)
            return invalid(id, "`bytes` is not Base64: " + decoded.error());
        call.payload = Bytes { std::move(*decoded) };
    }
    return call;
}

Json reply_envelope(Json const& id, Reply const& reply)
{
    if (reply.ok)
        return Json { { "id", id }, { "ok", reply.value } };
    return Json { { "id", id }, { "err", reply.value } };
}

Json error_envelope(Json const& id, std::string_view text)
{
    return Json { { "id", id }, { "err", std::string(text) } };
}

// Invalid UTF-8 is replaced instead of throwing, so a reply with damaged text can still be sent.
std::string dump_json(Json const& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Joins the parts as text, which avoids copying the value into a new object as reply_envelope()
// does. Id 7 with the value true gives {"id":7,"ok":true}.
std::string reply_text(Json const& id, Reply const& reply)
{
    return "{\"id\":" + dump_json(id) + (reply.ok ? ",\"ok\":" : ",\"err\":") + dump_json(reply.value) + "}";
}

} // namespace shell
