// The Mail window's content: the intro page until a mail is caught, the runtime lines it shows, the list rows, the
// detail column's pages, scrolling when the list grows and deleting with the Delete key.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QScopeGuard>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <QDesktopServices>
#include "app/mail/PersistenceController.h"
#include "app/mail/MailEnvSnippet.h"
#include "app/mail/MailViewModel.h"
#include "app/mail/views/MailSplitView.h"
#include "app/mail/views/MailView.h"
#include "app/mail/views/tests/UrlRecorder.h"
#include "app/services/views/ServiceEnvironmentSection.h"
#include "app/services/views/ServiceViewSettings.h"
#include "app/foundation/PlixConfig.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"
#include "app/services/ServiceViewModel.h"

namespace plix {
namespace {

// The views under test ask nothing here: an alert is a fault.
int unexpectedAlert(const ServiceAlert& alert) {
    ADD_FAILURE() << "unexpected alert: " << alert.messageText.toStdString();
    return int(alert.buttons.size()) - 1;
}

platform::store::Context& store() { return PersistenceController::shared().container.viewContext(); }

std::shared_ptr<CDMail> storeMail(const QString& id, const QString& mailbox, int minute) {
    auto mail = store().insert<CDMail>();
    mail->setId(id);
    mail->setMailbox(mailbox);
    mail->setSubject(id);
    mail->setDate(QDateTime(QDate(2025, 3, 1), QTime(12, 0), QTimeZone::utc()).addSecs(60 * minute));
    EXPECT_TRUE(store().save());
    return mail;
}

// Earlier tests of this binary leave unsaved objects in the view context; they are not this test's to save.
void clearStore() {
    store().rollback();
    const auto mails = store().fetch<CDMail>(CDMail::fetchRequest());
    ASSERT_TRUE(mails.has_value());
    for (const auto& mail : *mails) store().deleteObject(mail);
    EXPECT_TRUE(store().save());
}

struct ViewFixture {
    QTemporaryDir folder;
    platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.plist"))};
    ViewFixture() { clearStore(); }
    ~ViewFixture() { clearStore(); }
};

bool settle(MailViewModel& model) {
    return QTest::qWaitFor([&] { return !model.reloadPending() && model.showMailList(); }, 5000);
}

}  // namespace

TEST(MailViewTest, IntroLinesFollowTheInstalledRuntimes) {
    ViewFixture f;
    MailViewModel model(store());
    using D = SiteEnvDialect;
    const struct {
        std::optional<QString> stored;
        QList<D> installed;
        D effective;
        bool picker;
    } cases[] = {
        {std::nullopt, {D::quandor}, D::quandor, false},
        {QStringLiteral("quandorGo"), {D::quandor, D::quandorRust}, D::quandor, true},
        {QStringLiteral("quandorRust"), {D::quandor, D::quandorRust}, D::quandorRust, true},
        {QStringLiteral("quandorGo"), {D::quandor, D::quandorGo}, D::quandorGo, true},
        {QStringLiteral("nonsense"), {D::quandor, D::quandorGo}, D::quandor, true},
    };
    for (const auto& c : cases) {
        f.defaults.set(envRuntimeDefaultsKey, c.stored ? QVariant(*c.stored) : QVariant());
        MailView view(model, c.installed, f.defaults, unexpectedAlert);
        EXPECT_TRUE(view.showsIntro());
        EXPECT_EQ(view.effectiveRuntime(), c.effective);
        EXPECT_EQ(view.snippetText(), mailEnvSnippet(c.effective, false));
        EXPECT_FALSE(view.snippetText().endsWith(QLatin1Char('\n')));
        EXPECT_EQ(view.showsCargoNote(), c.effective == D::quandorRust);
        EXPECT_EQ(view.runtimePicker()->menu() != nullptr, c.picker);
        // The stored value stays as it was.
        EXPECT_EQ(f.defaults.string(envRuntimeDefaultsKey), c.stored);
    }
}

// At the Mail window's default size the intro shows every .env line of each runtime whole, inside the page.
TEST(MailViewTest, TheIntroDrawsEveryEnvLineWholeAtTheWindowsSize) {
    ViewFixture f;
    MailViewModel model(store());
    using D = SiteEnvDialect;
    for (const D runtime : {D::quandor, D::quandorGo, D::quandorRust}) {
        f.defaults.set(envRuntimeDefaultsKey, rawValue(runtime));
        MailView view(model, {D::quandor, D::quandorGo, D::quandorRust}, f.defaults, unexpectedAlert);
        // The window's 1100 × 600 less its toolbar.
        view.resize(1100, 560);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QLabel* snippet = nullptr;
        for (QLabel* label : view.findChildren<QLabel*>())
            if (label->text() == view.snippetText()) snippet = label;
        ASSERT_NE(snippet, nullptr);
        const int lines = int(view.snippetText().count(QLatin1Char('\n'))) + 1;
        EXPECT_GE(lines, 5);
        EXPECT_GE(snippet->contentsRect().height(), lines * QFontMetrics(snippet->font()).lineSpacing())
            << int(runtime) << ": " << snippet->contentsRect().height() << " px for " << lines << " lines";
        // Nothing of the page overlaps anything else of it.
        QList<QRect> placed;
        for (QWidget* part : snippet->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (part->isHidden()) continue;
            for (const QRect& other : placed) EXPECT_FALSE(part->geometry().intersects(other)) << int(runtime);
            placed << part->geometry();
        }
        const QRect onPage(snippet->mapTo(&view, QPoint(0, 0)), snippet->size());
        EXPECT_TRUE(view.rect().contains(onPage)) << int(runtime);
    }
}

// The note that another account holds the usual mail port says where mail reaches Plix instead while it does, and
// goes once that account's listener has; it comes back with the next one.
TEST(MailViewTest, TheMailPortsNoteFollowsTheOtherAccountsListener) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a listener of another account needs root";
    ViewFixture f;
    MailViewModel model(store());
    const UsualPorts usual{std::uint16_t(plix::testing::freeLoopbackPort()),
                           std::uint16_t(plix::testing::freeLoopbackPort()),
                           std::uint16_t(plix::testing::freeLoopbackPort())};
    const int moved = plix::testing::freeLoopbackPort();
    PlixConfig::update([&](PlixConfig& config) {
        config.apiPort = usual.api;
        config.smtpPort = moved;
    });
    const auto restore = qScopeGuard([] { PlixConfig::update([](PlixConfig& config) { config = PlixConfig{}; }); });
    MailView view(model, {SiteEnvDialect::quandor}, f.defaults, unexpectedAlert);
    view.usualPorts = usual;
    view.followMailPorts();
    EXPECT_TRUE(view.mailPortsNote()->isHidden());
    {
        plix::testing::ForeignListener holder(65534, usual.smtp);
        ASSERT_TRUE(holder.listening());
        view.followMailPorts();
        EXPECT_FALSE(view.mailPortsNote()->isHidden());
        EXPECT_EQ(view.mailPortsNote()->text(),
                  QStringLiteral("Port %1, usually Plix's, is another account's: mail sent there reaches that "
                                 "account; sites send mail to Plix with MAIL_PORT=%2.")
                      .arg(usual.smtp)
                      .arg(moved));
        view.resize(900, 600);
        view.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/MailViewPortsNote.png"));
    }
    view.followMailPorts();
    EXPECT_TRUE(view.mailPortsNote()->isHidden());
    // Shown, the window looks again by itself.
    view.show();
    plix::testing::ForeignListener again(65534, usual.smtp);
    ASSERT_TRUE(again.listening());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.mailPortsNote()->isHidden(); }, 10000));
}

TEST(MailViewTest, LearnMoreOpensTheDocumentationAndClosesTheWindow) {
    ViewFixture f;
    MailViewModel model(store());
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "record");
    f.defaults.set(mailDocumentationDefaultsKey, QStringLiteral("https://docs.example.test/mail"));
    MailView view(model, {SiteEnvDialect::quandor}, f.defaults, unexpectedAlert);
    int closes = 0;
    QObject::connect(&view, &MailView::closeRequested, [&] { ++closes; });
    view.learnMoreButton()->click();
    EXPECT_EQ(recorder.urls, QList<QUrl>{QUrl(QStringLiteral("https://docs.example.test/mail"))});
    EXPECT_EQ(closes, 1);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

// The page is its own setting, else "/docs/1/mail" on the documentation site (its setting, else the product's site).
TEST(MailViewTest, DocumentationAddressFromItsSettings) {
    struct Case {
        std::optional<QString> page, site;
        QString expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "https://plix.tarvimox.de/docs/1/mail"},
        {std::nullopt, "https://docs.example.test//", "https://docs.example.test/docs/1/mail"},
        {"https://mail.example.test/guide", "https://docs.example.test", "https://mail.example.test/guide"},
    };
    for (const Case& c : cases) {
        ViewFixture f;
        if (c.page) f.defaults.set(mailDocumentationDefaultsKey, *c.page);
        if (c.site) f.defaults.set(serviceDocumentationDefaultsKey, *c.site);
        EXPECT_EQ(mailDocumentationURL(f.defaults), QUrl(c.expected)) << c.expected.toStdString();
    }
    ViewFixture f;
    f.defaults.set(mailDocumentationDefaultsKey, QStringLiteral("http://[broken"));
    EXPECT_FALSE(mailDocumentationURL(f.defaults).isValid());
}

TEST(MailViewTest, RowTexts) {
    const QDate today(2026, 12, 19);
    EXPECT_EQ(mailRowDate(QDateTime(today, QTime(9, 5)), today), QStringLiteral("09:05"));
    EXPECT_EQ(mailRowDate(QDateTime(QDate(2024, 3, 3), QTime(9, 5)), today), QStringLiteral("03.03.2024"));
    EXPECT_EQ(mailRowDate(std::nullopt, today), QStringLiteral("\u2013"));

    // What a row shows of a mail as the list reads it: "–" for each part missing.
    EXPECT_EQ(mailRowTexts({}, today), (QStringList{"\u2013", "\u2013", "\u2013"}));
    MailViewModel::ListedMail listed;
    listed.sender = QStringLiteral("from@x.test");
    listed.subject = QStringLiteral("Hi");
    listed.date = QDateTime(QDate(2024, 3, 3), QTime(9, 5));
    EXPECT_EQ(mailRowTexts(listed, today), (QStringList{"from@x.test", "03.03.2024", "Hi"}));
}

// A list of many pages: the rows shown are the newest, a selection made by the model far down the list is
// highlighted and scrolled to, and a click far down selects the mail drawn there.
TEST(MailViewTest, ALongListShowsAndSelectsAnyOfItsRows) {
    ViewFixture f;
    constexpr int stored = 1000;
    for (int i = 0; i < stored; ++i) {
        auto mail = store().insert<CDMail>();
        mail->setId(QStringLiteral("id_long%1").arg(i));
        mail->setMailbox(QStringLiteral("long"));
        mail->setSubject(QStringLiteral("Subject %1").arg(i));
        mail->setDate(QDateTime(QDate(2025, 3, 1), QTime(12, 0), QTimeZone::utc()).addSecs(qint64{60} * i));
        auto from = store().insert<CDMailAddress>();
        from->setType(QStringLiteral("from"));
        from->setAddress(QStringLiteral("sender%1@x.test").arg(i));
        from->setMail(mail);
    }
    ASSERT_TRUE(store().save());
    MailViewModel model(store());
    MailView view(model, {SiteEnvDialect::quandor}, f.defaults, unexpectedAlert);
    view.resize(1100, 500);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(settle(model));
    QListView* list = view.mailList();
    ASSERT_EQ(list->model()->rowCount(), stored);
    const QModelIndex top = list->indexAt(QPoint(5, 5));
    EXPECT_EQ(top.row(), 0);
    EXPECT_EQ(top.data(MailListModel::senderRole).toString(), QStringLiteral("sender%1@x.test").arg(stored - 1));
    EXPECT_EQ(top.data().toString(), QStringLiteral("Subject %1").arg(stored - 1));

    model.selectMail(QStringLiteral("id_long100"));
    const int row = stored - 1 - 100;
    EXPECT_EQ(list->currentIndex().row(), row);
    EXPECT_TRUE(list->selectionModel()->isRowSelected(row, {}));
    EXPECT_TRUE(list->viewport()->rect().intersects(list->visualRect(list->currentIndex())));
    EXPECT_EQ(view.detailPage(), QStringLiteral("split"));

    list->setCurrentIndex(list->model()->index(stored - 1, 0));
    ASSERT_TRUE(model.selectedMail());
    EXPECT_EQ(model.selectedMail()->id(), QStringLiteral("id_long0"));
    EXPECT_EQ(view.splitView()->mail(), model.selectedMail());
}

TEST(MailViewTest, TheBrowserFollowsTheModel) {
    ViewFixture f;
    MailViewModel model(store());
    MailView view(model, {SiteEnvDialect::quandor}, f.defaults, unexpectedAlert);
    view.resize(1100, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_TRUE(view.showsIntro());

    // The first mail turns the intro into the browser.
    storeMail("id_1", "inbox", 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.showsIntro(); }, 5000));
    model.setSelectedMailbox(QStringLiteral("inbox"));
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(view.mailList()->model()->rowCount(), 1);
    EXPECT_EQ(view.detailPage(), QStringLiteral("select"));

    // A click selects; the split view shows that mail, and the same split view shows another one.
    view.mailList()->setCurrentIndex(view.mailList()->model()->index(0, 0));
    ASSERT_TRUE(model.selectedMail());
    EXPECT_EQ(model.selectedMail()->id(), QStringLiteral("id_1"));
    EXPECT_EQ(view.detailPage(), QStringLiteral("split"));
    MailSplitView* first = view.splitView();
    ASSERT_NE(first, nullptr);

    for (int i = 2; i <= 12; ++i) storeMail(QStringLiteral("id_%1").arg(i), "inbox", i);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.mailList()->model()->rowCount() == 12; }, 5000));
    ASSERT_TRUE(settle(model));
    // The model moves the selection: the list's highlight follows.
    model.selectMail(QStringLiteral("id_12"));
    EXPECT_EQ(view.mailList()->currentIndex().row(), 0);
    EXPECT_EQ(view.splitView(), first);
    EXPECT_EQ(view.splitView()->mail()->id(), QStringLiteral("id_12"));
    EXPECT_EQ(view.findChildren<MailSplitView*>().size(), 1);

    // The list filled again at its size keeps its place; a grown list scrolls to its top, where the newest
    // mail stands. The selection stays.
    view.resize(1100, 300);
    QCoreApplication::processEvents();
    view.mailList()->scrollToBottom();
    const int bottom = view.mailList()->verticalScrollBar()->value();
    ASSERT_GT(bottom, 0);
    model.filterMails();
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(view.mailList()->verticalScrollBar()->value(), bottom);
    storeMail("id_13", "inbox", 13);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.mailList()->model()->rowCount() == 13; }, 5000));
    EXPECT_EQ(view.mailList()->verticalScrollBar()->value(), 0);
    EXPECT_EQ(model.selectedMail()->id(), QStringLiteral("id_12"));
    EXPECT_EQ(view.mailList()->currentIndex().row(), 1);

    // An empty mailbox shows the documentation page.
    storeMail("id_other", "other", 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.uniqueMailboxes().size() == 2; }, 5000));
    model.setSelectedMailbox(QStringLiteral("none"));
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(view.mailList()->model()->rowCount(), 0);
    EXPECT_EQ(view.detailPage(), QStringLiteral("documentation"));
    EXPECT_EQ(view.splitView(), nullptr);

    // Delete removes the selected mail without asking; with none selected nothing goes.
    model.setSelectedMailbox(QStringLiteral("other"));
    ASSERT_TRUE(settle(model));
    model.setSelectedMail(nullptr);
    QTest::keyClick(&view, Qt::Key_Delete);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.mailList()->model()->rowCount(), 1);
    model.selectMail(QStringLiteral("id_other"));
    ASSERT_TRUE(model.selectedMail());
    QTest::keyClick(&view, Qt::Key_Delete);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.uniqueMailboxes().size() == 1; }, 5000));
    EXPECT_EQ(store().fetch<CDMail>(CDMail::fetchRequest()).value().size(), 13);

    // Deleting the last mailbox brings the intro back.
    model.deleteMailbox(QStringLiteral("inbox"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.showsIntro(); }, 5000));
}

}  // namespace plix
