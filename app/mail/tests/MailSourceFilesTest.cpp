// The files of a mail taken over as a folder: read only when the folder and the file are the user's alone, and the
// parts of a stored mail found there when the store holds them empty.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "app/mail/PersistenceController.h"
#include "app/mail/MailModel.h"
#include "app/mail/MailSourceFiles.h"
#include "app/services/Mailservice.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

void write(const QString& path, const QByteArray& bytes, int mode = 0600) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    file.close();
    ::chmod(path.toLocal8Bit().constData(), mode);
}

// A mail folder as the companion leaves it: <root>/<key>/ 0700 with its source 0600.
QString makeMailFolder(const QString& root, const QString& key) {
    const QString folder = root + '/' + key;
    QDir().mkpath(folder);
    ::chmod(folder.toLocal8Bit().constData(), 0700);
    write(folder + "/message.eml", "Subject: big\r\n\r\nbody\r\n");
    return folder;
}

QByteArray fs(const QString& text) { return QFile::encodeName(text); }

TEST(MailSourceFiles, AreReadOnlyFromAFolderAndFilesOfTheUserAlone) {
    struct Case {
        const char* name;
        std::function<QString(const QString& root)> prepare;  // the folder named in the hand-over
        bool folderRefused = false, fileRefused = false, missing = false;
    };
    const QString outside = QString::fromStdString(plix::testing::makeTempDir("elsewhere"));
    const Case cases[] = {
        {"as the companion leaves it", [](const QString& root) { return makeMailFolder(root, "k1"); }},
        {"a folder others may read",
         [](const QString& root) {
             const QString folder = makeMailFolder(root, "k2");
             ::chmod(fs(folder).constData(), 0755);
             return folder;
         },
         true},
        {"a link to a good folder",
         [&](const QString& root) {
             const QString target = makeMailFolder(outside, "k3");
             ::symlink(fs(target).constData(), fs(root + "/k3").constData());
             return root + "/k3";
         },
         true},
        {"a folder deeper down",
         [](const QString& root) {
             QDir().mkpath(root + "/k4");
             return makeMailFolder(root + "/k4", "inner");
         },
         true},
        {"a folder outside the mail folder", [&](const QString&) { return makeMailFolder(outside, "k5"); }, true},
        {"a relative name",
         [](const QString& root) {
             makeMailFolder(root, "k6");
             return QStringLiteral("k6");
         },
         true},
        {"a source others may read",
         [](const QString& root) {
             const QString folder = makeMailFolder(root, "k7");
             ::chmod(fs(folder + "/message.eml").constData(), 0644);
             return folder;
         },
         false, true},
        {"a source that is a link",
         [&](const QString& root) {
             const QString folder = root + "/k8";
             QDir().mkpath(folder);
             ::chmod(fs(folder).constData(), 0700);
             write(outside + "/secret", "mine", 0600);
             ::symlink(fs(outside + "/secret").constData(), fs(folder + "/message.eml").constData());
             return folder;
         },
         false, true},
        {"a source with a second name",
         [&](const QString& root) {
             const QString folder = makeMailFolder(root, "k9");
             ::link(fs(folder + "/message.eml").constData(), fs(outside + "/second").constData());
             return folder;
         },
         false, true},
        {"a FIFO for a source",
         [](const QString& root) {
             const QString folder = root + "/k10";
             QDir().mkpath(folder);
             ::chmod(fs(folder).constData(), 0700);
             ::mkfifo(fs(folder + "/message.eml").constData(), 0600);
             return folder;
         },
         false, true},
        {"no source",
         [](const QString& root) {
             const QString folder = makeMailFolder(root, "k11");
             QFile::remove(folder + "/message.eml");
             return folder;
         },
         false, false, true},
    };
    for (const Case& c : cases) {
        const QString root = QString::fromStdString(plix::testing::makeTempDir("mail"));
        const QString folder = c.prepare(root);
        const auto checked = checkedMailFolder(folder, root);
        EXPECT_EQ(!checked, c.folderRefused) << c.name << ": " << (checked ? "" : checked.error().toStdString());
        if (!checked) continue;
        const auto bytes = readMailFolderFile(*checked, mailfiles::source);
        EXPECT_EQ(!bytes, c.fileRefused) << c.name << ": " << (bytes ? "" : bytes.error().toStdString());
        if (bytes) {
            EXPECT_EQ(!*bytes, c.missing) << c.name;
        }
        if (bytes && *bytes) {
            EXPECT_EQ(**bytes, "Subject: big\r\n\r\nbody\r\n") << c.name;
        }
        EXPECT_EQ(mailFolderFileSize(*checked, mailfiles::source).has_value(), !c.fileRefused) << c.name;
    }

    // A mail folder others may write in could have its folders swapped.
    const QString open = QString::fromStdString(plix::testing::makeTempDir("open"));
    const QString folder = makeMailFolder(open, "k");
    ::chmod(fs(open).constData(), 0777);
    EXPECT_FALSE(checkedMailFolder(folder, open));

    // Past the limit the file is refused rather than cut.
    const QString root = QString::fromStdString(plix::testing::makeTempDir("limit"));
    EXPECT_FALSE(readMailFolderFile(makeMailFolder(root, "k"), mailfiles::source, 4));
}

TEST(MailSourceFiles, AFolderOrFileOfAnotherAccountIsRefused) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root to give a file to another account";
    const QString root = QString::fromStdString(plix::testing::makeTempDir("mail"));
    const QString theirs = makeMailFolder(root, "theirs");
    ASSERT_EQ(::chown(fs(theirs).constData(), 65534, 65534), 0);
    EXPECT_FALSE(checkedMailFolder(theirs, root));

    const QString ours = makeMailFolder(root, "ours");
    ASSERT_EQ(::chown(fs(ours + "/message.eml").constData(), 65534, 65534), 0);
    ASSERT_TRUE(checkedMailFolder(ours, root));
    EXPECT_FALSE(readMailFolderFile(ours, mailfiles::source));
}

TEST(MailSourceFiles, AStoredMailsEmptyPartsAreReadFromItsFolder) {
    const QString folder = makeMailFolder(QDir(Mailservice::attachmentFolder()).canonicalPath(), "parts");
    write(folder + "/body.html", "<p>large</p>");
    auto& context = PersistenceController::shared().container.viewContext();
    auto mail = context.insert<CDMail>();
    mail->setHtml(QString());
    mail->setText(QStringLiteral("kept in the store"));
    mail->setSourceFolder(folder);
    EXPECT_EQ(mailPart(*mail, MailPart::html), "<p>large</p>");
    EXPECT_EQ(mailPart(*mail, MailPart::raw), "Subject: big\r\n\r\nbody\r\n");
    EXPECT_EQ(mailPart(*mail, MailPart::text), "kept in the store");
    EXPECT_EQ(mailPart(*mail, MailPart::textAsHtml), std::nullopt);

    // A folder that is no longer the user's alone gives nothing of its files.
    ::chmod(fs(folder).constData(), 0755);
    EXPECT_EQ(mailPart(*mail, MailPart::html).value_or(QString()), QString());
    context.rollback();
}

}  // namespace
}  // namespace plix
