// What reading a model stream costs: the reader alone on bodies held in memory,
// and the whole path (loopback provider double, HTTP client, reader, messages)
// for a 1 MB answer as 50,000 deltas in one write and in 1-byte writes, and one
// 10 MB data line in 1 KB writes. The reader must stay linear however the body
// is cut; compare the 1-byte figures with the one-write figures. The core's
// part of an answer in 100,000 one-character pieces from memory (reader,
// outbox, messages), beside the same text in 101 pieces; the same over the
// loopback (the double's bytes written at once), beside the HTTP client
// receiving those bytes into a callback that drops them. And how soon a
// cancel ends a stream whose provider has gone silent (goal: within 100 ms),
// beside a whole short stream over the same loopback.
#include "../tests/unit/support/provider_double.hpp"

#include <llm/commands.hpp>
#include <llm/stream_outbox.hpp>
#include <llm/stream_reader.hpp>
#include <llm/stream_registry.hpp>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t k_deltas = 50'000;
constexpr std::size_t k_delta_size = 20; // 50,000 x 20 bytes = a 1 MB answer
constexpr std::size_t k_long_line = 10 * 1000 * 1000;

std::string delta_line(std::string_view content)
{
    nlohmann::json chunk { { "choices", nlohmann::json::array({ { { "delta", { { "content", content } } } } }) } };
    return "data: " + chunk.dump() + "\n\n";
}

// `count` deltas of 20 bytes each, then "[DONE]".
std::string const& deltas_body(std::size_t count = k_deltas)
{
    static std::map<std::size_t, std::string> bodies;
    auto& body = bodies[count];
    if (body.empty()) {
        std::string content(k_delta_size, 'w');
        for (std::size_t i = 0; i < count; ++i) {
            content[0] = char('a' + i % 26);
            body += delta_line(content);
        }
        body += "data: [DONE]\n\n";
    }
    return body;
}

std::string const& long_line_body()
{
    static std::string body = delta_line(std::string(k_long_line, 'x')) + "data: [DONE]\n\n";
    return body;
}

void report(benchmark::State& state, std::size_t body_bytes, std::size_t tokens)
{
    state.SetBytesProcessed(std::int64_t(state.iterations() * body_bytes));
    state.counters["tokens"] = double(tokens);
    // Seconds per token, shown inverted: the time each token costs.
    state.counters["per_token"] = benchmark::Counter(double(state.iterations() * tokens), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void read_in_memory(benchmark::State& state, std::string const& body, std::size_t piece)
{
    std::size_t tokens = 0;
    for (auto _ : state) {
        tokens = 0;
        morvantix::StreamBodyReader reader(morvantix::ProviderRoute::OpenRouterChat, [&](std::string_view delta) {
            ++tokens;
            benchmark::DoNotOptimize(delta.data());
        });
        std::string_view view = body;
        for (std::size_t at = 0; at < view.size(); at += piece) {
            if (reader.feed(view.substr(at, piece)) != morvantix::StreamBodyReader::Outcome::Continue)
                break;
        }
        benchmark::DoNotOptimize(reader.reply().data());
    }
    report(state, body.size(), tokens);
}

// OpenAI's event for one increment, in the shape the provider doubles send.
std::string responses_delta_event(std::string_view delta)
{
    nlohmann::json data { { "type", "response.output_text.delta" }, { "item_id", "msg" }, { "output_index", 0 }, { "content_index", 0 },
        { "delta", delta } };
    return "event: response.output_text.delta\ndata: " + data.dump() + "\n\n";
}

constexpr std::size_t k_piece_text = 100'000;

// The same 100,000 characters of prose as `pieces` increments, then the end
// of the answer; with no pieces, the end alone (what every run shares).
std::string const& pieces_body(std::size_t pieces)
{
    static std::map<std::size_t, std::string> bodies;
    auto& body = bodies[pieces];
    if (!body.empty())
        return body;
    std::string text;
    constexpr std::string_view k_words[] = { "the ", "report ", "shows ", "that ", "our ", "quarterly ", "results ", "improved " };
    for (std::size_t i = 0; text.size() < k_piece_text; ++i)
        text += k_words[(i * 7) % std::size(k_words)];
    text.resize(k_piece_text);
    if (pieces > 0) {
        auto size = (text.size() + pieces - 1) / pieces;
        for (std::size_t at = 0; at < text.size(); at += size)
            body += responses_delta_event(std::string_view(text).substr(at, size));
    }
    nlohmann::json done { { "type", "response.completed" },
        { "response",
            { { "status", "completed" },
                { "output", nlohmann::json::array({ { { "type", "message" }, { "content", nlohmann::json::array({ { { "type", "output_text" }, { "text", text } } }) } } }) },
                { "usage", { { "input_tokens", 7 }, { "output_tokens", 25'000 }, { "total_tokens", 25'007 } } } } } };
    body += "event: response.completed\ndata: " + done.dump() + "\n\n";
    return body;
}

// A message as the channel writes it for the page: the message's text, and
// the envelope around it.
std::string channel_text(std::uint64_t channel, std::uint64_t index, morvantix::StreamMessage const& message)
{
    auto message_json = morvantix::stream_message_text(message);
    auto text = fmt::format(R"({{"channel":{},"index":{},"message":)", channel, index);
    text.reserve(text.size() + message_json.size() + 1);
    text += message_json;
    text += '}';
    return text;
}

// The core's part of a stream from memory: the body in pieces of the size
// the HTTP client hands over, through the reader, the outbox and each
// message's encoding as the channel sends it; the outbox's message is handed
// over as soon as it is sent. Returns the messages sent.
std::size_t read_and_send(std::string_view body)
{
    std::size_t messages = 0;
    std::function<void()> handed_over;
    auto outbox = std::make_shared<morvantix::StreamOutbox>([&](morvantix::StreamMessage message, std::function<void()> pushed) {
        auto text = channel_text(1, messages++, message);
        benchmark::DoNotOptimize(text.data());
        handed_over = std::move(pushed);
    });
    auto hand_over = [&] {
        if (auto pushed = std::exchange(handed_over, nullptr))
            pushed();
    };
    morvantix::StreamBodyReader reader(morvantix::ProviderRoute::OpenAiResponses, [&](std::string_view delta) {
        outbox->send(morvantix::StreamMessage { morvantix::StreamMessage::Token { std::string(delta) } });
        hand_over();
    });
    constexpr std::size_t k_transfer_piece = 16 * 1024;
    for (std::size_t at = 0; at < body.size(); at += k_transfer_piece) {
        if (reader.feed(body.substr(at, k_transfer_piece)) != morvantix::StreamBodyReader::Outcome::Continue)
            break;
    }
    outbox->send(morvantix::StreamMessage { morvantix::StreamMessage::Complete { reader.reply(), {} } });
    hand_over();
    return messages;
}

// 100,000 one-character increments beside the same text in 101 (goal: at
// most 2x), each timed alone in turn; the iteration time is the many's.
// Beside them the end of the answer alone (its event read, the Complete
// message sent), which both runs share.
void BM_CorePiecesBesideFew(benchmark::State& state)
{
    auto const& many = pieces_body(k_piece_text);
    auto const& few = pieces_body(101);
    auto const& end = pieces_body(0);
    using Clock = std::chrono::steady_clock;
    Clock::duration many_time {};
    Clock::duration few_time {};
    Clock::duration end_time {};
    for (auto _ : state) {
        auto started = Clock::now();
        benchmark::DoNotOptimize(read_and_send(few));
        auto middle = Clock::now();
        benchmark::DoNotOptimize(read_and_send(many));
        auto ended = Clock::now();
        benchmark::DoNotOptimize(read_and_send(end));
        few_time += middle - started;
        many_time += ended - middle;
        end_time += Clock::now() - ended;
        state.SetIterationTime(std::chrono::duration<double>(ended - middle).count());
    }
    auto runs = double(state.iterations());
    state.counters["few_ms"] = std::chrono::duration<double, std::milli>(few_time).count() / runs;
    state.counters["end_alone_ms"] = std::chrono::duration<double, std::milli>(end_time).count() / runs;
    state.counters["per_event_ns"] = std::chrono::duration<double, std::nano>(many_time).count() / runs / double(k_piece_text);
    state.counters["vs_101_pieces"] = std::chrono::duration<double>(many_time).count() / std::chrono::duration<double>(few_time).count();
    state.SetBytesProcessed(std::int64_t(state.iterations() * many.size()));
}

// A run against the provider double, entered in the registry.
morvantix::StreamRun loopback_run(test_support::ProviderDouble const& server, std::string provider = "openrouter")
{
    morvantix::StreamRun run;
    run.request_id = morvantix::make_request_id();
    run.cancel = std::make_shared<shell::http::Cancellation>();
    run.endpoints = { server.origin(), server.origin(), "https://maker.example" };
    run.options.provider = std::move(provider);
    run.options.model = "m";
    run.api_key = "k";
    run.prompt = "p";
    run.start = std::chrono::steady_clock::now();
    morvantix::ActiveStreamRegistry::global().insert(run.request_id, run.cancel);
    return run;
}

// The CPU time of the calling thread.
std::chrono::nanoseconds thread_cpu()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// What one stream over the loopback cost: from the request to its end, and
// the transfer thread's CPU from the head (for the stream task, from its
// first message) to the end.
struct LoopbackCost {
    std::chrono::steady_clock::duration wall {};
    std::chrono::nanoseconds cpu {};
    std::size_t messages { 0 };
    bool complete { false };
};

// A stream of `body` (written by the double at once) through the stream
// task, the outbox and each message's encoding as the channel makes it.
LoopbackCost core_over_loopback(test_support::ProviderDouble& server, std::string const& body)
{
    server.queue(test_support::ScriptedReply::stream({ body }));
    auto run = loopback_run(server, "openai");

    LoopbackCost cost;
    std::optional<std::chrono::nanoseconds> cpu_start;
    std::function<void()> handed_over;
    auto outbox = std::make_shared<morvantix::StreamOutbox>([&](morvantix::StreamMessage message, std::function<void()> pushed) {
        auto text = channel_text(1, cost.messages++, message);
        benchmark::DoNotOptimize(text.data());
        handed_over = std::move(pushed);
    });
    std::promise<void> ended;
    auto done = ended.get_future();
    auto started = std::chrono::steady_clock::now();
    morvantix::run_llm_stream(std::move(run), [&](morvantix::StreamMessage message) {
        if (!cpu_start)
            cpu_start = thread_cpu();
        bool terminal = message.is_terminal();
        if (terminal)
            cost.complete = std::holds_alternative<morvantix::StreamMessage::Complete>(message.value);
        outbox->send(std::move(message));
        if (auto pushed = std::exchange(handed_over, nullptr))
            pushed();
        if (terminal)
            cost.cpu = thread_cpu() - *cpu_start;
    }, morvantix::ActiveStreamRegistry::global(), [&ended] { ended.set_value(); });
    done.wait();
    cost.wall = std::chrono::steady_clock::now() - started;
    return cost;
}

// The same body read by the HTTP client into a callback that drops it: what
// receiving the bytes alone costs.
LoopbackCost receive_over_loopback(test_support::ProviderDouble& server, std::string const& body)
{
    server.queue(test_support::ScriptedReply::stream({ body }));
    shell::http::Request request;
    request.url = server.origin() + "/v1/responses";
    request.body = "{}";
    LoopbackCost cost;
    std::chrono::nanoseconds cpu_start {};
    std::promise<void> ended;
    auto done = ended.get_future();
    auto started = std::chrono::steady_clock::now();
    shell::http::Client().start(std::move(request),
        shell::http::Handlers {
            [&](shell::http::Head const&) {
                cpu_start = thread_cpu();
                return shell::http::Flow::Continue;
            },
            [&](std::string_view bytes) {
                benchmark::DoNotOptimize(bytes.data());
                return shell::http::Flow::Continue;
            },
            [&](std::expected<void, std::string> outcome) {
                cost.cpu = thread_cpu() - cpu_start;
                cost.complete = outcome.has_value();
                ended.set_value();
            },
        });
    done.wait();
    cost.wall = std::chrono::steady_clock::now() - started;
    return cost;
}

// The core's part of 100,000 one-character increments over the loopback
// (the double's bytes written at once) beside the same text in 101 (goal: at
// most 2x), and beside the HTTP client receiving the same bytes into a
// callback that drops them. Each timed alone in turn; the iteration time is
// the many's. The CPU figures are the transfer thread's, head to end.
void BM_CoreLoopbackPiecesBesideFew(benchmark::State& state)
{
    auto const& many = pieces_body(k_piece_text);
    auto const& few = pieces_body(101);
    test_support::ProviderDouble server;
    LoopbackCost many_cost, few_cost, received_cost;
    std::size_t messages = 0;
    auto add = [](LoopbackCost& sum, LoopbackCost const& one) {
        sum.wall += one.wall;
        sum.cpu += one.cpu;
    };
    for (auto _ : state) {
        auto few_run = core_over_loopback(server, few);
        auto many_run = core_over_loopback(server, many);
        auto received = receive_over_loopback(server, many);
        if (!few_run.complete || !many_run.complete || !received.complete) {
            state.SkipWithError("a stream did not complete");
            break;
        }
        add(few_cost, few_run);
        add(many_cost, many_run);
        add(received_cost, received);
        messages = many_run.messages;
        state.SetIterationTime(std::chrono::duration<double>(many_run.wall).count());
    }
    auto runs = double(state.iterations());
    using Milli = std::chrono::duration<double, std::milli>;
    state.counters["few_ms"] = Milli(few_cost.wall).count() / runs;
    state.counters["received_ms"] = Milli(received_cost.wall).count() / runs;
    state.counters["messages"] = double(messages);
    state.counters["vs_101_pieces"] = Milli(many_cost.wall).count() / Milli(few_cost.wall).count();
    state.counters["cpu_vs_101"] = Milli(many_cost.cpu).count() / Milli(few_cost.cpu).count();
    state.counters["cpu_ms"] = Milli(many_cost.cpu).count() / runs;
    state.counters["few_cpu_ms"] = Milli(few_cost.cpu).count() / runs;
    state.counters["received_cpu_ms"] = Milli(received_cost.cpu).count() / runs;
    state.counters["received_vs_101"] = Milli(received_cost.cpu).count() / Milli(few_cost.cpu).count();
    state.SetBytesProcessed(std::int64_t(state.iterations() * many.size()));
}

// The stream task end to end; the sink encodes each message as the channel would.
void read_over_loopback(benchmark::State& state, std::string const& body, std::size_t piece)
{
    test_support::ProviderDouble server;
    test_support::ScriptedReply reply = test_support::ScriptedReply::stream({});
    reply.write_in_pieces(body, piece);
    server.set_default(reply);
    std::size_t tokens = 0;
    for (auto _ : state) {
        tokens = 0;
        auto run = loopback_run(server);
        bool complete = false;
        std::promise<void> ended;
        auto done = ended.get_future();
        morvantix::run_llm_stream(std::move(run), [&](morvantix::StreamMessage message) {
            auto json = morvantix::stream_message_text(message);
            benchmark::DoNotOptimize(json.data());
            if (message.is_terminal())
                complete = std::holds_alternative<morvantix::StreamMessage::Complete>(message.value);
            else
                ++tokens;
        }, morvantix::ActiveStreamRegistry::global(), [&ended] { ended.set_value(); });
        done.wait();
        if (!complete)
            state.SkipWithError("the stream did not complete");
    }
    report(state, body.size(), tokens);
}

// Starts the run; the future is ready once it has sent its last message.
std::future<void> start_run(morvantix::StreamRun run)
{
    auto ended = std::make_shared<std::promise<void>>();
    auto done = ended->get_future();
    morvantix::run_llm_stream(std::move(run), [](morvantix::StreamMessage) { }, morvantix::ActiveStreamRegistry::global(),
        [ended] { ended->set_value(); });
    return done;
}

// The time from cancel_llm to the run's end while the provider stalls in the
// body; beside it, a whole stream of one delta, request to Complete.
void BM_LoopbackCancelWhileStalled(benchmark::State& state)
{
    test_support::ProviderDouble server;
    auto stalled = test_support::ScriptedReply::stream({ delta_line("a") });
    stalled.stall();
    auto whole = test_support::ScriptedReply::stream({ delta_line("a"), "data: [DONE]\n\n" });
    using Clock = std::chrono::steady_clock;
    Clock::duration cancels {};
    Clock::duration round_trips {};
    std::size_t stalls = 0;
    for (auto _ : state) {
        server.queue(whole);
        auto started = Clock::now();
        start_run(loopback_run(server)).wait();
        round_trips += Clock::now() - started;

        server.queue(stalled);
        auto run = loopback_run(server);
        auto id = run.request_id;
        auto ended = start_run(std::move(run));
        if (!server.wait_for_stalls(++stalls)) {
            state.SkipWithError("the provider double never stalled");
            break;
        }
        auto cancelled = Clock::now();
        morvantix::ActiveStreamRegistry::global().cancel(id);
        ended.wait();
        auto took = Clock::now() - cancelled;
        cancels += took;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
    }
    auto runs = double(state.iterations());
    auto cancel_ms = std::chrono::duration<double, std::milli>(cancels).count() / runs;
    auto round_trip_ms = std::chrono::duration<double, std::milli>(round_trips).count() / runs;
    state.counters["round_trip_ms"] = round_trip_ms;
    state.counters["cancel_vs_round_trip"] = cancel_ms / round_trip_ms;
}

void BM_ReaderDeltasOneWrite(benchmark::State& state) { read_in_memory(state, deltas_body(), deltas_body().size()); }
void BM_ReaderDeltasOneByteWrites(benchmark::State& state) { read_in_memory(state, deltas_body(std::size_t(state.range(0))), 1); }
void BM_ReaderLongLine1KWrites(benchmark::State& state) { read_in_memory(state, long_line_body(), 1024); }
void BM_LoopbackDeltasOneWrite(benchmark::State& state) { read_over_loopback(state, deltas_body(), deltas_body().size()); }
void BM_LoopbackDeltasOneByteWrites(benchmark::State& state) { read_over_loopback(state, deltas_body(std::size_t(state.range(0))), 1); }
void BM_LoopbackLongLine1KWrites(benchmark::State& state) { read_over_loopback(state, long_line_body(), 1024); }


} // namespace

BENCHMARK(BM_ReaderDeltasOneWrite)->Unit(benchmark::kMillisecond);
// A quarter of the answer as well: the time per byte must not grow with the size.
BENCHMARK(BM_ReaderDeltasOneByteWrites)->Unit(benchmark::kMillisecond)->Arg(k_deltas / 4)->Arg(k_deltas);
BENCHMARK(BM_ReaderLongLine1KWrites)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorePiecesBesideFew)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_CoreLoopbackPiecesBesideFew)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_LoopbackDeltasOneWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoopbackDeltasOneByteWrites)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Arg(k_deltas / 4)->Arg(k_deltas);
BENCHMARK(BM_LoopbackLongLine1KWrites)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoopbackCancelWhileStalled)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

BENCHMARK_MAIN();
