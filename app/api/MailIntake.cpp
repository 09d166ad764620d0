// Mail intake: a mail record from the mail-server companion becomes the stored mail with its headers, addresses
// and attachments, followed by the new-mail notice.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <vector>

#include "app/api/InternalAPIServer.h"
#include "app/api/MailNotices.h"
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

// A turn of the main thread inserts queued mails one after another until this time is spent, then saves them in
// one transaction: a turn stays short however slow the machine is at that moment, so the main thread's other work
// keeps its turns during a burst.
constexpr qint64 turnBudgetNs = 4'000'000;
constexpr std::size_t maxMailsPerTurn = 256;
// A turn's mails hold no more text than this.
constexpr std::size_t maxTurnBytes = std::size_t(8) << 20;

std::size_t recordBytes(const CDMailModel& mail) {
    return mail.raw.size() + mail.html.size() + mail.text.size() + mail.textAsHtml.size();
}

}  // namespace

struct QueuedMails {
    std::mutex lock;
    std::deque<std::pair<CDMailModel, QString>> mails;
};

std::shared_ptr<QueuedMails> makeQueuedMails() { return std::make_shared<QueuedMails>(); }

void InternalAPIServer::queueMailRecord(CDMailModel mail, QString folder) {
    bool first = false;
    {
        std::lock_guard guard(queuedMails_->lock);
        first = queuedMails_->mails.empty();
        queuedMails_->mails.emplace_back(std::move(mail), std::move(folder));
    }
    if (!first) return;  // a turn is already on its way
    QPointer<InternalAPIServer> self(this);
    platform::dispatch::mainAsync([self] {
        if (self) self->storeQueuedMails();
    });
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

// The stored mail's records in the context, unsaved; the user information of its notices.
QVariantMap insertMailRecord(platform::store::Context& context, const CDMailModel& mail, const QString& folder) {
    auto stored = context.insert<CDMail>();
    QString id = q(mail.id);
    QString messageId = q(mail.messageId);
    if (messageId.isEmpty()) {
        messageId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        id = "id_" + messageId;
    } else if (!id.startsWith(u"id_")) {
        // The mail routes look mails up by "id_" and the shown id; an id without the prefix could not be found.
        id = "id_" + id;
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

void InternalAPIServer::storeQueuedMails() {
    auto& context = PersistenceController::shared().container.viewContext();
    QElapsedTimer clock;
    clock.start();
    std::vector<std::pair<CDMailModel, QString>> turn;
    QList<QVariantMap> userInfos;
    std::size_t bytes = 0;
    while (turn.size() < maxMailsPerTurn && (turn.empty() || clock.nsecsElapsed() < turnBudgetNs)) {
        {
            std::lock_guard guard(queuedMails_->lock);
            if (queuedMails_->mails.empty()) break;
            const std::size_t next = recordBytes(queuedMails_->mails.front().first);
            if (!turn.empty() && bytes + next > maxTurnBytes) break;
            bytes += next;
            turn.push_back(std::move(queuedMails_->mails.front()));
            queuedMails_->mails.pop_front();
        }
        userInfos << insertMailRecord(context, turn.back().first, turn.back().second);
    }
    if (turn.empty()) return;
    saveMailRecords(turn, userInfos);
    bool more = false;
    {
        std::lock_guard guard(queuedMails_->lock);
        more = !queuedMails_->mails.empty();
    }
    if (!more) return;
    // Behind what was posted meanwhile.
    QPointer<InternalAPIServer> self(this);
    platform::dispatch::mainAsync([self] {
        if (self) self->storeQueuedMails();
    });
}

void InternalAPIServer::storeMail(const QString& mailJson) {
    auto mail = CDMailModel::decode(mailJson.toStdString());
    if (!mail) {
        qCInfo(lcApi).noquote() << "Error: " + q(mail.error());
        return;
    }
    queueMailRecord(std::move(*mail), {});
}

void InternalAPIServer::storeMailFolder(const QString& mailJson, const QString& folder) {
    const auto checked = checkedMailFolder(folder, Mailservice::attachmentFolder());
    if (!checked) {
        qCInfo(lcApi).noquote() << "Error: " + checked.error();
        return;
    }
    // The source must be there, and the user's alone, before the mail is listed.
    const auto source = mailFolderFileSize(*checked, mailfiles::source);
    if (!source || !*source) {
        qCInfo(lcApi).noquote() << "Error: " + (source ? "The mail folder " + *checked + " holds no " +
                                                             QLatin1String(mailfiles::source)
                                                       : source.error());
        return;
    }
    auto mail = CDMailModel::decode(mailJson.toStdString());
    if (!mail) {
        qCInfo(lcApi).noquote() << "Error: " + q(mail.error());
        return;
    }
    queueMailRecord(std::move(*mail), *checked);
}

void InternalAPIServer::saveMailRecords(const std::vector<std::pair<CDMailModel, QString>>& mails,
                                        const QList<QVariantMap>& userInfos) {
    auto& context = PersistenceController::shared().container.viewContext();
    // One transaction for the turn's mails: each commit costs more than the rows of a mail.
    if (auto saved = context.save(); !saved) {
        for (const auto& [mail, folder] : mails) {
            qCInfo(lcApi).noquote() << "Error: " + saved.error().description;
            removeAttachmentFiles(mail);
            if (!folder.isEmpty()) QDir(folder).removeRecursively();
        }
        return;
    }
    if (!mailNotices_) {
        mailNotices_ = std::make_unique<MailNotices>(platform::notify::UserNotificationCenter::current(),
                                                     &PlixNotificationCenter::shared());
    }
    // Told in their order, as they were taken.
    for (std::size_t i = 0; i < mails.size(); ++i) {
        const CDMailModel& mail = mails[i].first;
        const QVariantMap& userInfo = userInfos[qsizetype(i)];
        emit mailReceived(userInfo);
        mailNotices_->mailStored(userInfo.value(QStringLiteral("mailbox")).toString(),
                                 mail.subject.empty() ? QStringLiteral("No subject") : q(mail.subject), userInfo);
    }
}

}  // namespace plix
