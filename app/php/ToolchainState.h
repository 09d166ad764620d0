#pragma once
// What the Go and Rust toolchain models publish alike: the result of an update check and the failure of the last
// install or update.
#include <QString>

namespace plix {

struct ToolchainUpdateCheck {
    enum class Kind { notChecked, checking, available, upToDate };
    Kind kind = Kind::notChecked;
    QString version;  // when available
    bool operator==(const ToolchainUpdateCheck&) const = default;
};

struct ToolchainFailure {
    QString message;  // one sentence for the user
    QString output;  // the command's output or an error's description
    bool operator==(const ToolchainFailure&) const = default;
};

}  // namespace plix
