// Worker threads that post to the main thread while the application object is destroyed, as a reader thread of a
// command still running at quit does, and a later application that must get its posted work again.
#include "platform/dispatch/Dispatch.h"

#include <QCoreApplication>

#include <atomic>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    for (int round = 0; round < 40; ++round) {
        auto* app = new QCoreApplication(argc, argv);
        bool delivered = false;
        platform::dispatch::mainAsync([&] { delivered = true; });
        QCoreApplication::processEvents();
        if (!delivered) return 3;
        std::atomic<bool> stop = false;
        std::vector<std::thread> posters;
        for (int i = 0; i < 4; ++i)
            posters.emplace_back([&] {
                while (!stop) platform::dispatch::mainAsync([payload = std::vector<int>(64, round)] { (void)payload; });
            });
        QCoreApplication::processEvents();
        delete app;
        // The posters go on for a moment after the application is gone.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stop = true;
        for (std::thread& poster : posters) poster.join();
    }
    return 0;
}
