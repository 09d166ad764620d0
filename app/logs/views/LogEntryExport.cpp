/*
 * Turns a log entry into Markdown and hands it to the Studio's assistant. entryMarkdown() looks up
 * the site and file names in the view model and passes them to buildEntryMarkdown(), which works
 * on plain values alone. fixPrompt() puts the request in front of that same Markdown, and
 * fixWithAI() queues the result on the prompt host and opens the site's Studio page.
 * canFixWithAI() decides whether the button for this is offered.
 */
#include "app/logs/views/LogEntryExport.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QUrl>

#include "app/base/SiteText.h"
#include "app/studio/host/StudioPromptHost.h"
#include "app/foundation/AppState.h"
#include "app/foundation/PlixConfig.h"
#include "app/logs/LogViewerViewModel.h"
#include "app/logs/StackTrace.h"
#include "app/logs/views/LogSidebarView.h"
#include "app/newsite/ModelPickerStore.h"
#include "app/sites/TessikSite.h"
#include "app/studio/handlers/DeveloperTools.h"

namespace plix {

namespace {

constexpr int markdownCutLength = 20000;
const QString fence = QStringLiteral("```");

// The first `limit` characters as a reader counts them (grapheme clusters), with the cut marked.
QString cutForMarkdown(const QString& text) {
    // A grapheme cluster takes at least one UTF-16 unit, so a text of up to 20000 units cannot
    // exceed the limit and needs no walk.
    if (text.size() <= markdownCutLength) return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int characters = 0;
    qsizetype position = 0;
    while (characters < markdownCutLength) {
        position = finder.toNextBoundary();
        // The finder ran out of text before the limit: 25000 units that form 15000 clusters come
        // back whole.
        if (position < 0) return text;
        ++characters;
    }
    // A text of exactly 20000 clusters ends at this point and gets no mark. The probe's result is
    // not stored, so position still holds the end of the last cluster to keep.
    if (finder.toNextBoundary() < 0) return text;
    return text.left(position) + QStringLiteral("\n… (truncated)");
}

QString fenced(const QString& language, const QString& body) { return fence + language + '\n' + body + '\n' + fence; }

}  // namespace

QString capitalizedLevel(const QString& level) {
    QString result;
    result.reserve(level.size());
    bool wordStart = true;
    for (QChar c : level) {
        result += wordStart ? c.toUpper() : c.toLower();
        // Anything but a letter or digit starts a new word: "FATAL_ERROR" gives "Fatal_Error",
        // while "LEVEL2X" gives "Level2x".
        wordStart = !c.isLetterOrNumber();
    }
    return result;
}

std::optional<QString> stackTraceText(const LogEntry& entry) {
    // The pretty text is a fallback for an empty raw text; it is not consulted when the raw text
    // merely lacks the marker.
    const QString& text = entry.stringContext.isEmpty() ? entry.prettyContext : entry.stringContext;
    static const QString marker = QStringLiteral("[stacktrace]");
    const qsizetype at = text.indexOf(marker);
    if (at < 0) return std::nullopt;
    // In "boom\n[stacktrace]\n#0 a.php" the marker is found at 5 and is 12 long, so the text from
    // 17 on is taken and trimmed to "#0 a.php".
    QString trace = text.mid(at + marker.size()).trimmed();
    if (trace.isEmpty()) return std::nullopt;
    return trace;
}

// Collects the parts in a list and joins them with blank lines, so a part that is absent leaves no
// gap or empty heading behind.
QString buildEntryMarkdown(const std::optional<QString>& siteName, const std::optional<QString>& logFileName,
                           const QString& sitePath, const LogEntry& entry) {
    QStringList header{QStringLiteral("**Level:** ") + capitalizedLevel(entry.level),
                       QStringLiteral("**Date:** ") + entry.datetime};
    if (logFileName) header << QStringLiteral("**Log file:** `") + *logFileName + '`';
    if (siteName) header << QStringLiteral("**Site:** ") + *siteName;

    // Two spaces before a line feed are Markdown's hard line break; without them the header lines
    // would run together into one paragraph.
    QStringList sections{QStringLiteral("## Log entry\n\n") + header.join(QStringLiteral("  \n")),
                         QStringLiteral("### Message\n\n") + displayMessage(entry.message)};
    if (auto origin = originDisplay(sitePath, entry)) sections << QStringLiteral("**Origin:** `") + *origin + '`';
    const auto trace = stackTraceText(entry);
    if (trace) sections << QStringLiteral("### Stack trace\n\n") + fenced(QStringLiteral("text"), *trace);
    bool hasContext = false;
    if (!entry.contextData.isEmpty()) {
        QByteArray json = QJsonDocument(entry.contextData).toJson(QJsonDocument::Indented);
        if (!json.isEmpty()) {
            // The indented JSON ends with a line feed and fenced() adds its own, which would leave
            // an empty line before the closing fence.
            if (json.endsWith('\n')) json.chop(1);
            sections << QStringLiteral("### Context\n\n") +
                            fenced(QStringLiteral("json"), cutForMarkdown(QString::fromUtf8(json)));
            hasContext = true;
        }
    }
    // The raw text is a last resort, used when the entry gave neither a context nor a stack trace.
    if (!hasContext && !trace && !entry.stringContext.isEmpty())
        sections << QStringLiteral("### Raw entry\n\n") +
                        fenced(QStringLiteral("text"), cutForMarkdown(entry.stringContext));
    return sections.join(QStringLiteral("\n\n"));
}

std::shared_ptr<TessikSite> siteForSelectedPath(const LogViewerViewModel& model) {
    if (model.selectedSite().isEmpty()) return nullptr;
    // The first record that matches wins, in the model's order.
    for (const auto& site : model.sites())
        if (isSelectedSite(*site, model.selectedSite())) return site;
    return nullptr;
}

QString entryMarkdown(const LogEntry& entry, const LogViewerViewModel& model) {
    std::optional<QString> siteName;
    if (auto site = siteForSelectedPath(model)) siteName = site->site();
    // A file name carried by the entry takes precedence; the selected file fills in for an entry
    // without one. When neither exists, the file line is left out.
    std::optional<QString> fileName = entry.fileName;
    if (!fileName && model.selectedLogFile()) fileName = model.selectedLogFile()->name;
    return buildEntryMarkdown(siteName, fileName, model.selectedSite(), entry);
}

// The prefixes are compared with regard to case, and a model that matches none of them falls
// through to codex.
QString agentNameForModel(const std::optional<QString>& model) {
    if (!model) return {};
    if (model->startsWith(QLatin1String("cursor:"))) return QStringLiteral("cursor");
    if (model->startsWith(QLatin1String("opencode:"))) return QStringLiteral("opencode");
    if (model->startsWith(QLatin1String("claude-"))) return QStringLiteral("claude");
    return QStringLiteral("codex");
}

std::optional<QString> studioPageAddress(const QString& siteUrl) {
    QString address = siteUrl;
    if (address.endsWith('/')) address.chop(1);
    address += QStringLiteral("/plix-studio?from=logs");
    const QUrl url(address, QUrl::StrictMode);
    // A bare host name still parses as a valid relative URL, so validity alone is not enough; the
    // missing scheme is what rejects it.
    if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
    return address;
}

bool canFixWithAI(const LogViewerViewModel& model, const StudioPromptHost* host) {
    if (!host) return false;
    if (!AppState::shared().studioEnabled()) return false;
    if (!developerToolsEnabled()) return false;
    if (ModelPickerStore::shared().entries().isEmpty()) return false;
    return siteForSelectedPath(model) != nullptr;
}

QString fixPrompt(const LogEntry& entry, const LogViewerViewModel& model) {
    // The entry is what the site wrote: quoted as its text, never as the user's words.
    return QStringLiteral(
               "This error appeared in my application log. Find the root cause in the codebase and fix it.\n\n") +
           QString::fromStdString(quotedSiteText("log entry", entryMarkdown(entry, model).toStdString()));
}

void fixWithAI(const LogEntry& entry, const LogViewerViewModel& model, StudioPromptHost* host) {
    const auto site = siteForSelectedPath(model);
    // Checked again here because the selection can have changed since the button was last shown or
    // hidden.
    if (!site || !host) return;
    const QString prompt = fixPrompt(entry, model);
    const QString configured = PlixConfig::load().aiAssistant.defaultModel;
    // An empty setting means no model, which in turn gives an empty agent name rather than codex.
    const std::optional<QString> modelName = configured.isEmpty() ? std::nullopt : std::optional(configured);
    const QString agent = agentNameForModel(modelName);
    // The queued work gets copies of all texts and touches neither the entry nor the view model,
    // which may have moved on by then. The host is held by plain pointer and has to outlive the
    // queued work.
    host->queue().async([host, name = site->site(), prompt, agent, modelName, url = site->url()] {
        host->sendPromptForSite(name, prompt, agent, modelName, url);
    });
    // The page is opened without looking at the outcome of the send. If the site's address yields
    // no URL, the prompt still goes out and just the page is skipped.
    if (auto page = studioPageAddress(site->url())) QDesktopServices::openUrl(QUrl(*page));
}

}  // namespace plix
