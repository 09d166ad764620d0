#pragma once
// The PHP versions a first start installs: every supported version whose pool socket token ("plix_sock_84") a file
// of the site tool's Nginx folder names, and the default 8.5, in catalogue order (newest first). Defined with the
// services manager.
#include <QList>

namespace plix {

class PhpVersion;

QList<PhpVersion*> phpVersionsToInstall();

}  // namespace plix
