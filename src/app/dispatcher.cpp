/*
 * Routes a call from a page to the function registered under its command name. invoke_handler
 * passes the program's own table to dispatch, which looks the name up and then either runs the
 * body at once or moves the call into a spawned task. Both ways end in run_body, which turns an
 * escaping exception into a rejection. Other tables can go through the same dispatch, with a name
 * that differs from the call's full command.
 */
#include "dispatcher.hpp"
#include "language_command.hpp"

#include <data_migration/carry_over.hpp>
#include <data_migration/prompt_import.hpp>
#include <debug_logger/debug_logger.hpp>
#include <copy_paste/copy_paste.hpp>
#include <feedback/feedback.hpp>
#include <focus/focus.hpp>
#include <llm/commands.hpp>
#include <minimal_indicator/minimal_indicator.hpp>
#include <prompt_window/invocation.hpp>
#include <prompt_window/open_prompt.hpp>
#include <prompt_window/prompt_window.hpp>
#include <prompt_window/invocation_state.hpp>
#include <shortcuts/shortcuts.hpp>
#include <tray/tray.hpp>
#include <updater/update_check.hpp>
#include <updater/update_state.hpp>
#include <window_lifecycle/window_lifecycle.hpp>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>

namespace morvantix {

namespace {

// Commands join this table together with their bodies.
constexpr std::array k_commands {
    CommandEntry { "take_pending_prompt", Runs::Inline, take_pending_prompt },
    CommandEntry { "take_invocation_notice", Runs::Inline, take_invocation_notice },
    CommandEntry { "set_debug_mode", Runs::Inline, set_debug_mode },
    CommandEntry { "clear_debug_log", Runs::Inline, clear_debug_log },
    CommandEntry { "get_debug_log_path", Runs::Inline, get_debug_log_path },
    CommandEntry { "write_frontend_log", Runs::Inline, write_frontend_log },
    CommandEntry { "get_debug_log_contents", Runs::Inline, get_debug_log_contents },
    CommandEntry { "get_available_update", Runs::Inline, get_available_update },
    CommandEntry { "get_migration_status", Runs::Inline, get_migration_status },
    CommandEntry { "skip_migration", Runs::Task, skip_migration },
    CommandEntry { "check_migration_needed", Runs::Task, check_migration_needed },
    CommandEntry { "perform_data_migration", Runs::Task, perform_data_migration },
    CommandEntry { "get_system_debug_info", Runs::Task, get_system_debug_info },
    CommandEntry { "show_main_window", Runs::Task, show_main_window },
    CommandEntry { "set_i18n_language", Runs::Task, set_i18n_language },
    CommandEntry { "update_tray_prompts", Runs::Task, update_tray_prompts },
    CommandEntry { "stream_llm", Runs::Task, stream_llm },
    CommandEntry { "generate_llm", Runs::Task, generate_llm },
    CommandEntry { "cancel_llm", Runs::Task, cancel_llm },
    CommandEntry { "open_prompt_window", Runs::Task, open_prompt_window_command },
    CommandEntry { "restore_previous_focus", Runs::Task, restore_previous_focus_command },
    CommandEntry { "simulate_paste_command", Runs::Task, simulate_paste_command },
    CommandEntry { "get_keys_state", Runs::Task, get_keys_state },
    CommandEntry { "get_shortcut_triggers", Runs::Task, get_shortcut_triggers_command },
    CommandEntry { "restart_prompt_window", Runs::Task, restart_prompt_window_command },
    CommandEntry { "show_minimal_indicator", Runs::Task, show_minimal_indicator_command },
    CommandEntry { "hide_minimal_indicator", Runs::Task, hide_minimal_indicator_command },
    CommandEntry { "show_minimal_indicator_error", Runs::Task, show_minimal_indicator_error_command },
    CommandEntry { "show_minimal_indicator_notice", Runs::Task, show_minimal_indicator_notice_command },
    CommandEntry { "cancel_minimal_mode", Runs::Task, cancel_minimal_mode_command },
    CommandEntry { "refresh_all_shortcuts_command", Runs::Task, refresh_all_shortcuts_command },
    CommandEntry { "register_global_shortcut_command", Runs::Task, register_global_shortcut_command },
    CommandEntry { "register_global_clipboard_shortcut_command", Runs::Task, register_global_clipboard_shortcut_command },
    CommandEntry { "register_prompt_shortcut_command", Runs::Task, register_prompt_shortcut_command },
    CommandEntry { "unregister_global_shortcut_command", Runs::Task, unregister_global_shortcut_command },
    CommandEntry { "unregister_global_clipboard_shortcut_command", Runs::Task, unregister_global_clipboard_shortcut_command },
    CommandEntry { "unregister_prompt_shortcut_command", Runs::Task, unregister_prompt_shortcut_command },
    CommandEntry { "set_global_shortcuts_suspended", Runs::Inline, set_global_shortcuts_suspended_command },
    CommandEntry { "check_for_updates", Runs::Task, check_for_updates },
    CommandEntry { "set_update_available", Runs::Task, set_update_available },
    CommandEntry { "submit_feedback", Runs::Task, submit_feedback },
};

// Runs a body for the inline and the task path alike. Only a thrown exception is answered here; a
// body that returns normally must have seen to the answer itself, through the call's responder.
void run_body(CommandEntry const& entry, shell::App& app, shell::Invoke& call)
{
    try {
        entry.body(app, call);
    } catch (std::exception const& error) {
        // The message carries the table's name for the command, not call.command: for
        // "plugin:updater|check" it begins with "check failed: ". For the program's own commands
        // the two are the same.
        call.responder.reject(std::string(entry.name) + " failed: " + error.what());
    } catch (...) {
        call.responder.reject(std::string(entry.name) + " failed");
    }
}

} // namespace

std::span<CommandEntry const> command_table()
{
    // The span views a constant array with static storage, so it stays valid for the whole run and
    // callers may keep it.
    return k_commands;
}

bool dispatch(std::span<CommandEntry const> table, shell::App& app, shell::Invoke& call)
{
    // The program's own commands are listed under their full names, so call.command is used as it
    // came. The name passed on is a view into the call, which matters once the call is moved.
    return dispatch(table, call.command, app, call);
}

bool dispatch(std::span<CommandEntry const> table, std::string_view name, shell::App& app, shell::Invoke& call)
{
    // Byte-for-byte equality only: no trimming, case folding or prefixes.
    auto entry = std::ranges::find_if(table, [name](CommandEntry const& e) {
        // The scan stops at the first match, so of two entries with the same name the later one
        // would never run. A new name must therefore be unique within its table.
        return e.name.size() == name.size() && e.name == name;
    });
    // Nothing has been moved out of the call yet, which is what lets the caller go on using it
    // after false.
    if (entry == table.end())
        return false;
    if (entry->runs == Runs::Inline) {
        // The body finishes before dispatch returns, so a slow one holds up the calling thread;
        // such work belongs under Runs::Task. The result is true even if the body threw, because
        // run_body has then rejected the call.
        run_body(*entry, app, call);
        return true;
    }
    // The move empties the caller's call, and name may be a view into it, so neither may be read
    // from here on. Holding the call by shared pointer keeps the closure copyable even where an
    // Invoke can only be moved.
    auto moved = std::make_shared<shell::Invoke>(std::move(call));
    // Entry and app are captured as copies because the task may run after this function and its
    // references are gone. For "show_main_window" true therefore means only that the task was
    // handed over; the answer comes later, from the body.
    app.spawn([entry = *entry, app, moved]() mutable { run_body(entry, app, *moved); });
    return true;
}

bool invoke_handler(shell::App& app, shell::Invoke& call)
{
    return dispatch(command_table(), app, call);
}

} // namespace morvantix
