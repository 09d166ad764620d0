/*
 * Exercises UserDefaults on property list files in temporary directories: value types, fallbacks,
 * reloading, damaged files, forwarded writes and a failed write. Several cases write through one
 * object and read through another on the same path, so the value has to come through the file and
 * not from the writer's memory. Two cases use UserDefaults::standard() instead and check that
 * neither sees the other's key.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

#include "platform/defaults/UserDefaults.h"
#include "PlixBuildInfo.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempHome.h"

using platform::UserDefaults;

namespace {
// Cases that open two objects on one file keep this path in a variable, since each call asks for a
// directory again.
QString tempPlist() { return QString::fromStdString(plix::testing::makeTempDir("defaults")) + "/app.plist"; }
}  // namespace

TEST(UserDefaults, ValuesKeepTheirTypesAcrossProcesses) {
    QString path = tempPlist();
    // The XML form keeps whole seconds, as the platform's does.
    QDateTime when(QDate(2026, 5, 17), QTime(10, 30, 15), QTimeZone::utc());
    {
        UserDefaults d(path);
        EXPECT_TRUE(d.set("flag", true));
        d.set("port", 9000);
        d.set("negative", -7);
        d.set("ratio", 1.5);
        d.set("name", QString("caf\u00e9 <&>"));
        // The length is given because the first byte is zero: taken as a C string, the array would
        // be empty.
        d.set("blob", QByteArray("\x00\x01\xff", 3));
        d.set("when", when);
        d.set("list", QStringList{"a", "b"});
        d.set("map", QVariantMap{{"k", 1}});
    }
    UserDefaults again(path);  // a fresh reader sees what the writer stored
    EXPECT_EQ(again.object("flag").typeId(), QMetaType::Bool);
    EXPECT_TRUE(again.boolean("flag"));
    // The int 9000 comes back as a 64-bit integer: integers keep their kind, not their width.
    EXPECT_EQ(again.object("port").typeId(), QMetaType::LongLong);
    EXPECT_EQ(again.integer("port"), 9000);
    EXPECT_EQ(again.integer("negative"), -7);
    EXPECT_DOUBLE_EQ(again.real("ratio"), 1.5);
    EXPECT_EQ(again.string("name"), QString("caf\u00e9 <&>"));
    EXPECT_EQ(again.data("blob"), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(again.object("when").toDateTime(), when);
    EXPECT_EQ(again.stringList("list"), (QStringList{"a", "b"}));
    EXPECT_EQ(again.object("map").toMap().value("k").toLongLong(), 1);
}

TEST(UserDefaults, MissingAndMistypedKeysFallBack) {
    UserDefaults d(tempPlist());
    EXPECT_FALSE(d.contains("absent"));
    EXPECT_FALSE(d.boolean("absent"));
    EXPECT_EQ(d.integer("absent"), 0);
    EXPECT_FALSE(d.string("absent").has_value());
    d.set("flag", true);
    // The key exists here, so the empty optional comes from the type mismatch and not from
    // absence.
    EXPECT_FALSE(d.stringList("flag").has_value());
    EXPECT_FALSE(d.data("flag").has_value());
    // One element that is no string refuses the whole list: neither {"a"} nor a converted "1"
    // comes back.
    d.set("mixed", QVariantList{"a", 1});
    EXPECT_FALSE(d.stringList("mixed").has_value());
}

TEST(UserDefaults, RemoveAndReloadSeeOtherWriters) {
    QString path = tempPlist();
    UserDefaults a(path), b(path);
    a.set("x", QString("1"));
    // Opened before the write, b keeps the contents it read until reload() is called.
    EXPECT_FALSE(b.contains("x"));
    b.reload();
    EXPECT_EQ(b.string("x"), QString("1"));
    a.remove("x");
    b.reload();
    EXPECT_FALSE(b.contains("x"));
}

TEST(UserDefaults, BrokenFileReadsAsEmptyAndIsReplacedOnWrite) {
    QString path = tempPlist();
    plix::testing::writeFile(path.toStdString(), "not a property list");
    UserDefaults d(path);
    EXPECT_FALSE(d.contains("anything"));
    EXPECT_TRUE(d.set("k", QString("v")));
    UserDefaults again(path);
    EXPECT_EQ(again.string("k"), QString("v"));
}

TEST(UserDefaults, StandardFileLivesUnderTheConfigHome) {
    // The expected path uses XDG_CONFIG_HOME as it is now, so the variable has to be set when this
    // runs.
    EXPECT_EQ(UserDefaults::standardFilePath("de.tarvimox.plix"),
              qEnvironmentVariable("XDG_CONFIG_HOME") + "/plix/de.tarvimox.plix.plist");
}

// Each case of a test process has a home of its own: the application's defaults are read from it, whichever cases
// wrote theirs before in the same process.
TEST(StandardDefaultsOfACase, TheFirstSeesNothingOfTheSecond) {
    EXPECT_EQ(UserDefaults::standard().filePath(),
              UserDefaults::standardFilePath(QStringLiteral(PLIX_BUNDLE_IDENTIFIER)));
    // Each of the two cases looks for the other's key before writing its own, so a leak shows in
    // whichever order they run.
    EXPECT_FALSE(UserDefaults::standard().contains("second.case"));
    EXPECT_TRUE(UserDefaults::standard().set("first.case", true));
}

TEST(StandardDefaultsOfACase, TheSecondSeesNothingOfTheFirst) {
    EXPECT_EQ(UserDefaults::standard().filePath(),
              UserDefaults::standardFilePath(QStringLiteral(PLIX_BUNDLE_IDENTIFIER)));
    EXPECT_FALSE(UserDefaults::standard().contains("first.case"));
    EXPECT_TRUE(UserDefaults::standard().set("second.case", true));
}

TEST(UserDefaults, ForwardedChangesAreReadAtOnceAndLeaveTheFileToItsWriter) {
    QString path = tempPlist();
    UserDefaults writer(path);
    writer.set("kept", QString("file"));
    const std::string before = plix::testing::readFile(path.toStdString());

    // Opened after "kept" is in the file, so the remove() below acts on a key that d really holds.
    UserDefaults d(path);
    QList<std::pair<QString, QVariant>> forwarded;
    d.forwardWrites([&](const QString& key, const QVariant& value) {
        forwarded.append({key, value});
        // For the removal both sides are invalid variants, which compare equal, so one check
        // serves set() and remove().
        EXPECT_EQ(d.object(key), value) << "read from the sink";  // held already, and the lock is free
    });
    EXPECT_TRUE(d.set("port", 9000));
    EXPECT_TRUE(d.set("list", QStringList{"a"}));
    EXPECT_TRUE(d.remove("kept"));
    EXPECT_EQ(d.integer("port"), 9000);
    EXPECT_EQ(d.stringList("list"), QStringList{"a"});
    EXPECT_FALSE(d.contains("kept"));
    // Stops the case here on a wrong count, as the indexing below would run past the end.
    ASSERT_EQ(forwarded.size(), 3);
    EXPECT_EQ(forwarded[0].first, "port");
    EXPECT_EQ(forwarded[0].second.typeId(), QMetaType::LongLong);  // as stored, not as handed in
    EXPECT_EQ(forwarded[0].second.toLongLong(), 9000);
    EXPECT_EQ(forwarded[1].second.typeId(), QMetaType::QVariantList);
    EXPECT_EQ(forwarded[2].first, "kept");
    // A removal reaches the sink as the key with an invalid variant.
    EXPECT_FALSE(forwarded[2].second.isValid());
    EXPECT_EQ(plix::testing::readFile(path.toStdString()), before);

    // The writing process stores some of them: the file is what a reload sees, the rest is gone.
    writer.set("port", 9000);
    writer.remove("kept");
    d.reload();
    EXPECT_EQ(d.integer("port"), 9000);
    EXPECT_FALSE(d.contains("kept"));
    EXPECT_FALSE(d.contains("list"));
    // Neither the reload nor the other object's writes went through d's sink: the count stays at
    // the three calls above.
    EXPECT_EQ(forwarded.size(), 3);
}

// A write the disk takes only part of (a full disk) fails and leaves the stored values as they were.
TEST(UserDefaults, AWriteTheDiskTakesOnlyPartOfFailsAndLosesNothing) {
    const QString path = tempPlist();
    UserDefaults d(path);
    ASSERT_TRUE(d.set("name", QString("kept")));
    // Starts as true, so only a false result from set() can satisfy the check after the block.
    bool stored = true;
    {
        const plix::testing::FileSizeLimit full(8);
        ASSERT_TRUE(full.holds());
        stored = d.set("other", QString("lost"));
    }
    EXPECT_FALSE(stored);
    // A new object reads the file itself, where d could still answer from memory.
    UserDefaults again(path);
    EXPECT_EQ(again.string("name"), "kept");
    EXPECT_FALSE(again.object("other").isValid());
}
