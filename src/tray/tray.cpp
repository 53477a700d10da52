/*
 * Builds the tray menu from the cached prompts, a known update version and the current language,
 * and carries out what the user picks from it. Changes to the prompts or the version go into
 * managed state first, and refresh_tray_menu then rebuilds the whole menu from that state on the
 * main thread. Menu ids are the link back: a prompt's entry carries its id behind a prefix, which
 * the event handler strips to find the prompt's flags in the same cache and open it.
 */
#include "tray.hpp"

#include <i18n/i18n.hpp>
#include <prompt_window/open_prompt.hpp>
#include <shell/text.hpp>
#include <window_lifecycle/window_lifecycle.hpp>

#include <fmt/format.h>

#include <memory>

namespace morvantix {

namespace {

std::expected<void, std::string> take_text(shell::Json const& value, std::string& into)
{
    if (!value.is_string())
        return std::unexpected(shell::invalid_type_text(value, "a string"));
    into = value.get<std::string>();
    return {};
}

std::expected<void, std::string> take_flag(shell::Json const& value, bool& into)
{
    if (!value.is_boolean())
        return std::unexpected(shell::invalid_type_text(value, "a boolean"));
    into = value.get<bool>();
    return {};
}

// An app without a cache gives an empty list, which build_tray_menu shows as a disabled
// placeholder entry.
std::vector<PromptMenuItem> cached_prompts(shell::App const& app)
{
    auto cache = app.state<TrayPromptCache>();
    return cache ? cache->get() : std::vector<PromptMenuItem> {};
}

std::optional<std::string> known_update_version(shell::App const& app)
{
    auto version = app.state<TrayUpdateVersion>();
    return version ? version->get() : std::nullopt;
}

shell::MenuEntry item(std::string id, std::string text, bool enabled = true)
{
    shell::MenuEntry entry;
    entry.kind = shell::MenuEntry::Kind::Item;
    entry.id = std::move(id);
    entry.text = std::move(text);
    entry.enabled = enabled;
    return entry;
}

shell::MenuEntry separator()
{
    shell::MenuEntry entry;
    entry.kind = shell::MenuEntry::Kind::Separator;
    return entry;
}

// The longest name a prompt's tray item shows whole, in characters.
constexpr std::size_t k_longest_tray_name = 48;
constexpr std::string_view k_ellipsis = "\u2026";
constexpr std::string_view k_first_strong_isolate = "\u2068";
constexpr std::string_view k_pop_directional_isolate = "\u2069";

// bytes is a view into the decoded text, so that text must outlive the points.
struct CodePoint {
    char32_t value;
    std::string_view bytes;
};

// The code points of valid UTF-8 text.
std::vector<CodePoint> code_points(std::string_view text)
{
    std::vector<CodePoint> points;
    for (std::size_t at = 0; at < text.size();) {
        auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte gives the length, and the mask below keeps its payload bits. For E2 80 A6
        // the length is 3, the mask 0x7F >> 3 is 0x0F, and the value grows from 0x2 to 0x80 to
        // 0x2026. No byte is checked, hence the need for valid UTF-8.
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t value = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            value = (value << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
        points.push_back({ value, text.substr(at, length) });
        at += length;
    }
    return points;
}

// Code points that belong to the character before them: combining marks,
// variation selectors, emoji modifiers and tags, and what a zero-width joiner joins.
bool extends_character(char32_t c)
{
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) || (c >= 0x0591 && c <= 0x05C7) || (c >= 0x0610 && c <= 0x061A)
        || (c >= 0x064B && c <= 0x065F) || (c >= 0x0900 && c <= 0x0903) || (c >= 0x093A && c <= 0x094F) || (c >= 0x1AB0 && c <= 0x1AFF)
        || (c >= 0x1DC0 && c <= 0x1DFF) || c == 0x200D || (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F)
        || (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF);
}

// Right-to-left scripts and the characters that set a writing direction.
bool turns_direction(char32_t c)
{
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF)
        || (c >= 0x1E800 && c <= 0x1EFFF) || c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2066 && c <= 0x2069);
}

bool opens_isolate(char32_t c) { return c >= 0x2066 && c <= 0x2068; }

} // namespace

// Makes a menu label of at most 48 visible characters from a prompt's name. It first counts
// characters to find the cut, then looks for direction changes in the part that is kept, and last
// copies that part while balancing its isolates.
std::string tray_prompt_label(std::string_view name)
{
    // The conversion provides the valid UTF-8 that code_points relies on, and text has to stay
    // alive while points refers into it.
    auto text = shell::text::utf8_lossy(name);
    auto points = code_points(text);
    // Characters, each a code point with those that extend it.
    std::size_t characters = 0;
    std::size_t cut = points.size();
    for (std::size_t i = 0; i < points.size(); ++i) {
        // A code point after a zero-width joiner also belongs to the character before it, so a
        // joined emoji sequence counts as one and is not split by the cut.
        bool joined = i > 0 && (extends_character(points[i].value) || points[i - 1].value == 0x200D);
        if (joined)
            continue;
        // Marks where the 48th character begins, which leaves room for the ellipsis: a name of 50
        // characters keeps 47 and the ellipsis becomes the 48th. A name of exactly 48 is kept
        // whole, because cut is reset below.
        if (++characters == k_longest_tray_name)
            cut = i;
    }
    bool shortened = characters > k_longest_tray_name;
    if (!shortened)
        cut = points.size();

    bool isolate = false;
    for (std::size_t i = 0; i < cut; ++i)
        isolate = isolate || turns_direction(points[i].value);

    std::string label;
    label.reserve(text.size() + 12);
    if (isolate)
        label.append(k_first_strong_isolate);
    // An isolate closed inside the name would let the rest of it out again.
    int open_isolates = 0;
    for (std::size_t i = 0; i < cut; ++i) {
        auto c = points[i].value;
        if (opens_isolate(c))
            ++open_isolates;
        // A closing mark with no isolate open is left out; the post-decrement takes the counter to
        // -1 in that case, so it is put back to 0. With one open, the mark is kept and the counter
        // drops by one.
        if (c == 0x2069 && open_isolates-- == 0) {
            open_isolates = 0;
            continue;
        }
        label.append(points[i].bytes);
    }
    if (shortened)
        label.append(k_ellipsis);
    // Closes the isolates the name left open, for instance because the cut removed their closing
    // marks. This has to come before the label's own closing mark, which would otherwise end an
    // inner isolate instead.
    for (; open_isolates > 0; --open_isolates)
        label.append(k_pop_directional_isolate);
    if (isolate)
        label.append(k_pop_directional_isolate);
    return label;
}

// id and name are required, the two flags keep the defaults of PromptMenuItem when absent, and
// other keys are ignored. The first field of the wrong type ends the reading with its error.
std::expected<PromptMenuItem, std::string> prompt_menu_item_from_json(shell::Json const& value)
{
    if (!value.is_object())
        return std::unexpected(shell::invalid_type_text(value, "struct PromptMenuItem"));
    PromptMenuItem prompt;
    bool has_id = false;
    bool has_name = false;
    for (auto const& [key, field] : value.items()) {
        std::expected<void, std::string> taken;
        if (key == "id") {
            taken = take_text(field, prompt.id);
            has_id = true;
        } else if (key == "name") {
            taken = take_text(field, prompt.name);
            has_name = true;
        } else if (key == "use_selected_text") {
            taken = take_flag(field, prompt.use_selected_text);
        } else if (key == "minimal_mode") {
            taken = take_flag(field, prompt.minimal_mode);
        }
        if (!taken)
            return std::unexpected(taken.error());
    }
    if (!has_id)
        return std::unexpected(std::string("missing field `id`"));
    if (!has_name)
        return std::unexpected(std::string("missing field `name`"));
    return prompt;
}

// One bad element fails the whole list, so a caller never gets part of it.
std::expected<std::vector<PromptMenuItem>, std::string> prompt_menu_items_from_json(shell::Json const& value)
{
    if (!value.is_array())
        return std::unexpected(shell::invalid_type_text(value, "a sequence"));
    std::vector<PromptMenuItem> prompts;
    prompts.reserve(value.size());
    for (auto const& element : value) {
        auto prompt = prompt_menu_item_from_json(element);
        if (!prompt)
            return std::unexpected(prompt.error());
        prompts.push_back(std::move(*prompt));
    }
    return prompts;
}

// Returns a copy made inside with(), since a pointer into the list could dangle after a later
// set(). If ids repeat, the first match wins.
std::optional<PromptMenuItem> TrayPromptCache::find(std::string_view prompt_id) const
{
    return with([&](std::vector<PromptMenuItem> const& prompts) -> std::optional<PromptMenuItem> {
        for (auto const& prompt : prompts) {
            if (prompt.id == prompt_id)
                return prompt;
        }
        return std::nullopt;
    });
}

// The ids given here are the ones handle_tray_menu_event compares against, so the two have to
// change together.
std::vector<shell::MenuEntry> build_tray_menu(std::vector<PromptMenuItem> const& prompts,
    std::optional<std::string> const& version)
{
    std::vector<shell::MenuEntry> menu;
    if (version) {
        menu.push_back(item("install_update", translate("tray.updateTo", { { "version", *version } })));
        menu.push_back(separator());
    }
    menu.push_back(item("show", translate("tray.showConfiguration")));
    menu.push_back(separator());

    shell::MenuEntry submenu;
    submenu.kind = shell::MenuEntry::Kind::Submenu;
    submenu.text = translate("tray.prompts");
    // The prefix keeps prompt ids apart from the fixed ones: a prompt whose id is "quit" becomes
    // "prompt_quit".
    for (auto const& prompt : prompts)
        submenu.entries.push_back(item("prompt_" + prompt.id, tray_prompt_label(prompt.name)));
    if (prompts.empty())
        submenu.entries.push_back(item("no_prompts", translate("tray.noPromptsConfigured"), false));
    menu.push_back(std::move(submenu));

    menu.push_back(item("contact_support", translate("tray.contactSupport")));
    menu.push_back(item("quit", translate("tray.quit")));
    return menu;
}

std::expected<void, std::string> refresh_tray_menu(shell::App& app)
{
    // Built and set on the main thread, one at a time: each rebuild takes the
    // list, the version and the language current when its turn comes, so the
    // last one to run shows the latest of all three.
    return app.call_on_main([&app]() -> std::expected<void, std::string> {
        // Without a tray there is nothing to update, and that counts as success. The stored list
        // and version are not lost, since setup_tray builds its menu from managed state too.
        if (!app.has_tray(k_main_tray))
            return {};
        return app.set_tray_menu(k_main_tray, build_tray_menu(cached_prompts(app), known_update_version(app)));
    });
}

std::expected<void, std::string> rebuild_tray_menu(shell::App& app, std::vector<PromptMenuItem> prompts)
{
    // The list is stored before the rebuild because refresh_tray_menu reads it from the cache.
    // make_shared gets a copy rather than a move, so that the list is still intact for the branch
    // where manage refuses.
    if (auto cache = app.state<TrayPromptCache>()) {
        cache->set(std::move(prompts));
    } else if (!app.manage(std::make_shared<TrayPromptCache>(prompts))) {
        // Another thread registered it first; the list still has to land.
        app.state<TrayPromptCache>()->set(std::move(prompts));
    }
    return refresh_tray_menu(app);
}

std::expected<void, std::string> set_tray_update_version(shell::App& app, std::optional<std::string> version)
{
    if (auto known = app.state<TrayUpdateVersion>())
        known->set(std::move(version));
    return refresh_tray_menu(app);
}

std::expected<void, std::string> setup_tray(shell::App& app, std::vector<PromptMenuItem> prompts, std::string icon_png)
{
    // The cache comes first because the menu created below is built from it.
    app.manage(std::make_shared<TrayPromptCache>(std::move(prompts)));
    // Capturing icon_png and app by reference relies on call_on_main having run the lambda before
    // it returns, as it must to pass back the lambda's result.
    return app.call_on_main([&app, &icon_png]() -> std::expected<void, std::string> {
        shell::TrayIcon icon;
        icon.id = std::string(k_main_tray);
        icon.png = std::move(icon_png);
        icon.template_image = true;
        icon.menu_on_left_click = true;
        icon.tooltip = app.context().config.identity.product_name;
        return app.create_tray(icon, build_tray_menu(cached_prompts(app), known_update_version(app)));
    });
}

TrayPromptFlags tray_prompt_flags(shell::App const& app, std::string_view prompt_id)
{
    auto cache = app.state<TrayPromptCache>();
    if (!cache)
        return {};
    auto prompt = cache->find(prompt_id);
    if (!prompt)
        return {};
    return TrayPromptFlags { prompt->use_selected_text, prompt->minimal_mode };
}

void handle_tray_menu_event(shell::App& app, std::string_view id)
{
    // Choosing the update entry only brings the main window forward; nothing here starts an
    // installation.
    if (id == "show" || id == "install_update")
        return bring_main_window_forward(app);
    if (id == "contact_support") {
        if (!app.get_window("main"))
            return;
        bring_main_window_forward(app);
        app.emit("navigate-to-support");
        return;
    }
    if (id == "quit")
        app.exit(0);
    // "no_prompts" and other ids do nothing.
    if (!id.starts_with("prompt_"))
        return;
    // 7 is the length of "prompt_", so "prompt_abc" gives "abc". The flags are looked up before
    // prompt_id is moved into the context; an id that is no longer cached gets default flags and
    // is still opened.
    auto prompt_id = std::string(id.substr(7));
    auto flags = tray_prompt_flags(app, prompt_id);
    open_prompt_task(app, PromptContext { std::move(prompt_id), flags.use_selected_text, flags.minimal_mode, false });
}

void handle_tray_icon_event(shell::App& app, shell::TrayEvent const& event)
{
    if (event.kind == shell::TrayEvent::Kind::LeftClickUp)
        bring_main_window_forward(app);
}

void handle_tray_event(shell::App& app, shell::TrayEvent const& event)
{
    if (event.kind == shell::TrayEvent::Kind::MenuItem)
        return handle_tray_menu_event(app, event.id);
    handle_tray_icon_event(app, event);
}

void update_tray_prompts(shell::App& app, shell::Invoke& call)
{
    auto prompts = shell::required_arg<std::vector<PromptMenuItem>>(call, "prompts");
    if (!prompts)
        return call.responder.reject(prompts.error());
    // The cache already holds the new list when the rebuild fails, so a rejected call can still
    // show its prompts at the next refresh.
    auto rebuilt = rebuild_tray_menu(app, std::move(*prompts));
    if (!rebuilt)
        return call.responder.reject(rebuilt.error());
    call.responder.resolve(nullptr);
}

} // namespace morvantix
