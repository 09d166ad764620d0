#pragma once
// The client of the application's loopback API that the product's command-line tool and its MCP server share: one
// request at a time to 127.0.0.1 at the configured port, sent only once the kernel says the listener is our own
// user's.
#include <QByteArray>
#include <QString>

#include <expected>

namespace plix::tool {

struct ApiReply {
    int status = 0;
    QByteArray body;
};

// One request to 127.0.0.1 at the application's API port ("apiPort" of the configuration, default 2304).
std::expected<ApiReply, QString> apiRequest(const QString& method, const QString& target,
                                            const QByteArray& jsonBody = {});
// Percent-encodes every byte but the unreserved ones.
QString queryEncoded(const QString& value);

}  // namespace plix::tool
