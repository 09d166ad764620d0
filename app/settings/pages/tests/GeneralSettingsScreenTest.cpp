// Settings → General and Features: the served-folders table (the hidden Sites folder in its spellings, duplicates,
// heights), a save that cannot be stored, the autostart entry, the theme, the pickers and the ways to Integrations
// and the configuration folder; the feature pane's rows and pages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include "app/dumps/views/DumpViewModel.h"
#include "app/foundation/AppState.h"
#include "app/base/DefaultNotificationCenter.h"
#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/settings/SettingsNavigationHistory.h"
#include "app/settings/SettingsPageView.h"
#include "app/settings/SettingsRouters.h"
#include "app/settings/pages/FeatureSettingsScreen.h"
#include "app/settings/pages/GeneralSettingsScreen.h"
#include "app/settings/pages/LaunchAtLogin.h"
#include "app/settings/pages/SettingsLinkRow.h"
#include "app/sites/IDEHelper.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/FakeProgramFolders.h"
#include "tests/support/RecordingSettingsNavigator.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

// TessikConfig::folder() ends in a slash, which is why names are appended to it directly. The
// result itself has no trailing slash, and the tests add one where they need that spelling.
QString sites() { return TessikConfig::folder() + "Sites"; }

// Writes the configuration past the screen, so a screen that already exists shows it only after a
// reload. The function returns void because ASSERT_TRUE needs that, and a failure leaves only this
// helper, not the calling test.
void store(const QStringList& paths) {
    TessikConfig config = TessikConfig::defaults();
    config.paths = paths;
    QDir().mkpath(TessikConfig::folder());
    QFile file(TessikConfig::folder() + "config.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file is closed by its destructor on return, so a load that follows sees the full
    // content.
    file.write(config.encode());
}

QStringList rows(const QTableWidget* table) {
    QStringList shown;
    for (int row = 0; row < table->rowCount(); ++row) shown << table->item(row, 0)->text();
    return shown;
}

// Each test gets a fresh fixture, but much of what the screen touches outlives it: files in the
// home folder, shared routers and static hooks. SetUp and TearDown put these back, and a test
// calls make() itself once its files and preferences are in place.
class GeneralPane : public ::testing::Test {
protected:
    void SetUp() override {
        // Afterwards there is no config.json at all. Tests that need one call store(), and the
        // test of a failed save relies on its absence.
        QDir(TessikConfig::folder()).removeRecursively();
        QFile::remove(LaunchAtLogin::entryPath());
        // The router is shared, so a destination left by an earlier test would open the new screen
        // on that page instead of the main one.
        GeneralSettingsRouter::shared().setDestination(std::nullopt);
        // The hook reads the member at the time of the call, so a test can change the answer
        // between two adds.
        GeneralSettingsScreen::folderChooser = [this](QWidget*) { return chosen; };
        GeneralSettingsScreen::folderOpener = [this](const QString& folder) { opened << folder; };
    }
    void TearDown() override {
        // Both hooks are static and capture this fixture, so they must be cleared before it is
        // destroyed.
        GeneralSettingsScreen::folderChooser = nullptr;
        GeneralSettingsScreen::folderOpener = nullptr;
        // The theme applies to the whole application and would otherwise colour the tests that
        // follow.
        AppState::applyAppearanceTheme("auto");
    }
    // May be called more than once in a test. The new screen is built before the assignment
    // destroys the old one, and the old pointer is invalid from then on.
    GeneralSettingsScreen* make() {
        screen = std::make_unique<GeneralSettingsScreen>(
            AutomaticUpdateFlag{[this] { return automatic; }, [this](bool on) { automatic = on; }},
            [this] {
                // Counts how often the screen asks for the content, which shows whether the page
                // is kept between visits.
                ++integrationsMade;
                auto* content = new QWidget;
                content->setObjectName("IntegrationsContent");
                return content;
            },
            AppState::shared(), *launch);
        screen->resize(900, 900);
        screen->show();
        return screen.get();
    }

    // No value stands for a panel the user cancelled.
    std::optional<QString> chosen;
    QStringList opened;
    bool automatic = true;
    int integrationsMade = 0;
    // The blank, the quote and the dollar sign each need care in an Exec line: pl"ix$ is first
    // escaped to pl\"ix\$, then each backslash is doubled, giving pl\\"ix\\$. Declared before the
    // screen, which is handed a reference to it, so it is destroyed after the screen.
    std::unique_ptr<LaunchAtLogin> launch = std::make_unique<LaunchAtLogin>("/opt/Plix Apps/pl\"ix$");
    std::unique_ptr<GeneralSettingsScreen> screen;
};

TEST_F(GeneralPane, TheSitesFolderIsHiddenInEverySpellingAndTheTableGrowsWithItsRows) {
    const QString home = QDir::homePath();
    // The next line cuts the home path off by length, which gives a sensible result only if the
    // folder really starts with it.
    ASSERT_TRUE(sites().startsWith(home + "/"));
    // With a home of /home/u, a folder /home/u/x/Sites becomes ~/x/Sites.
    const QString tilde = "~" + sites().mid(home.size());
    // Height has a floor: no row and one row both give 76, while three rows give 132. Paths are
    // shown as stored, so /srv/b stays without a slash between two that have one.
    struct Case {
        QStringList stored;
        QStringList shown;
        int height;
    } cases[] = {
        {{}, {}, 76},
        {{sites()}, {}, 76},
        {{sites() + "/", sites() + "/./", tilde, tilde + "/", sites() + "/../Sites"}, {}, 76},
        {{"/srv/a/", sites(), "/srv/b", "/srv/c/"}, {"/srv/a/", "/srv/b", "/srv/c/"}, 132},
        // A neighbour of the Sites folder is not it.
        {{sites() + "2/"}, {sites() + "2/"}, 76},
    };
    make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.join(", ").toStdString());
        store(c.stored);
        // The file was changed behind the screen's back, so it has to be told to read it again.
        screen->reloadServedFolders();
        EXPECT_EQ(rows(screen->servedFoldersTable()), c.shown);
        EXPECT_EQ(screen->servedFoldersTable()->height(), c.height);
        EXPECT_TRUE(screen->addButton()->isEnabled());
        // Nothing is selected after a reload, and Remove needs a selection.
        EXPECT_FALSE(screen->removeButton()->isEnabled());
    }
}

TEST_F(GeneralPane, AddAppendsOneSlashAndDuplicatesRemoveTogetherKeepingTheRestInOrder) {
    // The Sites entry is stored but not shown, so from here on a table row and its position in the
    // file can differ.
    store({"/srv/a/", sites() + "/"});
    make();
    chosen = "/srv/new";
    screen->addServedFolder();
    // The same folder again: adding does not look for duplicates, and this sets up the pair
    // removed below.
    screen->addServedFolder();
    // Four paths are stored and three are shown. The hidden Sites entry keeps its place in the
    // file, and each new path goes to the end.
    EXPECT_EQ(TessikConfig::load().paths, (QStringList{"/srv/a/", sites() + "/", "/srv/new/", "/srv/new/"}));
    EXPECT_EQ(rows(screen->servedFoldersTable()), (QStringList{"/srv/a/", "/srv/new/", "/srv/new/"}));
    // A cancelled panel changes nothing.
    chosen.reset();
    screen->addServedFolder();
    EXPECT_EQ(TessikConfig::load().paths.size(), 4);

    // Row 1 of the table is the third path in the file. Removing by row number would hit the Sites
    // entry, so this choice also checks that the path decides.
    screen->servedFoldersTable()->selectRow(1);
    EXPECT_EQ(screen->selectedFolder(), "/srv/new/");
    EXPECT_TRUE(screen->removeButton()->isEnabled());
    QTest::mouseClick(screen->removeButton(), Qt::LeftButton);
    // Runs the event loop until the removal has reached the file. The count drops from four to two
    // because both copies of the selected path go at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return TessikConfig::load().paths.size() == 2; }, 10000));
    EXPECT_EQ(TessikConfig::load().paths, (QStringList{"/srv/a/", sites() + "/"}));
    EXPECT_EQ(rows(screen->servedFoldersTable()), QStringList{"/srv/a/"});
    EXPECT_FALSE(screen->removeButton()->isEnabled());
    // isHidden reads the line's own flag, so the check holds whether or not the window is on
    // screen.
    EXPECT_TRUE(screen->errorLine()->isHidden());
}

TEST_F(GeneralPane, AChangeThatCannotBeStoredSaysSoAndTheTableShowsWhatIsStored) {
    make();
    // The precondition of this test: without the file an add is refused, and no new file is made
    // in its place.
    ASSERT_FALSE(QFile::exists(TessikConfig::folder() + "config.json"));
    chosen = "/srv/x";
    screen->addServedFolder();
    EXPECT_FALSE(screen->errorLine()->isHidden());
    EXPECT_TRUE(screen->errorLine()->text().contains("could not be saved"))
        << screen->errorLine()->text().toStdString();
    // The refused path must not linger in the table or in the screen's own copy of the
    // configuration, or a later save could write it after all.
    EXPECT_TRUE(rows(screen->servedFoldersTable()).isEmpty());
    EXPECT_TRUE(screen->tessikConfig().paths.isEmpty());
    // Once the file is there the same add is stored and the line goes.
    store({});
    // The chosen folder is still /srv/x, so this repeats the failed add with only the file
    // changed.
    screen->addServedFolder();
    EXPECT_TRUE(screen->errorLine()->isHidden());
    EXPECT_EQ(TessikConfig::load().paths, QStringList{"/srv/x/"});
}

TEST_F(GeneralPane, LaunchAtLoginIsTheAutostartEntry) {
    make();
    EXPECT_FALSE(screen->launchAtLoginSwitch()->isChecked());
    QTest::mouseClick(screen->launchAtLoginSwitch(), Qt::LeftButton);
    // The entry exists only after the click, so opening it also proves that the switch wrote it.
    QFile entry(LaunchAtLogin::entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\nType=Application\n")) << text.toStdString();
    // Quoted as one word: the blank kept, '"' and '$' escaped, the escape itself doubled for the value.
    EXPECT_TRUE(text.contains("\nExec=\"/opt/Plix Apps/pl\\\\\"ix\\\\$\"\n")) << text.toStdString();
    EXPECT_TRUE(launch->isEnabled());
    // Hidden files are listed too, so a temporary file left over from writing the entry would fail
    // this.
    EXPECT_EQ(QDir(QFileInfo(LaunchAtLogin::entryPath()).path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"plix.desktop"});
    QTest::mouseClick(screen->launchAtLoginSwitch(), Qt::LeftButton);
    EXPECT_FALSE(QFile::exists(LaunchAtLogin::entryPath()));
    EXPECT_FALSE(launch->isEnabled());
}

namespace {

// Collects the stored ids and not the labels, since the ids are what ends up in the preferences.
QStringList values(const QComboBox* picker) {
    QStringList found;
    for (int i = 0; i < picker->count(); ++i) found << picker->itemData(i).toString();
    return found;
}

}  // namespace

// The IDE picker offers what the desktop has: its handler of text files among them, and says so when it has none.
TEST_F(GeneralPane, TheIdePickerOffersTheDesktopsTextEditorOrSaysThereIsNone) {
    auto& defaults = platform::UserDefaults::standard();
    // With a stored editor the picker would have a choice to show even if nothing were installed.
    defaults.remove("default_ide");
    {
        // Each block has its own set of folders, so programs faked for one case do not reach the
        // next.
        const plix::testing::FakeProgramFolders folders;
        make();
        // The picker is not left empty: it holds one entry with an empty id to carry the message,
        // and is disabled.
        EXPECT_EQ(values(screen->idePicker()), QStringList{""});
        EXPECT_EQ(screen->idePicker()->currentText(), "No editor installed");
        EXPECT_FALSE(screen->idePicker()->isEnabled());
        EXPECT_EQ(IDEHelper::chosenEditor(), "");
        // The shell is told, to say so and offer the setting.
        QStringList posted;
        const QMetaObject::Connection watching =
            QObject::connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted,
                             [&](const QString& name, const QVariantMap& info) {
                                 // Name and path are joined into one string, so a single
                                 // comparison covers both, and also that there was exactly one
                                 // notification.
                                 posted << name + " " + info.value("path").toString();
                             });
        EXPECT_FALSE(IDEHelper::open("/srv/shop/index.php"));
        // The handler refers to a local list, so it has to be disconnected before this block ends.
        QObject::disconnect(watching);
        EXPECT_EQ(posted, QStringList{IDEHelper::noEditorNotification + " /srv/shop/index.php"});
    }
    {
        // The desktop's default that only xdg-mime names (gio knows none).
        const plix::testing::FakeProgramFolders folders;
        // This gio answers, but with a sentence that names no entry, so the search has to go on to
        // xdg-mime.
        plix::testing::writeFile((folders.bin + "/gio").toStdString(),
                                 "#!/bin/sh\necho \"No default applications for \u201c$2\u201d\"\n");
        // Replies only to the exact query for text/plain; with other arguments it prints nothing
        // and fails.
        plix::testing::writeFile((folders.bin + "/xdg-mime").toStdString(),
                                 "#!/bin/sh\n[ \"$1 $2 $3\" = \"query default text/plain\" ] && echo vim.desktop\n");
        // The scripts are started as programs and so need the execute bit.
        for (const char* program : {"/gio", "/xdg-mime"})
            QFile::setPermissions(folders.bin + program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        make();
        EXPECT_EQ(values(screen->idePicker()), QStringList{"text"});
        EXPECT_EQ(IDEHelper::desktopTextEditor(), "vim.desktop");
    }
    const plix::testing::FakeProgramFolders folders;
    // The fake gio below writes its arguments here, which shows what was launched without opening
    // an editor.
    const QString record = folders.bin + "/launched";
    // The script has two roles. Called with mime first, it names the default editor and stops;
    // called any other way, it writes its arguments to the record, one per line.
    plix::testing::writeFile((folders.bin + "/gio").toStdString(),
                             "#!/bin/sh\nif [ \"$1\" = mime ]; then echo \"Default application for \u201c$2\u201d: "
                             "org.gnome.TextEditor.desktop\"; exit 0; fi\nprintf '%s\\n' \"$@\" > '" +
                                 record.toStdString() + "'\n");
    QFile::setPermissions(folders.bin + "/gio", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The entry must exist as a file, because its full path is what gio is given to launch.
    folders.desktopEntry(folders.dataDirs, "org.gnome.TextEditor.desktop");
    make();
    EXPECT_EQ(values(screen->idePicker()), QStringList{"text"});
    EXPECT_EQ(screen->idePicker()->currentText(), "Desktop's text editor");
    EXPECT_TRUE(screen->idePicker()->isEnabled());
    EXPECT_TRUE(IDEHelper::open("/srv/shop"));
    // The launched program runs as its own process, so its record can appear after open has
    // returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(record); }, 10000));
    // Three arguments are expected: the word launch, the full path of the desktop entry and the
    // folder to open.
    EXPECT_EQ(
        plix::testing::readFile(record.toStdString()),
        "launch\n" + (folders.dataDirs + "/applications/org.gnome.TextEditor.desktop").toStdString() + "\n/srv/shop\n");
}

TEST_F(GeneralPane, PreferencesAreStoredAndTheThemeAppliesAtOnceAndOnShow) {
    auto& defaults = platform::UserDefaults::standard();
    // Stored before the screen is made, because the theme is read and applied when the screen is
    // shown.
    defaults.set("theme", "dark");
    // This system's editors and terminals: Zed, VSCode and Konsole on the PATH, GNOME Terminal by its desktop entry; the
    // stored terminal is one it lacks.
    const plix::testing::FakeProgramFolders folders;
    for (const char* program : {"zed", "code", "konsole"}) folders.program(program);
    folders.desktopEntry(folders.dataHome, "org.gnome.Terminal.desktop");
    // A stored terminal that is not installed is still offered, after the installed ones, so that
    // showing the page does not change the user's choice.
    defaults.set("default_terminal", "iterm");
    defaults.remove("default_ide");
    make();
    EXPECT_EQ(values(screen->terminalPicker()), (QStringList{"terminal", "gnome-terminal", "konsole", "iterm"}));
    EXPECT_EQ(screen->terminalPicker()->currentData().toString(), "iterm");
    EXPECT_EQ(screen->terminalPicker()->currentText(), "iTerm2");
    // Nothing stored: the first installed editor is the one shown, and no absent one is offered.
    EXPECT_EQ(values(screen->idePicker()), (QStringList{"vscode", "zed"}));
    EXPECT_EQ(screen->idePicker()->currentData().toString(), "vscode");
    // Shown: the stored choice is applied.
    EXPECT_LT(QGuiApplication::palette().color(QPalette::Window).lightness(), 128);
    screen->themePicker()->setCurrentIndex(screen->themePicker()->findData("light"));
    EXPECT_EQ(defaults.string("theme"), "light");
    // Lightness runs from 0 to 255. The limits of 128 and 200 tell a dark window from a light one
    // without fixing exact colours.
    EXPECT_GT(QGuiApplication::palette().color(QPalette::Window).lightness(), 200);
    screen->themePicker()->setCurrentIndex(screen->themePicker()->findData("auto"));
    EXPECT_EQ(QGuiApplication::palette(), QPalette());

    screen->idePicker()->setCurrentIndex(screen->idePicker()->findData("zed"));
    EXPECT_EQ(defaults.string("default_ide"), "zed");
    // The shared dump view keeps its own editor setting, so the picker has to update it along with
    // the stored preference.
    EXPECT_EQ(DumpViewModel::shared().ide(), "zed");
    screen->terminalPicker()->setCurrentIndex(screen->terminalPicker()->findData("konsole"));
    EXPECT_EQ(defaults.string("default_terminal"), "konsole");

    EXPECT_TRUE(screen->automaticUpdateSwitch()->isChecked());
    // The switch works through the pair of functions given in make(), so the click ends up in the
    // fixture's own flag, which starts as true.
    QTest::mouseClick(screen->automaticUpdateSwitch(), Qt::LeftButton);
    EXPECT_FALSE(automatic);
    // The starting value is whatever the shared state holds, so the test checks that it flips and
    // not for a fixed result.
    const bool dock = AppState::shared().showDockIcon();
    QTest::mouseClick(screen->dockIconSwitch(), Qt::LeftButton);
    EXPECT_EQ(AppState::shared().showDockIcon(), !dock);
    EXPECT_EQ(defaults.boolean("show_dock_icon"), !dock);
}

TEST_F(GeneralPane, IntegrationsAndTheConfigurationFolder) {
    make();
    QTest::mouseClick(screen->integrationsRow(), Qt::LeftButton);
    EXPECT_EQ(GeneralSettingsRouter::shared().destination(), GeneralSettingsDestination::integrations);
    // The click also enters the place in the navigation history; the goBack below depends on that
    // entry.
    EXPECT_EQ(SettingsNavigationHistory::shared().current(),
              (SettingsNavigationLocation{"general", GeneralSettingsDestination::integrations, {}, {}}));
    EXPECT_EQ(screen->currentPage()->objectName(), "IntegrationsPage");
    // Finds the widget made by the fixture's factory, so the page really contains the content it
    // was given.
    EXPECT_NE(screen->currentPage()->findChild<QWidget*>("IntegrationsContent"), nullptr);
    SettingsNavigationHistory::shared().goBack();
    EXPECT_EQ(screen->currentPage(), screen->mainPage());
    // The page and its content are made once, not at each visit.
    QTest::mouseClick(screen->integrationsRow(), Qt::LeftButton);
    EXPECT_EQ(screen->currentPage()->objectName(), "IntegrationsPage");
    EXPECT_EQ(integrationsMade, 1);
    SettingsNavigationHistory::shared().goBack();

    QTest::mouseClick(screen->configurationFilesRow(), Qt::LeftButton);
    // The hook from SetUp records the folder, so no file manager is opened. The path ends in a
    // slash.
    EXPECT_EQ(opened, QStringList{Paths::shared().baseDir + "/config/"});
    // value(0) gives an empty string if nothing was recorded, so a failure above does not turn
    // into a crash here.
    EXPECT_TRUE(QFileInfo(opened.value(0)).isDir());
}

TEST(FeaturePane, RowsInOrderLeadToTheirPagesAndAnotherPaneResetsToTheOverview) {
    // This test has no fixture, so it resets the shared router itself.
    FeatureSettingsRouter::shared().setDestination(std::nullopt);
    plix::testing::RecordingSettingsNavigator settings;
    FeatureSettingsScreen screen(settings);
    screen.resize(900, 700);
    screen.show();
    const auto& rows = screen.overview()->rows();
    // Fatal, because the rows are reached by index from here on.
    ASSERT_EQ(rows.size(), 3);
    QStringList titles;
    for (SettingsLinkRow* row : rows) titles << row->title();
    EXPECT_EQ(titles, (QStringList{"Mail", "Insights", "Debugger"}));
    EXPECT_EQ(rows[1]->subtitle(), "Find the runtime context switch and open the Insights window.");
    EXPECT_TRUE(screen.overview()->hasDividerAfter(0));
    EXPECT_TRUE(screen.overview()->hasDividerAfter(1));
    // Dividers stand only between rows, so the last one has none.
    EXPECT_FALSE(screen.overview()->hasDividerAfter(2));

    // The Insights row leads to a page named after dumps, so a row's title does not give its
    // page's name.
    const struct {
        int row;
        const char* page;
        const char* content;
    } cases[] = {{0, "FeaturePage-mail", "MailSettingsContent"},
                 {1, "FeaturePage-dumps", "DumpSettingsContent"},
                 {2, "FeaturePage-debugger", "DebugSettingsContent"}};
    for (const auto& c : cases) {
        // Going back to the overview each time means that the row's own click, and not the
        // previous case, brings up the page.
        FeatureSettingsRouter::shared().setDestination(std::nullopt);
        ASSERT_TRUE(screen.showsOverview());
        QTest::mouseClick(rows[c.row], Qt::LeftButton);
        // Fatal, because the page is dereferenced on the next lines.
        ASSERT_TRUE(screen.currentPage());
        EXPECT_EQ(screen.currentPage()->objectName(), c.page);
        EXPECT_TRUE(screen.currentPage()->findChild<QWidget*>(c.content)) << c.content;
    }
    // The id dumps leads to the Insights page, while the id of the pane itself is not a page and
    // gives no value.
    EXPECT_EQ(featureSettingsDestination("dumps"), FeatureSettingsPage::insights);
    EXPECT_EQ(featureSettingsDestination("features"), std::nullopt);
    // The last case of the loop opened the debugger, so that is where the history stands.
    EXPECT_EQ(SettingsNavigationHistory::shared().current(),
              (SettingsNavigationLocation{"features", {}, FeatureSettingsPage::debugger, {}}));
    // A place of another pane leaves this one on its overview.
    SettingsNavigationHistory::shared().apply({"general", GeneralSettingsDestination::integrations, {}, {}});
    EXPECT_TRUE(screen.showsOverview());
}

}  // namespace
}  // namespace plix
