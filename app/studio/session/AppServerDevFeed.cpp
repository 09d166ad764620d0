// The dev panel of a site served by a compiled Go or Rust app: the app server's process shown as the one process
// "app" with the dev stack's messages, its start and stop from the panel, and the guidance its agent prompts carry.
// The manager's change notices are coalesced for 0.1 s, so a build printing thousands of lines sends few messages.
#include "app/studio/session/DevStack.h"
#include "app/studio/session/DevtoolsSession.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <mutex>

#include "app/base/DefaultNotificationCenter.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/host/BrowserSocketFrames.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

using Json = platform::json::Value;
using State = DevProcessSession::State;
using Socket = DevStack::Socket;

// The delay runs from the first notice of a burst, not from the last, so a process that never
// stops printing still reaches the pages about ten times a second.
constexpr std::chrono::milliseconds flushDelay{100};

// The site's app-server session, looked up on the manager's queue.
std::shared_ptr<DevProcessSession> existingAppSession(AppServerManager& manager, const QString& site) {
    // A caller already on the manager's queue asks directly, since waiting there for a block on
    // the same queue would hold up the very queue that has to run it.
    if (manager.queue().isCurrent()) return manager.existingSession(site);
    struct Box {
        std::mutex lock;
        std::shared_ptr<DevProcessSession> found;
    };
    // The caller and the block share ownership of the box, so it stays valid for whichever of them
    // finishes last. The lock covers the case where the block writes while the caller, done
    // waiting, reads.
    auto box = std::make_shared<Box>();
    std::weak_ptr<AppServerManager> weak = manager.weak_from_this();
    // The wait is limited to ten seconds. If the block has not stored a session by then, the
    // caller gets null, which the rest of the code treats like a site without a session.
    manager.queue().syncFor(
        [box, weak, site] {
            auto self = weak.lock();
            if (!self) return;
            auto found = self->existingSession(site);
            std::lock_guard guard(box->lock);
            box->found = std::move(found);
        },
        std::chrono::seconds(10));
    std::lock_guard guard(box->lock);
    return box->found;
}

// Only the lookup goes through the manager's queue; the snapshot itself is taken on the calling
// thread. Empty means there is no session, which differs from a session whose state is stopped.
std::optional<DevProcessSession::Snapshot> readSnapshot(AppServerManager& manager, const QString& site) {
    auto session = existingAppSession(manager, site);
    if (!session) return std::nullopt;
    return session->snapshot();
}

// The panel knows fewer states than the session: a starting app already shows as "running", and a
// site without a session counts as stopped and so shows as "exited".
QString stateText(std::optional<State> state) {
    switch (state.value_or(State::stopped)) {
    case State::starting:
    case State::running: return QStringLiteral("running");
    case State::failed: return QStringLiteral("failed");
    case State::stopped: break;
    }
    return QStringLiteral("exited");
}

std::optional<QString> siteCommand(const AppServerSite& site) { return AppServerManager::displayedCommand(site); }

const QString rustParagraph = QStringLiteral(
    "This is a Quandor for Rust application built on the `quandor-rust` crate (imported as `quandor`, on top of Axum), "
    "not Quandor for PHP: there is no `php tolvane`, no Composer and no PHP templates. Its console commands run through "
    "the `quandor` command-line tool from the app's folder (`quandor migrate`, `quandor make:migration "
    "create_posts_table`, `quandor route:list`) or through Cargo (`cargo run -- migrate`). Databases, Redis, mail and "
    "S3 each need a Cargo feature of the crate (`database-sqlite`, `database-postgres`, `database-mysql`, `redis`, "
    "`ses`, `s3`). Its `.env` uses `DB_CONNECTION` with `DATABASE_URL`, and `REDIS_URL`.");

const QString goParagraph = QStringLiteral(
    "This is a Quandor for Go application built on the framework's Go module (the app's own module is always named "
    "`app`), not Quandor for PHP: there is no `php tolvane`, no Composer and no PHP templates. Its console commands run "
    "through the `quandor` tool from the app's folder (`quandor migrate`, `quandor route:list`; the tool compiles the "
    "app first) or through Go (`go run . route:list`). The framework module carries the framework's guides for its "
    "version; in a new app `.agents/skills/writing-quandor-go-apps/scripts/docs-path.sh` prints where they are. Its "
    "`.env` names the database in `DATABASE_URL` alone (`postgres://`, `mysql://`, `mariadb://` or `sqlite:`), "
    "`bootstrap/app.go` has to list that database's driver (`postgres.Driver`, `mysql.Driver` or `sqlite.Driver`) in "
    "`Drivers`, and Redis is `REDIS_URL`.");

// Picks the advice by how the app picks up changes. Any command other than exactly `quandor dev`
// needs a stop by hand, `quandor dev` without a known framework is described as an npm script, and
// with Rust or Go it is described as restarting itself.
QString restartParagraph(const QString& command, bool rust, bool go) {
    if (command != QLatin1String("quandor dev"))
        return QStringLiteral(
            "The running app doesn't pick up code changes. After changing the code, run `plix processes:stop app` from "
            "the site's root folder; the next request to the site builds and starts it again. If the page then shows a "
            "build error, `plix processes:output app` prints the output of the build.");
    if (!rust && !go)
        return QStringLiteral(
            "`quandor dev` runs the app's `npm run dev` script. If a code change doesn't show up, run `plix "
            "processes:stop app` from the site's root folder; the next request to the site starts it again. If the page "
            "shows a build error, `plix processes:output app` prints what the processes printed.");
    // Rust wins when both flags are set, so the text then lists the Cargo files although both
    // framework paragraphs are in the guidance.
    const QString files = rust ? QStringLiteral("a file in `src/`, `Cargo.toml`, `Cargo.lock` or `.env` changes")
                               : QStringLiteral("a `.go` file, `go.mod`, `go.sum` or `.env` changes");
    return QStringLiteral(
               "`quandor dev` runs the server, a queue worker and Vite. It rebuilds and restarts the server and "
               "the worker when ") +
           files +
           QStringLiteral(
               ", and Vite hot-reloads frontend changes, so there is nothing to restart. If the page then shows "
               "a build error, `plix processes:output app` from the site's root folder prints what the "
               "processes printed.");
}

}  // namespace

// Builds one line of prose: the introduction, a paragraph for each framework found, then the
// restart advice, joined by spaces. With `quandor dev` and neither framework, only the
// introduction and the npm variant of the advice remain.
QString appServerGuidanceText(const QString& command, bool rust, bool go) {
    QStringList parts{QStringLiteral("This site is not served by PHP. Plix runs it as a process of its own, `") +
                      command + QStringLiteral("`, and nginx passes its .test domain through to it.")};
    if (rust) parts.append(rustParagraph);
    if (go) parts.append(goParagraph);
    parts.append(restartParagraph(command, rust, go));
    return parts.join(QLatin1Char(' '));
}

// Does nothing while an observer is registered, so repeated starts don't connect twice and don't
// move the marks of what was sent.
void DevStack::startAppServerFeed() {
    if (appServer_.observer) return;
    const auto snapshot = readSnapshot(appServers_(), link_.site());
    // What the session has printed so far becomes the baseline, so flushes send only later lines;
    // earlier ones reach a page through sendAppServerReplay. With 120 lines counted here and 123
    // at the next flush, three lines go out.
    appServer_.sentOutputCount = snapshot ? snapshot->outputCount : 0;
    appServer_.sentState = snapshot ? std::optional(snapshot->state) : std::nullopt;
    appServer_.sentPid = snapshot ? snapshot->pid : std::nullopt;
    const QString name = link_.site();
    // Runs on the posting thread: it reads only the notice and the name, then moves to the host's queue.
    appServer_.observer = QObject::connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted,
                                           [name, flush = link_.onQueue([this] { scheduleAppServerFlush(); })](
                                               const QString& notice, const QVariantMap&, const QVariant& object) {
                                               // The centre is shared by the whole app, so other
                                               // notices and other sites' changes arrive here too
                                               // and are dropped before anything is queued.
                                               if (notice != AppServerManager::sessionDidChange) return;
                                               if (object.typeId() != QMetaType::QString || object.toString() != name)
                                                   return;
                                               flush();
                                           });
}

// Clearing the observer after disconnecting is what lets startAppServerFeed connect again. A flush
// that is already scheduled is not cancelled; it resets flushScheduled when it runs.
void DevStack::stopAppServerFeed() {
    if (appServer_.observer) QObject::disconnect(*appServer_.observer);
    appServer_.observer.reset();
}

void DevStack::scheduleAppServerFlush() {
    if (appServer_.flushScheduled) return;
    // This has to be checked before the flag is set: a flag set without a flush to clear it would
    // make every later call return at once.
    if (!link_.hasHost()) return;
    appServer_.flushScheduled = true;
    link_.after(flushDelay, [this] {
        // Cleared before the flush rather than after it, so a notice handled from here on
        // schedules a flush of its own.
        appServer_.flushScheduled = false;
        flushAppServerFeed();
    });
}

// Compares the session's current snapshot with the marks of what was sent, sends the difference
// and moves the marks. Without pages or without a session it returns early and leaves the marks as
// they are.
void DevStack::flushAppServerFeed() {
    if (!link_.hasPages()) return;
    const auto snapshot = readSnapshot(appServers_(), link_.site());
    if (!snapshot) return;
    const qint64 count = snapshot->outputCount;
    // The count only grows while one run's output is appended, so a smaller one means the output
    // began anew. The difference is then meaningless, and each page gets the whole kept output
    // instead.
    if (count < appServer_.sentOutputCount) {
        // Each page's replay is written to it alone.
        link_.fanOut([this](const Socket& socket) {
            sendAppServerReplay(socket);
            return QStringList();
        });
    } else {
        // The count covers all lines printed, while the snapshot may hold only the latest ones, so
        // the difference is capped at what is held. With 900 sent, a count of 1500 and 500 lines
        // held, 600 are new and all 500 go out; with 1497 sent, the loop starts at index 497 and
        // sends three.
        const qint64 fresh = std::min<qint64>(count - appServer_.sentOutputCount, snapshot->output.size());
        for (qsizetype i = snapshot->output.size() - qsizetype(fresh); i < snapshot->output.size(); ++i)
            link_.send(Json{{"type", "dev.output"},
                            {"label", "app"},
                            {"stream", "stdout"},
                            {"text", snapshot->output[i].toStdString()}});
    }
    appServer_.sentOutputCount = count;
    // The pid is compared as well as the state, because an app that restarted between two flushes
    // is running both times and differs only in its pid.
    if (appServer_.sentState == snapshot->state && appServer_.sentPid == snapshot->pid) return;
    sendDevStatus();
}

// Sends the kept output as one message to one page. The marks in appServer_ stay untouched, since
// they describe what all pages were sent, not what a single page caught up on.
void DevStack::sendAppServerReplay(const Socket& socket) {
    const auto snapshot = readSnapshot(appServers_(), link_.site());
    if (!snapshot || snapshot->output.isEmpty() || !socket) return;
    Json lines = Json::array();
    for (const QString& line : snapshot->output)
        lines.push_back(Json{{"stream", "stdout"}, {"text", line.toStdString()}});
    if (auto text = encoded(Json{{"type", "dev.replay"}, {"label", "app"}, {"lines", std::move(lines)}}))
        (void)writeWebSocketTextFrame(*text, *socket);
}

// False means the manager has no record of the site and nothing was sent. With a record the status
// goes to the target, or to every page when the target is null, even if the app has never been
// started.
bool DevStack::sendAppServerDevStatus(const Socket& target) {
    AppServerManager& manager = appServers_();
    const std::optional<AppServerSite> record = manager.lookupSite(link_.site());
    if (!record) return false;
    const auto snapshot = readSnapshot(manager, link_.site());
    const State state = snapshot ? snapshot->state : State::stopped;
    const std::string command = siteCommand(*record).value_or(QString()).toStdString();
    Json process{{"label", "app"}, {"command", command}, {"state", stateText(state).toStdString()}};
    if (snapshot && snapshot->pid) process["pid"] = *snapshot->pid;
    // The exit code is reported only for a failed state, so an app that was simply stopped shows
    // none. It appears both in the process entry and at the top of the message.
    const bool failedWithCode = state == State::failed && snapshot && snapshot->exitCode;
    if (failedWithCode) process["exitCode"] = *snapshot->exitCode;
    Json message{{"type", "dev.status"},
                 {"available", true},
                 {"running", state == State::starting || state == State::running},
                 {"bootFailed", false},
                 {"externalVite", false},
                 {"processes", Json::array({std::move(process)})},
                 {"command", command},
                 {"appServer", true}};
    if (failedWithCode) message["exitCode"] = *snapshot->exitCode;
    link_.send(message, target);
    // What every page shows now, whoever sent it: the feed's next flush is measured against it, or a stop that
    // ends the app before that flush would leave the pages with this status.
    if (!target) {
        appServer_.sentState = snapshot ? std::optional(snapshot->state) : std::nullopt;
        appServer_.sentPid = snapshot ? snapshot->pid : std::nullopt;
    }
    return true;
}

// False means the site is not an app-server site and nothing was done. An automatic request
// neither starts nor stops the app; it only makes the pages show the current status.
bool DevStack::controlAppServer(bool start, bool automatic) {
    AppServerManager& manager = appServers_();
    if (!manager.lookupSite(link_.site())) return false;
    if (!automatic) {
        std::weak_ptr<AppServerManager> weak = manager.weak_from_this();
        // The work runs on a global queue so that this call doesn't wait for it, and the weak
        // pointer lets the manager go away before it begins.
        platform::dispatch::globalAsync([weak, name = link_.site(), start] {
            auto self = weak.lock();
            if (!self) return;
            if (start)
                self->performOnSession(name);
            else
                self->stop(name);
        });
    }
    // This status may still show the state from before the start or stop, which is running
    // elsewhere. The change itself reaches the pages later through the manager's notice and a
    // flush.
    sendDevStatus();
    return true;
}

bool DevStack::restartAppServer() {
    AppServerManager& manager = appServers_();
    if (!manager.lookupSite(link_.site())) return false;
    std::weak_ptr<AppServerManager> weak = manager.weak_from_this();
    // A stopped app has nothing to restart: it starts.
    platform::dispatch::globalAsync([weak, name = link_.site()] {
        auto self = weak.lock();
        if (self && !self->restart(name)) self->performOnSession(name);
    });
    sendDevStatus();
    return true;
}

// Collects what appServerGuidanceText needs from the site's record and folder. The result is empty
// when the site has no app-server record.
QString DevStack::appServerGuidance() {
    const std::optional<AppServerSite> record = appServers_().lookupSite(link_.site());
    if (!record) return {};
    const QString command = siteCommand(*record).value_or(QString());
    const QDir folder(record->directory);
    bool rust = false;
    QFile manifest(folder.filePath(QStringLiteral("Cargo.toml")));
    if (manifest.open(QIODevice::ReadOnly)) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        // At most 1 MiB of the manifest is read. The decoding happens when the result is turned
        // into a QString, so hasError tells something only after this line; a manifest that is not
        // valid UTF-8 doesn't count as Rust.
        const QString text = decoder.decode(manifest.read(1 << 20));
        rust = !decoder.hasError() && RustAppServerDriver::manifestNamesFramework(text);
    }
    // Checked independently of Rust, so a folder that matches both gets both paragraphs.
    const bool go = GoAppServerDriver().matches(record->directory);
    return appServerGuidanceText(command, rust, go);
}

}  // namespace plix
