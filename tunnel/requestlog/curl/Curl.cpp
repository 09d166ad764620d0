/*
 * Turns a raw HTTP request text into a curl command line. FromRaw bounds the size, ParseRequest
 * hands the text to the psr7 parser, and Format writes the URL, user agent, headers, method and
 * body through commandLine, which wraps long lines. Request text reaches the command through
 * escapeShellArgument, except for a method name made of plain characters, which goes in bare.
 */
#include "tunnel/requestlog/curl/Curl.h"

#include "tunnel/php/psr7/Ascii.h"

namespace ravlin::curl {

namespace {

class commandLine {
public:
    void add(std::string_view part) {
        text_ += ' ';
        // Parts are not split, so a line breaks before the part that would pass 100. An
        // 11-character URL leaves lineLength_ at 17; a 93-character header then makes 110 and
        // starts a new line.
        if (lineLength_ + part.size() > 100) {
            text_ += "\\\n  ";
            lineLength_ = 0;
        }
        text_ += part;
        lineLength_ += part.size() + 2;
    }
    std::string take() { return std::move(text_); }

private:
    std::string text_ = "curl";
    std::size_t lineLength_ = 4;
};

bool plainMethod(std::string_view method) {
    if (method.empty()) return false;
    for (char c : method) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string escapeShellArgument(std::string_view text) {
    if (text.empty()) return "\"\"";
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            // Closes the quoted run, adds an escaped quote and opens a new run, since a backslash
            // has no effect inside single quotes: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::expected<ParsedRequest, Exception> ParseRequest(std::string_view raw) { return psr7::ParseRequest(raw); }

std::string Format(const ParsedRequest& request) {
    commandLine command;
    const psr7::URI& uri = request.URI();
    std::string url = uri.String();
    if (!uri.Fragment().empty()) url.resize(url.size() - uri.Fragment().size() - 1);
    command.add(escapeShellArgument(url));

    const std::string& method = request.Method();
    if (method == "HEAD") command.add("--head ");
    for (const psr7::Header& h : request.Headers()) {
        if (psr7::ASCIIToLower(h.Name) == "user-agent" && !h.Values.empty()) {
            command.add("-A " + escapeShellArgument(h.Values.front()));
            break;
        }
    }
    // Zero bytes can't stand in an argument; the rest of the body goes as it is.
    std::string body;
    const std::string& rawBody = request.Body();
    // A body of just "0" counts as none, as in PHP's truth test. A body of zero bytes alone does
    // count and ends as -d "".
    bool hasBody = !rawBody.empty() && rawBody != "0";
    if (hasBody)
        for (char c : rawBody)
            if (c != '\0') body += c;
    // Without -G, curl would turn a GET that has data into a POST.
    if (method == "GET" && hasBody) command.add("-G ");
    for (const psr7::Header& h : request.Headers()) {
        std::string lower = psr7::ASCIIToLower(h.Name);
        if (lower == "user-agent") continue;
        // curl derives this Host from the URL. The comparison is exact, so "H" or "h:443" for host
        // h is still written.
        if (lower == "host" && !h.Values.empty() && h.Values.front() == uri.Host()) continue;
        for (const std::string& value : h.Values) command.add("-H " + escapeShellArgument(h.Name + ": " + value));
    }
    if (method != "GET" && method != "HEAD")
        command.add("-X " + (plainMethod(method) ? method : escapeShellArgument(method)));
    if (hasBody) {
        // curl reads a file for data that starts with "@"; --data-raw sends such a body as it stands.
        command.add((body.starts_with('@') ? "--data-raw " : "-d ") + escapeShellArgument(body));
    }
    return command.take();
}

std::string FromRaw(std::string_view raw) {
    if (raw.size() > maxRawSize) return {};
    auto parsed = ParseRequest(raw);
    if (!parsed) return {};
    return Format(*parsed);
}

}  // namespace ravlin::curl
