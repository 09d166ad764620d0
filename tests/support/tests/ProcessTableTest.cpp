// The process tree read from /proc: a child and its own child found below their parents, through a parent whose
// name holds blanks and parentheses (the stat line's name field is not split on them).
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <unistd.h>

#include "tests/support/ProcessTable.h"
#include "tests/support/TempHome.h"

namespace plix::testing {
namespace {

TEST(ProcessTree, ChildrenAreFoundBelowTheirParentsWhateverTheParentsName) {
    const QString folder = QString::fromStdString(makeTempDir("process-tree"));
    for (const QString& name : {QStringLiteral("shell"), QStringLiteral("odd) name (1 2")}) {
        SCOPED_TRACE(name.toStdString());
        const QString program = folder + '/' + name;
        ASSERT_TRUE(QFile::link(QStringLiteral("/bin/sh"), program));
        // The grandchild reads the shell's input: it ends when the test closes it, or when the shell is killed.
        QProcess child;
        child.start(program, {QStringLiteral("-c"), QStringLiteral("exec 3<&0; cat <&3 & echo $!; wait")});
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(child.waitForReadyRead(20000));
        bool number = false;
        const qint64 grandchild = child.readLine().trimmed().toLongLong(&number);
        ASSERT_TRUE(number);

        const QHash<qint64, QList<qint64>> childrenOf = childrenByParent();
        EXPECT_TRUE(childrenOf.value(::getpid()).contains(child.processId()));
        EXPECT_FALSE(childrenOf.value(::getpid()).contains(grandchild));
        EXPECT_EQ(childrenOf.value(child.processId()), QList<qint64>{grandchild});

        child.closeWriteChannel();
        EXPECT_TRUE(child.waitForFinished(20000));
    }
}

}  // namespace
}  // namespace plix::testing
