/*
 * Builds the runtimes pane: an overview with one row per runtime, and the page of the chosen
 * runtime in its place. A press on a row records the location in the shared navigation history and
 * applies it; the screen itself listens only to its router and swaps pages when the destination
 * changes. The overview lives as long as the screen, while a runtime's page is created on each
 * visit and discarded on leaving. The overview also carries the installer row, which follows its
 * manager's signals.
 */
#include "app/php/views/RuntimeSettingsScreen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/foundation/Analytics.h"
#include "app/php/GoRuntime.h"
#include "app/php/QuandorInstallerManager.h"
#include "app/php/RustRuntime.h"
#include "app/php/views/NvmScreen.h"
#include "app/php/views/PhpScreen.h"
#include "app/php/views/RuntimeCards.h"
#include "app/php/views/RuntimeSettingsDestinations.h"
#include "app/php/views/ToolchainScreens.h"
#include "app/settings/SettingsNavigationHistory.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/settings/SettingsPageView.h"
#include "app/settings/SettingsSearchHighlighter.h"
#include "platform/ui/Symbols.h"
#include "app/php/views/Logging.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

namespace {

// Font and colour are copied from the parent, which must not be null; a later change of the
// parent's palette does not reach the label's text colour.
QLabel* secondaryText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(settingsFont(parent->font(), 11));
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, parent->palette().color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

}  // namespace

// Without a destination this is the location of the overview itself.
SettingsNavigationLocation runtimeLocation(std::optional<RuntimeSettingsDestination> destination) {
    return {QStringLiteral("runtimes"), {}, {}, destination};
}

// A button that carries a layout of labels in place of a text. The labels do not take mouse
// presses, so a click anywhere on the row reaches the button.
RuntimeSettingsNavigationRow::RuntimeSettingsNavigationRow(RuntimeSettingsDestination destination,
                                                           std::function<void()> action, QWidget* parent)
    : QPushButton(parent), destination_(destination) {
    const RuntimeDestinationInfo& info = runtimeDestinationInfo(destination);
    setObjectName(QStringLiteral("RuntimeSettingsNavigationRow"));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    // The button has no text of its own, so a screen reader needs the name set here.
    setAccessibleName(info.title);
    setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; padding: 0; }"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(12);
    row->addWidget(new RuntimeBadge(destination, 28), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* title = new QLabel(info.title, this);
    title->setFont(settingsFont(font(), 13, QFont::DemiBold));
    texts->addWidget(title);
    texts->addWidget(secondaryText(info.subtitle, this));
    row->addLayout(texts, 1);
    auto* chevron = new QLabel(this);
    chevron->setPixmap(
        platform::ui::symbolPixmap(QStringLiteral("chevron.right"), 12, QColor(0, 0, 0, 90), devicePixelRatioF()));
    row->addWidget(chevron, 0, Qt::AlignVCenter);
    // A push button works out its size from its own text and icon and ignores the layout inside
    // it. Without this minimum the row could shrink to the height of an empty button and cut off
    // the subtitle.
    setMinimumHeight(row->sizeHint().height());
    connect(this, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
}

// Decides what the installer row shows, in order of weight: an available update, then a failed
// check, then the installed version.
QuandorInstallerRowState quandorInstallerRowState(bool updateAvailable, bool downloading,
                                                  const std::optional<QString>& installedVersion,
                                                  const std::optional<QString>& checkFailure) {
    using Control = QuandorInstallerRowState::Control;
    // The download flag counts only together with an available update: both set gives the progress
    // display, an update alone gives the button. A failure of the check is not mentioned in either
    // case.
    if (updateAvailable) return {{}, downloading ? Control::progress : Control::update};
    // With version 1.2 installed and the failure "timeout", the text reads "Version 1.2 is
    // installed; the check for a newer version failed: timeout". Without a known version the first
    // half is left out.
    if (checkFailure)
        return {(installedVersion ? QStringLiteral("Version ") + *installedVersion + QStringLiteral(" is installed; ")
                                  : QString()) +
                    QStringLiteral("the check for a newer version failed: ") + *checkFailure,
                Control::none};
    // Nothing is known yet, so the subtitle stays empty and follow() hides its label.
    if (!installedVersion) return {};
    return {QStringLiteral("You are running the latest version of the Quandor Installer (") + *installedVersion +
                QStringLiteral(")."),
            Control::none};
}

// Holds the manager by reference, so the manager must outlive the row.
QuandorInstallerRow::QuandorInstallerRow(QuandorInstallerManager& manager, QWidget* parent)
    : QWidget(parent), manager_(manager) {
    setObjectName(QStringLiteral("QuandorInstallerRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new QLabel(QStringLiteral("Quandor Installer"), this));
    subtitle_ = secondaryText({}, this);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);
    update_ = new QPushButton(QStringLiteral("Update"), this);
    update_->setFont(settingsFont(font(), 11));
    connect(update_, &QPushButton::clicked, this, [this] { manager_.update(); });
    progress_ = platform::ui::spinner(QSize(36, 6), this);
    row->addWidget(update_, 0, Qt::AlignVCenter);
    row->addWidget(progress_, 0, Qt::AlignVCenter);
    connect(&manager_, &QuandorInstallerManager::updateAvailableChanged, this, &QuandorInstallerRow::follow);
    connect(&manager_, &QuandorInstallerManager::downloadingChanged, this, &QuandorInstallerRow::follow);
    connect(&manager_, &QuandorInstallerManager::installedVersionChanged, this, &QuandorInstallerRow::follow);
    connect(&manager_, &QuandorInstallerManager::checkFailureChanged, this, &QuandorInstallerRow::follow);
    // The signals announce changes only, so the first state is read here.
    follow();
}

// Reads all four values anew whichever signal came, so the order in which the signals arrive does
// not matter.
void QuandorInstallerRow::follow() {
    using Control = QuandorInstallerRowState::Control;
    const auto state = quandorInstallerRowState(manager_.updateAvailable(), manager_.downloading(),
                                                manager_.installedVersion(), manager_.checkFailure());
    subtitle_->setText(state.subtitle);
    // A hidden label takes no room in the layout, so the title is centred beside the control
    // instead of standing above an empty line.
    subtitle_->setVisible(!state.subtitle.isEmpty());
    update_->setVisible(state.control == Control::update);
    progress_->setVisible(state.control == Control::progress);
}

// Asks again at each showing, unlike the install cards, which refresh at the first one only. The
// answer reaches the row through the signals connected in the constructor.
void QuandorInstallerRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    manager_.checkForUpdates();
}

// Collects the rows first and hands them to the page together, since the panel takes its contents
// as one list.
RuntimeOverview::RuntimeOverview(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("RuntimeOverview"));
    auto* intro = new SettingsIntroCard(
        QStringLiteral("Runtimes"),
        QStringLiteral(
            "Install and update the languages your sites run on. Plix picks the runtime for each site from what "
            "is in its folder."),
        std::nullopt, QStringLiteral("square.stack.3d.up.fill"),
        runtimeDestinationInfo(RuntimeSettingsDestination::php).gradientColors);
    QList<QWidget*> rows;
    for (RuntimeSettingsDestination destination : allRuntimeDestinations()) {
        // Puts a divider before each row but the first: four destinations give three dividers and
        // a list of seven widgets.
        if (!rows.isEmpty()) {
            dividers_ << new SettingsDivider;
            rows << dividers_.last();
        }
        // The handler captures only the destination and not the overview, which works because
        // open() needs no object: it goes through the shared history.
        rows_ << new RuntimeSettingsNavigationRow(destination, [destination] { open(destination); });
        rows << rows_.last();
    }
    quandor_ = new QuandorInstallerRow(QuandorInstallerManager::shared());
    auto* page = new SettingsPageView(
        {intro, new SettingsSectionPanel(rows),
         new SettingsSectionPanel(
             {new SettingsSearchAnchorModifier(SettingsSearchAnchor::quandorInstaller, quandor_)})},
        nullptr, QStringLiteral("Runtimes"), QStringLiteral("runtimes"), runtimeLocation(std::nullopt));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
}

void RuntimeOverview::open(RuntimeSettingsDestination destination) {
    auto& history = SettingsNavigationHistory::shared();
    const SettingsNavigationLocation location = runtimeLocation(destination);
    // A new entry is recorded only if the history does not already stand at this location;
    // otherwise a repeated press would record the same page twice. Applying the location happens
    // in both cases.
    if (!history.current() || *history.current() != location) history.navigate(location);
    history.apply(location);
}

// Runs at each showing, so coming back from a runtime's page reports the event again.
void RuntimeOverview::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    trackAnalyticsEvent(QStringLiteral("open_runtime_settings"));
}

RuntimeSettingsScreen::RuntimeSettingsScreen(ServiceRestarter& restarter, RuntimeSettingsRouter& router,
                                             QWidget* parent)
    : QWidget(parent), restarter_(restarter), router_(router) {
    setObjectName(QStringLiteral("RuntimesPane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_);
    overview_ = new RuntimeOverview;
    overview_->setMinimumWidth(800);
    pages_->addWidget(overview_);
    connect(&router_, &SettingsRouterSignals::destinationChanged, this, &RuntimeSettingsScreen::follow);
    // The router may already hold a destination when the screen is created, and its signal would
    // not come again for that one.
    follow();
}

QWidget* RuntimeSettingsScreen::currentPage() const { return pages_->currentWidget(); }

// Brings the stack in line with the router: drops the old runtime page, then shows the overview or
// builds the new page.
void RuntimeSettingsScreen::follow() {
    const auto destination = router_.destination();
    // The same destination again keeps the present page, which would otherwise be rebuilt and lose
    // what the user had entered or scrolled to. While shown_ is empty the test does not apply, so
    // the first call sets a page.
    if (shown_ && *shown_ == destination) return;
    shown_ = destination;
    qCInfo(lcPhpViews).noquote() << QStringLiteral("[window] Runtime settings page: ") +
                                        (destination ? runtimeDestinationInfo(*destination).rawValue
                                                     : QStringLiteral("overview"));
    if (runtimePage_) {
        pages_->removeWidget(runtimePage_);
        // Deleted only once control is back in the event loop, because the change may have been
        // set off by a widget on this very page that is still handling its click.
        runtimePage_->deleteLater();
        runtimePage_ = nullptr;
    }
    // The overview was never removed from the stack, so switching to it is enough.
    if (!destination) return pages_->setCurrentWidget(overview_);
    // Each destination needs a case here: runtimePage_ is null at this point, and the lines below
    // use it unchecked.
    switch (*destination) {
    case RuntimeSettingsDestination::php: runtimePage_ = new PhpScreen(restarter_); break;
    case RuntimeSettingsDestination::rust: runtimePage_ = new RustSettingsScreen(RustRuntime::shared()); break;
    case RuntimeSettingsDestination::go: runtimePage_ = new GoSettingsScreen(GoRuntime::shared()); break;
    case RuntimeSettingsDestination::node: runtimePage_ = new NvmScreen; break;
    }
    if (*destination != RuntimeSettingsDestination::node) runtimePage_->setMinimumWidth(800);
    pages_->addWidget(runtimePage_);
    pages_->setCurrentWidget(runtimePage_);
}

// The screen is created only when the pane's function is called, and anew on each call. The
// function keeps a reference to the restarter, which must therefore outlive the pane.
SettingsPane makeRuntimesSettingsPane(ServiceRestarter& restarter) {
    return {QStringLiteral("runtimes"), QStringLiteral("Runtimes"), QStringLiteral("square.stack.3d.up"),
            QStringLiteral("Runtime settings"), [&restarter] { return new RuntimeSettingsScreen(restarter); }};
}

}  // namespace plix
