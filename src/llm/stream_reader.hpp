// The stream task of one streaming run: sends the provider request, reads the
// reply body as server-sent-event lines, forwards each text increment as a
// Token and ends with one Complete or one Error, removing its registry entry.
// The task holds no thread: it runs on the HTTP client's transfer thread.
#pragma once

#include <llm/key_mask.hpp>
#include <llm/provider_request.hpp>
#include <llm/request_body.hpp>
#include <llm/stream_message.hpp>
#include <llm/stream_payload.hpp>
#include <llm/stream_registry.hpp>
#include <llm/types.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace morvantix {

// A stream whose body ends after some text but before the provider's end of
// the answer: the connection closed mid-answer. Worded so that the page does
// not take it for a refused stream and ask again.
inline constexpr std::string_view k_broken_off_error = "Connection closed before the answer was complete";

// The body's lines as they arrive, handled one at a time. Each byte is
// scanned once, however the body is cut into chunks. The text increments of
// the lines that one piece of the body completes go out together, as one
// Token, once that piece is handled: a provider that sends its answer a
// character at a time costs one message per read, not one per character.
class StreamBodyReader {
public:
    enum class Outcome {
        Continue,
        Done,          // "[DONE]": nothing after it is read
        ProviderError, // an error event or chunk: `error_message`
    };
    using TokenSink = std::function<void(std::string_view delta)>;

    // The provider's own texts that the reader passes on (error messages, log
    // lines) go through `mask`.
    StreamBodyReader(ProviderRoute route, TokenSink on_token, KeyMask mask = {});

    // Handles every line that the bytes complete, up to the one that ends the stream.
    Outcome feed(std::string_view bytes);
    // The closing log lines, after "[DONE]" or at the end of the body.
    void log_end(bool saw_done) const;
    // At the end of the body: text came, but not the provider's end of the
    // answer ("response.completed" or "response.incomplete" on the OpenAI route).
    bool broke_off() const { return !m_provider_ended && !m_reply.empty(); }

    std::string const& reply() const { return m_reply; }
    std::optional<TokenCounts> const& usage() const { return m_usage; }
    std::string const& error_message() const { return m_error; }
    std::int64_t data_lines() const { return m_data_lines; }

private:
    // The first lines are logged one by one.
    static constexpr std::int64_t k_logged_lines = 3;
    // The lines kept before a data line to frame it, at most.
    static constexpr std::size_t k_longest_record = 512;

    Outcome handle_line(std::string_view line);
    Outcome handle_tree(std::string_view payload, std::size_t length);
    void take_quick(QuickPayload const& quick);
    void note_other_line(std::string_view line);
    void end_record(std::string_view line, std::string_view payload, bool quick);
    void log_chunk(std::optional<std::string_view> type, std::size_t length) const;
    void note_other_type(std::string_view type);
    void add_delta(std::string_view delta);
    void settle_reply();
    void send_deltas();
    Outcome handle_chat_chunk(shell::Json const& value);
    Outcome handle_responses_event(shell::Json const& value);

    ProviderRoute m_route;
    QuickPayloadReader m_quick;
    FramedRun m_framed_run;
    TokenSink m_on_token;
    KeyMask m_mask;
    std::string m_partial_line; // bytes after the last line feed
    // The lines since the last data line, each with its end; they and the
    // next data line but for its values make the frame of that line's payload.
    std::string m_record;
    bool m_record_too_long { false };
    bool m_at_record_start { true }; // no line since the last data line
    std::string m_after_payload;
    std::string m_reply; // without the increments of `m_deltas` from `m_settled` on
    std::string m_deltas; // the increments of the piece being handled
    std::size_t m_settled { 0 };
    bool m_has_deltas { false };
    std::optional<TokenCounts> m_usage;
    std::int64_t m_data_lines { 0 };
    std::vector<std::string> m_unrecognised; // first-seen order
    std::unordered_set<std::string> m_unrecognised_seen;
    std::string m_error;
    bool m_ended { false };
    bool m_provider_ended { false };
};

// What `stream_llm` hands its task, all owned by the task.
struct StreamRun {
    std::string request_id;
    CancelFlag cancel;
    ProviderEndpoints endpoints;
    ProviderRequestOptions options;
    std::string api_key;
    std::string prompt;
    std::chrono::steady_clock::time_point start;
};

// Receives the run's messages in order; its failures are the sink's own.
using StreamSink = std::function<void(StreamMessage)>;

// Whole milliseconds, rounded down; 0 for a negative span.
std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed);
// whole_milliseconds since `start` on the monotonic clock.
std::uint64_t elapsed_milliseconds(std::chrono::steady_clock::time_point start);

// Starts the run and returns at once. The sink is called on the transfer
// thread and must not block; `ended` is called once the run has sent its last
// message and removed its entry.
void run_llm_stream(StreamRun run, StreamSink sink, ActiveStreamRegistry& registry = ActiveStreamRegistry::global(),
    std::function<void()> ended = {});

} // namespace morvantix
