#pragma once
// The one observable model behind the Mail window: every stored mail newest first, the mailboxes, the mails of the
// chosen mailbox, the selected mail and whether the inspector pane is wanted. It follows the store (one reload
// 200 ms after a burst of changes) and deletes mails and whole mailboxes with their attachment folders. Main
// thread only; every published field has its own change signal.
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

    // Created on first use on the store's view context; lives as long as the application.
    static MailViewModel& shared();
    // Fields at their initial values, then the store is observed and the mails fetched.
    explicit MailViewModel(platform::store::Context& context, QObject* parent = nullptr);
    ~MailViewModel() override;

    // Held weakly: the view tree owns it.
    QPointer<MailSplitViewController> splitViewController;

    // Published fields. Setting the mailbox or the fetched mails refilters the list.
    const QString& selectedMailbox() const { return selectedMailbox_; }
    void setSelectedMailbox(const QString& mailbox);
    bool showRightSidebar() const { return showRightSidebar_; }
    void setShowRightSidebar(bool show);
    const MailPtr& selectedMail() const { return selectedMail_; }
    void setSelectedMail(MailPtr mail);
    const QList<MailPtr>& fetchedMails() const { return fetchedMails_; }
    void setFetchedMails(QList<MailPtr> mails);
    bool showMailList() const { return showMailList_; }
    void setShowMailList(bool show);
    const QList<MailPtr>& filteredMails() const { return filteredMails_; }
    const std::optional<QString>& selectedMailID() const { return selectedMailID_; }
    void setSelectedMailID(std::optional<QString> id);
    const QStringList& uniqueMailboxes() const { return uniqueMailboxes_; }

    platform::store::Context& context() { return context_; }
    // A change of the store was seen and its reload has not run yet.
    bool reloadPending() const { return reload_.isActive(); }

    void toggleRightSidebar();
    // filteredMails = the fetched mails of the selected mailbox; the list blinks (showMailList false, true 0.1 s later).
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
    void observeContextChanges();
    void setFilteredMails(QList<MailPtr> mails);
    void setUniqueMailboxes(QStringList mailboxes);
    // Marks the mail, its attachment records and, through the store, its other parts deleted.
    void markDeleted(const MailPtr& mail);
    // The folders of mails whose deletion was saved.
    void removeAttachmentFolders(const QList<MailPtr>& mails);
    // The selection after the mail went, judged on the fetched mails as they still are.
    void moveSelectionAfterDeleting(const MailPtr& mail);

    QString selectedMailbox_;
    bool showRightSidebar_ = true;
    MailPtr selectedMail_;
    QList<MailPtr> fetchedMails_;
    bool showMailList_ = false;
    QList<MailPtr> filteredMails_;
    std::optional<QString> selectedMailID_;
    QStringList uniqueMailboxes_;
    platform::store::Context& context_;
    int observer_ = 0;
    QTimer reload_;
};

}  // namespace plix
