#pragma once
// The tool's commands that drive the running application through its script commands on the scripting socket:
// "start", "stop" and "restart" of its services, "php:install", "php:use" and "php:list", and "sites". Each sends
// one command and waits for its answer as long as the work takes (a PHP download); a refusal prints Plix's
// message and exits 1.
#include <QHash>
#include <QString>

#include "companions/plix/ApiCommands.h"

namespace plix::tool {

const QHash<QString, ApiCommand>& scriptCommands();

}  // namespace plix::tool
