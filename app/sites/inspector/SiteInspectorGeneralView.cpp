/*
 * Assembles the inspector page of one site and serves as the hub for its sections. It owns the
 * state that the prompt block and the general block share, and gives the sections the stores and
 * services they work with. buildSections() replaces the preview and the whole column whenever the
 * site or the studio setting changes, so what has to survive belongs in the state and not in a
 * section. Opening addresses, revealing folders and analytics go through replaceable handlers.
 * Showing the view refreshes the deploy status and, after a delay, asks for focus in the prompt.
 */
#include "app/sites/inspector/SiteInspectorGeneralView.h"

#include <QAction>
#include <QDesktopServices>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/base/Paths.h"
#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/base/DefaultNotificationCenter.h"
#include "app/integrations/Integrations.h"
#include "app/integrations/views/IntegrationViews.h"
#include "app/shell/launchers/Terminal.h"
#include "app/sites/SiteDatabaseCredentials.h"
#include "app/foundation/PlixConfig.h"
#include "app/integrations/RavlinConfiguration.h"
#include "app/integrations/RavlinShare.h"
#include "app/integrations/views/RavlinSharePopover.h"
#include "app/newsite/ModelPickerStore.h"
#include "app/services/views/site/SiteServicesInspectorSection.h"
#include "app/sites/SiteTexts.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/AgentActivityStore.h"
#include "app/sites/inspector/FavoriteSiteButton.h"
#include "app/sites/inspector/blocks/InspectorComponents.h"
#include "app/sites/inspector/InspectorDeployControls.h"
#include "app/sites/inspector/blocks/InspectorQuickActions.h"
#include "app/sites/inspector/SiteAiPromptBlock.h"
#include "app/sites/inspector/SiteEnvironmentSection.h"
#include "app/sites/inspector/SiteStudioSection.h"
#include "app/sites/inspector/workspaces/SiteWorkspacesInspectorSection.h"
#include "app/sites/inspector/workspaces/SiteWorkspacesStore.h"
#include "app/sites/views/SitePreviewView.h"
#include "app/sites/views/SiteViewParts.h"
#include "app/studio/ai/McpRegistration.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/desktop/FileViewer.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

// One table for the whole process, keyed by the site's path. A choice thus outlives the view it
// was made in, and a later view of the same site starts with it, but it ends with the program.
QHash<QString, DeployProvider>& rememberedDeployProviders() {
    static QHash<QString, DeployProvider> providers;
    return providers;
}

namespace {

// The button's context menu is its actions, in order.
void addMenuItem(QWidget* widget, const QString& title, std::function<void()> action) {
    // With this policy Qt builds the context menu from the widget's own actions, so several calls
    // on one widget add up to one menu.
    widget->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* item = new QAction(title, widget);
    QObject::connect(item, &QAction::triggered, widget, std::move(action));
    widget->addAction(item);
}

// These clicks share one event name and differ only in the button property.
void trackClick(const QString& button) {
    SiteInspectorGeneralView::handlers().track(QStringLiteral("general_site_click"),
                                               {{QStringLiteral("button"), button}});
}

// Opens the text in the default browser when it is a valid URL.
void openText(const QString& text) {
    // Strict parsing still accepts relative texts such as "shop" as valid, so a scheme is required
    // as well. Anything else is silently ignored.
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty()) SiteInspectorGeneralView::handlers().openUrl(url);
}

}  // namespace

// The table is shared by all inspectors and also used by the prompt block and the environment
// section, so replacing an entry affects them too. The functions are given by position and have to
// follow the member order of Handlers.
SiteInspectorGeneralView::Handlers& SiteInspectorGeneralView::handlers() {
    static Handlers handlers{
        [](const QUrl& url) { QDesktopServices::openUrl(url); },
        [](const QString& path) { platform::desktop::revealInFileManager(path); },
        [](const QString& event, const QMap<QString, QString>& properties) {
            AnalyticsClient::shared().capture(event, properties);
        },
    };
    return handlers;
}

// Members are initialised in the order of their declaration, whatever the order written here.
// site_ therefore has to be declared before the share and Ostrel controllers that are looked up
// with it, and modelStore_ before modelWatch_.
SiteInspectorGeneralView::SiteInspectorGeneralView(std::shared_ptr<TessikSite> site, SitesViewModel& viewModel,
                                                   platform::ui::SettingsNavigator& settings,
                                                   DevtoolsOrchestrator& studio, QWidget* parent)
    : QWidget(parent),
      site_(std::move(site)),
      viewModel_(viewModel),
      settings_(settings),
      studio_(studio),
      appState_(AppState::shared()),
      agentActivity_(AgentActivityStore::shared()),
      shareController_(RavlinManager::shared().controller(site_)),
      modelStore_(ModelPickerStore::shared()),
      modelWatch_(modelStore_.watch()),
      mcpRegistration_(McpRegistration::shared()),
      ostrelController_(OstrelDeployManager::shared().controller(site_)) {
    setObjectName(QStringLiteral("SiteInspectorGeneralView"));
    // Without an entry for this path the state keeps its initial provider.
    if (const auto remembered = rememberedDeployProviders().constFind(site_->path());
        remembered != rememberedDeployProviders().constEnd())
        state_.chosenDeployProvider = *remembered;
    // The prompt block writes this key when a database mode is picked. A missing value becomes an
    // empty text, which the block reads as no choice and answers with the workspace store's
    // default.
    state_.aiWorkspaceDatabase =
        platform::UserDefaults::standard().string(QStringLiteral("workspaceDatabaseMode")).value_or(QString());
    // Only a starting value: the prompt block replaces it if the model is not among those offered.
    state_.selectedModel = PlixConfig::load().aiAssistant.defaultModel;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = platform::ui::scrollArea(this);
    outer->addWidget(scroll_);
    auto* inside = new QWidget(scroll_);
    auto* column = new QVBoxLayout(inside);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new QWidget(inside);
    header_->setObjectName(QStringLiteral("SitePreviewHeader"));
    // A layout constructed with a widget installs itself there, which is how header_->layout()
    // finds it on the next line.
    new QVBoxLayout(header_);
    header_->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(header_);
    stack_ = new QWidget(inside);
    stack_->setObjectName(QStringLiteral("InspectorSectionStack"));
    stackLayout_ = new QVBoxLayout(stack_);
    stackLayout_->setContentsMargins(14, 14, 14, 14);
    stackLayout_->setSpacing(14);
    // Keeps the sections together at the top when the column is taller than they are.
    stackLayout_->setAlignment(Qt::AlignTop);
    column->addWidget(stack_);
    column->addStretch();
    scroll_->setWidget(inside);
    // Comes after the state and the scroll area are set up, because the sections read the state in
    // their constructors and need stack_ as parent.
    buildSections();
    // The studio setting decides whether two of the sections exist, so a change rebuilds the
    // column.
    connect(&appState_, &AppState::studioEnabledChanged, this, &SiteInspectorGeneralView::buildSections);
    connect(&shareController_, &RavlinShareController::phaseChanged, this,
            &SiteInspectorGeneralView::updateShareButton);
}

// Defined here and not in the header because destroying the unique_ptr members needs their
// complete types.
SiteInspectorGeneralView::~SiteInspectorGeneralView() = default;

// Compares the objects, not the folders: the same object does nothing, while another one rebuilds
// the sections even if it has the same path. state_ is kept, so a prompt being typed is still
// there afterwards.
void SiteInspectorGeneralView::setSite(std::shared_ptr<TessikSite> site) {
    if (site == site_) return;
    site_ = std::move(site);
    buildSections();
}

// Made at the first call and kept, so the returned reference stays valid as long as the view does.
CloudDeployController& SiteInspectorGeneralView::deployController() {
    if (!deployController_) deployController_ = std::make_unique<CloudDeployController>(site_);
    return *deployController_;
}

// The prompt block and the workspaces section use this one store. It is made on demand, and
// buildSections() is where it is first needed.
SiteWorkspacesStore& SiteInspectorGeneralView::workspaceStore() {
    if (!workspaceStore_) workspaceStore_ = std::make_unique<SiteWorkspacesStore>(site_->site(), site_->path());
    return *workspaceStore_;
}

// Old widgets go through deleteLater() and not delete, because a rebuild can be set off while a
// signal of one of them is still being handled. Pointers such as preview_, share_, deploy_ and
// delete_ refer to the new widgets afterwards.
void SiteInspectorGeneralView::buildSections() {
    if (preview_) preview_->deleteLater();
    preview_ = new SitePreviewView(
        site_,
        {.capturePreviews = true, .detectDriverFallback = true, .livePreview = false, .allowsManualRefresh = true},
        16.0 / 9.0, header_);
    header_->layout()->addWidget(preview_);
    while (QLayoutItem* item = stackLayout_->takeAt(0)) {
        // The spacing above the delete button is a layout item without a widget, hence the test.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    // The fixed order of the sections.
    stackLayout_->addWidget(makeGeneralBlock());
    // The block gets the view itself, since it keeps its prompt and choices in the view's state.
    if (appState_.studioEnabled()) stackLayout_->addWidget(new SiteAiPromptBlock(*this, stack_));
    stackLayout_->addWidget(new SiteWorkspacesInspectorSection(site_, workspaceStore(), studio_, stack_));
    stackLayout_->addWidget(new SiteServicesInspectorSection(site_, settings_, nullptr, stack_));
    stackLayout_->addWidget(new SiteEnvironmentSection(site_, viewModel_, mcpRegistration_, stack_));
    if (appState_.studioEnabled()) stackLayout_->addWidget(new SiteStudioSection(site_, appState_, studio_, stack_));
    // The wording is settled at build time: a linked site is unlinked, any other is deleted.
    delete_ = new QPushButton(
        QIcon(platform::ui::symbolPixmap(QStringLiteral("trash"), 14, QColor(0xd7, 0x26, 0x1e), 2)),
        site_->isLinked() ? QStringLiteral("Unlink Application") : QStringLiteral("Delete Application"), stack_);
    delete_->setObjectName(QStringLiteral("InspectorDeleteButton"));
    delete_->setMinimumHeight(32);
    delete_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    delete_->setStyleSheet(QStringLiteral("QPushButton { color: #d7261e; }"));
    // The click only leads to a confirmation; see pressDelete().
    connect(delete_, &QPushButton::clicked, this, &SiteInspectorGeneralView::pressDelete);
    stackLayout_->addSpacing(4);
    stackLayout_->addWidget(delete_);
}

QWidget* SiteInspectorGeneralView::makeGeneralBlock() {
    auto* block = new QWidget(stack_);
    // scrollToDeployment() finds the block by this name, so the two have to stay the same.
    block->setObjectName(QStringLiteral("deployment"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* identity = new QVBoxLayout;
    identity->setSpacing(3);
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    auto* address = new QPushButton(block);
    address->setObjectName(QStringLiteral("InspectorSiteAddress"));
    address->setFlat(true);
    address->setCursor(Qt::PointingHandCursor);
    address->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; color: palette(link); }"));
    QFont title = address->font();
    title.setPixelSize(15);
    title.setWeight(QFont::DemiBold);
    address->setFont(title);
    // With the Ignored policy a long address does not force the inspector wider; the button takes
    // the width it is given.
    address->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Shortened in the middle to at most 300 pixels, so the start and the end stay readable. The
    // tooltip has the full address.
    address->setText(QFontMetrics(title).elidedText(site_->url(), Qt::ElideMiddle, 300));
    address->setToolTip(QStringLiteral("Open ") + site_->url());
    addMenuItem(address, QStringLiteral("Copy URL"), [this] { copyURL(); });
    connect(address, &QPushButton::clicked, this, &SiteInspectorGeneralView::openInBrowser);
    top->addWidget(address, 1);
    // Made anew with each build, so the member has to be set before updateShareButton() is called
    // below.
    share_ = new QPushButton(block);
    share_->setObjectName(QStringLiteral("InspectorShareButton"));
    share_->setFlat(true);
    share_->setFixedSize(24, 24);
    connect(share_, &QPushButton::clicked, this, &SiteInspectorGeneralView::share);
    top->addWidget(share_);
    top->addWidget(new FavoriteSiteButton(site_, appState_, viewModel_, block));
    identity->addLayout(top);
    identity->addWidget(makeFolderRow(site_->path(), QString(), block));
    // A linked site can have two folder rows: its own path and, labelled "Linked", the folder it
    // points to if that is known.
    if (site_->isLinked())
        if (const auto linked = site_->linkedPath())
            identity->addWidget(makeFolderRow(*linked, QStringLiteral("Linked"), block));
    column->addLayout(identity);
    // The new button has neither icon nor tooltip yet, and phaseChanged reports only later
    // changes, so the present phase is applied by hand.
    updateShareButton();

    // Whether the database action is offered depends on the folder's .env, read each time the row is made.
    state_.databaseCredentials = readSiteDatabaseCredentials(site_->path());
    // Has to follow the reading of the credentials, because isQuickActionAvailable() answers for
    // the database action from the state. The row reaches the site only through these two
    // callbacks.
    column->addWidget(
        new InspectorQuickActionRow([this](InspectorQuickAction action) { return isQuickActionAvailable(action); },
                                    [this](InspectorQuickAction action) { performQuickAction(action); }, block));
    deploy_ = new InspectorDeployControls(*this, block);
    column->addWidget(deploy_);
    return block;
}

// A flat button that looks like a line of text: a click reveals the folder, the context menu also
// copies its path. An empty label leaves out the prefix.
QWidget* SiteInspectorGeneralView::makeFolderRow(const QString& path, const QString& label, QWidget* parent) {
    auto* row = new QPushButton(parent);
    row->setObjectName(QStringLiteral("InspectorFolderRow"));
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    QFont small = row->font();
    small.setPixelSize(11);
    row->setFont(small);
    // The style sheet needs literal numbers, so the colour is taken from the row's palette once
    // and stays as it was when the row was made.
    const QColor grey = siteColors::secondary(*row);
    row->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; color: rgba(%1, %2, %3, %4); }")
            .arg(grey.red())
            .arg(grey.green())
            .arg(grey.blue())
            .arg(grey.alpha()));
    row->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    const QString text = (label.isEmpty() ? QString() : label + QStringLiteral(": ")) + homeShortened(path);
    // Only the visible text is cut, at 400 pixels. The accessible name keeps the whole line and
    // the tooltip the path as it was passed in.
    row->setText(QFontMetrics(small).elidedText(text, Qt::ElideMiddle, 400));
    row->setAccessibleName(text);
    row->setToolTip(path);
    // The path is captured by value: the parameter is a reference, and the linked path it may
    // refer to is gone before the first click.
    addMenuItem(row, QStringLiteral("Show in File Manager"), [this, path] { revealInFinder(path); });
    addMenuItem(row, QStringLiteral("Copy Path"), [path] { copyToPasteboard(path); });
    connect(row, &QPushButton::clicked, this, [this, path] { revealInFinder(path); });
    return row;
}

void SiteInspectorGeneralView::openInBrowser() {
    openText(site_->url());
    trackClick(QStringLiteral("Browser"));
}

void SiteInspectorGeneralView::copyURL() { copyToPasteboard(site_->url()); }

void SiteInspectorGeneralView::revealInFinder(const QString& path) { handlers().revealInFinder(path); }

// Each action has its own case and there is no default, so compilers that check enum switches can
// point out a new one. The last return covers values outside the enum.
bool SiteInspectorGeneralView::isQuickActionAvailable(InspectorQuickAction action) const {
    switch (action) {
    case InspectorQuickAction::studio: return appState_.studioEnabled();
    // Any entry of that name in the site's folder counts, be it a file or a directory.
    case InspectorQuickAction::gondal: return QFile::exists(site_->path() + QStringLiteral("/tolvane"));
    // Reads what makeGeneralBlock() stored, so an edited .env shows only after the sections are
    // rebuilt.
    case InspectorQuickAction::database: return state_.databaseCredentials.has_value();
    // Not offered for a site that is run by an application server.
    case InspectorQuickAction::profiler: return !site_->appServerSite().has_value();
    case InspectorQuickAction::editor:
    case InspectorQuickAction::terminal:
    case InspectorQuickAction::browser:
    case InspectorQuickAction::finder: return true;
    }
    return false;
}

// Carries out the action without asking again whether it is available. Most branches report a
// click themselves; revealing the folder reports none.
void SiteInspectorGeneralView::performQuickAction(InspectorQuickAction action) {
    // A copy, which the background call further down needs because it may run after this function
    // has returned.
    const QString folder = site_->path();
    switch (action) {
    case InspectorQuickAction::studio:
        // The slash at the end is removed first so that the joined address has a single one. The
        // prompt block's studioURL() builds the same address, so both have to change together.
        openText(withoutTrailingSlash(site_->url()) + QStringLiteral("/plix-studio?from=site_inspector"));
        return trackClick(QStringLiteral("Studio"));
    case InspectorQuickAction::editor: site_->openInEditor(); return trackClick(QStringLiteral("IDE"));
    case InspectorQuickAction::terminal: Terminal::open(folder); return trackClick(QStringLiteral("Terminal"));
    case InspectorQuickAction::gondal:
        // Asking the desktop for the scratchpad app blocks; not on the main thread.
        platform::dispatch::globalAsync([folder] { Marrowby::open(folder); });
        return trackClick(QStringLiteral("Gondal"));
    case InspectorQuickAction::database:
        // Counted only when the database was really opened, unlike the other clicks.
        if (openSiteDatabase(folder)) trackClick(QStringLiteral("Database"));
        return;
    // Reports its own click, so tracking here would count it twice.
    case InspectorQuickAction::browser: return openInBrowser();
    case InspectorQuickAction::finder: return revealInFinder(folder);
    case InspectorQuickAction::profiler:
        openText(site_->url() + QStringLiteral("/plix-profiler"));
        return trackClick(QStringLiteral("Profiler"));
    }
}

void SiteInspectorGeneralView::updateShareButton() {
    if (!share_) return;
    using Phase = RavlinShareController::Phase;
    const Phase phase = shareController_.phase();
    // Starting and stopping count as shared, so the icon turns green as soon as sharing begins and
    // goes back only once it has ended.
    const bool shared = phase == Phase::running || phase == Phase::starting || phase == Phase::stopping;
    share_->setIcon(QIcon(shared ? platform::ui::symbolPixmap(QStringLiteral("dot.radiowaves.left.and.right"), 16,
                                                              QColor(0x28, 0xa7, 0x45), 2)
                                 : platform::ui::symbolPixmap(QStringLiteral("square.and.arrow.up"), 16,
                                                              siteColors::secondary(*share_), 2)));
    // Makes the state readable from outside without comparing icons.
    share_->setProperty("shared", shared);
    share_->setToolTip(shared ? QStringLiteral("Site is shared via Ravlin") : QStringLiteral("Share site via Ravlin"));
}

// Looks for a Ravlin account in steps, the cheap ones first: the cached configuration or a known
// integration opens the popover at once, otherwise the configuration is loaded, and if that has no
// token the settings open. A configuration with an empty token counts as none.
void SiteInspectorGeneralView::share() {
    trackClick(QStringLiteral("Share"));
    // The answers come through callbacks that may outlive the view, so each one checks this
    // pointer first.
    QPointer<SiteInspectorGeneralView> self(this);
    RavlinConfiguration::cached([self](std::optional<RavlinConfiguration> configuration) {
        if (!self) return;
        if ((configuration && !configuration->token.isEmpty()) ||
            !IntegrationViewModel::shared().ofType(QStringLiteral("ravlin")).isEmpty())
            return self->presentShare();
        // Nothing cached yet: the client may have been signed in on its own (`ravlin login`), so it is asked first.
        RavlinConfiguration::load([self](RavlinConfiguration::Loaded loaded) {
            if (!self) return;
            if (loaded && !loaded->token.isEmpty()) return self->presentShare();
            // Nothing to share with yet: the sharing settings instead of an empty popover.
            showRavlinSettings();
        });
    });
}

void SiteInspectorGeneralView::presentShare() {
    // Set before the next call, which does nothing while the flag is off.
    state_.showSharePopover = true;
    syncSharePopover();
    using Phase = RavlinShareController::Phase;
    const Phase phase = shareController_.phase();
    // A session that is running, starting or stopping is only shown. A failed one is started
    // again, so pressing the button doubles as a retry.
    if (phase == Phase::idle || phase == Phase::failed) shareController_.start();
}

void SiteInspectorGeneralView::syncSharePopover() {
    // An open popover is kept, so a second click does not put another on top. The button is needed
    // because the popover is anchored to it.
    if (sharePopover_ || !state_.showSharePopover || !share_) return;
    QPointer<SiteInspectorGeneralView> self(this);
    // Brings the state back in line when the popover closes, and checks the view first because it
    // may be gone by then.
    auto dismissed = [self] {
        if (self) self->state_.showSharePopover = false;
    };
    auto* content = new RavlinSharePopover(shareController_, [self] {
        if (self && self->sharePopover_) self->sharePopover_->close();
    });
    // Owned by the view, so that a rebuilt block does not take it along.
    const QRect anchor(share_->mapTo(this, QPoint(0, 0)), share_->size());
    sharePopover_ = InspectorPopover::present(this, anchor, content, dismissed);
}

void SiteInspectorGeneralView::pressDelete() {
    // The window asks for confirmation and does the work; the inspector deletes nothing.
    viewModel_.selectSite(site_);
    // The confirmation concerns the selected site, so it is not raised when the selection above
    // left none.
    if (viewModel_.selectedSite()) viewModel_.setShowingDeleteConfirmation(true);
}

void SiteInspectorGeneralView::requestDeploymentScroll() {
    // A counter instead of a flag, so that two requests in a row remain distinguishable.
    ++state_.deploymentScrollRequest;
    scrollToDeployment();
}

void SiteInspectorGeneralView::scrollToDeployment() {
    // Searched anew each time, because a rebuild replaces the block.
    QWidget* block = stack_->findChild<QWidget*>(QStringLiteral("deployment"));
    if (!block) return;
    // The position is measured within the scrolled content and limited to the bar's range. At a
    // width of 320 the header is 180 high, and with the stack's margin of 14 the block starts at
    // 194; if the bar ends at 100, the target is 100.
    const int target =
        std::min(block->mapTo(scroll_->widget(), QPoint(0, 0)).y(), scroll_->verticalScrollBar()->maximum());
    // No start value is given, so the movement begins at the current position. The animation
    // deletes itself when it ends.
    auto* animation = new QPropertyAnimation(scroll_->verticalScrollBar(), "value", this);
    animation->setDuration(250);
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void SiteInspectorGeneralView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Keeps the header at 16:9. Multiplying first matters in integer arithmetic: a width of 320
    // gives 180, whereas 9 / 16 alone would be 0. Fractions are cut off, so 325 gives 182.
    header_->setFixedHeight(event->size().width() * 9 / 16);
}

void SiteInspectorGeneralView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A show event from the window system, such as restoring a minimised window, neither refreshes
    // the deploy status nor takes the focus.
    if (event->spontaneous()) return;
    // The same rule as in resizeEvent(), applied to the width the view has at this moment.
    header_->setFixedHeight(width() * 9 / 16);
    deployController().refreshLinkStatus(false);
    ostrelController_.refresh(false);
    // The prompt block exists only while the studio is enabled, and the focus is left alone when
    // the user has navigated further in.
    if (appState_.studioEnabled() && viewModel_.navigationPath().isEmpty()) {
        // Not cancelled when the view goes; only a view still there takes the focus.
        QPointer<SiteInspectorGeneralView> self(this);
        QTimer::singleShot(promptFocusDelayMs, [self] {
            if (!self) return;
            // Set before the signal, so that slots already find the flag. The prompt block answers
            // the signal by focusing its text field.
            self->state_.aiPromptFocused = true;
            emit self->promptFocusRequested();
        });
    }
}

}  // namespace plix
