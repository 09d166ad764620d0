/*
 * Pins the mapping from a settings pane's text to a navigation location, including aliases,
 * feature pages and texts outside the table.
 */
#include <gtest/gtest.h>

#include "app/shell/SettingsRouting.h"

namespace plix {
namespace {

TEST(SettingsRouting, PaneTextsLeadToTheirLocations) {
    using L = SettingsNavigationLocation;
    // A known text without a location gives nullopt, while an unknown one, as in the last check,
    // comes back as the pane's own name.
    EXPECT_EQ(settingsLocationFor("sites"), std::nullopt);
    EXPECT_EQ(settingsLocationFor("integrations"), (L{"general", GeneralSettingsDestination::integrations, {}, {}}));
    EXPECT_EQ(settingsLocationFor("dumps"), (L{featurePagesPane, {}, FeatureSettingsPage::insights, {}}));
    // "debug" and "debugger" are two spellings of one page; both must keep working.
    EXPECT_EQ(settingsLocationFor("debug"), (L{featurePagesPane, {}, FeatureSettingsPage::debugger, {}}));
    EXPECT_EQ(settingsLocationFor("debugger"), (L{featurePagesPane, {}, FeatureSettingsPage::debugger, {}}));
    EXPECT_EQ(settingsLocationFor("mail"), (L{featurePagesPane, {}, FeatureSettingsPage::mail, {}}));
    EXPECT_EQ(settingsLocationFor("features"), (L{featurePagesPane, {}, {}, {}}));
    EXPECT_EQ(settingsLocationFor("runtimes"), (L{"runtimes", {}, {}, {}}));
    // "nvm" opens the node section of the runtimes pane.
    EXPECT_EQ(settingsLocationFor("nvm"), (L{"runtimes", {}, {}, RuntimeSettingsDestination::node}));
    EXPECT_EQ(settingsLocationFor("php"), (L{"runtimes", {}, {}, RuntimeSettingsDestination::php}));
    EXPECT_EQ(settingsLocationFor("no-such-pane"), (L{"no-such-pane", {}, {}, {}}));
}

}  // namespace
}  // namespace plix
