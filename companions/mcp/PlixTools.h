#pragma once
// The tools of the product's MCP server. Each one asks the running application through its loopback API as the
// user who started the server, and answers with text for the agent: the Insights tool's texts (the same the Studio's
// agent reads), the served sites, a site's last page error, the caught mails and a site's log entries. When the
// application does not answer, every tool says so.
#include <QByteArray>
#include <QString>

#include <expected>
#include <functional>
#include <vector>

#include "companions/mcp/McpServer.h"
#include "companions/plix/ApiClient.h"

namespace plix::mcp {

// One request to the application's API; plix::tool::apiRequest in the program.
using ApiTransport = std::function<std::expected<tool::ApiReply, QString>(const QString& method, const QString& target,
                                                                          const QByteArray& body)>;

// workingFolder: where the agent started the server; its site is the one a call that names none is about.
std::vector<Tool> plixTools(ApiTransport transport, QString workingFolder);

ServerInfo plixServerInfo();

}  // namespace plix::mcp
