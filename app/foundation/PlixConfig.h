#pragma once
// The application's JSON configuration file (config/plix.json): switches and numbers that several components
// read. There is no cached copy: readers load the file, change what they own and save the whole record.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "app/base/InsightsConfig.h"

namespace plix {

struct AiAssistantConfig {
    bool enabled = true;
    bool dev = false;
    QString defaultModel;
    bool workspaceBaseFromOrigin = true;
    QString assetPath;
    QString previousAssetPath;
    QStringList enabledSites;
    QStringList disabledSites;

    friend bool operator==(const AiAssistantConfig&, const AiAssistantConfig&) = default;
};

// The stored default model to use in place of the given one: an "opencode:claude-code/…" model of an older
// release names its family through the newer "opencode:claude-agent/" route; every other text stays as it is.
QString migrateDefaultModel(const QString& model);

struct PlixConfig {
    std::optional<QString> lastSite;
    bool dumps = false;
    bool mails = false;
    bool debug = false;
    bool detectBreakpoints = false;
    qint64 apiPort = 2304;
    bool showNewDumpsOnTop = false;
    bool showDumpsInPage = false;
    qint64 dumpFontSize = 14;
    qint64 smtpPort = 2525;
    bool watchViaCLI = false;
    bool watchDumps = true;
    bool watchLogs = true;
    bool watchQueries = true;
    bool watchEvents = true;
    bool watchViews = false;
    bool watchHttpClient = true;
    bool watchCache = true;
    double minimumQueryDuration = 0;
    InsightsConfig insights;
    QString dumpsColor;
    QString queriesColor;
    QString jobsColor;
    QString viewsColor;
    QString requestsColor;
    QString logsColor;
    QString cacheColor;
    bool studio = true;
    AiAssistantConfig aiAssistant;

    friend bool operator==(const PlixConfig&, const PlixConfig&) = default;

    // The file's path: <base>/config/ + "/plix.json".
    static QString filePath();

    // Never fails: a missing or unusable file gives the defaults.
    static PlixConfig load();
    // Writes atomically (the file is replaced whole, so a watcher of the folder sees one change). Failures are
    // printed.
    static void save(const PlixConfig& config);
    // load, change, save as one step, so that two writers in this process never lose each other's change.
    static void update(const std::function<void(PlixConfig&)>& change);

    // Brings the capture switches back to their defaults when the file differs from them; leaves it untouched
    // otherwise.
    static void resetCaptureDefaultsIfChanged();
    static void applyCaptureDefaults(PlixConfig& config);

    // The colour name kept for a kind of record ("dumps", "queries", …), as written; empty for a kind without one.
    static QString colorNameForKind(const QString& kind, const PlixConfig& config);
    static void setColorNameForKind(const QString& kind, const QString& name, PlixConfig& config);

    // The record's file form and its decoding; decode gives nothing when a key has the wrong type.
    QByteArray encode() const;
    static std::optional<PlixConfig> decode(const QByteArray& bytes);
};

}  // namespace plix
