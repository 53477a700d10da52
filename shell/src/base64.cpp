#include <shell/base64.hpp>

#include <openssl/evp.h>

namespace shell {

namespace {

bool is_base64_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

} // namespace

std::string base64_encode(std::string_view bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    if (bytes.empty())
        return out;
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<unsigned char const*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::unexpected(std::string("length is not a multiple of 4"));
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        if (!is_base64_char(text[i]))
            return std::unexpected(std::string("not a Base64 character at ") + std::to_string(i));
    }
    if (text.empty())
        return std::vector<std::uint8_t> {};
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    // EVP_DecodeBlock counts padding as zero bytes, so they are cut afterwards.
    int written = EVP_DecodeBlock(out.data(), reinterpret_cast<unsigned char const*>(text.data()),
        static_cast<int>(text.size()));
    if (written < 0 || static_cast<std::size_t>(written) < padding)
        return std::unexpected(std::string("not Base64"));
    out.resize(static_cast<std::size_t>(written) - padding);
    return out;
}

} // namespace shell
