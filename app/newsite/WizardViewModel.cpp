/*
 * Holds the state of the add-site wizard and runs its three jobs: creating an app, linking a
 * folder, and cloning a repository with an optional setup stage. The setters store a value and
 * emit a signal only on a real change, and the view follows those signals. A job start refuses bad
 * input first, then turns busy on, clears the old outcome and hands the work to a child object,
 * whose events come back to a handler here that feeds the output buffer and the step label. Slow
 * work goes to a background queue and returns through the main one, where a QPointer shows whether
 * the wizard still exists. Counters, run numbers and consumed optionals keep late results of an
 * earlier job from touching the current one.
 */
#include "app/newsite/WizardViewModel.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include "app/newsite/AgentBuildContext.h"
#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/process/LoginShell.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/php/records/PhpVersion.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/base/TessikConfig.h"
#include "app/newsite/OpenWhenReachable.h"
#include "app/newsite/SitesSettings.h"
#include "app/services/CatalogueServices.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/StoredService.h"
#include "app/sites/SiteEnvFile.h"
#include "app/sites/SiteDatabaseLogins.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/defaults/UserDefaults.h"
#include "app/process/Shell.h"
#include "app/process/ShellEvent.h"
#include "app/newsite/Logging.h"

namespace plix {

namespace {

// Stores first and emits after, so a slot that reads the getter sees the new value. An equal value
// returns without a signal, which also stops two-way bindings from calling each other for ever.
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
    // "custom" is absent on purpose of the logic in reset(): selecting it leaves the stored choice
    // alone, so reset() can go back to the last of these five.
    static const QStringList kits{QStringLiteral("none"), QStringLiteral("react"), QStringLiteral("vue"),
                                  QStringLiteral("svelte"), QStringLiteral("livewire")};
    return kits.contains(kit);
}

QString studioProperty() { return devtoolsSwitchEnabled() ? QStringLiteral("1") : QStringLiteral("0"); }

// The project tool and the command-line tool live in the base folder's bin.
QString toolPath(const QString& name) {
    // The name is appended directly, so this relies on ensuredFolder returning a path that ends in
    // a slash.
    return Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir) + name;
}

// The product's command-line tool in the bin folder, as shell text.
QString cli() { return QLatin1Char('"') + toolPath(QStringLiteral("plix")) + QLatin1Char('"'); }

}  // namespace

// Expands the owner/name short form to a GitHub clone address: "acme/shop" gets the host in front
// and ".git" behind. Text with a colon, an "@", a space or a second slash doesn't match and comes
// back unchanged, so full addresses and ssh forms pass through.
QString repositoryAddress(const QString& text) {
    // \z matches only at the very end, whereas $ would also accept a trailing line feed and carry
    // it into the address.
    static const QRegularExpression shortForm(QStringLiteral("^[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+\\z"));
    if (shortForm.match(text).hasMatch()) return QStringLiteral("https://github.com/") + text + QStringLiteral(".git");
    return text;
}

// Restores the last choices through the ordinary setters. The output buffer and the shell are
// children of this object and go with it.
WizardViewModel::WizardViewModel(StartPromptBuild startPromptBuild, QObject* parent)
    : QObject(parent),
      startPromptBuild_(std::move(startPromptBuild)),
      installerOutput_(new InstallerOutputBuffer(this)),
      process_(new Shell(this)) {
    // Queued, so an event emitted while link() is still inside runInDirectory is delivered only
    // after link() has stored the new run number. With a direct connection handleShellEvent would
    // compare it with the old number and drop it.
    connect(process_, &Shell::publisher, this, &WizardViewModel::handleShellEvent, Qt::QueuedConnection);
    auto& defaults = platform::UserDefaults::standard();
    // The stored value is checked for type and against the known kits, so a foreign or outdated
    // entry leaves the field's default in place.
    if (const QVariant kit = defaults.object(lastStarterKitKey);
        kit.typeId() == QMetaType::QString && isRememberedKit(kit.toString()))
        setSelectedStarterKit(kit.toString());
    // The configured default model wins; the one in UserDefaults counts only when the
    // configuration has none. In that case setSelectedModel also writes it to the configuration,
    // so the next start finds it there.
    QString model = PlixConfig::load().aiAssistant.defaultModel;
    if (const QVariant last = defaults.object(lastModelKey); model.isEmpty() && last.typeId() == QMetaType::QString)
        model = last.toString();
    if (!model.isEmpty()) setSelectedModel(model);
}

// restartPlan_ is the plan startOver() sets aside for the next clone. It is still there if that
// clone never finished. Deleting a QObject takes it out of its parent's children, so the base
// destructor doesn't meet it again.
WizardViewModel::~WizardViewModel() { delete restartPlan_; }

void WizardViewModel::setName(const QString& v) { assign(this, name_, v, &WizardViewModel::nameChanged); }
// Remembering runs even when the kit is unchanged; rememberStarterKit() itself skips kits outside
// the list.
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
    // A real prompt and a history preview can't be shown together, so the first typed text ends
    // the preview. Setting an empty prompt leaves it, which is why reset() dismisses the preview
    // itself.
    if (!prompt_.isEmpty() && promptPreview_) dismissPromptPreview();
}

void WizardViewModel::setSelectedModel(const QString& v) {
    assign(this, selectedModel_, v, &WizardViewModel::selectedModelChanged);
    // The comparison is with the stored configuration, not with the field: a model that was
    // already selected is still written if the configuration names another, and an equal one costs
    // no write.
    if (PlixConfig::load().aiAssistant.defaultModel == v) return;
    PlixConfig::update([&v](PlixConfig& config) { config.aiAssistant.defaultModel = v; });
}

// Takes ownership of the new plan and deletes the previous one before the signal goes out. A
// caller that wants to keep the current plan must therefore detach it first, as startOver() does
// by clearing cloneSetupPlan_ directly. Passing the plan already held does nothing.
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
// The signals of the optional fields carry no value, so these setters repeat the compare, store
// and emit steps instead of going through assign().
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
// The driver and the service type are kept apart, since the caller may name the type that goes
// with the driver. Without one it is looked up from the driver, and a driver that has no service
// leaves the type empty, which makes wirePendingDatabase() do nothing.
void WizardViewModel::setDatabase(const QString& v, const QString& serviceType) {
    // Set before the driver, so that a slot on databaseChanged already reads the type that belongs
    // to it.
    databaseServiceType_ = serviceType.isEmpty() ? serviceTypeForDatabaseDriver(v).value_or(QString()) : serviceType;
    assign(this, database_, v, &WizardViewModel::databaseChanged);
}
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
// A job's end sets its outcome (finished or error) before busy goes: the sheet picks its page on every change, and
// no longer busy without an outcome reads as the page before the job (the link page would ask for a folder again).
void WizardViewModel::setBusy(bool v) { assign(this, isBusy_, v, &WizardViewModel::isBusyChanged); }
void WizardViewModel::setFinished(bool v) { assign(this, isFinished_, v, &WizardViewModel::isFinishedChanged); }
void WizardViewModel::setError(bool v) { assign(this, hasError_, v, &WizardViewModel::hasErrorChanged); }
void WizardViewModel::setCloneStage(CloneStage v) { assign(this, cloneStage_, v, &WizardViewModel::cloneStageChanged); }
void WizardViewModel::setCreatedHost(const QString& v) {
    assign(this, createdHost_, v, &WizardViewModel::createdHostChanged);
}

// Puts the wizard back to an empty form. The remembered starter kit and choices such as the model,
// database and language stay as they are.
void WizardViewModel::reset() {
    // Must be done here, because setPrompt({}) below ends a preview only for a text that isn't
    // empty. It also forgets the position in the history.
    if (promptPreview_) dismissPromptPreview();
    setName({});
    setPrompt({});
    assign(this, optionsPresented_, false, &WizardViewModel::optionsPresentedChanged);
    setLinkProject(false);
    setCloneProject(false);
    setCloneRemoteChecking(false);
    setLinkedPath(std::nullopt);
    setCloneRemoteError(std::nullopt);
    setCloneSetupPlan(nullptr);
    // A plan kept for a restarted clone belongs to the abandoned site. Left here, the next
    // successful clone would take it over in handleCloneEvent() instead of building its own.
    delete std::exchange(restartPlan_, nullptr);
    // Makes a plan that is still being built in the background outdated: when it arrives,
    // prepareCloneSetup() sees another number and deletes it.
    ++planBuild_;
    setCloneHint(std::nullopt);
    setCloneRepository({});
    setCloneBranch({});
    setCreatedHost({});
    setCloneStage(CloneStage::form);
    setCloneSetupPage(0);
    setBusy(false);
    setFinished(false);
    // Cleared ahead of setError, whose signal may make the view read the message.
    creationFailure_.reset();
    setError(false);
    assign(this, builtWithPrompt_, false, &WizardViewModel::builtWithPromptChanged);
    installerOutput_->reset();
    // Only a kit outside the remembered list gets here, such as "custom". The selection returns to
    // the last remembered kit, or to "none" if nothing is stored, and the custom kit's text goes
    // with it.
    if (!isRememberedKit(selectedStarterKit_)) {
        const QVariant stored = platform::UserDefaults::standard().object(lastStarterKitKey);
        setSelectedStarterKit(stored.typeId() == QMetaType::QString ? stored.toString() : QStringLiteral("none"));
        assign(this, customStarterKit_, QString(), &WizardViewModel::customStarterKitChanged);
    }
}

void WizardViewModel::setCustomStarterKit(const QString& kit) {
    assign(this, customStarterKit_, kit, &WizardViewModel::customStarterKitChanged);
}

void WizardViewModel::setOptionsPresented(bool presented) {
    assign(this, optionsPresented_, presented, &WizardViewModel::optionsPresentedChanged);
}

// The selected kit becomes the marker "custom" while the kit itself goes into customStarterKit_;
// scaffoldOptions() passes on both. Without a name the field is emptied, so a name typed earlier
// doesn't stick to the new kit.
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
    // Using the same kit again leaves one entry, not two.
    kits.removeDuplicates();
    kits.sort();
    if (kits.size() > 10) kits = kits.mid(0, 10);
    defaults.set(lastStarterKitsKey, kits);
}

// Moves through earlier prompts while the prompt field is empty; the result tells the caller
// whether the step was used. With the history [C, B, A], older shows C, older again B, newer C,
// and one more newer ends the preview. Stepping older at A keeps A and still returns true. Newer
// without a preview returns false, as does any step while text is typed.
bool WizardViewModel::stepPromptHistory(bool older) {
    if (!prompt_.isEmpty()) return false;
    const QStringList history =
        platform::UserDefaults::standard().stringList(QLatin1String(promptHistoryDefaultsKey)).value_or(QStringList());
    // An index beyond the end can occur when the stored list has become shorter since the last
    // step. It is treated like no index, so the walk starts again at the first entry.
    if (!promptHistoryIndex_ || *promptHistoryIndex_ >= history.size()) {
        if (!older || history.isEmpty()) return false;
        promptHistoryIndex_ = 0;
        setPromptPreview(history.first());
        return true;
    }
    const int next = *promptHistoryIndex_ + (older ? 1 : -1);
    // Newer than the first entry means back to the empty field. The step counts as used although
    // there is nothing left to show.
    if (next < 0) {
        if (promptPreview_) dismissPromptPreview();
        return true;
    }
    if (next >= history.size()) return true;
    promptHistoryIndex_ = next;
    setPromptPreview(history[next]);
    return true;
}

void WizardViewModel::dismissPromptPreview() {
    promptHistoryIndex_.reset();
    setPromptPreview(std::nullopt);
}

bool WizardViewModel::acceptPromptPreview() {
    if (!promptPreview_) return false;
    // A copy, because dismissing empties promptPreview_ before the text is put into the prompt.
    const QString text = *promptPreview_;
    dismissPromptPreview();
    setPrompt(text);
    return true;
}

// Gathers the form's fields for the project tool. The name is the raw text here; create() replaces
// it with the folder name it has checked.
ProjectScaffolder::Options WizardViewModel::scaffoldOptions() const {
    ProjectScaffolder::Options options;
    options.name = name_;
    // A language that isn't available at present falls back to PHP for this run, while the user's
    // choice in language_ stays untouched.
    options.language =
        ProjectScaffolder::availableLanguages().contains(language_) ? language_ : ProjectScaffolder::Language::php;
    options.starterKit = selectedStarterKit_;
    options.customStarterKit = customStarterKit_;
    options.database = database_;
    options.databaseServiceType = databaseServiceType_;
    options.authProvider = authProvider_;
    options.testingFramework = testingFramework_;
    options.git = git_;
    options.npm = true;
    options.virel = virel_;
    options.teams = teams_;
    options.useVolt = useVolt_;
    return options;
}

// Lists the parked folders a new app can go into. Missing folders, the tool's own Sites folder and
// repeats are left out. The call can also change state: with no working directory chosen yet, it
// picks one and emits the change.
QList<QUrl> WizardViewModel::installFolders() {
    const auto standardised = [](const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); };
    const QString ownSites =
        standardised(Paths::ensuredFolder(QStringLiteral("tessik"),
                                          Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir)) +
                     QStringLiteral("Sites"));
    // Parks the sites path when no parked folder can take a new app, so there is always one to offer.
    const QString preferred = standardised(defaultNewAppFolder());
    QList<QUrl> folders;
    QStringList seen;
    // Read only after defaultNewAppFolder(), which may have just parked a folder that has to
    // appear in this list.
    for (const QString& path : TessikConfig::load().paths) {
        // Comparisons use the cleaned absolute path, while the list keeps the path as configured.
        // "/u/Code/" and "/u/Code" both clean to "/u/Code", so only the first is offered.
        const QString folder = standardised(path);
        if (!QFileInfo::exists(path) || folder == ownSites || seen.contains(folder)) continue;
        seen << folder;
        folders << QUrl::fromLocalFile(path);
    }
    if (!folders.isEmpty() && !workingDirectory_) {
        // seen and folders grow together, so a position in one is valid in the other. If the
        // preferred folder isn't listed, the first one is taken.
        const qsizetype at = seen.indexOf(preferred);
        setWorkingDirectory(folders[at < 0 ? 0 : at].toLocalFile());
    }
    return folders;
}

// Once a job has set the host, it wins over the name field. Before that the host is a preview made
// from what is typed.
QString WizardViewModel::siteHost() const {
    if (!createdHost_.isEmpty()) return createdHost_;
    return makeSiteSlug(name_);
}

// The result ends in a slash, which create() relies on when it appends the folder name. A working
// directory that has since been deleted is passed over for the default folder.
QString WizardViewModel::targetFolderPath() const {
    QString folder =
        workingDirectory_ && QFileInfo::exists(*workingDirectory_) ? *workingDirectory_ : defaultNewAppFolder();
    if (!folder.endsWith('/')) folder += '/';
    return folder;
}

void WizardViewModel::setJobState(const JobState& state) {
    setCloneStage(state.stage);
    setCreatedHost(state.createdHost);
    assign(this, builtWithPrompt_, state.builtWithPrompt, &WizardViewModel::builtWithPromptChanged);
    setBusy(state.busy);
    setFinished(state.finished);
    setError(state.error);
}

// Turns a job down with a message. The message is stored before the error signal, so the view can
// read it at once. Busy isn't touched: most checks run before it is set, and link() clears it
// itself after a failed launch.
void WizardViewModel::refuse(const QString& message) {
    creationFailure_ = message;
    setError(true);
    installerOutput_->replaceText(message + QStringLiteral("\r\n"));
}

// Starts a new app: settle the folder name, clear the last outcome, freeze the choices in a
// CreateRun and launch the project tool. The job then goes on in handleScaffoldEvent() and ends in
// finishCreation() or with an error.
void WizardViewModel::create() {
    if (isBusy_) return;
    const QString parent = targetFolderPath();
    const QString trimmed = name_.trimmed();
    QString slug;
    // An empty name is allowed and gets a free folder name based on "app". A typed name must leave
    // a usable slug, and its folder must not exist yet, so that the tool never writes into a
    // project that is already there.
    if (trimmed.isEmpty()) {
        slug = uniqueFolderName(QStringLiteral("app"), parent);
    } else {
        slug = makeSiteSlug(trimmed);
        if (slug.isEmpty()) return refuse(QStringLiteral("Please choose a valid project name."));
        if (QFileInfo::exists(parent + slug))
            return refuse(QStringLiteral("A project named “") + slug + QStringLiteral("” already exists."));
    }
    setBusy(true);
    creationFailure_.reset();
    setError(false);
    installerOutput_->reset();
    const QString firstLabel = QStringLiteral("Setting up your Quandor app…");
    stepTracker_ = InstallerStepTracker{{}, firstLabel};
    setCurrentStepLabel(firstLabel);

    const QString kit = selectedStarterKit_;
    // A snapshot of the choices, copied into the event callback. Editing the form while the
    // installer runs doesn't change what the run is finished with.
    CreateRun run;
    run.folder = parent + slug;
    run.slug = slug;
    // The folder keeps its case and the host doesn't: a slug "Shop" gives the folder "Shop" and
    // the host "shop".
    run.host = slug.toLower();
    // With the devtools switched off the prompt counts as empty, so finishCreation() opens the
    // site itself rather than starting a build.
    run.prompt = devtoolsSwitchEnabled() ? prompt_.trimmed() : QString();
    run.model = selectedModel_;
    recordPromptHistory(run.prompt, platform::UserDefaults::standard());
    run.options = scaffoldOptions();
    run.options.name = slug;
    scaffoldFailed_ = false;
    // Only PHP projects have their database wired through the env file at the end. The others go
    // through setUpDatabase() in handleScaffoldEvent(), so a path left from an earlier run must be
    // cleared for them.
    if (run.options.language == ProjectScaffolder::Language::php)
        pendingDatabaseWiringPath_ = run.folder;
    else
        pendingDatabaseWiringPath_.reset();

    // The running scaffolder moves to the retired place and is deleted on the next line. This may
    // be done here because create() isn't called from inside a scaffolder's callback, unlike the
    // other uses of retireScaffolder().
    retireScaffolder();
    delete std::exchange(retiredScaffolder_, nullptr);
    scaffolder_ = new ProjectScaffolder(this);
    // Ends the run before the tool has started. The error is set before busy goes, and the output
    // is flushed so the reason is visible at once.
    const auto fail = [this](const QString& message) {
        creationFailure_ = message.trimmed();
        setError(true);
        setBusy(false);
        appendOutput(message);
        installerOutput_->flushNow();
        retireScaffolder();
    };
    if (const auto missing = ProjectScaffolder::missingPrerequisite(run.options.language)) {
        fail(*missing);
    } else {
        // The callback may outlive the wizard, so it holds a QPointer and not this.
        const QPointer<WizardViewModel> self(this);
        auto launched = scaffolder_->run(ProjectScaffolder::command(toolPath(QStringLiteral("quandor")), run.options),
                                         parent, [self, run](const ProjectScaffolder::ScaffoldEvent& event) {
                                             if (self) self->handleScaffoldEvent(run, event);
                                         });
        // A tool that cannot be started would leave the wizard busy for ever.
        if (!launched)
            fail(QStringLiteral("Plix couldn't start the project tool: ") + launched.error() + QStringLiteral("\r\n"));
    }
    AnalyticsClient::shared().capture(
        QStringLiteral("wizard_create_project"),
        {{"starter_kit", kit.toLower()},
         {"database", database_},
         {"language", ProjectScaffolder::rawValue(run.options.language)},
         {"prompt", run.prompt.isEmpty() ? QStringLiteral("false") : QStringLiteral("true")},
         {"studio", studioProperty()}});
    rememberCustomStarterKit();
}

// Parks the current scaffolder and deletes the one parked before it. The current one can't be
// deleted here, since this is called from its own event callback and it must survive until that
// returns. It lives on until the next retirement or the next create().
void WizardViewModel::retireScaffolder() {
    if (!scaffolder_) return;
    delete std::exchange(retiredScaffolder_, std::exchange(scaffolder_, nullptr));
}

void WizardViewModel::appendInstallerText(const QString& text) { postInstallerText(this, text); }

// Static and given a QPointer, so a background job can send its output without touching the model
// from its own thread.
void WizardViewModel::postInstallerText(QPointer<WizardViewModel> model, const QString& text) {
    // The pointer is only looked at on the main thread, where the model lives and dies.
    platform::dispatch::mainAsync([model, text] {
        if (model) model->appendOutput(text);
    });
}

// Carries a scaffold run from its output to its end. Output is shown and also searched for the
// next step label, a failure ends the job here, and success leads to finishCreation(), for other
// languages than PHP by way of the database setup.
void WizardViewModel::handleScaffoldEvent(const CreateRun& run, const ProjectScaffolder::ScaffoldEvent& event) {
    using Kind = ProjectScaffolder::ScaffoldEvent::Kind;
    switch (event.kind) {
    case Kind::output:
        appendOutput(event.text);
        if (const auto label = stepTracker_.feed(event.text)) setCurrentStepLabel(*label);
        return;
    case Kind::failed:
        // The buffer may still hold back text, so it is flushed before the cause is looked up in
        // it. Otherwise the last lines, where an installer tends to say what went wrong, could be
        // missed.
        installerOutput_->flushNow();
        scaffoldFailed_ = true;
        // Read before the closing line is added, which would name only the exit code.
        if (const auto cause = ProjectScaffolder::failureCause(installerOutput_->plainText()))
            creationFailure_ = QStringLiteral("The installer stopped with: ") + *cause;
        setError(true);
        setBusy(false);
        appendOutput(QStringLiteral("Project creation failed (exit code %1).\n").arg(event.exitCode));
        installerOutput_->flushNow();
        retireScaffolder();
        return;
    case Kind::finished: break;
    }
    installerOutput_->flushNow();
    // The PHP branch is done with the tool and finishes now. For the rest the wizard stays busy
    // until the database setup has returned.
    if (run.options.language == ProjectScaffolder::Language::php) return finishCreation(run);
    setCurrentStepLabel(QStringLiteral("Setting up the database…"));
    static const QRegularExpression unsafe(QStringLiteral("[^a-z0-9_]+"));
    // Makes a plain database name from the slug: each run of other characters becomes one
    // underscore and the result is cut to 63 characters. "My-Shop.2" becomes "my_shop_2", and
    // "a--b" becomes "a_b".
    const QString databaseName = run.slug.toLower().replace(unsafe, QStringLiteral("_")).left(63);
    // Fetched on the main thread and handed over as a copy, so the background job doesn't ask the
    // shared view model.
    const QList<StoredService> services = ServiceViewModel::shared().storedServices();
    const QPointer<WizardViewModel> self(this);
    platform::dispatch::globalAsync([self, run, databaseName, services] {
        const auto sink = [self](const QString& text) { postInstallerText(self, text); };
        const bool ok =
            ProjectScaffolder::setUpDatabase(run.options.language, run.folder, databaseName, services, sink);
        platform::dispatch::mainAsync([self, run, ok] {
            if (!self) return;
            // A failed database setup doesn't fail the creation: the project exists, so the run
            // still finishes and the text tells the user what is left to do.
            if (!ok)
                self->appendOutput(
                    QStringLiteral("The app was created, but it has no working database yet. Fix "
                                   "what's above, then run `quandor migrate` in its folder.\r\n"));
            self->installerOutput_->flushNow();
            self->finishCreation(run);
        });
    });
}

// Closes a successful creation on the main thread: publish the outcome, write the app's address,
// wire the database, then open the site or start the agent's build. It uses the frozen run for the
// host, folder, prompt and model.
void WizardViewModel::finishCreation(const CreateRun& run) {
    setCreatedHost(run.host);
    assign(this, builtWithPrompt_, !run.prompt.isEmpty(), &WizardViewModel::builtWithPromptChanged);
    setFinished(true);
    setBusy(false);
    retireScaffolder();
    const QString tld = TessikConfig::load().tld;
    const QString domain = run.host + QLatin1Char('.') + tld;
    ProjectScaffolder::updateAppURL(run.folder, domain);
    wirePendingDatabase();
    // A host among the secured sites gets https, others http. With the host "shop" and the TLD
    // "test", the address is shop.test under one of the two schemes.
    const QString scheme =
        securedSiteNames(tld).contains(run.host) ? QStringLiteral("https://") : QStringLiteral("http://");
    const QString site = scheme + domain;
    // Without a prompt there is nothing to build, so the site is opened directly and the rest is
    // skipped.
    if (run.prompt.isEmpty()) {
        if (const QUrl url(site, QUrl::StrictMode); url.isValid() && !url.host().isEmpty())
            QDesktopServices::openUrl(url);
        return;
    }
    const QString agentPrompt = agentBuildContext(run.prompt, run.options);
    std::optional<QString> agent;
    std::optional<QString> model;
    // The agent follows from the model's prefix, and the model is passed on whole. A model with
    // none of the three prefixes goes to the last branch; an empty one leaves both agent and model
    // unset.
    if (!run.model.isEmpty()) {
        model = run.model;
        if (run.model.startsWith(QLatin1String("cursor:")))
            agent = QStringLiteral("cursor");
        else if (run.model.startsWith(QLatin1String("opencode:")))
            agent = QStringLiteral("opencode");
        else if (run.model.startsWith(QLatin1String("claude-")))
            agent = QStringLiteral("claude");
        else
            agent = QStringLiteral("codex");
    }
    startPromptBuild_({run.host, agentPrompt, agent, model, site + QLatin1Char('/')});
    openWhenReachable(site + QStringLiteral("/plix-studio?from=applications_prompt"));
}

// Writes the chosen database service into the new project's env file and then ensures its
// database. It needs a run without failure, a pending folder, and a selected service that is still
// stored; if one is missing it returns quietly.
void WizardViewModel::wirePendingDatabase() {
    if (scaffoldFailed_ || hasError_ || !pendingDatabaseWiringPath_) return;
    // Taking the path out makes the wiring happen at most once per creation. It is used up even if
    // the checks below find no service.
    const QString folder = *std::exchange(pendingDatabaseWiringPath_, std::nullopt);
    const QString type = databaseServiceType_;
    if (type.isEmpty() || !databaseServiceId_) return;
    const QList<StoredService> services = ServiceViewModel::shared().storedServices();
    const QUuid id = *databaseServiceId_;
    // The id and the type must both match, so an id left from a different kind of database isn't
    // wired to the new choice.
    const bool stored = std::any_of(services.cbegin(), services.cend(), [&](const StoredService& service) {
        return service.id == id && service.type.rawValue == type;
    });
    if (!stored) return;
    // The job gets copies of all it needs and never looks at the wizard, so it completes even if
    // the wizard is closed meanwhile.
    platform::dispatch::globalAsync([services, id, folder] {
        for (const StoredService& service : services) {
            if (service.id != id) continue;
            // The database is ensured only once the env file has been written. If the values can't
            // be made or applied, nothing further happens.
            if (const auto values =
                    SiteEnvFile::serviceEnvValues(service, SiteServiceCategory::database, folder, std::nullopt);
                values && SiteEnvFile::apply(SiteServiceCategory::database, *values, folder))
                ensureSiteDatabase(service, folder);
            return;
        }
    });
}

// Links an existing folder by running the command-line tool in it. Name, folder and PHP version
// are checked before any state changes; the outcome arrives later in handleShellEvent().
void WizardViewModel::link() {
    if (isBusy_) return;
    const QString slug = makeSiteSlug(name_);
    if (slug.isEmpty()) return refuse(QStringLiteral("Please choose a valid project name."));
    if (!linkedPath_ || !QFileInfo(*linkedPath_).isDir())
        return refuse(QStringLiteral("Please choose a folder to link."));
    // Only a version Plix offers reaches the command line; none keeps the global one.
    const bool offered = std::any_of(RuntimeCatalogue::phpVersions().begin(), RuntimeCatalogue::phpVersions().end(),
                                     [&](const PhpVersion* v) { return v->version() == linkedPHPVersion_; });
    if (!linkedPHPVersion_.isEmpty() && !offered)
        return refuse(QStringLiteral("Plix doesn't offer PHP ") + linkedPHPVersion_ + QStringLiteral("."));
    setBusy(true);
    setError(false);
    installerOutput_->reset();
    // A link has no database to wire. Without this, a path left by an earlier creation could be
    // picked up when the shell reports its end.
    pendingDatabaseWiringPath_.reset();
    scaffoldFailed_ = false;
    stepTracker_ = InstallerStepTracker{};
    // Name and version are quoted for the shell. For the name "shop" and version "8.3" with HTTPS
    // on, the arguments are link shop --secure --isolate=8.3, with the quoting added.
    QString command = cli() + QStringLiteral(" link ") + shellQuoted(slug);
    if (linkedSecure_) command += QStringLiteral(" --secure");
    command +=
        QStringLiteral(" --isolate=") + (linkedPHPVersion_.isEmpty() ? QString() : shellQuoted(linkedPHPVersion_));
    if (auto launched = process_->runInDirectory(command, *linkedPath_); !launched) {
        // refuse() sets the error first and busy is cleared after it, so there is no moment with
        // neither an error nor a running job.
        refuse(QStringLiteral("Plix couldn't start the command: ") + launched.error().message);
        return setBusy(false);
    }
    // From here on handleShellEvent() accepts the events of this run only.
    run_ = process_->currentRun();
    AnalyticsClient::shared().capture(QStringLiteral("wizard_link_project"));
}

void WizardViewModel::appendOutput(const QString& text) {
    if (!text.isEmpty()) installerOutput_->append(text);
}

// Follows the linked command. An error event marks the job as failed but leaves it busy; failed
// and stopped are the events that end it.
void WizardViewModel::handleShellEvent(const ShellEvent& event) {
    // Events are queued, so some from an earlier run may still arrive after a new one has started.
    // The run number sorts them out.
    if (event.run != run_) return;
    switch (event.kind) {
    case ShellEvent::Kind::output:
        appendOutput(event.text);
        if (const auto label = stepTracker_.feed(event.text)) setCurrentStepLabel(*label);
        break;
    case ShellEvent::Kind::error:
        appendOutput(event.text);
        setError(true);
        break;
    case ShellEvent::Kind::failed:
        installerOutput_->flushNow();
        scaffoldFailed_ = true;
        setError(true);
        setBusy(false);
        qCInfo(lcNewsite).noquote() << QStringLiteral("Installer failed with exit code: %1").arg(event.status);
        break;
    case ShellEvent::Kind::started: qCInfo(lcNewsite, "started installer"); break;
    case ShellEvent::Kind::stopped:
        installerOutput_->flushNow();
        setFinished(true);
        setBusy(false);
        wirePendingDatabase();
        qCInfo(lcNewsite, "stopped installer");
        break;
    }
}

// Clones the repository into the target folder under the slug of the name. It is called from the
// form and again by removeClone() after a start-over, which has to clear busy first or this would
// return at once.
void WizardViewModel::startClone() {
    if (isBusy_) return;
    const QString slug = makeSiteSlug(name_);
    if (slug.isEmpty()) return refuse(QStringLiteral("Please choose a valid project name."));
    RepositoryCloner::Options options;
    options.repository = cloneRepository_;
    options.branch = cloneBranch_.trimmed();
    options.slug = slug;
    options.directory = targetFolderPath();

    setBusy(true);
    setError(false);
    setFinished(false);
    assign(this, builtWithPrompt_, false, &WizardViewModel::builtWithPromptChanged);
    setCloneHint(std::nullopt);
    setCreatedHost(slug);
    installerOutput_->reset();
    setCurrentStepLabel(QStringLiteral("Cloning repository…"));

    // The new cloner is in place before the old one is deleted. One that ended normally has
    // already been taken out of cloner_, so usually there is nothing to delete.
    delete std::exchange(cloner_, new RepositoryCloner(this));
    const QPointer<WizardViewModel> self(this);
    cloner_->clone(options,
                   [self, slug, folder = QDir(options.directory).filePath(slug)](const RepositoryCloner::Event& event) {
                       if (self) self->handleCloneEvent(event, slug, folder);
                   });

    AnalyticsClient::shared().capture(QStringLiteral("wizard_clone_repository"),
                                      {{"host", cloneUsageHost(cloneRepository_)}, {"studio", studioProperty()}});
}

// Gives the usage event the host alone, without owner, repository name or credentials from the
// address. Whatever doesn't yield a valid address with a host is counted as "ssh".
QString WizardViewModel::cloneUsageHost(const QString& repository) {
    if (const auto url = RepositoryCloner::normalizedRepositoryURL(repository)) {
        const QUrl read(*url, QUrl::StrictMode);
        if (read.isValid() && !read.host().isEmpty()) return read.host();
    }
    return QStringLiteral("ssh");
}

// Ends a clone or setup that couldn't go on. The message replaces the output so far, whereas
// endRunnerWithFailure() keeps it and adds the exit code.
void WizardViewModel::endRunnerWithError(const QString& message) {
    installerOutput_->replaceText(message);
    setCloneHint(message);
    setError(true);
    setBusy(false);
    // The runner is called from inside its own handler: it goes once that has returned.
    if (cloner_) std::exchange(cloner_, nullptr)->deleteLater();
}

// Ends a clone or setup whose command failed. The hint may be empty, and then an earlier hint is
// removed as well.
void WizardViewModel::endRunnerWithFailure(int exitCode, const std::optional<QString>& hint) {
    appendOutput(QStringLiteral("\nFailed with exit code %1.\n").arg(exitCode));
    setCloneHint(hint);
    setError(true);
    setBusy(false);
    if (cloner_) std::exchange(cloner_, nullptr)->deleteLater();
}

// Follows a clone. On success it moves to the setup stage, with the plan kept from a start-over if
// there is one and a newly built plan otherwise.
void WizardViewModel::handleCloneEvent(const RepositoryCloner::Event& event, const QString& slug,
                                       const QString& folder) {
    using Kind = RepositoryCloner::Event::Kind;
    switch (event.kind) {
    case Kind::step:
    case Kind::progress: setCurrentStepLabel(event.text); return;
    case Kind::stepFinished: return;
    case Kind::output: appendOutput(event.text); return;
    case Kind::failed:
        installerOutput_->flushNow();
        // The message is taken from the flushed output before endRunnerWithFailure() adds its own
        // closing line, so only git's text is searched.
        return endRunnerWithFailure(event.exitCode, RepositoryCloner::gitErrorMessage(installerOutput_->plainText()));
    case Kind::error: return endRunnerWithError(event.text);
    case Kind::finished: break;
    }
    installerOutput_->flushNow();
    if (cloner_) std::exchange(cloner_, nullptr)->deleteLater();
    // Remembered so that startOver() can tell the folder this wizard made from any other and
    // removes only that one.
    clonedFolder_ = folder;
    setCloneStage(CloneStage::setup);
    setBusy(false);
    // After a start-over the old plan returns with the user's choices. It is moved out of
    // restartPlan_ first, so only one member owns it.
    if (restartPlan_) {
        CloneSetupPlan* plan = std::exchange(restartPlan_, nullptr);
        plan->setParent(nullptr);
        setCloneSetupPlan(plan);
        return;
    }
    prepareCloneSetup(slug, folder);
}

// Builds the setup plan in the background, since it reads the cloned folder. Until it arrives
// there is no plan, and runCloneSetup() and startOver() do nothing.
void WizardViewModel::prepareCloneSetup(const QString& siteName, const QString& siteFolder) {
    setCloneSetupPlan(nullptr);
    setCloneSetupPage(0);
    const QList<StoredService> services = ServiceViewModel::shared().storedServices();
    // Each build takes its own number. reset(), startOver() and a later build raise the counter,
    // and a plan that returns with an older number is deleted instead of shown.
    const quint64 build = ++planBuild_;
    const QPointer<WizardViewModel> self(this);
    platform::dispatch::globalAsync([self, build, siteName, siteFolder, services] {
        auto* plan = new CloneSetupPlan(siteName, siteFolder, services);
        platform::dispatch::mainAsync([self, build, plan] {
            // Until setCloneSetupPlan() takes it the plan has no owner, so it must be deleted here
            // when the wizard is gone or no longer wants it.
            if (!self || self->planBuild_ != build) {
                delete plan;
                return;
            }
            self->setCloneSetupPlan(plan);
        });
    });
}

// Runs the steps the user has chosen in the plan. With no steps the setup counts as finished at
// once, without a cloner or a busy phase.
void WizardViewModel::runCloneSetup() {
    if (isBusy_ || !cloneSetupPlan_) return;
    const QList<RepositoryCloner::Step> steps = cloneSetupSteps(*cloneSetupPlan_);
    if (steps.isEmpty()) return finishCloneSetup();
    setBusy(true);
    setError(false);
    setCloneHint(std::nullopt);
    installerOutput_->reset();
    setCurrentStepLabel(steps.first().label);

    QStringList ids;
    for (const RepositoryCloner::Step& step : steps) ids << step.id;
    delete std::exchange(cloner_, new RepositoryCloner(this));
    const QPointer<WizardViewModel> self(this);
    // Shared between the calls of the callback, which must remember the running step from one
    // event to the next. It starts with the first label so that a failure before any step event
    // still has a name.
    auto runningLabel = std::make_shared<QString>(steps.first().label);
    cloner_->start(steps, [self, runningLabel](const RepositoryCloner::Event& event) {
        if (self) self->handleSetUpEvent(event, *runningLabel);
    });
    AnalyticsClient::shared().capture(
        QStringLiteral("wizard_clone_setup"),
        {{"steps", ids.join(QLatin1Char(','))},
         {"studio", studioProperty()},
         {"manifest", cloneSetupPlan_->manifest ? QStringLiteral("1") : QStringLiteral("0")}});
}

// Follows the setup steps. Progress changes the visible label but not runningLabel, so a failure
// names the step and not its last progress text.
void WizardViewModel::handleSetUpEvent(const RepositoryCloner::Event& event, QString& runningLabel) {
    using Kind = RepositoryCloner::Event::Kind;
    switch (event.kind) {
    case Kind::step:
        runningLabel = event.text;
        setCurrentStepLabel(event.text);
        return;
    case Kind::progress: setCurrentStepLabel(event.text); return;
    case Kind::stepFinished:
        // startOverCommands() later reads the plan's completed steps to decide what has to be
        // undone.
        if (cloneSetupPlan_) cloneSetupPlan_->markCompleted(event.text);
        return;
    case Kind::output: appendOutput(event.text); return;
    case Kind::failed: {
        installerOutput_->flushNow();
        // Strips ellipses at both ends so the label fits into the sentence: "Installing packages…"
        // becomes "Installing packages".
        QString label = runningLabel;
        while (label.startsWith(QChar(0x2026))) label.remove(0, 1);
        while (label.endsWith(QChar(0x2026))) label.chop(1);
        return endRunnerWithFailure(event.exitCode,
                                    QStringLiteral("“") + label +
                                        QStringLiteral("” failed. Start over to clone it again and change the setup, "
                                                       "or keep the clone as it is."));
    }
    case Kind::error: return endRunnerWithError(event.text);
    case Kind::finished: break;
    }
    installerOutput_->flushNow();
    if (cloner_) std::exchange(cloner_, nullptr)->deleteLater();
    finishCloneSetup();
}

// Ends the setup, either after the last step or directly when there were none. The request to
// reload the sites is queued and goes out after this method has returned.
void WizardViewModel::finishCloneSetup() {
    if (cloneSetupPlan_) excludeServicesBackupFromGit(cloneSetupPlan_->sitePath);
    setError(false);
    setFinished(true);
    setBusy(false);
    platform::dispatch::mainAsync([] { emit AppState::shared().sitesReloadWanted(); });
}

// Lists the commands that undo finished setup steps; steps that didn't complete need none. For the
// slug "shop" with the alias "admin" and all three steps done, it gives unsecure shop, unsecure
// admin, unisolate shop, unisolate admin, unlink admin. Aliases are unlinked last, after the
// commands that still refer to them by name.
QStringList WizardViewModel::startOverCommands(const CloneSetupPlan& plan) {
    const QSet<QString>& completed = plan.choices().completed;
    const QStringList aliases = completed.contains(QStringLiteral("aliases")) ? plan.manifestAliases : QStringList();
    const QStringList names = QStringList{plan.slug} + aliases;
    QStringList commands;
    if (completed.contains(QStringLiteral("secure")))
        for (const QString& name : names)
            commands << cli() + QStringLiteral(" unsecure ") + shellQuoted(name) + QStringLiteral(" --silent");
    if (completed.contains(QStringLiteral("php")))
        for (const QString& name : names) commands << cli() + QStringLiteral(" unisolate --site=") + shellQuoted(name);
    for (const QString& alias : aliases) commands << cli() + QStringLiteral(" unlink ") + shellQuoted(alias);
    return commands;
}

// Removes the clone and clones again with the same choices. The wizard stays busy until
// removeClone() hands over to startClone().
void WizardViewModel::startOver() {
    if (isBusy_ || !cloneSetupPlan_) return;
    // Must come before the completed steps are cleared below, or there would be nothing to undo.
    const QStringList commands = startOverCommands(*cloneSetupPlan_);
    // Only the folder this wizard cloned into is removed.
    const QString sitePath =
        clonedFolder_ && QDir::cleanPath(*clonedFolder_) == QDir::cleanPath(cloneSetupPlan_->sitePath)
            ? cloneSetupPlan_->sitePath
            : QString();
    setBusy(true);
    setError(false);
    setCloneHint(std::nullopt);
    setCloneStage(CloneStage::form);
    installerOutput_->reset();
    setCurrentStepLabel(QStringLiteral("Removing the clone…"));
    // The plan waits, with the user's choices, for the new clone; the old one's finished steps are forgotten.
    CloneSetupPlan* plan = cloneSetupPlan_;
    plan->change([](CloneSetupPlan::Choices& c) { c.completed.clear(); });
    // Cleared directly and not through setCloneSetupPlan(), which would delete the plan that is to
    // be kept.
    cloneSetupPlan_ = nullptr;
    delete std::exchange(restartPlan_, plan);
    emit cloneSetupPlanChanged();
    setCloneSetupPage(0);
    // A plan still being built for the removed clone must not appear after this.
    ++planBuild_;
    removeClone(this, commands, sitePath);
    AnalyticsClient::shared().capture(QStringLiteral("wizard_clone_start_over"));
}

// Undoes the setup, deletes the folder and starts the new clone. An empty sitePath means the
// folder isn't ours to delete. The removal runs to its end even if the wizard is closed; only the
// new clone is then left out.
void WizardViewModel::removeClone(QPointer<WizardViewModel> model, QStringList commands, QString sitePath) {
    platform::dispatch::globalAsync([model, commands, sitePath] {
        if (!commands.isEmpty()) {
            QMap<QString, QString> environment = processEnvironmentDictionary();
            const QString inherited = environment.value(QStringLiteral("PATH"));
            // The login shell's PATH is preferred, then the inherited one, then a minimal one,
            // with the product's bin folder in front so its tools are found first.
            const QString path =
                loginShellPath().value_or(inherited.isEmpty() ? QStringLiteral("/usr/bin:/bin") : inherited);
            environment.insert(
                QStringLiteral("PATH"),
                Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir) + QLatin1Char(':') + path);
            const ProgramRun run =
                runProgramToEnd(QStringLiteral("/bin/sh"),
                                {QStringLiteral("-c"), QStringLiteral("{ ") + commands.join(QStringLiteral("; ")) +
                                                           QStringLiteral("; } 2>&1")},
                                std::nullopt, environment);
            if (!run.output.isEmpty()) postInstallerText(model, run.output);
        }
        // Never through a link: a link in the clone is removed, not what it points at.
        if (!sitePath.isEmpty() && !QFileInfo(sitePath).isSymLink() && QFileInfo(sitePath).isDir())
            QDir(sitePath).removeRecursively();
        platform::dispatch::mainAsync([model] {
            if (!model) return;
            model->setCloneSetupPage(0);
            // The removal's busy state hands over to the clone's.
            model->setBusy(false);
            model->startClone();
        });
    });
}

// Installs a database service from within the wizard. Progress starts at 0 and not at nullopt,
// since nullopt stands for no install running; databaseInstallFinished() sets it back.
void WizardViewModel::installDatabaseService(const QString& type, const std::optional<QString>& version) {
    setDatabaseInstallError(std::nullopt);
    setDatabaseInstallProgress(0.0);
    const QPointer<WizardViewModel> self(this);
    ServiceViewModel::shared().installService(
        type, version, std::nullopt,
        // The completion may come on another thread: the model is looked at on the main one only.
        [self](std::optional<StoredService> record, std::optional<QString> message) {
            platform::dispatch::mainAsync([self, record, message] {
                if (self) self->databaseInstallFinished(record, message);
            });
        },
        [self](double fraction) {
            platform::dispatch::mainAsync([self, fraction] {
                if (self) self->setDatabaseInstallProgress(fraction);
            });
        });
}

void WizardViewModel::databaseInstallFinished(const std::optional<StoredService>& service,
                                              const std::optional<QString>& error) {
    const QPointer<WizardViewModel> self(this);
    platform::dispatch::mainAsync([self, service, error] {
        if (!self) return;
        self->setDatabaseInstallProgress(std::nullopt);
        // No service means failure, whatever the message; a missing message is replaced by a
        // general one.
        if (!service) {
            self->setDatabaseInstallError(error.value_or(QStringLiteral("Couldn't install the service.")));
            return;
        }
        // The new service becomes the selection, driver, type and id together, because
        // wirePendingDatabase() needs a matching id and type. A service type without a database
        // kind leaves the selection as it was.
        if (const auto kind = databaseKindForServiceType(service->type.rawValue)) {
            self->setDatabase(*kind, service->type.rawValue);
            self->setDatabaseServiceId(service->id);
        }
    });
}

}  // namespace plix
