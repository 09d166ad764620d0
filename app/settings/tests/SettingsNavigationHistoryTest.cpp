/*
 * Drives the settings history through visits, steps back and forward and direct application, and
 * compares its current place and two stacks with traced results. An observer on the process-wide
 * notification center records what the steps post and whether the history reports itself as
 * applying at that moment. The routers are shared by the whole process too, so the last test sets
 * them afresh before each case.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/base/DefaultNotificationCenter.h"
#include "app/settings/SettingsNavigationHistory.h"
#include "app/settings/SettingsRouters.h"

namespace plix {
namespace {

using L = SettingsNavigationLocation;
const L A{"general", {}, {}, {}};
// The values are the pane, then the general, feature and runtime sub-pages; this is the one place
// of the four with a sub-page.
const L B{"runtimes", {}, {}, RuntimeSettingsDestination::php};
const L C{"ai", {}, {}, {}};
const L D{"about", {}, {}, {}};

struct Posted {
    QStringList panes;
    QList<bool> applyingSeen;
};

// Records what "ShowSettingsPanel" carried and whether the history was applying when it arrived.
class Observer {
public:
    // Keeps a reference to the history, so the observer has to be declared after it and go first.
    explicit Observer(SettingsNavigationHistory& history) {
        connection_ = QObject::connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted,
                                       [this, &history](const QString& name, const QVariantMap& info, const QVariant&) {
                                           if (name != QStringLiteral("ShowSettingsPanel")) return;
                                           posted.panes << info.value("panel").toString();
                                           // Read while the notification is being delivered;
                                           // afterwards the flag is already down again.
                                           posted.applyingSeen << history.isApplyingNavigation();
                                       });
    }
    // The lambda has no context object to end the connection, so without this the shared center
    // would go on calling into a destroyed observer.
    ~Observer() { QObject::disconnect(connection_); }
    Posted posted;

private:
    QMetaObject::Connection connection_;
};

TEST(SettingsNavigationHistory, StepsThroughItsStacks) {
    SettingsNavigationHistory history;
    Observer observer(history);
    history.navigate(A);
    EXPECT_TRUE(history.backStack().isEmpty());
    history.navigate(B);
    history.navigate(C);
    // From C with A, B behind it: the first step leaves B current, A behind and C ahead; the
    // second leaves A current, nothing behind and C, B ahead. The nearest place is the last in
    // each stack.
    history.goBack();
    history.goBack();
    EXPECT_EQ(history.current(), A);
    EXPECT_TRUE(history.backStack().isEmpty());
    EXPECT_EQ(history.forwardStack(), (QList<L>{C, B}));
    // Only the two steps were posted; the three visits before them were not.
    EXPECT_EQ(observer.posted.panes, (QStringList{"runtimes", "general"}));
    EXPECT_EQ(observer.posted.applyingSeen, (QList<bool>{true, true}));
    EXPECT_FALSE(history.isApplyingNavigation());

    history.goForward();
    EXPECT_EQ(history.current(), B);
    EXPECT_EQ(history.backStack(), QList<L>{A});
    EXPECT_EQ(history.forwardStack(), QList<L>{C});

    history.goBack();
    // A new visit drops what lay ahead: the stack C, B is emptied and A goes behind D.
    history.navigate(D);
    EXPECT_EQ(history.current(), D);
    EXPECT_EQ(history.backStack(), QList<L>{A});
    EXPECT_TRUE(history.forwardStack().isEmpty());

    // Nothing further back than the first place: nothing changes and nothing is posted.
    history.goBack();
    // Counted with A current and D ahead. The next step back finds nothing, the first step forward
    // returns to D and posts once, and the second finds nothing, hence one more post.
    const int posts = observer.posted.panes.size();
    history.goBack();
    history.goForward();
    history.goForward();
    EXPECT_EQ(observer.posted.panes.size(), posts + 1);
    EXPECT_EQ(history.current(), D);
}

TEST(SettingsNavigationHistory, NavigatingToTheCurrentPlaceOrSeedingAnOccupiedOneChangesNothing) {
    SettingsNavigationHistory history;
    history.setInitialLocation(A);
    EXPECT_EQ(history.current(), A);
    // A seed is taken only while there is no current place.
    history.setInitialLocation(B);
    EXPECT_EQ(history.current(), A);
    history.navigate(B);
    history.navigate(C);
    // Leaves B current with a place on either side, so a visit to B that was wrongly recorded
    // would show in both stacks.
    history.goBack();
    QSignalSpy changes(&history, &SettingsNavigationHistory::currentChanged);
    history.navigate(B);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(history.backStack(), QList<L>{A});
    EXPECT_EQ(history.forwardStack(), QList<L>{C});

    // A pane with its sub-page is another place than the pane alone.
    const L integrations{"general", GeneralSettingsDestination::integrations, {}, {}};
    history.navigate(integrations);
    history.navigate(A);
    // A is recorded behind although it is also the current place: a repeated visit does not remove
    // the older entry.
    EXPECT_EQ(history.backStack(), (QList<L>{A, B, integrations}));
}

TEST(SettingsNavigationHistory, ApplySetsEveryRouterAndClearsTheOthers) {
    // The location to apply, then what each router must hold afterwards; an empty value means
    // cleared.
    struct Case {
        L location;
        std::optional<GeneralSettingsDestination> general;
        std::optional<FeatureSettingsPage> feature;
        std::optional<RuntimeSettingsDestination> runtime;
    };
    const QList<Case> cases{
        {{"general", GeneralSettingsDestination::integrations, {}, {}},
         GeneralSettingsDestination::integrations,
         {},
         {}},
        {{"runtimes", {}, {}, RuntimeSettingsDestination::go}, {}, {}, RuntimeSettingsDestination::go},
        {{featurePagesPane, {}, FeatureSettingsPage::debugger, {}}, {}, FeatureSettingsPage::debugger, {}},
        // Destinations on a pane that does not own them are not applied, except the runtime one.
        {{"ai", GeneralSettingsDestination::integrations, FeatureSettingsPage::mail, RuntimeSettingsDestination::php},
         {},
         {},
         RuntimeSettingsDestination::php},
        {{"about", {}, {}, {}}, {}, {}, {}},
    };
    SettingsNavigationHistory history;
    for (const Case& c : cases) {
        // Each router starts with a destination, so one that should be cleared cannot pass by
        // having been empty already, and no case depends on the one before.
        GeneralSettingsRouter::shared().setDestination(GeneralSettingsDestination::integrations);
        FeatureSettingsRouter::shared().setDestination(FeatureSettingsPage::mail);
        RuntimeSettingsRouter::shared().setDestination(RuntimeSettingsDestination::rust);
        // Made after the routers are set, so that setting rust is not counted.
        QSignalSpy runtimeChanges(&RuntimeSettingsRouter::shared(), &SettingsRouterSignals::destinationChanged);
        history.apply(c.location);
        EXPECT_EQ(GeneralSettingsRouter::shared().destination(), c.general) << c.location.pane.toStdString();
        EXPECT_EQ(FeatureSettingsRouter::shared().destination(), c.feature) << c.location.pane.toStdString();
        EXPECT_EQ(RuntimeSettingsRouter::shared().destination(), c.runtime) << c.location.pane.toStdString();
        // A single change even from rust to php: the runtime router goes straight to its new
        // value, with no clearing in between.
        EXPECT_EQ(runtimeChanges.count(), 1);
    }
    // apply records nothing.
    EXPECT_FALSE(history.current());
    EXPECT_TRUE(history.backStack().isEmpty());
}

}  // namespace
}  // namespace plix
