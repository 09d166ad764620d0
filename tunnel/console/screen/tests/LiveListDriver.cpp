// Draws the sharing screen on standard output from a file of fixture requests, the way the share command does:
// header, connection table, then one update per line under the screen's lock with the frame ticker running.
// A line is "id method status duration uri" (status "-" while no response came).
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "tunnel/console/screen/CliLogger.h"

using namespace ravlin::console;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: live-list-driver FIXTURE\n";
        return 2;
    }
    std::ifstream fixture(argv[1]);
    if (!fixture) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 2;
    }
    Lookup env = processEnvironment();
    auto output = NewConsoleOutput(fdStream(1), IsTerminal(1), env, env);
    auto [width, height] = TerminalSize(env, TerminalDimensions());
    Termwind termwind;
    termwind.Width = width;
    termwind.Output = output.get();
    (void)Banner(termwind);
    auto logger = NewCliLogger(*output, termwind, int(width), int(height));
    (void)logger->RenderConnectionTable(
        {{"Shared site", "https://shop.test"}, {"Public URL", "https://shop.ravlin.io"}});
    (void)output->Writeln("", 0);

    std::mutex lock;
    {
        CliLoggerTicker ticker(*logger, lock);
        std::string line;
        while (std::getline(fixture, line)) {
            std::istringstream fields(line);
            LoggedRequest r;
            std::string status;
            fields >> r.ID >> r.Method >> status >> r.Duration >> r.URI;
            if (status != "-") r.StatusCode = std::stoi(status);
            r.Time = "14:05:09";
            std::lock_guard<std::mutex> guard(lock);
            if (auto e = logger->SynchronizeRequest(r); !e) {
                std::cerr << e.error().msg << "\n";
                return 1;
            }
        }
    }
    std::lock_guard<std::mutex> guard(lock);
    (void)logger->Flush();
    return 0;
}
