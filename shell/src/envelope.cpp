#include <shell/envelope.hpp>

#include <shell/base64.hpp>

#include <functional>
#include <optional>
#include <unordered_map>

namespace shell {

namespace {

// Deeper values would be parsed fine but overflow the stack of whoever prints them later.
constexpr std::size_t k_max_depth = 256;

bool nested_too_deeply(std::string_view text)
{
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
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

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code unit of a "\uXXXX" escape starting at `at`, if there is one.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        if (!is_hex(text[i]))
            return std::nullopt;
        char const c = text[i];
        unit = unit * 16 + unsigned(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return unit;
}

// JSON.stringify writes a surrogate without its partner as an escape (text
// cut mid-emoji), which the parser refuses; such an escape reads as U+FFFD.
// Answers the mended text, or nothing when the text needs no change.
std::optional<std::string> replace_lone_surrogates(std::string_view text)
{
    std::optional<std::string> mended;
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
            auto const next = escaped_unit(text, i + 6);
            if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
                i += 11; // a whole pair
                continue;
            }
        }
        if (high || low) {
            if (!mended)
                mended.emplace();
            mended->append(text.substr(copied, i - copied));
            mended->append("\\ufffd");
            copied = i + 6;
        }
        i += 5;
    }
    if (mended)
        mended->append(text.substr(copied));
    return mended;
}

// Names keys that stand twice in one object of the arguments, as JSON pointers
// into them. Each object's own pointer is built once, and a key repeated many
// times is named once, so the work follows the size of the message.
class DuplicateKeyFinder {
public:
    // Reported pointers beyond this many bytes in all make the message refused.
    explicit DuplicateKeyFinder(std::size_t budget)
        : m_budget(budget)
    {
    }

    bool operator()(int, Json::parse_event_t event, Json& parsed)
    {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            m_frames.push_back(Frame { event == Json::parse_event_t::object_start });
            break;
        case Json::parse_event_t::key:
            key(parsed.get_ref<std::string const&>());
            break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            m_frames.pop_back();
            element_done();
            break;
        case Json::parse_event_t::value:
            element_done();
            break;
        }
        return true;
    }

    bool over_budget() const { return m_over_budget; }
    std::vector<std::string> take() { return std::move(m_duplicates); }

private:
    struct Frame {
        bool object;
        // Each key seen, and whether it was named as a duplicate already.
        std::unordered_map<std::string, bool> keys {};
        std::string key {};
        std::size_t index { 0 };
        std::optional<std::string> pointer {}; // of this object, within the arguments
    };

    // Only the arguments are looked at: the top object's member "args" and below.
    bool in_arguments() const { return m_frames.size() >= 2 && m_frames.front().key == "args"; }

    void key(std::string const& name)
    {
        auto& frame = m_frames.back();
        frame.key = name;
        if (m_over_budget || !in_arguments())
            return;
        auto [it, fresh] = frame.keys.try_emplace(name, false);
        if (fresh || it->second)
            return;
        it->second = true;
        if (!frame.pointer) {
            std::string pointer;
            for (std::size_t at = 1; at + 1 < m_frames.size(); ++at) {
                auto const& outer = m_frames[at];
                append_segment(pointer, outer.object ? outer.key : std::to_string(outer.index));
            }
            frame.pointer = std::move(pointer);
        }
        std::string path = *frame.pointer;
        append_segment(path, name);
        m_reported += path.size();
        if (m_reported > m_budget) {
            m_over_budget = true;
            m_duplicates.clear();
            return;
        }
        m_duplicates.push_back(std::move(path));
    }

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

    void element_done()
    {
        if (!m_frames.empty() && !m_frames.back().object)
            ++m_frames.back().index;
    }

    std::size_t m_budget;
    std::size_t m_reported { 0 };
    bool m_over_budget { false };
    std::vector<Frame> m_frames;
    std::vector<std::string> m_duplicates;
};

std::unexpected<EnvelopeError> invalid(Json id, std::string_view detail)
{
    return std::unexpected(EnvelopeError { std::move(id), "invalid message: " + std::string(detail) });
}

} // namespace

std::expected<CallEnvelope, EnvelopeError> parse_call_envelope(std::string_view text)
{
    if (nested_too_deeply(text))
        return invalid(nullptr, "nested too deeply");
    auto const mended = replace_lone_surrogates(text);
    std::string_view const readable = mended ? std::string_view(*mended) : text;
    // Named duplicates never take more room than twice the message itself.
    DuplicateKeyFinder finder(2 * readable.size());
    Json message = Json::parse(readable, std::ref(finder), false);
    if (message.is_discarded())
        return invalid(nullptr, "not JSON");
    auto call = parse_call_object(message, IdRule::Required);
    if (!call)
        return call;
    if (finder.over_budget())
        return invalid(call->id, "too many duplicate keys");
    call->duplicate_keys = finder.take();
    return call;
}

std::expected<CallEnvelope, EnvelopeError> parse_call_object(Json const& message, IdRule id_rule)
{
    if (!message.is_object())
        return invalid(nullptr, "not a JSON object");
    Json id = nullptr;
    auto id_it = message.find("id");
    if (id_it != message.end() && id_it->is_number())
        id = *id_it;
    else if (id_it != message.end() || id_rule == IdRule::Required)
        return invalid(nullptr, "`id` must be a number");

    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<std::string const&>().empty())
        return invalid(id, "`cmd` must be a non-empty string");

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

std::string dump_json(Json const& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace shell
