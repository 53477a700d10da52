/*
 * Exercises the launch helpers from both sides: a builder callback reports the stack it runs on or
 * throws, and the test reads the outcome from the returned value; a table of argument lists then
 * pins down the autostart match.
 */
#include <app/context_builder.hpp>
#include <app/launch.hpp>

#include <gtest/gtest.h>

#include <pthread.h>

namespace {

TEST(ContextThread, RunsOnAnEightMebibyteStack)
{
    std::size_t stack = 0;
    auto context = morvantix::build_on_context_thread([&] {
        pthread_attr_t attributes;
        // Asks about the calling thread, so this must stay inside the builder; outside it, the
        // test's own stack would be measured.
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        return morvantix::build_app_context();
    });
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(stack, 8u * 1024 * 1024);
    EXPECT_EQ(context->config.identity.product_name, "Morvantix");
}

TEST(ContextThread, ABuilderFailureIsReportedNotThrown)
{
    // The explicit return type is needed: a body that only throws would deduce void.
    auto context = morvantix::build_on_context_thread([]() -> shell::Context { throw std::runtime_error("boom"); });
    ASSERT_FALSE(context.has_value());
    EXPECT_EQ(context.error().failure, morvantix::ContextThreadFailure::BuilderFailed);
    EXPECT_EQ(context.error().message, "the generated context panicked during its creation: boom");
}

TEST(LaunchArguments, OnlyTheExactWordCounts)
{
    struct Case {
        std::vector<std::string> arguments;
        bool autostart;
    };
    // Whole elements are compared, case included, at any position, even the first: "--autostart=1"
    // and " --autostart" don't match.
    Case const cases[] {
        { { "/usr/bin/morvantix" }, false },
        { { "/usr/bin/morvantix", "--autostart" }, true },
        { { "/usr/bin/morvantix", "x", "--autostart", "y" }, true },
        { { "--autostart" }, true },
        { { "/usr/bin/morvantix", "--AUTOSTART" }, false },
        { { "/usr/bin/morvantix", "--autostart=1" }, false },
        { { "/usr/bin/morvantix", " --autostart" }, false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(morvantix::has_autostart_arg(c.arguments), c.autostart) << ::testing::PrintToString(c.arguments);
    EXPECT_FALSE(morvantix::process_arguments().empty());
}

} // namespace
