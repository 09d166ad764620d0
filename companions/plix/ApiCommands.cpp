/*
 * Turns the tool's subcommands into requests to the application's API and prints the replies as
 * text or tables. apiCommands() maps a command's name to an entry whose handler builds a target or
 * JSON body from words and options and passes it to call() with a function that formats the reply.
 * call() makes the request, chooses between raw JSON, that function and a failure, and its 0 or 1
 * becomes the handler's result. Results go to standard output and failures to standard error, so
 * the two can be redirected apart.
 */
#include "companions/plix/ApiCommands.h"

#include <QRegularExpression>

#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/json/BoundedParse.h"

namespace plix::tool {

// Adds a newline only where the text lacks one, so an empty text prints a blank line, which
// processes() uses between sites. The flush keeps the order right when a failure on standard error
// follows.
void printText(const QString& text) {
    std::fputs((text.endsWith('\n') ? text : text + '\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Returns 1 so that a handler can print the reason and end with a failure status in a single
// return.
int printFailure(const QString& line) {
    std::fputs((line + "\n").toUtf8().constData(), stderr);
    return 1;
}

namespace {

using Json = nlohmann::ordered_json;

void out(const QString& text) { printText(text); }
int fail(const QString& line) { return printFailure(line); }

// An option given more than once counts with its last value. The result is empty if the option is
// absent or has no value recorded.
std::optional<QString> optionValue(const ApiCommandLine& line, const QString& name) {
    auto it = line.options.find(name);
    if (it == line.options.end() || it->isEmpty()) return std::nullopt;
    return it->last();
}
bool has(const ApiCommandLine& line, const QString& name) { return line.options.contains(name); }
bool json(const ApiCommandLine& line) { return has(line, QStringLiteral("json")); }

// Makes a cell out of any JSON value: strings without their quotes, null as nothing, the rest in
// JSON notation, so 12 becomes "12". Callers fetch fields with a Json default for this reason:
// value() then returns the field whatever its type, where a string default would throw on a number
// or null.
QString text(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return {};
    return QString::fromStdString(value.dump());
}

// The query of the options present, in the order given.
QString query(const ApiCommandLine& line, const QList<std::pair<QString, QString>>& optionToParameter,
              const QList<std::pair<QString, QString>>& flagToParameter = {}) {
    // The pairs translate option names into the API's parameter names, such as min-repeats into
    // min_repeats. Their order decides, not the command line's, and flags come last: --all with
    // --limit=5 gives "?limit=5&all=1". With nothing present the result is empty, without a "?".
    QStringList parts;
    for (const auto& [option, parameter] : optionToParameter)
        if (auto value = optionValue(line, option)) parts << parameter + '=' + queryEncoded(*value);
    for (const auto& [flag, parameter] : flagToParameter)
        if (has(line, flag)) parts << parameter + "=1";
    return parts.isEmpty() ? QString() : '?' + parts.join('&');
}

// Runs the request and hands a 200 reply's JSON to show; --json prints the body whatever the status.
int call(const ApiCommandLine& line, const QString& method, const QString& target, const QByteArray& body,
         const std::function<void(const Json&)>& show) {
    auto reply = apiRequest(method, target, body);
    if (!reply) return fail(reply.error());
    // A body that does not parse becomes null here, so an error status with such a body is
    // reported by its number below.
    const Json value = platform::json::parseBounded<Json>(reply->body.toStdString()).value_or(Json());
    // Printed before the status is checked: with --json a refused request puts its body on
    // standard output, its reason on standard error, and still ends with 1.
    if (json(line)) out(QString::fromUtf8(reply->body));
    if (reply->status != 200) {
        const QString error = value.is_object() && value.contains("error")
                                  ? text(value["error"])
                                  : QStringLiteral("HTTP status %1").arg(reply->status);
        return fail(error);
    }
    if (value.is_discarded()) return fail(QStringLiteral("Plix answered something that is not JSON."));
    // show runs for a 200 reply without --json, so the handlers' formatting functions need not
    // look at either.
    if (!json(line)) show(value);
    return 0;
}

QString addresses(const Json& list) {
    QStringList shown;
    for (const Json& address : list) {
        const QString name = text(address.value("name", Json("")));
        const QString mail = text(address.value("address", Json("")));
        shown << (name.isEmpty() ? mail : name + " <" + mail + '>');
    }
    return shown.join(", ");
}

int insightsReport(const ApiCommandLine& line) {
    const QString target =
        "/cli/insights" + query(line,
                                {{"site", "site"},
                                 {"after", "after"},
                                 {"limit", "limit"},
                                 {"min-repeats", "min_repeats"},
                                 {"slow-ms", "slow_ms"}},
                                {{"all", "all"}, {"all-requests", "all_requests"}, {"examples", "examples"}});
    // The report arrives as finished text and is printed as it is.
    return call(line, "GET", target, {}, [](const Json& reply) { out(text(reply.value("text", Json("")))); });
}

int insightsList(const ApiCommandLine& line) {
    const QString target =
        "/cli/dumps" + query(line, {{"site", "site"}, {"type", "type"}, {"limit", "limit"}, {"after", "after"}});
    return call(line, "GET", target, {}, [](const Json& reply) {
        const QString shown = text(reply.value("text", Json("")));
        const Json dumps = reply.value("dumps", Json::array());
        // The first of these that has something to show wins: ready-made text, then a table of the
        // entries, then the server's notice on why there are none, then a fixed sentence.
        if (!shown.isEmpty()) {
            out(shown);
        } else if (!dumps.empty()) {
            QList<QStringList> rows;
            for (const Json& dump : dumps)
                rows << QStringList{text(dump.value("id", Json(""))), text(dump.value("payload_type", Json(""))),
                                    text(dump.value("payload_name", Json(""))),
                                    text(dump.value("request_id", Json(""))), text(dump.value("site_path", Json("")))};
            out(table({"ID", "TYPE", "NAME", "REQUEST", "SITE"}, rows));
        } else if (reply.contains("notice") && !reply["notice"].is_null()) {
            out(text(reply["notice"]));
        } else {
            out(QStringLiteral("Nothing captured."));
        }
        // Printed in all four cases, so that a later call can pass it as --after even if this one
        // showed nothing.
        out(QStringLiteral("cursor: %1").arg(text(reply.value("cursor", Json(0)))));
    });
}

int insightsStatus(const ApiCommandLine& line) {
    return call(line, "GET", "/cli/dumps/status", {}, [](const Json& reply) {
        // The two-text form of arg fills both remaining places in one pass, so a "%" sequence
        // within the server's text is not taken for a placeholder.
        out(QStringLiteral("Capture: %1 · server %2 on port %3")
                .arg(reply.value("intercepting", false) ? "on" : "off", text(reply.value("server", Json(""))),
                     text(reply.value("port", Json(0)))));
        QList<QStringList> rows;
        for (const Json& site : reply.value("sites", Json::array()))
            rows << QStringList{text(site.value("name", Json(""))), text(site.value("count", Json(0))),
                                text(site.value("path", Json("")))};
        if (!rows.isEmpty()) out(table({"SITE", "ENTRIES", "PATH"}, rows));
        out(QStringLiteral("Total: %1").arg(text(reply.value("total", Json(0)))));
    });
}

int insightsClear(const ApiCommandLine& line) {
    // Without --site the body is an empty object, not a missing body.
    Json body = Json::object();
    if (auto site = optionValue(line, "site")) body["site"] = site->toStdString();
    return call(line, "POST", "/cli/dumps/clear", QByteArray::fromStdString(body.dump()), [](const Json& reply) {
        // A null or absent site becomes an empty text and is left out: "Cleared 3 entries."
        // against "Cleared 3 entries of shop."
        const QString site = text(reply.value("site", Json(nullptr)));
        out(QStringLiteral("Cleared %1 entries%2.")
                .arg(text(reply.value("cleared", Json(0))), site.isEmpty() ? QString() : " of " + site));
    });
}

int insightsCapture(const ApiCommandLine& line) {
    // Case does not matter, and a missing word reads as empty, so it ends in the usage line like
    // any other wrong word, before a request is made.
    const QString word = line.words.value(0).toLower();
    if (word != "on" && word != "off") return fail(QStringLiteral("Usage: plix insights:capture <on|off> [--json]"));
    const Json body{{"enabled", word == "on"}};
    return call(line, "POST", "/cli/dumps/intercept", QByteArray::fromStdString(body.dump()), [](const Json& reply) {
        // States what the application reports back, not what was asked for.
        out(QStringLiteral("Capture is %1.").arg(reply.value("intercepting", false) ? "on" : "off"));
    });
}

int mailList(const ApiCommandLine& line) {
    const QString target = "/cli/mail" + query(line, {{"mailbox", "mailbox"},
                                                      {"to", "to"},
                                                      {"from", "from"},
                                                      {"subject", "subject"},
                                                      {"since", "since"},
                                                      {"limit", "limit"}});
    return call(line, "GET", target, {}, [](const Json& reply) {
        // The reply is the array of mails itself, without an object around it.
        if (reply.empty()) return out(QStringLiteral("No mails."));
        QList<QStringList> rows;
        for (const Json& mail : reply)
            rows << QStringList{
                text(mail.value("id", Json(""))),           text(mail.value("date", Json(nullptr))),
                text(mail.value("mailbox", Json(""))),      addresses(mail.value("from", Json::array())),
                addresses(mail.value("to", Json::array())), text(mail.value("subject", Json("")))};
        out(table({"ID", "DATE", "MAILBOX", "FROM", "TO", "SUBJECT"}, rows));
    });
}

int mailShow(const ApiCommandLine& line) {
    const QString id = line.words.value(0);
    // The id becomes one segment of the path, so a slash is refused. Encoding takes care of other
    // characters, such as a "?" that would begin a query.
    if (id.isEmpty() || id.contains('/')) return fail(QStringLiteral("Usage: plix mail:show <id> [--json]"));
    return call(line, "GET", "/cli/mail/" + queryEncoded(id), {}, [](const Json& mail) {
        QList<QStringList> rows{{"Subject:", text(mail.value("subject", Json("")))},
                                {"From:", addresses(mail.value("from", Json::array()))},
                                {"To:", addresses(mail.value("to", Json::array()))}};
        // mail is constant, and reading a missing key of a constant object with [] is not allowed.
        // The check through value() proves that cc exists before it is read that way.
        if (!mail.value("cc", Json::array()).empty()) rows << QStringList{"Cc:", addresses(mail["cc"])};
        rows << QStringList{"Date:", text(mail.value("date", Json(nullptr)))}
             << QStringList{"Mailbox:", text(mail.value("mailbox", Json("")))};
        for (const Json& attachment : mail.value("attachments", Json::array()))
            rows << QStringList{"Attachment:", QStringLiteral("%1 (%2, %3 bytes)")
                                                   .arg(text(attachment.value("filename", Json(""))),
                                                        text(attachment.value("contentType", Json(""))),
                                                        text(attachment.value("size", Json(0))))};
        // Without a header the table lines up the labels: "From:" is padded to the width of the
        // longest label, then come two spaces and the value. The mail's text follows after an
        // empty line.
        QString head = table({}, rows);
        out(head + '\n' + text(mail.value("text", Json(""))));
    });
}

int mailMailboxes(const ApiCommandLine& line) {
    return call(line, "GET", "/cli/mailboxes", {}, [](const Json& reply) {
        if (reply.empty()) return out(QStringLiteral("No mails."));
        QList<QStringList> rows;
        for (const Json& box : reply)
            rows << QStringList{text(box.value("name", Json(""))), text(box.value("count", Json(0))),
                                text(box.value("latest", Json(nullptr)))};
        out(table({"MAILBOX", "MAILS", "LATEST"}, rows));
    });
}

int mailDelete(const ApiCommandLine& line) {
    // One selector goes into the body, an id before --mailbox before --all, so "mail:delete id_1
    // --all" asks for that one mail. With none of them nothing is sent and the usage line is
    // shown, so leaving out the arguments cannot delete mails.
    Json body = Json::object();
    if (!line.words.isEmpty())
        body["id"] = line.words.first().toStdString();
    else if (auto mailbox = optionValue(line, "mailbox"))
        body["mailbox"] = mailbox->toStdString();
    else if (has(line, "all"))
        body["all"] = true;
    else
        return fail(QStringLiteral("Usage: plix mail:delete <id> | --mailbox=<name> | --all [--json]"));
    return call(line, "POST", "/cli/mail/delete", QByteArray::fromStdString(body.dump()), [](const Json& reply) {
        out(QStringLiteral("Deleted %1 mail(s).").arg(text(reply.value("deleted", Json(0)))));
    });
}

int mailConfig(const ApiCommandLine& line) {
    return call(line, "GET", "/cli/mail-config", {}, [](const Json& reply) {
        out(table({}, {{"SMTP host:", text(reply.value("host", Json("")))},
                       {"SMTP port:", text(reply.value("smtpPort", Json(0)))},
                       {"Enabled:", reply.value("enabled", false) ? "yes" : "no"},
                       {"Running:", reply.value("running", false) ? "yes" : "no"}}));
        // The note is optional and may be null, so it is printed only when it is a string.
        if (reply.contains("note") && reply["note"].is_string()) out(text(reply["note"]));
    });
}

}  // namespace

// Pads columns to their longest cell, with two spaces between them. The header {"ID", "TYPE"} over
// the row {"1234", "log"} makes both columns 4 wide and gives "ID    TYPE" and "1234  log". An
// empty header adds no line, and rows may differ in length.
QString table(const QStringList& header, const QList<QStringList>& rows) {
    QList<QStringList> all = rows;
    if (!header.isEmpty()) all.prepend(header);
    QList<qsizetype> widths;
    for (const QStringList& row : all)
        for (qsizetype i = 0; i < row.size(); ++i) {
            // Columns are found while walking the rows, so a longer row simply adds a width.
            if (widths.size() <= i) widths << 0;
            widths[i] = std::max(widths[i], row[i].size());
        }
    QStringList lines;
    for (const QStringList& row : all) {
        QString shown;
        for (qsizetype i = 0; i < row.size(); ++i) {
            QString cell = row[i];
            // Keeps each row on one line. One character replaces one, so the widths measured on
            // the unchanged cells still hold.
            cell.replace('\n', ' ');
            // The last cell of a row is not padded, which spares long lines a tail of blanks.
            shown += i + 1 < row.size() ? cell.leftJustified(widths[i]) + "  " : cell;
        }
        lines << shown;
    }
    return lines.join('\n');
}

// One row per process of a site's status: its name, a state word and what else is known.
QList<QStringList> processRows(const Json& status) {
    QList<QStringList> rows;
    // The order of the checks decides when several are true: a section that is running and also in
    // the dev stack reads "running", and one that is not available says so whatever else is set.
    // "stopped" is what remains.
    const auto word = [](const Json& section) -> QString {
        if (!section.value("available", false)) return QStringLiteral("not available");
        if (section.value("bootFailed", false)) return QStringLiteral("boot failed");
        if (section.value("running", false)) return QStringLiteral("running");
        if (section.value("inDevStack", false)) return QStringLiteral("in dev stack");
        if (section.value("pending", false)) return QStringLiteral("starting");
        return QStringLiteral("stopped");
    };
    // Sections that are missing or not objects produce no row, so the table holds just what the
    // application reported. app and vite bring a state text of their own, while dev, tuln and
    // queue get theirs from word().
    if (status.contains("app") && status["app"].is_object()) {
        const Json& app = status["app"];
        QStringList detail;
        if (app.contains("pid")) detail << "pid " + text(app["pid"]);
        if (app.contains("exitCode")) detail << "exit " + text(app["exitCode"]);
        if (app.contains("phase")) detail << text(app["phase"]);
        if (app.contains("command") && !app["command"].is_null()) detail << text(app["command"]);
        // The state text is used only if the process is available. An available app with pid 4711
        // and a command yields "pid 4711 · " followed by that command as its detail.
        rows << QStringList{
            "app",
            app.value("available", false) ? text(app.value("state", Json("stopped"))) : QStringLiteral("not available"),
            detail.join(QStringLiteral(" · "))};
    }
    if (status.contains("dev") && status["dev"].is_object()) {
        const Json& dev = status["dev"];
        QStringList detail;
        // Lists the processes of the dev stack inside this one row, each as its label and state,
        // separated by commas.
        for (const Json& process : dev.value("processes", Json::array()))
            detail << text(process.value("label", Json(""))) + ' ' + text(process.value("state", Json("")));
        if (dev.contains("exitCode")) detail << "exit " + text(dev["exitCode"]);
        rows << QStringList{"dev", word(dev), detail.join(QStringLiteral(", "))};
    }
    if (status.contains("vite") && status["vite"].is_object()) {
        const Json& vite = status["vite"];
        QStringList detail;
        if (vite.contains("packageManager")) detail << text(vite["packageManager"]);
        if (vite.contains("exitCode")) detail << "exit " + text(vite["exitCode"]);
        QString state = text(vite.value("state", Json("")));
        // The state's underscores become spaces to match the words of the other rows, so
        // "boot_failed" would read "boot failed".
        rows << QStringList{"vite",
                            vite.value("available", false) ? state.replace('_', ' ') : QStringLiteral("not available"),
                            detail.join(QStringLiteral(" · "))};
    }
    for (const char* name : {"tuln", "queue"})
        if (status.contains(name) && status[name].is_object()) rows << QStringList{name, word(status[name]), QString()};
    return rows;
}

// Prints one site as a line with its name and path, then its processes. It serves both forms of
// the processes command and so expects a single site's status object.
void showProcesses(const Json& status) {
    const QString path = text(status.value("path", Json(nullptr)));
    out(text(status.value("site", Json(""))) + (path.isEmpty() ? QString() : "  " + path));
    // Rows without a detail end at their state.
    static const QRegularExpression trailing(QStringLiteral(" +(?=\n|$)"));
    // An empty last cell leaves the padding of the state column at the end of its line. The
    // pattern matches blanks before a line break or the end but not the break itself, so the rows
    // stay apart.
    out(table({"PROCESS", "STATE", "DETAIL"}, processRows(status)).remove(trailing));
}

// Without a word it asks for all sites and shows them one after the other. With a site name the
// reply is that site's status itself, so showProcesses can take it directly.
int processes(const ApiCommandLine& line) {
    if (line.words.isEmpty())
        return call(line, "GET", "/cli/processes/all", {}, [](const Json& reply) {
            const Json sites = reply.value("sites", Json::array());
            if (sites.empty()) return out(QStringLiteral("No site runs development processes."));
            bool first = true;
            for (const Json& site : sites) {
                // False on the first round and true afterwards, which puts an empty line between
                // sites but none before the first.
                if (!std::exchange(first, false)) out(QString());
                showProcesses(site);
            }
        });
    return call(line, "GET", "/cli/processes?site=" + queryEncoded(line.words[0]), {}, showProcesses);
}

int processOutput(const ApiCommandLine& line) {
    // Reads both words by index, so it must be called with at least two; its entry in
    // apiCommands() gives 2 as both counts.
    QString target =
        "/cli/processes/output?site=" + queryEncoded(line.words[0]) + "&process=" + queryEncoded(line.words[1]);
    if (auto lines = optionValue(line, "lines")) target += "&lines=" + queryEncoded(*lines);
    return call(line, "GET", target, {}, [](const Json& reply) {
        const Json output = reply.value("output", Json::object());
        // The dev stack's output comes per process; the others have one list under their own name.
        const bool labelled =
            output.size() > 1 || (output.size() == 1 && output.begin().key() != reply.value("process", std::string()));
        for (const auto& [label, lines] : output.items()) {
            if (labelled) out("[" + QString::fromStdString(label) + "]");
            QStringList shown;
            for (const Json& entry : lines) shown << text(entry);
            // Without this check an empty list would print a blank line, as printText ends even an
            // empty text with a newline.
            if (!shown.isEmpty()) out(shown.join('\n'));
        }
        if (output.empty()) out(QStringLiteral("No output."));
    });
}

// An entry holds the flags, the options that take a value, two word counts, the usage text and the
// handler. The names must match those the handler looks up through has(), optionValue() and
// query(), and the counts must fit the words it reads: processes has 0 and 1, for its optional
// site.
const QHash<QString, ApiCommand>& apiCommands() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The name hides the function table() within this function.
    static const QHash<QString, ApiCommand> table{
        {"insights",
         {{"all", "all-requests", "examples", "json"},
          {"site", "after", "limit", "min-repeats", "slow-ms"},
          0,
          0,
          "insights [--site=<name>] [--all] [--after=<cursor>] [--limit=<n>] [--all-requests] [--examples] "
          "[--min-repeats=<n>] [--slow-ms=<ms>] [--json]",
          insightsReport}},
        {"insights:list",
         {{"json"},
          {"site", "type", "limit", "after"},
          0,
          0,
          "insights:list [--site=<name>] [--type=<type>] [--limit=<n>] [--after=<cursor>] [--json]",
          insightsList}},
        {"insights:status", {{"json"}, {}, 0, 0, "insights:status [--json]", insightsStatus}},
        {"insights:clear", {{"json"}, {"site"}, 0, 0, "insights:clear [--site=<name>] [--json]", insightsClear}},
        {"insights:capture", {{"json"}, {}, 1, 1, "insights:capture <on|off> [--json]", insightsCapture}},
        {"mail:list",
         {{"json"},
          {"mailbox", "to", "from", "subject", "since", "limit"},
          0,
          0,
          "mail:list [--mailbox=<name>] [--to=<text>] [--from=<text>] [--subject=<text>] [--since=<date>] "
          "[--limit=<n>] [--json]",
          mailList}},
        {"mail:show", {{"json"}, {}, 1, 1, "mail:show <id> [--json]", mailShow}},
        {"mail:mailboxes", {{"json"}, {}, 0, 0, "mail:mailboxes [--json]", mailMailboxes}},
        {"mail:delete",
         {{"all", "json"}, {"mailbox"}, 0, 1, "mail:delete <id> | --mailbox=<name> | --all [--json]", mailDelete}},
        {"mail:config", {{"json"}, {}, 0, 0, "mail:config [--json]", mailConfig}},
        {"processes", {{"json"}, {}, 0, 1, "processes [site] [--json]", processes}},
        {"processes:output",
         {{"json"},
          {"lines"},
          2,
          2,
          "processes:output <site> <app|dev|vite|tuln|queue> [--lines=<n>] [--json]",
          processOutput}},
    };
    return table;
}

}  // namespace plix::tool
