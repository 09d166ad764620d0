/*
 * Builds the dashboard's HTML, looks up the embedded files and holds the Server handlers that
 * serve pages or act through the tunnel. The main page gets its data as JSON in an attribute, with
 * the script and stylesheet URLs that buildFile finds among the embedded files. Requests for files
 * go through publicFile, which normalises the path and then searches the embedded list, not the
 * disk. A handler returns a complete HTTP response text, or nullopt when it has no answer to give;
 * Server::handle then closes the connection without sending anything.
 */
#include "tunnel/requestlog/dashboard/Pages.h"

#include <algorithm>
#include <vector>

#include "tunnel/php/core/Json.h"
#include "tunnel/php/core/Strings.h"
#include "tunnel/php/psr7/Message.h"
#include "tunnel/requestlog/dashboard/Server.h"

namespace ravlin::dashboard {

namespace {

// Goes into the login page's href without escaping, so it must not contain quotes or markup.
const char* const productSite = "https://ravlin.dev";

// A slash-separated path with repeated slashes collapsed, "." and ".." resolved and no trailing slash.
std::string cleanPath(std::string_view path) {
    bool rooted = path.starts_with('/');
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The condition is <= so that the last segment gets its turn: there slash is set to the size
    // and start moves one past it, which ends the loop.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = path.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") continue;
        // Removes the segment before it. With none left, a rooted path drops the ".." and a
        // relative one keeps it: "/../x" gives "/x", while "public/../../x" gives "../x".
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!rooted)
                parts.emplace_back("..");
            continue;
        }
        parts.emplace_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    // A relative path that cancels itself out, such as "a/..", is written as ".".
    return out.empty() ? "." : out;
}

}  // namespace

std::string escape(std::string_view text) { return php::HTMLSpecialChars(text); }

// The last dot must come after the last slash, so "a.b/c" has no extension. The comparison is
// case-sensitive, and an extension outside the table gives an empty type.
std::string contentTypeOf(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    std::string_view ext = path.substr(dot);
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".css", "text/css"},
        {".html", "text/html"},
        {".ico", "image/vnd.microsoft.icon"},
        {".js", "application/javascript"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ttf", "font/sfnt"},
    };
    for (const auto& [e, type] : types)
        if (e == ext) return std::string(type);
    return {};
}

// Finds the application's entry file, whose name starts with "index-" and ends with the extension.
// An embedded "index-a1.js" gives "/files/build/internal-dashboard/assets/index-a1.js"; with no
// match the result is the bare folder URL. The collected names are views into the embedded paths,
// so files must outlive the call.
std::string buildFile(std::string_view extension, std::span<const EmbeddedFile> files) {
    std::string prefix = std::string(assetsFolder) + "/";
    std::vector<std::string_view> names;
    for (const EmbeddedFile& f : files) {
        if (!f.path.starts_with(prefix)) continue;
        std::string_view name = f.path.substr(prefix.size());
        // Files in subfolders of the assets folder are passed over.
        if (name.find('/') == std::string_view::npos) names.push_back(name);
    }
    // With several matches the first by name wins, whatever order the embedded list has.
    std::sort(names.begin(), names.end());
    for (std::string_view name : names)
        if (name.starts_with("index-") && name.ends_with(extension)) return std::string(assetsURL) + std::string(name);
    return std::string(assetsURL);
}

// The requested path is joined to "public/" before cleaning, so that ".." segments are resolved
// first and the result is judged after. "img/../a.css" becomes "public/a.css" and can be found;
// "../x" becomes "x" and is turned down.
PublicFile publicFile(std::string_view path, std::span<const EmbeddedFile> files) {
    std::string cleaned = cleanPath("public/" + std::string(path));
    // The bare folder name "public" has 6 characters, so an empty path ends here as well.
    if (cleaned.size() <= 6 || !cleaned.starts_with("public/")) return {};
    for (const EmbeddedFile& f : files)
        if (f.path == cleaned) return {std::string(f.content), contentTypeOf(cleaned), true};
    return {};
}

std::string DashboardPage(const php::Value& data, std::string_view scriptURL, std::string_view stylesheetURL,
                          std::string_view secret) {
    auto json = php::JSONEncode(data, php::jsonHexTag | php::jsonHexAmp | php::jsonHexApos | php::jsonHexQuot);
    const std::string favicon = "/files/build/internal-dashboard/img/favicon/";
    std::string out;
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n";
    out += "    <meta charset=\"UTF-8\">\n";
    out += "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n";
    out += "    <title>Ravlin Dashboard</title>\n";
    out += "    <link rel=\"apple-touch-icon\" sizes=\"180x180\" href=\"" + favicon + "apple-touch-icon.png\">\n";
    out += "    <link rel=\"icon\" type=\"image/png\" sizes=\"32x32\" href=\"" + favicon + "favicon-32x32.png\">\n";
    out += "    <link rel=\"icon\" type=\"image/png\" sizes=\"16x16\" href=\"" + favicon + "favicon-16x16.png\">\n";
    out += "    <link rel=\"stylesheet\" href=\"" + escape(stylesheetURL) + "\">\n";
    out += "</head>\n<body>\n";
    // If encoding fails, data-page is left empty and the page is still served.
    out += "    <div id=\"internalDashboard\" data-page='" + (json ? *json : std::string()) + "' data-secret=\"" +
           escape(secret) + "\"></div>\n";
    out += "    <script src=\"" + escape(scriptURL) + "\"></script>\n";
    out += "</body>\n</html>\n";
    return out;
}

std::string MagicLoginPage(const std::optional<std::string>& error, const std::string& redirectURL) {
    std::string errorBlock;
    // An empty message and "0" count as no error, as in PHP's truth test.
    if (error && !error->empty() && *error != "0")
        errorBlock = "            <div class=\"error\">" + escape(*error) + "</div>\n";
    // The page is joined from raw string pieces. The two values that come from the caller, the
    // error text and the redirect URL, pass through escape. The form posts the redirect URL back
    // in a hidden field next to the address.
    return R"(<!DOCTYPE html>
<html lang="en">
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <title>Access Required - Ravlin</title>
    <link rel="preconnect" href="https://fonts.bunny.net">
    <link href="https://fonts.bunny.net/css?family=inter:400,500,600,700" rel="stylesheet">
    <style>
        * { box-sizing: border-box; margin: 0; padding: 0; }
        body { font-family: 'Inter', sans-serif; background: #f4f4f5; min-height: 100vh; display: flex;
               align-items: center; justify-content: center; padding: 20px; color: #18181b; }
        .card { background: #fff; border-radius: 12px; padding: 40px; width: 100%; max-width: 420px;
                box-shadow: 0 1px 3px rgba(0, 0, 0, 0.08), 0 8px 24px rgba(0, 0, 0, 0.06); }
        .brand { display: flex; align-items: center; gap: 10px; margin-bottom: 28px; font-weight: 700; font-size: 20px; }
        .brand svg { width: 32px; height: 32px; }
        h1 { font-size: 22px; font-weight: 600; margin-bottom: 8px; }
        p { color: #52525b; font-size: 15px; margin-bottom: 24px; }
        .error { background: #fef2f2; color: #b91c1c; border-radius: 8px; padding: 12px 14px; font-size: 14px;
                 margin-bottom: 20px; }
        label { display: block; font-size: 14px; font-weight: 500; margin-bottom: 6px; }
        input[type=email] { width: 100%; padding: 11px 14px; font: inherit; font-size: 15px; border: 1px solid #d4d4d8;
                            border-radius: 8px; outline: none; margin-bottom: 20px; }
        input[type=email]:focus { border-color: #DE4E78; box-shadow: 0 0 0 3px rgba(222, 78, 120, 0.25); }
        button { width: 100%; padding: 12px; font: inherit; font-weight: 600; color: #fff; background: #DE4E78;
                 border: 0; border-radius: 8px; cursor: pointer; }
        button:hover { background: #c43d65; }
        footer { margin-top: 24px; text-align: center; font-size: 13px; color: #71717a; }
        footer a { color: #DE4E78; text-decoration: none; font-weight: 500; }
    </style>
</head>
<body>
    <div class="card">
        <div class="brand">
            <svg viewBox="0 0 32 32" aria-hidden="true"><rect width="32" height="32" rx="8" fill="#DE4E78"/><path d="M10 23V9h7a4.5 4.5 0 0 1 0 9h-7m7 0 5 5" fill="none" stroke="#fff" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"/></svg>
            <span>Ravlin</span>
        </div>
        <h1>Access Required</h1>
        <p>Enter your email address to continue to this site.</p>
)" + errorBlock +
           R"(        <form method="POST" action="/__ravlin_magic_login">
            <label for="email">Email Address</label>
            <input type="email" id="email" name="email" required autofocus placeholder="you@example.com">
            <input type="hidden" name="redirect_url" value=")" +
           escape(redirectURL) + R"(">
            <button type="submit">Continue</button>
        </form>
        <footer>Protected by <a href=")" +
           productSite + R"(">Ravlin</a></footer>
    </div>
</body>
</html>
)";
}

// ---- the handlers that serve pages and act through the tunnel ----

Server::Answer Server::dashboardPage(const quandorRequest&) {
    // A missing Config callback means default settings, so the page can be built without one.
    PageConfig config = options_.Config ? options_.Config() : PageConfig{};
    php::Object data{{"user", options_.State->User()},
                     {"subdomains",
                      [&] {
                          php::List urls;
                          for (const std::string& u : options_.State->Subdomains()) urls.push_back(u);
                          return php::Value(std::move(urls));
                      }()},
                     {"max_logs", config.MaxLogs},
                     {"local_url", options_.State->LocalURL()},
                     {"platform_url", config.PlatformURL}};
    // This is where the per-run secret reaches the application, which is why the route to this
    // page does not ask for it.
    return respondHTML(DashboardPage(std::move(data), buildFile(".js"), buildFile(".css"), secret_));
}

Server::Answer Server::files(const quandorRequest& r) {
    // A missing path becomes an empty string, which publicFile does not find, so the answer is
    // 404. A path that is a list or object gives nullopt.
    auto path = stringValue(r.input("path"));
    if (!path) return std::nullopt;
    PublicFile file = publicFile(*path);
    if (!file.found) {
        auto out = psr7::NewResponse(404, {{"Content-Type", {"text/html"}}}, "File not found");
        return out ? out->String() : std::string();
    }
    auto out = psr7::NewResponse(200, {{"Content-Type", {file.contentType}}}, std::move(file.content));
    return out ? out->String() : std::string();
}

// The url is required and must be a single value, while a missing subdomain is passed on as an
// empty string. No callback and a callback without a result give the same 500.
Server::Answer Server::createTunnel(const quandorRequest& r) {
    auto url = strictInput(r, "url");
    if (!url) return std::nullopt;
    auto subdomain = stringValue(r.input("subdomain"));
    if (!subdomain) return std::nullopt;
    std::optional<php::Object> created = options_.CreateTunnel ? options_.CreateTunnel(*url, *subdomain) : std::nullopt;
    if (!created) return status(500);
    return respondJSON(std::move(*created), 200);
}

Server::Answer Server::replay(const quandorRequest& r) {
    auto id = strictInput(r, "log");
    if (!id) return std::nullopt;
    // The result has two levels: an empty outer value means that the lookup failed, and an empty
    // inner one that no record has this id. The second case alone is answered with 404.
    auto found = options_.Logger->Find(*id);
    if (!found) return std::nullopt;
    if (!*found) return status(404);
    requestlog::Request& record = **found;
    // RefreshID and Replay report failure by a result that tests true. The text is built after
    // RefreshID, so that any change it makes to record.parsed is in what gets replayed.
    if (record.RefreshID()) return std::nullopt;
    auto raw = record.parsed.String();
    if (!raw || !options_.Replay || options_.Replay(*raw)) return std::nullopt;
    return status(200);
}

// Writes the edited fields as a raw request and has the logger parse it, so that it meets the same
// rules as a logged one. Method PUT, uri /a, headers {"X-A": "1"} and body b give "PUT /a
// HTTP/1.1", the line "X-A: 1", a blank line and then b.
Server::Answer Server::replayModified(const quandorRequest& r) {
    php::Object params = r.all();
    const php::Value *method = params.Get("method"), *uri = params.Get("uri"), *headers = params.Get("headers"),
                     *body = params.Get("body");
    // All four keys must be present, though a value such as the body may be an empty string.
    if (!method || !uri || !headers || !body) return std::nullopt;
    auto methodText = stringValue(method), uriText = stringValue(uri), bodyText = stringValue(body);
    if (!methodText || !uriText || !bodyText) return std::nullopt;
    std::string raw = *methodText + " " + *uriText + " HTTP/1.1\r\n";
    // Appends one header line, or returns false when the value is itself a list or object; the
    // whole request is then given up.
    auto line = [&](const std::string& name, const php::Value& value) {
        auto text = stringValue(&value);
        if (!text) return false;
        raw += name + ": " + *text + "\r\n";
        return true;
    };
    if (headers->isArray()) {
        const php::Object& h = headers->asObject();
        for (const std::string& name : h.keys())
            if (!line(name, *h.Get(name))) return std::nullopt;
    } else if (headers->isList()) {
        const php::List& h = headers->asList();
        for (std::size_t i = 0; i < h.size(); ++i)
            if (!line(std::to_string(i), h[i])) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // The blank line is written even when there are no headers, since the parser requires the
    // delimiter.
    raw += "\r\n" + *bodyText;
    auto record = options_.Logger->Parse(raw);
    if (!record || record->RefreshID()) return std::nullopt;
    auto text = record->parsed.String();
    if (!text || !options_.Replay || options_.Replay(*text)) return std::nullopt;
    return status(200);
}

}  // namespace ravlin::dashboard
