// Plix: one application object, which makes the long-lived objects and runs the launch; or, started by it with
// the fetch argument, the short-lived child that makes one request of a check or an update.
#include <cstring>

#include "app/Application.h"
#include "app/foundation/ChildFetch.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], plix::fetchArgument) == 0) return plix::runFetchChild(argc, argv);
    plix::fetchThroughThisExecutable();
    plix::Application app(argc, argv);
    return app.run();
}
