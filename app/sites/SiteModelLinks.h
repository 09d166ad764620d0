#pragma once
// What the site model hands to the layers below it (the PHP switch's isolated versions, nginx's site map after
// each save of the site tool's configuration; installSiteModelLinks, at start-up, a second call adds no second
// listener) and the application state's default Node version probe, which the composition root passes it.
#include "app/foundation/NodeVersionProbe.h"

namespace plix {

void installSiteModelLinks();

// "node -v" through the user's login shell.
class ShellNodeVersionProbe final : public NodeVersionProbe {
public:
    QString defaultNodeVersion() override;
};

}  // namespace plix
