// What reading a model stream costs: the reader alone on bodies held in memory,
// and the whole path (loopback provider double, HTTP client, reader, messages)
// for a 1 MB answer as 50,000 deltas in one write and in 1-byte writes, and one
// 10 MB data line in 1 KB writes. The reader must stay linear however the body
// is cut; compare the 1-byte figures with the one-write figures. And how soon a
// cancel ends a stream whose provider has gone silent (goal: within 100 ms),
// beside a whole short stream over the same loopback.
#include "../tests/unit/support/provider_double.hpp"

#include <llm/commands.hpp>
#include <llm/stream_reader.hpp>
#include <llm/stream_registry.hpp>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <future>
#include <map>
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

// A run against the provider double, entered in the registry.
morvantix::StreamRun loopback_run(test_support::ProviderDouble const& server)
{
    morvantix::StreamRun run;
    run.request_id = morvantix::make_request_id();
    run.cancel = std::make_shared<shell::http::Cancellation>();
    run.endpoints = { server.origin(), server.origin(), "https://maker.example" };
    run.options.provider = "openrouter";
    run.options.model = "m";
    run.api_key = "k";
    run.prompt = "p";
    run.start = std::chrono::steady_clock::now();
    morvantix::ActiveStreamRegistry::global().insert(run.request_id, run.cancel);
    return run;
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
            auto json = morvantix::stream_message_json(message).dump();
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
BENCHMARK(BM_LoopbackDeltasOneWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoopbackDeltasOneByteWrites)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Arg(k_deltas / 4)->Arg(k_deltas);
BENCHMARK(BM_LoopbackLongLine1KWrites)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoopbackCancelWhileStalled)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

BENCHMARK_MAIN();
