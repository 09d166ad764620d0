/*
 * Builds the rows of the log detail view directly from frames, origins and JSON values and checks
 * what each row offers: a link, plain text, a fold, a search button or a disclosure. Links depend
 * on the file system and on the default_ide setting, so real files are written to a test site
 * first. Opened addresses are caught by a UrlCatcher instead of reaching an editor. Most widgets
 * are never shown, which is why visibility is asked relative to a parent.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QToolButton>

#include "app/logs/views/StackTraceViews.h"
#include "app/logs/views/tests/ViewFixtures.h"

using namespace plix;
using namespace plix::testing;

namespace {

// The defaults give a frame with nothing but a number and a call. The argument order differs from
// StackFrame, where vendor comes before path and line.
StackFrame frame(int id, const QString& call, std::optional<QString> location = std::nullopt,
                 std::optional<QString> path = std::nullopt, std::optional<QString> line = std::nullopt,
                 bool vendor = false) {
    return {id, call, location, vendor, path, line};
}

TEST(StackTraceRows, AFrameLinksToTheEditorOnlyForAnExistingAbsoluteFile) {
    QString site = makeSite("shop");
    // The file has to exist, because a path to a missing file gets no link.
    writeBytes(site + "/app/Order.php", "<?php\n");
    platform::UserDefaults::standard().set("default_ide", QString("vscode"));
    // Catches a second editor scheme too, so an address for the wrong editor is recorded and fails
    // the scheme check.
    UrlCatcher opened({"vscode", "phpstorm"});

    StackFrameRow linked(frame(12, "App\\Order->save()", "app/Order.php:42", site + "/app/Order.php", "42"), 12);
    EXPECT_EQ(linked.number()->text(), "#12");
    ASSERT_NE(linked.locationLink(), nullptr);
    EXPECT_EQ(linked.locationLink()->toolTip(), "Open in your editor");
    EXPECT_EQ(linked.call()->font().weight(), QFont::Medium) << "the site's own frame";
    QTest::mouseClick(linked.locationLink(), Qt::LeftButton);
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0].scheme(), "vscode");
    EXPECT_EQ(opened.urls[0].toString(), "vscode://file/" + site + "/app/Order.php:42");

    // Relative, missing, a folder: plain text, no link.
    for (const auto& [location, path] : QList<QPair<QString, std::optional<QString>>>{
             {"app/X.php:1", std::nullopt}, {"/nope/X.php:1", QString("/nope/X.php")}, {site + ":1", site}}) {
        // The frame is marked as vendor, which also gives the call its normal weight instead of
        // the medium one above.
        StackFrameRow plain(frame(3, "f()", location, path, "1", true), 12);
        EXPECT_EQ(plain.locationLink(), nullptr) << location.toStdString();
        ASSERT_NE(plain.locationText(), nullptr);
        EXPECT_TRUE(plain.locationText()->toolTip().isEmpty());
        EXPECT_EQ(plain.call()->font().weight(), QFont::Normal) << "a foldable frame";
    }
    // Without a location there is nothing to show, so the row has neither a link nor a text.
    StackFrameRow entry(frame(9, "{main}"), 12);
    EXPECT_EQ(entry.locationLink(), nullptr);
    EXPECT_EQ(entry.locationText(), nullptr);

    // An editor address that does not parse opens nothing.
    writeBytes(site + "/app/With Space.php", "<?php\n");
    openInEditor(site + "/app/With Space.php", "1");
    openInEditor("relative/Order.php", "1");
    // Still the one address from the click above: the path with a space and the relative path
    // added none.
    EXPECT_EQ(opened.urls.size(), 1);
    // There is no fixture here, so the setting is removed by hand to keep it from later tests.
    platform::UserDefaults::standard().remove("default_ide");
}

TEST(StackTraceRows, AFoldOfVendorFramesOpensAndClosesAndTheOriginLinksOnlyWhenAbsolute) {
    // Only the first frame has the vendor flag. The fold comes from the kind of the group, so its
    // label still counts three.
    QList<StackFrame> vendor{frame(1, "a()", "vendor/a.php:1", std::nullopt, "1", true), frame(2, "b()"),
                             frame(3, "c()")};
    StackTraceView trace(
        {{StackFrameGroup::Kind::frame, {frame(0, "main()")}}, {StackFrameGroup::Kind::collapsed, vendor}}, 12);
    auto folds = trace.findChildren<CollapsedFramesRow*>();
    ASSERT_EQ(folds.size(), 1);
    CollapsedFramesRow* fold = folds[0];
    EXPECT_EQ(fold->toggle()->text(), "3 vendor frames");
    EXPECT_EQ(fold->chevron(), "chevron.right");
    // The rows inside are created at the first opening; a closed trace does not pay for them.
    EXPECT_TRUE(fold->frameRows().isEmpty());
    fold->toggle()->click();
    EXPECT_EQ(fold->chevron(), "chevron.down");
    ASSERT_EQ(fold->frameRows().size(), 3);
    // The number comes from the frame's id and not from its place in the fold: index 2 shows #3.
    EXPECT_EQ(fold->frameRows()[2]->number()->text(), "#3");
    // isVisible() would be false here because the trace itself is never shown. isVisibleTo() asks
    // only about the state up to the fold.
    EXPECT_TRUE(fold->frameRows()[0]->isVisibleTo(fold));
    fold->toggle()->click();
    EXPECT_EQ(fold->chevron(), "chevron.right");
    // Closing hides the rows and keeps them, so they can still be asked.
    EXPECT_FALSE(fold->frameRows()[0]->isVisibleTo(fold));

    QString site = makeSite("shop");
    writeBytes(site + "/app/Order.php", "<?php\n");
    // The displayed text is relative, but the link is decided by the path in the pair, which is
    // absolute here.
    EXPECT_NE(LogOriginRow("app/Order.php:42", QPair<QString, QString>(site + "/app/Order.php", "42"), 12).link(),
              nullptr);
    EXPECT_EQ(LogOriginRow("app/Order.php:42", std::nullopt, 12).link(), nullptr);
    EXPECT_EQ(LogOriginRow("x:1", QPair<QString, QString>("app/Order.php", "1"), 12).link(), nullptr);
}

TEST(ContextRows, ScalarsShowTheirTextAndStructuresADisclosureWithoutSearch) {
    QStringList searched;
    auto onSearch = [&](const QString& text) { searched << text; };
    struct Case {
        QJsonValue value;
        std::optional<QString> text;
    };
    // A case without a text stands for a structure. A row has either a search button or a
    // disclosure, never both and never neither.
    for (const Case& c : {Case{true, "true"}, Case{QJsonValue::Null, "null"}, Case{42, "42"}, Case{1.5, "1.5"},
                          Case{"abc-123", "abc-123"}, Case{QJsonObject{{"a", 1}}, std::nullopt},
                          Case{QJsonArray{1, 2}, std::nullopt}}) {
        ContextRow row("request_id", c.value, 12, onSearch);
        EXPECT_EQ(row.valueText(), c.text);
        EXPECT_EQ(row.searchButton() != nullptr, c.text.has_value());
        EXPECT_EQ(row.disclosure() != nullptr, !c.text.has_value());
    }
    ContextRow scalar("request_id", "abc-123", 12, onSearch);
    EXPECT_EQ(scalar.searchButton()->toolTip(), "Find all entries with this request_id across the site's log files");
    // The search receives the value, while the key appears only in the tooltip.
    scalar.searchButton()->click();
    EXPECT_EQ(searched, QStringList({"abc-123"}));
    // Without a callback even a scalar gets no button.
    EXPECT_EQ(ContextRow("user", 7, 12).searchButton(), nullptr);

    ContextRow object("user", QJsonObject{{"id", 7}}, 12);
    EXPECT_EQ(object.disclosure()->text(), "user");
    EXPECT_FALSE(object.disclosedText()->isVisibleTo(&object));
    object.disclosure()->click();
    EXPECT_TRUE(object.disclosedText()->isVisibleTo(&object));
    // Indented JSON with four spaces and no line break at the end.
    EXPECT_EQ(object.disclosedText()->text(), "{\n    \"id\": 7\n}");
}

}  // namespace
