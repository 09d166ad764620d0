#pragma once
// Sites with framework logs for the log viewer's tests, and Debian's PHP linked into the private base folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include "app/base/Paths.h"
#include "app/php/records/PhpVersion.h"
#include "tests/support/TempHome.h"

namespace plix::testing {

// The reader runs on the distribution's PHP 8.2, linked into <base>/bin as a first start does.
inline void linkDistributionPhp() {
    QDir().mkpath(Paths::shared().baseDir + "/bin");
    linkDistributionPhpVersions();
    ASSERT_TRUE(QFileInfo(Paths::shared().baseDir + "/bin/php82").exists()) << "php8.2 is needed (install-deps)";
}

inline QString makeSite(const QString& name) {
    QString site = QString::fromStdString(makeTempDir("site")) + "/" + name;
    QDir().mkpath(site + "/storage/logs");
    return site;
}

inline void writeBytes(const QString& path, const QByteArray& bytes, bool append = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// "[2024-01-01 10:MM:SS] local.LEVEL: message" for the n-th second of the day's tenth hour onwards.
inline QByteArray logLine(int second, const QByteArray& level, const QByteArray& message) {
    QByteArray time = QString("2024-01-01 %1:%2:%3")
                          .arg(10 + second / 3600, 2, 10, QChar('0'))
                          .arg(second / 60 % 60, 2, 10, QChar('0'))
                          .arg(second % 60, 2, 10, QChar('0'))
                          .toUtf8();
    return "[" + time + "] local." + level + ": " + message + "\n";
}

}  // namespace plix::testing
