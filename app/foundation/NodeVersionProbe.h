#pragma once
// The default Node version as the site model finds it, for the application state below it.
#include <QString>

#include "app/base/HandedDown.h"

namespace plix {

class NodeVersionProbe : public HandedDown<NodeVersionProbe> {
public:
    virtual ~NodeVersionProbe() = default;
    // "node -v" through the user's shell; blocking, run off the main thread.
    virtual QString defaultNodeVersion() = 0;

    // current(): the site model's once it is linked in; an application state made without one does not probe.
};

}  // namespace plix
