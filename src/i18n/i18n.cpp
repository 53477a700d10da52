/*
 * Looks up texts by dotted key in one of two JSON documents and fills in their placeholders. The
 * free functions share two globals: translate reads CURRENT_LANGUAGE, then asks TRANSLATIONS,
 * which parses both documents on the first request and only reads them afterwards. A missing text
 * or an unparsable document ends in an empty result or a fallback, not in an exception.
 */
#include "i18n.hpp"

#include <locale_data.hpp>

#include <glib.h>

#include <memory>

namespace morvantix {

Translations const TRANSLATIONS;
shell::Guarded<Language, std::shared_mutex> CURRENT_LANGUAGE { Language::English };

namespace {

std::size_t index_of(Language language)
{
    // The positions follow the constructor's order in m_texts: English 0, German 1.
    return language == Language::German ? 1 : 0;
}

std::optional<shell::Json> parse_document(std::string_view text)
{
    // With exceptions off, malformed text comes back as a discarded value, so the one-time parse
    // still counts as done and is not repeated.
    auto parsed = shell::Json::parse(text, nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

std::string lower_case(std::string_view code)
{
    // g_utf8_strdown needs valid UTF-8; other input is returned unchanged and, matching no German
    // code, selects English.
    if (!g_utf8_validate(code.data(), gssize(code.size()), nullptr))
        return std::string(code);
    std::unique_ptr<gchar, decltype(&g_free)> lowered(g_utf8_strdown(code.data(), gssize(code.size())), g_free);
    return std::string(lowered.get());
}

Language language_for_code(std::string_view code)
{
    auto lowered = lower_case(code);
    for (std::string_view german : { "de", "de-de", "de-at", "de-ch" }) {
        if (lowered == german)
            return Language::German;
    }
    return Language::English;
}

void replace_all(std::string& text, std::string_view placeholder, std::string_view value)
{
    // An empty placeholder is found at every position, so the loop would never end.
    if (placeholder.empty())
        return;
    std::size_t at = 0;
    while ((at = text.find(placeholder, at)) != std::string::npos) {
        text.replace(at, placeholder.size(), value);
        // Stepping over the inserted value keeps a value that contains its own placeholder from
        // being expanded forever.
        at += value.size();
    }
}

} // namespace

Translations::Translations()
    : Translations(locales::en_json, locales::de_json)
{
}

Translations::Translations(std::string_view english, std::string_view german)
    : m_texts { english, german }
{
}

shell::Json const* Translations::document(Language language) const
{
    std::call_once(m_once, [this] {
        for (std::size_t i = 0; i < m_texts.size(); ++i)
            m_documents[i] = parse_document(m_texts[i]);
    });
    auto const& document = m_documents[index_of(language)];
    return document ? &*document : nullptr;
}

std::optional<std::string> Translations::lookup(Language language, std::string_view key) const
{
    shell::Json const* node = document(language);
    if (!node)
        return std::nullopt;
    std::size_t start = 0;
    for (;;) {
        // For "tray.updateTo" the first round takes "tray" and sets start to 5, the second takes
        // "updateTo" and stops; "a..b" or a trailing dot gives an empty segment and no text.
        auto dot = key.find('.', start);
        auto segment = key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (segment.empty() || !node->is_object())
            return std::nullopt;
        auto it = node->find(segment);
        if (it == node->end())
            return std::nullopt;
        node = &*it;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (!node->is_string())
        return std::nullopt;
    return node->get<std::string>();
}

std::string Translations::translate(Language language, std::string_view key, TranslationParams const& params) const
{
    auto found = lookup(language, key);
    if (!found && language == Language::German)
        found = lookup(Language::English, key);
    std::string text = found ? std::move(*found) : std::string(key);
    // Each pass covers the whole text, so a later parameter also fills a placeholder that an
    // earlier value brought in.
    for (auto const& [name, value] : params)
        replace_all(text, "{{" + name + "}}", value);
    return text;
}

std::optional<std::string> lookup_translation(Language language, std::string_view key)
{
    return TRANSLATIONS.lookup(language, key);
}

std::string translate(std::string_view key, TranslationParams const& params)
{
    return TRANSLATIONS.translate(CURRENT_LANGUAGE.get(), key, params);
}

void set_current_language(std::string_view code)
{
    CURRENT_LANGUAGE.set(language_for_code(code));
}

Language current_language()
{
    return CURRENT_LANGUAGE.get();
}

} // namespace morvantix
