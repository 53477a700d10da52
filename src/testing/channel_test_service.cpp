/*
 * Gives tests a command that streams numbered messages over a channel from a spawned task, then
 * answers with their count. The service is added to the builder, and its command granted in the
 * context, by separate functions.
 */
#include "channel_test_service.hpp"

#include <shell/args.hpp>
#include <shell/service.hpp>

namespace morvantix::testing {

namespace {

class ChannelTestService final : public shell::Service {
public:
    std::string_view name() const override { return "test"; }

    bool handle(shell::App& app, shell::AdmittedCall const& admitted, shell::Invoke& call) override
    {
        // False leaves the command unclaimed. Once the name matches, the result is true even when
        // an argument is rejected, since the call has then been answered.
        if (admitted.command != "channel_burst")
            return false;
        auto channel = shell::required_arg<shell::Channel>(call, "channel");
        if (!channel) {
            call.responder.reject(channel.error());
            return true;
        }
        auto count = shell::required_arg<std::uint64_t>(call, "count");
        if (!count) {
            call.responder.reject(count.error());
            return true;
        }
        // From a task, as the program's streaming commands do.
        app.spawn([channel = *channel, count = *count, responder = std::make_shared<shell::Responder>(std::move(call.responder))] {
            for (std::uint64_t n = 0; n < count; ++n)
                channel.send({ { "n", n } });
            // Answered after the last send: a count of 3 sends n = 0, 1 and 2 and then resolves
            // with 3.
            responder->resolve(count);
        });
        return true;
    }
};

} // namespace

void add_test_service(shell::Builder& builder)
{
    builder.service(std::make_unique<ChannelTestService>());
}

void grant_test_service(shell::Context& context)
{
    // The key joins the service's name() and the command handle() accepts, so it has to change
    // with either.
    context.authority.add_grant("plugin:test|channel_burst",
        shell::GrantRecord { { "main", "prompt", "minimal-indicator" }, {}, true, std::nullopt, std::nullopt });
}

} // namespace morvantix::testing
