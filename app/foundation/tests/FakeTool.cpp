// A native executable for version probes: prints the file beside it named like itself plus ".out", and notes
// each run with its arguments in the file plus ".runs". With a file plus ".waitfor" (one path a line) it first
// makes its own ".started" file and waits, up to five seconds, until every listed file exists; it prints nothing
// when they do not come.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool awaitFiles(const std::string& self, const std::vector<std::string>& files) {
    const int fd = ::inotify_init1(IN_CLOEXEC);
    for (const std::string& file : files)
        ::inotify_add_watch(fd, file.substr(0, file.rfind('/')).c_str(), IN_CREATE | IN_MOVED_TO);
    std::ofstream(self + ".started").close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        bool all = true;
        for (const std::string& file : files) all = all && exists(file);
        if (all) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::close(fd);
            return false;
        }
        pollfd events{fd, POLLIN, 0};
        if (::poll(&events, 1, int(left.count())) > 0) {
            char buffer[4096];
            [[maybe_unused]] auto read = ::read(fd, buffer, sizeof buffer);
        }
    }
    ::close(fd);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    std::string path(self, size_t(n));
    std::ofstream runs(path + ".runs", std::ios::app);
    for (int i = 1; i < argc; ++i) runs << argv[i] << (i + 1 < argc ? " " : "");
    runs << "\n";
    runs.close();
    if (std::ifstream waitFor(path + ".waitfor"); waitFor) {
        std::vector<std::string> files;
        for (std::string line; std::getline(waitFor, line);)
            if (!line.empty()) files.push_back(line);
        if (!awaitFiles(path, files)) return 3;
    }
    std::ifstream out(path + ".out", std::ios::binary);
    std::stringstream text;
    text << out.rdbuf();
    std::cout << text.str();
    std::cerr << std::string(200000, 'e');  // much more than a pipe holds
    return 3;
}
