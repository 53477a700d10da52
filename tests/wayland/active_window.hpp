// Which window KWin has active, as a KWin script loaded for the test reports
// it: each activation calls back into the test over the session bus.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wayland_test {

class ActiveWindow {
public:
    // Main thread; the reports arrive on the default main context.
    static std::expected<std::unique_ptr<ActiveWindow>, std::string> watch();
    ~ActiveWindow();
    ActiveWindow(ActiveWindow const&) = delete;
    ActiveWindow& operator=(ActiveWindow const&) = delete;

    // The resource class (Wayland app id) of the active window; empty for none.
    std::string current() const;
    // Every report so far, in order.
    std::vector<std::string> reports() const;

private:
    ActiveWindow() = default;
    static void on_call(GDBusConnection*, char const*, char const*, char const*, char const*, GVariant* parameters,
        GDBusMethodInvocation* invocation, gpointer data);

    GDBusConnection* m_connection { nullptr };
    guint m_object { 0 };
    guint m_name { 0 };
    std::string m_script_path;
    bool m_loaded { false };
    mutable std::mutex m_mutex;
    std::vector<std::string> m_reports;
};

} // namespace wayland_test
