/*
 * Checks how interface texts are found and how the language is switched, from single codes and
 * keys up to the command that the settings page calls. A text is looked up by a dotted key in the
 * current language, then in English, and placeholders are filled in last. The Translations tests
 * build small tables of their own, while the others use the compiled-in texts and the process-wide
 * language. The command tests run through a shell harness and watch three results together: the
 * language, the tray menu and the event sent to the window.
 */
#include "support/harness.hpp"

#include <app/dispatcher.hpp>
#include <app/language_command.hpp>
#include <i18n/i18n.hpp>
#include <tray/tray.hpp>

#include <gtest/gtest.h>

#include <array>

namespace {

using morvantix::Language;

// The language is process-wide: every test leaves it English.
struct I18n : ::testing::Test {
    void TearDown() override { morvantix::set_current_language("en"); }
};

TEST_F(I18n, LanguageCodes)
{
    struct Case {
        char const* code;
        Language language;
    };
    // Letter case does not matter, but the rest of the code must match as a whole. An underscore,
    // a leading space, a longer word or a region other than the ones accepted here gives English.
    Case const cases[] {
        { "de", Language::German },
        { "DE", Language::German },
        { "de-de", Language::German },
        { "DE-AT", Language::German },
        { "De-Ch", Language::German },
        { "de_AT", Language::English },
        { "de-li", Language::English },
        { "deu", Language::English },
        { " de", Language::English },
        { "fr", Language::English },
        { "en", Language::English },
        { "", Language::English },
        { "d\xc3\xa9", Language::English },
    };
    for (auto const& c : cases) {
        // Starting from German shows that an unknown code moves the language back to English and
        // does not just leave it as it was.
        morvantix::set_current_language("de");
        morvantix::set_current_language(c.code);
        EXPECT_EQ(morvantix::current_language(), c.language) << '"' << c.code << '"';
    }
}

TEST_F(I18n, TrayTextsInBothLanguages)
{
    struct Case {
        char const* key;
        char const* english;
        char const* german;
    };
    // The update text is asked for without parameters, so its placeholder stays in the result.
    Case const cases[] {
        { "tray.showConfiguration", "Show Configuration", "Konfiguration anzeigen" },
        { "tray.noPromptsConfigured", "No prompts configured", "Keine Prompts konfiguriert" },
        { "tray.prompts", "Prompts", "Prompts" },
        { "tray.quit", "Quit", "Beenden" },
        { "tray.contactSupport", "Contact Support", "Support kontaktieren" },
        { "tray.updateTo", "\xf0\x9f\x8e\x81 Update to v{{version}}", "\xf0\x9f\x8e\x81 Auf v{{version}} aktualisieren" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(morvantix::lookup_translation(Language::English, c.key), c.english);
        EXPECT_EQ(morvantix::lookup_translation(Language::German, c.key), c.german);
        morvantix::set_current_language("en");
        EXPECT_EQ(morvantix::translate(c.key), c.english);
        morvantix::set_current_language("de");
        EXPECT_EQ(morvantix::translate(c.key), c.german);
    }
}

TEST_F(I18n, LookupWalksObjectsToAString)
{
    // Each key fails in its own way: it stops at an object, has an empty part, goes on past a
    // string, or differs in case or by a space. The lookup answers with nothing here, while
    // translate gives the key back.
    for (auto key : { "tray", "tray.", ".tray.quit", "tray..quit", "tray.quit.more", "", "nothing.here", "Tray.quit", "tray.quit " })
        EXPECT_EQ(morvantix::lookup_translation(Language::English, key), std::nullopt) << '"' << key << '"';

    // A key that names no text comes back as itself, in either language.
    for (auto code : { "en", "de" }) {
        morvantix::set_current_language(code);
        EXPECT_EQ(morvantix::translate("tray"), "tray");
        EXPECT_EQ(morvantix::translate("no.such.key"), "no.such.key");
    }
}

TEST_F(I18n, VersionPlaceholder)
{
    morvantix::TranslationParams const version { { "version", "2.1.0" } };
    EXPECT_EQ(morvantix::translate("tray.updateTo", version), "\xf0\x9f\x8e\x81 Update to v2.1.0");
    morvantix::set_current_language("de-at");
    EXPECT_EQ(morvantix::translate("tray.updateTo", version), "\xf0\x9f\x8e\x81 Auf v2.1.0 aktualisieren");
    // A parameter that the text does not mention changes nothing, and the unfilled placeholder
    // stays visible.
    EXPECT_EQ(morvantix::translate("tray.updateTo", { { "other", "x" } }), "\xf0\x9f\x8e\x81 Auf v{{version}} aktualisieren");
}

TEST(Translations, FallbackAndPlaceholders)
{
    std::string const english = R"({"a": {"only": "English only", "both": "both {{n}} and {{n}}, {{m}}", "num": 5},
        "pair": "{{first}}|{{second}}"})";
    std::string const german = R"({"a": {"both": "beide {{n}}"}, "pair": "{{first}}"})";
    morvantix::Translations const table(english, german);

    struct Case {
        Language language;
        char const* key;
        morvantix::TranslationParams params;
        char const* text;
    };
    // Parameters are filled in one after another, over the text as it stands by then. In the pair
    // row first turns the text into {{second}}|{{second}}, and second then makes it 2|2. In the
    // row with m and n, m is done before n brings in new {{m}} marks, so those stay. A value that
    // is a number or an object counts as not found, in the English fallback too, and the key comes
    // back.
    Case const cases[] {
        { Language::German, "a.only", {}, "English only" },
        { Language::German, "a.both", { { "n", "1" } }, "beide 1" },
        { Language::English, "a.both", { { "n", "1" } }, "both 1 and 1, {{m}}" },
        { Language::English, "a.both", { { "m", "x" }, { "n", "{{m}}" } }, "both {{m}} and {{m}}, x" },
        { Language::English, "pair", { { "first", "{{second}}" }, { "second", "2" } }, "2|2" },
        { Language::English, "a.num", {}, "a.num" },
        { Language::German, "a.num", {}, "a.num" },
        { Language::German, "a", {}, "a" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(table.translate(c.language, c.key, c.params), c.text) << c.key;
}

TEST(Translations, ADocumentThatDoesNotParseFindsNothing)
{
    std::string const english = R"({"t": {"k": "English"}})";
    // One closing brace is missing, so the whole document is dropped and not read up to the error.
    std::string const broken = R"({"t": {"k": "Deutsch"})";
    morvantix::Translations const german_broken(english, broken);
    EXPECT_EQ(german_broken.document(Language::German), nullptr);
    EXPECT_EQ(german_broken.translate(Language::German, "t.k", {}), "English");

    // The sound document now stands in the German place. German finds its text there, but English
    // has nothing further to fall back on and returns the key.
    morvantix::Translations const english_broken(broken, english);
    EXPECT_EQ(english_broken.translate(Language::English, "t.k", {}), "t.k");
    EXPECT_EQ(english_broken.translate(Language::German, "t.k", {}), "English");
}

TEST(Translations, CompiledInDocumentsParse)
{
    for (auto language : { Language::English, Language::German }) {
        auto const* document = morvantix::TRANSLATIONS.document(language);
        ASSERT_NE(document, nullptr);
        ASSERT_TRUE(document->contains("tray"));
        // The same six texts as in the table of TrayTextsInBothLanguages; a new tray text needs a
        // row there and a new count here.
        EXPECT_EQ((*document)["tray"].size(), 6u);
    }
}

// The command through the shell's entry, as the settings page calls it.
struct LanguageSwitch : I18n {
    static constexpr std::array<morvantix::CommandEntry, 1> k_commands { {
        { "set_i18n_language", morvantix::Runs::Task, morvantix::set_i18n_language },
    } };

    test_support::Harness harness { [](shell::Builder& builder) {
        builder.invoke_handler([](shell::App& app, shell::Invoke& call) { return morvantix::dispatch(k_commands, app, call); });
    } };

    // The window subscribes before any test switches the language, since language_events reads
    // what was pushed to it.
    void SetUp() override
    {
        harness.create_window("main");
        ASSERT_TRUE(harness.call("main", "plugin:event|listen", { { "event", "language-changed" } }).ok);
    }

    // Pumps the backend first so that waiting messages are delivered. The pushes are not cleared,
    // so the list covers the whole test and its last entry belongs to the latest call.
    std::vector<shell::Json> language_events()
    {
        harness.backend().pump();
        std::vector<shell::Json> payloads;
        for (auto const& [label, text] : harness.backend().pushes) {
            auto message = shell::Json::parse(text);
            if (message.value("event", "") == "language-changed")
                payloads.push_back(message["payload"]);
        }
        return payloads;
    }

    // Relies on Quit being the last entry of the menu, and on a tray with the id main; at() throws
    // if there is none.
    std::string quit_label()
    {
        auto const& menu = harness.backend().trays().at("main").menu;
        return menu.back().text;
    }
};

TEST_F(LanguageSwitch, RelabelsTheTrayAndSendsTheCodeAsReceived)
{
    ASSERT_TRUE(morvantix::setup_tray(harness.app(), {}, "png").has_value());
    struct Case {
        char const* code;
        char const* quit;
    };
    // The rows alternate between German and English, so each call has to change the label. The
    // event carries the code as it was given, even fr, which switches to English.
    Case const cases[] { { "DE-AT", "Beenden" }, { "fr", "Quit" }, { "de", "Beenden" }, { "de_AT", "Quit" } };
    for (auto const& c : cases) {
        auto result = harness.call("main", "set_i18n_language", { { "language", c.code } });
        ASSERT_TRUE(result.ok) << result.value;
        EXPECT_EQ(result.value, nullptr);
        EXPECT_EQ(quit_label(), c.quit) << c.code;
        EXPECT_EQ(language_events().back(), c.code);
    }
    // One event for each call, none doubled.
    EXPECT_EQ(language_events().size(), std::size(cases));
}

TEST_F(LanguageSwitch, WithoutATraySwitchesAndAnswersNull)
{
    auto result = harness.call("main", "set_i18n_language", { { "language", "de" } });
    ASSERT_TRUE(result.ok) << result.value;
    EXPECT_EQ(morvantix::current_language(), Language::German);
    EXPECT_EQ(language_events(), std::vector<shell::Json> { "de" });
    EXPECT_TRUE(harness.backend().trays().empty());
}

TEST_F(LanguageSwitch, FailsOnlyWhenTheTrayCannotBeRelabelled)
{
    ASSERT_TRUE(morvantix::setup_tray(harness.app(), {}, "png").has_value());
    // Set after the tray is built, so only the relabelling fails. By then the language has changed
    // and the event is out, and neither is taken back: the command reports an error while just the
    // menu keeps its old text.
    harness.backend().tray_error = "the menu cannot be set";
    auto result = harness.call("main", "set_i18n_language", { { "language", "de" } });
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value, "the menu cannot be set");
    EXPECT_EQ(morvantix::current_language(), Language::German);
    EXPECT_EQ(language_events(), std::vector<shell::Json> { "de" });
    EXPECT_EQ(quit_label(), "Quit");
}

TEST_F(LanguageSwitch, ArgumentErrors)
{
    struct Case {
        shell::Json args;
        char const* error;
    };
    Case const cases[] {
        { shell::Json::object(), "invalid args `language` for command `set_i18n_language`: command set_i18n_language missing required key language" },
        { { { "language", 7 } }, "invalid args `language` for command `set_i18n_language`: invalid type: integer `7`, expected a string" },
    };
    for (auto const& c : cases) {
        auto result = harness.call("main", "set_i18n_language", c.args);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.value, c.error);
    }
    // Arguments are checked before anything is switched, so a refused call sends no event.
    EXPECT_TRUE(language_events().empty());
}

} // namespace
