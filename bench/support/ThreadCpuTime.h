#pragma once
// The CPU time the calling thread has used, for benchmarks that weigh two pieces of work measured in one run.
#include <ctime>

namespace plixbench {

inline double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

}  // namespace plixbench
