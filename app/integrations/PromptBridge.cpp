#include "app/integrations/PromptBridge.h"

#include <vector>

namespace plix {

PromptBridge& PromptBridge::shared() {
    static PromptBridge bridge;
    return bridge;
}

PromptBridge::Json PromptBridge::cancelledAnswer() { return Json{{"value", nullptr}, {"cancelled", true}}; }

void PromptBridge::registerSession(const QString& token, const QString& site, std::optional<NativeHandlers> handlers) {
    std::lock_guard guard(lock_);
    sessionTokens_.insert(token, site);
    if (handlers)
        nativeHandlers_.insert(token, std::move(*handlers));
    else
        nativeHandlers_.remove(token);
}

void PromptBridge::endSession(const QString& token) {
    cancelPending(token);
    std::lock_guard guard(lock_);
    sessionTokens_.remove(token);
    nativeHandlers_.remove(token);
}

std::optional<QString> PromptBridge::siteForSession(const QString& token) {
    std::lock_guard guard(lock_);
    auto it = sessionTokens_.find(token);
    if (it == sessionTokens_.end()) return std::nullopt;
    return *it;
}

std::optional<PromptBridge::NativeHandlers> PromptBridge::nativeHandlers(const QString& token) {
    std::lock_guard guard(lock_);
    auto it = nativeHandlers_.find(token);
    if (it == nativeHandlers_.end()) return std::nullopt;
    return *it;
}

PromptBridge::Offer PromptBridge::offerToNativeHandler(const QString& token, const Json& payload) {
    std::optional<NativeHandlers> handlers = nativeHandlers(token);
    if (!handlers || !handlers->onPrompt) return Offer::none;
    return handlers->onPrompt(payload) ? Offer::accepted : Offer::declined;
}

PromptBridge::Json PromptBridge::awaitAnswer(const QString& requestID, const QString& token, const Json& payload,
                                             std::chrono::milliseconds timeout, const std::function<bool()>& deliver) {
    const Key key(token, requestID);
    auto pending = std::make_shared<Pending>();
    pending->token = token;
    pending->payload = payload;
    std::shared_ptr<Pending> displaced;
    {
        std::lock_guard guard(lock_);
        int waiting = 0;
        for (auto it = pending_.lowerBound(Key(token, QString())); it != pending_.end() && it.key().first == token;
             ++it)
            if (it.key().second != requestID) ++waiting;
        if (waiting >= maxPendingPerSession) return cancelledAnswer();
        // A question asked again under its id takes the place of the one waiting; that one ends cancelled.
        if (auto it = pending_.find(key); it != pending_.end()) {
            displaced = *it;
            if (!displaced->response) displaced->response = cancelledAnswer();
        }
        pending_.insert(key, pending);
    }
    if (displaced) displaced->answered.notify_all();
    // Filed before it is handed on, so an answer given at once is not lost.
    const bool delivered = deliver();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock guard(lock_);
    bool answered = pending->response.has_value();
    if (delivered && !answered)
        answered = pending->answered.wait_until(guard, deadline, [&] { return pending->response.has_value(); });
    // Only its own entry: a later question under the same id stays waiting.
    if (auto it = pending_.find(key); it != pending_.end() && *it == pending) pending_.erase(it);
    if (!delivered || !answered) return cancelledAnswer();
    return *pending->response;
}

bool PromptBridge::answer(const QString& token, const QString& requestID, const std::optional<Json>& value,
                          bool cancelled) {
    std::shared_ptr<Pending> pending;
    {
        std::lock_guard guard(lock_);
        auto it = pending_.find(Key(token, requestID));
        if (it == pending_.end()) return false;
        pending = *it;
        pending->response = Json{{"value", value.value_or(nullptr)}, {"cancelled", cancelled}};
        // Answered is no longer waiting, also before the asker's thread wakes to take it.
        pending_.erase(it);
    }
    pending->answered.notify_all();
    return true;
}

void PromptBridge::cancelPending(const QString& token) {
    std::vector<std::shared_ptr<Pending>> cancelled;
    {
        std::lock_guard guard(lock_);
        for (auto it = pending_.lowerBound(Key(token, QString())); it != pending_.end() && it.key().first == token;) {
            (*it)->response = cancelledAnswer();
            cancelled.push_back(*it);
            it = pending_.erase(it);
        }
    }
    for (const auto& pending : cancelled) pending->answered.notify_all();
}

std::optional<PromptBridge::Json> PromptBridge::pendingPayload(const QString& token) {
    std::lock_guard guard(lock_);
    auto it = pending_.lowerBound(Key(token, QString()));
    if (it == pending_.end() || it.key().first != token) return std::nullopt;
    return (*it)->payload;
}

QStringList PromptBridge::pendingRequests(const QString& token) {
    std::lock_guard guard(lock_);
    QStringList ids;
    for (auto it = pending_.lowerBound(Key(token, QString())); it != pending_.end() && it.key().first == token; ++it)
        ids << it.key().second;
    return ids;
}

}  // namespace plix
