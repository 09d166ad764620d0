#pragma once
// Another thread that keeps forking children which run on without exec, as a library's or a test's children may:
// each holds a copy of every descriptor this process had at its fork. The children only sleep (async-signal-safe)
// and end with the thread, or when this object goes.
#include <csignal>
#include <ctime>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace plix::testing {

class ForkingHolders {
public:
    ForkingHolders()
        : thread_([this] {
              while (running_.load()) {
                  const pid_t child = holders_.size() < 400 ? ::fork() : -1;
                  if (child == 0) {
                      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                      for (;;) {
                          const timespec second{1, 0};
                          ::nanosleep(&second, nullptr);
                      }
                  }
                  if (child > 0) holders_.push_back(child);
                  if (child < 0) {
                      const timespec pause{0, 1'000'000};
                      ::nanosleep(&pause, nullptr);
                  }
              }
          }) {}
    ~ForkingHolders() {
        running_ = false;
        thread_.join();
        for (pid_t holder : holders_) ::kill(holder, SIGKILL);
        for (pid_t holder : holders_) ::waitpid(holder, nullptr, 0);
    }
    ForkingHolders(const ForkingHolders&) = delete;
    ForkingHolders& operator=(const ForkingHolders&) = delete;

private:
    std::atomic<bool> running_{true};
    std::vector<pid_t> holders_;
    std::thread thread_;
};

}  // namespace plix::testing
