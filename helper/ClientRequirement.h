#pragma once
// The requirement a connecting client must satisfy, in its Linux form. The text comes from the helper's embedded
// information list, e.g.
//   anchor installed and identifier "de.tarvimox.plix" and info [CFBundleVersion] >= "1.0.0"
// "anchor installed": the client runs as a user recorded at install, from the executable recorded at install,
// which (with every folder above it) belongs to root and is writable by nobody else. "identifier" and
// "info [CFBundleVersion]" are read from the property list embedded in that executable.
// This keeps out other users and other programs; it cannot keep out code that runs inside the genuine
// application's process, which is why the root routes accept only fixed command forms.
#include <QList>
#include <QString>

#include <expected>
#include <optional>

#include <sys/types.h>

#include "helper/messages/HelperIdentity.h"
#include "platform/xpc/XpcServer.h"

namespace plix::helper {

// What the installation recorded about the application allowed to connect.
struct AuthorizedClients {
    QString executablePath;   // ExecutablePath
    QList<uid_t> userIds;     // UserIDs

    // The record must belong to root and be writable by nobody else.
    static std::expected<AuthorizedClients, QString> load(const QString& path);
};

class ClientRequirement {
public:
    static std::expected<ClientRequirement, QString> parse(const QString& text);

    std::expected<void, QString> check(const platform::xpc::PeerCredentials& peer,
                                       const AuthorizedClients& clients) const;

    const std::optional<QString>& identifier() const { return identifier_; }
    const std::optional<HelperVersion>& minimumVersion() const { return minimumVersion_; }

private:
    std::optional<QString> identifier_;
    std::optional<HelperVersion> minimumVersion_;
};

// Owned by root and writable by neither group nor others: the path itself and every folder above it.
std::expected<void, QString> checkRootOwnedChain(const QString& path);

}  // namespace plix::helper
