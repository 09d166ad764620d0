#pragma once
// What the site model hands to the layers below it: the PHP versions sites are isolated to and the application
// state's default Node version probe, which the composition root passes on.
#include <QStringList>

#include "app/foundation/NodeVersionProbe.h"

namespace plix {

// The PHP versions of the sites isolated to one, each once: the services run a pool for each.
QStringList isolatedSitePhpVersions();

// "node -v" through the user's login shell.
class ShellNodeVersionProbe final : public NodeVersionProbe {
public:
    QString defaultNodeVersion() override;
};

}  // namespace plix
