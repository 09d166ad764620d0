/*
 * Draws one site's workspaces and leftover git worktrees as a collapsible list, and turns clicks
 * into calls on the operations object and the openers. The widgets hold no state of their own: a
 * change signal from the store, the operations, the agent activity or the app state runs rebuild,
 * which discards the old widgets and makes new ones from the current data. rebuild ends in
 * syncAlerts, which opens the delete confirmation or the failure alert when the operations hold
 * one. Creation starts in a popover whose database choice travels through the user defaults, not
 * through arguments.
 */
#include "app/sites/inspector/workspaces/SiteWorkspacesInspectorSection.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/foundation/AppState.h"
#include "app/shell/launchers/Terminal.h"
#include "app/sites/IDEHelper.h"
#include "app/sites/SiteDatabaseCredentials.h"
#include "app/sites/TessikSite.h"
#include "app/sites/AgentActivityStore.h"
#include "app/sites/inspector/blocks/InspectorComponents.h"
#include "app/sites/inspector/workspaces/WorkspaceDatabaseViews.h"
#include "app/studio/handlers/CommandLineChecks.h"
#include "app/workspaces/WorkspaceMergeGit.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/desktop/FileViewer.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

namespace {

// The operations class reads the mode under this same key when a creation starts, so both strings
// must stay equal or the popover's choice has no effect.
const QString databaseModeKey = QStringLiteral("workspaceDatabaseMode");

// Takes the widget's own text colour at 55% opacity, so the dimmed text follows a light or dark
// palette. The colour is computed once, when the widget is built.
QColor secondary(const QWidget& widget) {
    QColor color = widget.palette().color(QPalette::WindowText);
    color.setAlphaF(0.55f);
    return color;
}

QLabel* text(const QString& content, int pixels, bool secondaryColour, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Branch names and tool errors are shown through this label, and plain text keeps Qt from
    // reading angle brackets in them as markup.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixels);
    label->setFont(font);
    label->setText(content);
    if (secondaryColour) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, secondary(*label));
        label->setPalette(pal);
    }
    return label;
}

// The symbol doubles as the object name, so several rows hold buttons of the same name. A caller
// that needs a distinct one sets it afterwards, as rebuild does for the plus button.
QPushButton* symbolButton(const QString& symbol, const QString& help, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setIcon(QIcon(platform::ui::symbolPixmap(symbol, 14, secondary(*parent), 2)));
    button->setToolTip(help);
    button->setFixedSize(22, 22);
    button->setObjectName(symbol);
    return button;
}

QWidget* progress(QWidget* parent) { return inspectorSpinner(QStringLiteral("WorkspaceRowProgress"), parent); }

// The action is a child of the widget and goes away with it. It becomes a menu entry because
// rowFrame gives rows the ActionsContextMenu policy, which builds the menu from the widget's
// actions in the order they were added.
void addMenuItem(QWidget* widget, const QString& title, std::function<void()> action) {
    auto* item = new QAction(title, widget);
    QObject::connect(item, &QAction::triggered, widget, std::move(action));
    widget->addAction(item);
}

void addMenuDivider(QWidget* widget) {
    auto* item = new QAction(widget);
    item->setSeparator(true);
    widget->addAction(item);
}

void openText(const QString& text) {
    // Strict parsing still accepts a relative address: "shop.test" is valid but has no scheme, so
    // it is dropped here and nothing opens. The opener is looked up at each call, so a replaced
    // one takes effect at once.
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty()) SiteWorkspacesInspectorSection::openUrl()(url);
}

// A row of the list: the branch symbol first, its menu of actions on a secondary click anywhere on it.
QHBoxLayout* rowFrame(QWidget* list, const QString& key, QWidget*& row) {
    // Hands back two things: the row through the reference parameter and its layout as the result,
    // to which the caller adds the texts and buttons. The row must be a direct child of the list,
    // named by its key, because menuTitles finds it that way.
    row = new QWidget(list);
    row->setObjectName(key);
    row->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(8);
    auto* branchIcon = new QLabel(row);
    branchIcon->setPixmap(platform::ui::symbolPixmap(QStringLiteral("arrow.triangle.branch"), 11, secondary(*row), 2));
    line->addWidget(branchIcon);
    return line;
}

// The items every row's menu has for its folder.
void addFolderItems(QWidget* row, const QString& folder) {
    // These closures copy the folder path, so they don't depend on the store's list, which is
    // replaced with each published update.
    addMenuItem(row, QStringLiteral("Show in File Manager"),
                [folder] { platform::desktop::revealInFileManager(folder); });
    addMenuItem(row, QStringLiteral("Open in Editor"), [folder] { IDEHelper::open(folder); });
    addMenuItem(row, QStringLiteral("Open in Terminal"), [folder] { Terminal::open(folder); });
    // The folder is looked at while the row is being built, so an entry that appears later shows
    // up in the menu after the next rebuild.
    if (QFile::exists(folder + QStringLiteral("/tolvane")))
        addMenuItem(row, QStringLiteral("Open in Gondal"),
                    [folder] { platform::dispatch::globalAsync([folder] { Marrowby::open(folder); }); });
}

QString studioURL(const SiteWorkspace& workspace) {
    QString url = workspace.url;
    if (url.endsWith(u'/')) url.chop(1);
    return url + QStringLiteral("/plix-studio?from=site_inspector");
}

}  // namespace

QString deleteConfirmationMessage(const SiteWorkspace& workspace, std::optional<int> ownCommits) {
    // Any kind other than "worktree" is described as a clone, whose files go too. The two kinds
    // part further down, where the clone's text returns early.
    const bool worktree = workspace.kind == QStringLiteral("worktree");
    QString message = QStringLiteral("“") + workspace.name + QStringLiteral("” — ");
    message +=
        worktree ? QStringLiteral("its domain and certificate") : QStringLiteral("its domain, certificate, and files");
    // A missing mode counts as shared, and a shared database isn't listed as removed. SQLite is
    // left out as well, and without a database name there is nothing to quote.
    if (workspace.databaseMode.value_or(QStringLiteral("shared")) != QLatin1String("shared") &&
        workspace.databaseDriver != QStringLiteral("sqlite") && workspace.databaseName)
        message += QStringLiteral(", and its database “") + *workspace.databaseName + QStringLiteral("”");
    // A clone's folder is a repository of its own: the tool keeps what only it holds in the parent first.
    if (!worktree) {
        message += QStringLiteral(
            " are removed. Uncommitted changes are lost; commits that are on no branch of the parent repository are "
            "kept there");
        // With no branch name the sentence can't name where the commits go, so it ends in general
        // words.
        if (workspace.branch.isEmpty()) return message + QStringLiteral(" on branches of their own.");
        // Both values go into one arg call, so a "%2" inside a branch name isn't replaced in a
        // second pass. Branch "fix" of site "shop-a" reads "on the branch fix, or shop-a-fix when
        // that name is taken."
        return message + QStringLiteral(" on the branch %1, or %2-%1 when that name is taken.")
                             .arg(workspace.branch, workspace.site);
    }
    // The ending has three forms. A count of 3 uses the note for a kept branch, 0 says that the
    // branch may go, and no count, when git gave no answer, promises just that the branch stays.
    message += QStringLiteral(
        " are removed and the git worktree is removed (git worktree remove --force). Uncommitted changes are lost; ");
    // The tool takes away a branch the workspace made only when every commit on it is on another branch too.
    if (ownCommits && *ownCommits > 0)
        message += WorkspaceMergeGit::keptBranchNote(workspace.branch, *ownCommits) +
                   QStringLiteral(" and stays in the repository.");
    else if (ownCommits)
        message += QStringLiteral(
                       "the branch %1 goes if the workspace made it, as its commits are all on other "
                       "branches, and stays in the repository otherwise.")
                       .arg(workspace.branch);
    else
        message += QStringLiteral("the branch stays in the repository.");
    return message;
}

// Returns a reference to one process-wide function object, so assigning to the result changes the
// opener for every section. It is created on first use with the desktop's URL handler as its
// default.
std::function<void(const QUrl&)>& SiteWorkspacesInspectorSection::openUrl() {
    static std::function<void(const QUrl&)> open = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return open;
}

// The store and the studio are held by reference and must outlive this widget. The order in the
// body matters: rebuild asks operations_ for its state and fills column_, so both have to exist
// before the first call.
SiteWorkspacesInspectorSection::SiteWorkspacesInspectorSection(std::shared_ptr<TessikSite> site,
                                                               SiteWorkspacesStore& store, DevtoolsOrchestrator& studio,
                                                               QWidget* parent)
    : QWidget(parent),
      site_(std::move(site)),
      store_(store),
      agentActivity_(AgentActivityStore::shared()),
      appState_(AppState::shared()) {
    setObjectName(QStringLiteral("SiteWorkspacesInspectorSection"));
    // Reads from site_ because the constructor's argument has already been moved into it and is
    // empty here.
    operations_ = std::make_unique<SiteWorkspacesOperations>(site_->site(), site_->path(), &store_, studio);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    column_->setAlignment(Qt::AlignTop);
    rebuild();
    // A published list arrives here twice. The operations hear workspacesPublished first, settle
    // finished deletions and creations and emit changed; then the store emits its own changed.
    // Both rebuilds therefore see settled state.
    connect(operations_.get(), &SiteWorkspacesOperations::changed, this, &SiteWorkspacesInspectorSection::rebuild);
    connect(&store_, &SiteWorkspacesStore::changed, this, &SiteWorkspacesInspectorSection::rebuild);
    connect(&agentActivity_, &AgentActivityStore::busySitesChanged, this, &SiteWorkspacesInspectorSection::rebuild);
    connect(&appState_, &AppState::studioEnabledChanged, this, &SiteWorkspacesInspectorSection::rebuild);
}

// Two separate memories stand behind this. An empty section uses a flag that starts collapsed and
// lives as long as the widget; a section with content uses the stored setting, which holds the
// opposite sense, hence the negation.
bool SiteWorkspacesInspectorSection::isExpanded() const {
    if (operations_->showsEmptyState()) return expandedWhileEmpty_;
    return !operations_->collapsedWithWorkspaces();
}

void SiteWorkspacesInspectorSection::setExpanded(bool expanded) {
    // Must branch on the same test as isExpanded, or a click would change one memory while the
    // heading shows the other.
    if (operations_->showsEmptyState()) {
        expandedWhileEmpty_ = expanded;
        // The flag is a plain member without a signal, so the redraw has to be asked for here.
        rebuild();
    } else {
        operations_->setCollapsedWithWorkspaces(!expanded);  // rebuilds through changed
    }
}

// Expects the full key with its prefix, such as "workspace:shop-a" or "worktree:" followed by the
// path. A collapsed section or an unknown key gives an empty list, and separators come back as a
// dash.
QStringList SiteWorkspacesInspectorSection::menuTitles(const QString& rowKey) const {
    QStringList titles;
    if (!list_) return titles;
    for (QWidget* row : list_->findChildren<QWidget*>(rowKey, Qt::FindDirectChildrenOnly))
        for (QAction* action : row->actions()) titles << (action->isSeparator() ? QStringLiteral("—") : action->text());
    return titles;
}

// Builds the whole section from scratch instead of patching it, so a new piece of state needs no
// update path of its own, just a signal that leads here. Pointers to rows or buttons from before a
// call must not be kept.
void SiteWorkspacesInspectorSection::rebuild() {
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // The old widget disappears at once but is destroyed later from the event loop. A
            // rebuild can run inside the click of a button it is removing: Dismiss leads through
            // dismissCreateError and changed to this line, and deleting directly would destroy the
            // sender during its own signal.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt passes ownership of the layout item to the caller. Deleting it doesn't delete the
        // widget, which is handled above.
        delete item;
    }
    // The old widgets are about to be destroyed, so the members are cleared first. list_ stays
    // null when the section is collapsed, and menuTitles relies on that.
    heading_ = nullptr;
    plus_ = nullptr;
    list_ = nullptr;
    const QList<SiteWorkspace>& workspaces = store_.workspaces();
    const QList<WorktreeCandidate>& worktrees = store_.unservedWorktrees();

    auto* headingRow = new QWidget(this);
    auto* line = new QHBoxLayout(headingRow);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    // The count adds both kinds, so two workspaces and one unserved worktree show 3, also while
    // collapsed. Clicking the heading comes back through setExpanded.
    heading_ = new InspectorDisclosureHeading(
        QStringLiteral("Workspaces"), workspaces.size() + worktrees.size(), [this] { return isExpanded(); },
        [this](bool on) { setExpanded(on); }, headingRow);
    line->addWidget(heading_);
    line->addStretch();
    plus_ = symbolButton(QStringLiteral("plus"), QStringLiteral("New workspace"), headingRow);
    plus_->setObjectName(QStringLiteral("NewWorkspaceButton"));
    // A site has one slot for a running creation, and a second start would overwrite it, so the
    // button is off until the first one ends.
    plus_->setEnabled(!operations_->isCreating());
    connect(plus_, &QPushButton::clicked, this, &SiteWorkspacesInspectorSection::openCreatePopover);
    line->addWidget(plus_);
    column_->addWidget(headingRow);

    if (isExpanded()) {
        list_ = new QWidget(this);
        list_->setObjectName(QStringLiteral("WorkspacesList"));
        auto* rows = new QVBoxLayout(list_);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(4);
        rows->setAlignment(Qt::AlignTop);
        const bool creating = operations_->isCreating();
        // Errors are kept per parent site outside this widget, so a failure is still shown when
        // the section is closed and built again.
        const auto error = WorkspaceCreates::shared().errors().constFind(site_->site());
        if (error != WorkspaceCreates::shared().errors().cend()) {
            rows->addWidget(makeErrorBanner(*error));
            // The line below the banner is drawn when something follows it; a lone banner gets
            // none.
            if (!workspaces.isEmpty() || !worktrees.isEmpty() || creating)
                rows->addWidget(platform::ui::divider(list_));
        }
        if (creating) {
            auto* row = new QWidget(list_);
            row->setObjectName(QStringLiteral("WorkspaceCreatingRow"));
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(0, 2, 0, 2);
            h->addWidget(progress(row));
            h->addWidget(text(QStringLiteral("Creating workspace…"), 12, true, row));
            h->addStretch();
            rows->addWidget(row);
        }
        for (qsizetype i = 0; i < workspaces.size(); ++i) {
            // Dividers go between rows. With two workspaces there is one before the second; while
            // a creation runs, the first gets one too, to part it from the progress row.
            if (i > 0 || creating) rows->addWidget(platform::ui::divider(list_));
            rows->addWidget(makeWorkspaceRow(workspaces[i]));
        }
        for (qsizetype i = 0; i < worktrees.size(); ++i) {
            // The first worktree needs a divider just when a workspace or the progress row stands
            // above it. The banner has already drawn its own.
            if (i > 0 || !workspaces.isEmpty() || creating) rows->addWidget(platform::ui::divider(list_));
            rows->addWidget(makeWorktreeRow(worktrees[i]));
        }
        // showsEmptyState is false while a creation runs or an error is noted, so this notice
        // doesn't appear under the progress row or the banner.
        if (operations_->showsEmptyState())
            rows->addWidget(new InspectorUnavailableView(
                QStringLiteral("arrow.triangle.branch"), QStringLiteral("No workspaces yet"),
                QStringLiteral("Isolated copies of this site on their own branch and domain."), nullptr, list_));
        column_->addWidget(list_);
    }
    // Called outside the expanded branch, so a failed deletion is reported even when the section
    // is collapsed.
    syncAlerts();
}

// Needs list_ to be set, as do the row makers, because the list is the parent of what they build.
QWidget* SiteWorkspacesInspectorSection::makeErrorBanner(const QString& message) {
    auto* banner = new QWidget(list_);
    banner->setObjectName(QStringLiteral("WorkspaceCreateErrorBanner"));
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(0, 2, 0, 2);
    auto* icon = new QLabel(banner);
    icon->setPixmap(platform::ui::symbolPixmap(QStringLiteral("xmark.octagon"), 11, QColor(0xd7, 0x26, 0x1e), 2));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(text(QStringLiteral("Couldn't create workspace"), 12, false, banner));
    QLabel* detail = text(message, 11, true, banner);
    detail->setObjectName(QStringLiteral("WorkspaceCreateErrorMessage"));
    detail->setWordWrap(true);
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    QPushButton* retry = symbolButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Try again"), banner);
    // Starts directly with the stored database mode, without the popover. Starting also removes
    // the noted error, so the banner gives way to the progress row.
    connect(retry, &QPushButton::clicked, this, [this] { operations_->startCreate(); });
    row->addWidget(retry);
    QPushButton* dismiss = symbolButton(QStringLiteral("xmark"), QStringLiteral("Dismiss"), banner);
    connect(dismiss, &QPushButton::clicked, this, [this] { operations_->dismissCreateError(); });
    row->addWidget(dismiss);
    return banner;
}

// A row has one of three forms: being deleted, being set up, or ready. The first two show a
// spinner in place of the buttons and a menu reduced to the folder items.
QWidget* SiteWorkspacesInspectorSection::makeWorkspaceRow(const SiteWorkspace& workspace) {
    QWidget* row = nullptr;
    QHBoxLayout* line = rowFrame(list_, QStringLiteral("workspace:") + workspace.site, row);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* first = new QHBoxLayout;
    first->setSpacing(5);
    QLabel* branch = text(workspace.branch, 12, false, row);
    branch->setObjectName(QStringLiteral("WorkspaceBranch"));
    first->addWidget(branch);
    // The dot is fixed when the row is built; busySitesChanged triggers a rebuild, which adds or
    // removes it.
    if (agentActivity_.busySites().contains(siteName(workspace.site))) {
        auto* dot = new QLabel(row);
        dot->setObjectName(QStringLiteral("WorkspaceAgentDot"));
        dot->setFixedSize(7, 7);
        dot->setStyleSheet(QStringLiteral("background: #28a745; border-radius: 3px;"));
        dot->setToolTip(QStringLiteral("An agent is working in this workspace"));
        first->addWidget(dot);
    }
    first->addStretch();
    texts->addLayout(first);
    auto* caption = new QHBoxLayout;
    caption->setSpacing(4);
    caption->addWidget(text(workspace.site + QStringLiteral(".test"), 11, true, row));
    if (workspace.kind == QStringLiteral("worktree"))
        caption->addWidget(new WorkspaceCaptionDetail(
            QStringLiteral("worktree"), QStringLiteral("An adopted git worktree — it shares the site's repository."),
            row));
    caption->addStretch();
    texts->addLayout(caption);
    line->addLayout(texts, 1);

    const bool deleting = operations_->deleting().contains(workspace.site);
    // Deletion wins when both hold. isLiveProvisioning also asks whether the setup process still
    // runs, so a workspace whose setup died gets its normal buttons back and can be deleted.
    const bool settingUp = !deleting && isLiveProvisioning(workspace);
    if (deleting) {
        line->addWidget(progress(row));
    } else if (settingUp) {
        line->addWidget(progress(row));
        line->addWidget(text(QStringLiteral("Setting up…"), 11, true, row));
    } else {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(4);
        // One button slot serves both targets. With the studio on, the browser is still reachable
        // from the row's menu.
        if (appState_.studioEnabled()) {
            QPushButton* studio =
                symbolButton(QStringLiteral("sparkles"),
                             QStringLiteral("Open ") + workspace.site + QStringLiteral(".test in Plix Studio"), row);
            // The workspace is captured by value: the parameter refers into the store's list,
            // which may have been replaced by the time of the click.
            connect(studio, &QPushButton::clicked, this, [workspace] { openText(studioURL(workspace)); });
            buttons->addWidget(studio);
        } else {
            QPushButton* open =
                symbolButton(QStringLiteral("arrow.up.right.square"),
                             QStringLiteral("Open ") + workspace.site + QStringLiteral(".test in the browser"), row);
            connect(open, &QPushButton::clicked, this, [workspace] { openText(workspace.url); });
            buttons->addWidget(open);
        }
        auto* database = new QPushButton(row);
        database->setObjectName(QStringLiteral("WorkspaceDatabaseButton"));
        database->setFlat(true);
        database->setToolTip(QStringLiteral("Database: ") + databaseLabel(workspace));
        database->setFixedSize(26, 22);
        auto* icon = new WorkspaceDatabaseIcon(workspace.databaseMode, database);
        // The icon lies on top of the button as a child widget and would take the clicks meant for
        // it. Letting mouse events pass keeps the whole button clickable.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        icon->move(3, 1);
        connect(database, &QPushButton::clicked, this, [this, workspace] { openWorkspaceDatabase(workspace); });
        buttons->addWidget(database);
        QPushButton* trash = symbolButton(QStringLiteral("trash"), QStringLiteral("Delete this workspace"), row);
        connect(trash, &QPushButton::clicked, this, [this, workspace] { requestDelete(workspace); });
        buttons->addWidget(trash);
        line->addLayout(buttons);
    }

    // The menu: open items only while the workspace is neither going nor being set up.
    const QString folder = workspace.path;
    // The same conditions as for the buttons, so the menu can't open a site that is half set up or
    // on its way out.
    if (!deleting && !settingUp) {
        addMenuItem(row, QStringLiteral("Open in Browser"), [workspace] { openText(workspace.url); });
        if (appState_.studioEnabled())
            addMenuItem(row, QStringLiteral("Open in Plix Studio"), [workspace] { openText(studioURL(workspace)); });
        addMenuDivider(row);
    }
    // Added in every state, since the folder can be looked at during setup or deletion too.
    addFolderItems(row, folder);
    if (!deleting && !settingUp)
        addMenuItem(row, QStringLiteral("Open Database (") + databaseLabel(workspace) + QStringLiteral(")"),
                    [this, workspace] { openWorkspaceDatabase(workspace); });
    return row;
}

// An unserved worktree isn't a registered workspace, so its row has neither a database nor a
// delete button, just ways to open it.
QWidget* SiteWorkspacesInspectorSection::makeWorktreeRow(const WorktreeCandidate& worktree) {
    QWidget* row = nullptr;
    // Keyed by path, where workspace rows use the site. The prefix keeps the two kinds of key
    // apart.
    QHBoxLayout* line = rowFrame(list_, QStringLiteral("worktree:") + worktree.path, row);
    auto* textsBox = new QWidget(row);
    // The tooltip sits on a box around both text lines, so the full path shows when hovering over
    // either of them.
    textsBox->setToolTip(worktree.path);
    auto* texts = new QVBoxLayout(textsBox);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(1);
    texts->addWidget(text(worktree.title(), 12, false, textsBox));
    auto* caption = new QHBoxLayout;
    caption->setSpacing(4);
    caption->addWidget(text(worktree.host + QStringLiteral(".test"), 11, true, textsBox));
    caption->addWidget(new WorkspaceCaptionDetail(
        QStringLiteral("worktree"), QStringLiteral("A git worktree — it shares the site's repository."), textsBox));
    caption->addStretch();
    texts->addLayout(caption);
    line->addWidget(textsBox, 1);
    QPushButton* open =
        symbolButton(QStringLiteral("arrow.up.right.square"),
                     QStringLiteral("Open ") + worktree.host + QStringLiteral(".test in the browser"), row);
    // Copies just the address into the closure, as the candidate belongs to the store's list and
    // may be replaced before the click.
    connect(open, &QPushButton::clicked, this, [url = worktree.serveUrl] { openText(url); });
    line->addWidget(open);
    const QString folder = worktree.path;
    addMenuItem(row, QStringLiteral("Open in Browser"), [url = worktree.serveUrl] { openText(url); });
    addMenuDivider(row);
    addFolderItems(row, folder);
    return row;
}

void SiteWorkspacesInspectorSection::openWorkspaceDatabase(const SiteWorkspace& workspace) {
    // The beep is the sole feedback when the database could not be opened; no alert is shown.
    if (!openSiteDatabase(workspace.path)) QApplication::beep();
}

// Chooses between two contents each time the popover opens: the creation form when the site's
// repository has a commit to start from, otherwise a notice that says what is missing. A commit
// made in the meantime is picked up at the next opening.
QWidget* SiteWorkspacesInspectorSection::makePopoverContent() {
    const QString path = site_->path();
    if (gitRepositoryHasCommits(path)) {
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("WorkspaceCreatePopover"));
        // 300 for the content plus the 14 of margin on the left and on the right, set just below.
        content->setFixedWidth(300 + 28);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(14, 12, 14, 12);
        column->setSpacing(10);
        QLabel* title = text(QStringLiteral("New workspace"), 13, false, content);
        QFont bold = title->font();
        bold.setWeight(QFont::DemiBold);
        title->setFont(bold);
        column->addWidget(title);
        // The picker gets a reader and a writer for the stored mode in place of a value. Create
        // passes no mode on: the operations read it back from the defaults, so a choice must be
        // written before the click.
        column->addWidget(new WorkspaceDatabasePicker(
            [] { return platform::UserDefaults::standard().string(databaseModeKey).value_or(QString()); },
            [](const QString& mode) { platform::UserDefaults::standard().set(databaseModeKey, mode); },
            store_.databaseDefault(), content));
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), content);
        cancel->setShortcut(QKeySequence(Qt::Key_Escape));
        connect(cancel, &QPushButton::clicked, this, [this] {
            // popover_ is a guarded pointer that turns null once the frame is destroyed, so it is
            // tested before use.
            if (popover_) popover_->close();
        });
        buttons->addWidget(cancel);
        auto* create = new QPushButton(QStringLiteral("Create"), content);
        create->setDefault(true);
        create->setShortcut(QKeySequence(Qt::Key_Return));
        connect(create, &QPushButton::clicked, this, [this] {
            // Closes before starting, because starting emits changed and rebuilds the section,
            // including the plus button the popover is anchored to.
            if (popover_) popover_->close();
            operations_->createFromPopover();
        });
        buttons->addWidget(create);
        column->addLayout(buttons);
        return content;
    }
    // Reached when no commit was found. A resolvable git directory then means a fresh repository,
    // which needs a commit; without one, git init comes first.
    const bool repository = resolveGitDirectory(path).has_value();
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    auto* terminal = new QPushButton(QStringLiteral("Open in Terminal"), actions);
    connect(terminal, &QPushButton::clicked, this, [this, path] {
        if (popover_) popover_->close();
        Terminal::open(path);
    });
    row->addWidget(terminal);
    auto* notice = new InspectorUnavailableView(
        QStringLiteral("arrow.triangle.branch"),
        repository ? QStringLiteral("No commits yet") : QStringLiteral("Not a git repository"),
        repository
            ? QStringLiteral("Workspaces start from a commit. Commit your changes in this site, then try again.")
            : QStringLiteral(
                  "Workspaces are copies of a git repository. Run git init and commit your files in this site, then try again."),
        actions);
    notice->setObjectName(QStringLiteral("WorkspaceCreateUnavailable"));
    notice->setFixedWidth(280);
    return notice;
}

void SiteWorkspacesInspectorSection::openCreatePopover() {
    // A second click while the popover is up does nothing, and without a plus button there is no
    // place to anchor it.
    if (popover_ || !plus_) return;
    operations_->showCreatePopover = true;
    // The closing callback may run after the section is gone, so it holds a guarded pointer and
    // tests it.
    QPointer<SiteWorkspacesInspectorSection> self(this);
    // The button sits inside the heading row, so its corner is converted to the section's
    // coordinates, which the popover is given along with the section.
    const QRect anchor(plus_->mapTo(this, QPoint(0, 0)), plus_->size());
    popover_ = InspectorPopover::present(this, anchor, makePopoverContent(), [self] {
        if (self) self->operations_->showCreatePopover = false;
    });
}

void SiteWorkspacesInspectorSection::requestDelete(const SiteWorkspace& workspace) {
    // Noting the request is what makes the alert appear: syncAlerts looks at pendingDelete. The
    // commit count has to be stored before that call, as the message is composed there. A clone,
    // or a worktree without a parent path, gets no count.
    operations_->pendingDelete = workspace;
    // One short local git count, so that the alert says what becomes of the branch.
    pendingOwnCommits_ = workspace.kind == QStringLiteral("worktree") && !workspace.parentPath.isEmpty()
                             ? WorkspaceMergeGit::commitsOnNoOtherBranch(workspace.parentPath, workspace.branch)
                             : std::nullopt;
    syncAlerts();
}

// Brings the alerts in line with the operations' state. It runs after each rebuild, so it must be
// harmless to repeat: the guarded pointers stop a second box while one is open.
void SiteWorkspacesInspectorSection::syncAlerts() {
    if (operations_->pendingDelete && !confirmation_) {
        // A copy, since pendingDelete may be cleared while the box is still on screen.
        const SiteWorkspace workspace = *operations_->pendingDelete;
        auto* box =
            new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete workspace?"),
                            deleteConfirmationMessage(workspace, pendingOwnCommits_), QMessageBox::NoButton, window());
        box->setObjectName(QStringLiteral("WorkspaceDeleteConfirmation"));
        // Closing destroys the box, which sets confirmation_ back to null and allows the next
        // request to open a new one.
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
        box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        QPointer<SiteWorkspacesInspectorSection> self(this);
        connect(box, &QMessageBox::finished, this, [self, box, remove] {
            if (!self) return;
            // Any way out other than Delete, Escape included, drops the request. If it stayed set,
            // the next rebuild would bring the alert back.
            if (box->clickedButton() == remove && self->operations_->pendingDelete)
                self->operations_->performDelete();
            else
                self->operations_->pendingDelete.reset();
        });
        confirmation_ = box;
        // open returns at once, so the section keeps updating under the box; the answer comes
        // through finished.
        box->open();
    }
    if (const auto& failure = operations_->deleteFailure(); failure && !failure_) {
        auto* box = new QMessageBox(QMessageBox::Warning,
                                    QStringLiteral("Couldn't delete “") + failure->name + QStringLiteral("”"),
                                    failure->message, QMessageBox::Ok, window());
        box->setObjectName(QStringLiteral("WorkspaceDeleteFailure"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<SiteWorkspacesInspectorSection> self(this);
        connect(box, &QMessageBox::finished, this, [self] {
            // The failure has to be cleared when the alert closes, or the next rebuild would show
            // it again.
            if (self) self->operations_->clearDeleteFailure();
        });
        failure_ = box;
        box->open();
    }
}

}  // namespace plix
