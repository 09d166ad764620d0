/*
 * Builds the Insights settings page and the runtime-context row, and offers the page as a pane of
 * its own or as a second page beside the feature pages' overview. The widgets keep no settings
 * themselves: clicks go to the settings navigator, to AppState or out as an "openDumps"
 * notification, and the row follows AppState's change signals. Panes carry a closure that builds
 * their widgets when called, so the navigator it captures by reference must outlive them.
 */
#include "app/dumps/views/DumpSettingsScreen.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/dumps/views/DumpServerLogView.h"
#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/base/DefaultNotificationCenter.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/settings/SettingsPageView.h"
#include "app/settings/SettingsRouters.h"
#include "app/settings/SettingsSearchHighlighter.h"
#include "app/settings/SettingsWindow.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

namespace {

// The same switch as the AI page's other rows.
WhatsNewSwitch* miniSwitch(const QString& name, QWidget* parent) {
    auto* toggle = new WhatsNewSwitch(parent);
    toggle->setAccessibleName(name);
    return toggle;
}

}  // namespace

DumpSettingsContent::DumpSettingsContent(platform::ui::SettingsNavigator& settings, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DumpSettingsContent"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* intro = new QLabel(this);
    intro->setTextFormat(Qt::MarkdownText);
    intro->setText(
        QStringLiteral("Plix can show every `dump()` call, query, log, job and HTTP call from your sites in ") +
        QStringLiteral("Insights") + QStringLiteral(". You don't need to change anything in your codebase."));
    intro->setWordWrap(true);
    intro->setMaximumWidth(600);
    intro->setFixedHeight(50);
    column->addWidget(intro);
    column->addWidget(new SettingsDivider(this));

    auto* label = new QLabel(QStringLiteral("Runtime context"), this);
    aiSettings_ = new QPushButton(QStringLiteral("AI Settings…"), this);
    aiSettings_->setObjectName(QStringLiteral("AISettingsButton"));
    auto* row = new SettingsHorizontalRow(
        label, QStringLiteral("Everything Plix captures for your coding agents. Turn it on or off in AI Settings."),
        aiSettings_, this);
    column->addWidget(new SettingsSearchAnchorModifier(SettingsSearchAnchor::insightsRuntimeContext, row,
                                                       SettingsSearchHighlighter::shared(), this));
    // The handler holds a reference to the navigator, so settings must still exist whenever the
    // button can be clicked; the connection itself ends with this widget.
    connect(aiSettings_, &QPushButton::clicked, this, [&settings] { settings.openSettings(QStringLiteral("ai")); });

    column->addSpacing(20);
    auto* buttons = new QHBoxLayout;
    learn_ =
        new QPushButton(QStringLiteral("Learn how ") + QStringLiteral("Insights") + QStringLiteral(" works"), this);
    learn_->setObjectName(QStringLiteral("LearnHowInsightsWorks"));
    showInsights_ = new QPushButton(QStringLiteral("Show Insights"), this);
    showInsights_->setObjectName(QStringLiteral("ShowInsights"));
    buttons->addWidget(learn_);
    buttons->addStretch(1);
    buttons->addWidget(showInsights_);
    column->addLayout(buttons);
    column->addStretch(1);
    // An invalid address makes the button do nothing. Otherwise openInsightsDocumentation, when
    // set, gets the address in place of the desktop. It is looked up at the click, so it may be
    // set after the page is built.
    connect(learn_, &QPushButton::clicked, this, [] {
        const QUrl url = insightsDocumentationURL();
        if (!url.isValid()) return;
        if (openInsightsDocumentation)
            openInsightsDocumentation(url);
        else
            QDesktopServices::openUrl(url);
    });
    connect(showInsights_, &QPushButton::clicked, this,
            [] { DefaultNotificationCenter::shared().post(QStringLiteral("openDumps")); });
}

// Counted at each showing rather than in the constructor, because withFeatureInsightsPage builds
// this page along with the overview and it may stay hidden in the stack.
void DumpSettingsContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    trackAnalyticsEvent(QStringLiteral("open_dump_settings"));
}

QWidget* makeDumpSettingsScreen(AppState&, platform::ui::SettingsNavigator& settings, const QString& activeItem,
                                const SettingsNavigationLocation& location) {
    auto* page = new SettingsPageView({new DumpSettingsContent(settings)}, nullptr, QStringLiteral("Insights"),
                                      activeItem, location);
    page->setObjectName(QStringLiteral("DumpSettingsScreen"));
    return page;
}

// The identifier "dumps" is the pane's own, the active item and the location alike, so a rename
// has to change all three.
SettingsPane makeInsightsSettingsPane(platform::ui::SettingsNavigator& settings) {
    return {QStringLiteral("dumps"), QStringLiteral("Insights"), QStringLiteral("sparkles.rectangle.stack"),
            QStringLiteral("Insights"), [&settings] {
                return makeDumpSettingsScreen(AppState::shared(), settings, QStringLiteral("dumps"),
                                              SettingsNavigationLocation{QStringLiteral("dumps"), {}, {}, {}});
            }};
}

RuntimeContextSettingsRow::RuntimeContextSettingsRow(AppState& appState, QWidget* parent)
    : QWidget(parent), appState_(appState) {
    setObjectName(QStringLiteral("RuntimeContextSettingsRow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->addWidget(new QLabel(QStringLiteral("Give agents runtime context"), this));
    header->addStretch(1);
    capture_ = miniSwitch(QStringLiteral("Give agents runtime context"), this);
    capture_->setObjectName(QStringLiteral("RuntimeContextSwitch"));
    header->addWidget(capture_);
    column->addLayout(header);

    description_ = platform::ui::secondaryLabel(QString(), this, 11);
    description_->setTextFormat(Qt::RichText);
    description_->setWordWrap(true);
    description_->setText(
        QStringLiteral("Lets your coding agents see what your app did on every request: queries, logs, "
                       "jobs, dumps and HTTP calls. <a href=\"%1\">Open Insights Window</a>")
            .arg(runtimeContextWindowURL));
    // With QLabel's openExternalLinks switched on, this signal would not be emitted and the row's
    // own address would go to the desktop instead.
    connect(description_, &QLabel::linkActivated, this, [](const QString& url) { handleRuntimeContextLink(url); });
    column->addWidget(description_);

    cliLine_ = new QWidget(this);
    auto* cli = new QHBoxLayout(cliLine_);
    cli->setContentsMargins(16, 2, 0, 0);
    cli->setSpacing(6);
    auto* cliLabel = new QLabel(QStringLiteral("Include <code>php</code> CLI commands"), cliLine_);
    QFont twelve = cliLabel->font();
    twelve.setPixelSize(12);
    cliLabel->setFont(twelve);
    cli->addWidget(cliLabel);
    cli->addWidget(platform::ui::secondaryLabel(QStringLiteral("Tolvane commands, php scripts"), cliLine_, 11));
    cli->addStretch(1);
    cli_ = miniSwitch(QStringLiteral("Include php CLI commands"), cliLine_);
    cli_->setObjectName(QStringLiteral("CommandLineSwitch"));
    cli->addWidget(cli_);
    column->addWidget(cliLine_);

    // clicked fires for a click but not for setChecked, so refresh can set the switches without
    // writing the values back to AppState; toggled would fire for both.
    connect(capture_, &QAbstractButton::clicked, this, [this](bool on) { appState_.setInterceptDumps(on); });
    connect(cli_, &QAbstractButton::clicked, this, [this](bool on) { appState_.setWatchViaCLI(on); });
    connect(&appState_, &AppState::interceptDumpsChanged, this, &RuntimeContextSettingsRow::refresh);
    connect(&appState_, &AppState::watchViaCLIChanged, this, &RuntimeContextSettingsRow::refresh);
    refresh();
}

// Reads both values afresh, whichever signal came. Hiding the CLI line leaves its setting alone:
// with capture off and CLI on, the hidden switch stays checked and reappears that way once capture
// is on again.
void RuntimeContextSettingsRow::refresh() {
    capture_->setChecked(appState_.interceptDumps());
    cli_->setChecked(appState_.watchViaCLI());
    cliLine_->setVisible(appState_.interceptDumps());
}

// The comparison is exact, so an address that differs in one character goes to the desktop. The
// result tells whether the Insights window was asked for; false does not mean that opening the
// address failed.
bool RuntimeContextSettingsRow::handleRuntimeContextLink(const QString& url) {
    if (url == runtimeContextWindowURL) {
        DefaultNotificationCenter::shared().post(QStringLiteral("openDumps"));
        return true;
    }
    QDesktopServices::openUrl(QUrl(url));
    return false;
}

SettingsPane withFeatureInsightsPage(SettingsPane features, platform::ui::SettingsNavigator& settings) {
    // Copied out before features.content is replaced, because the new closure calls the pane's
    // former one. It is captured by value, as the parameter is gone when the closure runs.
    const auto own = features.content;
    features.content = [own, &settings] {
        auto* stack = new QStackedWidget;
        stack->setObjectName(QStringLiteral("FeatureSettingsScreen"));
        QWidget* overview = own();
        QWidget* insights =
            makeDumpSettingsScreen(AppState::shared(), settings, featurePagesPane,
                                   SettingsNavigationLocation{featurePagesPane, {}, FeatureSettingsPage::insights, {}});
        stack->addWidget(overview);
        stack->addWidget(insights);
        // The plain pointers hold because both pages become children of the stack, and the
        // connection below ends when the stack is destroyed. A destination other than insights
        // shows the overview.
        auto follow = [stack, overview, insights] {
            stack->setCurrentWidget(
                FeatureSettingsRouter::shared().destination() == FeatureSettingsPage::insights ? insights : overview);
        };
        QObject::connect(&FeatureSettingsRouter::shared(), &SettingsRouterSignals::destinationChanged, stack, follow);
        // The signal reports later changes, so a destination set before the stack was built is
        // picked up here: with insights already chosen, the pane opens on that page.
        follow();
        return stack;
    };
    return features;
}

}  // namespace plix
