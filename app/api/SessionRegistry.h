#pragma once
// The WebSocket sessions the internal API server keeps: the pages' "/ws" and the Studio widgets' "/ai/ws".
#include <QList>

#include <mutex>
#include <utility>

namespace plix {

// A lock-guarded list of sessions; broadcasts iterate over a snapshot outside the lock.
template <typename T>
class SessionRegistry {
public:
    void add(T session) {
        std::lock_guard guard(lock_);
        sessions_.append(std::move(session));
    }
    bool remove(const T& session) {
        std::lock_guard guard(lock_);
        qsizetype at = sessions_.indexOf(session);
        if (at < 0) return false;
        sessions_.removeAt(at);
        return true;
    }
    QList<T> snapshot() const {
        std::lock_guard guard(lock_);
        return sessions_;
    }
    QList<T> takeAll() {
        std::lock_guard guard(lock_);
        return std::exchange(sessions_, {});
    }

private:
    mutable std::mutex lock_;
    QList<T> sessions_;
};

}  // namespace plix
