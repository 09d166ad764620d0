/*
 * Gives tests a network apart from the machine's: the calling thread can move into a fresh
 * namespace, or the test program can run itself again inside one and judge that run by its output.
 * The listener class goes a step further and joins the current namespace to a second one, kept by
 * a sleeping child, through a veth pair. Its steps depend on each other: the child must have its
 * own namespace before the peer moves there, and the peer needs its address before a socket can
 * bind to it. Failures come back as results and error texts.
 */
#include "tests/support/OwnNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <utility>

namespace plix::testing {

bool enterOwnNetwork(std::string* error) {
    // Moves only the calling thread: threads started earlier stay in the old network.
    if (::unshare(CLONE_NEWNET) != 0) {
        *error = std::string("unshare: ") + std::strerror(errno);
        return false;
    }
    // A new namespace starts with its loopback down. The socket is just a handle for the two ioctl
    // calls.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags |= IFF_UP;
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    // Read before close, which may change errno.
    if (!up) *error = std::string("loopback: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return up;
}

bool runsInOwnNetwork() { return std::getenv("PLIX_OWN_NETWORK") != nullptr; }

bool runInOwnNetwork(const std::string& filter, std::string* command) {
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return false;
    *command = std::string("PLIX_OWN_NETWORK=1 unshare --net -- sh -c 'ip link set lo up && ip addr add ") +
               ownNetworkMachineAddress + "/32 dev lo && exec \"$0\" \"$1\"' '" + self + "' --gtest_filter='" + filter +
               "'";
    char said[] = "/tmp/plix-own-network-XXXXXX";
    const int fd = ::mkstemp(said);
    if (fd < 0) return false;
    ::close(fd);
    // The redirection is added here alone, so the caller's command can be run by hand with its
    // output visible.
    const bool exited = std::system((*command + " > " + said + " 2>&1").c_str()) == 0;
    std::ifstream output(said);
    const std::string text((std::istreambuf_iterator<char>(output)), std::istreambuf_iterator<char>());
    ::unlink(said);
    // A filter that matched nothing, or tests that skipped, exit 0 too: they passed only when some ran and passed.
    const std::regex passed(R"(\[  PASSED  \] [1-9][0-9]* test)");
    // "[  PASSED  ] 3 tests" matches, "[  PASSED  ] 0 tests" does not; a single skipped test fails
    // the whole run.
    return exited && std::regex_search(text, passed) && text.find("[  SKIPPED ]") == std::string::npos;
}

ListenerInOtherNetwork::ListenerInOtherNetwork(int port) {
    if (std::system("ip link set lo up && ip link add plxa type veth peer name plxb && "
                    "ip addr add 10.213.0.1/30 dev plxa && ip link set plxa up") != 0) {
        error = "the veth pair could not be made";
        return;
    }
    child_ = ::fork();
    if (child_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::unshare(CLONE_NEWNET) != 0) ::_exit(1);
        ::execl("/bin/sleep", "sleep", "60", nullptr);
        ::_exit(1);
    }
    const std::string pid = std::to_string(child_);
    const std::string nsPath = "/proc/" + pid + "/ns/net";
    struct stat own {
    }, theirs{};
    bool apart = false;
    // Until its unshare the child shows this process's namespace inode, and the peer would be
    // moved nowhere. Waits up to 200 times 10 ms, about 2 s.
    for (int wait = 0; wait < 200 && !apart; ++wait) {
        apart = ::stat("/proc/self/ns/net", &own) == 0 && ::stat(nsPath.c_str(), &theirs) == 0 &&
                own.st_ino != theirs.st_ino;
        if (!apart) ::usleep(10000);
    }
    // Changing namespace drops an interface's addresses and takes it down, so the peer is
    // configured after the move.
    if (!apart || std::system(("ip link set plxb netns " + pid + " && nsenter -t " + pid +
                               " -n sh -c 'ip link set lo up && ip addr add 10.213.0.2/30 dev plxb && ip link set "
                               "plxb up'")
                                  .c_str()) != 0) {
        error = "the other namespace could not be set up";
        return;
    }
    // The socket is made in the other namespace and stays there when this thread comes back.
    const int ownNamespace = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int otherNamespace = ::open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (ownNamespace >= 0 && otherNamespace >= 0 && ::setns(otherNamespace, CLONE_NEWNET) == 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in listening{};
        listening.sin_family = AF_INET;
        listening.sin_port = htons(std::uint16_t(port));
        ::inet_pton(AF_INET, address, &listening.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&listening), sizeof listening) != 0 || ::listen(fd, 4) != 0) {
            error = std::string("listen: ") + std::strerror(errno);
            ::close(std::exchange(fd, -1));
        }
        // Also reached when bind or listen failed: otherwise this thread's later sockets would
        // belong to the other network.
        if (::setns(ownNamespace, CLONE_NEWNET) != 0) error = "could not return to the own namespace";
    } else {
        error = std::string("setns: ") + std::strerror(errno);
    }
    if (ownNamespace >= 0) ::close(ownNamespace);
    if (otherNamespace >= 0) ::close(otherNamespace);
}

ListenerInOtherNetwork::~ListenerInOtherNetwork() {
    if (fd >= 0) ::close(fd);
    // A failed fork leaves -1, with which kill would signal every process it may.
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
}

}  // namespace plix::testing
