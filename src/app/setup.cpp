/*
 * Brings the application up once it has been built: shared state, logging, language, database
 * schema and shortcuts first, then the tray, the hidden windows and the update loop. The order
 * matters, since later steps use what earlier ones prepared; the tray's prompts, for example, are
 * read after the schema migrations. A missing tray or prompt window fails the whole setup, while
 * unreadable prompts or a missing indicator window are tolerated. At the end the launch arguments
 * decide whether anything is shown.
 */
#include "setup.hpp"

#include "launch.hpp"
#include "resources.hpp"
#include "trigger.hpp"

#include <data_migration/prompt_import.hpp>
#include <database/prompts.hpp>
#include <debug_logger/console.hpp>
#include <debug_logger/debug_logger.hpp>
#include <focus/focus.hpp>
#include <i18n/i18n.hpp>
#include <minimal_indicator/minimal_indicator.hpp>
#include <prompt_window/prompt_window.hpp>
#include <prompt_window/invocation_state.hpp>
#include <shortcuts/shortcuts.hpp>
#include <tray/tray.hpp>
#include <updater/background.hpp>
#include <shell/services/store.hpp>

#include <png.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace morvantix {

namespace {

void apply_stored_language(shell::App& app)
{
    auto stores = app.state<shell::Stores>();
    // A missing store service is turned into the same kind of error as a store that fails to open,
    // so one test covers both.
    auto store = stores ? stores->get("language.json") : std::unexpected(std::string("no store service"));
    if (store) {
        // A missing value or one that is not a string leaves the current language alone and falls
        // through to the default message.
        if (auto value = (*store)->get("language"); value && value->is_string()) {
            auto text = value->get<std::string>();
            set_current_language(text);
            print_out("Initialized i18n language: " + text);
            return;
        }
    }
    print_out("Using default i18n language: en");
}

// The prompts as the tray lists them; every failure leaves the list empty.
std::vector<PromptMenuItem> read_tray_prompts(shell::App& app)
{
    using Step = database::PromptsFailure::Step;
    std::vector<PromptMenuItem> prompts;
    auto rows = database::read_prompts(app.data_dir() / "morvantix.db", database::PromptReading::Menu);
    if (!rows) {
        // Only failures to open or prepare are logged; one at any other step gives the empty list
        // without a message.
        if (rows.error().step == Step::Open)
            print_err("Failed to open database: " + rows.error().text);
        else if (rows.error().step == Step::Prepare)
            print_err("Failed to prepare prompts query: " + rows.error().text);
        return prompts;
    }
    for (auto& row : *rows)
        prompts.push_back(PromptMenuItem { std::move(row.id), std::move(row.name), row.use_selected_text, row.minimal_mode });
    return prompts;
}

// The tray icon file, checked to decode as a PNG image.
std::expected<std::string, std::string> load_tray_icon()
{
    auto folder = resource_folder();
    if (!folder)
        return std::unexpected(std::string("Failed to find the resource folder for icons/tray.png"));
    auto path = *folder / "icons" / "tray.png";
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::unexpected("Failed to read " + path.string());
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    png_image image {};
    // libpng's simplified interface needs the structure zeroed and the version set before the
    // first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return std::unexpected("Failed to decode " + path.string() + ": " + image.message);
    image.format = PNG_FORMAT_RGBA;
    // Four bytes per pixel, so a 32 by 32 icon needs 4096. The pixels are thrown away afterwards;
    // the encoded file is what the caller gets.
    std::string pixels(PNG_IMAGE_SIZE(image), '\0');
    // The first call reads only the header, so damaged image data comes to light here.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return std::unexpected("Failed to decode " + path.string() + ": " + image.message);
    return bytes;
}

} // namespace

std::expected<void, std::string> setup_app(shell::App& app)
{
    app.manage(std::make_shared<AppState>());
    app.manage(std::make_shared<TrayUpdateVersion>());

    init_log_path(app);
    load_debug_mode(app);
    // Set before the tray is built, so that its labels can follow the stored language.
    apply_stored_language(app);
    run_schema_migrations(app);
    register_startup_shortcuts(app);

    auto prompts = read_tray_prompts(app);
    auto icon = load_tray_icon();
    if (!icon)
        return std::unexpected(icon.error());
    if (auto tray = setup_tray(app, std::move(prompts), std::move(*icon)); !tray)
        return std::unexpected(tray.error());

    // Both windows exist hidden from here on, so no web view starts on the
    // way from a shortcut to the prompt window.
    auto prompt = create_prompt_window(app, k_prompt_page);
    // Without the prompt window the setup fails, unlike the indicator window below, whose failure
    // is only logged.
    if (!prompt) {
        print_err("Failed to create prompt window: " + prompt.error());
        return std::unexpected(prompt.error());
    }
    print_out("Prompt window created successfully (hidden)");
    app.manage(std::make_shared<IndicatorShows>());
    if (auto indicator = create_minimal_indicator_window(app); !indicator)
        print_err("Failed to create minimal indicator window: " + indicator.error());
    else
        print_out("Minimal indicator window created successfully (hidden)");
    // Started ahead of the early returns below, so the loop also runs when the program waits in
    // the tray.
    spawn_background_update_loop(app);

    // Launched at log-in, the program waits hidden in the tray.
    if (has_autostart_arg())
        return {};
    // Launched by a desktop's shortcut that found it not running: the invocation, not the main window.
    if (auto trigger = trigger_from_arguments(process_arguments()); trigger && *trigger) {
        // Reached only with a valid trigger; a malformed one fails the test above, and the main
        // window is shown as in a plain launch.
        run_trigger(app, **trigger);
        return {};
    }
    // Without a window named "main" nothing is shown and the setup still succeeds.
    if (auto main = app.get_window("main")) {
        (void)main->show();
        (void)main->set_focus();
    }
    return {};
}

} // namespace morvantix
