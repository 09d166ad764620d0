#include "app/newsite/WizardViewModel.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include "app/foundation/Analytics.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/foundation/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/foundation/TessikConfig.h"
#include "app/newsite/OpenWhenReachable.h"
#include "app/newsite/SitesSettings.h"
#include "app/services/CatalogueServices.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/StoredService.h"
#include "app/sites/SiteEnvFile.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/defaults/UserDefaults.h"
#include "app/foundation/Shell.h"
#include "app/foundation/ShellEvent.h"

namespace plix {

namespace {

template <typename T, typename Signal>
void assign(WizardViewModel* model, T& field, const T& value, Signal signal) {
    if (field == value) return;
    field = value;
    emit(model->*signal)(value);
}

const QString lastStarterKitKey = QStringLiteral("plix.newApp.lastStarterKit");
const QString lastModelKey = QStringLiteral("plix.newApp.lastModel");
const QString lastStarterKitsKey = QStringLiteral("lastStarterKits");

// Only these kits are remembered as the last choice.
bool isRememberedKit(const QString& kit) {
    static const QStringList kits{QStringLiteral("none"), QStringLiteral("react"), QStringLiteral("vue"),
                                  QStringLiteral("svelte"), QStringLiteral("livewire")};
    return kits.contains(kit);
}

QString studioProperty() { return devtoolsSwitchEnabled() ? QStringLiteral("1") : QStringLiteral("0"); }

// The project tool and the command-line tool live in the base folder's bin.
QString toolPath(const QString& name) {
    return Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir) + name;
}

// The folder name a clone of the repository gets: its last path piece without ".git".
QString repositoryName(const QString& address) {
    QString last = address.section(QRegularExpression(QStringLiteral("[/:]")), -1, -1, QString::SectionSkipEmpty);
    if (last.endsWith(QLatin1String(".git"))) last.chop(4);
    return last;
}

}  // namespace

QString repositoryAddress(const QString& text) {
    static const QRegularExpression shortForm(QStringLiteral("^[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+\\z"));
    if (shortForm.match(text).hasMatch()) return QStringLiteral("https://github.com/") + text + QStringLiteral(".git");
    return text;
}

QString makeSiteSlug(const QString& name) {
    // Compatibility decomposition folds widths ("ｓｈｏｐ") and splits accents off their letters.
    const QString decomposed = name.normalized(QString::NormalizationForm_KD);
    QString slug;
    slug.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing) continue;
        const QChar lower = c.toLower();
        const char16_t u = lower.unicode();
        const bool kept = (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '.';
        slug += kept ? lower : QLatin1Char('-');
    }
    static const QRegularExpression aroundDot(QStringLiteral("[-.]*\\.[-.]*"));
    static const QRegularExpression dashes(QStringLiteral("-{2,}"));
    static const QRegularExpression ends(QStringLiteral("^[-.]+|[-.]+$"));
    slug.replace(aroundDot, QStringLiteral("."));
    slug.replace(dashes, QStringLiteral("-"));
    slug.remove(ends);
    return slug;
}

WizardViewModel::WizardViewModel(QObject* parent)
    : QObject(parent), installerOutput_(new InstallerOutputBuffer(this)), process_(new Shell(this)) {
    connect(process_, &Shell::publisher, this, &WizardViewModel::handleShellEvent, Qt::QueuedConnection);
    auto& defaults = platform::UserDefaults::standard();
    if (const QVariant kit = defaults.object(lastStarterKitKey);
        kit.typeId() == QMetaType::QString && isRememberedKit(kit.toString()))
        setSelectedStarterKit(kit.toString());
    QString model = PlixConfig::load().aiAssistant.defaultModel;
    if (const QVariant last = defaults.object(lastModelKey); model.isEmpty() && last.typeId() == QMetaType::QString)
        model = last.toString();
    if (!model.isEmpty()) setSelectedModel(model);
}

WizardViewModel::~WizardViewModel() = default;

void WizardViewModel::setName(const QString& v) { assign(this, name_, v, &WizardViewModel::nameChanged); }
void WizardViewModel::setSelectedStarterKit(const QString& v) {
    assign(this, selectedStarterKit_, v, &WizardViewModel::selectedStarterKitChanged);
    rememberStarterKit();
}

void WizardViewModel::rememberStarterKit() {
    if (isRememberedKit(selectedStarterKit_))
        platform::UserDefaults::standard().set(lastStarterKitKey, selectedStarterKit_);
}

void WizardViewModel::setPrompt(const QString& v) {
    assign(this, prompt_, v, &WizardViewModel::promptChanged);
    if (!prompt_.isEmpty() && promptPreview_) {
        promptHistoryIndex_.reset();
        setPromptPreview(std::nullopt);
    }
}

void WizardViewModel::setSelectedModel(const QString& v) {
    assign(this, selectedModel_, v, &WizardViewModel::selectedModelChanged);
    if (PlixConfig::load().aiAssistant.defaultModel == v) return;
    PlixConfig::update([&v](PlixConfig& config) { config.aiAssistant.defaultModel = v; });
}

void WizardViewModel::setCloneSetupPlan(CloneSetupPlan* v) {
    if (cloneSetupPlan_ == v) return;
    delete std::exchange(cloneSetupPlan_, v);
    if (v) v->setParent(this);
    emit cloneSetupPlanChanged();
}

void WizardViewModel::setIsFormStep(bool v) { assign(this, isFormStep_, v, &WizardViewModel::isFormStepChanged); }
void WizardViewModel::setSelectedProjectType(const QString& v) {
    assign(this, selectedProjectType_, v, &WizardViewModel::selectedProjectTypeChanged);
}
void WizardViewModel::setUseVolt(bool v) { assign(this, useVolt_, v, &WizardViewModel::useVoltChanged); }
void WizardViewModel::setLanguage(ProjectScaffolder::Language v) {
    assign(this, language_, v, &WizardViewModel::languageChanged);
}
void WizardViewModel::setAuthProvider(const QString& v) {
    assign(this, authProvider_, v, &WizardViewModel::authProviderChanged);
}
void WizardViewModel::setTestingFramework(const QString& v) {
    assign(this, testingFramework_, v, &WizardViewModel::testingFrameworkChanged);
}
void WizardViewModel::setGit(bool v) { assign(this, git_, v, &WizardViewModel::gitChanged); }
void WizardViewModel::setShowForm(bool v) { assign(this, showForm_, v, &WizardViewModel::showFormChanged); }
void WizardViewModel::setShowTemplateSelection(bool v) {
    assign(this, showTemplateSelection_, v, &WizardViewModel::showTemplateSelectionChanged);
}
void WizardViewModel::setLinkedPHPVersion(const QString& v) {
    assign(this, linkedPHPVersion_, v, &WizardViewModel::linkedPHPVersionChanged);
}
void WizardViewModel::setLinkedSecure(bool v) { assign(this, linkedSecure_, v, &WizardViewModel::linkedSecureChanged); }
void WizardViewModel::setCloneRemoteChecking(bool v) {
    assign(this, cloneRemoteChecking_, v, &WizardViewModel::cloneRemoteCheckingChanged);
}
void WizardViewModel::setCloneRemoteError(const std::optional<QString>& v) {
    if (cloneRemoteError_ == v) return;
    cloneRemoteError_ = v;
    emit cloneRemoteErrorChanged();
}
void WizardViewModel::setCloneHint(const std::optional<QString>& v) {
    if (cloneHint_ == v) return;
    cloneHint_ = v;
    emit cloneHintChanged();
}
void WizardViewModel::setCloneSetupPage(int v) {
    assign(this, cloneSetupPage_, v, &WizardViewModel::cloneSetupPageChanged);
}
void WizardViewModel::setVirel(bool v) { assign(this, virel_, v, &WizardViewModel::virelChanged); }
void WizardViewModel::setTeams(bool v) { assign(this, teams_, v, &WizardViewModel::teamsChanged); }
void WizardViewModel::setDatabase(const QString& v) { assign(this, database_, v, &WizardViewModel::databaseChanged); }
void WizardViewModel::setDatabaseServiceId(const std::optional<QUuid>& v) {
    if (databaseServiceId_ == v) return;
    databaseServiceId_ = v;
    emit databaseServiceIdChanged();
}
void WizardViewModel::setDatabaseInstallProgress(const std::optional<double>& v) {
    if (databaseInstallProgress_ == v) return;
    databaseInstallProgress_ = v;
    emit databaseInstallProgressChanged();
}
void WizardViewModel::setDatabaseInstallError(const std::optional<QString>& v) {
    if (databaseInstallError_ == v) return;
    databaseInstallError_ = v;
    emit databaseInstallErrorChanged();
}
void WizardViewModel::setPromptPreview(const std::optional<QString>& v) {
    if (promptPreview_ == v) return;
    promptPreview_ = v;
    emit promptPreviewChanged();
}
void WizardViewModel::setCurrentStepLabel(const QString& v) {
    assign(this, currentStepLabel_, v, &WizardViewModel::currentStepLabelChanged);
}

void WizardViewModel::setLinkProject(bool v) { assign(this, linkProject_, v, &WizardViewModel::linkProjectChanged); }
void WizardViewModel::setLinkedPath(const std::optional<QString>& v) {
    if (linkedPath_ == v) return;
    linkedPath_ = v;
    emit linkedPathChanged();
}
void WizardViewModel::setCloneProject(bool v) { assign(this, cloneProject_, v, &WizardViewModel::cloneProjectChanged); }
void WizardViewModel::setCloneRepository(const QString& v) {
    assign(this, cloneRepository_, v, &WizardViewModel::cloneRepositoryChanged);
}
void WizardViewModel::setCloneBranch(const QString& v) {
    assign(this, cloneBranch_, v, &WizardViewModel::cloneBranchChanged);
}
void WizardViewModel::setWorkingDirectory(const std::optional<QString>& v) {
    if (workingDirectory_ == v) return;
    workingDirectory_ = v;
    emit workingDirectoryChanged();
}
void WizardViewModel::setBusy(bool v) { assign(this, isBusy_, v, &WizardViewModel::isBusyChanged); }
void WizardViewModel::setFinished(bool v) { assign(this, isFinished_, v, &WizardViewModel::isFinishedChanged); }
void WizardViewModel::setError(bool v) { assign(this, hasError_, v, &WizardViewModel::hasErrorChanged); }
void WizardViewModel::setCloneStage(CloneStage v) { assign(this, cloneStage_, v, &WizardViewModel::cloneStageChanged); }
void WizardViewModel::setCreatedHost(const QString& v) {
    assign(this, createdHost_, v, &WizardViewModel::createdHostChanged);
}

void WizardViewModel::reset() {
    if (promptPreview_) {
        setPromptPreview(std::nullopt);
        promptHistoryIndex_.reset();
    }
    setName({});
    setPrompt({});
    assign(this, optionsPresented_, false, &WizardViewModel::optionsPresentedChanged);
    setLinkProject(false);
    setCloneProject(false);
    setCloneRemoteChecking(false);
    setLinkedPath(std::nullopt);
    setCloneRemoteError(std::nullopt);
    setCloneSetupPlan(nullptr);
    setCloneHint(std::nullopt);
    setCloneRepository({});
    setCloneBranch({});
    setCreatedHost({});
    setCloneStage(CloneStage::form);
    setCloneSetupPage(0);
    setBusy(false);
    setFinished(false);
    setError(false);
    assign(this, builtWithPrompt_, false, &WizardViewModel::builtWithPromptChanged);
    installerOutput_->reset();
    if (!isRememberedKit(selectedStarterKit_)) {
        const QVariant stored = platform::UserDefaults::standard().object(lastStarterKitKey);
        setSelectedStarterKit(stored.typeId() == QMetaType::QString ? stored.toString() : QStringLiteral("none"));
        assign(this, customStarterKit_, QString(), &WizardViewModel::customStarterKitChanged);
    }
}

void WizardViewModel::useCustomStarterKit(const QString& kit, const std::optional<QString>& name) {
    setSelectedStarterKit(QStringLiteral("custom"));
    assign(this, customStarterKit_, kit, &WizardViewModel::customStarterKitChanged);
    setName(name.value_or(QString()));
    assign(this, optionsPresented_, true, &WizardViewModel::optionsPresentedChanged);
}

void WizardViewModel::rememberCustomStarterKit() {
    if (customStarterKit_.isEmpty()) return;
    auto& defaults = platform::UserDefaults::standard();
    QStringList kits = defaults.stringList(lastStarterKitsKey).value_or(QStringList());
    kits.append(customStarterKit_);
    kits.removeDuplicates();
    kits.sort();
    if (kits.size() > 10) kits = kits.mid(0, 10);
    defaults.set(lastStarterKitsKey, kits);
}

bool WizardViewModel::stepPromptHistory(bool older) {
    if (!prompt_.isEmpty()) return false;
    const QStringList history =
        platform::UserDefaults::standard().stringList(QLatin1String(promptHistoryDefaultsKey)).value_or(QStringList());
    if (!promptHistoryIndex_ || *promptHistoryIndex_ >= history.size()) {
        if (!older || history.isEmpty()) return false;
        promptHistoryIndex_ = 0;
        setPromptPreview(history.first());
        return true;
    }
    const int next = *promptHistoryIndex_ + (older ? 1 : -1);
    if (next < 0) {
        if (promptPreview_) {
            setPromptPreview(std::nullopt);
            promptHistoryIndex_.reset();
        }
        return true;
    }
    if (next >= history.size()) return true;
    promptHistoryIndex_ = next;
    setPromptPreview(history[next]);
    return true;
}

bool WizardViewModel::acceptPromptPreview() {
    if (!promptPreview_) return false;
    const QString text = *promptPreview_;
    setPromptPreview(std::nullopt);
    promptHistoryIndex_.reset();
    setPrompt(text);
    return true;
}

ProjectScaffolder::Options WizardViewModel::scaffoldOptions() const {
    ProjectScaffolder::Options options;
    options.name = name_;
    options.language =
        ProjectScaffolder::availableLanguages().contains(language_) ? language_ : ProjectScaffolder::Language::php;
    options.starterKit = selectedStarterKit_;
    options.customStarterKit = customStarterKit_;
    options.database = database_;
    options.authProvider = authProvider_;
    options.testingFramework = testingFramework_;
    options.git = git_;
    options.npm = true;
    options.virel = virel_;
    options.teams = teams_;
    options.useVolt = useVolt_;
    return options;
}

QList<QUrl> WizardViewModel::installFolders() {
    const auto standardised = [](const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); };
    const QString ownSites =
        standardised(Paths::ensuredFolder(QStringLiteral("tessik"),
                                          Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir)) +
                     QStringLiteral("Sites"));
    QList<QUrl> folders;
    QStringList seen;
    for (const QString& path : TessikConfig::load().paths) {
        const QString folder = standardised(path);
        if (!QFileInfo::exists(path) || folder == ownSites || seen.contains(folder)) continue;
        seen << folder;
        folders << QUrl::fromLocalFile(path);
    }
    if (!folders.isEmpty() && !workingDirectory_) {
        const QString preferred = standardised(defaultProjectsFolder());
        const qsizetype at = seen.indexOf(preferred);
        setWorkingDirectory(folders[at < 0 ? 0 : at].toLocalFile());
    }
    return folders;
}

QString WizardViewModel::siteHost() const {
    if (!createdHost_.isEmpty()) return createdHost_;
    return makeSiteSlug(name_);
}

QString WizardViewModel::targetFolderPath() const {
    if (!workingDirectory_ || !QFileInfo::exists(*workingDirectory_)) return defaultProjectsFolder();
    QString folder = *workingDirectory_;
    if (!folder.endsWith('/')) folder += '/';
    return folder;
}

void WizardViewModel::refuse(const QString& message) {
    setError(true);
    installerOutput_->replaceText(message + QStringLiteral("\r\n"));
}

void WizardViewModel::create() {
    if (isBusy_) return;
    const QString parent = targetFolderPath();
    const QString trimmed = name_.trimmed();
    QString slug;
    if (trimmed.isEmpty()) {
        slug = nextFreeFolderName(QStringLiteral("app"), parent);
    } else {
        slug = makeSiteSlug(trimmed);
        if (slug.isEmpty()) return refuse(QStringLiteral("Please choose a valid project name."));
        if (QFileInfo::exists(parent + slug))
            return refuse(QStringLiteral("A project named “") + slug + QStringLiteral("” already exists."));
    }
    setBusy(true);
    setError(false);
    installerOutput_->reset();
    const QString firstLabel = QStringLiteral("Setting up your Quandor app…");
    stepTracker_ = InstallerStepTracker{{}, firstLabel};
    setCurrentStepLabel(firstLabel);

    const QString kit = selectedStarterKit_;
    CreateRun run;
    run.folder = parent + slug;
    run.slug = slug;
    run.host = slug.toLower();
    run.prompt = devtoolsSwitchEnabled() ? prompt_.trimmed() : QString();
    run.model = selectedModel_;
    recordPromptHistory(run.prompt, platform::UserDefaults::standard());
    run.options = scaffoldOptions();
    run.options.name = slug;
    scaffoldFailed_ = false;
    if (run.options.language == ProjectScaffolder::Language::php) pendingDatabaseWiringPath_ = run.folder;
    else pendingDatabaseWiringPath_.reset();

    retireScaffolder();
    delete std::exchange(retiredScaffolder_, nullptr);
    scaffolder_ = new ProjectScaffolder(this);
    const auto fail = [this](const QString& message) {
        setBusy(false);
        setError(true);
        appendOutput(message);
        installerOutput_->flushNow();
        retireScaffolder();
    };
    if (const auto missing = ProjectScaffolder::missingPrerequisite(run.options.language)) {
        fail(*missing);
    } else {
        const QPointer<WizardViewModel> self(this);
        auto launched = scaffolder_->run(
            ProjectScaffolder::command(toolPath(QStringLiteral("quandor")), run.options), parent,
            [self, run](const ProjectScaffolder::ScaffoldEvent& event) {
                if (self) self->handleScaffoldEvent(run, event);
            });
        // A tool that cannot be started would leave the wizard busy for ever.
        if (!launched) fail(QStringLiteral("Plix couldn't start the project tool: ") + launched.error() +
                            QStringLiteral("\r\n"));
    }
    AnalyticsClient::shared().capture(QStringLiteral("wizard_create_project"),
                                      {{"starter_kit", kit.toLower()},
                                       {"database", database_},
                                       {"language", ProjectScaffolder::rawValue(run.options.language)},
                                       {"prompt", run.prompt.isEmpty() ? QStringLiteral("false") : QStringLiteral("true")},
                                       {"studio", studioProperty()}});
    rememberCustomStarterKit();
}

void WizardViewModel::retireScaffolder() {
    if (!scaffolder_) return;
    delete std::exchange(retiredScaffolder_, std::exchange(scaffolder_, nullptr));
}

void WizardViewModel::appendInstallerText(const QString& text) { postInstallerText(this, text); }

void WizardViewModel::postInstallerText(QPointer<WizardViewModel> model, const QString& text) {
    // The pointer is only looked at on the main thread, where the model lives and dies.
    platform::dispatch::mainAsync([model, text] {
        if (model) model->appendOutput(text);
    });
}

void WizardViewModel::handleScaffoldEvent(const CreateRun& run, const ProjectScaffolder::ScaffoldEvent& event) {
    using Kind = ProjectScaffolder::ScaffoldEvent::Kind;
    switch (event.kind) {
    case Kind::output:
        appendOutput(event.text);
        if (const auto label = stepTracker_.feed(event.text)) setCurrentStepLabel(*label);
        return;
    case Kind::failed:
        installerOutput_->flushNow();
        setBusy(false);
        scaffoldFailed_ = true;
        setError(true);
        appendOutput(QStringLiteral("Project creation failed (exit code %1).\n").arg(event.exitCode));
        installerOutput_->flushNow();
        retireScaffolder();
        return;
    case Kind::finished:
        break;
    }
    installerOutput_->flushNow();
    if (run.options.language == ProjectScaffolder::Language::php) return finishCreation(run);
    setCurrentStepLabel(QStringLiteral("Setting up the database…"));
    static const QRegularExpression unsafe(QStringLiteral("[^a-z0-9_]+"));
    const QString databaseName = run.slug.toLower().replace(unsafe, QStringLiteral("_")).left(63);
    const QList<StoredService> services = ServiceViewModel::shared().storedServices();
    const QPointer<WizardViewModel> self(this);
    platform::dispatch::globalAsync([self, run, databaseName, services] {
        const auto sink = [self](const QString& text) { postInstallerText(self, text); };
        const bool ok = ProjectScaffolder::setUpDatabase(run.options.language, run.folder, databaseName, services, sink);
        platform::dispatch::mainAsync([self, run, ok] {
            if (!self) return;
            if (!ok)
                self->appendOutput(QStringLiteral("The app was created, but it has no working database yet. Fix "
                                                  "what's above, then run `quandor migrate` in its folder.\r\n"));
            self->installerOutput_->flushNow();
            self->finishCreation(run);
        });
    });
}

void WizardViewModel::finishCreation(const CreateRun& run) {
    setCreatedHost(run.host);
    assign(this, builtWithPrompt_, !run.prompt.isEmpty(), &WizardViewModel::builtWithPromptChanged);
    setBusy(false);
    setFinished(true);
    retireScaffolder();
    const QString tld = TessikConfig::load().tld;
    const QString domain = run.host + QLatin1Char('.') + tld;
    ProjectScaffolder::updateAppURL(run.folder, domain);
    wirePendingDatabase();
    const QString scheme =
        securedSiteNames(tld).contains(run.host) ? QStringLiteral("https://") : QStringLiteral("http://");
    const QString site = scheme + domain;
    if (run.prompt.isEmpty()) {
        if (const QUrl url(site, QUrl::StrictMode); url.isValid() && !url.host().isEmpty())
            QDesktopServices::openUrl(url);
        return;
    }
    const QString agentPrompt = agentBuildPrompt(run.prompt, run.options);
    std::optional<QString> agent;
    std::optional<QString> model;
    if (!run.model.isEmpty()) {
        model = run.model;
        if (run.model.startsWith(QLatin1String("cursor:"))) agent = QStringLiteral("cursor");
        else if (run.model.startsWith(QLatin1String("opencode:"))) agent = QStringLiteral("opencode");
        else if (run.model.startsWith(QLatin1String("claude-"))) agent = QStringLiteral("claude");
        else agent = QStringLiteral("codex");
    }
    DevtoolsOrchestrator& studio = DevtoolsOrchestrator::shared();
    studio.queue().async([&studio, host = run.host, agentPrompt, agent, model, page = site + QLatin1Char('/')] {
        studio.startPromptBuild(host, agentPrompt, agent, model, page);
    });
    openWhenReachable(site + QStringLiteral("/plix-studio?from=applications_prompt"));
}

void WizardViewModel::wirePendingDatabase() {
    if (scaffoldFailed_ || hasError_ || !pendingDatabaseWiringPath_) return;
    const QString folder = *std::exchange(pendingDatabaseWiringPath_, std::nullopt);
    const auto type = serviceTypeForDatabaseDriver(database_);
    if (!type || !databaseServiceId_) return;
    const QList<StoredService> services = ServiceViewModel::shared().storedServices();
    const QUuid id = *databaseServiceId_;
    const bool stored = std::any_of(services.cbegin(), services.cend(), [&](const StoredService& service) {
        return service.id == id && service.type.rawValue == *type;
    });
    if (!stored) return;
    platform::dispatch::globalAsync([services, id, folder] {
        for (const StoredService& service : services) {
            if (service.id != id) continue;
            if (const auto values =
                    SiteEnvFile::serviceEnvValues(service, SiteServiceCategory::database, folder, std::nullopt))
                SiteEnvFile::apply(SiteServiceCategory::database, *values, folder);
            return;
        }
    });
}

void WizardViewModel::linkExistingProject() {
    if (isBusy_) return;
    if (!linkedPath_ || !QFileInfo(*linkedPath_).isDir())
        return refuse(QStringLiteral("Please choose a folder to link."));
    QString folder = *linkedPath_;
    while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
    const QString slug = makeSiteSlug(name_.trimmed().isEmpty() ? QFileInfo(folder).fileName() : name_.trimmed());
    if (slug.isEmpty()) return refuse(QStringLiteral("Please choose a valid project name."));
    jobHost_ = slug;
    const QString command = shellQuoted(toolPath(QStringLiteral("plix"))) + QStringLiteral(" link -- ") +
                            shellQuoted(slug) + QStringLiteral(" </dev/null");
    if (startJob(Job::link, command, folder)) AnalyticsClient::shared().capture(QStringLiteral("wizard_link_project"));
}

void WizardViewModel::startClone() {
    if (isBusy_) return;
    const QString repository = cloneRepository_.trimmed();
    const QString address = repositoryAddress(repository);
    const QString folderName = makeSiteSlug(name_.trimmed().isEmpty() ? repositoryName(address) : name_.trimmed());
    // A repository text starting with "-" would reach git as an option.
    if (repository.isEmpty() || repository.startsWith('-') || folderName.isEmpty())
        return refuse(QStringLiteral("Please enter a repository to clone."));
    const QString parent = targetFolderPath();
    if (QFileInfo::exists(parent + folderName))
        return refuse(QStringLiteral("A project named “") + folderName + QStringLiteral("” already exists."));
    setFinished(false);
    setCloneStage(CloneStage::form);
    jobHost_ = folderName;
    jobFolder_ = parent + folderName;
    setCreatedHost(folderName);
    QString command = QStringLiteral("git clone --quiet");
    if (!cloneBranch_.trimmed().isEmpty())
        command += QStringLiteral(" --branch ") + shellQuoted(cloneBranch_.trimmed());
    command +=
        QStringLiteral(" -- ") + shellQuoted(address) + ' ' + shellQuoted(folderName) + QStringLiteral(" </dev/null");
    if (startJob(Job::clone, command, parent)) {
        const QString host = QUrl(address).host();
        AnalyticsClient::shared().capture(
            QStringLiteral("wizard_clone_repository"),
            {{"host", host.isEmpty() ? QStringLiteral("ssh") : host}, {"studio", studioProperty()}});
    }
}

void WizardViewModel::runCloneSetup() {
    if (isBusy_) return;
    // The set-up plan of a cloned project (services, dependencies, migrations) is not built yet: the clone is
    // served as it is.
    refuse(QStringLiteral("Setting up a cloned repository is not part of this build yet."));
}

void WizardViewModel::startCloneOver() {
    // Only a clone waiting at its set-up step is started over.
    if (isBusy_ || jobFolder_.isEmpty() || !cloneProject_ || cloneStage_ != CloneStage::setup) return;
    const QString folder = jobFolder_;
    // Only a folder this wizard cloned into is removed.
    if (QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink()) QDir(folder).removeRecursively();
    setCreatedHost({});
    AnalyticsClient::shared().capture(QStringLiteral("wizard_clone_start_over"));
    startClone();
}

bool WizardViewModel::startJob(Job job, const QString& command, const QString& folder) {
    setError(false);
    installerOutput_->reset();
    jobFailed_ = false;
    job_ = job;
    if (auto launched = process_->runInDirectory(command, folder); !launched) {
        job_ = Job::none;
        refuse(QStringLiteral("Plix couldn't start the command: ") + launched.error().message);
        return false;
    }
    run_ = process_->currentRun();
    setBusy(true);
    return true;
}

void WizardViewModel::appendOutput(const QString& text) {
    if (!text.isEmpty()) installerOutput_->append(text);
}

void WizardViewModel::handleShellEvent(const ShellEvent& event) {
    if (event.run != run_) return;
    // Output is read on threads of its own and may arrive after the end was reported: it is kept all the same.
    if (event.kind == ShellEvent::Kind::output || event.kind == ShellEvent::Kind::error)
        return appendOutput(event.text);
    if (job_ == Job::none) return;
    switch (event.kind) {
    case ShellEvent::Kind::output:
    case ShellEvent::Kind::error:
        break;
    case ShellEvent::Kind::failed:
        jobFailed_ = true;
        appendOutput((job_ == Job::link ? QStringLiteral("Linking the folder failed (exit code %1).\r\n")
                                        : QStringLiteral("Cloning the repository failed (exit code %1).\r\n"))
                         .arg(event.status));
        break;
    case ShellEvent::Kind::stopped:
        jobEnded(!jobFailed_);
        break;
    case ShellEvent::Kind::started:
        break;
    }
}

void WizardViewModel::jobEnded(bool success) {
    const Job job = std::exchange(job_, Job::none);
    installerOutput_->flushNow();
    if (!success) {
        setError(true);
        setBusy(false);
        return;
    }
    switch (job) {
    case Job::link:
        setCreatedHost(jobHost_);
        setFinished(true);
        break;
    case Job::clone:
        // The clone waits at its set-up step.
        setCloneProject(true);
        setCloneStage(CloneStage::setup);
        break;
    case Job::none:
        break;
    }
    setBusy(false);
}

}  // namespace plix
