// The application object made offscreen in the test's private home, without its launch: every long-lived object
// exists, what the objects made first reach of those made after them answers the objects themselves, the objects go
// in the reverse order of their making, and what the application listens on is the private home's.
#include <gtest/gtest.h>

#include <QObject>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/api/InternalAPIServer.h"
#include "app/foundation/AppState.h"
#include "app/services/ServicesManager.h"
#include "app/shell/AppDelegate.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/studio/updates/BundledToolUpdater.h"
#include "tests/support/TempHome.h"

namespace {

// The inodes of the sockets this process holds.
std::set<std::string> ownSocketInodes() {
    std::set<std::string> inodes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// The paths of the Unix sockets this process holds bound (abstract ones start with "@").
std::vector<std::string> ownUnixSocketPaths() {
    const std::set<std::string> own = ownSocketInodes();
    std::vector<std::string> paths;
    std::ifstream table("/proc/self/net/unix");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, refCount, protocol, flags, type, state, inode, path;
        fields >> num >> refCount >> protocol >> flags >> type >> state >> inode >> path;
        if (own.contains(inode) && !path.empty()) paths.push_back(path);
    }
    return paths;
}

// The TCP ports this process listens on, IPv4 and IPv6.
std::vector<std::string> ownListeningTcpPorts() {
    const std::set<std::string> own = ownSocketInodes();
    std::vector<std::string> ports;
    for (const char* file : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream table(file);
        std::string line;
        std::getline(table, line);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state == "0A" && own.contains(inode)) ports.push_back(local);
        }
    }
    return ports;
}

}  // namespace

TEST(ApplicationTest, MadeOffscreenItsObjectsAreWiredListenOnlyInTheHomeAndGoInReverseOrder) {
    const std::string& home = plix::testing::tempHome();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // No session bus of the desktop the test runs on: what asks one finds none.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home + "/no-session-bus").c_str(), 1);
    int argc = 1;
    char name[] = "Plix";
    char* argv[] = {name, nullptr};

    auto app = std::make_unique<plix::Application>(argc, argv);
    const std::optional<plix::Application::Made> made = app->made();
    ASSERT_TRUE(made);
    ASSERT_TRUE(made->studio && made->widgetUpdater && made->toolUpdater && made->services && made->state &&
                made->sites && made->internalApi && made->delegate && made->webWindowsProcess &&
                made->siteRootMapWatcher);
    // The back-references answer the objects made after their holders.
    EXPECT_EQ(made->hostReachesWidgetUpdater, made->widgetUpdater);
    EXPECT_EQ(made->hostReachesToolUpdater, made->toolUpdater);
    EXPECT_EQ(made->hostReachesDelegate, made->delegate);
    EXPECT_EQ(made->hostReachesInternalApi, made->internalApi);
    // The process's state and services are the ones the root made.
    EXPECT_EQ(&plix::AppState::shared(), made->state);
    EXPECT_EQ(&plix::ServicesManager::shared(), made->services);

    // Before the launch nothing listens on a port, and the sockets it listens on (the hand-over's, the
    // command-line tool's) lie in the private home.
    EXPECT_EQ(ownListeningTcpPorts(), std::vector<std::string>{});
    const std::vector<std::string> sockets = ownUnixSocketPaths();
    EXPECT_FALSE(sockets.empty());
    for (const std::string& path : sockets) {
        if (path.starts_with("@")) continue;
        EXPECT_TRUE(path.starts_with(home + "/")) << path;
    }

    std::vector<std::string> gone;
    const auto noteGoing = [&gone](QObject* object, const char* name) {
        QObject::connect(object, &QObject::destroyed, [&gone, name] { gone.emplace_back(name); });
    };
    noteGoing(made->siteRootMapWatcher, "site map watcher");
    noteGoing(made->webWindowsProcess, "web windows process");
    noteGoing(made->delegate, "delegate");
    noteGoing(made->internalApi, "internal API server");
    noteGoing(made->sites, "sites model");
    noteGoing(made->toolUpdater, "tool updater");
    app.reset();
    EXPECT_EQ(gone, (std::vector<std::string>{"site map watcher", "web windows process", "delegate",
                                              "internal API server", "sites model", "tool updater"}));
}
