// Stands in for a server or set-up tool that Debian lacks: it records its working folder, argument vector and
// environment into "<argv[0]>.record" (NUL-separated: the folder, the argument count, the arguments, then the
// environment), then exits with the status in "<argv[0]>.exit" when that file exists, or waits for a signal.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
    const std::string self = argv[0];
    std::string record;
    char cwd[PATH_MAX];
    record += (::getcwd(cwd, sizeof cwd) ? cwd : "?");
    record += '\0';
    record += std::to_string(argc);
    record += '\0';
    for (int i = 0; i < argc; ++i) {
        record += argv[i];
        record += '\0';
    }
    for (char** entry = environ; *entry; ++entry) {
        record += *entry;
        record += '\0';
    }
    {
        std::ofstream out(self + ".record.part", std::ios::binary | std::ios::trunc);
        out << record;
    }
    std::rename((self + ".record.part").c_str(), (self + ".record").c_str());
    std::ifstream exitFile(self + ".exit");
    int status = 0;
    if (exitFile >> status) return status;
    for (;;) ::pause();
}
