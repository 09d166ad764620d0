// Mail intake: a mail record from the mail-server companion becomes the stored mail with its headers, addresses
// and attachments, followed by the new-mail notice; the command-line mail routes read the store on a queue of
// their own.
#include "app/api/MailIntake.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>
#include <QUuid>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "app/api/MailNotices.h"
#include "app/mail/SMTPRelay.h"
#include "platform/json/JsonEncoder.h"
#include "app/mail/PersistenceController.h"
#include "app/foundation/PlixNotificationCenter.h"
#include "app/mail/MailModel.h"
#include "app/mail/MailSourceFiles.h"
#include "app/services/Mailservice.h"
#include "platform/notify/UserNotificationCenter.h"
#include "app/api/Logging.h"

namespace plix {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// A mail that could not be kept leaves no attachment files behind. They lie in the mail's own folder of Log/mail/;
// nothing outside that folder is touched, whatever the record names.
void removeAttachmentFiles(const CDMailModel& mail) {
    const QString folder = QDir(Mailservice::attachmentFolder()).canonicalPath();
    for (const CDMailAttachmentModel& attachment : mail.attachments) {
        const QFileInfo file(q(attachment.storedFilename));
        const QString parent = file.canonicalPath();
        if (folder.isEmpty() || parent.isEmpty() || !parent.startsWith(folder + '/')) continue;
        QFile::remove(file.canonicalFilePath());
        QDir().rmdir(parent);  // once empty
    }
}

// A save takes what waits up to these: a transaction stays bounded in time and memory during a burst.
constexpr std::size_t maxMailsPerSave = 256;
constexpr std::size_t maxSaveBytes = std::size_t(8) << 20;

std::size_t recordBytes(const CDMailModel& mail) {
    return mail.raw.size() + mail.html.size() + mail.text.size() + mail.textAsHtml.size();
}

}  // namespace

struct QueuedMail {
    CDMailModel mail;
    QString folder;
    bool sentAgain = false;
    // Told once the mail is in the store (its transaction committed), or could not be stored.
    MailIntake::MailTaken taken;
};

struct QueuedMails {
    std::mutex lock;
    std::deque<QueuedMail> mails;
    // The mail store queue's context, made there on the first mail.
    std::unique_ptr<platform::store::Context> writer;
};

struct MailReader {
    std::unique_ptr<platform::store::Context> context;
};

namespace {

// Longer than any read takes on a loaded machine; a route that waits this long answers that it could not read.
constexpr std::chrono::seconds mailReadLimit{60};

}  // namespace

MailIntake::MailIntake(RouteGroupLink link)
    : link_(std::move(link)),
      queuedMails_(std::make_shared<QueuedMails>()),
      mailReader_(std::make_shared<MailReader>()) {
    mailSettle_.setSingleShot(true);
    connect(&mailSettle_, &QTimer::timeout, this, &MailIntake::settleMailStore);
}

MailIntake::~MailIntake() {
    {
        std::lock_guard guard(queuedMails_->lock);
        std::erase_if(queuedMails_->mails, [](const QueuedMail& queued) { return bool(queued.taken); });
    }
    mailStore_.async([queued = queuedMails_] { queued->writer.reset(); });
    mailStore_.drain();
    // The readers' connection to the store goes before the store.
    mailReads_.async([reader = mailReader_] { reader->context.reset(); });
    mailReads_.drain();
}

void MailIntake::addRoutes(const AddRoute& add) {
    // Cloud-mail clients of local applications; the connection's thread waits for the SMTP conversation.
    add("POST", "/v2/email/outbound-emails",
        [](platform::http::Request& request) { return SMTPRelay::handleOutboundEmail(request); });
}

void MailIntake::takeMessage(std::string_view text, const MailTaken& taken) {
    std::optional<platform::json::Value> message = platform::json::parse(text);
    if (message && message->is_object()) {
        // The record is decoded from the message's own text: a mail is not turned into UTF-16 and back.
        auto field = [&](const char* key) {
            auto it = message->find(key);
            return it != message->end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                                           : std::string_view();
        };
        const std::string_view type = field("type");
        auto again = message->find("again");
        const bool sentAgain = again != message->end() && again->is_boolean() && again->get<bool>();
        if (type == "mail") return storeMail(field("data"), taken, sentAgain);
        if (type == "mailFolder")
            return storeMailFolder(field("data"), QString::fromUtf8(field("folder")), taken, sentAgain);
    }
    if (taken) taken(false);
}

bool MailIntake::withMailReader(const std::function<void(platform::store::Context&)>& read) {
    // The read is the caller's, by reference: once the wait gave up it must not run.
    struct Call {
        std::mutex lock;
        bool givenUp = false, ran = false;
    };
    auto call = std::make_shared<Call>();
    mailReads_.syncFor(
        [call, &read, reader = mailReader_] {
            std::lock_guard guard(call->lock);
            if (call->givenUp) return;
            if (!reader->context) {
                auto made = PersistenceController::shared().container.newBackgroundContext();
                if (!made) {
                    qCInfo(lcApi).noquote() << "Error: " + made.error().description;
                    return;
                }
                reader->context = std::move(*made);
            }
            read(*reader->context);
            call->ran = true;
        },
        mailReadLimit);
    std::lock_guard guard(call->lock);
    call->givenUp = true;
    noteMailStoreUse();
    return call->ran;
}

void MailIntake::queueMailRecord(CDMailModel mail, QString folder, const MailTaken& taken, bool sentAgain) {
    bool first = false;
    {
        std::lock_guard guard(queuedMails_->lock);
        first = queuedMails_->mails.empty();
        queuedMails_->mails.push_back({std::move(mail), std::move(folder), sentAgain, taken});
    }
    if (!first) return;  // a save is already on its way
    mailStore_.async([queued = queuedMails_, self = QPointer<MailIntake>(this)] { storeQueuedMails(queued, self); });
}

// "yyyy-MM-dd'T'HH:mm:ss.SSSZ": milliseconds and a numeric offset such as +0100 are required.
std::optional<QDateTime> parseMailDate(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d\\d)-(\\d\\d)T(\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d{3})([+-])(\\d\\d)(\\d\\d)$"));
    QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    auto n = [&](int i) { return m.captured(i).toInt(); };
    QDate date(n(1), n(2), n(3));
    QTime time(n(4), n(5), n(6), n(7));
    if (!date.isValid() || !time.isValid() || n(9) > 23 || n(10) > 59) return std::nullopt;
    const int offset = (m.captured(8) == u"-" ? -1 : 1) * (n(9) * 3600 + n(10) * 60);
    return QDateTime(date, time, Qt::OffsetFromUTC, offset).toUTC();
}

namespace {

// The id the mail is stored under; none when it gets a new one.
std::optional<QString> storedMailId(const CDMailModel& mail) {
    if (mail.messageId.empty()) return std::nullopt;
    const QString id = q(mail.id);
    // The mail routes look mails up by "id_" and the shown id; an id without the prefix could not be found.
    return id.startsWith(u"id_") ? id : "id_" + id;
}

// The stored mail's records in the context, unsaved; the user information of its notices.
QVariantMap insertMailRecord(platform::store::Context& context, const CDMailModel& mail, const QString& folder) {
    auto stored = context.insert<CDMail>();
    QString id, messageId = q(mail.messageId);
    if (const auto given = storedMailId(mail)) {
        id = *given;
    } else {
        messageId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        id = "id_" + messageId;
    }
    stored->setId(id);
    stored->setMessageId(messageId);
    stored->setDate(parseMailDate(q(mail.date_formatted)));
    stored->setDate_formatted(q(mail.date_formatted));
    stored->setSubject(q(mail.subject));
    stored->setHtml(q(mail.html));
    stored->setText(q(mail.text));
    stored->setTextAsHtml(q(mail.textAsHtml));
    stored->setRaw(q(mail.raw));
    const QString mailbox = mail.mailbox.empty() ? QStringLiteral("Default") : q(mail.mailbox);
    stored->setMailbox(mailbox);
    if (!folder.isEmpty()) stored->setSourceFolder(folder);
    for (const CDMailHeaderModel& header : mail.headers) {
        auto record = context.insert<CDMailHeader>();
        record->setKey(q(header.key));
        record->setLine(q(header.line));
        record->setMail(stored);
    }
    const std::pair<const std::vector<CDMailAddressModel>*, const char*> lists[] = {
        {&mail.recipients, "to"}, {&mail.recipientsCC, "toCC"}, {&mail.senders, "from"}};
    for (const auto& [list, type] : lists) {
        for (const CDMailAddressModel& address : *list) {
            auto record = context.insert<CDMailAddress>();
            record->setAddress(q(address.address));
            record->setName(q(address.name));
            record->setType(QString::fromLatin1(type));
            record->setMail(stored);
        }
    }
    for (const CDMailAttachmentModel& attachment : mail.attachments) {
        auto record = context.insert<CDMailAttachment>();
        record->setFilename(q(attachment.filename));
        record->setContent_type(q(attachment.contentType));
        record->setStored_filename(q(attachment.storedFilename));
        record->setSize(q(attachment.size));
        record->setMail(stored);
    }
    return {{QStringLiteral("mailbox"), mailbox}, {QStringLiteral("mailId"), id}};
}

}  // namespace

// On the mail store queue: what waits is inserted and saved in one transaction (each commit costs more than the
// rows of a mail), then told on the main thread, whose view context reads the saved rows.
void MailIntake::storeQueuedMails(const std::shared_ptr<QueuedMails>& queued, const QPointer<MailIntake>& intake) {
    for (;;) {
        std::vector<QueuedMail> batch;
        {
            std::lock_guard guard(queued->lock);
            std::size_t bytes = 0;
            while (!queued->mails.empty() && batch.size() < maxMailsPerSave) {
                const std::size_t next = recordBytes(queued->mails.front().mail);
                if (!batch.empty() && bytes + next > maxSaveBytes) break;
                bytes += next;
                batch.push_back(std::move(queued->mails.front()));
                queued->mails.pop_front();
            }
        }
        if (batch.empty()) return;
        auto failed = [&](const QString& why) {
            for (const QueuedMail& queuedMail : batch) {
                qCInfo(lcApi).noquote() << "Error: " + why;
                removeAttachmentFiles(queuedMail.mail);
                if (!queuedMail.folder.isEmpty()) QDir(queuedMail.folder).removeRecursively();
                if (queuedMail.taken) queuedMail.taken(false);
            }
        };
        if (!queued->writer) {
            auto made = PersistenceController::shared().container.newBackgroundContext();
            if (!made) {
                failed(made.error().description);
                continue;
            }
            queued->writer = std::move(*made);
        }
        platform::store::Context& context = *queued->writer;
        // A mail handed over again (its answer was lost with the connection) is stored once: its id is known.
        // Only such a mail repeats an id, so only theirs are looked up.
        QVariantList ids;
        for (const QueuedMail& queuedMail : batch)
            if (const auto id = storedMailId(queuedMail.mail); id && queuedMail.sentAgain) ids << *id;
        QSet<QString> known;
        if (!ids.isEmpty()) {
            const auto rows = context.fetchValues(
                {CDMail::entityName(), platform::store::Predicate::equalsAny(QStringLiteral("id"), ids), {}, 0},
                {QStringLiteral("id")});
            if (!rows) {
                failed(rows.error().description);
                continue;
            }
            for (const QVariantList& row : *rows) known.insert(row.value(0).toString());
        }
        std::vector<std::pair<QVariantMap, QString>> stored;
        stored.reserve(batch.size());
        for (const QueuedMail& queuedMail : batch) {
            const CDMailModel& mail = queuedMail.mail;
            if (const auto id = storedMailId(mail)) {
                if (known.contains(*id)) continue;
                known.insert(*id);
            }
            stored.emplace_back(insertMailRecord(context, mail, queuedMail.folder),
                                mail.subject.empty() ? QStringLiteral("No subject") : q(mail.subject));
        }
        if (auto saved = context.save(); !saved) {
            context.rollback();
            failed(saved.error().description);
            continue;
        }
        // The sender hears of delivery only now: a mail taken but not yet committed is not the store's.
        for (const QueuedMail& queuedMail : batch)
            if (queuedMail.taken) queuedMail.taken(true);
        if (stored.empty()) continue;
        platform::dispatch::mainAsync([intake, stored = std::move(stored)] {
            if (!intake) return;
            intake->tellStoredMails(stored);
            intake->noteMailStoreUse();
        });
    }
}

void MailIntake::storeMail(std::string_view mailJson, const MailTaken& taken, bool sentAgain) {
    auto mail = CDMailModel::decode(mailJson);
    if (!mail) {
        qCInfo(lcApi).noquote() << "Error: " + q(mail.error());
        if (taken) taken(false);
        return;
    }
    queueMailRecord(std::move(*mail), {}, taken, sentAgain);
}

void MailIntake::storeMailFolder(std::string_view mailJson, const QString& folder, const MailTaken& taken,
                                 bool sentAgain) {
    auto refuse = [&](const QString& why) {
        qCInfo(lcApi).noquote() << "Error: " + why;
        if (taken) taken(false);
    };
    const auto checked = checkedMailFolder(folder, Mailservice::attachmentFolder());
    if (!checked) {
        refuse(checked.error());
        return;
    }
    // The source must be there, and the user's alone, before the mail is listed.
    const auto source = mailFolderFileSize(*checked, mailfiles::source);
    if (!source || !*source) {
        refuse(source ? "The mail folder " + *checked + " holds no " + QLatin1String(mailfiles::source)
                      : source.error());
        return;
    }
    auto mail = CDMailModel::decode(mailJson);
    if (!mail) {
        refuse(q(mail.error()));
        return;
    }
    queueMailRecord(std::move(*mail), *checked, taken, sentAgain);
}

void MailIntake::noteMailStoreUse() {
    lastMailStoreUse_ = std::chrono::steady_clock::now().time_since_epoch().count();
    if (mailSettleArmed_.exchange(true)) return;
    platform::dispatch::mainAsync([self = QPointer<MailIntake>(this)] {
        if (self) self->mailSettle_.start(self->mailSettleTime);
    });
}

void MailIntake::settleMailStore() {
    const auto quiet = std::chrono::steady_clock::now() -
                       std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastMailStoreUse_));
    if (quiet < mailSettleTime) {
        mailSettle_.start(std::chrono::ceil<std::chrono::milliseconds>(mailSettleTime - quiet));
        return;
    }
    // A use from now on arms the timer again; one that came since the look above finds its caches given back.
    mailSettleArmed_ = false;
    releaseMailStoreMemory();
}

void MailIntake::releaseMailStoreMemory() {
    PersistenceController::shared().container.viewContext().releaseMemory();
    // Each queue's context on its own thread; the heaps are trimmed by whichever finishes last, off the main
    // thread: glibc keeps what a thread freed in its arena until asked.
    auto left = std::make_shared<std::atomic<int>>(2);
    auto finished = [left, self = QPointer<MailIntake>(this)] {
        if (--*left > 0) return;
        ::malloc_trim(0);
        platform::dispatch::mainAsync([self] {
            if (self) emit self->mailStoreSettled();
        });
    };
    mailStore_.async([queued = queuedMails_, finished] {
        if (queued->writer) queued->writer->releaseMemory();
        finished();
    });
    mailReads_.async([reader = mailReader_, finished] {
        if (reader->context) reader->context->releaseMemory();
        finished();
    });
}

void MailIntake::tellStoredMails(const std::vector<std::pair<QVariantMap, QString>>& stored) {
    // The models that show mails read them again.
    PersistenceController::shared().container.viewContext().storeDidChange();
    if (!mailNotices_) {
        mailNotices_ = std::make_unique<MailNotices>(platform::notify::UserNotificationCenter::current(),
                                                     &PlixNotificationCenter::shared());
    }
    for (const auto& [userInfo, subject] : stored) {
        emit mailReceived(userInfo);
        mailNotices_->mailStored(userInfo.value(QStringLiteral("mailbox")).toString(), subject, userInfo);
    }
}

}  // namespace plix
