#include "app/command_line.hpp"
#include "app/run.hpp"
#include "app/trigger.hpp"

#include <updater/newest_install.hpp>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // --help and --version answer before anything starts: no early copy, no
    // hand-over to a running instance. A newer per-user install answers them
    // for itself, as it is what this command runs.
    auto const request = morvantix::read_command_line({ argv, std::size_t(argc) });
    bool const answered_at_once = request != morvantix::CommandLineRequest::Start;
    // An unknown trigger is refused here, where the user sees it, not in the instance it would reach.
    if (!answered_at_once) {
        if (auto trigger = morvantix::trigger_from_arguments(std::vector<std::string>(argv, argv + argc)); !trigger) {
            std::fprintf(stderr, "%s\n", trigger.error().c_str());
            return 2;
        }
    }
    morvantix::start_newest_install(argv, answered_at_once ? morvantix::HandOnNotice::Quiet : morvantix::HandOnNotice::Said);
    if (answered_at_once)
        return morvantix::answer_command_line(request);
    morvantix::run();
}
