/*
 * Plays a desktop in memory: a foreground window, applications that answer copy and paste,
 * clipboard, primary selection, monitors, cursor and key input. The control routes script that
 * state, the platform calls read and change it, and to_json reports it together with timestamped
 * logs of keys, activations and clipboard writes. Input runs through a Simulator, which logs the
 * key and then passes chords on: Control+c makes the foreground application take the clipboard,
 * while Control+v and Shift+Insert add to the texts it received. m_mutex guards the shared state;
 * record_key, take_clipboard, control_chord and paste_primary expect their caller to hold it. The
 * object must be owned by a shared_ptr, because simulators and delayed copy replies refer back to
 * it.
 */
#include "desktop_standins.hpp"

#include <shell/text.hpp>

#include <algorithm>
#include <utility>
#include <thread>

namespace shell::headless {

namespace {

using Modifier = platform::InputSimulator::Modifier;

// These names go into the key log and are also compared with the strings a test sends as "held",
// so changing one changes the control protocol.
std::string_view modifier_name(Modifier modifier)
{
    switch (modifier) {
    case Modifier::Alt:
        return "Alt";
    case Modifier::Control:
        return "Control";
    case Modifier::Shift:
        return "Shift";
    }
    return "?";
}

std::string utf8(char32_t c)
{
    std::string out;
    text::append_utf8(out, c);
    return out;
}

std::u32string decode_ascii_keys(std::string const& text)
{
    // Key names given by tests are plain letters; anything else is ignored.
    std::u32string keys;
    // Read as unsigned char because plain char may be signed, and bytes from 0x80 up would then be
    // negative and pass the test below. With "vé" the two bytes of é are dropped and the result is
    // "v".
    for (unsigned char c : text) {
        if (c < 0x80)
            keys += char32_t(c);
    }
    return keys;
}

ControlResponse bad_request(std::string text)
{
    return ControlResponse { 400, Json { { "error", std::move(text) } } };
}

ControlResponse done()
{
    return ControlResponse { 200, Json { { "done", true } } };
}

// A trigger as the desktop writes it, "" for none, null while the desktop holds none of ours.
Json triggers_json(platform::ShortcutTriggers const& triggers)
{
    Json out = Json::object();
    for (auto const& [shortcut, trigger] : triggers)
        out[shortcut] = trigger ? Json(*trigger) : Json(nullptr);
    return out;
}

// One value that is neither null nor a string rejects the whole object, so the caller never stores
// half a table. Null becomes an empty optional, which stays distinct from a trigger that is an
// empty string.
std::optional<platform::ShortcutTriggers> triggers_from_json(Json const& body)
{
    if (!body.is_object())
        return std::nullopt;
    platform::ShortcutTriggers triggers;
    for (auto const& [shortcut, trigger] : body.items()) {
        if (trigger.is_null())
            triggers[shortcut] = std::nullopt;
        else if (trigger.is_string())
            triggers[shortcut] = trigger.get<std::string>();
        else
            return std::nullopt;
    }
    return triggers;
}

bool is_int(Json const& body, char const* key)
{
    // The key must be known to exist before it is indexed: operator[] on a const Json does not
    // insert a missing key, and using it for one is undefined.
    return body.is_object() && body.contains(key) && body[key].is_number_integer();
}

std::optional<ScreenRect> rect_of(Json const& value)
{
    // A missing member arrives here as a null Json from the caller's default, so it fails this
    // test like any other value that is not an array of four.
    if (!value.is_array() || value.size() != 4)
        return std::nullopt;
    for (auto const& part : value) {
        if (!part.is_number_integer())
            return std::nullopt;
    }
    return ScreenRect { value[0].get<std::int32_t>(), value[1].get<std::int32_t>(), value[2].get<std::int32_t>(),
        value[3].get<std::int32_t>() };
}

Json rect_json(ScreenRect const& rect)
{
    return Json::array({ rect.left, rect.top, rect.right, rect.bottom });
}

bool contains(ScreenRect const& rect, ScreenPoint point)
{
    // Left and top are inside, right and bottom are not, so a point on the edge shared by two
    // adjacent monitors belongs to one of them: x = 1920 is outside 0..1920 but inside 1920..3840.
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

// Squared distance from the point to the rectangle, 0 inside.
std::int64_t distance(ScreenRect const& rect, ScreenPoint point)
{
    // Works in 64 bits because the result is squared: a gap of 46341 pixels already exceeds a
    // signed 32-bit integer.
    auto axis = [](std::int64_t value, std::int64_t low, std::int64_t high) -> std::int64_t {
        if (value < low)
            return low - value;
        // The high edge is exclusive, so the last inside value is high - 1 and the distance counts
        // from there: for 0..1920, 1919 gives 0, 1920 gives 1 and 1930 gives 11.
        if (value >= high)
            return value - high + 1;
        return 0;
    };
    auto dx = axis(point.x, rect.left, rect.right);
    auto dy = axis(point.y, rect.top, rect.bottom);
    return dx * dx + dy * dy;
}

} // namespace

// One instance of synthesised input: counts its actions for the scripted
// failure and lets go of whatever it still holds when it ends.
class DesktopStandIns::Simulator final : public platform::InputSimulator {
public:
    // Holds a strong reference, so the desktop outlives this instance and the destructor can still
    // lock its mutex and write to its log.
    explicit Simulator(std::shared_ptr<DesktopStandIns> desktop)
        : m_desktop(std::move(desktop))
    {
    }

    ~Simulator() override
    {
        // These releases bypass step(), so a scripted failure can't stop them and a key pressed
        // here does not stay down in the log after an error part way through a chord.
        std::lock_guard lock(m_desktop->m_mutex);
        for (auto modifier : m_held)
            m_desktop->record_key("release", modifier_name(modifier));
    }

    std::expected<void, std::string> press(Modifier modifier) override
    {
        std::lock_guard lock(m_desktop->m_mutex);
        // The step is counted before anything is changed, so a press that fails is neither held
        // nor logged and needs no release later.
        if (auto failed = step(); !failed)
            return failed;
        m_held.insert(modifier);
        m_desktop->record_key("press", modifier_name(modifier));
        return {};
    }

    std::expected<void, std::string> release(Modifier modifier) override
    {
        std::lock_guard lock(m_desktop->m_mutex);
        if (auto failed = step(); !failed)
            return failed;
        m_held.erase(modifier);
        // Noted even if this instance never pressed the modifier: that is the case of a key the
        // user holds, which press_held_modifiers later puts back.
        m_released.insert(modifier);
        m_desktop->record_key("release", modifier_name(modifier));
        return {};
    }

    // The argument is not looked at; the click is logged as Insert.
    std::expected<void, std::string> click_key(Key) override
    {
        std::lock_guard lock(m_desktop->m_mutex);
        if (auto failed = step(); !failed)
            return failed;
        m_desktop->record_key("press", "Insert");
        m_desktop->record_key("release", "Insert");
        // Looks at the modifiers pressed through this instance, not at those a test says the user
        // holds, so Shift from the "held" list alone does not paste.
        if (m_held.contains(Modifier::Shift))
            m_desktop->paste_primary();
        return {};
    }

    // The modifiers the user holds and this instance let go of.
    std::expected<void, std::string> press_held_modifiers() override
    {
        std::lock_guard lock(m_desktop->m_mutex);
        for (auto modifier : { Modifier::Alt, Modifier::Control, Modifier::Shift }) {
            auto const name = std::string(modifier_name(modifier));
            // Both conditions are needed: a modifier this instance did not let go of is still down
            // for the user, and one the user does not hold must not be pressed on their behalf.
            if (!m_released.contains(modifier) || !m_desktop->m_held.contains(name))
                continue;
            // Each modifier put back is a step of its own, while skipped ones count for nothing. A
            // failure here leaves the earlier presses in the log.
            if (auto failed = step(); !failed)
                return failed;
            // Not added to m_held, since the key is the user's again and the destructor must not
            // release it.
            m_desktop->record_key("press", name);
        }
        return {};
    }

    std::expected<void, std::string> click_character(char32_t character) override
    {
        std::lock_guard lock(m_desktop->m_mutex);
        if (auto failed = step(); !failed)
            return failed;
        // Checked after step(), so a character with no key still uses up a step number. Nothing is
        // logged for it and no chord reaches the application.
        if (m_desktop->m_missing_keys.find(character) != std::u32string::npos)
            return std::unexpected("no key types \"" + utf8(character) + "\" on the current keyboard layout");
        auto key = utf8(character);
        m_desktop->record_key("press", key);
        m_desktop->record_key("release", key);
        // Runs after the key is logged. Without a scripted delay the copy is complete when this
        // call returns; with one, the clipboard changes later from another thread.
        if (m_held.contains(Modifier::Control))
            m_desktop->control_chord(character);
        return {};
    }

private:
    // m_mutex held.
    std::expected<void, std::string> step()
    {
        // Counts from 1 and per instance. With "fail_at" 2, pressing Control succeeds as step 1
        // and clicking c fails as step 2; step 3 succeeds again because the test is for equality.
        // The next Simulator starts over and fails at its own second step.
        ++m_steps;
        if (m_desktop->m_fail_at && *m_desktop->m_fail_at == m_steps)
            return std::unexpected(m_desktop->m_fail_text);
        return {};
    }

    std::shared_ptr<DesktopStandIns> m_desktop;
    std::set<Modifier> m_held;
    // Modifiers let go through this instance, including those it never pressed.
    std::set<Modifier> m_released;
    int m_steps { 0 };
};

// Until a test scripts another screen there is one 1920 by 1080 monitor whose work area is its
// full bounds, with the cursor at its centre.
DesktopStandIns::DesktopStandIns()
    : m_epoch(std::chrono::steady_clock::now())
    , m_monitors { Monitor { { 0, 0, 1920, 1080 }, { 0, 0, 1920, 1080 } } }
    , m_cursor { 960, 540 }
{
}

// Milliseconds since this desktop was constructed, on a clock that does not go backwards. The key,
// activation and write logs share it, so their entries can be ordered against one another.
double DesktopStandIns::now_ms() const
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_epoch).count();
}

// m_mutex held. The window is the foreground at the moment of the event, so a test can tell keys
// sent before a change of focus from those sent after it.
void DesktopStandIns::record_key(std::string_view action, std::string_view key)
{
    m_keys.push_back(Json { { "t_ms", now_ms() }, { "action", action }, { "key", key },
        { "window", m_foreground ? Json(*m_foreground) : Json(nullptr) } });
}

// m_mutex held. Every change of clipboard content goes through here, so the change count rises
// even when the new text equals the old. It also clears the marks for our own text and for a
// hanging owner; a caller that wants one of them must set it after this call.
void DesktopStandIns::take_clipboard(std::optional<std::string> text, std::optional<std::int64_t> owner)
{
    m_clipboard = std::move(text);
    m_clipboard_ours = false;
    m_clipboard_owner = owner;
    m_owner_hangs = false;
    m_change_count.fetch_add(1);
}

// m_mutex held. Acts for a foreground window that was scripted through desktop/app; with another
// window, or none, the keys are logged and nothing else happens.
void DesktopStandIns::control_chord(char32_t character)
{
    if (!m_foreground)
        return;
    auto app = m_apps.find(*m_foreground);
    if (app == m_apps.end())
        return;
    if (character == U'v') {
        // A paste while the clipboard holds no text is recorded as null, so a test sees that the
        // application was asked to paste and got nothing.
        app->second.received.push_back(m_clipboard ? Json(*m_clipboard) : Json(nullptr));
        return;
    }
    // An application scripted not to copy leaves the clipboard and its change count as they were,
    // which is how a copy without a selection looks to someone polling the count.
    if (character != U'c' || app->second.copy.kind == CopyReply::Kind::None)
        return;
    // Copied, as is the owner below, because a delayed answer runs after the lock is gone, when
    // the script may have been replaced and the foreground may have moved.
    auto reply = app->second.copy;
    auto const owner = *m_foreground;
    // Without a delay scripted, at once: a thread of its own may start later
    // on a busy machine than the capture's polls last, and the copy would
    // look late to a test that scripted none.
    if (reply.delay_ms == 0) {
        take_clipboard(reply.kind == CopyReply::Kind::Text ? std::optional(reply.text) : std::nullopt, owner);
        // Has to follow take_clipboard, which resets the flag. A hang still counts as a change of
        // the clipboard, but reading it then times out.
        m_owner_hangs = reply.kind == CopyReply::Kind::Hang;
        return;
    }
    // The application answers on its own time, as a real one would.
    std::weak_ptr<DesktopStandIns> weak = weak_from_this();
    // The thread is detached and holds a weak reference, so a pending answer neither keeps the
    // desktop alive nor has to be joined; if the desktop is gone when the delay ends, the answer
    // is dropped.
    std::thread([weak, reply, owner] {
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
        auto desktop = weak.lock();
        if (!desktop)
            return;
        // Declared after the strong reference, so the mutex is unlocked before that reference is
        // let go, which may destroy the desktop.
        std::lock_guard lock(desktop->m_mutex);
        if (reply.kind == CopyReply::Kind::Text)
            desktop->take_clipboard(reply.text, owner);
        else
            desktop->take_clipboard(std::nullopt, owner);
        desktop->m_owner_hangs = reply.kind == CopyReply::Kind::Hang;
    }).detach();
}

// m_mutex held. Pastes the text written through write_selection_text, or null if there was none;
// the selections scripted for applications are not consulted.
void DesktopStandIns::paste_primary()
{
    if (!m_foreground)
        return;
    auto app = m_apps.find(*m_foreground);
    if (app != m_apps.end())
        app->second.received.push_back(m_primary_ours ? Json(*m_primary_ours) : Json(nullptr));
}

std::expected<std::unique_ptr<platform::InputSimulator>, std::string> DesktopStandIns::create_input_simulator()
{
    {
        std::lock_guard lock(m_mutex);
        // Tested before the refusal below, so a scripted creation error leaves a pending refusal
        // in place for the next attempt.
        if (m_create_error)
            return std::unexpected(*m_create_error);
        // The user, asked when the first keys are sent, refuses them for the session.
        if (std::exchange(m_refuse_when_asked, false))
            m_keys_state = platform::KeysState::Refused;
        // A refusal taken over above stays in m_keys_state, so later attempts fail here too until
        // desktop/keys sets another state.
        if (m_keys_state == platform::KeysState::Refused || m_keys_state == platform::KeysState::Unavailable)
            return std::unexpected(std::string("the desktop sends no keys for this program"));
    }
    // Built outside the locked scope. shared_from_this needs a shared_ptr that already owns this
    // object and throws std::bad_weak_ptr without one.
    return std::make_unique<Simulator>(shared_from_this());
}

platform::KeysState DesktopStandIns::keys_state() const
{
    std::lock_guard lock(m_mutex);
    return m_keys_state;
}

platform::ShortcutTriggers DesktopStandIns::shortcut_triggers() const
{
    std::lock_guard lock(m_mutex);
    return m_triggers;
}

std::optional<std::int64_t> DesktopStandIns::foreground_window() const
{
    std::lock_guard lock(m_mutex);
    return m_foreground;
}

// Gone takes precedence over refusing when a window is marked as both. The attempt is logged
// whatever its outcome, and a failed one leaves the foreground as it was.
std::expected<void, ActivationFailure> DesktopStandIns::activate_window(std::int64_t window)
{
    std::lock_guard lock(m_mutex);
    bool gone = m_gone.contains(window);
    bool refused = !gone && m_refusing.contains(window);
    m_activations.push_back(Json { { "t_ms", now_ms() }, { "window", window }, { "ok", !gone && !refused } });
    auto const name = "window " + std::to_string(window);
    if (gone)
        return std::unexpected(ActivationFailure { ActivationFailure::Kind::Gone, name + " no longer exists" });
    if (refused)
        return std::unexpected(ActivationFailure { ActivationFailure::Kind::Refused, name + " did not take the focus" });
    m_foreground = window;
    return {};
}

// Sets the foreground directly: no activation is logged, and the gone and refusing marks are not
// consulted.
void DesktopStandIns::focus_own_window(std::int64_t window)
{
    std::lock_guard lock(m_mutex);
    m_foreground = window;
}

std::uint64_t DesktopStandIns::clipboard_change_count() const
{
    // Read without m_mutex, as the count is atomic, so polling it does not wait for other desktop
    // calls.
    return m_change_count.load();
}

// A clipboard without text is a success with an empty optional; the error is kept for an owner
// that does not answer. In that case the call blocks for the given wait, held between 0 and 1000
// ms: a wait of 5000 ms sleeps for 1000.
std::expected<std::optional<std::string>, std::string> DesktopStandIns::read_clipboard_text(std::chrono::milliseconds wait) const
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_clipboard_unresponsive && !m_owner_hangs)
            return m_clipboard;
    }
    // The owner is waited for as a real one would be, without holding the desktop.
    std::this_thread::sleep_for(std::clamp(wait, std::chrono::milliseconds(0), std::chrono::milliseconds(1000)));
    return std::unexpected(std::string("the clipboard owner did not answer in time"));
}

std::expected<void, std::string> DesktopStandIns::write_clipboard_text(std::string text)
{
    std::lock_guard lock(m_mutex);
    // The log entry copies the text, so it must come before the move on the next line.
    m_writes.push_back(Json { { "t_ms", now_ms() }, { "text", text } });
    take_clipboard(std::move(text));
    // Set last, because take_clipboard has just cleared it.
    m_clipboard_ours = true;
    return {};
}

std::optional<std::string> DesktopStandIns::own_clipboard_text() const
{
    std::lock_guard lock(m_mutex);
    return m_clipboard_ours ? m_clipboard : std::nullopt;
}

bool DesktopStandIns::clipboard_held_by(std::int64_t window) const
{
    std::lock_guard lock(m_mutex);
    // With no known owner the optional is empty and equals no window id, so the answer is false.
    return m_clipboard_owner == window;
}

std::expected<std::optional<std::string>, std::string> DesktopStandIns::read_selection_text(std::int64_t window) const
{
    std::lock_guard lock(m_mutex);
    auto app = m_apps.find(window);
    // A window that was never scripted reads as having no selection, not as a failure.
    if (app == m_apps.end())
        return std::optional<std::string>();
    return app->second.primary;
}

std::expected<void, std::string> DesktopStandIns::write_selection_text(std::string text)
{
    std::lock_guard lock(m_mutex);
    m_primary_ours = std::move(text);
    // An application's selection ends when another takes the primary selection.
    for (auto& [window, app] : m_apps)
        app.primary.reset();
    return {};
}

std::vector<std::string> DesktopStandIns::window_class(std::int64_t window) const
{
    std::lock_guard lock(m_mutex);
    auto app = m_apps.find(window);
    return app == m_apps.end() ? std::vector<std::string>() : app->second.class_names;
}

ScreenPoint DesktopStandIns::cursor_position() const
{
    std::lock_guard lock(m_mutex);
    return m_cursor;
}

std::optional<ScreenRect> DesktopStandIns::monitor_work_area(ScreenPoint point) const
{
    std::lock_guard lock(m_mutex);
    if (m_monitors.empty())
        return std::nullopt;
    // The nearest monitor wins, and -1 puts one that contains the point ahead of the rest; on a
    // tie the earlier one is taken. With monitors 0..1920 and 1920..3840 side by side and the
    // point (2000, -50), the first scores 81² + 50² = 9061 and the second 50² = 2500, so the
    // second is chosen.
    auto nearest = std::ranges::min_element(m_monitors, {}, [&](Monitor const& m) {
        return contains(m.bounds, point) ? std::int64_t(-1) : distance(m.bounds, point);
    });
    return nearest->work_area;
}

std::vector<ScreenRect> DesktopStandIns::monitor_bounds() const
{
    std::lock_guard lock(m_mutex);
    std::vector<ScreenRect> bounds;
    for (auto const& monitor : m_monitors)
        bounds.push_back(monitor.bounds);
    return bounds;
}

Json DesktopStandIns::to_json() const
{
    // Taken here for the whole report, so the state and the logs in it belong to the same moment.
    std::lock_guard lock(m_mutex);
    Json apps = Json::object();
    for (auto const& [window, app] : m_apps)
        apps[std::to_string(window)] = Json { { "received", app.received } };
    Json monitors = Json::array();
    for (auto const& monitor : m_monitors)
        monitors.push_back(Json { { "bounds", rect_json(monitor.bounds) }, { "work_area", rect_json(monitor.work_area) } });
    return Json {
        { "foreground", m_foreground ? Json(*m_foreground) : Json(nullptr) },
        { "gone", m_gone },
        { "refusing", m_refusing },
        { "clipboard", Json { { "text", m_clipboard ? Json(*m_clipboard) : Json(nullptr) },
                           { "change_count", m_change_count.load() }, { "writes", m_writes } } },
        { "primary", m_primary_ours ? Json(*m_primary_ours) : Json(nullptr) },
        { "keys", m_keys },
        { "triggers", triggers_json(m_triggers) },
        { "activations", m_activations },
        { "apps", apps },
        { "cursor", Json::array({ m_cursor.x, m_cursor.y }) },
        { "monitors", monitors },
    };
}

ControlResponse DesktopStandIns::control(std::string const& path, Json const& body)
{
    // A value of the wrong type deep in a test's body is a bad request, never a crash.
    try {
        // An exception leaves through the lock guard in control_unchecked, so the mutex is free
        // again by the time the 400 is returned.
        return control_unchecked(path, body);
    } catch (Json::exception const& error) {
        return bad_request(error.what());
    }
}

ControlResponse DesktopStandIns::control_unchecked(std::string const& path, Json const& body)
{
    // Answered before the lock below is taken, because to_json locks m_mutex itself.
    if (path == "desktop")
        return ControlResponse { 200, to_json() };
    std::lock_guard lock(m_mutex);
    if (path == "desktop/foreground") {
        if (!body.is_object() || !body.contains("window") || !(body["window"].is_null() || body["window"].is_number_integer()))
            return bad_request("expected {\"window\": integer | null}");
        // Moves the focus as the user would: nothing is added to the activation log.
        m_foreground = body["window"].is_null() ? std::nullopt : std::optional(body["window"].get<std::int64_t>());
        return done();
    }
    if (path == "desktop/window-gone") {
        if (!is_int(body, "window"))
            return bad_request("expected {\"window\": integer}");
        auto window = body["window"].get<std::int64_t>();
        m_gone.insert(window);
        // A window that had the focus leaves no foreground behind, so keys sent from now on are
        // logged with a null window and reach no application.
        if (m_foreground == window)
            m_foreground.reset();
        return done();
    }
    if (path == "desktop/window-refuses") {
        // {"window": id, "refuses": boolean}: the window stays, but does not take the focus.
        if (!is_int(body, "window") || !body.contains("refuses") || !body["refuses"].is_boolean())
            return bad_request("expected {\"window\": integer, \"refuses\": boolean}");
        auto window = body["window"].get<std::int64_t>();
        if (body["refuses"].get<bool>())
            m_refusing.insert(window);
        else
            m_refusing.erase(window);
        return done();
    }
    if (path == "desktop/clipboard") {
        // Another application takes the clipboard: with a text, or with
        // something else (null); "unresponsive" makes every read time out.
        if (!body.is_object())
            return bad_request("expected {\"text\"?: string | null, \"unresponsive\"?: boolean}");
        if (auto it = body.find("unresponsive"); it != body.end() && it->is_boolean())
            m_clipboard_unresponsive = it->get<bool>();
        if (auto it = body.find("text"); it != body.end()) {
            if (!it->is_string() && !it->is_null())
                return bad_request("\"text\" is a string or null");
            // Also ends a hang left by an earlier copy reply. The "unresponsive" flag is separate
            // and lasts until a body sets it to false.
            take_clipboard(it->is_null() ? std::nullopt : std::optional(it->get<std::string>()));
        }
        return done();
    }
    if (path == "desktop/app") {
        // {"window": id, "copy": {"reply": "text" | "no-text" | "hang" | "none", "text"?: string, "delay_ms"?: integer},
        //  "class"?: [names], "primary"?: string}
        if (!is_int(body, "window") || !body.contains("copy") || !body["copy"].is_object())
            return bad_request("expected {\"window\": integer, \"copy\": {\"reply\": string, \"text\"?: string, \"delay_ms\"?: integer}}");
        auto const& copy = body["copy"];
        auto reply = copy.value("reply", std::string("none"));
        CopyReply script;
        if (reply == "text")
            script.kind = CopyReply::Kind::Text;
        else if (reply == "no-text")
            script.kind = CopyReply::Kind::NoText;
        else if (reply == "hang")
            script.kind = CopyReply::Kind::Hang;
        else if (reply != "none")
            return bad_request("unknown copy reply: " + reply);
        if (copy.contains("text") && copy["text"].is_string())
            script.text = copy["text"].get<std::string>();
        // Kept between 0 and 10000 ms, so 60000 becomes 10000 and a negative delay answers at
        // once, like 0.
        if (copy.contains("delay_ms") && copy["delay_ms"].is_number_integer())
            script.delay_ms = std::clamp(copy["delay_ms"].get<int>(), 0, 10000);
        App app { script, {}, {}, {} };
        if (body.contains("class") && body["class"].is_array())
            app.class_names = body["class"].get<std::vector<std::string>>();
        if (body.contains("primary") && body["primary"].is_string())
            app.primary = body["primary"].get<std::string>();
        // Stored last and as a whole: a class list that holds something other than strings throws
        // before this and leaves the old script in place. A successful call replaces the
        // application, so its received texts start empty again.
        m_apps[body["window"].get<std::int64_t>()] = std::move(app);
        return done();
    }
    if (path == "desktop/input") {
        // {"fail_at"?: integer | null, "error"?: string, "missing"?: string, "create_error"?: string | null,
        //  "held"?: ["Alt" | "Control" | "Shift"]}
        if (!body.is_object())
            return bad_request("expected an object");
        if (body.contains("held") && body["held"].is_array())
            m_held = body["held"].get<std::set<std::string>>();
        // Leaving the key out keeps the current setting, while null or another value that is not
        // an integer clears it.
        if (body.contains("fail_at"))
            m_fail_at = body["fail_at"].is_number_integer() ? std::optional(body["fail_at"].get<int>()) : std::nullopt;
        // Unlike its neighbours, this goes back to the default text whenever the body has no
        // "error".
        m_fail_text = body.value("error", std::string("the system refused the synthesised input"));
        if (body.contains("missing") && body["missing"].is_string())
            m_missing_keys = decode_ascii_keys(body["missing"].get<std::string>());
        if (body.contains("create_error"))
            m_create_error = body["create_error"].is_string() ? std::optional(body["create_error"].get<std::string>()) : std::nullopt;
        return done();
    }
    if (path == "desktop/keys") {
        // {"state": "direct" | "desktop-grant" | "refused" | "unavailable", "refuse_when_asked"?: boolean}
        static constexpr std::pair<char const*, platform::KeysState> k_states[] {
            { "direct", platform::KeysState::Direct },
            { "desktop-grant", platform::KeysState::DesktopGrant },
            { "refused", platform::KeysState::Refused },
            { "unavailable", platform::KeysState::Unavailable },
        };
        auto state = body.is_object() ? body.value("state", std::string()) : std::string();
        for (auto const& [name, value] : k_states) {
            if (state == name) {
                m_keys_state = value;
                // Defaults to false, so setting a state without this key also cancels a refusal
                // that was still pending.
                m_refuse_when_asked = body.value("refuse_when_asked", false);
                return done();
            }
        }
        return bad_request("expected {\"state\": \"direct\" | \"desktop-grant\" | \"refused\" | \"unavailable\"}");
    }
    if (path == "desktop/triggers") {
        // {"triggers": {"Ctrl+Shift+K": "Ctrl+Alt+K" | "" | null}}: the desktop runs these
        // shortcuts on other keys, on none, or holds none of them.
        auto triggers = body.is_object() && body.contains("triggers") ? triggers_from_json(body["triggers"]) : std::nullopt;
        if (!triggers)
            return bad_request("expected {\"triggers\": {shortcut: trigger | null}}");
        // Replaces the whole table; shortcuts missing from the body are no longer listed.
        m_triggers = std::move(*triggers);
        return done();
    }
    if (path == "desktop/screen") {
        // {"monitors": [{"bounds": [l, t, r, b], "work_area": [l, t, r, b]}], "cursor": [x, y]}
        if (!body.is_object())
            return bad_request("expected an object");
        if (body.contains("monitors")) {
            // Collected aside first, so one malformed entry leaves the current monitors untouched.
            // An empty list is accepted, and monitor_work_area then returns nothing.
            std::vector<Monitor> monitors;
            for (auto const& entry : body["monitors"]) {
                auto bounds = entry.is_object() ? rect_of(entry.value("bounds", Json())) : std::nullopt;
                auto work = entry.is_object() ? rect_of(entry.value("work_area", Json())) : std::nullopt;
                if (!bounds || !work)
                    return bad_request("a monitor is {\"bounds\": [l, t, r, b], \"work_area\": [l, t, r, b]}");
                monitors.push_back(Monitor { *bounds, *work });
            }
            m_monitors = std::move(monitors);
        }
        if (body.contains("cursor")) {
            auto const& cursor = body["cursor"];
            if (!cursor.is_array() || cursor.size() != 2 || !cursor[0].is_number_integer() || !cursor[1].is_number_integer())
                return bad_request("\"cursor\" is [x, y]");
            m_cursor = ScreenPoint { cursor[0].get<std::int32_t>(), cursor[1].get<std::int32_t>() };
        }
        return done();
    }
    // Empties the logs and the received texts but keeps the scripted state, the clock and the
    // clipboard change count, so a test can check one phase without setting up the desktop again.
    if (path == "desktop/clear-log") {
        m_keys = Json::array();
        m_activations = Json::array();
        m_writes = Json::array();
        for (auto& [window, app] : m_apps)
            app.received.clear();
        return done();
    }
    return ControlResponse { 404, Json { { "error", "no such desktop route: " + path } } };
}

} // namespace shell::headless
