/*
 * Checks small foundation helpers, mostly with tables of cases: catalogue order, the preferred PHP
 * version, line splitting, closing a descriptor and comparing versions. The PHP tests fake
 * installations with empty files under the shared base folder, which outlive a test, so installPhp
 * clears the folder before laying out a new set.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <fcntl.h>

#include "app/base/Paths.h"
#include "app/php/records/NodeInstallation.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "tests/support/TempHome.h"

using namespace plix;

namespace {
void installPhp(const QStringList& versions) {
    QString bin = Paths::shared().baseDir + "/bin";
    QDir(bin).removeRecursively();
    for (const QString& v : versions) {
        // "8.4" becomes php84 and php84-fpm; an installation needs both.
        QString digits = QString(v).remove('.');
        plix::testing::writeFile((bin + "/php" + digits).toStdString(), "");
        plix::testing::writeFile((bin + "/php" + digits + "-fpm").toStdString(), "");
    }
}
QStringList versionsOf(const auto& list) {
    QStringList out;
    for (const auto& v : list) out.append(v->version());
    return out;
}
}  // namespace

TEST(Catalogues, OrderIsNewestFirstAndSharedOnce) {
    EXPECT_EQ(versionsOf(RuntimeCatalogue::phpVersions()),
              (QStringList{"8.6", "8.5", "8.4", "8.3", "8.2", "8.1", "8.0", "7.4"}));
    EXPECT_EQ(versionsOf(RuntimeCatalogue::nodeVersions()), (QStringList{"24.x", "22.x", "20.x", "18.x", "16.x"}));
    // Compares addresses: repeated calls must return the same list, not an equal copy.
    EXPECT_EQ(&RuntimeCatalogue::phpVersions(), &RuntimeCatalogue::phpVersions());
}

TEST(Catalogues, PreferredPhpVersion) {
    // 8.5 wins when installed, even over 8.6; otherwise the newest installed one does, so 8.6 and
    // 8.4 give 8.6. With none installed the answer is 8.5 too.
    struct Case {
        QStringList installed;
        QString expected;
    } cases[] = {
        {{"7.4"}, "7.4"}, {{}, "8.5"}, {{"8.5", "8.6"}, "8.5"}, {{"8.6", "8.4"}, "8.6"}, {{"8.2", "8.0"}, "8.2"},
    };
    for (const auto& c : cases) {
        installPhp(c.installed);
        EXPECT_EQ(RuntimeCatalogue::preferredPhpVersion(), c.expected) << c.installed.join(",").toStdString();
    }
    // Only the command-line binary, without its FPM binary, is not an installation.
    installPhp({});
    plix::testing::writeFile((Paths::shared().baseDir + "/bin/php84").toStdString(), "");
    // Index 2 is 8.4 in the newest-first order, so a version added at the top shifts it.
    EXPECT_FALSE(RuntimeCatalogue::phpVersions()[2]->isInstalled());
    EXPECT_EQ(RuntimeCatalogue::preferredPhpVersion(), "8.5");
}

TEST(TextHelpers, SplitOnNewlines) {
    struct Case {
        QString text;
        // Limits the cuts, not the pieces: 1 turns "a\nb\nc" into "a" and "b\nc". Empty pieces
        // left out do not use up a cut.
        int maxSplits;
        bool omitEmpty;
        QStringList expected;
    } cases[] = {
        {"a\r\nb", 100, false, {"a", "b"}},
        {"a\n\nb", 100, true, {"a", "b"}},
        {"a\n\nb", 100, false, {"a", "", "b"}},
        {"a\nb\nc", 1, false, {"a", "b\nc"}},
        {"", 100, false, {""}},
        {"", 100, true, {}},
        {"a\x0b"
         "b\x0c"
         "c\rd",
         100,
         false,
         {"a", "b", "c", "d"}},
        {QString::fromUtf16(u"a\u0085b\u2028c\u2029d"), 100, false, {"a", "b", "c", "d"}},
        {"\n\na\nb", 1, true, {"a", "b"}},
        {"a\n", 100, false, {"a", ""}},
        {"a\n", 100, true, {"a"}},
        {"a\nb", 0, false, {"a\nb"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitOnNewlines(c.text, c.maxSplits, c.omitEmpty), c.expected) << c.text.toStdString();
    }
}

TEST(TextHelpers, CloseFileHandleReportsFailure) {
    int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closeFileHandleThrowing(fd).has_value());
    // Nothing may open a descriptor in between, or the number could be in use again and the close
    // would succeed.
    auto again = closeFileHandleThrowing(fd);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), std::errc::bad_file_descriptor);
}

TEST(Versions, IsNewerVersion) {
    // Parts compare as numbers, so 1.10.0 beats 1.9.0, and a leading "v" is ignored. A release
    // beats its own beta, but beta.2 does not count as newer than beta.1.
    struct Case {
        const char* candidate;
        std::optional<QString> installed;
        bool expected;
    } cases[] = {
        {"1.0.0", std::nullopt, true},
        {"v1.2.0", QString("1.1.9"), true},
        {"1.2.0", QString("v1.10.0"), false},
        {"1.10.0", QString("1.9.0"), true},
        {"1.2.0", QString("1.2.0"), false},
        {"1.2.0", QString("1.2.0-beta.1"), true},
        {"1.2.0-beta.2", QString("1.2.0"), false},
        {"1.2.0-beta.2", QString("1.2.0-beta.1"), false},
        {"8.4.10", QString("8.4.9"), true},
        {"2", QString("10"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isNewerVersion(c.candidate, c.installed), c.expected)
            << c.candidate << " vs " << c.installed.value_or("none").toStdString();
    }
}
