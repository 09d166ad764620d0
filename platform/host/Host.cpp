/*
 * Builds the different spellings of the host's system and machine from uname, asked anew on each
 * call with nothing cached. The architecture functions translate the names they know and pass
 * others through unchanged.
 */
#include "platform/host/Host.h"

#include <sys/utsname.h>

#include <cctype>

namespace platform::host {

std::string osName() { return "linux"; }

// Empty when uname fails, and the names built from it then lack their machine part:
// servicePlatformKey gives "linux-".
std::string machineName() {
    utsname name{};
    if (uname(&name) != 0) return {};
    return name.machine;
}

std::string nodeArchitecture() {
    const std::string machine = machineName();
    if (machine == "x86_64") return "x64";
    if (machine == "aarch64") return "arm64";
    return machine;
}

std::string goArchitecture() {
    const std::string machine = machineName();
    if (machine == "x86_64") return "amd64";
    if (machine == "aarch64") return "arm64";
    if (machine == "i686" || machine == "i386") return "386";
    // A prefix test: "armv7l" also becomes "armv6l".
    if (machine.rfind("armv", 0) == 0) return "armv6l";
    return machine;
}

std::string rustTargetTriple() { return machineName() + "-unknown-linux-gnu"; }

std::string servicePlatformKey() { return osName() + "-" + machineName(); }

// Reads up to three dot-separated numbers and stops at the first other character: "5.15-rc1" gives
// "5.15.0", and a failed uname "0.0.0".
std::string osVersion() {
    utsname name{};
    const std::string release = uname(&name) == 0 ? name.release : "";
    unsigned long numbers[3] = {0, 0, 0};
    std::size_t at = 0;
    for (unsigned long& number : numbers) {
        std::size_t digits = 0;
        while (at + digits < release.size() && std::isdigit(static_cast<unsigned char>(release[at + digits]))) ++digits;
        // Nine digits at most fit an unsigned long of 32 bits, so stoul cannot throw.
        if (digits == 0 || digits > 9) break;
        number = std::stoul(release.substr(at, digits));
        at += digits;
        if (at >= release.size() || release[at] != '.') break;
        ++at;
    }
    return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]);
}

}  // namespace platform::host
