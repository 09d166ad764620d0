/*
 * Builds the Advanced settings page and carries an accepted port through to the running server.
 * The port row hands each accepted value to applyServerPort, which saves it and puts off
 * restartServer by the field's debounce interval. The restart reports its start and end through a
 * callback to the row, whose refresh redraws help text and indicator from two things: the
 * restarting flag and the server's status. The workspace choice is a two-way mirror between a
 * combo box and AppState. The pane factory at the end wires the page to the shared instances.
 */
#include "app/settings/pages/AdvancedScreen.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/api/InternalAPIServer.h"
#include "app/dumps/views/DumpViewModel.h"
#include "app/foundation/AppState.h"
#include "app/foundation/Bootstrap.h"
#include "app/foundation/PlixConfig.h"
#include "app/foundation/ServiceSignals.h"
#include "app/services/ServicesManager.h"
#include "app/services/views/ServiceViewSettings.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/settings/SettingsPageView.h"
#include "app/settings/SettingsPanel.h"
#include "app/settings/SettingsSearchHighlighter.h"
#include "app/settings/pages/SettingsPageParts.h"
#include "app/settings/pages/SettingsPortField.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

namespace {

const QString notRunningHelp =
    QStringLiteral("The Plix server is not running. Make sure the port isn't already in use.");
const QString runningHelp = QStringLiteral("Plix's local server for Insights, mail and AI integrations.");

// The server comes up on the configured port: restarted, it moves there; the Dumps window and the mail server,
// which talk to it, follow.
void restartServer(const ServerPortTargets& targets, int port, const std::function<void(bool)>& restarting) {
    // The flag goes up before the server stops. A status change during stop or start runs refresh,
    // and with the flag set the spinner stays instead of a red circle flashing up.
    restarting(true);
    targets.server.stop();
    targets.server.start();
    targets.dumps.setPort(port);
    // Without a service of this name there is nothing to restart, and the rest goes on.
    if (Service* mail = targets.services.firstServiceNamed(QStringLiteral("Mails"))) mail->restart(false);
    // The spinner ends after a fixed period, whether or not the server came up. Lowering the flag
    // runs refresh, which then shows the status the server has by that time.
    targets.clock.schedule(PlixServerPortRow::restartingPeriod, [restarting] { restarting(false); });
}

// Step after an accepted port: store it (with the web server's pieces) when the file holds another, and restart
// unless the server is bound to it already. The bound port decides, not the file, so that a value stored by an
// earlier edit whose restart was cancelled still moves the server.
void applyServerPort(const ServerPortTargets& targets, int port, QPointer<SettingsPortField> field,
                     const std::function<void(bool)>& restarting) {
    // Read afresh at each accepted port, so that saving it back changes the port and keeps
    // whatever else the file holds now.
    PlixConfig config = PlixConfig::load();
    // With 2304 in the file, accepting 2400 saves, rewrites and reloads; accepting 2304 skips all
    // three and goes straight to the check of the bound port.
    if (config.apiPort != port) {
        config.apiPort = port;
        PlixConfig::save(config);
        targets.bootstrap.writeErrorPages();
        // Comes last of the three steps, as nginx has to read the pieces after they were
        // rewritten.
        reloadNginx();
    }
    // Both halves count. A stopped server is restarted even if its port already matches, and an
    // active one on 2304 is restarted for 2400 even when the file says 2400 already.
    const bool bound = targets.server.status() == ServiceStatus::active && targets.server.port() == port;
    if (bound) return;
    // The copy of targets holds references, so the server, the services and the rest must live
    // until the delayed restart has run. The row need not: its callback checks for it.
    auto restart = [targets, port, restarting] { restartServer(targets, port, restarting); };
    // An edit of the field cancels the restart; without the field (the page went) it still comes.
    if (field)
        field->replacePending(SettingsPortField::debounceInterval, restart);
    else
        targets.clock.schedule(SettingsPortField::debounceInterval, restart);
}

}  // namespace

// The field starts with the port in the configuration, which can differ from the one the server is
// bound to while a restart is pending.
PlixServerPortRow::PlixServerPortRow(ServerPortTargets targets, bool differentiateWithoutColor, QWidget* parent)
    : QWidget(parent), targets_(targets), differentiateWithoutColor_(differentiateWithoutColor) {
    field_ = new SettingsPortField(QString::number(PlixConfig::load().apiPort), QStringLiteral("Default: 2304"),
                                   targets.clock);
    field_->setObjectName(QStringLiteral("serverPort"));
    // Guarded pointers, because a restart already scheduled can call back after the page and its
    // row were destroyed.
    QPointer<PlixServerPortRow> self(this);
    QPointer<SettingsPortField> field(field_);
    auto restarting = [self](bool on) {
        if (self) self->setRestarting(on);
    };
    field_->accepted = [targets, field, restarting](int port) { applyServerPort(targets, port, field, restarting); };

    QProgressBar* spinner = platform::ui::spinner(QSize(40, 8));
    spinner->setToolTip(QStringLiteral("Restarting…"));
    circle_ = new QLabel;
    circle_->setFixedSize(16, 16);
    indicator_ = new QStackedWidget;
    indicator_->setObjectName(QStringLiteral("serverIndicator"));
    // The order of the two pages matters: refresh selects the spinner as index 0 and the circle as
    // index 1.
    indicator_->addWidget(spinner);
    indicator_->addWidget(circle_);
    // One fixed size for both pages, so the port field does not shift when the wide spinner gives
    // way to the small circle.
    indicator_->setFixedSize(40, 16);

    auto* controls = new QWidget;
    auto* line = new QHBoxLayout(controls);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    line->addWidget(field_, 0, Qt::AlignVCenter);
    line->addWidget(indicator_, 0, Qt::AlignVCenter);
    row_ = new SettingsHorizontalRow(new QLabel(QStringLiteral("Plix Server Port")), runningHelp, controls);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(row_);
    connect(&targets.server, &InternalAPIServer::statusChanged, this, &PlixServerPortRow::refresh);
    // Has to follow the creation of row_, circle_ and indicator_, all of which refresh uses.
    refresh();
}

// A restart outranks the server's status: even if the server is active again, the result is
// restarting until the flag falls.
PlixServerPortRow::Indicator PlixServerPortRow::indicator() const {
    if (restarting_) return Indicator::restarting;
    return targets_.server.status() == ServiceStatus::active ? Indicator::running : Indicator::notRunning;
}

// With differentiateWithoutColor_ set, a stopped server gives "x.circle" and an active one
// "checkmark.circle", so the state can be told by shape as well as by colour.
QString PlixServerPortRow::indicatorSymbol() const {
    if (!differentiateWithoutColor_ || restarting_) return {};
    return indicator() == Indicator::running ? QStringLiteral("checkmark.circle") : QStringLiteral("x.circle");
}

// During a restart the normal text stays, although the server is down for a moment; the warning
// about the port is kept for a server that is inactive outside a restart.
QString PlixServerPortRow::helpText() const {
    return !restarting_ && targets_.server.status() != ServiceStatus::active ? notRunningHelp : runningHelp;
}

void PlixServerPortRow::setRestarting(bool restarting) {
    restarting_ = restarting;
    refresh();
}

// The one place where the row's look is brought in line with its state. It runs at construction,
// on each status change and whenever the restarting flag is set.
void PlixServerPortRow::refresh() {
    row_->helpLabel()->setText(helpText());
    if (restarting_) {
        indicator_->setCurrentIndex(0);
        // The circle keeps its old pixmap and tooltip here. That does no harm as it is hidden, and
        // the refresh that ends the restart renews both before showing it.
        return;
    }
    const bool running = indicator() == Indicator::running;
    circle_->setPixmap(statusCirclePixmap(indicatorSymbol(), running ? statusGreen() : statusRed(), 10, circle_));
    circle_->setToolTip(running ? QStringLiteral("Running") : QStringLiteral("Not running"));
    indicator_->setCurrentIndex(1);
}

AdvancedScreen::AdvancedScreen(AppState& appState, ServerPortTargets targets, bool differentiateWithoutColor,
                               QWidget* parent)
    : QWidget(parent) {
    auto* intro =
        new SettingsIntroCard(QStringLiteral("Advanced"), QStringLiteral("Settings most setups never need to change."),
                              std::nullopt, QStringLiteral("wrench.and.screwdriver.fill"),
                              {*colorFromHexString("#A3A3A3"), *colorFromHexString("#A3A3A3")});
    portRow_ = new PlixServerPortRow(targets, differentiateWithoutColor);
    auto* portPanel = new SettingsSearchAnchorModifier(SettingsSearchAnchor::advancedServerPort,
                                                       new SettingsSectionPanel({portRow_}));

    auto* header = new QWidget;
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Workspaces"));
    title->setFont(settingsFont(title->font(), 13));
    auto* about = new QLabel(QStringLiteral(
        "A full copy of a site on its own Git branch, served at its own address like mysite-feature.test. Unlike a plain git "
        "worktree it comes with your .env, vendor and node_modules, and can get its own database, so it runs right away. Use "
        "it for your own feature work or let coding agents build in it. Run “plix workspace” in the site folder, or start one "
        "with Build with AI in the site inspector or the “Plix Studio” badge."));
    about->setFont(settingsFont(about->font(), 11));
    about->setForegroundRole(QPalette::PlaceholderText);
    about->setWordWrap(true);
    headerLayout->addWidget(title);
    headerLayout->addWidget(about);

    workspaceBase_ = new QComboBox;
    workspaceBase_->setObjectName(QStringLiteral("workspaceBase"));
    // The item data holds the setting's value, true for the remote branch. The follow function
    // below relies on the positions instead, so a reordering has to change both.
    workspaceBase_->addItem(QStringLiteral("Remote branch (origin)"), true);
    workspaceBase_->addItem(QStringLiteral("Local branch"), false);
    workspaceBase_->setFixedWidth(200);
    auto follow = [this](bool fromOrigin) { workspaceBase_->setCurrentIndex(fromOrigin ? 0 : 1); };
    follow(appState.workspaceBaseFromOrigin());
    // The combo box is the context object, so the connection ends with it and follow is not called
    // for a box that is gone.
    connect(&appState, &AppState::workspaceBaseFromOriginChanged, workspaceBase_, follow);
    // The activated signal comes from the user's choice and not from setCurrentIndex, so a change
    // that arrives through follow is not written back to AppState.
    connect(workspaceBase_, &QComboBox::activated, &appState, [this, &appState](int index) {
        const bool fromOrigin = workspaceBase_->itemData(index).toBool();
        if (fromOrigin != appState.workspaceBaseFromOrigin()) appState.setWorkspaceBaseFromOrigin(fromOrigin);
    });
    auto* baseRow = new SettingsHorizontalRow(
        new QLabel(QStringLiteral("New workspaces start from")),
        QStringLiteral(
            "“Update from main” in a workspace pulls from here too. Pick Local branch to include commits you haven't "
            "pushed yet. Repositories without a remote always use the local branch. On the command line, --local or "
            "--remote overrides this."),
        workspaceBase_);
    auto* workspaces = new SettingsSectionPanel(
        {header, new SettingsSearchAnchorModifier(SettingsSearchAnchor::advancedWorkspaceBase, baseRow)});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new SettingsPageView({intro, portPanel, workspaces}, nullptr, QStringLiteral("Advanced"),
                                      QStringLiteral("advanced"),
                                      SettingsNavigationLocation{QStringLiteral("advanced"), {}, {}, {}});
    layout->addWidget(page);
    setObjectName(QStringLiteral("AdvancedScreen"));
}

// The screen is built when the content function is called, not here. Server and bootstrap are
// captured by reference and must outlive the returned pane.
SettingsPane makeAdvancedSettingsPane(InternalAPIServer& api, const Bootstrap& bootstrap) {
    SettingsPane pane = knownSettingsPane(QStringLiteral("advanced"));
    pane.accessibilityText = QStringLiteral("Advanced settings");
    pane.content = [&api, &bootstrap] {
        auto* screen = new AdvancedScreen(
            AppState::shared(),
            {api, ServicesManager::shared(), DumpViewModel::shared(), SettingsClock::system(), bootstrap},
            differentiateWithoutColor());
        screen->setMinimumWidth(800);
        return screen;
    };
    return pane;
}

}  // namespace plix
