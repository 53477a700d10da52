/*
 * Wraps the shell's file helpers, GLib and the standard streams so that the migration code gets
 * error texts and printable strings instead of error codes and raw bytes. Reading and writing a
 * file report failure as text in std::expected, ready to be logged or handed on. Paths and other
 * outside text pass through path_text or quoted_literal before they are printed, and both print
 * functions share one writer.
 */
#include "files.hpp"

#include <shell/files.hpp>

#include <fmt/format.h>
#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace morvantix::data_migration {

namespace {

std::string os_error_text(int error)
{
    return std::error_code(error, std::system_category()).message();
}

void print_line(std::FILE* stream, std::string_view line)
{
    // The text and its line feed go out in a single write, and the flush makes the line visible at
    // once even when the stream is a pipe or a file.
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace

std::expected<std::string, std::string> read_store_bytes(std::filesystem::path const& path)
{
    auto bytes = shell::read_user_file(path, shell::k_max_store_bytes);
    if (!bytes)
        return std::unexpected(bytes.error().text(shell::k_max_store_bytes));
    return std::move(*bytes);
}

std::optional<std::filesystem::path> known_data_folder()
{
    // An empty variable counts as unset: with XDG_DATA_HOME empty and HOME=/home/u the answer is
    // /home/u/.local/share.
    if (char const* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg);
    if (char const* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share";
    return std::nullopt;
}

std::shared_ptr<shell::Stores> stores_of(shell::App const& app)
{
    if (auto stores = app.state<shell::Stores>())
        return stores;
    return std::make_shared<shell::Stores>(app.data_dir(), nullptr);
}

std::expected<void, std::string> write_file_atomically(std::filesystem::path const& path, std::string_view bytes)
{
    if (auto replaced = shell::replace_file(path, bytes); !replaced)
        return std::unexpected(os_error_text(replaced.error()));
    return {};
}

std::string path_text(std::filesystem::path const& path)
{
    auto const& native = path.native();
    // GLib returns a newly allocated string here, which has to be given back with g_free once it
    // is copied.
    gchar* valid = g_utf8_make_valid(native.data(), static_cast<gssize>(native.size()));
    std::string text(valid);
    g_free(valid);
    return text;
}

std::string quoted_literal(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\0':
            out += "\\0";
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
            continue;
        }
        // C1 controls (U+0080 to U+009F) are two bytes in UTF-8.
        if (c == 0xc2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                out += fmt::format("\\u{{{:x}}}", next);
                ++i;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
    }
    out.push_back('"');
    return out;
}

void print_out(std::string_view line)
{
    print_line(stdout, line);
}

void print_err(std::string_view line)
{
    print_line(stderr, line);
}

} // namespace morvantix::data_migration
