#include <llm/stream_reader.hpp>

#include <llm/reply_parsing.hpp>

#include <debug_logger/debug_logger.hpp>

#include <fmt/format.h>

#include <cstring>
#include <exception>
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

StreamBodyReader::StreamBodyReader(ProviderRoute route, TokenSink on_token)
    : m_route(route)
    , m_on_token(std::move(on_token))
{
}

StreamBodyReader::Outcome StreamBodyReader::feed(std::string_view bytes)
{
    if (m_ended)
        return Outcome::Continue;
    while (!bytes.empty()) {
        auto const* feed_at = static_cast<char const*>(std::memchr(bytes.data(), '\n', bytes.size()));
        if (!feed_at) {
            m_partial_line.append(bytes);
            return Outcome::Continue;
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
            return outcome;
        }
    }
    return Outcome::Continue;
}

StreamBodyReader::Outcome StreamBodyReader::handle_line(std::string_view line)
{
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (line.empty() || !line.starts_with("data:"))
        return Outcome::Continue;

    // The line is decoded on its own; "data:" is ASCII, so only the rest can
    // change, and a well-formed rest is read in place.
    std::string_view rest = line.substr(5);
    std::string repaired;
    if (!shell::http::is_valid_utf8(rest)) {
        repaired = shell::http::utf8_lossy(rest);
        rest = repaired;
    }
    auto payload = trim_white_space(rest);
    ++m_data_lines;

    bool done = payload == "[DONE]";
    shell::Json value;
    bool parsed = false;
    if (!done) {
        value = shell::Json::parse(payload, nullptr, false);
        parsed = !value.is_discarded();
    }
    if (m_data_lines <= 3) {
        std::optional<std::string_view> type;
        if (parsed)
            type = text_member(value, "type");
        debug_log(k_category, fmt::format("Chunk {}: type={}, length={}", m_data_lines, type.value_or("unknown"), rest.size()));
    }
    if (done)
        return Outcome::Done;
    if (!parsed)
        return Outcome::Continue;
    return m_route == ProviderRoute::OpenRouterChat ? handle_chat_chunk(value) : handle_responses_event(value);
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
        m_reply += *chunk.delta;
        m_on_token(*chunk.delta);
    } else if (chunk.message) {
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
        m_reply += event.text;
        m_on_token(event.text);
        return Outcome::Continue;
    case Kind::Completed:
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
        debug_log(k_category, "API error response (no type field): " + event.text);
        m_error = std::move(event.text);
        return Outcome::ProviderError;
    case Kind::OtherType:
        if (m_unrecognised_seen.insert(event.text).second)
            m_unrecognised.push_back(std::move(event.text));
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
        debug_log(k_category, "Unrecognized event types: " + quoted_list(m_unrecognised));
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

void read_stream(StreamRun& run, StreamSink const& sink, ActiveStreamRegistry& registry, bool& ended)
{
    // Terminal messages: `first` removes the entry before the message is sent
    // (under the registry lock), `after` once it is sent.
    auto end_removing_first = [&](std::string error) {
        ended = true;
        registry.remove(run.request_id, [&] { sink(StreamMessage { StreamMessage::Error { std::move(error) } }); });
    };

    auto route = route_for_provider(run.options.provider);
    auto request = build_provider_request(run.endpoints, run.options, run.api_key, std::move(run.prompt), true);
    auto response = shell::http::Client().send(std::move(request));
    if (!response)
        return end_removing_first(request_failed_text(response.error()));

    auto status = response->status();
    if (status < 200 || status > 299) {
        auto body = response->text();
        return end_removing_first("API error (" + response->status_text() + "): " + (body ? *body : std::string("Unknown error")));
    }

    StreamBodyReader reader(route, [&](std::string_view delta) { sink(StreamMessage { StreamMessage::Token { std::string(delta) } }); });
    bool saw_done = false;
    for (;;) {
        auto item = response->next();
        if (std::holds_alternative<shell::http::BodyEnd>(item))
            break;
        if (run.cancel->load(std::memory_order_relaxed))
            return end_removing_first("Request cancelled");
        if (auto* failure = std::get_if<shell::http::BodyFailure>(&item)) {
            ended = true;
            sink(StreamMessage { StreamMessage::Error { "Stream error: " + failure->description } });
            registry.remove(run.request_id);
            return;
        }
        auto outcome = reader.feed(std::get<shell::http::BodyChunk>(item).bytes);
        if (outcome == StreamBodyReader::Outcome::ProviderError)
            return end_removing_first(reader.error_message());
        if (outcome == StreamBodyReader::Outcome::Done) {
            saw_done = true;
            break;
        }
    }
    reader.log_end(saw_done);

    GenerationStats stats { reader.usage().value_or(TokenCounts {}), elapsed_milliseconds(run.start) };
    ended = true;
    sink(StreamMessage { StreamMessage::Complete { reader.reply(), stats } });
    registry.remove(run.request_id);
}

} // namespace

void run_llm_stream(StreamRun run, StreamSink const& sink, ActiveStreamRegistry& registry)
{
    bool ended = false;
    try {
        read_stream(run, sink, registry, ended);
    } catch (std::exception const& error) {
        // Out of memory and the like: the run still ends once and leaves no entry.
        if (!ended)
            registry.remove(run.request_id, [&] { sink(StreamMessage { StreamMessage::Error { std::string("Stream error: ") + error.what() } }); });
    }
}

} // namespace morvantix
