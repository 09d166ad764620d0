/*
 * Draws the list of PHP versions and lets the user install, update or delete one from its row. The
 * label, status cell and context menu of a row refer to the same PhpVersion record, which must
 * outlive them. Buttons act on the record, and its change signals bring the new state back to the
 * label and the status cell. Deletion goes from requestDelete through showAlert to deleteVersion,
 * with a pass through unisolateNext when sites use the version.
 */
#include "app/php/views/PhpVersionsTable.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/base/Paths.h"
#include "app/php/records/PhpVersion.h"
#include "app/php/PhpUpdates.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/sites/TessikSite.h"
#include "app/sites/TessikSiteLoader.h"

namespace plix {

namespace {

// Layout and painting both rely on these sizes: the constructor fixes the rows to them, and
// paintEvent works out the stripes from them without asking the rows.
constexpr int versionColumnWidth = 160;
constexpr int rowHeight = 28;
constexpr int headerHeight = 32;

void openInFileManager(const QString& folder) {
    // When openFolder is set, it takes the folder in place of the desktop's file manager.
    if (PhpVersionContextMenu::openFolder) return PhpVersionContextMenu::openFolder(folder);
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

QPushButton* smallBorderedButton(const QString& title) {
    auto* button = new QPushButton(title);
    button->setFont(settingsFont(button->font(), 11));
    button->setFixedHeight(22);
    return button;
}

}  // namespace

// An installed 8.3 whose full version is 8.3.4 reads "8.3 (8.3.4)", or "8.3 (-)" while the full
// version is not known. Without an installation it is just "8.3".
QString phpVersionLabelText(const PhpVersion& php) {
    if (!php.isInstalled()) return php.version();
    return php.version() + QStringLiteral(" (") + php.installedVersion().value_or(QStringLiteral("-")) +
           QStringLiteral(")");
}

// The order of the tests matters: a version that is active and also used by two sites gets the
// activeVersion alert, which offers no way to delete. Sites that are unisolated fall back to the
// default version, so that one has to stay.
PhpDeletionAlert phpDeletionAlertFor(const QString& version, const QString& activeVersion,
                                     qsizetype sitesUsingVersion) {
    if (activeVersion == version) return PhpDeletionAlert::activeVersion;
    if (sitesUsingVersion > 0) return PhpDeletionAlert::sitesUsingVersion;
    return PhpDeletionAlert::confirmDeletion;
}

// Names at most three sites. Five give "a, b, c, and 2 more", while exactly three are listed
// without an ending.
QString sitesUsingVersionMessage(const QStringList& siteNames) {
    QString message = QStringLiteral("The following sites are using this PHP version: ") +
                      siteNames.mid(0, 3).join(QStringLiteral(", "));
    if (siteNames.size() > 3) message += QStringLiteral(", and %1 more").arg(siteNames.size() - 3);
    return message + QStringLiteral(
                         ". Would you like to unisolate these sites and delete the version? After unisolating, "
                         "the sites will be served with the default PHP version.");
}

PhpVersionLabel::PhpVersionLabel(PhpVersion& php, QWidget* parent) : QLabel(parent), php_(php) {
    setObjectName(QStringLiteral("PhpVersionLabel"));
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The text is built anew from the record on either signal, because it depends on whether the
    // version is installed as well as on the full version number. The direct call below gives the
    // first text.
    auto follow = [this] { setText(phpVersionLabelText(php_)); };
    connect(&php_, &PhpVersion::installedVersionChanged, this, follow);
    connect(&php_, &PhpVersion::downloadStateChanged, this, follow);
    follow();
}

// Creates every item the cell can show once and leaves it to refresh to choose among them, so a
// change of state only shows and hides widgets.
TableRow::TableRow(PhpVersion& php, QWidget* parent) : QWidget(parent), php_(php) {
    setObjectName(QStringLiteral("TableRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    installed_ = new QLabel(QStringLiteral("Installed"));
    installed_->setFont(settingsFont(font(), 11, QFont::Medium));
    installed_->setStyleSheet(QStringLiteral("color: #28a745;"));
    progress_ = new QProgressBar;
    // The record reports progress as a fraction, and a thousand steps let the bar move in tenths
    // of a percent.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(true);
    progress_->setFixedHeight(16);
    progress_->setMaximumWidth(220);
    progress_->setFont(settingsFont(font(), 10));
    install_ = smallBorderedButton(QStringLiteral("Install"));
    // Without a download service only the distribution's builds can be had: a version it lacks says so, rather
    // than offering a button that can do nothing.
    unavailable_ = new QLabel(QStringLiteral("PHP %1 is not offered by this system's packages").arg(php_.version()));
    unavailable_->setFont(settingsFont(font(), 11));
    unavailable_->setForegroundRole(QPalette::PlaceholderText);
    update_ = smallBorderedButton(QStringLiteral("Update"));
    connect(install_, &QPushButton::clicked, this, [this] { php_.install(); });
    // An update takes the same path as a first installation.
    connect(update_, &QPushButton::clicked, this, [this] { php_.install(); });
    row->addWidget(installed_);
    row->addWidget(install_);
    row->addWidget(unavailable_);
    row->addWidget(progress_, 1);
    row->addWidget(update_);
    row->addStretch(0);
    connect(&php_, &PhpVersion::downloadStateChanged, this, &TableRow::refresh);
    connect(&php_, &PhpVersion::updateAvailableChanged, this, &TableRow::refresh);
    connect(&php_, &PhpVersion::installedVersionChanged, this, &TableRow::refresh);
    refresh();
}

// Picks the visible items from the record alone. A missing version shows Install or the
// unavailable text, and just the bar while downloading. An installed one shows "Installed", joined
// by Update when there is one, and by the bar in its place while that update downloads.
void TableRow::refresh() {
    // Installed is read anew on every change of the record: a finished install turns Install into Installed.
    const bool installed = php_.isInstalled();
    const bool downloading = php_.downloading();
    // An installed version always counts as offered. Otherwise there must be a distribution build
    // or a configured download address.
    const bool offered = installed || php_.distributionBinaries() || phpServiceAddress(phpDownloadHostDefaultsKey);
    installed_->setVisible(installed);
    install_->setVisible(!installed && !downloading && offered);
    unavailable_->setVisible(!installed && !downloading && !offered);
    update_->setVisible(php_.updateAvailable() && !downloading);
    // One bar stands for both places the bar may appear: a fresh install and an update.
    progress_->setVisible(downloading && (!installed || php_.updateAvailable()));
    // A fraction of 0.425 becomes 425 of 1000. The format replaces the percentage with the step:
    // the command-line binary is the first download, and anything else shows as the second.
    progress_->setValue(qRound(php_.downloadProgress() * 1000));
    progress_->setFormat(php_.downloadingCli() ? QStringLiteral("Downloading 1/2") : QStringLiteral("Downloading 2/2"));
}

void TableRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Asks again each time the row is shown. The callback is empty because the row redraws from
    // the record's signals, not from this answer.
    php_.checkForUpdate([](bool) {});
}

// Being a child of the cell ties the handler's lifetime to it. The default policy makes Qt send
// the cell a context menu event, which the filter then catches.
PhpVersionContextMenu::PhpVersionContextMenu(PhpVersion& php, QWidget* cell) : QObject(cell), php_(php) {
    cell->setContextMenuPolicy(Qt::DefaultContextMenu);
    cell->installEventFilter(this);
}

bool PhpVersionContextMenu::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ContextMenu) return QObject::eventFilter(watched, event);
    // The constructor installs this filter on a widget, which is what lets the cast go unchecked.
    auto* cell = static_cast<QWidget*>(watched);
    QMenu* menu = makeMenu(cell);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // popup returns at once, so the menu has to live on the heap and delete itself when it closes.
    menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
    // Reporting the event as handled keeps it from reaching the cell or its parent widgets.
    return true;
}

// Builds a new menu for each request, so Delete appears according to whether the version is
// installed at that moment.
QMenu* PhpVersionContextMenu::makeMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->addAction(QStringLiteral("Open PHP Binary Directory"), this,
                    [this] { openInFileManager(QFileInfo(php_.cliBinaryPath()).absolutePath()); });
    menu->addAction(QStringLiteral("Open php.ini Directory"), this, [this] {
        // The inner call gives the config folder under the base directory and the outer one the
        // php folder in it. An installed version opens its own subfolder there, any other the
        // shared php folder.
        const QString phpFolder = Paths::ensuredFolder(
            QStringLiteral("php"), Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir));
        openInFileManager(php_.isInstalled() ? Paths::ensuredFolder(php_.digits(), phpFolder) : phpFolder);
    });
    if (php_.isInstalled()) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("Delete"), this, &PhpVersionContextMenu::requestDelete);
    }
    return menu;
}

// The active version and the sites are looked up at the time of the request, since both may have
// changed since the row was made. The site list is kept for the alert's text and for the
// unisolating that may follow.
void PhpVersionContextMenu::requestDelete() {
    activeVersion_ = storedActivePhpVersion();
    sitesUsingVersion_ = TessikSiteLoader().sitesUsingPhpVersion(php_.version());
    showAlert(phpDeletionAlertFor(php_.version(), activeVersion_, sitesUsingVersion_.size()));
}

void PhpVersionContextMenu::showAlert(PhpDeletionAlert type) {
    // One menu handler shows one alert at a time, so an earlier one is closed before its
    // replacement is built.
    if (alert_) alert_->close();
    alertType_ = type;
    auto* cell = qobject_cast<QWidget*>(parent());
    auto* box = new QMessageBox(cell ? cell->window() : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("PhpVersionAlert"));
    const QString version = php_.version();
    switch (type) {
    case PhpDeletionAlert::confirmDeletion: {
        box->setText(QStringLiteral("Confirm Deletion"));
        box->setInformativeText(QStringLiteral("Are you sure you want to delete PHP version ") + version +
                                QStringLiteral("?"));
        QPushButton* confirm = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
        box->addButton(QMessageBox::Cancel);
        // Only this button leads to the deletion; Cancel has no handler and just closes the box.
        connect(confirm, &QPushButton::clicked, this, &PhpVersionContextMenu::deleteVersion);
        break;
    }
    case PhpDeletionAlert::activeVersion:
        box->setText(QStringLiteral("Cannot Delete Active Version"));
        box->setInformativeText(QStringLiteral("You cannot delete the active PHP version (") + version +
                                QStringLiteral("). Please switch to a different version first."));
        box->addButton(QMessageBox::Ok);
        break;
    case PhpDeletionAlert::sitesUsingVersion: {
        QStringList names;
        for (const auto& site : sitesUsingVersion_) names << site->site();
        box->setText(QStringLiteral("Cannot Delete PHP Version"));
        box->setInformativeText(sitesUsingVersionMessage(names));
        QPushButton* confirm = box->addButton(QStringLiteral("Unisolate and Delete"), QMessageBox::DestructiveRole);
        box->addButton(QMessageBox::Cancel);
        connect(confirm, &QPushButton::clicked, this,
                [this] { unisolateNext(std::make_shared<QList<std::shared_ptr<TessikSite>>>(sitesUsingVersion_), 0); });
        break;
    }
    }
    connect(box, &QObject::destroyed, this, [this] { alertType_.reset(); });
    alert_ = box;
    // open shows the box without blocking, so the choices are handled by the connections made
    // above and not by a return value.
    box->open();
}

// Each site's tool run happens off the main thread; the next one starts when the previous has ended, whatever
// its result.
void PhpVersionContextMenu::unisolateNext(std::shared_ptr<QList<std::shared_ptr<TessikSite>>> sites, qsizetype index) {
    // The end of the list leads to the deletion: with two sites the calls run with index 0, 1 and
    // 2, and the last one deletes. An empty list deletes at once.
    if (index >= sites->size()) return deleteVersion();
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, sites, index] {
        // The watcher is still emitting finished here, so it may only be deleted later.
        watcher->deleteLater();
        unisolateNext(sites, index + 1);
    });
    // Set after the connection is made, so that a future which has already ended is still noticed.
    // The watcher belongs to this handler: if the handler goes, the chain stops and the version is
    // not deleted.
    watcher->setFuture((*sites)[index]->unisolate());
}

void PhpVersionContextMenu::deleteVersion() {
    // The row may be gone by the time the deletion ends. The callback therefore holds the record
    // by its own pointer and checks self before emitting deleted; the shared notification goes out
    // in either case.
    QPointer<PhpVersionContextMenu> self(this);
    PhpVersion* php = &php_;
    php->deleteVersion([self, php] {
        emit PhpVersionNotifications::shared().phpVersionDeleted();
        php->checkForUpdate([](bool) {});
        if (self) emit self->deleted();
    });
}

PhpVersionsTable::PhpVersionsTable(const PhpVersionsContainer& container, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PhpVersionsTable"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget;
    header->setFixedHeight(headerHeight);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(10, 0, 10, 0);
    headerRow->setSpacing(0);
    for (const QString& title : {QStringLiteral("Version"), QStringLiteral("Status")}) {
        auto* label = new QLabel(title);
        label->setFont(settingsFont(font(), 11, QFont::Medium));
        label->setStyleSheet(QStringLiteral("color: #6e6e73;"));
        // The heading gets the same fixed width as the version labels below, and header and rows
        // share their side margins, so the Status column lines up.
        if (title == QStringLiteral("Version")) label->setFixedWidth(versionColumnWidth);
        headerRow->addWidget(label);
    }
    headerRow->addStretch(1);
    column->addWidget(header);
    for (PhpVersion* php : container.versions()) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("PhpVersionRow"));
        row->setFixedHeight(rowHeight);
        auto* cells = new QHBoxLayout(row);
        cells->setContentsMargins(10, 0, 10, 0);
        cells->setSpacing(0);
        auto* label = new PhpVersionLabel(*php);
        label->setFixedWidth(versionColumnWidth);
        label->setFixedHeight(rowHeight);
        auto* status = new TableRow(*php);
        status->setFixedHeight(rowHeight);
        // Each cell has its own handler, so a right click works on both halves of the row. menus_
        // lists the label's handler; the status cell's one is held by its parent alone.
        menus_ << new PhpVersionContextMenu(*php, label);
        new PhpVersionContextMenu(*php, status);
        cells->addWidget(label);
        cells->addWidget(status, 1);
        versionCells_ << label;
        statusCells_ << status;
        column->addWidget(row);
    }
    // The rows are made once from the container's versions, so the height can be fixed here: five
    // versions give 5 * 28 + 32 = 172 pixels.
    setFixedHeight(rowHeight * int(container.versions().size()) + headerHeight);
}

void PhpVersionsTable::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    // Moving the edges in by half a pixel centres the one-pixel border on whole pixels, which
    // keeps it sharp and inside the widget.
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(outline, palette().color(QPalette::Base));
    // Alternate rows, as a table draws them.
    painter.setClipPath(outline);
    // Starts with the second row, whose stripe begins at 32 + 28 = 60. The clip set above makes a
    // stripe on the last row follow the rounded corners.
    for (int i = 1; i < int(statusCells_.size()); i += 2)
        painter.fillRect(QRect(0, headerHeight + i * rowHeight, width(), rowHeight), QColor(0, 0, 0, 8));
    painter.setPen(QPen(QColor(0, 0, 0, 20), 1));
    painter.drawLine(0, headerHeight, width(), headerHeight);
    // The border is drawn last and without the clip, which would cut off the outer half of its
    // line.
    painter.setClipping(false);
    painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.12), 1));
    painter.drawPath(outline);
}

}  // namespace plix
