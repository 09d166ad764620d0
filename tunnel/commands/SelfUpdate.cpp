#include "tunnel/commands/SelfUpdate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "tunnel/commands/selfupdate/Updater.h"
#include "tunnel/config/files/Config.h"
#include "tunnel/php/core/Json.h"

namespace ravlin::commands {

namespace {

std::string runningVersion(Command& c) { return php::ToString(c.config("app.version", php::Value("4.6.0"))); }

std::string setting(Command& c, const char* name) { return c.RT->Getenv(name).value_or(""); }

std::expected<selfupdate::Updater, selfupdate::Error> updater(Command& c) {
    return selfupdate::New(setting(c, "RAVLIN_UPDATE_URL"), runningVersion(c), setting(c, "RAVLIN_UPDATE_PUBLIC_KEY"));
}

struct notice {
    std::string updated, from, available;
};

void writeNotice(const std::string& path, const notice& n) {
    php::Object members;
    if (!n.updated.empty()) members.Set("updated", php::Value(n.updated));
    if (!n.from.empty()) members.Set("from", php::Value(n.from));
    if (!n.available.empty()) members.Set("available", php::Value(n.available));
    auto encoded = php::JSONEncode(php::Value(std::move(members)), 0);
    if (!encoded) return;
    std::string folder = path.substr(0, path.rfind('/'));
    ::mkdir(folder.c_str(), 0755);
    (void)config::writeFile(path, *encoded, 0644);
}

}  // namespace

std::string updateNoticePath(Command& c) {
    for (const char* name : {"HOME", "USERPROFILE"})
        if (auto home = c.RT->Server(name); home && !home->empty()) return *home + "/.ravlin/update.json";
    return "";
}

std::pair<int, Result> SelfUpdate(Command& c) {
    std::string running = runningVersion(c);
    auto u = updater(c);
    if (!u) {
        c.line(u.error().message, "error");
        return {1, std::nullopt};
    }
    c.line("Checking for a new version...", "info");
    auto latest = u->Latest();
    if (!latest) {
        c.line(latest.error().message, "error");
        return {1, std::nullopt};
    }
    if (selfupdate::compare(*latest, running) <= 0) {
        c.line("You have the latest version installed.", "info");
        return {0, std::nullopt};
    }
    if (truthy(c.In->Option("check"))) {
        c.line("Version " + *latest + " is available. Run ravlin self-update to install it.", "comment");
        return {0, std::nullopt};
    }
    auto executable = selfupdate::Executable();
    if (!executable) {
        c.line(executable.error().message, "error");
        return {1, std::nullopt};
    }
    c.line("Downloading version " + *latest + "...", "comment");
    auto bytes = u->Download(*latest);
    if (!bytes) {
        c.line(bytes.error().message, "error");
        return {1, std::nullopt};
    }
    if (auto e = selfupdate::Install(*executable, *bytes, *latest)) {
        if (e->notWritable)
            c.line("Ravlin can't replace " + *executable + ". Run it again with sudo: sudo ravlin self-update",
                   "error");
        else
            c.line(e->message, "error");
        return {1, std::nullopt};
    }
    c.line("Updated from version " + running + " to " + *latest + ".", "info");
    return {0, std::nullopt};
}

namespace {

// The last background update; never destroyed, so a process may end while one runs.
std::shared_future<void>& backgroundUpdate() {
    static auto* update = new std::shared_future<void>;
    return *update;
}

}  // namespace

void AwaitAutoUpdate() {
    std::shared_future<void> update = backgroundUpdate();
    if (update.valid()) update.wait();
}

void AutoUpdate(Command& c) {
    if (autoUpdateSetting != "on" || !setting(c, "RAVLIN_DISABLE_AUTOUPDATE").empty()) return;
    std::string running = runningVersion(c);
    std::string path = updateNoticePath(c);
    if (!path.empty()) {
        auto text = config::readFile(path);
        auto decoded = text ? php::JSONDecodeAssoc(*text) : std::nullopt;
        if (decoded && decoded->isArray()) {
            const php::Object& n = decoded->asObject();
            auto member = [&](const char* key) {
                php::Value v = n.Value(key);
                return v.isString() ? v.asString() : std::string();
            };
            if (member("updated") == running) {
                c.render("<div class='ml-3 px-2 text-green-600 bg-green-100'>Ravlin updated itself from " +
                         member("from") + " to " + running + ".</div>");
                ::unlink(path.c_str());
            } else if (!member("available").empty() && selfupdate::compare(member("available"), running) > 0) {
                c.render("<div class='ml-3 px-2 text-orange-600 bg-orange-100'>Ravlin " + member("available") +
                         " is available, but Ravlin can't update itself here. Run <span class='font-bold'>sudo "
                         "ravlin self-update</span> to install it.</div>");
            }
        }
    }
    auto executable = selfupdate::Executable();
    if (!executable) return;
    auto u = updater(c);
    if (!u) return;
    auto finished = std::make_shared<std::promise<void>>();
    backgroundUpdate() = finished->get_future().share();
    std::thread([u = *u, exe = *executable, running, path, finished] {
        struct Signal {
            std::shared_ptr<std::promise<void>> promise;
            ~Signal() { promise->set_value(); }
        } signal{finished};
        auto result = u.Auto(exe, running);
        notice n;
        if (!result.version.empty() && !result.error)
            n = {result.version, running, ""};
        else if (!result.version.empty() && result.error && result.error->notWritable)
            n = {"", "", result.version};
        else
            return;
        if (!path.empty()) writeNotice(path, n);
    }).detach();
}

}  // namespace ravlin::commands
