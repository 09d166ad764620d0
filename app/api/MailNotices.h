#pragma once
// The new-mail notices. The first mail of a mailbox is told at once ("New mail in Default"); mails that follow
// within the quiet time are gathered and told in one notice that replaces it ("12 new mails in Default"), as a
// test suite sending hundreds of mails would otherwise flood the desktop with one notice each.
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <memory>

namespace platform::notify {
class Delegate;
class UserNotificationCenter;
}  // namespace platform::notify

namespace plix {

class MailNotices : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultQuietTime{2000};

    // Main thread. The delegate is made the centre's before each notice.
    MailNotices(platform::notify::UserNotificationCenter& center, platform::notify::Delegate* delegate,
                std::chrono::milliseconds quietTime = defaultQuietTime);
    ~MailNotices() override;

    // A stored mail: its mailbox, subject and the user information its notice carries.
    void mailStored(const QString& mailbox, const QString& subject, const QVariantMap& userInfo);

private:
    struct Burst {
        QString identifier;  // the notice of the burst, replaced as it grows
        int count = 0;  // mails of the burst
        QString subject;
        QVariantMap userInfo;
        QElapsedTimer sinceTold;
        QTimer pending;  // the next notice of the burst, at the end of the quiet time
    };
    void tell(const QString& mailbox, Burst& burst);

    platform::notify::UserNotificationCenter& center_;
    platform::notify::Delegate* delegate_;
    std::chrono::milliseconds quietTime_;
    QHash<QString, std::shared_ptr<Burst>> bursts_;  // by mailbox
};

}  // namespace plix
