// The program on the headless backend, for tests and benchmarks.
#include "app/run.hpp"
#include "testing/channel_test_service.hpp"

int main()
{
    morvantix::run(morvantix::RunHooks {
        .add_services = morvantix::testing::add_test_service,
        .adjust_context = morvantix::testing::grant_test_service,
    });
}
