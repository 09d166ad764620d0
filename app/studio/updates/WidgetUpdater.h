#pragma once
// The Studio's browser widget under <base>/plix-ai-widget: one folder per version, seeded from the application's
// plix-ai-widget.zip, updated from the update service (checksum, signature and manifest checked), switched in,
// rolled back when its script is missing, and its active and previous folders published in the configuration
// file for the web server, which serves them to pages under /plix-studio/.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "app/studio/updates/BundledToolUpdater.h"
#include "app/studio/updates/ToolArchive.h"
#include "platform/dispatch/Dispatch.h"
#include "app/base/RequiredFunction.h"

namespace plix::updates {

struct WidgetState {
    std::optional<QString> active;
    std::optional<QString> previous;
    qint64 remoteInternalVersion = 0;
    std::optional<QString> seedChecksum;
    QStringList rejected;
    friend bool operator==(const WidgetState&, const WidgetState&) = default;
};

struct WidgetUpdaterError {
    enum class Kind {
        checksumMismatch,
        versionMismatch,
        missingChecksum,
        missingEntry,
        invalidManifest,
        badSignature,
        other
    };
    Kind kind = Kind::other;
    QString expected, actual;  // checksumMismatch, versionMismatch
    QString text;  // badSignature, other
    QString description() const;
};

template <typename T = void>
using WidgetResult = std::expected<T, WidgetUpdaterError>;

class WidgetUpdater {
public:
    using Fetch =
        plix::RequiredFunction<ToolResult<std::optional<RemoteAnswer>>(const QString& name, qint64 internalVersion)>;
    struct Options {
        QString base;  // the application-support folder
        QString resources;  // where plix-ai-widget.zip lies
        TrustedKeys trustedKeys = builtInTrustedKeys();
        QString signingTeam;  // the key id the widget's manifest must be signed with; the built-in key's when empty
        Fetch fetchRemoteResource;  // the tool updater's, in the application
        plix::RequiredFunction<void(const QString&)> broadcastBundleVersion;  // to the Studio host's pages
        // Called after the published folders changed (the web server's snippet is rewritten and reloaded).
        std::function<void()> assetPathsChanged;
    };

    explicit WidgetUpdater(Options options);

    QString folder() const { return folder_; }
    QString versionFolder(const QString& version) const { return folder_ + QStringLiteral("/versions/") + version; }

    // At launch: seeds on the updater's queue, then publishes the folders.
    void seedWidgetSoon();
    void seedWidget();
    // One check against the update service; false when it failed.
    bool checkForWidgetUpdate();
    std::optional<QString> currentWidgetVersion() const;
    void syncWidgetAssetPaths();

    WidgetState loadWidgetState() const;
    void writeWidgetState(const WidgetState& state) const;
    void verifyActiveWidget();
    platform::dispatch::SerialQueue& queue() { return *queue_; }

private:
    struct Staged {
        QString folder;
        QString version;
    };
    WidgetResult<Staged> stageWidgetArchive(const QString& archive, const std::optional<QString>& checksum);
    WidgetResult<> moveIntoVersions(const QString& staged, const QString& version);
    WidgetResult<QString> installWidgetArchive(const QString& archive, const QString& checksum,
                                               const QString& expectedVersion);
    void setActiveWidget(const QString& version, WidgetState& state);
    void pruneWidgetVersions(const std::optional<QString>& active, const std::optional<QString>& previous);
    void rollBackWidget();
    void clearWidgetStaging();
    bool hasScript(const std::optional<QString>& version) const;
    QString staging() const { return folder_ + QStringLiteral("/.staging"); }

    Options options_;
    QString folder_;
    std::unique_ptr<platform::dispatch::SerialQueue> queue_;
};

// The widget's manifest: "<sha256>  <path>" per file of the folder, signed beside it in files.sha256.sig. Every
// file must be listed with its digest and every listed file must be there.
inline const QString widgetManifestName = QStringLiteral("files.sha256");
ToolResult<> verifyWidgetManifest(const QString& folder, const QString& team, const TrustedKeys& keys);

}  // namespace plix::updates
