#include "app/studio/appservers/AppServerSites.h"

#include <QDir>

#include <mutex>

#include "app/process/LoginShell.h"
#include "app/base/TessikConfig.h"
#include "app/services/PlixDevtools.h"

namespace plix {

std::optional<AppServerSite> AppServerSites::lookup(const QString& name) {
    const TessikConfig config = TessikConfig::load(TessikConfig::folder());
    return AppServerSite::lookup(name, config.paths, [] { return loginShellPath(); });
}

QStringList AppServerSites::searchPath(const std::optional<QString>& loginShellPath, const QString& home) {
    return PlixDevtools::toolSearchPath(loginShellPath, home).split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

namespace {
std::mutex loginShellPathMutex;
const QStringList* loginShellPathRecord = nullptr;
}  // namespace

const QStringList& AppServerSites::loginShellPath() {
    // One probe of the login shell (10 s at most), however many threads ask first; kept for the run.
    std::lock_guard lock(loginShellPathMutex);
    if (!loginShellPathRecord)
        loginShellPathRecord = new QStringList(searchPath(plix::loginShellPath(), QDir::homePath()));
    return *loginShellPathRecord;
}

}  // namespace plix

// Test executables probe again in each case, whose home is a new one; an earlier record stays valid for whoever holds
// it.
extern "C" void plix_test_forget_login_shell_path() {
    std::lock_guard lock(plix::loginShellPathMutex);
    plix::loginShellPathRecord = nullptr;
}
