/*
 * Calls into the recording host are turned into short text lines that a test compares as a whole,
 * in the order they came in. The notifying and controlling overrides go through one mutex-guarded
 * list, which the test reads back as a copy while server threads may still be adding to it. The
 * status, output and latest-error queries return fixed answers built from their arguments and
 * leave no line, so they never disturb an expected list.
 */
#pragma once
// Stand-ins the route tests hand the server: a managed service whose status the test sets, and a Studio host that
// answers like the real one and remembers what it was asked.
#include <QStringList>

#include <functional>
#include <mutex>

#include "app/studio/host/StudioHost.h"
#include "app/services/Service.h"

namespace plix::apitest {

class QuietService : public Service {
public:
    using Service::Service;
    void start() override {}
    void stop() override {}
};

struct RecordingHost : StudioHost {
    std::mutex lock;
    QStringList calls;
    // Not covered by the mutex, so set or clear it only while no prompt request is under way.
    std::function<void(const QString&, const Json&)> onPrompt;

    void note(const QString& call) {
        std::lock_guard guard(lock);
        calls << call;
    }
    // Copies without clearing, so the list keeps growing through a test and a later check sees the
    // earlier calls too.
    QStringList taken() {
        std::lock_guard guard(lock);
        return calls;
    }
    void widgetConnected(const platform::http::WebSocketPtr&, const QString& site, StudioPower power) override {
        note("connected " + site + (power == StudioPower::window ? " with powers" : ""));
    }
    void widgetMessage(const platform::http::WebSocketPtr&, const std::string& text) override {
        note("message " + QString::fromStdString(text));
    }
    void widgetDisconnected(const platform::http::WebSocketPtr&) override { note("disconnected"); }
    bool ensureDevServer(const QString& site) override {
        note("ensure " + site);
        return true;
    }
    void receiveAIContext(const QString& site, const Json& context) override {
        note("context " + site + " " + QString::fromStdString(context.dump()));
    }
    void receiveAIContextDetails(const QString& site, const Json& error, const Json& request, const Json&) override {
        note("details " + site + " " + QString::fromStdString(error.dump()) + " " +
             QString::fromStdString(request.dump()));
    }
    void forwardCLIPrompt(const QString& site, const Json& payload) override {
        note("prompt " + site + " " + QString::fromStdString(payload["type"].get<std::string>()));
        // Runs after note() has let go of the lock, so the callback may itself call note() or
        // taken(); the mutex is not recursive.
        if (onPrompt) onPrompt(site, payload);
    }
    // An absent value is written as "none": site shop with code 0 and no reason gives "exit shop 0
    // none".
    void forwardCLIExit(const QString& site, std::optional<qint64> code, std::optional<QString> reason) override {
        note(
            QStringLiteral("exit %1 %2 %3").arg(site, code ? QString::number(*code) : "none", reason.value_or("none")));
    }
    void recordBadgeFailure(const QString& host, const QString& reason) override {
        note("badge " + host + " " + reason);
    }
    std::pair<std::optional<Json>, std::optional<Json>> latestSiteError(const QString& site) override {
        if (site != "blog") return {};
        return {Json{{"message", "boom"}}, Json{{"route", "/"}}};
    }
    Json processStatus(const QString& site) override { return Json{{"site", site.toStdString()}, {"app", "stopped"}}; }
    Json allProcessStatus() override { return Json::array({processStatus("blog")}); }
    std::optional<Json> controlProcess(const QString& site, const QString& process, bool start) override {
        // Noted before the name is checked, so a refused process leaves a line too.
        note(QStringLiteral("%1 %2 %3").arg(start ? "start" : "stop", process, site));
        static const QStringList known{"app", "dev", "vite", "tuln", "queue"};
        if (!known.contains(process)) return std::nullopt;
        return Json{{"site", site.toStdString()}, {process.toStdString(), start ? "running" : "stopped"}};
    }
    // Echoes the requested line count as the only output line: app with 50 gives {"app":["50"]}.
    Json processOutput(const QString&, const QString& process, int lines) override {
        return Json{{process.toStdString(), Json::array({std::to_string(lines)})}};
    }
    void broadcastSiteInfo() override { note("broadcast"); }
};

}  // namespace plix::apitest
