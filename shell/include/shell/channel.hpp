// Per-request channels: a page passes {"__channel__": id} as an argument and
// the core sends it ordered messages, {"channel": id, "index": k, "message": m}.
#pragma once

#include <shell/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace shell {

namespace detail {
struct ChannelState;
class Core;
}

class Channel {
public:
    static constexpr char const* k_marker = "__channel__";

    Channel(std::weak_ptr<detail::Core> core, std::string webview_label, std::uint64_t id);

    std::uint64_t id() const;
    std::string const& webview_label() const;

    // Messages reach the page in the order of the send calls, from any thread.
    // `pushed`, when given, runs on the main thread once the message has been
    // handed to the page's transport: a sender that produces faster than the
    // main thread delivers can hold its next message back until then.
    void send(Json message, std::function<void()> pushed = {}) const;
    // The same for a message already written as JSON text (the caller's own
    // writing, never outside input): the envelope is written around it.
    void send_encoded(std::string_view message_json, std::function<void()> pushed = {}) const;

private:
    std::shared_ptr<detail::ChannelState> m_state;
};

} // namespace shell
