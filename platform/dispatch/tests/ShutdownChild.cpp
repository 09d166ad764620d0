// A queue that outlives the application object, as a last reference dropped while the application ends leaves it.
#include "platform/dispatch/Dispatch.h"

#include <QCoreApplication>

#include <chrono>

int main(int argc, char** argv) {
    auto* app = new QCoreApplication(argc, argv);
    auto* queue = new platform::dispatch::SerialQueue(QStringLiteral("test.shutdown"));
    bool ran = false;
    if (!queue->syncFor([&] { ran = true; }, std::chrono::seconds(30)) || !ran) return 3;
    delete app;
    delete queue;  // must end its thread although posted events are no longer delivered
    return 0;
}
