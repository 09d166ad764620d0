#include "app/integrations/RavlinShare.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QUrl>

#include <qt6keychain/keychain.h>

#include <csignal>
#include <unistd.h>

#include "app/foundation/Paths.h"
#include "app/sites/TessikSite.h"

namespace plix {

namespace {

constexpr qsizetype outputCap = 64 * 1024;

void readKeyringToken(std::function<void(std::optional<QString>)> done) {
    auto* job = new QKeychain::ReadPasswordJob(QStringLiteral("Plix"));
    job->setKey(QStringLiteral("ravlin.token"));
    job->setAutoDelete(true);
    QObject::connect(job, &QKeychain::Job::finished, [done = std::move(done)](QKeychain::Job* finished) {
        const QString token = finished->error() == QKeychain::NoError
                                  ? static_cast<QKeychain::ReadPasswordJob*>(finished)->textData() : QString();
        done(token.isEmpty() ? std::nullopt : std::optional<QString>(token));
    });
    job->start();
}

}  // namespace

std::function<void(std::function<void(std::optional<QString>)>)> RavlinManager::readToken = readKeyringToken;
std::function<QString()> RavlinManager::toolPath = [] { return Paths::shared().baseDir + QStringLiteral("/bin/ravlin"); };

RavlinShareController::RavlinShareController(std::shared_ptr<TessikSite> site, QObject* parent)
    : QObject(parent), site_(std::move(site)) {}

RavlinShareController::~RavlinShareController() {
    if (processRunning()) ::kill(-pid_t(process_->processId()), SIGKILL);
}

void RavlinShareController::setPhase(Phase phase, const QString& text) {
    if (phase_ == phase && phaseText_ == text) return;
    phase_ = phase;
    phaseText_ = text;
    emit phaseChanged();
}

bool RavlinShareController::start() {
    if (phase_ == Phase::starting || phase_ == Phase::running) return false;
    setPhase(Phase::starting);
    QPointer<RavlinShareController> self(this);
    RavlinManager::readToken([self](std::optional<QString> token) {
        if (!self || self->phase_ != Phase::starting) return;
        if (!token) return self->setPhase(Phase::failed, QStringLiteral("No Ravlin account connected."));
        self->launch(*token);
    });
    return true;
}

void RavlinShareController::launch(const QString&) {
    // The tunnel client reads the account from its own configuration; the token only says there is one.
    auto* process = new QProcess(this);
    process_ = process;
    output_.clear();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    connect(process, &QProcess::readyRead, this, [this, process] {
        output_ += QString::fromUtf8(process->readAll());
        if (output_.size() > outputCap) output_ = output_.right(outputCap);
        static const QRegularExpression publicURL(QStringLiteral("https://[^\\s\"'<>]+"));
        if (phase_ == Phase::starting)
            if (const auto match = publicURL.match(output_); match.hasMatch()) setPhase(Phase::running, match.captured());
    });
    connect(process, &QProcess::finished, this, [this, process] {
        process->deleteLater();
        if (phase_ == Phase::stopping) return setPhase(Phase::idle);
        const QString last = output_.trimmed().section(u'\n', -1).trimmed();
        setPhase(Phase::failed, last.isEmpty() ? QStringLiteral("Sharing stopped.") : last);
    });
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) setPhase(Phase::failed, QStringLiteral("Ravlin could not be started."));
    });
    process->start(RavlinManager::toolPath(), {QStringLiteral("share"), site_->url(), QStringLiteral("--no-interaction")});
}

void RavlinShareController::stop() {
    if (!processRunning()) return setPhase(Phase::idle);
    setPhase(Phase::stopping);
    ::kill(-pid_t(process_->processId()), SIGTERM);
}

RavlinManager::RavlinManager() {
    // Tunnel clients must not outlive the application.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        for (RavlinShareController* controller : std::as_const(controllers_))
            if (controller->processRunning()) ::kill(-pid_t(controller->processId()), SIGKILL);
    });
}

RavlinManager& RavlinManager::shared() {
    static auto* manager = new RavlinManager;
    return *manager;
}

RavlinShareController& RavlinManager::controller(const std::shared_ptr<TessikSite>& site) {
    RavlinShareController*& controller = controllers_[site->path()];
    if (!controller) controller = new RavlinShareController(site, this);
    return *controller;
}

void RavlinConfiguration::cached(std::function<void(std::optional<RavlinConfiguration>)> done) {
    RavlinManager::readToken([done = std::move(done)](std::optional<QString> token) {
        done(token ? std::optional<RavlinConfiguration>(RavlinConfiguration{token}) : std::nullopt);
    });
}

void copyToPasteboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void openURLString(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty()) QDesktopServices::openUrl(url);
}

}  // namespace plix
