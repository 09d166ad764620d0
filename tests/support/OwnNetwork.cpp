#include "tests/support/OwnNetwork.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

namespace plix::testing {

bool enterOwnNetwork(std::string* error) {
    if (::unshare(CLONE_NEWNET) != 0) {
        *error = std::string("unshare: ") + std::strerror(errno);
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags |= IFF_UP;
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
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
    const bool exited = std::system((*command + " > " + said + " 2>&1").c_str()) == 0;
    std::ifstream output(said);
    const std::string text((std::istreambuf_iterator<char>(output)), std::istreambuf_iterator<char>());
    ::unlink(said);
    // A filter that matched nothing, or tests that skipped, exit 0 too: they passed only when some ran and passed.
    const std::regex passed(R"(\[  PASSED  \] [1-9][0-9]* test)");
    return exited && std::regex_search(text, passed) && text.find("[  SKIPPED ]") == std::string::npos;
}

}  // namespace plix::testing
