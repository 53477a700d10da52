/*
 * Converts between raw bytes and padded Base64 text. Both directions rest on one alphabet: the
 * encoder indexes it directly, the decoder uses a reverse table derived from it at compile time.
 * Decoding checks the whole text before it builds any bytes, so its conversion loop needs no error
 * path.
 */
#include <shell/base64.hpp>

#include <array>

namespace shell {

namespace {

constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t k_not_base64 = -1;

// "=" is not in the alphabet and so stays marked as invalid; that is why the decoder counts
// padding separately.
constexpr std::array<std::int8_t, 256> k_values = [] {
    std::array<std::int8_t, 256> values {};
    values.fill(k_not_base64);
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(k_alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}();

} // namespace

std::string base64_encode(std::string_view bytes)
{
    std::string out;
    // Rounds up to whole groups: 4 bytes need 4 * ((4 + 2) / 3) = 8 characters.
    out.reserve(4 * ((bytes.size() + 2) / 3));
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        auto const group = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16
            | std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8 | static_cast<unsigned char>(bytes[i + 2]);
        out += k_alphabet[group >> 18];
        out += k_alphabet[(group >> 12) & 63];
        out += k_alphabet[(group >> 6) & 63];
        out += k_alphabet[group & 63];
    }
    // One byte left gives two characters and "==": "M" (0x4D) splits into 19 and 16, hence "TQ==".
    if (std::size_t const rest = bytes.size() - i; rest > 0) {
        std::uint32_t group = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2)
            group |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += k_alphabet[group >> 18];
        out += k_alphabet[(group >> 12) & 63];
        out += rest == 2 ? k_alphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::unexpected(std::string("length is not a multiple of 4"));
    // At most the last two characters count as padding. An earlier "=" stays in the scanned range
    // and fails: "A===" is refused at index 1.
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        if (k_values[static_cast<unsigned char>(text[i])] == k_not_base64)
            return std::unexpected(std::string("not a Base64 character at ") + std::to_string(i));
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            char const c = text[i + j];
            group = group << 6 | (c == '=' ? 0 : std::uint32_t(k_values[static_cast<unsigned char>(c)]));
        }
        out.push_back(std::uint8_t(group >> 16));
        out.push_back(std::uint8_t(group >> 8));
        out.push_back(std::uint8_t(group));
    }
    // Padding went in as zero bits and came out as zero bytes, which are cut here.
    out.resize(out.size() - padding);
    return out;
}

} // namespace shell
