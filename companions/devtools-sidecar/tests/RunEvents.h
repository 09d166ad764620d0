#pragma once
// The events the agent runs send, kept as they come (from the runs' threads) and waited for by type.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/JsonEncoder.h"

namespace devtools::testing {

class RunEvents {
public:
    using Json = platform::json::Value;

    void add(const Json& event) {
        std::lock_guard guard(lock_);
        all_.push_back(event);
        changed_.notify_all();
    }
    // The nth event of that type, once it came; none after 30 s without it.
    std::optional<Json> waitFor(const std::string& type, std::size_t nth = 1) {
        std::unique_lock guard(lock_);
        std::optional<Json> found;
        changed_.wait_for(guard, std::chrono::seconds(30), [&] {
            std::size_t seen = 0;
            for (const Json& event : all_)
                if (event.value("type", "") == type && ++seen == nth) found = event;
            return found.has_value();
        });
        return found;
    }
    std::size_t count(const std::string& type) {
        std::lock_guard guard(lock_);
        std::size_t n = 0;
        for (const Json& event : all_) n += event.value("type", "") == type;
        return n;
    }
    // Every event's type, in the order they came.
    std::vector<std::string> types() {
        std::lock_guard guard(lock_);
        std::vector<std::string> out;
        out.reserve(all_.size());
        for (const Json& event : all_) out.push_back(event.value("type", ""));
        return out;
    }
    std::vector<Json> all() {
        std::lock_guard guard(lock_);
        return all_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Json> all_;
};

}  // namespace devtools::testing
