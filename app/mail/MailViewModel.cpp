/*
 * Turns the mail store into what a mail list and its selection need, holding counts, a few pages
 * of rows and one selected mail. A reload reads the counts per mailbox, then drops the pages and
 * resets the list size, and then picks another mailbox if the selected one has gone. Rows are read
 * from the store when a position is asked for, so list order is settled by the fetch request and
 * not by a list in memory. The deleting methods choose the next selection while the doomed mail is
 * still stored, because its place can't be found afterwards. Attachment folders go only after the
 * store has accepted the deletion.
 */
#include "app/mail/MailViewModel.h"

#include <QSet>

#include <algorithm>
#include <limits>

#include "app/mail/MailAttachmentFolder.h"
#include "app/mail/MailFetch.h"
#include "app/mail/Logging.h"

namespace plix {

using MailPtr = MailViewModel::MailPtr;

MailViewModel& MailViewModel::shared() {
    // Allocated once and never deleted, so the destructor does not run while the application's
    // other statics are torn down.
    static MailViewModel* model = new MailViewModel(PersistenceController::shared().container.viewContext());
    return *model;
}

MailViewModel::MailViewModel(platform::store::Context& context, QObject* parent) : QObject(parent), context_(context) {
    // The timer is set up before the observer exists, since the observer starts it. The first
    // fetch then runs with an empty selected mailbox, and updateMailboxes chooses one from the
    // counts.
    reload_.setSingleShot(true);
    reload_.setInterval(reloadDelayMs);
    connect(&reload_, &QTimer::timeout, this, &MailViewModel::fetchMails);
    observeContextChanges();
    fetchMails();
}

// The context outlives the model and would otherwise go on holding the callback.
MailViewModel::~MailViewModel() { context_.removeChangeObserver(observer_); }

void MailViewModel::setSelectedMailbox(const QString& mailbox) {
    selectedMailbox_ = mailbox;
    // Listeners of this signal run before the list is refiltered, so filteredMailCount() still
    // gives the previous mailbox's size; filteredMailsChanged marks the new one. Setting the same
    // mailbox again refilters too.
    emit selectedMailboxChanged();
    filterMails();
}

void MailViewModel::setShowRightSidebar(bool show) {
    showRightSidebar_ = show;
    emit showRightSidebarChanged();
}

void MailViewModel::setSelectedMail(MailPtr mail) {
    // Leaves selectedMailID_ alone; select and selectMail are what set the two together, the ID
    // first.
    selectedMail_ = std::move(mail);
    emit selectedMailChanged();
}

void MailViewModel::setShowMailList(bool show) {
    showMailList_ = show;
    emit showMailListChanged();
}

void MailViewModel::setSelectedMailID(std::optional<QString> id) {
    selectedMailID_ = std::move(id);
    emit selectedMailIDChanged();
}

void MailViewModel::setUniqueMailboxes(QStringList mailboxes) {
    uniqueMailboxes_ = std::move(mailboxes);
    emit uniqueMailboxesChanged();
}

void MailViewModel::toggleRightSidebar() {
    setShowRightSidebar(!showRightSidebar_);
    // The wish is kept even with no split view registered. Item 1 is collapsed only when there is
    // a second item to collapse.
    if (!splitViewController) return;
    splitViewController->setShowInspector(showRightSidebar_);
    if (splitViewController->splitItemCount() > 1) splitViewController->setSplitItemCollapsed(1, !showRightSidebar_);
}

void MailViewModel::filterMails() {
    // Kept pages are found by their first position alone, so pages of another mailbox or of an
    // earlier store state must go before anyone asks for a row.
    pages_.clear();
    // Taken from the counts of the last fetch without a query; a mailbox that has no count gives
    // 0.
    filteredCount_ = int(mailboxCounts_.value(selectedMailbox_));
    emit filteredMailsChanged();
    setShowMailList(false);
    QTimer::singleShot(mailListBlinkMs, this, [this] { setShowMailList(true); });
}

void MailViewModel::observeContextChanges() {
    // The observer only restarts the timer: a burst of changes leads to one reload after its last change.
    QPointer<MailViewModel> self(this);
    observer_ = context_.addChangeObserver([self] {
        // Starting a running timer begins its wait anew: changes at 0, 150 and 300 ms give one
        // reload at 500 ms.
        if (self) self->reload_.start();
    });
}

void MailViewModel::fetchMails() {
    // The store's counts per mailbox (a row each, whatever the mails) and the newest row number.
    auto groups = context_.groups(CDMail::fetchRequest(), QStringLiteral("mailbox"), {});
    // The second read happens only if the first succeeded; otherwise this holds a plain 0 and the
    // test below reports the first error. Both results are in hand before any field changes, so a
    // failed fetch leaves the previous counts and pages in place.
    auto lastRow =
        groups ? context_.greatestObjectID(CDMail::entityName()) : std::expected<qint64, platform::store::Error>{};
    if (!groups || !lastRow) {
        qCInfo(lcMail).noquote() << "Error fetching mails: " + (!groups ? groups.error() : lastRow.error()).description;
        return;
    }
    fetchedCount_ = 0;
    lastFetchedRow_ = *lastRow;
    mailboxCounts_.clear();
    for (const platform::store::Context::Group& group : *groups) {
        fetchedCount_ += group.count;
        // Mails without a mailbox count towards the total but belong to no list, so the total can
        // exceed the sum of the mailboxes.
        if (group.value.isValid()) mailboxCounts_.insert(group.value.toString(), group.count);
    }
    emit fetchedMailsChanged();
    // Filtering comes after the counts are filled because it takes the list size from them.
    // updateMailboxes may filter a second time if it has to change the selected mailbox.
    filterMails();
    updateMailboxes();
}

namespace {

platform::store::Predicate inMailbox(const QString& mailbox) {
    return platform::store::Predicate::equals(QStringLiteral("mailbox"), mailbox);
}

// The keys the list shows, all held by the list's index.
const QStringList& listedKeys() {
    // page() reads the values by their place here, 0 to 3, so the order must change in both.
    static const QStringList keys{platform::store::objectIDKey(), QStringLiteral("id"), QStringLiteral("subject"),
                                  QStringLiteral("date")};
    return keys;
}

std::optional<QString> optionalText(const QVariant& value) {
    // Keeps a missing value apart from an empty text.
    return value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt;
}

}  // namespace

MailPtr MailViewModel::fetchedMail(qint64 position) {
    // The fetch offset is an int, so larger positions are refused before the cast.
    if (position < 0 || position >= std::numeric_limits<int>::max()) return nullptr;
    platform::store::FetchRequest request = makeMailFetchRequest(platform::store::Predicate::truePredicate());
    request.fetchLimit = 1;
    request.fetchOffset = int(position);
    auto mails = context_.fetch<CDMail>(request);
    return mails && !mails->isEmpty() ? mails->first() : nullptr;
}

// The result points into pages_ and holds only until the next call that reorders, adds or clears
// pages. A failed read is not kept, so the next call for that page tries again.
const MailViewModel::Page* MailViewModel::page(int first) {
    for (int i = 0; i < pages_.size(); ++i)
        if (pages_[i].first == first) {
            if (i > 0) pages_.move(i, 0);
            return &pages_.first();
        }
    platform::store::FetchRequest request = makeMailFetchRequest(inMailbox(selectedMailbox_));
    request.fetchLimit = pageSize;
    request.fetchOffset = first;
    auto rows = context_.fetchValues(request, listedKeys());
    if (!rows) {
        qCInfo(lcMail).noquote() << "Error fetching mails: " + rows.error().description;
        return nullptr;
    }
    Page read{first, {}};
    QVariantList mailRows;
    QHash<qint64, int> byRow;
    for (const QVariantList& values : *rows) {
        ListedMail mail{values.value(0).toLongLong(), optionalText(values.value(1)), optionalText(values.value(2)),
                        std::nullopt, std::nullopt};
        if (const QVariant date = values.value(3); date.isValid()) mail.date = date.toDateTime();
        // Maps row number to index in this page, so that the address records, which come in their
        // own order, find their mail.
        byRow.insert(mail.row, int(read.mails.size()));
        mailRows << mail.row;
        read.mails.append(std::move(mail));
    }
    // The senders of the whole page in one read of the addresses' index; a mail's first "from" record counts.
    if (!mailRows.isEmpty()) {
        platform::store::FetchRequest addresses = CDMailAddress::fetchRequest();
        addresses.predicate = platform::store::Predicate::all(
            {platform::store::Predicate::equalsAny(QStringLiteral("mail"), mailRows),
             platform::store::Predicate::equals(QStringLiteral("type"), QStringLiteral("from"))});
        auto senders = context_.fetchValues(addresses, {QStringLiteral("mail"), QStringLiteral("address")});
        QSet<qint64> seen;
        // If this read fails the page is still kept, with its senders empty, until it is dropped
        // or the list refilters.
        if (senders)
            for (const QVariantList& values : *senders) {
                const qint64 row = values.value(0).toLongLong();
                if (seen.contains(row)) continue;
                // Marked as seen even when the address is missing, so a later "from" record does
                // not stand in for the first.
                seen.insert(row);
                if (const auto at = byRow.constFind(row); at != byRow.constEnd())
                    read.mails[*at].sender = optionalText(values.value(1));
            }
    }
    // The front is the page used last, so trimming the back drops the one unused for longest.
    // After reading pages 0, 100, 200, 300 and then 0 again, reading 400 drops 100.
    pages_.prepend(std::move(read));
    while (pages_.size() > keptPages) pages_.removeLast();
    return &pages_.first();
}

std::optional<MailViewModel::ListedMail> MailViewModel::listedMail(int position) {
    if (position < 0 || position >= filteredCount_) return std::nullopt;
    // Position 250 asks for the page starting at 200 and takes its entry 50. The page may be
    // shorter than the count promised if mails have gone since the last fetch, hence the size test
    // below.
    const Page* found = page(position - position % pageSize);
    const int at = found ? position - found->first : -1;
    if (!found || at >= found->mails.size()) return std::nullopt;
    return found->mails[at];
}

MailPtr MailViewModel::filteredMail(int position) {
    if (position < 0 || position >= filteredCount_) return nullptr;
    // The pages hold only a row's short values, so the whole mail needs a fetch of its own.
    platform::store::FetchRequest request = makeMailFetchRequest(inMailbox(selectedMailbox_));
    request.fetchLimit = 1;
    request.fetchOffset = position;
    auto mails = context_.fetch<CDMail>(request);
    return mails && !mails->isEmpty() ? mails->first() : nullptr;
}

std::optional<qint64> MailViewModel::positionAmong(const platform::store::Predicate& among, const MailPtr& mail) {
    using platform::store::Predicate;
    if (!mail) return std::nullopt;
    // Newest first, a mail without a date last: those before it are the newer ones (dates are kept to the
    // millisecond), then those of its date that come before it by subject and row number.
    const std::optional<QDateTime> date = mail->date();
    const QString dateKey = QStringLiteral("date");
    qint64 newer = 0;
    if (date) {
        // One millisecond is added so that "at least" means strictly newer. With 5 newer mails and
        // this one third among those of its date, the result is 5 + 2 = 7.
        auto counted = context_.count(
            {CDMail::entityName(), Predicate::all({among, Predicate::atLeast(dateKey, date->addMSecs(1))})});
        if (!counted) return std::nullopt;
        newer = *counted;
    } else {
        auto all = context_.count({CDMail::entityName(), among});
        auto undated =
            context_.count({CDMail::entityName(), Predicate::all({among, Predicate::equals(dateKey, QVariant())})});
        if (!all || !undated) return std::nullopt;
        // Dated mails all precede undated ones: of 12 mails with 4 undated, 8 come first, and the
        // second undated one stands at 9.
        newer = *all - *undated;
    }
    // Uses the list's own request so that an index in this result is a place in list order. A mail
    // the predicate does not take is not found here and gives no position.
    auto tied = context_.fetchValues(
        makeMailFetchRequest(Predicate::all({among, Predicate::equals(dateKey, date ? QVariant(*date) : QVariant())})),
        {platform::store::objectIDKey()});
    if (!tied) return std::nullopt;
    for (qsizetype i = 0; i < tied->size(); ++i)
        if ((*tied)[i].value(0).toLongLong() == mail->objectID()) return newer + i;
    return std::nullopt;
}

std::optional<int> MailViewModel::filteredPosition(const MailPtr& mail) {
    if (!mail || mail->isDeleted() || mail->mailbox() != selectedMailbox_) return std::nullopt;
    // A mail on a kept page is answered without the store, and so agrees with what listedMail
    // shows for that position.
    for (const Page& kept : pages_)
        for (qsizetype i = 0; i < kept.mails.size(); ++i)
            if (kept.mails[i].row == mail->objectID()) return kept.first + int(i);
    const std::optional<qint64> position = positionAmong(inMailbox(selectedMailbox_), mail);
    // Mails stored since the last filter can push the place past the counted size, which
    // listedMail would refuse; the test also keeps the cast in range.
    if (!position || *position >= filteredCount_) return std::nullopt;
    return int(*position);
}

void MailViewModel::markDeleted(const MailPtr& mail) {
    // These are only marks in the context; the caller must save to make them last, or roll back.
    for (const auto& attachment : mail->mail_attachments()) context_.deleteObject(attachment);
    context_.deleteObject(mail);
}

void MailViewModel::removeAttachmentFolders(const QList<MailPtr>& mails) {
    for (const MailPtr& mail : mails)
        if (auto removed = removeMailAttachmentFolder(mail->id().value_or(QString())); !removed)
            qCInfo(lcMail).noquote() << removed.error();
}

MailPtr MailViewModel::neighbourAfterDeleting(const MailPtr& mail) {
    // A mail stored after the last fetch was not among the mails that fetch saw.
    const std::optional<qint64> position = mail->objectID() <= lastFetchedRow_
                                               ? positionAmong(platform::store::Predicate::truePredicate(), mail)
                                               : std::nullopt;
    if (position && *position > 0) return fetchedMail(*position - 1);
    if (fetchedCount_ <= 1) return nullptr;
    // The second of the list without this mail, when it is not in it: the first three hold it.
    platform::store::FetchRequest request = makeMailFetchRequest(platform::store::Predicate::truePredicate());
    // Deleting A from A, B, C gives B, the entry after it. For a later mail X ahead of A and B, X
    // is taken out and B is again second; if X is not among the three, B is second already.
    request.fetchLimit = 3;
    auto first = context_.fetch<CDMail>(request);
    if (!first) return nullptr;
    if (!position) first->removeOne(mail);
    return first->size() > 1 ? (*first)[1] : nullptr;
}

void MailViewModel::select(const MailPtr& mail) {
    if (mail) {
        setSelectedMailID(mail->id());
        setSelectedMail(mail);
    } else {
        setSelectedMailID(std::nullopt);
        setSelectedMail(nullptr);
    }
}

void MailViewModel::deleteMail(const MailPtr& mail) {
    if (!mail) return;
    // Must come before the mail is marked deleted, as it looks up the mail's place in the store.
    const MailPtr neighbour = neighbourAfterDeleting(mail);
    markDeleted(mail);
    // The folder goes once the mail is gone for good: a save that fails keeps the mail and its files.
    if (auto saved = context_.save(); !saved) {
        qCInfo(lcMail).noquote() << saved.error().description;
        // Takes back the deletion marks, which would otherwise go out with the next save. The
        // selection moves on in either case.
        context_.rollback();
    } else {
        removeAttachmentFolders({mail});
    }
    if (neighbour) {
        // Looks the neighbour up again by its ID, so the selected mail is what the store holds
        // after the save or rollback.
        selectMail(neighbour->id());
    } else {
        select(nullptr);
    }
}

void MailViewModel::deleteMailbox(const QString& mailbox) {
    // Each mail's deletion would move the selection; the last (oldest) one's move is what stays.
    MailPtr oldest;
    if (auto counted = context_.count({CDMail::entityName(), inMailbox(mailbox)}); counted && *counted > 0) {
        platform::store::FetchRequest last = makeMailFetchRequest(inMailbox(mailbox));
        last.fetchLimit = 1;
        // The list runs newest first, so the oldest of 30 mails is at offset 29.
        last.fetchOffset = int(std::min<qint64>(*counted - 1, std::numeric_limits<int>::max()));
        if (auto mails = context_.fetch<CDMail>(last); mails && !mails->isEmpty()) oldest = mails->first();
    }
    if (oldest) {
        const MailPtr neighbour = neighbourAfterDeleting(oldest);
        QStringList folders;
        // Gathers the IDs whose folders are to go; they are used only if the deletion succeeded,
        // so a failure leaves the files with their mails.
        auto deleted = deleteStoredMails(context_, inMailbox(mailbox), folders);
        if (!deleted) {
            qCInfo(lcMail).noquote() << deleted.error().description;
        } else {
            for (const QString& id : folders)
                if (auto removed = removeMailAttachmentFolder(id); !removed)
                    qCInfo(lcMail).noquote() << removed.error();
        }
        // No mail of this mailbox stays selected.
        select(neighbour && neighbour->mailbox() != mailbox ? neighbour : nullptr);
    }
    // Reloads at once instead of waiting for the timer, even when the mailbox had no mails or the
    // deletion failed.
    fetchMails();
}

void MailViewModel::updateMailboxes() {
    QStringList mailboxes = mailboxCounts_.keys();
    // The hash gives its keys in no fixed order, so without sorting the mailboxes could change
    // places between reloads.
    std::sort(mailboxes.begin(), mailboxes.end());  // plain code-unit order: "Zeta" before "alpha"
    setUniqueMailboxes(std::move(mailboxes));
    if (uniqueMailboxes_.contains(selectedMailbox_)) return;
    // With no mailbox left the selection becomes empty and the list size 0.
    setSelectedMailbox(uniqueMailboxes_.isEmpty() ? QString() : uniqueMailboxes_.first());
}

void MailViewModel::selectMail(const std::optional<QString>& id) {
    setSelectedMailID(id);
    if (!id) {
        setSelectedMail(nullptr);
        return;
    }
    platform::store::FetchRequest request =
        makeMailFetchRequest(platform::store::Predicate::equals(QStringLiteral("id"), *id));
    request.fetchLimit = 1;
    auto found = context_.fetch<CDMail>(request);
    // An ID that matches no mail stays in selectedMailID_ while the selected mail is null. If
    // several mails share the ID, the first in list order is taken.
    setSelectedMail(found && !found->isEmpty() ? found->first() : nullptr);
}

}  // namespace plix
