// Shared by the benchmarks: a reporter that keeps each run's time per iteration so that ratios of ours against
// a reference measured in the same run can be printed at the end, and a count of heap allocations.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>

namespace tw::bench {

inline std::atomic<long> allocations{0};

class KeepingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace tw::bench
