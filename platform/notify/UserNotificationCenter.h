#pragma once
// Local user notifications: requests with a title, texts, a category and user information, shown through a sink
// (the desktop's notification server over D-Bus, or a recording sink in tests). The desktop carries actions but
// no user information, so the centre keeps each shown request by the sink's id and hands it back, with the
// chosen action, to its delegate.
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <expected>
#include <functional>
#include <memory>

namespace platform::notify {

// The action of a click on the notification's body.
inline const QString defaultActionIdentifier = QStringLiteral("default");

struct Action {
    QString identifier;
    QString title;
    friend bool operator==(const Action&, const Action&) = default;
};

// A category gives the notifications that name it their action buttons.
struct Category {
    QString identifier;
    QList<Action> actions;
    friend bool operator==(const Category&, const Category&) = default;
};

struct Content {
    QString title;
    QString subtitle;
    QString body;
    QString categoryIdentifier;
    QVariantMap userInfo;
};

struct Request {
    QString identifier;  // a later request with the same identifier replaces the shown one
    Content content;
};

struct Response {
    QString actionIdentifier;  // defaultActionIdentifier or the identifier of a category's action
    Request request;
};

enum class NotifyError { noService, refused };

// What a sink shows: the notification server's form (summary, body, action keys with labels, hints).
struct ShownNotification {
    QString appName;
    uint replacesId = 0;
    QString summary;
    QString body;
    QStringList actions;  // key, label, key, label ...
    QVariantMap hints;
};

class NotificationSink : public QObject {
    Q_OBJECT
public:
    virtual std::expected<uint, NotifyError> show(const ShownNotification& notification) = 0;
    // Takes a notification it showed, or still has to show, off the desktop; its id is closed.
    virtual void withdraw(uint id) = 0;

signals:
    void actionInvoked(uint id, const QString& actionKey);
    void closed(uint id);
};

class Delegate {
public:
    virtual ~Delegate() = default;
    // The completion must be called exactly once.
    virtual void didReceive(const Response& response, std::function<void()> completion) = 0;
};

class UserNotificationCenter : public QObject {
    Q_OBJECT
public:
    // The application's centre, showing through the desktop's notification server on the session bus.
    static UserNotificationCenter& current();
    // Called before the first current(): the sink the application's centre starts with, so that the session bus's
    // sink is never made (a test program, whose tests start buses of their own later).
    static void startWithSink(std::unique_ptr<NotificationSink> sink);
    explicit UserNotificationCenter(std::unique_ptr<NotificationSink> sink);
    ~UserNotificationCenter() override;

    // Replaces the sink; requests shown through the old one are forgotten.
    void setSink(std::unique_ptr<NotificationSink> sink);
    NotificationSink& sink() const { return *sink_; }

    void setDelegate(Delegate* delegate) { delegate_ = delegate; }
    Delegate* delegate() const { return delegate_; }

    // Answers later, on the centre's thread.
    void getNotificationCategories(std::function<void(QList<Category>)> answer);
    void setNotificationCategories(const QList<Category>& categories);

    std::expected<void, NotifyError> add(const Request& request);
    // Takes the request of that identifier off the desktop (removeDeliveredNotifications): what it asked about is
    // settled, and a late click on it reaches no delegate. Nothing for an identifier not shown.
    void remove(const QString& identifier);
    // Requests shown and not yet closed, by the sink's id.
    int pendingCount() const { return pending_.size(); }

    // The notification server's form of a request with the actions of its category.
    ShownNotification shownForm(const Request& request, uint replacesId) const;

private:
    void attach();
    void onActionInvoked(uint id, const QString& actionKey);
    void onClosed(uint id);

    std::unique_ptr<NotificationSink> sink_;
    Delegate* delegate_ = nullptr;
    QList<Category> categories_;
    QMap<uint, Request> pending_;
    QMap<QString, uint> idByIdentifier_;
};

}  // namespace platform::notify
