/*
 * Builds the AI page of the settings window: a main panel of rows that lives as long as the page,
 * and a providers panel that comes and goes with the Studio. Control runs in a loop. A click
 * writes to AppState, whose change signals call AIScreen::refresh, and refresh sets the switches
 * and row visibility from the state. The MCP row runs the same loop against McpRegistration. The
 * tool-update switch is the exception: its value is a user default mirrored in the screen, and a
 * click also starts or stops the updater. The two factory functions at the end wrap the screen for
 * the settings window.
 */
#include "app/studio/ai/views/AISettingsScreen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/dumps/views/DumpSettingsScreen.h"
#include "app/foundation/Analytics.h"
#include "app/foundation/DevtoolsSwitchParts.h"
#include "app/foundation/AppState.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/settings/SettingsPageView.h"
#include "app/settings/SettingsSearchHighlighter.h"
#include "app/settings/SettingsWindow.h"
#include "app/onboarding/pieces/WhatsNewComponents.h"
#include "app/studio/ai/views/StudioSwitch.h"
#include "app/studio/ai/McpRegistration.h"
#include "app/studio/ai/views/AIProvidersView.h"
#include "app/studio/ai/views/DictationControls.h"
#include "app/studio/updates/BundledToolUpdater.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

namespace {

// Written by setKeepToolsUpdated. The value shown at first comes through
// updates::isToolUpdateCheckEnabled, not through this constant.
const QString toolUpdatesKey = QStringLiteral("check_devtools_updates");

// The page's rows use the Studio row's switch, not check boxes.
WhatsNewSwitch* miniSwitch(const QString& name) {
    // Made without a parent, so the caller has to place it in a row or layout that takes
    // ownership. The visible label is a separate widget, hence the accessible name on the switch
    // itself.
    auto* box = new WhatsNewSwitch;
    box->setAccessibleName(name);
    return box;
}

QWidget* switchRow(const QString& label, const QString& help, WhatsNewSwitch* box) {
    return new SettingsHorizontalRow(new QLabel(label), help, box);
}

QProgressBar* smallSpinner() { return platform::ui::spinner(QSize(28, 6)); }

// Analytics properties are sent as text, so flag(true) gives "1" and flag(false) gives "0".
QString flag(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

}  // namespace

// The registration is kept by reference and has to outlive the row. The widgets are made first and
// refresh runs last, because refresh touches the switch, the spinner and the error label.
McpSettingsRow::McpSettingsRow(McpRegistration& registration, QWidget* parent)
    : QWidget(parent), registration_(registration) {
    setObjectName(QStringLiteral("McpSettingsRow"));
    switch_ = miniSwitch(QStringLiteral("Use Plix in your coding agents (MCP)"));
    spinner_ = smallSpinner();
    // Switch and spinner share one control slot. Both sit in the layout for good, and refresh
    // shows exactly one of them.
    auto* control = new QWidget;
    auto* line = new QHBoxLayout(control);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(switch_);
    line->addWidget(spinner_);
    auto* row = new SettingsHorizontalRow(
        new QLabel(QStringLiteral("Use Plix in your coding agents (MCP)")),
        QStringLiteral("Lets Claude Code, Codex, Cursor and other coding agents use Plix's tools in every project."),
        control);
    error_ = new QLabel;
    error_->setObjectName(QStringLiteral("mcpError"));
    error_->setWordWrap(true);
    // Lets the user select the error text and copy it.
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont caption = error_->font();
    // Scaled from the label's own font, so a 10 point font gives an 8.5 point caption.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    error_->setFont(caption);
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, QColor(255, 59, 48));
    error_->setPalette(red);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(row);
    column->addWidget(error_);
    // The position is what the status command reported, never the click itself.
    connect(switch_, &QAbstractButton::clicked, this, [this](bool on) {
        registration_.setGlobalRegistration(on);
        // By the time clicked arrives the button has already flipped itself. This puts it back to
        // the reported state at once, or swaps in the spinner if an update is under way.
        refresh();
    });
    // Either signal may come first or alone: refresh reads the agents, the updating flag and the
    // error anew each time.
    connect(&registration_, &McpRegistration::globalStateChanged, this, &McpSettingsRow::refresh);
    connect(&registration_, &McpRegistration::globalAgentsChanged, this, &McpSettingsRow::refresh);
    refresh();
}

void McpSettingsRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Asks for the registration state on each show. The row itself is redrawn through the two
    // signals connected in the constructor.
    registration_.refresh(true);
}

// Copies the registration's present state into the three widgets and keeps nothing of its own, so
// it can run at any time and repeatedly. The blocker holds back the toggled signal that setChecked
// emits.
void McpSettingsRow::refresh() {
    const QSignalBlocker quiet(switch_);
    // One registered agent is enough for "on"; only an empty list shows "off".
    switch_->setChecked(!registration_.globalAgents().isEmpty());
    switch_->setVisible(!registration_.isUpdatingGlobal());
    spinner_->setVisible(registration_.isUpdatingGlobal());
    // Without an error the text is cleared as well as hidden, so no old message stays in the
    // label.
    error_->setText(registration_.globalError().value_or(QString()));
    error_->setVisible(registration_.globalError().has_value());
}

// Only frames the StudioSwitch, which gets the running-work callback and the source name
// "settings". There is no refresh here: the row holds no state to bring up to date.
StudioSettingsRow::StudioSettingsRow(StudioSwitch::RunningWork runningWork, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StudioSettingsRow"));
    switch_ = new StudioSwitch(QStringLiteral("settings"), std::move(runningWork));
    auto* row = new SettingsHorizontalRow(
        new QLabel(QStringLiteral("Plix Studio")),
        QStringLiteral(
            "Studio, its coding agents, terminals and dev servers. MCP, Insights and workspaces keep working "
            "while it's off."),
        switch_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(row);
}

// Builds the rows, records them in rows_, connects the signals and calls refresh last, since
// refresh uses the switches, rows_ and the providers slot. The parts argument has been moved from
// by the time the body runs, so the body has to use parts_.
AIScreen::AIScreen(AppState& appState, AIPaneParts parts, QWidget* parent)
    : QWidget(parent),
      appState_(appState),
      parts_(std::move(parts)),
      keepToolsUpdated_(updates::isToolUpdateCheckEnabled(platform::UserDefaults::standard())) {
    setObjectName(QStringLiteral("AIScreen"));
    auto* intro = new SettingsIntroCard(
        QStringLiteral("AI"),
        QStringLiteral("Turn on Plix Studio and connect the coding agents you want to build your sites with."),
        std::nullopt, QStringLiteral("sparkles"),
        {QColor::fromRgbF(0.6196f, 0.3529f, 0.9098f), QColor::fromRgbF(0.4549f, 0.2392f, 0.8392f)});

    badge_ = miniSwitch(QStringLiteral("Show the Plix Studio badge on sites"));
    autoStart_ = miniSwitch(QStringLiteral("Auto-start dev servers"));
    notifications_ = miniSwitch(QStringLiteral("Notify when an agent finishes"));
    toolUpdates_ = miniSwitch(QStringLiteral("Keep coding tools up to date"));
    // The free-models switch belongs to the providers panel, which refresh creates. The field has
    // no initializer in the class, and refresh tests it, so it must be null before the first
    // refresh.
    freeModels_ = nullptr;
    using A = SettingsSearchAnchor;
    // List order is page order. The last field marks rows that show only while the Studio is on:
    // five of these eight, which leaves the Studio, MCP and runtime-context rows when it is off.
    const QList<std::tuple<A, QWidget*, bool>> main{
        {A::aiStudio, new StudioSettingsRow(parts_.runningWork), false},
        {A::aiBadge,
         switchRow(
             QStringLiteral("Show the Plix Studio badge on sites"),
             QStringLiteral("Adds a small script to every page Plix serves. It shows the badge that opens Plix Studio "
                            "for that site. Sites can override this in their inspector."),
             badge_),
         true},
        {A::aiMcp, new McpSettingsRow(McpRegistration::shared()), false},
        {A::aiRuntimeContext, new RuntimeContextSettingsRow(appState_), false},
        {A::aiAutoStart,
         switchRow(
             QStringLiteral("Auto-start dev servers"),
             QStringLiteral("Starts php tolvane dev, or Vite and Tuln, when you open a site. Sites with their own "
                            "auto-start setting keep it. You always start the queue worker manually. Turning this off "
                            "doesn't stop servers that are already running."),
             autoStart_),
         true},
        {A::aiAgentNotifications,
         switchRow(QStringLiteral("Notify when an agent finishes"),
                   QStringLiteral("Shows a desktop notification when a coding-agent run completes."), notifications_),
         true},
        {A::aiToolUpdates,
         switchRow(
             QStringLiteral("Keep coding tools up to date"),
             QStringLiteral("Downloads new opencode and Plix Devtools builds in the background and installs them when "
                            "no terminals or agents are running."),
             toolUpdates_),
         true},
        {A::aiDictation,
         new DictationLanguageRow(
             platform::UserDefaults::standard().string(QStringLiteral("ai_dictation_language")).value_or(QString()),
             {}),
         true},
    };
    QList<QWidget*> content;
    for (const auto& [anchor, widget, studioOnly] : main) {
        // A divider belongs to the row below it and is hidden together with that row, so no two
        // lines meet. This relies on the first row, which has none, staying on the page: it is not
        // marked as Studio-only.
        QWidget* divider = rows_.isEmpty() ? nullptr : new SettingsDivider;
        if (divider) content << divider;
        auto* anchored = new SettingsSearchAnchorModifier(anchor, widget);
        content << anchored;
        rows_.append({anchor, anchored, divider, studioOnly});
    }
    mainPanel_ = new SettingsSectionPanel(content);
    // Holds the place of the providers panel below the main panel, so that refresh can add and
    // remove the panel without touching the column.
    providersSlot_ = new QWidget;
    providersSlot_->setObjectName(QStringLiteral("providersSlot"));
    auto* slotLayout = new QVBoxLayout(providersSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    column->addWidget(intro);
    column->addWidget(mainPanel_);
    column->addWidget(providersSlot_);
    column->addStretch(1);

    // These handlers listen to clicked, which setChecked does not emit. Only a user's click
    // therefore writes the setting or sends an analytics event, not a refresh.
    connect(badge_, &QAbstractButton::clicked, this, [this](bool on) {
        appState_.setStudioBadgeEnabled(on);
        AnalyticsClient::shared().capture(
            QStringLiteral("studio_badge_toggled"),
            {{QStringLiteral("enabled"), flag(on)}, {QStringLiteral("source"), QStringLiteral("settings")}});
    });
    connect(autoStart_, &QAbstractButton::clicked, this, [this](bool on) {
        appState_.setDevServerAutoStartEnabled(on);
        AnalyticsClient::shared().capture(QStringLiteral("dev_autostart_default_toggled"),
                                          {{QStringLiteral("enabled"), flag(on)}});
    });
    connect(notifications_, &QAbstractButton::clicked, this,
            [this](bool on) { appState_.setAgentCompletionNotificationsEnabled(on); });
    connect(toolUpdates_, &QAbstractButton::clicked, this, &AIScreen::setKeepToolsUpdated);
    // Any of these changes runs the whole refresh, including changes made outside this page. The
    // loop needs all five signals to have the same signature.
    for (auto changed : {&AppState::studioEnabledChanged, &AppState::studioBadgeEnabledChanged,
                         &AppState::devServerAutoStartEnabledChanged,
                         &AppState::agentCompletionNotificationsEnabledChanged, &AppState::freeModelsEnabledChanged})
        connect(&appState_, changed, this, &AIScreen::refresh);
    refresh();
}

void AIScreen::setKeepToolsUpdated(bool on) {
    // Without a change, neither the default is written nor the updater started or stopped.
    if (keepToolsUpdated_ == on) return;
    keepToolsUpdated_ = on;
    // Has to come before startToolUpdater, which reads this default: started first, the updater
    // would still see the old value.
    platform::UserDefaults::standard().set(toolUpdatesKey, on);
    // The updater's start looks at the default and the Studio switch itself.
    if (on)
        parts_.studioClients.startToolUpdater();
    else
        parts_.studioClients.stopToolUpdater();
}

// Looks through the main rows first, then the providers panel, whose rows are not in rows_.
// findChild matches object names, so that second lookup depends on the anchored widget being named
// with the anchor's raw value.
QWidget* AIScreen::row(SettingsSearchAnchor anchor) const {
    for (const Row& row : rows_)
        if (row.anchor == anchor) return row.anchored;
    if (providersPanel_) return providersPanel_->findChild<QWidget*>(rawValue(anchor));
    return nullptr;
}

// Uses isHidden rather than isVisible: a row that was not hidden itself counts as shown even while
// the window around it is not on screen.
bool AIScreen::isShown(SettingsSearchAnchor anchor) const {
    QWidget* found = row(anchor);
    return found && !found->isHidden();
}

int AIScreen::shownDividers() const {
    int shown = 0;
    // Adds 1 for each divider that exists and is not hidden. With the Studio off three rows
    // remain, which makes 2; with all eight rows shown it makes 7.
    for (const Row& row : rows_) shown += row.divider && !row.divider->isHidden();
    return shown;
}

// Refreshes on each show too, because dictation availability has no change signal here and is
// asked for only inside refresh.
void AIScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

// Brings the page in line with AppState. It runs from the constructor, on each show and on each
// connected change, so it must give the same result when repeated: the providers panel is built
// only if there is none and removed only if there is one.
void AIScreen::refresh() {
    const bool studio = appState_.studioEnabled();
    for (const Row& row : rows_) {
        bool shown = !row.studioOnly || studio;
        // Dictation is looked for only while its row could show.
        if (shown && row.anchor == SettingsSearchAnchor::aiDictation) shown = parts_.dictationAvailable();
        row.anchored->setVisible(shown);
        if (row.divider) row.divider->setVisible(shown);
    }
    for (const auto& [box, on] : {std::pair{badge_, appState_.studioBadgeEnabled()},
                                  {autoStart_, appState_.devServerAutoStartEnabled()},
                                  {notifications_, appState_.agentCompletionNotificationsEnabled()},
                                  {toolUpdates_, keepToolsUpdated_}}) {
        // Keeps setChecked from emitting toggled while the switch merely follows the state.
        const QSignalBlocker quiet(box);
        box->setChecked(on);
    }
    // The providers panel and its list's model exist only while the Studio is on.
    if (studio && !providersPanel_) {
        providers_ =
            new ai::AIProvidersView(std::make_unique<ai::OnboardingAIProvidersViewModel>(parts_.refreshStudioModels));
        freeModels_ = miniSwitch(QStringLiteral("Free models"));
        connect(freeModels_, &QAbstractButton::clicked, this, [this](bool on) {
            appState_.setFreeModelsEnabled(on);
            AnalyticsClient::shared().capture(QStringLiteral("free_models_toggled"),
                                              {{QStringLiteral("enabled"), flag(on)}});
        });
        // The panel takes in the providers view and the free-models row, each under its search
        // anchor, so both are destroyed with it.
        providersPanel_ = new SettingsSectionPanel(
            {new SettingsSearchAnchorModifier(SettingsSearchAnchor::aiProviders, providers_), new SettingsDivider,
             new SettingsSearchAnchorModifier(
                 SettingsSearchAnchor::aiFreeModels,
                 switchRow(QStringLiteral("Free models"),
                           QStringLiteral(
                               "Offers OpenCode's free models in every model picker, in Plix and in Studio. They work "
                               "without a connected provider."),
                           freeModels_))});
        providersSlot_->layout()->addWidget(providersPanel_);
    } else if (!studio && providersPanel_) {
        // deleteLater destroys the panel only once control is back in the event loop; hiding it
        // takes it off the page at once.
        providersPanel_->hide();
        providersPanel_->deleteLater();
        // All three pointers go together, as the view and the switch are inside the panel. Left
        // set, they would dangle, and turning the Studio on again would not build a new panel.
        providersPanel_ = nullptr;
        providers_ = nullptr;
        freeModels_ = nullptr;
    }
    // Stands after the block above so that a switch created in this same call gets its position
    // too.
    if (freeModels_) {
        const QSignalBlocker quiet(freeModels_);
        freeModels_->setChecked(appState_.freeModelsEnabled());
    }
}

// The screen gets its own copy of the parts, but studioClients in them is a reference, so that
// object has to outlive the page.
QWidget* makeAISettingsScreen(const AIPaneParts& parts) {
    auto* page =
        new SettingsPageView({new AIScreen(AppState::shared(), parts)}, nullptr, QStringLiteral("AI"),
                             QStringLiteral("ai"), SettingsNavigationLocation{QStringLiteral("ai"), {}, {}, {}});
    page->setObjectName(QStringLiteral("AISettingsScreen"));
    page->setMinimumWidth(800);
    return page;
}

SettingsPane makeAISettingsPane(AIPaneParts parts) {
    SettingsPane pane = knownSettingsPane(QStringLiteral("ai"));
    pane.accessibilityText = QStringLiteral("AI settings");
    // The page is built when the window calls this, not when the pane is described. The lambda
    // keeps the parts and hands them out as const, so it can be called more than once, each time
    // giving a new page.
    pane.content = [parts = std::move(parts)] { return makeAISettingsScreen(parts); };
    return pane;
}

}  // namespace plix
