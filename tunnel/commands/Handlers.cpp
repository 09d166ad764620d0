#include "tunnel/commands/Handlers.h"

#include "tunnel/commands/Account.h"
#include "tunnel/commands/ConfigCommands.h"
#include "tunnel/commands/Domains.h"
#include "tunnel/commands/Info.h"
#include "tunnel/commands/PluginCommands.h"
#include "tunnel/commands/RequestsClear.h"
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
        {"servers", bind(ErrorHandler(Servers))},
        {"info", bind(ErrorHandler(Info))},
        {"publish", bind(ErrorHandler(Publish))},
        {"plugins", bind(ErrorHandler(Plugins))},
        {"plugins:manage", bind(ErrorHandler(ManagePlugins))},
        {"make:plugin", bind(ErrorHandler(MakePlugin))},
        {"requests:clear", bind(CodeHandler(RequestsClear))},
        {"domains", bind(domainsCommand(Domains))},
        {"subdomains:reserve", bind(domainsCommand(ReserveSubdomain))},
        {"subdomains:hub", bind(domainsCommand(SubdomainHub))},
        {"domains:add", bind(domainsCommand(AddDomain))},
        {"domains:verify", bind(domainsCommand(VerifyDomain))},
    };
}

}  // namespace ravlin::commands
