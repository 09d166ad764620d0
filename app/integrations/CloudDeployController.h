#pragma once
// Deploying one local site to the cloud service: whether an account is connected and the site linked to a cloud
// application (found through its git remote, cached per folder for the life of the process), the browser sign-in
// when no account exists, and one run of the cloud CLI under a prompt-bridge session whose questions wait here
// for the user's answer while its output becomes a transcript, deploy steps and, at the end, an outcome.
// Main thread only, but for handlePrompt and handleCLIExit, which the internal API calls from its workers.
#include <QDateTime>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

#include "app/integrations/CloudClient.h"
#include "app/integrations/CloudDeployOutput.h"
#include "app/integrations/QuandorCloud.h"
#include "app/integrations/CloudPromptRequest.h"
#include "app/integrations/DeployControllers.h"
#include "platform/json/JsonEncoder.h"

namespace plix {

class Shell;
struct ShellEvent;
class TessikSite;

class CloudDeployController : public QObject {
    Q_OBJECT
public:
    using Phase = DeployPhase;
    using Stage = CloudDeployStepTracker::Stage;
    using Json = platform::json::Value;

    struct LinkStatus {
        bool linked = false;
        std::optional<QString> url;
        std::optional<CloudClient::LinkedApp> app;
        QDateTime resolvedAt;
    };
    // By site folder; entries are replaced by each resolution and never removed.
    static QHash<QString, LinkStatus>& linkStatusCache();
    static constexpr qint64 linkCacheSeconds = 300;
    static constexpr qsizetype rawOutputLimit = 131072;

    explicit CloudDeployController(std::shared_ptr<TessikSite> site, QObject* parent = nullptr);
    ~CloudDeployController() override;

    const std::shared_ptr<TessikSite>& site() const { return site_; }
    bool connected() const { return connected_; }
    bool linked() const { return linked_; }
    // Empty when there is none.
    const QString& deployedURL() const { return deployedURL_; }
    const std::optional<CloudClient::LinkedApp>& app() const { return app_; }
    bool resolvingStatus() const { return resolvingStatus_; }
    Phase phase() const { return phase_; }
    const QString& output() const { return transcript_.text(); }
    const QString& rawOutput() const { return rawOutput_; }
    const std::optional<CloudPromptRequest>& pending() const { return pending_; }
    std::optional<qint64> exitCode() const { return exitCode_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const QString& currentStepLabel() const { return currentStepLabel_; }
    Stage stage() const { return stage_; }
    const std::optional<QString>& stepElapsed() const { return stepElapsed_; }
    const std::optional<QString>& deployDuration() const { return deployDuration_; }
    bool deployAfterConnect() const { return deployAfterConnect_; }

    // What the inspector shows of the link: a linked application, a deployed address.
    bool hasLink() const { return linked_ || !deployedURL_.isEmpty() || app_.has_value(); }
    // The application's name, else the deployed address's host (or the address itself).
    std::optional<QString> linkSummary() const;
    // How often the link status was asked for.
    int linkChecks() const { return linkChecks_; }

    void refreshLinkStatus(bool force);
    // Starts the browser sign-in; only while no run is deploying.
    void connect();
    // Ships now with an account, else signs in first and ships once connected; nothing while deploying.
    void deploy();
    void ship();
    // Answers the pending question; a cancelled answer also stops the run.
    void respond(const std::optional<Json>& value, bool cancelled);
    void cancel();
    // A finished or failed run back to idle.
    void reset();

    // The prompt bridge's handlers of a run; any thread. True when the question will be answered here.
    static bool handlePrompt(const QPointer<CloudDeployController>& controller, const Json& payload);
    static void handleCLIExit(const QPointer<CloudDeployController>& controller, qint64 exitCode,
                              std::optional<QString> reason);

signals:
    // Any published field but the output changed.
    void changed();
    // The transcript changed; the change brings a shown copy up to date.
    void outputChanged(const plix::TranscriptChange& change);

private:
    void handleSignInStatus(const QuandorCloud::Status& status);
    void handleShellEvent(const ShellEvent& event);
    void appendOutput(const QString& text);
    void appendNote(const QString& note);
    void publishOutput();
    void resetStepTracker();
    void finishRun(std::optional<qint64> code, const std::optional<QString>& reason);
    void stopShell();
    void applyLinkStatus(const LinkStatus& status);

    std::shared_ptr<TessikSite> site_;
    bool connected_ = false;
    bool linked_ = false;
    QString deployedURL_;
    std::optional<CloudClient::LinkedApp> app_;
    bool resolvingStatus_ = false;
    Phase phase_ = Phase::idle;
    TerminalTranscript transcript_;
    std::optional<CloudPromptRequest> pending_;
    std::optional<qint64> exitCode_;
    std::optional<QString> errorMessage_;
    QString currentStepLabel_;
    Stage stage_ = Stage::preparing;
    std::optional<QString> stepElapsed_;
    std::optional<QString> deployDuration_;
    CloudDeployStepTracker stepTracker_;
    std::shared_ptr<Shell> shell_;
    std::optional<QString> token_;
    QMetaObject::Connection shellConnection_;
    QMetaObject::Connection statusConnection_;
    bool deployAfterConnect_ = false;
    // The sign-in that connect() asked for has begun: an error after this is its own, not one left from before.
    bool signInBegun_ = false;
    qint64 fallbackExitCode_ = 0;
    QString rawOutput_;
    int linkChecks_ = 0;
};

}  // namespace plix
