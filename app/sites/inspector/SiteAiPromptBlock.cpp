/*
 * Builds the form for giving a coding agent a task and turns it into work for the studio host.
 * What the user types or picks is kept in the state of the surrounding SiteInspectorGeneralView,
 * not in this widget, so it outlives a rebuild of the sections. Signal handlers write to that
 * state and then call refresh(), which brings the button, labels and badge in line with it.
 * Submitting reads the state, puts a closure on the host's queue and clears the field. The
 * confirmation therefore says that the request was queued, not that it succeeded.
 */
#include "app/sites/inspector/SiteAiPromptBlock.h"

#include <algorithm>

#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/newsite/ModelPickerStore.h"
#include "app/newsite/views/ComposerMenus.h"
#include "app/sites/TessikSite.h"
#include "app/sites/AgentActivityStore.h"
#include "app/sites/inspector/blocks/InspectorComponents.h"
#include "app/sites/inspector/SiteInspectorGeneralView.h"
#include "app/sites/inspector/workspaces/SiteWorkspacesStore.h"
#include "app/sites/previews/SiteBadges.h"
#include "app/sites/views/SiteViewParts.h"
#include "app/studio/handlers/CommandLineChecks.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/workspaces/WorkspaceRegistry.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

namespace {

// The mode is the value that is stored and sent; title and tooltip are display text. The tooltips
// contain a non-ASCII dash, so the texts are decoded as UTF-8, while the mode is plain ASCII.
struct DatabaseChoice {
    const char* mode;
    const char* title;
    const char* tooltip;
};

// The menu lists these in array order. The mode strings are also compared in workspaceMenuTitle()
// and used as the fallback in currentDatabaseMode(), so a renamed mode has to change there too.
const DatabaseChoice databaseChoices[] = {
    {"shared", "Shared with this site", "Migrations and data changes in the workspace affect this site's database."},
    {"clone", "Copy of this site's database",
     "A copy of the site's current database — migrations and data changes stay in the workspace."},
    {"empty", "Empty database", "A fresh, empty database on the same server — migrations run from scratch."},
};

// The constructor of SiteInspectorGeneralView reads the same key as its own literal, so both have
// to change together or the stored choice is no longer found.
const QString databaseModeKey = QStringLiteral("workspaceDatabaseMode");

// Used for the emptiness test and for the text that is sent, so a prompt of spaces and line breaks
// counts as empty.
QString trimmedPrompt(const QString& text) { return text.trimmed(); }

QAction* sectionHeader(QMenu* menu, const QString& title) {
    QAction* header = menu->addSection(title);
    header->setEnabled(false);
    return header;
}

}  // namespace

// Whatever matches no prefix, an empty text included, falls to codex. For example "cursor:fast"
// gives cursor and "claude-large" gives claude. The prefix is only tested, not removed:
// submitPrompt() passes the model on unchanged beside the agent.
QString agentForModel(const QString& model) {
    if (model.startsWith(QLatin1String("cursor:"))) return QStringLiteral("cursor");
    if (model.startsWith(QLatin1String("opencode:"))) return QStringLiteral("opencode");
    if (model.startsWith(QLatin1String("claude-"))) return QStringLiteral("claude");
    return QStringLiteral("codex");
}

// Returns a reference to one function shared by all blocks, so assigning to it replaces the
// scheduler for the whole process. The default binds the timer to the context object: if that is
// destroyed first, the work does not run.
std::function<void(int, QObject*, std::function<void()>)>& SiteAiPromptBlock::scheduleAfter() {
    static std::function<void(int, QObject*, std::function<void()>)> schedule =
        [](int ms, QObject* context, std::function<void()> work) { QTimer::singleShot(ms, context, std::move(work)); };
    return schedule;
}

SiteAiPromptBlock::SiteAiPromptBlock(SiteInspectorGeneralView& view, QWidget* parent) : QWidget(parent), view_(view) {
    setObjectName(QStringLiteral("SiteAiPromptBlock"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(new InspectorSectionHeading(QStringLiteral("Build with AI"), this));
    badge_ = new AgentActivityBadge(false, this);
    heading->addWidget(badge_);
    heading->addStretch(1);
    column->addLayout(heading);

    auto* section = new InspectorSection(this);
    section->content()->setSpacing(10);
    prompt_ = new QPlainTextEdit(section);
    prompt_->setObjectName(QStringLiteral("AiPromptField"));
    prompt_->setPlaceholderText(QStringLiteral("Describe a change or feature…"));
    prompt_->setFrameShape(QFrame::NoFrame);
    prompt_->setTabChangesFocus(true);
    const int line = prompt_->fontMetrics().lineSpacing();
    // Between two and four lines of text plus 8 pixels: with a line spacing of 16 the field is 40
    // to 72 pixels high.
    prompt_->setMinimumHeight(2 * line + 8);
    prompt_->setMaximumHeight(4 * line + 8);
    // Restores the text before textChanged is connected. The other way round, the handler would
    // call refresh() while the submit button and the feedback row do not exist yet.
    prompt_->setPlainText(view_.state().aiPrompt);
    prompt_->installEventFilter(this);
    connect(prompt_, &QPlainTextEdit::textChanged, this, [this] {
        view_.state().aiPrompt = prompt_->toPlainText();
        refresh();
    });
    // The field is the context object, so when the view rebuilds its sections the connection goes
    // with the old field.
    connect(&view_, &SiteInspectorGeneralView::promptFocusRequested, prompt_,
            [this] { prompt_->setFocus(Qt::OtherFocusReason); });
    section->content()->addWidget(prompt_);
    QFrame* divider = platform::ui::divider(section);
    auto* faint = new QGraphicsOpacityEffect(divider);
    faint->setOpacity(0.4);
    divider->setGraphicsEffect(faint);
    section->content()->addWidget(divider);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(12);
    // The composer's picker: the model's symbol and name, or "Connect a provider" when no model is offered.
    model_ = new BuildModelPicker(view_.modelStore(),
                                  ModelChoice{[this] { return view_.state().selectedModel; },
                                              [this](const QString& model) { view_.state().selectedModel = model; }},
                                  view_.settingsNavigator(), true, true, section);
    model_->setObjectName(QStringLiteral("AiModelPicker"));
    // The Studio's rule: only models that can run; the chosen one while it is offered, else the first.
    auto keepChoice = [this] {
        // Reads the list anew on each call, as it may have changed since the block was built.
        const QList<ModelPickerEntry>& entries = view_.modelStore().entries();
        // An empty list leaves the choice alone, so a model picked earlier is still selected if it
        // is offered again once providers are back. Only a non-empty list without the chosen model
        // replaces it.
        if (!entries.isEmpty() && !view_.modelStore().modelIds().contains(view_.state().selectedModel))
            view_.state().selectedModel = defaultModelID(entries);
        // The state was written directly, past the picker, so the picker has to be told to show
        // it.
        model_->choiceChanged();
        // Needed even when the choice stayed the same, because an empty or filled list also
        // decides whether submitting is possible.
        refresh();
    };
    connect(&view_.modelStore(), &ModelPickerStore::entriesChanged, this, keepChoice);
    controls->addWidget(model_);
    // The test accepts a .git file as well as a folder; a linked git worktree has a file there.
    // Without either, runPlace_ stays null, which refresh() checks for.
    if (siteHasFile(QStringLiteral("/.git"))) {
        runPlace_ = new QToolButton(section);
        runPlace_->setObjectName(QStringLiteral("AiRunPlaceMenu"));
        runPlace_->setAutoRaise(true);
        runPlace_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        runPlace_->setIcon(QIcon(
            platform::ui::symbolPixmap(QStringLiteral("arrow.triangle.branch"), 12, siteColors::secondary(*this), 2)));
        // The menu is made at each click so that its check marks match the current state. popup()
        // returns at once, so the menu has to live on the heap, and WA_DeleteOnClose frees it when
        // it closes.
        connect(runPlace_, &QToolButton::clicked, this, [this] {
            QMenu* menu = workspaceMenu(runPlace_);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(runPlace_->mapToGlobal(QPoint(0, runPlace_->height())));
        });
        controls->addWidget(runPlace_);
    }
    controls->addStretch(1);
    controls->addSpacing(8);
    submit_ = new QToolButton(section);
    submit_->setObjectName(QStringLiteral("AiSubmitButton"));
    submit_->setAutoRaise(true);
    submit_->setIconSize(QSize(20, 20));
    submit_->setToolTip(QStringLiteral("Start an AI session"));
    connect(submit_, &QToolButton::clicked, this, &SiteAiPromptBlock::submitPrompt);
    controls->addWidget(submit_);
    section->content()->addLayout(controls);

    feedbackRow_ = new QWidget(section);
    auto* feedback = new QHBoxLayout(feedbackRow_);
    feedback->setContentsMargins(0, 0, 0, 0);
    feedback->setSpacing(6);
    auto* check = new QLabel(feedbackRow_);
    check->setPixmap(
        platform::ui::symbolPixmap(QStringLiteral("checkmark.circle.fill"), 12, QColor(0x28, 0xa7, 0x45), 2));
    feedback->addWidget(check);
    feedback_ = platform::ui::secondaryLabel(QString(), feedbackRow_, 10);
    feedback_->setObjectName(QStringLiteral("AiFeedback"));
    feedback->addWidget(feedback_, 1);
    section->content()->addWidget(feedbackRow_);
    column->addWidget(section);

    connect(&view_.agentActivity(), &AgentActivityStore::busySitesChanged, this, &SiteAiPromptBlock::refresh);
    // Has to come last, since it ends in refresh(), which uses the badge, the submit button and
    // the feedback row. It also checks the remembered model against the list as it is now, without
    // waiting for entriesChanged.
    keepChoice();
}

// Sees the key before the text field does. Only Shift is looked at, so Return with another
// modifier submits too.
bool SiteAiPromptBlock::eventFilter(QObject* watched, QEvent* event) {
    if (watched == prompt_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Return submits; Shift-Return is a new line.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
            submitPrompt();
            // Consumes the key even when submitPrompt() refused, so Return on a blank prompt adds
            // no line break.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Decides both whether the button is enabled and whether submitPrompt() goes ahead. The second
// check matters because the Return key calls submitPrompt() without going through the button.
bool SiteAiPromptBlock::canSubmitPrompt() const {
    return !trimmedPrompt(view_.state().aiPrompt).isEmpty() && developerToolsSwitchIsOn() &&
           !view_.modelStore().entries().isEmpty();
}

// The suffix is appended as it is, so it has to bring its own leading slash, as "/.git" does.
bool SiteAiPromptBlock::siteHasFile(const QString& suffix) const {
    return QFileInfo::exists(view_.site()->path() + suffix);
}

// The user's own choice wins, then the default from the workspace store, then "shared". An empty
// text in the state means that nothing was chosen.
QString SiteAiPromptBlock::currentDatabaseMode() const {
    const QString& chosen = view_.state().aiWorkspaceDatabase;
    if (!chosen.isEmpty()) return chosen;
    return view_.workspaceStore().databaseDefault().value_or(QStringLiteral("shared"));
}

// Names the database only where it differs from sharing: "shared" and a mode not known here both
// give the plain "Workspace".
QString SiteAiPromptBlock::workspaceMenuTitle() const {
    if (!view_.state().aiRunInWorkspace) return QStringLiteral("This directory");
    const QString mode = currentDatabaseMode();
    if (mode == QLatin1String("clone")) return QStringLiteral("Workspace · DB copy");
    if (mode == QLatin1String("empty")) return QStringLiteral("Workspace · empty DB");
    return QStringLiteral("Workspace");
}

QMenu* SiteAiPromptBlock::workspaceMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setToolTipsVisible(true);
    auto& state = view_.state();
    sectionHeader(menu, QStringLiteral("Run in"));
    // This helper captures by reference because it is used only before the function returns. The
    // triggered handlers inside run later, so they capture their values by copy and fetch the
    // state again through the view.
    auto runPlace = [&](const QString& title, bool inWorkspace) {
        QAction* item = menu->addAction(title);
        item->setCheckable(true);
        item->setChecked(state.aiRunInWorkspace == inWorkspace);
        connect(item, &QAction::triggered, this, [this, inWorkspace] {
            view_.state().aiRunInWorkspace = inWorkspace;
            refresh();
        });
    };
    runPlace(QStringLiteral("This directory"), false);
    runPlace(QStringLiteral("A new workspace"), true);
    menu->addSeparator();
    sectionHeader(menu, QStringLiteral("Database of a new workspace"));
    // The mode in effect, not just an explicit choice, so an entry is checked before the user ever
    // picked one: with no choice and no default it is "Shared with this site".
    const QString current = currentDatabaseMode();
    for (const DatabaseChoice& choice : databaseChoices) {
        const QString mode = QString::fromLatin1(choice.mode);
        QAction* item = menu->addAction(QString::fromUtf8(choice.title));
        item->setToolTip(QString::fromUtf8(choice.tooltip));
        item->setCheckable(true);
        item->setChecked(mode == current);
        connect(item, &QAction::triggered, this, [this, mode] {
            // Stored for views created later; the state below serves the present one.
            platform::UserDefaults::standard().set(databaseModeKey, mode);
            view_.state().aiWorkspaceDatabase = mode;
            // A database mode applies only to a new workspace, so picking one also switches the
            // place to run.
            view_.state().aiRunInWorkspace = true;
            refresh();
        });
    }
    return menu;
}

QString SiteAiPromptBlock::studioURL() const {
    QString url = view_.site()->url();
    // Without this, an address ending in a slash would get two in a row before the appended path.
    if (url.endsWith(u'/')) url.chop(1);
    return url + QStringLiteral("/plix-studio?from=site_inspector");
}

// Chooses between two requests: a new workspace that starts with the prompt, or a build in the
// site's own folder. Either way the values are copied into a closure for the host's queue, and the
// field is cleared afterwards.
void SiteAiPromptBlock::submitPrompt() {
    auto& state = view_.state();
    // A copy is needed: clearing the field further down fires textChanged, which empties the
    // prompt in the state.
    const QString prompt = trimmedPrompt(state.aiPrompt);
    if (!canSubmitPrompt()) return;
    const std::optional<QString> model =
        state.selectedModel.isEmpty() ? std::nullopt : std::optional(state.selectedModel);
    // The agent is set exactly when the model is, which is why the workspace request can read it
    // after testing the model alone.
    const std::optional<QString> agent = model ? std::optional(agentForModel(*model)) : std::nullopt;
    const std::shared_ptr<TessikSite> site = view_.site();
    // The queued closures hold this reference, so the host has to outlive them. Site name, prompt
    // and address are copied instead, and a later change of site does not affect a queued request.
    DevtoolsOrchestrator& host = view_.studio();
    // Tested again because the state survives a change of site: a workspace choice made for a git
    // project must not apply to a folder without .git, where the prompt runs in place.
    if (state.aiRunInWorkspace && siteHasFile(QStringLiteral("/.git"))) {
        QJsonObject request{{QStringLiteral("text"), prompt}};
        if (model) {
            request.insert(QStringLiteral("agent"), *agent);
            request.insert(QStringLiteral("model"), *model);
        }
        // The resolved mode is only reported to analytics. The request carries the raw choice, or
        // nothing if none was made.
        const QString resolved =
            resolveDatabaseMode(state.aiWorkspaceDatabase, view_.workspaceStore().databaseDefault());
        const std::optional<QString> mode =
            state.aiWorkspaceDatabase.isEmpty() ? std::nullopt : std::optional(state.aiWorkspaceDatabase);
        host.queue().async([&host, parent = site->site(), request, mode] {
            host.requestWorkspaceCreate(parent, request, true, mode);
        });
        // The workspace choice holds for one prompt; the next one runs in the site's folder unless
        // it is picked again. The database mode is kept.
        state.aiRunInWorkspace = false;
        prompt_->clear();
        showFeedback(QStringLiteral("Workspace started. Opening studio…"));
        SiteInspectorGeneralView::handlers().track(
            QStringLiteral("workspace_create"),
            {{QStringLiteral("source"), QStringLiteral("inspector_prompt")},
             {QStringLiteral("studio"), developerToolsSwitchIsOn() ? QStringLiteral("1") : QStringLiteral("0")},
             {QStringLiteral("database"), resolved}});
        return;
    }
    host.queue().async([&host, name = site->site(), prompt, agent, model, url = site->url()] {
        host.startPromptBuild(name, prompt, agent, model, url);
    });
    // Clearing also empties the stored prompt and disables the button through textChanged, so a
    // second Return does not send the same text again.
    prompt_->clear();
    const QUrl studio(studioURL(), QUrl::StrictMode);
    // A relative text can count as a valid QUrl, hence the extra test for a scheme.
    if (studio.isValid() && !studio.scheme().isEmpty()) SiteInspectorGeneralView::handlers().openUrl(studio);
    showFeedback(QStringLiteral("Prompt started. Opening studio…"));
    SiteInspectorGeneralView::handlers().track(QStringLiteral("general_site_click"),
                                               {{QStringLiteral("button"), QStringLiteral("AI Session")}});
}

void SiteAiPromptBlock::showFeedback(const QString& text) {
    // A fresh id marks each message, so two messages with the same text can still be told apart.
    const QUuid id = QUuid::createUuid();
    view_.state().aiFeedbackID = id;
    view_.state().aiFeedback = text;
    refresh();
    // The scheduler can be replaced by one that ignores the context object, so the closure guards
    // against a destroyed block itself.
    QPointer<SiteAiPromptBlock> self(this);
    // Only the newest confirmation clears itself; an older one's end leaves it alone.
    scheduleAfter()(4000, this, [self, id] {
        // With message A at 0 s and B at 3 s, A's timer fires at 4 s, finds B's id and stops; B
        // goes at 7 s.
        if (!self || self->view_.state().aiFeedbackID != id) return;
        self->view_.state().aiFeedback.reset();
        self->refresh();
    });
}

// The way from the state to the widgets, to be called after each change of the state. It leaves
// the text field alone, so the textChanged handler can call it without looping.
void SiteAiPromptBlock::refresh() {
    const auto& state = view_.state();
    badge_->setVisible(view_.agentActivity().busySites().contains(siteName(view_.site()->site())));
    const bool can = canSubmitPrompt();
    submit_->setEnabled(can);
    submit_->setIcon(QIcon(
        platform::ui::symbolPixmap(QStringLiteral("arrow.up.circle.fill"), 20,
                                   can ? palette().color(QPalette::Highlight) : siteColors::secondary(*this), 2)));
    if (runPlace_) {
        runPlace_->setText(workspaceMenuTitle());
        runPlace_->setToolTip(
            state.aiRunInWorkspace
                ? QStringLiteral("Runs in an isolated copy on its own branch and domain, in parallel to this site.")
                : QStringLiteral(
                      "Runs in this directory. Pick a new workspace to work on an isolated copy in parallel."));
    }
    // Hides the check mark along with the label, as both sit in this row.
    feedbackRow_->setVisible(state.aiFeedback.has_value());
    feedback_->setText(state.aiFeedback.value_or(QString()));
}

}  // namespace plix
