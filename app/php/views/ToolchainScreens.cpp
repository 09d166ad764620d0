/*
 * Turns the state of a Rust or Go toolchain model into a row of text, buttons and progress, and
 * builds the two settings pages that show it. Pure functions choose the row from activity,
 * installation, update check and failure-free inputs, and the widgets only display what they are
 * given. A click calls the model, the model's change signals call the page's follow(), and
 * follow() rebuilds the whole row from the model's current fields. The shared base page owns the
 * layout and decides when the model is refreshed, while the Rust and Go pages supply the refresh
 * calls and their wording.
 */
#include "app/php/views/ToolchainScreens.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/foundation/Analytics.h"
#include "app/php/views/RuntimeCards.h"
#include "app/php/views/RuntimeSettingsDestinations.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/settings/SettingsPageView.h"
#include "app/settings/SettingsSearchHighlighter.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

namespace {

// Shared by the failure icon and the failure text, which takes it as a style sheet colour through
// name(), so the two cannot drift apart.
const QColor failureRed(0xd9, 0x30, 0x25);
// The leading space matters: the text is appended straight after the full stop of the duration
// sentence.
const QString busySubtitle = QStringLiteral(" You can keep using Plix in the meantime.");

QPushButton* smallButton(QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setFont(settingsFont(parent->font(), 11));
    return button;
}

QProgressBar* smallSpinner(QWidget* parent) { return platform::ui::spinner(QSize(36, 6), parent); }

// Every kind other than checking and available, such as upToDate, becomes none: the row then shows
// neither a spinner nor an update button, and any wording about it belongs in the subtitle.
ToolchainRow::Update updateOf(const ToolchainUpdateCheck& check) {
    switch (check.kind) {
    case ToolchainUpdateCheck::Kind::checking: return ToolchainRow::Update::checking;
    case ToolchainUpdateCheck::Kind::available: return ToolchainRow::Update::available;
    default: return ToolchainRow::Update::none;
    }
}

// Builds the row for a running install or update. With the duration "a minute" the subtitle begins
// "This can take a minute." and goes on with the shared busy sentence; a missing phase becomes an
// empty label.
ToolchainRow activityRow(const QString& title, const QString& duration, const std::optional<QString>& phase) {
    return {title,
            QStringLiteral("This can take ") + duration + QStringLiteral(".") + busySubtitle,
            ToolchainRow::Trailing::activity,
            phase.value_or(QString()),
            {},
            ToolchainRow::Update::none,
            {}};
}

// The title joins name and version, so "Go" with "1.2.3" gives "Go 1.2.3", and an unknown version
// leaves just "Go". When updatable is false the check is ignored entirely, so a toolchain Plix
// does not manage never gets an update button or a checking spinner.
ToolchainRow installedRow(const QString& name, const std::optional<QString>& version, const QString& subtitle,
                          const ToolchainUpdateCheck& check, bool updatable) {
    ToolchainRow row{version ? name + QLatin1Char(' ') + *version : name, subtitle, ToolchainRow::Trailing::installed};
    if (updatable) {
        row.update = updateOf(check);
        if (row.update == ToolchainRow::Update::available) row.updateVersion = check.version;
    }
    return row;
}

}  // namespace

// Compares plain text and does not resolve links. With the home "/home/u", "/home/u/.cargo/bin"
// becomes "~/.cargo/bin", while "/home/u2/bin" stays as it is because the match includes the slash
// after the home folder.
QString abbreviatingHome(const QString& path, const QString& home) {
    // An empty home would make every absolute path look as if it lay below it, and a home of "/"
    // would turn the root itself into "~", so both leave the path alone.
    if (home.isEmpty() || home == QLatin1String("/")) return path;
    if (path == home) return QStringLiteral("~");
    if (path.startsWith(home + QLatin1Char('/'))) return QLatin1Char('~') + path.mid(home.size());
    return path;
}

// The order of the tests is the priority: a running activity first, then the kind of installation,
// then who installed it, and last the update check.
ToolchainRow rustToolchainRow(RustRuntime::Activity activity, const std::optional<QString>& phase,
                              const RustRuntime::Installation& installation, const ToolchainUpdateCheck& check,
                              const QString& home) {
    using Kind = RustRuntime::Installation::Kind;
    // Activity is tested before the installation because the installation may still read as
    // missing or as the old version while the work runs, and the row must not offer a second
    // start.
    if (activity == RustRuntime::Activity::installing)
        return activityRow(QStringLiteral("Installing Rust"), "a few minutes", phase);
    if (activity == RustRuntime::Activity::updating)
        return activityRow(QStringLiteral("Updating Rust"), "a few minutes", phase);
    const QString rust = QStringLiteral("Rust");
    switch (installation.kind) {
    case Kind::unknown: return {rust, {}, ToolchainRow::Trailing::spinner};
    case Kind::missing:
        return {
            rust,
            QStringLiteral("Installs the latest stable Rust with rustup, the official installer, into ~/.cargo and "
                           "~/.rustup, and makes cargo available in your terminal. Editors and coding agents find it "
                           "there too. Takes about 540 MB."),
            ToolchainRow::Trailing::button,
            {},
            QStringLiteral("Install")};
    // Only an installed toolchain gets past the switch; the code below relies on its folder and
    // version.
    case Kind::installed: break;
    }
    const QString folder = abbreviatingHome(installation.binDirectory, home);
    // The check is still passed here but has no effect, since the last argument marks the row as
    // not updatable.
    if (!installation.rustup)
        return installedRow(
            rust, installation.version,
            QStringLiteral("Found in ") + folder +
                QStringLiteral(", where something other than rustup installed it. Plix uses it as it is and "
                               "cannot update it."),
            check, false);
    // The base sentence stands alone while a check is running or has given no result; a sentence
    // is added only for upToDate or available.
    QString subtitle = QStringLiteral("Installed in ") + folder + QLatin1Char('.');
    if (check.kind == ToolchainUpdateCheck::Kind::upToDate)
        subtitle += QStringLiteral(" This is the latest stable version.");
    if (check.kind == ToolchainUpdateCheck::Kind::available)
        subtitle += QStringLiteral(" Updating rebuilds every Rust app from scratch on its next start.");
    return installedRow(rust, installation.version, subtitle, check, true);
}

// Both sides are resolved before comparing, so a link to the go binary or to the folder itself
// does not hide a match.
bool isOfficialGoInstallation(const GoToolchain& toolchain, const QString& officialInstallFolder) {
    const QString resolved = QFileInfo(toolchain.executable()).canonicalFilePath();
    QString folder = QFileInfo(officialInstallFolder).canonicalFilePath();
    // canonicalFilePath returns an empty string for a path that does not exist; the folder is then
    // compared as it was given, since an empty prefix would end up as "/" and match every absolute
    // path.
    if (folder.isEmpty()) folder = officialInstallFolder;
    // The closing slash keeps the match on whole folder names: "/opt/go" becomes "/opt/go/", which
    // accepts "/opt/go/bin/go" but not "/opt/gopher/bin/go".
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    // An unresolvable executable is never official.
    return !resolved.isEmpty() && resolved.startsWith(folder);
}

// Follows the same priority as the Rust row, with one more input: openedInstaller holds the
// version whose installer window was opened, and it replaces the usual wording whether Go is
// missing or already installed.
ToolchainRow goToolchainRow(GoRuntime::Activity activity, const std::optional<QString>& phase,
                            const GoRuntime::Installation& installation, const std::optional<QString>& openedInstaller,
                            const ToolchainUpdateCheck& check, bool official, const QString& host,
                            const QString& installFolder, const QString& home) {
    using Kind = GoRuntime::Installation::Kind;
    if (activity == GoRuntime::Activity::installing)
        return activityRow(QStringLiteral("Installing Go"), "a minute", phase);
    if (activity == GoRuntime::Activity::updating) return activityRow(QStringLiteral("Updating Go"), "a minute", phase);
    const QString go = QStringLiteral("Go");
    // Dereferences openedInstaller, so call it only after testing that it has a value.
    const auto finishSentence = [&] {
        return QStringLiteral("Finish installing Go ") + *openedInstaller + QStringLiteral(" in the Installer window.");
    };
    switch (installation.kind) {
    case Kind::unknown: return {go, {}, ToolchainRow::Trailing::spinner};
    case Kind::missing:
        // The button runs the same callback as the plain "Install" offer; only its title and the
        // sentence differ.
        if (openedInstaller)
            return {go, finishSentence(), ToolchainRow::Trailing::button, {}, QStringLiteral("Open Installer Again")};
        // The folder is cleaned first because abbreviatingHome compares text, and a trailing slash
        // or a ".." part would otherwise show up in the offer.
        return {go,
                QStringLiteral("Installs the latest stable Go with the official installer from ") + host +
                    QStringLiteral(" into ") + abbreviatingHome(QDir::cleanPath(installFolder), home) +
                    QStringLiteral(", and makes go available in your terminal. Editors and coding agents find it there "
                                   "too. Takes about 240 MB."),
                ToolchainRow::Trailing::button,
                {},
                QStringLiteral("Install")};
    case Kind::installed: break;
    }
    const QString folder = abbreviatingHome(installation.toolchain.binDirectory, home);
    if (!official)
        return installedRow(go, installation.version,
                            QStringLiteral("Found in ") + folder +
                                QStringLiteral(", where something other than the installer from ") + host +
                                QStringLiteral(" installed it. Plix uses it as it is and cannot update it."),
                            check, false);
    QString subtitle = QStringLiteral("Installed in ") + folder + QLatin1Char('.');
    // An opened installer outranks the result of the check in the subtitle only. The check still
    // goes to installedRow, so the update button stays when a newer version is available.
    if (openedInstaller)
        subtitle = finishSentence();
    else if (check.kind == ToolchainUpdateCheck::Kind::upToDate)
        subtitle += QStringLiteral(" This is the latest stable version.");
    else if (check.kind == ToolchainUpdateCheck::Kind::available)
        subtitle += QStringLiteral(" Updating replaces this version with the new one.");
    return installedRow(go, installation.version, subtitle, check, true);
}

void copyFailureOutput(const ToolchainFailure& failure) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(failure.output);
}

// Creates every possible trailing widget once and lets setRow choose which are visible. Both
// callbacks must be callable, as the clicks invoke them without a test.
ToolchainRowView::ToolchainRowView(std::function<void()> button, std::function<void()> update, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("ToolchainRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(this);
    subtitle_ = new QLabel(this);
    subtitle_->setWordWrap(true);
    subtitle_->setFont(settingsFont(font(), 11));
    // Secondary text borrows the palette's placeholder colour; the phase label reuses this same
    // palette.
    QPalette secondary = subtitle_->palette();
    secondary.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
    subtitle_->setPalette(secondary);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    // The stretch gives spare width to the texts, so the trailing widgets keep their own size at
    // the right edge.
    row->addLayout(texts, 1);
    spinner_ = smallSpinner(this);
    phase_ = new QLabel(this);
    phase_->setFont(settingsFont(font(), 11));
    phase_->setPalette(secondary);
    installed_ = new QLabel(QStringLiteral("Installed"), this);
    installed_->setFont(settingsFont(font(), 11, QFont::Medium));
    installed_->setStyleSheet(QStringLiteral("color: #28a745;"));
    button_ = smallButton(this);
    update_ = smallButton(this);
    connect(button_, &QPushButton::clicked, this, [button] { button(); });
    connect(update_, &QPushButton::clicked, this, [update] { update(); });
    // The list order is the order from left to right. Hidden widgets take no room in the layout,
    // so the alternatives share one place at the end of the row.
    for (QWidget* trailing :
         {static_cast<QWidget*>(spinner_), static_cast<QWidget*>(phase_), static_cast<QWidget*>(installed_),
          static_cast<QWidget*>(button_), static_cast<QWidget*>(update_)})
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    // Applies the default row, so the visibility of the trailing widgets is settled before a page
    // supplies its first real one.
    setRow({});
}

// Sets each widget's visibility from the new row alone, so nothing lingers from the row before.
// For example, an installed row with update available and version "1.2.3" shows "Installed" and
// "Update to 1.2.3", and hides the spinner, phase and main button.
void ToolchainRowView::setRow(const ToolchainRow& row) {
    using T = ToolchainRow::Trailing;
    row_ = row;
    title_->setText(row.title);
    subtitle_->setText(row.subtitle);
    subtitle_->setVisible(!row.subtitle.isEmpty());
    // An installed toolchain shows the spinner next to "Installed" while its update check runs.
    const bool checking = row.trailing == T::installed && row.update == ToolchainRow::Update::checking;
    spinner_->setVisible(row.trailing == T::activity || row.trailing == T::spinner || checking);
    phase_->setVisible(row.trailing == T::activity);
    phase_->setText(row.phase);
    installed_->setVisible(row.trailing == T::installed);
    button_->setVisible(row.trailing == T::button);
    button_->setText(row.buttonTitle);
    update_->setVisible(row.trailing == T::installed && row.update == ToolchainRow::Update::available);
    update_->setText(QStringLiteral("Update to ") + row.updateVersion);
}

ToolchainFailureLine::ToolchainFailureLine(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ToolchainFailure"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* icon = new QLabel(this);
    icon->setPixmap(platform::ui::symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), 12, failureRed,
                                               devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignTop);
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    message_->setStyleSheet(QStringLiteral("color: %1;").arg(failureRed.name()));
    row->addWidget(message_, 1);
    copy_ = smallButton(this);
    copy_->setText(QStringLiteral("Copy Output"));
    connect(copy_, &QPushButton::clicked, this, [this] {
        if (failure_) copyFailureOutput(*failure_);
    });
    row->addWidget(copy_, 0, Qt::AlignTop);
    // Starts hidden, with no message and nothing to copy.
    setFailure(std::nullopt);
}

// Keeps its own copy of the failure, so "Copy Output" yields the output belonging to the message
// on display.
void ToolchainFailureLine::setFailure(const std::optional<ToolchainFailure>& failure) {
    failure_ = failure;
    message_->setText(failure ? failure->message : QString());
    setVisible(failure.has_value());
}

// The callbacks go straight to the row view; the base page knows nothing about the model behind
// them.
ToolchainScreen::ToolchainScreen(RuntimeSettingsDestination destination, const QString& description,
                                 SettingsSearchAnchor anchor, std::function<void()> button,
                                 std::function<void()> update, QWidget* parent)
    : QWidget(parent) {
    const RuntimeDestinationInfo& info = runtimeDestinationInfo(destination);
    // The intro card gets either the badge image or, when there is none, the badge symbol, never
    // both.
    auto* intro =
        new SettingsIntroCard(info.title, description, info.badgeImage,
                              info.badgeImage ? std::nullopt : std::optional(info.badgeSymbol), info.gradientColors);
    row_ = new ToolchainRowView(std::move(button), std::move(update));
    failure_ = new ToolchainFailureLine;
    QList<QWidget*> content{intro,
                            new SettingsSectionPanel({new SettingsSearchAnchorModifier(anchor, row_), failure_})};
    // Stays an empty column without margins unless a derived page adds panels to it, as the Rust
    // page does in its constructor.
    below_ = new QWidget;
    auto* belowColumn = new QVBoxLayout(below_);
    belowColumn->setContentsMargins(0, 0, 0, 0);
    content << below_;
    page_ = new SettingsPageView(content, nullptr, info.title, QStringLiteral("runtimes"),
                                 SettingsNavigationLocation{QStringLiteral("runtimes"), {}, {}, destination});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page_);
    // The shown_ test keeps a page that was never shown from refreshing its model, and keeps the
    // pure virtual becameActive from being reached during construction. Once set, shown_ stays
    // true, so a page that is hidden again still refreshes.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive && shown_) becameActive();
        });
}

// The analytics event is sent for each show event, while firstShown runs once per page object.
void ToolchainScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    trackAnalyticsEvent(openEvent());
    if (shown_) return;
    // Set before firstShown, so a show event arriving during that call cannot start it again.
    shown_ = true;
    firstShown();
}

// The button callbacks capture the constructor's parameter instead of rust_, because the base
// class is built before that member is initialised.
RustSettingsScreen::RustSettingsScreen(RustRuntime& rust, QWidget* parent)
    : ToolchainScreen(
          RuntimeSettingsDestination::rust,
          QStringLiteral(
              "Plix builds and serves the Rust apps in your Plix paths. All it needs is Rust itself, which you "
              "can install and keep up to date here."),
          SettingsSearchAnchor::rustToolchain, [&rust] { rust.install(); }, [&rust] { rust.update(); }, parent),
      rust_(rust) {
    setObjectName(QStringLiteral("RustSettingsScreen"));
    // The C compiler and linker every Rust build needs.
    buildToolsButton_ = new QPushButton(QStringLiteral("Install"));
    buildToolsButton_->setFont(settingsFont(font(), 11));
    connect(buildToolsButton_, &QPushButton::clicked, this, [] {
        // Read at the time of the click, so a changed command takes effect without rebuilding the
        // page. The first entry is the program and the rest are its arguments; an empty list makes
        // the button do nothing.
        const QStringList command = buildToolsInstallCommand;
        if (command.isEmpty()) return;
        RustRuntime::run(
            command.first(), command.mid(1), {}, [](const QString&) {}, [](auto) {});
    });
    auto* label = new QLabel(QStringLiteral("Build Tools"));
    auto* panel = new SettingsSectionPanel({new SettingsHorizontalRow(
        label,
        QStringLiteral(
            "Rust builds apps with the C compiler and linker of Debian's build-essential package. Without them "
            "every build fails."),
        buildToolsButton_)});
    buildTools_ = panel;
    below()->layout()->addWidget(panel);
    // Any of these changes leads to a full rebuild through follow(), so it does not matter in
    // which order the model emits them.
    for (auto signal :
         {&RustRuntime::installationChanged, &RustRuntime::activityChanged, &RustRuntime::phaseChanged,
          &RustRuntime::updateCheckChanged, &RustRuntime::failureChanged, &RustRuntime::hasBuildToolsChanged})
        connect(&rust_, signal, this, &RustSettingsScreen::follow);
    // Shows the model's present state without waiting for a signal. It must come after buildTools_
    // is set, since follow() uses it.
    follow();
}

// Reads everything afresh from the model and stores nothing. The build tools panel is visible only
// while the model reports the tools as absent.
void RustSettingsScreen::follow() {
    rowView()->setRow(
        rustToolchainRow(rust_.activity(), rust_.phase(), rust_.installation(), rust_.updateCheck(), QDir::homePath()));
    failureLine()->setFailure(rust_.failure());
    buildTools_->setVisible(!rust_.hasBuildTools());
}

// The update check waits for the refresh to finish, so it starts with the installation already
// looked up. The page may be destroyed before the callback runs, and the QPointer then reads as
// null and the check is skipped.
void RustSettingsScreen::firstShown() {
    QPointer<RustSettingsScreen> self(this);
    rust_.refresh([self] {
        if (self) self->rust_.checkForUpdates();
    });
}

// Picks up changes made outside the window, such as a finished build tools installation, without
// starting another update check.
void RustSettingsScreen::becameActive() { rust_.refresh(); }

// Both callbacks call install(), so installing, reopening the installer and updating all take the
// same path in the Go model.
GoSettingsScreen::GoSettingsScreen(GoRuntime& go, QWidget* parent)
    : ToolchainScreen(
          RuntimeSettingsDestination::go,
          QStringLiteral(
              "Plix builds and serves the Quandor for Go apps in your Plix paths. All it needs is Go itself, which "
              "you can install and keep up to date here."),
          SettingsSearchAnchor::goToolchain, [&go] { go.install(); }, [&go] { go.install(); }, parent),
      go_(go) {
    setObjectName(QStringLiteral("GoSettingsScreen"));
    for (auto signal : {&GoRuntime::installationChanged, &GoRuntime::activityChanged, &GoRuntime::phaseChanged,
                        &GoRuntime::openedInstallerChanged, &GoRuntime::updateCheckChanged, &GoRuntime::failureChanged})
        connect(&go_, signal, this, &GoSettingsScreen::follow);
    follow();
}

// The official test resolves paths on disk, so it runs only when the model reports an installed
// toolchain; otherwise official is false, and goToolchainRow does not read it for the other kinds.
void GoSettingsScreen::follow() {
    const bool official = go_.installation().kind == GoRuntime::Installation::Kind::installed &&
                          isOfficialGoInstallation(go_.installation().toolchain, go_.officialInstallFolder);
    rowView()->setRow(goToolchainRow(go_.activity(), go_.phase(), go_.installation(), go_.openedInstaller(),
                                     go_.updateCheck(), official, goDownloadSiteHost(), go_.officialInstallFolder,
                                     QDir::homePath()));
    failureLine()->setFailure(go_.failure());
}

// Uses the same sequence and lifetime guard as the Rust page: refresh first, then check for
// updates if the page still exists.
void GoSettingsScreen::firstShown() {
    QPointer<GoSettingsScreen> self(this);
    go_.refresh([self] {
        if (self) self->go_.checkForUpdates();
    });
}

// Coming back from the Installer window activates the application, and this refresh lets the row
// reflect what was installed there.
void GoSettingsScreen::becameActive() { go_.refresh(); }

}  // namespace plix
