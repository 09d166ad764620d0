#pragma once
// The add-site wizard's model as the sites window's composer drives it: every field its panes show and edit, the
// choices it remembers (the last starter kit, the custom kits, the model, the prompt history), the job flags (busy,
// finished, error), the output of the jobs, and the jobs that create a new application with the project tool, link
// an existing folder with the product's command-line tool, clone a repository and clone it over. Every published
// field has its own change signal, emitted only when the value changes. Main thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

#include "app/newsite/CloneSetup.h"
#include "app/newsite/InstallerOutputBuffer.h"
#include "app/newsite/ProjectScaffolder.h"
#include "app/newsite/RepositoryCloner.h"
#include "app/newsite/SiteSlug.h"
#include "app/services/StoredService.h"
#include "app/base/RequiredFunction.h"

namespace plix {

class Shell;
struct ShellEvent;

// The address git clones: "owner/repository" (the whole text) is a repository of the code host; anything else is
// taken as the address itself.
QString repositoryAddress(const QString& text);

// A new site's prompt, which the Studio host's coding agent builds the site from: its site, the agent and model
// picked, the page whose Studio shows the build.
struct PromptBuildStart {
    QString host, prompt;
    std::optional<QString> agent, model;
    QString page;
};

class WizardViewModel : public QObject {
    Q_OBJECT
public:
    enum class CloneStage { form, setup };
    using StartPromptBuild = plix::RequiredFunction<void(const PromptBuildStart&)>;

    explicit WizardViewModel(StartPromptBuild startPromptBuild, QObject* parent = nullptr);
    ~WizardViewModel() override;

    bool isBusy() const { return isBusy_; }
    bool isFinished() const { return isFinished_; }
    bool hasError() const { return hasError_; }
    bool cloneProject() const { return cloneProject_; }
    CloneStage cloneStage() const { return cloneStage_; }
    bool builtWithPrompt() const { return builtWithPrompt_; }
    const QString& name() const { return name_; }
    const QString& createdHost() const { return createdHost_; }
    const QString& selectedStarterKit() const { return selectedStarterKit_; }
    const QString& customStarterKit() const { return customStarterKit_; }
    bool optionsPresented() const { return optionsPresented_; }
    bool linkProject() const { return linkProject_; }
    const std::optional<QString>& linkedPath() const { return linkedPath_; }
    const QString& cloneRepository() const { return cloneRepository_; }
    const QString& cloneBranch() const { return cloneBranch_; }
    // The folder a new or cloned application goes into; none means the sites folder.
    const std::optional<QString>& workingDirectory() const { return workingDirectory_; }
    // What the jobs printed and the wizard's own messages, as a terminal shows them.
    InstallerOutputBuffer& installerOutput() const { return *installerOutput_; }
    const QString& prompt() const { return prompt_; }
    const QString& selectedModel() const { return selectedModel_; }
    // The set-up plan of the finished clone; the wizard owns it.
    CloneSetupPlan* cloneSetupPlan() const { return cloneSetupPlan_; }
    bool isFormStep() const { return isFormStep_; }
    const QString& selectedProjectType() const { return selectedProjectType_; }
    bool useVolt() const { return useVolt_; }
    ProjectScaffolder::Language language() const { return language_; }
    const QString& authProvider() const { return authProvider_; }
    const QString& testingFramework() const { return testingFramework_; }
    bool git() const { return git_; }
    bool showForm() const { return showForm_; }
    bool showTemplateSelection() const { return showTemplateSelection_; }
    const QString& linkedPHPVersion() const { return linkedPHPVersion_; }
    bool linkedSecure() const { return linkedSecure_; }
    bool cloneRemoteChecking() const { return cloneRemoteChecking_; }
    const std::optional<QString>& cloneRemoteError() const { return cloneRemoteError_; }
    const std::optional<QString>& cloneHint() const { return cloneHint_; }
    // Why the last creation failed, as the status page shows it: the refusal, or the installer's first error line.
    const std::optional<QString>& creationFailure() const { return creationFailure_; }
    int cloneSetupPage() const { return cloneSetupPage_; }
    bool virel() const { return virel_; }
    bool teams() const { return teams_; }
    const QString& database() const { return database_; }
    // The service kind of the chosen database server: two kinds may share a framework value (database()).
    const QString& databaseServiceType() const { return databaseServiceType_; }
    const std::optional<QUuid>& databaseServiceId() const { return databaseServiceId_; }
    const std::optional<double>& databaseInstallProgress() const { return databaseInstallProgress_; }
    const std::optional<QString>& databaseInstallError() const { return databaseInstallError_; }
    const std::optional<QString>& promptPreview() const { return promptPreview_; }
    const QString& currentStepLabel() const { return currentStepLabel_; }

    void setName(const QString& name);
    void setSelectedStarterKit(const QString& kit);
    void setCustomStarterKit(const QString& kit);
    void setOptionsPresented(bool presented);
    void setLinkProject(bool on);
    void setLinkedPath(const std::optional<QString>& path);
    void setCloneProject(bool on);
    void setCloneRepository(const QString& repository);
    void setCloneBranch(const QString& branch);
    void setWorkingDirectory(const std::optional<QString>& folder);
    // An empty prompt keeps a shown history entry; any other drops it.
    void setPrompt(const QString& prompt);
    // Also becomes the configuration's default model.
    void setSelectedModel(const QString& model);
    // Takes the plan over (none drops the current one).
    void setCloneSetupPlan(CloneSetupPlan* plan);
    void setIsFormStep(bool v);
    void setSelectedProjectType(const QString& v);
    void setUseVolt(bool v);
    void setLanguage(ProjectScaffolder::Language v);
    void setAuthProvider(const QString& v);
    void setTestingFramework(const QString& v);
    void setGit(bool v);
    void setShowForm(bool v);
    void setShowTemplateSelection(bool v);
    void setLinkedPHPVersion(const QString& v);
    void setLinkedSecure(bool v);
    void setCloneRemoteChecking(bool v);
    void setCloneRemoteError(const std::optional<QString>& v);
    void setCloneHint(const std::optional<QString>& v);
    void setCloneSetupPage(int v);
    void setVirel(bool v);
    void setTeams(bool v);
    // serviceType names the kind of a chosen server; without it, a framework value stands for the first kind with it.
    void setDatabase(const QString& v, const QString& serviceType = QString());
    void setDatabaseServiceId(const std::optional<QUuid>& v);
    void setDatabaseInstallProgress(const std::optional<double>& v);
    void setDatabaseInstallError(const std::optional<QString>& v);
    void setPromptPreview(const std::optional<QString>& v);
    void setCurrentStepLabel(const QString& v);
    // The status page's "Back" clears a failure so that the form shows again.
    void setHasError(bool v) { setError(v); }
    // Tests and stand-ins: the flags, clone stage and created site as a job would leave them, without running one.
    struct JobState {
        bool busy = false, finished = false, error = false;
        CloneStage stage = CloneStage::form;
        QString createdHost;
        bool builtWithPrompt = false;
    };
    void setJobState(const JobState& state);

    // Back to a fresh form: name, prompt, modes, clone fields, created host, output and every job flag cleared;
    // a custom starter kit gives way to the last remembered one. The other choices stay.
    void reset();
    // The starter kit becomes "custom" with this reference, the name the given one (or empty), the options open.
    void useCustomStarterKit(const QString& kit, const std::optional<QString>& name = std::nullopt);
    // Adds the custom starter kit to the sorted list of the last ten used.
    void rememberCustomStarterKit();
    // Up (older) and Down through the remembered prompts while the prompt is empty; whether the key was used.
    bool stepPromptHistory(bool older);
    // The shown history entry becomes the prompt; false when none is shown.
    bool acceptPromptPreview();
    // No entry shown any more; the next Up starts again from the newest.
    void dismissPromptPreview();
    // The new application's choices as the scaffolder takes them.
    ProjectScaffolder::Options scaffoldOptions() const;
    // The site name the new application will have, without top-level domain.
    QString siteHost() const;
    // The folder new and cloned applications are made in (with a trailing "/").
    QString targetFolderPath() const;
    // The parked folders a new application may go into; picks the default one when no folder is chosen yet.
    QList<QUrl> installFolders();

    // Jobs. Each is busy before it returns, or refuses at once with `hasError` and a message.
    // A new application with the project tool: the name checked, the tool's step lines as progress labels, a Rust
    // or Go application's database and migrations, APP_URL, a chosen database service wired into a PHP
    // application's .env; then the site opens, or a build from a prompt goes to the Studio.
    void create();
    // Callable from any thread: the text reaches the output on the main thread.
    void appendInstallerText(const QString& text);
    // Links `linkedPath` as the site of the name, with HTTPS and an isolated PHP version when chosen.
    void link();
    // Clones the repository into the target folder; on success the set-up stage with the plan built from it.
    void startClone();
    // Builds the plan of the cloned folder in the background and publishes it.
    void prepareCloneSetup(const QString& siteName, const QString& siteFolder);
    // Runs the plan's steps that have not finished yet.
    void runCloneSetup();
    void finishCloneSetup();
    // Undoes what the set-up did to the site tool, removes the clone and clones again with the same choices.
    void startOver();
    // A database service of the type installed for the new application; its end arrives in
    // databaseInstallFinished.
    void installDatabaseService(const QString& type, const std::optional<QString>& version);
    // Callable from any thread.
    void databaseInstallFinished(const std::optional<StoredService>& service, const std::optional<QString>& error);

    // The "host" of a clone's usage event: the code host of the repository's clone address, else "ssh".
    static QString cloneUsageHost(const QString& repository);
    // The start-over commands for the plan: unsecure and unisolate of what the set-up did, unlink of its aliases.
    static QStringList startOverCommands(const CloneSetupPlan& plan);
    // The folder of the last clone this wizard finished; only it is ever removed.
    const std::optional<QString>& clonedFolder() const { return clonedFolder_; }

signals:
    void isBusyChanged(bool);
    void isFinishedChanged(bool);
    void hasErrorChanged(bool);
    void cloneProjectChanged(bool);
    void cloneStageChanged(plix::WizardViewModel::CloneStage);
    void builtWithPromptChanged(bool);
    void nameChanged(const QString&);
    void createdHostChanged(const QString&);
    void selectedStarterKitChanged(const QString&);
    void customStarterKitChanged(const QString&);
    void optionsPresentedChanged(bool);
    void linkProjectChanged(bool);
    void linkedPathChanged();
    void cloneRepositoryChanged(const QString&);
    void cloneBranchChanged(const QString&);
    void workingDirectoryChanged();
    void promptChanged(const QString&);
    void selectedModelChanged(const QString&);
    void cloneSetupPlanChanged();
    void isFormStepChanged(bool);
    void selectedProjectTypeChanged(const QString&);
    void useVoltChanged(bool);
    void languageChanged(plix::ProjectScaffolder::Language);
    void authProviderChanged(const QString&);
    void testingFrameworkChanged(const QString&);
    void gitChanged(bool);
    void showFormChanged(bool);
    void showTemplateSelectionChanged(bool);
    void linkedPHPVersionChanged(const QString&);
    void linkedSecureChanged(bool);
    void cloneRemoteCheckingChanged(bool);
    void cloneRemoteErrorChanged();
    void cloneHintChanged();
    void cloneSetupPageChanged(int);
    void virelChanged(bool);
    void teamsChanged(bool);
    void databaseChanged(const QString&);
    void databaseServiceIdChanged();
    void databaseInstallProgressChanged();
    void databaseInstallErrorChanged();
    void promptPreviewChanged();
    void currentStepLabelChanged(const QString&);

private:
    StartPromptBuild startPromptBuild_;
    // What a creation captured when it started.
    struct CreateRun {
        QString folder;
        QString slug;
        QString host;
        QString prompt;
        QString model;
        ProjectScaffolder::Options options;
    };
    void handleScaffoldEvent(const CreateRun& run, const ProjectScaffolder::ScaffoldEvent& event);
    void finishCreation(const CreateRun& run);
    void wirePendingDatabase();
    void retireScaffolder();
    static void postInstallerText(QPointer<WizardViewModel> model, const QString& text);
    void refuse(const QString& message);
    void handleShellEvent(const ShellEvent& event);
    void handleCloneEvent(const RepositoryCloner::Event& event, const QString& slug, const QString& folder);
    void handleSetUpEvent(const RepositoryCloner::Event& event, QString& runningLabel);
    void endRunnerWithError(const QString& message);
    void endRunnerWithFailure(int exitCode, const std::optional<QString>& hint);
    void appendOutput(const QString& text);
    // Removes the clone (off the main thread) after the commands, then clones again.
    static void removeClone(QPointer<WizardViewModel> model, QStringList commands, QString sitePath);

    void setBusy(bool v);
    void setFinished(bool v);
    void setError(bool v);
    void setCloneStage(CloneStage v);
    void setCreatedHost(const QString& v);
    void rememberStarterKit();

    bool isBusy_ = false;
    bool isFinished_ = false;
    bool hasError_ = false;
    bool cloneProject_ = false;
    CloneStage cloneStage_ = CloneStage::form;
    bool builtWithPrompt_ = false;
    QString name_;
    QString createdHost_;
    QString selectedStarterKit_ = QStringLiteral("none");
    QString customStarterKit_;
    bool optionsPresented_ = false;
    bool linkProject_ = false;
    std::optional<QString> linkedPath_;
    QString cloneRepository_;
    QString cloneBranch_;
    std::optional<QString> workingDirectory_;
    QString prompt_;
    QString selectedModel_;
    CloneSetupPlan* cloneSetupPlan_ = nullptr;
    std::optional<int> promptHistoryIndex_;
    bool isFormStep_ = false;
    QString selectedProjectType_ = QStringLiteral("new");
    bool useVolt_ = true;
    ProjectScaffolder::Language language_ = ProjectScaffolder::Language::php;
    QString authProvider_ = QStringLiteral("quandor");
    QString testingFramework_ = QStringLiteral("pest");
    bool git_ = false;
    bool showForm_ = false;
    bool showTemplateSelection_ = false;
    QString linkedPHPVersion_;
    bool linkedSecure_ = false;
    bool cloneRemoteChecking_ = false;
    std::optional<QString> cloneRemoteError_;
    std::optional<QString> cloneHint_;
    std::optional<QString> creationFailure_;
    int cloneSetupPage_ = 0;
    bool virel_ = true;
    bool teams_ = false;
    QString database_ = QStringLiteral("sqlite");
    QString databaseServiceType_;
    std::optional<QUuid> databaseServiceId_;
    std::optional<double> databaseInstallProgress_;
    std::optional<QString> databaseInstallError_;
    std::optional<QString> promptPreview_;
    QString currentStepLabel_ = QStringLiteral("Setting up your Quandor app…");
    InstallerOutputBuffer* installerOutput_;

    // The creation's runner; a finished one is kept until the next creation, as its last output may still come.
    ProjectScaffolder* scaffolder_ = nullptr;
    ProjectScaffolder* retiredScaffolder_ = nullptr;
    InstallerStepTracker stepTracker_;
    bool scaffoldFailed_ = false;
    std::optional<QString> pendingDatabaseWiringPath_;

    // The link's process; its events of earlier runs are dropped.
    Shell* process_ = nullptr;
    quint64 run_ = 0;
    // The runner of the clone or set-up in progress.
    RepositoryCloner* cloner_ = nullptr;
    // The plan kept by a start-over until the new clone has finished.
    CloneSetupPlan* restartPlan_ = nullptr;
    std::optional<QString> clonedFolder_;
    // Numbers plan builds, so that one finishing after a reset or a newer clone is dropped.
    quint64 planBuild_ = 0;
};

}  // namespace plix
