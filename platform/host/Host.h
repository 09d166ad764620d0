#pragma once
// The host's operating-system and machine names as download paths spell them, in the one place that knows them.
#include <string>

namespace platform::host {

// "linux".
std::string osName();
// The machine as the kernel names it: "x86_64", "aarch64", ….
std::string machineName();
// The machine as Node.js release archives name it: "x64" for x86_64, "arm64" for aarch64, else the machine name.
std::string nodeArchitecture();
// The key of this platform in the service catalogue's path: "linux-" and the machine name ("linux-x86_64").
std::string servicePlatformKey();
// The running kernel's release as major.minor.patch in decimal ("6.1.0" for "6.1.0-18-amd64"); missing numbers
// are 0.
std::string osVersion();

// The machine as Go release archives name it: "amd64" for x86_64, "arm64" for aarch64, "386" for i686, "armv6l"
// for 32-bit ARM, else the machine name.
std::string goArchitecture();

}  // namespace platform::host

namespace platform::host {

// The target triple of Rust's installer for this machine: "x86_64-unknown-linux-gnu", "aarch64-unknown-linux-gnu",
// else the machine name followed by "-unknown-linux-gnu".
std::string rustTargetTriple();

}  // namespace platform::host
