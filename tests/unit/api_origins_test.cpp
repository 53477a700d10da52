// The model-API origins: a test build points them at a loopback double by
// environment, and the pages learn the OpenRouter origin from their page script.
#include "support/files.hpp"
#include "support/harness.hpp"

#include <app/context_builder.hpp>
#include <llm/api_origins_page.hpp>

#include <gtest/gtest.h>

namespace {

TEST(ApiOrigins, TheTestOriginReplacesBothAndReachesThePolicy)
{
    {
        // nullopt clears the variable for this block, so a value in the surrounding environment
        // has no effect. The block ends before the next override begins.
        test_support::ScopedEnv unset("MORVANTIX_TEST_API_ORIGIN", std::nullopt);
        auto context = morvantix::build_app_context();
        EXPECT_EQ(context.config.api_origins.openrouter, "https://openrouter.ai");
        // The leading space and the semicolon pin the origin as a complete source at the end of a
        // directive.
        EXPECT_NE(context.config.csp.find(" https://openrouter.ai;"), std::string::npos) << context.config.csp;
    }
    test_support::ScopedEnv origin("MORVANTIX_TEST_API_ORIGIN", "http://127.0.0.1:40123");
    auto context = morvantix::build_app_context();
    EXPECT_EQ(context.config.api_origins.openai, "http://127.0.0.1:40123");
    EXPECT_EQ(context.config.api_origins.openrouter, "http://127.0.0.1:40123");
    EXPECT_NE(context.config.csp.find(" http://127.0.0.1:40123;"), std::string::npos) << context.config.csp;
    // The test origin takes the place of the public one instead of joining it.
    EXPECT_EQ(context.config.csp.find("openrouter.ai"), std::string::npos) << context.config.csp;
}

TEST(ApiOrigins, ATestOriginOffTheLoopbackIsRefused)
{
    for (auto value : { "https://openrouter.ai", "http://127.0.0.10:80", "http://localhost:8080", "http://127.0.0.1:1; script-src *" }) {
        test_support::ScopedEnv origin("MORVANTIX_TEST_API_ORIGIN", value);
        EXPECT_THROW(morvantix::build_app_context(), std::runtime_error) << value;
    }
}

TEST(ApiOrigins, PagesGetTheConfiguredOpenRouterOrigin)
{
    test_support::Harness harness(
        [](shell::Builder& builder) { builder.service(std::make_unique<morvantix::ApiOriginsService>()); },
        [](shell::Context& context) { context.config.api_origins.openrouter = "http://127.0.0.1:40124"; });
    ASSERT_EQ(harness.backend().page_scripts.size(), 1u);
    // Compared byte for byte, so a change of spacing or property order in the script fails here
    // too.
    EXPECT_EQ(harness.backend().page_scripts[0],
        R"(Object.defineProperty(window,"__MORVANTIX_API_ORIGINS__",{value:Object.freeze({"openrouter":"http://127.0.0.1:40124"}),writable:false,configurable:false,enumerable:false});)");
}

} // namespace
