#pragma once
// A log entry leaving the log viewer: as Markdown for the clipboard, or as a prompt for the Studio's AI assistant
// after which the site's Studio page opens in the browser.
#include <QString>

#include <memory>
#include <optional>

#include "app/logs/LogRecords.h"

namespace plix {

class LogViewerViewModel;
class StudioPromptHost;
class TessikSite;

// "ERROR" and "error" give "Error": each word's first letter upper case, the rest lower case.
QString capitalizedLevel(const QString& level);

// The text after the entry's "[stacktrace]" marker, trimmed; nothing without a marker or with nothing after it.
std::optional<QString> stackTraceText(const LogEntry& entry);
QString buildEntryMarkdown(const std::optional<QString>& siteName, const std::optional<QString>& logFileName,
                           const QString& sitePath, const LogEntry& entry);
QString entryMarkdown(const LogEntry& entry, const LogViewerViewModel& model);

// The record of the model's selected site, through its folder or the folder its link points to.
std::shared_ptr<TessikSite> siteForSelectedPath(const LogViewerViewModel& model);

// The coding agent a default model runs on: "cursor:…", "opencode:…", "claude-…", any other model "codex",
// no model the empty name.
QString agentNameForModel(const std::optional<QString>& model);
// The site's Studio page, as opened after a prompt went out; nothing when the text is no URL.
std::optional<QString> studioPageAddress(const QString& siteUrl);

// Whether "Fix with AI" is offered: there is a Studio host (none in a process without it) and the Studio is on,
// developer tools are on, a model is available and the selected site has a record.
bool canFixWithAI(const LogViewerViewModel& model, const StudioPromptHost* host);
void fixWithAI(const LogEntry& entry, const LogViewerViewModel& model, StudioPromptHost* host);
// The prompt fixWithAI sends: the request, then the entry's Markdown quoted as the site's text.
QString fixPrompt(const LogEntry& entry, const LogViewerViewModel& model);

}  // namespace plix
