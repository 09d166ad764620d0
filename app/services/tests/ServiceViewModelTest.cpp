// The service view model against a loopback catalogue host: the request and its headers, the answer's entries,
// refused answers that keep the catalogue, overlapping requests, the tabs and the selection, the stored services'
// peering-port repair and ports, the form, and the port suggestion.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QDir>
#include <QTest>

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "PlixBuildInfo.h"
#include "app/base/Paths.h"
#include "app/foundation/ChildFetch.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/tests/SharedServicesForTests.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/host/Host.h"
#include "app/services/tests/LoopbackCatalogue.h"
#include "tests/support/TempHome.h"

using namespace plix;
using plix::testing::answer;
using plix::testing::printed;

namespace {

// The path alone, without the query: the host is given answers by this path, while the request it
// receives also carries ?all=.
const std::string cataloguePath = "/api/services/" + platform::host::servicePlatformKey();

// The entries differ on purpose in how they write a value: the port as text or as a number,
// availability as true, "YES", 0 or left out. Redis has no download path and is still kept, so a
// lacking path is not what drops the oracle entry.
const char* const catalogue = R"([
  {"type": "mariadb", "label": "MariaDB", "version": "11.4.2", "default_port": "3306", "categories": ["database"],
   "download_path": "https://builds.example/mariadb-11.4.2.zip", "is_available": true},
  {"type": "oracle", "label": "Oracle", "version": "23", "categories": ["database"]},
  {"type": "mysql", "label": "MySQL", "version": "8.0.36", "default_port": 3306, "categories": ["database"],
   "download_path": "https://builds.example/mysql.zip", "is_available": "YES", "sha256": "ABCDEF"},
  {"type": "redis", "label": "Redis", "version": "7.2.4", "default_port": "6379", "categories": ["cache", "queue"],
   "is_available": 0}
])";

// Keeps the order of the list, so a comparison with the result checks the order of the entries as
// well as which ones are there.
QStringList describe(const QList<AvailableService*>& entries) {
    QStringList texts;
    for (const AvailableService* entry : entries) texts << entry->type + " " + entry->version;
    return texts;
}

// The catalogue host belongs to the fixture, so each test starts with a host of its own that has
// received nothing. The environment variable and the user defaults are shared by the whole
// process; SetUp writes them again before each test, which is why a test may change the root or
// remove the address without restoring it.
class ServiceViewModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The distribution's servers stay out of these catalogues.
        ::setenv("PLIX_SYSTEM_ROOT", plix::testing::makeTempDir("root").c_str(), 1);
        // Has to be set before a test builds its model, because building one already starts the
        // first request.
        platform::UserDefaults::standard().set(serviceCatalogueDefaultsKey, host.address());
        // The catalogue as the application asks it: in its fetch child.
        useFetchProgram(QStringLiteral(PLIX_APPLICATION), {QString::fromLatin1(fetchArgument)});
    }
    // A system root of the test's own, with a Redis of the distribution reporting 7.0.15.
    void useRootWithDistributionRedis() {
        const std::string root = plix::testing::makeTempDir("root");
        ::setenv("PLIX_SYSTEM_ROOT", root.c_str(), 1);
        QDir().mkpath(QString::fromStdString(root + "/usr/bin"));
        plix::testing::writeFile(root + "/usr/bin/redis-server", "#!/bin/sh\necho 'Redis server v=7.0.15 sha=0'\n");
        // The script must be executable to be run for its version. A failed ASSERT leaves only
        // this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test too.
        ASSERT_EQ(::chmod((root + "/usr/bin/redis-server").c_str(), 0755), 0);
    }
    // A model whose first catalogue request has been answered.
    std::unique_ptr<ServiceViewModel> answeredModel() {
        auto model = std::make_unique<ServiceViewModel>(plix::testing::serviceViewModelParts());
        // The wait runs the event loop, through which the answer reaches the model. It is an
        // EXPECT because ASSERT returns without a value and can't be used in a function that
        // returns one.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model->isFetchingAvailableServices(); }, 20000));
        return model;
    }
    plix::testing::LoopbackCatalogue host;
};

}  // namespace

TEST(ServicePorts, TheTextRuleOfAPort) {
    // A port is an optional plus sign and digits with a value from 1 to 65535; spaces, letters, an
    // empty text and every spelling of zero are refused. The large values guard against wrapping:
    // cut to 16 bits, 65536 would become 0 and 99999999999 would become 59391, which looks like a
    // usable port.
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {{"3306", 3306},
                                                                          {"+80", 80},
                                                                          {"1", 1},
                                                                          {"65535", 65535},
                                                                          {"0", std::nullopt},
                                                                          {"-0", std::nullopt},
                                                                          {"-000", std::nullopt},
                                                                          {"+0", std::nullopt},
                                                                          {"00", std::nullopt},
                                                                          {"65536", std::nullopt},
                                                                          {"-1", std::nullopt},
                                                                          {"", std::nullopt},
                                                                          {"+", std::nullopt},
                                                                          {" 80", std::nullopt},
                                                                          {"80a", std::nullopt},
                                                                          {"abc", std::nullopt},
                                                                          {"99999999999", std::nullopt}};
    for (auto [text, port] : cases) EXPECT_EQ(portValue(text), port) << text;
}

TEST_F(ServiceViewModelTest, AsksTheCatalogueHostAndKeepsTheSupportedEntries) {
    host.serve(cataloguePath, catalogue);
    auto model = answeredModel();
    const auto requests = host.received();
    // Fatal, because front() on an empty list is undefined. It also shows that building the model
    // sends exactly one request.
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    // The first request asks for the latest versions only, which the query expresses the other way
    // round as all=false.
    EXPECT_EQ(request.target, cataloguePath + "?all=false");
    EXPECT_EQ(*request.header("x-plix-version"), PLIX_VERSION);
    EXPECT_TRUE(QRegularExpression("^[0-9]+\\.[0-9]+\\.[0-9]+$")
                    .match(QString::fromStdString(*request.header("x-os-version")))
                    .hasMatch());
    EXPECT_EQ(*request.header("x-plix-debug-mode"), "false");
    // The header must carry the identifier kept in the user defaults. If none was stored, the
    // comparison is with "none", so a header made up for this one request does not pass.
    EXPECT_EQ(QString::fromStdString(*request.header("x-plix-device-id")),
              platform::UserDefaults::standard().string("device_id").value_or("none"));

    // The supported entries stay in the order of the answer; oracle is dropped without failing the
    // rest.
    EXPECT_EQ(describe(model->availableServices()), (QStringList{"mariadb 11.4.2", "mysql 8.0.36", "redis 7.2.4"}));
    const AvailableService* mysql = model->availableServices()[1];
    EXPECT_EQ(mysql->label, "MySQL");
    // Written as a number in the answer, and read into the same text that "3306" would give.
    EXPECT_EQ(mysql->defaultPort, "3306");
    EXPECT_TRUE(mysql->isAvailableForEveryone);
    EXPECT_EQ(mysql->source, "https://builds.example/mysql.zip");
    // The digest is brought to lower case on reading, so ABCDEF in the answer and abcdef here are
    // the same.
    EXPECT_EQ(mysql->sha256, QByteArray("abcdef"));
    EXPECT_FALSE(model->availableServices()[2]->isAvailableForEveryone);

    // The database tab orders by type; cache and queue list the entry once; the first database was selected.
    EXPECT_EQ(describe(model->servicesInSelectedCategory()), (QStringList{"mysql 8.0.36", "mariadb 11.4.2"}));
    EXPECT_EQ(model->selectedService(), mysql);
    model->setSelectedCategory(AvailableServiceCategory::cacheAndQueue);
    EXPECT_EQ(describe(model->servicesInSelectedCategory()), (QStringList{"redis 7.2.4"}));
    EXPECT_EQ(model->selectedService()->type, "redis");
    // No entry of this catalogue is in the storage tab. The selection is still an object that can
    // be dereferenced, recognised by its empty type.
    model->setSelectedCategory(AvailableServiceCategory::storage);
    EXPECT_TRUE(model->selectedService()->type.isEmpty());  // a placeholder
}

TEST_F(ServiceViewModelTest, RefusedAnswersEndInAClearErrorAndKeepTheCatalogue) {
    host.serve(cataloguePath, catalogue);
    auto model = answeredModel();
    // From here on the name means this list and hides the JSON text above. It holds pointers, so
    // the comparisons below demand the very same entry objects, not new ones with equal content.
    const QList<AvailableService*> catalogue = model->availableServices();
    // A static limit shared by every model in the process, lowered so that a small body can exceed
    // it and put back after the loop for the tests that follow.
    ServiceViewModel::maximumCatalogueBytes = 4096;
    // Each body isolates one reason. With 404 the body is a valid empty catalogue, so only the
    // status can refuse it; the huge one is valid JSON of 20002 bytes, so only its size can. An
    // empty body gets a different message for 204 than for 200.
    const std::tuple<const char*, std::string, unsigned, const char*> cases[] = {
        {"404", "[]", 404, "the API answered HTTP 404"},
        {"204", "", 204, "the API returned no data"},
        {"empty 200", "", 200, "the API returned an empty answer"},
        {"not JSON", "<html>down</html>", 200, "the answer is not JSON"},
        {"huge", "[" + std::string(20000, ' ') + "]", 200, "the answer is larger than 4096 bytes"},
    };
    for (const auto& [why, body, status, message] : cases) {
        host.serve(cataloguePath, body, status);
        const std::string out = printed([&] {
            model->fetchAvailableServices(true);
            // A failed ASSERT returns from the lambda only, so the loop goes on and the limit is
            // still restored after it.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isFetchingAvailableServices(); }, 20000));
        });
        EXPECT_NE(out.find(std::string("Unable to fetch available services: ") + message), std::string::npos)
            << why << ": " << out;
        EXPECT_EQ(model->availableServices(), catalogue) << why;
    }
    ServiceViewModel::maximumCatalogueBytes = 8 << 20;

    // A top level that is no array is an empty catalogue, without a message.
    host.serve(cataloguePath, R"({"type": "mysql"})");
    const std::string out = printed([&] {
        model->fetchAvailableServices(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isFetchingAvailableServices(); }, 20000));
    });
    EXPECT_EQ(out.find("Unable to fetch"), std::string::npos) << out;
    // Unlike a refused answer, this one counts as an answer and replaces the entries, here with
    // none.
    EXPECT_TRUE(model->availableServices().isEmpty());

    // Without an address nothing is asked.
    platform::UserDefaults::standard().remove(serviceCatalogueDefaultsKey);
    // Counted before the call, since the host has already received the requests of all the cases
    // above.
    const std::size_t asked = host.received().size();
    const std::string unset = printed([&] {
        model->fetchAvailableServices(false);
        // Even with nothing to ask, the fetching state has to end; otherwise a view waiting for it
        // would never finish.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isFetchingAvailableServices(); }, 20000));
    });
    EXPECT_EQ(unset.find("Unable to fetch"), std::string::npos) << "no service to ask is no failure: " << unset;
    EXPECT_EQ(host.received().size(), asked);
}

TEST_F(ServiceViewModelTest, ARequestOfTheSameKindWaitsAndTheOtherKindSupersedes) {
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    // The request for all versions is answered at once, while the one for the latest versions
    // blocks until the test opens the gate. This needs the handler to run on another thread than
    // the test, and so the flag is guarded by the mutex. The predicate covers both a spurious
    // wake-up and a gate opened before the wait began.
    host.handle(cataloguePath, [&](platform::http::Request& request) {
        if (*request.queryValue("all") == "true")
            return answer(R"([{"type": "valkey", "version": "8", "categories": ["cache"]}])");
        std::unique_lock wait(gate);
        opened.wait(wait, [&] { return open; });
        return answer(R"([{"type": "mysql", "version": "8", "categories": ["database"]}])");
    });
    ServiceViewModel model(
        plix::testing::serviceViewModelParts());  // asks for the latest versions; that answer is held back
    // Makes sure that the first request is at the host and held there before the next call; only
    // then do the calls below really overlap with it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.received().size() == 1; }, 20000));
    // Same kind as the request under way, so it joins that one instead of sending another; the
    // count at the end of the test shows it.
    model.fetchAvailableServices(true);
    EXPECT_TRUE(model.isFetchingAvailableServices());
    EXPECT_EQ(model.availableServicesRequestOnlyLatestVersions(), true);

    // The other kind takes over: fetching ends with its answer although the first request is still
    // blocked at the host.
    model.fetchAvailableServices(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isFetchingAvailableServices(); }, 20000));
    EXPECT_EQ(describe(model.availableServices()), QStringList{"valkey 8"});
    {
        // Changed under the mutex so that the handler can't check the flag, miss the change and
        // then sleep through the notification.
        std::lock_guard lock(gate);
        open = true;
    }
    opened.notify_all();
    // The held-back answer belongs to a superseded request: it changes nothing when it comes.
    QTest::qWait(300);
    EXPECT_EQ(describe(model.availableServices()), QStringList{"valkey 8"});
    EXPECT_FALSE(model.isFetchingAvailableServices());
    // One from building the model and one for all versions; the repeated call for the latest
    // versions sent none.
    EXPECT_EQ(host.received().size(), 2u);
}

TEST_F(ServiceViewModelTest, ANewCatalogueKeepsOrMovesTheSelection) {
    host.serve(cataloguePath, R"([{"type": "mariadb", "version": "11.4", "categories": ["database"]},
                        {"type": "mysql", "version": "8.0", "categories": ["database"]},
                        {"type": "mysql", "version": "8.4", "categories": ["database"]}])");
    auto model = answeredModel();
    // The tab lists mysql 8.0, mysql 8.4, then mariadb, so index 1 is 8.4. Choosing an entry other
    // than the first lets the test tell a kept selection from one that fell back to the default.
    model->setSelectedService(model->servicesInSelectedCategory()[1]);
    ASSERT_EQ(model->selectedService()->version, "8.4");
    // A QPointer becomes null when its object is destroyed, which lets the test watch the release
    // without holding the entry.
    QPointer<AvailableService> earlier(model->availableServices().first());
    model->fetchAvailableServices(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isFetchingAvailableServices(); }, 20000));
    EXPECT_EQ(model->selectedService()->type + " " + model->selectedService()->version, "mysql 8.4");
    // Each answer makes new entry objects. The selection is found again by type and version and
    // must point into the new list, not at the equal entry of the old one.
    EXPECT_TRUE(model->availableServices().contains(model->selectedService()));
    // The entries of the earlier answer are released once nothing holds them.
    EXPECT_TRUE(QTest::qWaitFor([&] { return earlier.isNull(); }, 20000));

    host.serve(cataloguePath, R"([{"type": "mariadb", "version": "11.4", "categories": ["database"]},
                        {"type": "mysql", "version": "9.0", "categories": ["database"]}])");
    model->fetchAvailableServices(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isFetchingAvailableServices(); }, 20000));
    // Version 8.4 is gone, so the selection moves to the mysql entry that is left, which is also
    // the first of the tab.
    EXPECT_EQ(model->selectedService()->type + " " + model->selectedService()->version, "mysql 9.0");

    // While an install runs the selection is left alone.
    model->setInstalling(true);
    AvailableService* installing = model->selectedService();
    host.serve(cataloguePath, R"([{"type": "mariadb", "version": "11.4", "categories": ["database"]}])");
    model->fetchAvailableServices(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isFetchingAvailableServices(); }, 20000));
    // The new catalogue has no mysql at all, yet the pointer stays the same: an install in
    // progress keeps the entry it started with.
    EXPECT_EQ(model->selectedService(), installing);
    EXPECT_EQ(installing->version, "9.0");
    // Left alone while selected, released once another entry is.
    QPointer<AvailableService> kept(installing);
    // Carries out pending deleteLater calls now. Without it the check below could pass merely
    // because a deletion was scheduled but had not happened yet.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(kept.isNull());
    model->setInstalling(false);
    // The entry isn't in the current list, so once no install holds the selection it moves to
    // mariadb, the only entry there; that frees the old one.
    model->refreshSelectedService();
    EXPECT_EQ(model->selectedService()->type, "mariadb");
    EXPECT_TRUE(QTest::qWaitFor([&] { return kept.isNull(); }, 20000));
}

TEST_F(ServiceViewModelTest, StoredServicesGetTheirMissingPeeringPortsAndNameTheirPorts) {
    const QUuid search = QUuid::createUuid(), cache = QUuid::createUuid(), other = QUuid::createUuid();
    // The cache has no peering port and needs none repaired. "abc" is not a port and so counts as
    // missing, while the valid 9000 must be left as it is. Two records share 8107 so that the sets
    // of ports below meet a duplicate.
    QList<StoredService> records{
        {.id = cache, .type = {"redis"}, .name = "Cache", .port = "8107", .version = "7", .source = "s"},
        {.id = search,
         .type = {"typesense"},
         .name = "Search",
         .port = "8108",
         .peeringPort = "abc",
         .version = "27",
         .source = "s"},
        {.id = other,
         .type = {"typesense"},
         .name = "Other",
         .port = "8107",
         .peeringPort = "9000",
         .version = "27",
         .source = "s"},
    };
    // Written before the model is built, since the model reads the records and repairs them on its
    // own.
    ASSERT_TRUE(writeStoredServices(storedServicesFilePath(), records));
    auto model = answeredModel();
    ASSERT_EQ(model->storedServices().size(), 3);
    EXPECT_EQ(model->storedServices()[1].peeringPort, "8109");  // 8107 and 8108 are taken
    EXPECT_EQ(model->storedServices()[2].peeringPort, "9000");
    // Read back from the file, to show that the repaired port was saved and not just changed in
    // memory.
    auto saved = readStoredServices(storedServicesFilePath());
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)[1].peeringPort, "8109");
    EXPECT_FALSE(model->assignMissingPeeringPorts());  // nothing left to repair

    // The flag says whether peering ports count, and the identifier names a record to leave out.
    // The shared 8107 appears once, as the result is a set.
    EXPECT_EQ(model->portsInUse(std::nullopt, true), (QSet<std::uint16_t>{8107, 8108, 8109, 9000}));
    EXPECT_EQ(model->portsInUse(std::nullopt, false), (QSet<std::uint16_t>{8107, 8108}));
    // Leaving out the search record frees both of its ports, 8108 and 8109. This way a record
    // being edited does not collide with itself.
    EXPECT_EQ(model->portsInUse(search, true), (QSet<std::uint16_t>{8107, 9000}));
}

TEST_F(ServiceViewModelTest, TheFormLoadsAnEditedRecordAndResets) {
    host.serve(cataloguePath, catalogue);
    auto model = answeredModel();
    // These values all differ from those the reset restores, so that each check after it can fail.
    model->setSelectedCategory(AvailableServiceCategory::cacheAndQueue);
    model->setSecuredProxy(false);
    model->setInitialized(true);
    model->setDownloadProgress(0.5);
    StoredService record{
        .id = QUuid::createUuid(), .type = {"redis"}, .name = "Queue", .port = "6380", .autoStart = false};
    // Fills the form fields from the record; the proxy setting chosen before stays untouched.
    model->setEditingService(record);
    EXPECT_EQ(model->name(), "Queue");
    EXPECT_EQ(model->port(), "6380");
    EXPECT_FALSE(model->autoStart());
    EXPECT_FALSE(model->securedProxy());  // not part of the edit form

    model->resetAddForm();
    EXPECT_TRUE(model->name().isEmpty() && model->port().isEmpty());
    EXPECT_EQ(model->selectedCategory(), AvailableServiceCategory::database);
    // Back on the database tab, its first entry is selected again, as after a first answer.
    EXPECT_EQ(model->selectedService()->type, "mysql");
    EXPECT_TRUE(model->autoStart() && model->securedProxy());
    EXPECT_FALSE(model->initialized());
    EXPECT_EQ(model->downloadProgress(), 0);
    EXPECT_TRUE(model->editingService().has_value());  // kept
}

TEST_F(ServiceViewModelTest, SuggestsTheNextFreePortWhenTheDefaultIsTaken) {
    auto model = answeredModel();
    QTcpServer taken;
    // Port 0 lets the system choose a free one. The server keeps listening to the end of the test,
    // so the port is certainly taken when it is probed.
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    // Not part of any catalogue answer; the model as parent owns it and deletes it.
    auto* entry = new AvailableService(model.get());
    entry->defaultPort = QString::number(taken.serverPort());
    model->setSelectedService(entry);
    model->refreshSuggestedPort();
    EXPECT_EQ(model->port(), entry->defaultPort);  // at once, then the probe's answer
    // The probe runs in the background: the field shows the taken default first and changes when
    // the probe has found another port.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->port() != entry->defaultPort; }, 20000));
    // An empty optional compares less than any number, so this also fails if the suggested text is
    // not a port.
    EXPECT_GT(portValue(model->port()), taken.serverPort());
    EXPECT_EQ(model->suggestedPort(), model->port());
    EXPECT_TRUE(model->isUsingSuggestedPort());

    // Text that is no port can't be probed. It is shown unchanged, and the suggestion of the
    // earlier probe must be cleared, or the form would still claim to use it.
    entry->defaultPort = "not a port";
    model->refreshSuggestedPort();
    EXPECT_EQ(model->port(), "not a port");
    EXPECT_FALSE(model->suggestedPort());
    EXPECT_FALSE(model->isUsingSuggestedPort());
}

// The system root is read when the list is asked for, on the asking thread: a root changed while the servers are
// asked for their versions on another thread changes nothing of that list (and reading it there would race the
// change).
TEST_F(ServiceViewModelTest, TheDistributionsServersAreThoseBelowTheRootWhenAsked) {
    ASSERT_NO_FATAL_FAILURE(useRootWithDistributionRedis());
    // Leaves the servers below the system root as the only source of entries.
    platform::UserDefaults::standard().remove(serviceCatalogueDefaultsKey);
    plix::testing::printed([&] {
        // Building the model asks for the list, so the root with Redis is read here, before the
        // variable moves to an empty directory.
        ServiceViewModel model{plix::testing::serviceViewModelParts()};
        ::setenv("PLIX_SYSTEM_ROOT", plix::testing::makeTempDir("empty").c_str(), 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isFetchingAvailableServices(); }, 20000));
        EXPECT_EQ(describe(model.availableServices()), QStringList{"redis 7.0.15"});
    });
}

TEST_F(ServiceViewModelTest, TheDistributionsServersAndTheCatalogueHostMakeOneCatalogue) {
    ASSERT_NO_FATAL_FAILURE(useRootWithDistributionRedis());
    host.serve(cataloguePath,
               R"([{"type": "redis", "version": "7.0.15", "categories": ["cache"], "download_path": "https://x/a.zip"},
                                  {"type": "redis", "version": "7.2.4", "categories": ["cache"], "download_path": "https://x/b.zip"}])");
    auto model = answeredModel();
    // The installed build comes first; the catalogue's build of the same version is not offered twice.
    EXPECT_EQ(describe(model->availableServices()), (QStringList{"redis 7.0.15", "redis 7.2.4"}));
    EXPECT_TRUE(model->availableServices()[0]->isDistributionBuild());
    // An installed build has no download; its source is a marker made of a prefix and the type.
    EXPECT_EQ(model->availableServices()[0]->source, "distribution:redis");
    EXPECT_FALSE(model->availableServices()[1]->isDistributionBuild());

    // Without a catalogue host the installed servers are still offered.
    platform::UserDefaults::standard().remove(serviceCatalogueDefaultsKey);
    plix::testing::printed([&] {
        model->fetchAvailableServices(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isFetchingAvailableServices(); }, 20000));
    });
    // The host is no longer asked, so 7.2.4 comes from the earlier answer, which this model keeps.
    EXPECT_EQ(describe(model->availableServices()), (QStringList{"redis 7.0.15", "redis 7.2.4"}));
    // A new model has no earlier answer to keep and so offers the installed server alone.
    ServiceViewModel fresh{plix::testing::serviceViewModelParts()};
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fresh.isFetchingAvailableServices(); }, 20000));
    EXPECT_EQ(describe(fresh.availableServices()), QStringList{"redis 7.0.15"});
}
