#pragma once
// What the toolchain tests share: private folders, executable scripts and waiting for an operation's completion.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

#include <functional>

#include "tests/support/TempHome.h"

namespace plix::testing {

inline QString tempDir(const char* prefix) { return QString::fromStdString(makeTempDir(prefix)); }

inline void writeExecutable(const QString& path, const QByteArray& script) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(script);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Starts the operation and waits for the completion it was handed.
inline void wait(const std::function<void(std::function<void()>)>& operation, int timeout = 60000) {
    bool finished = false;
    operation([&] { finished = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, timeout));
}

}  // namespace plix::testing
