#include <llm/stream_payload.hpp>

#include <llm/byte_words.hpp>

#include <shell/text.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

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

// Where a string value (its quotes included) or a number lies in a payload.
struct Scalar {
    std::size_t start { 0 };
    std::size_t end { 0 };
    bool is_string { false };
    int slot { -1 }; // the watched member whose value it is, once known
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
    explicit Scanner(std::string_view text, std::size_t at = 0)
        : m_text(text)
        , m_at(at)
    {
    }

    std::size_t at() const { return m_at; }

    // Every string value and number read from now on is noted in `scalars`, in order.
    void note_scalars(std::vector<Scalar>& scalars) { m_scalars = &scalars; }

    // A string value or a number just at the cursor, without white space before it.
    bool scalar(bool is_string, RawString& text)
    {
        if (!is_string)
            return number();
        return m_at < m_text.size() && m_text[m_at] == '"' && string(text);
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
        auto first = peek();
        auto start = m_at;
        switch (first) {
        case '"': {
            RawString ignored;
            return noted(string(ignored), start, true);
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
            return noted(number(), start, false);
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
        if (!(into.kind == Kind::String ? noted(string(into.text), start, true) : value(depth)))
            return false;
        into.span = m_text.substr(start, m_at - start);
        return true;
    }

    // The whole text is one object, none of whose `watched` members comes twice.
    bool whole_object(std::span<Watched> watched)
    {
        return peek() == '{' && watched_object(0, watched) && at_end() && seen_once_at_most(watched);
    }

    // An object whose members named in `watched` are kept; the rest are checked and passed over.
    bool watched_object(int depth, std::span<Watched> watched)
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
    bool noted(bool read, std::size_t start, bool is_string)
    {
        if (read && m_scalars)
            m_scalars->push_back(Scalar { start, m_at, is_string, -1 });
        return read;
    }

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
        if constexpr (byte_words::k_usable) {
            using namespace byte_words;
            while (m_at + 8 <= m_text.size()) {
                auto word = load(m_text.data() + m_at);
                auto marked = equal_to(word, '"') | equal_to(word, '\\') | below(word, 0x20) | (word & k_highs);
                if (marked != 0) {
                    m_at += first_marked(marked);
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
    std::vector<Scalar>* m_scalars { nullptr };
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

// How many leading bytes the two texts share.
std::size_t common_length(std::string_view a, std::string_view b)
{
    auto length = std::min(a.size(), b.size());
    std::size_t at = 0;
    if constexpr (byte_words::k_usable) {
        using byte_words::load;
        while (at + 8 <= length) {
            auto x = load(a.data() + at);
            auto y = load(b.data() + at);
            if (x != y)
                return at + std::size_t(std::countr_zero(x ^ y)) / 8;
            at += 8;
        }
        // The last bytes in one word, those already compared shifted out.
        if (at < length && length >= 8) {
            auto from = length - 8;
            auto differ = (load(a.data() + from) ^ load(b.data() + from)) >> (8 * (at - from));
            return differ == 0 ? length : at + std::size_t(std::countr_zero(differ)) / 8;
        }
    }
    while (at < length && a[at] == b[at])
        ++at;
    return at;
}

// Whether the `length` bytes at `a` and `b` are the same: a short span eight
// at a time in line, a long one by the library's vector compare.
[[gnu::always_inline]] inline bool same_bytes(char const* a, char const* b, std::size_t length)
{
    if (length >= 32)
        return std::memcmp(a, b, length) == 0;
    if constexpr (byte_words::k_usable) {
        using byte_words::load;
        if (length >= 8) {
            std::size_t at = 0;
            for (; at + 8 <= length; at += 8) {
                if (load(a + at) != load(b + at))
                    return false;
            }
            return at == length || load(a + length - 8) == load(b + length - 8);
        }
    }
    for (std::size_t at = 0; at < length; ++at) {
        if (a[at] != b[at])
            return false;
    }
    return true;
}

// Where the string at `at` ends (past its closing quote) when it is ASCII
// without escapes or control characters, eight bytes at a time; npos for any
// other (the scanner decides) and near the end of the text.
[[gnu::always_inline]] inline std::size_t plain_string_end(std::string_view text, std::size_t at)
{
    if constexpr (byte_words::k_usable) {
        using namespace byte_words;
        if (at == text.size() || text[at] != '"')
            return std::string_view::npos;
        for (auto p = at + 1; p + 8 <= text.size(); p += 8) {
            auto word = load(text.data() + p);
            auto marked = equal_to(word, '"') | equal_to(word, '\\') | below(word, 0x20) | (word & k_highs);
            if (marked == 0)
                continue;
            auto end = p + first_marked(marked);
            return text[end] == '"' ? end + 1 : std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

// The members a reading looks at, on every level it looks into.
enum EventSlot : std::size_t {
    EventType,
    EventDelta,
    EventSlots,
};
enum ChunkSlot : std::size_t {
    ChunkType,
    Choices,
    ChunkError,
    Usage,
    ChunkTopSlots,
    ChoiceDelta = ChunkTopSlots, // of the first choice
    ChoiceMessage,
    DeltaContent, // of the first choice's delta
    DeltaText,
    ChunkSlots,
};

struct Members {
    std::array<Watched, ChunkSlots> slots;
    bool first_choice_is_object { false };

    explicit Members(ProviderRoute route)
    {
        if (route == ProviderRoute::OpenAiResponses) {
            slots[EventType].name = "type";
            slots[EventDelta].name = "delta";
            return;
        }
        slots[ChunkType].name = "type";
        slots[Choices].name = "choices";
        slots[ChunkError].name = "error";
        slots[Usage].name = "usage";
        slots[ChoiceDelta].name = "delta";
        slots[ChoiceMessage].name = "message";
        slots[DeltaContent].name = "content";
        slots[DeltaText].name = "text";
    }

    std::span<Watched> level(std::size_t first, std::size_t count) { return std::span(slots).subspan(first, count); }
};

// How many of the slots a route's reading fills.
std::size_t slots_of(ProviderRoute route)
{
    return route == ProviderRoute::OpenAiResponses ? EventSlots : ChunkSlots;
}

// The members of an OpenAI event; false when it is no payload the quick reading takes.
bool gather_event(Scanner& scanner, Members& members)
{
    return scanner.whole_object(members.level(0, EventSlots));
}

// The members of a chat chunk, its first choice's and that choice's
// increment's; false when it is no payload the quick reading takes.
bool gather_chunk(Scanner& scanner, Members& members)
{
    auto& slots = members.slots;
    if (!scanner.whole_object(members.level(0, ChunkTopSlots)))
        return false;
    if (slots[Choices].kind != Watched::Kind::Array)
        return true;
    // The spans below were checked as a part of the whole; reading them again
    // stops only where a key is escaped, which the tree reader decides.
    auto choice = members.level(ChoiceDelta, 2);
    Scanner in_choices(slots[Choices].span);
    bool const choices_read = in_choices.array(0, [&](std::size_t index, int depth) {
        if (index > 0 || in_choices.peek() != '{')
            return in_choices.value(depth);
        members.first_choice_is_object = true;
        return in_choices.watched_object(depth, choice);
    });
    if (!choices_read)
        return false;
    if (!members.first_choice_is_object || !seen_once_at_most(choice) || slots[ChoiceDelta].kind != Watched::Kind::Object)
        return true;
    Scanner in_delta(slots[ChoiceDelta].span);
    return in_delta.watched_object(0, members.level(DeltaContent, 2));
}

} // namespace

// The last payload read in full, with where its string values and numbers
// lie and the members its reading found.
struct PayloadShape {
    // Longer payloads are not kept: their values are most of their bytes.
    static constexpr std::size_t k_longest = 4096;
    // The bytes kept around a payload in the stream, at most.
    static constexpr std::size_t k_longest_frame = 1024;

    // A value that differs from the kept payload's: which one, and where it lies now.
    struct Reread {
        std::size_t index;
        std::size_t start;
        std::size_t end;
        bool escaped;
    };

    // What a payload reads as whose changing values are all that differ from
    // the kept one, when that follows from the last reading: none of them is
    // a member the decision looks at, but for the one that gives the text.
    struct Decision {
        bool known { false };
        QuickPayload::Kind kind { QuickPayload::Kind::Unsure };
        std::optional<std::string> type;
        std::size_t text_reread { 0 }; // among the rereads
        bool has_text { false };
        bool text_may_be_empty { true };
    };

    std::size_t slots;
    Members const fresh;  // as a reading starts
    Members read_members; // the payload being read
    std::string payload;  // empty: none kept
    std::vector<Scalar> scalars;
    Members members;
    std::vector<Scalar> noted;   // the scalars of the payload being read in full
    std::vector<Reread> rereads; // the values of the payload being compared
    std::array<int, ChunkSlots> slot_reread {}; // a member's value among the rereads, or -1
    // The values read anew from each payload (indices into `scalars`, in
    // order): those that differed last time and the one that gives the text.
    std::vector<std::size_t> changing;
    Decision decision;
    // The kept payload with the bytes around it in the stream; empty: none.
    std::string framed;
    std::size_t frame_before { 0 };

    explicit PayloadShape(ProviderRoute route)
        : slots(slots_of(route))
        , fresh(route)
        , read_members(route)
        , members(route)
    {
    }

    // Keeps `text`, read in full into `read` with the scalars in `noted`.
    void keep(std::string_view text, Members const& read)
    {
        framed.clear();
        changing.clear();
        decision.known = false;
        if (text.size() > k_longest) {
            payload.clear();
            return;
        }
        payload.assign(text);
        scalars.swap(noted);
        members = read;
        for (std::size_t i = 0; i < slots; ++i) {
            auto& member = members.slots[i];
            if (member.kind == Watched::Kind::Absent)
                continue;
            auto offset = std::size_t(member.span.data() - text.data());
            member.span = std::string_view(payload).substr(offset, member.span.size());
            if (member.kind == Watched::Kind::String)
                member.text.raw = member.span.substr(1, member.span.size() - 2);
            auto found = std::ranges::lower_bound(scalars, offset, {}, &Scalar::start);
            if (found != scalars.end() && found->start == offset)
                found->slot = int(i);
        }
        // A reading of its own values: nothing differs.
        rereads.clear();
    }

    static constexpr std::size_t k_no_match = std::string_view::npos;

    // Whether `text` begins with the bytes of `kept` but for the changing
    // values, each a value of the same kind; `kept` holds the kept payload
    // from `shift` on. The whole spans between the changing values are
    // compared at once. Notes the values in `rereads`, where they lie less
    // `shift`; returns how much of `text` that is, or k_no_match. (A plain
    // length: an optional one returned costs a stall on every line.)
    std::size_t match_changing(std::string_view text, std::string_view kept, std::size_t shift)
    {
        if (payload.empty())
            return k_no_match;
        rereads.resize(changing.size());
        std::size_t at = 0;
        std::size_t kept_at = 0;
        for (std::size_t i = 0; i < changing.size(); ++i) {
            auto const& scalar = scalars[changing[i]];
            auto fixed = shift + scalar.start - kept_at;
            if (text.size() - at < fixed || !same_bytes(text.data() + at, kept.data() + kept_at, fixed))
                return k_no_match;
            at += fixed;
            auto& reread = rereads[i];
            reread.index = changing[i];
            reread.start = at - shift;
            if (auto end = scalar.is_string ? plain_string_end(text, at) : k_no_match; end != k_no_match) {
                reread.escaped = false;
                at = end;
            } else {
                Scanner scanner(text, at);
                RawString string;
                if (!scanner.scalar(scalar.is_string, string))
                    return k_no_match;
                reread.escaped = string.escaped;
                at = scanner.at();
            }
            reread.end = at - shift;
            kept_at = shift + scalar.end;
        }
        auto rest = kept.size() - kept_at;
        if (text.size() - at < rest || !same_bytes(text.data() + at, kept.data() + kept_at, rest))
            return k_no_match;
        return at + rest;
    }

    // Whether `text` has the kept payload's shape: the same bytes but for
    // the values of some of its strings and numbers, each a value of the same
    // kind. A payload of that shape is JSON as the kept one is, with the same
    // members at every level. The values that differ are noted in `rereads`.
    bool match(std::string_view text)
    {
        if (payload.empty())
            return false;
        rereads.clear();
        std::string_view kept = payload;
        std::size_t old_at = 0;
        std::size_t at = 0;
        std::size_t next = 0;
        for (;;) {
            auto same = common_length(kept.substr(old_at), text.substr(at));
            old_at += same;
            at += same;
            if (old_at == kept.size() && at == text.size())
                return true;
            // The difference must lie in a value, or just after a number (which then goes on).
            while (next < scalars.size() && scalars[next].end < old_at)
                ++next;
            if (next == scalars.size() || scalars[next].start > old_at)
                return false;
            auto const& scalar = scalars[next];
            auto start = at - (old_at - scalar.start);
            Scanner scanner(text, start);
            RawString string;
            if (!scanner.scalar(scalar.is_string, string))
                return false;
            rereads.push_back(Reread { next, start, scanner.at(), string.escaped });
            old_at = scalar.end;
            at = scanner.at();
            ++next;
        }
    }

    // The kept members where they lie in `text`, whose values that differ are the rereads.
    void place_all(std::string_view text, Members& out)
    {
        std::fill_n(slot_reread.begin(), slots, -1);
        for (std::size_t i = 0; i < rereads.size(); ++i) {
            if (auto slot = scalars[rereads[i].index].slot; slot >= 0)
                slot_reread[std::size_t(slot)] = int(i);
        }
        out.first_choice_is_object = members.first_choice_is_object;
        for (std::size_t i = 0; i < slots; ++i) {
            out.slots[i] = members.slots[i];
            place(out.slots[i], members.slots[i], slot_reread[i], text);
        }
    }

    // After a reading of `result` whose text came from the member in
    // `text_slot` (or none): the values to read anew from now on are the
    // rereads and the text's, and what such a payload reads as, when that
    // follows from this reading.
    void decided(QuickPayload const& result, int text_slot, bool text_may_be_empty)
    {
        changing.clear();
        decision.known = false;
        if (payload.empty() || result.kind == QuickPayload::Kind::Unsure)
            return;
        std::optional<std::size_t> text_scalar;
        if (text_slot >= 0) {
            auto found = std::ranges::find(scalars, text_slot, &Scalar::slot);
            if (found == scalars.end())
                return;
            text_scalar = std::size_t(found - scalars.begin());
        }
        bool known = true;
        auto note = [&](std::size_t index) {
            if (index == text_scalar) {
                decision.text_reread = changing.size();
            } else if (scalars[index].slot >= 0) {
                known = false;
            }
            changing.push_back(index);
        };
        std::size_t next_reread = 0;
        for (std::size_t index = 0; index < scalars.size(); ++index) {
            bool reread = next_reread < rereads.size() && rereads[next_reread].index == index;
            if (reread)
                ++next_reread;
            if (reread || index == text_scalar)
                note(index);
        }
        decision.known = known;
        decision.kind = result.kind;
        decision.type = result.type ? std::optional<std::string>(*result.type) : std::nullopt;
        decision.has_text = text_scalar.has_value();
        decision.text_may_be_empty = text_may_be_empty;
    }

    // The reading of a payload matched by `match_changing` when the last
    // reading decides it: its text from the reread value. Written into `out`
    // member by member: a result copied whole after being made so costs a
    // stall on every line.
    bool known_reading(std::string_view text, std::string& text_buffer, QuickPayload& out) const
    {
        if (!decision.known)
            return false;
        std::string_view text_value;
        if (decision.has_text) {
            auto const& reread = rereads[decision.text_reread];
            RawString raw { text.substr(reread.start + 1, reread.end - reread.start - 2), reread.escaped };
            // An empty increment might leave the text to another member.
            if (raw.raw.empty() && !decision.text_may_be_empty)
                return false;
            text_value = decoded(raw, text_buffer);
        }
        out.kind = decision.kind;
        if (decision.type)
            out.type = *decision.type;
        else
            out.type.reset();
        out.text = text_value;
        return true;
    }

    // For a payload matched by `match_changing` whose reading the last one
    // decides: appends its text, if it has one, to `texts`. False when the
    // text is empty but must not be.
    bool append_known_text(std::string_view text, std::string& texts, std::string& text_buffer) const
    {
        if (!decision.has_text)
            return true;
        auto const& reread = rereads[decision.text_reread];
        RawString raw { text.substr(reread.start + 1, reread.end - reread.start - 2), reread.escaped };
        if (raw.raw.empty() && !decision.text_may_be_empty)
            return false;
        texts += decoded(raw, text_buffer);
        return true;
    }

    // Frames the kept payload with the bytes around it in the stream.
    void frame(std::string_view before, std::string_view after)
    {
        framed.clear();
        if (payload.empty() || before.size() + after.size() > k_longest_frame)
            return;
        framed.reserve(before.size() + payload.size() + after.size());
        framed.append(before).append(payload).append(after);
        frame_before = before.size();
    }

private:
    // How far the bytes at `offset` of the kept payload have moved in the one compared.
    std::ptrdiff_t shift_at(std::size_t offset) const
    {
        std::ptrdiff_t shift = 0;
        for (auto const& reread : rereads) {
            auto const& scalar = scalars[reread.index];
            if (scalar.end > offset)
                break;
            shift = std::ptrdiff_t(reread.end) - std::ptrdiff_t(scalar.end);
        }
        return shift;
    }

    // A kept member where it lies in `text`.
    void place(Watched& member, Watched const& kept, int reread_index, std::string_view text) const
    {
        if (kept.kind == Watched::Kind::Absent)
            return;
        std::size_t start;
        std::size_t end;
        if (reread_index >= 0) {
            auto const& reread = rereads[std::size_t(reread_index)];
            start = reread.start;
            end = reread.end;
            member.text.escaped = reread.escaped;
        } else {
            auto old_start = std::size_t(kept.span.data() - payload.data());
            auto old_end = old_start + kept.span.size();
            start = std::size_t(std::ptrdiff_t(old_start) + shift_at(old_start));
            end = std::size_t(std::ptrdiff_t(old_end) + shift_at(old_end));
        }
        member.span = text.substr(start, end - start);
        if (kept.kind == Watched::Kind::String)
            member.text.raw = member.span.substr(1, member.span.size() - 2);
    }
};

namespace {

// The member whose value gives the text, in `text_slot` (-1: none).
QuickPayload decide_event(Members const& members, std::string& type_text, std::string& delta_text, int& text_slot)
{
    using Kind = QuickPayload::Kind;
    auto const& type = members.slots[EventType];
    auto const& delta = members.slots[EventDelta];
    if (type.kind != Watched::Kind::String)
        return {}; // an untyped error or nothing, when it is JSON

    // Each result made whole at once: one made field by field costs a stall when it is copied.
    auto name = decoded(type.text, type_text);
    if (name == "response.output_text.delta") {
        if (delta.kind != Watched::Kind::String)
            return QuickPayload { Kind::Nothing, name, {} };
        text_slot = EventDelta;
        return QuickPayload { Kind::TextDelta, name, decoded(delta.text, delta_text) };
    }
    // The end of the answer and the errors carry more than a name.
    if (name == "response.completed" || name == "error" || name == "response.failed")
        return {};
    return QuickPayload { Kind::OtherType, name, {} };
}

// A failure, usage or whole message is left to the tree reader.
QuickPayload decide_chunk(Members const& members, std::string& type_text, std::string& delta_text, int& text_slot)
{
    using Kind = QuickPayload::Kind;
    using Member = Watched::Kind;
    auto const& slots = members.slots;
    if (!absent_or_null(slots[ChunkError]) || !absent_or_null(slots[Usage]))
        return {};

    QuickPayload result;
    if (slots[ChunkType].kind == Member::String)
        result.type = decoded(slots[ChunkType].text, type_text);
    result.kind = Kind::Nothing;
    if (slots[Choices].kind != Member::Array || !members.first_choice_is_object)
        return result;
    if (!seen_once_at_most(std::span(slots).subspan(ChoiceDelta, 2)))
        return {};
    if (slots[ChoiceDelta].kind == Member::Object) {
        auto parts = std::span(slots).subspan(DeltaContent, 2);
        if (!seen_once_at_most(parts) || slots[DeltaContent].kind == Member::Array)
            return {};
        for (std::size_t slot = DeltaContent; slot < DeltaContent + parts.size(); ++slot) {
            auto const& source = slots[slot];
            if (source.kind != Member::String)
                continue;
            auto increment = decoded(source.text, delta_text);
            if (increment.empty())
                continue;
            result.kind = Kind::TextDelta;
            result.text = increment;
            text_slot = int(slot);
            return result;
        }
    }
    // No increment: the tree reader looks for a whole message.
    if (slots[ChoiceMessage].kind != Member::Absent)
        return {};
    return result;
}

} // namespace

QuickPayloadReader::QuickPayloadReader(ProviderRoute route)
    : m_route(route)
    , m_shape(std::make_unique<PayloadShape>(route))
{
}

QuickPayloadReader::~QuickPayloadReader() = default;
QuickPayloadReader::QuickPayloadReader(QuickPayloadReader&&) noexcept = default;
QuickPayloadReader& QuickPayloadReader::operator=(QuickPayloadReader&&) noexcept = default;

QuickPayload QuickPayloadReader::read(std::string_view payload)
{
    auto& shape = *m_shape;
    shape.framed.clear();
    auto result = read_any(payload);
    m_in_shape = result.kind != QuickPayload::Kind::Unsure && !shape.payload.empty();
    return result;
}

// Decides on the members read, and notes what the next payloads of the kept
// shape need read anew.
QuickPayload QuickPayloadReader::decide(bool keep, std::string_view payload)
{
    auto& shape = *m_shape;
    auto const& members = shape.read_members;
    int text_slot = -1;
    bool const event = m_route == ProviderRoute::OpenAiResponses;
    auto result = event ? decide_event(members, m_type_text, m_delta_text, text_slot)
                        : decide_chunk(members, m_type_text, m_delta_text, text_slot);
    if (keep && result.kind != QuickPayload::Kind::Unsure)
        shape.keep(payload, members);
    // A payload read in full and not kept leaves the kept one as it was.
    if (!keep || result.kind != QuickPayload::Kind::Unsure)
        shape.decided(result, text_slot, event);
    return result;
}

// A payload whose changing values `match_changing` has read: decided by the
// last reading when it can be, else from its members.
void QuickPayloadReader::read_changing(std::string_view payload, QuickPayload& out)
{
    auto& shape = *m_shape;
    if (shape.known_reading(payload, m_delta_text, out))
        return;
    shape.place_all(payload, shape.read_members);
    out = decide(false, payload);
}

QuickPayload QuickPayloadReader::read_any(std::string_view payload)
{
    auto& shape = *m_shape;
    if (shape.match_changing(payload, shape.payload, 0) == payload.size()) {
        QuickPayload result;
        read_changing(payload, result);
        return result;
    }
    if (shape.match(payload)) {
        shape.place_all(payload, shape.read_members);
        return decide(false, payload);
    }
    auto& members = shape.read_members;
    members = shape.fresh;
    shape.noted.clear();
    Scanner scanner(payload);
    scanner.note_scalars(shape.noted);
    bool const event = m_route == ProviderRoute::OpenAiResponses;
    if (!(event ? gather_event(scanner, members) : gather_chunk(scanner, members)))
        return {};
    return decide(true, payload);
}

void QuickPayloadReader::frame(std::string_view before, std::string_view after)
{
    if (m_in_shape)
        m_shape->frame(before, after);
}

std::size_t QuickPayloadReader::read_framed(std::string_view bytes, std::string& texts, FramedRun& run)
{
    auto& shape = *m_shape;
    run.records = 0;
    if (shape.framed.empty())
        return 0;
    auto const frame_bytes = shape.framed.size() - shape.payload.size();
    std::size_t at = 0;
    // The records the last reading decides, all of its kind.
    auto known_run = [&] {
        if (run.records > 0) {
            run.kind = shape.decision.kind;
            run.type = shape.decision.type;
        }
        return at;
    };
    for (;;) {
        auto rest = bytes.substr(at);
        auto length = shape.match_changing(rest, shape.framed, shape.frame_before);
        if (length == PayloadShape::k_no_match)
            return known_run();
        auto payload = rest.substr(shape.frame_before, length - frame_bytes);
        if (shape.decision.known) {
            if (!shape.append_known_text(payload, texts, m_delta_text))
                return known_run();
            ++run.records;
            at += length;
            continue;
        }
        // A record decided on its own members comes alone.
        if (run.records > 0)
            return known_run();
        shape.place_all(payload, shape.read_members);
        auto result = decide(false, payload);
        if (result.kind == QuickPayload::Kind::Unsure)
            return 0;
        if (result.kind == QuickPayload::Kind::TextDelta)
            texts += result.text;
        run.kind = result.kind;
        run.type = result.type;
        run.records = 1;
        return length;
    }
}

} // namespace morvantix
