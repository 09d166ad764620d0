// plix-devtools-helper: the devtools helper sidecar's companion. Started by the Plix Devtools service with its
// settings in the environment (the token never on the command line); runs until it is ended.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "companions/devtools-sidecar/DevtoolsSidecar.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--version") {
            std::cout << "plix-devtools-helper 1.0.0" << std::endl;
            return 0;
        }
        std::cerr << "Unknown argument: " << argv[i] << std::endl;
        return 2;
    }
    devtools::SidecarOptions options = devtools::optionsFromEnvironment();
    // The link token stays here: the coding agent runs commands a model chose, and no child needs it.
    ::unsetenv("PLIX_DEVTOOLS_TOKEN");
    if (options.token.empty())
        std::cerr << "plix-devtools-helper: no PLIX_DEVTOOLS_TOKEN; every client is refused" << std::endl;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const std::uint16_t port = options.port;
    devtools::DevtoolsSidecar sidecar(std::move(options));
    auto started = sidecar.start();
    // A port another program holds (another account's, say) may be let go: the bind is tried again, after pauses
    // that double up to 30 s, until it succeeds or the sidecar is ended.
    for (int pause = 1; !started && started.error() == std::errc::address_in_use; pause = std::min(pause * 2, 30)) {
        std::cerr << "plix-devtools-helper: port " << port << " is in use; trying again in " << pause << " s"
                  << std::endl;
        const timespec wait{pause, 0};
        if (sigtimedwait(&signals, nullptr, &wait) > 0) return 0;
        started = sidecar.start();
    }
    if (!started) {
        std::cerr << "plix-devtools-helper: cannot listen: " << started.error().message() << std::endl;
        return 1;
    }
    std::cout << "plix-devtools-helper listening on port " << *started << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    sidecar.stop();
    return 0;
}
