// The inspector column on a fixture site tree listed by the real loader: the empty state, the placeholder that the
// column's own wait turns into the site's content, finishing calls that come too late, a fresh inspector for
// another site, the preview header at the column's widths, the sections in order and the delete or unlink button.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <utility>

#include "app/sites/views/tests/FakeSitePictures.h"
#include "app/foundation/AppState.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/integrations/DeployControllers.h"
#include "app/services/views/site/SiteServicesInspectorSection.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/inspector/SiteInspectorGeneralView.h"
#include "app/sites/inspector/SitesInspectorView.h"
#include "app/sites/inspector/tests/InspectorSiteTree.h"
#include "app/sites/tests/SiteFixtures.h"
#include "app/sites/views/SitePreviewView.h"
#include "app/sites/views/SiteViewParts.h"
#include "app/studio/ai/McpRegistration.h"

namespace plix {
namespace {

using plix::testing::waitUntil;

// The output folder is a string literal joined at compile time. mkpath creates missing parents and
// succeeds when the folder already exists, so each caller may ask for it.
QString shotsFolder() {
    const QString folder = QStringLiteral(PLIX_TEST_OUTPUT_DIR "/inspector-screenshots");
    QDir().mkpath(folder);
    return folder;
}

// Visibility is judged relative to the given widget, so labels on a hidden page inside it are left
// out even though they are still its children.
QStringList labelTexts(const QWidget& widget) {
    QStringList texts;
    for (const QLabel* label : widget.findChildren<QLabel*>())
        if (label->isVisibleTo(&widget)) texts << label->text();
    return texts;
}

// Adds a shown column to the site tree. The column works on the base fixture's model, so tests
// drive the model and read the result from the column.
class InspectorColumn : public InspectorSiteTree {
protected:
    // Pictures of the test's own: no card starts the web engine here.
    testing::FakeSitePictures pictures;
    void SetUp() override {
        InspectorSiteTree::SetUp();
        // A failed ASSERT in the base set-up returns only from that function. Without this check
        // the lines below would go on to use a model that may not exist.
        if (HasFatalFailure()) return;
        AppState::shared().setStudioEnabled(false);
        // Only the column's own wait finishes an opening here.
        model->inspectorOpeningDelay = std::chrono::hours(1);
        // The column reports its visibility through the callback, which writes it to the same
        // model that the tests use to open and close it.
        column = std::make_unique<SitesInspectorView>(*model, settings, *studio,
                                                      [this](bool on) { model->setInspectorVisible(on); });
        column->resize(450, 800);
        column->show();
        // The tests check visibility and take pictures, so the window has to be on screen before
        // they start.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(column.get()));
    }

    // Null unless the column shows a site's content: qobject_cast gives null for the placeholder,
    // for another widget and for a null pointer.
    SiteInspectorGeneralView* general() const {
        auto* content = qobject_cast<SiteInspectorContentView*>(column->current());
        return content ? content->general() : nullptr;
    }
    // Serves both ways of opening: a closed column passes through the placeholder first, while an
    // open one switches at once. An open column already counts as content, so the id check is what
    // proves that the right site is shown.
    void openShown(const std::shared_ptr<TessikSite>& site) {
        model->openInspector(site);
        ASSERT_TRUE(waitUntil([&] { return column->shown() == SitesInspectorView::Shown::content; }, 5000));
        ASSERT_EQ(column->shownSiteID(), site->id());
        // A child added to a shown column is shown on the next turn of the event loop.
        ASSERT_TRUE(waitUntil([&] { return general()->isVisible(); }, 5000));
    }

    std::unique_ptr<SitesInspectorView> column;
};

TEST_F(InspectorColumn, EmptyThenThePlaceholderWithURLAndFolderThenTheContentAQuarterSecondLater) {
    EXPECT_EQ(column->shown(), SitesInspectorView::Shown::empty);
    EXPECT_TRUE(labelTexts(*column).contains("Select an application"));
    EXPECT_TRUE(labelTexts(*column).contains("Choose an application to view its overview."));
    column->grab().save(shotsFolder() + "/empty.png");

    // When the opening ends is taken as it happens: a loaded machine may look later than a quarter second.
    QElapsedTimer sinceOpen;
    // -1 means that the opening has not ended. Only the first end is recorded, so closing the
    // column later cannot overwrite the time.
    qint64 openedAfter = -1;
    QObject::connect(model.get(), &SitesViewModel::inspectorOpeningChanged, column.get(), [&](bool opening) {
        if (!opening && openedAfter < 0) openedAfter = sinceOpen.elapsed();
    });
    // Started before the call, so the measured time covers the whole wait. The lower bound below
    // multiplies before it divides: a delay of 250 gives 250 * 19 / 20 = 237 in whole
    // milliseconds.
    sinceOpen.start();
    model->openInspector(blog);
    // Checked without turning the event loop: the placeholder must be there when openInspector()
    // returns.
    ASSERT_EQ(column->shown(), SitesInspectorView::Shown::opening);
    EXPECT_EQ(column->shownSiteID(), blog->id());
    auto* opening = qobject_cast<SiteInspectorOpeningView*>(column->current());
    ASSERT_NE(opening, nullptr);
    ASSERT_NE(opening->findChild<StaticSitePreviewPlaceholderView*>(), nullptr);
    EXPECT_TRUE(opening->findChild<StaticSitePreviewPlaceholderView*>()->isLoading());
    QStringList shown;
    // Reads the full text, since the text drawn may be shortened to fit the column.
    for (const ElidedLabel* label : opening->findChildren<ElidedLabel*>()) shown << label->fullText();
    EXPECT_EQ(shown, QStringList({blog->url(), blog->path()}));
    QTest::qWait(50);
    // The short wait lets the placeholder paint, but a slow machine may already have passed the
    // quarter second. The picture is then skipped, so that opening.png does not show the content.
    if (openedAfter < 0) column->grab().save(shotsFolder() + "/opening.png");
    // Holds on both sides of the end. While openedAfter is -1 there is no selected site and both
    // sides are true; once the opening has ended both are false.
    EXPECT_EQ(model->selectedSite() == nullptr, openedAfter < 0) << "the site is selected as the opening ends";

    ASSERT_TRUE(waitUntil([&] { return column->shown() == SitesInspectorView::Shown::content; }, 5000));
    // The column's wait is a coarse timer, which may end up to a twentieth early.
    EXPECT_GE(openedAfter, column->openingDelay.count() * 19 / 20) << "the placeholder stays for its quarter second";
    EXPECT_EQ(model->selectedSite(), blog);
    EXPECT_FALSE(model->inspectorOpening());
    ASSERT_NE(general(), nullptr);
    EXPECT_EQ(general()->site(), blog);

    // Closed and opened again with nothing to show: an empty column, not the last site.
    model->setInspectorVisible(false);
    // The selection is cleared as well, so the opening without a site has no earlier one to fall
    // back on. The result, "nothing", is a state apart from "empty": it has no current widget at
    // all.
    model->selectSite(nullptr);
    model->openInspector(nullptr);
    EXPECT_EQ(column->shown(), SitesInspectorView::Shown::nothing);
    EXPECT_EQ(column->current(), nullptr);
}

// Every opening has a generation number, and a finish counts only for the opening it was started
// for. The test calls finishInspectorOpening() by hand with an old number, in place of a wait that
// ends late.
TEST_F(InspectorColumn, AFinishThatComesAfterTheColumnClosedOrAnotherSiteOpenedChangesNothing) {
    model->openInspector(blog);
    const int blogOpening = model->inspectorOpeningGeneration();
    // The guarded pointer turns null when the widget is destroyed, so it tells destroyed from
    // merely hidden.
    QPointer<QWidget> blogPlaceholder = column->current();
    model->setInspectorVisible(false);
    // Deletions asked for with deleteLater() normally wait for the event loop; sending them now
    // lets the next line check the result at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(blogPlaceholder.isNull()) << "the placeholder and its wait are gone with the opening";
    model->finishInspectorOpening(blog, blogOpening);
    EXPECT_EQ(model->selectedSite(), nullptr);
    EXPECT_EQ(column->shown(), SitesInspectorView::Shown::empty);

    model->openInspector(shop);
    ASSERT_EQ(column->shownSiteID(), shop->id());
    // The late finish now meets another site's running opening. It must neither end that opening
    // nor select blog.
    model->finishInspectorOpening(blog, blogOpening);
    EXPECT_TRUE(model->inspectorOpening());
    EXPECT_EQ(model->selectedSite(), nullptr);
    // The shop's own wait is still intact and finishes the opening as usual.
    ASSERT_TRUE(waitUntil([&] { return column->shown() == SitesInspectorView::Shown::content; }, 5000));
    EXPECT_EQ(column->shownSiteID(), shop->id());
    EXPECT_EQ(model->selectedSite(), shop);
}

TEST_F(InspectorColumn, AnotherSiteGetsAFreshInspectorTheSameSiteListedAnewKeepsItsState) {
    openShown(blog);
    QPointer<SiteInspectorGeneralView> first = general();
    // Three values that differ from their defaults, so that the checks on the next site can tell a
    // fresh state from one carried over.
    first->state().aiPrompt = "Add a contact form";
    first->state().deploymentExpanded = true;
    first->state().showSharePopover = true;

    // The column is open: another site shows at once, without a placeholder.
    model->openInspector(shop);
    EXPECT_EQ(column->shown(), SitesInspectorView::Shown::content);
    ASSERT_NE(general(), first.data());
    EXPECT_EQ(general()->site(), shop);
    EXPECT_EQ(general()->state().aiPrompt, "");
    EXPECT_FALSE(general()->state().deploymentExpanded);
    EXPECT_FALSE(general()->state().showSharePopover);
    // Runs the queued deletions, because the old view must be destroyed and not kept behind the
    // new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());

    // A reload puts the fresh record of the same site in the selection: the view and its state stay.
    openShown(blog);
    QPointer<SiteInspectorGeneralView> again = general();
    again->state().aiPrompt = "Add a contact form";
    // Remembered by address: after the reload the same controller object must still serve, not an
    // equal new one.
    const CloudDeployController* deploy = &again->deployController();
    bool reloaded = false;
    // The reload ends later and reports through the callback, so the flag has to be awaited before
    // the selection is compared.
    model->reloadSites(true, false, std::nullopt, std::nullopt, [&] { reloaded = true; });
    ASSERT_TRUE(waitUntil([&] { return reloaded; }, 15000));
    // Makes sure that the case tests something: the reload must have replaced the record by
    // another object with the same id. With the old object still selected, a kept view would prove
    // nothing.
    ASSERT_NE(model->selectedSite(), blog);
    ASSERT_EQ(model->selectedSite()->id(), blog->id());
    EXPECT_EQ(general(), again.data());
    EXPECT_EQ(general()->site(), model->selectedSite()) << "the sections follow the fresh record";
    EXPECT_EQ(general()->state().aiPrompt, "Add a contact form");
    EXPECT_EQ(&general()->deployController(), deploy);
}

TEST_F(InspectorColumn, TheSectionsInOrderAndTheDeleteOrUnlinkButtonOnlyAsksTheWindow) {
    struct Case {
        std::shared_ptr<TessikSite> site;
        QString label;
        bool studio;
    };
    // blog is a folder in the parked directory and gets "Delete"; link is a symbolic link and gets
    // "Unlink". The last row repeats blog with the Studio on, to show the sections that it adds.
    for (const Case& c : {Case{blog, "Delete Application", false}, Case{link, "Unlink Application", false},
                          Case{blog, "Delete Application", true}}) {
        AppState::shared().setStudioEnabled(c.studio);
        openShown(c.site);
        QVBoxLayout* stack = qobject_cast<QVBoxLayout*>(general()->sectionStack()->layout());
        QStringList order;
        // Spacers and nested layouts have no widget and are skipped, so the order lists only the
        // sections.
        for (int i = 0; i < stack->count(); ++i)
            if (QWidget* widget = stack->itemAt(i)->widget()) order << widget->objectName();
        // The Studio adds two sections to the five: the prompt block after the deployment and the
        // Studio section just before the button.
        if (c.studio) {
            EXPECT_EQ(order, QStringList({"deployment", "SiteAiPromptBlock", "SiteWorkspacesInspectorSection",
                                          "SiteServicesInspectorSection", "EnvironmentBlock", "SiteStudioSection",
                                          "InspectorDeleteButton"}));
        } else
            EXPECT_EQ(order,
                      QStringList({"deployment", "SiteWorkspacesInspectorSection", "SiteServicesInspectorSection",
                                   "EnvironmentBlock", "InspectorDeleteButton"}));
        EXPECT_EQ(general()->deleteButton()->text(), c.label);
        // Moves the selection away and clears the question, so that the state after the click
        // cannot be left over from earlier.
        model->selectSite(shop);
        model->setShowingDeleteConfirmation(false);
        // The button is the shown site's: the selection moves back to it before the window is asked.
        openShown(c.site);
        // Attached after the question was cleared, so the count of one covers the click alone.
        QSignalSpy asked(model.get(), &SitesViewModel::showingDeleteConfirmationChanged);
        general()->deleteButton()->click();
        EXPECT_EQ(model->selectedSite()->id(), c.site->id());
        EXPECT_TRUE(model->showingDeleteConfirmation());
        EXPECT_EQ(asked.count(), 1);
        EXPECT_TRUE(QDir(parked + "blog").exists()) << "the inspector deletes nothing";
        EXPECT_TRUE(QFileInfo(linked + "blog-link").isSymLink());
        model->setShowingDeleteConfirmation(false);
        column->grab().save(shotsFolder() + "/content-" + c.site->site() + (c.studio ? "-studio" : "") + ".png");
    }
    // AppState is shared by the whole process, so the last row's setting must not reach the next
    // test.
    AppState::shared().setStudioEnabled(false);
}

TEST_F(InspectorColumn, ThePreviewHeaderIsNineSixteenthsOfTheColumnWidth) {
    openShown(blog);
    // The height is a whole-number division, rounded down: 320 gives 180, 450 gives 253 (from
    // 253.125) and 480 gives 270.
    for (int width : {320, 450, 480}) {
        column->resize(width, 800);
        // Lets the layout follow the new width before the geometry is read.
        QTest::qWait(30);
        EXPECT_EQ(general()->width(), width);
        EXPECT_EQ(general()->previewHeader()->height(), width * 9 / 16) << width;
        EXPECT_EQ(general()->previewHeader()->y(), 0) << "the preview reaches the top edge";
        SitePreviewView* preview = general()->preview();
        ASSERT_NE(preview, nullptr);
        // The preview must fill the header; a fixed height of its own would fit one of the widths
        // at most.
        EXPECT_EQ(preview->height(), general()->previewHeader()->height());
        EXPECT_TRUE(preview->flags().capturePreviews && preview->flags().detectDriverFallback &&
                    preview->flags().allowsManualRefresh);
        EXPECT_FALSE(preview->flags().livePreview);
        column->grab().save(shotsFolder() + "/width-" + QString::number(width) + ".png");
    }
}

TEST_F(InspectorColumn, ComingOnScreenRefreshesTheDeployLinksAndFocusesThePromptOnlyWithTheStudioOnTheTopLevelList) {
    // A delay a loaded machine cannot pass while the case looks at the column just shown.
    const int focusDelay = std::exchange(SiteInspectorGeneralView::promptFocusDelayMs, 1000);
    struct Case {
        bool studio;
        bool pushedPage;
        bool focused;
    };
    // Focus needs both the Studio and an empty navigation path. The second row lacks the Studio
    // and the third has a pushed page, so neither may take the focus.
    for (const Case& c : {Case{true, false, true}, Case{false, false, false}, Case{true, true, false}}) {
        AppState::shared().setStudioEnabled(c.studio);
        model->setNavigationPath(c.pushedPage
                                     ? QList<SitesViewModel::SitesRoute>{SitesViewModel::SitesRoute::allApplications}
                                     : QList<SitesViewModel::SitesRoute>{});
        // The column is closed and the selection cleared before each row. Otherwise the same shop
        // would keep its view, and nothing would come on screen anew.
        model->setInspectorVisible(false);
        model->selectSite(nullptr);
        // This controller comes from a shared manager and keeps its count between rows, so only
        // the difference is checked. The link check below can expect exactly 1 because that
        // controller is new with the view.
        const int ostrelBefore = OstrelDeployManager::shared().controller(shop).refreshes();
        openShown(shop);
        EXPECT_FALSE(general()->state().aiPromptFocused) << "the focus waits";
        EXPECT_EQ(general()->deployController().linkChecks(), 1);
        EXPECT_FALSE(general()->deployController().hasLink());
        EXPECT_LE(OstrelDeployManager::shared().controller(shop).refreshes(), ostrelBefore + 1);
        EXPECT_TRUE(McpRegistration::shared().lastRefresh().has_value()) << "the environment block asked on screen";
        // The positive row may wait long, as it returns once the focus is set. The negative rows
        // wait 1300 ms, past the 1000 ms delay, so that a wrongly started focus would have time to
        // show.
        if (c.focused)
            EXPECT_TRUE(waitUntil([&] { return general()->state().aiPromptFocused; }, 20000)) << c.pushedPage;
        else
            EXPECT_FALSE(waitUntil([&] { return general()->state().aiPromptFocused; }, 1300)) << c.studio;
    }
    // The delay is a static member, so the value saved at the start is put back for the tests that
    // follow.
    SiteInspectorGeneralView::promptFocusDelayMs = focusDelay;
    AppState::shared().setStudioEnabled(false);
}

}  // namespace
}  // namespace plix
