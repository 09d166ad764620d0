// A native executable for version probes: prints the file beside it named like itself plus ".out", and notes
// each run with its arguments in the file plus ".runs".
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    std::string path(self, size_t(n));
    std::ofstream runs(path + ".runs", std::ios::app);
    for (int i = 1; i < argc; ++i) runs << argv[i] << (i + 1 < argc ? " " : "");
    runs << "\n";
    std::ifstream out(path + ".out", std::ios::binary);
    std::stringstream text;
    text << out.rdbuf();
    std::cout << text.str();
    std::cerr << std::string(200000, 'e');   // much more than a pipe holds
    return 3;
}
