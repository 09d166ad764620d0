#pragma once
// Real git in temporary folders for the session's tests: a run that must succeed (with a test identity and "main"
// as the first branch), and whole files written and read.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace plix::sessiontest {

// Git's trimmed output; a failure fails the test.
inline QString git(const QString& folder, const QStringList& arguments) {
    QProcess run;
    run.start("/usr/bin/git",
              QStringList{"-C", folder, "-c", "user.name=t", "-c", "user.email=t@t", "-c", "init.defaultBranch=main"} +
                  arguments);
    run.waitForFinished(30000);
    EXPECT_EQ(run.exitCode(), 0) << arguments.join(' ').toStdString() << ": "
                                 << run.readAllStandardError().toStdString();
    return QString::fromUtf8(run.readAllStandardOutput()).trimmed();
}

inline void put(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

inline QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

}  // namespace plix::sessiontest
