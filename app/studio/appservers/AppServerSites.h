#pragma once
// App-server sites as the application finds them: by name among the parked folders of the site tool's
// configuration, with the user's login-shell PATH as the search path of the commands their drivers run.
#include <QString>
#include <QStringList>

#include <optional>

#include "app/sites/drivers/AppServerSite.h"

namespace plix {

struct AppServerSites {
    // The site of that name in the first parked folder holding it; the configuration is read on every call.
    static std::optional<AppServerSite> lookup(const QString& name);

    // The application's tool folders, then the PATH of the user's own login shell after its start-up file (or
    // the common folders when the shell tells none); asked once, on first use, and kept for the run.
    static const QStringList& loginShellPath();
    // That list for a given login-shell PATH: empty pieces dropped.
    static QStringList searchPath(const std::optional<QString>& loginShellPath, const QString& home);
};

}  // namespace plix
