#include "tunnel/cli/application/ErrorRenderer.h"

#include <fmt/format.h>

#include <limits>

#include "tunnel/cli/application/Application.h"
#include "tunnel/cli/application/Components.h"
#include "tunnel/cli/output/Text.h"
#include "tunnel/cli/output/Writer.h"
#include "tunnel/console/Output.h"
#include "tunnel/console/Width.h"
#include "tunnel/php/core/Strings.h"
#include "tunnel/php/core/Utf8.h"
#include "tunnel/php/core/Value.h"

namespace ravlin::cli {

namespace {

// Class and message come from anywhere (a peer's reply, a visitor's request): control bytes never reach the
// terminal, and the texts are escaped so that they show as written, never as style tags.
std::string shown(std::string_view text) { return formatterEscape(text); }

}  // namespace

void renderForConsole(Application& app, const WriterPtr& writer, const Exception& exception,
                      const std::string& environment) {
    if (environment != "production" && environment != "testing" && !exception.isConsoleException()) {
        renderCollision(*writer, exception);
        return;
    }
    const std::string prefix(kConsoleExceptionPrefix);
    if (exception.Class == prefix + "CommandNotFoundException" ||
        exception.Class == prefix + "NamespaceNotFoundException") {
        std::string text = exception.Message.substr(0, exception.Message.find('.'));
        Components components{app, writer, nullptr};
        if (!exception.Alternatives.empty()) {
            (void)components.Line("error", text + ". Did you mean one of these?");
            (void)components.BulletList(exception.Alternatives);
            (void)writer->Writeln("", 0);
        } else {
            (void)components.Line("error", text);
        }
        return;
    }
    renderThrowable(app, exception, *writer);
}

void renderCollision(Writer& writer, const Exception& exception) {
    (void)writer.Writeln("", 0);
    (void)writer.Writeln("  <bg=red;options=bold> " + escapeOutside(exception.Class) + " </>", 0);
    (void)writer.Writeln("", 0);
    (void)writer.Writeln("<fg=default;options=bold>  " + escapeOutside(php::Rtrim(exception.Message)) + "</>", 0);
    (void)writer.Writeln("", 0);
}

void renderThrowable(Application& app, const Exception& exception, Writer& writer) {
    (void)writer.Writeln("", console::VerbosityQuiet);
    doRenderThrowable(app, exception, writer);
}

void doRenderThrowable(Application& app, const Exception& first, Writer& writer) {
    for (const Exception* e = &first; e; e = e->Previous.get()) {
        std::string message = replaceControlBytes(php::Trim(e->Message));
        std::string className = replaceControlBytes(e->Class);
        bool verbose = writer.Verbosity() >= console::VerbosityVerbose;
        std::string title;
        long width = 0;
        if (message.empty() || verbose) {
            title = fmt::format("  [{}{}]  ", className, e->Code != 0 ? fmt::format(" ({})", e->Code) : "");
            width = console::helperWidth(title);
        }
        long columns = app.terminalSize().first;
        long limit = (columns != 0 ? columns - 1 : std::numeric_limits<long>::max()) - 4;
        std::vector<std::pair<std::string, long>> pieces;
        if (!message.empty()) {
            for (auto line : php::Explode("\n", message)) {
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                for (auto& piece : splitStringByWidth(line, limit)) {
                    long length = console::helperWidth(piece) + 4;
                    width = std::max(width, length);
                    pieces.emplace_back(std::move(piece), length);
                }
            }
        }
        std::vector<std::string> lines;
        if (!e->isConsoleException() || verbose) {
            std::string file = php::Basename(replaceControlBytes(e->File));
            std::string header = fmt::format("In {} line {}:", file.empty() ? "n/a" : file,
                                             e->Line != 0 ? std::to_string(e->Line) : "n/a");
            lines.push_back(fmt::format("<comment>{}</comment>", shown(header)));
        }
        std::string bar = fmt::format("<error>{}</error>", std::string(std::max(0L, width), ' '));
        lines.push_back(bar);
        if (!title.empty()) {
            long pad = width - console::helperWidth(title);
            lines.push_back(fmt::format("<error>{}{}</error>", shown(title), std::string(std::max(0L, pad), ' ')));
        }
        for (const auto& [piece, length] : pieces)
            lines.push_back(
                fmt::format("<error>  {}  {}</error>", shown(piece), std::string(std::max(0L, width - length), ' ')));
        lines.push_back(bar);
        lines.push_back("");
        for (const auto& line : lines) (void)writer.Writeln(line, console::VerbosityQuiet);
        if (verbose) {
            (void)writer.Writeln("<comment>Exception trace:</comment>", console::VerbosityQuiet);
            (void)writer.Writeln(
                fmt::format("  at <info>{}:{}</info>", shown(e->File.empty() ? "n/a" : replaceControlBytes(e->File)),
                            e->Line != 0 ? std::to_string(e->Line) : "n/a"),
                console::VerbosityQuiet);
            (void)writer.Writeln("", console::VerbosityQuiet);
        }
    }
}

std::vector<std::string> splitStringByWidth(std::string_view text, long limit) {
    std::vector<std::string> pieces;
    if (limit >= 0 && std::string_view(text).find('\n') == std::string_view::npos &&
        console::helperWidth(text) <= limit && php::isValidUtf8(text))
        return {std::string(text)};  // fits whole: no walk
    if (!php::isValidUtf8(text)) {
        if (limit < 1) return {std::string(text)};
        for (std::size_t i = 0; i < text.size(); i += std::size_t(limit)) pieces.emplace_back(text.substr(i, limit));
        if (pieces.empty()) pieces.emplace_back();
        return pieces;
    }
    auto finish = [&](std::string line) {
        if (long(line.size()) < limit) line.append(std::size_t(limit - long(line.size())), ' ');
        pieces.push_back(std::move(line));
    };
    std::string line;
    std::size_t inBlock = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto ch = php::decodeUtf8(text, i);
        std::string_view c = text.substr(i, ch->length);
        i += ch->length;
        if (c != "\n") {
            if (console::helperWidth(line + std::string(c)) > limit) {
                finish(std::move(line));
                line = std::string(c);
            } else {
                line += c;
            }
        }
        if (++inBlock == 10000) {
            inBlock = 0;
            if (console::helperWidth(line) > limit) {
                finish(std::move(line));
                line.clear();
            }
        }
    }
    if (!pieces.empty()) {
        finish(std::move(line));
    } else {
        pieces.push_back(std::move(line));
    }
    return pieces;
}

}  // namespace ravlin::cli
