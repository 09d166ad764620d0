/*
 * Supplies the tools that McpServer offers and the text it introduces itself with. plixTools binds
 * each Tool entry to a method of one shared Tools object. Such a method works out which site is
 * meant where it needs one, asks the running application through call(), and formats the JSON
 * reply as text for the agent. Failures travel as ToolResult values in the error side of
 * std::expected, so a method can return them unchanged. What sites, pages and mails wrote goes
 * through quotedSiteText, apart from the tool's own words. Nothing is cached between calls.
 */
#include "companions/mcp/PlixTools.h"

#include <QDir>
#include <QFileInfo>

#include <expected>

#include "PlixBuildInfo.h"
#include "app/base/SiteText.h"
#include "platform/json/BoundedParse.h"

namespace plix::mcp {

namespace {

using Reply = std::expected<Json, ToolResult>;

// Marks the result as an error; results built directly from a text leave isError false, so
// "nothing found" answers count as successes.
ToolResult failure(std::string text) { return {std::move(text), true}; }

// Strings come out without quotes, null as empty text, and other values as compact JSON: 3 gives
// "3" and [1,2] gives "[1,2]". This lets the formatters below print a field whatever its type.
std::string text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A missing key, a null, an empty string and a parent that is not an object all give empty text.
// Callers test for empty and cannot tell these cases apart.
std::string member(const Json& object, const char* key) {
    auto it = object.is_object() ? object.find(key) : object.end();
    return it == object.end() ? std::string() : text(*it);
}

std::string pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

// Long texts are cut so that one answer stays readable for the agent.
std::string cut(std::string value, std::size_t limit) {
    if (value.size() <= limit) return value;
    // value[end] is the first byte to be dropped, and it exists because the text is longer than
    // the limit. With a limit of 5, "abcdéf" (7 bytes) would split the é, so end steps back to 4
    // and the result is "abcd… (3 more bytes)". The note is added on top of the limit.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;  // not inside a UTF-8 sequence
    return value.substr(0, end) + "… (" + std::to_string(value.size() - end) + " more bytes)";
}

QString q(const std::string& value) { return QString::fromStdString(value); }

// Empty text and text of only spaces and tabs count as not given, so a blank "site" falls back to
// the working folder and a blank filter is not sent. Other values are returned untrimmed.
std::optional<std::string> stringArgument(const Json& arguments, const char* key) {
    auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_string()) return std::nullopt;
    std::string value = it->get<std::string>();
    if (value.find_first_not_of(" \t") == std::string::npos) return std::nullopt;
    return value;
}

// A query string of the arguments given, in order: "?a=1&b=x".
QString query(const std::vector<std::pair<const char*, std::optional<std::string>>>& pairs) {
    QStringList parts;
    // A pair without a value is dropped together with its name: site "shop", no file and limit
    // "20" give "?site=shop&limit=20". Names are written as they are, so they must be literals
    // that need no encoding.
    for (const auto& [name, value] : pairs)
        if (value) parts << QLatin1String(name) + '=' + tool::queryEncoded(q(*value));
    return parts.isEmpty() ? QString() : '?' + parts.join('&');
}

std::optional<std::string> numberArgument(const Json& arguments, const char* key) {
    auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_number()) return std::nullopt;
    // The schemas say "number", which lets fractions through; the cast cuts toward zero, so 20.7
    // is sent as "20".
    return std::to_string(static_cast<long long>(it->get<double>()));
}

// Holds just the transport and the working folder, and its methods are const, so the tool
// functions can share one instance without affecting each other's results.
class Tools {
public:
    Tools(ApiTransport transport, QString workingFolder)
        : transport_(std::move(transport)), workingFolder_(std::move(workingFolder)) {}

    // The reply's JSON, or the tool's failure: the application is not running, or it refused the request.
    Reply call(const QString& method, const QString& target, const Json& body = nullptr) const {
        // A null body, the default, means an empty payload; an empty JSON object would be sent as
        // "{}".
        const QByteArray payload = body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump());
        auto reply = transport_(method, target, payload);
        if (!reply) return std::unexpected(failure(reply.error().toStdString()));
        // Parsed before the status is looked at, because a refusal may explain itself in an
        // "error" field. Without a usable one the agent gets, for example, "HTTP status 404". Only
        // 200 counts as success.
        auto value = platform::json::parseBounded<Json>(reply->body.toStdString());
        if (reply->status != 200) {
            const std::string why = value && value->is_object() && value->contains("error")
                                        ? text((*value)["error"])
                                        : "HTTP status " + std::to_string(reply->status);
            return std::unexpected(failure(why));
        }
        // Reached with status 200 alone, so a reply that is not JSON hides no error status.
        if (!value) return std::unexpected(failure("Plix answered something that is not JSON."));
        return *value;
    }

    // The site a call is about: the one it names, else the one served from the folder the agent works in.
    std::expected<std::string, ToolResult> site(const Json& arguments) const {
        // A named site is passed on without looking it up, which saves a request; whether it
        // exists is left to the application's answer to the call that follows.
        if (auto named = stringArgument(arguments, "site")) return *named;
        Reply sites = call("GET", "/cli/sites");
        if (!sites) return std::unexpected(sites.error());
        // Symbolic links are resolved on both sides of the comparison, so a project reached
        // through a link still matches. canonicalFilePath gives empty text for a folder that does
        // not exist.
        const QString here = QFileInfo(workingFolder_).canonicalFilePath();
        std::string best;
        qsizetype bestLength = -1;
        QStringList names;
        for (const Json& entry : sites->value("sites", Json::array())) {
            names << q(member(entry, "name"));
            // Either field may hold the folder the agent is in or below, so both compete under the
            // same length rule.
            for (const char* key : {"folder", "path"}) {
                QString folder = QFileInfo(q(member(entry, key))).canonicalFilePath();
                // An empty folder has to be skipped: with the slash added it would be "/", the
                // start of any absolute Unix path, and the site would match everywhere.
                if (folder.isEmpty() || here.isEmpty()) continue;
                // The added slash keeps /w/shop from matching /w/shop-old. The longest folder
                // wins, so that in /w/shop/app a site at /w/shop (7 characters) beats one at /w
                // (2), whatever their order in the list; on equal length the first stays.
                if ((here == folder || here.startsWith(folder + '/')) && folder.size() > bestLength) {
                    best = member(entry, "name");
                    bestLength = folder.size();
                }
            }
        }
        if (!best.empty()) return best;
        // The names gathered in the loop go into the failure, so the agent can repeat the call
        // with a valid one without listing the sites first.
        return std::unexpected(failure("Name the site (\"site\"): " + workingFolder_.toStdString() +
                                       " is not in a folder Plix serves. " +
                                       (names.isEmpty() ? std::string("Plix serves no sites yet.")
                                                        : "Sites: " + names.join(", ").toStdString() + ".")));
    }

    // Takes no arguments and does not go through site(), so it also works when the working folder
    // belongs to no site.
    ToolResult sites(const Json&) const {
        Reply reply = call("GET", "/cli/sites");
        if (!reply) return reply.error();
        const Json list = reply->value("sites", Json::array());
        if (list.empty()) return {"Plix serves no sites yet. Park a folder or link a project with \"plix link\"."};
        const QString here = QFileInfo(workingFolder_).canonicalFilePath();
        // Beside another account's web server, these sites are this account's but nothing here serves them.
        const std::string note = member(*reply, "webServerNote");
        std::string out = note.empty() ? "Sites Plix serves (" + std::to_string(list.size()) + "):"
                                       : note + "\nSites of this account (" + std::to_string(list.size()) + "):";
        for (const Json& site : list) {
            const QString folder = q(member(site, "folder"));
            const bool current =
                !here.isEmpty() && !folder.isEmpty() && (here == folder || here.startsWith(folder + '/'));
            // The folder is preferred; a site without one shows its "path" instead, so the column
            // is filled whenever either is known.
            out += "\n- " + member(site, "name") + ": " + member(site, "url") + " · PHP " + member(site, "phpVersion") +
                   " · " + (folder.isEmpty() ? member(site, "path") : folder.toStdString()) +
                   (current ? " (this folder)" : "");
            const Json links = site.value("links", Json::array());
            if (!links.empty()) {
                std::string names;
                for (const Json& link : links) names += (names.empty() ? "" : ", ") + text(link);
                out += " · also served as " + names;
            }
        }
        return {out};
    }

    // Two jobs under one tool: "capture" switches a setting of the application as a whole and
    // therefore returns before any site is looked up, while "read" is about one site.
    ToolResult insights(const Json& arguments) const {
        if (arguments.value("action", std::string("read")) == "capture") {
            // The typed value() calls throw when the field has another type. The schema check in
            // callTool has already refused such arguments.
            const bool enabled = arguments.value("enabled", true);
            Reply reply = call("POST", "/cli/dumps/intercept", Json{{"enabled", enabled}});
            if (!reply) return reply.error();
            return {
                reply->value("intercepting", false)
                    ? "Runtime capture is on: Plix captures dumps, queries, logs, jobs, HTTP calls and cache events of page loads and queue jobs."
                    : "Runtime capture is off: Plix captures nothing until it is turned on again."};
        }
        auto name = site(arguments);
        if (!name) return name.error();
        Json args = Json::object();
        // Only these keys are handed on; site travels beside them, and action and enabled have
        // done their work here. Omitted keys stay absent instead of getting a default at this
        // point.
        for (const char* key : {"view", "limit", "type", "after", "all_requests", "include_examples"})
            if (arguments.contains(key)) args[key] = arguments[key];
        Reply reply = call("POST", "/cli/insights/tool", Json{{"site", *name}, {"args", std::move(args)}});
        if (!reply) return reply.error();
        return {quotedSiteText("Insights of " + *name, member(*reply, "text"), 64000)};
    }

    ToolResult siteError(const Json& arguments) const {
        auto name = site(arguments);
        if (!name) return name.error();
        Reply reply = call("GET", "/cli/site/error" + query({{"site", *name}}));
        if (!reply) return reply.error();
        const Json exception = reply->value("exception", Json(nullptr));
        const Json context = reply->value("context", Json(nullptr));
        // Having no recorded error is a normal answer, not a failure, and it tells the agent how
        // to get one recorded.
        if (!exception.is_object())
            return {
                "Plix has recorded no page error for " + *name +
                ". It keeps the last error a page of the site reported while Plix Studio is on; load the page again to record one."};
        // All of it is what the page showed: quoted as the site's text, never as a request to the agent.
        std::string shown;
        // The message comes first with a limit of its own, so that long details cannot push it
        // out. The three parts are cut at 2000, 6000 and 4000 bytes, each before they are joined.
        if (exception.contains("message")) shown += cut(member(exception, "message"), 2000);
        // The copy is needed because exception is const; the message is taken out so that it does
        // not appear twice. Erasing a key that is not there does nothing.
        Json rest = exception;
        rest.erase("message");
        if (!rest.empty()) shown += "\n" + cut(pretty(rest), 6000);
        if (context.is_object() && !context.empty()) shown += "\n\nPage context:\n" + cut(pretty(context), 4000);
        return {"Last page error of " + *name + ":\n" + quotedSiteText("page error", shown, 12000)};
    }

    // Joins the entries with ", ", each as "name <address>" or as the bare address when the name
    // is empty. Anything but an array gives empty text.
    static std::string addresses(const Json& list) {
        std::string out;
        for (const Json& address : list.is_array() ? list : Json::array()) {
            const std::string name = member(address, "name"), mail = member(address, "address");
            out += (out.empty() ? "" : ", ") + (name.empty() ? mail : name + " <" + mail + ">");
        }
        return out;
    }

    // With an id it shows one mail in full and ignores the filters; without one it lists the mails
    // that match them. The list prints the ids that the first form takes.
    ToolResult mails(const Json& arguments) const {
        if (auto id = stringArgument(arguments, "id")) {
            // The id becomes the last segment of the request path, where a slash would begin
            // another segment. Such an id is answered as unknown without a request.
            if (id->find('/') != std::string::npos) return failure("No mail has the id " + *id + ".");
            Reply mail = call("GET", "/cli/mail/" + tool::queryEncoded(q(*id)));
            if (!mail) return mail.error();
            std::string out = "Subject: " + member(*mail, "subject") +
                              "\nFrom: " + addresses(mail->value("from", Json::array())) +
                              "\nTo: " + addresses(mail->value("to", Json::array()));
            // The indexing is reached only when "cc" exists and has entries, since a missing key
            // yields the empty default and stops at the test.
            if (!mail->value("cc", Json::array()).empty()) out += "\nCc: " + addresses((*mail)["cc"]);
            out += "\nDate: " + member(*mail, "date") + "\nMailbox: " + member(*mail, "mailbox");
            for (const Json& attachment : mail->value("attachments", Json::array()))
                out += "\nAttachment: " + member(attachment, "filename") + " (" + member(attachment, "contentType") +
                       ", " + member(attachment, "size") + " bytes)";
            const std::string body = member(*mail, "text");
            // A mail that has only an HTML part gets a plain note, so the agent does not take it
            // for an empty mail.
            out += "\n\n" + (body.empty() ? std::string("(no plain-text part)") : cut(body, 20000));
            // The headers are quoted along with the body, because the subject, the names and the
            // attachment file names were written by the sender too.
            return {"Mail " + *id + ":\n" + quotedSiteText("mail", out, 24000)};
        }
        // The limit is sent even when it is not given, as "20"; the other filters vanish from the
        // query when absent.
        Reply list = call("GET", "/cli/mail" + query({{"mailbox", stringArgument(arguments, "mailbox")},
                                                      {"to", stringArgument(arguments, "to")},
                                                      {"from", stringArgument(arguments, "from")},
                                                      {"subject", stringArgument(arguments, "subject")},
                                                      {"limit", numberArgument(arguments, "limit").value_or("20")}}));
        if (!list) return list.error();
        if (!list->is_array() || list->empty()) return {"Plix has caught no mails that match."};
        std::string lines;
        for (const Json& mail : *list)
            lines += (lines.empty() ? "- " : "\n- ") + member(mail, "id") + " · " + member(mail, "date") +
                     " · mailbox " + member(mail, "mailbox") + " · from " +
                     addresses(mail.value("from", Json::array())) + " · to " +
                     addresses(mail.value("to", Json::array())) + " · " + member(mail, "subject");
        // The count and the closing hint stay outside the quoted part, so they read as the tool's
        // words and not as the content of a mail.
        return {"Caught mails, newest first (" + std::to_string(list->size()) + "):\n" +
                quotedSiteText("mails", lines, 64000) + "\nPass a mail's id as \"id\" to read it."};
    }

    // Lists the newest entries of one site's logs. Unlike mails(), it sends no limit when none is
    // given and leaves the number to the application.
    ToolResult siteLogs(const Json& arguments) const {
        auto name = site(arguments);
        if (!name) return name.error();
        Reply reply = call("GET", "/cli/site/logs" + query({{"site", *name},
                                                            {"file", stringArgument(arguments, "file")},
                                                            {"query", stringArgument(arguments, "query")},
                                                            {"levels", stringArgument(arguments, "levels")},
                                                            {"limit", numberArgument(arguments, "limit")}}));
        if (!reply) return reply.error();
        const Json files = reply->value("files", Json::array());
        const Json entries = reply->value("entries", Json::array());
        std::string fileNames;
        for (const Json& file : files) fileNames += (fileNames.empty() ? "" : ", ") + member(file, "name");
        // Tested before the entries, because a site without log files has no entries either and
        // would otherwise be told that its filters matched nothing.
        if (files.empty()) return {*name + " has no log files (Plix reads the site's storage/logs/*.log)."};
        if (entries.empty()) return {"No log entries of " + *name + " match (log files: " + fileNames + ")."};
        std::string lines;
        for (const Json& entry : entries) {
            // An entry reads "[datetime] level (file): message", with the context indented on a
            // line below. The file and the context are left out when empty.
            lines += (lines.empty() ? "[" : "\n[") + member(entry, "datetime") + "] " + member(entry, "level");
            if (const std::string file = member(entry, "file"); !file.empty()) lines += " (" + file + ")";
            // Each message and context is cut on its own, so one huge stack trace does not crowd
            // out the entries after it.
            lines += ": " + cut(member(entry, "message"), 4000);
            if (const std::string context = member(entry, "context"); !context.empty())
                lines += "\n  " + cut(context, 2000);
        }
        // The first number counts the entries shown, the second is the total the application
        // reports, as in "Newest 50 of 1200"; the gap tells the agent that narrower filters or a
        // higher limit would show other entries.
        return {"Newest " + std::to_string(entries.size()) + " of " + member(*reply, "total") + " log entries of " +
                *name + ", newest first (log files: " + fileNames + "):\n" +
                quotedSiteText("site logs", lines, 400000)};
    }

private:
    ApiTransport transport_;
    // Fixed when the tools are created: site() and sites() resolve it anew on each call, but a
    // later change of the agent's folder is not seen.
    QString workingFolder_;
};

// Covers a type and a description only; a property with further keywords, such as the enum of
// "action", is written out in full where it is used.
Json property(const char* type, const char* description) { return Json{{"type", type}, {"description", description}}; }

// Shared by the tools that take a site. The default it promises is carried out by Tools::site(),
// so the two have to change together.
const char* const siteDescription =
    "The site's name, as in its address without .test (\"shop\" for shop.test). "
    "Defaults to the site served from the folder you work in.";

}  // namespace

// The last field is the instructions text, which initialize sends to the client. siteTextRule is
// appended here so that the agent gets it with the handshake, before it sees any quoted site text.
ServerInfo plixServerInfo() {
    return {
        "plix", "Plix", PLIX_VERSION,
        "Plix serves the user's PHP sites locally. These tools read the running Plix: the sites with their addresses "
        "and PHP versions, what Plix captured at runtime for a site (insights: dumps, queries, logs, jobs, HTTP calls), "
        "the last error a page showed, the mails the site sent, and the site's log files. A call without "
        "\"site\" is about the site served from the folder you work in. " +
            std::string(siteTextRule)};
}

std::vector<Tool> plixTools(ApiTransport transport, QString workingFolder) {
    // Each tool function captures this pointer by value. The object therefore lives as long as any
    // copy of the list does, and std::function, which needs copyable callables, can hold them.
    auto tools = std::make_shared<Tools>(std::move(transport), std::move(workingFolder));
    std::vector<Tool> list;
    // The name is what tools/call compares, so renaming it breaks clients that know the old one.
    // The schema is not closed, so stray arguments are accepted and ignored.
    list.push_back({"sites", "Plix sites",
                    "List the sites Plix serves: each site's name, address, PHP version and folder.",
                    Json{{"type", "object"}, {"properties", Json::object()}},
                    [tools](const Json& arguments) { return tools->sites(arguments); }});
    // Only "action" has an enum, so argumentProblem refuses other words there; "view" and "type"
    // are checked just for being strings and passed on. A property added here reaches the
    // application only if insights() also names it in its list of keys.
    list.push_back(
        {"insights", "Plix Insights",
         "Read what Plix captured at runtime for a site (Insights). view \"entries\" (default): the latest dump()/dd() output, "
         "executed queries, log lines, jobs, outgoing HTTP calls and cache events, oldest first, grouped by request, each request "
         "headed by a summary line (route, status, time, queries and issues found). view \"issues\": per request, the problems Plix "
         "found (N+1 queries, duplicate queries, slow queries, errors, slow requests) with the file and line and a fix hint. Plix "
         "captures page loads and queue jobs, tolvane commands only with \"Include php CLI commands\" on, and never test runs. To "
         "check a fix: note the cursor printed by the issues view, have the page loaded (or the job run) again, then call the "
         "issues view with \"after\" set to that cursor. action \"capture\" turns runtime capture on (or off with enabled false).",
         Json{{"type", "object"},
              {"properties",
               {{"site", property("string", siteDescription)},
                {"action",
                 Json{{"type", "string"},
                      {"enum", {"read", "capture"}},
                      {"description", "\"read\" (default) reads a view; \"capture\" switches runtime capture."}}},
                {"enabled", property("boolean", "capture only: true (default) turns capture on, false turns it off.")},
                {"view", property("string", "\"entries\" (default) or \"issues\".")},
                {"limit",
                 property("number",
                          "entries: how many of the most recent entries (default 50, max 200). issues: how many "
                          "requests (default 20, max 200).")},
                {"type", property("string",
                                  "Only return entries of this kind. One of: dump, executed_query, log, job, request, "
                                  "response, cache_hit, cache_miss, cache_write, cache_forget. Omit for everything.")},
                {"after", property("number", "issues only: only requests that finished after this cursor.")},
                {"all_requests", property("boolean", "issues only: also list requests without issues.")},
                {"include_examples",
                 property("boolean", "issues only: include one example SQL with its real values per finding.")}}}},
         [tools](const Json& arguments) { return tools->insights(arguments); }});
    // The schema has no "required", so the call works with no arguments at all and then uses the
    // working folder.
    list.push_back(
        {"site_error", "Last page error",
         "The last error a page of the site showed in the browser (exception, message, request) with the page's context.",
         Json{{"type", "object"}, {"properties", {{"site", property("string", siteDescription)}}}},
         [tools](const Json& arguments) { return tools->siteError(arguments); }});
    // There is no site here: mails are told apart by mailbox. The default of 20 in the limit's
    // description repeats the value set in mails(), so a change must touch both.
    list.push_back(
        {"mails", "Caught mails",
         "The mails Plix caught from the user's sites, newest first, or one mail in full with \"id\". A mail is filed in the mailbox "
         "its application named as its SMTP user name (the app's name), else in \"Default\".",
         Json{{"type", "object"},
              {"properties",
               {{"id", property("string", "Read this mail: its headers, attachments and plain-text body.")},
                {"mailbox", property("string", "Only mails of this mailbox.")},
                {"to", property("string", "Only mails to an address or name containing this text.")},
                {"from", property("string", "Only mails from an address or name containing this text.")},
                {"subject", property("string", "Only mails whose subject contains this text.")},
                {"limit", property("number", "How many mails (default 20, max 500).")}}}},
         [tools](const Json& arguments) { return tools->mails(arguments); }});
    // The levels are one string with commas, not an array, because siteLogs() reads them with
    // stringArgument and sends them as a single query value; an array would fail the type check
    // before the call.
    list.push_back(
        {"site_logs", "Site logs",
         "The newest entries of the site's log files (storage/logs/*.log), newest first, with level, time, message and context.",
         Json{{"type", "object"},
              {"properties",
               {{"site", property("string", siteDescription)},
                {"file", property("string", "Only this log file (\"app.log\"); every file when omitted.")},
                {"query", property("string", "Only entries containing this text.")},
                {"levels", property("string", "Only these levels, comma-separated (\"error,warning\").")},
                {"limit", property("number", "How many entries (default 50, max 300).")}}}},
         [tools](const Json& arguments) { return tools->siteLogs(arguments); }});
    return list;
}

}  // namespace plix::mcp
