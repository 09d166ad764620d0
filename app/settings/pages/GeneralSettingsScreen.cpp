/*
 * Builds the General settings page and keeps its folder table in step with the stored
 * configuration. The constructor loads that configuration and builds the main page at once, while
 * the Integrations page joins the same stack when the router first asks for it. A folder edit
 * changes a copy of config_ and passes it to save(), which adopts the copy after a successful
 * write and goes back to the file after a failed one. showTable() then redraws the table from
 * config_ and selected_. The switches and pickers bypass save() and write to their own stores.
 */
#include "app/settings/pages/GeneralSettingsScreen.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/dumps/views/DumpViewModel.h"
#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/base/Paths.h"
#include "app/base/InstalledPrograms.h"
#include "app/services/ExternalApp.h"
#include "app/settings/SettingsNavigationHistory.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/settings/SettingsPageView.h"
#include "app/settings/SettingsRouters.h"
#include "app/settings/SettingsSearchHighlighter.h"
#include "app/settings/pages/LaunchAtLogin.h"
#include "app/settings/pages/SettingsLinkRow.h"
#include "app/settings/pages/SettingsPageParts.h"
#include "app/sites/IDEHelper.h"
#include "app/sites/SiteRootMap.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/Symbols.h"

namespace plix {

namespace {

using Choices = QList<std::pair<QString, QString>>;
// The terminals a Linux desktop may have; the picker offers those this one has, and the stored one.
const QList<ProgramChoice> terminalTable{
    {"terminal", "Desktop's terminal", {}, {}, true},
    {"gnome-terminal", "GNOME Terminal", {"gnome-terminal"}, {"org.gnome.Terminal.desktop"}},
    {"konsole", "Konsole", {"konsole"}, {"org.kde.konsole.desktop"}},
    {"xterm", "XTerm", {"xterm"}, {"xterm.desktop", "debian-xterm.desktop"}},
    {"iterm", "iTerm2", {}, {}},
    {"warp", "Warp", {}, {}},
};
// The label comes first and the stored value second; the value is what the "theme" key and
// applyAppearanceTheme() receive.
const Choices themeChoices{{"Auto", "auto"}, {"Light", "light"}, {"Dark", "dark"}};

// Serves both as the Integrations page's own location and as the target of openIntegrations(), so
// the comparison with the history's current entry matches.
const SettingsNavigationLocation integrationsLocation{
    QStringLiteral("general"), GeneralSettingsDestination::integrations, {}, {}};

QString storedText(const QString& key, const QString& fallback) {
    return platform::UserDefaults::standard().string(key).value_or(fallback);
}

// findData() gives -1 for a value that is not among the choices, and max() turns that into the
// first entry: a stored theme "sepia" shows as Auto. Nothing is written by this, because
// wirePreferences() connects the box after its index is set.
QComboBox* picker(const Choices& choices, const QString& current) {
    auto* box = new QComboBox;
    for (const auto& [label, value] : choices) box->addItem(label, value);
    box->setCurrentIndex(std::max(0, box->findData(current)));
    box->setFixedWidth(170);
    return box;
}

QCheckBox* settingsSwitch(bool on) {
    auto* box = new QCheckBox;
    box->setChecked(on);
    return box;
}

QWidget* anchored(SettingsSearchAnchor anchor, QWidget* row) { return new SettingsSearchAnchorModifier(anchor, row); }

// The name is joined on without a separator, so folder() has to end in "/".
QString sitesFolder() { return TessikConfig::folder() + QStringLiteral("Sites"); }

// The table's outline: the primary colour at 12 %, corner radius 8.
class OutlinedTable : public QTableWidget {
public:
    using QTableWidget::QTableWidget;

protected:
    // The base class paints first so that the outline lies over the cells. The painter opens on
    // the viewport, the widget this paint event belongs to, and not on the table itself.
    void paintEvent(QPaintEvent* event) override {
        QTableWidget::paintEvent(event);
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.12f);
        painter.setPen(QPen(line, 1));
        // A pen one pixel wide is centred on its path, so the half-pixel inset puts the line on
        // whole pixels inside the edge. In a viewport 300 wide it runs from 0.5 to 299.5 and is
        // not cut off.
        painter.drawRoundedRect(QRectF(viewport()->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

}  // namespace

// Works on the text alone: links are not resolved and the folder need not exist. With the home
// folder /home/user, "~/Code/../Sites" becomes "/home/user/Sites/". A form such as "~other/x" is
// not expanded, since only "~" itself or a leading "~/" counts.
QString normalisedServedFolder(const QString& path) {
    QString expanded = path;
    if (expanded == QStringLiteral("~") || expanded.startsWith(QStringLiteral("~/")))
        expanded.replace(0, 1, QDir::homePath());
    // cleanPath() drops a trailing "/" except on the root, hence the check before one is added:
    // "/srv/www" and "/srv/www/" both end as "/srv/www/", and "/" stays "/".
    QString clean = QDir::cleanPath(expanded);
    return clean.endsWith(QLatin1Char('/')) ? clean : clean + QLatin1Char('/');
}

// Normalises both sides for the comparison but returns the entries untouched, in their order and
// with duplicates. With "/a/Sites/" as the Sites folder, {"/a/Sites", "/b"} gives {"/b"}. The
// untouched text matters because removeSelectedFolder() looks the entry up by exactly that text.
QStringList visibleServedFolders(const QStringList& paths, const QString& sitesFolder) {
    const QString hidden = normalisedServedFolder(sitesFolder);
    QStringList visible;
    for (const QString& path : paths)
        if (normalisedServedFolder(path) != hidden) visible << path;
    return visible;
}

// appState and launchAtLogin are kept as references, so both have to outlive the screen.
GeneralSettingsScreen::GeneralSettingsScreen(AutomaticUpdateFlag updates, IntegrationsContent integrations,
                                             AppState& appState, LaunchAtLogin& launchAtLogin, QWidget* parent)
    : QWidget(parent),
      updates_(std::move(updates)),
      integrationsContent_(std::move(integrations)),
      appState_(appState),
      launchAtLogin_(launchAtLogin),
      config_(TessikConfig::load()) {
    setObjectName(QStringLiteral("GeneralSettingsScreen"));
    setMinimumWidth(800);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_);
    // The main page has to exist before followRouter() runs, which falls back to it.
    main_ = makeMainPage();
    pages_->addWidget(main_);
    connect(&GeneralSettingsRouter::shared(), &SettingsRouterSignals::destinationChanged, this,
            &GeneralSettingsScreen::followRouter);
    // The signal reports later changes only; this call picks up a destination that was set before
    // the screen was built.
    followRouter();
}

QWidget* GeneralSettingsScreen::currentPage() const { return pages_->currentWidget(); }

// The order of calls counts: wirePreferences() connects controls that makePreferencesPanel()
// creates, the page below takes the rows set by makeLinkRows(), and showTable() needs the table
// and the remove button from makeFoldersPanel().
QWidget* GeneralSettingsScreen::makeMainPage() {
    auto* intro = new SettingsIntroCard(
        QStringLiteral("General"),
        QStringLiteral(
            "Manage the directories Plix serves your sites from, application preferences, and connected integrations."),
        QStringLiteral("GeneralIcon"), std::nullopt, {QColor("#A3A3A3"), QColor("#A3A3A3")});
    QWidget* folders = makeFoldersPanel();
    QWidget* preferences = makePreferencesPanel();
    wirePreferences();
    makeLinkRows();

    auto* page = new SettingsPageView(
        {intro, folders, preferences, new SettingsSectionPanel({integrations_}),
         new SettingsSectionPanel({anchored(SettingsSearchAnchor::generalConfigFiles, configFiles_)})},
        nullptr, QStringLiteral("General"), QStringLiteral("general"), {QStringLiteral("general"), {}, {}, {}});
    page->setObjectName(QStringLiteral("GeneralMainPage"));
    showTable();
    return page;
}

// The served folders: the heading over the table with its buttons and error line.
QWidget* GeneralSettingsScreen::makeFoldersPanel() {
    auto* heading = new QWidget;
    auto* headingColumn = new QVBoxLayout(heading);
    headingColumn->setContentsMargins(0, 0, 0, 0);
    headingColumn->addWidget(new QLabel(QStringLiteral("Plix Paths")));
    auto* help =
        new QLabel(QStringLiteral("All sub-folders in these directories will be available via Plix's local domains."));
    help->setFont(settingsFont(font(), 11));
    help->setForegroundRole(QPalette::PlaceholderText);
    help->setWordWrap(true);
    headingColumn->addWidget(help);

    QWidget* tableColumn = makeFoldersColumn();
    return new SettingsSectionPanel(
        {anchored(SettingsSearchAnchor::generalPaths, heading), new SettingsDivider, tableColumn});
}

QWidget* GeneralSettingsScreen::makeFoldersColumn() {
    auto* tableColumn = new QWidget;
    auto* column = new QVBoxLayout(tableColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    table_ = new OutlinedTable(0, 1);
    table_->setObjectName(QStringLiteral("ServedFolders"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Path")});
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table_->verticalHeader()->hide();
    // showTable() counts on this row height of 28 when it works out the table's height.
    table_->verticalHeader()->setDefaultSectionSize(28);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setTextElideMode(Qt::ElideMiddle);
    // The table needs no scroll bars of its own, as showTable() makes it tall enough for its rows
    // and long paths are elided in the middle.
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(table_);
    column->addSpacing(4);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    add_ = new QToolButton;
    add_->setObjectName(QStringLiteral("AddFolder"));
    remove_ = new QToolButton;
    remove_->setObjectName(QStringLiteral("RemoveFolder"));
    for (auto [button, symbol] : {std::pair{add_, "plus"}, std::pair{remove_, "minus"}}) {
        button->setAutoRaise(true);
        button->setIcon(QIcon(platform::ui::symbolPixmap(QString::fromLatin1(symbol), 12,
                                                         palette().color(QPalette::WindowText), devicePixelRatioF())));
        button->setAccessibleName(QString::fromLatin1(symbol));
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    error_ = new QLabel;
    error_->setObjectName(QStringLiteral("ServedFoldersError"));
    error_->setWordWrap(true);
    setTextColor(error_, statusRed());
    error_->hide();
    column->addWidget(error_);
    // The panel runs after the click has been handled.
    connect(add_, &QToolButton::clicked, this,
            [this] { QMetaObject::invokeMethod(this, &GeneralSettingsScreen::addServedFolder, Qt::QueuedConnection); });
    connect(remove_, &QToolButton::clicked, this, [this] {
        QMetaObject::invokeMethod(this, &GeneralSettingsScreen::removeSelectedFolder, Qt::QueuedConnection);
    });
    // The selection is remembered as the path's text and not as a row number, so it can be found
    // again after the rows have been rebuilt. This handler does not run during showTable(), which
    // blocks the table's signals and sets the button itself.
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
        const auto rows = table_->selectionModel()->selectedRows();
        selected_ = rows.isEmpty() ? std::nullopt : std::optional<QString>(table_->item(rows.first().row(), 0)->text());
        remove_->setEnabled(selected_.has_value());
    });
    return tableColumn;
}

// The switches and pickers, one row each.
QWidget* GeneralSettingsScreen::makePreferencesPanel() {
    launch_ = settingsSwitch(launchAtLogin_.isEnabled());
    dock_ = settingsSwitch(appState_.showDockIcon());
    // Without a read function the switch starts as on.
    update_ = settingsSwitch(updates_.read ? updates_.read() : true);
    const QString ide = IDEHelper::chosenEditor();
    const Choices editors = IDEHelper::offeredEditors(ide);
    // With no editor to offer, the box shows a single placeholder with an empty value and is
    // disabled below, so the placeholder cannot be picked and stored as the IDE.
    ide_ = picker(editors.isEmpty() ? Choices{{QStringLiteral("No editor installed"), QString()}} : editors, ide);
    ide_->setEnabled(!editors.isEmpty());
    // The fallback "terminal" is the value of the table's first entry, the desktop's own terminal.
    const QString terminal = storedText(QStringLiteral("default_terminal"), QStringLiteral("terminal"));
    terminal_ = picker(offeredChoices(terminalTable, terminal), terminal);
    theme_ = picker(themeChoices, storedText(QStringLiteral("theme"), QStringLiteral("auto")));
    struct Row {
        const char* label;
        std::optional<QString> help;
        QWidget* control;
        SettingsSearchAnchor anchor;
    };
    const Row rows[] = {
        {"Launch at Login", std::nullopt, launch_, SettingsSearchAnchor::generalLaunchAtLogin},
        {"Open Applications at Every Start",
         QStringLiteral("When off, a start leaves Plix in the system tray until you open a window."), dock_,
         SettingsSearchAnchor::generalDockIcon},
        {"Update Plix automatically", std::nullopt, update_, SettingsSearchAnchor::generalAutoUpdate},
        {"IDE", QStringLiteral("The default IDE to open (e.g. in the log viewer and sites list)."), ide_,
         SettingsSearchAnchor::generalIDE},
        {"Terminal",
         QStringLiteral(
             "Used to open your sites, SSH into remote sites, and run Gondal when Marrowby isn't installed."),
         terminal_, SettingsSearchAnchor::generalTerminal},
        {"Theme", QStringLiteral("Choose between auto, light, or dark theme."), theme_,
         SettingsSearchAnchor::generalTheme},
    };
    QList<QWidget*> preferenceRows;
    for (const Row& row : rows) {
        // A divider goes before each row but the first, so the six rows get five dividers.
        if (!preferenceRows.isEmpty()) preferenceRows << new SettingsDivider;
        preferenceRows << anchored(
            row.anchor, new SettingsHorizontalRow(new QLabel(QString::fromUtf8(row.label)), row.help, row.control));
    }
    return new SettingsSectionPanel(preferenceRows);
}

// Each preference is stored as soon as it changes.
void GeneralSettingsScreen::wirePreferences() {
    // clicked comes from the user's action and not from setChecked(), so putting the switch back
    // after a failure does not run this handler again. The position is read anew from the
    // autostart entry, and the reason appears in the error line under the folder table.
    connect(launch_, &QCheckBox::clicked, this, [this](bool on) {
        if (auto changed = launchAtLogin_.setEnabled(on); !changed) {
            launch_->setChecked(launchAtLogin_.isEnabled());
            error_->setText(QStringLiteral("Launch at login could not be changed: ") + changed.error());
            error_->show();
        }
    });
    // Without a Dock the setting decides whether a start ends with the Applications window open.
    connect(dock_, &QCheckBox::clicked, this, [this](bool on) { appState_.setShowDockIcon(on); });
    // The write function may be empty; a click then moves the switch and stores nothing.
    connect(update_, &QCheckBox::clicked, this, [this](bool on) {
        if (updates_.write) updates_.write(on);
    });
    // Unlike clicked, currentIndexChanged also fires when code changes the index, so these
    // connections must come after the pickers have their starting values. The new editor goes to
    // the store and to the shared DumpViewModel in the same step.
    connect(ide_, &QComboBox::currentIndexChanged, this, [this] {
        const QString value = ide_->currentData().toString();
        platform::UserDefaults::standard().set(QStringLiteral("default_ide"), value);
        DumpViewModel::shared().setIde(value);
    });
    connect(terminal_, &QComboBox::currentIndexChanged, this, [this] {
        platform::UserDefaults::standard().set(QStringLiteral("default_terminal"), terminal_->currentData().toString());
    });
    // Stored and applied together, so the new theme shows without a restart.
    connect(theme_, &QComboBox::currentIndexChanged, this, [this] {
        const QString value = theme_->currentData().toString();
        platform::UserDefaults::standard().set(QStringLiteral("theme"), value);
        AppState::applyAppearanceTheme(value);
    });
}

// The ways to Integrations and to the configuration folder.
void GeneralSettingsScreen::makeLinkRows() {
    const QColor accent = palette().color(QPalette::Highlight);
    integrations_ = new SettingsLinkRow(
        QStringLiteral("puzzlepiece.extension"), linkRowIconColor(QStringLiteral("#3B82F6"), accent),
        QStringLiteral("Integrations"),
        QStringLiteral("Manage connected deployment services like Quandor Ostrel and Quandor Cloud."),
        QStringLiteral("chevron.right"), 4);
    integrations_->setObjectName(QStringLiteral("IntegrationsRow"));
    connect(integrations_, &QAbstractButton::clicked, this, &GeneralSettingsScreen::openIntegrations);
    configFiles_ = new SettingsLinkRow(
        QStringLiteral("doc.text.magnifyingglass"), linkRowIconColor(QStringLiteral("#3B82F6"), accent),
        QStringLiteral("Configuration Files"), QStringLiteral("Open Plix's configuration folder in the file manager."),
        QStringLiteral("arrow.up.forward"), 4);
    configFiles_->setObjectName(QStringLiteral("ConfigurationFilesRow"));
    connect(configFiles_, &QAbstractButton::clicked, this, &GeneralSettingsScreen::openConfigurationFolder);
}

// Any destination other than Integrations leads to the main page.
void GeneralSettingsScreen::followRouter() {
    if (GeneralSettingsRouter::shared().destination() != GeneralSettingsDestination::integrations) {
        pages_->setCurrentWidget(main_);
        return;
    }
    // The content function runs on the first visit only. The page then stays in the stack, and
    // later visits show the same widget with the state it had.
    if (!integrationsPage_) {
        integrationsPage_ = new SettingsPageView({integrationsContent_()}, nullptr, QStringLiteral("Integrations"),
                                                 QStringLiteral("general"), integrationsLocation);
        integrationsPage_->setObjectName(QStringLiteral("IntegrationsPage"));
        pages_->addWidget(integrationsPage_);
    }
    pages_->setCurrentWidget(integrationsPage_);
}

// Each time the screen is shown the folders are read again, so changes made to the file in the
// meantime appear. The analytics event is likewise sent on each showing, not once per screen.
void GeneralSettingsScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reloadServedFolders();
    AppState::applyAppearanceTheme(theme_->currentData().toString());
    trackAnalyticsEvent(QStringLiteral("open_general_settings"));
}

void GeneralSettingsScreen::showTable() {
    const QStringList visible = visibleServedFolders(config_.paths, sitesFolder());
    // Changing rows and selecting one would emit itemSelectionChanged, whose handler overwrites
    // selected_ while the loop still compares against it. Only the table's own signals are
    // blocked; its selection model keeps working, so selectRow() still marks the row.
    const QSignalBlocker blocker(table_);
    table_->setRowCount(int(visible.size()));
    int selectedRow = -1;
    for (int row = 0; row < visible.size(); ++row) {
        auto* item = new QTableWidgetItem(visible[row]);
        item->setToolTip(visible[row]);
        // The table takes ownership of the item and deletes the one it replaces.
        table_->setItem(row, 0, item);
        // The first match wins when a path is stored twice: with {"/a/", "/b/", "/a/"} and "/a/"
        // selected, row 0 is chosen.
        if (selected_ && visible[row] == *selected_ && selectedRow < 0) selectedRow = row;
    }
    if (selectedRow >= 0)
        table_->selectRow(selectedRow);
    else
        selected_.reset();
    // 28 per row, plus 28 for the header and 20 to spare: three rows give 3 * 28 + 48 = 132. An
    // empty list is given the height of one row, 76.
    table_->setFixedHeight(int(std::max<qsizetype>(visible.size(), 1)) * 28 + 48);
    table_->horizontalHeader()->setFixedHeight(28);
    // Done by hand, because the selection handler was blocked above.
    remove_->setEnabled(selected_.has_value());
}

// Replaces config_ as a whole with what the file holds. A selection survives if its path is still
// listed, since showTable() looks it up again by its text.
void GeneralSettingsScreen::reloadServedFolders() {
    config_ = TessikConfig::load();
    if (selected_ && normalisedServedFolder(*selected_) == normalisedServedFolder(sitesFolder())) selected_.reset();
    showTable();
}

// Takes the changed configuration by value, so config_ stays as it was until the write has
// succeeded. The event is captured after a successful write only.
void GeneralSettingsScreen::save(TessikConfig changed, const QString& event) {
    if (auto saved = saveSiteToolConfiguration(changed); !saved) {
        // Nothing is shown as stored that is not: the table goes back to the file.
        const QString reason = saved.error() == TessikConfig::SaveError::fileMissing
                                   ? QStringLiteral("the site configuration file does not exist yet")
                                   : QStringLiteral("the site configuration file could not be written");
        error_->setText(QStringLiteral("The folders could not be saved: ") + reason + QStringLiteral("."));
        error_->show();
        // Reloading leaves error_ alone, so the message set above stays visible over the restored
        // table.
        reloadServedFolders();
        return;
    }
    error_->hide();
    config_ = std::move(changed);
    showTable();
    AnalyticsClient::shared().capture(event);
}

void GeneralSettingsScreen::addServedFolder() {
    // folderChooser replaces the dialog when set. Otherwise the lambda is called on the spot and
    // turns the empty string of a cancelled dialog into no value.
    const auto chosen = folderChooser ? folderChooser(this) : [this]() -> std::optional<QString> {
        const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Choose a folder"));
        return folder.isEmpty() ? std::nullopt : std::optional<QString>(folder);
    }();
    if (!chosen) return;
    TessikConfig changed = config_;
    // The dialog returns a folder without a closing "/", which is added here: "/srv/www" is stored
    // as "/srv/www/". A folderChooser has to return its path in the same form.
    changed.paths.append(*chosen + QLatin1Char('/'));
    save(std::move(changed), QStringLiteral("general_settings_add_folder"));
}

void GeneralSettingsScreen::removeSelectedFolder() {
    // The click arrives through the event queue, so the selection may be gone by the time this
    // runs.
    if (!selected_) return;
    TessikConfig changed = config_;
    // Compares the exact stored text and removes each equal entry: taking "/a/" out of {"/a/",
    // "/b/", "/a/"} leaves {"/b/"}.
    changed.paths.removeAll(*selected_);
    save(std::move(changed), QStringLiteral("general_settings_remove_folder"));
}

void GeneralSettingsScreen::openIntegrations() {
    SettingsNavigationHistory& history = SettingsNavigationHistory::shared();
    // navigate() is skipped when the history already stands at Integrations, but apply() runs
    // either way, so the click still leads there.
    if (history.current() != integrationsLocation) history.navigate(integrationsLocation);
    history.apply(integrationsLocation);
}

void GeneralSettingsScreen::openConfigurationFolder() {
    const QString folder = Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir);
    if (folderOpener)
        folderOpener(folder);
    else
        openWithDesktop(folder);
    AnalyticsClient::shared().capture(QStringLiteral("general_settings_open_config_directory"));
}

SettingsPane makeGeneralSettingsPane(AutomaticUpdateFlag updates,
                                     GeneralSettingsScreen::IntegrationsContent integrations) {
    SettingsPane pane = knownSettingsPane(QStringLiteral("general"));
    pane.icon = QStringLiteral("person.crop.circle");
    pane.accessibilityText = QStringLiteral("Accounts settings");
    // Both arguments are captured by value because the function runs after this one has returned.
    // Each call makes a new screen without a parent, so the caller has to take ownership of it.
    pane.content = [updates, integrations] {
        return new GeneralSettingsScreen(updates, integrations, AppState::shared(), LaunchAtLogin::shared());
    };
    return pane;
}

}  // namespace plix
