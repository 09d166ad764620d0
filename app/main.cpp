// Plix: one application object, which makes the long-lived objects and runs the launch; or, started by it with
// the fetch argument, the updater's short-lived child that makes one GET.
#include <cstring>

#include "app/Application.h"
#include "app/studio/updates/ChildFetch.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], plix::updates::fetchArgument) == 0)
        return plix::updates::runFetchChild(argc, argv);
    plix::Application app(argc, argv);
    return app.run();
}
