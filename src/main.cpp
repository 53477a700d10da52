#include "lib/run.hpp"

int main()
{
    morvantix::run();
}
