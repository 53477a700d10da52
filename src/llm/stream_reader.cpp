#include <llm/stream_reader.hpp>

#include <llm/reply_parsing.hpp>

#include <debug_logger/debug_logger.hpp>

#include <shell/text.hpp>

#include <fmt/format.h>

#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace morvantix {

namespace {

constexpr std::string_view k_category = "LLM_STREAM";

// The types as a list: each in double quotes with backslash escapes.
std::string quoted_list(std::vector<std::string> const& items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += shell::Json(items[i]).dump(-1, ' ', false, shell::Json::error_handler_t::replace);
    }
    out += "]";
    return out;
}

} // namespace

StreamBodyReader::StreamBodyReader(ProviderRoute route, TokenSink on_token, KeyMask mask)
    : m_route(route)
    , m_quick(route)
    , m_on_token(std::move(on_token))
    , m_mask(std::move(mask))
{
}

StreamBodyReader::Outcome StreamBodyReader::feed(std::string_view bytes)
{
    if (m_ended)
        return Outcome::Continue;
    while (!bytes.empty()) {
        // Lines after the first that are the last ones but for the values
        // that changed are read at once, without looking for their ends.
        if (m_at_record_start && m_partial_line.empty() && m_data_lines >= k_logged_lines) {
            if (auto length = m_quick.read_framed(bytes, m_deltas, m_framed_run)) {
                m_data_lines += std::int64_t(m_framed_run.records);
                if (m_framed_run.kind == QuickPayload::Kind::TextDelta)
                    m_has_deltas = true;
                else if (m_framed_run.kind == QuickPayload::Kind::OtherType)
                    note_other_type(*m_framed_run.type);
                bytes.remove_prefix(length);
                continue;
            }
        }
        auto const* feed_at = static_cast<char const*>(std::memchr(bytes.data(), '\n', bytes.size()));
        if (!feed_at) {
            m_partial_line.append(bytes);
            break;
        }
        auto length = std::size_t(feed_at - bytes.data());
        Outcome outcome;
        if (m_partial_line.empty()) {
            outcome = handle_line(bytes.substr(0, length));
        } else {
            m_partial_line.append(bytes.substr(0, length));
            outcome = handle_line(m_partial_line);
            m_partial_line.clear();
        }
        bytes.remove_prefix(length + 1);
        if (outcome != Outcome::Continue) {
            m_ended = true;
            // The increments before the end go out before whatever the end sends.
            send_deltas();
            return outcome;
        }
    }
    send_deltas();
    return Outcome::Continue;
}

void StreamBodyReader::add_delta(std::string_view delta)
{
    m_deltas += delta;
    m_has_deltas = true;
}

// The reply takes the increments as it is needed, not one by one.
void StreamBodyReader::settle_reply()
{
    m_reply.append(m_deltas, m_settled, std::string::npos);
    m_settled = m_deltas.size();
}

// An empty increment is sent too when it was all the piece had.
void StreamBodyReader::send_deltas()
{
    if (!m_has_deltas)
        return;
    settle_reply();
    m_has_deltas = false;
    m_on_token(m_deltas);
    m_deltas.clear();
    m_settled = 0;
}

void StreamBodyReader::take_quick(QuickPayload const& quick)
{
    using Quick = QuickPayload::Kind;
    if (quick.kind == Quick::TextDelta)
        add_delta(quick.text);
    else if (quick.kind == Quick::OtherType)
        note_other_type(*quick.type);
}

// A line that is no data line is kept, with its end, as the start of the next
// data line's frame; all of them together up to a bound.
void StreamBodyReader::note_other_line(std::string_view line)
{
    m_at_record_start = false;
    if (m_record_too_long)
        return;
    if (m_record.size() + line.size() >= k_longest_record) {
        m_record_too_long = true;
        return;
    }
    m_record.append(line);
    m_record += '\n';
}

// After a data line: what its payload is framed by, when it was read by the
// kept shape, and the next line starts the next frame.
void StreamBodyReader::end_record(std::string_view line, std::string_view payload, bool quick)
{
    if (quick && !m_record_too_long) {
        auto payload_at = std::size_t(payload.data() - line.data());
        m_record.append(line.substr(0, payload_at));
        m_after_payload.assign(line.substr(payload_at + payload.size()));
        m_after_payload += '\n';
        m_quick.frame(m_record, m_after_payload);
    }
    m_record.clear();
    m_record_too_long = false;
    m_at_record_start = true;
}

StreamBodyReader::Outcome StreamBodyReader::handle_line(std::string_view line)
{
    auto const raw_line = line;
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (line.empty() || !line.starts_with("data:")) {
        note_other_line(raw_line);
        return Outcome::Continue;
    }

    // The line is decoded on its own; "data:" is ASCII, so only the rest can
    // change. The quick reading checks the UTF-8 of all it reads, so a line it
    // reads is well-formed and read in place; any other is repaired first.
    std::string_view rest = line.substr(5);
    auto payload = trim_white_space(rest);
    ++m_data_lines;

    if (payload == "[DONE]") {
        log_chunk(std::nullopt, rest.size());
        return Outcome::Done;
    }
    auto quick = m_quick.read(payload);
    if (quick.kind == QuickPayload::Kind::Unsure) {
        end_record(raw_line, payload, false);
        std::string repaired;
        if (!shell::text::is_valid_utf8(rest)) {
            repaired = shell::text::utf8_lossy(rest);
            rest = repaired;
        }
        return handle_tree(trim_white_space(rest), rest.size());
    }
    log_chunk(quick.type, rest.size());
    take_quick(quick);
    end_record(raw_line, payload, true);
    return Outcome::Continue;
}

// The payload read as a tree, for whatever the quick reading leaves.
StreamBodyReader::Outcome StreamBodyReader::handle_tree(std::string_view payload, std::size_t length)
{
    auto value = shell::read_json(payload);
    std::optional<std::string_view> type;
    if (value)
        type = text_member(*value, "type");
    log_chunk(type, length);
    if (!value)
        return Outcome::Continue;
    return m_route == ProviderRoute::OpenRouterChat ? handle_chat_chunk(*value) : handle_responses_event(*value);
}

// The first lines are logged with their type and length.
void StreamBodyReader::log_chunk(std::optional<std::string_view> type, std::size_t length) const
{
    if (m_data_lines <= k_logged_lines)
        debug_log(k_category, fmt::format("Chunk {}: type={}, length={}", m_data_lines, m_mask.apply(type.value_or("unknown")), length));
}

void StreamBodyReader::note_other_type(std::string_view type)
{
    // An answer the provider ended early (its output-token limit): whole as far as it goes.
    if (type == "response.incomplete")
        m_provider_ended = true;
    if (m_unrecognised_seen.insert(std::string(type)).second)
        m_unrecognised.emplace_back(type);
}

StreamBodyReader::Outcome StreamBodyReader::handle_chat_chunk(shell::Json const& value)
{
    auto chunk = read_chat_stream_chunk(value);
    // OpenRouter reports a failure during the answer as a chunk of a 200 reply.
    if (chunk.error) {
        m_error = std::move(*chunk.error);
        return Outcome::ProviderError;
    }
    if (chunk.delta) {
        add_delta(*chunk.delta);
    } else if (chunk.message) {
        settle_reply();
        auto const& message = *chunk.message;
        if (message.size() > m_reply.size() || (message.size() == m_reply.size() && message != m_reply))
            m_reply = message;
    }
    if (chunk.usage)
        m_usage = chunk.usage;
    return Outcome::Continue;
}

StreamBodyReader::Outcome StreamBodyReader::handle_responses_event(shell::Json const& value)
{
    using Kind = ResponsesStreamEvent::Kind;
    auto event = read_responses_stream_event(value);
    switch (event.kind) {
    case Kind::Nothing:
        return Outcome::Continue;
    case Kind::TextDelta:
        add_delta(event.text);
        return Outcome::Continue;
    case Kind::Completed:
        settle_reply();
        m_provider_ended = true;
        m_usage = event.usage;
        if (!event.text.empty())
            m_reply = std::move(event.text);
        return Outcome::Continue;
    case Kind::Error:
        debug_log(k_category, "API error event: type=error");
        m_error = std::move(event.text);
        return Outcome::ProviderError;
    case Kind::Failed:
        debug_log(k_category, "API error event: type=response.failed");
        m_error = std::move(event.text);
        return Outcome::ProviderError;
    case Kind::UntypedError:
        debug_log(k_category, "API error response (no type field): " + m_mask.apply(event.text));
        m_error = std::move(event.text);
        return Outcome::ProviderError;
    case Kind::OtherType:
        note_other_type(event.text);
        return Outcome::Continue;
    }
    return Outcome::Continue;
}

void StreamBodyReader::log_end(bool saw_done) const
{
    debug_log(k_category,
        fmt::format("{}. Chunks: {}, output_length: {}", saw_done ? "Stream completed via [DONE]" : "Stream ended without [DONE] marker",
            m_data_lines, m_reply.size()));
    if (!m_unrecognised.empty())
        debug_log(k_category, "Unrecognized event types: " + m_mask.apply(quoted_list(m_unrecognised)));
    if (m_reply.empty() && m_data_lines > (saw_done ? 1 : 0))
        debug_log(k_category, fmt::format("WARNING: Stream had {} chunks but produced no output - possible format mismatch", m_data_lines));
}

std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed)
{
    if (elapsed.count() < 0)
        return 0;
    return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::uint64_t elapsed_milliseconds(std::chrono::steady_clock::time_point start)
{
    return whole_milliseconds(std::chrono::steady_clock::now() - start);
}

namespace {

// One run on the client's transfer thread: the handlers below see it one call
// at a time, and each way of ending sends the run's last message exactly once.
class StreamTask {
public:
    StreamTask(StreamRun run, StreamSink sink, ActiveStreamRegistry& registry, std::function<void()> ended)
        : m_run(std::move(run))
        , m_mask(m_run.api_key)
        , m_sink(std::move(sink))
        , m_registry(registry)
        , m_ended_callback(std::move(ended))
        , m_route(route_for_provider(m_run.options.provider))
    {
    }

    ~StreamTask()
    {
        // Dropped without an end (the handlers were never called): the entry must not stay.
        if (m_ended)
            return;
        try {
            end_removing_first("Stream error: the request was dropped");
        } catch (...) {
        }
    }

    shell::http::Request request()
    {
        return build_provider_request(m_run.endpoints, m_run.options, m_run.api_key, std::move(m_run.prompt), true);
    }

    std::shared_ptr<shell::http::Cancellation const> cancellation() const { return m_run.cancel; }

    shell::http::Flow on_head(shell::http::Head const& head)
    {
        return guarded([&] {
            m_head = head;
            if (accepted())
                m_reader.emplace(
                    m_route, [this](std::string_view delta) { m_sink(StreamMessage { StreamMessage::Token { std::string(delta) } }); }, m_mask);
            return shell::http::Flow::Continue;
        });
    }

    shell::http::Flow on_body(std::string_view bytes)
    {
        return guarded([&] {
            if (!m_reader) {
                m_error_body.append(bytes);
                return shell::http::Flow::Continue;
            }
            if (cancelled())
                return shell::http::Flow::Stop;
            auto outcome = m_reader->feed(bytes);
            if (outcome == StreamBodyReader::Outcome::ProviderError) {
                end_removing_first(m_reader->error_message());
                return shell::http::Flow::Stop;
            }
            if (outcome == StreamBodyReader::Outcome::Done) {
                complete(true);
                return shell::http::Flow::Stop;
            }
            return shell::http::Flow::Continue;
        });
    }

    void on_end(std::expected<void, std::string> const& outcome)
    {
        guarded([&] {
            // A cancel ends the transfer in any phase, the wait for the head included.
            if (!outcome && cancelled())
                return;
            if (!m_head)
                return end_removing_first(request_failed_text(outcome ? "error sending request" : outcome.error()));
            if (!m_reader) {
                auto body = outcome ? shell::http::decode_body(m_error_body, m_head->header("Content-Type")) : std::string("Unknown error");
                return end_removing_first("API error (" + m_head->status_text() + "): " + body);
            }
            if (outcome && !m_reader->broke_off())
                return complete(false);
            if (outcome) {
                m_reader->log_end(false);
                debug_log(k_category, "The answer broke off: the body ended before the provider's end of the answer");
                return end_removing_after(k_broken_off_error);
            }
            end_removing_after("Stream error: " + outcome.error());
        });
    }

private:
    bool accepted() const { return m_head->status >= 200 && m_head->status <= 299; }

    // Read before each piece of the body is handled, and when the transfer
    // fails: a cancel ends the transfer at once, whatever it was waiting for.
    bool cancelled()
    {
        if (!m_run.cancel->is_cancelled())
            return false;
        end_removing_first("Request cancelled");
        return true;
    }

    // Removes the entry, then sends the error under the registry lock.
    void end_removing_first(std::string_view error)
    {
        m_ended = true;
        m_registry.remove(m_run.request_id, [&] { m_sink(StreamMessage { StreamMessage::Error { m_mask.apply(error) } }); });
        finished();
    }

    // Removed after the message: nothing can cancel a run that already failed.
    void end_removing_after(std::string_view error)
    {
        m_ended = true;
        m_sink(StreamMessage { StreamMessage::Error { m_mask.apply(error) } });
        m_registry.remove(m_run.request_id);
        finished();
    }

    void complete(bool saw_done)
    {
        m_reader->log_end(saw_done);
        GenerationStats stats { m_reader->usage().value_or(TokenCounts {}), elapsed_milliseconds(m_run.start) };
        m_ended = true;
        m_sink(StreamMessage { StreamMessage::Complete { m_reader->reply(), stats } });
        m_registry.remove(m_run.request_id);
        finished();
    }

    void finished()
    {
        if (auto ended = std::exchange(m_ended_callback, nullptr))
            ended();
    }

    // Out of memory and the like end the run once and stop its transfer; no
    // exception may reach the transfer thread.
    template<typename Step>
    std::invoke_result_t<Step> guarded(Step step)
    {
        using Result = std::invoke_result_t<Step>;
        try {
            if (m_ended)
                return Result(shell::http::Flow::Stop);
            return step();
        } catch (std::exception const& error) {
            if (!m_ended)
                end_removing_first(std::string("Stream error: ") + error.what());
        }
        return Result(shell::http::Flow::Stop);
    }

    StreamRun m_run;
    KeyMask m_mask; // every error text the run sends goes through it
    StreamSink m_sink;
    ActiveStreamRegistry& m_registry;
    std::function<void()> m_ended_callback;
    ProviderRoute m_route;
    std::optional<shell::http::Head> m_head;
    std::optional<StreamBodyReader> m_reader; // for a 2xx reply
    std::string m_error_body;                 // for any other
    bool m_ended { false };
};

} // namespace

void run_llm_stream(StreamRun run, StreamSink sink, ActiveStreamRegistry& registry, std::function<void()> ended)
{
    auto task = std::make_shared<StreamTask>(std::move(run), std::move(sink), registry, std::move(ended));
    auto request = task->request();
    auto cancellation = task->cancellation();
    shell::http::Client().start(std::move(request),
        shell::http::Handlers {
            [task](shell::http::Head const& head) { return task->on_head(head); },
            [task](std::string_view bytes) { return task->on_body(bytes); },
            [task](std::expected<void, std::string> outcome) { task->on_end(outcome); },
            cancellation,
        });
}

} // namespace morvantix
