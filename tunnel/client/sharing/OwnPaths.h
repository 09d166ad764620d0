#pragma once
// The paths under which a Plix site's web server reaches Plix itself (its FPM repair, its app-server controls,
// its Studio socket). They are there for the user's own browser: a share never forwards them to the site.
#include <string_view>

namespace ravlin::client {

// Whether the request target names "/__plix" or a path below it once read as the web server reads it: the
// authority of an absolute form dropped, query and fragment cut off, percent escapes decoded, "." and ".."
// resolved and repeated slashes merged; in any letter case.
bool isPlixOwnPath(std::string_view requestTarget);

}  // namespace ravlin::client
