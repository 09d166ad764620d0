// A small program that drives the tool's prompts, progress steps and summary, so tests can run them in a
// pseudo-terminal exactly as `new` will.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "projecttool/src/main/NewCommand.h"
#include "projecttool/src/main/Progress.h"
#include "projecttool/src/style/PromptTheme.h"
#include "projecttool/src/style/Style.h"

using namespace quandor;

namespace {

// One line from standard input: lets a test decide when an operation ends.
Result<int> wait_for_line() {
    std::string line;
    // End of input counts as a failure, so the step can't wait forever once standard input is
    // closed.
    if (!std::getline(std::cin, line)) return fail("no line");
    if (line == "fail") return fail("the operation failed");
    return 0;
}

// `ok` and `fail` end the step at once; any other word makes it wait for a line from the test.
Result<int> run_step(const std::string& spec, const std::string& running, const std::string& completion) {
    return newapp::progress_step(running, completion, [&]() -> Result<int> {
        if (spec == "ok") return 0;
        // The text has two lines, so tests can see that an error is printed in full.
        if (spec == "fail") return fail("couldn't run `npm install`\nnpm ERR! missing script");
        return wait_for_line();
    });
}

// Shared ending of the commands. The cursor comes back before the timeline is closed, and the
// tests compare the bytes in that order. Returning the status lets callers write `return
// finish(n)`.
int finish(int status) {
    style::show_cursor();
    style::close_timeline();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before any prompt or step is drawn, since the commands below rely on the
    // installed theme.
    style::install_prompt_theme();
    std::vector<std::string> args(argv + 1, argv + argc);
    // Status 2 stands for a wrong call, with no command here or an unknown one at the end.
    if (args.empty()) return 2;
    const std::string& command = args[0];

    if (command == "steps") {
        // steps <ok|fail|line> <running> <completion> ...
        for (std::size_t i = 1; i + 2 < args.size(); i += 3) {
            // Arguments are taken three at a time; an incomplete last group is not run.
            auto result = run_step(args[i], args[i + 1], args[i + 2]);
            // The first failure ends the run, so later steps never start.
            if (!result) {
                style::print_error(result.error().render());
                return finish(1);
            }
        }
        return finish(0);
    }
    if (command == "finish") {
        // finish <rust|go> <dir>: the npm and compile steps after a starter is unpacked
        auto language = args.at(1) == "rust" ? newapp::Language::Rust : newapp::Language::Go;
        // Any language word other than `rust` was taken as Go.
        auto done = newapp::install_and_compile(language, args.at(2));
        if (!done) style::print_error(done.error().render());
        return finish(done ? 0 : 1);
    }
    if (command == "summary") {
        newapp::print_summary({"cd " + args.at(1), "quandor migrate", "quandor dev"},
                              "Check out the documentation:", "https://docs.quandor.dev/rust");
        return finish(0);
    }
    if (command == "confirm") {
        // The preselected answer is yes only when the third argument is exactly `yes`; without it,
        // no is preselected.
        auto answer = style::confirm(args.at(1), args.size() > 2 && args[2] == "yes");
        // Cancelling gives 1 and any other failure 3, so a test can tell them apart by status.
        if (!answer) return finish(answer.error().is(ErrorKind::Cancelled) ? 1 : 3);
        // Answers go to standard output, away from the drawing on standard error, so tests can
        // compare them exactly.
        std::printf("%s\n", *answer ? "yes" : "no");
        return finish(0);
    }
    if (command == "select") {
        std::vector<prompt::Choice> choices;
        // The choices start at argument 2, and the first of them carries the hint.
        for (std::size_t i = 2; i < args.size(); ++i) choices.push_back({args[i], i == 2 ? "recommended" : ""});
        auto choice = prompt::select(args.at(1), choices);
        if (!choice) return finish(1);
        std::printf("%zu\n", *choice);
        return finish(0);
    }
    if (command == "input") {
        prompt::InputOptions options{.placeholder = "example-app",
                                     .validate = [](const std::string& value) -> std::optional<std::string> {
                                         // A returned text refuses the answer and is shown as the
                                         // reason; `nullopt` accepts it.
                                         if (value.find(' ') != std::string::npos) return "No spaces, please.";
                                         return std::nullopt;
                                     }};
        auto text = prompt::input(args.at(1), options);
        if (!text) return finish(1);
        std::printf("%s\n", text->c_str());
        return finish(0);
    }
    return 2;
}
