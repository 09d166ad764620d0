// The services' list widgets on real widgets (offscreen): the tray popup's compact list and its log windows, the
// grouping of the settings page's list, its rows' indicators, the right-click menu per kind, and Start, Stop, Clone
// and Delete against a real Redis from the distribution, run as an unprivileged user.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "app/foundation/AppState.h"
#include "app/base/Paths.h"
#include "app/services/ExternalApp.h"
#include "app/services/ExtraService.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/views/ServiceLogWindow.h"
#include "app/services/views/ServiceRunControls.h"
#include "app/services/views/ServiceStatusDot.h"
#include "app/services/views/ServicesListPanel.h"
#include "app/services/views/ServicesListViews.h"
#include "app/services/views/ServicesPopoverView.h"
#include "app/services/views/tests/ServicesViewsFixture.h"
#include "tests/support/RootOnly.h"
#include "tests/support/UnprivilegedRun.h"
#include "app/api/InternalAPIServer.h"
#include "app/insights/tests/TestInsightsPipeline.h"
#include "app/services/tests/SharedServicesForTests.h"

using namespace plix;
using plix::testing::ShellLineService;
using plix::testing::storedRecord;
using plix::testing::waitUntil;

namespace {

// A list of the test's own, not the shared one with the web stack.
class OwnServices : public ServicesManager {
public:
    // Each instance begins with an empty list of its own, but is built from the same shared test
    // parts, whose hooks some tests replace for a while.
    OwnServices() : ServicesManager(plix::testing::sharedServicesParts().parts()) {}
};

// Stands for a service that is listed in the manager but asks not to be shown. The ServicesView
// test adds five services, this one among them, and expects four rows.
class HiddenService : public Service {
public:
    using Service::Service;
    bool isVisible() const override { return false; }
};

// Keeps the order and any duplicates of the records, so a comparison with a list of names also
// checks the order.
QStringList names(const QList<StoredService>& records) {
    QStringList list;
    for (const StoredService& record : records) list << record.name;
    return list;
}

}  // namespace

TEST(ServicesGrouping, CategoriesOrderAndTypesOutsideTheTable) {
    // The lookup is exact about capitals: "redis" falls under "Cache & Queue", while "Redis"
    // matches nothing and becomes its own category, just as "foo" does.
    const QList<std::pair<QString, QString>> table = {
        {"mysql", "Database"},
        {"mariadb", "Database"},
        {"postgresql", "Database"},
        {"mongodb", "Database"},
        {"redis", "Cache & Queue"},
        {"valkey", "Cache & Queue"},
        {"meilisearch", "Search"},
        {"typesense", "Search"},
        {"sorvan", "Broadcasting"},
        {"minio", "Storage"},
        {"rustfs", "Storage"},
        {"Redis", "Redis"},
        {"foo", "foo"},
    };
    for (const auto& [type, category] : table) EXPECT_EQ(serviceCategoryName(type), category) << type.toStdString();

    // The records are mixed on purpose. Valkey is stored before Redis and MySQL before Mongo, the
    // reverse of the alphabet, so a sort inside the groups would show in the result.
    const QList<StoredService> records = {
        storedRecord("foo", "Odd", "1"),       storedRecord("valkey", "Valkey", "2"),
        storedRecord("mysql", "MySQL", "3"),   storedRecord("minio", "Store", "4"),
        storedRecord("redis", "Redis", "5"),   storedRecord("mongodb", "Mongo", "6"),
        storedRecord("sorvan", "Sorvan", "7"), storedRecord("typesense", "Search", "8"),
    };
    QStringList order;
    // Each group becomes one string such as "Database: MySQL,Mongo", so a single comparison covers
    // the order of the groups, their members and the order of the members.
    for (const auto& group : serviceGroups(records)) order << group.first + ": " + names(group.second).join(",");
    // Groups by name, capitals before the lower-case type outside the table; each group in stored order.
    EXPECT_EQ(order, (QStringList{"Broadcasting: Sorvan", "Cache & Queue: Valkey,Redis", "Database: MySQL,Mongo",
                                  "Search: Search", "Storage: Store", "foo: Odd"}));
    EXPECT_TRUE(serviceGroups({}).isEmpty());
}

TEST(ServicesListPanel, CardsRowsDividersAndIndicators) {
    const StoredService first = storedRecord("redis", "Cache", "6379"),
                        second = storedRecord("valkey", "Queue", "6380"),
                        mongo = storedRecord("mongodb", "Docs", "27017"), odd = storedRecord("foo", "Odd", "9");
    // The two cache records are stored with the MongoDB one between them, so the panel has to
    // gather them into one card rather than follow the stored order.
    auto model = plix::testing::modelOf({odd, first, mongo, second});
    OwnServices manager;
    // A running object of the second record whose server runs and whose status is error; the first has none.
    auto* running = new ShellLineService(second, "exec sleep 600");
    manager.appendService(running);
    // Locals are destroyed in reverse order, so this guard runs after the panel is gone and while
    // the manager still exists, also when an ASSERT leaves the test early. The pid file is deleted
    // last, after the wait for the process to end.
    const auto stop = qScopeGuard([running] {
        running->stop();
        waitUntil([&] { return !running->process->isRunning(); }, 30000);
        running->deletePidFile();
    });
    running->start();
    // The start has to be complete before the status is overwritten on the next line. Otherwise
    // the change to active could arrive later and replace the error that the test sets by hand.
    ASSERT_TRUE(waitUntil([&] { return running->status() == ServiceStatus::active; }, 20000));
    running->setStatus(ServiceStatus::error);
    ServiceSelection selection;
    selection.setSelectedService(second);
    // Set before the panel is built, so the spinner has to come from the panel's first reading of
    // the model and not from a change it was told of.
    model->setUpdatingService(mongo);

    ServicesListPanel panel(selection, *model, manager);
    panel.resize(360, 500);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QStringList cards;
    for (ServicesGroupCard* card : panel.cards())
        cards << card->groupName() + "/" + QString::number(card->rows().size()) + "/" +
                     QString::number(card->dividerCount());
    // Each entry reads name/rows/dividers. Dividers stand only between rows, so two rows give
    // "2/1" and a single row gives "1/0".
    EXPECT_EQ(cards, (QStringList{"Cache & Queue/2/1", "Database/1/0", "foo/1/0"}));

    ServiceListRow* cache = panel.row(first.id);
    ServiceListRow* queue = panel.row(second.id);
    ServiceListRow* docs = panel.row(mongo.id);
    // Stops here if a row is missing, because the three pointers are dereferenced below.
    ASSERT_TRUE(cache && queue && docs);
    EXPECT_EQ(cache->detailText(), "v7.0 Port: 6379");
    EXPECT_FALSE(cache->isSelected());
    EXPECT_TRUE(queue->isSelected());
    // No running object: the dot without status; a running one in error: its live status, and "Stop".
    auto* cacheDot = qobject_cast<ServiceStatusDot*>(cache->statusIndicator());
    ASSERT_NE(cacheDot, nullptr);
    // An empty status is not the same as inactive: this record has no service object at all whose
    // status could be read.
    EXPECT_EQ(cacheDot->status(), std::nullopt);
    EXPECT_EQ(cache->runButton()->button()->text(), "Start");
    auto* queueDot = qobject_cast<ObservedServiceStatusDot*>(queue->statusIndicator());
    ASSERT_NE(queueDot, nullptr);
    EXPECT_EQ(queueDot->status(), ServiceStatus::error);
    // The exact comparison holds because QColor keeps alpha in 16 bits: 0.2 × 65535 is exactly
    // 13107, and 13107 / 65535 gives 0.2f back.
    EXPECT_EQ(queueDot->color().alphaF(), 0.2f) << "an error draws as a faint dot";
    EXPECT_EQ(queue->runButton()->button()->text(), "Stop");
    // There is no wait between this change and the next check, so the dot has to take the new
    // status within the call itself.
    running->setStatus(ServiceStatus::active);
    EXPECT_EQ(queueDot->status(), ServiceStatus::active) << "the dot follows the running object";
    // A record whose update runs: the spinner, and its Start is disabled.
    EXPECT_NE(qobject_cast<QProgressBar*>(docs->statusIndicator()), nullptr);
    EXPECT_FALSE(docs->runButton()->button()->isEnabled());
    plix::testing::saveScreenshot(panel, "ServicesListPanel");

    // A click selects; the panel rebuilds with the new selection.
    QTest::mouseClick(cache, Qt::LeftButton, {}, QPoint(4, 4));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return selection.selectedService() && selection.selectedService()->id == first.id; }));
    // The row is looked up by id on each pass, with a null check, because a rebuild can replace
    // the row widgets. The pointers cache, queue and docs taken above are not used again after the
    // click.
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.row(first.id) && panel.row(first.id)->isSelected(); }));
    // With no update running, the MongoDB row goes back from the spinner to a dot. The row is
    // again fetched from the panel by its id.
    model->setUpdatingService(std::nullopt);
    EXPECT_NE(qobject_cast<ServiceStatusDot*>(panel.row(mongo.id)->statusIndicator()), nullptr);
}

// "localhost" reaches the first MySQL-family record added until another is marked; the list's badge and the
// menu's tick follow the mark, kept in the user defaults, and a deleted mark falls back to the first again.
TEST(ServicesListPanel, TheServerLocalhostReachesIsMarkedAndCanBeChosen) {
    // The mark is kept in the user defaults, outside the model and the manager, so one left behind
    // would decide the first badge. It is removed here and again at the end of the test.
    platform::UserDefaults::standard().remove(localhostMysqlDefaultsKey);
    const StoredService cache = storedRecord("redis", "Cache", "6379"),
                        first = storedRecord("mariadb", "Maria", "3306"),
                        pg = storedRecord("postgresql", "Postgres", "5432"),
                        second = storedRecord("mysql", "MySQL", "3307");
    // An empty mark means that nothing was chosen. Redis and PostgreSQL are not in the MySQL
    // family, so this list has no answer; in the next one the MariaDB record wins because it comes
    // before the MySQL one.
    EXPECT_EQ(localhostMysqlService({cache, pg}, QString()), std::nullopt);
    EXPECT_EQ(localhostMysqlService({cache, first, pg, second}, QString())->id, first.id);
    EXPECT_EQ(localhostMysqlService({cache, first, second}, second.idText())->id, second.id);
    EXPECT_EQ(localhostMysqlService({first, second}, pg.idText())->id, first.id) << "a mark on no MySQL record";
    EXPECT_EQ(localhostMysqlService({second}, first.idText())->id, second.id) << "the marked record is gone";

    auto model = plix::testing::modelOf({cache, first, pg, second});
    OwnServices manager;
    ServiceSelection selection;
    ServicesListPanel panel(selection, *model, manager);
    panel.resize(360, 500);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Reads the badges afresh on each call, fetching every row by id, so the result holds even if
    // the panel has replaced its rows in between.
    const auto badged = [&] {
        QStringList names;
        for (const StoredService& record : {cache, first, pg, second}) {
            if (panel.row(record.id)->findChild<QLabel*>("localhostBadge")) names << record.name;
        }
        return names;
    };
    EXPECT_EQ(badged(), QStringList{"Maria"});
    // The menu is returned together with its action so that it lives as long as the caller uses
    // the action. Callers either keep both, as with firstMenu and firstUse, or read the action
    // within the same expression, before the temporary pair is destroyed.
    const auto entry = [&](const StoredService& record) {
        auto menu = std::make_unique<ServiceContextMenu>(record, selection, *model, manager);
        QAction* use = menu->entry("Use for localhost");
        return std::pair{std::move(menu), use};
    };
    // The entry is left out altogether for types outside the MySQL family, rather than shown
    // disabled.
    EXPECT_EQ(entry(cache).second, nullptr);
    EXPECT_EQ(entry(pg).second, nullptr);
    auto [firstMenu, firstUse] = entry(first);
    ASSERT_NE(firstUse, nullptr);
    EXPECT_TRUE(firstUse->isChecked());
    EXPECT_FALSE(firstUse->isEnabled()) << "the chosen one stays chosen until another is";
    auto [secondMenu, secondUse] = entry(second);
    ASSERT_NE(secondUse, nullptr);
    EXPECT_FALSE(secondUse->isChecked());
    // Counts the manager's signal, which tells a real change of the mark from a repeated one: the
    // trigger below raises it to 1, and marking the same record again has to leave it there.
    int changes = 0;
    QObject::connect(&manager, &ServicesManager::localhostMysqlServiceChanged, [&] { ++changes; });
    // The whole path runs within this call: the action stores the second record's id in the user
    // defaults, the manager signals once and the panel moves the badge from Maria to MySQL. The
    // checks below do not wait for any of it.
    secondUse->trigger();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(platform::UserDefaults::standard().string(localhostMysqlDefaultsKey), second.idText());
    EXPECT_EQ(badged(), QStringList{"MySQL"});
    // Lets pending layout and paint events run, so that the saved picture shows the badge in its
    // new place.
    QTest::qWait(100);
    plix::testing::saveScreenshot(panel, "ServicesListPanelLocalhost");
    manager.markLocalhostMysqlService(second.id);
    EXPECT_EQ(changes, 1) << "marking the marked one again changes nothing";
    EXPECT_TRUE(entry(second).second->isChecked());
    platform::UserDefaults::standard().remove(localhostMysqlDefaultsKey);
}

namespace {

// A listed service whose starts are counted and refused, as one whose port another account holds.
class RefusedService : public ExtraService {
public:
    using ExtraService::ExtraService;
    // The base class's start is not called, so no server is launched. The call only leaves its
    // traces: the count goes up and the error is set with its reason, both before it returns.
    void start() override {
        ++starts;
        setStatus(ServiceStatus::error, reason);
    }
    int starts = 0;
    QString reason = QStringLiteral("Port 3307 is in use by another account");
};

}  // namespace

// A listed service that was refused its start: the list's row and the popup's row say why under the port and offer
// Start, which starts that service again; once it runs they offer Stop and the reason goes.
TEST(ServiceRows, ARefusedStartIsSaidAndOffersStart) {
    const StoredService maria = storedRecord("mariadb", "MariaDB", "3307");
    auto model = plix::testing::modelOf({maria});
    OwnServices manager;
    auto* listed = new RefusedService(maria);
    // Refused before it is listed and before any row exists, so the rows have to read the present
    // status and reason when they are built. This is start number 1.
    listed->start();
    manager.appendService(listed);
    ServiceSelection selection;
    ServiceListRow row(maria, false, selection, manager, *model);
    ServicesPopoverRow popover(maria, manager, *model);
    row.resize(360, 80);
    row.show();
    popover.resize(300, 60);
    popover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    auto* popoverButton = qobject_cast<ServiceRunButton*>(popover.runButton());
    ASSERT_NE(popoverButton, nullptr);
    // The settings row and the popup row are separate widgets, but both have to give the refusal
    // in a label with the same object name, which is how findChild reaches it.
    for (QWidget* shown : {static_cast<QWidget*>(&row), static_cast<QWidget*>(&popover)}) {
        auto* refusal = shown->findChild<QLabel*>("ServiceRefusal");
        ASSERT_NE(refusal, nullptr);
        EXPECT_EQ(refusal->text(), "Port 3307 is in use by another account");
        // isVisibleTo asks whether the label would show if the given row did. The answer does not
        // depend on whether the window system has already exposed the popup row, which is not
        // waited for above.
        EXPECT_TRUE(refusal->isVisibleTo(shown));
    }
    EXPECT_EQ(row.runButton()->button()->text(), "Start");
    EXPECT_EQ(popoverButton->button()->text(), "Start");
    plix::testing::saveScreenshot(row, "ServiceRowRefusedStart");

    QTest::mouseClick(popoverButton->button(), Qt::LeftButton);
    // The first start was the direct call before listing, so a count of 2 means that the click
    // reached this very object.
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed->starts == 2; }));
    EXPECT_EQ(manager.services().size(), 1) << "the listed service is started again, no second one is made";

    // Set without a reason, which also clears the old one. The object has no process here, so the
    // change to Stop follows from the active status alone.
    listed->setStatus(ServiceStatus::active);
    EXPECT_EQ(row.runButton()->button()->text(), "Stop");
    EXPECT_EQ(popoverButton->button()->text(), "Stop");
    EXPECT_FALSE(row.findChild<QLabel*>("ServiceRefusal")->isVisibleTo(&row));
}

// A listed server that ended with an error soon after its start is not running: its rows offer Start, not Stop,
// and say why in its own words, shown as text and never as markup; Start runs that service again. One whose
// process runs shows Stop whatever its status says.
TEST(ServiceRows, AServerThatEndedWithAnErrorOffersStartAndSaysWhy) {
    const StoredService maria = storedRecord("mariadb", "MariaDB", "3308");
    const StoredService redis = storedRecord("redis", "Redis", "6391");
    auto model = plix::testing::modelOf({maria, redis});
    OwnServices manager;
    // The line writes to the error output and ends with status 1. The <b> in it is there to show
    // whether the label would take a server's words as markup.
    auto* ended = new ShellLineService(maria, "echo '[ERROR] <b>mariadbd</b>: run as root refused' >&2; exit 1");
    // exec puts sleep in the place of the shell, so stopping the service ends sleep itself and
    // leaves no child behind.
    auto* running = new ShellLineService(redis, "exec sleep 600");
    manager.appendService(ended);
    manager.appendService(running);
    // Covers both services, since a click below launches the first one a second time. Being
    // declared before the rows, the guard runs after they are destroyed and before the manager is.
    const auto stop = qScopeGuard([&] {
        for (Service* service : {static_cast<Service*>(ended), static_cast<Service*>(running)}) {
            service->stop();
            waitUntil([&] { return !service->process->isRunning(); }, 30000);
            service->deletePidFile();
        }
    });
    // Both are started before the rows exist, and the first may fail before or after its rows are
    // built. The rows have to end up the same in either case, which is why the checks come after a
    // wait.
    ended->start();
    running->start();
    ServiceSelection selection;
    ServiceListRow row(maria, false, selection, manager, *model);
    ServiceListRow runningRow(redis, false, selection, manager, *model);
    ServicesPopoverRow popover(maria, manager, *model);
    for (QWidget* shown :
         {static_cast<QWidget*>(&row), static_cast<QWidget*>(&runningRow), static_cast<QWidget*>(&popover)}) {
        shown->resize(360, 80);
        shown->show();
    }
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover));
    // Both conditions are needed. The error status alone is not enough for Start to be offered,
    // because a service in error whose process still runs shows Stop, as the end of this test
    // checks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended->status() == ServiceStatus::error && !ended->isStarted(); }, 20000));
    // The reason is made of the exit status, here 1, and the line the server wrote to its error
    // output, set in curly quotes and without the line break that echo adds.
    const QString why =
        QStringLiteral("Stopped with exit status 1: \u201c[ERROR] <b>mariadbd</b>: run as root refused\u201d");
    EXPECT_EQ(ended->statusReason(), why);
    auto* popoverButton = qobject_cast<ServiceRunButton*>(popover.runButton());
    ASSERT_NE(popoverButton, nullptr);
    EXPECT_EQ(row.runButton()->button()->text(), "Start");
    EXPECT_EQ(popoverButton->button()->text(), "Start");
    for (QWidget* shown : {static_cast<QWidget*>(&row), static_cast<QWidget*>(&popover)}) {
        auto* reason = shown->findChild<QLabel*>("ServiceRefusal");
        ASSERT_NE(reason, nullptr);
        EXPECT_EQ(reason->text(), why);
        // The text check above would pass either way, since text() returns the string with its
        // tags in any format. QLabel's default format guesses, and would draw <b> as bold type, so
        // the format has to be checked too.
        EXPECT_EQ(reason->textFormat(), Qt::PlainText);
        EXPECT_TRUE(reason->isVisibleTo(shown));
    }
    // The Start that replaced Stop shows, beside the reason.
    EXPECT_TRUE(QTest::qWaitFor([&] { return row.runButton()->button()->isVisible(); }));
    plix::testing::saveScreenshot(row, "ServiceRowEndedWithAnError");

    QTest::mouseClick(row.runButton()->button(), Qt::LeftButton);
    // launchCommand was asked once by the start above and once by the click, on the same object.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended->launches == 2; }));
    EXPECT_EQ(manager.services().size(), 2) << "the listed service is started again, no second one is made";

    // Waits for the start to finish first, so that no late change to active can replace the error
    // set on the next line.
    ASSERT_TRUE(QTest::qWaitFor([&] { return running->status() == ServiceStatus::active; }, 20000));
    // Here only the status says error while sleep goes on running. The row has to follow the
    // process and keep Stop, and no refusal is shown.
    running->setStatus(ServiceStatus::error);
    EXPECT_EQ(runningRow.runButton()->button()->text(), "Stop");
    EXPECT_FALSE(runningRow.findChild<QLabel*>("ServiceRefusal")->isVisibleTo(&runningRow));
}

TEST(ServicesListPanel, ASelectionFarDownIsCentredAndClearingItDoesNotScroll) {
    // Forty records of one type make a single long card, far taller than the panel's 300 pixels,
    // so a row near the end can only be seen by scrolling.
    QList<StoredService> records;
    for (int i = 0; i < 40; ++i)
        records << storedRecord("redis", QString("Cache %1").arg(i, 2, 10, QChar('0')), QString::number(7000 + i));
    auto model = plix::testing::modelOf(records);
    OwnServices manager;
    ServiceSelection selection;
    ServicesListPanel panel(selection, *model, manager);
    panel.resize(360, 300);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QScrollBar* bar = panel.scrollArea()->verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);
    // Index 30 is "Cache 30" on port 7030. It has enough rows above and below it to be brought to
    // the middle, which the first or the last row could not be.
    selection.setSelectedService(records[30]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() > 0; }));
    ServiceListRow* row = panel.row(records[30].id);
    // The row's centre is translated into the viewport's coordinates, so y is measured from the
    // top of the visible part and not from the top of the whole list. One row height of difference
    // is allowed.
    const QPoint centre = row->mapTo(panel.scrollArea()->viewport(), row->rect().center());
    EXPECT_NEAR(centre.y(), panel.scrollArea()->viewport()->height() / 2, row->height());
    const int scrolled = bar->value();
    selection.setSelectedService(std::nullopt);
    // Gives a scroll that was put off to a later event the chance to happen, so that the unchanged
    // value below means something.
    QTest::qWait(50);
    EXPECT_EQ(bar->value(), scrolled);
}

TEST(StatusDots, ColoursAndSymbols) {
    // The tests need no exact colours, only these three classes. faint takes in whatever is
    // neither clearly green nor clearly red.
    enum Tone { faint, green, red };
    struct Case {
        // Empty stands for a record without a running object, which has to look like a stopped
        // service.
        std::optional<ServiceStatus> status;
        // Passed on as the dot's second argument. In the cases below, a symbol is expected exactly
        // where this is true; elsewhere the symbol is empty and only the colour tells.
        bool dwc;
        ServiceStatusDot::Look look;
        QString symbol;
        Tone tone;
    };
    // In the popup's list a failed service is drawn as an error, not in the grey of a stopped one; the settings
    // cards keep the faint dot.
    const QList<Case> cases = {
        {ServiceStatus::active, false, ServiceStatusDot::Look::card, "", green},
        {ServiceStatus::error, false, ServiceStatusDot::Look::card, "", faint},
        {ServiceStatus::error, false, ServiceStatusDot::Look::list, "", red},
        {ServiceStatus::inactive, false, ServiceStatusDot::Look::list, "", faint},
        {std::nullopt, false, ServiceStatusDot::Look::card, "", faint},
        {ServiceStatus::active, true, ServiceStatusDot::Look::card, "checkmark.circle.fill", green},
        {ServiceStatus::inactive, true, ServiceStatusDot::Look::card, "x.circle", faint},
        {ServiceStatus::active, true, ServiceStatusDot::Look::list, "checkmark.circle", faint},
        {ServiceStatus::inactive, true, ServiceStatusDot::Look::list, "x.circle", faint},
        {ServiceStatus::error, true, ServiceStatusDot::Look::list, "exclamationmark.triangle", red},
        {ServiceStatus::error, true, ServiceStatusDot::Look::card, "x.circle", faint},
    };
    for (const Case& c : cases) {
        ServiceStatusDot dot(c.status, c.dwc, c.look);
        EXPECT_EQ(dot.symbol(), c.symbol);
        const QColor color = dot.color();
        // Only the red and green parts are looked at, not alpha. Red 50 with green 200 counts as
        // green, red 220 with green 50 as red, and a grey of 128 in each part passes neither test
        // and is faint.
        const Tone tone = color.green() > 150 && color.red() < 100   ? green
                          : color.red() > 200 && color.green() < 100 ? red
                                                                     : faint;
        EXPECT_EQ(tone, c.tone) << color.name().toStdString() << " for symbol " << c.symbol.toStdString();
    }
}

TEST(ServicesView, ListedRowsConnectButtonsInternalApiRowAndOneLogWindowPerTitle) {
    OwnServices manager;
    auto* nginx = new Service("Nginx");
    manager.appendService(nginx);
    manager.appendService(new HiddenService("Hidden"));
    manager.appendService(new ExtraService(storedRecord("redis", "Cache", "6379")));
    manager.appendService(new ExtraService(storedRecord("meilisearch", "Search", "7700")));
    // A second service named Cache, of another type than the first. The name is shared on purpose:
    // the log windows further down are told apart by their title.
    manager.appendService(new ExtraService(storedRecord("mysql", "Cache", "3306")));
    AppState& state = AppState::shared();
    // AppState is shared by the whole process, so the key's state is set rather than assumed. The
    // test lets the key go again at its end.
    state.setOptionKeyPressed(false);
    InternalAPIServer api(plix::testing::unreadInsightsPipeline(), nullptr);
    ServicesView view(manager, state, api);
    view.resize(300, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QStringList rows;
    // A row is written with "+connect" if it has that button. Redis and MySQL have it, Meilisearch
    // and the plain Nginx service do not, and the hidden service gives no row.
    for (ServiceView* row : view.rows()) rows << row->title() + (row->connectButton() ? "+connect" : "");
    EXPECT_EQ(rows, (QStringList{"Nginx", "Cache+connect", "Search", "Cache+connect"}));
    EXPECT_EQ(view.internalApiRow(), nullptr);
    EXPECT_EQ(view.rows()[1]->connectButton()->toolTip(), "Connect");
    EXPECT_EQ(view.rows()[1]->connectButton()->focusPolicy(), Qt::NoFocus);
    // The row for the internal API exists as soon as this call returns, while its showing is
    // waited for below. It is not counted in rows(), which stays at 4.
    state.setOptionKeyPressed(true);
    ASSERT_NE(view.internalApiRow(), nullptr);
    EXPECT_EQ(view.rows().size(), 4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.internalApiRow()->isVisible(); }));
    plix::testing::saveScreenshot(view, "ServicesView");

    // Two presses of the logs button: one window, the second press brings it forward.
    nginx->setLogs("first line\n");
    QTest::mouseClick(view.rows()[0]->logsButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return findWindowTitled("Nginx logs") != nullptr; }));
    QWidget* window = findWindowTitled("Nginx logs");
    QTest::mouseClick(view.rows()[0]->logsButton(), Qt::LeftButton);
    // A wrongly opened second window might appear only after some events, so they are given time
    // to run before the windows are counted.
    QTest::qWait(20);
    // Adds 1 for each visible top-level window with the title. Hidden ones are left out, so only
    // windows that a user would see count.
    int open = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        open += widget->isVisible() && widget->windowTitle() == "Nginx logs";
    EXPECT_EQ(open, 1);
    EXPECT_EQ(findWindowTitled("Nginx logs"), window);
    auto* logs = qobject_cast<ServiceLogWindow*>(window);
    ASSERT_NE(logs, nullptr);
    EXPECT_EQ(logs->text(), "first line\n");
    nginx->appendLogs("second line\n");
    EXPECT_EQ(logs->text(), "first line\nsecond line\n") << "the window follows the log";
    EXPECT_GE(window->minimumWidth(), 1000);
    // The two services named Cache share one window.
    QTest::mouseClick(view.rows()[1]->logsButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return findWindowTitled("Cache logs") != nullptr; }));
    QWidget* cacheWindow = findWindowTitled("Cache logs");
    QTest::mouseClick(view.rows()[3]->logsButton(), Qt::LeftButton);
    QTest::qWait(20);
    // Rows 1 and 3 are the Redis and the MySQL service. Pressing the second one's button has to
    // find the window already titled "Cache logs", so the pointer stays the same.
    EXPECT_EQ(findWindowTitled("Cache logs"), cacheWindow);
    QTest::mouseClick(view.internalApiRow()->logsButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([] { return findWindowTitled("Internal API logs") != nullptr; }));
    // The log windows are top-level windows of their own and are looked up by title, so one left
    // open could be found by a later test.
    for (const char* title : {"Nginx logs", "Cache logs", "Internal API logs"}) findWindowTitled(title)->close();
    state.setOptionKeyPressed(false);
    EXPECT_EQ(view.internalApiRow(), nullptr);
}

TEST(ServiceView, AReasonOfTheStatusIsShownInRedUnderTheNameAndGoesWithIt) {
    // The service is declared before the row that watches it, so the row is destroyed first.
    Service web(QStringLiteral("Nginx"));
    ServiceView row(&web);
    auto* reason = row.findChild<QLabel*>(QStringLiteral("ServiceStatusReason"));
    ASSERT_NE(reason, nullptr);
    // The row is never shown in this test, so isVisible would be false for its children in any
    // case. isHidden tells whether the label itself was hidden.
    EXPECT_TRUE(reason->isHidden());
    web.setStatus(ServiceStatus::error, QStringLiteral("Nginx is run by another account on this computer"));
    EXPECT_EQ(row.line(), "Nginx: error (Nginx is run by another account on this computer)");
    EXPECT_FALSE(reason->isHidden());
    EXPECT_EQ(reason->text(), "Nginx is run by another account on this computer");
    // A status set without a reason drops the earlier one, so both the text in brackets and the
    // label have to go.
    web.setStatus(ServiceStatus::active);
    EXPECT_EQ(row.line(), "Nginx: active");
    EXPECT_TRUE(reason->isHidden());
}

TEST(ExtraServiceEmptyView, AddServiceFlipsTheBoundFlag) {
    // The view does not hold the flag but reads and writes it through the two functions. They
    // refer to this local, which is therefore declared before the view and outlives it.
    bool showing = false;
    ExtraServiceEmptyView view({[&] { return showing; }, [&](bool value) { showing = value; }});
    view.resize(700, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* add = view.findChild<QPushButton*>("addServiceButton");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->text(), "Add Service");
    plix::testing::saveScreenshot(view, "ExtraServiceEmptyView");
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return showing; }));
    // The button flips the value it reads instead of setting true: the first click took the flag
    // from false to true, and this one takes it back.
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !showing; }));
}

TEST(ServiceContextMenu, EntriesPerKind) {
    const StoredService redis = storedRecord("redis", "Cache", "6379"), minio = storedRecord("minio", "Store", "9000"),
                        sorvan = storedRecord("sorvan", "Sockets", "8080"),
                        meili = storedRecord("meilisearch", "Search", "7700"), odd = storedRecord("foo", "Odd", "1");
    auto model = plix::testing::modelOf({redis, minio, sorvan, meili, odd});
    OwnServices manager;
    ServiceSelection selection;
    // A "-" stands for a separator, so the comparison also fixes how the entries are grouped. All
    // five kinds share this beginning and differ only in what follows.
    const QString head = "Edit…,-,Open data directory,Open binaries directory,-,Clone";
    const QList<std::pair<StoredService, QString>> cases = {
        {redis, head + ",Symlink,-,Copy Connection URL,-,Force Quit,-,Delete"},
        {minio, head + ",Symlink,-,Force Quit,-,Delete"},
        {meili, head + ",Symlink,-,Force Quit,-,Delete"},
        {sorvan, head + ",-,Update,-,Force Quit,-,Delete"},
        // No kind: the switch is there (reading off), nothing needs a service object.
        {odd, head + ",Symlink,-,Force Quit,-,Delete"},
    };
    // The menu is built anew for each record. Of these five, only Redis offers a connection URL,
    // and only sorvan has Update in place of Symlink.
    for (const auto& [record, expected] : cases)
        EXPECT_EQ(ServiceContextMenu(record, selection, *model, manager).entryTexts().join(","), expected)
            << record.type.rawValue.toStdString();

    // The switch reads the links in the bin folder, and sets them.
    ServiceContextMenu menu(redis, selection, *model, manager);
    QAction* symlink = menu.entry("Symlink");
    ASSERT_NE(symlink, nullptr);
    EXPECT_FALSE(symlink->isChecked());
    QStringList opened;
    // Replaces the global function that opens addresses, so the two entries are recorded and
    // nothing is opened on the desktop. The lambda refers to the local list, so the hook is reset
    // right after the two triggers.
    serviceAddressOpener = [&](const QString& address) { opened << address; };
    menu.entry("Open data directory")->trigger();
    menu.entry("Open binaries directory")->trigger();
    serviceAddressOpener = nullptr;
    // The data directory is the record's own configPath, while the binaries directory is made of
    // type and version: a redis record with the fixture's default version gives
    // services/redis/7.0.
    EXPECT_EQ(opened, (QStringList{QUrl::fromLocalFile(redis.configPath()).toString(),
                                   QUrl::fromLocalFile(sharedPlixFolder() + "services/redis/7.0").toString()}));
    EXPECT_TRUE(QFileInfo(sharedPlixFolder() + "services/redis").isDir()) << "the parents of the build folder are made";
    menu.entry("Copy Connection URL")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), redis.connectionURL());
    // Force Quit without a running object does nothing.
    menu.forceQuit();
    EXPECT_TRUE(manager.services().isEmpty());
}

// The password a database client is opened without goes on the session's clipboard, marked as a secret for the
// clipboard's histories.
TEST(DatabaseClient, ThePasswordGoesOnTheClipboardMarkedAsASecret) {
    ASSERT_TRUE(copyPasswordToClipboard(QStringLiteral("s3cr:t@pw")));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), QStringLiteral("s3cr:t@pw"));
    EXPECT_EQ(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    // The notice names the account and address the password belongs to, here root on port 3306, so
    // that it can be matched to the prompt it is meant for.
    EXPECT_EQ(TablePlus::passwordNotice(QStringLiteral("root"), QStringLiteral("3306"), true),
              QStringLiteral("The password of root@127.0.0.1:3306 is on the clipboard for 45 seconds: paste it when "
                             "TablePlus asks for it."));
    QGuiApplication::clipboard()->clear();

    // After its time the password is cleared from the clipboard, unless something else was put there meanwhile.
    const auto lifetime = std::exchange(passwordClipboardLifetime, std::chrono::milliseconds(50));
    // The lifetime is now 50 milliseconds, so the clearing can be waited for. The old value is
    // kept and put back at the end, because the setting is global.
    ASSERT_TRUE(copyPasswordToClipboard(QStringLiteral("s3cr:t@pw")));
    ASSERT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text().isEmpty(); }));
    ASSERT_TRUE(copyPasswordToClipboard(QStringLiteral("s3cr:t@pw")));
    QGuiApplication::clipboard()->setText(QStringLiteral("copied after"));
    // Four times the shortened lifetime, so the clearing that the last copy planned has come due.
    // It has to notice that the clipboard now holds another text and leave that alone.
    QTest::qWait(200);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("copied after"));
    passwordClipboardLifetime = lifetime;
    QGuiApplication::clipboard()->clear();
}

TEST(ServiceContextMenu, CloneOfAPortWithNoHigherPortStoresNothing) {
    // 65535 is the highest port there is, so the search has nothing after it. "port" is not a
    // number and gives no starting point. Both have to end in the same alert.
    const StoredService top = storedRecord("redis", "Top", "65535"), bad = storedRecord("redis", "Bad", "port");
    auto model = plix::testing::modelOf({top});
    OwnServices manager;
    ServiceSelection selection;
    QStringList alerts;
    // Collects the alerts in place of a dialog that would wait for a person, and answers each with
    // the button at index 0.
    plix::testing::sharedServicesParts().presentAlert = [&](const ServiceAlert& alert) {
        alerts << alert.messageText + ": " + alert.informativeText;
        return 0;
    };
    ServiceContextMenu(top, selection, *model, manager).clone();
    ServiceContextMenu(bad, selection, *model, manager).clone();
    // The hook belongs to the shared test parts and refers to this test's local list, so it has to
    // be reset before that list is gone.
    plix::testing::sharedServicesParts().presentAlert = nullptr;
    const QString text = "Failed to Clone Service: Could not find an available port for the cloned service.";
    EXPECT_EQ(alerts, (QStringList{text, text}));
    // Only Top was stored from the start; Bad was never in the model. A count of 1 shows that
    // neither attempt left a half-made record.
    EXPECT_EQ(model->storedServices().size(), 1);
}

// Start, Stop, Clone and Delete from the rows and their menu, on the distribution's Redis. Redis would run as root,
// but the application never is: as root the test runs again as "nobody".
TEST(ServiceRowsOnRealRedis, StartStopCloneAndDelete) {
    // True means that the test has been run in the other process under the unprivileged account,
    // so this one has nothing more to do.
    if (plix::testing::rerunAsUnprivilegedUser()) return;
    if (!plix::testing::hasDistributionBuild("redis"))
        PLIX_SKIP_ROOT_ONLY() << "redis-server is needed (scripts/install-deps.sh)";
    const quint16 port = plix::testing::freeLoopbackPort();
    StoredService redis = storedRecord("redis", "Cache", QString::number(port));
    // A stopped record on the next port: a clone must not take it, though nothing listens there.
    const StoredService parked = storedRecord("redis", "Parked", QString::number(port + 1));
    // The distribution's build has to be in the record's install folder before Start is pressed,
    // because the server is launched from there.
    ASSERT_TRUE(plix::testing::linkDistributionBuild("redis", redis.installPath().toStdString()));
    auto model = plix::testing::modelOf({redis, parked});
    ServicesManager& manager = ServicesManager::shared();
    // From here on real servers run under the shared manager. The guard ends them even if an
    // ASSERT returns early, and it runs after the panel is destroyed.
    const auto stopServers = plix::testing::stopExtraServicesOnExit(manager);
    ServiceSelection selection;
    ServicesListPanel panel(selection, *model, manager);
    panel.resize(360, 400);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    // Start: the row turns to Stop once the service is listed, and the server answers.
    QTest::mouseClick(panel.row(redis.id)->runButton()->button(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.row(redis.id)->runButton()->button()->text() == "Stop"; }));
    // The text Stop only says that the service is listed, while the reply PONG proves that the
    // server accepts the record's password. If it never answers, the service's log is added to the
    // failure.
    ASSERT_TRUE(plix::testing::answersPing(redis, redis.port))
        << manager.firstServiceWithPid(redis.idText())->logs().toStdString();
    ExtraService* running = runningObject(manager, redis);
    ASSERT_NE(running, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return running->status() == ServiceStatus::active; }));
    plix::testing::saveScreenshot(panel, "ServicesListPanelRunning");

    // Clone while it runs: on the first port after it that no record takes and nothing listens on.
    QSet<std::uint16_t> taken{std::uint16_t(port), std::uint16_t(port + 1)};
    // Worked out before cloning, while the port is still free. With Cache on 40000 and Parked on
    // 40001, both ports are taken, so the search that starts at 40001 can give 40002 at the
    // earliest.
    const std::optional<std::uint16_t> expected = firstFreeLocalPort(port + 1, 100, taken);
    ASSERT_TRUE(expected);
    ServiceContextMenu(redis, selection, *model, manager).clone();
    // The selection moves to the clone once it is made, and that is the sign waited for. The time
    // allowed is long because the source is stopped for the copy and both servers are started.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return selection.selectedService() && selection.selectedService()->name == "Cache (clone)"; }, 60000));
    // A copy, because the selection changes later while the clone's id, port and name are needed
    // to the end of the test.
    const StoredService clone = *selection.selectedService();
    EXPECT_EQ(clone.port, QString::number(*expected));
    EXPECT_TRUE(plix::testing::answersPing(clone, clone.port));
    EXPECT_TRUE(plix::testing::answersPing(redis, redis.port)) << "the source runs again after the copy";
    EXPECT_EQ(model->storedServices().size(), 3);

    // Force Quit of the clone: its server ends and it leaves the list.
    ServiceContextMenu(clone, selection, *model, manager).forceQuit();
    // The clone leaves the manager's list before forceQuit returns, but its process may take
    // longer to end. That is why the port is waited for on the next line and the list is not.
    EXPECT_EQ(manager.firstServiceWithPid(clone.idText()), nullptr);
    EXPECT_TRUE(waitUntil([&] { return isLocalPortFree(std::uint16_t(clone.port.toUInt())); }, 30000));

    // Stop from the row: the server goes, the row shows Start.
    QTest::mouseClick(panel.row(redis.id)->runButton()->button(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.row(redis.id)->runButton()->button()->text() == "Start"; }));
    EXPECT_TRUE(waitUntil([&] { return isLocalPortFree(port); }, 30000));

    // Delete answered Cancel keeps the record and clears the selection; then Delete removes it and its folders.
    const QString cloneFolder = Paths::shared().baseDir + "/config/services/" + clone.idText() + "/";
    // Force Quit ended only the clone's server. Its record and folder are still there, which the
    // two deletions below depend on.
    ASSERT_TRUE(QFileInfo::exists(cloneFolder));
    QStringList asked;
    // The alert's handler refers to this variable, so changing it later changes the reply without
    // a new handler: 1 is Cancel, 0 is Delete.
    int answer = 1;
    plix::testing::sharedServicesParts().presentAlert = [&](const ServiceAlert& alert) {
        asked << alert.messageText;
        return answer;
    };
    ServiceContextMenu(clone, selection, *model, manager).deleteService();
    EXPECT_EQ(asked, (QStringList{"Are you sure you want to delete the service \"Cache (clone)\"?"}));
    EXPECT_EQ(selection.selectedService(), std::nullopt);
    EXPECT_EQ(model->storedServices().size(), 3);
    EXPECT_TRUE(QFileInfo::exists(cloneFolder));
    answer = 0;
    // The cancelled attempt cleared the selection. It is set again so that the next check shows
    // that a real deletion clears it too.
    selection.setSelectedService(clone);
    ServiceContextMenu(clone, selection, *model, manager).deleteService();
    plix::testing::sharedServicesParts().presentAlert = nullptr;
    EXPECT_EQ(selection.selectedService(), std::nullopt);
    // The clone is gone, and the two records that were there at the start remain in their stored
    // order.
    EXPECT_EQ(names(model->storedServices()), (QStringList{"Cache", "Parked"}));
    EXPECT_EQ(panel.row(clone.id), nullptr);
    EXPECT_FALSE(QFileInfo::exists(cloneFolder));
    EXPECT_TRUE(QFileInfo::exists(Paths::shared().baseDir + "/config/services/" + redis.idText()))
        << "only the record's own folders go";
}
