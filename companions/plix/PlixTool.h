#pragma once
// The product's command-line tool: keeps the site-tool folder (<base>/config/tessik/) that the application, the
// tunnel client and the web server read: linked sites, certificates, per-site web-server files, isolation.
#include <QStringList>

namespace plix::tool {

// Runs one command line (without the program name) in the current folder. 0 on success, 1 when the command
// failed, 2 for a command line that is not understood; every error is one line on standard error.
int run(const QStringList& arguments);

// The folder the tool runs in with every link resolved, as "cd -P" gives it.
QString currentFolder();
// The site that folder is: the link in the site-tool folder's Sites/ leading to it, else the folder's own name.
QString currentSiteName();

}  // namespace plix::tool
