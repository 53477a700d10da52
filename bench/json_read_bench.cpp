// Reading JSON where outside input reaches it (store files, the control
// endpoint, provider replies): read_json beside Json::parse of the same text,
// for one object of n keys and for an ordinary document. The time per byte of
// read_json must stay flat as the object widens (compare the sizes); the
// plain parse looks each key up by scanning its object.
#include <shell/json.hpp>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

namespace {

std::string wide_object(std::size_t keys)
{
    std::string text = "{";
    for (std::size_t i = 0; i < keys; ++i)
        text += fmt::format(R"({}"key{}":{})", i ? "," : "", i, i);
    return text + "}";
}

std::string settings_like(std::size_t prompts)
{
    std::string text = R"({"theme":"dark","language":"en","schema_version":1,"prompts":[)";
    for (std::size_t i = 0; i < prompts; ++i)
        text += fmt::format(R"({}{{"id":"p{}","name":"Prompt {}","shortcut":null,"showDiff":true,"order":{}}})",
            i ? "," : "", i, i, i);
    return text + "]}";
}

template<std::string (*Make)(std::size_t), bool Linear>
void read(benchmark::State& state)
{
    std::string const text = Make(std::size_t(state.range(0)));
    for (auto _ : state) {
        if constexpr (Linear)
            benchmark::DoNotOptimize(shell::read_json(text));
        else
            benchmark::DoNotOptimize(shell::Json::parse(text));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
    state.counters["text_KB"] = double(text.size()) / 1000;
}

void BM_ReadJson_WideObject(benchmark::State& state) { read<wide_object, true>(state); }
void BM_PlainParse_WideObject(benchmark::State& state) { read<wide_object, false>(state); }
void BM_ReadJson_Ordinary(benchmark::State& state) { read<settings_like, true>(state); }
void BM_PlainParse_Ordinary(benchmark::State& state) { read<settings_like, false>(state); }

BENCHMARK(BM_ReadJson_WideObject)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainParse_WideObject)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJson_Ordinary)->Arg(10)->Arg(1'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainParse_Ordinary)->Arg(10)->Arg(1'000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
