/*
 * Runs the two naming sheets of the sites browser and applies their results. A begin method clears
 * the name and remembers the site, then the sheet opens; its field writes each edit back into the
 * name, which createGroup or createAlias reads on commit. Groups are changed at once in the app
 * state, while an alias is made by an asynchronous link call whose end reloads the site list.
 * Whether a sheet is shown is answered by its pointer alone, so every way of closing must clear
 * that pointer.
 */
#include "app/sites/views/SiteGroupSheets.h"

#include <QDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/foundation/AppState.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/browser/SiteGroupEditing.h"
#include "app/sites/browser/SitesBrowserModel.h"
#include "app/sites/views/FocusableTextField.h"

namespace plix {

SiteGroupSheets::SiteGroupSheets(SitesBrowserModel& model, QWidget* host) : QObject(host), model_(model), host_(host) {}

void SiteGroupSheets::beginAddAlias(const std::shared_ptr<TessikSite>& site) {
    // The name is cleared before the sheet is shown because makeSheet starts the field with it.
    aliasName_.clear();
    contextSite_ = site;
    setShowAddAliasSheet(true);
}

void SiteGroupSheets::beginCreateGroup(const std::shared_ptr<TessikSite>& target) {
    groupName_.clear();
    contextSite_ = target;
    setShowAddGroupSheet(true);
}

void SiteGroupSheets::toggleGroupMembership(const std::shared_ptr<TessikSite>& target, const QString& group) {
    if (!target) return;
    AppState& state = model_.appState();
    // Groups are stored by the site's path; the helper works out the new groups and the setter
    // stores them as a whole.
    state.setCustomSiteGroups(toggledGroupMembership(state.customSiteGroups(), target->path(), group));
}

bool SiteGroupSheets::isInGroup(const std::shared_ptr<TessikSite>& target, const QString& group) const {
    // The plix:: prefix is needed: inside the class the member of the same name hides the free
    // function. No target counts as not in the group.
    return target && plix::isInGroup(model_.appState().customSiteGroups(), target->path(), group);
}

void SiteGroupSheets::createGroup() {
    if (contextSite_) {
        AppState& state = model_.appState();
        state.setCustomSiteGroups(movedToGroup(state.customSiteGroups(), contextSite_->path(), groupName_));
    }
    // The sheet closes even when there was no site to move.
    setShowAddGroupSheet(false);
}

void SiteGroupSheets::createAlias() {
    // Return in the field and the default button both commit: once is enough.
    if (!showAddAliasSheet()) return;
    // Takes down the message of an earlier attempt before the name is judged again.
    showAliasErrorMessage_ = false;
    refreshError();
    if (!contextSite_) {
        setShowAddAliasSheet(false);
        return;
    }
    // An empty name leaves the sheet open without a message.
    if (aliasName_.isEmpty()) return;
    // A refused name keeps the sheet open with the reason shown, so it can be corrected; no
    // command is started.
    if (const auto refusal = aliasRefusal(aliasName_)) {
        aliasErrorMessage_ = *refusal;
        showAliasErrorMessage_ = true;
        refreshError();
        return;
    }
    // Counted up before the call and down in the continuation, so several commands may overlap and
    // the count stays right.
    ++running_;
    // The sheet's work is done once the tool runs: it goes at once, and the list shows what the tool did (the
    // outcome is not examined), however its run ends.
    setShowAddAliasSheet(false);
    auto finished = [this] {
        --running_;
        model_.viewModel().reloadSites(true, false);
        emit aliasCommandFinished();
    };
    // Either continuation may be the one that runs, so both get the same function. Passing this as
    // context runs it in this object's thread, where the model and the signal may be used.
    contextSite_->link(aliasName_, false).then(this, finished).onCanceled(this, finished);
}

void SiteGroupSheets::refreshError() {
    // The label belongs to the alias sheet, and the guarded pointer is null before the first sheet
    // and after the last one is deleted.
    if (!aliasError_) return;
    aliasError_->setText(aliasErrorMessage_);
    aliasError_->setVisible(showAliasErrorMessage_);
}

void SiteGroupSheets::setShowAddAliasSheet(bool show) {
    // Asking for the present state does nothing, so a second close never reaches the null pointer
    // below, and a second open does not stack another sheet.
    if (show == showAddAliasSheet()) return;
    if (show) {
        aliasSheet_ =
            makeSheet(QStringLiteral("Alias Name:"), QStringLiteral(".test"), QStringLiteral("Create Alias"), true);
    } else {
        QDialog* sheet = aliasSheet_;
        // Cleared before close(), because closing emits finished at once; anything that runs in
        // response already sees the sheet as gone.
        aliasSheet_ = nullptr;
        sheet->close();
        sheet->deleteLater();
    }
}

void SiteGroupSheets::setShowAddGroupSheet(bool show) {
    if (show == showAddGroupSheet()) return;
    if (show) {
        groupSheet_ = makeSheet(QStringLiteral("Group Name:"), {}, QStringLiteral("Create Group"), false);
    } else {
        QDialog* sheet = groupSheet_;
        // The same order as for the alias sheet: clear the pointer, then close.
        groupSheet_ = nullptr;
        sheet->close();
        sheet->deleteLater();
    }
}

// Builds and shows either sheet; the alias flag selects the names, the bound text, the commit
// action and the error line. The caller stores the returned pointer, so the sheet counts as shown
// only after this returns.
QDialog* SiteGroupSheets::makeSheet(const QString& label, const QString& suffix, const QString& commit, bool alias) {
    // The host may be gone by now; the dialog then has no parent and relies on deleteLater alone.
    auto* sheet = new QDialog(host_ ? host_->window() : nullptr);
    sheet->setObjectName(alias ? QStringLiteral("AddAliasSheet") : QStringLiteral("AddGroupSheet"));
    sheet->setWindowTitle(alias ? QStringLiteral("Add Alias") : QStringLiteral("Create New Group"));
    sheet->setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    FocusableTextField::Options options;
    options.placeholder = QStringLiteral("Name");
    options.autoFocus = true;
    options.tag = 1;
    options.onCommit = [this, alias] { alias ? createAlias() : createGroup(); };
    auto* field = new FocusableTextField(
        alias ? aliasName_ : groupName_,
        [this, alias](const QString& text) { (alias ? aliasName_ : groupName_) = text; }, options);
    field->setObjectName(QStringLiteral("name"));
    field->setMinimumWidth(220);
    auto* content = new QWidget;
    auto* line = new QHBoxLayout(content);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(field, 1);
    if (!suffix.isEmpty()) {
        auto* tld = new QLabel(suffix);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(12 * 0.75);
        tld->setFont(mono);
        line->addWidget(tld);
    }
    QList<QWidget*> rows{new SettingsHorizontalRow(new QLabel(label), std::nullopt, content)};
    if (alias) {
        aliasError_ = new QLabel;
        aliasError_->setObjectName(QStringLiteral("error"));
        QFont caption = aliasError_->font();
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        aliasError_->setFont(caption);
        aliasError_->setWordWrap(true);
        rows << aliasError_;
    }
    column->addWidget(new SettingsSectionPanel(rows));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("close"));
    // A button with auto default becomes the default when it has the focus; switched off here, so
    // Return does not turn into Close.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this,
            [this, alias] { alias ? setShowAddAliasSheet(false) : setShowAddGroupSheet(false); });
    auto* create = new QPushButton(commit);
    create->setObjectName(QStringLiteral("create"));
    create->setDefault(true);
    connect(create, &QPushButton::clicked, this, [this, alias] { alias ? createAlias() : createGroup(); });
    buttons->addWidget(close);
    buttons->addWidget(create);
    column->addLayout(buttons);
    // Escape or the window's close button only hides the sheet: the flag follows.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (sheet == aliasSheet_) aliasSheet_ = nullptr;
        if (sheet == groupSheet_) groupSheet_ = nullptr;
        // Deferred because the dialog is still emitting the signal. When a setter closed it,
        // deletion is requested twice, which Qt allows.
        sheet->deleteLater();
    });
    // Puts the stored message and its visibility on the new label before the sheet appears.
    if (alias) refreshError();
    sheet->show();
    return sheet;
}

}  // namespace plix
