#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "tunnel/cli/app/Application.h"
#include "tunnel/config/phpconfig/Migration.h"
#include "tunnel/console/Output.h"
#include "tunnel/php/php/Value.h"

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // Loading the configuration migrates a legacy PHP user file once.
    ravlin::phpconfig::installMigration();
    try {
        auto app = ravlin::cli::New("Ravlin", "4.6.0");
        app->Add(ravlin::cli::Commands());
        std::string program = argc > 0 ? argv[0] : "ravlin";
        app->ScriptPath = ravlin::cli::ScriptPath(program);
        app->ScriptRealPath = ravlin::cli::RealPath(app->ScriptPath);
        app->ProgramName = ravlin::php::Basename(program);
        std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        return app->RunEnv(args, &std::cin, {ravlin::console::fdStream(STDOUT_FILENO), STDOUT_FILENO},
                           {ravlin::console::fdStream(STDERR_FILENO), STDERR_FILENO},
                           ravlin::console::processEnvironment());
    } catch (const std::logic_error& e) {
        // A registration error: a signature that does not compile or a handler for an unknown name.
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
