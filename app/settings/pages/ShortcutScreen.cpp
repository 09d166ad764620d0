/*
 * Builds the Shortcuts page from a fixed list of rows and gives each row a recorder that writes
 * straight to the GlobalShortcuts object. A typed combination is offered to that object, and the
 * editor then shows what it reports as kept, whether the offer was accepted or refused. The
 * facility decides which note appears and whether the table is enabled. The recorders and the pane
 * hold a reference to GlobalShortcuts, so it must outlive them.
 */
#include "app/settings/pages/ShortcutScreen.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/foundation/Analytics.h"
#include "app/settings/SettingsPageView.h"
#include "app/settings/SettingsSearchHighlighter.h"
#include "app/settings/pages/SettingsPageParts.h"
#include "platform/shortcuts/GlobalShortcuts.h"

namespace plix {

using platform::shortcuts::Facility;
using platform::shortcuts::GlobalShortcuts;

// The list is built on the first call and then shared by reference. Each name is both the key
// handed to GlobalShortcuts and the recorder's object name, so names must stay unique, and a
// renamed row no longer reads what was stored under its old name.
const QList<ShortcutSetting>& availableShortcuts() {
    static const QList<ShortcutSetting> rows{
        {QStringLiteral("Open the Last Visited Site Path in Gondal/Marrowby:"),
         QStringLiteral("openLastSiteInMarrowby")},
        {QStringLiteral("Open the Last Visited Site Path in Your Terminal:"), QStringLiteral("openLastSiteInTerminal")},
        {QStringLiteral("Open Sites List:"), QStringLiteral("showSites")},
        {QStringLiteral("Open Insights:"), QStringLiteral("openDumps")},
        {QStringLiteral("Toggle Runtime Context:"), QStringLiteral("toggleDumps")},
        {QStringLiteral("Clear Insights:"), QStringLiteral("clearDumps")},
        {QStringLiteral("Open Mails:"), QStringLiteral("openMails")},
        {QStringLiteral("Create New Site:"), QStringLiteral("createSite")},
    };
    return rows;
}

// The name also labels the child widgets: "createSite" gives "createSiteEditor", "createSiteClear"
// and "createSiteNote". ShortcutScreen::recorder finds the recorder by the plain name.
ShortcutRecorder::ShortcutRecorder(GlobalShortcuts& shortcuts, const QString& name, QWidget* parent) : QWidget(parent) {
    setObjectName(name);
    editor_ = new QKeySequenceEdit;
    editor_->setObjectName(name + QStringLiteral("Editor"));
    // Filled in before the signal is connected, so loading the stored combination is not taken for
    // typing and written back.
    editor_->setKeySequence(shortcuts.shortcut(name).value_or(QKeySequence()));
    clear_ = new QToolButton;
    clear_->setObjectName(name + QStringLiteral("Clear"));
    clear_->setText(QStringLiteral("Clear"));
    note_ = new QLabel;
    note_->setObjectName(name + QStringLiteral("Note"));
    note_->setVisible(false);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(editor_);
    layout->addWidget(clear_);
    layout->addWidget(note_);
    // The first combination typed is the shortcut: the recorder stops there.
    connect(editor_, &QKeySequenceEdit::keySequenceChanged, this, [this, &shortcuts, name](const QKeySequence& typed) {
        // Emptying the editor emits this signal too. Forgetting a shortcut is left to the Clear
        // button, so an empty sequence stores nothing here.
        if (typed.isEmpty()) return;
        // Only the first combination of a sequence is offered: "Ctrl+K, Ctrl+C" is stored as
        // Ctrl+K.
        const bool taken = shortcuts.setShortcut(name, QKeySequence(typed[0]));
        // A plain key would be taken from typing everywhere.
        note_->setText(taken ? QString() : QStringLiteral("Add Ctrl, Alt or Super"));
        note_->setVisible(!taken);
        const QKeySequence kept = shortcuts.shortcut(name).value_or(QKeySequence());
        // Differs after a refusal, or when more than one combination was typed. The editor then
        // goes back to the kept value.
        if (typed != kept) {
            // Without the blocker, setting the kept value would run this handler again; that value
            // would be accepted and the note explaining the refusal hidden at once.
            const QSignalBlocker quiet(editor_);
            editor_->setKeySequence(kept);
        }
        // Without the focus the editor gets no further keys, which ends the recording.
        editor_->clearFocus();
    });
    connect(clear_, &QToolButton::clicked, this, [this, &shortcuts, name] {
        editor_->clear();
        note_->setVisible(false);
        // The store is emptied directly, since the handler above ignores the empty sequence that
        // clear() sends.
        shortcuts.setShortcut(name, QKeySequence());
    });
}

namespace {

// The table in its rounded frame: clipped to the corners and outlined in the text colour at 12 %.
class RoundedTableFrame : public QWidget {
public:
    explicit RoundedTableFrame(QWidget* table) {
        auto* layout = new QVBoxLayout(this);
        // Child widgets paint over their parent, so the one-point margin keeps the outline from
        // being covered by the table.
        layout->setContentsMargins(1, 1, 1, 1);
        layout->addWidget(table);
        setFixedHeight(320);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        // The mask depends on the current size, so it is rebuilt on every resize. It clips the
        // table as well, which the frame's own painting could not do.
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.12);
        painter.setPen(QPen(line, 1));
        // The half-point inset centres the one-point pen inside the edge: at the height of 320 the
        // line runs at 0.5 and 319.5, so none of it falls outside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

}  // namespace

// Builds the table first, then the note, then stacks heading, note and table in one column for the
// page view. The facility is read once here, so the note and the enabled state reflect the moment
// of construction.
ShortcutScreen::ShortcutScreen(GlobalShortcuts& shortcuts, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ShortcutScreen"));
    const QList<ShortcutSetting>& rows = availableShortcuts();
    table_ = new QTableWidget(int(rows.size()), 2);
    table_->setObjectName(QStringLiteral("shortcutsTableView"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Type"), QStringLiteral("Shortcut")});
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    // The table takes no focus, selection or edits of its own, which leaves the keyboard to the
    // recorders in its cells.
    table_->setFocusPolicy(Qt::NoFocus);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->setShowGrid(false);
    table_->setFrameShape(QFrame::NoFrame);
    // The recorders keep their whole width and the labels take the rest, at least 250: at the window's own size
    // the table fits without a scroll bar, a long label ending in "…" with the whole of it as its tip.
    table_->horizontalHeader()->setMinimumSectionSize(250);
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setTextElideMode(Qt::ElideRight);
    table_->verticalHeader()->setDefaultSectionSize(34);
    for (int row = 0; row < rows.size(); ++row) {
        auto* label = new QTableWidgetItem(rows[row].label);
        label->setToolTip(rows[row].label);
        table_->setItem(row, 0, label);
        // The table takes ownership of the recorder along with the cell.
        table_->setCellWidget(row, 1, new ShortcutRecorder(shortcuts, rows[row].shortcut));
    }

    auto* heading = new QLabel(QStringLiteral("Available Shortcuts"));
    QList<QWidget*> content{heading};
    if (shortcuts.facility() == Facility::none) {
        note_ = new QLabel(QStringLiteral(
            "This desktop session offers no global shortcuts: they need an X11 session, or on Wayland a desktop portal with "
            "global shortcuts. The shortcuts can be recorded once one is there."));
        note_->setObjectName(QStringLiteral("shortcutsUnavailable"));
        // Disabling the table disables the recorders inside it too, so nothing can be typed or
        // cleared.
        table_->setEnabled(false);
    } else if (shortcuts.facility() == Facility::portal) {
        note_ = new QLabel(QStringLiteral("Your desktop may ask to confirm a recorded shortcut or offer another one."));
        note_->setObjectName(QStringLiteral("shortcutsPortal"));
    }
    // Stays null for any other facility, and the heading is then followed directly by the table.
    if (note_) {
        note_->setWordWrap(true);
        content << note_;
    }
    // The anchor wraps the frame, not the bare table, so the rounded outline belongs to what the
    // settings search points at.
    content << new SettingsSearchAnchorModifier(SettingsSearchAnchor::shortcutsTable, new RoundedTableFrame(table_));
    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget : content) columnLayout->addWidget(widget);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsPageView({column}, nullptr, QStringLiteral("Shortcuts"), QStringLiteral("shortcuts"),
                                           SettingsNavigationLocation{QStringLiteral("shortcuts"), {}, {}, {}}));
}

// Walks the cell widgets of the second column and compares object names; an unknown name gives
// null.
ShortcutRecorder* ShortcutScreen::recorder(const QString& name) const {
    for (int row = 0; row < table_->rowCount(); ++row)
        if (auto* recorder = qobject_cast<ShortcutRecorder*>(table_->cellWidget(row, 1));
            recorder && recorder->objectName() == name)
            return recorder;
    return nullptr;
}

// Runs on every show, so coming back to the page sends the event again.
void ShortcutScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    trackAnalyticsEvent(QStringLiteral("open_shortcuts_settings"));
}

SettingsPane makeShortcutsSettingsPane(GlobalShortcuts& shortcuts) {
    SettingsPane pane = knownSettingsPane(QStringLiteral("shortcuts"));
    pane.accessibilityText = QStringLiteral("Keyboard Shortcuts");
    // A factory: each call makes a new screen without a parent, which the caller has to take over.
    // The shortcuts object is captured by reference and must still exist when the pane is opened.
    pane.content = [&shortcuts] {
        auto* screen = new ShortcutScreen(shortcuts);
        screen->setMinimumWidth(800);
        return screen;
    };
    return pane;
}

}  // namespace plix
