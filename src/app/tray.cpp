/*
 * Builds the tray menu from the prompt list and a known update version, and acts on what is
 * clicked in it. Both inputs live in mutex-guarded objects registered with the app: a change is
 * stored first, and the menu is then rebuilt from the stored state on the main thread. Entry ids
 * join the two halves: a prompt's entry is called `prompt_` plus the prompt's id, and the event
 * handler cuts that prefix off to find the prompt again. Lists can also be read from JSON, which
 * is checked field by field.
 */
#include "tray.hpp"

#include "i18n.hpp"
#include "window_lifecycle.hpp"

#include <prompt_window/open_prompt.hpp>

#include <fmt/format.h>

#include <memory>

namespace morvantix {

namespace {

// `into` is written only after the type check, so a failed call leaves the caller's value as it
// was. A JSON null fails too, as it is not a string.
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

// An unregistered cache counts as an empty list, so a menu can be built before any list has
// arrived. The caller gets its own copy and holds no lock while it works on it.
std::vector<PromptMenuItem> cached_prompts(shell::App const& app)
{
    auto cache = app.state<TrayPromptCache>();
    return cache ? cache->copy() : std::vector<PromptMenuItem> {};
}

// Empty both when no version holder is registered and when the holder has no version; the menu
// treats the two alike.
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

} // namespace

// A wrong type is reported as soon as its field is met, a missing field only after the loop:
// `{"id": 5}` fails on the type of `id`, not on the absent `name`. The two boolean fields may be
// left out and then keep the defaults of PromptMenuItem.
std::expected<PromptMenuItem, std::string> prompt_menu_item_from_json(shell::Json const& value)
{
    if (!value.is_object())
        return std::unexpected(shell::invalid_type_text(value, "struct PromptMenuItem"));
    PromptMenuItem prompt;
    bool has_id = false;
    bool has_name = false;
    for (auto const& [key, field] : value.items()) {
        // A default-constructed result is a success, so a key that matches no branch passes the
        // check below and is ignored.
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

// One bad element fails the whole list with that element's error, so the caller gets no partial
// list. An empty array is valid and gives an empty list.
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

TrayPromptCache::TrayPromptCache(std::vector<PromptMenuItem> prompts)
    : m_prompts(std::move(prompts))
{
}

// The copy is made while the lock is held, so a concurrent `replace` cannot change the list
// halfway through.
std::vector<PromptMenuItem> TrayPromptCache::copy() const
{
    std::lock_guard lock(m_mutex);
    return m_prompts;
}

void TrayPromptCache::replace(std::vector<PromptMenuItem> prompts)
{
    std::lock_guard lock(m_mutex);
    m_prompts = std::move(prompts);
}

// Returns a copy, because a reference could dangle once the lock is released and `replace` swaps
// the list. With duplicate ids the first one wins.
std::optional<PromptMenuItem> TrayPromptCache::find(std::string_view prompt_id) const
{
    std::lock_guard lock(m_mutex);
    for (auto const& prompt : m_prompts) {
        if (prompt.id == prompt_id)
            return prompt;
    }
    return std::nullopt;
}

std::optional<std::string> TrayUpdateVersion::get() const
{
    std::lock_guard lock(m_mutex);
    return m_version;
}

void TrayUpdateVersion::set(std::optional<std::string> version)
{
    std::lock_guard lock(m_mutex);
    m_version = std::move(version);
}

// A pure function of its arguments and the current translations. Without a version the menu has
// five entries; with one, the update entry and its separator go on top and make seven.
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
    // The prefix keeps prompt ids apart from the fixed ids: a prompt with the id `quit` becomes
    // `prompt_quit` and cannot close the program.
    for (auto const& prompt : prompts)
        submenu.entries.push_back(item("prompt_" + prompt.id, prompt.name));
    // A disabled placeholder, so that the submenu is not empty. Its id does not begin with
    // `prompt_`, so the event handler would not take it for a prompt.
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
        // A refresh may come before the tray exists. That is a success: what was stored stays
        // stored, and `setup_tray` reads it when it creates the icon.
        if (!app.has_tray(k_main_tray))
            return {};
        return app.set_tray_menu(k_main_tray, build_tray_menu(cached_prompts(app), known_update_version(app)));
    });
}

// The list must be stored before the refresh, which reads it back from the cache. The new cache is
// built from a copy, so `prompts` is still whole if registration fails and `replace` needs it.
std::expected<void, std::string> rebuild_tray_menu(shell::App& app, std::vector<PromptMenuItem> prompts)
{
    if (auto cache = app.state<TrayPromptCache>()) {
        cache->replace(std::move(prompts));
    } else if (!app.manage(std::make_shared<TrayPromptCache>(prompts))) {
        // Another thread registered it first; the list still has to land.
        app.state<TrayPromptCache>()->replace(std::move(prompts));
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
    // If a cache is already registered, it stays and this list is not used; the menu below is
    // built from whichever list the app holds.
    app.manage(std::make_shared<TrayPromptCache>(std::move(prompts)));
    // `icon_png` is captured by reference and moved from, so the lambda has to run before this
    // function returns.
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

// An unknown prompt gets default flags instead of an error, so a click on an entry whose prompt
// has since left the list still opens with those flags.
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
    // The update entry starts no installation here; it brings the main window forward just as
    // `show` does.
    if (id == "show" || id == "install_update")
        return bring_main_window_forward(app);
    if (id == "contact_support") {
        // Checked first, so the event is not emitted when there is no main window to bring
        // forward.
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
    // 7 is the length of `prompt_`, so `prompt_a1` gives `a1`. The flags are looked up before the
    // id is moved into the context.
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

// A rejection from the rebuild does not undo the stored list: the cache already holds the new
// prompts when setting the menu fails.
void update_tray_prompts(shell::App& app, shell::Invoke& call)
{
    auto prompts = shell::required_arg<std::vector<PromptMenuItem>>(call, "prompts");
    if (!prompts)
        return call.responder.reject(prompts.error());
    auto rebuilt = rebuild_tray_menu(app, std::move(*prompts));
    if (!rebuilt)
        return call.responder.reject(rebuilt.error());
    call.responder.resolve(nullptr);
}

} // namespace morvantix
