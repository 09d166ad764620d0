#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "tunnel/commands/Handlers.h"
#include "tunnel/config/phpconfig/Migration.h"

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // Loading the configuration migrates a legacy PHP user file once.
    ravlin::phpconfig::installMigration();
    try {
        return ravlin::commands::run(argc, argv, ravlin::commands::builtHandlers());
    } catch (const std::logic_error& e) {
        // A registration error: a signature that does not compile or a handler for an unknown name.
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
