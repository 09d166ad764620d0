#pragma once
// The console reporter that also keeps each benchmark's adjusted wall time, for the ratios a bench prints.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "bench/support/LoadConsoleReporter.h"

namespace plixbench {

class RatioReporter : public LoadConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        LoadConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace plixbench
