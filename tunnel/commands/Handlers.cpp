#include "tunnel/commands/Handlers.h"

#include "tunnel/commands/Account.h"
#include "tunnel/commands/ConfigCommands.h"
#include "tunnel/commands/SelfUpdate.h"
#include "tunnel/commands/Share.h"

namespace ravlin::commands {

Handlers builtHandlers() {
    return {
        {"share", bind(ErrorHandler(Share))},
        {"share-cwd", bind(ErrorHandler(ShareCwd))},
        {"catch-all", bind(ErrorHandler(CatchAll))},
        {"share-port", bind(ErrorHandler(SharePort))},
        {"login", bind(CodeHandler(Login))},
        {"token", bind(CodeHandler(Token))},
        {"token:get", bind(ErrorHandler(TokenGet))},
        {"token:rollback", bind(ErrorHandler(TokenRollback))},
        {"default-server", bind(ErrorHandler(DefaultServer))},
        {"default-server:clear", bind(ErrorHandler(ClearDefaultServer))},
        {"default-domain", bind(ErrorHandler(DefaultDomain))},
        {"default-domain:clear", bind(ErrorHandler(ClearDefaultDomain))},
        {"self-update", bind(CodeHandler(SelfUpdate))},
    };
}

}  // namespace ravlin::commands
