#pragma once
// The devtools helper sidecar that the Studio host talks to, run as a service together with the coding-agent
// program it drives, and the probes the tool updater uses around an update. The sidecar is an outside program:
// where it lies and where it answers are settings.
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

#include "app/base/RequiredFunction.h"
#include "app/services/Service.h"

namespace plix {

// The sidecar's status record.
struct DevtoolsHelperStatus {
    qint64 ptys = 0;
    qint64 runningAgents = 0;
    qint64 pendingPrompts = 0;
    qint64 clients = 0;
    std::optional<QString> version;
    std::optional<qint64> protocolVersion;
    bool sessionRuns = false;
    // A missing or null key reads as 0, none or false; a key of another JSON type, or a body that is not an
    // object, fails the whole answer. Other keys are ignored.
    static std::optional<DevtoolsHelperStatus> decode(const QByteArray& json);
};

struct DevtoolsHelperProbe {
    enum class Kind { status, offline, unsupported };
    Kind kind = Kind::offline;
    std::optional<DevtoolsHelperStatus> status;
};

// Where the sidecar lies and answers: the user defaults "devtoolsHelperExecutable", "devtoolsHelperHost",
// "devtoolsHelperPort", "devtoolsHelperStatusURL" and "devtoolsHelperHealthURL", each falling back to the fixed value.
struct DevtoolsSettings {
    QString executable;  // <base>/bin/tools/plix-devtools-helper
    QString codingAgent;  // opencode beside it, in <base>/bin/tools/
    QString host;  // 127.0.0.1
    QString port;  // 4421
    QString statusUrl;  // http://<host>:<port>/api/status
    QString healthUrl;  // http://<host>:<port>/health
    std::chrono::milliseconds statusTimeout{3000};
    std::chrono::milliseconds healthTimeout{2000};
    std::chrono::milliseconds healthRetryPause{500};
    static DevtoolsSettings current();
};

class PlixDevtools : public Service {
    Q_OBJECT
public:
    // closeStudioSessions: closes all the Studio host's sessions without waiting; a stop runs it first.
    explicit PlixDevtools(RequiredFunction<void()> closeStudioSessions, QObject* parent = nullptr);

    static inline constexpr double stopGraceSeconds = 5.0;

    QString pidFileName() const override;
    // Ends the coding-agent processes left over, then startHelper.
    // Listed only while its program is there.
    bool isVisible() const override;
    // The sidecar's program (DevtoolsSettings::executable) is an executable file.
    static bool isInstalled();
    // Starts the sidecar; without its program it prints so and stays inactive.
    void launch() override;
    // The command and environment, then the process and its PID file.
    virtual void startHelper();
    // Closes every Studio session, ends the sidecar (force-killed after 5 s), then the coding agent.
    void stop() override;
    // processName's processes, then the coding agent's, then the completion.
    void forceKill(Completion completion) override;
    QString expectedExecutable() const override;

    // The token the sidecar's clients send: made once, 64 hexadecimal digits in
    // <base>/config/studio-auth/devtools-token (folder 0700, file 0600); none when it cannot be stored.
    static std::optional<QString> accessToken();
    // The sidecar's environment: the application's own with the sidecar's entries set, the token among them
    // (never on its command line, where every account could read it).
    static QMap<QString, QString> helperEnvironment(const DevtoolsSettings& settings,
                                                    const std::optional<QString>& loginPath);
    // tools/ and bin/ of the application, then the login-shell PATH or the fallback folders.
    static QString toolSearchPath(const std::optional<QString>& loginShellPath, const QString& homePath);

    // One GET of the status address; failures fold into offline or unsupported. Answers on the calling thread,
    // which must run an event loop.
    static void probeHelperStatus(std::function<void(DevtoolsHelperProbe)> answer,
                                  const DevtoolsSettings& settings = DevtoolsSettings::current());
    // Asks the health address until it answers 200 or the time-out passes; false at once for a time-out of 0.
    static void waitUntilHealthy(double timeoutSeconds, std::function<void(bool)> answer,
                                 const DevtoolsSettings& settings = DevtoolsSettings::current());
    // Ends this user's processes of the coding agent's executable (any installed version; SIGTERM first), then the
    // completion.
    static void killCodingAgent(Completion completion);

    // How often a running sidecar whose port another account holds is looked at again.
    std::chrono::milliseconds portCheckInterval{1000};

private:
    // A running sidecar whose port another account's listener holds is not green: it tries the port again by
    // itself, and turns green once its own listener holds it.
    void followItsPort();

    const RequiredFunction<void()> closeStudioSessions_;
};

}  // namespace plix
