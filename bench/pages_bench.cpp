// What one page load costs the page protocol: index.html with its policy, the
// main window's bundle and the largest bundle, each decompressed afresh per request.
#include <shell/pages.hpp>

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

namespace {

constexpr std::string_view configured_csp
    = "default-src 'self' asset: http://asset.localhost https://asset.localhost; script-src 'self'; "
      "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: asset: http://asset.localhost "
      "https://asset.localhost; font-src 'self' data: asset: http://asset.localhost https://asset.localhost; "
      "connect-src 'self' ipc: http://ipc.localhost https://ipc.localhost https://www.morvantix.com "
      "https://openrouter.ai; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";

// The .js key under /assets/ that starts with the bundle's name and a hyphen.
std::string bundle_key(std::string_view name)
{
    std::string prefix = "/assets/" + std::string(name) + "-";
    for (auto const& asset : shell::builtin_embedded_set().assets()) {
        if (asset.key.starts_with(prefix) && asset.key.ends_with(".js"))
            return std::string(asset.key);
    }
    return {};
}

void serve(benchmark::State& state, std::string const& request)
{
    auto const& set = shell::builtin_embedded_set();
    if (request.empty() || !set.find(shell::resolve_request_key(request, set))) {
        state.SkipWithError("not in the embedded set");
        return;
    }
    std::size_t served = 0;
    std::size_t stored = set.find(shell::resolve_request_key(request, set))->brotli.size();
    for (auto _ : state) {
        auto response = shell::serve_page(request, set, configured_csp);
        served = response.body.size();
        benchmark::DoNotOptimize(response);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * served));
    state.counters["served_bytes"] = static_cast<double>(served);
    state.counters["stored_bytes"] = static_cast<double>(stored);
}

void BM_ServeIndex(benchmark::State& state) { serve(state, "/"); }
void BM_ServeMainBundle(benchmark::State& state) { serve(state, bundle_key("main")); }
// The user-interface runtime every page loads, the largest file of the set.
void BM_ServeEventBundle(benchmark::State& state) { serve(state, bundle_key("event")); }
void BM_ResolveFallback(benchmark::State& state)
{
    auto const& set = shell::builtin_embedded_set();
    for (auto _ : state)
        benchmark::DoNotOptimize(shell::resolve_request_key("/no/such/page", set));
}

BENCHMARK(BM_ServeIndex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeMainBundle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeEventBundle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResolveFallback)->Unit(benchmark::kNanosecond);

} // namespace

BENCHMARK_MAIN();
