// Loads the environment beside this executable and prints, one line each: the error text (or "ok"), Server and
// Getenv of every name given.
#include <cstdio>
#include <string>

#include "tunnel/commands/runtime/Config.h"

int main(int argc, char** argv) {
    auto loaded = ravlin::app::LoadEnvironment();
    std::printf("%s\n", loaded.error ? loaded.error->text().c_str() : "ok");
    for (int i = 1; i < argc; ++i) {
        auto server = loaded.environment.Server(argv[i]);
        auto getenv = loaded.environment.Getenv(argv[i]);
        std::printf("%s=%s|%s\n", argv[i], server ? server->c_str() : "<absent>",
                    getenv ? getenv->c_str() : "<absent>");
    }
    return 0;
}
