#pragma once
// The add-site wizard as one card: the composer, the link page, the clone form or the clone set-up, the status
// screen of a create, clone or set-up job, or the busy, error and success pages of a link job, whichever the
// wizard's fields call for. Below the link and clone pages a footer row of buttons moves between the pages and
// starts their jobs through the sites model's job runner. Escape steps back (after closing an open info popover
// of the set-up form); the wizard closes through the host's close request, and a finished job's site is opened at
// its real address or revealed in the Applications window.
//
// The page shows the wizard's state as it is now; the view keeps no page state of its own. What costs (the folder
// check of the clone button, the name check of the link page) runs when its inputs change, never while painting,
// and the link page's lookup of every site runs off the main thread.
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "app/newsite/ProjectScaffolder.h"
#include "app/newsite/WizardViewModel.h"
#include "app/newsite/views/CloneRepositoryView.h"
#include "app/newsite/views/LinkProjectView.h"
#include "app/newsite/views/PromptBuildView.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QShortcut;
class QVBoxLayout;

namespace plix {

class ModelPickerStore;
class ServiceViewModel;
class SitesViewModel;

class SiteWizardView : public QWidget {
    Q_OBJECT
public:
    enum class Page {
        composer,
        statusScreen,
        linkPage,
        cloneForm,
        cloneSetup,
        linkBusy,
        linkError,
        linkSuccess,
        empty
    };

    // What the sheet asks of its surroundings; tests put their own in place.
    struct Environment {
        // The system's handler for a site's address.
        std::function<void(const QUrl&)> openURL;
        // The names of every served site; called off the main thread.
        std::function<QStringList()> siteNames;
        // The configured top-level domain and whether a site of it is served over HTTPS.
        std::function<QString()> topLevelDomain;
        std::function<bool(const QString& site, const QString& tld)> isSecured;
        // Whether anything exists at the path (the clone target).
        std::function<bool(const QString& path)> exists;
        PromptBuildView::Environment composer;
        CloneRepositoryView::Environment cloneForm;
        LinkProjectView::FolderChooser folderChooser;
        static Environment standard(SitesViewModel& sites);
    };

    // The card's heights by page, and the least it shrinks to.
    static constexpr int composerHeight = 236, cloneSetupHeight = 520, cloneFormHeight = 420, otherHeight = 380;
    static constexpr int minimumCardHeight = 220;

    // The host's close request; without one the sheet closes the window it is in.
    // settings is what the composer's model picker leads to the AI pane with; dictationButton makes the composer's.
    SiteWizardView(WizardViewModel& wizard, SitesViewModel& sites, ModelPickerStore& store,
                   platform::ui::SettingsNavigator& settings, ServiceViewModel& services,
                   PromptBuildView::DictationButtonMaker dictationButton, std::function<void()> onRequestClose,
                   Environment environment, QWidget* parent = nullptr);
    ~SiteWizardView() override;

    // Page predicates, on the wizard's fields only.
    static bool isComposerPage(const WizardViewModel& wizard);
    static bool showsStatusScreen(const WizardViewModel& wizard);
    static bool isClonePage(const WizardViewModel& wizard);
    static Page pageFor(const WizardViewModel& wizard);
    static int pageHeight(const WizardViewModel& wizard);
    // The page's height within the host's room, never under 220.
    static int cardHeight(int pageHeight, double composerMaxHeight);
    // "composer", "status", "link", "clone form", "clone setup", "link busy", "link error", "link success", "empty".
    static QString pageName(Page page);
    // The success page's icon: an image asset or, for a custom kit, the "puzzlepiece" symbol.
    static QString starterKitIcon(const QString& kit);

    Page page() const { return page_; }
    QWidget* content() const { return content_; }
    // The footer's buttons that show, from left to right; empty on the composer and the status screen.
    QList<QPushButton*> footerButtons() const;
    QPushButton* footerButton(const QString& text) const;
    // The shown button Return presses; none when the page has none.
    QPushButton* defaultButton() const;
    bool canClone() const { return canClone_; }
    // The "Application Exists" alert while it shows.
    QMessageBox* alert() const { return alert_; }
    bool showAlert() const { return alert_ != nullptr; }
    void setComposerMaxHeight(double height);
    double composerMaxHeight() const { return composerMaxHeight_; }

    // Operations (the composer's links, the footer's buttons and the keys).
    void openLinkPage();
    void openClonePage();
    // The cancel-action key: nothing while a job runs; else an open popover's dismiss, else the back step.
    void escape();
    void stepBack();
    void pressDefaultButton();
    void linkNext();
    void openCreatedSite();
    void openLinkedSite();
    void closeWizard();
    void closeAndRevealSite(const QString& siteName, bool reveal);
    // A site's address with the configured top-level domain and the site's scheme.
    QString siteAddress(const QString& site) const;

signals:
    void pageChanged(plix::SiteWizardView::Page page);

protected:
    // The host's focus request reaches the composer's field on its page.
    void focusInEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class BackButton;

    void follow();
    void buildPage();
    QWidget* makeFramedContent();
    QWidget* makeLinkJobPage(Page page);
    void rebuildFooter();
    QPushButton* addFooterButton(const QString& text, bool primary, std::function<void()> action);
    void checkCanClone();
    void showNameTakenAlert();
    void startJob(void (WizardViewModel::*operation)());

    QPointer<WizardViewModel> wizard_;
    SitesViewModel& sites_;
    ModelPickerStore& store_;
    // The models' link stays open while the wizard offers them.
    std::shared_ptr<void> storeWatch_;
    platform::ui::SettingsNavigator& settings_;
    ServiceViewModel& services_;
    const PromptBuildView::DictationButtonMaker dictationButton_;
    std::function<void()> onRequestClose_;
    Environment environment_;
    double composerMaxHeight_ = std::numeric_limits<double>::infinity();
    Page page_ = Page::empty;
    bool canClone_ = false;
    // Numbers the link page's name checks; an answer to an earlier one is dropped.
    quint64 linkCheck_ = 0;
    bool linkChecking_ = false;
    QPointer<QMessageBox> alert_;

    QVBoxLayout* column_;
    QWidget* content_ = nullptr;
    QFrame* divider_;
    QWidget* footer_;
    QHBoxLayout* footerRow_;
    QList<QPushButton*> buttons_;
    QPushButton* default_ = nullptr;
    QShortcut* escape_;
    QList<QShortcut*> returnKeys_;
};

// The sheet as the dashboard's wizard card holds it, on the shared store and services.
QWidget* makeSiteWizardCard(WizardViewModel& wizard, SitesViewModel& sites, platform::ui::SettingsNavigator& settings,
                            PromptBuildView::DictationButtonMaker dictationButton, std::function<void()> onRequestClose,
                            int composerMaxHeight, QWidget* parent);

}  // namespace plix
