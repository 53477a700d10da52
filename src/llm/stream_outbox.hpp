// Between a stream task and its channel: a Token goes out at once when none
// is on its way to the page, else its text waits and joins the text of every
// Token after it until the one on its way has been handed over. A provider
// that sends faster than the window's thread can deliver thus costs as many
// messages as that thread can pass on, however small its pieces; a slow one
// costs one message per piece, sent without delay.
#pragma once

#include <llm/stream_message.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace morvantix {

class StreamOutbox : public std::enable_shared_from_this<StreamOutbox> {
public:
    // Sends a message; calls `pushed` (on any thread) once it has been handed over.
    using Send = std::function<void(StreamMessage, std::function<void()> pushed)>;

    explicit StreamOutbox(Send send);

    // In order: the Tokens, then the one Complete or Error, which first takes
    // whatever text still waits.
    void send(StreamMessage message);

private:
    void pushed();
    void send_token(std::string delta);

    Send m_send;
    std::mutex m_mutex; // held while a message is sent, so that sends keep their order
    bool m_on_its_way { false };
    bool m_waiting { false };
    std::string m_waiting_text;
};

} // namespace morvantix
