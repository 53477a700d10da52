#include "app/command_line.hpp"
#include "app/run.hpp"

#include <updater/newest_install.hpp>

int main(int argc, char** argv)
{
    // --help and --version answer before anything starts: no early copy, no
    // hand-over to a running instance. A newer per-user install answers them
    // for itself, as it is what this command runs.
    auto const request = morvantix::read_command_line({ argv, std::size_t(argc) });
    bool const answered_at_once = request != morvantix::CommandLineRequest::Start;
    morvantix::start_newest_install(argv, answered_at_once ? morvantix::HandOnNotice::Quiet : morvantix::HandOnNotice::Said);
    if (answered_at_once)
        return morvantix::answer_command_line(request);
    morvantix::run();
}
