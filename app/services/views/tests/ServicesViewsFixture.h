#pragma once
// What the services views' tests share: a view model over a services file the test writes, records of any type,
// the distribution's Redis linked into a record's install folder, and redis-cli signed in with a record's password.
#include <gtest/gtest.h>

#include <QDir>
#include <QScopeGuard>
#include <QTest>
#include <QWidget>

#include <memory>

#include "app/process/Shell.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/services/ExtraService.h"
#include "app/services/ServiceConnection.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/tests/SharedServicesForTests.h"
#include "app/services/ServicesManager.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/DistributionServers.h"
#include "tests/support/LoopbackPort.h"

namespace plix::testing {

inline StoredService storedRecord(const QString& type, const QString& name, const QString& port,
                                  const QString& version = "7.0") {
    return StoredService{.id = QUuid::createUuid(),
                         .type = {type},
                         .name = name,
                         .port = port,
                         .autoStart = false,
                         .version = version,
                         .source = "debian"};
}

// A listed service whose server is a shell line: one that ends at once with an error, or one that runs on.
class ShellLineService : public ExtraService {
public:
    ShellLineService(const StoredService& record, QString line) : ExtraService(record), line_(std::move(line)) {}
    std::optional<ServiceCommand> launchCommand() override {
        ++launches;
        return ServiceCommand{"/bin/sh", {"-c", line_}, std::nullopt, QDir::tempPath()};
    }
    int launches = 0;

private:
    QString line_;
};

// A model of the records, as the application makes it; no catalogue host is asked.
inline std::unique_ptr<ServiceViewModel> modelOf(const QList<StoredService>& records) {
    platform::UserDefaults::standard().remove(serviceCatalogueDefaultsKey);
    // The shared manager is made at launch, before the records exist (it would list those that start with it).
    ServicesManager::shared();
    EXPECT_TRUE(writeStoredServices(storedServicesFilePath(), records));
    std::unique_ptr<ServiceViewModel> model;
    printed([&] {
        model = std::make_unique<ServiceViewModel>(plix::testing::serviceViewModelParts());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model->isFetchingAvailableServices(); }, 20000));
    });
    return model;
}

inline ProgramRun redisCli(const StoredService& record, const QString& port, const QStringList& command) {
    QMap<QString, QString> environment = processEnvironmentDictionary();
    environment.insert("REDISCLI_AUTH", servicePassword(record));
    return runProgramToEnd("/usr/bin/redis-cli", QStringList{"-h", "127.0.0.1", "-p", port} + command, std::nullopt,
                           environment);
}

inline bool answersPing(const StoredService& record, const QString& port) {
    return waitUntil([&] { return redisCli(record, port, {"ping"}).output.trimmed() == "PONG"; }, 30000);
}

// Whatever the test's outcome, the servers it started end with it.
[[nodiscard]] inline auto stopExtraServicesOnExit(ServicesManager& manager) {
    return qScopeGuard([&manager] {
        for (Service* service : manager.services()) {
            if (!qobject_cast<ExtraService*>(service)) continue;
            service->stop();
            waitUntil([&] { return !service->process->isRunning(); }, 30000);
        }
    });
}

// Saves what the widget shows beside the test's build, for a person to look at.
inline void saveScreenshot(QWidget& widget, const QString& name) {
    widget.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/") + name + QStringLiteral(".png"));
}

}  // namespace plix::testing
