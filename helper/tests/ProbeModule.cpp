// Stands in for a user's code that a server configuration loads: when loaded, it records who it runs as and
// the environment it sees in $HOME/module-ran (one line each), then leaves the loading server to refuse it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

__attribute__((constructor)) static void recordWhoLoadedMe() {
    const char* home = std::getenv("HOME");
    if (!home) return;
    if (std::FILE* file = std::fopen((std::string(home) + "/module-ran").c_str(), "w")) {
        std::fprintf(file, "%u\n", static_cast<unsigned>(::geteuid()));
        for (char** entry = environ; *entry; ++entry) std::fprintf(file, "%s\n", *entry);
        std::fclose(file);
    }
}
