#pragma once
// The default Node version as the site model finds it, for the application state below it.
#include <QString>

namespace plix {

class NodeVersionProbe {
public:
    virtual ~NodeVersionProbe() = default;
    // "node -v" through the user's shell; blocking, run off the main thread.
    virtual QString defaultNodeVersion() = 0;

    // The site model's once it is linked in; an application state made without one does not probe.
    static NodeVersionProbe* current();
    static void setCurrent(NodeVersionProbe* probe);
};

}  // namespace plix
