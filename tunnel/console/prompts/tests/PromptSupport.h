/*
 * Runs prompts against memory instead of a terminal. Harness::env builds an Env whose In pops one
 * scripted entry per read, whose Stty logs its argument string and whose Out gathers the drawn
 * text in a RecordingOutput. Keys, stty log and output sit behind shared_ptr, so the callbacks
 * stay valid on their own and a test can inspect the results once the prompt returns. lastFrame
 * cuts the gathered text down to the final drawing.
 */
#pragma once
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tunnel/console/prompts/Prompt.h"

// A recording output, a scripted key source and a recording stty for driving prompts without a terminal.
namespace ravlin::console::prompts::testing {

class RecordingOutput : public Output {
public:
    console::Formatter* Formatter() override { return formatter ? &*formatter : nullptr; }
    bool IsDecorated() const override { return decorated; }
    int NewLinesWritten() const override { return newLines; }
    ErrorPtr Write(std::string_view text, bool newline, int options) override {
        std::lock_guard lock(mutex);
        // A failed write leaves both written and writes as they were.
        if (failWrites) return newError("write failed");
        written += text;
        if (newline) written += "\n";
        writes.push_back({std::string(text), options});
        return nullptr;
    }

    // What was written so far; safe while a spinner's task writes.
    std::string text() {
        std::lock_guard lock(mutex);
        return written;
    }

    struct write {
        std::string text;
        int options;
    };
    std::string written;
    std::vector<write> writes;
    bool decorated = false;
    int newLines = 1;
    bool failWrites = false;
    std::optional<console::Formatter> formatter;
    std::mutex mutex;
};

struct Harness {
    std::shared_ptr<RecordingOutput> out = std::make_shared<RecordingOutput>();
    std::shared_ptr<std::deque<std::string>> keys = std::make_shared<std::deque<std::string>>();
    std::shared_ptr<std::vector<std::string>> stty = std::make_shared<std::vector<std::string>>();
    std::string failStty;  // when set, every stty call fails with this message

    // The script is appended, so a second call on the same Harness feeds the same queue.
    Env env(std::vector<std::string> script = {}) {
        for (auto& k : script) keys->push_back(k);
        Env e;
        e.Out = out;
        e.Interactive = true;
        e.Width = 80;
        e.Height = 24;
        auto queue = keys;
        e.In = [queue](char* buffer, std::size_t size) -> ReadResult {
            // A script that runs out reports end of input instead of blocking the test.
            if (queue->empty()) return {0, ErrEndOfInput};
            std::string key = queue->front();
            queue->pop_front();
            // The entry is already popped, so bytes beyond size are lost, not kept for the next
            // read.
            std::size_t n = std::min(size, key.size());
            std::copy(key.begin(), key.begin() + long(n), buffer);
            return {n, nullptr};
        };
        auto calls = stty;
        // Copied here, so failStty must be set before env is called.
        std::string failure = failStty;
        e.Stty = [calls, failure](const std::string& args) -> std::pair<std::string, ErrorPtr> {
            calls->push_back(args);
            if (!failure.empty()) return {"", newException("RuntimeException", failure)};
            if (args == "-g") return {"saved-mode\n", nullptr};
            return {"", nullptr};
        };
        return e;
    }
};

// The last frame written through the output: the text after the last erase-down.
inline std::string lastFrame(const std::string& written) {
    auto at = written.rfind("\x1b[J");
    // Skips the three bytes of the erase sequence itself.
    return at == std::string::npos ? written : written.substr(at + 3);
}

}  // namespace ravlin::console::prompts::testing
