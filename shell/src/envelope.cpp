#include <shell/envelope.hpp>

#include <shell/base64.hpp>

#include <functional>
#include <set>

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

// Tracks where the parser is, to name keys that stand twice in one object.
class DuplicateKeyFinder {
public:
    bool operator()(int, Json::parse_event_t event, Json& parsed)
    {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            m_frames.push_back(Frame { event == Json::parse_event_t::object_start, {}, {}, 0 });
            break;
        case Json::parse_event_t::key: {
            auto& frame = m_frames.back();
            frame.key = parsed.get<std::string>();
            if (!frame.keys.insert(frame.key).second)
                m_duplicates.push_back(pointer());
            break;
        }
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

    std::vector<std::string> take() { return std::move(m_duplicates); }

private:
    struct Frame {
        bool object;
        std::set<std::string> keys;
        std::string key;
        std::size_t index;
    };

    void element_done()
    {
        if (!m_frames.empty() && !m_frames.back().object)
            ++m_frames.back().index;
    }

    std::string pointer() const
    {
        std::string path;
        for (auto const& frame : m_frames) {
            path += '/';
            if (!frame.object) {
                path += std::to_string(frame.index);
                continue;
            }
            for (char c : frame.key) {
                if (c == '~')
                    path += "~0";
                else if (c == '/')
                    path += "~1";
                else
                    path += c;
            }
        }
        return path;
    }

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
    DuplicateKeyFinder finder;
    Json message = Json::parse(text, std::ref(finder), false);
    if (message.is_discarded())
        return invalid(nullptr, "not JSON");
    auto call = parse_call_object(message, IdRule::Required);
    if (!call)
        return call;
    for (auto& path : finder.take()) {
        if (path.starts_with("/args/"))
            call->duplicate_keys.push_back(path.substr(5));
    }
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
