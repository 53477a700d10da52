// RFC 6455 framing, server side: masked client frames in, unmasked frames out,
// and the assembly of fragmented messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell::headless {

enum class Opcode : std::uint8_t {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xa,
};

namespace close_code {
constexpr std::uint16_t normal = 1000;
constexpr std::uint16_t going_away = 1001;
constexpr std::uint16_t protocol_error = 1002;
constexpr std::uint16_t unsupported_data = 1003;
constexpr std::uint16_t invalid_payload = 1007;
constexpr std::uint16_t too_big = 1009;
}

struct Frame {
    bool fin { true };
    Opcode opcode { Opcode::Text };
    std::string payload; // unmasked
};

struct FrameParse {
    enum class State { Incomplete, Complete, Failed } state { State::Incomplete };
    std::size_t consumed { 0 };
    Frame frame;
    std::uint16_t close_code { 0 }; // when Failed
    std::string reason;
};

// One client frame from the front of the buffer. Payloads longer than
// max_payload fail before they are read.
FrameParse parse_client_frame(std::string_view buffer, std::size_t max_payload);

std::string encode_frame(Opcode opcode, std::string_view payload);
std::string encode_close(std::uint16_t code, std::string_view reason);

// What a received frame means for the connection.
struct MessageEvent {
    enum class Kind {
        None,    // a fragment was kept
        Message, // a whole text message
        Ping,
        Pong,
        Close,  // the peer closes; `code` echoes its code (1000 when it sent none)
        Failed, // close the connection with `code`
    } kind { Kind::None };
    std::string data;
    std::uint16_t code { 0 };
    std::string reason;
};

// Joins fragments into text messages and checks the rules that span frames.
class MessageAssembler {
public:
    explicit MessageAssembler(std::size_t max_message_size)
        : m_max_message_size(max_message_size)
    {
    }

    MessageEvent take(Frame frame);
    // Bytes of a fragmented message kept so far.
    std::size_t pending_size() const { return m_pending.size(); }

private:
    std::size_t m_max_message_size;
    std::optional<Opcode> m_fragmented;
    std::string m_pending;
};

} // namespace shell::headless
