/*
 * Joins the Insights window's content and toolbar to the one shared DumpViewModel. Text typed in
 * the search field passes through followSearchField and controlTextDidChange to the model's search
 * text, while Return moves the model's match cursor. The log view and the toolbar controls are
 * given the same model, so this code passes nothing between them directly.
 */
#include "app/dumps/views/DumpViewController.h"

#include <QDateTime>
#include <QLineEdit>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/dumps/views/DumpServerLogView.h"
#include "app/dumps/views/DumpViewModel.h"
#include "app/dumps/views/InsightsServerLink.h"
#include "app/foundation/AppState.h"
#include "app/shell/ShellWindows.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

// view_ is built from dumpViewModel_, so the model reference must stay declared before it in the
// class.
DumpViewController::DumpViewController(InsightsServerLink& link, QWidget* parent)
    : QWidget(parent),
      dumpViewModel_(DumpViewModel::shared()),
      view_(new DumpServerLogView(dumpViewModel_, AppState::shared(), link, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    setMinimumSize(300, 350);
    // window() is asked for when the signal comes, because makeDumpsWindowContent creates the
    // controller without a parent and it joins its window later.
    connect(view_, &DumpServerLogView::closeRequested, this, [this] { window()->close(); });
}

void DumpViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    platform::UserDefaults::standard().set(QStringLiteral("dumps_last_used_at"),
                                           QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
}

// An unset property reads as false, so a field has to carry "searchField" for its text to reach
// the model. An empty text passes through and clears the search.
void DumpViewController::controlTextDidChange(QObject* sender, const QString& text) {
    if (!sender || sender->property("searchField").toBool() != true) return;
    dumpViewModel_.setSearchText(text);
}

// Return in a field with text moves the cursor on by one, from 0 to 1 the first time; in an empty
// field it changes nothing.
void DumpViewController::controlTextDidEndEditing(QObject* sender, const QString& text, bool byReturn) {
    if (!qobject_cast<QLineEdit*>(sender) || !byReturn || text.isEmpty()) return;
    dumpViewModel_.setHighlightIndex(dumpViewModel_.highlightIndex() + 1);
}

void DumpViewController::followSearchField(QLineEdit* field) {
    connect(field, &QLineEdit::textChanged, this,
            [this, field](const QString& text) { controlTextDidChange(field, text); });
    connect(field, &QLineEdit::returnPressed, this,
            [this, field] { controlTextDidEndEditing(field, field->text(), true); });
}

QWidget* makeDumpsWindowContent(ShellWindow& window, platform::ui::SettingsNavigator& settings,
                                InsightsServerLink& link) {
    auto* controller = new DumpViewController(link);
    auto* toolbar = new QToolBar(&window);
    toolbar->setObjectName(dumpToolbar::identifier);
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The title item holds an empty view.
    auto* title = new QWidget;
    title->setObjectName(dumpToolbar::titleItem);
    toolbar->addWidget(title);
    auto* space = new QWidget;
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(space);
    auto* controls = new DumpToolbarViewRight(controller->dumpViewModel(), AppState::shared(), link, settings);
    controls->setObjectName(dumpToolbar::secondItem);
    toolbar->addWidget(controls);
    auto* search = new QLineEdit;
    search->setObjectName(dumpToolbar::searchItem);
    search->setProperty("searchField", true);
    search->setPlaceholderText(QStringLiteral("Search"));
    search->setClearButtonEnabled(true);
    search->setMaximumWidth(220);
    toolbar->addWidget(search);
    controller->followSearchField(search);
    window.addToolBar(toolbar);
    // Changing a window flag makes Qt hide a window that is already visible, so this has to come
    // before the window is shown. The setting is read once, here.
    if (AppState::shared().keepDumpsOnTop()) window.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    return controller;
}

}  // namespace plix
