/*
 * Hosts the wizard's pages in one card and keeps page, height and footer in step with the wizard's
 * state. Changes in the wizard and the sites model arrive at follow(), which derives the page from
 * the flags through pageFor(), builds it if it is a different one, and then rebuilds the footer.
 * Buttons and keys do not switch pages themselves: they set wizard state, or hand a job to the
 * sites model, and the resulting signals lead back to follow(). The view does not own the wizard
 * and checks that it still exists before acting. Closing may delete the view, so code that closes
 * takes what it needs beforehand.
 */
#include "app/newsite/views/SiteWizardView.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/foundation/Analytics.h"
#include "app/base/TessikConfig.h"
#include "app/newsite/ModelPickerStore.h"
#include "app/newsite/RepositoryCloner.h"
#include "app/newsite/SiteSlug.h"
#include "app/newsite/views/CloneSetupForm.h"
#include "app/newsite/views/CloneSetupView.h"
#include "app/newsite/views/InstallerOutputDisclosureView.h"
#include "app/newsite/views/PromptStatusView.h"
#include "app/newsite/views/WizardStyle.h"
#include "app/services/ServiceViewModel.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSiteLoader.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Symbols.h"
#include "app/newsite/views/Logging.h"

namespace plix {

namespace {

// Begins with a slash because it is appended directly to the address that siteAddress() returns,
// which ends with the top-level domain.
const QString studioSuffix = QStringLiteral("/plix-studio?from=applications_prompt");

// A URL only when the text is one with a host; anything else opens nothing.
std::optional<QUrl> validURL(const QString& text) {
    // Strict mode rejects malformed text where the default mode would try to repair it. The host
    // test is needed as well, since a bare word such as "blog" parses as a valid relative URL
    // without a host.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

// A vertical stack with its items centred in all the height it gets.
QVBoxLayout* centredColumn(QWidget* page) {
    // Adds only the stretch above the items. The caller has to add an equal one after its last
    // item, as makeLinkJobPage does, or the content sits at the bottom.
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addStretch(1);
    return column;
}

QLabel* iconLabel(const QString& kit, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("starterKitIcon"));
    label->setFixedSize(80 + 2 * 8, 80 + 2 * 8);
    label->setAlignment(Qt::AlignCenter);
    const QString icon = SiteWizardView::starterKitIcon(kit);
    const qreal ratio = label->devicePixelRatioF();
    QPixmap picture;
    if (icon == QLatin1String("puzzlepiece")) {
        picture = platform::ui::symbolPixmap(icon, 40, wizardAccentColor(), ratio);
    } else {
        QImageReader reader(QStringLiteral(":/newsite/sites/") + icon + QStringLiteral(".svg"));
        // Resizable within the 80-point frame, keeping its proportions.
        QSize size = reader.size().isValid() ? reader.size() : QSize(80, 80);
        // The size is worked out in device pixels and in proportion: a 200 by 100 drawing at ratio
        // 2 is fitted into 160 by 160 as 160 by 80, which the pixel ratio set below turns into 80
        // by 40 points.
        size.scale(QSize(80, 80) * ratio, Qt::KeepAspectRatio);
        reader.setScaledSize(size);
        picture = QPixmap::fromImage(reader.read());
        picture.setDevicePixelRatio(ratio);
    }
    label->setPixmap(picture);
    // Keeps the icon's name on the label, as the pixmap alone does not tell which picture was
    // chosen.
    label->setProperty("icon", icon);
    return label;
}

}  // namespace

// "Previous" with the Escape key's mark beside it, as the back step also answers that key.
class SiteWizardView::BackButton : public QPushButton {
public:
    explicit BackButton(QWidget* parent) : QPushButton(parent) {
        // A plain wizard button is made just to borrow its style sheet, so that this one looks the
        // same. It has no parent, hence the delete by hand.
        QPushButton* styled = makeWizardButton(QStringLiteral("Previous"), false, nullptr);
        setStyleSheet(styled->styleSheet());
        delete styled;
        setObjectName(QStringLiteral("WizardBackButton"));
        setText(QStringLiteral("Previous"));
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        // The reversed direction places the icon after the text, so the key mark stands to the
        // right of "Previous".
        setLayoutDirection(Qt::RightToLeft);
        setIcon(QIcon(keyMark()));
        // The pixmap's size is in device pixels while the icon size is in points, so it is divided
        // by the ratio; otherwise the mark would be asked for at twice its size on a ratio-2
        // screen.
        setIconSize(keyMark().size() / keyMark().devicePixelRatio());
    }

private:
    QPixmap keyMark() const {
        const qreal ratio = devicePixelRatioF();
        QFont font = sizedFont(this->font(), 11);
        const QFontMetrics metrics(font);
        // 5 points apart from the title, drawn at the mark's left.
        const int gap = 5;
        const QSize size(gap + metrics.horizontalAdvance(QStringLiteral("esc")) + 6, metrics.height());
        QPixmap mark(size * ratio);
        mark.setDevicePixelRatio(ratio);
        mark.fill(Qt::transparent);
        QPainter painter(&mark);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(font);
        painter.setPen(primaryColor(*this, 0.6));
        // If "esc" is 17 points wide, the mark is 5 + 17 + 6 = 28 wide and the frame runs from 5.5
        // to 27.5. The half points put the one-point outline on whole pixels and inside the
        // pixmap.
        const QRectF key(gap + 0.5, 0.5, size.width() - gap - 1, size.height() - 1);
        painter.drawRoundedRect(key, 3, 3);
        painter.drawText(key, Qt::AlignCenter, QStringLiteral("esc"));
        return mark;
    }
};

// Gathers the view's contacts with the system as replaceable functions. They look things up at
// each call and hold no results, so a changed domain or site list counts the next time one is
// asked.
SiteWizardView::Environment SiteWizardView::Environment::standard(SitesViewModel& sites) {
    Environment environment;
    environment.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // linkNext runs this on a background queue. It captures nothing and makes its own loader, so
    // it shares no state with the view.
    environment.siteNames = [] {
        QStringList names;
        for (const auto& site : TessikSiteLoader().allSites()) names << site->site();
        return names;
    };
    environment.topLevelDomain = [] { return TessikConfig::load().tld; };
    environment.isSecured = [](const QString& site, const QString& tld) {
        return securedSiteNames(tld).contains(site);
    };
    environment.exists = [](const QString& path) {
        const QFileInfo info(path);
        // QFileInfo::exists follows links and answers false for a link whose target is gone. Such
        // a link still occupies the name, hence the second test.
        return info.exists() || info.isSymLink();
    };
    environment.composer = PromptBuildView::Environment::standard();
    environment.cloneForm = CloneRepositoryView::Environment::standard(sites);
    environment.folderChooser = LinkProjectView::systemFolderChooser();
    return environment;
}

// The models, the store and the settings are references that have to outlive this view; the wizard
// alone is held so that its disappearance can be noticed. The environment is moved in before the
// body runs, because the body may still complete it.
SiteWizardView::SiteWizardView(WizardViewModel& wizard, SitesViewModel& sites, ModelPickerStore& store,
                               platform::ui::SettingsNavigator& settings, ServiceViewModel& services,
                               PromptBuildView::DictationButtonMaker dictationButton,
                               std::function<void()> onRequestClose, Environment environment, QWidget* parent)
    : QWidget(parent),
      wizard_(&wizard),
      sites_(sites),
      store_(store),
      storeWatch_(store_.watch()),
      settings_(settings),
      services_(services),
      dictationButton_(std::move(dictationButton)),
      onRequestClose_(std::move(onRequestClose)),
      environment_(std::move(environment)) {
    setObjectName(QStringLiteral("SiteWizardView"));
    setFocusPolicy(Qt::StrongFocus);
    // The clone form's taken-name flag asks this sheet's sites model.
    if (!environment_.cloneForm.isSiteNameTaken) {
        // The function is copied along with the form's environment, so it holds the model weakly.
        // Once the model is gone, no name counts as taken.
        const QPointer<SitesViewModel> model(&sites);
        environment_.cloneForm.isSiteNameTaken = [model](const QString& slug) {
            return model && model->isSiteNameTaken(slug);
        };
    }
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    divider_ = new QFrame(this);
    divider_->setFrameShape(QFrame::HLine);
    divider_->setFixedHeight(1);
    // A separator line (a quarter of the text colour) at opacity 0.4.
    divider_->setStyleSheet(QStringLiteral("QFrame { border: none; background-color: %1; }")
                                .arg(primaryColor(*this, 0.25 * 0.4).name(QColor::HexArgb)));
    footer_ = new QWidget(this);
    footer_->setObjectName(QStringLiteral("WizardFooter"));
    footerRow_ = new QHBoxLayout(footer_);
    footerRow_->setContentsMargins(20, 12, 20, 12);
    footerRow_->setSpacing(8);
    // The divider and the footer are permanent. buildPage() later inserts each page at index 0,
    // above the two.
    column_->addWidget(divider_);
    column_->addWidget(footer_);

    // The shortcut works wherever the focus is within the card, a text field included, and does
    // not reach beyond it. follow() switches it off on the composer page.
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &SiteWizardView::escape,
                            Qt::WidgetWithChildrenShortcut);
    // The main Return key and the keypad's Enter have different key codes, so each needs its own
    // shortcut.
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)})
        returnKeys_ << new QShortcut(QKeySequence(key), this, this, &SiteWizardView::pressDefaultButton,
                                     Qt::WidgetWithChildrenShortcut);

    // The signals are grouped by signature, because a braced list takes member pointers of one
    // type. The arguments are dropped: follow() reads the wizard afresh, so one action that fires
    // several signals just runs it several times.
    for (auto signal :
         {&WizardViewModel::linkProjectChanged, &WizardViewModel::cloneProjectChanged, &WizardViewModel::isBusyChanged,
          &WizardViewModel::isFinishedChanged, &WizardViewModel::hasErrorChanged, &WizardViewModel::linkedSecureChanged,
          &WizardViewModel::cloneRemoteCheckingChanged})
        connect(&wizard, signal, this, [this](bool) { follow(); });
    connect(&wizard, &WizardViewModel::cloneStageChanged, this, [this] { follow(); });
    connect(&wizard, &WizardViewModel::cloneSetupPageChanged, this, [this] { follow(); });
    for (auto signal : {&WizardViewModel::cloneSetupPlanChanged, &WizardViewModel::linkedPathChanged,
                        &WizardViewModel::workingDirectoryChanged, &WizardViewModel::cloneRemoteErrorChanged})
        connect(&wizard, signal, this, [this] { follow(); });
    for (auto signal : {&WizardViewModel::nameChanged, &WizardViewModel::cloneRepositoryChanged,
                        &WizardViewModel::selectedStarterKitChanged})
        connect(&wizard, signal, this, [this](const QString&) { follow(); });
    // A site listed or a build started may take the clone's name.
    connect(&sites, &SitesViewModel::parkedSitesChanged, this, [this] { follow(); });
    connect(&sites, &SitesViewModel::pendingBuildChanged, this, [this] { follow(); });
    // Builds the first page. No content exists yet, so follow() treats it as a change even if
    // page_ happens to equal the wizard's page.
    follow();
}

SiteWizardView::~SiteWizardView() {
    if (alert_) alert_->deleteLater();
    // A card that leaves is deleted while still shown.
    if (isVisible()) qCInfo(lcNewsiteViews, "[window] Wizard hidden");
}

// --- Pages -------------------------------------------------------------------------------------------------------

bool SiteWizardView::isComposerPage(const WizardViewModel& w) {
    return !w.linkProject() && !w.cloneProject() && !w.isBusy() && !w.isFinished() && !w.hasError();
}

// The same condition as PromptStatusView::showsFor. Link jobs are left out, as pageFor gives them
// pages of their own.
bool SiteWizardView::showsStatusScreen(const WizardViewModel& w) {
    return !w.linkProject() && (w.isBusy() || w.isFinished() || w.hasError());
}

bool SiteWizardView::isClonePage(const WizardViewModel& w) {
    return w.cloneProject() && !w.isBusy() && !w.isFinished() && !w.hasError();
}

// The order matters. Past the first two tests, an idle wizard is cloning or linking, and the clone
// flag is asked first. Whatever is left is a link job: busy and finished together count as busy,
// an error on a finished job counts as an error, and busy together with an error matches nothing
// and gives the empty page.
SiteWizardView::Page SiteWizardView::pageFor(const WizardViewModel& w) {
    if (isComposerPage(w)) return Page::composer;
    if (showsStatusScreen(w)) return Page::statusScreen;
    if (!w.isBusy() && !w.isFinished() && !w.hasError()) {
        if (w.cloneProject() && w.cloneStage() == WizardViewModel::CloneStage::setup) return Page::cloneSetup;
        if (w.cloneProject()) return Page::cloneForm;
        return Page::linkPage;
    }
    if (!w.hasError() && w.isBusy()) return Page::linkBusy;
    if (w.hasError() && !w.isBusy()) return Page::linkError;
    if (!w.hasError() && w.isFinished()) return Page::linkSuccess;
    return Page::empty;
}

int SiteWizardView::pageHeight(const WizardViewModel& w) {
    if (isComposerPage(w)) return composerHeight;
    // The setup stage is tested before the general clone case, which would otherwise catch it and
    // give the form's height.
    if (isClonePage(w) && w.cloneStage() == WizardViewModel::CloneStage::setup) return cloneSetupHeight;
    if (isClonePage(w)) return cloneFormHeight;
    return otherHeight;
}

// The maximum is first raised to the minimum card height, then caps the page. A 600-point page
// under a maximum of 500 becomes 500, provided the minimum is no larger than that; a page shorter
// than the limit keeps its own height.
int SiteWizardView::cardHeight(int pageHeight, double composerMaxHeight) {
    const double room = std::max(composerMaxHeight, double(minimumCardHeight));
    return int(std::min(double(pageHeight), room));
}

QString SiteWizardView::pageName(Page page) {
    switch (page) {
    case Page::composer: return QStringLiteral("composer");
    case Page::statusScreen: return QStringLiteral("status");
    case Page::linkPage: return QStringLiteral("link");
    case Page::cloneForm: return QStringLiteral("clone form");
    case Page::cloneSetup: return QStringLiteral("clone setup");
    case Page::linkBusy: return QStringLiteral("link busy");
    case Page::linkError: return QStringLiteral("link error");
    case Page::linkSuccess: return QStringLiteral("link success");
    case Page::empty: return QStringLiteral("empty");
    }
    return {};
}

QString SiteWizardView::starterKitIcon(const QString& kit) {
    if (kit == QLatin1String("none")) return QStringLiteral("QuandorIcon");
    if (kit == QLatin1String("custom")) return QStringLiteral("puzzlepiece");
    if (kit == QLatin1String("react")) return QStringLiteral("ReactIcon");
    if (kit == QLatin1String("vue")) return QStringLiteral("VueIcon");
    if (kit == QLatin1String("svelte")) return QStringLiteral("SvelteIcon");
    // A kit that none of the tests above names gets this icon too, so a new kit needs its own line
    // to look different.
    return QStringLiteral("LivewireIcon");
}

void SiteWizardView::setComposerMaxHeight(double height) {
    // Zero or a negative height stands for no limit. Infinity passes through cardHeight unharmed,
    // as the smaller of the two values is then the page's own height.
    composerMaxHeight_ = height > 0 ? height : std::numeric_limits<double>::infinity();
    if (wizard_) setFixedHeight(cardHeight(pageHeight(*wizard_), composerMaxHeight_));
}

// Brings the card in line with the wizard and may be called at any time. The page is kept while
// its kind stays the same, so that typing in a form, which also leads here, does not destroy the
// fields; the footer, by contrast, is rebuilt at each call.
void SiteWizardView::follow() {
    if (!wizard_) return;
    const Page page = pageFor(*wizard_);
    const bool changed = page != page_ || !content_;
    if (changed) {
        page_ = page;
        buildPage();
    } else if (page_ == Page::linkSuccess) {
        // The starter kit's icon follows the wizard.
        buildPage();
    }
    setFixedHeight(cardHeight(pageHeight(*wizard_), composerMaxHeight_));
    escape_->setEnabled(page_ != Page::composer);
    // The composer and the status screen bring their own buttons, so the divider and footer are
    // hidden for them. rebuildFooter() repeats this test and has to agree with it.
    const bool framed = page_ != Page::composer && page_ != Page::statusScreen;
    divider_->setVisible(framed);
    footer_->setVisible(framed);
    // Has to run before rebuildFooter(), which copies canClone_ into the Clone button's enabled
    // state.
    if (page_ == Page::cloneForm) checkCanClone();
    rebuildFooter();
    // Return is the page's own (the composer's fields, the link form) unless the footer has a default button.
    for (QShortcut* key : std::as_const(returnKeys_)) key->setEnabled(default_ != nullptr);
    if (changed) {
        // The keys of the sheet answer wherever the focus is inside it.
        if (!isAncestorOf(QApplication::focusWidget()) && isVisible() && page_ != Page::composer)
            setFocus(Qt::OtherFocusReason);
        // The window log names each page, as it does the windows.
        qCInfo(lcNewsiteViews).noquote() << QStringLiteral("[window] Wizard page: ") + pageName(page_);
        // Sent last, so that a listener finds the new page, height and footer in place.
        emit pageChanged(page_);
    }
}

void SiteWizardView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Focus given to the card is passed on to the composer's own field. On the other pages the
    // cast yields null and the card keeps the focus, which is enough for its shortcuts to work.
    if (auto* composer = qobject_cast<PromptBuildView*>(content_)) composer->focusDefaultField();
}

void SiteWizardView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        qCInfo(lcNewsiteViews).noquote() << QStringLiteral("[window] Wizard shown: ") + pageName(page_);
}

void SiteWizardView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) qCInfo(lcNewsiteViews, "[window] Wizard hidden");
}

void SiteWizardView::buildPage() {
    if (content_) {
        // Deleted later: the page may be the sender of the change (its own Back button).
        content_->hide();
        content_->deleteLater();
        content_ = nullptr;
    }
    // Read without a test, so the caller has to make sure the wizard exists, as follow() does.
    WizardViewModel& w = *wizard_;
    QWidget* page = nullptr;
    switch (page_) {
    case Page::composer: {
        auto* composer = new PromptBuildView(
            w, store_, settings_, sites_, services_, dictationButton_, [this] { openLinkPage(); },
            [this] { openClonePage(); }, PromptBuildView::standardStarterKits(), environment_.composer, this);
        page = composer;
        break;
    }
    case Page::statusScreen:
        page = new PromptStatusView(
            w, [this] { openCreatedSite(); },
            [this] {
                if (!wizard_) return;
                const WizardViewModel& wizard = *wizard_;
                // A finished clone is revealed, and so is one whose setup failed, as its folder is
                // there to keep. After a failure in the form stage there is no such folder to
                // show.
                const bool reveal = wizard.cloneProject() &&
                                    (wizard.isFinished() || wizard.cloneStage() == WizardViewModel::CloneStage::setup);
                // createdHost() and the flag are evaluated before the call, while the wizard still
                // holds the job's values.
                closeAndRevealSite(wizard.createdHost(), reveal);
            },
            sites_, this);
        break;
    default: page = makeFramedContent(); break;
    }
    content_ = page;
    // Index 0 puts the page above the divider, and the stretch factor gives it the height the
    // footer leaves. The outgoing page may still be in the layout, but hidden widgets take no
    // room.
    column_->insertWidget(0, page, 1);
    page->show();
}

QWidget* SiteWizardView::makeFramedContent() {
    // The content area, padded by 24, with the page's content centred in it.
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("WizardContentArea"));
    auto* outer = new QVBoxLayout(area);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(10);
    QWidget* inner = nullptr;
    WizardViewModel& w = *wizard_;
    switch (page_) {
    case Page::cloneSetup: inner = new CloneSetupView(w, area); break;
    case Page::cloneForm: inner = new CloneRepositoryView(w, environment_.cloneForm, area); break;
    case Page::linkPage: inner = new LinkProjectView(w, environment_.folderChooser, area); break;
    case Page::linkBusy:
    case Page::linkError:
    case Page::linkSuccess: inner = makeLinkJobPage(page_); break;
    default: inner = new QWidget(area); break;
    }
    // Gives a general name to content that has none, and leaves the names that pages such as
    // LinkBusyPage set themselves.
    inner->setObjectName(inner->objectName().isEmpty() ? QStringLiteral("WizardPageContent") : inner->objectName());
    outer->addWidget(inner, 1);
    return area;
}

QWidget* SiteWizardView::makeLinkJobPage(Page page) {
    // Made without a parent; makeFramedContent adds it to its layout at once, which gives it an
    // owner.
    auto* box = new QWidget;
    QVBoxLayout* column = centredColumn(box);
    column->setSpacing(10);
    auto addCentred = [column](QWidget* widget) { column->addWidget(widget, 0, Qt::AlignHCenter); };
    auto addOutput = [&] {
        auto* output = new InstallerOutputDisclosureView(wizard_->installerOutput(), std::nullopt, 200, nullptr, box);
        auto* padded = new QWidget(box);
        auto* row = new QHBoxLayout(padded);
        row->setContentsMargins(8, 0, 0, 0);
        row->addWidget(output);
        // Added without an alignment, unlike the other items, so that the output fills the width
        // and does not shrink to its size hint.
        column->addWidget(padded);
    };
    // A linked folder was only linked: nothing was created, and the page says what was done.
    const bool linked = wizard_->linkProject();
    if (page == Page::linkBusy) {
        box->setObjectName(QStringLiteral("LinkBusyPage"));
        addCentred(makeBusyIndicator());
        addCentred(new QLabel(
            linked ? QStringLiteral("Linking your folder…") : QStringLiteral("Creating your Project…"), box));
        addOutput();
    } else if (page == Page::linkError) {
        box->setObjectName(QStringLiteral("LinkErrorPage"));
        addCentred(new QLabel(linked ? QStringLiteral("There was an error linking your folder…")
                                     : QStringLiteral("There was an error creating your application…"),
                              box));
        addOutput();
    } else if (linked) {
        box->setObjectName(QStringLiteral("LinkSuccessPage"));
        auto* folder = new QLabel(box);
        folder->setPixmap(platform::ui::symbolPixmap(QStringLiteral("folder.fill"), 40, palette().color(QPalette::Text),
                                                     devicePixelRatioF()));
        addCentred(folder);
        const QString address = siteAddress(makeSiteSlug(wizard_->name()));
        auto* headline = new QLabel(QStringLiteral("Your folder is linked."), box);
        headline->setObjectName(QStringLiteral("headline"));
        headline->setFont(sizedFont(headline->font(), 15, QFont::Bold));
        headline->setContentsMargins(0, 8, 0, 0);
        addCentred(headline);
        // The folder is shown by its last path component, so /work/blog appears as "blog". The
        // address comes from the wizard's name and can therefore differ from the folder.
        auto* detail = new QLabel(QStringLiteral("Plix serves the folder %1 at %2.")
                                      .arg(QFileInfo(wizard_->linkedPath().value_or(QString())).fileName(), address),
                                  box);
        detail->setObjectName(QStringLiteral("detail"));
        detail->setWordWrap(true);
        detail->setAlignment(Qt::AlignCenter);
        // The column's whole width, so that a second line gets its height: a centred item is laid out one line high.
        column->addWidget(detail);
    } else {
        box->setObjectName(QStringLiteral("LinkSuccessPage"));
        addCentred(iconLabel(wizard_->selectedStarterKit(), box));
        auto* headline = new QLabel(QStringLiteral("Your application was created successfully."), box);
        headline->setObjectName(QStringLiteral("headline"));
        headline->setFont(sizedFont(headline->font(), 15, QFont::Bold));
        headline->setContentsMargins(0, 8, 0, 0);
        addCentred(headline);
        addCentred(new QLabel(QStringLiteral("Build something amazing!"), box));
    }
    // The counterpart of the stretch that centredColumn put at the top; the two together centre
    // the content.
    column->addStretch(1);
    return box;
}

// --- Footer ------------------------------------------------------------------------------------------------------

QPushButton* SiteWizardView::addFooterButton(const QString& text, bool primary, std::function<void()> action) {
    // An empty text asks for the back button, whose caption and key mark BackButton sets itself.
    // The caller still has to add the result to the row, which lets it keep a pointer for enabling
    // or for default_.
    QPushButton* button = text.isEmpty() ? new BackButton(footer_) : makeWizardButton(text, primary, footer_);
    // Return is the sheet's own key; the primary style's Ctrl+Return is not used here.
    button->setShortcut(QKeySequence());
    // The button is reached with Tab but does not take the focus on a click, so a text field keeps
    // it while the footer is used.
    button->setFocusPolicy(Qt::TabFocus);
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    buttons_ << button;
    return button;
}

void SiteWizardView::rebuildFooter() {
    // Rebuilt from scratch: the row is a handful of buttons, and it changes only with the wizard's state.
    for (QPushButton* button : std::as_const(buttons_)) {
        // Hidden now but deleted later, because the rebuild can be the result of a click on one of
        // these very buttons, whose handler is still running.
        button->hide();
        button->deleteLater();
    }
    buttons_.clear();
    // Cleared before the early return below, so that pages without a footer leave no default
    // button and follow() switches the Return keys off.
    default_ = nullptr;
    while (QLayoutItem* item = footerRow_->takeAt(0)) delete item;
    const bool framed = page_ != Page::composer && page_ != Page::statusScreen;
    if (!framed || !wizard_) return;
    WizardViewModel& w = *wizard_;
    // The actions run long after this call, so those that need nothing but the wizard hold it
    // weakly and test it at the click.
    const QPointer<WizardViewModel> wizard(&w);

    if (!w.isFinished() && !w.isBusy())
        footerRow_->addWidget(addFooterButton(QStringLiteral("Cancel"), false, [this] { closeWizard(); }));
    // The stretch keeps Cancel at the left and pushes the buttons that follow to the right edge.
    footerRow_->addStretch(1);

    if (w.cloneProject()) {
        if (w.cloneStage() == WizardViewModel::CloneStage::setup) {
            CloneSetupPlan* plan = w.cloneSetupPlan();
            // With an environment page, page 0 offers Skip Setup and Next, and page 1 offers
            // Previous, Skip Setup and Set Up. Without one, or without a plan, the first page
            // already has Set Up.
            const bool twoPages = plan && plan->hasEnvironmentPage();
            if (twoPages && w.cloneSetupPage() == 1)
                footerRow_->addWidget(addFooterButton(QStringLiteral("Previous"), false, [wizard] {
                    if (wizard) wizard->setCloneSetupPage(0);
                }));
            footerRow_->addWidget(addFooterButton(QStringLiteral("Skip Setup"), false, [wizard] {
                if (wizard) wizard->finishCloneSetup();
            }));
            if (!twoPages || w.cloneSetupPage() == 1) {
                QPushButton* setUp = addFooterButton(QStringLiteral("Set Up"), true,
                                                     [this] { startJob(&WizardViewModel::runCloneSetup); });
                // Without a plan there is nothing to run, so the button is shown but disabled;
                // Skip Setup remains usable.
                setUp->setEnabled(plan != nullptr);
                default_ = setUp;
                footerRow_->addWidget(setUp);
            } else {
                default_ = addFooterButton(QStringLiteral("Next"), true, [wizard] {
                    if (wizard) wizard->setCloneSetupPage(1);
                });
                footerRow_->addWidget(default_);
            }
        } else {
            footerRow_->addWidget(addFooterButton(QString(), false, [wizard] {
                if (wizard) wizard->setCloneProject(false);
            }));
            QPushButton* clone = addFooterButton(QStringLiteral("Clone"), true, [this] {
                if (canClone_) startJob(&WizardViewModel::startClone);
            });
            clone->setEnabled(canClone_);
            // Return presses this button, and pressDefaultButton ignores it while it is disabled.
            default_ = clone;
            footerRow_->addWidget(clone);
        }
    }

    // None of the link pages sets default_, not even for their primary buttons, so the card's
    // Return shortcuts stay off and the key is left to the link form.
    if (w.linkProject()) {
        if (w.isFinished()) {
            if (!w.hasError())
                footerRow_->addWidget(
                    addFooterButton(QStringLiteral("Open in Browser"), false, [this] { openLinkedSite(); }));
            footerRow_->addWidget(addFooterButton(QStringLiteral("Close"), true, [this] {
                if (wizard_) closeAndRevealSite(wizard_->siteHost(), false);
            }));
        } else {
            // This row also serves the busy and error pages: during the job both buttons are
            // disabled, and after a failure Next starts the link again.
            QPushButton* back = addFooterButton(QString(), false, [wizard] {
                if (wizard && !wizard->isBusy()) wizard->setLinkProject(false);
            });
            back->setEnabled(!w.isBusy());
            footerRow_->addWidget(back);
            QPushButton* next = addFooterButton(QStringLiteral("Next"), true, [this] { linkNext(); });
            // Needs a folder, a name that yields a slug, no running job and no name check under
            // way. linkNext tests the same things again when it is called.
            next->setEnabled(w.linkedPath().has_value() && !makeSiteSlug(w.name()).isEmpty() && !w.isBusy() &&
                             !linkChecking_);
            footerRow_->addWidget(next);
        }
    }
}

// The pointers are valid until the next rebuild, which follows nearly any change in the wizard.
// Callers should look a button up again and not hold on to it.
QList<QPushButton*> SiteWizardView::footerButtons() const { return buttons_; }

QPushButton* SiteWizardView::footerButton(const QString& text) const {
    for (QPushButton* button : buttons_)
        if (button->text() == text) return button;
    return nullptr;
}

QPushButton* SiteWizardView::defaultButton() const { return default_; }

void SiteWizardView::pressDefaultButton() {
    if (default_ && default_->isEnabled()) default_->click();
}

void SiteWizardView::checkCanClone() {
    // Assumes no and turns to yes at the very end, so each early return leaves cloning disabled.
    canClone_ = false;
    if (!wizard_) return;
    const WizardViewModel& w = *wizard_;
    if (!RepositoryCloner::normalizedRepositoryURL(w.cloneRepository())) return;
    // A remote check still running blocks as much as a failed one. Each outcome is signalled by
    // the wizard and brings follow() back here.
    if (w.cloneRemoteChecking() || w.cloneRemoteError()) return;
    const QString slug = makeSiteSlug(w.name());
    if (slug.isEmpty() || sites_.isSiteNameTaken(slug)) return;
    // Path and slug are joined without a separator, so targetFolderPath() has to end with one. An
    // environment without an exists function skips this test.
    if (environment_.exists && environment_.exists(w.targetFolderPath() + slug)) return;
    canClone_ = true;
}

// The operation is passed on as a member pointer and not called here, so that the sites model is
// involved in each job this card starts.
void SiteWizardView::startJob(void (WizardViewModel::*operation)()) {
    if (wizard_) sites_.startPendingBuild(*wizard_, operation);
}

// --- Actions -----------------------------------------------------------------------------------------------------

void SiteWizardView::openLinkPage() {
    if (!wizard_) return;
    // The options are dismissed before the page changes, while the composer that shows them is
    // still the current page.
    wizard_->setOptionsPresented(false);
    wizard_->setLinkProject(true);
    AnalyticsClient::shared().capture(QStringLiteral("wizard_link_project_view"));
}

void SiteWizardView::openClonePage() {
    if (!wizard_) return;
    wizard_->setOptionsPresented(false);
    // Cleared before the clone flag is set, because setting the flag builds the form, which should
    // not open with a name typed for a new application. The link page keeps the name.
    wizard_->setName(QString());
    wizard_->setCloneProject(true);
    AnalyticsClient::shared().capture(QStringLiteral("wizard_clone_repository_view"));
}

void SiteWizardView::escape() {
    // Escape must not disturb a running job. The composer test repeats what follow() does by
    // disabling the shortcut.
    if (!wizard_ || wizard_->isBusy() || page_ == Page::composer) return;
    // An open info popover takes the first Escape.
    if (closePresentedInfoButtons(*this)) return;
    stepBack();
}

// Goes back by one step, and the first matching case wins. Linking is left altogether, and an idle
// clone form returns to the composer. An error outside the setup stage is merely cleared, which
// shows the form again. What is left, such as a finished build, closes the card.
void SiteWizardView::stepBack() {
    if (!wizard_) return;
    WizardViewModel& w = *wizard_;
    using Stage = WizardViewModel::CloneStage;
    if (w.linkProject()) return w.setLinkProject(false);
    if (w.cloneProject() && w.cloneStage() == Stage::form && !w.hasError() && !w.isFinished())
        return w.setCloneProject(false);
    if (w.cloneProject() && w.cloneStage() == Stage::setup && !w.isFinished()) {
        // From the second setup page Escape returns to the first. There, or after a failed setup,
        // it does nothing, so that a clone already made is not abandoned by a stray key.
        if (!w.hasError() && w.cloneSetupPage() == 1) w.setCloneSetupPage(0);
        return;
    }
    if (w.hasError()) return w.setHasError(false);
    closeWizard();
}

// Checks the name against all sites in the background and starts the link job back on the main
// thread. linkChecking_ stays set in between, which disables Next and turns a second call away.
void SiteWizardView::linkNext() {
    if (!wizard_ || linkChecking_ || wizard_->isBusy() || !wizard_->linkedPath()) return;
    const QString slug = makeSiteSlug(wizard_->name());
    if (slug.isEmpty()) return;
    linkChecking_ = true;
    rebuildFooter();
    // The number travels with the check, and an answer counts only if it is still the latest one.
    const quint64 check = ++linkCheck_;
    const QPointer<SiteWizardView> self(this);
    // Listing every site reads the site tool's folders: not on the main thread.
    platform::dispatch::globalAsync([self, check, slug, names = environment_.siteNames] {
        // Uses the captured copies and leaves the view alone, since this part runs off the main
        // thread. Without a siteNames function the name counts as free.
        const bool taken = names && names().contains(slug);
        platform::dispatch::mainAsync([self, check, slug, taken] {
            if (!self || check != self->linkCheck_) return;
            // Reset before the footer is rebuilt in any of the branches below, or Next would stay
            // disabled.
            self->linkChecking_ = false;
            WizardViewModel* wizard = self->wizard_;
            // The user left the page, or changed the name, while the sites were listed.
            if (!wizard || !wizard->linkProject() || wizard->isBusy() || makeSiteSlug(wizard->name()) != slug) {
                self->rebuildFooter();
                return;
            }
            if (taken) {
                self->rebuildFooter();
                self->showNameTakenAlert();
                return;
            }
            // The job is started first, so that the footer built after it already reflects a
            // running job.
            self->startJob(&WizardViewModel::link);
            self->rebuildFooter();
        });
    });
}

void SiteWizardView::showNameTakenAlert() {
    // One alert at a time: a further conflict while it is open adds no second box.
    if (alert_) return;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Application Exists"),
                                QStringLiteral("Application Exists"), QMessageBox::Ok, this);
    box->setInformativeText(
        QStringLiteral("An application with this name already exists.\nPlease choose a different project name."));
    box->setObjectName(QStringLiteral("ApplicationExistsAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setDefaultButton(QMessageBox::Ok);
    alert_ = box;
    // open() returns at once, where exec() would run a nested event loop inside the callback,
    // during which this view could be deleted.
    box->open();
}

QString SiteWizardView::siteAddress(const QString& site) const {
    const QString tld = environment_.topLevelDomain ? environment_.topLevelDomain() : QStringLiteral("test");
    const bool secured = environment_.isSecured && environment_.isSecured(site, tld);
    return (secured ? QStringLiteral("https://") : QStringLiteral("http://")) + site + QLatin1Char('.') + tld;
}

void SiteWizardView::openCreatedSite() {
    if (!wizard_) return;
    const QString host = wizard_->createdHost();
    // The address is composed before the close, which may reset the wizard. An application built
    // from a prompt opens in the studio and others on their front page.
    const QString text = siteAddress(host) + (wizard_->builtWithPrompt() ? studioSuffix : QString());
    if (const auto url = validURL(text); url && environment_.openURL) environment_.openURL(*url);
    // Runs even if no URL could be opened, so the button closes the card in either case.
    closeAndRevealSite(host, false);
}

void SiteWizardView::openLinkedSite() {
    if (!wizard_) return;
    const QString slug = makeSiteSlug(wizard_->name());
    if (slug.isEmpty()) return;
    // Unlike openCreatedSite, this leaves the card open; the success page has a Close button for
    // that.
    if (const auto url = validURL(siteAddress(slug)); url && environment_.openURL) environment_.openURL(*url);
}

void SiteWizardView::closeWizard() {
    if (onRequestClose_) {
        // The callback may delete this view, so nothing follows it but the return. Without a
        // callback, the window that holds the card is closed instead.
        onRequestClose_();
        return;
    }
    if (QWidget* top = window()) top->close();
}

void SiteWizardView::closeAndRevealSite(const QString& siteName, bool reveal) {
    // The names are taken before the close, which may reset the wizard and delete this view.
    const QString name = siteName;
    // Taken as a local before closeWizard(), because sites_ is a member and out of reach once the
    // view is gone. From there on only locals are used.
    const QPointer<SitesViewModel> sites(&sites_);
    closeWizard();
    if (name.isEmpty() || !sites) return;
    // The reload is asked for even when nothing is to be revealed, so that the list picks up the
    // new site. The inspector has to wait for the callback, as the site may not be listed before.
    sites->reloadSites(true, false, std::nullopt, std::nullopt, [sites, name, reveal] {
        if (!reveal || !sites) return;
        for (const auto& site : sites->parkedSites()) {
            // The name has to match exactly, and the first match ends the search. If the site is
            // not in the list, no inspector opens.
            if (site->site() != name) continue;
            sites->openInspector(site);
            return;
        }
    });
}

QWidget* makeSiteWizardCard(WizardViewModel& wizard, SitesViewModel& sites, platform::ui::SettingsNavigator& settings,
                            PromptBuildView::DictationButtonMaker dictationButton, std::function<void()> onRequestClose,
                            int composerMaxHeight, QWidget* parent) {
    // Supplies the shared store and services and the standard environment, so the caller passes
    // just what differs between windows. The parent owns the card; without one, that falls to the
    // caller.
    auto* sheet = new SiteWizardView(wizard, sites, ModelPickerStore::shared(), settings, ServiceViewModel::shared(),
                                     std::move(dictationButton), std::move(onRequestClose),
                                     SiteWizardView::Environment::standard(sites), parent);
    // The constructor has already built the first page and set a height, so this call sets the
    // height again with the limit applied.
    sheet->setComposerMaxHeight(composerMaxHeight);
    return sheet;
}

}  // namespace plix
