#pragma once
// A full disk for the files this process writes while it stands: past the limit a write is cut short or fails
// (EFBIG), as it would on a full disk; the signal that would end the process is ignored meanwhile. The limit and the
// signal's handling are the process's: a case holds one only around the step it judges.
#include <sys/resource.h>

#include <csignal>

namespace plix::testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        held_ = ::getrlimit(RLIMIT_FSIZE, &before_) == 0;
        signal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before_;
        small.rlim_cur = bytes;
        held_ = held_ && ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() {
        if (held_) ::setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // Whether the limit holds (false: the step would write as usual).
    bool holds() const { return held_; }

private:
    rlimit before_{};
    void (*signal_)(int) = SIG_DFL;
    bool held_ = false;
};

}  // namespace plix::testing
