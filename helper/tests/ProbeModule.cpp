// Stands in for a user's code that a server configuration loads: when loaded, it records who it runs as and
// the environment it sees in $HOME/module-ran (one line each), then holds the loading server while $HOME/hold
// (a FIFO) has a writer, and leaves the server to refuse it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void recordWhoLoadedMe() {
    const char* home = std::getenv("HOME");
    if (!home) return;
    if (std::FILE* file = std::fopen((std::string(home) + "/module-ran").c_str(), "w")) {
        std::fprintf(file, "%u\n", static_cast<unsigned>(::geteuid()));
        for (char** entry = environ; *entry; ++entry) std::fprintf(file, "%s\n", *entry);
        std::fclose(file);
    }
    // A server that ends at once could end before its supervisor has told whether it runs; the test lets it go.
    // Opened without waiting for a writer: one that has already gone has nothing left to hold.
    const int hold = ::open((std::string(home) + "/hold").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (hold < 0) return;
    ::fcntl(hold, F_SETFL, 0);
    char byte;
    while (::read(hold, &byte, 1) > 0) {}
    ::close(hold);
}
