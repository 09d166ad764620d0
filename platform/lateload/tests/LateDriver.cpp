// Calls into the late-bound fixture library from a fresh process, as the mode on its command line says, and
// prints what it saw; the tests read its output and exit status.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/lateload/tests/Fixture.h"

namespace {

bool loaded() {
    void* handle = ::dlopen("liblateload_fixture.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

// Every kind of argument passing, and what each call must answer.
int wrongCalls() {
    int wrong = 0;
    if (late_fixture_sum(1, 2, 3, 4, 5, 6, 7, 8) != 87654321) ++wrong;
    if (late_fixture_mix(1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 8, 9, 7) != 11205.0) ++wrong;
    if (late_fixture_varsum(7, 1L, 2L, 3L, 4L, 5L, 6L, 7L) != 1636) ++wrong;
    if (late_fixture_vardoubles(9, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0) != 1013.0) ++wrong;
    LateFixtureBig big = late_fixture_big(7);
    for (long i = 0; i < 6; ++i)
        if (big.values[i] != 7 * (i + 1)) ++wrong;
    return wrong;
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "calls") == 0) {
        std::printf("loaded before: %d\n", loaded());
        int wrong = wrongCalls();
        std::printf("wrong answers: %d\n", wrong);
        std::printf("loaded after: %d\n", loaded());
        return 0;
    }
    if (std::strcmp(mode, "race") == 0) {
        // Many threads make their first calls at once: each must get right answers, none a half-bound table.
        std::atomic<int> ready{0}, wrong{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 16; ++t)
            threads.emplace_back([&] {
                ++ready;
                while (!go.load()) {}
                wrong += wrongCalls();
            });
        while (ready.load() < 16) {}
        go = true;
        for (auto& thread : threads) thread.join();
        std::printf("wrong answers: %d\n", wrong.load());
        return 0;
    }
    if (std::strcmp(mode, "missing") == 0) return int(late_missing_call());
    if (std::strcmp(mode, "absent") == 0) return int(late_fixture_absent());
    std::fprintf(stderr, "usage: lateload_driver calls|race|missing|absent\n");
    return 2;
}
