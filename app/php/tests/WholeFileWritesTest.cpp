// The writers that replace a configuration file whole: when the disk takes only part of the new text (a full disk),
// the caller hears of it and the file keeps its old text, with no temporary file left beside it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <expected>
#include <functional>

#include "app/php/PhpConfigurationFile.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/StoredService.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

std::expected<void, QString> reported(const std::expected<void, PhpConfigurationFile::Error>& result) {
    if (result) return {};
    return std::unexpected(result.error().message);
}

TEST(WholeFileWrites, AWriteTheDiskTakesOnlyPartOfIsReportedAndLeavesTheFileAsItWas) {
    const QString sourceId = QStringLiteral("0E3C3306-3306-4A3B-9C3D-000000003306");
    const QString cloneId = QStringLiteral("7F1B3306-AAAA-4BBB-8CCC-123456789ABC");
    const struct {
        const char* writer;
        QString file;
        QByteArray before;
        std::function<std::expected<void, QString>(const QString& path)> write;
    } cases[] = {
        {"a php.ini setting", "php.ini", "memory_limit = 128M\nupload_max_filesize = 2M\n",
         [](const QString& path) {
             auto ini = PhpConfigurationFile::open(path);
             if (!ini) return std::expected<void, QString>(std::unexpected(QStringLiteral("not opened")));
             return reported(ini->replaceValue(QStringLiteral("memory_limit"), QStringLiteral("512M")));
         }},
        {"the stored services", "services.plist", "<?xml version=\"1.0\"?><plist><array/></plist>\n",
         [](const QString& path) {
             return writeStoredServices(path, {StoredService{.id = QUuid::createUuid(),
                                                             .type = {QStringLiteral("redis")},
                                                             .name = QStringLiteral("Cache"),
                                                             .port = QStringLiteral("6379")}});
         }},
        // A clone left with the source's id and port would take the source's port and files.
        {"a clone's configuration", "redis.conf", "port 6380\ndir /data/" + sourceId.toUtf8() + "\n",
         [&](const QString& path) {
             return rewriteClonedServiceConfig(sourceId, cloneId, QStringLiteral("6380"), QStringLiteral("6381"),
                                               QStringLiteral("redis"), QFileInfo(path).path());
         }},
    };
    for (const auto& c : cases) {
        const QString folder = QString::fromStdString(plix::testing::makeTempDir("whole"));
        const QString path = folder + "/" + c.file;
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(c.before) == c.before.size()) << c.writer;
        }
        std::expected<void, QString> written;
        {
            const plix::testing::FileSizeLimit full(8);
            ASSERT_TRUE(full.holds());
            written = c.write(path);
        }
        EXPECT_FALSE(written) << c.writer << " reported success";
        if (!written) {
            EXPECT_FALSE(written.error().isEmpty()) << c.writer;
        }
        EXPECT_EQ(contentOf(path), c.before) << c.writer;
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{c.file}) << c.writer;

        // With room on the disk the same write goes through, so the case above failed for the disk alone.
        ASSERT_TRUE(c.write(path)) << c.writer;
        EXPECT_NE(contentOf(path), c.before) << c.writer;
    }
}

}  // namespace
}  // namespace plix
