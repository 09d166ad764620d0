#pragma once
// The searchable spots of the settings pages: a page marks the row of each of its spots, so that a search
// result can scroll to it and highlight it. The raw value is the case name and the row's scroll identity.
#include <QString>

#include <optional>

namespace plix {

enum class SettingsSearchAnchor {
    generalPaths,
    generalLaunchAtLogin,
    generalDockIcon,
    generalAutoUpdate,
    generalIDE,
    generalTerminal,
    generalTheme,
    generalConfigFiles,
    phpVersions,
    phpUpdateNotifications,
    phpUploadSize,
    phpMemoryLimit,
    nodeVersions,
    rustToolchain,
    goToolchain,
    quandorInstaller,
    aiStudio,
    aiBadge,
    aiMcp,
    aiRuntimeContext,
    aiAutoStart,
    aiAgentNotifications,
    aiToolUpdates,
    aiDictation,
    aiProviders,
    aiFreeModels,
    ravlinAccount,
    ravlinServer,
    ravlinDomain,
    shortcutsTable,
    advancedServerPort,
    advancedWorkspaceBase,
    mailStatus,
    mailPort,
    insightsRuntimeContext,
    debuggerBreakpoints,
    debuggerProfiler,
};

inline constexpr int settingsSearchAnchorCount = 37;

QString rawValue(SettingsSearchAnchor anchor);
// Compared exactly: a text differing only in letter case is no anchor.
std::optional<SettingsSearchAnchor> settingsSearchAnchorFromRawValue(const QString& text);

}  // namespace plix
