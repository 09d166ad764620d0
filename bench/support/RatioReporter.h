#pragma once
// The console report of a benchmark run that also keeps each benchmark's wall time per iteration, so the run can
// print the ratio of two of them measured side by side.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace plixbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace plixbench
