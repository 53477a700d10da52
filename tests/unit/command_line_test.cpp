/*
 * Checks how a command line becomes a request, how the language of the answer is picked from
 * environment variables, and what the printed version and help look like. Requests and languages
 * are compared through tables of cases. The help is taken apart row by row and held against the
 * argument table and the translations it is made from. The environment is handed in as a lookup
 * function, so the process's real variables play no part.
 */
#include <app/command_line.hpp>
#include <updater/newest_install.hpp>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

using morvantix::CommandLineRequest;
using morvantix::Language;

// Builds an argv as main receives it: pointers into the strings' own buffers with a null pointer
// behind the last one. The strings are taken by value, so the memory is writable and lives until
// the call returns.
CommandLineRequest read(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The length leaves out the closing null, as argc does.
    return morvantix::read_command_line({ argv.data(), arguments.size() });
}

TEST(CommandLine, OnlyTheExactArgumentsAreAnsweredAtOnce)
{
    struct Case {
        std::vector<std::string> arguments;
        CommandLineRequest request;
    };
    // The first exact match from the left decides, so --version before --help gives Version.
    // Whatever does not match exactly is passed over, and with no match left the answer is Start.
    Case const cases[] {
        { { "/usr/bin/morvantix" }, CommandLineRequest::Start },
        { { "/usr/bin/morvantix", "--autostart" }, CommandLineRequest::Start },
        { { "/usr/bin/morvantix", "--help" }, CommandLineRequest::Help },
        { { "/usr/bin/morvantix", "-h" }, CommandLineRequest::Help },
        { { "/usr/bin/morvantix", "--version" }, CommandLineRequest::Version },
        { { "/usr/bin/morvantix", "--autostart", "--help" }, CommandLineRequest::Help },
        { { "/usr/bin/morvantix", "--version", "--help" }, CommandLineRequest::Version },
        { { "/usr/bin/morvantix", "-h", "--version" }, CommandLineRequest::Help },
        // The program's own name is no argument.
        { { "--help" }, CommandLineRequest::Start },
        { { "/usr/bin/morvantix", "--HELP" }, CommandLineRequest::Start },
        { { "/usr/bin/morvantix", "--help=1" }, CommandLineRequest::Start },
        { { "/usr/bin/morvantix", "-help" }, CommandLineRequest::Start },
        { { "/usr/bin/morvantix", "--versions" }, CommandLineRequest::Start },
        { { "/usr/bin/morvantix", " --version" }, CommandLineRequest::Start },
        { { "/usr/bin/morvantix", "-hV" }, CommandLineRequest::Start },
    };
    for (auto const& c : cases)
        EXPECT_EQ(read(c.arguments), c.request) << ::testing::PrintToString(c.arguments);
}

TEST(CommandLine, TheLanguageFollowsTheLocaleEnvironment)
{
    struct Case {
        std::map<std::string, std::string> environment;
        Language language;
    };
    // A territory may follow de, as in de_DE or de_AT, but dek only shares its first letters and
    // falls back to English, as French and an empty environment do.
    Case const cases[] {
        { {}, Language::English },
        { { { "LANG", "de_DE.UTF-8" } }, Language::German },
        { { { "LANG", "de_AT@euro" } }, Language::German },
        { { { "LANG", "en_US.UTF-8" } }, Language::English },
        { { { "LANG", "fr_FR.UTF-8" } }, Language::English },
        { { { "LANG", "dek" } }, Language::English },
        // LC_ALL, then LC_MESSAGES, then LANG; an empty value is unset.
        { { { "LC_ALL", "en_GB.UTF-8" }, { "LC_MESSAGES", "de_DE.UTF-8" }, { "LANG", "de_DE.UTF-8" } }, Language::English },
        { { { "LC_ALL", "" }, { "LC_MESSAGES", "de_DE.UTF-8" }, { "LANG", "en_US.UTF-8" } }, Language::German },
        // LANGUAGE's first English or German entry, but not under the C locale.
        { { { "LANGUAGE", "fr:de:en" }, { "LANG", "en_US.UTF-8" } }, Language::German },
        { { { "LANGUAGE", "en_GB:de" }, { "LANG", "de_DE.UTF-8" } }, Language::English },
        { { { "LANGUAGE", "fr:it" }, { "LANG", "de_DE.UTF-8" } }, Language::German },
        { { { "LANGUAGE", "de" }, { "LANG", "C.UTF-8" } }, Language::English },
        { { { "LANGUAGE", "de" }, { "LC_ALL", "POSIX" } }, Language::English },
        { { { "LANGUAGE", "de" } }, Language::English },
    };
    for (auto const& c : cases) {
        // Stands in for getenv: null for a name that is not in the map, an empty text for one set
        // to nothing. The pointer leads into the case's own map, which outlives the call.
        auto read_environment = [&](char const* name) -> char const* {
            auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(morvantix::command_line_language(read_environment), c.language) << ::testing::PrintToString(c.environment);
    }
}

TEST(CommandLine, VersionIsTheNameAndTheBuiltInVersion)
{
    auto version = morvantix::built_in_config_text("version");
    ASSERT_TRUE(version);
    // This line is not translated, so both languages must give the same text.
    for (auto language : { Language::English, Language::German })
        EXPECT_EQ(morvantix::command_line_answer(CommandLineRequest::Version, language), "Morvantix " + *version + "\n");
}

TEST(CommandLine, HelpListsEveryArgumentInOneColumnInBothLanguages)
{
    struct Case {
        Language language;
        std::string usage;
        std::string autostart;
    };
    Case const cases[] {
        { Language::English, "Usage: morvantix [OPTION]", "start in the tray with the main window hidden, as at login" },
        { Language::German, "Aufruf: morvantix [OPTION]", "im Infobereich starten, ohne Hauptfenster, wie beim Anmelden" },
    };
    for (auto const& c : cases) {
        auto help = morvantix::command_line_answer(CommandLineRequest::Help, c.language);
        EXPECT_TRUE(help.starts_with(morvantix::command_line_answer(CommandLineRequest::Version, c.language))) << help;
        EXPECT_NE(help.find("\n" + c.usage + "\n"), std::string::npos) << help;
        // Every key found: no dotted key stands in for a text.
        EXPECT_EQ(help.find("commandLine."), std::string::npos) << help;
        // Argument rows are told from the other lines by their two leading spaces. Their number
        // must equal the table's, which also keeps the index below in range.
        std::istringstream lines(help);
        std::vector<std::string> rows;
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("  "))
                rows.push_back(line);
        }
        ASSERT_EQ(rows.size(), morvantix::k_argument_help.size()) << help;
        // npos means that no row has been seen yet. The first row sets the column, and each later
        // one must begin its text at the same offset.
        std::size_t column = std::string::npos;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            auto const& row = morvantix::k_argument_help[i];
            EXPECT_TRUE(rows[i].starts_with("  " + std::string(row.arguments) + " ")) << rows[i];
            auto text = morvantix::TRANSLATIONS.translate(c.language, row.text_key, {});
            // Asserted and not only expected: with a text longer than its row the subtraction
            // below would wrap around.
            ASSERT_TRUE(rows[i].ends_with(text)) << rows[i];
            auto at = rows[i].size() - text.size();
            EXPECT_TRUE(column == std::string::npos || at == column) << "not aligned: " << rows[i];
            column = at;
        }
        EXPECT_TRUE(rows[0].ends_with(c.autostart)) << rows[0];
    }
}

} // namespace
