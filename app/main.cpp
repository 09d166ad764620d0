// Plix: one application object, which makes the long-lived objects and runs the launch.
#include "app/Application.h"

int main(int argc, char** argv) {
    plix::Application app(argc, argv);
    return app.run();
}
