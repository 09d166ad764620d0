// A file replaced as one step: whole, or left as it was when the disk takes only part of it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/base/ResourceFiles.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

TEST(ReplaceFile, ReplacesWholeOrLeavesTheFileAsItWasWhenTheDiskTakesOnlyPart) {
    constexpr qsizetype large = qsizetype(64) * 1024;
    const QString path = QString::fromStdString(plix::testing::makeTempDir("replace")) + "/site.conf";
    ASSERT_TRUE(replaceFile(path, "server { listen 80; }\n"));
    EXPECT_EQ(contentOf(path), "server { listen 80; }\n");

    // One that stays in the file's buffer until the flush and one past the buffer, both more than the disk takes.
    for (const QByteArray& bytes : {QByteArray(64, 'x'), QByteArray(large, 'y')}) {
        QString error;
        bool replaced = true;
        {
            const plix::testing::FileSizeLimit full(8);
            ASSERT_TRUE(full.holds());
            replaced = replaceFile(path, bytes, &error);
        }
        EXPECT_FALSE(replaced) << bytes.size();
        EXPECT_FALSE(error.isEmpty()) << bytes.size();
        EXPECT_EQ(contentOf(path), "server { listen 80; }\n") << bytes.size();
        EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList{"site.conf"})
            << "no temporary file is left";
    }
    ASSERT_TRUE(replaceFile(path, QByteArray(large, 'z')));
    EXPECT_EQ(contentOf(path), QByteArray(large, 'z'));
}

// The mode the writer gives is the file's from its first byte, whatever the replaced file had; without one the
// replaced file's mode stays.
TEST(ReplaceFile, TheFileHasTheModeGivenOrKeepsTheOneItHad) {
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("replace-mode"));
    const auto mode = [](const QString& path) {
        return QFile::permissions(path) &
               (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup |
                QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
    };
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    const QFile::Permissions shared = ownerOnly | QFile::ReadGroup | QFile::ReadOther;
    const QString secret = folder + "/token", kept = folder + "/kept.conf";
    ASSERT_TRUE(replaceFile(secret, "first", shared));
    EXPECT_EQ(mode(secret), shared);
    ASSERT_TRUE(replaceFile(secret, "second", ownerOnly));
    EXPECT_EQ(mode(secret), ownerOnly);
    EXPECT_EQ(contentOf(secret), "second");
    ASSERT_TRUE(replaceFile(kept, "a"));
    ASSERT_TRUE(QFile::setPermissions(kept, ownerOnly | QFile::ReadGroup));
    ASSERT_TRUE(replaceFile(kept, "b"));
    EXPECT_EQ(mode(kept), ownerOnly | QFile::ReadGroup);

    // A cut-off write with a mode leaves the old file, and its mode, as they were.
    QString error;
    bool replaced = true;
    {
        const plix::testing::FileSizeLimit full(3);
        ASSERT_TRUE(full.holds());
        replaced = replaceFile(secret, "a longer secret", shared, &error);
    }
    EXPECT_FALSE(replaced);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(contentOf(secret), "second");
    EXPECT_EQ(mode(secret), ownerOnly);
}

}  // namespace
}  // namespace plix
