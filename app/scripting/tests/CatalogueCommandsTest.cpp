/*
 * Drives the catalogue commands through a script server and checks their replies, their refusals
 * and what they leave in the model and on disk. The fixture serves a six-build catalogue and one
 * real archive from a loopback host, waits until the shared model has fetched them, and stores
 * three records before the server starts. The model, the services manager and the user defaults
 * are shared by the whole process, so TearDown has to undo what SetUp put there. Tests replace the
 * stored records, or append services with a chosen status, to bring about the case they need.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTcpServer>

#include <archive.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <archive_entry.h>

#include "app/scripting/CatalogueCommands.h"
#include "app/scripting/tests/ScriptTestSupport.h"
#include "app/services/AvailableService.h"
#include "app/services/ExtraService.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"
#include "app/services/tests/LoopbackCatalogue.h"
#include "app/services/tests/SharedServicesForTests.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/host/Host.h"

using namespace plix;
using namespace plix::scripttest;

namespace {

// A ZIP archive with one file, written by libarchive.
std::string zipWithOneFile(const std::string& name, const std::string& data) {
    // The archive is written to a file in a temporary directory and read back as bytes, which the
    // loopback host can then serve.
    const std::string path = plix::testing::makeTempDir("zip") + "/a.zip";
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    EXPECT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_filetype(entry, AE_IFREG);
    // Name, mode, type and size have to be set before the header is written, since the header
    // records them; the size also bounds how much data the entry takes.
    archive_entry_set_size(entry, la_int64_t(data.size()));
    EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
    archive_write_data(writer, data.data(), data.size());
    archive_entry_free(entry);
    // Closing writes the ZIP directory at the end of the file, so reading it any earlier would
    // give an incomplete archive.
    archive_write_close(writer);
    archive_write_free(writer);
    return plix::testing::readFile(path);
}

// A loopback port bound but not listening while it lives: free to the port probe, which finds nothing accepting,
// and taken for every other process, so that no parallel test can start a server on it meanwhile.
class ReservedPort {
public:
    ReservedPort() {
        // Close-on-exec keeps child processes from inheriting the socket, which would hold the
        // port after this object has gone.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is still zero, so the kernel picks a free one, which getsockname
        // then reads back.
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        socklen_t size = sizeof(address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        // The port comes in network byte order. Without ntohs, 6379 (0x18EB) would read as 60184
        // (0xEB18) on a little-endian machine.
        port_ = std::to_string(ntohs(address.sin_port));
    }
    // Closing gives the port up, so a test has to keep the object for as long as it relies on the
    // port.
    ~ReservedPort() { ::close(fd_); }
    const std::string& text() const { return port_; }

private:
    // Owned by this object and closed once, so a ReservedPort must not be copied.
    int fd_ = -1;
    std::string port_;
};

// Stands in the manager for a running service without starting a process: start and stop do
// nothing, and the status is what the test sets.
class StatusOnlyService : public ExtraService {
public:
    explicit StatusOnlyService(StoredService record) : ExtraService(std::move(record)) {}
    void start() override {}
    void stop() override {}
};

// Sets the fields the commands look at and leaves the others at their defaults. The port is a
// text, as in the stored record, so tests can also give it forms that are not plain digits.
StoredService record(const char* id, const char* type, const char* name, const char* port, const char* version) {
    StoredService stored;
    stored.id = QUuid::fromString(QLatin1String(id));
    stored.type = {QLatin1String(type)};
    stored.name = QLatin1String(name);
    stored.port = QLatin1String(port);
    stored.version = QLatin1String(version);
    return stored;
}

// Redis and Cache share type and version and differ in name and port, so a lookup by type and
// version alone finds two candidates. Their neighbouring ports also matter to the clone test,
// where 6380 is already taken. DB carries its version in its name, as an installed service does.
const StoredService redis = record("{5c0d2a8e-1111-4222-8333-944455556666}", "redis", "Redis", "6379", "7.2.4");
const StoredService cache = record("{6c0d2a8e-1111-4222-8333-944455556666}", "redis", "Cache", "6380", "7.2.4");
const StoredService db = record("{7c0d2a8e-1111-4222-8333-944455556666}", "mysql", "DB (8.0.36)", "3306", "8.0.36");

class CatalogueCommands : public ScriptServerTest {
protected:
    // The system root is pointed at a temporary directory before the model or the server is used,
    // so that the tests do not work in the real one.
    void SetUp() override {
        ::setenv("PLIX_SYSTEM_ROOT", plix::testing::makeTempDir("root").c_str(), 1);
        // The one archive the host serves. The catalogue's 1.7.0 entry points at missing.zip,
        // which is not served, so installing that version fails at the download.
        host.serve("/meilisearch.zip", zipWithOneFile("README", "a build"));
        const std::string address = host.address().toStdString();
        // MariaDB 10.11.9 is listed before 10.11.10 and also sorts after it as text. A test that
        // expects 10.11.10 as the newest therefore fails if versions are compared as text.
        host.serve(
            "/api/services/" + platform::host::servicePlatformKey(),
            R"([{"type": "redis", "label": "Redis", "version": "7.2.4", "default_port": "6379", "categories": ["cache", "queue"], "download_path": "https://x/r.zip"},
                       {"type": "mysql", "label": "MySQL", "version": "8.0.36", "default_port": "3306", "categories": ["database"], "download_path": "https://x/m.zip"},
                       {"type": "mariadb", "label": "MariaDB", "version": "10.11.9", "default_port": "3306", "categories": ["database"], "download_path": "https://x/a.zip"},
                       {"type": "mariadb", "label": "MariaDB", "version": "10.11.10", "default_port": "3306", "categories": ["database"], "download_path": "https://x/b.zip"},
                       {"type": "meilisearch", "label": "Meilisearch", "version": "1.8.0", "default_port": "7700", "categories": ["search"], "download_path": ")" +
                address + R"(/meilisearch.zip"},
                       {"type": "meilisearch", "label": "Meilisearch", "version": "1.7.0", "default_port": "7700", "categories": ["search"], "download_path": ")" +
                address + R"(/missing.zip"}])");
        // Has to be set before the fetch below, which is meant to go to the loopback host.
        platform::UserDefaults::standard().set(serviceCatalogueDefaultsKey, host.address());
        ServiceViewModel& model = ServiceViewModel::shared();
        // Answers an alert without showing it: the text is kept, and the last button is chosen,
        // index 2 for an alert with three buttons.
        plix::testing::sharedServicesParts().presentAlert = [this](const ServiceAlert& alert) {
            alerts << alert.messageText;
            return int(alert.buttons.size()) - 1;
        };
        model.fetchAvailableServices(false);
        // The fetch finishes later, so the event loop is spun until it is over and the six builds
        // are there. The assertion ends SetUp otherwise, because the tests index into this
        // catalogue.
        ASSERT_TRUE(spinUntil([&] {
            return !model.isFetchingAvailableServices() && model.availableServices().size() == 6;
        })) << model.availableServices().size();
        model.setStoredServices({redis, cache, db});
        // The tests count on starting without running services: a record with none in the manager
        // is reported as "stopped".
        clearServices();
        startServer(registerCatalogueCommands);
    }
    void TearDown() override {
        ScriptServerTest::TearDown();
        clearServices();
        ServiceViewModel::shared().setStoredServices({});
        // The handler captures the fixture, so it must not stay in the shared parts once the
        // fixture is destroyed.
        plix::testing::sharedServicesParts().presentAlert = nullptr;
        platform::UserDefaults::standard().remove(serviceCatalogueDefaultsKey);
        ::unsetenv("PLIX_SYSTEM_ROOT");
    }
    // Gives the first record of exactly that name, or null. The pointer leads into the model's
    // list, so it has to be used before another command changes that list.
    static const StoredService* stored(const QString& name) {
        for (const StoredService& r : ServiceViewModel::shared().storedServices())
            if (r.name == name) return &r;
        return nullptr;
    }

    plix::testing::LoopbackCatalogue host;
    QStringList alerts;
};

}  // namespace

// Checks the refusals of the three query commands. Error 10 stands for bad arguments or a service
// that is not found, 11 for a type without versions.
TEST_F(CatalogueCommands, QueriesRefuseWithTheirNumbersAndMessages) {
    struct Case {
        std::string command;
        Json arguments;
        int number;
        std::string message;
    };
    // Json() sends no argument dictionary and Json::object() one with nothing in it;
    // GetInstalledServiceCommand refuses the two with different messages. A direct parameter of
    // the wrong type is treated like a missing one. "Redis" is refused although "redis" with the
    // same version is installed, because the type is compared with its case.
    const std::vector<Case> table = {
        {"GetInstalledServiceCommand", Json(), 10, "Failed to retrieve arguments."},
        {"GetInstalledServiceCommand", Json::object(), 10, "You must specify which service to check."},
        {"GetInstalledServiceCommand", {{"", 1}}, 10, "You must specify which service to check."},
        // Without a version: the text "latest".
        {"GetInstalledServiceCommand", {{"", "redis"}}, 10, "Service redis with version latest not found."},
        {"GetInstalledServiceCommand",
         {{"", "Redis"}, {"version", "7.2.4"}},
         10,
         "Service Redis with version 7.2.4 not found."},
        {"GetAvailableServicesCommand", Json(), 10, "Failed to retrieve arguments."},
        {"GetServiceVersionsCommand", Json::object(), 10, "Service type is required."},
        {"GetServiceVersionsCommand", {{"", true}}, 10, "Service type is required."},
        {"GetServiceVersionsCommand", {{"", "nope"}}, 11, "No versions found for service type: nope"},
    };
    for (const Case& c : table) expectError(c.command, c.arguments, c.number, c.message);
}

// Checks how an installed service is found by type, version and port, and that its status comes
// from the manager while the record itself comes from the model.
TEST_F(CatalogueCommands, InstalledServicesWithTheirRunningStatus) {
    auto* running = new StatusOnlyService(cache);
    // An error status is neither the default nor what a healthy service would show, so a reply
    // with "error" must have come from this service.
    running->setStatus(ServiceStatus::error);
    ServicesManager::shared().appendService(running);
    struct Case {
        Json arguments;
        Json reply;
    };
    // Redis 7.2.4 matches two records: without a port the first one, on 6379, is reported, and
    // with "6380" the second. Port "9" matches neither, so the service counts as uninstalled
    // although its version is there.
    const std::vector<Case> table = {
        {{{"", "redis"}, {"version", "7.2.4"}},
         {{"installation_status", "installed"}, {"status", "stopped"}, {"port", "6379"}}},
        {{{"", "redis"}, {"version", "7.2.4"}, {"port", "6380"}},
         {{"installation_status", "installed"}, {"status", "error"}, {"port", "6380"}}},
        // A port given as a number is no port: any port matches.
        {{{"", "redis"}, {"version", "7.2.4"}, {"port", 6380}},
         {{"installation_status", "installed"}, {"status", "stopped"}, {"port", "6379"}}},
        {{{"", "redis"}, {"version", "7.2.4"}, {"port", "9"}},
         {{"installation_status", "uninstalled"}, {"status", "stopped"}, {"port", ""}}},
        {{{"", "mariadb"}, {"version", "10.11.9"}},
         {{"installation_status", "uninstalled"}, {"status", "stopped"}, {"port", ""}}},
    };
    for (const Case& c : table)
        EXPECT_EQ(expectValue("GetInstalledServiceCommand", c.arguments), c.reply) << c.arguments.dump();

    const Json listed = expectValue("ListInstalledServicesCommand", Json());
    // Asserted, not merely expected, because the lines below index into the list.
    ASSERT_EQ(listed["services"].size(), 3u);
    // The records keep their stored order, which puts Cache at index 1. Comparing the whole object
    // also catches a key that is missing or added.
    EXPECT_EQ(listed["services"][1], (Json{{"id", cache.idText().toStdString()},
                                           {"name", "Cache"},
                                           {"type", "redis"},
                                           {"port", "6380"},
                                           {"version", "7.2.4"},
                                           {"status", "error"}}));
    // No service was appended for this record, so it is listed as stopped.
    EXPECT_EQ(listed["services"][0]["status"], "stopped");
    // Without records the reply still holds an array, so a client can loop over it unchecked.
    ServiceViewModel::shared().setStoredServices({});
    EXPECT_EQ(expectValue("ListInstalledServicesCommand", Json()), (Json{{"services", Json::array()}}));
}

// Checks that the catalogue is condensed to one entry for each type, what the flag for installed
// services adds, and that the version list of one type starts with the newest.
TEST_F(CatalogueCommands, TheCatalogueByTypeAndTheVersionsOfAType) {
    const Json plain = expectValue("GetAvailableServicesCommand", Json::object());
    std::vector<std::string> names;
    for (const Json& r : plain["services"]) names.push_back(r["name"]);
    // The six builds belong to four types, which come back as four entries in order of their
    // label.
    EXPECT_EQ(names, (std::vector<std::string>{"MariaDB", "Meilisearch", "MySQL", "Redis"}));
    // MariaDB has two builds and is represented by 10.11.10: its last part, 10, is greater than 9,
    // although "10.11.9" is the greater text.
    EXPECT_EQ(plain["services"][0], (Json{{"name", "MariaDB"},
                                          {"type", "mariadb"},
                                          {"default_port", "3306"},
                                          {"status", "uninstalled"},
                                          {"version", "10.11.10"},
                                          {"category", "database"},
                                          {"installedServices", ""}}));
    EXPECT_EQ(plain["services"][3]["status"], "installed");
    // The two categories from the catalogue are joined by a comma without a blank.
    EXPECT_EQ(plain["services"][3]["category"], "cache,queue");
    EXPECT_EQ(plain["services"][3]["version"], "7.2.4");

    // Appended for the Cache record alone, so the two Redis entries below have to show different
    // statuses.
    auto* byName = new StatusOnlyService(cache);
    byName->setStatus(ServiceStatus::active);
    ServicesManager::shared().appendService(byName);
    const Json full = expectValue("GetAvailableServicesCommand", {{"withInstalledServices", true}});
    // With the flag set, a type without stored records gets an empty object as text.
    EXPECT_EQ(full["services"][0]["installedServices"], "{}");
    const std::string text = full["services"][3]["installedServices"];
    // The list travels as text inside a string, so it has to stay on one line, and the slashes of
    // its URLs must not be escaped.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find("\\/"), std::string::npos);
    // The text parses to an object keyed by position, "0" and "1", not to an array; the keys
    // follow the order of the stored records.
    const Json installed = Json::parse(text);
    ASSERT_EQ(installed.size(), 2u);
    EXPECT_EQ(installed["0"]["name"], "Redis");
    EXPECT_EQ(installed["0"]["type"], "Redis") << "the label, not the type";
    EXPECT_EQ(installed["0"]["status"], "stopped");
    EXPECT_EQ(installed["1"]["name"], "Cache");
    EXPECT_EQ(installed["1"]["status"], "active");
    EXPECT_EQ(installed["1"]["port"], "6380");
    // Compared with the record's own methods, so the test holds the command to the model's texts
    // without repeating them here.
    EXPECT_EQ(installed["1"]["connectionURL"], cache.connectionURL().toStdString());
    EXPECT_EQ(installed["1"]["env"], cache.frameworkEnvSnippet().toStdString());
    EXPECT_TRUE(QString::fromStdString(installed["1"]["documentation"]).endsWith("/redis"));
    EXPECT_TRUE(installed["1"]["apps"].is_array());
    // A flag given as text is no flag.
    EXPECT_EQ(expectValue("GetAvailableServicesCommand",
                          {{"withInstalledServices", "true"}})["services"][3]["installedServices"],
              "");

    const Json versions = expectValue("GetServiceVersionsCommand", {{"", "mariadb"}});
    ASSERT_EQ(versions["services"].size(), 2u);
    // The status reads "available" here, where GetAvailableServicesCommand says "uninstalled" for
    // the same type.
    EXPECT_EQ(versions["services"][0], (Json{{"name", "MariaDB"},
                                             {"type", "mariadb"},
                                             {"default_port", "3306"},
                                             {"status", "available"},
                                             {"version", "10.11.10"},
                                             {"category", "database"}}));
    EXPECT_EQ(versions["services"][1]["version"], "10.11.9");
}

// Sends install requests that have to be turned down before a download starts, then one that an
// existing record already satisfies.
TEST_F(CatalogueCommands, InstallRefusalsChangeNothing) {
    // Unlike ReservedPort this socket listens, so the port probe finds something accepting and has
    // to report the port as taken.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const std::string held = std::to_string(holder.serverPort());
    // The fourth record takes the second name an install of "DB" could fall back on. "DB (8.0.36)"
    // is in use already and "DB (8.0.36/3308)" now is too, while port 3308 itself stays unused
    // because this record sits on 3399.
    ServiceViewModel::shared().setStoredServices(
        {redis, cache, db,
         record("{8c0d2a8e-1111-4222-8333-944455556666}", "mysql", "DB (8.0.36/3308)", "3399", "8.0.36")});
    struct Case {
        Json arguments;
        std::string message;
    };
    // "63 79" fails for the blank and "65536" for being one above the highest port. In the last
    // row the plus sign is dropped before the check, so the message names the port without it.
    const std::vector<Case> table = {
        {Json(), "Failed to retrieve arguments."},
        {Json::object(), "You must specify which service to check."},
        {{{"", "redis"}}, "Service redis with version latest not found."},
        {{{"", "redis"}, {"version", "7.2"}}, "Service redis with version 7.2 not found."},
        {{{"", "redis"}, {"version", "7.2.4"}, {"port", "63 79"}}, "Port must be a number."},
        {{{"", "redis"}, {"version", "7.2.4"}, {"port", "65536"}}, "Port must be a number."},
        {{{"", "mysql"}, {"name", "DB"}, {"version", "8.0.36"}, {"port", "3308"}},
         "Name DB (8.0.36) is already in use."},
        {{{"", "meilisearch"}, {"version", "1.8.0"}, {"port", held}}, "Port " + held + " is already in use."},
        {{{"", "meilisearch"}, {"version", "1.8.0"}, {"port", "+" + held}}, "Port " + held + " is already in use."},
    };
    for (const Case& c : table) expectError("InstallServiceCommand", c.arguments, 10, c.message);
    EXPECT_EQ(ServiceViewModel::shared().storedServices().size(), 4);
    // A refused install must not have asked the host for an archive; the catalogue request from
    // SetUp is allowed.
    for (const auto& request : host.received()) EXPECT_EQ(request.path.find(".zip"), std::string::npos) << request.path;

    // A stored record of that type, version and port: installed already, nothing downloaded.
    EXPECT_EQ(expectValue("InstallServiceCommand", {{"", "redis"}, {"version", "7.2.4"}, {"port", "6380"}}),
              (Json{{"installation_status", "installed"}, {"status", "active"}, {"port", "6380"}}));
    // The request was answered from the Cache record, so no fifth record was added.
    EXPECT_EQ(ServiceViewModel::shared().storedServices().size(), 4);
}

// Follows an install through download, unpacking and storing, then repeats it to see what is
// reused and how a name clash is resolved.
TEST_F(CatalogueCommands, InstallDownloadsUnpacksAndRegisters) {
    // One port for each record to be installed. They stay reserved to the end of the test, so the
    // ports differ and no other process can take them.
    const ReservedPort reserved, second, third;
    const std::string& port = reserved.text();
    // A failed download is answered as failed, with its record.
    expectError("InstallServiceCommand", {{"", "meilisearch"}, {"version", "1.7.0"}, {"port", port}}, 10,
                "Failed to install service.",
                Json{{"installation_status", "failed"}, {"status", "inactive"}, {"port", port}});
    // The name the failed install would have been stored under; no record may be left behind.
    EXPECT_EQ(stored(" (1.7.0)"), nullptr);

    // Without a name: " (<version>)"; a leading "+" is dropped from the stored port.
    const Json reply =
        expectValue("InstallServiceCommand", {{"", "meilisearch"}, {"version", "1.8.0"}, {"port", "+" + port}});
    EXPECT_EQ(reply, (Json{{"installation_status", "installed"}, {"status", "active"}, {"port", port}}));
    const StoredService* added = stored(" (1.8.0)");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->port.toStdString(), port);
    EXPECT_EQ(added->type.rawValue, "meilisearch");
    // README is the file zipWithOneFile packed, so finding it shows that the archive was unpacked
    // into the folder for its type and version.
    EXPECT_TRUE(QFileInfo::exists(servicesDataRoot() + "/meilisearch/1.8.0/README"));
    // The downloaded archive has to be gone once it is unpacked.
    EXPECT_FALSE(QFileInfo::exists(servicesDataRoot() + "/meilisearch/1.8.0.zip"));
    // The version's build is there now: the next install of it downloads nothing.
    const auto before = host.received().size();
    const std::string& other = second.text();
    EXPECT_EQ(expectValue("InstallServiceCommand",
                          {{"", "meilisearch"}, {"name", "Search"}, {"version", "1.8.0"}, {"port", other}}),
              (Json{{"installation_status", "installed"}, {"status", "active"}, {"port", other}}));
    EXPECT_NE(stored("Search (1.8.0)"), nullptr);
    EXPECT_EQ(host.received().size(), before);
    // The same name again takes the port into it.
    ASSERT_TRUE(send("InstallServiceCommand",
                     {{"", "meilisearch"}, {"name", "Search"}, {"version", "1.8.0"}, {"port", third.text()}}));
    // "Search (1.8.0)" is taken by the install before, so the new record is told apart by its
    // port, in the form "Search (1.8.0/<port>)".
    EXPECT_NE(stored(QString::fromStdString("Search (1.8.0/" + third.text() + ")")), nullptr);
}

// Checks which record a name or identifier selects, how a clone gets its name, port and data, and
// what a delete removes from the model and from disk.
TEST_F(CatalogueCommands, CloneAndDeleteByNameOrIdentifier) {
    struct Case {
        std::string command;
        Json arguments;
        std::string message;
    };
    // Top sits on 65535, the highest port, so a search for a higher one finds nothing. Twin shares
    // the name "Redis" with the first record, which shows which of the two a name selects.
    StoredService top = record("{9c0d2a8e-1111-4222-8333-944455556666}", "redis", "Top", "65535", "7.2.4");
    StoredService twin = record("{ac0d2a8e-1111-4222-8333-944455556666}", "redis", "Redis", "6390", "7.2.4");
    ServiceViewModel::shared().setStoredServices({redis, cache, db, top, twin});
    // An identifier in lower case is refused because it is compared with the upper-case text.
    // "redis" is refused as well: it is the type, and names keep their case.
    const std::vector<Case> table = {
        {"CloneServiceCommand", Json(), "Failed to retrieve arguments."},
        {"CloneServiceCommand", Json::object(), "You must specify which service to clone (name or UUID)."},
        {"CloneServiceCommand",
         {{"", redis.idText().toLower().toStdString()}},
         "Service '" + redis.idText().toLower().toStdString() + "' not found."},
        {"CloneServiceCommand", {{"", "Redis"}, {"name", "Cache"}}, "Name 'Cache' is already in use."},
        {"CloneServiceCommand", {{"", "Top"}}, "Could not find an available port."},
        {"DeleteServiceCommand", Json(), "Failed to retrieve arguments."},
        {"DeleteServiceCommand", {{"", 5}}, "You must specify which service to delete (name or UUID)."},
        {"DeleteServiceCommand", {{"", "redis"}}, "Service 'redis' not found."},
    };
    for (const Case& c : table) expectError(c.command, c.arguments, 10, c.message);
    // Five records before and five after, so no refusal has added or removed one.
    EXPECT_EQ(ServiceViewModel::shared().storedServices().size(), 5);

    QDir().mkpath(redis.dataFolder());
    // Gives the original something to copy, so that the clone's data folder can be checked below.
    plix::testing::writeFile((redis.dataFolder() + "dump.rdb").toStdString(), "data");
    // Without the automatic start, the clone can be expected to be "stopped".
    const Json first = expectValue("CloneServiceCommand", {{"", redis.idText().toStdString()}, {"autoStart", false}});
    EXPECT_EQ(first["installation_status"], "installed");
    EXPECT_EQ(first["status"], "stopped");
    EXPECT_EQ(first["name"], "Redis (clone)");
    const int port = std::stoi(first["port"].get<std::string>());
    EXPECT_GT(port, 6380) << "6380 is another record's";
    // Starting from 6379, the search may go up to 100 ports higher, which gives 6479. The exact
    // port depends on what is free on the machine, so a range is checked.
    EXPECT_LE(port, 6479);
    const StoredService* clone = stored("Redis (clone)");
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(first["id"], clone->idText().toStdString());
    // Read from the clone's own folder, which shows that the data was copied and not shared.
    EXPECT_EQ(plix::testing::readFile((clone->dataFolder() + "dump.rdb").toStdString()), "data");
    // A clone of a clone numbers on from the base name; a port text is stored as given.
    const ReservedPort reserved;
    const std::string& free = reserved.text();
    // The clone's suffix is replaced and not extended: "Redis (clone)" leads to "Redis (clone 2)",
    // not to a second "(clone)" after the first.
    const Json second =
        expectValue("CloneServiceCommand", {{"", "Redis (clone)"}, {"port", "+" + free}, {"autoStart", false}});
    EXPECT_EQ(second["name"], "Redis (clone 2)");
    // The plus sign stays, whereas InstallServiceCommand drops it from the port it stores.
    EXPECT_EQ(second["port"], "+" + free);

    // Deleting by a name two records share takes the first; its own folders go.
    const QString folder = redis.configPath();
    // The folder has to exist before the delete, or its absence afterwards would prove nothing.
    ASSERT_TRUE(QFileInfo::exists(folder));
    EXPECT_EQ(expectValue("DeleteServiceCommand", {{"", "Redis"}}),
              (Json{{"status", "deleted"}, {"name", "Redis"}, {"id", redis.idText().toStdString()}}));
    EXPECT_FALSE(QFileInfo::exists(folder));
    ASSERT_NE(stored("Redis"), nullptr);
    // The name still finds a record, and the identifier shows that it is the twin, so one record
    // was removed and not both.
    EXPECT_EQ(stored("Redis")->id, twin.id);

    // A data folder outside the application's own is left alone, and the delete says it failed.
    StoredService outside = twin;
    outside.dataPath = QString::fromStdString(plix::testing::makeTempDir("elsewhere"));
    ServiceViewModel::shared().setStoredServices({outside});
    expectError("DeleteServiceCommand", {{"", twin.idText().toStdString()}}, 10,
                "Service 'Redis' was removed, but its folders could not be deleted.");
    EXPECT_TRUE(QFileInfo::exists(*outside.dataPath));
    // The record is removed although the reply is an error, so a client must not take that error
    // to mean that the service is still stored.
    EXPECT_TRUE(ServiceViewModel::shared().storedServices().isEmpty());
}
