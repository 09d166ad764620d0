#pragma once
// The console reporter whose every benchmark line ends with the machine's load when it was printed, and the run
// of the benchmarks through it.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "bench/support/MachineLoad.h"

// libbenchmark 1.7 exports these without declaring them: the format flag, and the options its own console
// reporter is made with (--benchmark_color, --benchmark_counters_tabular).
namespace benchmark {
extern std::string FLAGS_benchmark_format;
namespace internal {
ConsoleReporter::OutputOptions GetOutputOptions(bool force_no_color);
}  // namespace internal
}  // namespace benchmark

namespace plixbench {

class LoadConsoleReporter : public benchmark::ConsoleReporter {
public:
    bool ReportContext(const Context& context) override {
        // The flags are read here, after benchmark::Initialize has parsed them.
        output_options_ = benchmark::internal::GetOutputOptions(false);
        return ConsoleReporter::ReportContext(context);
    }

protected:
    void PrintRunData(const Run& run) override {
        Run labelled = run;
        const std::string load = machineLoadText();
        labelled.report_label = labelled.report_label.empty() ? load : labelled.report_label + " " + load;
        ConsoleReporter::PrintRunData(labelled);
    }
};

// Runs the benchmarks benchmark::Initialize selected, through the load reporter unless another format was asked.
inline std::size_t runBenchmarks() {
    if (benchmark::FLAGS_benchmark_format != "console") return benchmark::RunSpecifiedBenchmarks();
    LoadConsoleReporter reporter;
    return benchmark::RunSpecifiedBenchmarks(&reporter);
}

// What BENCHMARK_MAIN does, through runBenchmarks.
inline int benchmarkMain(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    runBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace plixbench
