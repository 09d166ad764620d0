#pragma once
// A private home for the application benchmarks, so the server's files (configuration, key) stay out of the
// user's own. Set before the application object exists.
#include <QTemporaryDir>

namespace plixbench {

inline void usePrivateHome(const QTemporaryDir& home) {
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    qputenv("PLIX_RESOURCES_DIR", (home.path() + "/resources").toUtf8());
}

}  // namespace plixbench
