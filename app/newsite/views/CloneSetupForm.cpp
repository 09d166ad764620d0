/*
 * Shows the setup choices for a cloned project as sections of switches, pickers and notes, all
 * bound to one CloneSetupPlan that holds the real state. Each control that can change adds a
 * closure to refreshers_; the user's edits go through plan_->change(), and the plan's changed
 * signal runs the closures, which copy the plan back into the widgets. Which sections and rows
 * exist is decided once, when the form is built, while captions, locks and some visibility follow
 * the plan afterwards. A step whose id is in choices().completed is shown as done and can no
 * longer be switched. The info buttons beside the pickers open their notes in windows of their
 * own.
 */
#include "app/newsite/views/CloneSetupForm.h"

#include <QCoreApplication>
#include <QThread>

#include <QApplication>

#include <algorithm>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>

#include "app/foundation/PlixConfig.h"
#include "app/newsite/ProjectScaffolder.h"
#include "app/newsite/views/WizardStyle.h"
#include "platform/ui/Symbols.h"

namespace plix {

namespace {

using Choices = CloneSetupPlan::Choices;

// Orange colours the icon of a warning button, green the mark of a finished step.
const QColor orange(0xff, 0x95, 0x00);
const QColor green(0x34, 0xc7, 0x59);

// The text may contain names taken from the project, so it is shown literally and never read as
// markup.
QLabel* wrappingLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The triangle in front of a caption-sized warning; the text label goes beside it.
QWidget* warningLine(QLabel* text) {
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* icon = new QLabel;
    const QPixmap triangle =
        platform::ui::symbolPixmap(QStringLiteral("exclamationmark.triangle"), 12, secondaryTextColor());
    // Without the symbol, a text character stands in, so the line keeps its marker.
    if (triangle.isNull())
        icon->setText(QStringLiteral("⚠"));
    else
        icon->setPixmap(triangle);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(text, 1);
    return line;
}

// Tells whether later steps can count on a .env: it is there already, its step is switched on, or
// that step has run. With no .env, the step switched off and "env" not completed it is false, and
// the rows that depend on it are locked.
bool envWillExist(const CloneSetupPlan& plan) {
    return plan.hasEnv || plan.choices().prepareEnv || plan.choices().completed.contains(QStringLiteral("env"));
}

}  // namespace

// ----- info button -----

bool closePresentedInfoButtons(QWidget& within) {
    // Searches the whole widget tree below the given one. The result tells the caller whether
    // anything was open, for instance to decide if a key press has been used up.
    bool closed = false;
    for (CloneSetupInfoButton* button : within.findChildren<CloneSetupInfoButton*>()) {
        if (!button->isPresented()) continue;
        button->setPresented(false);
        closed = true;
    }
    return closed;
}

CloneSetupInfoButton::CloneSetupInfoButton(const QString& note, bool warning, QWidget* parent)
    : QToolButton(parent), note_(note), warning_(warning) {
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    const QString symbol = warning ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("info.circle");
    // The pixel ratio is passed along so that the symbol is drawn for the screen's resolution.
    const QPixmap icon =
        platform::ui::symbolPixmap(symbol, 14, warning ? orange : secondaryTextColor(), devicePixelRatioF());
    if (icon.isNull())
        setText(warning ? QStringLiteral("!") : QStringLiteral("i"));
    else
        setIcon(icon);
    // The button shows only a picture, so its meaning is given as a name for assistive tools and
    // reused as the tooltip.
    setAccessibleName(warning ? QStringLiteral("Warning") : QStringLiteral("Info"));
    setToolTip(accessibleName());
    connect(this, &QToolButton::clicked, this, [this] { setPresented(!presented_); });
}

// The popover has no parent widget that would delete it. When it is closed the pointer is null and
// the delete does nothing.
CloneSetupInfoButton::~CloneSetupInfoButton() { delete popover_; }

// The flag changes before any window is touched, so a nested call made while the popover opens or
// closes finds the new state and returns.
void CloneSetupInfoButton::setPresented(bool presented) {
    if (presented_ == presented) return;
    presented_ = presented;
    if (presented) {
        // A Popup window closes by itself on a click outside, which eventFilter() turns back into
        // the button's state.
        popover_ = new QFrame(nullptr, Qt::Popup | Qt::FramelessWindowHint);
        popover_->setFrameShape(QFrame::StyledPanel);
        auto* layout = new QVBoxLayout(popover_);
        layout->setContentsMargins(12, 12, 12, 12);
        auto* text = wrappingLabel(note_);
        text->setObjectName(QStringLiteral("note"));
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // One line when the note fits in 300 points, wrapped at that width when it does not.
        text->setMaximumWidth(300);
        // A note 120 points wide gets a minimum of 122 and stays on one line; one of 900 gets 300,
        // equal to the maximum, and wraps. The 2 extra points keep the text from wrapping at
        // exactly its own width.
        text->setMinimumWidth(std::min(300, text->fontMetrics().horizontalAdvance(note_) + 2));
        layout->addWidget(text);
        popover_->installEventFilter(this);
        // The size must be settled before the position, which centres the popover by its width. A
        // 200 point popover under a 20 point button starts at 10 - 100, so 90 points left of the
        // button's edge.
        popover_->adjustSize();
        // Under the button, its arrow side on the button's bottom edge.
        const QPoint below = mapToGlobal(QPoint(width() / 2 - popover_->width() / 2, height()));
        popover_->move(below);
        popover_->show();
    } else {
        if (popover_) {
            // The filter goes first, so that hide() is not reported back as a popover that closed
            // by itself. Deletion is deferred because this can run from within the popover's own
            // Hide event.
            popover_->removeEventFilter(this);
            popover_->hide();
            popover_->deleteLater();
            popover_ = nullptr;
        }
    }
}

bool CloneSetupInfoButton::eventFilter(QObject* watched, QEvent* event) {
    // The popover closed by itself (a click outside, the Escape key).
    if (watched == popover_ && event->type() == QEvent::Hide && presented_) setPresented(false);
    return QToolButton::eventFilter(watched, event);
}

// The popover is a separate window and would stay on screen after its button has gone, so it is
// closed along with it.
void CloneSetupInfoButton::hideEvent(QHideEvent* event) {
    setPresented(false);
    QToolButton::hideEvent(event);
}

// ----- step row -----

CloneSetupStepRow::CloneSetupStepRow(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(4);
    title_ = new QLabel(title);
    // Titles can include host names and service names from the project, which must appear as
    // written.
    title_->setTextFormat(Qt::PlainText);
    check_ = new QLabel;
    const QPixmap mark =
        platform::ui::symbolPixmap(QStringLiteral("checkmark.circle.fill"), 14, green, devicePixelRatioF());
    if (mark.isNull())
        check_->setText(QStringLiteral("✓"));
    else
        check_->setPixmap(mark);
    check_->setAccessibleName(QStringLiteral("Done"));
    // Hidden until present() reports the step as done.
    check_->hide();
    titleLine->addWidget(title_);
    titleLine->addWidget(check_);
    titleLine->addStretch(1);
    caption_ = wrappingLabel(QString());
    makeCaption(caption_);
    makeSecondary(caption_);
    texts->addLayout(titleLine);
    texts->addWidget(caption_);
    toggle_ = new QCheckBox;
    // The checkbox has no text of its own, as the title is a separate label, so it needs the title
    // as its accessible name.
    toggle_->setAccessibleName(title);
    layout->addLayout(texts, 1);
    layout->addWidget(toggle_, 0, Qt::AlignVCenter);
}

// Asks for the mark's own hidden flag, not isVisible(), which would be false for a finished step
// whenever the form itself is off screen.
bool CloneSetupStepRow::showsCheckmark() const { return !check_->isHidden(); }

// An empty caption hides its label, so the row does not keep a blank line.
void CloneSetupStepRow::setCaption(const QString& caption) {
    if (caption_->text() != caption) caption_->setText(caption);
    caption_->setVisible(!caption.isEmpty());
}

// Done outranks the other two: a finished step is checked and disabled even if its choice is off.
// A locked step that is switched on stays checked but cannot be changed, so its choice survives
// until the lock goes.
void CloneSetupStepRow::present(bool done, bool on, bool locked) {
    // Without the blocker setChecked() would emit toggled, and the state just read from the plan
    // would be written to it as if the user had clicked.
    const QSignalBlocker quiet(toggle_);
    toggle_->setChecked(done || on);
    toggle_->setEnabled(!done && !locked);
    title_->setEnabled(!done && !locked);
    check_->setVisible(done);
}

// ----- form -----

CloneSetupForm::CloneSetupForm(CloneSetupPlan* plan, int page, QWidget* parent)
    : QWidget(parent), plan_(plan), page_(page) {
    sections_ = new QVBoxLayout(this);
    sections_->setContentsMargins(0, 0, 0, 0);
    sections_->setSpacing(12);
    // Page 0 holds the runtime, the .env and the dependencies; every other number gives the
    // database and the services.
    if (page == 0)
        buildRuntimePage();
    else
        buildEnvironmentPage();
    // Added after all sections, so the spare height collects below them.
    sections_->addStretch(1);
    // The sections must exist by now: refresh() runs the closures they registered, and the first
    // call gives the widgets their initial state.
    connect(plan_, &CloneSetupPlan::changed, this, &CloneSetupForm::refresh);
    refresh();
    if (page != 0) {
        // Remembers which choice the list was fetched for, so refresh() fetches again only when
        // another one is picked.
        refreshedDatabase_ = plan_->choices().database;
        // Each showing of the database section lists the server's databases again.
        if (pickers_.contains(QStringLiteral("Database"))) plan_->refreshExistingDatabases();
    }
}

// Hands out two things: the layout to add rows to, and the box itself for callers that hide the
// whole section later.
QWidget* CloneSetupForm::section(QVBoxLayout** layout) {
    auto* box = new QGroupBox;
    *layout = new QVBoxLayout(box);
    (*layout)->setSpacing(6);
    sections_->addWidget(box);
    return box;
}

// The id must be the name the step has in choices().completed, since that is how the row learns it
// is done. The functions are called anew on each refresh, so they should read the plan and not
// values copied at build time, unless those cannot change. An empty caption or locked function
// means no caption and no lock.
CloneSetupStepRow* CloneSetupForm::addStepRow(QVBoxLayout* layout, const QString& id, const QString& title,
                                              std::function<QString()> caption, Getter value, Setter set,
                                              Getter locked) {
    auto* row = new CloneSetupStepRow(title);
    layout->addWidget(row);
    rows_.insert(id, row);
    connect(row->toggle(), &QCheckBox::toggled, this, [this, id, set](bool on) {
        // A completed step is history; its switch must not alter the plan any more.
        if (!plan_->choices().completed.contains(id)) set(on);
    });
    // The closure keeps a plain pointer to the row. That holds because the row is a child of the
    // form, which also owns the closures.
    refreshers_ << [this, row, id, caption, value, locked] {
        row->setCaption(caption ? caption() : QString());
        row->present(plan_->choices().completed.contains(id), value(), locked && locked());
    };
    return row;
}

// For a step that is one bool in Choices: the member pointer serves both directions, so
// &Choices::migrate reads the field on refresh and writes it on a click.
CloneSetupStepRow* CloneSetupForm::addStepRow(QVBoxLayout* layout, const QString& id, const QString& title,
                                              std::function<QString()> caption, bool Choices::*field, Getter locked) {
    return addStepRow(
        layout, id, title, std::move(caption), [this, field] { return plan_->choices().*field; },
        [this, field](bool on) { plan_->change([&](Choices& c) { c.*field = on; }); }, std::move(locked));
}

QLabel* CloneSetupForm::addNote(QVBoxLayout* layout, const QString& text, bool caption) {
    auto* label = wrappingLabel(text);
    if (caption) makeCaption(label);
    makeSecondary(label);
    layout->addWidget(label);
    return label;
}

// The picker is registered under its visible label and the empty slot beside it under infoKey.
// Other code looks both up by these strings, for example refresh() by "Database", so a renamed
// label has to be changed there too.
QComboBox* CloneSetupForm::addPicker(QVBoxLayout* layout, const QString& label, const QString& infoKey) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* name = new QLabel(label);
    auto* picker = new QComboBox;
    picker->setAccessibleName(label);
    // The buddy ties the label to the picker for keyboard access.
    name->setBuddy(picker);
    auto* info = new QWidget;
    auto* infoLayout = new QHBoxLayout(info);
    infoLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(name);
    row->addStretch(1);
    row->addWidget(picker);
    row->addWidget(info);
    layout->addLayout(row);
    pickers_.insert(label, picker);
    infoSlots_.insert(infoKey, info);
    return picker;
}

// Notes change with the choices, and a button takes its note at construction, so a changed note
// means a new button. An unchanged one returns early, which also keeps its open popover from
// closing on every refresh. No note just removes the button.
void CloneSetupForm::setInfo(const QString& key, const std::optional<QString>& note, bool warning) {
    CloneSetupInfoButton* current = infoButtons_.value(key);
    if (current && note && current->note() == *note && current->warning() == warning) return;
    if (current) {
        // The old button leaves the map and the screen now but is deleted later, because a refresh
        // may have been set off by an event that is still being handled.
        infoButtons_.remove(key);
        current->setPresented(false);
        current->hide();
        current->deleteLater();
    }
    // A key without a registered slot gives null here, and the note is then not shown.
    QWidget* holder = infoSlots_.value(key);
    if (!note || !holder) return;
    auto* button = new CloneSetupInfoButton(*note, warning, holder);
    holder->layout()->addWidget(button);
    // At once, not when the layout gets to it: a button that is hidden with the form must have been shown.
    button->setVisible(true);
    infoButtons_.insert(key, button);
}

namespace {

// Fills the picker with (title, value) entries when they differ from what it shows, and selects the value.
void showEntries(QComboBox* picker, const QList<std::pair<QString, QString>>& entries, const QString& selected) {
    // Filling and selecting must not look like a choice to anyone connected to the picker's index
    // signals.
    const QSignalBlocker quiet(picker);
    bool same = picker->count() == entries.size();
    for (int i = 0; same && i < entries.size(); ++i)
        same = picker->itemText(i) == entries[i].first && picker->itemData(i).toString() == entries[i].second;
    if (!same) {
        picker->clear();
        for (const auto& [title, value] : entries) picker->addItem(title, value);
    }
    // A value that is not among the entries gives -1 and clears the selection, so callers make
    // sure that the current value is listed if it has to show.
    picker->setCurrentIndex(picker->findData(selected));
}

}  // namespace

void CloneSetupForm::buildRuntimePage() {
    const CloneSetupPlan& plan = *plan_;
    addRuntimeSection();
    // A project with neither a .env nor an example gives nothing to copy or report, so the section
    // is left out.
    if (plan.hasEnvExample || plan.hasEnv) addEnvFileSection();
    addDependenciesSection();
}

// For the controls that are not step rows and have to ask about completion themselves, such as the
// pickers and plain switches.
bool CloneSetupForm::stepDone(const char* id) const { return plan_->choices().completed.contains(QLatin1String(id)); }

// The runtime: PHP's version, or the Rust or Go toolchain, then HTTPS and the aliases of plix.yml.
void CloneSetupForm::addRuntimeSection() {
    const CloneSetupPlan& plan = *plan_;
    QVBoxLayout* runtime = nullptr;
    section(&runtime);
    // HTTPS and the aliases are common to all dialects. Only the PHP dialect picks a version here,
    // only Rust has a compile step, and a missing Rust or Go toolchain is announced by a note.
    switch (plan.dialect) {
    case SiteEnvDialect::quandor:
        addPHPPicker(runtime);
        addHttpsSwitch(runtime);
        addAliasesRow(runtime);
        break;
    case SiteEnvDialect::quandorRust:
        if (!plan.rustInstalled)
            addNote(
                runtime,
                QStringLiteral("Rust isn't installed yet. Plix installs it first, like Settings → Runtimes → Rust."),
                true);
        addStepRow(
            runtime, QStringLiteral("cargo-build"), QStringLiteral("Compile the app"),
            [] {
                return QStringLiteral(
                    "cargo build, so the first visit doesn't wait for it. The first build takes a few minutes.");
            },
            &Choices::cargoBuild);
        addHttpsSwitch(runtime);
        addAliasesRow(runtime);
        break;
    case SiteEnvDialect::quandorGo:
        if (!plan.goInstalled)
            addNote(runtime,
                    QStringLiteral("Go isn't installed yet. Plix installs it first, like Settings → Runtimes → Go."),
                    true);
        addHttpsSwitch(runtime);
        addAliasesRow(runtime);
        break;
    }
}

// The picker has no step id of its own; two steps, "php" and "php-install", decide whether it is
// locked.
void CloneSetupForm::addPHPPicker(QVBoxLayout* runtime) {
    QComboBox* php = addPicker(runtime, QStringLiteral("PHP version"), QStringLiteral("php"));
    connect(php, &QComboBox::activated, this, [this, php](int index) {
        // The version is read from the item's data because the title of the global version has "
        // (global)" added.
        const QString version = php->itemData(index).toString();
        plan_->change([&](Choices& c) { c.phpVersion = version; });
    });
    refreshers_ << [this, php] {
        const CloneSetupPlan& p = *plan_;
        // The versions compatible with the project are offered when they are known, otherwise
        // those installed.
        QStringList versions = p.compatibility ? p.compatibility->versions : p.installedPHPVersions;
        // The chosen version is added at the end if the list lacks it, as the picker could not
        // show the current choice otherwise. With 8.3 and 8.4 offered and 8.2 chosen, the picker
        // lists all three.
        if (!versions.contains(p.choices().phpVersion)) versions.append(p.choices().phpVersion);
        QList<std::pair<QString, QString>> entries;
        for (const QString& version : versions)
            entries.append({version == p.globalPHPVersion ? version + QStringLiteral(" (global)") : version, version});
        showEntries(php, entries, p.choices().phpVersion);
        // The version is fixed once either step has used it.
        php->setEnabled(!stepDone("php") && !stepDone("php-install"));
        setInfo(QStringLiteral("php"), p.phpNote(), p.phpNoteIsWarning());
    };
}

// A plain switch and not a step row, so it gets no check mark; being done only disables it.
void CloneSetupForm::addHttpsSwitch(QVBoxLayout* runtime) {
    auto* https = new QCheckBox(QStringLiteral("HTTPS"));
    runtime->addWidget(https);
    switches_.insert(QStringLiteral("HTTPS"), https);
    connect(https, &QCheckBox::toggled, this, [this](bool on) { plan_->change([&](Choices& c) { c.secure = on; }); });
    refreshers_ << [this, https] {
        // Blocks toggled while the plan's value is copied in, as that signal would call change()
        // again.
        const QSignalBlocker quiet(https);
        https->setChecked(plan_->choices().secure);
        https->setEnabled(!stepDone("secure"));
    };
}

void CloneSetupForm::addAliasesRow(QVBoxLayout* runtime) {
    const CloneSetupPlan& plan = *plan_;
    // The section simply has no such row when plix.yml lists no aliases.
    if (plan.manifestAliases.isEmpty()) return;
    QStringList hosts;
    // Aliases are stored without the suffix, so blog is shown as blog.test.
    for (const QString& alias : plan.manifestAliases) hosts << alias + QStringLiteral(".test");
    addStepRow(
        runtime, QStringLiteral("aliases"), QStringLiteral("Also serve as ") + hosts.join(QStringLiteral(", ")),
        [] { return QStringLiteral("Listed in plix.yml"); }, &Choices::linkAliases);
}

// The .env: left alone when committed, else made from the example; the values left to fill in.
void CloneSetupForm::addEnvFileSection() {
    const CloneSetupPlan& plan = *plan_;
    QVBoxLayout* env = nullptr;
    section(&env);
    // With a .env in the repository there is no "env" row at all, and the rows that need the file
    // are unlocked through hasEnv.
    if (plan.hasEnv) {
        addNote(env, QStringLiteral("The repository already has a .env; Plix leaves it as is."), false);
    } else {
        addStepRow(
            env, QStringLiteral("env"), QStringLiteral("Create .env from .env.example"),
            [this] {
                // Put together anew on each refresh because the scheme follows the HTTPS switch on
                // the same page.
                const CloneSetupPlan& p = *plan_;
                QStringList clauses;
                if (p.exampleHasAppURL)
                    clauses << QStringLiteral("sets APP_URL to ") +
                                   (p.choices().secure ? QStringLiteral("https") : QStringLiteral("http")) +
                                   QStringLiteral("://") + p.slug + QStringLiteral(".test");
                // The Rust and Go dialects get a key in any case; in the PHP dialect only a
                // project recognised through isQuandor does.
                if (p.isQuandor || p.dialect != SiteEnvDialect::quandor)
                    clauses << QStringLiteral("generates an app key");
                // Nothing to adjust means a plain copy. The return also guarantees that there is a
                // first clause, with a first letter, for the lines below.
                if (clauses.isEmpty()) return QStringLiteral("A copy of .env.example");
                QString caption = clauses.first();
                // The clauses are written in lower case so that either can come second. With both,
                // the caption reads "Sets APP_URL to … and generates an app key"; with the key
                // alone, "Generates an app key".
                caption[0] = caption[0].toUpper();
                if (clauses.size() == 2) caption += QStringLiteral(" and ") + clauses[1];
                return caption;
            },
            &Choices::prepareEnv);
    }
    if (!plan.missingValues.isEmpty())
        addNote(env, QStringLiteral("Fill in yourself later: ") + plan.missingValues.join(QStringLiteral(", ")), true);
}

// Composer and the JavaScript packages, the frontend build and the Node version.
void CloneSetupForm::addDependenciesSection() {
    const CloneSetupPlan& plan = *plan_;
    QVBoxLayout* dependencies = nullptr;
    section(&dependencies);
    // What runs here is the project's own code, not Plix's.
    if (plan.hasComposer || plan.packageManager)
        addNote(dependencies,
                QStringLiteral("These steps run the project's own install and build scripts (Composer, the "
                               "JavaScript package manager)."),
                true);
    // The row exists only if the project uses Composer; the lock file changes the caption, not the
    // step.
    if (plan.hasComposer)
        addStepRow(
            dependencies, QStringLiteral("composer"), QStringLiteral("Install Composer packages"),
            [this] {
                return plan_->hasComposerLock
                           ? QStringLiteral("plix composer install, from composer.lock")
                           : QStringLiteral("plix composer install (no composer.lock, resolves fresh versions)");
            },
            &Choices::composerInstall);
    if (plan.packageManager) {
        // A copy, since the caption closures below run long after this method has returned.
        const CloneSetupPlan::PackageManager manager = *plan.packageManager;
        addStepRow(
            dependencies, QStringLiteral("js"), QStringLiteral("Install JavaScript packages"),
            [this, manager] {
                return jsInstallCommand(manager, plan_->hasJSLockfile) +
                       (plan_->hasJSLockfile ? QStringLiteral(", exactly what the lockfile pins")
                                             : QStringLiteral(", no lockfile found"));
            },
            &Choices::jsInstall);
        // Offered only if the project has a build script, which the caption closure relies on when
        // it reads buildScript.
        if (plan.buildScript)
            addStepRow(
                dependencies, QStringLiteral("build"), QStringLiteral("Build the frontend"),
                [this, manager] { return jsBuildCommand(*plan_->buildScript, manager); }, &Choices::jsBuild);
        // Without Plix's nvm no version can be chosen, so a version the project asks for is only
        // mentioned; if it asks for none, nothing is said.
        if (plan.nvmAvailable) {
            addNodePicker(dependencies);
        } else if (plan.nodeVersion) {
            addNote(dependencies,
                    QStringLiteral("The project asks for Node ") + *plan.nodeVersion +
                        QStringLiteral("; Plix's nvm isn't set up, so the shell's Node is used."),
                    true);
        }
    }
    // This message fits the PHP dialect only; a Rust or Go project commonly has neither file.
    if (!plan.packageManager && !plan.hasComposer && plan.dialect == SiteEnvDialect::quandor)
        addNote(dependencies, QStringLiteral("No composer.json or package.json found."), false);
}

void CloneSetupForm::addNodePicker(QVBoxLayout* dependencies) {
    QComboBox* node = addPicker(dependencies, QStringLiteral("Node version"), QStringLiteral("node"));
    connect(node, &QComboBox::activated, this, [this, node](int index) {
        const QString major = node->itemData(index).toString();
        plan_->change([&](Choices& c) { c.nodeMajor = major; });
    });
    refreshers_ << [this, node] {
        // The first entry carries an empty value, which is what nodeMajor becomes when the user
        // goes back to the default.
        QList<std::pair<QString, QString>> entries{{QStringLiteral("Default"), QString()}};
        for (const QString& major : plan_->nodeMajorChoices()) entries.append({major, major});
        showEntries(node, entries, plan_->choices().nodeMajor);
        // Installed packages may be tied to the Node version they were installed with, so the
        // finished "js" step locks the picker as well as "node" does.
        node->setEnabled(!stepDone("node") && !stepDone("js"));
        setInfo(QStringLiteral("node"), plan_->nodeNote(), false);
    };
}

void CloneSetupForm::buildEnvironmentPage() {
    const CloneSetupPlan& plan = *plan_;
    // The name stands for the PHP dialect, as opposed to the compiled Rust and Go apps.
    const bool framework = plan.dialect == SiteEnvDialect::quandor;
    // Compiled apps and recognised quandor projects always get the database section; any other PHP
    // project only if a connection was detected in it.
    if (plan.isQuandor || !framework || plan.detectedConnection) addDatabaseSection();
    const QList<CloneSetupPlan::ServiceSuggestion>& services = plan.choices().services;
    if (!services.isEmpty() || plan.mailDetected || !plan.unsupportedServices.isEmpty()) addServicesSection();
    // What a compiled app's own files still lack for the choices above; these follow the choices as they change.
    addCargoFeaturesWarning();
    addGoDriverWarning();
}

// The database picker with the new database's name, the migrations and the seeding.
void CloneSetupForm::addDatabaseSection() {
    const CloneSetupPlan& plan = *plan_;
    const bool framework = plan.dialect == SiteEnvDialect::quandor;
    // A function and not a value, because the .env step sits on the other page and can be switched
    // while this section exists.
    const auto noEnv = [this] { return !envWillExist(*plan_); };
    QVBoxLayout* database = nullptr;
    section(&database);
    QComboBox* picker = addPicker(database, QStringLiteral("Database"), QStringLiteral("database"));
    connect(picker, &QComboBox::activated, this, [this, picker](int index) {
        // The tag identifies the choice in the plan; the title is for display only.
        const QString tag = picker->itemData(index).toString();
        plan_->change([&](Choices& c) { c.database = tag; });
    });
    QWidget* nameRow = addDatabaseNameRow(database);
    // One closure covers the picker, the name row and both notes, as they all depend on the
    // selected tag and would contradict each other if updated apart.
    refreshers_ << [this, picker, nameRow, noEnv] {
        const CloneSetupPlan& p = *plan_;
        QList<std::pair<QString, QString>> entries;
        // Asked for on every refresh, since the offered databases can change while the form is
        // open.
        for (const CloneSetupPlan::DatabaseChoice& choice : p.databaseChoices())
            entries.append({choice.title, choice.tag});
        showEntries(picker, entries, p.choices().database);
        picker->setEnabled(!stepDone("database") && !noEnv());
        setInfo(QStringLiteral("database"), p.databaseNote(), false);
        // Only tags beginning with "service:" or "install:" point to a server on which a database
        // gets a name; for the others the row is hidden and the name kept.
        const QString& selection = p.choices().database;
        nameRow->setVisible(selection.startsWith(QLatin1String("service:")) ||
                            selection.startsWith(QLatin1String("install:")));
        // Each keystroke comes back here through the plan, and setting an equal text would throw
        // the cursor to the end.
        if (databaseName_->text() != p.choices().databaseName) databaseName_->setText(p.choices().databaseName);
        databaseName_->setEnabled(!stepDone("database"));
        // The warning appears only while the name collides; passing no note removes it as soon as
        // another name is typed.
        setInfo(QStringLiteral("databaseName"),
                p.databaseNameTaken()
                    ? std::optional<QString>(QStringLiteral("A database named ") + p.choices().databaseName +
                                             QStringLiteral(" already exists on ") + p.databaseServerTitle() +
                                             QStringLiteral(". Migrations would run against it and mix this project's "
                                                            "tables with what's already there. Pick another name to "
                                                            "start clean."))
                    : std::nullopt,
                true);
    };
    // Migrations are offered under a narrower rule than the section: a PHP project shown only for
    // its detected connection gets the picker without them.
    if (plan.isQuandor || !framework) addMigrationRows(database);
    QLabel* footer = addNote(database, QStringLiteral("Needs a .env."), true);
    // Explains why the controls above are disabled, and is shown on the same condition that
    // disables them.
    refreshers_ << [footer, noEnv] { footer->setVisible(noEnv()); };
}

// Built by hand as a widget, so that the label, the field and the info slot can be hidden
// together. It also sets databaseName_, which the section's refresher reads, so it has to run
// before the first refresh.
QWidget* CloneSetupForm::addDatabaseNameRow(QVBoxLayout* database) {
    auto* nameRow = new QWidget;
    auto* nameLayout = new QHBoxLayout(nameRow);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    nameLayout->setSpacing(6);
    auto* nameLabel = new QLabel(QStringLiteral("Database name"));
    databaseName_ = new QLineEdit;
    databaseName_->setAccessibleName(QStringLiteral("Database name"));
    nameLabel->setBuddy(databaseName_);
    auto* nameInfo = new QWidget;
    auto* nameInfoLayout = new QHBoxLayout(nameInfo);
    nameInfoLayout->setContentsMargins(0, 0, 0, 0);
    // Must match the key under which the section's refresher sets the warning about a taken name.
    infoSlots_.insert(QStringLiteral("databaseName"), nameInfo);
    nameLayout->addWidget(nameLabel);
    nameLayout->addStretch(1);
    nameLayout->addWidget(databaseName_);
    nameLayout->addWidget(nameInfo);
    database->addWidget(nameRow);
    connect(databaseName_, &QLineEdit::textEdited, this,
            [this](const QString& text) { plan_->change([&](Choices& c) { c.databaseName = text; }); });
    return nameRow;
}

// The command in the caption depends on the dialect, which is copied since it is decided when the
// form is built.
void CloneSetupForm::addMigrationRows(QVBoxLayout* database) {
    const bool framework = plan_->dialect == SiteEnvDialect::quandor;
    const auto noEnv = [this] { return !envWillExist(*plan_); };
    addStepRow(
        database, QStringLiteral("migrate"), QStringLiteral("Run migrations"),
        [framework] { return framework ? QStringLiteral("php tolvane migrate") : QStringLiteral("quandor migrate"); },
        &Choices::migrate, noEnv);
    // Seeding belongs to the migration step and has no id of its own: it is visible only while
    // migrations are switched on and locked once "migrate" is done. Hiding it does not reset the
    // choice.
    auto* seed = new QCheckBox(QStringLiteral("Seed the database"));
    database->addWidget(seed);
    switches_.insert(QStringLiteral("Seed the database"), seed);
    connect(seed, &QCheckBox::toggled, this, [this](bool on) { plan_->change([&](Choices& c) { c.seed = on; }); });
    refreshers_ << [this, seed] {
        const QSignalBlocker quiet(seed);
        seed->setVisible(plan_->choices().migrate);
        seed->setChecked(plan_->choices().seed);
        seed->setEnabled(!stepDone("migrate"));
    };
}

// The services plix.yml and the .env ask for, the mail catcher, and what Plix does not offer.
void CloneSetupForm::addServicesSection() {
    const CloneSetupPlan& plan = *plan_;
    const bool framework = plan.dialect == SiteEnvDialect::quandor;
    const auto noEnv = [this] { return !envWillExist(*plan_); };
    const QList<CloneSetupPlan::ServiceSuggestion>& services = plan.choices().services;
    QVBoxLayout* layout = nullptr;
    section(&layout);
    for (qsizetype i = 0; i < services.size(); ++i) {
        // Valid only while the rows are being built; the closures copy the reason and otherwise
        // keep the index, not this reference.
        const CloneSetupPlan::ServiceSuggestion& suggestion = services[i];
        // Each row finds its service by position, and both directions check the range first. If
        // the list shrinks to two entries, the row with index 2 reads as off and its switch
        // changes nothing.
        addStepRow(
            layout, QStringLiteral("service:") + suggestion.id(), suggestion.title,
            [reason = suggestion.reason] { return reason; },
            [this, i] { return i < plan_->choices().services.size() && plan_->choices().services[i].enabled; },
            [this, i](bool on) {
                plan_->change([&](Choices& c) {
                    // Checked inside change() against the list being edited, which is the one that
                    // counts.
                    if (i < c.services.size()) c.services[i].enabled = on;
                });
            },
            noEnv);
    }
    if (plan.mailDetected) {
        // The port is read from the configuration once, when the section is built, and the caption
        // keeps it from then on.
        const QString caption =
            framework ? QStringLiteral("MAIL_HOST 127.0.0.1, port ") + QString::number(PlixConfig::load().smtpPort)
                      : QStringLiteral("The SES mailer, sending to Plix");
        addStepRow(
            layout, QStringLiteral("mail"), QStringLiteral("Catch mail in Plix"), [caption] { return caption; },
            &Choices::usePlixMail, noEnv);
    }
    // Named so that the user does not take these services for handled; they get no switch.
    if (!plan.unsupportedServices.isEmpty())
        addNote(layout,
                QStringLiteral("plix.yml also lists ") + plan.unsupportedServices.join(QStringLiteral(", ")) +
                    QStringLiteral(", which Plix doesn't offer."),
                true);
}

// The section is always built and starts to matter when the refresher finds a missing feature,
// because a choice made later can require one.
void CloneSetupForm::addCargoFeaturesWarning() {
    QVBoxLayout* cargo = nullptr;
    QWidget* cargoSection = section(&cargo);
    auto* cargoWarning = wrappingLabel(QString());
    makeCaption(cargoWarning);
    makeSecondary(cargoWarning);
    auto* cargoCommand = new QLabel;
    // Lets the user select the command and copy it into a terminal.
    cargoCommand->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Taken from the warning after makeCaption() has been applied to it, so both lines have the
    // same size.
    mono.setPointSizeF(cargoWarning->font().pointSizeF());
    cargoCommand->setFont(mono);
    cargo->addWidget(warningLine(cargoWarning));
    cargo->addWidget(cargoCommand);
    refreshers_ << [this, cargoSection, cargoWarning, cargoCommand] {
        const QStringList features = plan_->missingCargoFeatures();
        cargoSection->setVisible(!features.isEmpty());
        // With nothing missing the box is hidden, and its old texts can stay.
        if (features.isEmpty()) return;
        // One feature reads "Without it", several "Without them". The sentence lists them as
        // "mysql, redis", the command as "mysql,redis", because cargo takes them as one argument.
        const QString x = features.size() == 1 ? QStringLiteral("it") : QStringLiteral("them");
        cargoWarning->setText(QStringLiteral("Cargo.toml doesn't turn on ") + features.join(QStringLiteral(", ")) +
                              QStringLiteral(" yet. Without ") + x +
                              QStringLiteral(", the app can't use what's picked above. Add ") + x +
                              QStringLiteral(" with:"));
        cargoCommand->setText(QStringLiteral("cargo add quandor-rust --features ") + features.join(QLatin1Char(',')));
    };
}

// Works like the Cargo warning: built in any case, shown only while a driver is missing for the
// chosen database.
void CloneSetupForm::addGoDriverWarning() {
    QVBoxLayout* go = nullptr;
    QWidget* goSection = section(&go);
    auto* goWarning = wrappingLabel(QString());
    goWarning->setTextInteractionFlags(Qt::TextSelectableByMouse);
    makeCaption(goWarning);
    makeSecondary(goWarning);
    go->addWidget(warningLine(goWarning));
    refreshers_ << [this, goSection, goWarning] {
        const std::optional<QString> driver = plan_->missingGoDriver();
        goSection->setVisible(driver.has_value());
        if (!driver) return;
        // For a driver called pg the text names pg.Driver and an import path ending in /db/pg, so
        // the driver's name has to equal its package's.
        goWarning->setText(QStringLiteral("bootstrap/app.go doesn't list `") + *driver +
                           QStringLiteral(".Driver` yet, so the app can't use the database picked above. Add it to "
                                          "Drivers, import ") +
                           ProjectScaffolder::goModulePath() + QStringLiteral("/db/") + *driver +
                           QStringLiteral(", and run go mod tidy."));
    };
}

// The closures run in the order in which the rows were added. The database list is fetched again
// only on the page that has the picker, and only for a new choice.
void CloneSetupForm::refresh() {
    for (const auto& refresher : refreshers_) refresher();
    if (page_ != 0 && pickers_.contains(QStringLiteral("Database")) &&
        plan_->choices().database != refreshedDatabase_) {
        // Noted before the call: if fetching makes the plan report a change, this method runs
        // again and must find the choice already handled, or it would fetch without end.
        refreshedDatabase_ = plan_->choices().database;
        plan_->refreshExistingDatabases();
    }
}

// Collects what a reader of the form would see, in the order findChildren() returns it. Visibility
// is taken relative to the form, so this also works while the form is off screen; labels that show
// only a picture have no text and are skipped.
QStringList CloneSetupForm::shownTexts() const {
    QStringList texts;
    for (const QLabel* label : findChildren<QLabel*>()) {
        if (label->isVisibleTo(this) && !label->text().isEmpty()) texts << label->text();
    }
    return texts;
}

}  // namespace plix
