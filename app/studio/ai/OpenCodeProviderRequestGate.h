#pragma once
// At most one OpenCode provider-list request open at a time: a fresh id for each, a request unanswered for 75 s
// may be replaced, and an answer closes the request only when it carries its id (or none). Used from one queue.
#include <QString>

#include <chrono>
#include <optional>

namespace plix::ai {

struct OpenCodeProviderRequestGate {
    using Time = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds openFor{75'000};

    std::optional<QString> requestId;
    std::optional<Time> requestedAt;

    // The id of a new request (an upper-case UUID), or none while one begun less than 75 s ago is open.
    std::optional<QString> begin(Time now);
    // True when the answer closes the open request.
    bool finish(const std::optional<QString>& id);
};

}  // namespace plix::ai
