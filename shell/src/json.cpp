/*
 * Parses JSON text into a document through the parser's events, with a limit on nesting.
 * TreeBuilder keeps a stack of open containers: starting one pushes a frame, ending one pops it
 * and hands the finished value to the frame below, and a value that arrives with no frame open is
 * the root. A key event picks the member's slot, and the value that follows fills it.
 */
#include "json_tree.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace shell {

namespace detail {
namespace {

class TreeBuilder {
public:
    TreeBuilder(std::size_t max_depth, JsonKeyWatch* watch)
        : m_max_depth(max_depth)
        , m_watch(watch)
    {
    }

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t value) { return put(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
    bool number_float(Json::number_float_t value, std::string const&) { return put(value); }
    bool string(Json::string_t& value) { return put(std::move(value)); }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, std::string const&, nlohmann::detail::exception const&)
    {
        m_error.byte = position;
        return false;
    }

    bool key(Json::string_t& name)
    {
        auto& frame = m_frames.back();
        auto const& members = object_members(frame);
        // The first eight keys are found by scanning. The ninth finds eight members and no index,
        // so the index is built from them, and from then on a new key is entered with the place
        // its value is about to take.
        if (frame.index.empty() && members.size() < k_scanned_members) {
            frame.slot = members.size();
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (members[i].first == name) {
                    frame.slot = i;
                    break;
                }
            }
        } else {
            if (frame.index.empty()) {
                for (std::size_t i = 0; i < members.size(); ++i)
                    frame.index.emplace(members[i].first, i);
            }
            frame.slot = frame.index.try_emplace(name, members.size()).first->second;
        }
        if (m_watch && frame.slot < members.size())
            m_watch->repeated_key(m_frames, name);
        frame.key = std::move(name);
        return true;
    }

    Json take() { return std::move(m_root); }
    JsonReadError error() const { return m_error; }

private:
    using Members = Json::object_t::Container;
    static constexpr std::size_t k_scanned_members = 8;

    using Frame = JsonTreeFrame;

    static Members& object_members(Frame& frame)
    {
        // Going to the underlying vector lets put append without the key search that the ordered
        // map does on its own inserts.
        return static_cast<Members&>(frame.value.get_ref<Json::object_t&>());
    }

    bool open(Json container)
    {
        // With max_depth 2, "[[" opens and a third "[" is refused; 0 admits only scalars.
        // Returning false makes the parser stop.
        if (m_frames.size() >= m_max_depth) {
            m_error.too_deep = true;
            return false;
        }
        m_frames.push_back(Frame { std::move(container), m_opened++ });
        return true;
    }

    bool close()
    {
        // The value must leave the frame before pop_back destroys it, and the pop must come before
        // put so that put sees the parent.
        Json done = std::move(m_frames.back().value);
        m_frames.pop_back();
        return put(std::move(done));
    }

    bool put(Json value)
    {
        if (m_frames.empty()) {
            m_root = std::move(value);
            return true;
        }
        auto& frame = m_frames.back();
        if (frame.value.is_array()) {
            frame.value.get_ref<Json::array_t&>().push_back(std::move(value));
            return true;
        }
        auto& members = object_members(frame);
        // A repeated key overwrites in place: {"a":1,"b":2,"a":3} ends as a = 3, b = 2, with a
        // still first.
        if (frame.slot < members.size())
            members[frame.slot].second = std::move(value);
        else
            members.emplace_back(std::move(frame.key), std::move(value));
        return true;
    }

    std::size_t m_max_depth;
    JsonKeyWatch* m_watch;
    std::size_t m_opened { 0 };
    std::vector<Frame> m_frames;
    Json m_root;
    JsonReadError m_error;
};

} // namespace

std::expected<Json, JsonReadError> read_json_tree(std::string_view text, std::size_t max_depth, JsonKeyWatch* watch)
{
    TreeBuilder builder(max_depth, watch);
    // The final true asks for strict parsing, so text left after the document is an error.
    if (!Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true))
        return std::unexpected(builder.error());
    return builder.take();
}

} // namespace detail

std::expected<Json, JsonReadError> read_json(std::string_view text, std::size_t max_depth)
{
    return detail::read_json_tree(text, max_depth, nullptr);
}

} // namespace shell
