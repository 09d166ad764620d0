/*
 * Drives MailNotices against a notification sink that records what is shown, and checks when
 * notices appear, what they say and which one they replace. Mails enter through the fixture's
 * helper, pass from the notices object to the center and end in the sink's list, which the tests
 * read by index. Gathered notices come later, so tests wait for the list to grow, while checks
 * right after a mail cover only what was shown at once.
 */
#include "app/api/MailNotices.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "platform/notify/DBusNotificationSink.h"
#include "tests/support/EventLoopWait.h"

namespace plix {
namespace {

using namespace std::chrono_literals;
using platform::notify::ShownNotification;

// Every show, in order, replacements included.
struct CountingSink : platform::notify::RecordingNotificationSink {
    QList<std::pair<uint, ShownNotification>> shows;
    std::expected<uint, platform::notify::NotifyError> show(const ShownNotification& notification) override {
        auto id = RecordingNotificationSink::show(notification);
        // A failed show adds no entry, so the indexes and sizes the tests use count successful
        // shows only.
        if (id) shows.append({*id, notification});
        return id;
    }
};

struct MailNoticesTest : ::testing::Test {
    static constexpr auto quiet = 80ms;
    // The center owns the sink through the unique_ptr below; this raw pointer only looks into it.
    // Member order matters: the sink must exist before the center takes it, and the center before
    // the notices that refer to it.
    CountingSink* sink = new CountingSink;
    platform::notify::UserNotificationCenter center{std::unique_ptr<CountingSink>(sink)};
    MailNotices notices{center, nullptr, quiet};

    void mail(const QString& mailbox, int n) {
        notices.mailStored(mailbox, QStringLiteral("Subject %1").arg(n),
                           {{"mailbox", mailbox}, {"mailId", QStringLiteral("id_%1").arg(n)}});
    }
    // Waits out the quiet time of the last notice.
    void quietTimePasses() {
        QElapsedTimer since;
        since.start();
        // Twice the quiet time, so more than 160 ms, leaves a margin for late timers.
        ASSERT_TRUE(testing::waitUntil([&] { return since.elapsed() > 2 * quiet.count(); }));
    }
};

TEST_F(MailNoticesTest, FirstMailIsToldAtOnceAndABurstInOneNoticeThatReplacesIt) {
    mail("Default", 1);
    ASSERT_EQ(sink->shows.size(), 1) << "the first mail waits for nothing";
    EXPECT_EQ(sink->shows[0].second.summary, "New mail in Default");
    EXPECT_EQ(sink->shows[0].second.body, "Subject 1");
    for (int n = 2; n <= 12; ++n) mail("Default", n);
    EXPECT_EQ(sink->shows.size(), 1) << "the burst is gathered";
    ASSERT_TRUE(testing::waitUntil([&] { return sink->shows.size() == 2; }, 5000));
    // Both names refer into the list, which may move its elements when it grows, so they are used
    // only before the next mail is sent.
    const auto& [id, burst] = sink->shows[1];
    // The mail already told counts too: 1 at once and 11 gathered make 12.
    EXPECT_EQ(burst.summary, "12 new mails in Default");
    EXPECT_EQ(burst.body, "Subject 12");
    EXPECT_EQ(id, sink->shows[0].first);
    EXPECT_EQ(burst.replacesId, sink->shows[0].first);
    EXPECT_EQ(center.pendingCount(), 1);
    // A click on it shows the latest mail.
    platform::notify::Response clicked;
    struct Keep : platform::notify::Delegate {
        platform::notify::Response* into;
        void didReceive(const platform::notify::Response& response, std::function<void()> done) override {
            *into = response;
            done();
        }
    } keep;
    keep.into = &clicked;
    center.setDelegate(&keep);
    sink->invoke(id, platform::notify::defaultActionIdentifier);
    EXPECT_EQ(clicked.request.content.userInfo.value("mailId").toString(), "id_12");

    quietTimePasses();
    EXPECT_EQ(sink->shows.size(), 2) << "nothing left to tell";
    mail("Default", 13);
    ASSERT_EQ(sink->shows.size(), 3) << "after a quiet time a mail is told at once";
    EXPECT_EQ(sink->shows[2].second.summary, "New mail in Default");
    // A replaced id of 0 means that the notice replaces none.
    EXPECT_EQ(sink->shows[2].second.replacesId, 0u) << "a new burst keeps the last one's notice";
}

TEST_F(MailNoticesTest, MailboxesAreToldApartAndAMailAfterTheGatheredOnesStartsTheNextRound) {
    mail("Default", 1);
    mail("shop", 2);
    mail("shop", 3);
    mail("Default", 4);
    ASSERT_EQ(sink->shows.size(), 2);
    EXPECT_EQ(sink->shows[1].second.summary, "New mail in shop");
    ASSERT_TRUE(testing::waitUntil([&] { return sink->shows.size() == 4; }, 5000));
    QStringList summaries;
    // Skips the two notices told at once; the gathered two are sorted because either mailbox may
    // come first.
    for (const auto& show : sink->shows.mid(2)) summaries << show.second.summary;
    summaries.sort();
    EXPECT_EQ(summaries, (QStringList{"2 new mails in Default", "2 new mails in shop"}));
    // Within the quiet time of that notice the burst goes on.
    mail("shop", 5);
    EXPECT_EQ(sink->shows.size(), 4);
    ASSERT_TRUE(testing::waitUntil([&] { return sink->shows.size() == 5; }, 5000));
    // The count runs on over the round: mails 2, 3 and 5.
    EXPECT_EQ(sink->shows[4].second.summary, "3 new mails in shop");
}

}  // namespace
}  // namespace plix
