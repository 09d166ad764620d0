#pragma once
// The sidecar tools the application carries as signed archives and keeps in versioned folders under
// <base>/bin/tools, and what is known of one tool's installed versions (its state file).
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace plix::updates {

// When a staged version may be switched in.
enum class BundledToolActivation { immediate, whenNoAgentRunning, whenDevtoolsIdle };

struct BundledTool {
    QString resourceName;
    QString executableName;
    std::optional<QString> remoteResourceName;
    qint64 bundledInternalVersion = 0;
    QString bundledVersion;
    std::optional<QString> requiredTeamIdentifier;
    BundledToolActivation activation = BundledToolActivation::immediate;

    // The coding agent, the devtools helper and the mail server, in this order. Every tool is signed by the key
    // built into the application: a download is admitted by its signature, never by its checksum alone.
    static const QList<BundledTool>& all();
    // The first tool of `tools` switched in only while the sidecar is idle.
    static std::optional<BundledTool> devtoolsHelper(const QList<BundledTool>& tools = all());
};

struct BundledToolState {
    std::optional<QString> active;
    std::optional<QString> previous;
    std::optional<QString> pending;
    qint64 remoteInternalVersion = 0;
    // Seconds since 2001-01-01T00:00:00Z.
    std::optional<double> pendingSince;
    QStringList rejected;

    // The default state for anything that is not an object with "remoteInternalVersion" and "rejected".
    static BundledToolState decode(const QByteArray& json);
    // Pretty-printed, sorted keys, absent values left out.
    QByteArray encode() const;
    bool operator==(const BundledToolState&) const = default;
};

// True when a is newer than b; versions with a component that is not a decimal number compare as not newer.
bool isVersionNewer(const QString& a, const QString& b);
// Dotted decimal numbers ("1.2.10"): the only versions of the update service that may name a folder or a file.
bool isDottedVersion(const QString& version);
// One path component that stays in its folder: not empty, ".", "..", and without "/" or a NUL.
bool isSafeFolderName(const QString& name);

// Seconds since 2001-01-01T00:00:00Z of the system clock.
double referenceSecondsNow();

}  // namespace plix::updates
