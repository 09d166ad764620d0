/*
 * Shows one screen at a time for linking, deploying and unlinking an Ostrel site, chosen afresh
 * from the controller's state and the popover's own flags. Handlers change that state and call
 * scheduleRender, which later discards the old page and builds a new one, so nothing that must
 * last may live in a page's widgets. The manual link flow loads organizations, servers and sites
 * in a chain, each step starting the next with its first entry selected, until the user picks a
 * site. Loads run asynchronously, so their callbacks check that the popover still exists and,
 * before using a list, that the selection it was asked for still holds.
 */
#include "app/integrations/views/OstrelDeployPopover.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/integrations/Ostrel.h"
#include "app/integrations/OstrelLinks.h"
#include "app/integrations/views/DeploymentDetails.h"
#include "app/integrations/views/PopoverStyle.h"
#include "platform/ui/Symbols.h"
#include "app/integrations/views/Logging.h"

namespace plix {

namespace {

using Environment = OstrelDeployController::Environment;
Environment& environment() { return OstrelDeployController::environment(); }

// The tracking hook is optional; without one the event is dropped.
void track(const QString& event) {
    if (environment().track) environment().track(event, {});
}

QLabel* leading(QLabel* label) {
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QLabel* title(const QString& text, QWidget* parent) {
    QLabel* label = leading(popover::text(text, popover::headlineSize, parent));
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// The dimmed colour is set through the palette, on top of the font that popover::text has already
// given the label.
QLabel* explanation(const QString& text, QWidget* parent) {
    QLabel* label = leading(popover::text(text, popover::captionSize + 1, parent));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, popover::secondary(parent));
    label->setPalette(palette);
    return label;
}

QLabel* symbol(const QString& name, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(platform::ui::symbolPixmap(name, 16, color));
    label->setFixedSize(16, 16);
    return label;
}

QPushButton* fullWidth(QPushButton* button) {
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setMinimumHeight(28);
    return button;
}

// A link-style caption button between two flexible spaces.
QWidget* centeredLinkButton(const QString& text, QWidget* parent, std::function<void()> action) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addStretch();
    QPushButton* button = popover::linkButton(text, row);
    QFont font = button->font();
    font.setPixelSize(popover::captionSize + 1);
    button->setFont(font);
    // The row is the context object, so the connection ends when the screen holding it is deleted.
    QObject::connect(button, &QPushButton::clicked, row, std::move(action));
    line->addWidget(button);
    line->addStretch();
    return row;
}

// A row of buttons at the trailing edge, 4 points below the text above.
QHBoxLayout* controlRow(QVBoxLayout* column) {
    column->addSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    // The stretch comes first and takes the free width, which pushes the buttons added later to
    // the trailing edge.
    row->addStretch();
    column->addLayout(row);
    return row;
}

// These three texts serve two cases: a load that succeeds with an empty list, and one that fails
// without saying why (see applyLoadFailure).
const QString noOrganizations = QStringLiteral("No organizations found for this account.");
const QString noServers = QStringLiteral("No servers found in this organization.");
const QString noSites = QStringLiteral("No sites found on this server.");

// A button in a row of the page, doing its action while the page lasts.
QPushButton* addButton(QWidget* page, QHBoxLayout* row, QPushButton* button, std::function<void()> action) {
    // With the page as context the action can't run once the page has been replaced and deleted,
    // though the popover itself lives on.
    QObject::connect(button, &QPushButton::clicked, page, std::move(action));
    row->addWidget(button);
    return button;
}

}  // namespace

// Controller and settings are held by reference and must outlive the popover. The connected flag
// and the links are copied at once, so that controllerChanged compares its first signal with the
// state found here.
OstrelDeployPopover::OstrelDeployPopover(OstrelDeployController& controller, platform::ui::SettingsNavigator& settings,
                                         bool confirmDeploy, const std::optional<QString>& selectedDomain,
                                         std::optional<OstrelManageIntent> manageIntent, Actions actions,
                                         QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      settings_(settings),
      confirmDeploy_(confirmDeploy),
      selectedDomain_(selectedDomain),
      manageIntent_(manageIntent),
      actions_(std::move(actions)),
      wasConnected_(controller.connected()),
      seenLinks_(controller.links()) {
    setObjectName(QStringLiteral("OstrelDeployPopover"));
    setFixedWidth(360);
    setAutoFillBackground(true);
    frame_ = new QVBoxLayout(this);
    frame_->setContentsMargins(16, 16, 16, 16);
    connect(&controller_, &OstrelDeployController::changed, this, &OstrelDeployPopover::controllerChanged);
    connect(&environment().ostrel(), &Ostrel::connectFailed, this, &OstrelDeployPopover::signInFailed);
    // Gives the popover a screen and a size before it is first shown; the parts that depend on
    // being shown wait for handleAppear.
    render();
}

// A popover can be hidden and shown again. The flag makes the starting choices in handleAppear
// happen once, so a later show does not undo what the user has selected since.
void OstrelDeployPopover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (appeared_) return;
    appeared_ = true;
    handleAppear();
}

void OstrelDeployPopover::controllerChanged() {
    // The active domain is checked again only when the links differ, as the signal also reports
    // other changes, such as progress.
    if (controller_.links() != seenLinks_) {
        seenLinks_ = controller_.links();
        reconcileActiveDomain();
    }
    // Only the step from disconnected to connected ends the wait for the browser. An account that
    // was connected before leaves the flag alone.
    if (controller_.connected() && !wasConnected_) connecting_ = false;
    wasConnected_ = controller_.connected();
    scheduleRender();
}

// The first matching condition wins, so the order is the rule: a confirmation goes before a
// running or finished deployment, and that before everything else. Unlinking is tested before the
// connection because it needs no account, just a link. Manual mode goes before the linked and
// detected sites, or choosing a different site would have no visible effect.
OstrelPopoverScreen OstrelDeployPopover::currentScreen() const {
    const auto& links = controller_.links();
    if (confirmDeploy_ && !links.isEmpty()) return OstrelPopoverScreen::deployConfirmation;
    if (controller_.phase() != DeployPhase::idle) return OstrelPopoverScreen::deploymentStatus;
    if (manageIntent_ == OstrelManageIntent::unlink && currentLink()) return OstrelPopoverScreen::linkedSite;
    if (!controller_.connected()) return OstrelPopoverScreen::connectAccount;
    if (manualMode_) return OstrelPopoverScreen::manualLink;
    if (!links.isEmpty()) return OstrelPopoverScreen::linkedSite;
    if (controller_.detected()) return OstrelPopoverScreen::detectedSite;
    return OstrelPopoverScreen::linkOptions;
}

// Matches the active domain exactly and has no fallback. Deploying relies on this: with no match
// nothing is deployed, rather than some other site.
std::optional<OstrelRemoteLink> OstrelDeployPopover::activeLink() const {
    for (const OstrelRemoteLink& link : controller_.links())
        if (link.siteDomain == activeDomain_) return link;
    return std::nullopt;
}

// Falls back from the active link to the domain given at construction and then to the first link,
// so it is empty only when the site has no links at all.
std::optional<OstrelRemoteLink> OstrelDeployPopover::currentLink() const {
    if (auto link = activeLink()) return link;
    const auto& links = controller_.links();
    if (selectedDomain_)
        for (const OstrelRemoteLink& link : links)
            if (link.siteDomain == *selectedDomain_) return link;
    if (!links.isEmpty()) return links.first();
    return std::nullopt;
}

// Keeps the active domain as long as a link still carries it. After its link is gone the first
// remaining one takes over, or an empty text when there is none.
void OstrelDeployPopover::reconcileActiveDomain() {
    if (activeLink()) return;
    const auto& links = controller_.links();
    activeDomain_ = links.isEmpty() ? QString() : links.first().siteDomain;
}

// Runs in a fixed order: the intent sets the mode, reconciling gives a default domain, and the
// domain asked for then replaces that default if a link has it. An unknown domain leaves the
// default in place.
void OstrelDeployPopover::handleAppear() {
    if (manageIntent_ == OstrelManageIntent::linkFlow) manualMode_ = true;
    reconcileActiveDomain();
    if (selectedDomain_)
        for (const OstrelRemoteLink& link : controller_.links())
            if (link.siteDomain == *selectedDomain_) activeDomain_ = link.siteDomain;
    // Asks for the resulting screen rather than the flag, since a confirmation, a deployment or a
    // missing connection can hide the manual flow even in manual mode.
    if (currentScreen() == OstrelPopoverScreen::manualLink) beginLinkFlow();
    scheduleRender();
}

// A failed sign-in leaves no browser to wait for: the connect comes back with the reason under it.
void OstrelDeployPopover::signInFailed(const QString& reason) {
    // A failure that arrives while this popover is not waiting for a sign-in is ignored, so it
    // can't put an error under a button nobody pressed here.
    if (!connecting_) return;
    connecting_ = false;
    connectError_ = reason;
    scheduleRender();
}

void OstrelDeployPopover::startConnect() {
    // Set before connect is called: signInFailed drops failures while the flag is off, which would
    // include one reported during the call itself.
    connecting_ = true;
    connectError_.reset();
    environment().ostrel().connect();
    track(QStringLiteral("integration_connect_ostrel"));
    scheduleRender();
}

// The way out of the waiting state when the user returns from the browser and no signal has ended
// it: the connect button is enabled again at once, whatever the refresh finds.
void OstrelDeployPopover::refreshAfterConnect() {
    connecting_ = false;
    controller_.refresh(true, true);
    scheduleRender();
}

// Needs an exact active link and does nothing without one. The confirmation flag has to be
// cleared, because currentScreen puts the confirmation before the deployment status and would
// otherwise go on showing the question while the deployment runs.
void OstrelDeployPopover::deployActiveLink() {
    const auto link = activeLink();
    if (!link) return;
    if (actions_.onDeployStarted) actions_.onDeployStarted();
    // Both callers stop asking for the confirmation once the deployment has started.
    confirmDeploy_ = false;
    controller_.deploy(link->siteDomain);
    scheduleRender();
}

void OstrelDeployPopover::unlinkSite(const OstrelRemoteLink& link) {
    // The close callback may destroy this popover. The controller is therefore taken into a local
    // reference beforehand, and the popover is reached afterwards only through the guarded
    // pointer.
    QPointer self(this);
    OstrelDeployController& controller = controller_;
    if (actions_.onClose) actions_.onClose();
    removeOstrelLink(controller.sitePath(), link.siteDomain);
    controller.refresh(false, false);
    if (self) self->scheduleRender();
}

void OstrelDeployPopover::showDeploymentInformation() {
    if (actions_.onShowDeploymentInformation) actions_.onShowDeploymentInformation(activeDomain_);
}

void OstrelDeployPopover::acceptDetectedSite(const DetectedOstrelSite& site) {
    // Set before linking, so that when the new link shows up among the controller's links,
    // reconcileActiveDomain finds a match and leaves it selected instead of turning to the first
    // link.
    activeDomain_ = site.siteDomain;
    if (auto linked = controller_.linkDetectedSite(); !linked) linkError_ = linked.error();
    scheduleRender();
}

void OstrelDeployPopover::detectAutomatically() {
    // Remembers that the user asked, since buildLinkOptions reports that nothing was found only
    // after a request and not when the screen first opens.
    detectionRequested_ = true;
    controller_.refresh(true, true);
    scheduleRender();
}

void OstrelDeployPopover::openDeploymentLog() {
    auto link = activeLink();
    // With no active link the log belongs to the site being deployed, which is looked up among the
    // links by its domain.
    if (!link && controller_.deployingDomain())
        for (const OstrelRemoteLink& candidate : controller_.links())
            if (candidate.siteDomain == *controller_.deployingDomain()) {
                link = candidate;
                break;
            }
    // The address is built from all three identifiers, and a link may lack some of them; then
    // nothing opens.
    if (!link || !link->orgSlug || !link->serverId || !link->siteId) return;
    // Stays empty when no last deployment is known; the request is made all the same and gets the
    // empty value.
    std::optional<qint64> deploymentId;
    if (controller_.lastDeployment()) deploymentId = controller_.lastDeployment()->id;
    // Reads nothing of the popover once started: it may finish after the popover closed.
    OstrelDeployController::integrationFor(
        *link, [link = *link, deploymentId](OstrelDeployController::Account account) {
            // No account for this link, so there is nothing to ask for the address; the user sees
            // no message.
            if (!account) return;
            OstrelDeployController::deploymentURL(account, *link.orgSlug, *link.serverId, *link.siteId, deploymentId,
                                                  [](std::optional<QUrl> address) {
                                                      if (!address) return;
                                                      // The replaceable opener goes first if one is set;
                                                      // otherwise the desktop's default browser gets the
                                                      // address.
                                                      if (openURL)
                                                          openURL(*address);
                                                      else
                                                          QDesktopServices::openUrl(*address);
                                                  });
        });
}

void OstrelDeployPopover::finishDeployment() {
    // Dismissed before closing, because the callback may destroy the popover and with it the
    // controller_ member. It also clears the result that would otherwise be the first screen the
    // next time.
    controller_.dismissResult();
    if (actions_.onClose) actions_.onClose();
}

void OstrelDeployPopover::setManualMode(bool on) {
    const bool was = manualMode_;
    manualMode_ = on;
    // The flow starts only on switching from off to on with no accounts loaded yet. Going back and
    // choosing manual linking again therefore keeps the lists and selections already made.
    if (on && !was && accounts_.isEmpty()) beginLinkFlow();
    scheduleRender();
}

// ---- the manual link flow ----

void OstrelDeployPopover::beginLinkFlow() {
    // Leftovers of an earlier attempt go first, as the same error text is also used by the
    // detected site's screen.
    linkError_.reset();
    needsReconnect_ = false;
    accounts_ = environment().integrations().ofType(QStringLiteral("ostrel"));
    scheduleRender();
    // The render is already scheduled at this point, so without accounts the screen still appears,
    // with both pickers disabled and no load running.
    if (accounts_.isEmpty()) return;
    selectedAccountId_ = accounts_.first()->id;
    loadOrganizations();
}

// Looks the account up by its id on every call, so the result is null when nothing is selected or
// the id is no longer in the list. The loaders return at once in that case.
std::shared_ptr<Integration> OstrelDeployPopover::selectedAccount() const {
    for (const auto& account : accounts_)
        if (selectedAccountId_ && account->id == *selectedAccountId_) return account;
    return nullptr;
}

void OstrelDeployPopover::loadOrganizations() {
    const auto account = selectedAccount();
    if (!account) return;
    // Servers and sites depend on the organization, which depends on the account, so all lists
    // below the account are emptied together. Leaving one would offer entries that belong to the
    // previous account.
    organizations_.clear();
    servers_.clear();
    sites_.clear();
    selectedServerId_.reset();
    selectedSiteId_.reset();
    linkError_.reset();
    needsReconnect_ = false;
    linkLoading_ = true;
    scheduleRender();
    // The guarded pointer covers a popover closed during the request, and the id of the account
    // asked is kept to compare with the selection when the answer comes.
    OstrelDeployController::organizations(account, [self = QPointer(this), asked = account->id](auto listed) {
        if (!self) return;
        if (!listed) return self->applyLoadFailure(listed.error(), noOrganizations);
        // The user has picked another account meanwhile. Its own load is under way, so this list
        // is dropped and the loading flag stays on.
        if (self->selectedAccountId_ != asked) return;
        self->organizations_ = *listed;
        if (listed->isEmpty()) {
            // The chain stops here, so the flag must be cleared by hand; in the normal case it
            // stays set until the sites have arrived.
            self->linkLoading_ = false;
            self->linkError_ = noOrganizations;
            self->scheduleRender();
            return;
        }
        // The first organization is taken without asking, which lets the servers load right away.
        // The picker, shown from two organizations on, can change it later.
        self->selectedOrgSlug_ = listed->first().id;
        self->loadServers();
    });
}

// Second step of the chain, run after the organizations load or when the user picks another
// organization. It needs an account and a non-empty organization, and empties the sites as well,
// since they belong to a server of the earlier choice.
void OstrelDeployPopover::loadServers() {
    const auto account = selectedAccount();
    if (!account || selectedOrgSlug_.isEmpty()) return;
    servers_.clear();
    sites_.clear();
    selectedSiteId_.reset();
    linkError_.reset();
    linkLoading_ = true;
    scheduleRender();
    OstrelDeployController::servers(account, selectedOrgSlug_,
                                    [self = QPointer(this), asked = selectedOrgSlug_](auto listed) {
                                        if (!self) return;
                                        if (!listed) return self->applyLoadFailure(listed.error(), noServers);
                                        // A list for an organization that is no longer selected is
                                        // dropped; the loader started by the newer choice delivers
                                        // the right one.
                                        if (self->selectedOrgSlug_ != asked) return;
                                        self->servers_ = *listed;
                                        if (listed->isEmpty()) {
                                            self->linkLoading_ = false;
                                            self->linkError_ = noServers;
                                            self->scheduleRender();
                                            return;
                                        }
                                        // As with the organization, the first server is
                                        // preselected so that the sites follow without a click.
                                        self->selectedServerId_ = listed->first().id;
                                        self->loadSites();
                                    });
}

// Last step of the chain. Unlike the steps before it, it selects nothing in its result: the site
// decides what gets linked, so the user has to pick it.
void OstrelDeployPopover::loadSites() {
    const auto account = selectedAccount();
    if (!account || !selectedServerId_ || selectedOrgSlug_.isEmpty()) return;
    sites_.clear();
    selectedSiteId_.reset();
    linkError_.reset();
    linkLoading_ = true;
    scheduleRender();
    OstrelDeployController::siteOptions(account, selectedOrgSlug_, *selectedServerId_,
                                        [self = QPointer(this), asked = *selectedServerId_](auto listed) {
                                            if (!self) return;
                                            if (!listed) return self->applyLoadFailure(listed.error(), noSites);
                                            if (self->selectedServerId_ != asked) return;
                                            self->sites_ = *listed;
                                            // The chain is complete, with sites or without, so the
                                            // spinner goes and the link button depends on the
                                            // selection alone.
                                            self->linkLoading_ = false;
                                            if (listed->isEmpty()) self->linkError_ = noSites;
                                            self->scheduleRender();
                                        });
}

// Ends the loading state for whichever step failed. Without error details the text of that step is
// shown; with them the kind decides between the service's own message and a fixed sentence.
void OstrelDeployPopover::applyLoadFailure(const std::optional<OstrelError>& error, const QString& stepText) {
    linkLoading_ = false;
    if (!error) {
        linkError_ = stepText;
    } else {
        switch (error->kind) {
        case OstrelError::Kind::invalidIntegration:
        case OstrelError::Kind::invalidSite:
        case OstrelError::Kind::apiError: linkError_ = error->message; break;
        case OstrelError::Kind::unauthorized:
            linkError_ = QStringLiteral("Unauthorized access. Please check your credentials.");
            // This flag adds the "Reconnect in Settings" button below the message. It is set for
            // the two kinds that a new sign-in can cure.
            needsReconnect_ = true;
            break;
        case OstrelError::Kind::scopeRejected:
            linkError_ =
                QStringLiteral("This Ostrel account needs to be reconnected to grant the required permissions.");
            needsReconnect_ = true;
            break;
        case OstrelError::Kind::unknown: linkError_ = QStringLiteral("An unknown error occurred."); break;
        }
    }
    scheduleRender();
}

// Checks the selections again although the button is disabled without them, then finds the chosen
// option, because the link is stored under the site's name and not only its id.
void OstrelDeployPopover::linkSelectedSite() {
    const auto account = selectedAccount();
    if (!account || !selectedServerId_ || !selectedSiteId_) return;
    const OstrelSiteOption* site = nullptr;
    for (const OstrelSiteOption& option : sites_)
        if (option.id == *selectedSiteId_) {
            site = &option;
            break;
        }
    if (!site) return;
    const QString domain = site->name;
    // The link is written first and everything else depends on it. If writing fails, the screen
    // stays in manual mode with the selections intact, so the user can try again.
    if (!saveOstrelLink(controller_.sitePath(), domain, selectedOrgSlug_, *selectedServerId_, *selectedSiteId_,
                        account->id)) {
        linkError_ = QStringLiteral("Plix could not write the link to plix.yml.");
        scheduleRender();
        return;
    }
    // Remembers which account serves this organization, now that the link has been written with
    // that pairing.
    OstrelDeployController::orgAccountCache().insert(selectedOrgSlug_, account->id);
    track(QStringLiteral("site_link_with_ostrel"));
    controller_.refresh(false, false);
    // Set after the refresh, as a change reported during it may run reconcileActiveDomain, which
    // would pick the first link if the old domain had none. This way the site just linked is the
    // active one.
    activeDomain_ = domain;
    manualMode_ = false;
    scheduleRender();
}

void OstrelDeployPopover::reconnectInSettings() {
    // Settings open before the popover closes, since settings_ is a member and the close callback
    // may destroy the popover.
    settings_.openSettings(QStringLiteral("integrations"));
    if (actions_.onClose) actions_.onClose();
}

void OstrelDeployPopover::chooseAccount(const QUuid& id) {
    // A combo box also reports activation when the current entry is picked again. Returning here
    // avoids emptying the lists and loading them anew for no change.
    if (selectedAccountId_ == id) return;
    selectedAccountId_ = id;
    loadOrganizations();
}

void OstrelDeployPopover::chooseOrganization(const QString& slug) {
    if (selectedOrgSlug_ == slug) return;
    selectedOrgSlug_ = slug;
    loadServers();
}

void OstrelDeployPopover::chooseServer(std::optional<qint64> id) {
    if (selectedServerId_ == id) return;
    selectedServerId_ = id;
    loadSites();
    // Needed besides the load: when "Select server" was picked there is no id, and loadSites
    // returns before it asks for a render.
    scheduleRender();
}

// Nothing is loaded after a site, so storing the id and rendering is enough; the new page then
// enables the link button.
void OstrelDeployPopover::chooseSite(std::optional<qint64> id) {
    selectedSiteId_ = id;
    scheduleRender();
}

// ---- rendering ----

void OstrelDeployPopover::scheduleRender() {
    // Several changes within one handler end in a single render. Each of loadOrganizations,
    // loadServers and loadSites asks for one, for instance, and the chain may pass through them in
    // quick succession.
    if (renderPending_) return;
    renderPending_ = true;
    // A control's own signal may have asked: the screen is replaced once that handler has returned.
    QTimer::singleShot(0, this, [this] {
        // A direct call of render clears the flag in the meantime, and the timer then has nothing
        // left to do.
        if (renderPending_) render();
    });
}

// Replaces the whole page instead of updating it. Selections survive because each builder reads
// them from members, so a new choice must be stored in a member before a render is asked for.
void OstrelDeployPopover::render() {
    renderPending_ = false;
    if (screen_) {
        // deleteLater leaves the old page alive until the event loop runs again. Hiding it at once
        // takes it out of the layout, so the size computed below counts the new page alone.
        screen_->hide();
        screen_->deleteLater();
    }
    const OstrelPopoverScreen screen = currentScreen();
    screen_ = buildScreen(screen);
    frame_->addWidget(screen_);
    screen_->show();
    adjustSize();
    // The popup around it follows, or a shorter screen is stretched over the last one's height.
    if (window() != this) window()->adjustSize();
    // Logged when a visible popover changes to another screen. A repeated render of the same
    // screen stays silent, and so does the one in the constructor, before anything is shown.
    if (isVisible() && screen != shownScreen_)
        qCInfo(lcIntegrationsViews).noquote() << QStringLiteral("[window] Ostrel popover: ") + screenName(screen);
    if (isVisible()) shownScreen_ = screen;
}

// The switch has no default, so compilers that check enumerations can point out a screen added
// without a name. The empty text after it covers a value outside the enumeration.
QString OstrelDeployPopover::screenName(OstrelPopoverScreen screen) {
    switch (screen) {
    case OstrelPopoverScreen::deploymentStatus: return QStringLiteral("deploymentStatus");
    case OstrelPopoverScreen::deployConfirmation: return QStringLiteral("deployConfirmation");
    case OstrelPopoverScreen::connectAccount: return QStringLiteral("connectAccount");
    case OstrelPopoverScreen::manualLink: return QStringLiteral("manualLink");
    case OstrelPopoverScreen::linkedSite: return QStringLiteral("linkedSite");
    case OstrelPopoverScreen::detectedSite: return QStringLiteral("detectedSite");
    case OstrelPopoverScreen::linkOptions: return QStringLiteral("linkOptions");
    }
    return {};
}

// Searches the current page alone, since a replaced page may still be a child of the popover until
// it is deleted. The text must match exactly, and null is returned when there is no such button.
QPushButton* OstrelDeployPopover::button(const QString& text) const {
    if (!screen_) return nullptr;
    for (QPushButton* candidate : screen_->findChildren<QPushButton*>())
        if (candidate->text() == text) return candidate;
    return nullptr;
}

QComboBox* OstrelDeployPopover::picker(const QString& name) const {
    return screen_ ? screen_->findChild<QComboBox*>(name) : nullptr;
}

// Creates the page and its column, then lets one builder fill it. Manual linking returns early
// because it builds a page of its own; its case in the switch is there to keep the list of screens
// complete.
QWidget* OstrelDeployPopover::buildScreen(OstrelPopoverScreen screen) {
    if (screen == OstrelPopoverScreen::manualLink) return buildManualLink();
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(screen == OstrelPopoverScreen::deploymentStatus ? 10 : 8);
    switch (screen) {
    case OstrelPopoverScreen::deploymentStatus: buildDeploymentStatus(page, column); break;
    case OstrelPopoverScreen::deployConfirmation: buildDeployConfirmation(page, column); break;
    case OstrelPopoverScreen::connectAccount: buildConnectAccount(page, column); break;
    case OstrelPopoverScreen::linkedSite: buildLinkedSite(page, column); break;
    case OstrelPopoverScreen::detectedSite: buildDetectedSite(page, column); break;
    case OstrelPopoverScreen::linkOptions: buildLinkOptions(page, column); break;
    case OstrelPopoverScreen::manualLink: break;
    }
    return page;
}

// The progress or the outcome of the deployment, with its error and log.
void OstrelDeployPopover::buildDeploymentStatus(QWidget* page, QVBoxLayout* column) {
    const DeployPhase phase = controller_.phase();
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    QLabel* status = nullptr;
    if (phase == DeployPhase::deploying) {
        line->addWidget(popover::spinner(page));
        status = new QLabel(
            QStringLiteral("Deploying ") + controller_.deployingDomain().value_or(QString()) + QStringLiteral("…"),
            page);
    } else if (phase == DeployPhase::finished) {
        line->addWidget(symbol(QStringLiteral("checkmark.circle.fill"), QColor(52, 199, 89), page));
        status = new QLabel(QStringLiteral("Deployment finished"), page);
    } else {
        line->addWidget(symbol(QStringLiteral("xmark.octagon.fill"), deploymentFailureColor(), page));
        status = new QLabel(QStringLiteral("Deployment failed"), page);
    }
    status->setObjectName(QStringLiteral("deploymentStatusText"));
    // The text holds a domain from outside, and plain text keeps the label from reading any of it
    // as markup.
    status->setTextFormat(Qt::PlainText);
    line->addWidget(status, 1);
    column->addLayout(line);
    // An error is shown once the deployment is over, even when the phase itself is finished; while
    // it runs, a message is held back.
    if (phase != DeployPhase::deploying && controller_.errorMessage())
        column->addWidget(popover::colored(explanation(*controller_.errorMessage(), page), deploymentFailureColor()));
    if (controller_.canOpenDeploymentLog())
        column->addWidget(centeredLinkButton(QStringLiteral("Open the deployment log on Ostrel"), page,
                                             [this] { openDeploymentLog(); }));
    // There is no way to dismiss a running deployment here: "Done" appears when it is over,
    // because finishDeployment clears the result.
    if (phase != DeployPhase::deploying)
        addButton(page, controlRow(column), new QPushButton(QStringLiteral("Done"), page),
                  [this] { finishDeployment(); });
}

// Names the active domain, which is the one deployActiveLink looks up, so the question and the
// action refer to the same site.
void OstrelDeployPopover::buildDeployConfirmation(QWidget* page, QVBoxLayout* column) {
    column->addWidget(title(QStringLiteral("Deploy to Quandor Ostrel?"), page));
    column->addWidget(explanation(QStringLiteral("This will deploy the current application to ") + activeDomain_ +
                                      QStringLiteral(" on Quandor Ostrel."),
                                  page));
    QHBoxLayout* row = controlRow(column);
    QPushButton* cancel = addButton(page, row, new QPushButton(QStringLiteral("Cancel"), page), [this] {
        if (actions_.onClose) actions_.onClose();
    });
    // The shortcuts belong to this page's buttons and vanish with them: Escape cancels here and
    // Return deploys.
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    QPushButton* deploy = addButton(page, row, popover::prominentButton(QStringLiteral("Deploy"), page, false),
                                    [this] { deployActiveLink(); });
    deploy->setShortcut(QKeySequence(Qt::Key_Return));
}

void OstrelDeployPopover::buildConnectAccount(QWidget* page, QVBoxLayout* column) {
    column->addWidget(title(QStringLiteral("Connect your Quandor Ostrel account"), page));
    column->addWidget(explanation(
        QStringLiteral("Connect a Quandor Ostrel account to link this application to a remote site: trigger "
                       "deployments, open SSH sessions, and keep an eye on your production site."),
        page));
    auto* connectButton = fullWidth(new QPushButton(
        connecting_ ? QStringLiteral("Waiting for browser…") : QStringLiteral("Connect Quandor Ostrel"), page));
    // Disabled while the browser is open, so a second sign-in can't be started from here. A failed
    // sign-in, a new connection or the refresh link below enables it again.
    connectButton->setEnabled(!connecting_);
    connect(connectButton, &QPushButton::clicked, page, [this] { startConnect(); });
    column->addSpacing(4);
    column->addWidget(connectButton);
    if (connectError_) {
        QLabel* error = popover::colored(explanation(*connectError_, page), deploymentFailureColor());
        error->setObjectName(QStringLiteral("connectError"));
        column->addWidget(error);
    }
    // Stays usable during the wait, unlike the button above, for the case that the browser is done
    // and the popover has not noticed.
    column->addWidget(
        centeredLinkButton(QStringLiteral("I've connected — refresh"), page, [this] { refreshAfterConnect(); }));
}

// The linked site, or the question whether to unlink it.
void OstrelDeployPopover::buildLinkedSite(QWidget* page, QVBoxLayout* column) {
    // Taken with the fallbacks of currentLink, so unlinking works even when the active domain
    // matches no link.
    const auto link = currentLink();
    if (manageIntent_ == OstrelManageIntent::unlink && link) {
        column->addWidget(title(QStringLiteral("Unlink this site?"), page));
        column->addWidget(explanation(
            QStringLiteral("“") + link->siteDomain +
                QStringLiteral("” is removed from this application's configuration. Nothing changes on Ostrel."),
            page));
        QHBoxLayout* row = controlRow(column);
        QPushButton* cancel = addButton(page, row, new QPushButton(QStringLiteral("Cancel"), page), [this] {
            if (actions_.onClose) actions_.onClose();
        });
        cancel->setShortcut(QKeySequence(Qt::Key_Escape));
        // The handler keeps its own copy of the link shown in the question, so the site removed is
        // the one the user read about even if the links change before the click.
        QPushButton* unlink = addButton(page, row, new QPushButton(QStringLiteral("Unlink"), page),
                                        [this, link = *link] { unlinkSite(link); });
        unlink->setStyleSheet(
            QStringLiteral(
                "QPushButton { background: %1; color: white; border-radius: 6px; padding: 5px 16px; font-weight: 600; }")
                .arg(deploymentFailureColor().name()));
        return;
    }
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    line->addWidget(symbol(QStringLiteral("checkmark.circle.fill"), QColor(52, 199, 89), page), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(title(QStringLiteral("Ostrel site linked"), page));
    // Created empty first, so that the text can be measured in the label's own font before it is
    // shortened.
    QLabel* ready = explanation(QString(), page);
    ready->setWordWrap(false);
    const QString readyText = activeDomain_ + QStringLiteral(" is ready to deploy from Plix.");
    // The popover is 360 wide; less 16 on both sides, the icon's 16 and the gap of 8, 304 remain,
    // so 300 fits on one line. The middle is cut, which keeps the start of the domain and the end
    // of the sentence, and the tooltip has the full text.
    ready->setText(ready->fontMetrics().elidedText(readyText, Qt::ElideMiddle, 300));
    ready->setToolTip(readyText);
    texts->addWidget(ready);
    line->addLayout(texts, 1);
    column->addLayout(line);
    addButton(page, controlRow(column), new QPushButton(QStringLiteral("Show deployment information"), page),
              [this] { showDeploymentInformation(); });
}

// The site the git remote matches, offered for linking.
void OstrelDeployPopover::buildDetectedSite(QWidget* page, QVBoxLayout* column) {
    // The controller must have a detected site, which currentScreen has checked before choosing
    // this screen. The copy is passed on to the click handler, independent of later detections.
    const DetectedOstrelSite site = *controller_.detected();
    column->addWidget(title(QStringLiteral("This app is already on Ostrel"), page));
    column->addWidget(
        explanation(QStringLiteral("The git remote of this project matches ") + site.siteDomain +
                        QStringLiteral(" on Quandor Ostrel. Link it to deploy and manage the site from here."),
                    page));
    // Holds the reason of a failed attempt by acceptDetectedSite, after which this same screen is
    // drawn again.
    if (linkError_) column->addWidget(popover::colored(explanation(*linkError_, page), deploymentFailureColor()));
    const QString text = QStringLiteral("Link ") + site.siteDomain;
    auto* link = fullWidth(new QPushButton(fontMetrics().elidedText(text, Qt::ElideMiddle, 300), page));
    // The visible text may be shortened, so a search by the full text could miss this button; the
    // object name stays the same for every domain.
    link->setObjectName(QStringLiteral("linkDetectedSite"));
    link->setToolTip(text);
    connect(link, &QPushButton::clicked, page, [this, site] { acceptDetectedSite(site); });
    column->addSpacing(4);
    column->addWidget(link);
    column->addWidget(
        centeredLinkButton(QStringLiteral("Choose a different site…"), page, [this] { setManualMode(true); }));
}

// Detection from the git remote or a manual choice.
void OstrelDeployPopover::buildLinkOptions(QWidget* page, QVBoxLayout* column) {
    column->addWidget(title(QStringLiteral("Link a Ostrel site"), page));
    column->addWidget(explanation(
        QStringLiteral("Detect a matching site from this project's git remote, or choose the Ostrel site manually. "
                       "Automatic detection can take a moment on large accounts."),
        page));
    // Read once, so that the label, the enabled state, the spinner and the message below all
    // describe the same moment.
    const bool detecting = controller_.detecting();
    QPushButton* detect = fullWidth(popover::prominentButton(
        detecting ? QStringLiteral("Detecting on Ostrel…") : QStringLiteral("Detect automatically"), page, false));
    detect->setEnabled(!detecting);
    connect(detect, &QPushButton::clicked, page, [this] { detectAutomatically(); });
    column->addSpacing(4);
    if (detecting) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        line->addWidget(popover::spinner(page));
        line->addWidget(detect, 1);
        column->addLayout(line);
    } else {
        column->addWidget(detect);
    }
    auto* manual = fullWidth(new QPushButton(QStringLiteral("Link manually"), page));
    connect(manual, &QPushButton::clicked, page, [this] { setManualMode(true); });
    column->addWidget(manual);
    // Three conditions keep the message honest: the user has asked, the search is over, and it
    // found nothing. Without the first it would already show on opening.
    if (detectionRequested_ && !detecting && !controller_.detected()) {
        QLabel* none =
            explanation(QStringLiteral("No Ostrel site matching this project's git remote was found."), page);
        none->setObjectName(QStringLiteral("noDetectedSite"));
        column->addWidget(none);
    }
}

// Draws the state of the link flow as it stands, while loading too: empty lists give disabled
// pickers, and each answer that arrives leads to a new page with more of them filled.
QWidget* OstrelDeployPopover::buildManualLink() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(title(QStringLiteral("Link a Ostrel site"), page));
    column->addWidget(explanation(
        QStringLiteral("Connect this application to a site on Quandor Ostrel to deploy and manage it from here."),
        page));
    // Pickers go into a layout of their own, so those added below stay together and closer to each
    // other than the other parts of the page.
    auto* rows = new QVBoxLayout;
    rows->setSpacing(6);
    column->addSpacing(4);
    column->addLayout(rows);
    // One picker row; the options are (text, value) and the current value is selected.
    auto pickerRow = [&](const QString& label, const QString& name, const QList<std::pair<QString, QVariant>>& options,
                         const QVariant& current, std::function<void(const QVariant&)> chosen) {
        auto* line = new QHBoxLayout;
        line->addWidget(leading(popover::text(label, popover::bodySize, page)));
        line->addStretch();
        auto* box = new QComboBox(page);
        box->setObjectName(name);
        box->setFixedWidth(190);
        for (const auto& [text, value] : options) box->addItem(text, value);
        // findData gives -1 for a value not in the list, and the first entry is used instead: the
        // "Select …" line for servers and sites.
        const int index = box->findData(current);
        box->setCurrentIndex(index >= 0 ? index : 0);
        // activated comes from the user's choice alone and not from setCurrentIndex above. With a
        // signal for every index change, building the page would itself start loads and further
        // renders.
        connect(box, &QComboBox::activated, page,
                [box, chosen = std::move(chosen)](int at) { chosen(box->itemData(at)); });
        line->addWidget(box);
        rows->addLayout(line);
        return box;
    };
    // A single account needs no picker, as beginLinkFlow has already selected it. The same holds
    // for a single organization, which loadOrganizations selects.
    if (accounts_.size() >= 2) {
        QList<std::pair<QString, QVariant>> options;
        for (const auto& account : accounts_) options.append({account->email, account->id});
        pickerRow(QStringLiteral("Account"), QStringLiteral("accountPicker"), options,
                  selectedAccountId_ ? QVariant(*selectedAccountId_) : QVariant(),
                  [this](const QVariant& value) { chooseAccount(value.toUuid()); });
    }
    if (organizations_.size() >= 2) {
        QList<std::pair<QString, QVariant>> options;
        for (const auto& organization : organizations_) options.append({organization.name, organization.id});
        pickerRow(QStringLiteral("Organization"), QStringLiteral("organizationPicker"), options, selectedOrgSlug_,
                  [this](const QVariant& value) { chooseOrganization(value.toString()); });
    }
    // The placeholder entry carries an invalid value, which becomes "nothing selected" here.
    // Converting it directly would give 0, which looks like an id.
    auto optionalId = [](const QVariant& value) {
        return value.isValid() ? std::optional<qint64>(value.toLongLong()) : std::nullopt;
    };
    {
        // The placeholder is always there, so the picker has an entry to show before the servers
        // have arrived.
        QList<std::pair<QString, QVariant>> options{{QStringLiteral("Select server"), QVariant()}};
        for (const auto& server : servers_)
            options.append({server.name + QStringLiteral(" (") + server.ipAddress + QStringLiteral(")"), server.id});
        pickerRow(QStringLiteral("Server"), QStringLiteral("serverPicker"), options,
                  selectedServerId_ ? QVariant(*selectedServerId_) : QVariant(),
                  [this, optionalId](const QVariant& value) { chooseServer(optionalId(value)); })
            ->setEnabled(!servers_.isEmpty());
    }
    {
        QList<std::pair<QString, QVariant>> options{{QStringLiteral("Select site"), QVariant()}};
        for (const auto& site : sites_) options.append({site.name, site.id});
        pickerRow(QStringLiteral("Site"), QStringLiteral("sitePicker"), options,
                  selectedSiteId_ ? QVariant(*selectedSiteId_) : QVariant(),
                  [this, optionalId](const QVariant& value) { chooseSite(optionalId(value)); })
            ->setEnabled(!sites_.isEmpty());
    }
    if (linkError_) {
        auto* errors = new QVBoxLayout;
        errors->setSpacing(2);
        QLabel* error = popover::colored(explanation(*linkError_, page), deploymentFailureColor());
        error->setObjectName(QStringLiteral("linkError"));
        errors->addWidget(error);
        // The button is tied to the error, since needsReconnect_ is set together with a message
        // and cleared when the account's organizations are loaded again.
        if (needsReconnect_) {
            QPushButton* reconnect = popover::linkButton(QStringLiteral("Reconnect in Settings"), page);
            connect(reconnect, &QPushButton::clicked, page, [this] { reconnectInSettings(); });
            errors->addWidget(reconnect, 0, Qt::AlignLeft);
        }
        column->addLayout(errors);
    }
    column->addSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    if (linkLoading_) line->addWidget(popover::spinner(page));
    auto* link = fullWidth(new QPushButton(QStringLiteral("Link site"), page));
    // A selected site is not enough while a load is running, as the lists are then about to
    // change. linkSelectedSite checks account, server and site once more on its own.
    link->setEnabled(!selectedOrgSlug_.isEmpty() && selectedSiteId_ && !linkLoading_);
    connect(link, &QPushButton::clicked, page, [this] { linkSelectedSite(); });
    line->addWidget(link, 1);
    column->addLayout(line);
    // Leaving manual mode is offered when there is a linked or a detected site to return to; both
    // keep their place behind manual mode in currentScreen.
    if (!controller_.links().isEmpty() || controller_.detected())
        column->addWidget(centeredLinkButton(QStringLiteral("Back"), page, [this] { setManualMode(false); }));
    return page;
}

}  // namespace plix
