// The core's translator: the two locale documents compiled in and the current
// language (the pages switch it through app/language_command.hpp).
#pragma once

#include <shell/guarded.hpp>
#include <shell/json.hpp>

#include <array>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvantix {

enum class Language {
    English,
    German,
};

// (name, value) pairs, applied in order.
using TranslationParams = std::vector<std::pair<std::string, std::string>>;

// One document per language, parsed on first use and never changed
// afterwards, so reads take no lock.
class Translations {
public:
    // The documents compiled into the program.
    Translations();
    // Other documents; the texts must outlive the table.
    Translations(std::string_view english, std::string_view german);

    // The language's document; nullptr when it did not parse.
    shell::Json const* document(Language language) const;
    // The text under a dotted key ("tray.updateTo"); none for a missing path
    // or a node that is not a string.
    std::optional<std::string> lookup(Language language, std::string_view key) const;
    // The key's text (German falls back to English, then to the key itself),
    // with each "{{name}}" of a given parameter replaced.
    std::string translate(Language language, std::string_view key, TranslationParams const& params) const;

private:
    std::array<std::string_view, 2> m_texts;
    mutable std::once_flag m_once;
    mutable std::array<std::optional<shell::Json>, 2> m_documents;
};

extern Translations const TRANSLATIONS;

// Read by every translation, written when the pages switch the language.
extern shell::Guarded<Language, std::shared_mutex> CURRENT_LANGUAGE;

// TRANSLATIONS.lookup and TRANSLATIONS.translate in the current language.
std::optional<std::string> lookup_translation(Language language, std::string_view key);

std::string translate(std::string_view key, TranslationParams const& params = {});

// "de", "de-de", "de-at" and "de-ch", in any case, select German; every other
// code selects English.
void set_current_language(std::string_view code);
Language current_language();

} // namespace morvantix
