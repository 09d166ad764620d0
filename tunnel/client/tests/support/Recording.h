/*
 * Keeps what the client prints and the exit codes it asks for, so that a test thread can wait for
 * them. The client's calls append under a mutex and notify; the waiting methods check their
 * condition under the same mutex. They look at the whole record, so something that happened before
 * the wait began counts too. Nothing is removed, and a repeated wait for the same line finds the
 * same first entry.
 */
#pragma once
// A UI that records every line, for tests that wait for what the client prints.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tunnel/client/sharing/Client.h"

namespace ravlin::testing {

// Every kind of output becomes one text entry with its own prefix, so Error("x") is awaited as
// "error: x" and RenderError("x") as "render-error: x".
class RecordingUI : public client::UI {
public:
    struct Entry {
        std::string line;
        std::chrono::steady_clock::time_point at;
    };
    void Error(const std::string& t) override { add("error: " + t); }
    void Info(const std::string& t) override { add("info: " + t); }
    void Line(const std::string& t) override { add("line: " + t); }
    void RenderConnectionTable(const std::vector<std::pair<std::string, std::string>>& rows) override {
        // A table gives one entry per row, such as "row: k = v", and an empty table leaves no
        // trace.
        for (const auto& [k, v] : rows) add("row: " + k + " = " + v);
    }
    void RenderError(const std::string& t) override { add("render-error: " + t); }
    void RenderMessage(const std::string& t) override { add("message: " + t); }
    void Warn(const std::string& t) override { add("warn: " + t); }
    std::shared_ptr<client::Section> Section() override {
        struct S : client::Section {
            // A plain pointer: the recorder must outlive the sections it hands out.
            RecordingUI* ui;
            void Overwrite(const std::string& t) override { ui->add("section: " + t); }
        };
        auto s = std::make_shared<S>();
        s->ui = this;
        return s;
    }

    void add(std::string line) {
        std::lock_guard lock(mu_);
        // The time is taken under the lock, so times never go backwards along the list.
        entries_.push_back({std::move(line), std::chrono::steady_clock::now()});
        cv_.notify_all();
    }
    // Waits until a line equal to `line` has been printed; its time, or nothing after the limit.
    std::optional<std::chrono::steady_clock::time_point> waitFor(
        const std::string& line, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mu_);
        // The returned pointer leads into entries_, which may move its contents when it grows, so
        // it is used only while the lock is held.
        auto found = [&]() -> const Entry* {
            for (const auto& e : entries_)
                if (e.line == line) return &e;
            return nullptr;
        };
        if (!cv_.wait_for(lock, limit, [&] { return found() != nullptr; })) return std::nullopt;
        // The lock is held again after the wait, so this second search sees the same entries and
        // can't return null.
        return found()->at;
    }
    // Waits until a line starting with `prefix` has been printed.
    bool waitForPrefix(const std::string& prefix, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mu_);
        // The prefix includes the kind, as in "error: Cannot".
        return cv_.wait_for(lock, limit, [&] {
            for (const auto& e : entries_)
                if (e.line.starts_with(prefix)) return true;
            return false;
        });
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (const auto& e : entries_) out.push_back(e.line);
        return out;
    }
    std::vector<Entry> entries() {
        std::lock_guard lock(mu_);
        // Returns a copy, so the caller can go through it while the client keeps printing.
        return entries_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Entry> entries_;
};

// Exit codes the client asked for, instead of ending the test process.
class ExitRecorder {
public:
    // Only notes the code and returns, so code after the client's exit call goes on running in a
    // test.
    void operator()(int code) {
        std::lock_guard lock(mu_);
        codes_.push_back(code);
        cv_.notify_all();
    }
    bool waitForExit(std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return !codes_.empty(); });
    }
    std::vector<int> codes() {
        std::lock_guard lock(mu_);
        return codes_;
    }

private:
    // The mutex makes the recorder non-copyable, so a std::function has to hold it through a
    // reference or a lambda.
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<int> codes_;
};

}  // namespace ravlin::testing
