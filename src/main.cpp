#include "app/run.hpp"

#include <updater/newest_install.hpp>

int main(int, char** argv)
{
    morvantix::start_newest_install(argv);
    morvantix::run();
}
