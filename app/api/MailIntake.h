#pragma once
// The mail intake of the internal API server: the mails the mail-server companion hands over on "/ws" (the server
// keeps the socket and passes each message on), their store on the mail store's queue, the notices of stored mails,
// the reads of the command-line mail routes on a queue of their own, and the cloud-mail clients' outbound route.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "app/api/ApiRouteGroup.h"
#include "platform/dispatch/Dispatch.h"

namespace platform::store {
class Context;
}  // namespace platform::store

namespace plix {

struct CDMailModel;
class MailNotices;
struct QueuedMails;
struct MailReader;

class MailIntake : public QObject {
    Q_OBJECT
public:
    explicit MailIntake(RouteGroupLink link);
    // Once the server no longer takes mails: a handed-over mail not saved yet is not stored (its connection went
    // with the server, so the companion tells its sender to send it again); mails nobody waits for are. The
    // store's connections go before the store.
    ~MailIntake() override;

    void addRoutes(const AddRoute& add);

    // Told whether a mail was stored: once the mail store committed it (on the mail store's queue), or when it was
    // refused or its save failed.
    using MailTaken = std::function<void(bool taken)>;
    // A message of the companion on "/ws" ("mail" or "mailFolder"); one that is neither is told as not stored.
    void takeMessage(std::string_view text, const MailTaken& taken);
    // A mail that the mail-server sidecar sent over "/ws": decoded here, stored on the mail store's queue, then
    // noticed. One `sentAgain` (its first answer was lost with its connection) is stored only when no mail of its
    // id is stored or queued before it.
    void storeMail(std::string_view mailJson, const MailTaken& taken = {}, bool sentAgain = false);
    // A large mail, taken over as its folder of the mail folder: its record, with the source and the large parts
    // left in the folder's files, which are read only when they are the user's alone.
    void storeMailFolder(std::string_view mailJson, const QString& folder, const MailTaken& taken = {},
                         bool sentAgain = false);
    // Runs the read (or deletion) on the mail readers' queue, on a context of its own, and waits for it: the
    // main thread is never held for work that grows with the store. False, the read not run, when the store
    // cannot be reached or the queue did not take it up in time.
    bool withMailReader(const std::function<void(platform::store::Context&)>& read);

    // After a burst the store's connections keep their caches full and the threads' heaps the memory the mails
    // passed through: once the mail intake and the mail reads have been quiet this long, both are given back.
    // Main thread; set before the first mail.
    std::chrono::milliseconds mailSettleTime{2000};

signals:
    // A caught mail was stored: "mailbox" and "mailId".
    void mailReceived(const QVariantMap& userInfo);
    // The mail store went quiet and what it kept to be fast was given back (mailSettleTime).
    void mailStoreSettled();

private:
    // Each stored mail told, in their order, with its user information and its subject.
    void tellStoredMails(const std::vector<std::pair<QVariantMap, QString>>& stored);
    // Mails decoded on connection threads wait here, in their order, to be stored on the mail store's queue in
    // one transaction for what waits: the main thread only reads and tells them, so a burst never holds it.
    void queueMailRecord(CDMailModel mail, QString folder, const MailTaken& taken, bool sentAgain);
    static void storeQueuedMails(const std::shared_ptr<QueuedMails>& queued, const QPointer<MailIntake>& intake);
    // A mail stored or read, on any thread: the settle timer is armed once, and looks at the last use when it
    // fires, so a burst costs a clock read per batch rather than a timer per mail.
    void noteMailStoreUse();
    // Main thread, on the timer: later again while the store was used since, else the caches go.
    void settleMailStore();
    void releaseMailStoreMemory();

    RouteGroupLink link_;
    // Made on the first stored mail; main thread.
    std::unique_ptr<MailNotices> mailNotices_;
    std::shared_ptr<QueuedMails> queuedMails_;
    platform::dispatch::SerialQueue mailStore_{QStringLiteral("plix.mail-store")};
    // The command-line mail routes' context, on a connection of its own, made on its queue on the first read.
    std::shared_ptr<MailReader> mailReader_;
    platform::dispatch::SerialQueue mailReads_{QStringLiteral("plix.mail-reads")};
    std::atomic<std::chrono::steady_clock::rep> lastMailStoreUse_{0};
    std::atomic<bool> mailSettleArmed_{false};
    QTimer mailSettle_;
};

}  // namespace plix
