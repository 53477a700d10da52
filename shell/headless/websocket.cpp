/*
 * Decodes masked client frames from the front of a byte buffer, encodes unmasked frames for the
 * other direction, and joins text fragments into whole messages. A parsed frame reports how many
 * bytes it took and is then fed to the assembler, which turns it into an event. An empty result
 * means that more is needed: bytes for the parser, frames for the assembler. Failures are returned
 * as values holding the close code and reason to send.
 */
#include "websocket.hpp"

#include "encoding.hpp"

#include <shell/text.hpp>

#include <algorithm>

namespace shell::headless {

namespace {

FrameParse failed(std::uint16_t code, std::string reason)
{
    FrameParse parse;
    parse.state = FrameParse::State::Failed;
    parse.close_code = code;
    parse.reason = std::move(reason);
    return parse;
}

bool is_control(Opcode opcode)
{
    return static_cast<std::uint8_t>(opcode) >= 0x8;
}

bool known_opcode(std::uint8_t value)
{
    return value <= 0x2 || (value >= 0x8 && value <= 0xa);
}

// Codes a peer may send (RFC 6455 section 7.4).
bool valid_close_code(std::uint16_t code)
{
    if (code >= 3000 && code <= 4999)
        return true;
    // 1004 is reserved, while 1005 and 1006 describe a missing code and a lost connection locally
    // and must not appear in a frame.
    return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

MessageEvent fail(std::uint16_t code, std::string reason)
{
    MessageEvent event;
    event.kind = MessageEvent::Kind::Failed;
    event.code = code;
    event.reason = std::move(reason);
    return event;
}

} // namespace

FrameParse parse_client_frame(std::string_view buffer, std::size_t max_payload)
{
    if (buffer.size() < 2)
        return {};
    auto b0 = static_cast<std::uint8_t>(buffer[0]);
    auto b1 = static_cast<std::uint8_t>(buffer[1]);
    if ((b0 & 0x70) != 0)
        return failed(close_code::protocol_error, "reserved bits set");
    std::uint8_t opcode = b0 & 0x0f;
    if (!known_opcode(opcode))
        return failed(close_code::protocol_error, "unknown opcode");
    bool fin = (b0 & 0x80) != 0;
    if ((b1 & 0x80) == 0)
        return failed(close_code::protocol_error, "client frames must be masked");
    std::uint64_t length = b1 & 0x7f;
    std::size_t offset = 2;
    // Up to 125 the seven bits are the length itself; 126 and 127 announce two or eight further
    // bytes, highest first. Bytes 0x01 0x2c after 126 give 300, and the mask then starts at offset
    // 4.
    if (length == 126) {
        if (buffer.size() < 4)
            return {};
        length = (std::uint64_t(static_cast<std::uint8_t>(buffer[2])) << 8) | static_cast<std::uint8_t>(buffer[3]);
        offset = 4;
    } else if (length == 127) {
        if (buffer.size() < 10)
            return {};
        length = 0;
        for (int i = 0; i < 8; ++i)
            length = (length << 8) | static_cast<std::uint8_t>(buffer[2 + i]);
        if (length >> 63)
            return failed(close_code::protocol_error, "bad payload length");
        offset = 10;
    }
    // Judged from the header alone, so a bad control frame fails before its payload has arrived.
    if (is_control(static_cast<Opcode>(opcode)) && (!fin || length > 125))
        return failed(close_code::protocol_error, "bad control frame");
    // Comes before the wait for the payload, so an oversized frame is refused at once instead of
    // being buffered, and length is bounded before it enters the sum below.
    if (length > max_payload)
        return failed(close_code::too_big, "message too big");
    if (buffer.size() < offset + 4 + length)
        return {};
    auto mask = buffer.substr(offset, 4);
    offset += 4;
    FrameParse parse;
    parse.frame.fin = fin;
    parse.frame.opcode = static_cast<Opcode>(opcode);
    parse.frame.payload.resize(length);
    // The four mask bytes repeat, so payload byte 4 uses mask[0] again. A five-byte payload with
    // the short length form consumes 2 + 4 + 5 = 11 bytes.
    for (std::size_t i = 0; i < length; ++i)
        parse.frame.payload[i] = static_cast<char>(buffer[offset + i] ^ mask[i % 4]);
    parse.consumed = offset + length;
    parse.state = FrameParse::State::Complete;
    return parse;
}

std::string encode_frame(Opcode opcode, std::string_view payload)
{
    std::string out;
    // Ten bytes is the longest header written here: two fixed bytes and an eight-byte length, with
    // no mask.
    out.reserve(payload.size() + 10);
    // The top bit marks a final frame, so each payload goes out whole, never in fragments.
    out.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
    auto length = payload.size();
    if (length < 126) {
        out.push_back(static_cast<char>(length));
    } else if (length <= 0xffff) {
        out.push_back(static_cast<char>(126));
        out.push_back(static_cast<char>((length >> 8) & 0xff));
        out.push_back(static_cast<char>(length & 0xff));
    } else {
        out.push_back(static_cast<char>(127));
        // Widening to 64 bits keeps the shift by 56 defined even where size_t has 32.
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((static_cast<std::uint64_t>(length) >> shift) & 0xff));
    }
    out.append(payload);
    return out;
}

std::string encode_close(std::uint16_t code, std::string_view reason)
{
    std::string payload;
    payload.push_back(static_cast<char>(code >> 8));
    payload.push_back(static_cast<char>(code & 0xff));
    // A control frame holds 125 bytes: the reason is cut where a character ends.
    std::size_t length = std::min<std::size_t>(reason.size(), 123);
    // reason[length] is the first byte cut off; while it is a UTF-8 continuation byte, the cut
    // would split a character. With 122 ASCII bytes and one three-byte character, length goes from
    // 123 to 122 and the character is dropped whole.
    if (length < reason.size()) {
        while (length > 0 && (static_cast<std::uint8_t>(reason[length]) & 0xc0) == 0x80)
            --length;
    }
    payload.append(reason.substr(0, length));
    return encode_frame(Opcode::Close, payload);
}

MessageEvent MessageAssembler::take(Frame frame)
{
    // Control frames return from the switch without touching the pending text, so a ping between
    // two fragments does not disturb the message.
    switch (frame.opcode) {
    case Opcode::Ping:
        return MessageEvent { MessageEvent::Kind::Ping, std::move(frame.payload) };
    case Opcode::Pong:
        return MessageEvent { MessageEvent::Kind::Pong, std::move(frame.payload) };
    case Opcode::Close: {
        MessageEvent event;
        event.kind = MessageEvent::Kind::Close;
        event.code = close_code::normal;
        if (frame.payload.empty())
            return event;
        // A code takes two bytes, so a single byte is malformed, whereas an empty payload is
        // allowed and reported as a normal close.
        if (frame.payload.size() == 1)
            return fail(close_code::protocol_error, "bad close frame");
        auto code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(frame.payload[0]) << 8)
            | static_cast<std::uint8_t>(frame.payload[1]));
        if (!valid_close_code(code))
            return fail(close_code::protocol_error, "bad close code");
        event.reason = frame.payload.substr(2);
        if (!text::is_valid_utf8(event.reason))
            return fail(close_code::invalid_payload, "close reason is not UTF-8");
        event.code = code;
        return event;
    }
    case Opcode::Continuation:
        if (!m_fragmented)
            return fail(close_code::protocol_error, "continuation without a message");
        break;
    case Opcode::Binary:
        return fail(close_code::unsupported_data, "binary messages are not accepted");
    case Opcode::Text:
        if (m_fragmented)
            return fail(close_code::protocol_error, "new message inside a fragmented one");
        m_fragmented = frame.opcode;
        break;
    }
    // The limit applies to the sum of the fragments, since many small frames could each pass the
    // parser's own limit.
    if (m_pending.size() + frame.payload.size() > m_max_message_size)
        return fail(close_code::too_big, "message too big");
    m_pending += frame.payload;
    if (!frame.fin)
        return {};
    m_fragmented.reset();
    std::string message = std::move(m_pending);
    // A moved-from string has unspecified content, so it is cleared before the next message is
    // appended to it.
    m_pending.clear();
    // Checked only on the joined text, because a character may be split between two fragments.
    if (!text::is_valid_utf8(message))
        return fail(close_code::invalid_payload, "text is not UTF-8");
    return MessageEvent { MessageEvent::Kind::Message, std::move(message) };
}

} // namespace shell::headless
