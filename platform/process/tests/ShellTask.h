#pragma once
// Test helper: a not yet launched /bin/sh -c task with the null device as standard input.
#include "platform/process/Task.h"

namespace platform::testing {

inline std::shared_ptr<Task> shellTask(const QString& script) {
    auto task = Task::create();
    task->launchPath = QStringLiteral("/bin/sh");
    task->arguments = {QStringLiteral("-c"), script};
    task->standardInput = NullDevice{};
    return task;
}

}  // namespace platform::testing
