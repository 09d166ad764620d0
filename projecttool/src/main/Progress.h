#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "projecttool/src/style/Prompt.h"

// Progress steps of `new` and its closing summary.
namespace quandor::newapp {

// "532.1ms" below one second, "12.48s" from one second on.
std::string elapsed_text(std::chrono::nanoseconds elapsed);

// One progress step: a spinner with the running text while it runs on a terminal, then one completion line.
class ProgressStep {
public:
    explicit ProgressStep(std::string_view running);
    ~ProgressStep();
    void succeed(std::string_view completion);
    void fail();

private:
    std::chrono::steady_clock::time_point start_;
    std::unique_ptr<prompt::Spinner> spinner_;
    std::string connector_;
    bool first_item_ = false;
    bool done_ = false;
};

// Runs the operation as one step and returns its result; the caller decides what a failure means.
template <class Operation>
auto progress_step(std::string_view running, std::string_view completion, Operation&& operation) {
    ProgressStep step(running);
    auto result = operation();
    if (result)
        step.succeed(completion);
    else
        step.fail();
    return result;
}

void print_summary(const std::vector<std::string>& commands, std::string_view documentation_line,
                   std::string_view documentation_address);

}  // namespace quandor::newapp
