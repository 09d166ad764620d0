#pragma once
// The first start's set-up page: the PHP versions the sites need are installed one after another under one
// progress bar, then Node.js, then the steps of a normal start (tools linked, the preferred PHP made active,
// every service and the internal API server started). A failed PHP download shows its reason and "Try again".
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/services/OwnPorts.h"
#include "app/base/RequiredFunction.h"
#include "app/onboarding/NodeDownloadManager.h"

class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace plix {

class InternalAPIServer;

class CircularProgress;
class PhpVersion;

// Downloads versions in turn; the published state lives on the main thread.
class PhpVersionsManager : public QObject {
    Q_OBJECT
public:
    explicit PhpVersionsManager(QObject* parent = nullptr) : QObject(parent) {}

    QList<PhpVersion*> versions;
    PhpVersion* downloadingVersion() const { return downloadingVersion_; }
    double downloadProgress() const { return downloadProgress_; }
    void setVersions(QList<PhpVersion*> list);

    // completion(true) once all are installed (also for none), false at the first failure; the rest is not tried.
    void downloadVersions(QList<PhpVersion*> list, std::function<void(bool)> completion);

signals:
    void changed();

private:
    PhpVersion* downloadingVersion_ = nullptr;
    double downloadProgress_ = 0;
};

// What a set-up run left ready and what not, for the page after it.
struct SetupOutcome {
    QStringList phpReady;  // the versions installed at the end
    QStringList phpLeftOut;  // versions the sites or the default want that this system could not provide
    bool nodeInstalled = true;
    // Why Node.js could not be installed, as the installer found it.
    QString nodeFailure;
    // This system's own Node.js when the install failed ("v18.19.0, /usr/bin/node"), which the user may take; once
    // taken, the one in use.
    QString systemNode;
    bool usesSystemNode = false;
    bool complete() const { return phpLeftOut.isEmpty() && nodeInstalled; }
    // Whether running the set-up again can change it: a Node.js download may work the next time, while a PHP
    // version the system's packages lack stays missing.
    bool retryHelps() const { return !nodeInstalled; }
};

// The runtimes page's first sentences: what is ready, what is not and why, and how to try again.
QString setupOutcomeText(const SetupOutcome& outcome);
// This system's Node.js outside Plix's own folders, found on the PATH: "v18.19.0, /usr/bin/node"; empty when there
// is none.
QString systemNodeDescription();
// Installs Node.js again, and nothing else of the set-up: the recorded outcome gets what it left. done runs on the
// main thread.
void retryNodeInstall(NodeDownloadManager& manager, std::function<void()> done);
// The user takes this system's Node.js in place of the failed install: the recorded outcome says it is ready.
void useSystemNode();

class Service;

// What the pages after the set-up say in red: each service's status reason ("Nginx is run by another account on
// this computer"), in list order, then, on a plain /etc/resolv.conf, that .test names will not resolve and the fix.
QStringList setupWarnings(const QList<Service*>& services, bool plainResolver);
// A red label with the warnings of the shared services and this system's resolver, following the services as their
// helper replies come in, the listeners on ports moved off another account's (of the usual ports), and what the
// takeover of an earlier site tool left out; hidden while there is none. Each warning it shows is logged once.
QLabel* setupWarningsLabel(QWidget* parent, const UsualPorts& usual = {});

class OnboardingSetupManager : public QObject {
    Q_OBJECT
public:
    enum class Phase { failed, idle, downloadingPHP, downloadingNode, startingServices, done };
    static inline const QString phpFailureMessage =
        QStringLiteral("We couldn't download PHP. Please check your internet connection and try again.");
    // Without a download host only this system's packages can give PHP.
    static inline const QString noPhpOfferedMessage = QStringLiteral(
        "This system's packages offer no PHP and no PHP download host is set. Install PHP "
        "(sudo apt install php8.2-cli php8.2-fpm) and try again.");

    // The set-up run copies the tools (linkBundledBinaries, blocking) and starts the services after the API server,
    // which it starts unless it runs.
    OnboardingSetupManager(InternalAPIServer& api, RequiredFunction<void()> linkBundledBinaries,
                           QObject* parent = nullptr);

    Phase phase() const { return phase_; }
    QString failureMessage() const { return failureMessage_; }
    PhpVersionsManager& phpManager() { return phpManager_; }
    NodeDownloadManager& nodeManager() { return nodeManager_; }
    bool isRunning() const { return isRunning_; }

    // Does nothing while a run is in progress; a run after a failure downloads every version again.
    void start();

    // The versions of a run: the sites' and the default one. Without a PHP download host a version the
    // distribution does not ship cannot be had: it is left out with a log line.
    static QList<PhpVersion*> versionsToDownload();
    // The steps of a normal start; replaceable so that a test can run the page without a system to change.
    static inline std::function<void(std::function<void()> done)> startUpSteps;
    void runStartUpSteps(std::function<void()> done);
    // The last run's outcome in this process; a complete one before any run.
    static const SetupOutcome& lastOutcome();

signals:
    void phaseChanged(Phase phase);

private:
    void setPhase(Phase phase, const QString& message = {});
    void phpDownloadFinished(bool succeeded);
    void downloadNode();
    void startServices();

    Phase phase_ = Phase::idle;
    QString failureMessage_;
    PhpVersionsManager phpManager_;
    NodeDownloadManager nodeManager_;
    bool isRunning_ = false;
    InternalAPIServer& api_;
    RequiredFunction<void()> linkBundledBinaries_;
};

// A spinner with its label.
class SetupPhaseLabel : public QWidget {
    Q_OBJECT
public:
    explicit SetupPhaseLabel(const QString& label, QWidget* parent = nullptr);
    QString label() const;

private:
    CircularProgress* spinner_;
};

class PhpDownloadProgressView : public QWidget {
    Q_OBJECT
public:
    explicit PhpDownloadProgressView(PhpVersionsManager& phpManager, QWidget* parent = nullptr);
    // (i + x) / n: each version an equal share, its CLI binary the first half of it and its FPM binary the second.
    static double overallProgress(const PhpVersionsManager& phpManager);
    static double overallProgress(const QList<PhpVersion*>& versions, const PhpVersion* downloading, double progress);
    CircularProgress* indicator() const { return indicator_; }
    bool isPreparing() const;

private:
    void refresh();

    PhpVersionsManager& phpManager_;
    SetupPhaseLabel* preparing_;
    QWidget* downloading_;
    CircularProgress* indicator_;
    QPointer<PhpVersion> watched_;
};

class OnboardingSetupView : public QWidget {
    Q_OBJECT
public:
    OnboardingSetupView(InternalAPIServer& api, RequiredFunction<void()> linkBundledBinaries,
                        std::function<void()> onFinished, QWidget* parent = nullptr);
    OnboardingSetupManager& manager() { return *manager_; }
    // The content shown for the current phase.
    QWidget* phaseContent() const { return content_; }
    QPushButton* retryButton() const { return retry_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showPhase(OnboardingSetupManager::Phase phase);

    std::function<void()> onFinished_;
    OnboardingSetupManager* manager_;
    QStackedLayout* phases_;
    QWidget* content_ = nullptr;
    QWidget* failure_;
    QLabel* failureText_;
    QPushButton* retry_;
    bool started_ = false;
    bool finished_ = false;
};

// A page's title: 60 points, bold, black, centred.
QLabel* onboardingTitle(const QString& text, QWidget* parent);
// A label in the set-up pages' body grey at the size, light.
QLabel* onboardingBodyText(const QString& text, int pixelSize, QWidget* parent);
// Adds the wrapped text centred in the column at that width, so that its height follows its lines.
void addCentredText(QVBoxLayout* column, QLabel* text, int width);
// The pages' filled accent button: the text at 16 points, medium, and a white symbol after it.
QPushButton* onboardingButton(const QString& text, const QString& symbol, QWidget* parent);

}  // namespace plix
