// The view model's checks and changes of the stored services without running servers: the form checks and the
// settings page's save with their alerts, name proposals, peering ports, the delete question, installing by type
// and version up to the download, default ports, clone names and ports, and cloning a stopped database's folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QRegularExpression>
#include <QTest>

#include <thread>

#include "app/base/Paths.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"
#include "app/services/tests/LoopbackCatalogue.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/host/Host.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempHome.h"

using namespace plix;
using plix::testing::printed;

namespace {

const std::string cataloguePath = "/api/services/" + platform::host::servicePlatformKey();

// Leaves peering port, data path and secure unset, so a test sets those it needs. autoStart is on,
// which makes a change to off visible.
StoredService record(const QString& type, const QString& name, const QString& port) {
    return StoredService{.id = QUuid::createUuid(),
                         .type = {type},
                         .name = name,
                         .port = port,
                         .autoStart = true,
                         .version = "1.0",
                         .source = "s"};
}

// Runs a view model against a stored file and a catalogue served on the loopback address. model()
// writes the records, builds the model and waits for its first catalogue. Alerts open no window
// but land in a list, and the model gets the answer the test has set. A test that needs catalogue
// entries has to serve them before it calls model(), because the model asks for the catalogue as
// soon as it is made.
class ServiceEditing : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("PLIX_SYSTEM_ROOT", plix::testing::makeTempDir("root").c_str(), 1);
        // The app's manager and shared model are made at launch. Saving an edit reaches the manager; made only then,
        // the shared model would ask this test's host for the catalogue and the manager start this test's records.
        platform::UserDefaults::standard().remove(serviceCatalogueDefaultsKey);
        // Waiting for the shared model's fetch to end keeps it from picking up the address set
        // below. A failed ASSERT in here leaves just the lambda, so SetUp() goes on after a
        // timeout.
        printed([] {
            ServicesManager::shared();
            ASSERT_TRUE(
                QTest::qWaitFor([] { return !ServiceViewModel::shared().isFetchingAvailableServices(); }, 20000));
        });
        platform::UserDefaults::standard().set(serviceCatalogueDefaultsKey, host.address());
        host.serve(cataloguePath, "[]");
    }

    // The file is written first because the model loads it on construction. The alert handler
    // captures this, so the model must not outlive the fixture. It reads answer when the alert
    // comes, so a test can change the answer between two calls.
    std::unique_ptr<ServiceViewModel> model(const QList<StoredService>& records) {
        EXPECT_TRUE(writeStoredServices(storedServicesFilePath(), records));
        auto made = std::make_unique<ServiceViewModel>(ServiceViewModel::Parts{[this](const ServiceAlert& alert) {
            alerts << alert;
            return answer;
        }});
        EXPECT_TRUE(QTest::qWaitFor([&] { return !made->isFetchingAvailableServices(); }, 20000));
        return made;
    }
    // The message texts of the alerts shown since the last call.
    QStringList shown() {
        QStringList texts;
        // std::exchange takes the list and leaves an empty one, so an alert is reported by one
        // call and not again by the next.
        for (const ServiceAlert& alert : std::exchange(alerts, {})) texts << alert.messageText;
        return texts;
    }

    plix::testing::LoopbackCatalogue host;
    QList<ServiceAlert> alerts;
    // The index of the pressed button. For the delete question 0 is Delete and 1 is Cancel, so the
    // default confirms.
    int answer = 0;
};

}  // namespace

TEST(ServiceAlerts, TextsStylesAndButtons) {
    // The second argument of invalidPortAlert() picks "choose" (true) or "enter" (false) in the
    // explanation. Ports are shown as typed: "" leaves two spaces in the message and "08080" keeps
    // its zero.
    const std::tuple<ServiceAlert, const char*, const char*, AlertStyle, QStringList> cases[] = {
        {ServiceViewModel::nameTakenAlert("Cache"),
         "The name \"Cache\" is already taken",
         "Please choose a different name for your service.",
         AlertStyle::critical,
         {"OK"}},
        {ServiceViewModel::invalidPortAlert("", false),
         "The port  is invalid",
         "Please enter a valid port number for your service.",
         AlertStyle::critical,
         {"OK"}},
        {ServiceViewModel::invalidPortAlert("70000", true),
         "The port 70000 is invalid",
         "Please choose a valid port for your service.",
         AlertStyle::critical,
         {"OK"}},
        {ServiceViewModel::portInUseAlert("08080"),
         "The port 08080 is already in use",
         "Please choose a different port for your service.",
         AlertStyle::critical,
         {"OK"}},
        {ServiceViewModel::deleteQuestion("Main DB"),
         "Are you sure you want to delete the service \"Main DB\"?",
         "This action cannot be undone.",
         AlertStyle::warning,
         {"Delete", "Cancel"}},
    };
    for (const auto& [alert, message, informative, style, buttons] : cases) {
        EXPECT_EQ(alert.messageText, message);
        EXPECT_EQ(alert.informativeText, informative) << message;
        EXPECT_EQ(alert.style, style) << message;
        EXPECT_EQ(alert.buttons, buttons) << message;
    }
}

TEST_F(ServiceEditing, FormChecks) {
    // Port 0 lets the system pick a free port, and the open listener keeps it taken for the whole
    // test, so no fixed number is needed that another program might hold.
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost, 0));
    const QString busy = QString::number(listening.serverPort());
    StoredService cache = record("redis", "Cache", "6390");
    StoredService search = record("typesense", "Search", "8108");
    search.peeringPort = "8109";
    StoredService bare = record("typesense", "Bare", "8110");  // no peering port: 8107 is assumed
    StoredService own = record("redis", "Own", busy);  // its own server listens on its port
    auto vm = model({cache, search, bare, own});
    // The load gave Bare a peering port; the edit check still assumes 8107 for a record without one.
    bare.peeringPort.reset();

    // editing is unset for a new service, and alert is unset when the form should pass. A refused
    // row breaks either the name rule or the port rule, not both, so the order of the checks does
    // not matter here. An unchanged port means the same text, not the same number: "0" + busy has
    // the value of Own's port but counts as a change, is probed, and meets Own's listener. Ports
    // in stored records are refused even if nothing listens on them, and the edited record's own
    // peering port is among them.
    const struct {
        const char* why;
        std::optional<StoredService> editing;
        QString name;
        QString port;
        std::optional<QString> alert;
    } cases[] = {
        {"a free name and port", std::nullopt, "New", "6391", std::nullopt},
        {"an empty name passes", std::nullopt, "", "6391", std::nullopt},
        {"a taken name", std::nullopt, "Cache", "6391", "The name \"Cache\" is already taken"},
        {"names compare exactly", std::nullopt, "cache", "6391", std::nullopt},
        {"an empty port", std::nullopt, "New", "", "The port  is invalid"},
        {"letters", std::nullopt, "New", "80a", "The port 80a is invalid"},
        {"above 65535", std::nullopt, "New", "65536", "The port 65536 is invalid"},
        {"port 0 (a random port)", std::nullopt, "New", "0", "The port 0 is invalid"},
        {"port 0 while editing", cache, "Cache", "000", "The port 000 is invalid"},
        {"a stored record's port", std::nullopt, "New", "6390", "The port 6390 is already in use"},
        {"a stored peering port", std::nullopt, "New", "8109", "The port 8109 is already in use"},
        {"something listens", std::nullopt, "New", busy, "The port " + busy + " is already in use"},
        {"editing keeps its own name", cache, "Cache", "6390", std::nullopt},
        {"editing takes another's name", cache, "Search", "6390", "The name \"Search\" is already taken"},
        {"an unchanged port is not probed", own, "Own", busy, std::nullopt},
        {"a leading zero is a change and probes", own, "Own", "0" + busy, "The port 0" + busy + " is already in use"},
        {"another record's port while editing", cache, "Cache", "8108", "The port 8108 is already in use"},
        {"its own peering port", search, "Search", "8109", "The port 8109 is already in use"},
        {"the assumed peering port 8107", bare, "Bare", "8107", "The port 8107 is already in use"},
        {"the peering port Bare was given at load", cache, "Cache", "8107", "The port 8107 is already in use"},
    };
    for (const auto& c : cases) {
        vm->setEditingService(c.editing);
        vm->setName(c.name);
        vm->setPort(c.port);
        EXPECT_EQ(vm->validateServiceForm(), !c.alert) << c.why;
        // An unset alert is compared with an empty list, so an unexpected alert fails a passing
        // row. The call also empties the list for the next row.
        EXPECT_EQ(shown(), c.alert ? QStringList{*c.alert} : QStringList{}) << c.why;
    }
}

TEST_F(ServiceEditing, TheSettingsPageSave) {
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost, 0));
    const QString busy = QString::number(listening.serverPort());
    const StoredService cache = record("redis", "Cache", "6390");
    const StoredService queue = record("redis", "Queue", "6391");
    auto vm = model({cache, queue});
    // Reads the file rather than the model, so the checks see what was really stored, in its
    // order.
    auto fileNames = [] {
        QStringList names;
        const auto stored = readStoredServices(storedServicesFilePath());
        for (const StoredService& service : *stored) names << service.name + ":" + service.port;
        return names;
    };

    // An empty name or port is refused in silence here, while validateServiceForm() lets an empty
    // name pass and shows an alert for an empty port.
    const struct {
        const char* why;
        QString name;
        QString port;
        bool saved;
        std::optional<QString> alert;
    } refused[] = {
        {"an empty name", "", "6390", false, std::nullopt},
        {"an empty port", "Cache", "", false, std::nullopt},
        {"no port", "Cache", "x", false, "The port x is invalid"},
        {"port 0", "Cache", "0", false, "The port 0 is invalid"},
        {"another's name", "Queue", "6390", false, "The name \"Queue\" is already taken"},
        {"a listening port", "Cache", busy, false, "The port " + busy + " is already in use"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(vm->editService(cache, c.name, c.port, true), c.saved) << c.why;
        EXPECT_EQ(shown(), c.alert ? QStringList{*c.alert} : QStringList{}) << c.why;
    }
    EXPECT_EQ(fileNames(), (QStringList{"Cache:6390", "Queue:6391"}));
    // The settings page's invalid-port wording.
    vm->editService(cache, "Cache", "x", true);
    // shown() hands over message texts alone, so the explanation is read from the list itself. The
    // list then has to be cleared by hand, or the next shown() would return this alert.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].informativeText, "Please choose a valid port for your service.");
    alerts.clear();

    // Another record's port is not consulted here, only whether something listens.
    EXPECT_TRUE(vm->editService(cache, "Main cache", "6391", false));
    EXPECT_EQ(fileNames(), (QStringList{"Main cache:6391", "Queue:6391"}));
    // The edit changes the record in place: it stays first in the list, keeps its id and takes
    // autoStart from the last argument.
    EXPECT_FALSE(vm->storedServices()[0].autoStart);
    EXPECT_EQ(vm->storedServices()[0].id, cache.id);

    // A record that is no longer stored saves nothing, without an alert.
    EXPECT_FALSE(vm->editService(record("redis", "Gone", "1"), "Gone", "6392", true));
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_EQ(vm->storedServices().size(), 2);
}

TEST_F(ServiceEditing, NamesAndPeeringPorts) {
    auto vm = model({record("redis", "Redis", "1"), record("valkey", "Valkey", "2"),
                     record("valkey", "Valkey 8.0", "3"), record("valkey", "Valkey 8.0 (1)", "4"),
                     record("mysql", "MySQL", "5"), record("redis", "Cache %2", "6")});
    // The entry is selected once and then changed in place by the loop; suggestName() reads label
    // and version from it at the call.
    auto* entry = new AvailableService(vm.get());
    vm->setSelectedService(entry);
    // The proposal grows until it is free. MariaDB is free as it is. Redis is taken, so the
    // version is added. Valkey, "Valkey 8.0" and "Valkey 8.0 (1)" are all taken, which leads to
    // (2). MySQL has no version to add and goes straight to (1).
    const std::tuple<QString, QString, QString>
        cases
            [] =
                {
                    {"MariaDB", "11.4", "MariaDB"},      {"Redis", "7.2", "Redis 7.2"},
                    {"Valkey", "8.0", "Valkey 8.0 (2)"}, {"MySQL", "", "MySQL (1)"},
                    {"Cache %2", "", "Cache %2 (1)"},  // a "%" and a digit in the label stay as they are
                };
    for (const auto& [label, version, expected] : cases) {
        entry->label = label;
        entry->version = version;
        vm->suggestName();
        EXPECT_EQ(vm->name(), expected) << label.toStdString();
    }

    // The peering port skips the service's own port, the stored ports and a port something listens on.
    StoredService search = record("typesense", "Search", "8108");
    search.peeringPort = "8109";
    auto typesense = model({search, record("redis", "R", "8110")});
    // The service's own port is 8107. 8108 and 8109 belong to Search and 8110 to R, so 8111 is the
    // earliest possible result, or a later one if something listens there. The local name hides
    // the fixture's answer.
    const QString answer = typesense->suggestPeeringPort("8107", std::nullopt);
    EXPECT_GT(answer.toInt(), 8110);
    EXPECT_TRUE(isLocalPortFree(std::uint16_t(answer.toUInt())));
    // Its own ports are left out: 8108 unless something else listens there.
    const QString own = typesense->suggestPeeringPort("8107", search.id);
    // With Search left out, 8108 no longer counts as taken. The second half allows for a program
    // on the machine that already listens there.
    EXPECT_TRUE(own == "8108" || (!isLocalPortFree(8108) && own.toInt() > 8108)) << own.toStdString();
}

TEST_F(ServiceEditing, DeletingAsksFirstAndRemovesOnlyTheRecordsFolders) {
    StoredService cache = record("redis", "Cache", "6390");
    StoredService other = record("redis", "Other", "6391");
    auto vm = model({cache, other});
    const QString cacheFolder = cache.configPath(), otherFolder = other.configPath();
    plix::testing::writeFile((cacheFolder + "dump.rdb").toStdString(), "data");
    const QString shared = cache.installPath();
    QDir().mkpath(shared);

    answer = 1;  // Cancel
    vm->deleteService(cache);
    ASSERT_EQ(alerts.size(), 1);
    // The whole alert is compared, not just its text. After Cancel the list, the file and the
    // folder have to be as before.
    EXPECT_EQ(alerts[0], ServiceViewModel::deleteQuestion("Cache"));
    EXPECT_EQ(vm->storedServices().size(), 2);
    EXPECT_EQ(readStoredServices(storedServicesFilePath())->size(), 2);
    EXPECT_TRUE(QFileInfo::exists(cacheFolder + "dump.rdb"));

    answer = 0;  // Delete
    vm->deleteService(cache);
    ASSERT_EQ(vm->storedServices().size(), 1);
    EXPECT_EQ(vm->storedServices()[0].id, other.id);
    EXPECT_EQ(readStoredServices(storedServicesFilePath())->size(), 1);
    EXPECT_FALSE(QFileInfo::exists(cacheFolder));
    EXPECT_TRUE(QFileInfo::exists(otherFolder));
    EXPECT_TRUE(QFileInfo::exists(shared));  // the build other records share stays
}

TEST_F(ServiceEditing, InstallingByTypeAndVersionUpToTheDownload) {
    // The order of the entries counts, since the first match of a type decides. The two unusable
    // default ports, empty and "abc", and the download path that is no address lead to failures in
    // the table below.
    host.serve(cataloguePath, R"([
      {"type": "mysql", "label": "MySQL", "version": "8.0.36", "default_port": "3306", "categories": ["database"], "download_path": "not a url"},
      {"type": "mysql", "label": "MySQL", "version": "8.4.1", "default_port": "3307", "categories": ["database"]},
      {"type": "redis", "label": "Redis", "version": "7.2.4", "default_port": "", "categories": ["cache"]},
      {"type": "redis", "label": "Redis", "version": "7.4.0", "default_port": "6379", "categories": ["cache"]},
      {"type": "valkey", "label": "Valkey", "version": "8.0", "default_port": "abc", "categories": ["cache"]}
    ])");
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost, 0));
    const std::uint16_t busy = listening.serverPort();
    // These names block the proposals. For 8.0.36 both the name with the version and the one with
    // version and port 3306 are taken, so the install is refused. For 8.4.1 the first form alone
    // is taken, so a name with the port is still free.
    auto vm = model({record("mysql", "MySQL (8.0.36)", "1"), record("mysql", "MySQL (8.0.36/3306)", "2"),
                     record("mysql", "MySQL (8.4.1)", "3")});
    ASSERT_EQ(vm->availableServices().size(), 5);

    // A version matches by whole dotted parts: 8 and 8.0 match 8.0.36, but 8.0.3 does not,
    // although the text begins with it. 8 would also fit 8.4.1, and the earlier entry wins. Redis
    // without a version takes 7.2.4, whose port is empty, and does not move on to 7.4.0, which has
    // one.
    const struct {
        QString type;
        std::optional<QString> version;
        std::optional<std::uint16_t> port;
        QString message;
    } cases[] = {
        {"mysql", "9.1", std::nullopt, "Plix doesn't offer mysql 9.1."},
        {"mysql", "8.0.3", std::nullopt, "Plix doesn't offer mysql 8.0.3."},
        {"mongodb", std::nullopt, std::nullopt, "No installable service for type mongodb"},
        {"redis", std::nullopt, std::nullopt, "Service has no valid default port"},  // the first entry's is empty
        {"valkey", "8.0", std::nullopt, "Service has no valid default port"},
        // 8.0 and 8 pick 8.0.36; its two names are taken.
        {"mysql", "8.0", std::nullopt, "Service name MySQL (8.0.36) is already in use"},
        {"mysql", "8", std::nullopt, "Service name MySQL (8.0.36) is already in use"},
        {"mysql", "8.4.1", busy, "Port " + QString::number(busy) + " is already in use"},
        {"mysql", "8.4.1", std::uint16_t(0), "The port 0 is invalid"},
        // With the port in the name it is free; the source is no address, so the download fails.
        {"mysql", "8.4.1", std::uint16_t(plix::testing::freeLoopbackPort()), "Failed to download MySQL"},
    };
    for (const auto& c : cases) {
        std::optional<QString> message;
        // The wait ends with the first callback, and the comparison below fails if a second came
        // too. The callback writes to variables of this loop pass, so the pass must not end before
        // it has run.
        int calls = 0;
        printed([&] {
            vm->installService(c.type, c.version, c.port,
                               [&](std::optional<StoredService> stored, std::optional<QString> said) {
                                   ++calls;
                                   EXPECT_FALSE(stored);
                                   message = said;
                               });
            ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 20000));
        });
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(calls, 1);
    }
    EXPECT_EQ(vm->storedServices().size(), 3);  // nothing stored by a failure

    // Like an install without a version, this looks at the first entry of the type: 8.0.36 with
    // 3306, not 8.4.1 with 3307. A type the catalogue lacks has no default port.
    EXPECT_EQ(vm->defaultPort("mysql"), 3306);
    EXPECT_EQ(vm->defaultPort("redis"), std::nullopt);  // the first entry decides
    EXPECT_EQ(vm->defaultPort("mongodb"), std::nullopt);
}

TEST_F(ServiceEditing, ClonesNames) {
    QList<StoredService> records{record("mysql", "MySQL", "1"), record("mysql", "MySQL (clone)", "2"),
                                 record("redis", "Redis (clone)x", "3"), record("redis", "Cache %2 (clone)", "4")};
    auto vm = model(records);
    EXPECT_EQ(vm->cloneName("MySQL"), "MySQL (clone 2)");
    // An existing suffix is cut off before the search, which then starts from "(clone)" again.
    // That name is stored for MySQL, so "(clone 2)" and "(clone 17)" both lead to "(clone 2)". No
    // clone of Postgres is stored, so "(clone 3)" goes back to "(clone)". In "Redis (clone)x" the
    // text is not at the end and stays part of the name.
    EXPECT_EQ(vm->cloneName("MySQL (clone 2)"), "MySQL (clone 2)");
    EXPECT_EQ(vm->cloneName("MySQL (clone 17)"), "MySQL (clone 2)");
    EXPECT_EQ(vm->cloneName("Redis"), "Redis (clone)");
    EXPECT_EQ(vm->cloneName("Redis (clone)x"), "Redis (clone)x (clone)");
    EXPECT_EQ(vm->cloneName("Postgres (clone 3)"), "Postgres (clone)");
    EXPECT_EQ(vm->cloneName("Cache %2"), "Cache %2 (clone 2)");

    QList<StoredService> all{record("redis", "Base (clone)", "1")};
    // Together with the plain "(clone)" this takes the names up to 1000. The numbering ends there,
    // and the proposal carries 8 hexadecimal digits instead.
    for (int n = 2; n <= 1000; ++n) all << record("redis", QStringLiteral("Base (clone %1)").arg(n), "1");
    vm->setStoredServices(all);
    const QString fallback = vm->cloneName("Base");
    EXPECT_TRUE(QRegularExpression("^Base \\(clone [0-9a-f]{8}\\)$").match(fallback).hasMatch())
        << fallback.toStdString();
}

TEST(ServiceCloneFiles, TheConfigurationRewriteAndTheStaleFiles) {
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("clone"));
    // The id contains the port on purpose. Its second group, 3306 between hyphens, would pass for
    // the port if ports were replaced before the id, and the id would then no longer be found in
    // the socket path.
    const QString source = "0E3C3306-3306-4A3B-9C3D-000000003306";
    const QString clone = "7F1B3306-AAAA-4BBB-8CCC-123456789ABC";
    // Numbers that merely contain 3306, here 33060 and 13306, have to stay, while the port after
    // "=" and the one after ":" change.
    const QString text = "[mysqld]\nport=3306\nsocket=/tmp/mysql-" + source +
                         ".sock\nmysqlx_port=33060\n"
                         "datadir=/srv/13306/data\nbind=127.0.0.1:3306\n";
    const struct {
        const char* why;
        QString type;
        QString file;
        QString sourcePort;
        QString clonePort;
        QString expected;
    } cases[] = {
        {"port and id", "mysql", "my.cnf", "3306", "3307",
         "[mysqld]\nport=3307\nsocket=/tmp/mysql-" + clone +
             ".sock\nmysqlx_port=33060\ndatadir=/srv/13306/data\nbind=127.0.0.1:3307\n"},
        {"the same port: only the id", "mariadb", "my.cnf", "3306", "3306",
         "[mysqld]\nport=3306\nsocket=/tmp/mysql-" + clone +
             ".sock\nmysqlx_port=33060\ndatadir=/srv/13306/data\nbind=127.0.0.1:3306\n"},
        {"postgres options", "postgresql", "postmaster.opts", "3306", "5433",
         "[mysqld]\nport=5433\nsocket=/tmp/mysql-" + clone +
             ".sock\nmysqlx_port=33060\ndatadir=/srv/13306/data\nbind=127.0.0.1:5433\n"},
        {"a kind without a file", "meilisearch", "my.cnf", "3306", "3307", text},
    };
    for (const auto& c : cases) {
        plix::testing::writeFile((folder + "/" + c.file).toStdString(), text.toStdString());
        rewriteClonedServiceConfig(source, clone, c.sourcePort, c.clonePort, c.type, folder);
        EXPECT_EQ(QString::fromStdString(plix::testing::readFile((folder + "/" + c.file).toStdString())), c.expected)
            << c.why;
        // Removed so that the next row starts from its own file alone and the check after the loop
        // finds none.
        QFile::remove(folder + "/" + c.file);
    }
    // A missing file is no failure.
    EXPECT_EQ(printed([&] { rewriteClonedServiceConfig(source, clone, "1", "2", "redis", folder); }), "");

    // The stale files belong to one particular server or run: auto.cnf holds MySQL's server id,
    // while postmaster.pid and mongod.lock mark a data folder as in use. The data files beside
    // them have to stay. redis has nothing to remove, which the empty name stands for.
    for (const auto& [type, stale, kept] :
         {std::tuple{"mysql", "auto.cnf", "ib_logfile0"}, std::tuple{"postgresql", "postmaster.pid", "PG_VERSION"},
          std::tuple{"mongodb", "mongod.lock", "WiredTiger"}, std::tuple{"redis", "", "dump.rdb"}}) {
        // *stale is the first character, which is zero for an empty name. Without this test the
        // path would be the folder itself, and the check further down would find it existing and
        // fail.
        if (*stale) plix::testing::writeFile((folder + "/" + stale).toStdString(), "x");
        plix::testing::writeFile((folder + "/" + kept).toStdString(), "x");
        removeStaleClonedFiles(type, folder);
        if (*stale) {
            EXPECT_FALSE(QFileInfo::exists(folder + "/" + stale)) << type;
        }
        EXPECT_TRUE(QFileInfo::exists(folder + "/" + kept)) << type;
    }
}

TEST_F(ServiceEditing, CloningAStoppedDatabaseCopiesAndAdjustsItsFolder) {
    StoredService mysql = record("mysql", "MySQL", "3306");
    mysql.secure.reset();
    StoredService search = record("typesense", "Search", "8108");
    // The data path is derived from the record's id, so a clone cannot simply keep the source's
    // value.
    search.dataPath = StoredService::defaultDataPath(search.id, search.type);
    auto vm = model({mysql, search});
    const QString folder = mysql.configPath();
    plix::testing::writeFile((folder + "my.cnf").toStdString(),
                             ("port=3306\nsocket=/tmp/mysql-" + mysql.idText() + ".sock\n").toStdString());
    plix::testing::writeFile((folder + "auto.cnf").toStdString(), "server-uuid=1");
    QDir().mkpath(folder + "app");
    plix::testing::writeFile((folder + "app/users.ibd").toStdString(), "rows");

    // A port another record takes is refused, running or not.
    auto refused = vm->cloneService(mysql, "MySQL (clone)", "8108", false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The port 8108 is already in use");
    EXPECT_EQ(vm->storedServices().size(), 2);
    refused = vm->cloneService(mysql, "MySQL (clone)", "0", false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The port 0 is invalid");
    EXPECT_EQ(vm->storedServices().size(), 2);
    // A clone whose configuration the disk cannot take (the longer port makes my.cnf a byte longer than any file
    // copied) is refused and leaves no copy of the data behind.
    {
        // folder ends in a slash. absolutePath() drops it, so that path() gives the folder above
        // and not the same folder again.
        const QString services = QFileInfo(QDir(folder).absolutePath()).path();
        const QStringList before = QDir(services).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        {
            // The limit is the present size of my.cnf, so the copying goes through and the rewrite
            // does not: the two ids are equally long, but 33070 has one digit more than 3306. The
            // inner braces end the limit before the checks and the next clone.
            const plix::testing::FileSizeLimit full(rlim_t(QFileInfo(folder + "my.cnf").size()));
            ASSERT_TRUE(full.holds());
            refused = vm->cloneService(mysql, "MySQL (clone)", "33070", false);
        }
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().startsWith("Failed to update my.cnf: ")) << refused.error().toStdString();
        EXPECT_EQ(vm->storedServices().size(), 2);
        EXPECT_EQ(QDir(services).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }

    auto cloned = vm->cloneService(mysql, "MySQL (clone)", "3307", false);
    // The text after << is evaluated on failure alone, which matters because error() must not be
    // called on a result that holds a value.
    ASSERT_TRUE(cloned) << cloned.error().toStdString();
    const QString copy = cloned->configPath();
    EXPECT_NE(cloned->id, mysql.id);
    EXPECT_EQ(cloned->port, "3307");
    // The source's secure is unset, and the clone gets a definite false. autoStart is on in the
    // source and off in the clone.
    EXPECT_EQ(cloned->secure, false);
    EXPECT_FALSE(cloned->autoStart);
    EXPECT_EQ(plix::testing::readFile((copy + "my.cnf").toStdString()),
              ("port=3307\nsocket=/tmp/mysql-" + cloned->idText() + ".sock\n").toStdString());
    EXPECT_FALSE(QFileInfo::exists(copy + "auto.cnf"));
    EXPECT_EQ(plix::testing::readFile((copy + "app/users.ibd").toStdString()), "rows");
    // The source is untouched.
    EXPECT_EQ(plix::testing::readFile((folder + "my.cnf").toStdString()),
              ("port=3306\nsocket=/tmp/mysql-" + mysql.idText() + ".sock\n").toStdString());
    EXPECT_TRUE(QFileInfo::exists(folder + "auto.cnf"));
    ASSERT_EQ(vm->storedServices().size(), 3);
    EXPECT_EQ(vm->storedServices()[2].id, cloned->id);
    EXPECT_EQ(readStoredServices(storedServicesFilePath())->size(), 3);

    // Without a port the clone takes the first one after the source's that no record takes; called off the main
    // thread, it stores the record there while the main thread goes on.
    std::optional<std::expected<StoredService, QString>> next;
    const QString nextName = vm->cloneName("MySQL");
    std::thread worker([&] { next = vm->cloneService(mysql, nextName, std::nullopt, false); });
    // qWaitFor() keeps handling events, so work the thread hands to the main thread can run, which
    // an immediate join() would block. next is read after join(), when the thread has finished
    // writing it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return vm->storedServices().size() == 4; }, 20000));
    worker.join();
    ASSERT_TRUE(next && *next);
    EXPECT_EQ((*next)->name, "MySQL (clone 2)");
    // 3306 is the source's port and 3307 the first clone's, which leaves 3308.
    EXPECT_EQ((*next)->port, "3308");

    // A typesense clone gets its own data folder below the shared services folder and its own peering port.
    auto searchClone = vm->cloneService(search, "Search (clone)", "8200", false);
    ASSERT_TRUE(searchClone);
    ASSERT_TRUE(searchClone->dataPath);
    EXPECT_EQ(searchClone->dataPath, StoredService::defaultDataPath(searchClone->id, searchClone->type));
    EXPECT_NE(searchClone->dataPath, search.dataPath);
    ASSERT_TRUE(searchClone->peeringPort);
    // The ports to avoid are those of the stored records, the clone's own 8200, and 8107, the one
    // assumed for Search, which was stored without a peering port.
    EXPECT_FALSE(QSet<QString>({"8107", "8108", "8200", "3306", "3307", "3308"}).contains(*searchClone->peeringPort));
}

TEST_F(ServiceEditing, FailuresEndTheProgressAndAreTold) {
    host.serve(cataloguePath, R"([
      {"type": "mysql", "label": "MySQL", "version": "8.0.36", "default_port": "3306", "categories": ["database"], "download_path": "not a url"},
      {"type": "mariadb", "label": "MariaDB", "version": "10.11", "default_port": "3306", "categories": ["database"]}
    ])");
    auto vm = model({});
    ASSERT_EQ(vm->availableServices().size(), 2);
    // The folders of the records of earlier tests in this process; this test's failed records leave none beside them.
    const QString servicesFolder = Paths::shared().baseDir + "/config/services";
    // earlier is filled once, when the lambda is made, so a later call returns the folders added
    // since then.
    auto newFolders = [&, earlier = QDir(servicesFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)] {
        QStringList added = QDir(servicesFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        added.removeIf([&](const QString& name) { return earlier.contains(name); });
        return added;
    };
    AvailableService* mysql = vm->availableServices()[0];
    AvailableService* mariadb = vm->availableServices()[1];

    // A download that fails is told and ends the sheet's progress.
    vm->setSelectedService(mysql);
    vm->setName("MySQL");
    vm->setPort(QString::number(plix::testing::freeLoopbackPort()));
    printed([&] {
        vm->submitServiceForm();
        // submitServiceForm() returns while the install is still going on, so the progress is
        // visible here and the result arrives later as an alert.
        EXPECT_TRUE(vm->installing());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 20000));
    });
    // Taking the alert out matters for the next wait too, which ends as soon as the list is not
    // empty.
    EXPECT_EQ(shown(), QStringList{"Failed to download MySQL"});
    EXPECT_FALSE(vm->installing());
    EXPECT_TRUE(vm->storedServices().isEmpty());

    // A build whose set-up tool is missing: the record goes again with its folder, the alert names the step.
    QDir().mkpath(mariadb->versionFolder());
    // The version folder just made is empty. It lets the install get past the download to the
    // set-up, which then fails for lack of its tool.
    vm->setSelectedService(mariadb);
    vm->setName("MariaDB");
    printed([&] {
        vm->submitServiceForm();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 20000));
    });
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].messageText, "MariaDB could not be set up");
    EXPECT_TRUE(alerts[0].informativeText.contains("mariadb-install-db")) << alerts[0].informativeText.toStdString();
    alerts.clear();
    EXPECT_FALSE(vm->installing() || vm->initializing() || vm->initialized());
    EXPECT_FALSE(vm->recentlyStoredService());
    EXPECT_TRUE(vm->storedServices().isEmpty());
    EXPECT_TRUE(readStoredServices(storedServicesFilePath())->isEmpty());
    EXPECT_EQ(newFolders(), QStringList{});

    // The same by type and version: the caller gets the message and nothing stays stored.
    std::optional<QString> message;
    printed([&] {
        vm->installService("mariadb", "10.11", std::uint16_t(plix::testing::freeLoopbackPort()),
                           [&](std::optional<StoredService> stored, std::optional<QString> said) {
                               EXPECT_FALSE(stored);
                               message = said;
                           });
        ASSERT_TRUE(QTest::qWaitFor([&] { return message.has_value(); }, 20000));
        // The message may arrive before the record is gone, so the removal is waited for on its
        // own.
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm->storedServices().isEmpty(); }, 20000));
    });
    EXPECT_TRUE(message->contains("mariadb-install-db")) << message->toStdString();
    EXPECT_EQ(newFolders(), QStringList{});
}

TEST_F(ServiceEditing, SubmittingAnEditSavesItAndDownloadsNothing) {
    const StoredService cache = record("redis", "Cache", "6390");
    auto vm = model({cache});
    // The editing record decides what submitting does: with it set, the form saves to that record
    // instead of installing a catalogue entry.
    vm->setEditingService(cache);
    vm->setName("Sessions");
    vm->setPort(QString::number(plix::testing::freeLoopbackPort()));
    const QString port = vm->port();
    vm->submitServiceForm();
    EXPECT_FALSE(vm->installing());
    // The form leaves editing at once, while the changed list is waited for below because it may
    // come after the call has returned.
    EXPECT_FALSE(vm->editingService());
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->storedServices()[0].name == "Sessions"; }, 20000));
    EXPECT_EQ(vm->storedServices()[0].port, port);
    EXPECT_EQ(vm->storedServices()[0].id, cache.id);
    EXPECT_EQ((*readStoredServices(storedServicesFilePath()))[0].name, "Sessions");
    EXPECT_TRUE(host.received().size() == 1);  // only the first catalogue request
}
