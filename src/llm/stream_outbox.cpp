/*
 * Merges Tokens while an earlier one is being delivered. The first goes out directly and sets
 * m_on_its_way; later deltas collect until pushed() sends them as one Token or, with none waiting,
 * clears the flag.
 */
#include <llm/stream_outbox.hpp>

#include <utility>

namespace morvantix {

StreamOutbox::StreamOutbox(Send send)
    : m_send(std::move(send))
{
}

void StreamOutbox::send(StreamMessage message)
{
    std::lock_guard lock(m_mutex);
    if (auto* token = std::get_if<StreamMessage::Token>(&message.value)) {
        if (m_on_its_way) {
            m_waiting_text += token->delta;
            m_waiting = true;
            return;
        }
        send_token(std::move(token->delta));
        return;
    }
    // Waiting text goes ahead of the final message, even with a Token still on its way.
    if (m_waiting) {
        m_waiting = false;
        m_send(StreamMessage { StreamMessage::Token { std::exchange(m_waiting_text, {}) } }, {});
    }
    m_send(std::move(message), {});
}

// Under the lock.
void StreamOutbox::send_token(std::string delta)
{
    m_on_its_way = true;
    std::weak_ptr<StreamOutbox> weak = weak_from_this();
    // The mutex is held here and pushed() locks it too, so m_send must not run the callback before
    // it returns.
    m_send(StreamMessage { StreamMessage::Token { std::move(delta) } }, [weak] {
        if (auto outbox = weak.lock())
            outbox->pushed();
    });
}

void StreamOutbox::pushed()
{
    std::lock_guard lock(m_mutex);
    if (!m_waiting) {
        m_on_its_way = false;
        return;
    }
    m_waiting = false;
    send_token(std::exchange(m_waiting_text, {}));
}

} // namespace morvantix
