// The connected accounts' file and the keyring of their tokens: the exact property list (read back by plistutil),
// tokens of an older file moved to the keyring, an undecodable file kept aside, and the Secret Service itself in a
// private session bus.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QStandardPaths>
#include <QTimeZone>

#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "app/integrations/CredentialStore.h"
#include "app/integrations/tests/FileBytes.h"
#include "app/integrations/tests/StoredSecret.h"
#include "app/integrations/Integrations.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using plix::testing::readAll;
using plix::testing::removeSecret;
using plix::testing::storedSecret;
using plix::testing::storeSecret;
using plix::testing::writeAll;

// Each case starts with an empty in-memory keyring and a new folder, so no token or file passes
// from one case to the next. The model under test is created by the case itself, which lets a case
// write the file first and then watch it being loaded.
class IntegrationStore : public ::testing::Test {
protected:
    void SetUp() override {
        // The raw pointer is taken before the move, because ownership goes to CredentialStore with
        // setShared. `store` is only a view for the checks. A case that installs another shared
        // store must stop using it from then on and look through a pointer to its own store.
        auto memory = std::make_unique<MemoryCredentialStore>();
        store = memory.get();
        CredentialStore::setShared(std::move(memory));
        folder = QString::fromStdString(plix::testing::makeTempDir("config"));
        file = folder + "/integrations.plist";
    }
    void TearDown() override { CredentialStore::setShared(nullptr); }

    // Runs the queued changes.
    static void settle() {
        // Saves and removals are only queued by the model, so nothing is in its list or on disk
        // until the loop has run. The second pass gives a turn to work that was queued while the
        // first one ran.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Builds a new object on each call but with the same id, so two results stand for the same
    // account until a case gives one of them another id. The name holds an ampersand and angle
    // brackets so that the writer has something to escape.
    static std::shared_ptr<Integration> ostrel() {
        auto record = std::make_shared<Integration>();
        record->id = QUuid::fromString(QStringLiteral("5b0e3c4a-1f2d-4e6b-8a9c-0d1e2f3a4b5c"));
        record->type = "ostrel";
        record->name = "Ada & Co <dev>";
        record->email = "ada@example.test";
        record->userId = 4711;
        record->accessToken = "access-1";
        record->refreshToken = "refresh-1";
        // The 750 milliseconds are there to be lost: the file's dates hold whole seconds, so
        // 12:30:05.750 is written as 12:30:05Z and read back as 12:30:05.
        record->expiresAt = QDateTime(QDate(2027, 3, 1), QTime(12, 30, 5, 750), QTimeZone::utc());
        record->organizationSlug = "ada-co";
        record->organizationName = "Ada Co";
        return record;
    }

    MemoryCredentialStore* store = nullptr;
    QString folder, file;
};

// Goes the whole way round: two saves, a comparison of the written bytes, a second parser, the
// keyring items, and a new model that puts file and keyring together again. The second record has
// no date, organization or refresh token, so both the filled and the bare form of a record are
// covered.
TEST_F(IntegrationStore, TheFileIsTheExactPropertyListWithoutTokensAndReadsBackWithTheTokensFromTheKeyring) {
    IntegrationViewModel model(file);
    EXPECT_TRUE(model.integrations().isEmpty()) << "no file: no accounts";
    auto tunnel = std::make_shared<Integration>();
    tunnel->id = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-00000000000a"));
    tunnel->type = "ravlin";
    tunnel->name = "Ravlin";
    tunnel->accessToken = "tunnel-token";
    model.save(ostrel());
    model.save(tunnel);
    EXPECT_TRUE(model.integrations().isEmpty()) << "a save is applied on a later turn";
    settle();
    ASSERT_EQ(model.integrations().size(), 2);

    // Compared byte for byte, so the order of keys, the tabs and the final line break are part of
    // the contract. Ids are upper case without braces. An unset date or organization leaves its
    // key out, whereas an empty email and a userId of 0 are still written.
    const QByteArray golden =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<array>\n\t<dict>\n"
        "\t\t<key>id</key>\n\t\t<string>5B0E3C4A-1F2D-4E6B-8A9C-0D1E2F3A4B5C</string>\n"
        "\t\t<key>type</key>\n\t\t<string>ostrel</string>\n"
        "\t\t<key>name</key>\n\t\t<string>Ada &amp; Co &lt;dev&gt;</string>\n"
        "\t\t<key>email</key>\n\t\t<string>ada@example.test</string>\n"
        "\t\t<key>userId</key>\n\t\t<integer>4711</integer>\n"
        "\t\t<key>expiresAt</key>\n\t\t<date>2027-03-01T12:30:05Z</date>\n"
        "\t\t<key>organizationSlug</key>\n\t\t<string>ada-co</string>\n"
        "\t\t<key>organizationName</key>\n\t\t<string>Ada Co</string>\n"
        "\t</dict>\n\t<dict>\n"
        "\t\t<key>id</key>\n\t\t<string>00000000-0000-4000-8000-00000000000A</string>\n"
        "\t\t<key>type</key>\n\t\t<string>ravlin</string>\n"
        "\t\t<key>name</key>\n\t\t<string>Ravlin</string>\n"
        "\t\t<key>email</key>\n\t\t<string></string>\n"
        "\t\t<key>userId</key>\n\t\t<integer>0</integer>\n"
        "\t</dict>\n</array>\n</plist>\n";
    EXPECT_EQ(readAll(file), golden);

    // The other reader of the format agrees on every value.
    QProcess plistutil;
    // The tool must be installed: if it cannot be started, waitForFinished returns false and the
    // case ends at the next line. "-o -" sends the converted list to standard output, where it is
    // read below.
    plistutil.start("plistutil", {"-i", file, "-f", "xml", "-o", "-"});
    ASSERT_TRUE(plistutil.waitForFinished(30000));
    const QByteArray readBack = plistutil.readAllStandardOutput();
    // Looks for single values rather than comparing the whole text, so the tool's own layout does
    // not matter.
    for (const char* part : {"<string>5B0E3C4A-1F2D-4E6B-8A9C-0D1E2F3A4B5C</string>", "<integer>4711</integer>",
                             "<date>2027-03-01T12:30:05Z</date>", "Ada &amp; Co &lt;dev&gt;"})
        EXPECT_TRUE(readBack.contains(part)) << part << "\n" << readBack.toStdString();
    EXPECT_FALSE(readBack.contains("access-1") || readBack.contains("tunnel-token"));

    // The key is built from the id exactly as the file spells it, in upper case, and the name of
    // the property. That is the only tie between a record on disk and its tokens.
    EXPECT_EQ(store->value(CredentialStore::recordKey("5B0E3C4A-1F2D-4E6B-8A9C-0D1E2F3A4B5C", "accessToken")),
              "access-1");
    EXPECT_EQ(store->value(CredentialStore::recordKey("00000000-0000-4000-8000-00000000000A", "refreshToken")),
              std::nullopt)
        << "an empty token has no item";

    // A second model has nothing in memory from the first, so what it holds can only come from the
    // file and the keyring.
    IntegrationViewModel again(file);
    ASSERT_EQ(again.integrations().size(), 2);
    const auto& first = *again.integrations()[0];
    EXPECT_EQ(first.accessToken, "access-1");
    EXPECT_EQ(first.refreshToken, "refresh-1");
    EXPECT_EQ(first.expiresAt, QDateTime(QDate(2027, 3, 1), QTime(12, 30, 5), QTimeZone::utc())) << "whole seconds";
    EXPECT_EQ(first.organizationSlug, "ada-co");
    // A key that is missing from the file comes back as no value, not as an empty string.
    EXPECT_EQ(again.integrations()[1]->organizationSlug, std::nullopt);
    EXPECT_EQ(again.integrations()[1]->accessToken, "tunnel-token");
}

// Follows one file through a replacement, a removal that matches nothing, a pair of records with
// the same id and a real removal.
TEST_F(IntegrationStore, SavingReplacesInPlaceRemovingAnUnknownIdWritesNothingAndDuplicatesActOnTheFirst) {
    IntegrationViewModel model(file);
    auto first = ostrel();
    // Copies the record and then changes the id, so the two share every other value, tokens
    // included, but have separate keyring items.
    auto second = std::make_shared<Integration>(*ostrel());
    second->id = QUuid::createUuid();
    second->type = "quandor-cloud";
    model.save(first);
    model.save(second);
    settle();
    // The id is unchanged, so this save must overwrite the record at index 0 instead of appending
    // a third one.
    first->name = "Renamed";
    model.save(first);
    settle();
    ASSERT_EQ(model.integrations().size(), 2);
    EXPECT_EQ(model.integrations()[0]->name, "Renamed") << "the place is kept";
    EXPECT_TRUE(readAll(file).contains("<string>Renamed</string>"));

    const QByteArray bytes = readAll(file);
    // With the file gone, any write at all would show as the file coming back. The saved bytes are
    // put back afterwards for the next part.
    QFile::remove(file);
    auto stranger = ostrel();
    stranger->id = QUuid::createUuid();
    model.remove(stranger);
    settle();
    EXPECT_FALSE(QFile::exists(file)) << "an unknown id's removal writes nothing";
    writeAll(file, bytes);

    // Two records with one id: the first is the one replaced and removed.
    QByteArray twice = bytes;
    // Gives the second record the first one's id in the file's text. The types still differ, so
    // the one left after the removal can be told apart: "ostrel" is taken away and "quandor-cloud"
    // stays.
    twice.replace(second->idText().toUtf8(), first->idText().toUtf8());
    writeAll(file, twice);
    IntegrationViewModel duplicated(file);
    ASSERT_EQ(duplicated.integrations().size(), 2);
    duplicated.remove(first);
    settle();
    ASSERT_EQ(duplicated.integrations().size(), 1);
    EXPECT_EQ(duplicated.integrations()[0]->type, "quandor-cloud");

    // This model still works from its own list of two, although the other model has rewritten the
    // file since. Removing the second leaves one record, and the file is written again from that
    // list.
    model.remove(second);
    settle();
    ASSERT_EQ(model.integrations().size(), 1);
    EXPECT_EQ(store->value(CredentialStore::recordKey(second->idText(), "accessToken")), std::nullopt)
        << "the removal deletes its items";
    EXPECT_FALSE(readAll(file).contains(second->idText().toUtf8()));
}

// In this file the tokens are still plain keys of the record and the keyring has no items for
// them. The unknown key "somethingElse" must not stop the record from being read.
TEST_F(IntegrationStore, TokensOfAnOlderFileMoveToTheKeyringAtTheNextChange) {
    writeAll(
        file,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array><dict>"
        "<key>id</key><string>9A2C5E7F-1B3D-4F6A-8C0E-2B4D6F8A0C1E</string><key>type</key><string>ostrel</string>"
        "<key>name</key><string>Old</string><key>email</key><string>old@example.test</string>"
        "<key>userId</key><integer>7</integer><key>accessToken</key><string>legacy-access</string>"
        "<key>refreshToken</key><string>legacy-refresh</string><key>somethingElse</key><true/></dict></array></plist>");
    IntegrationViewModel model(file);
    ASSERT_EQ(model.integrations().size(), 1);
    EXPECT_EQ(model.integrations()[0]->accessToken, "legacy-access");
    // The record is saved just as it was loaded. Its tokens must still be written to the keyring,
    // because they came from the file; a token that was read from the keyring and is unchanged
    // causes no write.
    model.save(model.integrations()[0]);
    settle();
    const QByteArray written = readAll(file);
    // Both old tokens start with "legacy", so this one check covers the two of them.
    EXPECT_FALSE(written.contains("legacy")) << written.toStdString();
    EXPECT_FALSE(written.contains("accessToken"));
    EXPECT_EQ(store->value(CredentialStore::recordKey("9A2C5E7F-1B3D-4F6A-8C0E-2B4D6F8A0C1E", "accessToken")),
              "legacy-access");
    EXPECT_EQ(store->value(CredentialStore::recordKey("9A2C5E7F-1B3D-4F6A-8C0E-2B4D6F8A0C1E", "refreshToken")),
              "legacy-refresh");
}

// Each keyring call is a job of the keyring: a save writes the items of its own record only, and only those that
// changed.
class CountingCredentialStore : public MemoryCredentialStore {
public:
    // Notes the call and passes it on, so the store still behaves like the memory one. Reads are
    // not noted, which lets a case load a model without disturbing the count.
    void write(const QString& key, const QString& secret, Done done) override {
        calls << "write " + key;
        MemoryCredentialStore::write(key, secret, std::move(done));
    }
    void remove(const QString& key, Done done) override {
        calls << "remove " + key;
        MemoryCredentialStore::remove(key, std::move(done));
    }
    // Holds "write <key>" or "remove <key>" in the order of the calls. Secrets are left out, so
    // checks on values go through value().
    QStringList calls;
};

// Counts the calls in three situations: five new records, one saved unchanged, and one with a
// changed and a cleared token.
TEST_F(IntegrationStore, ASaveWritesOnlyTheChangedTokensOfItsRecord) {
    auto counting = std::make_unique<CountingCredentialStore>();
    // From here on the fixture's `store` is not the shared one, so the checks use this pointer. It
    // stays usable after the move because only the ownership changes hands.
    CountingCredentialStore* calls = counting.get();
    CredentialStore::setShared(std::move(counting));
    IntegrationList records;
    {
        // The inner block ends this model before the next one is made, so the later model has to
        // load all five records from the file and the keyring.
        IntegrationViewModel model(file);
        for (int i = 0; i < 5; ++i) {
            auto record = ostrel();
            record->id = QUuid::createUuid();
            record->accessToken = QStringLiteral("access-%1").arg(i);
            model.save(record);
            records << record;
        }
        settle();
        // Each record's two items, once.
        EXPECT_EQ(calls->calls.size(), 10) << calls->calls.join(", ").toStdString();
    }
    // Forgets the ten calls of the first saves, five records with two tokens each, so that the
    // next checks see only their own.
    calls->calls.clear();
    IntegrationViewModel model(file);
    ASSERT_EQ(model.integrations().size(), 5);
    EXPECT_EQ(model.integrations()[3]->accessToken, "access-3");
    // Saved again as it was read: nothing to write.
    model.save(std::make_shared<Integration>(*model.integrations()[3]));
    settle();
    EXPECT_TRUE(calls->calls.isEmpty()) << calls->calls.join(", ").toStdString();
    auto renewed = std::make_shared<Integration>(*model.integrations()[3]);
    renewed->accessToken = "access-renewed";
    // An emptied token is expected as a removal of its item, not as a write of an empty secret.
    // Together with the changed access token that makes exactly one write and one removal, in that
    // order.
    renewed->refreshToken.clear();
    model.save(renewed);
    settle();
    const QString id = renewed->idText();
    EXPECT_EQ(calls->calls, QStringList({"write " + CredentialStore::recordKey(id, "accessToken"),
                                         "remove " + CredentialStore::recordKey(id, "refreshToken")}));
    EXPECT_EQ(calls->value(CredentialStore::recordKey(id, "accessToken")), "access-renewed");
    EXPECT_FALSE(calls->value(CredentialStore::recordKey(id, "refreshToken")));
    // A neighbour's item still has the value it was given in the loop, "access-1" for index 1.
    EXPECT_EQ(calls->value(CredentialStore::recordKey(records[1]->idText(), "accessToken")), "access-1");
}

// A keyring that answers its reads only once the case lets it, each on a later turn of the main loop: however slow
// the machine, nothing is answered before the case has looked.
class LateCredentialStore : public MemoryCredentialStore {
public:
    // Keeps the read as a closure instead of answering it. Once answer() has been called, a new
    // read is passed on at once, but still through the event loop. The closure uses this object,
    // so the store must live until its replies have run.
    void read(const QString& key, Found found) override {
        held_.push_back([this, key, found = std::move(found)] { MemoryCredentialStore::read(key, found); });
        if (answering_) answerHeld();
    }
    void answer() {
        answering_ = true;
        answerHeld();
    }

private:
    void answerHeld() {
        // The list is emptied before the loop starts, so each reply is queued once even if
        // answerHeld is called again. The zero timer puts each reply on a later turn of the
        // application's thread.
        for (auto& reply : std::exchange(held_, {})) QTimer::singleShot(0, QCoreApplication::instance(), reply);
    }
    std::vector<std::function<void()>> held_;
    bool answering_ = false;
};

// The order is what matters here: a file with one record, a model that cannot finish loading, a
// save in that state, and only then the answers. A save applied too early would work on an empty
// list and lose the stored account.
TEST_F(IntegrationStore, TokensThatAnswerLaterHoldTheListBackAndASaveMeanwhileLandsOnTheLoadedList) {
    {
        // This model only prepares the file. Its tokens go to the fixture's keyring, which answers
        // without being held back.
        IntegrationViewModel model(file);
        model.save(ostrel());
        settle();
    }
    auto late = std::make_unique<LateCredentialStore>();
    for (const QString field : {"accessToken", "refreshToken"}) {
        const QString key = CredentialStore::recordKey(ostrel()->idText(), field);
        // Copies the two tokens while the fixture's store is still the shared one; after the swap
        // below it should no longer be read. put() fills the late store directly.
        late->put(key, *store->value(key));
    }
    // The reference stays good after the move, since moving a unique_ptr does not move the object
    // it owns.
    LateCredentialStore& keyring = *late;
    CredentialStore::setShared(std::move(late));

    IntegrationViewModel model(file);
    QList<qsizetype> published;
    QObject::connect(&model, &IntegrationViewModel::integrationsChanged,
                     [&](const IntegrationList& list) { published << list.size(); });
    EXPECT_TRUE(model.integrations().isEmpty()) << "no record before its tokens";
    auto other = ostrel();
    other->id = QUuid::createUuid();
    other->email = "grace@example.test";
    model.save(other);
    settle();
    EXPECT_TRUE(model.integrations().isEmpty()) << "the save waits for the list";
    keyring.answer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.integrations().size() == 2; }, 10000));
    // First the loaded list with one record, then the list with the waiting save added. A lone 2
    // would mean that the loaded list was not published by itself.
    EXPECT_EQ(published, (QList<qsizetype>{1, 2}));
    EXPECT_EQ(model.integrations()[0]->accessToken, "access-1");
    EXPECT_EQ(model.integrations()[0]->refreshToken, "refresh-1");
    EXPECT_EQ(model.integrations()[1]->email, "grace@example.test");
}

// Each kind of bad file goes through the same steps twice: load, save, look for the copy. The
// first copy gets the plain ".unreadable" name and the second one a name with a suffix, so neither
// overwrites the other.
TEST_F(IntegrationStore, AFileThatDoesNotDecodeIsSetAsideBeforeTheFirstRewriteAndASecondOneIsDated) {
    struct Case {
        const char* why;
        QByteArray bytes;
    };
    // Well formed, but without a userId, which the reader requires. One such record makes the
    // whole file count as undecodable.
    const QByteArray missingUserId =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><dict><key>id</key>"
        "<string>9A2C5E7F-1B3D-4F6A-8C0E-2B4D6F8A0C1E</string><key>type</key><string>ostrel</string>"
        "<key>name</key><string>A</string><key>email</key><string></string></dict></array></plist>";
    for (const Case& bad :
         {Case{"not a property list", "{ not a plist"}, Case{"a record without userId", missingUserId}}) {
        SCOPED_TRACE(bad.why);
        // Both rounds share one folder, so the file and the copies left by the round before are
        // deleted first. Otherwise the second round would find the plain name already taken.
        for (const QString& leftover : QDir(folder).entryList({"integrations.plist*"}, QDir::Files))
            QFile::remove(folder + "/" + leftover);
        writeAll(file, bad.bytes);
        IntegrationViewModel model(file);
        EXPECT_TRUE(model.integrations().isEmpty());
        // The copy is made by the first rewrite and not by the load, so an application that only
        // reads leaves the file as it was.
        EXPECT_EQ(readAll(file), bad.bytes) << "loading changes nothing";
        model.save(ostrel());
        settle();
        EXPECT_EQ(readAll(file + ".unreadable"), bad.bytes);
        EXPECT_TRUE(readAll(file).contains("ada-co"));

        // A later undecodable file does not take the name of the first one.
        writeAll(file, bad.bytes);
        IntegrationViewModel later(file);
        later.save(ostrel());
        settle();
        EXPECT_EQ(readAll(file + ".unreadable"), bad.bytes);
        // The hyphen in the pattern leaves out the first copy, which ends in ".unreadable", so
        // only the later one is counted.
        const QStringList dated = QDir(folder).entryList({"integrations.plist.unreadable-*"}, QDir::Files);
        ASSERT_EQ(dated.size(), 1) << dated.join(", ").toStdString();
        EXPECT_EQ(readAll(folder + "/" + dated[0]), bad.bytes);
    }
}

TEST(CredentialStoreKeyring, WithoutASecretServiceTokensStayInMemoryAndTheNoteSaysSo) {
    // A bus address nobody listens on: the keyring cannot answer.
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QString socket = QString::fromStdString(plix::testing::makeTempDir("bus")) + "/none";
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).toUtf8());
    CredentialStore::setShared(std::make_unique<KeyringCredentialStore>("Plix test", std::chrono::seconds(20)));
    CredentialStore& store = CredentialStore::shared();
    // The first call answers later, on the main thread; the caller does not wait for it.
    std::optional<bool> first;
    store.write("k.accessToken", "secret", [&](bool stored) { first = stored; });
    EXPECT_FALSE(first.has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.has_value(); }, 30000));
    // A secret that could only be kept in memory is still reported as stored; memoryOnly() is what
    // tells the two situations apart.
    EXPECT_EQ(first, true);
    EXPECT_TRUE(store.memoryOnly());
    EXPECT_EQ(storedSecret(store, "k.accessToken"), "secret") << "kept for this run";
    EXPECT_FALSE(CredentialStore::note().isEmpty());
    EXPECT_TRUE(removeSecret(store, "k.accessToken"));
    EXPECT_EQ(storedSecret(store, "k.accessToken"), std::nullopt);
    CredentialStore::setShared(nullptr);
    if (saved.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
}

TEST(CredentialStoreKeyring, WithoutASecretServiceAReadSeesEveryWriteAskedBeforeIt) {
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QString socket = QString::fromStdString(plix::testing::makeTempDir("bus")) + "/none";
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).toUtf8());
    // A store of the test's own rather than the shared one, so it goes away with the test and
    // there is nothing to put back.
    KeyringCredentialStore store("Plix test", std::chrono::seconds(20));
    // The read is asked once the keyring is known to be missing, while the second write still waits for its
    // answer: it must see that write, not the memory store as it was before it.
    std::optional<std::optional<QString>> seen;
    // The callback runs from the event loop, by which time the write of "k.accessToken" below has
    // been asked as well. The read is therefore asked after both writes, although it stands above
    // the second in the code.
    store.write("a.accessToken", "first", [&](bool) {
        store.read("k.accessToken", [&](const std::optional<QString>& secret) { seen = secret; });
    });
    store.write("k.accessToken", "second");
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.has_value(); }, 30000));
    // The outer optional tells whether the read was answered, the inner one whether an item was
    // found. value_or turns "not answered" into "nothing found", so either of them fails the
    // comparison.
    EXPECT_EQ(seen.value_or(std::nullopt), "second");
    if (saved.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
}

// Run inside the private session of the test below.
TEST(CredentialStoreKeyring, InPrivateSession) {
    // Skipped in an ordinary run, where it would reach the user's own keyring. Only the process
    // started by the next test has this variable set.
    if (qEnvironmentVariableIsEmpty("PLIX_KEYRING_SESSION")) GTEST_SKIP() << "run by GnomeKeyringInAPrivateSession";
    KeyringCredentialStore store("Plix test", std::chrono::seconds(30));
    const QString key = "5B0E3C4A-1F2D-4E6B-8A9C-0D1E2F3A4B5C.accessToken";
    EXPECT_EQ(storedSecret(store, key), std::nullopt);
    ASSERT_TRUE(storeSecret(store, key, "first value"));
    EXPECT_FALSE(store.memoryOnly());
    // Jobs answer in the order they were given: the read sees the second write.
    store.write(key, "replaced");
    // Quotes and "$(id)" would be changed by a shell or by careless quoting, so an exact match
    // shows that the secret was passed on as plain data.
    store.write(key, "it's a \"token\" with $(id)");
    EXPECT_EQ(storedSecret(store, key), "it's a \"token\" with $(id)") << "a write replaces the item";
    EXPECT_EQ(storedSecret(store, "other.accessToken"), std::nullopt);
    // Another store (as a later run of the application) finds the item; removal takes it away.
    KeyringCredentialStore later("Plix test", std::chrono::seconds(30));
    EXPECT_EQ(storedSecret(later, key), "it's a \"token\" with $(id)");
    EXPECT_TRUE(removeSecret(later, key));
    EXPECT_EQ(storedSecret(store, key), std::nullopt);
    EXPECT_FALSE(store.memoryOnly());
}

// Starts this same test program again inside a new session bus, limited to the case above, and
// judges it by its exit code and output.
TEST(CredentialStoreKeyring, GnomeKeyringInAPrivateSession) {
    if (QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty() ||
        QStandardPaths::findExecutable("dbus-run-session").isEmpty())
        GTEST_SKIP() << "gnome-keyring and dbus-run-session are needed (scripts/install-deps.sh)";
    // The daemon is unlocked with a throwaway password and ends with the session.
    const QString script =
        "printf 'throwaway' | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$0\" "
        "--gtest_filter=CredentialStoreKeyring.InPrivateSession";
    QProcess session;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PLIX_KEYRING_SESSION", "1");
    // The daemon keeps its keyrings in a folder of this test alone.
    const QString home = QString::fromStdString(plix::testing::makeTempDir("keyring-home"));
    // HOME and the two XDG folders all point into the temporary folder, so neither the daemon's
    // keyrings nor its sockets end up among the user's own.
    environment.insert("HOME", home);
    environment.insert("XDG_DATA_HOME", home + "/.local/share");
    environment.insert("XDG_RUNTIME_DIR", home);
    session.setProcessEnvironment(environment);
    session.setProcessChannelMode(QProcess::MergedChannels);
    // With "sh -c", the first argument after the script becomes $0, which here is the path of this
    // test program. The script runs it through exec, so the exit code that comes back is that of
    // the tests.
    session.start("dbus-run-session", {"--", "/bin/sh", "-c", script, QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(session.waitForFinished(120000));
    const QString output = QString::fromUtf8(session.readAll());
    EXPECT_EQ(session.exitCode(), 0) << output.toStdString();
    // A case that was skipped also ends with exit code 0, so the output must say that one test
    // really passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

}  // namespace
}  // namespace plix
