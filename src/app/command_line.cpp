/*
 * Decides from the argument vector whether the program should start or only print its help or
 * version, and prints that text. A request found by read_command_line goes to answer_command_line,
 * which takes the language from the environment and has command_line_answer compose the text. The
 * help text opens with the same line that the version request prints.
 */
#include "command_line.hpp"

#include <updater/newest_install.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace morvantix {

namespace {

// The language of one entry such as "de_DE.UTF-8", "de" or "en_GB@euro".
std::optional<Language> language_of_entry(std::string_view entry)
{
    // Without a separator find_first_of gives npos and the whole entry is the code: "de_DE.UTF-8"
    // is cut to "de", while "german" stays whole and matches nothing.
    auto code = entry.substr(0, entry.find_first_of("_.@-"));
    if (code == "de")
        return Language::German;
    if (code == "en")
        return Language::English;
    return std::nullopt;
}

bool is_set(char const* value)
{
    return value && *value;
}

std::string identity_text(char const* key, std::string_view fallback)
{
    return built_in_config_text(key).value_or(std::string(fallback));
}

std::string version_line()
{
    return fmt::format("{} {}\n", identity_text("productName", "Morvantix"), identity_text("version", "unknown"));
}

std::string help_text(Language language)
{
    auto text = [language](std::string_view key, TranslationParams const& params = {}) {
        return TRANSLATIONS.translate(language, key, params);
    };
    // The widest entry sets the column for the descriptions: the --trigger row has 35 characters,
    // so each description starts after 2 + 35 + 2 = 39.
    std::size_t width = 0;
    for (auto const& row : k_argument_help)
        width = std::max(width, row.arguments.size());

    std::string help = version_line();
    help += text("commandLine.summary") + "\n\n";
    help += text("commandLine.usage", { { "program", identity_text("mainBinaryName", "morvantix") } }) + "\n\n";
    help += text("commandLine.options") + "\n";
    for (auto const& row : k_argument_help)
        help += fmt::format("  {:<{}}  {}\n", row.arguments, width, text(row.text_key));
    help += "\n" + text("commandLine.running") + "\n";
    return help;
}

} // namespace

CommandLineRequest read_command_line(std::span<char* const> argv)
{
    // Index 0 is the program's name; an empty vector never enters the loop, and a null entry ends
    // it.
    for (std::size_t i = 1; i < argv.size() && argv[i]; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h")
            return CommandLineRequest::Help;
        if (argument == "--version")
            return CommandLineRequest::Version;
    }
    return CommandLineRequest::Start;
}

Language command_line_language(EnvironmentReader const& read_environment)
{
    char const* locale = nullptr;
    for (char const* name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        // The first variable that is set and not empty decides, even if it names another language.
        if (is_set(locale = read_environment(name)))
            break;
    }
    if (!is_set(locale))
        return Language::English;
    std::string_view chosen = locale;
    if (chosen == "C" || chosen.starts_with("C.") || chosen == "POSIX")
        return Language::English;
    // "fr:de:en" skips "fr" and gives German; a list without a match falls through to the locale
    // itself.
    if (char const* list = read_environment("LANGUAGE"); is_set(list)) {
        std::string_view entries = list;
        while (!entries.empty()) {
            auto colon = entries.find(':');
            if (auto language = language_of_entry(entries.substr(0, colon)))
                return *language;
            entries = colon == std::string_view::npos ? std::string_view {} : entries.substr(colon + 1);
        }
    }
    return language_of_entry(chosen).value_or(Language::English);
}

std::string command_line_answer(CommandLineRequest request, Language language)
{
    switch (request) {
    case CommandLineRequest::Help:
        return help_text(language);
    case CommandLineRequest::Version:
        return version_line();
    case CommandLineRequest::Start:
        break;
    }
    return {};
}

int answer_command_line(CommandLineRequest request)
{
    auto answer = command_line_answer(request, command_line_language([](char const* name) { return std::getenv(name); }));
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    // Flushing pushes the buffered bytes out, so a failed write shows up here in the exit code.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? EXIT_SUCCESS : EXIT_FAILURE;
}

} // namespace morvantix
