// What the bridge's request reader costs per byte as a peer's head grows: a
// flood of blank lines and a long header, each arriving in small reads. A
// reader that rescans what it holds grows with the square of the size.
#include "http.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using shell::headless::HttpLimits;
using shell::headless::HttpRequestReader;
using shell::headless::ParseState;

constexpr std::size_t k_read_size = 512;

void read_in_small_pieces(benchmark::State& state, std::string const& bytes)
{
    HttpLimits limits { bytes.size() + 1, 0 };
    for (auto _ : state) {
        HttpRequestReader reader(limits);
        for (std::size_t at = 0; at < bytes.size(); at += k_read_size) {
            reader.append(std::string_view(bytes).substr(at, k_read_size));
            auto parse = reader.next();
            benchmark::DoNotOptimize(parse.state);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.SetComplexityN(static_cast<std::int64_t>(bytes.size()));
}

void blank_lines(benchmark::State& state)
{
    std::string bytes;
    while (bytes.size() < static_cast<std::size_t>(state.range(0)))
        bytes += "\r\n";
    read_in_small_pieces(state, bytes);
}

void long_header(benchmark::State& state)
{
    std::string bytes = "GET / HTTP/1.1\r\nHost: a\r\nX-Long: ";
    bytes += std::string(static_cast<std::size_t>(state.range(0)), 'x');
    read_in_small_pieces(state, bytes);
}

} // namespace

BENCHMARK(blank_lines)->RangeMultiplier(4)->Range(16 << 10, 4 << 20)->Complexity();
BENCHMARK(long_header)->RangeMultiplier(4)->Range(16 << 10, 4 << 20)->Complexity();

BENCHMARK_MAIN();
