// The edit sheet on the distribution's Redis: a new port restarts the server there, a port of another record is
// refused with the sheet kept, Close discards the edits.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>

#include "app/services/ExtraService.h"
#include "app/services/views/ServiceEditSheetView.h"
#include "app/services/views/tests/ServicesViewsFixture.h"
#include "tests/support/RootOnly.h"
#include "tests/support/UnprivilegedRun.h"
#include "tests/support/XvfbChild.h"

namespace plix {
namespace {

using plix::testing::storedRecord;

TEST(ServiceEditSheet, FieldsPlaceholdersFilterAndSaveButton) {
    const StoredService record = storedRecord("postgresql", "Main", "5432");
    auto model = plix::testing::modelOf({record});
    model->setEditingService(record);
    ServiceEditSheetView sheet(*model);
    sheet.show();
    EXPECT_EQ(sheet.nameField()->text(), "Main");
    EXPECT_EQ(sheet.portField()->text(), "5432");
    // The same placeholders whatever the kind.
    EXPECT_EQ(sheet.nameField()->placeholderText(), "MySQL");
    EXPECT_EQ(sheet.portField()->placeholderText(), "3306");
    QTest::keyClicks(sheet.portField(), "a1");
    EXPECT_EQ(model->port(), "54321");
    sheet.portField()->clear();
    QTest::keyClicks(sheet.portField(), "x");
    EXPECT_EQ(model->port(), "");
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    QTest::keyClicks(sheet.portField(), "5433");
    EXPECT_TRUE(sheet.saveButton()->isEnabled());
    sheet.nameField()->selectAll();
    QTest::keyClick(sheet.nameField(), Qt::Key_Backspace);
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    // Neither Return nor Escape acts.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet.isVisible());
}

// Redis would run as root, but the application never is: as root the test runs again as "nobody".
TEST(ServiceEditSheetOnRealRedis, NewPortRestartsTakenPortRefusedCloseDiscards) {
    if (plix::testing::rerunAsUnprivilegedUser()) return;
    if (!plix::testing::hasDistributionBuild("redis"))
        PLIX_SKIP_ROOT_ONLY() << "redis-server is needed (scripts/install-deps.sh)";
    const quint16 port = plix::testing::freeLoopbackPort();
    const StoredService redis = storedRecord("redis", "Cache", QString::number(port));
    const StoredService parked = storedRecord("redis", "Parked", QString::number(plix::testing::freeLoopbackPort()));
    ASSERT_TRUE(plix::testing::linkDistributionBuild("redis", redis.installPath().toStdString()));
    auto model = plix::testing::modelOf({redis, parked});
    ServicesManager& manager = ServicesManager::shared();
    ExtraService* service = redis.makeService().release();
    ASSERT_NE(service, nullptr);
    const auto stopServers = qScopeGuard([&] {
        plix::testing::sharedServicesParts().presentAlert = nullptr;
        service->stop();
        plix::testing::waitUntil([&] { return !service->process->isRunning(); }, 30000);
        manager.removeServiceWithPid(redis.idText());
    });
    StoredService::startAndRegister(service);
    ASSERT_EQ(manager.firstServiceWithPid(redis.idText()), service);
    ASSERT_TRUE(plix::testing::answersPing(redis, redis.port)) << service->logs().toStdString();
    QStringList alerts;
    plix::testing::sharedServicesParts().presentAlert = [&](const ServiceAlert& alert) {
        alerts << alert.messageText;
        return 0;
    };
    QWidget window;
    window.show();

    // Another record's port: the alert, and the sheet stays with the user's values.
    model->setEditingService(redis);
    ServiceEditSheetView sheet(*model, &window);
    sheet.show();
    sheet.portField()->clear();
    QTest::keyClicks(sheet.portField(), parked.port);
    QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
    EXPECT_EQ(alerts, QStringList{ServiceViewModel::portInUseAlert(parked.port).messageText});
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.portField()->text(), parked.port);

    // Close discards: the record keeps its port once the page's clean-up has run.
    QTest::mouseClick(sheet.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(model->storedServices().first().port, redis.port);

    // A free port: the sheet closes, the record is rewritten and the server moves there.
    const QString moved = QString::number(plix::testing::freeLoopbackPort());
    model->setEditingService(redis);
    sheet.show();
    EXPECT_EQ(sheet.portField()->text(), redis.port);
    sheet.portField()->clear();
    QTest::keyClicks(sheet.portField(), moved);
    QTest::keyClicks(sheet.nameField(), " 2");
    QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet.isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->storedServices().first().port == moved; }));
    EXPECT_EQ(model->storedServices().first().name, "Cache 2");
    EXPECT_EQ(readStoredServices(storedServicesFilePath()).value().first().port, moved);
    EXPECT_TRUE(plix::testing::answersPing(redis, moved)) << service->logs().toStdString();
    EXPECT_TRUE(plix::testing::waitUntil(
        [&] { return plix::testing::redisCli(redis, redis.port, {"ping"}).output.trimmed() != "PONG"; }, 10000));
    EXPECT_EQ(alerts.size(), 1);
    // The clean-up a moment later empties the edit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->editingService() && model->name().isEmpty(); }));
}

// On a real X server: the sheet over a window.
TEST(ServiceEditSheetOnDisplay, Painted) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const StoredService record = storedRecord("mariadb", "Shop database", "3307");
    auto model = plix::testing::modelOf({record});
    QWidget window;
    window.resize(800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    model->setEditingService(record);
    ServiceEditSheetView sheet(*model, &window);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    EXPECT_EQ(sheet.nameField()->text(), "Shop database");
    plix::testing::saveScreenshot(sheet, "ServiceEditSheet");
}

TEST(ServiceEditSheet, UnderXvfb) { plix::testing::runOnXvfb("ServiceEditSheetOnDisplay.*"); }

}  // namespace
}  // namespace plix
