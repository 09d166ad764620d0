#pragma once
// Standard output captured for part of a case, released however the case ends: a failed ASSERT returns from the case
// with the capture still open, and gtest then writes the failure, the next cases and its summary into it, or stops
// the run at the next capture ("Only one stdout capturer can exist at a time").
#include <gtest/gtest.h>

#include <string>

namespace plix::testing {

class CapturedStdout {
public:
    CapturedStdout() { ::testing::internal::CaptureStdout(); }
    ~CapturedStdout() {
        if (open_) ::testing::internal::GetCapturedStdout();
    }
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;

    // What was printed since the capture began; the capture ends.
    std::string take() {
        open_ = false;
        return ::testing::internal::GetCapturedStdout();
    }

private:
    bool open_ = true;
};

}  // namespace plix::testing
