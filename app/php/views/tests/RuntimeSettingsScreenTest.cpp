// The runtimes pane: destinations and badges, the Rust and Go toolchain rows for each state of their model, the
// project tool's row, the overview's navigation through the settings history, and every page on a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "app/foundation/tests/SharedStateForTests.h"
#include "app/base/Paths.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/php/GoRuntime.h"
#include "app/php/RustRuntime.h"
#include "app/php/views/NvmScreen.h"
#include "app/php/views/PhpScreen.h"
#include "app/php/views/PhpVersionsTable.h"
#include "app/php/views/RuntimeCards.h"
#include "app/php/views/RuntimeSettingsDestinations.h"
#include "app/php/views/RuntimeSettingsScreen.h"
#include "app/php/views/ToolchainScreens.h"
#include "app/settings/SettingsNavigationHistory.h"
#include "app/settings/SettingsPageComponents.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/http/HttpServer.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempHome.h"
#include "tests/support/XvfbChild.h"

namespace plix {
namespace {

using Row = ToolchainRow;
using T = ToolchainRow::Trailing;
using U = ToolchainRow::Update;
using Check = ToolchainUpdateCheck;
// Milliseconds, as an upper limit: the waits return as soon as their condition holds, so a large
// value costs time only when a test fails.
constexpr int generous = 30000;

// Only the available check carries a version. The Go table uses the same constant, so its rows
// offer 1.84.0 next to an installed 1.23.4.
const Check notChecked{}, checking{Check::Kind::checking, {}}, upToDate{Check::Kind::upToDate, {}},
    available{Check::Kind::available, "1.84.0"};

// A pane name and a raw value are two different spellings of a destination. They part at node: its
// pane is called "nvm" and its raw value is "node", and neither lookup takes the other's word.
// Pane names are case-sensitive, and an unknown or empty one gives no destination.
TEST(RuntimeDestinations, PaneNamesRawValuesAndBadgeGeometry) {
    using D = RuntimeSettingsDestination;
    struct Case {
        const char* name;
        std::optional<D> destination;
    } names[] = {{"php", D::php},        {"rust", D::rust},          {"go", D::go},         {"nvm", D::node},
                 {"node", std::nullopt}, {"runtimes", std::nullopt}, {"PHP", std::nullopt}, {"", std::nullopt}};
    for (const Case& c : names) EXPECT_EQ(runtimeDestinationFromPaneName(c.name), c.destination) << c.name;
    EXPECT_EQ(runtimeDestinationFromRawValue("node"), D::node);
    EXPECT_EQ(runtimeDestinationFromRawValue("nvm"), std::nullopt);
    // The overview shows its rows in this order, and the navigation test below relies on it when
    // it clicks row 1 for Rust and expects node last.
    EXPECT_EQ(allRuntimeDestinations(), (QList<D>{D::php, D::rust, D::go, D::node}));
    EXPECT_EQ(runtimeDestinationInfo(D::node).title, "JavaScript");
    EXPECT_EQ(runtimeDestinationInfo(D::rust).gradientColors,
              (QList<QColor>{QColor(0xD9, 0x70, 0x3C), QColor(0xA8, 0x43, 0x1D)}));

    const RuntimeBadgeMetrics metrics = RuntimeBadgeMetrics::forSize(28);
    EXPECT_DOUBLE_EQ(metrics.cornerRadius, 6);
    EXPECT_DOUBLE_EQ(metrics.imageSize, 16);
    EXPECT_DOUBLE_EQ(metrics.symbolPointSize, 13);
    // The PHP and Go marks are artworks of ours; Rust and JavaScript draw their symbols.
    EXPECT_EQ(RuntimeBadge(D::php, 28).iconSymbol(), "");
    EXPECT_FALSE(RuntimeBadge(D::go, 28).icon().isNull());
    EXPECT_EQ(RuntimeBadge(D::rust, 28).iconSymbol(), "gearshape.2.fill");
    EXPECT_EQ(RuntimeBadge(D::node, 28).iconSymbol(), "hexagon.fill");
}

// The cases show what decides first. A running activity wins over the installation, an unknown
// installation gives only a spinner, and the result of the update check counts only for a Rust
// that has a rustup.
TEST(ToolchainRows, RustForEachStateOfItsModel) {
    using A = RustRuntime::Activity;
    using I = RustRuntime::Installation;
    // The home folder is passed in, so the "~" in the expected texts does not depend on the
    // account running the test.
    const QString home = "/home/ana";
    // The second argument, the path of rustup, is what sets the two installations apart: managed
    // has one and can be updated, bare has none and cannot.
    const I managed = I::installed("/home/ana/.cargo/bin", "/home/ana/.cargo/bin/rustup", "1.83.0");
    const I bare = I::installed("/usr/local/bin", std::nullopt, "1.80.1");
    const QString busy = "This can take a few minutes. You can keep using Plix in the meantime.";
    struct Case {
        A activity;
        // Without a phase an activity row has an empty phase text, as the updating case shows.
        std::optional<QString> phase;
        I installation;
        Check check;
        // Compared as a whole. Parts left out of a case keep the defaults of ToolchainRow, so such
        // a case also expects that no button title and no update are set.
        Row row;
    } cases[] = {
        {A::installing,
         "Downloading rustup",
         I{},
         notChecked,
         {"Installing Rust", busy, T::activity, "Downloading rustup"}},
        {A::updating, std::nullopt, managed, available, {"Updating Rust", busy, T::activity, ""}},
        {A::idle, std::nullopt, I{}, notChecked, {"Rust", "", T::spinner}},
        {A::idle,
         std::nullopt,
         I::missing(),
         notChecked,
         {"Rust",
          "Installs the latest stable Rust with rustup, the official installer, into ~/.cargo and ~/.rustup, and makes "
          "cargo available in your terminal. Editors and coding agents find it there too. Takes about 540 MB.",
          T::button, "", "Install"}},
        {A::idle,
         std::nullopt,
         managed,
         checking,
         {"Rust 1.83.0", "Installed in ~/.cargo/bin.", T::installed, "", "", U::checking}},
        {A::idle, std::nullopt, managed, notChecked, {"Rust 1.83.0", "Installed in ~/.cargo/bin.", T::installed}},
        {A::idle,
         std::nullopt,
         managed,
         upToDate,
         {"Rust 1.83.0", "Installed in ~/.cargo/bin. This is the latest stable version.", T::installed}},
        {A::idle,
         std::nullopt,
         managed,
         available,
         {"Rust 1.83.0", "Installed in ~/.cargo/bin. Updating rebuilds every Rust app from scratch on its next start.",
          T::installed, "", "", U::available, "1.84.0"}},
        // Without rustup: never updatable, whatever a stale check says.
        {A::idle,
         std::nullopt,
         bare,
         available,
         {"Rust 1.80.1",
          "Found in /usr/local/bin, where something other than rustup installed it. Plix uses it as it is and cannot update it.",
          T::installed}},
        {A::idle,
         std::nullopt,
         I::installed("/home/ana/tools/rust/bin", std::nullopt, std::nullopt),
         notChecked,
         {"Rust",
          "Found in ~/tools/rust/bin, where something other than rustup installed it. Plix uses it as it is and cannot "
          "update it.",
          T::installed}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rustToolchainRow(c.activity, c.phase, c.installation, c.check, home), c.row)
            << c.row.subtitle.toStdString();
    // The match has to stop at a folder boundary. "/home/anabel/x" begins with "/home/ana", and a
    // plain prefix test would shorten it to "~bel/x".
    EXPECT_EQ(abbreviatingHome("/home/anabel/x", home), "/home/anabel/x");
}

// Go has two inputs that Rust lacks: the version whose installer was opened and whether the
// installation is the official one. The phase is nullopt in every case, so no activity row here
// names a step.
TEST(ToolchainRows, GoForEachStateOfItsModel) {
    using A = GoRuntime::Activity;
    using I = GoRuntime::Installation;
    // The folder ends with a slash, but the offer is expected to show it without one. The host
    // appears in two texts: the offer, and the note about a Go that something else installed.
    const QString home = "/home/ana", host = "go.example", folder = "/home/ana/.local/share/Plix/shared/go/";
    const I installed = I::installed(GoToolchain{"/home/ana/.local/share/Plix/bin"}, "1.23.4");
    const QString busy = "This can take a minute. You can keep using Plix in the meantime.";
    // Expected in two states. With Go missing, the button becomes "Open Installer Again"; with
    // 1.23.4 installed, this text takes the place of the subtitle and the update is still offered.
    const QString finish = "Finish installing Go 1.24.0 in the Installer window.";
    struct Case {
        A activity;
        I installation;
        std::optional<QString> opened;
        Check check;
        // The last case has this false together with an available update, and expects neither an
        // update button nor a version: a Go from elsewhere is left alone whatever the check found.
        bool official;
        Row row;
    } cases[] = {
        {A::installing, I{}, std::nullopt, notChecked, false, {"Installing Go", busy, T::activity}},
        {A::updating, installed, std::nullopt, notChecked, true, {"Updating Go", busy, T::activity}},
        {A::idle, I{}, std::nullopt, notChecked, false, {"Go", "", T::spinner}},
        {A::idle, I::missing(), "1.24.0", notChecked, false, {"Go", finish, T::button, "", "Open Installer Again"}},
        {A::idle,
         I::missing(),
         std::nullopt,
         notChecked,
         false,
         {"Go",
          "Installs the latest stable Go with the official installer from go.example into ~/.local/share/Plix/shared/go, and "
          "makes go available in your terminal. Editors and coding agents find it there too. Takes about 240 MB.",
          T::button, "", "Install"}},
        {A::idle,
         installed,
         "1.24.0",
         available,
         true,
         {"Go 1.23.4", finish, T::installed, "", "", U::available, "1.84.0"}},
        {A::idle,
         installed,
         std::nullopt,
         checking,
         true,
         {"Go 1.23.4", "Installed in ~/.local/share/Plix/bin.", T::installed, "", "", U::checking}},
        {A::idle,
         installed,
         std::nullopt,
         upToDate,
         true,
         {"Go 1.23.4", "Installed in ~/.local/share/Plix/bin. This is the latest stable version.", T::installed}},
        {A::idle,
         installed,
         std::nullopt,
         available,
         true,
         {"Go 1.23.4", "Installed in ~/.local/share/Plix/bin. Updating replaces this version with the new one.",
          T::installed, "", "", U::available, "1.84.0"}},
        {A::idle,
         I::installed(GoToolchain{"/usr/lib/go-1.19/bin"}, std::nullopt),
         std::nullopt,
         available,
         false,
         {"Go",
          "Found in /usr/lib/go-1.19/bin, where something other than the installer from go.example installed it. Plix "
          "uses it as it is and cannot update it.",
          T::installed}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            goToolchainRow(c.activity, std::nullopt, c.installation, c.opened, c.check, c.official, host, folder, home),
            c.row)
            << c.row.subtitle.toStdString();
}

// The check has to follow the go file to where it really is, since neither the name of its folder
// nor a shared beginning of the path says who installed it.
TEST(ToolchainRows, AGoCountsAsOfficialOnlyWhenItsLinksResolveIntoTheInstallFolder) {
    const QString root = QString::fromStdString(testing::makeTempDir("go"));
    const QString official = root + "/shared/go/";
    QDir().mkpath(official + "bin");
    // Opening for writing creates the file, and the temporary closes it at the end of the
    // statement. Empty files are enough, because only their paths matter here.
    QFile(official + "bin/go").open(QIODevice::WriteOnly);
    QDir().mkpath(root + "/linked");
    // The link's own folder lies outside the install folder; only its target is inside.
    QFile::link(official + "bin/go", root + "/linked/go");
    QDir().mkpath(root + "/other");
    QFile(root + "/other/go").open(QIODevice::WriteOnly);
    // A folder whose name only begins like the install folder.
    QDir().mkpath(root + "/shared/go-old/bin");
    QFile(root + "/shared/go-old/bin/go").open(QIODevice::WriteOnly);
    EXPECT_TRUE(isOfficialGoInstallation({official + "bin"}, official));
    EXPECT_TRUE(isOfficialGoInstallation({root + "/linked"}, official));
    EXPECT_FALSE(isOfficialGoInstallation({root + "/other"}, official));
    // The install folder is given without its final slash on purpose of the comparison: as plain
    // text, "shared/go-old/bin" does begin with "shared/go", yet it is a different folder.
    EXPECT_FALSE(isOfficialGoInstallation({root + "/shared/go-old/bin"}, root + "/shared/go"));
    EXPECT_FALSE(isOfficialGoInstallation({root + "/missing"}, official));
}

TEST(ToolchainRows, TheViewShowsTheRowAndTheFailureOutputIsCopiedExactly) {
    int pressed = 0, updates = 0;
    // The two buttons have separate callbacks, so a click on the update button must raise its own
    // counter.
    ToolchainRowView view([&] { ++pressed; }, [&] { ++updates; });
    view.show();
    // An installed row with an update shows the mark and the update button side by side, while the
    // main button stays hidden.
    view.setRow({"Rust 1.83.0", "Installed in ~/.cargo/bin.", T::installed, "", "", U::available, "1.84.0"});
    EXPECT_TRUE(view.installedLabel()->isVisible());
    EXPECT_TRUE(view.updateButton()->isVisible());
    EXPECT_EQ(view.updateButton()->text(), "Update to 1.84.0");
    EXPECT_FALSE(view.button()->isVisible());
    QTest::mouseClick(view.updateButton(), Qt::LeftButton);
    EXPECT_EQ(updates, 1);
    // A new row replaces the old one completely: the installed mark of the row before has to go as
    // the spinner appears.
    view.setRow({"Installing Rust", "This can take…", T::activity, "Downloading rustup"});
    EXPECT_TRUE(view.spinner()->isVisible());
    EXPECT_EQ(view.phaseLabel()->text(), "Downloading rustup");
    EXPECT_FALSE(view.installedLabel()->isVisible());
    // Empty texts hide their labels instead of leaving blank lines in the row.
    view.setRow({"Rust", "", T::spinner});
    EXPECT_FALSE(view.subtitleLabel()->isVisible());
    EXPECT_FALSE(view.phaseLabel()->isVisible());

    QWidget holder;
    // The holder owns the line and deletes it; the reference only saves the pointer syntax below.
    auto& line = *new ToolchainFailureLine(&holder);
    holder.show();
    EXPECT_FALSE(line.isVisible());
    // A known text goes in first, so a copy button that does nothing is noticed instead of passing
    // on what the clipboard held before.
    QGuiApplication::clipboard()->setText("before");
    // The output has an inner line break, leading spaces and a final newline, so trimming or
    // reflowing it on the way to the clipboard would fail the test.
    line.setFailure(ToolchainFailure{"Rust could not be installed.", "error: line one\n  line two\n"});
    EXPECT_TRUE(line.isVisible());
    EXPECT_EQ(line.messageLabel()->text(), "Rust could not be installed.");
    QTest::mouseClick(line.copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "error: line one\n  line two\n");
    line.setFailure(std::nullopt);
    EXPECT_FALSE(line.isVisible());
}

TEST(QuandorInstallerRow, SubtitleAndControlFollowTheManager) {
    using C = QuandorInstallerRowState::Control;
    // Downloading matters only together with an update: the first two cases differ in it alone and
    // expect the same state, while with an update it turns the button into a progress display.
    struct Case {
        bool update, downloading;
        // Without an installed version and without a failure the subtitle is empty, as there is no
        // version that could be called the latest. With a failure, the part "Version 0.5.0 is
        // installed; " is dropped and only the failure remains.
        std::optional<QString> installed;
        QuandorInstallerRowState state;
        // The default lets the cases without a failed check leave this out, so it has to stay the
        // last member.
        std::optional<QString> failure = std::nullopt;
    } cases[] = {
        {false, false, "0.5.0", {"You are running the latest version of the Quandor Installer (0.5.0).", C::none}},
        {false, true, "0.5.0", {"You are running the latest version of the Quandor Installer (0.5.0).", C::none}},
        {false, false, std::nullopt, {"", C::none}},
        {true, false, "0.4.0", {"", C::update}},
        {true, true, std::nullopt, {"", C::progress}},
        // A check that could not reach the releases never says the installed one is the latest.
        {false,
         false,
         "0.5.0",
         {"Version 0.5.0 is installed; the check for a newer version failed: Host github.com not found", C::none},
         "Host github.com not found"},
        {false, false, std::nullopt, {"the check for a newer version failed: download(503)", C::none}, "download(503)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quandorInstallerRowState(c.update, c.downloading, c.installed, c.failure), c.state);
}

// Rust without cargo and without a C compiler: the install offer and the build-tools panel, whose button runs its
// command and changes nothing on the page.
TEST(RustSettingsScreen, MissingToolsShowTheOfferAndTheBuildToolsPanel) {
    // PATH belongs to the whole process and is put back at the end, so that later tests find their
    // programs again.
    const QByteArray path = qgetenv("PATH");
    const QString empty = QString::fromStdString(testing::makeTempDir("nopath"));
    const QString record = empty + "/ran";
    // Set before the runtime and the screen exist, so their search for cargo and a C compiler
    // meets an empty folder.
    qputenv("PATH", QFile::encodeName(empty));
    const QStringList command = RustSettingsScreen::buildToolsInstallCommand;
    // The shell is named by its full path because PATH leads nowhere now, and echo is built into
    // it. The file it writes is the proof that the button ran the command.
    RustSettingsScreen::buildToolsInstallCommand = {"/bin/sh", "-c", "echo ran > '" + record + "'"};
    {
        RustRuntime rust;
        rust.extraCandidates = {};
        RustSettingsScreen screen(rust);
        screen.resize(900, 600);
        screen.show();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return rust.installation().kind == RustRuntime::Installation::Kind::missing; }, generous));
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen.buildToolsPanel()->isVisible(); }, generous));
        EXPECT_EQ(screen.rowView()->button()->text(), "Install");
        // A copy, not a reference, so the comparison after the click is with the row as it was
        // before.
        const ToolchainRow before = screen.rowView()->row();
        QTest::mouseClick(screen.buildToolsButton(), Qt::LeftButton);
        // The click does not wait for the command, so the test watches for its file before it
        // looks at the page again.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(record); }, generous));
        EXPECT_EQ(screen.rowView()->row(), before);
        EXPECT_TRUE(screen.buildToolsPanel()->isVisible());
    }
    // The block above has ended, so the screen and its runtime are gone before the command and
    // PATH change back under them.
    RustSettingsScreen::buildToolsInstallCommand = command;
    qputenv("PATH", path);
}

// Go missing, against a download site without a release list: "Install" ends in the failure line, whose output
// goes to the clipboard as it is.
TEST(GoSettingsScreen, AFailedInstallShowsItsMessageAndCopiesItsOutput) {
    // Declared outside the block, so the site still answers while the runtime and its screen
    // exist.
    platform::http::HttpServer site;
    site.router().add("GET", "/dl/", [](platform::http::Request&) { return platform::http::Response::empty(503); });
    ASSERT_TRUE(site.start(0));
    platform::UserDefaults::standard().set(GoRuntime::downloadSiteDefaultsKey,
                                           QStringLiteral("http://127.0.0.1:%1").arg(*site.boundPort()));
    {
        GoRuntime go;
        go.searchDirectories = {QString::fromStdString(testing::makeTempDir("no-go"))};
        GoSettingsScreen screen(go);
        screen.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen.rowView()->button()->isVisible(); }, generous));
        EXPECT_EQ(screen.rowView()->button()->text(), "Install");
        EXPECT_TRUE(screen.rowView()->row().subtitle.contains("from 127.0.0.1 into"))
            << screen.rowView()->row().subtitle.toStdString();
        QTest::mouseClick(screen.rowView()->button(), Qt::LeftButton);
        // The line may be visible before the runtime has settled, so both are awaited before the
        // failure is read.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return screen.failureLine()->isVisible() && go.activity() == GoRuntime::Activity::idle; }, generous));
        // An ASSERT, because the lines below dereference the failure.
        ASSERT_TRUE(go.failure());
        EXPECT_EQ(screen.failureLine()->messageLabel()->text(), go.failure()->message);
        QTest::mouseClick(screen.failureLine()->copyButton(), Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), go.failure()->output);
        // Without this, an empty output and an empty clipboard would also count as an exact copy.
        EXPECT_FALSE(go.failure()->output.isEmpty());
    }
    site.stop();
}

// The router holds the current destination and the history the places visited. Both are shared by
// the whole process, so the test sets them to the overview first, then checks that clicks, back
// and forward, and a newly built screen all end on the page they name.
TEST(RuntimeSettingsScreen, TheOverviewLeadsToEachPageAndTheHistoryComesBack) {
    auto& router = RuntimeSettingsRouter::shared();
    auto& history = SettingsNavigationHistory::shared();
    router.setDestination(std::nullopt);
    history.navigate(runtimeLocation(std::nullopt));
    auto screen = std::make_unique<RuntimeSettingsScreen>(plix::testing::sharedStateLinks());
    screen->show();
    RuntimeOverview* overview = screen->overview();
    EXPECT_EQ(screen->currentPage(), overview);
    // An ASSERT, because rows are taken by index below. Dividers stand between rows only, so four
    // rows have three.
    ASSERT_EQ(overview->rows().size(), 4);
    EXPECT_EQ(overview->dividers().size(), 3);
    EXPECT_EQ(overview->rows().last()->destination(), RuntimeSettingsDestination::node);

    // Row 1 is the second one, Rust. The click has to set the router, change the page and leave
    // the overview on the back stack.
    QTest::mouseClick(overview->rows()[1], Qt::LeftButton);
    EXPECT_EQ(router.destination(), RuntimeSettingsDestination::rust);
    EXPECT_TRUE(qobject_cast<RustSettingsScreen*>(screen->currentPage()));
    EXPECT_EQ(history.backStack().last(), runtimeLocation(std::nullopt));
    EXPECT_TRUE(history.forwardStack().isEmpty());

    // From here the history alone moves the screen; the test does not touch the router.
    history.goBack();
    EXPECT_EQ(screen->currentPage(), overview);
    history.goForward();
    EXPECT_TRUE(qobject_cast<RustSettingsScreen*>(screen->currentPage()));

    // The window closed and opened again without a destination of its own: the Rust page once more.
    screen = std::make_unique<RuntimeSettingsScreen>(plix::testing::sharedStateLinks());
    // The destination is kept by the shared router, not by the screen, so the new screen opens
    // where the old one was. The overview pointer belonged to the old screen and must not be used
    // from here on.
    EXPECT_TRUE(qobject_cast<RustSettingsScreen*>(screen->currentPage()));
    // Each destination comes with its own check because qobject_cast needs the page's type at
    // compile time. Rust is left out, as it is the page already open.
    for (const auto& [destination, check] :
         std::initializer_list<std::pair<RuntimeSettingsDestination, std::function<bool(QWidget*)>>>{
             {RuntimeSettingsDestination::php, [](QWidget* w) { return qobject_cast<PhpScreen*>(w) != nullptr; }},
             {RuntimeSettingsDestination::go, [](QWidget* w) { return qobject_cast<GoSettingsScreen*>(w) != nullptr; }},
             {RuntimeSettingsDestination::node, [](QWidget* w) { return qobject_cast<NvmScreen*>(w) != nullptr; }}}) {
        RuntimeOverview::open(destination);
        EXPECT_TRUE(check(screen->currentPage())) << int(destination);
    }
    // Opening the place that is current records nothing more.
    const auto depth = history.backStack().size();
    // The loop ended on node, so this opens the current place again, and the back stack must keep
    // its depth.
    RuntimeOverview::open(RuntimeSettingsDestination::node);
    EXPECT_EQ(history.backStack().size(), depth);
    // Leaves the shared router at the overview, so a later test does not start on the node page.
    router.setDestination(std::nullopt);
}

// Every page of the pane on a real display, with its screenshot; the Delete alert of the active version too.
TEST(RuntimeSettingsOnDisplay, EveryPageOfThePane) {
    // The page sizes and pictures are wanted from an X display, so the test ends here under
    // another platform plugin.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const QString base = Paths::shared().baseDir;
    // Starts from an empty bin folder, so PHP versions left by earlier tests cannot appear in the
    // table.
    QDir(base + "/bin").removeRecursively();
    auto& defaults = platform::UserDefaults::standard();
    // Nothing is listening on these ports, so the checks for updates and downloads fail on this
    // machine instead of reaching a real service.
    defaults.set("phpUpdateAPIURL", QStringLiteral("http://127.0.0.1:%1").arg(testing::freeLoopbackPort()));
    defaults.set("quandorReleasePageURL",
                 QStringLiteral("http://127.0.0.1:%1/quandor").arg(testing::freeLoopbackPort()));
    defaults.set(GoRuntime::downloadSiteDefaultsKey,
                 QStringLiteral("http://127.0.0.1:%1").arg(testing::freeLoopbackPort()));
    // 8.2 from the distribution, 8.4 as an empty stand-in.
    linkDistributionPhpVersions();
    QDir().mkpath(base + "/bin");
    // Creates php84 and php84-fpm as empty files, which is enough for 8.4 to be listed as
    // installed and active, the state the Delete alert needs.
    for (const QString suffix : {"", "-fpm"}) QFile(base + "/bin/php84" + suffix).open(QIODevice::WriteOnly);
    defaults.set("activeVersion", QStringLiteral("8.4"));

    QProcess windowManager;
    windowManager.start("openbox", {});
    ASSERT_TRUE(windowManager.waitForStarted(generous));
    // Gives the window manager time to take over the display before the first window is shown.
    QTest::qWait(1000);
    // Waits for layout and painting to settle, then grabs the widget itself, so other windows are
    // not in the picture.
    auto shot = [](QWidget* widget, const char* name) {
        QTest::qWait(300);
        widget->grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/") + name + ".png");
    };
    RuntimeSettingsRouter::shared().setDestination(std::nullopt);
    RuntimeSettingsScreen screen(plix::testing::sharedStateLinks());
    screen.resize(1000, 760);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen, generous));
    shot(&screen, "RuntimesOverview");

    RuntimeOverview::open(RuntimeSettingsDestination::php);
    auto* php = qobject_cast<PhpScreen*>(screen.currentPage());
    ASSERT_TRUE(php);
    // The page fills its table after it has opened, so the cells are read only once it says it is
    // initialized.
    ASSERT_TRUE(QTest::qWaitFor([&] { return php->isInitialized(); }, generous));
    php->memoryRow()->toggle();
    // No download service here: the distribution's 8.2 names its build, and a version it lacks says it is not
    // offered in place of Install.
    for (qsizetype i = 0; i < RuntimeCatalogue::phpVersions().size(); ++i) {
        // The table's cells follow the order of the catalogue, so one index serves for both.
        const QString version = RuntimeCatalogue::phpVersions()[i]->version();
        if (version == "8.2") {
            // Only the beginning is compared, because the patch number depends on the
            // distribution: "8.2 (8.2.7" and "8.2 (8.2.20" both pass.
            EXPECT_TRUE(php->table()->versionCells()[i]->text().startsWith("8.2 (8.2."))
                << php->table()->versionCells()[i]->text().toStdString();
        }
        if (version == "8.3") {
            EXPECT_TRUE(php->table()->statusCells()[i]->unavailableLabel()->isVisible());
        }
    }
    shot(&screen, "PhpSettingsPage");
    // The index has to be that of 8.4, the active version set above. Another version's menu would
    // not lead to the alert expected here, so a changed catalogue order needs a new index.
    PhpVersionContextMenu* active = php->table()->menus()[2];
    active->requestDelete();
    // The alert appears some time after the request and its pointer may be null until then, so the
    // pointer is tested before its visibility.
    ASSERT_TRUE(QTest::qWaitFor([&] { return active->alert() && active->alert()->isVisible(); }, generous));
    QTest::qWait(500);
    active->alert()->grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/PhpActiveVersionAlert.png"));
    EXPECT_EQ(active->alert()->text(), "Cannot Delete Active Version");
    active->alert()->close();

    RuntimeOverview::open(RuntimeSettingsDestination::rust);
    auto* rust = qobject_cast<RustSettingsScreen*>(screen.currentPage());
    ASSERT_TRUE(rust);
    // A spinner means that the detection is still running. Any other control will do, because
    // whether Rust is installed depends on the machine.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return rust->rowView()->row().trailing != ToolchainRow::Trailing::spinner; }, generous));
    shot(&screen, "RustSettingsPage");

    RuntimeOverview::open(RuntimeSettingsDestination::go);
    auto* go = qobject_cast<GoSettingsScreen*>(screen.currentPage());
    ASSERT_TRUE(go);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return go->rowView()->row().trailing != ToolchainRow::Trailing::spinner; }, generous));
    // An install against a download site that does not answer ends in the failure line.
    if (go->rowView()->button()->isVisible()) {
        // Reached only when the row offers its button; with a Go already installed there is
        // nothing to press, and the picture shows that state instead.
        QTest::mouseClick(go->rowView()->button(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return go->failureLine()->isVisible(); }, generous));
    }
    shot(&screen, "GoSettingsPage");
    RuntimeSettingsRouter::shared().setDestination(std::nullopt);
    // The process is ended and waited for here, so that the QProcess is not destroyed while
    // openbox still runs.
    windowManager.terminate();
    windowManager.waitForFinished(5000);
}

// Runs the display suite by its name, so a page test placed in another suite would not get a
// display from here.
TEST(RuntimeSettingsScreen, UnderXvfb) { testing::runOnXvfb("RuntimeSettingsOnDisplay.*"); }

}  // namespace
}  // namespace plix
