#include "platform/host/Host.h"

#include <sys/utsname.h>

namespace platform::host {

std::string osName() { return "linux"; }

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
    if (machine.rfind("armv", 0) == 0) return "armv6l";
    return machine;
}

}  // namespace platform::host
