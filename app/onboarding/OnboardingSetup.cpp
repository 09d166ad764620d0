/*
 * Runs the first set-up and shows it. The run goes through fixed phases: PHP downloads one after
 * another, then Node.js, then the start of the services; a PHP failure ends it until it is started
 * again, while a Node.js failure is only recorded. Results gather in one process-wide outcome,
 * which the text, retry and system Node.js functions here read or change. Work may end on other
 * threads, so the phase changes that follow it are posted to the main thread. The view puts up a
 * page for each phase the manager signals and calls its finish callback once.
 */
#include "app/onboarding/OnboardingSetup.h"

#include <QStringList>

#include <chrono>
#include <memory>

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/api/InternalAPIServer.h"
#include "app/base/Paths.h"
#include "app/foundation/Analytics.h"
#include "app/php/records/NodeInstallation.h"
#include "app/php/records/PhpVersion.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/foundation/ResolverWarning.h"
#include "app/onboarding/CircularProgress.h"
#include "app/onboarding/TessikImport.h"
#include "app/php/PhpUpdates.h"
#include "app/services/Fpm.h"
#include "app/services/OwnPorts.h"
#include "app/services/ServicesManager.h"
#include "app/settings/SettingsPageComponents.h"
#include "helper/messages/ResolverBackend.h"
#include "helper/messages/SystemRoot.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Symbols.h"
#include "app/onboarding/Logging.h"

namespace plix {

namespace {

const QColor accentRed = QColor::fromRgbF(0.976f, 0.2f, 0.169f);

}  // namespace

QLabel* onboardingBodyText(const QString& text, int pixelSize, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(settingsFont(label->font(), pixelSize, QFont::Light));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(86, 84, 84));
    label->setPalette(palette);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

QLabel* onboardingTitle(const QString& text, QWidget* parent) {
    auto* title = new QLabel(text, parent);
    title->setFont(settingsFont(title->font(), 60, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    QPalette black = title->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    title->setPalette(black);
    return title;
}

void addCentredText(QVBoxLayout* column, QLabel* text, int width) {
    text->setFixedWidth(width);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(text);
    row->addStretch(1);
    column->addLayout(row);
}

QPushButton* onboardingButton(const QString& text, const QString& symbol, QWidget* parent) {
    auto* button = new CustomButton(text, accentRed, parent);
    button->setFont(settingsFont(button->font(), 16, QFont::Medium));
    button->setIcon(QIcon(platform::ui::symbolPixmap(symbol, 24, Qt::white, button->devicePixelRatioF())));
    button->setIconSize(QSize(24, 24));
    button->setLayoutDirection(Qt::RightToLeft);
    return button;
}

// ---- PHP downloads ----

void PhpVersionsManager::setVersions(QList<PhpVersion*> list) {
    versions = std::move(list);
    emit changed();
}

// Installs the list one version at a time: each success calls this method again with the rest,
// until the empty list reports true. With 8.3 and 8.4 the second install starts only after the
// first has succeeded. The first failure reports false and leaves the rest untouched. If the
// manager is gone after a success, the chain stops and completion is not called.
void PhpVersionsManager::downloadVersions(QList<PhpVersion*> list, std::function<void(bool)> completion) {
    if (list.isEmpty()) return completion(true);
    PhpVersion* first = list.takeFirst();
    QPointer<PhpVersionsManager> self(this);
    // The fields that views read are changed on the main thread, whichever thread the install
    // callbacks use.
    platform::dispatch::mainAsync([self, first] {
        if (!self) return;
        self->downloadingVersion_ = first;
        emit self->changed();
    });
    first->install(
        [self, first, rest = std::move(list), completion](bool succeeded) mutable {
            if (!succeeded) {
                qCInfo(lcOnboarding).noquote()
                    << QStringLiteral("Download of PHP version ") + first->version() + QStringLiteral(" failed.");
                return completion(false);
            }
            if (!self) return;
            self->downloadVersions(std::move(rest), std::move(completion));
        },
        [self](double fraction) {
            platform::dispatch::mainAsync([self, fraction] {
                if (!self) return;
                self->downloadProgress_ = fraction;
                emit self->changed();
            });
        });
}

// ---- the run ----

namespace {
// One record for the process, made on first use. It outlives the manager and its view, so a later
// retry or choice of the system's Node.js changes the same outcome.
SetupOutcome& recordedOutcome() {
    static SetupOutcome outcome;
    return outcome;
}
}  // namespace

const SetupOutcome& OnboardingSetupManager::lastOutcome() { return recordedOutcome(); }

namespace {

void recordNodeOutcome(bool installed, const QString& failure) {
    SetupOutcome& outcome = recordedOutcome();
    outcome.nodeInstalled = installed;
    outcome.usesSystemNode = false;
    // The direct download can leave a reason behind although the nvm fallback then succeeded, so
    // the text is kept only when nothing was installed.
    outcome.nodeFailure = installed ? QString() : failure;
    // The system is searched only after a failure; a filled systemNode is what makes the offer to
    // use it possible.
    outcome.systemNode = installed ? QString() : systemNodeDescription();
    if (!installed && !failure.isEmpty())
        qCInfo(lcOnboarding).noquote() << QStringLiteral("[onboarding] Node.js could not be installed: ") + failure;
}

}  // namespace

// Builds the closing text piece by piece. With PHP 8.3 and 8.4 ready and Node.js failed for reason
// x it begins "PHP 8.3, 8.4 are ready, but Node.js could not be installed: x." An empty list of
// ready versions gives just "PHP".
QString setupOutcomeText(const SetupOutcome& outcome) {
    const QString php = outcome.phpReady.isEmpty()
                            ? QStringLiteral("PHP")
                            : QStringLiteral("PHP ") + outcome.phpReady.join(QStringLiteral(", "));
    const bool several = outcome.phpReady.size() > 1;
    const QString failure = outcome.nodeFailure.isEmpty() ? QString() : QStringLiteral(": ") + outcome.nodeFailure;
    // The system's Node.js is tested first, as nodeInstalled is set in that case too and the plain
    // text would win otherwise.
    QString text = php + (outcome.nodeInstalled && outcome.usesSystemNode
                              ? QStringLiteral(" and Node.js (this system's, %1) are ready.").arg(outcome.systemNode)
                          : outcome.nodeInstalled ? QStringLiteral(" and Node.js are ready.")
                          : several ? QStringLiteral(" are ready, but Node.js could not be installed%1.").arg(failure)
                                    : QStringLiteral(" is ready, but Node.js could not be installed%1.").arg(failure));
    if (!outcome.nodeInstalled && !outcome.systemNode.isEmpty())
        text += QStringLiteral(" This system's Node.js (%1) can be used instead.").arg(outcome.systemNode);
    if (!outcome.phpLeftOut.isEmpty())
        text +=
            QStringLiteral(" PHP ") + outcome.phpLeftOut.join(QStringLiteral(", ")) +
            (outcome.phpLeftOut.size() > 1 ? QStringLiteral(" were left out: this system's packages don't offer them.")
                                           : QStringLiteral(" was left out: this system's packages don't offer it."));
    if (outcome.retryHelps()) text += QStringLiteral(" Try Again installs Node.js once more.");
    return text;
}

QStringList setupWarnings(const QList<Service*>& services, bool plainResolver) {
    QStringList warnings;
    for (const Service* service : services)
        if (!service->statusReason().isEmpty()) warnings << service->statusReason() + QLatin1Char('.');
    if (plainResolver) warnings << resolverWarningTitle + QStringLiteral(": ") + resolverWarningBody;
    return warnings;
}

// The label keeps itself up to date: the lambdas below are connected with it as context, so the
// connections end with it. It stays hidden while there is no text.
QLabel* setupWarningsLabel(QWidget* parent, const UsualPorts& usual) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("SetupWarnings"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(settingsFont(label->font(), 14, QFont::Medium));
    label->setStyleSheet(QStringLiteral("QLabel { color: rgb(215, 38, 38); }"));
    label->hide();
    // Detected once, when the label is made; a later change of the resolver is not followed.
    const bool plainResolver =
        helper::detectResolver(helper::SystemRoot::fromEnvironment()) == helper::ResolverBackend::plainResolvConf;
    ServicesManager& manager = ServicesManager::shared();
    // Each connection holds its own copy of refresh. The shared pointer lets all copies use one
    // list, so a warning logged through one is not logged again through another.
    auto logged = std::make_shared<QStringList>();
    // While one of ours has a port of its own but does not listen there yet, the line follows its listener: it goes
    // once the listener is there (the sidecar's status turns before it binds).
    auto* listenerCheck = new QTimer(label);
    listenerCheck->setInterval(std::chrono::milliseconds(250));
    const auto refresh = [label, &manager, plainResolver, logged, usual, listenerCheck] {
        QStringList warnings = setupWarnings(manager.services(), plainResolver);
        // A port of another account's that left one of ours with none of its own.
        bool awaited = false;
        // Three cases: no port of its own gives a warning; a port without a listener gives a
        // warning and keeps the timer going; a port with a listener gives neither.
        for (const MovedPort& held : usualPortsOfOtherAccounts(usual)) {
            if (!held.now || !held.listens) warnings << held.notice() + QLatin1Char('.');
            awaited = awaited || (held.now && !held.listens);
        }
        if (awaited && !listenerCheck->isActive()) listenerCheck->start();
        if (!awaited) listenerCheck->stop();
        // The timer can bring the same warnings back four times a second; each text is logged once
        // per label.
        for (const QString& warning : warnings) {
            if (logged->contains(warning)) continue;
            logged->append(warning);
            qCInfo(lcOnboarding).noquote() << QStringLiteral("[onboarding] warning: ") + warning;
        }
        // What the takeover of an earlier site tool left out, logged by the takeover itself.
        warnings += tessikTakeoverNotes();
        label->setText(warnings.join(QLatin1Char('\n')));
        label->setVisible(!warnings.isEmpty());
    };
    // A helper's reply may come after the page shows; each service's change is followed, and the list's.
    auto followed = std::make_shared<QList<QPointer<Service>>>();
    // Connects services not seen before, then refreshes, as a removed service can change the text
    // too. A QPointer to a deleted service reads as null, so a new service at the same address is
    // not taken for a known one.
    const auto follow = [label, &manager, refresh, followed] {
        for (Service* service : manager.services()) {
            if (followed->contains(service)) continue;
            followed->append(service);
            QObject::connect(service, &Service::statusChanged, label, refresh);
        }
        refresh();
    };
    QObject::connect(&manager, &ServicesManager::servicesChanged, label, follow);
    QObject::connect(listenerCheck, &QTimer::timeout, label, refresh);
    follow();
    return label;
}

OnboardingSetupManager::OnboardingSetupManager(InternalAPIServer& api, RequiredFunction<void()> linkBundledBinaries,
                                               QObject* parent)
    : QObject(parent), api_(api), linkBundledBinaries_(std::move(linkBundledBinaries)) {}

// Both fields are set before the signal because the view's slot reads failureMessage() while it
// handles the failed phase.
void OnboardingSetupManager::setPhase(Phase phase, const QString& message) {
    phase_ = phase;
    failureMessage_ = message;
    emit phaseChanged(phase);
}

// Follows the catalogue's order, not that of the wanted list. With a download host set, every
// wanted version in the catalogue is taken; without one only those the distribution has binaries
// for, and the others are logged and skipped.
QList<PhpVersion*> OnboardingSetupManager::versionsToDownload() {
    const QStringList wanted = phpVersionsForSetup();
    QList<PhpVersion*> versions;
    for (PhpVersion* version : RuntimeCatalogue::phpVersions())
        if (wanted.contains(version->version())) versions << version;
    if (phpServiceAddress(phpDownloadHostDefaultsKey)) return versions;
    QList<PhpVersion*> available;
    for (PhpVersion* version : versions) {
        if (version->distributionBinaries())
            available << version;
        else
            qCInfo(lcOnboarding).noquote()
                << QStringLiteral("PHP ") + version->version() +
                       QStringLiteral(
                           " is left out: the distribution does not provide it and no PHP download host is set.");
    }
    return available;
}

void OnboardingSetupManager::start() {
    // A second call during a run is ignored. The flag is cleared on failure and at the end, which
    // lets the retry button start a new run.
    if (isRunning_) return;
    isRunning_ = true;
    setPhase(Phase::downloadingPHP);
    const QList<PhpVersion*> versions = versionsToDownload();
    // Set before the downloads begin: overall progress is worked out from a version's place in
    // this list.
    phpManager_.setVersions(versions);
    QPointer<OnboardingSetupManager> self(this);
    phpManager_.downloadVersions(versions, [self](bool succeeded) {
        if (self) self->phpDownloadFinished(succeeded);
    });
}

void OnboardingSetupManager::phpDownloadFinished(bool succeeded) {
    // A version left out for want of a host is made up for by what the distribution has, so a run without a host
    // still ends with a PHP; with none at all there is nothing the later steps could start.
    // Nothing was downloaded then, so the internet connection is not what to check.
    QString failure = phpFailureMessage;
    // Without a host an empty download list also counts as success, so the real test is whether
    // any version is installed after linking. A failed download skips this and keeps the general
    // message.
    if (succeeded && !phpServiceAddress(phpDownloadHostDefaultsKey)) {
        linkDistributionPhpVersions();
        const auto& all = RuntimeCatalogue::phpVersions();
        succeeded = std::any_of(all.begin(), all.end(), [](const PhpVersion* v) { return v->isInstalled(); });
        failure = noPhpOfferedMessage;
    }
    if (succeeded) return downloadNode();
    AnalyticsClient::shared().capture(QStringLiteral("onboarding_setup_failed"), {{"phase", "php_download"}});
    QPointer<OnboardingSetupManager> self(this);
    // isRunning_ goes down before the phase changes, so start() is accepted as soon as the failure
    // page shows.
    platform::dispatch::mainAsync([self, failure] {
        if (!self) return;
        self->isRunning_ = false;
        self->setPhase(Phase::failed, failure);
    });
}

void OnboardingSetupManager::downloadNode() {
    QPointer<OnboardingSetupManager> self(this);
    // Posted before install() is called, so the phase is queued ahead of any result.
    platform::dispatch::mainAsync([self] {
        if (self) self->setPhase(Phase::downloadingNode);
    });
    nodeManager_.install([self](bool installed) {
        if (!self) return;
        if (!installed) qCInfo(lcOnboarding, "Node.js installation did not complete; continuing setup.");
        // Recorded before the services start, so the Node.js part of the outcome is there when the
        // done phase is announced. The run goes on with or without Node.js.
        recordNodeOutcome(installed, self->nodeManager_.lastFailure());
        self->startServices();
    });
}

QString systemNodeDescription() {
    const auto node = NodeInstallation::systemNode();
    if (!node) return {};
    // Gives for example "20.1.0, /usr/bin/node", or the path alone if the version is unknown. The
    // empty string returned above means there is nothing to offer.
    return node->version.isEmpty() ? node->path : node->version + QStringLiteral(", ") + node->path;
}

// Repeats only the Node.js part. If the manager goes away once the download is running, done still
// runs and a failure is recorded without a reason; if it goes before that, done may not be called.
void retryNodeInstall(NodeDownloadManager& manager, std::function<void()> done) {
    QPointer<NodeDownloadManager> guard(&manager);
    manager.install([guard, done = std::move(done)](bool installed) {
        recordNodeOutcome(installed, guard ? guard->lastFailure() : QString());
        done();
    });
}

void useSystemNode() {
    SetupOutcome& outcome = recordedOutcome();
    // Only a failed install that found a Node.js on the system fills this, so otherwise the call
    // changes nothing.
    if (outcome.systemNode.isEmpty()) return;
    qCInfo(lcOnboarding).noquote() << QStringLiteral("[onboarding] this system's Node.js is used: ") +
                                          outcome.systemNode;
    outcome.nodeInstalled = true;
    outcome.usesSystemNode = true;
    outcome.nodeFailure.clear();
}

void OnboardingSetupManager::startServices() {
    SetupOutcome& outcome = recordedOutcome();
    outcome.phpReady.clear();
    outcome.phpLeftOut.clear();
    const QStringList wanted = phpVersionsForSetup();
    for (PhpVersion* version : RuntimeCatalogue::phpVersions()) {
        // Installed versions count as ready even if not asked for. With 8.2, 8.3 and 8.4 in the
        // catalogue, 8.3 and 8.4 wanted and 8.2 and 8.3 installed, ready is 8.2, 8.3 and left out
        // is 8.4.
        if (version->isInstalled())
            outcome.phpReady << version->version();
        else if (wanted.contains(version->version()))
            outcome.phpLeftOut << version->version();
    }
    setPhase(Phase::startingServices);
    QPointer<OnboardingSetupManager> self(this);
    auto done = [self] {
        platform::dispatch::mainAsync([self] {
            if (!self) return;
            self->isRunning_ = false;
            self->setPhase(Phase::done);
        });
    };
    // A set startUpSteps takes the place of the real steps and must call done, or the run stays in
    // this phase with isRunning_ set.
    if (startUpSteps)
        startUpSteps(done);
    else
        runStartUpSteps(done);
}

void OnboardingSetupManager::runStartUpSteps(std::function<void()> done) {
    // Copying the tools probes their versions and may ask the login shell: off the main thread. The services and
    // the API server are objects of the main thread and start there, as in a normal launch.
    platform::dispatch::globalAsync([&api = api_, link = linkBundledBinaries_, done = std::move(done)] {
        // Linking comes first, and the main-thread part is posted only when it has returned. The
        // manager itself is not captured, so these steps go on even if it is gone, but the API
        // server, held by reference, must still exist.
        link();
        platform::dispatch::mainAsync([&api, done] {
            // The version is made the global one without starting its pool: the service list is set up afresh
            // right after and its start starts each installed version's pool once.
            PhpConfiguration::recordGlobalPhpVersion(RuntimeCatalogue::preferredPhpVersion());
            emit PhpVersionNotifications::shared().newPhpVersionInstalled();
            ServicesManager& services = ServicesManager::shared();
            services.setUpServices();
            startServicesAfterApiServer(api, services);
            done();
        });
    });
}

// ---- views ----

SetupPhaseLabel::SetupPhaseLabel(const QString& label, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SetupPhaseLabel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    spinner_ = new CircularProgress(label, std::nullopt, this);
    column->addWidget(spinner_, 0, Qt::AlignHCenter);
}

QString SetupPhaseLabel::label() const { return spinner_->label(); }

PhpDownloadProgressView::PhpDownloadProgressView(PhpVersionsManager& phpManager, QWidget* parent)
    : QWidget(parent), phpManager_(phpManager) {
    setObjectName(QStringLiteral("PhpDownloadProgressView"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    preparing_ = new SetupPhaseLabel(QString::fromUtf8("Preparing download…"), this);
    stack->addWidget(preparing_, 0, Qt::AlignHCenter);
    downloading_ = new QWidget(this);
    auto* column = new QVBoxLayout(downloading_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    indicator_ = new CircularProgress(QString(), 0.0, downloading_);
    column->addWidget(indicator_, 0, Qt::AlignHCenter);
    column->addWidget(
        onboardingBodyText(QStringLiteral("You can add more PHP versions later in the settings."), 14, downloading_), 0,
        Qt::AlignHCenter);
    stack->addWidget(downloading_, 0, Qt::AlignHCenter);
    connect(&phpManager_, &PhpVersionsManager::changed, this, &PhpDownloadProgressView::refresh);
    refresh();
}

// isHidden() looks at this widget's own state; isVisible() would also be false while a parent is
// not shown.
bool PhpDownloadProgressView::isPreparing() const { return !preparing_->isHidden(); }

double PhpDownloadProgressView::overallProgress(const PhpVersionsManager& phpManager) {
    return overallProgress(phpManager.versions, phpManager.downloadingVersion(), phpManager.downloadProgress());
}

// Each version has an equal share of the ring, its CLI binary the first half and FPM the second.
// For the second of two versions with FPM at 0.5: i = 1, x = 0.5 * 0.5 + 0.5 = 0.75, result (1 +
// 0.75) / 2 = 0.875. No current version, or one not in the list, gives 0. Versions are compared by
// their text, not by pointer.
double PhpDownloadProgressView::overallProgress(const QList<PhpVersion*>& versions, const PhpVersion* current,
                                                double p) {
    if (!current) return 0;
    const auto found = std::find_if(versions.begin(), versions.end(),
                                    [&](const PhpVersion* v) { return v->version() == current->version(); });
    if (found == versions.end()) return 0;
    const double i = double(found - versions.begin());
    const double n = versions.size() < 2 ? 1 : double(versions.size());
    const double x = current->downloadingCli() ? p * 0.5 : p * 0.5 + 0.5;
    return (i + x) / n;
}

void PhpDownloadProgressView::refresh() {
    PhpVersion* current = phpManager_.downloadingVersion();
    if (current != watched_) {
        if (watched_) disconnect(watched_, nullptr, this, nullptr);
        watched_ = current;
        // The second half of a version's share begins when its FPM binary starts downloading.
        if (current) connect(current, &PhpVersion::downloadStateChanged, this, &PhpDownloadProgressView::refresh);
    }
    preparing_->setVisible(!current);
    downloading_->setVisible(current);
    if (!current) return;
    indicator_->setLabel(QStringLiteral("Downloading PHP ") + current->version() + QString::fromUtf8("…"));
    indicator_->setValue(overallProgress(phpManager_));
}

OnboardingSetupView::OnboardingSetupView(InternalAPIServer& api, RequiredFunction<void()> linkBundledBinaries,
                                         std::function<void()> onFinished, QWidget* parent)
    : QWidget(parent),
      onFinished_(std::move(onFinished)),
      manager_(new OnboardingSetupManager(api, std::move(linkBundledBinaries), this)) {
    setObjectName(QStringLiteral("OnboardingSetupView"));
    auto* column = new QVBoxLayout(this);
    column->setAlignment(Qt::AlignCenter);
    column->addStretch(1);
    column->addWidget(onboardingTitle(QStringLiteral("Setting up Plix"), this));
    column->addSpacing(20);
    auto* text = onboardingBodyText(
        QStringLiteral("Plix is getting ready for you: We're downloading the latest PHP, Node.js and all required "
                       "services. This only takes a moment."),
        20, this);
    addCentredText(column, text, 600);
    column->addSpacing(30);

    auto* holder = new QWidget(this);
    phases_ = new QStackedLayout(holder);
    column->addWidget(holder, 0, Qt::AlignHCenter);
    column->addStretch(1);

    failure_ = new QWidget(holder);
    auto* failureColumn = new QVBoxLayout(failure_);
    failureText_ = new QLabel(failure_);
    failureText_->setObjectName(QStringLiteral("SetupFailure"));
    failureText_->setFont(settingsFont(failureText_->font(), 16, QFont::Medium));
    failureText_->setStyleSheet(
        QStringLiteral("QLabel { color: rgb(249, 51, 43); background: rgba(249, 51, 43, 26);"
                       " border-radius: 18px; padding: 10px 25px; }"));
    failureColumn->addWidget(failureText_, 0, Qt::AlignHCenter);
    retry_ = onboardingButton(QStringLiteral("Try again"), QStringLiteral("arrow.clockwise.circle.fill"), failure_);
    failureColumn->addWidget(retry_, 0, Qt::AlignHCenter);
    connect(retry_, &QPushButton::clicked, manager_, &OnboardingSetupManager::start);
    // The failure page is the only one kept for good; the retry button and its connection live on
    // it.
    phases_->addWidget(failure_);

    connect(manager_, &OnboardingSetupManager::phaseChanged, this, &OnboardingSetupView::showPhase);
    // phaseChanged reports changes only, so the first page is put up by hand.
    showPhase(manager_->phase());
}

void OnboardingSetupView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown many times; only the first show starts the run.
    if (started_) return;
    started_ = true;
    QPointer<OnboardingSetupManager> manager(manager_);
    // Posted, so the show event is finished before the run begins; the pointer guards against a
    // view closed in between.
    platform::dispatch::mainAsync([manager] {
        if (manager) manager->start();
    });
}

void OnboardingSetupView::showPhase(OnboardingSetupManager::Phase phase) {
    using Phase = OnboardingSetupManager::Phase;
    QWidget* shown = nullptr;
    switch (phase) {
    case Phase::idle:
    case Phase::done: shown = new SetupPhaseLabel(QString()); break;
    case Phase::downloadingPHP: shown = new PhpDownloadProgressView(manager_->phpManager()); break;
    case Phase::downloadingNode: shown = new NodeDownloadProgressView(manager_->nodeManager()); break;
    case Phase::startingServices: shown = new SetupPhaseLabel(QString::fromUtf8("Starting services…")); break;
    case Phase::failed:
        failureText_->setText(manager_->failureMessage());
        shown = failure_;
        break;
    }
    // Pages other than the failure page are made anew for each phase and thrown away here.
    // deleteLater() waits for the event loop, so code of the old page still on the stack stays
    // valid.
    if (content_ && content_ != failure_) {
        phases_->removeWidget(content_);
        content_->deleteLater();
    }
    if (shown != failure_) phases_->addWidget(shown);
    content_ = shown;
    phases_->setCurrentWidget(shown);
    // Called at most once and as the last step, after the page is in place.
    if (phase == Phase::done && !finished_) {
        finished_ = true;
        if (onFinished_) onFinished_();
    }
}

}  // namespace plix
