// The program's tray on the desktop backend, for tray_check.sh: creates the
// tray "main" with the program's own menu layout and prints every tray event
// that reaches the host. Each pick of an entry other than "quit" replaces the
// menu by the next layout; "quit" ends the program with 0.
// With --open it hands one address to the default program instead.
// Usage: tray_check_program <icon.png> [prompt name…] | --open <uri>
#include <i18n/i18n.hpp>
#include <tray/tray.hpp>

#include <shell/platform/backend.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

void print_line(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The layouts shown one after the other: the prompts from the command line in
// English, then none with a known update in German.
std::vector<shell::MenuEntry> layout(std::size_t step, std::vector<morvantix::PromptMenuItem> const& prompts)
{
    if (step == 0) {
        morvantix::set_current_language("en");
        return morvantix::build_tray_menu(prompts, std::nullopt);
    }
    morvantix::set_current_language("de");
    return morvantix::build_tray_menu({}, "2.1.0");
}

class TrayHost final : public shell::platform::Host {
public:
    TrayHost(shell::platform::Backend& backend, std::vector<morvantix::PromptMenuItem> prompts)
        : m_backend(backend)
        , m_prompts(std::move(prompts))
    {
    }

    void handle_invoke(shell::Invoke call) override { call.responder.reject("no commands here"); }
    void handle_window_event(std::string_view, shell::WindowEvent&) override { }
    void handle_page_reset(std::string_view) override { }
    shell::PageResponse serve(std::string_view) const override { return {}; }
    shell::Context const& context() const override { return m_context; }

    void handle_tray_event(shell::TrayEvent const& event) override
    {
        if (event.kind == shell::TrayEvent::Kind::LeftClickUp) {
            print_line("EVENT left-click " + event.tray_id);
            return;
        }
        print_line("EVENT menu-item " + event.tray_id + " " + event.id);
        if (event.id == "quit")
            std::exit(0);
        auto replaced = m_backend.set_tray_menu(event.tray_id, layout(++m_step, m_prompts));
        print_line(replaced ? "MENU REPLACED " + std::to_string(m_step) : "MENU NOT REPLACED " + replaced.error());
    }

private:
    shell::platform::Backend& m_backend;
    std::vector<morvantix::PromptMenuItem> m_prompts;
    shell::Context m_context;
    std::size_t m_step { 0 };
};

int open_address(std::string const& uri)
{
    auto backend = shell::platform::create_default_backend();
    TrayHost host(*backend, {});
    return backend->run(host, [&] {
        auto opened = backend->open_uri(uri);
        print_line(opened ? "OPENED" : "OPEN FAILED " + opened.error());
        std::exit(opened ? 0 : 1);
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: tray_check_program <icon.png> [prompt name…] | --open <uri>\n");
        return 2;
    }
    if (argc == 3 && std::string(argv[1]) == "--open")
        return open_address(argv[2]);
    std::ifstream file(argv[1], std::ios::binary);
    std::string png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<morvantix::PromptMenuItem> prompts;
    for (int i = 2; i < argc; ++i)
        prompts.push_back({ "p" + std::to_string(i - 1), argv[i], true, false });

    auto backend = shell::platform::create_default_backend();
    TrayHost host(*backend, prompts);
    return backend->run(host, [&] {
        shell::TrayIcon icon { "main", png, true, true, "Morvantix" };
        auto created = backend->create_tray(icon, layout(0, prompts));
        if (!created) {
            print_line("TRAY FAILED " + created.error());
            std::exit(1);
        }
        print_line("TRAY CREATED");
    });
}
