#pragma once
// The .env lines that point an application's mailer at the mail catcher: SMTP to the local mail service for the
// framework on PHP, the cloud-mail API at the loopback relay for its Rust and Go editions.
#include <QString>

#include "app/services/SiteEnvDialect.h"

namespace plix {

// Lines separated by "\n"; one more "\n" at the end when asked. The ports come from the configuration file, read
// anew at every call.
QString mailEnvSnippet(SiteEnvDialect runtime, bool trailingNewline);

}  // namespace plix
