#pragma once
// The first page of the wizard's clone path: the repository (typed, or taken from the clipboard), its branch, the
// project name and the folder to clone into. While the user types, the remote is listed in the background once
// typing pauses, its branches offered with the default first; a remote that cannot be read shows its error with
// "Try Again". The project name follows the repository's until the user types one, and a name that is taken is
// flagged. The pane only fills the wizard's fields; the sheet starts the clone.
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "app/newsite/InstallerOutputBuffer.h"
#include "app/newsite/RepositoryCloner.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace plix {

class SitesViewModel;
class WizardViewModel;

class CloneRepositoryView : public QWidget {
    Q_OBJECT
public:
    using Listing = std::expected<RepositoryCloner::RemoteBranches, RepositoryCloner::RemoteBranchesError>;
    // What the pane waits with, lists remotes with and asks of the sites model; tests put their own in place.
    struct Environment {
        InstallerOutputBuffer::Scheduler schedule;
        // Blocking; called off the main thread. The flag turns true when the result is no longer wanted.
        std::function<Listing(const QString& repository, std::shared_ptr<std::atomic<bool>> cancelled)> listBranches;
        std::function<bool(const QString& slug)> isSiteNameTaken;
        // The application's; a slug is taken when the sites model lists a site of that name.
        static Environment standard(SitesViewModel& sites);
    };

    static constexpr int remoteCheckDelayMs = 400;
    static constexpr int settleDelayMs = 1500;

    CloneRepositoryView(WizardViewModel& wizard, Environment environment, QWidget* parent = nullptr);
    ~CloneRepositoryView() override;

    // View-local state.
    const QList<QUrl>& folders() const { return folders_; }
    const QString& adoptedName() const { return adoptedName_; }
    const std::optional<RepositoryCloner::RemoteBranches>& remote() const { return remote_; }
    int remoteCheckAttempt() const { return remoteCheckAttempt_; }
    bool repositorySettled() const { return repositorySettled_; }

    QLineEdit* repositoryField() const { return repository_; }
    QComboBox* branchPicker() const { return branchPicker_; }
    QLineEdit* branchField() const { return branchField_; }
    QProgressBar* branchProgress() const { return branchProgress_; }
    QLabel* repositoryFooter() const { return repositoryFooter_; }
    QPushButton* tryAgainButton() const { return tryAgain_; }
    QLineEdit* nameField() const { return name_; }
    QComboBox* folderPicker() const { return folderPicker_; }
    QLabel* projectFooter() const { return projectFooter_; }

    // "Try Again": the remote check runs again with the same text.
    void retryRemoteCheck();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void repositoryChanged();
    void adoptName(const QString& repository);
    void startRemoteCheck();
    void startSettling();
    void cancelTasks();
    void refresh();

    WizardViewModel& wizard_;
    // The model may go first (the window closes after it): the pane then answers nothing.
    QPointer<WizardViewModel> alive_;
    Environment environment_;
    bool active_ = false;
    QList<QUrl> folders_;
    QString adoptedName_;
    std::optional<RepositoryCloner::RemoteBranches> remote_;
    int remoteCheckAttempt_ = 0;
    bool repositorySettled_ = false;

    // The runs of the two tasks; a result of an earlier run is dropped.
    quint64 checkRun_ = 0;
    std::function<void()> cancelCheckWait_;
    std::shared_ptr<std::atomic<bool>> checkCancelled_;
    std::function<void()> cancelSettle_;

    QLineEdit* repository_;
    QComboBox* branchPicker_;
    QLineEdit* branchField_;
    QProgressBar* branchProgress_;
    QWidget* errorRow_;
    QLabel* errorText_;
    QPushButton* tryAgain_;
    QLabel* repositoryFooter_;
    QLineEdit* name_;
    QWidget* folderRow_;
    QComboBox* folderPicker_;
    QLabel* projectFooter_;
};

}  // namespace plix
