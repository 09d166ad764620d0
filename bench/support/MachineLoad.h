#pragma once
// The machine's load, printed beside every figure a benchmark gives: a figure taken on a loaded machine says so.
#include <fstream>
#include <string>

#ifdef QT_CORE_LIB
#include <QString>
#endif

namespace plixbench {

// The one-minute load average as "load 3.21"; "load ?" where /proc does not tell. Read anew at each call, so a
// figure carries the load of the moment it is printed.
inline std::string machineLoadText() {
    std::ifstream file("/proc/loadavg");
    std::string first;
    if (!(file >> first) || first.empty()) return "load ?";
    return "load " + first;
}

#ifdef QT_CORE_LIB
inline QString machineLoad() { return QString::fromStdString(machineLoadText()); }
#endif

}  // namespace plixbench
