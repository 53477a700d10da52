#include "app/run.hpp"
#include "app/trigger.hpp"

#include <updater/newest_install.hpp>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Refused here, where the user sees it, not in the instance it would reach.
    if (auto trigger = morvantix::trigger_from_arguments(std::vector<std::string>(argv, argv + argc)); !trigger) {
        std::fprintf(stderr, "%s\n", trigger.error().c_str());
        return 2;
    }
    morvantix::start_newest_install(argv);
    morvantix::run();
}
