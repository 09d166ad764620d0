#include "app/process/DetachedLaunch.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

namespace {

// Waits for the detached program to write its report; it is no child of ours, so its file is all we can wait on.
QStringList reportOf(const QString& path) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QString text = QString::fromUtf8(file.readAll());
            if (text.endsWith(QLatin1Char('\n'))) return text.trimmed().split(QLatin1Char(' '));
        }
        QThread::msleep(10);
    }
    return {};
}

TEST(DetachedLaunch, StartsInASessionOfItsOwnOutsideOurChildrenAndOutput) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString report = folder.filePath(QStringLiteral("report"));
    // pid, parent, session (field 6 of stat), where standard error goes, the working folder.
    const QString script = QStringLiteral(
        "set -- $(cut -d' ' -f6 /proc/$$/stat); "
        "printf '%s %s %s %s %s\\n' $$ $PPID \"$1\" \"$(readlink /proc/$$/fd/2)\" \"$(pwd)\" > report.part; "
        "mv report.part report");
    ASSERT_TRUE(plix::launchDetached(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, folder.path()));

    const QStringList fields = reportOf(report);
    ASSERT_EQ(fields.size(), 5) << fields.join(u' ').toStdString();
    EXPECT_NE(fields[2].toLongLong(), qlonglong(::getsid(0))) << "the program is in a session of its own";
    EXPECT_NE(fields[1].toLongLong(), qlonglong(::getpid())) << "the program is no child of ours";
    EXPECT_EQ(fields[3], QStringLiteral("/dev/null"));
    EXPECT_EQ(QDir(fields[4]).canonicalPath(), QDir(folder.path()).canonicalPath());
}

TEST(DetachedLaunch, SaysWhenTheProgramCannotStart) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EXPECT_FALSE(plix::launchDetached(folder.filePath(QStringLiteral("missing-program")), {}));
}

}  // namespace
