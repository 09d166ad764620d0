/*
 * Checks the settings sidebar: reading colours from hex text, choosing the pane an arrow key leads
 * to, colouring the icon tiles, and announcing the chosen pane. The first three are plain
 * functions tested with values. The last builds a real panel and listens on the shared
 * notification centre, where a click or key press arrives as "ShowSettingsPanel" once the event
 * loop has run.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "app/base/DefaultNotificationCenter.h"
#include "app/settings/SettingsPanel.h"
#include "app/settings/SettingsSidebarSearch.h"

namespace plix {
namespace {

TEST(ColorFromHexString, ReadsEightSixAndThreeDigits) {
    const QColor blue = QColor::fromRgbF(0x25 / 255.f, 0x63 / 255.f, 0xEB / 255.f);
    struct Case {
        const char* text;
        std::optional<QColor> expected;
    };
    // Surrounding white space and a single leading # are dropped, then exactly 3, 6 or 8 hex
    // digits must remain. With eight, the last pair is the opacity: "00000080" is black at 0x80,
    // which is 128 / 255.
    const QList<Case> cases{
        {"#2563EB", blue},
        {"2563eb", blue},
        {"  #2563eb\n", blue},
        {"FFF", QColor::fromRgbF(1, 1, 1, 1)},
        {"00000080", QColor::fromRgbF(0, 0, 0, 128 / 255.f)},
        {"#12345", std::nullopt},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"#2563EG", std::nullopt},
        {"##2563EB", std::nullopt},
        {"#2563EB00FF", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(colorFromHexString(c.text), c.expected) << c.text;
}

TEST(SettingsPanel, ArrowKeysWrapAroundThePaneList) {
    struct Case {
        const char* active;
        Qt::Key key;
        std::optional<QString> target;
    };
    // The ends join up: Down from "about" gives "general". "mails" has no row of its own here and
    // counts as the first one, so Down gives "runtimes" and Up wraps to "about". Other keys give
    // no target.
    const QList<Case> cases{
        {"runtimes", Qt::Key_Down, "ai"},        {"runtimes", Qt::Key_Up, "general"},
        {"about", Qt::Key_Down, "general"},      {"general", Qt::Key_Up, "about"},
        {"mails", Qt::Key_Down, "runtimes"},     {"mails", Qt::Key_Up, "about"},
        {"general", Qt::Key_Left, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(arrowKeyTarget(c.active, c.key), c.target) << c.active;
}

TEST(SettingsPanel, TileColoursFollowTheLabelExactly) {
    EXPECT_EQ(gradientColors("Services"), gradientColors("Mail"));
    EXPECT_EQ(gradientColors("General")[0], *colorFromHexString("#A3A3A3"));
    // Labels are matched by exact case, so "mail" gets the same fallback colours as an unknown
    // label.
    EXPECT_EQ(gradientColors("mail"), gradientColors("no such label"));
    EXPECT_NE(gradientColors("mail"), gradientColors("Mail"));
    EXPECT_EQ(gradientColors("AI")[1], QColor::fromRgbF(0.4549f, 0.2392f, 0.8392f));
}

TEST(SettingsPanel, RowsAndKeysPostThePaneOnTheNextTurn) {
    QStringList posted;
    auto connection = QObject::connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted,
                                       [&](const QString& name, const QVariantMap& info, const QVariant&) {
                                           // The centre is shared by the whole process, so other
                                           // names are filtered out.
                                           if (name == "ShowSettingsPanel") posted << info.value("panel").toString();
                                       });
    SettingsPanel panel("runtimes");
    panel.resize(190, 560);
    panel.show();
    ASSERT_EQ(panel.rows().size(), 8);
    QStringList active;
    for (auto* row : panel.rows())
        if (row->isActive()) active << row->paneIdentifier();
    EXPECT_EQ(active, QStringList{"runtimes"});

    QTest::mouseClick(panel.rows()[1], Qt::LeftButton);  // the active row posts too
    // The panel's active pane is still "runtimes", so Down leads to "ai".
    QTest::keyClick(&panel, Qt::Key_Down);
    // Posting is put off to the next turn of the event loop; nothing may arrive inside the click
    // itself.
    EXPECT_TRUE(posted.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(posted, (QStringList{"runtimes", "ai"}));

    // Every row has its icon: the three artworks of ours and the platform symbols.
    for (const SettingsItem& item : settingsItems())
        EXPECT_FALSE(settingsItemIcon(item, 12).isNull()) << item.label.toStdString();

    // A screenshot of the result list.
    QTest::keyClicks(panel.search()->field(), "port");
    QCoreApplication::processEvents();
    panel.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/settings-search-results.png"));
    EXPECT_EQ(panel.search()->resultRows().size(), 2);
    // The handler writes to a local list by reference and must be gone before that list is.
    QObject::disconnect(connection);
}

}  // namespace
}  // namespace plix
