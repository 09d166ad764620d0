/*
 * Follows an agent's question from its raw text to a desktop notification and the Studio window it
 * opens. The text is first cut down to one displayable line, and an address is built from the site
 * and the conversation. StudioQuestions then keeps the list of waiting questions in step with the
 * notifications, both keyed by site and conversation together. The fixture replaces the desktop
 * with a recording sink and collects opened addresses, so a test can ask, clear and click and then
 * compare what is listed, shown and withdrawn.
 */
#include "app/foundation/StudioQuestions.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/foundation/ServerConfiguration.h"
#include "platform/notify/DBusNotificationSink.h"
#include "platform/notify/UserNotificationCenter.h"

using namespace plix;

// The line is trimmed and ends at the first line break; 200 letters are cut to 160 and an
// ellipsis. The right-to-left override U+202E, which could make a file name read differently from
// what it is, is replaced by its visible code. An empty question gets a stock sentence, and a plan
// approval has its own whatever text comes with it.
TEST(StudioQuestionLine, IsOneShortLineWithEveryHiddenMarkNamed) {
    const QString long_(200, u'x');
    const struct {
        QString type, question, line;
    } cases[] = {
        {"ask_user.question", "The agent wants to run a command in the project folder of shop.test:",
         "The agent wants to run a command in the project folder of shop.test:"},
        {"ask_user.question", "  Which blue?\nnavy or sky", "Which blue?"},
        {"ask_user.question", long_, QString(160, u'x') + QChar(0x2026)},
        {"ask_user.question", QString::fromUtf8("Write a\u202Etxt.php"),
         QString::fromUtf8("Write a\u27e8U+202E\u27e9txt.php")},
        {"ask_user.question", "", "The agent asks a question."},
        {"agent.plan_approval", "ignored", "The agent proposes a plan."},
    };
    for (const auto& c : cases) EXPECT_EQ(studioQuestionLine(c.type, c.question), c.line) << c.question.toStdString();
}

// Without a conversation the parameter is left out altogether. In "a&b=c#d" a raw "&" would start
// another parameter and a raw "#" would end the query, so both are percent-encoded, as is "=".
TEST(StudioWindowAddress, NamesTheSiteTheTabAndTheConversationEncoded) {
    EXPECT_EQ(ServerConfiguration::studioWindowAddress("shop.test", "c1"),
              "http://studio.plix.localhost/?site=shop.test&tab=chat&conversation=c1");
    EXPECT_EQ(ServerConfiguration::studioWindowAddress("shop.test", ""),
              "http://studio.plix.localhost/?site=shop.test&tab=chat");
    EXPECT_EQ(ServerConfiguration::studioWindowAddress("shop.test", "a&b=c#d"),
              "http://studio.plix.localhost/?site=shop.test&tab=chat&conversation=a%26b%3Dc%23d");
}

namespace {

// The outlets read the fixture's members at each call, so a test can flip notify halfway without
// building anew. The questions are declared last and so are destroyed before the centre they use.
struct Questions : ::testing::Test {
    platform::notify::RecordingNotificationSink* sink = nullptr;
    std::unique_ptr<platform::notify::UserNotificationCenter> center;
    QList<QUrl> opened;
    bool notify = true;
    std::unique_ptr<StudioQuestions> questions;

    void SetUp() override {
        auto recording = std::make_unique<platform::notify::RecordingNotificationSink>();
        sink = recording.get();
        center = std::make_unique<platform::notify::UserNotificationCenter>(std::move(recording));
        // The category must be known to the centre for its notifications to carry the answer
        // action.
        center->setNotificationCategories(
            {{StudioQuestions::category, {{StudioQuestions::answerAction, "Answer in the Studio window"}}}});
        questions = std::make_unique<StudioQuestions>(
            StudioQuestions::Outlets{[this]() -> platform::notify::UserNotificationCenter& { return *center; },
                                     []() -> platform::notify::Delegate* { return nullptr; },
                                     [this](const QUrl& url) { opened << url; }, [this] { return notify; }});
    }
};

}  // namespace

TEST_F(Questions, EachWaitingQuestionIsListedAndNotifiedOncePerConversationUntilCleared) {
    QSignalSpy changed(questions.get(), &StudioQuestions::changed);
    questions->asked("shop.test", "c1", "Run <b>rm</b> & more?");
    ASSERT_EQ(sink->shown.size(), 1);
    const auto first = sink->shown.last();
    EXPECT_EQ(first.summary, "shop.test: the agent asks");
    EXPECT_EQ(first.body, "Run &lt;b&gt;rm&lt;/b&gt; &amp; more?") << "the server may read markup";
    EXPECT_TRUE(first.actions.contains(StudioQuestions::answerAction));
    EXPECT_EQ(first.hints.value("category").toString(), "x-studio.question");
    // The conversation's next question replaces its notification and its entry.
    const uint firstId = sink->shown.lastKey();
    questions->asked("shop.test", "c1", "Write a file?");
    ASSERT_EQ(sink->shown.size(), 1);
    EXPECT_EQ(sink->shown.last().replacesId, firstId);
    EXPECT_EQ(sink->shown.last().body, "Write a file?");
    questions->asked("blog.test", "", "The agent proposes a plan.");
    // The second question of "c1" takes the place of the first in the list, ahead of "blog.test".
    // An empty conversation id is an entry like any other.
    EXPECT_EQ(questions->waiting(), (QList<StudioQuestions::Waiting>{{"shop.test", "c1", "Write a file?"},
                                                                     {"blog.test", "", "The agent proposes a plan."}}));
    // Off in the settings: listed, not notified.
    ASSERT_EQ(sink->shown.size(), 2);
    notify = false;
    questions->asked("shop.test", "c2", "Which blue?");
    EXPECT_EQ(sink->shown.size(), 2);
    EXPECT_EQ(questions->waiting().size(), 3);
    // Answered or ended: gone from the list; another site's conversation of the same id stays.
    questions->cleared("blog.test", {"c1"});
    EXPECT_EQ(questions->waiting().size(), 3);
    // Two conversations cleared in one call make one change signal. With the four asks that gives
    // the five counted below; the clearing that matched nothing adds none.
    questions->cleared("shop.test", {"c1", "c2"});
    EXPECT_EQ(questions->waiting(), (QList<StudioQuestions::Waiting>{{"blog.test", "", "The agent proposes a plan."}}));
    EXPECT_EQ(changed.count(), 5) << "each ask and each clearing that removed one";
    questions->open("blog.test", "");
    EXPECT_EQ(opened, (QList<QUrl>{QUrl("http://studio.plix.localhost/?site=blog.test&tab=chat")}));
}

namespace {

// Keeps what each click delivers, in order, and completes at once because nothing else is left to
// do.
struct Clicks : platform::notify::Delegate {
    QStringList identifiers;
    QList<QVariantMap> infos;
    void didReceive(const platform::notify::Response& response, std::function<void()> completion) override {
        identifiers << response.request.identifier;
        infos << response.request.content.userInfo;
        completion();
    }
};

}  // namespace

// A question answered in the Studio window takes its notification off the desktop; another conversation's and
// another site's stay, a late click on the withdrawn one opens nothing, and the conversation's next question
// notifies anew.
TEST_F(Questions, AnAnsweredQuestionsNotificationIsWithdrawnAndItsLateClickGoesNowhere) {
    Clicks clicks;
    // The delegate is a local of this test while the centre belongs to the fixture, so it has to
    // be taken out again before the test ends.
    center->setDelegate(&clicks);
    questions->asked("shop.test", "c1", "Write a file?");
    const uint answered = sink->shown.lastKey();
    questions->asked("shop.test", "c2", "Which blue?");
    questions->asked("blog.test", "c1", "Run a command?");
    ASSERT_EQ(sink->shown.size(), 3);

    // The unknown id is passed over, and "c1" of "blog.test" stays because the site is part of the
    // match.
    questions->cleared("shop.test", {"c1", "unknown"});
    EXPECT_EQ(sink->withdrawn, QList<uint>{answered});
    EXPECT_EQ(sink->shown.size(), 2);
    EXPECT_FALSE(sink->shown.contains(answered));
    sink->invoke(answered, platform::notify::defaultActionIdentifier);
    // The ids come in ascending order, so "c2" of "shop.test" is clicked before "c1" of
    // "blog.test". With the late click before them, exactly two recorded clicks show that the
    // withdrawn one reached nobody.
    for (const uint other : sink->shown.keys()) sink->invoke(other, platform::notify::defaultActionIdentifier);
    EXPECT_EQ(clicks.identifiers, (QStringList{StudioQuestions::notificationIdentifier("shop.test", "c2"),
                                               StudioQuestions::notificationIdentifier("blog.test", "c1")}));
    // Each names its site and conversation, so that a click brings the site's open Studio window there.
    EXPECT_EQ(clicks.infos.value(0).value("site"), "shop.test");
    EXPECT_EQ(clicks.infos.value(0).value("sessionId"), "c2");
    EXPECT_EQ(clicks.infos.value(0).value("studioWindowUrl"),
              ServerConfiguration::studioWindowAddress("shop.test", "c2"));
    // Cleared again, or never asked: nothing more leaves.
    questions->cleared("shop.test", {"c1"});
    questions->cleared("docs.test", {"c1"});
    // Still one withdrawal: a repeated clearing and one for an unknown site both leave the desktop
    // alone.
    EXPECT_EQ(sink->withdrawn.size(), 1);

    questions->asked("shop.test", "c1", "Delete a file?");
    ASSERT_EQ(sink->shown.size(), 3);
    // Withdrawing must also forget the old notification's id, or the new question would try to
    // replace one that is gone.
    EXPECT_EQ(sink->shown.last().replacesId, 0u) << "a new notification, not the withdrawn one's";
    EXPECT_EQ(sink->shown.last().body, "Delete a file?");
    center->setDelegate(nullptr);
}
