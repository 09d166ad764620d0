#pragma once
// A tar.gz of one entry of a folder, packed by tar: the archives the tests' download sites serve.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>

#include "tests/support/TempHome.h"

namespace plix::testing {

inline QByteArray packTarGz(const QString& folder, const QString& entry) {
    const QString path = QString::fromStdString(makeTempDir("archive")) + "/packed.tar.gz";
    QProcess tar;
    tar.start("tar", {"-czf", path, "-C", folder, entry});
    EXPECT_TRUE(tar.waitForFinished());
    EXPECT_EQ(tar.exitCode(), 0) << tar.readAllStandardError().toStdString();
    QFile packed(path);
    EXPECT_TRUE(packed.open(QIODevice::ReadOnly));
    return packed.readAll();
}

}  // namespace plix::testing
