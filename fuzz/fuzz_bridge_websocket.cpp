// The bridge's WebSocket framing: a byte stream read frame by frame gives the
// same events whether it arrives whole or cut anywhere; every frame the
// server writes (a message echoed, a close with a reason) reads back as sent
// once masked as a client's.
//
// Input: one byte seeding the cuts, then the client's bytes.
#include "websocket.hpp"
#include "support/cuts.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace shell::headless;

constexpr std::size_t k_max_payload = 4096;
constexpr std::size_t k_max_message = 16384;

struct Event {
    MessageEvent::Kind kind;
    std::string data;
    std::uint16_t code;
    std::string reason;
    bool operator==(Event const&) const = default;
};

template<typename Cut>
std::vector<Event> read(std::string_view input, Cut next_length)
{
    std::vector<Event> events;
    MessageAssembler assembler(k_max_message);
    std::string buffer;
    while (!input.empty()) {
        auto length = std::min(input.size(), next_length());
        buffer.append(input.substr(0, length));
        input.remove_prefix(length);
        for (;;) {
            auto parse = parse_client_frame(buffer, k_max_payload);
            if (parse.state == FrameParse::State::Incomplete)
                break;
            if (parse.state == FrameParse::State::Failed) {
                events.push_back({ MessageEvent::Kind::Failed, {}, parse.close_code, parse.reason });
                return events;
            }
            if (parse.consumed == 0 || parse.consumed > buffer.size())
                std::abort();
            buffer.erase(0, parse.consumed);
            auto event = assembler.take(std::move(parse.frame));
            if (assembler.pending_size() > k_max_message)
                std::abort();
            events.push_back({ event.kind, event.data, event.code, event.reason });
            if (event.kind == MessageEvent::Kind::Failed || event.kind == MessageEvent::Kind::Close)
                return events;
        }
    }
    return events;
}

// A server frame as a client would send it: the mask bit set, a mask key, the payload masked.
std::string masked(std::string const& frame, std::uint32_t key)
{
    std::size_t header = 2;
    auto length_byte = static_cast<std::uint8_t>(frame[1]);
    header += length_byte == 126 ? 2 : length_byte == 127 ? 8 : 0;
    std::string out = frame.substr(0, header);
    out[1] = static_cast<char>(length_byte | 0x80);
    char mask[4] = { char(key), char(key >> 8), char(key >> 16), char(key >> 24) };
    out.append(mask, 4);
    for (std::size_t i = header; i < frame.size(); ++i)
        out.push_back(static_cast<char>(frame[i] ^ mask[(i - header) % 4]));
    return out;
}

Event read_back(std::string const& frame)
{
    auto parse = parse_client_frame(masked(frame, 0x5a1e3c07), k_max_message);
    if (parse.state != FrameParse::State::Complete)
        std::abort();
    MessageAssembler assembler(k_max_message);
    auto event = assembler.take(std::move(parse.frame));
    return { event.kind, event.data, event.code, event.reason };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 1)
        return 0;
    fuzz::Cuts cuts(data[0], 24);
    std::string_view input(reinterpret_cast<char const*>(data + 1), size - 1);

    auto whole = read(input, [&] { return input.size(); });
    auto cut = read(input, cuts);
    if (whole != cut)
        std::abort();

    for (auto const& event : whole) {
        if (event.kind != MessageEvent::Kind::Message)
            continue;
        auto echoed = read_back(encode_frame(Opcode::Text, event.data));
        if (echoed.kind != MessageEvent::Kind::Message || echoed.data != event.data)
            std::abort();
        // A close whose reason is a received text: cut to fit, still UTF-8.
        auto closed = read_back(encode_close(close_code::normal, event.data));
        if (closed.kind != MessageEvent::Kind::Close || closed.code != close_code::normal
            || !event.data.starts_with(closed.reason))
            std::abort();
    }
    return 0;
}
