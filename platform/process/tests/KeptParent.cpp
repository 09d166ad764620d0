// A parent like the application: it ends its child groups with itself, starts children through Task (one plain,
// one whose shell ignores SIGTERM and leaves a grandchild that ignores it too) and through ChildProcessGroup, prints
// each group's id on a line of its own, then "ready", and waits to be killed.
#include <QCoreApplication>

#include <cstdio>

#include "platform/dispatch/Dispatch.h"
#include "platform/process/ChildGroupKeeper.h"
#include "platform/process/ChildProcessGroup.h"
#include "platform/process/Task.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    platform::ChildGroupKeeper::enable();
    std::vector<std::shared_ptr<platform::Task>> tasks;
    for (const char* script : {"exec sleep 600", "trap '' TERM; sleep 600 & while :; do sleep 1; done"}) {
        auto task = platform::Task::create();
        task->launchPath = QStringLiteral("/bin/sh");
        task->arguments = {QStringLiteral("-c"), QString::fromLatin1(script)};
        task->standardInput = platform::NullDevice{};
        if (!task->launch()) return 1;
        std::printf("%d\n", task->processIdentifier());
        tasks.push_back(task);
    }
    platform::dispatch::SerialQueue queue(QStringLiteral("kept.parent"));
    std::shared_ptr<platform::ChildProcessGroup> group;
    queue.syncFor(
        [&] {
            auto started =
                platform::ChildProcessGroup::start(QStringLiteral("sleep 600 & sleep 600"), QStringLiteral("/"),
                                                   {{"PATH", "/usr/bin:/bin"}}, queue, {}, {});
            if (started) group = *started;
        },
        std::chrono::seconds(10));
    if (!group) return 1;
    std::printf("%d\nready\n", group->pid());
    std::fflush(stdout);
    return application.exec();
}
