/*
 * Writes an nginx configuration into a temporary folder, starts nginx on it as a child process and
 * waits for its port to accept. A positive pid_ is the sign of a started server: it stays -1 if
 * the binary is missing or the spawn fails, and returns to -1 if nginx exits during the wait. The
 * destructor relies on it to decide whether there is a process to end.
 */
#include "tunnel/client/tests/support/Nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/LoopbackPort.h"
#include "tests/support/TempHome.h"

extern char** environ;

namespace ravlin::testing {

int freePort() { return plix::testing::freeLoopbackPort(); }

// A full connect is made and closed again, so the probe itself counts as one connection at the
// server.
bool accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

Nginx::Nginx(const std::string& root, const std::string& locations) {
    const char* nginx = "/usr/sbin/nginx";
    // Without an executable nginx the object stays empty: running() is false and errorLog()
    // returns "", so a test can check before going on.
    if (access(nginx, X_OK) != 0) return;
    dir_ = plix::testing::makeTempDir("nginx");
    std::filesystem::create_directories(dir_ + "/tmp");
    // Workers must read the private test folders.
    std::filesystem::permissions(plix::testing::tempHome(), std::filesystem::perms::owner_all |
                                                                std::filesystem::perms::group_exec |
                                                                std::filesystem::perms::others_exec);
    port_ = freePort();
    std::string conf = "worker_processes 1;\nerror_log " + dir_ + "/error.log;\npid " + dir_ + "/nginx.pid;\n";
    // A master started by root would otherwise run its workers as an unprivileged user, who may
    // not be able to read the test folders.
    if (geteuid() == 0) conf += "user root root;\n";
    conf += "events { worker_connections 256; }\nhttp {\n  access_log off;\n  default_type application/octet-stream;\n";
    // The temporary paths are moved into the test's own folder, so nginx doesn't need write access
    // to its built-in locations.
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf += std::string("  ") + t + "_temp_path " + dir_ + "/tmp/" + t + ";\n";
    conf += "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + ";\n    root " + root + ";\n" + locations +
            "\n  }\n}\n";
    plix::testing::writeFile(dir_ + "/nginx.conf", conf);
    // These are named strings because argv keeps pointers into them until the spawn.
    std::string confPath = dir_ + "/nginx.conf", prefix = dir_ + "/";
    std::string errorLog = dir_ + "/error.log";
    // "daemon off;" keeps nginx in the spawned process, so pid_ stays the one to signal and wait
    // for. "-e" directs errors to the test's log even before the configuration is read.
    char* argv[] = {const_cast<char*>(nginx),
                    const_cast<char*>("-p"),
                    prefix.data(),
                    const_cast<char*>("-e"),
                    errorLog.data(),
                    const_cast<char*>("-g"),
                    const_cast<char*>("daemon off;"),
                    const_cast<char*>("-c"),
                    confPath.data(),
                    nullptr};
    if (posix_spawn(&pid_, nginx, nullptr, nullptr, argv, environ) != 0) {
        pid_ = -1;
        return;
    }
    // nginx reports no readiness; its port accepting is the event.
    for (int i = 0; i < 500 && !accepts(port_); ++i) {
        int status;
        // WNOHANG makes this a check without waiting. An nginx that has exited, for example over a
        // bad configuration, ends the loop at once rather than after 500 rounds of 10 ms, about 5
        // seconds.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string Nginx::errorLog() const { return dir_.empty() ? "" : plix::testing::readFile(dir_ + "/error.log"); }

Nginx::~Nginx() {
    if (pid_ > 0) {
        // SIGQUIT asks nginx for a graceful stop, and waitpid then reaps the process.
        kill(pid_, SIGQUIT);
        int status;
        waitpid(pid_, &status, 0);
    }
}

}  // namespace ravlin::testing
