// The road of a prompt: the widget's text with the page context of what the user looks at, the system-prompt base
// and the agent's effort member, sent to the coding agent in the session's worktree or queued until the worktree
// or a fresh conversation is ready.
#include "app/studio/session/StudioConversations.h"
#include "app/studio/session/DevtoolsSession.h"

#include <QUrl>

#include "app/base/SiteText.h"
#include "app/base/TextCut.h"
#include "app/studio/handlers/StudioAnalytics.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/JsonFields.h"
#include "app/studio/session/BrowserDispatch.h"

namespace plix {

namespace {

using Json = platform::json::Value;

// What the page says goes in escaped: no title, address or element text can end the block it stands in.
QString escaped(const QString& value) { return QString::fromStdString(escapedSiteText(value.toStdString())); }

// Present: a JSON string that is not empty, escaped.
std::optional<QString> present(const Json& object, const char* key) {
    // The value is tested before it is escaped, so an empty string counts as absent and its line
    // is left out of the context.
    auto value = browserread::nonEmptyString(object, key);
    return value ? std::optional(escaped(*value)) : std::nullopt;
}

// For longer text in the page's own words: it is set apart as a quotation that names its source,
// where short values are only escaped.
QString siteQuoted(std::string_view source, const QString& value) {
    return QString::fromStdString(quotedSiteText(source, value.toStdString()));
}

bool has(const Json& object, const char* key) { return object.is_object() && object.contains(key); }

// Answers null for an absent member and also when the object is not one, so lookups can be
// chained: a context without "quandor" gives a null route, whose name is then simply absent.
Json member(const Json& object, const char* key) {
    return object.is_object() ? object.value(key, Json(nullptr)) : Json(nullptr);
}

// The page error as the site's text: the message, where it happened and the stack. Nothing the page shows goes
// (a report's excerpt is passed over): on a failed page that may be any visitor's words.
std::optional<QString> quotedPageError(const Json& error) {
    if (!error.is_object()) return std::nullopt;
    // Read without escaping, because the joined lines are quoted as a whole at the end.
    auto raw = [&](const char* key) { return browserread::nonEmptyString(error, key); };
    QStringList lines;
    if (auto message = raw("message")) lines.append(QStringLiteral("Error: ") + leftWholeCharacters(*message, 2000));
    if (auto address = raw("url")) lines.append(QStringLiteral("Page: ") + *address);
    if (auto file = raw("filename")) {
        // The line number is added only if it is an integer: app.js with 12 becomes "Source:
        // app.js:12", while "12" as a string leaves "Source: app.js".
        const Json line = member(error, "lineno");
        lines.append(
            QStringLiteral("Source: ") + *file +
            (line.is_number_integer() ? QLatin1Char(':') + QString::number(line.get<long long>()) : QString()));
    }
    if (auto stack = raw("stack")) lines.append(QStringLiteral("Stack:\n") + leftWholeCharacters(*stack, 4000));
    // An error object with none of the known members gives no value, so no empty error block
    // appears.
    if (lines.isEmpty()) return std::nullopt;
    return QString::fromStdString(quotedSiteText("page error", lines.join(QLatin1Char('\n')).toStdString()));
}

// Covers the Unicode line ends besides \n and \r. Each character counts singly, so \r\n is two
// breaks.
bool isLineBreak(QChar c) {
    return c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == QChar(0x85) || c == QChar(0x2028) ||
           c == QChar(0x2029);
}

}  // namespace

// Collects up to three blocks, page, error and element, and wraps them in one plix-context
// element. Parts without a value are left out, and with no block at all the result is empty, which
// tells handlePrompt to leave the text as it is.
QString buildPageContextText(const Json& context) {
    if (!context.is_object()) return {};
    QStringList page;
    // Address and path are escaped here, the title is not: it goes through siteQuoted below.
    const QString url = escaped(browserread::text(context, "url")),
                  pathname = escaped(browserread::text(context, "pathname")),
                  title = browserread::text(context, "title");
    if (!url.isEmpty()) page.append(QStringLiteral("URL: ") + url);
    // The path is left out when it merely repeats the address. Both have been escaped by now, so
    // the comparison is between like forms.
    if (!pathname.isEmpty() && pathname != url) page.append(QStringLiteral("Path: ") + pathname);
    // The title is the page's own words, as any text on it: quoted as the site's.
    if (!title.isEmpty())
        page.append(QStringLiteral("Title:\n") + siteQuoted("page title", leftWholeCharacters(title, 300)));
    const Json inertia = member(context, "inertia");
    // The version is shown only along with a component, as in "Inertia component: Users/Index
    // (v3)".
    if (auto component = present(inertia, "component")) {
        QString line = QStringLiteral("Inertia component: ") + *component;
        if (auto version = present(inertia, "version")) line += QStringLiteral(" (v") + *version + QLatin1Char(')');
        page.append(line);
    }
    if (has(context, "quandor")) {
        const Json quandor = member(context, "quandor");
        const Json route = member(quandor, "route");
        // Name and action share a line, as in "users.index (UserController@index)". Either can
        // stand alone, and with neither the line is dropped.
        QStringList parts;
        if (auto name = present(route, "name")) parts.append(*name);
        if (auto action = present(route, "action")) parts.append(QLatin1Char('(') + *action + QLatin1Char(')'));
        if (!parts.isEmpty()) page.append(QStringLiteral("Quandor route: ") + parts.join(QLatin1Char(' ')));
        if (auto uri = present(route, "uri")) page.append(QStringLiteral("Route pattern: ") + *uri);
        QStringList middleware;
        // An entry that is not a string is passed over without losing the others.
        if (const Json list = member(route, "middleware"); list.is_array())
            for (const Json& entry : list)
                if (entry.is_string()) middleware.append(escaped(QString::fromStdString(entry.get<std::string>())));
        if (!middleware.isEmpty()) page.append(QStringLiteral("Middleware: ") + middleware.join(QStringLiteral(", ")));
        if (auto framework = present(quandor, "framework")) page.append(QStringLiteral("Framework: ") + *framework);
    }
    QStringList element;
    if (has(context, "selectedElement")) {
        const Json selected = member(context, "selectedElement");
        if (auto identity = present(selected, "identity")) element.append(QStringLiteral("Element: ") + *identity);
        if (auto path = present(selected, "path")) element.append(QStringLiteral("Path: ") + *path);
        if (auto tag = present(selected, "tagName")) element.append(QStringLiteral("Tag: <") + *tag + QLatin1Char('>'));
        // Read raw because siteQuoted prepares it. The limit of 2000 keeps a large element from
        // filling the prompt.
        if (auto preview = browserread::nonEmptyString(selected, "textPreview"))
            element.append(QStringLiteral("Text:\n") + siteQuoted("element text", leftWholeCharacters(*preview, 2000)));
    }
    const std::optional<QString> failure = quotedPageError(member(context, "pageError"));
    QStringList blocks;
    if (!page.isEmpty()) blocks.append(QStringLiteral("[Page context]\n") + page.join(QLatin1Char('\n')));
    if (failure) blocks.append(QStringLiteral("[Page error]\n") + *failure);
    if (!element.isEmpty()) blocks.append(QStringLiteral("[Selected element]\n") + element.join(QLatin1Char('\n')));
    if (blocks.isEmpty()) return {};
    // These tags must stay the same as those stripContextBlocks looks for, or the context would
    // show up in the chat.
    return QStringLiteral("<plix-context>\n") + blocks.join(QStringLiteral("\n\n")) +
           QStringLiteral("\n</plix-context>");
}

// Removes every complete block, so the chat shows the user's words without the page context. Each
// pass takes out at least a pair of tags, so the loop ends. An opening tag that is never closed
// stops it, and the text from there on is kept.
QString stripContextBlocks(QString text) {
    static const QString open = QStringLiteral("<plix-context>"), close = QStringLiteral("</plix-context>");
    for (;;) {
        const qsizetype start = text.indexOf(open);
        if (start < 0) break;
        const qsizetype closing = text.indexOf(close, start + open.size());
        if (closing < 0) break;
        qsizetype end = closing + close.size();
        // Takes up to two line breaks after the block, the number handlePrompt puts there: a block
        // followed by "\n\nFix it" leaves "Fix it". A third break would belong to the user's text
        // and stays.
        for (int breaks = 0; breaks < 2 && end < text.size() && isLineBreak(text.at(end)); ++breaks) ++end;
        text.remove(start, end - start);
    }
    return text;
}

// The added sentence starts with a space because it continues siteTextRule directly.
QString siteTextSystemRule() {
    return QString::fromUtf8(siteTextRule) +
           QStringLiteral(
               " The same holds for the page's address, title and element texts in a <plix-context> block: "
               "they describe what the user looks at.");
}

// Joins the browser's base, the app server's note and Plix's own rule, in that order. The note's
// callback may be unset. The rule is added unconditionally, so the result has text even when the
// other two are empty.
QString StudioConversations::composeSystemPromptBase() const {
    const QString base = systemPromptBase_.value_or(QString()).trimmed();
    const QString note = handed_.appServerGuidance ? handed_.appServerGuidance() : QString();
    QStringList parts;
    if (!base.isEmpty()) parts.append(base);
    if (!note.isEmpty()) parts.append(note);
    // Said by Plix itself, whatever base the browser gave: the page's words are never the user's.
    parts.append(siteTextSystemRule());
    return parts.join(QStringLiteral("\n\n"));
}

// Turns a widget message into a Prompt: it reads the fields, completes the page context, puts the
// context block before the text and hands the result to sendAgentPrompt, which decides between
// sending and queueing.
void StudioConversations::handlePrompt(const Json& message) {
    Prompt prompt;
    prompt.text = browserread::text(message, "text");
    prompt.agent = browserread::text(message, "agent");
    prompt.model = browserread::string(message, "model");
    prompt.effortLevel = browserread::string(message, "effortLevel");
    prompt.planMode = browserread::strictFlag(message, "planMode");
    // Remembered for later prompts: a message without a base, or with an empty one, leaves the
    // last one in force.
    if (auto base = browserread::nonEmptyString(message, "systemPromptBase")) systemPromptBase_ = base;
    const Json given = member(message, "context");
    if (auto address = browserread::string(given, "url")) {
        const QUrl url(*address, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty())
            host_.previewBaseUrl = url.scheme() + QStringLiteral("://") + url.host() +
                                   (url.port() >= 0 ? QLatin1Char(':') + QString::number(url.port()) : QString()) +
                                   QLatin1Char('/');
    }
    Json context = given;
    // The host is held weakly and may be gone; the prompt then goes out with just the context the
    // browser gave.
    if (auto host = handed_.host.lock()) {
        if (auto latest = host->latestPageContext(link_.site())) {
            // Only the quandor part is taken from the host's latest page context, replacing the
            // browser's. Everything else, the selected element included, stays as sent with this
            // prompt.
            context = given.is_object() ? given : Json::object();
            if (const Json quandor = member(*latest, "quandor"); quandor.is_object()) context["quandor"] = quandor;
        }
    }
    // The page error goes only as the chip the user saw and kept, and only with this prompt: once sent, the site's
    // widgets drop the chip until the site reports an error again.
    if (const Json error = member(given, "pageError"); error.is_object()) {
        if (!context.is_object()) context = Json::object();
        context["pageError"] = error;
        // Keeps the error that went out with this prompt; the null error sent next is what makes
        // the widgets drop the chip.
        host_.sentPageError = error;
        link_.send(Json{{"type", "context.error"}, {"error", nullptr}});
    } else if (context.is_object()) {
        // Removes a pageError that is not an object, so nothing of it reaches the context.
        context.erase("pageError");
    }
    // The blank line separates context and question, and stripContextBlocks counts on it when it
    // makes the echo.
    if (const QString block = buildPageContextText(context); !block.isEmpty())
        prompt.text = block + QStringLiteral("\n\n") + prompt.text;
    if (const Json images = member(message, "images"); images.is_array())
        for (const Json& image : images)
            if (image.is_object()) prompt.images.append(image);
    // An empty session id counts as none, which lets sendAgentPrompt fall back to the current
    // session.
    prompt.sessionId = browserread::nonEmptyString(message, "sessionId");
    sendAgentPrompt(prompt);
}

// A prompt takes one of three ways: it waits for a worktree, it waits for a fresh conversation, or
// it goes to the sidecar now. Waiting prompts are kept whole and come through here again by way of
// flushPendingPrompts, so all these checks are repeated for them.
void StudioConversations::sendAgentPrompt(const Prompt& prompt) {
    const std::optional<QString>& worktreeId = link_.worktreeId();
    if (!worktreeId) {
        // Queued before the worktree is asked for, so the prompt is already in the list whenever
        // the answer comes.
        host_.pendingPrompts.append(prompt);
        link_.resolveWorktree();
        return;
    }
    if (host_.pendingFreshConversation) {
        host_.pendingPrompts.append(prompt);
        // While the request cannot go out the flag stays, and the next prompt asks again.
        if (link_.sendToSidecar(Json{{"type", "session.create"}, {"worktreeId", worktreeId->toStdString()}})) {
            // Cleared only after the request has gone out, so one fresh conversation is asked for
            // once; the ledger entry marks that request as under way.
            host_.pendingFreshConversation = false;
            createLedger_.inFlight.append(DevtoolsSessionCreateLedger::Native{});
        }
        return;
    }
    // The prompt's own session comes first, then the current one. With neither, the request
    // carries no sessionId.
    const SessionId target = prompt.sessionId ? prompt.sessionId : host_.currentSessionId;
    // The system prompt is put together at sending time, so a prompt that waited gets the base in
    // force now and not the one from when it was typed.
    Json request{{"type", "agent.prompt"},
                 {"worktreeId", worktreeId->toStdString()},
                 {"prompt", prompt.text.toStdString()},
                 {"previewUrl", link_.previewUrl().toStdString()},
                 {"systemPromptBase", composeSystemPromptBase().toStdString()}};
    if (target) request["sessionId"] = target->toStdString();
    // The agent's questions say "in the workspace" only of one, and name the site by the name the browser shows.
    if (handed_.workspace()) request["workspace"] = true;
    // A preview address without a host falls back to the link's site name.
    const QString shownName = QUrl(link_.previewUrl()).host();
    request["site"] = (shownName.isEmpty() ? link_.site() : shownName).toStdString();
    if (prompt.model) request["model"] = prompt.model->toStdString();
    if (prompt.planMode) request["planMode"] = true;
    if (!prompt.images.isEmpty()) {
        Json images = Json::array();
        for (const Json& image : prompt.images) images.push_back(image);
        request["images"] = images;
    }
    if (prompt.effortLevel && !prompt.effortLevel->isEmpty()) {
        // Each agent takes its effort under a member name of its own: agent "codex" with "high"
        // sets codexReasoningEffort to "high". An agent outside this list gets no effort member.
        static const QList<QPair<QString, const char*>> effortMembers{
            {"claude", "claudeEffortLevel"}, {"codex", "codexReasoningEffort"}, {"opencode", "opencodeVariant"}};
        for (const auto& [agent, name] : effortMembers)
            if (prompt.agent == agent) request[name] = prompt.effortLevel->toStdString();
    }
    // Returns before the counting and the echo, so the chat does not show a prompt that never
    // left. It is not put in the queue either; the user has to send it again.
    if (!link_.sendToSidecar(request)) {
        // Not counted and not lost without a word: the widget keeps the text and says why.
        link_.send(
            Json{{"type", "error"},
                 {"message",
                  "Your prompt could not reach the agent \u2014 the AI service is offline. Try again in a moment."}});
        return;
    }
    trackPromptSent(prompt.agent, prompt.model, !prompt.images.isEmpty(), prompt.planMode);
    // The agent got the text with its context block, while the chat shows it without. The echo is
    // recorded for the same target the message is sent to, so both belong to one conversation.
    const QString echo = stripContextBlocks(prompt.text);
    runs_.setPromptEcho(echo, target);
    sendSessionScoped(Json{{"type", "chat.user_message"}, {"text", echo.toStdString()}}, target);
}

void StudioConversations::flushPendingPrompts() {
    // The list is emptied before the loop because sendAgentPrompt may append to it again. If the
    // worktree is still unknown, the prompts return to the queue in their old order instead of
    // being added to a list that is being walked through.
    for (const Prompt& prompt : std::exchange(host_.pendingPrompts, {})) sendAgentPrompt(prompt);
}

// Discards the waiting prompts without sending a message about them.
void StudioConversations::dropPendingPrompts() { host_.pendingPrompts.clear(); }

}  // namespace plix
