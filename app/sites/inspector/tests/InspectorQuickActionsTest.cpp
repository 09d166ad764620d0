/*
 * Checks how one comma-separated text in the user defaults decides which quick actions get a tile
 * and which go to the More menu. A test puts a text in the store or removes the key, builds a row
 * over it, and compares the row's lists, its tiles and the text it writes back. Toggles, moves and
 * a real drag all end in that stored text. The key is shared by the whole process, so each test
 * sets or removes it before building a row.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTimer>

#include "app/sites/inspector/blocks/InspectorQuickActions.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {
namespace {

using A = InspectorQuickAction;

// The fallback keeps a missing key apart from a stored empty text, so a test can tell whether
// anything was written.
QString stored() { return platform::UserDefaults::standard().string("inspectorQuickActions").value_or("(absent)"); }
void setStored(const QString& text) { platform::UserDefaults::standard().set("inspectorQuickActions", text); }

QStringList titles(const QList<A>& actions) {
    QStringList out;
    for (A action : actions) out << InspectorQuickActions::title(action);
    return out;
}

QStringList tileTitles(const InspectorQuickActionRow& row) {
    QStringList out;
    for (auto* tile : row.tiles()) out << tile->title();
    return out;
}

const auto everything = [](A) { return true; };

// Names match exactly: in the last case "Studio" fails on its capital and " terminal" on its
// space, so profiler, finder, browser and editor fill the four places and gondal, the fifth valid
// name, falls into the menu. Repeated, empty and unknown names are skipped. A text without a valid
// name, such as ",", gives an empty row and not the default.
TEST(QuickActionRow, StoredTextsGiveTheRowAndTheMoreMenu) {
    const auto noStudio = [](A action) { return action != A::studio; };
    const struct {
        std::optional<QString> text;
        std::function<bool(A)> available;
        QStringList row;
        // The menu keeps the actions' fixed order whatever the text says, and leaves out
        // unavailable ones.
        QStringList more;
    } cases[] = {
        {std::nullopt,
         everything,
         {"Studio", "Terminal", "Gondal", "Database"},
         {"Editor", "Browser", "Files", "Profiler"}},
        {std::nullopt, noStudio, {"Terminal", "Gondal", "Database", "Browser"}, {"Editor", "Files", "Profiler"}},
        {"studio,studio,,music,terminal",
         everything,
         {"Studio", "Terminal"},
         {"Editor", "Gondal", "Database", "Browser", "Files", "Profiler"}},
        {",", everything, {}, {"Studio", "Editor", "Terminal", "Gondal", "Database", "Browser", "Files", "Profiler"}},
        {"Studio, terminal,profiler,finder,browser,editor,gondal",
         everything,
         {"Profiler", "Files", "Browser", "Editor"},
         {"Studio", "Terminal", "Gondal", "Database"}},
    };
    for (const auto& c : cases) {
        if (c.text)
            setStored(*c.text);
        else
            platform::UserDefaults::standard().remove("inspectorQuickActions");
        InspectorQuickActionRow row(c.available, [](A) {});
        EXPECT_EQ(titles(row.visibleActions()), c.row) << c.text.value_or("default").toStdString();
        EXPECT_EQ(tileTitles(row), c.row);
        EXPECT_EQ(titles(row.overflowActions()), c.more);
        EXPECT_EQ(row.moreTile() != nullptr, !c.more.isEmpty());
    }
    // Reading never rewrites what is stored.
    EXPECT_EQ(stored(), "Studio, terminal,profiler,finder,browser,editor,gondal");
}

TEST(QuickActionRow, TogglesLimitTheRowToFourAndRewriteTheText) {
    platform::UserDefaults::standard().remove("inspectorQuickActions");
    InspectorQuickActionRow row(everything, [](A) {});
    EXPECT_FALSE(row.isShown(A::browser));
    EXPECT_FALSE(row.canToggle(A::browser)) << "four are shown";
    EXPECT_TRUE(row.canToggle(A::studio));
    row.setShown(A::studio, false);
    // The default text has five names. Without studio the other four are written, and browser,
    // until now the fifth, gets a tile.
    EXPECT_EQ(stored(), "terminal,gondal,database,browser");
    EXPECT_EQ(tileTitles(row), (QStringList{"Terminal", "Gondal", "Database", "Browser"}));

    setStored("studio,studio,,music,terminal,gondal");
    InspectorQuickActionRow fresh(everything, [](A) {});
    EXPECT_TRUE(fresh.canToggle(A::editor));
    fresh.setShown(A::editor, true);
    // The new action goes to the end, and the rewrite drops the repeated studio, the empty part
    // and the unknown music.
    EXPECT_EQ(stored(), "studio,terminal,gondal,editor");
    EXPECT_EQ(tileTitles(fresh), (QStringList{"Studio", "Terminal", "Gondal", "Editor"}));
    EXPECT_EQ(tileTitles(row), tileTitles(fresh)) << "every row follows the stored text at once";
    EXPECT_FALSE(fresh.canToggle(A::database));

    // The menu's toggles: one per available action, the disabled one included, then "Reset to Default".
    QMenu menu;
    fresh.addCustomizeItems(&menu);
    QStringList items;
    // A "+" marks a checked item and a "!" a disabled one. With four shown, only the shown ones
    // can still be switched.
    for (QAction* action : menu.actions())
        if (!action->isSeparator() && !action->text().isEmpty())
            items << action->text() + (action->isChecked() ? "+" : "") + (action->isEnabled() ? "" : "!");
    EXPECT_EQ(items, (QStringList{"Studio+", "Editor+", "Terminal+", "Gondal+", "Database!", "Browser!", "Files!",
                                  "Profiler!", "Reset to Default"}));
    menu.actions().last()->trigger();
    // The reset writes the five default names out; a removed key would read "(absent)" here.
    EXPECT_EQ(stored(), "studio,terminal,gondal,database,browser");
}

// The moved action takes the index its target had: studio, at 0, dropped on database, at 3, ends
// last, while database, at 2, dropped on terminal, at 0, comes first. A target that is not stored
// changes nothing. Unknown and repeated names are dropped before positions count, so the last case
// moves within studio,terminal.
TEST(QuickActionRow, MovesFollowTheStoredPositions) {
    const struct {
        QString before;
        A from, to;
        QString after;
    } cases[] = {
        {"studio,terminal,gondal,database", A::studio, A::database, "terminal,gondal,database,studio"},
        {"terminal,gondal,database,studio", A::database, A::terminal, "database,terminal,gondal,studio"},
        {"studio,terminal,gondal,database", A::gondal, A::gondal, "studio,terminal,gondal,database"},
        {"studio,terminal", A::studio, A::profiler, "studio,terminal"},
        {"music,studio,studio,terminal", A::terminal, A::studio, "terminal,studio"},
    };
    for (const auto& c : cases) {
        setStored(c.before);
        InspectorQuickActionRow row(everything, [](A) {});
        row.move(c.from, c.to);
        EXPECT_EQ(stored(), c.after) << c.before.toStdString();
    }
}

TEST(QuickActionRow, ARealDragOfOneTileOntoAnotherStoresTheNewOrder) {
    setStored("studio,terminal,gondal,database");
    QList<A> performed;
    InspectorQuickActionRow row(everything, [&](A action) { performed << action; });
    row.resize(400, 60);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    QTest::mouseClick(row.tiles()[1], Qt::LeftButton);
    EXPECT_EQ(performed, QList<A>{A::terminal});

    InspectorQuickActionTile* studio = row.tiles()[0];
    InspectorQuickActionTile* database = row.tiles()[3];
    // The drag runs its own loop: once it is under way, the pointer passes over the Database tile and is released
    // there.
    bool delivered = false;
    // Queued before the press, because the mouse move below does not return until the drag's loop
    // ends; the timer fires inside that loop.
    QTimer::singleShot(0, &row, [&] {
        EXPECT_EQ(row.dragged, A::studio);
        QMimeData offered;
        offered.setText("studio");
        const QPointF at = QRectF(database->rect()).center();
        QDragEnterEvent enter(at.toPoint(), Qt::MoveAction, &offered, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(database, &enter);
        QDropEvent drop(at, Qt::MoveAction, &offered, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(database, &drop);
        // A refused drop leaves this false, so the wait below would run out.
        delivered = drop.isAccepted();
        QTest::mouseRelease(database, Qt::LeftButton, {}, at.toPoint());
    });
    const QPoint start = studio->rect().center();
    QTest::mousePress(studio, Qt::LeftButton, {}, start);
    // Thirty pixels is beyond Qt's default start distance for a drag, and the left button has to
    // be among the held buttons.
    QMouseEvent move(QEvent::MouseMove, start + QPoint(30, 0), studio->mapToGlobal(start + QPoint(30, 0)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(studio, &move);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered; }, 15000));
    EXPECT_EQ(stored(), "terminal,gondal,database,studio");
    EXPECT_EQ(tileTitles(row), (QStringList{"Terminal", "Gondal", "Database", "Studio"}));
    EXPECT_FALSE(row.dragged) << "the drop ends the drag";
    EXPECT_EQ(performed, QList<A>{A::terminal}) << "a drag presses nothing";
}

}  // namespace
}  // namespace plix
