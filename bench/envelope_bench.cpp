// What reading a call costs, duplicate-key check included, beside a plain
// parse of the same text into the same ordered JSON as the reference: a
// 50,000-character key holding n copies of "a" (10,000 copies make 110 KB),
// many keys twice each under a long key (refused), one object with n keys,
// and an ordinary call. The time per byte must stay flat as the messages grow:
// compare the figures across sizes. The plain parse of wide objects is not
// linear (an ordered object looks keys up by scanning); the reading must be.
#include <shell/envelope.hpp>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

namespace {

std::string one_key_many_times(std::size_t copies)
{
    std::string text = R"({"id":1,"cmd":"x","args":{")" + std::string(50'000, 'k') + R"(":{)";
    for (std::size_t i = 0; i < copies; ++i)
        text += i ? R"(,"a":1)" : R"("a":1)";
    return text + "}}}";
}

std::string many_keys_twice(std::size_t keys)
{
    std::string text = R"({"id":1,"cmd":"x","args":{")" + std::string(5'000, 'k') + R"(":{)";
    for (std::size_t i = 0; i < keys; ++i)
        text += fmt::format(R"({}"k{}":1,"k{}":2)", i ? "," : "", i, i);
    return text + "}}}";
}

std::string wide_object(std::size_t keys)
{
    std::string text = R"({"id":1,"cmd":"x","args":{)";
    for (std::size_t i = 0; i < keys; ++i)
        text += fmt::format(R"({}"key{}":{})", i ? "," : "", i, i);
    return text + "}}";
}

std::string ordinary_call(std::size_t prompts)
{
    std::string text = R"({"id":1,"cmd":"update_tray_prompts","args":{"prompts":[)";
    for (std::size_t i = 0; i < prompts; ++i)
        text += fmt::format(R"({}{{"id":"p{}","name":"Prompt {}","use_selected_text":true,"minimal_mode":false}})",
            i ? "," : "", i, i);
    return text + "]}}";
}

template<std::string (*Make)(std::size_t)>
void read_call(benchmark::State& state)
{
    std::string const text = Make(std::size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(shell::parse_call_envelope(text));
    state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
    state.counters["message_KB"] = double(text.size()) / 1000;
}

template<std::string (*Make)(std::size_t)>
void plain_parse(benchmark::State& state)
{
    std::string const text = Make(std::size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(shell::Json::parse(text));
    state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
    state.counters["message_KB"] = double(text.size()) / 1000;
}

void BM_ReadCall_OneKeyManyTimes(benchmark::State& state) { read_call<one_key_many_times>(state); }
void BM_PlainParse_OneKeyManyTimes(benchmark::State& state) { plain_parse<one_key_many_times>(state); }
void BM_ReadCall_ManyKeysTwice(benchmark::State& state) { read_call<many_keys_twice>(state); }
void BM_PlainParse_ManyKeysTwice(benchmark::State& state) { plain_parse<many_keys_twice>(state); }
void BM_ReadCall_WideObject(benchmark::State& state) { read_call<wide_object>(state); }
void BM_PlainParse_WideObject(benchmark::State& state) { plain_parse<wide_object>(state); }
void BM_ReadCall_Ordinary(benchmark::State& state) { read_call<ordinary_call>(state); }
void BM_PlainParse_Ordinary(benchmark::State& state) { plain_parse<ordinary_call>(state); }

// 10,000 copies are the 110 KB message, 55,000 the 380 KB one.
BENCHMARK(BM_ReadCall_OneKeyManyTimes)->Arg(10'000)->Arg(55'000)->Arg(220'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainParse_OneKeyManyTimes)->Arg(10'000)->Arg(55'000)->Arg(220'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCall_ManyKeysTwice)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainParse_ManyKeysTwice)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCall_WideObject)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainParse_WideObject)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCall_Ordinary)->Arg(10)->Arg(1'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainParse_Ordinary)->Arg(10)->Arg(1'000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
