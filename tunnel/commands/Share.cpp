#include "tunnel/commands/Share.h"

#include <unistd.h>

#include <thread>

#include "tunnel/commands/Account.h"
#include "tunnel/commands/CatchAll.h"
#include "tunnel/commands/Entry.h"
#include "tunnel/commands/SelfUpdate.h"
#include "tunnel/commands/ServerSetup.h"
#include "tunnel/commands/Sites.h"
#include "tunnel/commands/qrcode/QRCode.h"
#include "tunnel/commands/str/Str.h"
#include "tunnel/console/screen/Table.h"
#include "tunnel/requestlog/plugins/Files.h"

namespace ravlin::commands {

namespace {

// The names by which a container reaches the machine it runs on.
constexpr std::string_view hostGatewayNames[] = {"host.docker.internal", "host.containers.internal"};

void verbose(Command& c, const std::string& text) {
    (void)console::Info(c.RT->Termwind, text, false, console::VerbosityVerbose);
}

void banner(Command& c) {
    (void)c.RT->Termwind.Clear();
    c.render(std::string(brandHeader));
    AutoUpdate(c);
}

std::string redBlock(const std::string& text) {
    return "<div class='ml-3 px-2 text-red-600 bg-red-100'>" + text + "</div>";
}

// Prints the QR code of the text at normal verbosity; an encoder error becomes the command's error.
Result printQR(Command& c, const std::string& text) {
    auto qr = qrcode::Render(text);
    if (!qr) return Exception{std::string(qrcode::dataExceptionClass), qr.error().Message};
    (void)c.Out->Writeln(*qr, console::OutputRaw | console::VerbosityNormal);
    return std::nullopt;
}

// The token, and whether the share may go on; a failed set-up ends the process.
std::string tokenFor(Command& c, bool lan) {
    auto [auth, given] = c.option("auth");
    php::Value token = given ? php::Value(auth) : c.config("ravlin.auth_token", php::Value(""));
    if (!lan) {
        if (!ensureRavlinSetup(c, token)) c.RT->ExitNow(1);
        if (!given) token = c.config("ravlin.auth_token", php::Value(""));
    }
    return php::ToString(token);
}

// The tunnel server's host and port as the PHP parameters of the command file's lines.
Result chooseServer(Command& c, app::ShareSettings& settings, const std::string& file, std::int64_t hostLine) {
    auto [hostValue, hostErr] = serverHost(c);
    if (hostErr) return hostErr;
    auto [host, hostTypeErr] = hostParameter(hostValue, file, hostLine);
    if (hostTypeErr) return hostTypeErr;
    auto [portValue, portErr] = serverPort(c);
    if (portErr) return portErr;
    auto [port, portTypeErr] = portParameter(portValue, file, hostLine + 1);
    if (portTypeErr) return portTypeErr;
    settings.Host = host;
    settings.Port = int(port);
    return std::nullopt;
}

[[noreturn]] void waitForEver() {
    for (;;) ::pause();
}

struct sharing {
    Command& c;
    sites detector;
    std::string viteHotFile;

    explicit sharing(Command& command) : c(command), detector(command) {}

    Result share();
};

Result sharing::share() {
    detector.loadConfigurationFiles();
    banner(c);
    auto [lan, lanError] = lanSetting();
    if (lanError) return lanError;

    std::string token = tokenFor(c, lan.on);

    auto skipped = app::SkippedCustomPlugins(*c.RT->Config, plugins::HomeDirectory(c.RT->Server));
    if (!skipped.empty()) {
        std::string names;
        for (const auto& s : skipped) names += (names.empty() ? "" : ", ") + s;
        c.render(
            "<div class='ml-3 px-2 text-orange-600 bg-orange-100'>Custom request plugins can't run in this "
            "version of Ravlin and are skipped: " +
            names + "</div>");
    }

    auto [basicAuth, basicAuthGiven] = c.option("basicAuth");
    auto magicAuth = magicAuthValue(c);
    verbose(c, "Ravlin version v" + php::ToString(c.config("app.version")));
    verbose(c, "Using auth token: " + maskToken(token));
    verbose(c, "Using basic auth: " + maskBasicAuth(basicAuth));
    if (magicAuth)
        verbose(c, "Using magic auth: " + (magicAuth->empty() || *magicAuth == "0" ? "any email" : *magicAuth));

    std::string host = php::ToString(c.In->Argument("host"));
    for (auto name : hostGatewayNames)
        if (host.find(name) != std::string::npos) c.RT->Config->Set("ravlin.dns", php::Value(true));
    php::Value dns = c.In->Option("dns");
    if (!dns.isNull()) c.RT->Config->Set("ravlin.dns", truthy(dns) ? dns : php::Value(true));

    std::optional<std::string> domain;
    if (php::Value d = c.In->Option("domain"); !d.isNull()) {
        domain = php::ToString(d);
    } else if (c.In->Option("server").isNull()) {
        if (php::Value d = c.config("ravlin.default_domain"); !d.isNull()) domain = php::ToString(d);
    }

    std::vector<std::string> subdomains;
    if (auto [list, given] = c.option("subdomain"); given) {
        for (std::size_t start = 0;;) {
            std::size_t comma = list.find(',', start);
            subdomains.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        verbose(c, "Trying to use custom subdomain " + subdomains.front());
    } else {
        subdomains.push_back(subdomainFromHost(host));
        verbose(c, "Trying to use custom subdomain: " + subdomains.front());
    }
    if (domain && truthy(php::Value(*domain))) verbose(c, "Using custom domain " + *domain);

    bool wantQR = truthy(c.In->Option("qr-code")) || truthy(c.In->Option("qr"));
    if (wantQR && !lan.on) {
        std::string qrHost;
        if (domain) {
            qrHost = *domain;
        } else {
            auto [serverHostValue, err] = serverHost(c);
            if (err) return err;
            qrHost = php::ToString(serverHostValue);
        }
        if (auto err = printQR(c, "https://" + subdomains.front() + "." + qrHost)) return err;
    }

    // A site whose folder's links do not resolve gives the empty text: no folder, no hot file from it.
    if (auto sitePath = detector.detectSharedSitePathFromHostname(host);
        sitePath && !sitePath->empty() && viteHotFile.empty())
        viteHotFile = *sitePath + "/public/hot";

    app::ShareSettings settings;
    if (!lan.on)
        if (auto err = chooseServer(c, settings, "ShareCommand.php", 112)) return err;
    if (basicAuthGiven) settings.BasicAuth = basicAuth;
    settings.Auth = token;
    settings.MagicAuth = magicAuth;
    settings.PreventCORS = truthy(c.In->Option("prevent-cors"));
    settings.ViteHotFile = viteHotFile;
    settings.LAN = lan.on;
    auto tunnel = c.RT->CreateClient(settings);
    if (!tunnel) return tunnel.error();

    if (lan.on) {
        std::expected<std::string, std::string> url;
        (*tunnel)->Run([&] { url = (*tunnel)->Client->ShareLAN(host, subdomains.front(), lan.port); });
        if (!url) {
            c.render(redBlock("Could not share on the local network: " + url.error()));
            c.RT->ExitNow(1);
        }
        if (wantQR)
            if (auto err = printQR(c, *url)) return err;
    } else {
        (*tunnel)->Run([&] { (*tunnel)->Client->Share(host, subdomains, domain); });
    }
    waitForEver();
}

}  // namespace

std::pair<lanChoice, Result> lanSetting() {
    if (!lanOption) return {{0, false}, std::nullopt};
    if (lanOption->empty()) return {{0, true}, std::nullopt};
    const std::string& v = *lanOption;
    bool digits = v.size() <= 5 && v.find_first_not_of("0123456789") == std::string::npos;
    int port = digits ? std::stoi(v) : 0;
    if (port < 1 || port > 65535)
        return {{}, Exception{"InvalidArgumentException", "The --lan option takes a port number, like --lan=8080."}};
    return {{port, true}, std::nullopt};
}

std::optional<std::string> magicAuthValue(Command& c) {
    if (!c.In->HasParameterOption({"--magic-auth"})) return std::nullopt;
    php::Value v = c.In->Option("magic-auth");
    return v.isNull() ? "" : php::ToString(v);
}

std::string subdomainFromHost(const std::string& host) {
    std::string name = str::BeforeLast(host, ".");
    for (std::string_view scheme : {"https://", "http://"})
        for (std::size_t at; (at = name.find(scheme)) != std::string::npos;) name.erase(at, scheme.size());
    return str::Slug(str::BeforeLast(name, ":"));
}

std::pair<int, Result> portArgument(const php::Value& value) {
    auto [port, err] = portParameter(value, "SharePortCommand.php", 35);
    if (!err) return {int(port), std::nullopt};
    using K = php::Value::Kind;
    std::string type = value.kind() == K::null       ? "null"
                       : value.kind() == K::boolean  ? "bool"
                       : value.kind() == K::integer  ? "int"
                       : value.kind() == K::floating ? "float"
                       : value.kind() == K::string   ? "string"
                                                     : "array";
    return {0, Exception{"TypeError",
                         "Ravlin\\Client\\Factory::sharePort(): Argument #1 ($port) must be of type int, " + type +
                             " given, called in app/Commands/SharePortCommand.php on line 35",
                         "Factory.php", 154}};
}

void applyProjectSettings(Input& input, const std::function<php::Value(const std::string&)>& config,
                          const std::string& siteName, const std::string& defaultHost) {
    php::Value localURL = config("ravlin.local_url");
    input.SetArgument("host", localURL.isNull() ? php::Value(defaultHost) : localURL);
    if (!truthy(input.Option("subdomain"))) {
        php::Value subdomain = config("ravlin.subdomain");
        if (truthy(subdomain)) {
            input.SetOption("subdomain", subdomain);
        } else {
            std::string dashed = siteName;
            for (char& ch : dashed)
                if (ch == '.') ch = '-';
            input.SetOption("subdomain", php::Value(dashed));
        }
    }
    if (!truthy(input.Option("basicAuth"))) {
        php::Value user = config("ravlin.basic_auth.username"), password = config("ravlin.basic_auth.password");
        if (truthy(user) && truthy(password))
            input.SetOption("basicAuth", php::Value(php::ToString(user) + ":" + php::ToString(password)));
    }
}

std::string maskBasicAuth(const std::string& text) {
    std::size_t colon = text.find(':');
    if (colon == std::string::npos) return text;
    return text.substr(0, colon + 1) + "********";
}

Result Share(Command& c) { return sharing(c).share(); }

Result ShareCwd(Command& c) {
    sharing s(c);
    s.detector.loadConfigurationFiles();
    std::string site = s.detector.detectSharedSiteNameFromCwd();
    std::string name = site + "." + s.detector.detectTld();
    std::string defaultHost = s.detector.detectProtocol(name) + name;
    applyProjectSettings(
        *c.In, [&](const std::string& key) { return c.config(key); }, site, defaultHost);
    if (s.viteHotFile.empty()) s.viteHotFile = app::Cwd() + "/public/hot";
    return s.share();
}

Result CatchAll(Command& c) {
    auto listener = listenCatchAll();
    if (!listener) return Error(listener.error());
    std::thread([fd = listener->fd] { serveCatchAll(fd); }).detach();
    verbose(c, "Catch-All Server is listening on http://" + listener->address);
    c.In->SetArgument("host", php::Value("http://" + listener->address));
    return Share(c);
}

Result SharePort(Command& c) {
    banner(c);
    auto [lan, lanError] = lanSetting();
    if (lanError) return lanError;
    if (lan.on) {
        app::ShareSettings settings;
        settings.LAN = true;
        auto tunnel = c.RT->CreateClient(settings);
        if (!tunnel) return tunnel.error();
        auto [port, err] = portArgument(c.In->Argument("port"));
        if (err) return err;
        std::expected<std::string, std::string> url;
        (*tunnel)->Run([&] { url = (*tunnel)->Client->SharePortLAN(port, lan.port); });
        if (!url) {
            c.render(redBlock("Could not share on the local network: " + url.error()));
            c.RT->ExitNow(1);
        }
        waitForEver();
    }
    std::string token = tokenFor(c, false);
    app::ShareSettings settings;
    if (auto err = chooseServer(c, settings, "SharePortCommand.php", 31)) return err;
    settings.Auth = token;
    auto tunnel = c.RT->CreateClient(settings);
    if (!tunnel) return tunnel.error();
    auto [port, err] = portArgument(c.In->Argument("port"));
    if (err) return err;
    (*tunnel)->Run([&] { (*tunnel)->Client->SharePort(port); });
    waitForEver();
}

}  // namespace ravlin::commands
