// Run as root: build/default/bin/plix_helper_round_trip_bench [round trips per round] [rounds]
//
// The helper binary of the build, started as systemd starts it (socket handed over, system root in a private
// folder, this bench recorded as the authorized client), answers "process-log" requests sent by our own client,
// and a plain Unix-socket echo in another process answers the same frames, side by side in the same run:
//   new connection:  a connection per request by the link's own functions (connect, check the server's uid, send,
//                    read one reply); the echo connects, writes the frame and reads it back.
//   open connection: the same request encoded and framed by the link's own functions on one connection kept open;
//                    the echo on one open connection.
//   XpcClient::send: the client's waiting send, on the connection it keeps.
//   as sent by the application: XpcClient's asynchronous send, whose request leaves from the calling thread and
//                    whose reply is taken by the thread that reads the kept connection, which calls the handler;
//                    the handler wakes the waiting caller, as the application's handlers post to its main thread.
// Per mode: wall time and CPU time (this process's plus the server process's) per round trip, the median of the
// rounds with their spread, and the ratio of the helper to the echo measured right after it in the same round
// (the client's two modes against the echo on an open connection, as the client keeps its own). A socket path
// too long for a socket address (a long TMPDIR) ends the run with a message: nothing was measured.
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <ctime>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helper/messages/HelperRoutes.h"
#include "helper/tests/SocketActivatedHelper.h"
#include "platform/xpc/Frame.h"
#include "platform/xpc/XpcClient.h"
#include "platform/xpc/XpcEnvelope.h"
#include "platform/xpc/XpcServer.h"
#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"
#include "bench/support/MachineLoad.h"

namespace {

using namespace platform::xpc;
using Clock = std::chrono::steady_clock;

// The longest path a Unix socket address holds, its closing zero left out.
constexpr std::size_t longestSocketPath = sizeof(sockaddr_un::sun_path) - 1;

int connectTo(const std::string& path) {
    if (path.size() > longestSocketPath) {
        std::fprintf(stderr, "cannot connect to %s: longer than the %zu bytes of a socket address\n", path.c_str(),
                     longestSocketPath);
        std::exit(1);
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

// A plain echo in a process of its own: one connection at a time, every frame written back as it came.
pid_t startEcho(const std::string& path) {
    auto listener = listenOnPath(path);
    if (!listener) {
        std::fprintf(stderr, "the echo cannot listen on %s\n", path.c_str());
        std::exit(1);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;) {
            int fd = ::accept4(*listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            while (auto frame = readFrame(fd)) {
                if (!writeFrame(fd, *frame)) break;
            }
            ::close(fd);
        }
    }
    ::close(*listener);
    return pid;
}

// User and system time of a whole process, every thread it ever had included, in microseconds.
double processCpuMicroseconds(pid_t pid) {
    const std::string stat = plix::testing::readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto closing = stat.rfind(')');
    // After the command's closing parenthesis: state is field 3, utime field 14, stime field 15.
    std::vector<std::string> fields;
    std::size_t at = closing + 2;
    while (at < stat.size() && fields.size() < 13) {
        const auto space = stat.find(' ', at);
        fields.push_back(stat.substr(at, space - at));
        at = space + 1;
    }
    const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double ownCpuMicroseconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

struct Sample {
    double wall = 0, cpu = 0;  // per round trip, µs
};

Sample measure(int roundTrips, pid_t server, const std::function<void()>& roundTrip) {
    const double cpuBefore = ownCpuMicroseconds() + processCpuMicroseconds(server);
    const auto start = Clock::now();
    for (int i = 0; i < roundTrips; ++i) roundTrip();
    const double wall = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    const double cpu = ownCpuMicroseconds() + processCpuMicroseconds(server) - cpuBefore;
    return {wall / roundTrips, cpu / roundTrips};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Series {
    std::vector<double> wall, cpu;
    void add(Sample s) {
        wall.push_back(s.wall);
        cpu.push_back(s.cpu);
    }
    std::string text(const std::vector<double>& values) const {
        char line[96];
        std::snprintf(line, sizeof line, "%7.1f µs (%.1f–%.1f)", median(values),
                      *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()));
        return line;
    }
};

void print(const char* mode, const Series& helper, const Series& echo, const char* echoName = "echo") {
    std::printf("%s\n", mode);
    std::printf("  helper  wall %s  cpu %s (%s)\n", helper.text(helper.wall).c_str(), helper.text(helper.cpu).c_str(),
                plixbench::machineLoadText().c_str());
    std::printf("  %s  wall %s  cpu %s (%s)\n", echoName, echo.text(echo.wall).c_str(), echo.text(echo.cpu).c_str(),
                plixbench::machineLoadText().c_str());
    // Each round's helper figure against the echo measured right after it, so that the load of the moment cancels.
    std::vector<double> wall, cpu;
    for (std::size_t i = 0; i < helper.wall.size(); ++i) {
        wall.push_back(helper.wall[i] / echo.wall[i]);
        cpu.push_back(helper.cpu[i] / echo.cpu[i]);
    }
    std::printf("  helper ÷ %s, per round: wall %.2f× (%.2f–%.2f)  cpu %.2f× (%.2f–%.2f) (%s)\n", echoName,
                median(wall), *std::min_element(wall.begin(), wall.end()), *std::max_element(wall.begin(), wall.end()),
                median(cpu), *std::min_element(cpu.begin(), cpu.end()), *std::max_element(cpu.begin(), cpu.end()),
                plixbench::machineLoadText().c_str());
}

// The helper runs in a session of its own: it is ended on every way out.
pid_t helperPid = -1;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    if (helperPid > 0) ::kill(helperPid, SIGKILL);
    std::exit(1);
}

[[noreturn]] void fail(const char* what, const XpcError& error) { die(std::string(what) + ": " + describe(error)); }

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "needs root: the helper serves only clients that root owns\n");
        return 2;
    }
    // The helper trusts only executables in folders that root alone can write to, wherever the build lies.
    if (const int status = plix::testing::runFromRootOwnedCopy(argc, argv); status >= 0) return status;
    const int roundTrips = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (roundTrips <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: %s [round trips per round] [rounds]\n", argv[0]);
        return 64;
    }
    std::signal(SIGPIPE, SIG_IGN);
    plix::testing::isolateHome();

    const std::string folder = plix::testing::makeTempDir("helper-bench");
    // Two echo servers, each serving one connection at a time: one for the new connections, one for the open one.
    const std::string echoPath = folder + "/echo.sock", echoOpenPath = folder + "/echo-open.sock";

    const QString root = QString::fromStdString(folder);
    const std::string helperSocket = folder + "/run/de.tarvimox.plix.helper.sock";
    // The sockets lie in the temporary folder: a long TMPDIR makes their paths too long for a socket address, and
    // nothing can be measured.
    for (const std::string& path : {helperSocket, echoPath, echoOpenPath}) {
        if (path.size() > longestSocketPath) {
            std::fprintf(stderr,
                         "cannot measure: the socket path %s has %zu bytes, more than a socket address holds (%zu); "
                         "run with a shorter TMPDIR\n",
                         path.c_str(), path.size(), longestSocketPath);
            return 1;
        }
    }
    const pid_t echo = startEcho(echoPath), echoForOpen = startEcho(echoOpenPath);
    ::mkdir((folder + "/run").c_str(), 0755);
    ::mkdir((folder + "/etc").c_str(), 0755);
    ::mkdir((folder + "/etc/de.tarvimox.plix.helper").c_str(), 0755);
    plix::testing::writeFile(folder + "/etc/de.tarvimox.plix.helper/authorized-clients.plist",
                             "<plist><dict><key>ExecutablePath</key><string>" + plix::testing::ownExecutable() +
                                 "</string><key>UserIDs</key><array><integer>0</integer></array></dict></plist>");
    const std::string helperBinary = plix::testing::rootOwnedCopy(PLIX_HELPER_BINARY, "bin/de.tarvimox.plix.helper");
    const pid_t helper = plix::helper::testing::startSocketActivatedHelper(QString::fromStdString(helperBinary), root,
                                                                           QString::fromStdString(helperSocket));
    if (helper <= 0) return 1;
    helperPid = helper;

    using namespace plix::helper;
    const XpcClient client(ClientOptions{helperSocket, 0, 30000});
    const ProcessLogCommandMessage message{{QStringLiteral("nginx")}};
    // As on an installed machine, the record and the executables are older than the time the client check lets
    // a file settle before it keeps what it read of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // The first request waits until the helper has started and serves.
    if (auto first = client.send(processLogRoute, message); !first) {
        int status = 0;
        ::waitpid(helper, &status, 0);
        std::fprintf(stderr, "helper ended (%d): %s\n", status,
                     plix::testing::readFile(folder + "/helper.log").c_str());
        fail("the helper did not answer", first.error());
    }
    std::int64_t id = 1;
    const std::string request = encodeRequest({id, processLogRoute.declaration(), message.encode()});

    auto helperNew = [&] {
        const int fd = connectTo(helperSocket);
        if (auto peer = peerCredentials(fd); !peer || peer->uid != 0) die("new connection: the server is not root's");
        ++id;
        if (!writeFrame(fd, encodeRequest({id, processLogRoute.declaration(), message.encode()})))
            die("new connection: cannot send");
        auto frame = readFinalFrame(fd);
        auto reply = frame ? decodeReply(*frame) : std::nullopt;
        if (!reply || !reply->result || reply->id != id || !ProcessLogCommandMessageReply::decode(*reply->result)) {
            die("new connection: no valid reply");
        }
        ::close(fd);
    };
    auto helperKept = [&] {
        if (auto reply = client.send(processLogRoute, message); !reply) fail("XpcClient::send", reply.error());
    };
    // The handler wakes the caller with one futex call, as posting to the application's main thread costs one
    // write to its event descriptor; a promise would add a once-flag's wake call of its own to every round trip.
    // The count outlives every handler, so a late wake never touches a caller's stack.
    std::atomic<std::uint64_t> answered{0};
    auto helperAsync = [&] {
        const std::uint64_t before = answered.load();
        client.send(processLogRoute, message, [&](std::expected<ProcessLogCommandMessageReply, XpcError> reply) {
            if (!reply) fail("sent as the application sends", reply.error());
            answered.fetch_add(1);
            answered.notify_one();
        });
        for (std::uint64_t now; (now = answered.load()) == before;) answered.wait(now);
    };
    auto echoNew = [&] {
        const int fd = connectTo(echoPath);
        if (!writeFrame(fd, request) || !readFrame(fd)) die("echo: no reply");
        ::close(fd);
    };
    const int helperOpen = connectTo(helperSocket);
    const int echoOpen = connectTo(echoOpenPath);
    auto helperOnOpen = [&] {
        ++id;
        if (!writeFrame(helperOpen, encodeRequest({id, processLogRoute.declaration(), message.encode()})))
            die("open connection: cannot send");
        auto frame = readFrame(helperOpen);
        auto reply = frame ? decodeReply(*frame) : std::nullopt;
        if (!reply || !reply->result || reply->id != id || !ProcessLogCommandMessageReply::decode(*reply->result)) {
            die("open connection: no valid reply");
        }
    };
    auto echoOnOpen = [&] {
        if (!writeFrame(echoOpen, request) || !readFrame(echoOpen)) die("echo: no reply on the open connection");
    };

    // A connection without a first request in time is closed by the helper: both open ones start at once.
    helperOnOpen();
    echoOnOpen();
    // Warm both sides up, then alternate, so that a change of the machine's load weighs on both alike.
    measure(roundTrips / 5 + 1, helper, helperNew);
    measure(roundTrips / 5 + 1, echo, echoNew);
    Series newHelper, newEcho, openHelper, openEcho, keptHelper, keptEchoOpen, asyncHelper, asyncEchoOpen;
    for (int round = 0; round < rounds; ++round) {
        newHelper.add(measure(roundTrips, helper, helperNew));
        newEcho.add(measure(roundTrips, echo, echoNew));
        openHelper.add(measure(roundTrips, helper, helperOnOpen));
        openEcho.add(measure(roundTrips, echoForOpen, echoOnOpen));
        keptHelper.add(measure(roundTrips, helper, helperKept));
        keptEchoOpen.add(measure(roundTrips, echoForOpen, echoOnOpen));
        asyncHelper.add(measure(roundTrips, helper, helperAsync));
        asyncEchoOpen.add(measure(roundTrips, echoForOpen, echoOnOpen));
    }
    std::printf("%d rounds of %d round trips, median (min–max) per round trip; cpu: this process and the server's\n",
                rounds, roundTrips);
    print("new connection per request", newHelper, newEcho);
    print("open connection", openHelper, openEcho);
    // The client keeps its connection: it is set against the echo on a kept connection, like with like.
    print("XpcClient::send, on its kept connection", keptHelper, keptEchoOpen, "echo on an open connection");
    print("sent as the application sends (asynchronously)", asyncHelper, asyncEchoOpen, "echo on an open connection");

    ::close(helperOpen);
    ::close(echoOpen);
    ::kill(helper, SIGTERM);
    ::waitpid(helper, nullptr, 0);
    for (pid_t pid : {echo, echoForOpen}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return 0;
}
