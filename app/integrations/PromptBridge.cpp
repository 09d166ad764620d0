#include "app/integrations/PromptBridge.h"

namespace plix {

PromptBridge& PromptBridge::shared() {
    static PromptBridge bridge;
    return bridge;
}

PromptBridge::Json PromptBridge::cancelledAnswer() { return Json{{"value", nullptr}, {"cancelled", true}}; }

void PromptBridge::registerSession(const QString& token, const QString& site, std::optional<NativeHandlers> handlers) {
    std::lock_guard guard(lock_);
    sessionTokens_.insert(token, site);
    if (handlers) nativeHandlers_.insert(token, std::move(*handlers));
    else nativeHandlers_.remove(token);
}

void PromptBridge::unregisterSession(const QString& token) {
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
    auto pending = std::make_shared<Pending>();
    pending->token = token;
    pending->payload = payload;
    {
        std::lock_guard guard(lock_);
        pending_.insert(requestID, pending);
    }
    // Filed before it is handed on, so an answer given at once is not lost.
    const bool delivered = deliver();
    std::unique_lock guard(lock_);
    if (delivered) pending->answered.wait_for(guard, timeout, [&] { return pending->response.has_value(); });
    // A later prompt under the same id replaced this one; leave that one waiting.
    if (pending_.value(requestID) == pending) pending_.remove(requestID);
    return pending->response.value_or(cancelledAnswer());
}

bool PromptBridge::answer(const QString& requestID, const Json& response) {
    std::lock_guard guard(lock_);
    auto it = pending_.find(requestID);
    if (it == pending_.end()) return false;
    (*it)->response = response.is_object() ? response : cancelledAnswer();
    (*it)->answered.notify_all();
    return true;
}

QStringList PromptBridge::pendingRequests() {
    std::lock_guard guard(lock_);
    return pending_.keys();
}

}  // namespace plix
