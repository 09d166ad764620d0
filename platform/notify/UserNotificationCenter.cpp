/*
 * Tracks the requests handed to a notification sink and passes the user's actions on them to a
 * delegate. add() converts a request to the form the sink shows, then files it by the returned id
 * and, if it is named, by its identifier; remove() and onClosed() take it out of both maps. Those
 * ids belong to the current sink, so exchanging the sink empties the maps. startWithSink() has an
 * effect only before the first call of current().
 */
#include "platform/notify/UserNotificationCenter.h"

#include <QCoreApplication>

#include "platform/notify/DBusNotificationSink.h"

namespace platform::notify {

namespace {

std::unique_ptr<NotificationSink>& sinkToStartWith() {
    static std::unique_ptr<NotificationSink> sink;
    return sink;
}

}  // namespace

UserNotificationCenter& UserNotificationCenter::current() {
    // Allocated with new behind a static pointer, so no static destructor runs for the center at
    // exit. The prepared sink is moved out once; without one, the D-Bus sink is used.
    static UserNotificationCenter* center = [] {
        std::unique_ptr<NotificationSink> sink = std::move(sinkToStartWith());
        return new UserNotificationCenter(sink ? std::move(sink) : std::make_unique<DBusNotificationSink>());
    }();
    return *center;
}

void UserNotificationCenter::startWithSink(std::unique_ptr<NotificationSink> sink) {
    sinkToStartWith() = std::move(sink);
}

UserNotificationCenter::UserNotificationCenter(std::unique_ptr<NotificationSink> sink) : sink_(std::move(sink)) {
    attach();
}

UserNotificationCenter::~UserNotificationCenter() = default;

void UserNotificationCenter::setSink(std::unique_ptr<NotificationSink> sink) {
    sink_ = std::move(sink);
    // Another sink may number from 1 again, so ids kept from the old one could match unrelated
    // notifications.
    pending_.clear();
    idByIdentifier_.clear();
    attach();
}

void UserNotificationCenter::attach() {
    connect(sink_.get(), &NotificationSink::actionInvoked, this, &UserNotificationCenter::onActionInvoked);
    connect(sink_.get(), &NotificationSink::closed, this, &UserNotificationCenter::onClosed);
}

void UserNotificationCenter::getNotificationCategories(std::function<void(QList<Category>)> answer) {
    // The answer comes later, from the event loop of the center's thread, and reads the categories
    // at that moment, so a change made in between is included.
    QMetaObject::invokeMethod(
        this, [this, answer = std::move(answer)] { answer(categories_); }, Qt::QueuedConnection);
}

void UserNotificationCenter::setNotificationCategories(const QList<Category>& categories) { categories_ = categories; }

ShownNotification UserNotificationCenter::shownForm(const Request& request, uint replacesId) const {
    const Content& content = request.content;
    ShownNotification shown;
    shown.appName = QCoreApplication::applicationName();
    shown.replacesId = replacesId;
    shown.summary = content.title;
    // A subtitle "Room 2" and a body "At noon" become two lines; if either is empty, the other
    // stands alone without a stray line break.
    shown.body = content.subtitle.isEmpty() ? content.body
                 : content.body.isEmpty()   ? content.subtitle
                                            : content.subtitle + u'\n' + content.body;
    // The list is flat, key then label, so a category with one action yields four strings.
    shown.actions = {defaultActionIdentifier, QString()};
    for (const auto& category : categories_) {
        if (category.identifier == content.categoryIdentifier) {
            for (const auto& action : category.actions) {
                shown.actions << action.identifier << action.title;
            }
        }
    }
    if (!content.categoryIdentifier.isEmpty()) {
        // Custom categories of the desktop notification protocol carry an "x-" prefix.
        shown.hints.insert(QStringLiteral("category"), QStringLiteral("x-") + content.categoryIdentifier);
    }
    return shown;
}

std::expected<void, NotifyError> UserNotificationCenter::add(const Request& request) {
    uint replaces = idByIdentifier_.value(request.identifier, 0);
    auto id = sink_->show(shownForm(request, replaces));
    // A refusal leaves before either map changes, so an earlier notification under the same
    // identifier stays tracked.
    if (!id) {
        return std::unexpected(id.error());
    }
    if (replaces != 0) {
        pending_.remove(replaces);
    }
    pending_.insert(*id, request);
    // Requests without an identifier are not entered here: they never replace one another, and
    // remove() cannot reach them.
    if (!request.identifier.isEmpty()) {
        idByIdentifier_.insert(request.identifier, *id);
    }
    return {};
}

void UserNotificationCenter::remove(const QString& identifier) {
    const uint id = idByIdentifier_.take(identifier);
    if (id == 0) {
        return;
    }
    // Both entries go before withdraw(), because a sink may emit closed() inside that call, as the
    // recording one does; onClosed() then finds nothing and returns.
    pending_.remove(id);
    sink_->withdraw(id);
}

void UserNotificationCenter::onActionInvoked(uint id, const QString& actionKey) {
    auto it = pending_.constFind(id);
    if (it == pending_.constEnd() || !delegate_) {
        return;  // another application's notification, or nobody to tell
    }
    // The request stays in pending_ after an action, so further actions are delivered until the
    // notification is closed or removed.
    delegate_->didReceive({actionKey, it.value()}, [] {});
}

void UserNotificationCenter::onClosed(uint id) {
    auto it = pending_.find(id);
    if (it == pending_.end()) {
        return;
    }
    // A request without an identifier has no entry, so the lookup gives 0, which matches no id
    // handed out. This must precede the erase, since the identifier is read through the iterator.
    if (idByIdentifier_.value(it->identifier) == id) {
        idByIdentifier_.remove(it->identifier);
    }
    pending_.erase(it);
}

}  // namespace platform::notify
