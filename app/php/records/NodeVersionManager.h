#pragma once
// The one holder of the last Node version list. Listings ask nvm in the user's login shell, one at a time on the
// manager's own queue; the merge into the cache keeps a record the screen shows the same object across listings.
#include <QString>

#include <functional>
#include <memory>

#include "app/php/records/NodeInstallation.h"
#include "app/php/records/NodeVersion.h"

namespace platform::dispatch {
class SerialQueue;
}

namespace plix {

// The supported majors merged with what "nvm ls node" reports, highest major first, the system's Node.js
// standing for its major where nvm has none of it. Blocks on the caller's thread.
NodeVersions listInstalledNodeVersions(const std::optional<NodeInstallation::SystemNode>& system = std::nullopt);

class NodeVersionManager {
public:
    static NodeVersionManager& shared();
    NodeVersionManager();
    ~NodeVersionManager();

    // Main thread only.
    const NodeVersions& cachedInstalledNodeVersions() const { return cache_; }
    NodeVersions mergeIntoCache(const NodeVersions& fresh);

    // Lists on the detection queue; done gets the merged list on the main thread.
    void fetchInstalledVersions(std::function<void(const NodeVersions&)> done);
    // Lists, checks every version at once (forced) and posts "NodeVersionUpdateAvailable"; done (optional) gets
    // the overall flag after the post.
    void checkForUpdates(std::function<void(bool)> done = {});

    // Finds the system's Node.js for each listing (on the queue); a test puts its own here.
    std::function<std::optional<NodeInstallation::SystemNode>()> findSystemNode = &NodeInstallation::systemNode;

private:
    std::unique_ptr<platform::dispatch::SerialQueue> versionDetectionQueue_;
    NodeVersions cache_;
};

}  // namespace plix
