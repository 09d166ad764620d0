// The detail of one mail: its text tables, the address rows and their toggle, the attachment list and which
// attachment files may be opened.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>

#include "app/mail/PersistenceController.h"
#include "app/mail/MailViewModel.h"
#include "app/mail/views/tests/UrlRecorder.h"
#include "app/mail/views/MailDetailView.h"
#include "app/services/Mailservice.h"
#include "app/services/ServiceViewModel.h"

namespace plix {

namespace {

// The views under test ask nothing here: an alert is a fault.
int unexpectedAlert(const ServiceAlert& alert) {
    // Marks the test as failed but lets it run on, so the caller still gets an answer.
    ADD_FAILURE() << "unexpected alert: " << alert.messageText.toStdString();
    // Answers with the index of the last button: 0 for a single "OK".
    return int(alert.buttons.size()) - 1;
}

platform::store::Context& store() { return PersistenceController::shared().container.viewContext(); }

MailViewModel& model() {
    // Built at the first call and kept until the process ends, so it outlives each view that is
    // given a reference to it.
    static MailViewModel viewModel(store());
    return viewModel;
}

struct Address {
    const char* type;
    const char* address;
    // A missing name and an empty one are different cases, and AddressRows checks both.
    std::optional<QString> name;
};

// Addresses and attachments are tied to the mail from their own side, through setMail(). Records
// are inserted in the order given, so a test can pass them unsorted and check that the view sorts
// them.
std::shared_ptr<CDMail> makeMail(const QList<Address>& addresses, const QStringList& attachments = {},
                                 const QString& id = QStringLiteral("id_detail")) {
    auto mail = store().insert<CDMail>();
    mail->setId(id);
    mail->setSubject(QStringLiteral("Hello"));
    for (const auto& a : addresses) {
        auto address = store().insert<CDMailAddress>();
        address->setType(QString::fromLatin1(a.type));
        address->setAddress(QString::fromLatin1(a.address));
        address->setName(a.name);
        address->setMail(mail);
    }
    for (const auto& name : attachments) {
        auto attachment = store().insert<CDMailAttachment>();
        attachment->setFilename(name);
        attachment->setContent_type(QStringLiteral("text/plain"));
        // Sizes are stored as text; this one shows as "2 KB".
        attachment->setSize(QStringLiteral("2048"));
        attachment->setMail(mail);
    }
    return mail;
}

// A failed ASSERT leaves only this helper, not the test that called it: the test is marked as
// failed and goes on.
void writeFile(const QString& path) {
    // Opening a file for writing does not create its folders, so they are made first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

}  // namespace

TEST(MailDetailViewTest, SizeTexts) {
    // Up to 1024 the size stays in bytes; above that it is divided by 1024 and cut, so 1025 and
    // 2047 both give 1 KB, and there is no larger unit. Text that is not wholly a 64-bit integer
    // counts as 0: separators, spaces, a lone sign or too many digits. The last row is the largest
    // value that fits.
    const struct {
        const char* size;
        const char* text;
    } cases[] = {
        {"512", "512 Bytes"},
        {"1024", "1024 Bytes"},
        {"1025", "1 KB"},
        {"2047", "1 KB"},
        {"1048576", "1024 KB"},
        {"+12", "12 Bytes"},
        {"-5", "-5 Bytes"},
        {"0", "0 Bytes"},
        {"1,024", "0 Bytes"},
        {" 12", "0 Bytes"},
        {"", "0 Bytes"},
        {"12 ", "0 Bytes"},
        {"+", "0 Bytes"},
        {"99999999999999999999", "0 Bytes"},
        {"9223372036854775807", "9007199254740991 KB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formattedAttachmentSize(QString::fromLatin1(c.size)), QString::fromLatin1(c.text)) << c.size;
}

TEST(MailDetailViewTest, SymbolsAndDates) {
    // The type is compared with its case, so "Image/PNG" gets no symbol although "image/png" does.
    const struct {
        std::optional<QString> type;
        std::optional<QString> symbol;
    } cases[] = {
        {QStringLiteral("image/png"), QStringLiteral("photo")},
        {QStringLiteral("text/calendar"), QStringLiteral("doc.plaintext")},
        {QStringLiteral("Image/PNG"), std::nullopt},
        {QStringLiteral("application/pdf"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto attachment = store().insert<CDMailAttachment>();
        attachment->setContent_type(c.type);
        EXPECT_EQ(attachmentSymbolName(*attachment), c.symbol) << c.type.value_or("(none)").toStdString();
    }
    EXPECT_EQ(formattedMailDate(std::nullopt), QStringLiteral("\u2013"));
    // A QDateTime made without a zone is in local time, so the digits come out unchanged on any
    // machine.
    EXPECT_EQ(formattedMailDate(QDateTime(QDate(2025, 3, 7), QTime(14, 5))), QStringLiteral("07.03.2025, 14:05"));
    const QDateTime utc(QDate(2025, 12, 31), QTime(23, 59), QTimeZone::utc());
    // The expected text is worked out in the zone of the machine, as the view shows local time.
    // One hour east of UTC, for instance, this date reads 01.01.2026, 00:59.
    EXPECT_EQ(formattedMailDate(utc), utc.toLocalTime().toString(QStringLiteral("dd.MM.yyyy, HH:mm")));
}

TEST(MailDetailViewTest, AddressRows) {
    // Two senders: the one whose address sorts first. Three To addresses in address order, names while expanded.
    auto mail = makeMail({{"from", "zed@x.test", QStringLiteral("Zed")},
                          {"from", "amy@x.test", QStringLiteral("Amy")},
                          {"to", "c@x.test", QStringLiteral("Cy")},
                          {"to", "a@x.test", std::nullopt},
                          {"to", "b@x.test", QString()},
                          {"toCC", "cc@x.test", QStringLiteral("Cee")},
                          {"bcc", "hidden@x.test", QStringLiteral("H")}});
    // Only the header's date text is set, not the parsed date, so the label shows the dash and the
    // tooltip carries the text.
    mail->setDate_formatted(QStringLiteral("Fri, 7 Mar 2025 14:05:00 +0000"));
    MailDetailView view(model(), mail, unexpectedAlert);
    EXPECT_EQ(view.subjectLabel()->text(), QStringLiteral("Hello"));
    EXPECT_EQ(view.dateLabel()->text(), QStringLiteral("\u2013"));
    EXPECT_EQ(view.dateLabel()->toolTip(), QStringLiteral("Fri, 7 Mar 2025 14:05:00 +0000"));
    EXPECT_EQ(view.fromNameLabel()->text(), QStringLiteral("Amy"));
    EXPECT_EQ(view.fromAddressLabel()->text(), QStringLiteral("amy@x.test"));
    // Each address but the last ends in a comma. The bcc address appears in neither list.
    EXPECT_EQ(view.toTexts(), (QStringList{"a@x.test,", "b@x.test,", "c@x.test"}));
    EXPECT_FALSE(view.chevron()->isHidden());
    // The chevron takes up part of the margin: the inset is 15 with it and 30 without, as the
    // second mail below shows.
    EXPECT_EQ(view.recipientRowLeftInset(), 15);
    EXPECT_TRUE(view.hasCCRow());
    // While collapsed, the CC row is there but lists no addresses.
    EXPECT_EQ(view.ccTexts(), QStringList());

    view.chevron()->click();
    EXPECT_TRUE(view.showAddressDetail());
    EXPECT_EQ(view.chevron()->arrowType(), Qt::DownArrow);
    // A missing name shows as an empty text; an empty one is left out.
    EXPECT_EQ(view.toTexts(), (QStringList{"", "a@x.test,", "b@x.test,", "Cy", "c@x.test"}));
    EXPECT_EQ(view.ccTexts(), (QStringList{"Cee", "cc@x.test"}));
    view.chevron()->click();
    EXPECT_EQ(view.ccTexts(), QStringList());

    // Neither CC nor attachments: no chevron, "To:" lined up with "From:", no CC row.
    MailDetailView bare(model(), makeMail({{"from", "s@x.test", std::nullopt}}), unexpectedAlert);
    EXPECT_TRUE(bare.chevron()->isHidden());
    EXPECT_EQ(bare.recipientRowLeftInset(), 30);
    EXPECT_FALSE(bare.hasCCRow());
    EXPECT_EQ(bare.toTexts(), QStringList{QStringLiteral("No To-Header")});
    EXPECT_TRUE(bare.attachmentSection()->isHidden());
    EXPECT_EQ(bare.fromNameLabel()->text(), QString());
}

TEST(MailDetailViewTest, AttachmentsListByFileNameAndExpandToAnEmptyCCRow) {
    MailDetailView view(model(), makeMail({{"to", "a@x.test", QStringLiteral("Ann")}}, {"b.txt", "a.pdf", "C.png"}),
                        unexpectedAlert);
    EXPECT_FALSE(view.attachmentSection()->isHidden());
    auto* list = view.attachmentList();
    ASSERT_EQ(list->count(), 3);
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names << qobject_cast<AttachmentPreviewView*>(list->itemWidget(list->item(i)))->texts().first();
    // Names are compared by character code, so the capital "C" (67) comes before "a" (97).
    EXPECT_EQ(names, (QStringList{"C.png", "a.pdf", "b.txt"}));
    EXPECT_EQ(qobject_cast<AttachmentPreviewView*>(list->itemWidget(list->item(0)))->texts(),
              (QStringList{"C.png", "Size: 2 KB", "text/plain"}));

    view.setShowAddressDetail(true);
    EXPECT_EQ(view.toTexts(), (QStringList{"Ann", "a@x.test"}));
    // The mail has no CC address, yet the expanded view keeps the row, with nothing in it.
    EXPECT_TRUE(view.hasCCRow());
    EXPECT_EQ(view.ccTexts(), QStringList());

    // A row without name, size and type.
    auto bare = store().insert<CDMailAttachment>();
    AttachmentPreviewView row(*bare);
    EXPECT_EQ(row.texts(), (QStringList{"-", "Size: 0 Bytes", "-"}));
    EXPECT_EQ(row.iconName(), QStringLiteral("doc"));
}

TEST(MailDetailViewTest, OnlyAFileInsideItsMailsFolderIsOpened) {
    UrlRecorder opened;
    // Opening a local file now ends in the recorder, so no program is started.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "record");
    QList<ServiceAlert> alerts;
    // Keeps each alert for the checks and answers with the first button.
    const ServiceAlertPresenter recordAlert = [&](const ServiceAlert& alert) {
        alerts.append(alert);
        return 0;
    };

    // The folder path ends in a slash, as names are appended to it directly.
    const QString root = Mailservice::attachmentFolder();
    const QString own = root + QStringLiteral("own/report.txt");
    writeFile(own);
    writeFile(root + QStringLiteral("other/secret.txt"));
    const QString outside = QDir(root).filePath(QStringLiteral("../../outside.txt"));
    writeFile(outside);
    QDir().mkpath(root + QStringLiteral("own/sub"));
    // The link lies in the mail's own folder but leads to another one, so a check of the path text
    // alone would let it pass.
    QFile::link(root + QStringLiteral("other/secret.txt"), root + QStringLiteral("own/link.txt"));
    writeFile(root + QStringLiteral("own/sub/deep.txt"));

    // "id_own" and "own" both stand for the folder "own", so the "id_" in front is dropped. What
    // is left must be a plain folder name: "id_.." leaves ".." and "id_" leaves nothing, and both
    // are refused even though the stored file exists.
    const struct {
        QString id, stored;
        bool opens;
    } cases[] = {
        {"id_own", own, true},
        {"own", root + "own/sub/deep.txt", true},
        {"id_own", root + "other/secret.txt", false},  // another mail's folder
        {"id_own", root + "own/../other/secret.txt", false},  // climbs out
        {"id_own", root + "own/link.txt", false},  // a link to another folder
        {"id_own", outside, false},
        {"id_own", root + "own/missing.txt", false},
        {"id_own", root + "own", false},  // the folder itself
        {"id_own", "", false},
        {"id_..", root + "own/report.txt", false},  // no plain folder name
        {"id_", root + "own/report.txt", false},
    };
    for (const auto& c : cases) {
        auto mail = store().insert<CDMail>();
        mail->setId(c.id);
        auto attachment = store().insert<CDMailAttachment>();
        attachment->setStored_filename(c.stored);
        attachment->setMail(mail);
        // Both records are emptied for each case, so the counts below belong to this call alone.
        opened.urls.clear();
        alerts.clear();
        openAttachment(*attachment, recordAlert);
        if (c.opens) {
            ASSERT_EQ(opened.urls.size(), 1) << c.stored.toStdString();
            // The file is opened by its canonical path, with links and ".." resolved, so the
            // expected address is built the same way.
            EXPECT_EQ(opened.urls.first(), QUrl::fromLocalFile(QFileInfo(c.stored).canonicalFilePath()));
            EXPECT_TRUE(alerts.isEmpty());
        } else {
            EXPECT_TRUE(opened.urls.isEmpty()) << c.stored.toStdString();
            // A refusal must be told exactly once. The ASSERT also guards the first() calls after
            // it.
            ASSERT_EQ(alerts.size(), 1) << c.stored.toStdString();
            EXPECT_EQ(alerts.first().messageText, QStringLiteral("Attachment not found"));
            EXPECT_EQ(alerts.first().informativeText, QStringLiteral("An error occured"));
            EXPECT_EQ(alerts.first().buttons, QStringList{QStringLiteral("OK")});
        }
    }

    // From the list: a double click opens the selection, and nothing without one.
    auto mail = makeMail({}, {"report.txt"}, QStringLiteral("id_own"));
    // makeMail() sets only the display name, so the attachment is pointed at the file written
    // above.
    mail->mail_attachments().first()->setStored_filename(own);
    MailDetailView view(model(), mail, recordAlert);
    view.resize(700, 500);
    view.show();
    // The list needs its final layout before the place of a row can be asked for and clicked.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    opened.urls.clear();
    alerts.clear();
    // Nothing is selected yet, so the call does nothing, not even show an alert.
    view.openSelectedAttachment();
    EXPECT_TRUE(opened.urls.isEmpty());
    EXPECT_TRUE(alerts.isEmpty());
    auto* list = view.attachmentList();
    // The rectangle is in viewport coordinates, which is why the clicks go to the viewport and not
    // to the list.
    const QPoint centre = list->visualItemRect(list->item(0)).center();
    // A double click: its first click selects the row, the second opens it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
    EXPECT_TRUE(opened.urls.isEmpty());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
    // Exactly one opening: the single click before it opened nothing, and the double click must
    // not open the file twice.
    EXPECT_EQ(opened.urls.size(), 1) << list->currentRow();

    // The handler holds for the whole process and the recorder is local to this test.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

}  // namespace plix
