// Matching cost of the command router against a hash-map lookup of the same names, and the heap allocations
// of one match.
#include <cstdlib>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/router.hpp"
#include "bench_support.hpp"

void* operator new(std::size_t n) {
    tw::bench::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The names as pages send them: owned strings, a miss among them now and then.
std::vector<std::string> sample_names() {
    std::vector<std::string> names;
    for (const auto& c : tw::app::command_table()) names.emplace_back(c.name);
    names.emplace_back("dictate_is_activ3");
    names.emplace_back("plugin:event|listen");
    return names;
}

void BM_router_match(benchmark::State& state) {
    auto names = sample_names();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tw::app::find_command(names[i]));
        if (++i == names.size()) i = 0;
    }
}

void BM_unordered_map_match(benchmark::State& state) {
    auto names = sample_names();
    std::unordered_map<std::string, tw::app::Handler> map;
    for (const auto& c : tw::app::command_table()) map.emplace(std::string(c.name), c.handler);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(names[i]));
        if (++i == names.size()) i = 0;
    }
}

BENCHMARK(BM_router_match);
BENCHMARK(BM_unordered_map_match);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tw::bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto names = sample_names();
    long before = tw::bench::allocations.load();
    for (int round = 0; round < 1000; ++round)
        for (const auto& n : names) benchmark::DoNotOptimize(tw::app::find_command(n));
    long per_match = (tw::bench::allocations.load() - before) / (1000 * static_cast<long>(names.size()));

    double ratio = reporter.times["BM_router_match"] / reporter.times["BM_unordered_map_match"];
    std::printf("router match / unordered_map match: %.2f (goal <= 1.0)\n", ratio);
    std::printf("allocations per match: %ld (goal 0)\n", per_match);
    benchmark::Shutdown();
    return 0;
}
