#include "app/api/MailNotices.h"

#include <QUuid>

#include "platform/notify/UserNotificationCenter.h"

namespace plix {

MailNotices::MailNotices(platform::notify::UserNotificationCenter& center, platform::notify::Delegate* delegate,
                         std::chrono::milliseconds quietTime)
    : center_(center), delegate_(delegate), quietTime_(quietTime) {}

MailNotices::~MailNotices() = default;

void MailNotices::mailStored(const QString& mailbox, const QString& subject, const QVariantMap& userInfo) {
    std::shared_ptr<Burst>& slot = bursts_[mailbox];
    if (!slot) {
        slot = std::make_shared<Burst>();
        slot->pending.setSingleShot(true);
        connect(&slot->pending, &QTimer::timeout, this, [this, mailbox, burst = slot.get()] { tell(mailbox, *burst); });
    }
    Burst& burst = *slot;
    const bool quiet =
        !burst.pending.isActive() && (!burst.sinceTold.isValid() || burst.sinceTold.elapsed() >= quietTime_.count());
    if (quiet) {
        // A new burst: a notice of its own, beside the last one.
        burst.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        burst.count = 0;
    }
    ++burst.count;
    burst.subject = subject;
    burst.userInfo = userInfo;
    if (quiet) {
        tell(mailbox, burst);
        return;
    }
    if (burst.pending.isActive()) return;
    burst.pending.start(
        std::max(quietTime_ - std::chrono::milliseconds(burst.sinceTold.elapsed()), std::chrono::milliseconds(0)));
}

void MailNotices::tell(const QString& mailbox, Burst& burst) {
    platform::notify::Request request;
    request.identifier = burst.identifier;
    request.content.title = burst.count == 1 ? "New mail in " + mailbox
                                             : QStringLiteral("%1 new mails in %2").arg(burst.count).arg(mailbox);
    request.content.body = burst.subject;
    // A click shows the latest mail of the burst.
    request.content.userInfo = burst.userInfo;
    burst.sinceTold.start();
    center_.setDelegate(delegate_);
    (void)center_.add(request);
}

}  // namespace plix
