#pragma once
// The content of the Mail window. Until a mail is caught: an intro page with the runtime choice and the .env lines
// to paste. Then: the list of the chosen mailbox's mails (only the rows shown are read and drawn) and the selected mail in its split view. Everything
// shown comes from the mail model; the view only selects a mail and deletes the selected one (Delete key).
#include <QDateTime>
#include <QList>
#include <QPushButton>
#include <QWidget>

#include <memory>

#include "app/mail/views/MailList.h"
#include "app/services/OwnPorts.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/SiteEnvDialect.h"
#include "app/settings/SettingsPageComponents.h"

class QLabel;
class QListView;
class QStackedWidget;

namespace platform {
class UserDefaults;
}

namespace plix {

class CDMail;
class EnvRuntimePicker;
class MailSplitView;
class MailViewModel;

// The user default holding the address of the mail documentation page. Unset, the page is "/docs/1/mail" on the
// documentation site (the services' documentation setting, the product's site unless set).
inline const QString mailDocumentationDefaultsKey = QStringLiteral("mailDocumentationURL");
inline const QString mailDocumentationPath = QStringLiteral("/docs/1/mail");
QUrl mailDocumentationURL(platform::UserDefaults& defaults);

class MailView : public QWidget {
    Q_OBJECT
public:
    // presentAlert asks before what the shown mail's views do.
    MailView(MailViewModel& viewModel, QList<SiteEnvDialect> runtimes, platform::UserDefaults& defaults,
             ServiceAlertPresenter presentAlert, QWidget* parent = nullptr);

    // The stored choice when installed, else PHP.
    SiteEnvDialect effectiveRuntime() const;

    bool showsIntro() const;
    EnvRuntimePicker* runtimePicker() const { return picker_; }
    QString snippetText() const;
    bool showsCargoNote() const;
    QListView* mailList() const { return list_; }
    MailListModel* mailListModel() const { return listModel_; }
    // "split", "select" or "documentation": what the detail column shows.
    QString detailPage() const;
    MailSplitView* splitView() const { return split_; }
    QPushButton* learnMoreButton() const { return learnMore_; }
    QPushButton* documentationButton() const { return documentation_; }

    // Shows or hides the list column.
    void toggleSidebar();
    // The note over the window says which settings reach this account's mail while another account holds a
    // usual mail port, and goes once it holds none; looked at on each show and every 2 s while shown.
    void followMailPorts();
    QLabel* mailPortsNote() const { return portsNote_; }
    // The usual ports the note is about.
    UsualPorts usualPorts;
    // Deletes the selected mail, without asking.
    void deleteSelectedMail();

signals:
    // The intro's "Learn more" has opened the documentation; the window goes.
    void closeRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void fillList();
    void showSelection();
    void showIntroSnippet();
    QWidget* makeIntro();
    QWidget* makeBrowser();

    MailViewModel& viewModel_;
    QList<SiteEnvDialect> runtimes_;
    platform::UserDefaults& defaults_;
    ServiceAlertPresenter presentAlert_;
    int previousMailCount_ = 0;
    bool applyingSelection_ = false;

    QStackedWidget* pages_;
    EnvRuntimePicker* picker_ = nullptr;
    QLabel *snippet_ = nullptr, *cargoNote_ = nullptr, *portsNote_ = nullptr;
    QTimer* portsCheck_ = nullptr;
    QPushButton *learnMore_ = nullptr, *documentation_ = nullptr;
    QListView* list_ = nullptr;
    MailListModel* listModel_ = nullptr;
    QStackedWidget* detail_ = nullptr;
    QWidget *selectHint_ = nullptr, *documentationPage_ = nullptr;
    MailSplitView* split_ = nullptr;
};

}  // namespace plix
