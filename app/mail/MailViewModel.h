#pragma once
// The one observable model behind the Mail window: the stored mails newest first, the mailboxes, the mails of the
// chosen mailbox, the selected mail and whether the inspector pane is wanted. It keeps no list of the mails: the
// counts are those the store keeps per mailbox, the chosen mailbox's list is read a page at a time from the list's
// index (a few pages kept), so what it holds does not grow with the store. It follows the store (one reload
// 200 ms after a burst of changes) and deletes mails and whole mailboxes with their attachment folders. Main
// thread only; every published field has its own change signal.
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

#include "app/mail/PersistenceController.h"

namespace plix {

// What the model drives of the mail split view now shown: its inspector flag and the collapsed state of its
// items. The split view of the Mail window implements it and registers itself with the model.
class MailSplitViewController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void setShowInspector(bool show) = 0;
    virtual int splitItemCount() const = 0;
    // Animated.
    virtual void setSplitItemCollapsed(int index, bool collapsed) = 0;
};

class MailViewModel : public QObject {
    Q_OBJECT
public:
    using MailPtr = std::shared_ptr<CDMail>;

    // What a row of the list shows of a mail, read from the list's index without the mail's bodies.
    struct ListedMail {
        qint64 row = 0;  // the mail's row number in the store
        std::optional<QString> id, subject;
        std::optional<QDateTime> date;
        // The address of the first "from" address record; none without one.
        std::optional<QString> sender;
    };

    // Created on first use on the store's view context; lives as long as the application.
    static MailViewModel& shared();
    // Fields at their initial values, then the store is observed and the mails fetched.
    explicit MailViewModel(platform::store::Context& context, QObject* parent = nullptr);
    ~MailViewModel() override;

    // Held weakly: the view tree owns it.
    QPointer<MailSplitViewController> splitViewController;

    // Published fields. Setting the mailbox or fetching the mails refilters the list.
    const QString& selectedMailbox() const { return selectedMailbox_; }
    void setSelectedMailbox(const QString& mailbox);
    bool showRightSidebar() const { return showRightSidebar_; }
    void setShowRightSidebar(bool show);
    const MailPtr& selectedMail() const { return selectedMail_; }
    void setSelectedMail(MailPtr mail);
    bool showMailList() const { return showMailList_; }
    void setShowMailList(bool show);
    const std::optional<QString>& selectedMailID() const { return selectedMailID_; }
    void setSelectedMailID(std::optional<QString> id);
    const QStringList& uniqueMailboxes() const { return uniqueMailboxes_; }

    // Every stored mail, as counted at the last fetch, and the one at a place of their order (newest first, then
    // by subject), read from the store now; none past the end.
    qint64 fetchedMailCount() const { return fetchedCount_; }
    MailPtr fetchedMail(qint64 position);
    // The list of the selected mailbox: its size at the last filter, a row's texts (from the pages kept, else
    // read with its page), the whole mail of a row, and where a mail stands in it (none when not listed).
    int filteredMailCount() const { return filteredCount_; }
    std::optional<ListedMail> listedMail(int position);
    MailPtr filteredMail(int position);
    std::optional<int> filteredPosition(const MailPtr& mail);

    platform::store::Context& context() { return context_; }
    // A change of the store was seen and its reload has not run yet.
    bool reloadPending() const { return reload_.isActive(); }

    void toggleRightSidebar();
    // The list = the stored mails of the selected mailbox; the list blinks (showMailList false, true 0.1 s later).
    void filterMails();
    void fetchMails();
    // Every mail of that mailbox, their attachment records and folders, in one transaction; then a reload.
    void deleteMailbox(const QString& mailbox);
    // The mail, its attachment records and folder; the selection moves to the next newer mail, else the second.
    void deleteMail(const MailPtr& mail);
    void updateMailboxes();
    void selectMail(const std::optional<QString>& id);

    // How long after the last change of a burst the mails are fetched again.
    static constexpr int reloadDelayMs = 200;
    static constexpr int mailListBlinkMs = 100;
    // Rows read at a time, and how many such pages are kept.
    static constexpr int pageSize = 100;
    static constexpr int keptPages = 4;

signals:
    void selectedMailboxChanged();
    void showRightSidebarChanged();
    void selectedMailChanged();
    void fetchedMailsChanged();
    void showMailListChanged();
    void filteredMailsChanged();
    void selectedMailIDChanged();
    void uniqueMailboxesChanged();

private:
    struct Page {
        int first = 0;
        QList<ListedMail> mails;
    };
    void observeContextChanges();
    void setUniqueMailboxes(QStringList mailboxes);
    // Marks the mail, its attachment records and, through the store, its other parts deleted.
    void markDeleted(const MailPtr& mail);
    // The folders of mails whose deletion was saved.
    void removeAttachmentFolders(const QList<MailPtr>& mails);
    // Where the mail stands now among the mails the predicate takes, in the list's order; none when not stored.
    std::optional<qint64> positionAmong(const platform::store::Predicate& among, const MailPtr& mail);
    // The mail to select once this one is gone, judged on the mails as the last fetch saw them: the next newer
    // one, else the second; none when at most one was stored.
    MailPtr neighbourAfterDeleting(const MailPtr& mail);
    void select(const MailPtr& mail);
    const Page* page(int first);

    QString selectedMailbox_;
    bool showRightSidebar_ = true;
    MailPtr selectedMail_;
    bool showMailList_ = false;
    std::optional<QString> selectedMailID_;
    QStringList uniqueMailboxes_;
    platform::store::Context& context_;
    int observer_ = 0;
    QTimer reload_;
    // As the last fetch counted them: every mail, each mailbox's, and the greatest row number stored.
    qint64 fetchedCount_ = 0;
    QHash<QString, qint64> mailboxCounts_;
    qint64 lastFetchedRow_ = 0;
    int filteredCount_ = 0;
    // The pages of the list last read, the most recent first.
    QList<Page> pages_;
};

}  // namespace plix
