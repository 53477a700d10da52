#include "core.hpp"

#include <shell/channel.hpp>

#include <fmt/format.h>

#include <mutex>

namespace shell {

namespace detail {
struct ChannelState {
    std::weak_ptr<Core> core;
    std::string webview_label;
    std::uint64_t id { 0 };
    std::mutex mutex;
    std::uint64_t next_index { 0 };
};
}

Channel::Channel(std::weak_ptr<detail::Core> core, std::string webview_label, std::uint64_t id)
    : m_state(std::make_shared<detail::ChannelState>())
{
    m_state->core = std::move(core);
    m_state->webview_label = std::move(webview_label);
    m_state->id = id;
}

std::uint64_t Channel::id() const
{
    return m_state->id;
}

std::string const& Channel::webview_label() const
{
    return m_state->webview_label;
}

void Channel::send(Json message, std::function<void()> pushed) const
{
    send_encoded(message.dump(-1, ' ', false, Json::error_handler_t::replace), std::move(pushed));
}

void Channel::send_encoded(std::string_view message_json, std::function<void()> pushed) const
{
    auto core = m_state->core.lock();
    if (!core)
        return;
    // Index and queueing under one lock: the queue to the main thread then
    // carries the messages in index order. The envelope's members in the
    // order a JSON object of them is written.
    std::lock_guard lock(m_state->mutex);
    auto text = fmt::format(R"({{"channel":{},"index":{},"message":)", m_state->id, m_state->next_index++);
    text.reserve(text.size() + message_json.size() + 1);
    text += message_json;
    text += '}';
    core->push_text(m_state->webview_label, std::move(text), std::move(pushed));
}

} // namespace shell
