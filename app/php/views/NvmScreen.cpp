/*
 * Shows the Node.js settings as one of three faces: the version table, a page that installs NVM,
 * or a notice for shells other than bash and zsh. Coming into view picks the face and starts a
 * load: cached versions appear at once, then a background check and a fetch replace them. Lists
 * pass through NodeVersionsContainer, whose signal rebuilds the table, while each status cell
 * follows its own NodeVersion record between rebuilds. Background work holds the screen by
 * QPointer and tests it on the main thread, since the screen may be gone by then.
 */
#include "app/php/views/NvmScreen.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/foundation/Analytics.h"
#include "app/process/LoginShell.h"
#include "app/php/records/NodeVersionManager.h"
#include "app/php/records/NodeInstallation.h"
#include "app/process/ShellStartup.h"
#include "app/services/views/ServiceViewSettings.h"
#include "app/settings/SettingsNavigationHistory.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/settings/SettingsPageView.h"
#include "app/settings/SettingsSearchHighlighter.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/WidgetKit.h"

namespace plix {
namespace {

constexpr int mainPageWidth = 800;
constexpr int fullSizePageWidth = 900;
// The row and header heights are set on the table and also summed in refreshSection to size it, so
// both uses must share these constants.
constexpr int rowHeight = 28;
constexpr int headerHeight = 32;
constexpr int waitingBoxHeight = 96;
// In seconds: a run that has taken longer than this gets a Stop button beside its spinner.
constexpr double maximumInstallTime = 10;
const QColor buttonColor = QColor::fromRgbF(0.976f, 0.2f, 0.169f);

QProgressBar* smallSpinner() {
    QProgressBar* spinner = platform::ui::spinner(QSize(40, 6));
    spinner->setObjectName(QStringLiteral("spinner"));
    return spinner;
}

// The rounded, outlined frame of the table and the waiting box.
class OutlinedBox : public QWidget {
public:
    explicit OutlinedBox(QWidget* content) {
        auto* layout = new QVBoxLayout(this);
        // One pixel on each side keeps the content off the outline; refreshSection adds the
        // matching 2 to the section's height.
        layout->setContentsMargins(1, 1, 1, 1);
        layout->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor outline = palette().color(QPalette::WindowText);
        outline.setAlphaF(0.12f);
        painter.setPen(QPen(outline, 1));
        // The half-pixel inset centres the one-pixel pen on whole pixels; on the bare edge half of
        // the line would be clipped and the rest blurred.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

// The full-size pages' background: white, or grey 0.15 in the dark appearance.
class FullSizeBackground : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Judged from the palette at each paint, so a changed theme shows at the next repaint
        // without any stored state.
        const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
        painter.fillRect(rect(), dark ? QColor::fromRgbF(0.15f, 0.15f, 0.15f) : QColor(Qt::white));
    }
};

}  // namespace

// Announces the list without comparing it to the old one, so setting an equal list still rebuilds
// the table.
void NodeVersionsContainer::setVersions(const NodeVersions& versions) {
    versions_ = versions;
    emit versionsChanged();
}

// An installed record with short version 20 and version 20.11.1 reads "20 (20.11.1)"; one that is
// not installed reads just "20".
QString NvmScreen::versionLabel(const NodeVersion& version) {
    if (!version.isInstalled()) return version.shortVersion();
    return version.shortVersion() + QStringLiteral(" (") + version.version() + QLatin1Char(')');
}

// The cell shares ownership of its record, so the record outlives it. The connections name the
// cell as context and end with it, which matters because refreshSection throws cells away and
// makes new ones.
NvmScreen::TableRow::TableRow(std::shared_ptr<NodeVersion> version, double maximumInstallTimeInSeconds, QWidget* parent)
    : QWidget(parent), version_(std::move(version)), limit_(maximumInstallTimeInSeconds) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 0, 6, 0);
    row->setSpacing(5);
    NodeVersion* record = version_.get();
    auto follow = [this] { rebuild(); };
    connect(record, &NodeVersion::isBusyChanged, this, follow);
    connect(record, &NodeVersion::checkingForUpdatesChanged, this, follow);
    connect(record, &NodeVersion::wasStoppedChanged, this, follow);
    connect(record, &NodeVersion::isInstalledChanged, this, follow);
    connect(record, &NodeVersion::updateAvailableChanged, this, follow);
    connect(record, &NodeVersion::installFailedChanged, this, follow);
    // The counter changes every second; the cell is rebuilt only when it crosses the limit.
    connect(record, &NodeVersion::installTimeInSecondsChanged, this, [this](double seconds) {
        // True for one tick only: with a limit of 10, 11 passes (11 > 10 and 10 <= 10), while 10
        // and 12 do not. Rebuilding on every tick would replace the Stop button under the pointer.
        if (seconds > limit_ && seconds - 1 <= limit_) rebuild();
    });
    rebuild();
}

void NvmScreen::TableRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    checkOnAppear();
}

// Cells are made anew with each table rebuild, so the flags on the shared record, not on the cell,
// keep a check from being repeated or started twice.
void NvmScreen::TableRow::checkOnAppear() {
    if (version_->hasCheckedForUpdates() || version_->checkingForUpdates()) return;
    version_->checkForUpdate(false, {});
}

QStringList NvmScreen::TableRow::shownItems() const { return items_; }

// Builds the status cell from the record's present state, and records a name for each control in
// items_, which shownItems returns. Nothing is carried over from the previous controls, so any
// signal may call it in any order.
void NvmScreen::TableRow::rebuild() {
    auto* row = static_cast<QHBoxLayout*>(layout());
    while (QLayoutItem* item = row->takeAt(0)) {
        // Taking an item out of the layout hands over the item but not its widget, so both are
        // deleted here. A stretch has no widget, and deleting null does nothing.
        delete item->widget();
        delete item;
    }
    items_.clear();
    NodeVersion& v = *version_;
    auto add = [&](QWidget* widget, const QString& name) {
        row->addWidget(widget);
        // A cell rebuilt while shown shows its new controls at once.
        widget->setVisible(true);
        items_ << name;
    };
    auto button = [&](const QString& text, void (NodeVersion::*action)(), bool small) {
        auto* b = new QPushButton(text);
        if (small) b->setFont(settingsFont(font(), 11));
        std::shared_ptr<NodeVersion> record = version_;
        // The action may rebuild this cell, which deletes the button: it runs after the click has returned.
        connect(b, &QPushButton::clicked, this,
                [record, action] { QTimer::singleShot(0, record.get(), [record, action] { ((*record).*action)(); }); });
        add(b, text);
    };
    // The states are tried in order: a running record shows its progress even if an earlier run
    // failed, and a failure hides the plain start button. Only an idle record uses the start text,
    // "Install" or "Update".
    auto runControls = [&](const QString& start) {
        if (v.isBusy()) {
            add(smallSpinner(), QStringLiteral("spinner"));
            if (v.installTimeInSeconds() > limit_) button(QStringLiteral("Stop"), &NodeVersion::stopInstall, false);
        } else if (v.installFailed()) {
            // nvm's own words are in its output: the row says that it failed and offers the run again.
            auto* failed = new QLabel(QStringLiteral("Failed"));
            failed->setFont(settingsFont(font(), 11, QFont::Medium));
            failed->setStyleSheet(QStringLiteral("color: rgb(215, 38, 38);"));
            // The last 2000 characters, because the end of the output is nearest to the failure
            // and a whole log would not fit a tooltip.
            failed->setToolTip(v.output().trimmed().right(2000));
            add(failed, QStringLiteral("Failed"));
            button(QStringLiteral("Try Again"), &NodeVersion::install, true);
            button(QStringLiteral("Copy Installer Output"), &NodeVersion::copyOutputToPasteboard, false);
        } else {
            button(start, &NodeVersion::install, true);
            if (v.wasStopped())
                button(QStringLiteral("Copy Installer Output"), &NodeVersion::copyOutputToPasteboard, false);
        }
    };
    if (v.isInstalled()) {
        auto* installed = new QLabel(QStringLiteral("Installed"));
        installed->setFont(settingsFont(font(), 11, QFont::Medium));
        installed->setStyleSheet(QStringLiteral("color: #28a745;"));
        add(installed, QStringLiteral("Installed"));
        // A version with a system path gets its path and no Install, Update or Stop control. The
        // early return skips the shared ending, so it adds its own stretch.
        if (!v.systemPath().isEmpty()) {
            auto* system = new QLabel(QStringLiteral("this system's, ") + v.systemPath());
            system->setFont(settingsFont(font(), 11));
            system->setStyleSheet(QStringLiteral("color: palette(mid);"));
            add(system, QStringLiteral("system"));
            row->addStretch(1);
            return;
        }
        // A busy record with an update on offer gets its spinner from runControls; the busy test
        // keeps a second one from appearing beside it.
        if (v.checkingForUpdates() && !v.isBusy()) add(smallSpinner(), QStringLiteral("spinner"));
        if (v.updateAvailable()) runControls(QStringLiteral("Update"));
    } else {
        runControls(QStringLiteral("Install"));
    }
    row->addStretch(1);
}

NvmScreen::NvmScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("NvmScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    faces_ = new QStackedWidget(this);
    layout->addWidget(faces_);
    mainPage_ = makeMainPage();
    // The two full-size pages differ in text and action only. The action receives the button it
    // was clicked on, so it can show its progress there.
    installPage_ = makeFullSizePage(
        QStringLiteral("Plix allows you to easily manage multiple versions of Node.js on your machine via NVM. To get "
                       "started, install NVM below."),
        QStringLiteral("Install NVM"), [this](QPushButton* button) {
            // The run shows on the button, and a failure says so and offers it again.
            button->setEnabled(false);
            button->setText(QStringLiteral("Installing NVM…"));
            installNvmAndRecheck();
        });
    unsupportedPage_ = makeFullSizePage(
        QStringLiteral("Plix is unable to automatically install NVM for you, as you are using an unsupported shell. "
                       "Please either switch to a supported shell (bash, zsh) or manually install NVM."),
        QStringLiteral("Documentation"), [](QPushButton*) { QDesktopServices::openUrl(documentationURL()); });
    installPage_->setObjectName(QStringLiteral("NvmInstallPage"));
    unsupportedPage_->setObjectName(QStringLiteral("NvmUnsupportedShellPage"));
    // The first page added becomes the current one, so the screen starts on the main page and
    // refreshFace emits faceChanged here only if another face applies.
    for (QWidget* page : {mainPage_, installPage_, unsupportedPage_}) faces_->addWidget(page);
    connect(&nodeVersions_, &NodeVersionsContainer::versionsChanged, this, &NvmScreen::refreshSection);
    refreshFace();
}

// Strips every trailing slash from the base so that the join has exactly one, whether the address
// ends in none, one or several.
QUrl NvmScreen::documentationURL() {
    QString base = serviceDocumentationAddress();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return QUrl(base + QStringLiteral("/docs/1/advanced-usage/node-versions"));
}

// The shell is tested first: with an unsupported shell the notice shows even when NVM is
// installed.
NvmScreen::Face NvmScreen::face() const {
    const auto shell = detectUserShellName(ShellStartup::userShellPath());
    if (shell != QLatin1String("bash") && shell != QLatin1String("zsh")) return Face::unsupportedShell;
    return nvmInstalled_ ? Face::main : Face::install;
}

void NvmScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs before the face is asked for below, so the page on view and the recorded event agree.
    // The event is sent for the main page only.
    refreshFace();
    // Both the main page's section and the full-size pages load each time they come into view.
    loadVersions();
    if (face() == Face::main) trackAnalyticsEvent(QStringLiteral("open_node_settings"));
}

QWidget* NvmScreen::makeMainPage() {
    auto* heading = new QWidget;
    auto* headingColumn = new QVBoxLayout(heading);
    headingColumn->setContentsMargins(0, 0, 0, 0);
    headingColumn->setSpacing(2);
    headingColumn->addWidget(new QLabel(QStringLiteral("Node.js Versions")));
    auto* subtitle = new QLabel(QStringLiteral("Install and Update Node.js"));
    subtitle->setFont(settingsFont(font(), 11));
    subtitle->setStyleSheet(QStringLiteral("color: palette(mid);"));
    headingColumn->addWidget(subtitle);

    table_ = new QTableWidget(0, 2);
    table_->setObjectName(QStringLiteral("NodeVersionsTable"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Major Version"), QStringLiteral("Status")});
    table_->horizontalHeader()->resizeSection(0, 160);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setFixedHeight(headerHeight);
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(rowHeight);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without selection, editing or focus the table is a plain grid; the user acts only through
    // the buttons inside the status cells.
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setFocusPolicy(Qt::NoFocus);
    table_->setFrameShape(QFrame::NoFrame);
    table_->setShowGrid(false);

    waitingBox_ = new QWidget;
    waitingBox_->setObjectName(QStringLiteral("NodeVersionsWaiting"));
    waitingBox_->setFixedHeight(waitingBoxHeight);
    auto* waiting = new QHBoxLayout(waitingBox_);
    waiting->addWidget(smallSpinner(), 0, Qt::AlignCenter);

    section_ = new QStackedWidget;
    // The order matters: refreshSection picks index 0 for the waiting box and index 1 for the
    // table.
    section_->addWidget(new OutlinedBox(waitingBox_));
    section_->addWidget(new OutlinedBox(table_));

    auto* panel = new SettingsSectionPanel(
        {new SettingsSearchAnchorModifier(SettingsSearchAnchor::nodeVersions, heading), new SettingsDivider, section_});
    auto* card = new SettingsIntroCard(
        QStringLiteral("JavaScript"),
        QStringLiteral(
            "Install and switch between Node.js versions with nvm, and pick the version used for your projects."),
        std::nullopt, QStringLiteral("hexagon.fill"),
        {QColor::fromRgbF(0.4078f, 0.6275f, 0.3882f), QColor::fromRgbF(0.2353f, 0.5294f, 0.2275f)});
    auto* page = new SettingsPageView(
        {card, panel}, nullptr, QStringLiteral("JavaScript"), QStringLiteral("runtimes"),
        SettingsNavigationLocation{QStringLiteral("runtimes"), {}, {}, RuntimeSettingsDestination::node});
    page->setObjectName(QStringLiteral("NvmMainPage"));
    page->setMinimumWidth(mainPageWidth);
    // Called directly because versionsChanged is not connected yet; it needs table_ and section_,
    // which are both set by now, and gives the section its first height.
    refreshSection();
    return page;
}

QWidget* NvmScreen::makeFullSizePage(const QString& message, const QString& buttonText,
                                     std::function<void(QPushButton*)> action) {
    auto* background = new FullSizeBackground;
    auto* column = new QVBoxLayout(background);
    column->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(QStringLiteral("Node.js"));
    title->setFont(settingsFont(font(), 50, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    // The paragraph tag is there for the line height, which makes the label rich text; the message
    // is escaped so that its own characters are not read as markup.
    auto* text = new QLabel(QStringLiteral("<p style=\"line-height: 150%\">") + message.toHtmlEscaped() +
                            QStringLiteral("</p>"));
    text->setObjectName(QStringLiteral("message"));
    text->setFont(settingsFont(font(), 16, QFont::Light));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setMaximumWidth(500);
    column->addWidget(text, 0, Qt::AlignHCenter);
    auto* failure = new QLabel(QStringLiteral("NVM could not be installed: the log of this run says why."));
    // installNvmAndRecheck finds this label and the button below by their object names, "failure"
    // and "action"; renaming either would silently stop its updates, as a missing child is
    // skipped.
    failure->setObjectName(QStringLiteral("failure"));
    failure->setFont(settingsFont(font(), 14, QFont::Medium));
    failure->setStyleSheet(QStringLiteral("color: rgb(215, 38, 38);"));
    failure->setAlignment(Qt::AlignCenter);
    failure->hide();
    column->addWidget(failure, 0, Qt::AlignHCenter);
    auto* button = new CustomButton(buttonText, buttonColor);
    button->setObjectName(QStringLiteral("action"));
    button->setFont(settingsFont(font(), 16, QFont::Medium));
    QObject::connect(button, &QPushButton::clicked, button, [button, action] { action(button); });
    column->addWidget(button, 0, Qt::AlignHCenter);

    // Placed by hand over the background and outside the column, so that it stays in the top left
    // corner while the column centres its content.
    auto* history = new SettingsHistoryControl(SettingsNavigationHistory::shared(), background);
    history->move(15, 10);
    auto* page = new SettingsPageViewWithoutPadding({background}, nullptr, QStringLiteral("runtimes"));
    page->setMinimumWidth(fullSizePageWidth);
    return page;
}

void NvmScreen::refreshFace() {
    const Face now = face();
    QWidget* shown = now == Face::main ? mainPage_ : now == Face::install ? installPage_ : unsupportedPage_;
    // Callers may refresh as often as they like: faceChanged is emitted only when the page really
    // changes.
    if (faces_->currentWidget() == shown) return;
    faces_->setCurrentWidget(shown);
    emit faceChanged();
}

void NvmScreen::refreshSection() {
    const NodeVersions& versions = nodeVersions_.versions();
    // Dropping to zero rows first removes the old cell widgets, and with them their connections to
    // the records, before new ones are made.
    table_->setRowCount(0);
    table_->setRowCount(int(versions.size()));
    for (int i = 0; i < versions.size(); ++i) {
        const std::shared_ptr<NodeVersion>& record = versions[i];
        auto* label = new QLabel(versionLabel(*record));
        label->setContentsMargins(6, 0, 6, 0);
        // The lambda takes a raw pointer on purpose: a shared pointer stored in the record's own
        // connection would keep the record alive for as long as the label exists. The record is
        // there whenever it emits, and the label as context ends the connection.
        connect(record.get(), &NodeVersion::versionChanged, label,
                [label, raw = record.get()] { label->setText(versionLabel(*raw)); });
        connect(record.get(), &NodeVersion::isInstalledChanged, label,
                [label, raw = record.get()] { label->setText(versionLabel(*raw)); });
        table_->setCellWidget(i, 0, label);
        table_->setCellWidget(i, 1, new TableRow(record, maximumInstallTime));
    }
    // Sized to its rows, so that the page scrolls and never the table.
    table_->setFixedHeight(int(versions.size()) * rowHeight + headerHeight);
    // The table needs both a finished load and at least one version; in every other case the
    // waiting box shows.
    section_->setCurrentIndex(!loadingNodeVersions_ && !versions.isEmpty() ? 1 : 0);
    // Three versions give a table of 3 * 28 + 32 = 116 and a section of 118; the waiting box gives
    // 96 + 2 = 98. The height is fixed because a stacked widget would otherwise ask for room for
    // its larger page.
    section_->setFixedHeight(section_->currentIndex() == 1 ? table_->height() + 2 : waitingBoxHeight + 2);
}

void NvmScreen::setNvmInstalled(bool value) {
    nvmInstalled_ = value;
    refreshFace();
}

void NvmScreen::setLoading(bool value) {
    loadingNodeVersions_ = value;
    refreshSection();
}

// Cached versions are shown without a spinner while the check runs; with an empty cache the
// waiting box stands in. Either way the check below follows and its answer replaces what is shown.
void NvmScreen::loadVersions() {
    NodeVersionManager& manager = NodeVersionManager::shared();
    if (!manager.cachedInstalledNodeVersions().isEmpty()) {
        nodeVersions_.setVersions(manager.cachedInstalledNodeVersions());
        setLoading(false);
    } else {
        setLoading(true);
    }
    QPointer<NvmScreen> self(this);
    platform::dispatch::globalAsync([self] {
        const bool installed = NodeInstallation::isNvmInstalled();
        // Widgets may be touched on the main thread only, so the background part just carries the
        // pointer and the answer over, and self is first tested here.
        platform::dispatch::mainAsync([self, installed] {
            if (!self) return;
            if (!installed) {
                self->setNvmInstalled(false);
                // The cached list is cleared too, so that no old versions remain in the table
                // behind the install page.
                self->nodeVersions_.setVersions({});
                self->setLoading(false);
                return;
            }
            NodeVersionManager::shared().fetchInstalledVersions([self](const NodeVersions& list) {
                // Tested again, as the screen may have been destroyed between the request and its
                // answer. The list is set before loading ends, so the table does not come up with
                // the old rows.
                if (!self) return;
                self->setNvmInstalled(true);
                self->nodeVersions_.setVersions(list);
                self->setLoading(false);
            });
        });
    });
}

void NvmScreen::installNvmAndRecheck() {
    // One run at a time: the flag is set and cleared on the main thread only, so it needs no lock.
    if (checkingNvm_) return;
    checkingNvm_ = true;
    QPointer<NvmScreen> self(this);
    // Installing writes the start-up file and the recheck runs a login shell: neither holds up the window.
    platform::dispatch::globalAsync([self] {
        NodeInstallation::installNvm();
        // Success is judged by looking for NVM afterwards, not by anything installNvm returns.
        const bool installed = NodeInstallation::isNvmInstalled();
        platform::dispatch::mainAsync([self, installed] {
            if (!self) return;
            self->checkingNvm_ = false;
            if (auto* button = self->installPage_->findChild<QPushButton*>(QStringLiteral("action"))) {
                button->setEnabled(true);
                // After a success the page is hidden, but its text goes back to the start so that
                // it reads correctly if NVM is later found missing.
                button->setText(installed ? QStringLiteral("Install NVM") : QStringLiteral("Try Again"));
            }
            if (auto* message = self->installPage_->findChild<QLabel*>(QStringLiteral("failure"))) {
                message->setVisible(!installed);
            }
            // A success switches to the main page, whose table is then filled by loadVersions; a
            // failure stays on the install page with the message shown and the button enabled
            // again.
            self->setNvmInstalled(installed);
            if (installed) self->loadVersions();
        });
    });
}

}  // namespace plix
