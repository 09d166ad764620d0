// Stored-service records: the property-list file (exact bytes, round trip, plistutil as a second reader, bad files
// kept aside), the derived folders, deleting a record's files inside the data roots only, and the installable
// service base made from a record (PID file, tool links, ending its servers).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "app/base/Paths.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/services/ExtraService.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"
#include "app/services/StoredService.h"
#include "app/services/tests/FakeHelper.h"
#include "tests/support/TempHome.h"
#include "tests/support/RootOnly.h"

using namespace plix;
using FakeHelper = plix::testing::FakeHelper;

namespace {

// Fixed ids, because the expected XML and the paths checked below spell them out.
const QUuid firstId = QUuid::fromString(QStringLiteral("6F1C2A3B-4D5E-4F60-8172-839A4B5C6D7E"));
const QUuid secondId = QUuid::fromString(QStringLiteral("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9"));

// Two records that between them cover the format: the first fills every field and has a name with
// characters XML must escape, the second leaves out the optional peeringPort and dataPath. A
// change here has to be made in goldenXml too.
QList<StoredService> sampleRecords() {
    StoredService search{.id = firstId,
                         .type = {"typesense"},
                         .name = "Search & <Find>",
                         .port = "8108",
                         .peeringPort = "8107",
                         .autoStart = true,
                         .secure = true,
                         .version = "27.1",
                         .source = "catalogue",
                         .dataPath = "/data/typesense"};
    // False is a value and not an absence: autoStart and secure are written as <false/>, while the
    // two fields not set here get no key at all.
    StoredService cache{.id = secondId,
                        .type = {"redis"},
                        .name = "Cache",
                        .port = "6379",
                        .autoStart = false,
                        .secure = false,
                        .version = "7.2",
                        .source = "catalogue"};
    return {search, cache};
}

// The exact bytes expected for sampleRecords(): tabs, key order and the final line break all
// count. The second dictionary has neither peeringPort nor dataPath. plistutil's own XML output is
// compared with the same text, so the layout has to stay the one that tool writes.
const char* const goldenXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<array>\n"
    "\t<dict>\n"
    "\t\t<key>id</key>\n\t\t<string>6F1C2A3B-4D5E-4F60-8172-839A4B5C6D7E</string>\n"
    "\t\t<key>type</key>\n\t\t<string>typesense</string>\n"
    "\t\t<key>name</key>\n\t\t<string>Search &amp; &lt;Find&gt;</string>\n"
    "\t\t<key>port</key>\n\t\t<string>8108</string>\n"
    "\t\t<key>peeringPort</key>\n\t\t<string>8107</string>\n"
    "\t\t<key>autoStart</key>\n\t\t<true/>\n"
    "\t\t<key>secure</key>\n\t\t<true/>\n"
    "\t\t<key>version</key>\n\t\t<string>27.1</string>\n"
    "\t\t<key>source</key>\n\t\t<string>catalogue</string>\n"
    "\t\t<key>dataPath</key>\n\t\t<string>/data/typesense</string>\n"
    "\t</dict>\n"
    "\t<dict>\n"
    "\t\t<key>id</key>\n\t\t<string>0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9</string>\n"
    "\t\t<key>type</key>\n\t\t<string>redis</string>\n"
    "\t\t<key>name</key>\n\t\t<string>Cache</string>\n"
    "\t\t<key>port</key>\n\t\t<string>6379</string>\n"
    "\t\t<key>autoStart</key>\n\t\t<false/>\n"
    "\t\t<key>secure</key>\n\t\t<false/>\n"
    "\t\t<key>version</key>\n\t\t<string>7.2</string>\n"
    "\t\t<key>source</key>\n\t\t<string>catalogue</string>\n"
    "\t</dict>\n"
    "</array>\n"
    "</plist>\n";

// Every field, the optional ones included, since equality looks at four of them only.
void expectSameRecords(const QList<StoredService>& actual, const QList<StoredService>& expected) {
    // Stops the helper before the loop could index past the end of the shorter list. It leaves
    // only this function: the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        const StoredService& a = actual[i];
        const StoredService& e = expected[i];
        EXPECT_EQ(a.id, e.id);
        EXPECT_EQ(a.type, e.type);
        EXPECT_EQ(a.name, e.name);
        EXPECT_EQ(a.port, e.port);
        EXPECT_EQ(a.peeringPort, e.peeringPort);
        EXPECT_EQ(a.autoStart, e.autoStart);
        EXPECT_EQ(a.secure, e.secure);
        EXPECT_EQ(a.version, e.version);
        EXPECT_EQ(a.source, e.source);
        EXPECT_EQ(a.dataPath, e.dataPath);
    }
}

// A file that cannot be opened gives empty bytes, the same as an empty file. The callers compare
// with content that is not empty, so a missing file still fails their check.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held. It makes no folders, so the parent must exist already. The bytes
// are on disk when the function returns, because the QFile closes as it goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

using plix::testing::printed;

// Empty when the program is not on the PATH, which the caller takes as the sign to skip.
QString plistutil() { return QStandardPaths::findExecutable(QStringLiteral("plistutil")); }

}  // namespace

TEST(StoredServicesFile, WritesTheExactXmlAndReadsItBack) {
    const QString path = storedServicesFilePath();
    EXPECT_EQ(path, Paths::shared().baseDir + "/config/services.plist");
    ASSERT_TRUE(writeStoredServices(path, sampleRecords()));
    EXPECT_EQ(readAll(path), QByteArray(goldenXml));
    auto read = readStoredServices(path);
    ASSERT_TRUE(read) << read.error().toStdString();
    expectSameRecords(*read, sampleRecords());
    // Nothing of the temporary file is left beside it.
    EXPECT_EQ(QDir(Paths::shared().baseDir + "/config").entryList({"services.plist*"}, QDir::Files),
              QStringList{"services.plist"});
}

TEST(StoredServicesFile, IsReadByPlistutilAsTheSameList) {
    if (plistutil().isEmpty()) PLIX_SKIP_MISSING_PROGRAM() << "plistutil (libplist-utils) is not installed";
    const QString dir = QString::fromStdString(plix::testing::makeTempDir("plist"));
    const QString xml = dir + "/services.plist", binary = dir + "/services.bin", back = dir + "/back.plist";
    ASSERT_TRUE(writeStoredServices(xml, sampleRecords()));
    // plistutil turns XML into the binary form, and the binary form back into XML.
    ASSERT_EQ(QProcess::execute(plistutil(), {"-i", xml, "-o", binary}), 0);
    ASSERT_EQ(QProcess::execute(plistutil(), {"-i", binary, "-o", back}), 0);
    EXPECT_EQ(readAll(back), QByteArray(goldenXml));
    // The same decoder takes the binary form, here written by another program, and must find every
    // field again.
    auto fromBinary = decodeStoredServices(readAll(binary));
    ASSERT_TRUE(fromBinary) << fromBinary.error().toStdString();
    expectSameRecords(*fromBinary, sampleRecords());
}

TEST(StoredServicesFile, AbsentSecureReadsFalseAndOptionalKeysStayAbsent) {
    // Differs on purpose from what the encoder writes: no DOCTYPE, no white space between the
    // elements, an id in lower case and no secure key.
    const QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array><dict>"
        "<key>id</key><string>0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9</string><key>type</key><string>mysql</string>"
        "<key>name</key><string>DB</string><key>port</key><string>3306</string><key>autoStart</key><true/>"
        "<key>version</key><string>8.0</string><key>source</key><string>s</string></dict></array></plist>";
    auto read = decodeStoredServices(xml);
    ASSERT_TRUE(read) << read.error().toStdString();
    ASSERT_EQ(read->size(), 1);
    const StoredService& record = read->front();
    // The id is compared as a UUID and given back in upper case, whatever case the file used.
    EXPECT_EQ(record.idText(), "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
    EXPECT_EQ(record.secure, std::optional<bool>(false));
    EXPECT_FALSE(record.peeringPort);
    EXPECT_FALSE(record.dataPath);
    // Reading and writing again does not keep such a file byte for byte: the missing secure is now
    // written out as false, while the absent optional keys stay absent.
    const QByteArray written = encodeStoredServices(*read);
    EXPECT_TRUE(written.contains("<key>secure</key>\n\t\t<false/>"));
    EXPECT_FALSE(written.contains("peeringPort"));
    EXPECT_FALSE(written.contains("dataPath"));
}

TEST(StoredServicesFile, RefusesRecordsWithMissingOrMistypedValues) {
    // A valid file with one record. Each case below spoils a single spot of it or replaces it
    // outright. QByteArray::replace edits in place, which is why the cases start from a fresh
    // copy.
    const QByteArray good = encodeStoredServices({sampleRecords()[1]});
    const struct {
        const char* why;
        QByteArray bytes;
    } cases[] = {
        {"missing id", QByteArray(good).replace("<key>id</key>", "<key>identifier</key>")},
        {"id not a UUID", QByteArray(good).replace("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9", "not-a-uuid")},
        {"autoStart as text",
         QByteArray(good).replace("<false/>\n\t\t<key>secure", "<string>no</string>\n\t\t<key>secure")},
        {"secure as text",
         QByteArray(good).replace("<key>secure</key>\n\t\t<false/>", "<key>secure</key>\n\t\t<string>no</string>")},
        {"missing source", QByteArray(good).replace("<key>source</key>", "<key>origin</key>")},
        {"root a dictionary", QByteArray("<plist version=\"1.0\"><dict/></plist>")},
        {"element a string", QByteArray("<plist version=\"1.0\"><array><string>x</string></array></plist>")},
        {"truncated", good.left(good.size() / 2)},
        {"empty", QByteArray()},
    };
    for (const auto& c : cases) EXPECT_FALSE(decodeStoredServices(c.bytes)) << c.why;

    // The port goes into .env lines, URLs and command lines: digits naming 1 to 65535, nothing else.
    const QByteArray port = "<key>port</key>\n\t\t<string>" + sampleRecords()[1].port.toUtf8() + "</string>";
    // replace leaves the bytes as they are when it finds no match. If the encoder's layout
    // changes, this stops the test here, before the port cases run on an unaltered file.
    ASSERT_TRUE(good.contains(port));
    // Each text breaks the rule in its own way: a line break with more text behind it, a trailing
    // carriage return or space, a sign, the numbers just outside the range (0 and 65536), no
    // digits at all.
    for (const char* text : {"3307\nAPP_KEY=x", "3307\r", "3307 ", "+3307", "0", "65536", "", "port", "-1"}) {
        const QByteArray bytes =
            QByteArray(good).replace(port, "<key>port</key><string>" + QByteArray(text) + "</string>");
        EXPECT_FALSE(decodeStoredServices(bytes)) << text;
    }
    for (const char* text : {"1", "65535", "03307"}) {
        const auto decoded = decodeStoredServices(
            QByteArray(good).replace(port, "<key>port</key><string>" + QByteArray(text) + "</string>"));
        ASSERT_TRUE(decoded) << text;
        // The decoder checks the port but does not rewrite it: "03307" comes back with its zero.
        // Only storedPortText below brings it to "3307".
        EXPECT_EQ(decoded->front().port, text);
    }
    // What the forms take is stored as plain digits.
    EXPECT_EQ(storedPortText("+3307"), "3307");
    EXPECT_EQ(storedPortText("03307"), "3307");
}

TEST(StoredServicesFile, KeepsAnUnreadableFileAsideAndTheNextSaveLeavesItAlone) {
    auto& model = ServiceViewModel::shared();
    const QString path = storedServicesFilePath();
    // The first 400 bytes end inside the first record, so neither the array nor the plist element
    // is closed.
    const QByteArray truncated = QByteArray(goldenXml).left(400);
    writeFile(path, truncated);
    // A list that differs from the one in the file, so that a partial load or an emptied list
    // would show in the size check.
    model.setStoredServices({sampleRecords()[1]});
    const std::string out = printed([&] { model.loadStoredServices(); });
    EXPECT_NE(out.find("cannot be decoded"), std::string::npos) << out;
    EXPECT_NE(out.find("services.plist.unreadable"), std::string::npos) << out;
    EXPECT_EQ(model.storedServices().size(), 1);  // unchanged
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(readAll(path + ".unreadable"), truncated);

    // The unreadable file was moved away, so this save writes a new one at the usual path and must
    // not touch the copy kept aside.
    model.saveStoredServices();
    EXPECT_EQ(readAll(path + ".unreadable"), truncated);
    auto saved = readStoredServices(path);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), 1);

    // A second bad file does not replace the first one kept aside.
    writeFile(path, "garbage");
    // Called directly, without the model: moving a bad file aside is part of the read itself.
    EXPECT_FALSE(readStoredServices(path));
    EXPECT_EQ(readAll(path + ".unreadable"), truncated);
    // The dash in the pattern leaves out the first copy, which is named plain
    // "services.plist.unreadable". Only the second one, with its added suffix, matches.
    const QStringList aside = QDir(Paths::shared().baseDir + "/config").entryList({"services.plist.unreadable-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readAll(Paths::shared().baseDir + "/config/" + aside.front()), "garbage");
}

TEST(StoredServicesFile, AMissingFileLeavesTheListCreatesNothingAndIsNoError) {
    auto& model = ServiceViewModel::shared();
    // The case removes no file itself, so it holds only when the configuration folder starts
    // without one. The two records set here must survive the load.
    model.setStoredServices(sampleRecords());
    const std::string out = printed([&] { model.loadStoredServices(); });
    EXPECT_EQ(out.find("services.plist"), std::string::npos) << "a new account has no file yet: " << out;
    EXPECT_EQ(model.storedServices().size(), 2);
    EXPECT_TRUE(QDir(Paths::shared().baseDir + "/config").entryList({"services.plist*"}).isEmpty());
}

TEST(StoredService, EqualityAndHashLookAtIdPortPeeringPortAndName) {
    const StoredService base = sampleRecords()[0];
    // Edits a new copy of base on each call, so every record below differs from it in one field
    // only.
    auto changed = [&](auto edit) {
        StoredService copy = base;
        edit(copy);
        return copy;
    };
    for (const StoredService& same :
         {changed([](auto& s) { s.autoStart = false; }), changed([](auto& s) { s.secure = std::nullopt; }),
          changed([](auto& s) { s.type = {"mysql"}; }), changed([](auto& s) { s.version = "1"; }),
          changed([](auto& s) { s.source = "x"; }), changed([](auto& s) { s.dataPath.reset(); })}) {
        EXPECT_EQ(same, base);
        // Equal records must hash alike, or a QSet or QHash would hold both of them or miss a
        // lookup.
        EXPECT_EQ(qHash(same), qHash(base));
    }
    for (const StoredService& other :
         {changed([](auto& s) { s.port = "1"; }), changed([](auto& s) { s.peeringPort.reset(); }),
          changed([](auto& s) { s.name = "n"; }), changed([](auto& s) { s.id = QUuid::createUuid(); })}) {
        // The hashes are not compared here: unequal records may share one.
        EXPECT_FALSE(other == base);
    }
}

TEST(StoredService, DerivesItsFolders) {
    // The second sample has no data path, so dataFolder() has to fall back to the configuration
    // folder.
    StoredService record = sampleRecords()[1];
    const QString config = Paths::shared().baseDir + "/config/services/0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9/";
    EXPECT_EQ(record.configPath(), config);
    // Asking for the path creates the folder. The deletion test below has to allow for this.
    EXPECT_TRUE(QFileInfo(config).isDir());
    EXPECT_EQ(record.dataFolder(), config);
    EXPECT_EQ(record.installPath(), Paths::shared().baseDir + "/shared/services/redis/7.2");
    // installPath() creates the folder of the type but not the one of the version, so an existing
    // version folder is not merely the trace of an earlier question for its path.
    EXPECT_TRUE(QFileInfo(Paths::shared().baseDir + "/shared/services/redis").isDir());
    EXPECT_FALSE(QFileInfo::exists(record.installPath()));

    EXPECT_EQ(StoredService::defaultDataPath(firstId, {"typesense"}),
              Paths::shared().baseDir + "/shared/services/typesense/data/6F1C2A3B-4D5E-4F60-8172-839A4B5C6D7E");
    // The type is matched exactly: "typesense" has a default data path, "Typesense" and the empty
    // type have none.
    for (const char* type : {"mysql", "redis", "Typesense", ""})
        EXPECT_FALSE(StoredService::defaultDataPath(firstId, {type})) << type;
}

TEST(StoredService, DeleteFilesRemovesOnlyFoldersInsideTheDataRoots) {
    const QString outside = QString::fromStdString(plix::testing::makeTempDir("outside"));
    writeFile(outside + "/keep", "precious");
    const QString root = servicesDataRoot();
    QDir().mkpath(root + "/typesense");
    // A link that lies below the data root by its name but leads outside it. A check on the path's
    // text alone would let it pass.
    QFile::link(outside, root + "/typesense/linked");

    // dataRemoved tells whether the data may go. Where it is false, the file must survive and the
    // refusal must be printed.
    struct Case {
        const char* why;
        std::optional<QString> dataPath;
        bool dataRemoved;
    };
    const Case cases[] = {
        {"no data path", std::nullopt, true},
        {"the configuration folder itself", std::nullopt, true},
        {"below the data root", root + "typesense/data/one", true},
        {"outside every root", outside, false},
        {"climbing out with ..", root + "../../../" + QFileInfo(outside).fileName(), false},
        {"a link below the root to outside", root + "typesense/linked", false},
    };
    for (const Case& c : cases) {
        StoredService record{.id = QUuid::createUuid(), .type = {"typesense"}, .name = "S", .version = "1"};
        // The configuration folder depends on the id made in this round, so the table cannot hold
        // it. The case is picked by its description: rewording that text in the table means
        // rewording it here.
        record.dataPath =
            QLatin1String(c.why) == QLatin1String("the configuration folder itself") ? record.configPath() : c.dataPath;
        // Both paths are taken before the deletion. configPath() creates its folder, so asking for
        // it afterwards would bring back the folder that is checked to be gone.
        const QString config = record.configPath();
        const QString data = record.dataFolder();
        writeFile(config + "/file", "x");
        // writeFile makes no folder, so dataFolder() must have done it for paths such as
        // typesense/data/one. When the data path is the configuration folder, the file written
        // above is enough.
        if (data != config) writeFile(data + "/data-file", "x");
        const std::string out = printed([&] { record.deleteFiles(); });
        // Expected in every case: refusing the data path does not keep the configuration folder
        // from being deleted.
        EXPECT_FALSE(QFileInfo::exists(config)) << c.why;
        // With data and configuration in one folder, the check above already covers both, so this
        // one counts the data as removed. Otherwise the data file itself decides.
        EXPECT_EQ(!QFileInfo::exists(data + "/data-file") || data == config, c.dataRemoved) << c.why;
        if (!c.dataRemoved) {
            EXPECT_NE(out.find("Refusing to delete"), std::string::npos) << c.why;
        }
    }
    EXPECT_EQ(readAll(outside + "/keep"), "precious");
    // The refusal leaves the link in place too, not just the folder behind it. cleanPath folds
    // doubled slashes before the link is looked at.
    EXPECT_TRUE(QFileInfo(QDir::cleanPath(root + "/typesense/linked")).isSymLink());
}

TEST(StoredService, DeleteFilesStopsAndDropsTheRunningService) {
    StoredService record{.id = QUuid::createUuid(), .type = {"redis"}, .name = "Cache", .version = "7"};
    auto* service = new ExtraService(record);
    ServicesManager::shared().appendService(service);
    // The service's PID key is the record's id text. That is what ties a stored record to its
    // entry in the manager's list.
    ASSERT_EQ(ServicesManager::shared().firstServiceWithPid(record.idText()), service);
    record.deleteFiles();
    // Only the lookup is checked. The service pointer is not used again once the record's files
    // are deleted.
    EXPECT_EQ(ServicesManager::shared().firstServiceWithPid(record.idText()), nullptr);
}

namespace {
// Hands out the tool paths it was given, so that linking can be tried on files in a temporary
// folder without installing a real service.
class ToolService : public ExtraService {
public:
    ToolService(StoredService record, QStringList tools) : ExtraService(std::move(record)), tools(std::move(tools)) {}
    QStringList clientTools() const override { return tools; }
    QStringList tools;
};
}  // namespace

TEST(ExtraService, TakesItsNameAndPidFileFromTheRecord) {
    StoredService record = sampleRecords()[1];
    ExtraService service(record);
    EXPECT_EQ(service.name, "Cache");
    EXPECT_EQ(service.pid, "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
    // One text, the record's id, serves as PID key, internal id and name of the PID file. The
    // display name plays no part, so two records of the same name keep separate PID files.
    EXPECT_EQ(service.internalId, service.pid);
    EXPECT_EQ(service.pidFilePath(), Paths::shared().baseDir + "/.pid/0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9.pid");
    // Two separate objects made from one record count as equal.
    EXPECT_EQ(service, ExtraService(record));
}

TEST(ExtraService, LinksAndUnlinksItsClientToolsInTheBinFolder) {
    const QString dir = QString::fromStdString(plix::testing::makeTempDir("tools"));
    for (const char* tool : {"redis-cli", "redis-benchmark"}) writeFile(dir + "/" + tool, "#!/bin/sh\n");
    ToolService service(sampleRecords()[1], {dir + "/redis-cli", dir + "/redis-benchmark"});
    const QString bin = Paths::shared().baseDir + "/bin/";
    EXPECT_FALSE(service.areToolsLinked());

    std::string out = printed([&] { service.linkTools(); });
    EXPECT_EQ(out, "");
    // The link takes the tool's file name and points at its full path.
    EXPECT_EQ(QFileInfo(bin + "redis-cli").symLinkTarget(), dir + "/redis-cli");
    EXPECT_TRUE(service.areToolsLinked());

    // Linking twice is not silent: both names are taken by now, so each tool is reported, and the
    // links that were there stay as they are.
    out = printed([&] { service.linkTools(); });
    EXPECT_NE(out.find("Unable to create symbolic link for " + (dir + "/redis-cli").toStdString()), std::string::npos);
    EXPECT_NE(out.find("Unable to create symbolic link for " + (dir + "/redis-benchmark").toStdString()),
              std::string::npos);
    EXPECT_EQ(QFileInfo(bin + "redis-cli").symLinkTarget(), dir + "/redis-cli");

    // One of two linked is linked; a link to a missing tool is not.
    ASSERT_TRUE(QFile::remove(bin + "redis-cli"));
    EXPECT_TRUE(service.areToolsLinked());
    // Leaves the redis-benchmark link in the bin folder with nothing behind it. With the redis-cli
    // link gone as well, no working link remains.
    ASSERT_TRUE(QFile::remove(dir + "/redis-benchmark"));
    EXPECT_FALSE(service.areToolsLinked());

    // A link that is not there is nothing to remove: nothing is said of it.
    out = printed([&] { service.unlinkTools(); });
    EXPECT_EQ(out, "");
    // Asks for the link itself, since exists() follows links and would be false for the dangling
    // one even if it were still there.
    EXPECT_FALSE(QFileInfo(bin + "redis-benchmark").isSymLink());
    // Unlinking removes links only: the tool file must still be there.
    EXPECT_TRUE(QFileInfo::exists(dir + "/redis-cli"));
}

namespace {
// Hands out the server executables it was given, so that a case decides which processes count as
// the service's own.
class ServerService : public ExtraService {
public:
    ServerService(StoredService record, QStringList binaries)
        : ExtraService(std::move(record)), binaries(std::move(binaries)) {}
    QStringList serverBinaries() const override { return binaries; }
    QStringList binaries;
};
}  // namespace

TEST(ExtraService, KillServerProcessesEndsTheServersItselfAndNothingWithoutExecutables) {
    const QString bin = Paths::ensuredFolder(QStringLiteral("bin"),
                                             Paths::ensuredFolder(QStringLiteral("srv-a"), Paths::shared().baseDir));
    // A private copy of sleep: the process runs from a path used by this case alone, so ending it
    // by executable cannot hit another sleep on the machine.
    ASSERT_TRUE(QFile::copy("/bin/sleep", bin + "server"));
    QFile::setPermissions(bin + "server", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess server;
    // Left alone it would run for 300 seconds, so an end seen shortly after the calls is not its
    // own doing.
    server.start(bin + "server", {"300"});
    ASSERT_TRUE(server.waitForStarted());
    ServerService none(sampleRecords()[1], {});
    // No file named "wrapper" is made here: an executable that does not exist must not keep the
    // other one's process from being ended.
    ServerService two(sampleRecords()[0], {bin + "server", bin + "wrapper"});
    none.killServerProcesses();
    two.killServerProcesses();
    EXPECT_TRUE(plix::testing::waitUntil([&] { return plix::testing::processHasEnded(server.processId()); }, 10000));
    // Ending the servers has to leave the service itself marked as inactive too.
    EXPECT_EQ(two.status(), ServiceStatus::inactive);
}

TEST(ExternalApp, IsInstalledWhenTheDesktopHasADefaultHandlerForItsScheme) {
    if (QStandardPaths::findExecutable("gio").isEmpty())
        PLIX_SKIP_MISSING_PROGRAM() << "gio (libglib2.0-bin) is not installed";
    // Both variables must be set and lead to folders meant for the test. An unset one reads as an
    // empty string, and the paths built below would then start at the root folder.
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    QDir().mkpath(data + "/applications");
    QDir().mkpath(config);
    // Declares an application that can handle the scheme. The list written next makes it the
    // default and must name this file exactly.
    writeFile(
        data + "/applications/plix-db-client.desktop",
        "[Desktop Entry]\nType=Application\nName=Client\nExec=true %u\nMimeType=x-scheme-handler/plixdbclient;\n");
    writeFile(config + "/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/plixdbclient=plix-db-client.desktop\n");
    // Takes the bare scheme, while ExternalApp below is given a URL with "://", from which it has
    // to find the scheme itself.
    EXPECT_EQ(defaultSchemeHandler("plixdbclient"), "plix-db-client.desktop");
    EXPECT_TRUE(ExternalApp("Client", "Open", "plixdbclient://").isInstalled());
    EXPECT_FALSE(ExternalApp("Nothing", "Open", "plixnohandler://").isInstalled());
    // Without a scheme there is nothing to look up, and that counts as not installed.
    EXPECT_FALSE(ExternalApp("No scheme", "Open", "").isInstalled());
}
