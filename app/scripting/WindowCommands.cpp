/*
 * Carries out the script commands that open windows, switch dump capture and read single values.
 * Window openings, clears and some switches are queued on the main thread, while the capture
 * session commands set their switches in place. A session is started in the API server's payload
 * store; stopping takes it out, switches off what it had switched on and returns the payloads
 * collected. The value queries turn a field into text or refuse its type, with configurationValue
 * as the lookup table for the configuration. registerWindowCommands gives the commands the
 * delegate, which may be null, or the API server they work on.
 */
#include "app/scripting/WindowCommands.h"

#include <charconv>

#include "app/api/InternalAPIServer.h"
#include "app/foundation/AppState.h"
#include "app/base/DefaultNotificationCenter.h"
#include "app/mail/PersistenceController.h"
#include "app/shell/AppDelegate.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/json/JsonEncoder.h"
#include "app/scripting/Logging.h"

namespace plix {

namespace {

// The effect runs after the reply has gone.
template <class Work>
void queue(Work work) {
    // The command may be gone when the work runs, so callers capture copies or long-lived objects
    // and never the command itself.
    platform::dispatch::mainAsync(std::move(work));
}

// The Dumps pages are told to clear first, whatever the outcome.
void clearStoredDumps(InternalAPIServer& server) {
    // The capture refers to the server itself and not to the command's member, so the server has
    // to outlive the queued block.
    queue([&server] {
        server.clearAll();
        PersistenceController::shared().deleteAllEntities(CDDump::entityName());
    });
}

// The value queries answer a flag as one of these words, not as a JSON boolean.
QString flagText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Writes 0.5 as "0.5" and 100 as "100", which then becomes "100.0". A text with an exponent, and
// nan or inf, which the letters n and i catch, is left as it is.
QString decimalText(double value) {
    char buffer[64];
    // Without a format or precision, to_chars writes the shortest text that reads back as the same
    // double. That is well under 64 characters, so the buffer suffices.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, error == std::errc() ? end - buffer : 0);
    // Whole values keep their decimal point, as the platform writes a Double.
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n') && !text.contains(u'i'))
        text += QStringLiteral(".0");
    return text;
}

// A command that opens a window through the delegate it was made with; none in a run without the shell.
class DelegateCommand : public ScriptCommand {
public:
    explicit DelegateCommand(AppDelegate* delegate) : delegate_(delegate) {}

protected:
    // May be null, so the queued blocks test it before they use it.
    AppDelegate* delegate_;
};

// A command that works on the capture sessions and Dumps pages of the internal API server it was made with.
class CaptureCommand : public ScriptCommand {
public:
    explicit CaptureCommand(InternalAPIServer& server) : server_(server) {}

protected:
    InternalAPIServer& server_;
};

class OpenMailsCommand : public DelegateCommand {
public:
    using DelegateCommand::DelegateCommand;
    std::optional<ScriptJson> performDefaultImplementation() override {
        // Copies the pointer instead of capturing this, because the block runs after the reply and
        // does not keep the command alive.
        queue([delegate = delegate_] {
            if (delegate) delegate->showMails();
        });
        return std::nullopt;
    }
};

class OpenDumpsCommand : public DelegateCommand {
public:
    using DelegateCommand::DelegateCommand;
    std::optional<ScriptJson> performDefaultImplementation() override {
        queue([delegate = delegate_] {
            if (delegate) delegate->showDumpsWindow(true);
        });
        return std::nullopt;
    }
};

class ClearDumpsCommand : public CaptureCommand {
public:
    using CaptureCommand::CaptureCommand;
    std::optional<ScriptJson> performDefaultImplementation() override {
        // The reply does not wait for the clear, so a client that asks again at once may still
        // find the old dumps.
        clearStoredDumps(server_);
        return std::nullopt;
    }
};

// Flips the switch in place, unlike the pin and CLI toggles below, which queue theirs.
class ToggleDumpsInterceptCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        // Setting the switch writes "dumps" and restarts the FPM pools.
        AppState& state = AppState::shared();
        state.setInterceptDumps(!state.interceptDumps());
        return std::nullopt;
    }
};

class ToggleDumpsPinCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        // The current value is read inside the block, not when the request arrives. Two quick
        // requests therefore flip the switch twice and end where they began.
        queue([] { AppState::shared().setKeepDumpsOnTop(!AppState::shared().keepDumpsOnTop()); });
        return std::nullopt;
    }
};

// Reads the switch when the queued block runs, as ToggleDumpsPinCommand does, so requests in quick
// succession build on each other.
class ToggleDumpsWatchCLICommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        // The switch mirrors itself into the configuration's watchViaCLI.
        queue([] { AppState::shared().setWatchViaCLI(!AppState::shared().watchViaCLI()); });
        return std::nullopt;
    }
};

// Opens a capture session and makes sure that both capture switches are on. StopDumpSessionCommand
// is its counterpart and relies on what the session remembers about the switches.
class StartDumpSessionCommand : public CaptureCommand {
public:
    using CaptureCommand::CaptureCommand;
    std::optional<ScriptJson> performDefaultImplementation() override {
        // This is merely queued; the steps below do not wait for it.
        clearStoredDumps(server_);
        // Has to come before the switches are touched: StopDumpSessionCommand decides by the
        // session's record of how they stood before, and a session begun later would find them
        // already on.
        server_.payloads().startDebugSession();
        PlixConfig::resetCaptureDefaultsIfChanged();
        AppState& state = AppState::shared();
        // A switch that is already on is left alone. For the intercept switch this also spares a
        // restart of the FPM pools, which setting it brings about.
        if (!state.watchViaCLI()) state.setWatchViaCLI(true);
        if (!state.interceptDumps()) state.setInterceptDumps(true);
        return std::nullopt;
    }
};

// Ends the session and answers with a JSON text: an array whose elements are the payloads as
// strings.
class StopDumpSessionCommand : public CaptureCommand {
public:
    using CaptureCommand::CaptureCommand;
    std::optional<ScriptJson> performDefaultImplementation() override {
        // The exchange takes the session out and leaves none behind, so a second stop finds
        // nothing and answers "[]".
        std::optional<DebugCaptureSession> session = std::exchange(server_.payloads().debugSession, std::nullopt);
        if (!session) return ScriptJson("[]");
        // Only what the session switched on goes off again.
        AppState& state = AppState::shared();
        // A switch goes off if it is on now and was off before the session. One that was on before
        // stays on, and one the user has switched off meanwhile is not touched.
        if (state.watchViaCLI() && !session->watchedCLIBefore) state.setWatchViaCLI(false);
        if (state.interceptDumps() && !session->interceptedBefore) state.setInterceptDumps(false);
        platform::json::Value payloads = platform::json::Value::array();
        // A payload goes in as a string and is not parsed, so one that is itself JSON appears
        // escaped and the client has to parse it separately.
        for (const QString& payload : session->payloads) payloads.push_back(payload.toStdString());
        auto text = platform::json::encodePretty(payloads);
        // A failed encoding is answered like an empty session.
        return ScriptJson(text ? *text : std::string("[]"));
    }
};

class LogsCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        auto path = directText(QStringLiteral("Parameter missing. You have to specify which path to show logs for"));
        if (!path) return std::nullopt;
        // This command opens nothing itself: it posts the path, and a listener for "openLogs" has
        // to act on it.
        DefaultNotificationCenter::shared().post(QStringLiteral("openLogs"), {{QStringLiteral("path"), *path}});
        return std::nullopt;
    }
};

class OpenSettingsCommand : public DelegateCommand {
public:
    using DelegateCommand::DelegateCommand;
    std::optional<ScriptJson> performDefaultImplementation() override {
        auto pane = unevaluatedDirectText(QStringLiteral("Parameter missing"));
        if (!pane) return std::nullopt;
        queue([pane = *pane, delegate = delegate_] {
            // The list is built on the first run and then kept. It decides which names reach the
            // delegate; another name is logged, but the client sees no error, because the reply
            // has already gone.
            static const QStringList panes{QStringLiteral("general"), QStringLiteral("php"), QStringLiteral("ai"),
                                           QStringLiteral("services"), QStringLiteral("about")};
            if (!panes.contains(pane)) {
                qCInfo(lcScripting).noquote() << QStringLiteral("Unknown tab: ") + pane;
                return;
            }
            if (delegate) delegate->showSettingsPane(pane);
        });
        return std::nullopt;
    }
};

class CheckForUpdatesCommand : public DelegateCommand {
public:
    using DelegateCommand::DelegateCommand;
    std::optional<ScriptJson> performDefaultImplementation() override {
        // The updater is looked up when the block runs, not when the request arrives.
        queue([delegate = delegate_] {
            // The application's check and then the PHP versions'; nothing without an updater.
            if (delegate && delegate->updater()) delegate->checkForUpdates();
        });
        return std::nullopt;
    }
};

// The two value queries print their refusals before they make them.
class ValueQuery : public ScriptCommand {
protected:
    std::optional<QString> key() {
        auto key = unevaluatedDirectText(QStringLiteral("Invalid parameter. Expected a string."));
        // The call above has already set the error for the client; this adds the same text to the
        // log.
        if (!key) qCInfo(lcScripting).noquote() << scriptErrorString();
        return key;
    }
    // Sets the error and returns no value, so a query can return the call's result directly. For
    // the type "InsightsConfig" the client reads "Unsupported return type: InsightsConfig".
    std::optional<ScriptJson> unsupported(const QString& typeName) {
        const QString message = QStringLiteral("Unsupported return type: ") + typeName;
        qCInfo(lcScripting).noquote() << message;
        setScriptError(kScriptNothingToReturnError, message);
        return std::nullopt;
    }
};

// Has three outcomes: a name no field has gives an empty reply without an error, a field with a
// text gives that text, and a field without one is refused with its type. Numbers and flags come
// back as text too.
class GetConfigurationValueCommand : public ValueQuery {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        auto name = key();
        if (!name) return std::nullopt;
        // The configuration is loaded anew for each query, so the answer does not come from a copy
        // kept in this class.
        const std::optional<ConfigurationValue> value = configurationValue(PlixConfig::load(), *name);
        if (!value) return std::nullopt;
        qCInfo(lcScripting).noquote() << QStringLiteral("Returning config value for ") + *name + QStringLiteral(": ") +
                                             value->printed + QStringLiteral(" (Type: ") + value->typeName +
                                             QStringLiteral(")");
        if (value->text) return ScriptJson(value->text->toStdString());
        return unsupported(value->typeName);
    }
};

class GetAppStateValueCommand : public ValueQuery {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        auto name = key();
        if (!name) return std::nullopt;
        // The single key answered here. Another name, a misspelt one included, is refused as
        // "Optional<Any>", whereas GetConfigurationValueCommand replies to an unknown name without
        // an error.
        if (*name == QStringLiteral("keepDumpsOnTop"))
            return ScriptJson(flagText(AppState::shared().keepDumpsOnTop()).toStdString());
        return unsupported(QStringLiteral("Optional<Any>"));
    }
};

}  // namespace

// Pairs each field name with a function that builds its value, so that just the field asked for is
// converted. A new configuration field can be queried once it has a row here.
std::optional<ConfigurationValue> configurationValue(const PlixConfig& config, const QString& key) {
    auto flag = [](bool value) { return ConfigurationValue{flagText(value), flagText(value), QStringLiteral("Bool")}; };
    auto whole = [](qint64 value) {
        return ConfigurationValue{QString::number(value), QString::number(value), QStringLiteral("Int")};
    };
    auto text = [](const QString& value) { return ConfigurationValue{value, value, QStringLiteral("String")}; };
    // A nested record has no text, which is what makes the query refuse it; the log shows it as
    // "InsightsConfig(…)", for example.
    auto record = [](const QString& type) {
        return ConfigurationValue{std::nullopt, type + QStringLiteral("(…)"), type};
    };
    // The functions refer to config and to the helpers above, so the table is built for each call
    // and must not outlive it or become static.
    const std::pair<const char*, std::function<ConfigurationValue()>> fields[] = {
        {"lastSite",
         [&] {
             // The type stays optional whether or not a site is recorded. With one, the client
             // gets the bare path and the log shows it wrapped in Optional("…"); without one, the
             // query is refused as "Optional<String>".
             const QString type = QStringLiteral("Optional<String>");
             if (!config.lastSite) return ConfigurationValue{std::nullopt, QStringLiteral("nil"), type};
             return ConfigurationValue{*config.lastSite,
                                       QStringLiteral("Optional(\"") + *config.lastSite + QStringLiteral("\")"), type};
         }},
        {"dumps", [&] { return flag(config.dumps); }},
        {"mails", [&] { return flag(config.mails); }},
        {"debug", [&] { return flag(config.debug); }},
        {"detectBreakpoints", [&] { return flag(config.detectBreakpoints); }},
        {"apiPort", [&] { return whole(config.apiPort); }},
        {"showNewDumpsOnTop", [&] { return flag(config.showNewDumpsOnTop); }},
        {"showDumpsInPage", [&] { return flag(config.showDumpsInPage); }},
        {"dumpFontSize", [&] { return whole(config.dumpFontSize); }},
        {"smtpPort", [&] { return whole(config.smtpPort); }},
        {"watchViaCLI", [&] { return flag(config.watchViaCLI); }},
        {"watchDumps", [&] { return flag(config.watchDumps); }},
        {"watchLogs", [&] { return flag(config.watchLogs); }},
        {"watchQueries", [&] { return flag(config.watchQueries); }},
        {"watchEvents", [&] { return flag(config.watchEvents); }},
        {"watchViews", [&] { return flag(config.watchViews); }},
        {"watchHttpClient", [&] { return flag(config.watchHttpClient); }},
        {"watchCache", [&] { return flag(config.watchCache); }},
        {"minimumQueryDuration",
         [&] {
             // Goes through decimalText so that a whole duration keeps its decimal point: 100 is
             // answered as "100.0".
             const QString value = decimalText(config.minimumQueryDuration);
             return ConfigurationValue{value, value, QStringLiteral("Double")};
         }},
        {"insights", [&] { return record(QStringLiteral("InsightsConfig")); }},
        {"dumpsColor", [&] { return text(config.dumpsColor); }},
        {"queriesColor", [&] { return text(config.queriesColor); }},
        {"jobsColor", [&] { return text(config.jobsColor); }},
        {"viewsColor", [&] { return text(config.viewsColor); }},
        {"requestsColor", [&] { return text(config.requestsColor); }},
        {"logsColor", [&] { return text(config.logsColor); }},
        {"cacheColor", [&] { return text(config.cacheColor); }},
        {"studio", [&] { return flag(config.studio); }},
        {"aiAssistant", [&] { return record(QStringLiteral("AiAssistantConfig")); }},
    };
    for (const auto& [name, value] : fields) {
        // The comparison is exact and case-sensitive: "dumps" finds its row, "Dumps" finds none.
        if (key == QLatin1String(name)) return value();
    }
    return std::nullopt;
}

// The names are what clients send, so changing one breaks the scripts that use it. Commands that
// need neither the delegate nor the API server are registered without an extra argument.
void registerWindowCommands(platform::scripting::ScriptingServer& server, AppDelegate* delegate,
                            InternalAPIServer& api) {
    registerScriptCommandWith<OpenMailsCommand>(server, "OpenMailsCommand", delegate);
    registerScriptCommandWith<OpenDumpsCommand>(server, "OpenDumpsCommand", delegate);
    // std::ref makes the command work on the given server and not on a copy, so the capture
    // commands share one session.
    registerScriptCommandWith<ClearDumpsCommand>(server, "ClearDumpsCommand", std::ref(api));
    registerScriptCommand<ToggleDumpsInterceptCommand>(server, "ToggleDumpsInterceptCommand");
    // Both names flip the same switch.
    registerScriptCommand<ToggleDumpsPinCommand>(server, "ToggleDumpsPinCommand");
    registerScriptCommand<ToggleDumpsPinCommand>(server, "ToggleDumpsPinWindowCommand");
    registerScriptCommand<ToggleDumpsWatchCLICommand>(server, "ToggleDumpsWatchCLICommand");
    registerScriptCommandWith<StartDumpSessionCommand>(server, "StartDumpSessionCommand", std::ref(api));
    registerScriptCommandWith<StopDumpSessionCommand>(server, "StopDumpSessionCommand", std::ref(api));
    registerScriptCommand<LogsCommand>(server, "LogsCommand");
    registerScriptCommandWith<OpenSettingsCommand>(server, "OpenSettingsCommand", delegate);
    registerScriptCommandWith<CheckForUpdatesCommand>(server, "CheckForUpdatesCommand", delegate);
    registerScriptCommand<GetConfigurationValueCommand>(server, "GetConfigurationValueCommand");
    registerScriptCommand<GetAppStateValueCommand>(server, "GetAppStateValueCommand");
}

}  // namespace plix
