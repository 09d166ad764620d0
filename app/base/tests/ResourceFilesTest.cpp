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

}  // namespace
}  // namespace plix
