/*
 * Turns keys, random bytes and query strings into the text forms the HTTP side works with. Nothing
 * is kept between calls, and a failure comes back in the result: an empty string, an error text or
 * nullopt. Query lookup splits the raw text first and decodes the pieces afterwards, so an encoded
 * %26 or %3D stays part of its name or value.
 */
#include "encoding.hpp"

#include <shell/text.hpp>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>

namespace shell::headless {

namespace {

constexpr std::string_view k_websocket_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// A plus becomes a space and %41 becomes 'A' (4 * 16 + 1 = 65). A percent sign without two hex
// digits after it, as in "%4" or "%zz", makes the whole part nullopt.
std::optional<std::string> decode_query_part(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
            continue;
        }
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        auto high = text::hex_digit_value(text[i + 1]);
        auto low = text::hex_digit_value(text[i + 2]);
        if (!high || !low)
            return std::nullopt;
        out.push_back(static_cast<char>(*high * 16 + *low));
        i += 2;
    }
    return out;
}

} // namespace

std::string websocket_accept_key(std::string_view client_key)
{
    std::string input(client_key);
    input += k_websocket_guid;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1)
        return {};
    return base64_encode(std::string_view(reinterpret_cast<char const*>(digest.data()), length));
}

std::expected<std::string, std::string> random_hex(std::size_t byte_count)
{
    std::vector<unsigned char> bytes(byte_count);
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return std::unexpected(std::string("the random generator failed"));
    constexpr std::string_view digits = "0123456789abcdef";
    std::string out;
    out.reserve(byte_count * 2);
    for (unsigned char byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0f]);
    }
    return out;
}

// The first pair whose decoded name matches decides, even when its value is badly encoded:
// "a=1&a=2" gives "1" for a. A name without an equals sign gives an empty string, and a badly
// encoded name is skipped.
std::optional<std::string> query_value(std::string_view query, std::string_view key)
{
    while (!query.empty()) {
        auto amp = query.find('&');
        auto pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view {} : query.substr(amp + 1);
        auto eq = pair.find('=');
        auto name = decode_query_part(pair.substr(0, eq));
        if (!name || *name != key)
            continue;
        if (eq == std::string_view::npos)
            return std::string {};
        return decode_query_part(pair.substr(eq + 1));
    }
    return std::nullopt;
}

} // namespace shell::headless
