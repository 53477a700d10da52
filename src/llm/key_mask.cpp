/*
 * Masks an API key in a text by looking for fixed-size pieces of it in several readings of that
 * text. The constructor cuts the key into overlapping windows once. `apply` then reads the text as
 * sent, unescaped once and twice, and through Base64, and looks up each window-sized piece of a
 * reading in that set. Since every byte of a reading keeps its place in the original text, a hit
 * in any reading becomes a range of the original, and only those ranges are replaced; the rest is
 * copied unchanged.
 */
#include <llm/key_mask.hpp>

#include <shell/text.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace morvantix {

namespace {

// A reading of the text: its bytes, each with the span of the text it came from.
struct View {
    // Has as many bytes as `spans` has entries, with index i meaning the same byte in both; code
    // that fills one must fill the other.
    std::string bytes;
    std::vector<std::pair<std::size_t, std::size_t>> spans;

    void add(char byte, std::size_t from, std::size_t to)
    {
        bytes.push_back(byte);
        spans.emplace_back(from, to);
    }
};

View as_sent(std::string_view text)
{
    View view;
    view.bytes = text;
    view.spans.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        view.spans.emplace_back(i, i + 1);
    return view;
}

// None when the text ends too early or a character is no hexadecimal digit, so that a cut-off
// escape is kept as ordinary text. "2F" gives 2 * 16 + 15 = 47.
std::optional<unsigned> hex_at(std::string_view bytes, std::size_t at, std::size_t digits)
{
    if (at + digits > bytes.size())
        return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        auto digit = shell::text::hex_digit_value(bytes[at + i]);
        if (!digit)
            return std::nullopt;
        value = value * 16 + *digit;
    }
    return value;
}

// Each byte of the encoded character gets the span of the whole escape, so a hit that touches one
// of them covers the escape completely. U+00E9 becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
void add_utf8(View& out, char32_t code, std::size_t from, std::size_t to)
{
    auto add = [&](unsigned byte) { out.add(static_cast<char>(byte), from, to); };
    if (code < 0x80) {
        add(code);
    } else if (code < 0x800) {
        add(0xC0 | (code >> 6));
        add(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        add(0xE0 | (code >> 12));
        add(0x80 | ((code >> 6) & 0x3F));
        add(0x80 | (code & 0x3F));
    } else {
        add(0xF0 | (code >> 18));
        add(0x80 | ((code >> 12) & 0x3F));
        add(0x80 | ((code >> 6) & 0x3F));
        add(0x80 | (code & 0x3F));
    }
}

// JSON string escapes (\u escapes of any character, surrogate pairs too) and
// percent-encoding undone; anything else kept.
View unescaped(View const& in)
{
    std::string_view const bytes = in.bytes;
    View out;
    out.bytes.reserve(bytes.size());
    out.spans.reserve(bytes.size());
    // `last` is exclusive. The ends come from the spans of `in`, not from its indexes, so
    // unescaping an already unescaped view still points into the original text.
    auto span = [&](std::size_t first, std::size_t last) { return std::pair { in.spans[first].first, in.spans[last - 1].second }; };
    // One pass undoes one level only, because the bytes it writes are not read again: "%2541"
    // gives "%41", and it takes a second pass to get "A".
    for (std::size_t i = 0; i < bytes.size();) {
        if (bytes[i] == '%') {
            if (auto value = hex_at(bytes, i + 1, 2)) {
                auto [from, to] = span(i, i + 3);
                out.add(static_cast<char>(*value), from, to);
                i += 3;
                continue;
            }
        }
        if (bytes[i] == '\\' && i + 1 < bytes.size()) {
            static constexpr std::string_view k_escaped = "\"\\/bfnrt";
            // Parallel to k_escaped: the index found there picks the character here, so the two
            // must keep the same order.
            static constexpr std::string_view k_meant = "\"\\/\b\f\n\r\t";
            if (auto at = k_escaped.find(bytes[i + 1]); at != std::string_view::npos) {
                auto [from, to] = span(i, i + 2);
                out.add(k_meant[at], from, to);
                i += 2;
                continue;
            }
            if (auto unit = bytes[i + 1] == 'u' ? hex_at(bytes, i + 2, 4) : std::nullopt) {
                char32_t code = *unit;
                std::size_t end = i + 6;
                if (code >= 0xD800 && code < 0xDC00 && bytes.substr(end).starts_with("\\u")) {
                    if (auto low = hex_at(bytes, end + 2, 4); low && *low >= 0xDC00 && *low < 0xE000) {
                        code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                        end += 6;
                    }
                }
                auto [from, to] = span(i, end);
                add_utf8(out, code >= 0xD800 && code < 0xE000 ? U'\uFFFD' : code, from, to);
                i = end;
                continue;
            }
        }
        out.add(bytes[i], in.spans[i].first, in.spans[i].second);
        ++i;
    }
    return out;
}

// Either Base64 alphabet: the standard one and the URL-safe one differ only in 62 and 63.
std::optional<unsigned> base64_digit(char c)
{
    if (c >= 'A' && c <= 'Z')
        return unsigned(c - 'A');
    if (c >= 'a' && c <= 'z')
        return unsigned(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return unsigned(c - '0' + 52);
    if (c == '+' || c == '-')
        return 62u;
    if (c == '/' || c == '_')
        return 63u;
    return std::nullopt;
}

// The bytes that the Base64 characters from `first` to `last` decode to, each
// with the span of its group of four; the last group's span takes in the
// padding up to `padded`.
View decoded(View const& in, std::size_t first, std::size_t last, std::size_t padded)
{
    View out;
    // A single character left over holds 6 bits, less than a byte, and is dropped; two left over
    // give one byte and three give two.
    for (std::size_t group = first; group + 1 < last; group += 4) {
        auto const end = std::min(group + 4, last);
        std::uint32_t bits = 0;
        for (std::size_t i = group; i < end; ++i)
            bits = (bits << 6) | *base64_digit(in.bytes[i]);
        // Moves a short last group to the top of the 24 bits, so the shifts below fit every group:
        // three characters hold 18 bits and move up by 6.
        bits <<= 6 * (4 - (end - group));
        auto const from = in.spans[group].first;
        auto const to = in.spans[(end == last ? padded : end) - 1].second;
        for (std::size_t n = 0; n + 1 < end - group; ++n)
            out.add(static_cast<char>((bits >> (16 - 8 * n)) & 0xFF), from, to);
    }
    return out;
}

} // namespace

// A key below the minimum length leaves the set empty, and `apply` then returns its text
// unchanged. A key of 20 characters gives 20 - 16 + 1 = 5 windows of 16; one of 10 gives a single
// window of 10.
KeyMask::KeyMask(std::string_view api_key)
{
    if (api_key.size() < k_min_masked_key_length)
        return;
    m_window = std::min(api_key.size(), k_masked_run_length);
    for (std::size_t at = 0; at + m_window <= api_key.size(); ++at)
        m_windows.emplace(api_key.substr(at, m_window));
}

std::string KeyMask::apply(std::string_view text) const
{
    if (m_windows.empty())
        return std::string(text);
    std::vector<std::pair<std::size_t, std::size_t>> masked;
    // Notes every hit, overlapping ones too: a whole key of 20 characters at the start gives the
    // ranges 0-16, 1-17 and so on to 4-20, which are joined at the end.
    auto mark = [&](View const& view) {
        std::string_view const bytes = view.bytes;
        for (std::size_t at = 0; at + m_window <= bytes.size(); ++at) {
            if (m_windows.contains(bytes.substr(at, m_window)))
                masked.emplace_back(view.spans[at].first, view.spans[at + m_window - 1].second);
        }
    };
    // A window's worth of bytes takes this many Base64 characters at least.
    auto const shortest_encoded = (m_window * 4 + 2) / 3;
    // Takes each unbroken run of Base64 characters on its own. For a window of 16 the shortest
    // useful run is (64 + 2) / 3 = 22 characters, so a run of 23 is read at offsets 0 and 1 only.
    auto mark_base64 = [&](View const& view) {
        std::string_view const bytes = view.bytes;
        for (std::size_t first = 0; first < bytes.size();) {
            auto last = first;
            while (last < bytes.size() && base64_digit(bytes[last]))
                ++last;
            auto padded = last;
            while (padded < bytes.size() && padded < last + 2 && bytes[padded] == '=')
                ++padded;
            // The encoded key may start at any character of a longer encoded
            // text, so each of the four alignments is read.
            for (std::size_t offset = 0; offset < 4 && last - first >= shortest_encoded + offset; ++offset)
                mark(decoded(view, first + offset, last, padded));
            first = last + 1;
        }
    };

    auto const sent = as_sent(text);
    mark(sent);
    mark_base64(sent);
    // Twice: an error message quoted inside another JSON text comes escaped twice.
    auto once = unescaped(sent);
    // When nothing was undone, the second reading equals the first and could add no hits.
    if (once.bytes != sent.bytes) {
        mark(once);
        mark_base64(once);
        auto twice = unescaped(once);
        if (twice.bytes != once.bytes)
            mark(twice);
    }
    if (masked.empty())
        return std::string(text);

    // Overlapping spans are one occurrence; spans that only touch are two.
    std::ranges::sort(masked);
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    // Sorting by start means `to` is the only end to keep track of. It takes the larger end
    // because a later range may lie inside an earlier one. The next `from` is then never below
    // `copied`, which keeps the subtraction below from wrapping around.
    for (std::size_t i = 0; i < masked.size();) {
        auto [from, to] = masked[i];
        for (++i; i < masked.size() && masked[i].first < to; ++i)
            to = std::max(to, masked[i].second);
        out.append(text.substr(copied, from - copied));
        out.append(k_key_mask);
        copied = to;
    }
    out.append(text.substr(copied));
    return out;
}

} // namespace morvantix
