// plix-mcp: the product's MCP server. A coding agent starts it (the "plix" entry that "plix mcp:install" writes)
// and speaks the Model Context Protocol with it over standard input and output, one JSON-RPC message per line.
#include <QCoreApplication>
#include <QDir>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "companions/mcp/McpServer.h"
#include "companions/mcp/PlixTools.h"

int main(int argc, char** argv) {
    // Standard output carries the protocol alone: whatever else would print there (a library's notice) goes to
    // standard error, and the replies are written to a copy of the original descriptor.
    const int protocolFd = ::dup(STDOUT_FILENO);
    if (protocolFd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::perror("plix-mcp");
        return 1;
    }
    FILE* protocol = ::fdopen(protocolFd, "w");
    if (!protocol) {
        std::perror("plix-mcp");
        return 1;
    }
    QCoreApplication application(argc, argv);
    if (application.arguments().contains(QStringLiteral("--version"))) {
        std::fprintf(protocol, "%s\n", plix::mcp::plixServerInfo().version.c_str());
        return 0;
    }
    plix::mcp::McpServer server(plix::mcp::plixServerInfo(),
                                plix::mcp::plixTools(plix::tool::apiRequest, QDir::currentPath()));
    auto send = [&](const std::string& reply) {
        std::fputs(reply.c_str(), protocol);
        std::fputc('\n', protocol);
        std::fflush(protocol);
    };
    plix::mcp::LineReader reader(stdin);
    std::string line;
    for (;;) {
        const auto read = reader.next(line);
        if (read == plix::mcp::LineReader::Read::end) return 0;
        if (read == plix::mcp::LineReader::Read::tooLong)
            send(plix::mcp::tooLongReply().dump());
        else if (auto reply = server.handleLine(line))
            send(*reply);
    }
}
