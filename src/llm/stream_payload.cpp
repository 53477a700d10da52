#include <llm/stream_payload.hpp>

#include <shell/text.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <optional>

namespace morvantix {

namespace {

// Deeper payloads are rare and go to the tree reader.
constexpr int k_max_depth = 64;
// Integers longer than this might not fit a double; left to the tree reader.
constexpr std::size_t k_max_integer_digits = 100;

struct RawString {
    std::string_view raw; // between the quotes
    bool escaped { false };
};

// A member of an object that the reading looks at.
struct Watched {
    enum class Kind {
        Absent,
        Null,
        String,
        Array,
        Object,
        Other,
    };

    std::string_view name;
    Kind kind { Kind::Absent };
    int count { 0 };
    RawString text;        // String
    std::string_view span; // the whole value
};

// What each byte is inside a string.
enum StringByte : unsigned char {
    Plain,
    Quote,
    Backslash,
    Control,
    Beyond, // past ASCII
};
constexpr auto k_string_bytes = [] {
    std::array<StringByte, 256> table {};
    for (std::size_t c = 0; c < 0x20; ++c)
        table[c] = Control;
    for (std::size_t c = 0x80; c < 0x100; ++c)
        table[c] = Beyond;
    table['"'] = Quote;
    table['\\'] = Backslash;
    return table;
}();

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_high_surrogate(char32_t code) { return code >= 0xD800 && code <= 0xDBFF; }
bool is_low_surrogate(char32_t code) { return code >= 0xDC00 && code <= 0xDFFF; }

// "\uXXXX" at `at`: its four hex digits as a code unit; none when malformed.
std::optional<char32_t> code_unit_at(std::string_view text, std::size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return std::nullopt;
    char32_t code = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        auto digit = hex_value(text[i]);
        if (digit < 0)
            return std::nullopt;
        code = code * 16 + char32_t(digit);
    }
    return code;
}

bool seen_once_at_most(std::span<Watched const> members)
{
    return std::ranges::all_of(members, [](Watched const& member) { return member.count <= 1; });
}

// A strict JSON scanner. Each step fails on what is not JSON (ill-formed
// UTF-8 in a string included) and on the little it leaves to the tree reader
// (exponents, very long integers, deep nesting).
class Scanner {
public:
    explicit Scanner(std::string_view text)
        : m_text(text)
    {
    }

    bool at_end()
    {
        skip_space();
        return m_at == m_text.size();
    }

    bool take(char c)
    {
        skip_space();
        if (m_at == m_text.size() || m_text[m_at] != c)
            return false;
        ++m_at;
        return true;
    }

    // The next significant character, or NUL at the end (which starts nothing).
    char peek()
    {
        skip_space();
        return m_at == m_text.size() ? '\0' : m_text[m_at];
    }

    bool string(RawString& out)
    {
        if (!take('"'))
            return false;
        auto start = m_at;
        out.escaped = false;
        bool beyond_ascii = false;
        while (true) {
            skip_plain_bytes();
            if (m_at == m_text.size())
                return false;
            switch (k_string_bytes[static_cast<unsigned char>(m_text[m_at])]) {
            case Quote:
                out.raw = m_text.substr(start, m_at - start);
                ++m_at;
                return !beyond_ascii || shell::text::is_valid_utf8(out.raw);
            case Backslash:
                out.escaped = true;
                if (!escape())
                    return false;
                break;
            case Beyond:
                beyond_ascii = true;
                ++m_at;
                break;
            default: // a control character
                return false;
            }
        }
    }

    bool value(int depth)
    {
        switch (peek()) {
        case '"': {
            RawString ignored;
            return string(ignored);
        }
        case '{':
            return object(depth, [this](RawString const&, int inner) { return value(inner); });
        case '[':
            return array(depth, [this](std::size_t, int inner) { return value(inner); });
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    // `on_member(key, depth)` reads the member's value.
    template<typename OnMember>
    bool object(int depth, OnMember on_member)
    {
        return items(depth, '{', '}', [&](int inner) {
            RawString key;
            return string(key) && take(':') && on_member(key, inner);
        });
    }

    // `on_element(index, depth)` reads the element.
    template<typename OnElement>
    bool array(int depth, OnElement on_element)
    {
        std::size_t index = 0;
        return items(depth, '[', ']', [&](int inner) { return on_element(index++, inner); });
    }

    // Reads the value into `into`; a second sighting of the member is counted.
    bool watch(Watched& into, int depth)
    {
        ++into.count;
        using Kind = Watched::Kind;
        auto first = peek();
        auto start = m_at;
        into.kind = first == '"' ? Kind::String : first == '[' ? Kind::Array : first == '{' ? Kind::Object : first == 'n' ? Kind::Null : Kind::Other;
        if (!(into.kind == Kind::String ? string(into.text) : value(depth)))
            return false;
        into.span = m_text.substr(start, m_at - start);
        return true;
    }

    // The whole text is one object, none of whose `watched` members comes twice.
    template<std::size_t N>
    bool whole_object(Watched (&watched)[N])
    {
        return peek() == '{' && watched_object(0, watched) && at_end() && seen_once_at_most(watched);
    }

    // An object whose members named in `watched` are kept; the rest are checked and passed over.
    template<std::size_t N>
    bool watched_object(int depth, Watched (&watched)[N])
    {
        return object(depth, [&](RawString const& key, int inner) {
            // An escaped key might spell a watched name: the tree reader decides.
            if (key.escaped)
                return false;
            for (auto& member : watched) {
                if (key.raw == member.name)
                    return watch(member, inner);
            }
            return value(inner);
        });
    }

private:
    // Between the brackets, `item(depth)` read for each of the comma-separated items.
    template<typename Item>
    bool items(int depth, char open, char close, Item item)
    {
        if (depth >= k_max_depth || !take(open))
            return false;
        if (take(close))
            return true;
        do {
            if (!item(depth + 1))
                return false;
        } while (take(','));
        return take(close);
    }

    // Up to the next byte of a string that is not Plain, eight bytes at a time.
    void skip_plain_bytes()
    {
        if constexpr (std::endian::native == std::endian::little) {
            constexpr std::uint64_t k_ones = 0x0101010101010101u;
            constexpr std::uint64_t k_highs = 0x8080808080808080u;
            // Marks the bytes below `below` and, from the first marked byte on, possibly more.
            auto under = [](std::uint64_t word, std::uint64_t below) { return (word - k_ones * below) & ~word & k_highs; };
            while (m_at + 8 <= m_text.size()) {
                std::uint64_t word;
                std::memcpy(&word, m_text.data() + m_at, sizeof word);
                auto marked = under(word ^ (k_ones * '"'), 1) | under(word ^ (k_ones * '\\'), 1) | under(word, 0x20) | (word & k_highs);
                if (marked != 0) {
                    m_at += std::size_t(std::countr_zero(marked)) / 8;
                    return;
                }
                m_at += 8;
            }
        }
        while (m_at < m_text.size() && k_string_bytes[static_cast<unsigned char>(m_text[m_at])] == Plain)
            ++m_at;
    }

    void skip_space()
    {
        while (m_at < m_text.size() && is_space(m_text[m_at]))
            ++m_at;
    }

    bool literal(std::string_view word)
    {
        if (m_text.substr(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }

    bool number()
    {
        if (m_at < m_text.size() && m_text[m_at] == '-')
            ++m_at;
        if (m_at == m_text.size())
            return false;
        if (m_text[m_at] == '0') {
            ++m_at;
        } else if (is_digit(m_text[m_at])) {
            auto start = m_at;
            while (m_at < m_text.size() && is_digit(m_text[m_at]))
                ++m_at;
            if (m_at - start > k_max_integer_digits)
                return false;
        } else {
            return false;
        }
        if (m_at < m_text.size() && m_text[m_at] == '.') {
            ++m_at;
            if (m_at == m_text.size() || !is_digit(m_text[m_at]))
                return false;
            while (m_at < m_text.size() && is_digit(m_text[m_at]))
                ++m_at;
        }
        // An exponent can take a number past a double's range: the tree reader decides.
        return m_at == m_text.size() || (m_text[m_at] != 'e' && m_text[m_at] != 'E');
    }

    // A backslash escape at the cursor; a high surrogate must be followed by a low one.
    bool escape()
    {
        if (m_at + 1 >= m_text.size())
            return false;
        switch (m_text[m_at + 1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            m_at += 2;
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        auto unit = code_unit_at(m_text, m_at);
        if (!unit || is_low_surrogate(*unit))
            return false;
        m_at += 6;
        if (!is_high_surrogate(*unit))
            return true;
        auto low = code_unit_at(m_text, m_at);
        if (!low || !is_low_surrogate(*low))
            return false;
        m_at += 6;
        return true;
    }

    std::string_view m_text;
    std::size_t m_at { 0 };
};

// The text of a string the scanner has checked.
std::string_view decoded(RawString const& string, std::string& buffer)
{
    if (!string.escaped)
        return string.raw;
    buffer.clear();
    auto raw = string.raw;
    for (std::size_t at = 0; at < raw.size();) {
        if (raw[at] != '\\') {
            auto next = raw.find('\\', at);
            if (next == std::string_view::npos)
                next = raw.size();
            buffer.append(raw.substr(at, next - at));
            at = next;
            continue;
        }
        char c = raw[at + 1];
        if (c != 'u') {
            switch (c) {
            case 'b':
                buffer += '\b';
                break;
            case 'f':
                buffer += '\f';
                break;
            case 'n':
                buffer += '\n';
                break;
            case 'r':
                buffer += '\r';
                break;
            case 't':
                buffer += '\t';
                break;
            default: // '"', '\\', '/'
                buffer += c;
            }
            at += 2;
            continue;
        }
        char32_t code = *code_unit_at(raw, at);
        at += 6;
        if (is_high_surrogate(code)) {
            char32_t low = *code_unit_at(raw, at);
            at += 6;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        shell::text::append_utf8(buffer, code);
    }
    return buffer;
}


bool absent_or_null(Watched const& member)
{
    return member.kind == Watched::Kind::Absent || member.kind == Watched::Kind::Null;
}

} // namespace

QuickPayload QuickPayloadReader::read(std::string_view payload)
{
    return m_route == ProviderRoute::OpenAiResponses ? read_event(payload) : read_chunk(payload);
}

QuickPayload QuickPayloadReader::read_event(std::string_view payload)
{
    using Kind = QuickPayload::Kind;
    Watched top[] = { { "type" }, { "delta" } };
    auto& [type, delta] = top;
    Scanner scanner(payload);
    if (!scanner.whole_object(top) || type.kind != Watched::Kind::String)
        return {}; // an untyped error or nothing, when it is JSON

    QuickPayload result;
    result.type = decoded(type.text, m_type_text);
    auto name = *result.type;
    if (name == "response.output_text.delta") {
        if (delta.kind != Watched::Kind::String) {
            result.kind = Kind::Nothing;
            return result;
        }
        result.kind = Kind::TextDelta;
        result.text = decoded(delta.text, m_delta_text);
        return result;
    }
    // The end of the answer and the errors carry more than a name.
    if (name == "response.completed" || name == "error" || name == "response.failed")
        return {};
    result.kind = Kind::OtherType;
    return result;
}

// A failure, usage or whole message is left to the tree reader.
QuickPayload QuickPayloadReader::read_chunk(std::string_view payload)
{
    using Kind = QuickPayload::Kind;
    using Member = Watched::Kind;
    Watched top[] = { { "type" }, { "choices" }, { "error" }, { "usage" } };
    auto& [type, choices, error, usage] = top;
    Scanner scanner(payload);
    if (!scanner.whole_object(top) || !absent_or_null(error) || !absent_or_null(usage))
        return {};

    QuickPayload result;
    if (type.kind == Member::String)
        result.type = decoded(type.text, m_type_text);
    result.kind = Kind::Nothing;
    if (choices.kind != Member::Array)
        return result;
    // The spans below were checked as a part of the whole; reading them again cannot fail.
    Watched first[] = { { "delta" }, { "message" } };
    auto& [choice_delta, message] = first;
    bool first_is_object = false;
    Scanner in_choices(choices.span);
    (void)in_choices.array(0, [&](std::size_t index, int depth) {
        if (index > 0 || in_choices.peek() != '{')
            return in_choices.value(depth);
        first_is_object = true;
        return in_choices.watched_object(depth, first);
    });
    if (!first_is_object)
        return result;
    if (!seen_once_at_most(first))
        return {};

    if (choice_delta.kind == Member::Object) {
        Watched parts[] = { { "content" }, { "text" } };
        auto& [content, text] = parts;
        Scanner in_delta(choice_delta.span);
        (void)in_delta.watched_object(0, parts);
        if (!seen_once_at_most(parts) || content.kind == Member::Array)
            return {};
        for (auto const& source : parts) {
            if (source.kind != Member::String)
                continue;
            auto increment = decoded(source.text, m_delta_text);
            if (increment.empty())
                continue;
            result.kind = Kind::TextDelta;
            result.text = increment;
            return result;
        }
    }
    // No increment: the tree reader looks for a whole message.
    if (message.kind != Member::Absent)
        return {};
    return result;
}

} // namespace morvantix
