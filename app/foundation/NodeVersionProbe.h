#pragma once
// The default Node version as the site model finds it, for the application state below it.
#include <QString>

namespace plix {

class NodeVersionProbe {
public:
    virtual ~NodeVersionProbe() = default;
    // "node -v" through the user's shell; blocking, run off the main thread. Empty when there is none.
    virtual QString defaultNodeVersion() = 0;
};

}  // namespace plix
