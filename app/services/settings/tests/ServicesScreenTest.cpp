// Settings → Services: the page for no services, selection, arrow keys, the pending add request and the sheets.
#include <QApplication>
#include <QContextMenuEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/services/ExtraService.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/ServiceConnection.h"
#include "app/services/ServicesManager.h"
#include "app/services/settings/ServicesScreen.h"
#include "app/services/views/ServiceDetailPanel.h"
#include "app/services/views/ServiceEditSheetView.h"
#include "app/services/views/ServiceRunControls.h"
#include "app/services/views/ServiceSheetView.h"
#include "app/services/views/ServiceViewSettings.h"
#include "app/services/views/ServicesListPanel.h"
#include "app/services/views/tests/ServicesViewsFixture.h"
#include "app/settings/SettingsWindow.h"
#include "app/settings/tests/StandInSettingsPanes.h"
#include "tests/support/RootOnly.h"
#include "tests/support/UnprivilegedRun.h"
#include "tests/support/XvfbChild.h"

namespace plix {
namespace {

using plix::testing::storedRecord;

// The screen is shown before anything is stored, so the page switch and the selections below come
// from the model's change signal alone, not from showEvent.
TEST(ServicesScreen, EmptyPageThenTheListAndTheFirstSelected) {
    auto model = plix::testing::modelOf({});
    ServicesScreen screen(*model, ServicesManager::shared());
    screen.resize(980, 600);
    screen.show();
    EXPECT_TRUE(screen.showsEmptyPage());
    // addButton() returns the button of the page that is showing, here the empty one. The click
    // opens the sheet in the same call, so no wait is needed before the checks.
    QTest::mouseClick(screen.addButton(), Qt::LeftButton);
    ASSERT_NE(screen.createSheet(), nullptr);
    EXPECT_TRUE(screen.createSheet()->isVisible());
    screen.createSheet()->closeSheet();

    const StoredService redis = storedRecord("redis", "Cache", "6390");
    const StoredService maria = storedRecord("mariadb", "Shop", "3310");
    model->setStoredServices({redis, maria});
    EXPECT_FALSE(screen.showsEmptyPage());
    // The first in display order (categories by name: Cache before Database), not the first stored.
    const QList<StoredService> ordered = servicesInDisplayOrder(*model);
    ASSERT_TRUE(screen.selection().selectedService());
    EXPECT_EQ(screen.selection().selectedService()->id, ordered.first().id);

    // Deleting the selected record (its menu clears the selection) selects the first remaining one.
    screen.selection().setSelectedService(std::nullopt);
    // With the selection cleared, the handler picks the first of the new list, which holds just
    // this one record.
    model->setStoredServices({ordered.last()});
    EXPECT_EQ(screen.selection().selectedService()->id, ordered.last().id);
    // The selection still names the removed record here; the page depends only on the stored list
    // being empty.
    model->setStoredServices({});
    EXPECT_TRUE(screen.showsEmptyPage());
}

// The screen is never shown, and the records were in the model before it was built. Neither
// showEvent nor the change signal has selected anything, so the first arrow starts from no
// selection.
TEST(ServicesScreen, ArrowKeysWrapInDisplayOrderAndModifiersBlock) {
    const QList<StoredService> records{storedRecord("redis", "A", "6391"), storedRecord("mariadb", "B", "3311"),
                                       storedRecord("postgresql", "C", "5440")};
    auto model = plix::testing::modelOf(records);
    ServicesScreen screen(*model, ServicesManager::shared());
    const QList<StoredService> ordered = servicesInDisplayOrder(*model);
    ASSERT_EQ(ordered.size(), 3);
    // Nothing selected: an arrow selects the first in display order.
    const auto key = [&](int code, Qt::KeyboardModifiers modifiers = {}) {
        QKeyEvent event(QEvent::KeyPress, code, modifiers);
        return screen.handleKeyDown(&event);
    };
    // Up rather than Down shows that the missing selection is a case of its own: the wrapping sum
    // alone would give (-1 - 1 + 3) % 3 = 1, the second record.
    EXPECT_TRUE(key(Qt::Key_Up));
    EXPECT_EQ(screen.selection().selectedService()->id, ordered[0].id);
    // Wraps upwards: (0 - 1 + 3) % 3 = 2.
    key(Qt::Key_Up);
    EXPECT_EQ(screen.selection().selectedService()->id, ordered[2].id);
    // Wraps downwards: (2 + 1 + 3) % 3 = 0.
    key(Qt::Key_Down);
    EXPECT_EQ(screen.selection().selectedService()->id, ordered[0].id);
    // Shift does not block, so this moves on to index 1, where the loop below expects the
    // selection to stay.
    key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(screen.selection().selectedService()->id, ordered[1].id);
    for (Qt::KeyboardModifier blocking : {Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
        EXPECT_FALSE(key(Qt::Key_Down, blocking));
        EXPECT_EQ(screen.selection().selectedService()->id, ordered[1].id);
    }
    // Other keys are refused, which lets them travel on to the parent widget.
    EXPECT_FALSE(key(Qt::Key_Left));
    // A selection that is gone from the list: the first.
    screen.selection().setSelectedService(storedRecord("redis", "Gone", "6399"));
    // The record's id matches none in the list, so the index stays -1 as if nothing were selected.
    key(Qt::Key_Down);
    EXPECT_EQ(screen.selection().selectedService()->id, ordered[0].id);
}

TEST(ServicesScreen, PendingAddOpensOnceWhenShownAndTheEditFormIsResetAfterItsSheet) {
    const StoredService record = storedRecord("redis", "Cache", "6392");
    auto model = plix::testing::modelOf({record});
    ServicesScreen screen(*model, ServicesManager::shared());
    // The change signal does reach the screen, but its handler acts only while the screen is
    // visible, so the flag waits for the show.
    model->setPendingAddServiceSheet(true);
    EXPECT_EQ(screen.createSheet(), nullptr) << "not while the pane is closed";
    screen.show();
    // The flag is cleared within show() itself, while the sheet comes from a zero timer and needs
    // the event loop, hence the wait below.
    EXPECT_FALSE(model->pendingAddServiceSheet());
    // Once the window that opened with it has been brought forward.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.createSheet() && screen.createSheet()->isVisible(); }));
    screen.createSheet()->closeSheet();
    // Closing only schedules the deletion; the pointer turns null once the event loop has deleted
    // the sheet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.createSheet() == nullptr; }));

    // The signal is delivered directly, so the sheet is there when this call returns.
    screen.selection().setShowingEditSheet(true);
    ASSERT_NE(screen.editSheet(), nullptr);
    EXPECT_TRUE(screen.editSheet()->isVisible());
    // Nothing was being edited, so the screen handed over the selected record, the one that show()
    // had picked.
    EXPECT_EQ(model->editingService()->id, record.id);
    EXPECT_EQ(model->name(), "Cache");
    QTest::mouseClick(screen.editSheet()->closeButton(), Qt::LeftButton);
    // Already false when the click returns, because the sheet's finished signal clears the flag.
    EXPECT_FALSE(screen.selection().showingEditSheet());
    EXPECT_TRUE(model->editingService()) << "the clean-up waits a moment";
    // The reset is only scheduled when the sheet closes, so both the edited record and the form's
    // fields are polled until they are empty.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->editingService() && model->name().isEmpty(); }));
}

// The edit sheet is reached from a row's menu: "Edit…" selects that record and opens the sheet on it, whichever
// record was selected before.
TEST(ServicesScreen, TheRowMenusEditOpensTheEditSheetOnItsRecord) {
    const StoredService cache = storedRecord("redis", "Cache", "6395"), shop = storedRecord("mariadb", "Shop", "3313");
    auto model = plix::testing::modelOf({cache, shop});
    ServicesScreen screen(*model, ServicesManager::shared());
    screen.resize(980, 600);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    // Precondition for the rest: the other record is selected, so finding shop selected later
    // proves that the menu entry changed it.
    ASSERT_EQ(screen.selection().selectedService()->id, cache.id) << "Cache & Queue comes before Database";
    ServiceListRow* row = screen.findChild<ServicesListPanel*>()->row(shop.id);
    ASSERT_NE(row, nullptr);
    // Sent to the row directly, with the same point in the row's own and in global coordinates.
    QContextMenuEvent click(QContextMenuEvent::Mouse, row->rect().center(), row->mapToGlobal(row->rect().center()));
    QCoreApplication::sendEvent(row, &click);
    ServiceContextMenu* menu = nullptr;
    // The menu is a window of its own and may appear after the event returns, so the visible
    // top-level widgets are searched until it turns up.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<ServiceContextMenu*>(top); found && found->isVisible()) menu = found;
        return menu != nullptr;
    }));
    ASSERT_NE(menu->entry("Edit\u2026"), nullptr);
    // Only the start of the menu is fixed here: the edit entry and the separator after it.
    EXPECT_EQ(menu->entryTexts().mid(0, 2), (QStringList{"Edit\u2026", "-"}));
    menu->entry("Edit\u2026")->trigger();
    // Triggering an action from code does not close its menu as a click on it would.
    menu->close();
    ASSERT_NE(screen.editSheet(), nullptr);
    EXPECT_TRUE(screen.editSheet()->isVisible());
    EXPECT_TRUE(screen.selection().showingEditSheet());
    EXPECT_EQ(screen.selection().selectedService()->id, shop.id);
    // Selection, edited record and form fields must all agree: the sheet takes its record from the
    // selection, so the row has to be selected before the flag is set.
    EXPECT_EQ(model->editingService()->id, shop.id);
    EXPECT_EQ(model->name(), "Shop");
    EXPECT_EQ(model->port(), "3313");
    QTest::mouseClick(screen.editSheet()->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->editingService(); }));
    // Compares the whole list, order included, so a record changed, moved or dropped by opening
    // and closing the sheet would show.
    EXPECT_EQ(model->storedServices(), (QList<StoredService>{cache, shop})) << "Close keeps the records";
}

// The pane is 980 wide: the detail panel beside the list shows every row whole, long paths elided, nothing out of
// sight to the right.
TEST(ServicesScreen, TheDetailPanelFitsThePaneWidth) {
    const StoredService record = storedRecord("redis", "A cache with a rather long name", "6394");
    auto model = plix::testing::modelOf({record});
    SettingsPane pane = makeServicesSettingsPane();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* screen = new ServicesScreen(*model, ServicesManager::shared());
    screen->setFixedWidth(980);
    layout->addWidget(screen);
    // The window is exactly as wide as the screen's fixed width, so the layout has no spare room
    // that could hide an overflow.
    window.resize(980, 640);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_FALSE(screen->showsEmptyPage());
    auto* panel = screen->findChild<ServiceDetailPanel*>();
    ASSERT_NE(panel, nullptr);
    auto* viewport = panel->findChild<QScrollArea*>()->viewport();
    // Lets layout work that is still queued run before positions are measured.
    QTest::qWait(0);
    const QList<QWidget*> shown = viewport->findChildren<QWidget*>();
    int checked = 0;
    for (QWidget* widget : shown) {
        // Skips hidden widgets and the scrolled content itself, the viewport's direct child; what
        // counts is where the widgets inside it lie.
        if (!widget->isVisibleTo(viewport) || widget->parentWidget() == viewport) continue;
        const QRect inViewport(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
        EXPECT_GE(inViewport.left(), 0) << widget->metaObject()->className();
        // QRect::right() is left + width - 1, so in a viewport 500 wide a widget that fills it
        // ends at 499.
        EXPECT_LE(inViewport.right(), viewport->width() - 1)
            << widget->metaObject()->className() << " " << widget->objectName().toStdString();
        ++checked;
    }
    // Without this the test would also pass if the loop had skipped every widget.
    EXPECT_GT(checked, 20);
    auto* data = panel->findChild<ServiceConfigurationSection*>()->dataDirectoryButton();
    EXPECT_TRUE(data->text().contains(QChar(0x2026))) << "a long path is elided";
    // The button's text is shortened, but its property keeps the full path.
    EXPECT_EQ(data->property("path").toString(), record.configPath());
}

// As a new user would: Add Service, the first card of Database (Debian's MariaDB) with the suggested name and port,
// initialising, the confirmation, the service listed and answering. MariaDB refuses root: as root the test runs
// again as "nobody".
TEST(ServicesScreenOnRealMariaDB, AddServiceFromTheEmptyPage) {
    // Started as root, this process leaves the work to the second run and returns here.
    if (plix::testing::rerunAsUnprivilegedUser()) return;
    if (!plix::testing::hasDistributionBuild("mariadb"))
        PLIX_SKIP_ROOT_ONLY() << "mariadb-server is needed (scripts/install-deps.sh)";
    auto model = plix::testing::modelOf({});
    ServicesManager& manager = ServicesManager::shared();
    // Held in a variable so that the clean-up runs at the end of the scope, also when an ASSERT
    // returns early. Being declared before the screen, it goes after the screen.
    const auto stopServers = plix::testing::stopExtraServicesOnExit(manager);
    ServicesScreen screen(*model, manager);
    screen.resize(980, 600);
    screen.show();
    ASSERT_TRUE(screen.showsEmptyPage());
    QTest::mouseClick(screen.addButton(), Qt::LeftButton);
    ServiceSheetView* sheet = screen.createSheet();
    ASSERT_NE(sheet, nullptr);
    // The services on offer are fetched in the background; until that ends there is no dependable
    // selected service to check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isFetchingAvailableServices(); }, 20000));
    ASSERT_EQ(model->selectedService()->type, "mariadb");
    ASSERT_TRUE(model->selectedService()->isDistributionBuild());
    // The suggested port arrives from its probe.
    const QString defaultPort = model->selectedService()->defaultPort;
    // Two outcomes end the wait: another port was suggested, or the form holds the default port
    // and that port is free. Adding before then could store a port that the probe is about to
    // replace.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return model->isUsingSuggestedPort() ||
                   (model->port() == defaultPort && isLocalPortFree(defaultPort.toUShort()));
        },
        20000));
    // Copied before the click, so the stored record is compared with what the form offered,
    // whatever the model does to its fields afterwards.
    const QString name = model->name(), port = model->port();
    QList<ServiceSheetView::Status> phases;
    // Initialising can begin and end between two polls, so the status is noted at each change
    // instead of being sampled.
    QObject::connect(model.get(), &ServiceViewModel::initializingChanged, [&] { phases << sheet->status(); });
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->showsConfirmation(); }, 120000));
    EXPECT_TRUE(phases.contains(ServiceSheetView::Status::initializing));
    plix::testing::saveScreenshot(*sheet, "ServicesScreenMariaDBConfirmed");
    const StoredService record = *model->recentlyStoredService();
    EXPECT_EQ(record.name, name);
    EXPECT_EQ(record.port, port);
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(screen.showsEmptyPage());
    // Storing the first record filled the empty selection; nothing in the test selects it.
    EXPECT_EQ(screen.selection().selectedService()->id, record.id);
    // The client reads the password from MYSQL_PWD, which keeps it off the command line and avoids
    // a prompt.
    QMap<QString, QString> environment = processEnvironmentDictionary();
    environment.insert("MYSQL_PWD", servicePassword(record));
    const auto answers = [&] {
        return runProgramToEnd("/usr/bin/mariadb",
                               {"-h", "127.0.0.1", "-P", port, "-u", "root", "-N", "-e", "select 1"}, std::nullopt,
                               environment)
                   .output.trimmed() == "1";
    };
    // Being listed does not mean that the server accepts connections yet, so the query is repeated
    // for up to a minute.
    EXPECT_TRUE(plix::testing::waitUntil(answers, 60000));
    plix::testing::saveScreenshot(screen, "ServicesScreenMariaDBListed");
}

// On a real X server: the empty page, then the list page.
TEST(ServicesScreenOnDisplay, Painted) {
    // Fails at once on another platform plugin, such as offscreen; UnderXvfb at the end starts
    // these tests on an X server.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    auto model = plix::testing::modelOf({});
    ServicesScreen screen(*model, ServicesManager::shared());
    screen.resize(980, 600);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    plix::testing::saveScreenshot(screen, "ServicesScreenEmpty");
    model->setStoredServices({storedRecord("redis", "Cache", "6393"), storedRecord("mariadb", "Shop", "3312")});
    // Gives the list page time to be laid out and painted before the screenshot.
    QTest::qWait(100);
    EXPECT_FALSE(screen.showsEmptyPage());
    plix::testing::saveScreenshot(screen, "ServicesScreenList");
}

// The pane in the settings window: its entry, and its page made when it is chosen.
TEST(ServicesScreenOnDisplay, ThePaneOfTheSettingsWindow) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const SettingsPane pane = makeServicesSettingsPane();
    EXPECT_EQ(pane.identifier, "services");
    EXPECT_EQ(pane.title, "Services");
    EXPECT_EQ(pane.icon, "questionmark.app");
    EXPECT_EQ(pane.accessibilityText, "Services settings");
    SettingsPaneMakers panes = plix::testing::standInSettingsPanes();
    // The function itself is assigned, not its result, so the window content can call it when it
    // needs the pane.
    panes.services = makeServicesSettingsPane;
    QWidget window;
    window.resize(980, 600);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new SettingsWindowContent(&window, panes, [] { return false; });
    layout->addWidget(content);
    content->select("services");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The cast gives null for any page of another type, so the next check also proves that the
    // pane's maker built this one.
    auto* screen = qobject_cast<ServicesScreen*>(content->page("services"));
    ASSERT_NE(screen, nullptr);
    // The width comes from the pane's maker, which fixes it; the constructor sets none.
    EXPECT_EQ(screen->width(), 980);
    plix::testing::saveScreenshot(window, "SettingsWindowServices");
}

// The filter matches Painted and ThePaneOfTheSettingsWindow, which both demand the xcb platform; a
// test added to that suite is picked up by it too.
TEST(ServicesScreen, UnderXvfb) { plix::testing::runOnXvfb("ServicesScreenOnDisplay.*", 2); }

}  // namespace
}  // namespace plix
