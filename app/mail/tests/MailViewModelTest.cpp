// The Mail window's model on the application's store: reloads after bursts of stored mails, mailboxes and
// filtering, the selection after deletions, and deletions that take exactly their own attachment folders.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimeZone>

#include <sqlite3.h>

#include <functional>

#include "app/api/tests/ApiTestSupport.h"
#include "app/base/Paths.h"
#include "app/mail/PersistenceController.h"
#include "app/mail/MailAttachmentFolder.h"
#include "app/mail/MailFetch.h"
#include "app/mail/MailViewModel.h"
#include "app/services/Mailservice.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using MailPtr = MailViewModel::MailPtr;

using apitest::waitFor;

platform::store::Context& store() { return PersistenceController::shared().container.viewContext(); }

QDateTime minute(int n) { return QDateTime(QDate(2025, 3, 1), QTime(12, 0), QTimeZone::utc()).addSecs(60 * n); }

void writeFile(const QString& path, const QByteArray& bytes = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

struct MailSpec {
    QString id;
    std::optional<QString> mailbox;
    int minute = 0;
    QString subject = QStringLiteral("s");
    bool attachment = false;  // a record and its file in Log/mail/<id without "id_">/
};

// Stores the mail with an address and a header, and its attachment when asked.
MailPtr addMail(const MailSpec& spec) {
    auto& context = store();
    auto mail = context.insert<CDMail>();
    mail->setId(spec.id);
    mail->setMailbox(spec.mailbox);
    mail->setSubject(spec.subject);
    mail->setDate(minute(spec.minute));
    auto address = context.insert<CDMailAddress>();
    address->setType(QStringLiteral("to"));
    address->setAddress(QStringLiteral("a@x.test"));
    address->setMail(mail);
    auto header = context.insert<CDMailHeader>();
    header->setKey(QStringLiteral("Subject"));
    header->setLine(spec.subject);
    header->setMail(mail);
    if (spec.attachment) {
        const QString file = Mailservice::attachmentFolder() + QString(spec.id).remove("id_") + "/a.txt";
        writeFile(file);
        auto attachment = context.insert<CDMailAttachment>();
        attachment->setFilename(QStringLiteral("a.txt"));
        attachment->setStored_filename(file);
        attachment->setMail(mail);
    }
    EXPECT_TRUE(context.save());
    return mail;
}

QStringList ids(const QList<MailPtr>& mails) {
    QStringList out;
    for (const MailPtr& mail : mails) out << mail->id().value_or("?");
    return out;
}

QStringList storedIDs() {
    auto mails = store().fetch<CDMail>(makeMailFetchRequest(platform::store::Predicate::truePredicate()));
    return mails ? ids(*mails) : QStringList{"fetch failed"};
}

// The lists as the model gives them a row at a time. Each listed row's texts and the mail's position agree with
// the mail read whole.
QList<MailPtr> fetched(MailViewModel& model) {
    QList<MailPtr> mails;
    for (qint64 i = 0; i < model.fetchedMailCount(); ++i) mails << model.fetchedMail(i);
    return mails;
}

QList<MailPtr> filtered(MailViewModel& model) {
    QList<MailPtr> mails;
    for (int i = 0; i < model.filteredMailCount(); ++i) {
        MailPtr mail = model.filteredMail(i);
        const auto listed = model.listedMail(i);
        if (!mail || !listed) {
            ADD_FAILURE() << "no mail listed at " << i;
            continue;
        }
        EXPECT_EQ(listed->row, mail->objectID());
        EXPECT_EQ(listed->id, mail->id());
        EXPECT_EQ(listed->subject, mail->subject());
        EXPECT_EQ(listed->date, mail->date());
        EXPECT_EQ(model.filteredPosition(mail), i);
        mails << mail;
    }
    return mails;
}

qint64 count(const QString& entity) { return store().count({entity}).value_or(-1); }

class MailViewModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One store per process: a run of the whole binary starts each test on an empty one.
        for (const char* entity : {"CDMail", "CDMailAddress", "CDMailAttachment", "CDMailHeader"})
            ASSERT_TRUE(store().executeBatchDelete(entity));
        QDir(Paths::shared().baseDir + "/Log").removeRecursively();
    }
    // A model of its own on the application's store, made after the fixture's mails.
    static std::unique_ptr<MailViewModel> makeModel() { return std::make_unique<MailViewModel>(store()); }
    static void settle(MailViewModel& model) {
        ASSERT_TRUE(waitFor([&] { return !model.reloadPending(); }));
    }
};

TEST_F(MailViewModelTest, FetchesNewestFirstThenBySubjectAndAMailboxBurstGivesOneReload) {
    addMail({"id_old", "Default", 1, "b"});
    addMail({"id_tie_b", "Default", 5, "b"});
    addMail({"id_tie_a", "Default", 5, "a"});
    auto model = makeModel();
    EXPECT_EQ(ids(fetched(*model)), (QStringList{"id_tie_a", "id_tie_b", "id_old"}));
    EXPECT_FALSE(model->reloadPending());

    // Ten mails, each stored in a turn of its own, well inside the debounce.
    QSignalSpy reloads(model.get(), &MailViewModel::fetchedMailsChanged);
    int stored = 0;
    std::function<void()> storeNext = [&] {
        addMail({QStringLiteral("id_new%1").arg(stored), "Default", 100 + stored});
        if (++stored < 10) QTimer::singleShot(0, storeNext);
    };
    QTimer::singleShot(0, storeNext);
    ASSERT_TRUE(waitFor([&] { return reloads.count() > 0 && !model->reloadPending(); }));
    EXPECT_EQ(stored, 10);
    EXPECT_EQ(reloads.count(), 1);
    EXPECT_EQ(fetched(*model).size(), 13);
    EXPECT_EQ(fetched(*model).first()->id(), "id_new9");
    EXPECT_EQ(filtered(*model).size(), 13);
}

TEST_F(MailViewModelTest, MailboxesAreSortedByCodeUnitsAndTheListFollowsTheChosenOne) {
    addMail({"id_b", "b", 1});
    addMail({"id_A", "A", 2});
    addMail({"id_a1", "a", 3});
    addMail({"id_a2", "a", 4});
    addMail({"id_none", std::nullopt, 5});
    addMail({"id_space", " ", 6});
    auto model = makeModel();
    EXPECT_EQ(model->uniqueMailboxes(), (QStringList{" ", "A", "a", "b"}));
    EXPECT_EQ(model->selectedMailbox(), " ");

    model->setSelectedMailbox("a");
    EXPECT_EQ(ids(filtered(*model)), (QStringList{"id_a2", "id_a1"}));
    EXPECT_FALSE(model->showMailList());
    ASSERT_TRUE(waitFor([&] { return model->showMailList(); }));

    // A mail without a mailbox is never listed; one id that no mail has selects nothing, now or after a reload.
    for (const QString& mailbox : model->uniqueMailboxes()) {
        model->setSelectedMailbox(mailbox);
        EXPECT_FALSE(ids(filtered(*model)).contains("id_none")) << mailbox.toStdString();
    }
    model->selectMail(QStringLiteral("id_gone"));
    EXPECT_EQ(model->selectedMailID(), "id_gone");
    EXPECT_FALSE(model->selectedMail());
    addMail({"id_gone_not", "b", 7});
    settle(*model);
    ASSERT_TRUE(waitFor([&] { return model->fetchedMailCount() == 7; }));
    EXPECT_FALSE(model->selectedMail());
    model->selectMail(QStringLiteral("id_A"));
    ASSERT_TRUE(model->selectedMail());
    EXPECT_EQ(model->selectedMail()->id(), "id_A");
    model->selectMail(std::nullopt);
    EXPECT_FALSE(model->selectedMailID());
    EXPECT_FALSE(model->selectedMail());

    // The last mails of the chosen mailbox go: the reload chooses the first mailbox left, and "" when none is.
    model->setSelectedMailbox("b");
    for (const MailPtr& mail : filtered(*model)) model->deleteMail(mail);
    settle(*model);
    EXPECT_EQ(model->selectedMailbox(), " ");
    EXPECT_EQ(model->uniqueMailboxes(), (QStringList{" ", "A", "a"}));
    for (const MailPtr& mail : fetched(*model)) model->deleteMail(mail);
    settle(*model);
    EXPECT_TRUE(model->uniqueMailboxes().isEmpty());
    EXPECT_EQ(model->selectedMailbox(), "");
    EXPECT_EQ(model->filteredMailCount(), 0);
}

// A list longer than the pages kept: each row comes with its page, in the fetch's order (ties of date by subject,
// then row number, an undated mail last), with its first "from" address, and a mail's position is the same
// whether its page is kept or counted in the store.
TEST_F(MailViewModelTest, ALongListIsReadAPageAtATimeInTheFetchOrder) {
    constexpr int listed = MailViewModel::pageSize * (MailViewModel::keptPages + 1) + 7;
    auto& context = store();
    for (int i = 0; i < listed; ++i) {
        auto mail = context.insert<CDMail>();
        mail->setId(QStringLiteral("id_big%1").arg(i));
        mail->setMailbox(QStringLiteral("Big"));
        mail->setSubject(QStringLiteral("s%1").arg(i % 4));
        if (i != 5) mail->setDate(minute(i / 3));
        int n = 0;
        for (const char* type : {"to", "from", "from"}) {
            auto address = context.insert<CDMailAddress>();
            address->setType(QString::fromLatin1(type));
            address->setAddress(QStringLiteral("%1%2-%3@x.test").arg(QString::fromLatin1(type)).arg(i).arg(++n));
            address->setMail(mail);
        }
    }
    ASSERT_TRUE(context.save());
    addMail({"id_small", "Small", 1000});
    auto big = context.fetch<CDMail>(makeMailFetchRequest(platform::store::Predicate::equals("mailbox", "Big")));
    ASSERT_TRUE(big);
    ASSERT_EQ(big->size(), listed);
    EXPECT_EQ(big->last()->id(), "id_big5");

    auto model = makeModel();
    model->setSelectedMailbox("Big");
    EXPECT_EQ(model->fetchedMailCount(), listed + 1);
    ASSERT_EQ(model->filteredMailCount(), listed);
    // From the last row back, so that the first pages are read again after they were let go.
    for (int i = listed - 1; i >= 0; --i) {
        const auto row = model->listedMail(i);
        ASSERT_TRUE(row) << i;
        ASSERT_EQ(row->id, (*big)[i]->id()) << i;
        EXPECT_EQ(row->sender, QStringLiteral("from%1-2@x.test").arg(QString(*row->id).remove("id_big"))) << i;
    }
    EXPECT_FALSE(model->listedMail(listed));
    EXPECT_FALSE(model->listedMail(-1));
    // Positions counted in the store, from a model that has read no page yet, and from the pages it keeps.
    for (int at : {0, 1, 2, 3, 99, 100, 101, 250, listed - 2, listed - 1}) {
        auto fresh = makeModel();
        fresh->setSelectedMailbox("Big");
        EXPECT_EQ(fresh->filteredPosition((*big)[at]), at) << at;
        ASSERT_TRUE(fresh->listedMail(at));
        EXPECT_EQ(fresh->filteredPosition((*big)[at]), at) << at;
    }
    EXPECT_FALSE(model->filteredPosition(model->fetchedMail(0))) << "a mail of another mailbox is not listed";
    EXPECT_EQ(ids(filtered(*model)), ids(*big));
}

TEST_F(MailViewModelTest, DeletingAMailSelectsTheNextNewerElseTheSecondAndTakesItsFolder) {
    struct Case {
        const char* what;
        int mails;  // id_m0 (newest) … in one mailbox
        int deleted;  // position in the fetched list; -1: a mail stored after the last reload
        std::optional<QString> selected;
    };
    const Case cases[] = {
        {"the first (newest)", 3, 0, "id_m1"},
        {"a middle one", 3, 1, "id_m0"},
        {"the last", 3, 2, "id_m1"},
        {"one not fetched yet, of several", 3, -1, "id_m1"},
        {"one not fetched yet, beside one", 1, -1, std::nullopt},
        {"the only one", 1, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        for (int i = 0; i < c.mails; ++i) addMail({QStringLiteral("id_m%1").arg(i), "Box", 100 - i, "s", true});
        auto model = makeModel();
        model->selectMail(QStringLiteral("id_m0"));
        MailPtr victim = c.deleted >= 0 ? fetched(*model)[c.deleted] : addMail({"id_late", "Box", 1, "s", true});
        const QString folder = Mailservice::attachmentFolder() + QString(*victim->id()).remove("id_");
        ASSERT_TRUE(QFileInfo(folder).isDir());
        model->deleteMail(victim);
        EXPECT_EQ(model->selectedMailID(), c.selected);
        EXPECT_EQ(model->selectedMail() ? model->selectedMail()->id() : std::nullopt, c.selected);
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_FALSE(storedIDs().contains(*victim->id()));
        EXPECT_EQ(storedIDs().size(), c.deleted >= 0 ? c.mails - 1 : c.mails);
        // Only the folders of the mails left stay; the parts of the deleted mail went with it.
        EXPECT_EQ(QDir(Mailservice::attachmentFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(),
                  storedIDs().size());
        EXPECT_EQ(count("CDMailAttachment"), storedIDs().size());
        EXPECT_EQ(count("CDMailAddress"), storedIDs().size());
        EXPECT_EQ(count("CDMailHeader"), storedIDs().size());
        settle(*model);
        EXPECT_EQ(ids(fetched(*model)), storedIDs());
    }
}

TEST_F(MailViewModelTest, DeletingAMailboxTakesExactlyItsMailsAndFoldersInOneGo) {
    for (int i = 0; i < 3; ++i) addMail({QStringLiteral("id_shop%1").arg(i), "Shop", 10 + i, "s", true});
    addMail({"id_other0", "Other", 20, "s", true});
    addMail({"id_other1", "Other", 5, "s", true});
    addMail({"id_case", "shop", 6, "s", true});
    // Of the mailbox too: one without attachments, and a large one whose folder holds its source.
    addMail({"id_plain", "Shop", 7});
    MailPtr large = addMail({"id_large", "Shop", 8});
    writeFile(Mailservice::attachmentFolder() + "large/message.eml");
    large->setSourceFolder(Mailservice::attachmentFolder() + "large");
    ASSERT_TRUE(store().save());
    // A large mail of another mailbox keeps its folder.
    MailPtr otherLarge = addMail({"id_otherlarge", "Other", 2});
    writeFile(Mailservice::attachmentFolder() + "otherlarge/message.eml");
    otherLarge->setSourceFolder(Mailservice::attachmentFolder() + "otherlarge");
    ASSERT_TRUE(store().save());
    auto model = makeModel();
    model->setSelectedMailbox("Shop");
    model->selectMail(QStringLiteral("id_shop1"));
    const MailPtr held = model->selectedMail();
    QSignalSpy reloads(model.get(), &MailViewModel::fetchedMailsChanged);

    model->deleteMailbox("Shop");
    EXPECT_EQ(storedIDs(), (QStringList{"id_other0", "id_case", "id_other1", "id_otherlarge"}));
    EXPECT_EQ(QDir(Mailservice::attachmentFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{"case", "other0", "other1", "otherlarge"}));
    EXPECT_EQ(count("CDMailAttachment"), 3);
    EXPECT_EQ(count("CDMailHeader"), 4);
    EXPECT_EQ(count("CDMailAddress"), 4);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->isDeleted()) << "a held mail of the mailbox is deleted with it";
    // The counts: every mail, and each mailbox's.
    EXPECT_EQ(model->fetchedMailCount(), 4);
    // The explicit reload ran; the mailbox list moved on to the first one left, and no deleted mail stays selected.
    EXPECT_EQ(reloads.count(), 1);
    EXPECT_EQ(model->uniqueMailboxes(), (QStringList{"Other", "shop"}));
    EXPECT_EQ(model->selectedMailbox(), "Other");
    EXPECT_EQ(model->filteredMailCount(), 3);
    if (model->selectedMail()) {
        EXPECT_FALSE(model->selectedMail()->id()->startsWith("id_shop"));
    }
    model->setSelectedMailbox("shop");
    EXPECT_EQ(model->filteredMailCount(), 1);

    model->deleteMailbox("Nothing");
    EXPECT_EQ(storedIDs().size(), 4);
}

// A trigger of the test's own makes the store refuse every deletion of a mail.
void refuseMailDeletions(bool refuse) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(PersistenceController::shared().container.storePath().toUtf8().constData(), &db), SQLITE_OK);
    const char* sql =
        refuse ? "CREATE TRIGGER refuse BEFORE DELETE ON \"CDMail\" BEGIN SELECT RAISE(ABORT, 'refused'); END"
               : "DROP TRIGGER refuse";
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST_F(MailViewModelTest, ADeletionTheStoreRefusesKeepsTheMailsAndTheirFiles) {
    for (int i = 0; i < 3; ++i) addMail({QStringLiteral("id_k%1").arg(i), "Keep", 10 - i, "s", true});
    auto model = makeModel();
    refuseMailDeletions(true);
    model->deleteMail(fetched(*model)[0]);
    model->deleteMailbox("Keep");
    EXPECT_EQ(storedIDs(), (QStringList{"id_k0", "id_k1", "id_k2"}));
    EXPECT_EQ(QDir(Mailservice::attachmentFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 3);
    EXPECT_EQ(count("CDMailAttachment"), 3);
    settle(*model);
    EXPECT_EQ(ids(fetched(*model)), storedIDs());

    // Nothing was left pending to be written by a later save.
    refuseMailDeletions(false);
    addMail({"id_later", "Keep", 1});
    EXPECT_EQ(storedIDs().size(), 4);
}

TEST_F(MailViewModelTest, ForgedIdsDeleteTheMailButNothingOutsideItsOwnFolder) {
    const QString base = Paths::shared().baseDir;
    const QString mailFolder = Mailservice::attachmentFolder();
    const QStringList forged{"../x",  "",     "id_",       "id_id_", ".",    "..",
                             "id_..", "id_.", "a/../../x", "id_/",   "x/..", QString("x") + QChar(0) + "/../.."};
    for (const QString& id : forged) {
        SCOPED_TRACE(id.toStdString());
        SetUp();
        writeFile(base + "/x/keep.txt");
        writeFile(base + "/Log/keep.txt");
        writeFile(mailFolder + "other/a.txt");
        auto model = makeModel();
        model->deleteMail(addMail({id, "Box", 1}));
        EXPECT_FALSE(storedIDs().contains(id));
        EXPECT_TRUE(QFileInfo::exists(base + "/x/keep.txt"));
        EXPECT_TRUE(QFileInfo::exists(base + "/Log/keep.txt"));
        EXPECT_TRUE(QFileInfo::exists(mailFolder + "other/a.txt"));
    }

    // A link in the place of a mail's folder is left as it is, with what it points to; links inside a real folder
    // go as links.
    SetUp();
    writeFile(base + "/outside/keep.txt");
    QDir().mkpath(mailFolder);
    ASSERT_TRUE(QFile::link(base + "/outside", mailFolder + "linked"));
    writeFile(mailFolder + "real/a.txt");
    ASSERT_TRUE(QFile::link(base + "/outside", mailFolder + "real/folder-link"));
    ASSERT_TRUE(QFile::link(base + "/outside/keep.txt", mailFolder + "real/file-link"));
    writeFile(mailFolder + "real/inner/deeper/b.txt");
    auto model = makeModel();
    model->deleteMail(addMail({"id_linked", "Box", 1}));
    model->deleteMail(addMail({"id_real", "Box", 2}));
    EXPECT_TRUE(QFileInfo::exists(base + "/outside/keep.txt"));
    EXPECT_TRUE(QFileInfo(mailFolder + "linked").isSymLink());
    EXPECT_FALSE(QFileInfo::exists(mailFolder + "real"));
    EXPECT_TRUE(storedIDs().isEmpty());

    const auto refused = removeMailAttachmentFolder("id_linked");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().endsWith("linked is not a folder")) << refused.error().toStdString();
    EXPECT_FALSE(removeMailAttachmentFolder("id_missing"));
}

// Stands in for the split view of the Mail window.
class FakeSplitView : public MailSplitViewController {
public:
    explicit FakeSplitView(int items) : items_(items) {}
    void setShowInspector(bool show) override { calls << QStringLiteral("inspector %1").arg(show); }
    int splitItemCount() const override { return items_; }
    void setSplitItemCollapsed(int index, bool collapsed) override {
        calls << QStringLiteral("collapse %1 %2").arg(index).arg(collapsed);
    }
    QStringList calls;

private:
    int items_;
};

TEST_F(MailViewModelTest, TheInspectorToggleDrivesTheShownSplitViewWhileItLives) {
    auto model = makeModel();
    EXPECT_TRUE(model->showRightSidebar());
    model->toggleRightSidebar();
    EXPECT_FALSE(model->showRightSidebar());

    auto two = std::make_unique<FakeSplitView>(2);
    model->splitViewController = two.get();
    model->toggleRightSidebar();
    model->toggleRightSidebar();
    EXPECT_EQ(two->calls, (QStringList{"inspector 1", "collapse 1 0", "inspector 0", "collapse 1 1"}));

    auto one = std::make_unique<FakeSplitView>(1);
    model->splitViewController = one.get();
    model->toggleRightSidebar();
    EXPECT_EQ(one->calls, QStringList{"inspector 1"});
    one.reset();
    EXPECT_FALSE(model->splitViewController);
    model->toggleRightSidebar();
    EXPECT_FALSE(model->showRightSidebar());
}

}  // namespace
}  // namespace plix
