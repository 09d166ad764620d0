// A coding agent of the tests' own: "--version" prints one, anything else waits until it is ended.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("opencode stand-in");
        return 0;
    }
    for (;;) ::pause();
}
