#include <gtest/gtest.h>

#include "app/shell/SettingsRouting.h"

namespace plix {
namespace {

TEST(SettingsRouting, PaneTextsLeadToTheirLocations) {
    using L = SettingsNavigationLocation;
    EXPECT_EQ(settingsLocationFor("sites"), std::nullopt);
    EXPECT_EQ(settingsLocationFor("integrations"), (L{"general", GeneralSettingsDestination::integrations, {}, {}}));
    EXPECT_EQ(settingsLocationFor("dumps"), (L{featurePagesPane, {}, FeatureSettingsPage::insights, {}}));
    EXPECT_EQ(settingsLocationFor("debug"), (L{featurePagesPane, {}, FeatureSettingsPage::debugger, {}}));
    EXPECT_EQ(settingsLocationFor("runtimes"), (L{"runtimes", {}, {}, {}}));
    EXPECT_EQ(settingsLocationFor("nvm"), (L{"runtimes", {}, {}, RuntimeSettingsDestination::node}));
    EXPECT_EQ(settingsLocationFor("php"), (L{"runtimes", {}, {}, RuntimeSettingsDestination::php}));
    EXPECT_EQ(settingsLocationFor("no-such-pane"), (L{"no-such-pane", {}, {}, {}}));
}

TEST(SettingsRouting, HistoryMovesBackAndForwardAndDropsTheForwardTailOnANewPlace) {
    SettingsNavigationHistory history;
    history.navigate(*settingsLocationFor("general"));
    history.navigate(*settingsLocationFor("php"));
    history.navigate(*settingsLocationFor("php"));
    EXPECT_EQ(history.entries().size(), 2);
    EXPECT_EQ(history.back()->pane, "general");
    EXPECT_EQ(history.back(), std::nullopt);
    EXPECT_EQ(history.forward()->runtime, RuntimeSettingsDestination::php);
    history.back();
    history.navigate(*settingsLocationFor("about"));
    EXPECT_EQ(history.entries().size(), 2);
    EXPECT_EQ(history.forward(), std::nullopt);
}

}  // namespace
}  // namespace plix
