#pragma once
// Temporary site trees for the site-model tests: parked folders, links, the site-tool folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QUuid>

#include <functional>
#include <string>
#include <unistd.h>

#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/services/StoredService.h"
#include "tests/support/TempHome.h"

namespace plix::sitetest {

inline QString base() { return Paths::shared().baseDir; }
inline QString siteTool() { return base() + "/config/tessik/"; }
inline QString tempDir(const char* prefix = "t") { return QString::fromStdString(testing::makeTempDir(prefix)); }

inline void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

inline QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void mkdir(const QString& path) { ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString(); }

inline void symlink(const QString& target, const QString& link) {
    QDir().mkpath(QFileInfo(link).absolutePath());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0)
        << link.toStdString();
}

// Writes config.json with the parked folders (the "Sites" folder of the site tool is not added by itself).
inline void writeConfig(const QStringList& paths, const QString& tld = QStringLiteral("test")) {
    TessikConfig config = TessikConfig::defaults();
    config.tld = tld;
    config.paths = paths;
    write(siteTool() + "config.json", config.encode());
}

// A stored service of that type on that port, named as the Services sheet names a new one ("mariadb 3307").
inline StoredService storedService(const char* type, const QString& port) {
    StoredService record;
    record.id = QUuid::createUuid();
    record.type = {type};
    record.name = QString::fromLatin1(type) + u' ' + port;
    record.port = port;
    return record;
}

inline std::string captured(const std::function<void()>& step) {
    ::testing::internal::CaptureStdout();
    step();
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace plix::sitetest
