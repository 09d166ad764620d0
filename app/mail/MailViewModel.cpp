#include "app/mail/MailViewModel.h"

#include <QSet>

#include <algorithm>

#include "app/mail/MailAttachmentFolder.h"
#include "app/mail/MailFetch.h"
#include "app/mail/Logging.h"

namespace plix {
namespace {}  // namespace

MailViewModel& MailViewModel::shared() {
    static MailViewModel* model = new MailViewModel(PersistenceController::shared().container.viewContext());
    return *model;
}

MailViewModel::MailViewModel(platform::store::Context& context, QObject* parent) : QObject(parent), context_(context) {
    reload_.setSingleShot(true);
    reload_.setInterval(reloadDelayMs);
    connect(&reload_, &QTimer::timeout, this, &MailViewModel::fetchMails);
    observeContextChanges();
    fetchMails();
}

MailViewModel::~MailViewModel() { context_.removeChangeObserver(observer_); }

void MailViewModel::setSelectedMailbox(const QString& mailbox) {
    selectedMailbox_ = mailbox;
    emit selectedMailboxChanged();
    filterMails();
}

void MailViewModel::setShowRightSidebar(bool show) {
    showRightSidebar_ = show;
    emit showRightSidebarChanged();
}

void MailViewModel::setSelectedMail(MailPtr mail) {
    selectedMail_ = std::move(mail);
    emit selectedMailChanged();
}

void MailViewModel::setFetchedMails(QList<MailPtr> mails) {
    fetchedMails_ = std::move(mails);
    emit fetchedMailsChanged();
    filterMails();
}

void MailViewModel::setShowMailList(bool show) {
    showMailList_ = show;
    emit showMailListChanged();
}

void MailViewModel::setSelectedMailID(std::optional<QString> id) {
    selectedMailID_ = std::move(id);
    emit selectedMailIDChanged();
}

void MailViewModel::setFilteredMails(QList<MailPtr> mails) {
    filteredMails_ = std::move(mails);
    emit filteredMailsChanged();
}

void MailViewModel::setUniqueMailboxes(QStringList mailboxes) {
    uniqueMailboxes_ = std::move(mailboxes);
    emit uniqueMailboxesChanged();
}

void MailViewModel::toggleRightSidebar() {
    setShowRightSidebar(!showRightSidebar_);
    if (!splitViewController) return;
    splitViewController->setShowInspector(showRightSidebar_);
    if (splitViewController->splitItemCount() > 1) splitViewController->setSplitItemCollapsed(1, !showRightSidebar_);
}

void MailViewModel::filterMails() {
    QList<MailPtr> filtered;
    for (const MailPtr& mail : fetchedMails_)
        if (const std::optional<QString> mailbox = mail->mailbox(); mailbox && *mailbox == selectedMailbox_)
            filtered.append(mail);
    setFilteredMails(std::move(filtered));
    setShowMailList(false);
    QTimer::singleShot(mailListBlinkMs, this, [this] { setShowMailList(true); });
}

void MailViewModel::observeContextChanges() {
    // The observer only restarts the timer: a burst of changes leads to one reload after its last change.
    QPointer<MailViewModel> self(this);
    observer_ = context_.addChangeObserver([self] {
        if (self) self->reload_.start();
    });
}

void MailViewModel::fetchMails() {
    auto mails = context_.fetch<CDMail>(makeMailFetchRequest(platform::store::Predicate::truePredicate()));
    if (!mails) {
        qCInfo(lcMail).noquote() << "Error fetching mails: " + mails.error().description;
        return;
    }
    setFetchedMails(std::move(*mails));
    updateMailboxes();
}

void MailViewModel::markDeleted(const MailPtr& mail) {
    for (const auto& attachment : mail->mail_attachments()) context_.deleteObject(attachment);
    context_.deleteObject(mail);
}

void MailViewModel::removeAttachmentFolders(const QList<MailPtr>& mails) {
    for (const MailPtr& mail : mails)
        if (auto removed = removeMailAttachmentFolder(mail->id().value_or(QString())); !removed)
            qCInfo(lcMail).noquote() << removed.error();
}

void MailViewModel::moveSelectionAfterDeleting(const MailPtr& mail) {
    const qsizetype position = fetchedMails_.indexOf(mail);
    if (position > 0) {
        selectMail(fetchedMails_[position - 1]->id());
    } else if (fetchedMails_.size() <= 1) {
        setSelectedMailID(std::nullopt);
        setSelectedMail(nullptr);
    } else {
        selectMail(fetchedMails_[1]->id());
    }
}

void MailViewModel::deleteMail(const MailPtr& mail) {
    if (!mail) return;
    markDeleted(mail);
    // The folder goes once the mail is gone for good: a save that fails keeps the mail and its files.
    if (auto saved = context_.save(); !saved) {
        qCInfo(lcMail).noquote() << saved.error().description;
        context_.rollback();
    } else {
        removeAttachmentFolders({mail});
    }
    moveSelectionAfterDeleting(mail);
}

void MailViewModel::deleteMailbox(const QString& mailbox) {
    auto mails = context_.fetch<CDMail>(
        makeMailFetchRequest(platform::store::Predicate::equals(QStringLiteral("mailbox"), mailbox)));
    if (!mails) {
        qCInfo(lcMail).noquote() << "Error fetching mails: " + mails.error().description;
    } else if (!mails->isEmpty()) {
        for (const MailPtr& mail : *mails) markDeleted(mail);
        if (auto saved = context_.save(); !saved) {
            qCInfo(lcMail).noquote() << saved.error().description;
            context_.rollback();
        } else {
            removeAttachmentFolders(*mails);
        }
        for (const MailPtr& mail : *mails) moveSelectionAfterDeleting(mail);
        // Each step chose among all fetched mails, so the last one may have picked a mail of this mailbox.
        if (selectedMail_ && mails->contains(selectedMail_)) {
            setSelectedMailID(std::nullopt);
            setSelectedMail(nullptr);
        }
    }
    fetchMails();
}

void MailViewModel::updateMailboxes() {
    QSet<QString> seen;
    QStringList mailboxes;
    for (const MailPtr& mail : fetchedMails_)
        if (const std::optional<QString> mailbox = mail->mailbox(); mailbox && !seen.contains(*mailbox)) {
            seen.insert(*mailbox);
            mailboxes.append(*mailbox);
        }
    std::sort(mailboxes.begin(), mailboxes.end());  // plain code-unit order: "Zeta" before "alpha"
    setUniqueMailboxes(std::move(mailboxes));
    if (uniqueMailboxes_.contains(selectedMailbox_)) return;
    setSelectedMailbox(uniqueMailboxes_.isEmpty() ? QString() : uniqueMailboxes_.first());
}

void MailViewModel::selectMail(const std::optional<QString>& id) {
    setSelectedMailID(id);
    if (!id) {
        setSelectedMail(nullptr);
        return;
    }
    const auto found = std::find_if(fetchedMails_.begin(), fetchedMails_.end(),
                                    [&](const MailPtr& mail) { return mail->id() == *id; });
    setSelectedMail(found == fetchedMails_.end() ? nullptr : *found);
}

}  // namespace plix
