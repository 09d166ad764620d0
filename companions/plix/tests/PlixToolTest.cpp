// The built tool in a private home: its command-line checks, the files it keeps in the site-tool folder, its
// answers to the project tool and the reload request to the application.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdlib>

#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "platform/scripting/ScriptingSocket.h"
#include "projecttool/src/new/php/EnvEdits.h"
#include "platform/net/ProxyRelay.h"
#include "tests/support/TempHome.h"
#include "tests/support/ToolRun.h"

#include "PlixBuildInfo.h"

using namespace plix;

namespace {

using plix::testing::ToolRun;

QString siteTool() { return TessikConfig::folder(); }
QString text(const QString& path) { return QString::fromStdString(plix::testing::readFile(path.toStdString())); }

// The folder is the child's working folder, from which the tool takes the site when a command
// names none: "link" run in .../blog makes the site "blog".
ToolRun tool(const QString& folder, const QStringList& arguments) {
    return plix::testing::runTool(QStringLiteral(PLIX_TOOL), arguments, {.folder = folder, .timeoutMs = 30000});
}

// Every entry below the site-tool folder with its content, to show that a refused command changed nothing.
QStringList snapshot() {
    QStringList all;
    // The System filter makes Qt list links whose target is gone, and Hidden adds dot files. Links
    // are not followed, so the projects behind them are not walked.
    QDirIterator it(siteTool(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // A file is recorded as "path=content" and a link to a folder as its path and target, so a
        // link pointed elsewhere shows as a change. A real folder has no target and adds its path
        // alone.
        all << path + (QFileInfo(path).isFile() ? "=" + text(path) : QFileInfo(path).symLinkTarget());
    }
    // The order in which a folder is read is not fixed, and two snapshots are compared as lists.
    all.sort();
    return all;
}

class PlixTool : public ::testing::Test {
protected:
    void SetUp() override {
        // The last part of the path is fixed because it becomes the site name: the tests rely on
        // "blog" and the host "blog.test".
        project = QString::fromStdString(plix::testing::makeTempDir("projects")) + "/blog";
        QDir().mkpath(project + "/public");
    }
    void TearDown() override {
        for (const QString& file : fakes) QFile::remove(file);
    }
    // Stand-in PHP binaries in the bin folder that print who they are, their folder and their arguments, and end
    // with the status the test gives; a version counts as installed with them.
    void fakePhp(const QString& digits) {
        const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
        // For "83" these are php83 and php83-fpm.
        for (const QString& name : {"php" + digits, "php" + digits + "-fpm"}) {
            // The script prints each argument in brackets on its own line, so the output shows
            // where one argument ends: "a b" as one argument is [a b], as two it is [a] and [b].
            // The exit status comes from FAKE_STATUS, or is 0 when that is unset.
            plix::testing::writeFile(
                (bin + name).toStdString(),
                "#!/bin/sh\necho \"php" + digits.toStdString() +
                    " in $PWD\"\nfor a in \"$@\"; do echo \"[$a]\"; done\nexit ${FAKE_STATUS:-0}\n");
            // The file has just been written as plain text, and it needs the execute permission to
            // be started.
            QFile::setPermissions(bin + name, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            fakes << bin + name;
        }
    }
    QString project;
    QStringList fakes;
};

}  // namespace

TEST_F(PlixTool, RefusedCommandLinesSayWhyOnOneLineAndChangeNothing) {
    // The site has to exist first, so that cases such as "isolate 9.9 --site=blog" are refused for
    // the version and not for an unknown site.
    ASSERT_EQ(tool(project, {"link"}).status, 0);
    const QStringList before = snapshot();
    struct Case {
        QStringList arguments;
        int status;
    };
    // Status 2 means the command line itself is malformed: an unknown command or option, a missing
    // or an extra argument. Status 1 means it was understood but the value is refused or cannot be
    // applied. So "link -x" gives 2, since -x is read as an option, and "link -- -x" gives 1,
    // since it is then a name that is not allowed.
    const QList<Case> cases{
        {{}, 2},
        {{"nosuch"}, 2},
        {{"link", "-x"}, 2},
        {{"link", "--", "-x"}, 1},
        {{"link", "--", "."}, 1},
        {{"link", "--", ".."}, 1},
        {{"link", "--", "a/b"}, 1},
        {{"link", "--", "a\nb"}, 1},
        {{"link", "--", QString("a") + QChar(1) + "b"}, 1},
        {{"link", "--", ""}, 1},
        {{"link", "a", "b"}, 2},
        {{"link", "--isolate=9.9", "--", "other"}, 1},
        {{"link", "--isolate=8.3", "--", "other"}, 1},  // not installed
        {{"isolate", "8.3", "--site=blog"}, 1},
        {{"link", "--isolate", "--", "other"}, 2},
        {{"unlink", "--", "nothere"}, 1},
        {{"secure", "--", "my blog"}, 1},
        {{"secure", "--", "../etc"}, 1},
        {{"secure", "--", "blog;"}, 1},
        {{"secure", "--", ".blog"}, 1},
        {{"isolate"}, 2},
        {{"isolate", "9.9", "--site=blog"}, 1},
        {{"isolate", "8.2;", "--site=blog"}, 1},
        {{"isolate", "8.2", "--site=../x"}, 1},
        {{"isolate", "8.2", "--site"}, 2},
        {{"unisolate", "--site=a\"b"}, 1},
        {{"isolate-node", "18; rm -rf ~"}, 1},
        {{"proxy", "minio", "http://127.0.0.1:9000;evil"}, 1},
        {{"proxy", "minio", "http://127.0.0.1:9000/$host"}, 1},
        {{"proxy", "minio", "ftp://127.0.0.1"}, 1},
        {{"proxy", "min io", "http://127.0.0.1:9000"}, 1},
        {{"paths", "extra"}, 2},
        {{"tld", "-x"}, 2},
    };
    for (const Case& c : cases) {
        const ToolRun run = tool(project, c.arguments);
        const QString shown = c.arguments.join(' ');
        EXPECT_EQ(run.status, c.status) << shown.toStdString() << ": " << run.err.toStdString();
        // Exactly one line break, also for the name that has one in it, so the message cannot pass
        // that name on unchanged.
        EXPECT_EQ(run.err.count('\n'), 1) << shown.toStdString() << ": " << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << shown.toStdString() << ": " << run.out.toStdString();
    }
    // A version the distribution's packages hold is Plix's to install; of any other the tool says it is not offered.
    const QString root = QString::fromStdString(plix::testing::makeTempDir("system-root"));
    // The tool inherits this variable and looks for the distribution's PHP below an empty folder,
    // so the answer does not depend on the machine that runs the test.
    qputenv("PLIX_SYSTEM_ROOT", QFile::encodeName(root));
    EXPECT_EQ(tool(project, {"isolate", "8.3", "--site=blog"}).err,
              "PHP 8.3 is not installed, and it is not offered by this system's packages.\n");
    // With the command-line binary and the FPM binary both in place, the same command gets the
    // other message.
    for (const QString& binary : {root + "/usr/bin/php8.3", root + "/usr/sbin/php-fpm8.3"}) {
        QDir().mkpath(QFileInfo(binary).path());
        plix::testing::writeFile(binary.toStdString(), "#!/bin/sh\n");
        QFile::setPermissions(binary, QFile::ReadOwner | QFile::ExeOwner);
    }
    EXPECT_EQ(tool(project, {"isolate", "8.3", "--site=blog"}).err,
              "PHP 8.3 is not installed; install it in Plix first.\n");
    // Unset before later commands run, which would otherwise keep looking in the temporary root.
    qunsetenv("PLIX_SYSTEM_ROOT");
    // Covers the runs with the changed system root as well as the table above.
    EXPECT_EQ(snapshot(), before);
    // The Node version file would be in the project, which the snapshot does not cover.
    EXPECT_FALSE(QFileInfo::exists(project + "/.nvmrc"));
}

TEST_F(PlixTool, LinkAndUnlinkNamesThatAreOneArgument) {
    const QString sites = siteTool() + "Sites/";
    ToolRun linked = tool(project, {"link"});
    ASSERT_EQ(linked.status, 0) << linked.err.toStdString();
    // Without a name the link is called after the folder and leads to its full path.
    EXPECT_EQ(QFileInfo(sites + "blog").symLinkTarget(), project);
    // A name with a space and one starting with a dot after "--" are names, not options or paths.
    ASSERT_EQ(tool(project, {"link", "--", "my blog"}).status, 0);
    ASSERT_EQ(tool(project, {"link", "--", "sorvan-dashboard.plix.test"}).status, 0);
    EXPECT_EQ(QFileInfo(sites + "my blog").symLinkTarget(), project);
    // Linking the name again points it at the new folder in one step.
    const QString other = QString::fromStdString(plix::testing::makeTempDir("other"));
    // Run from another folder, because the working folder is what a link leads to.
    ASSERT_EQ(tool(other, {"link", "--", "my blog"}).status, 0);
    EXPECT_EQ(QFileInfo(sites + "my blog").symLinkTarget(), other);

    EXPECT_EQ(tool(project, {"unlink", "--", "my blog"}).status, 0);
    // Without a name, unlink finds the link that leads to the current folder.
    ToolRun unlinked = tool(project, {"unlink"});
    EXPECT_EQ(unlinked.status, 0) << unlinked.err.toStdString();
    EXPECT_TRUE(unlinked.out.contains("[")) << unlinked.out.toStdString();
    ASSERT_EQ(tool(project, {"unlink", "--", "sorvan-dashboard.plix.test"}).status, 0);
    // The System filter counts dangling links too, so an empty list means that no link of any kind
    // is left.
    EXPECT_TRUE(QDir(sites).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden).isEmpty());

    // In a terminal opened in a site's link (PWD naming the link, as the shell keeps it), the link made is an
    // alias of the real folder, as "cd -P" names it, and unlink finds it there too.
    ASSERT_EQ(tool(project, {"link"}).status, 0);
    QProcessEnvironment inLink = QProcessEnvironment::systemEnvironment();
    // The child's working folder resolves to the real project, as the system reports it; only PWD
    // still names the link. Setting it by hand reproduces what a shell does after "cd" into the
    // link.
    inLink.insert("PWD", sites + "blog");
    const auto inTheLink = [&](const QStringList& arguments) {
        return plix::testing::runTool(QStringLiteral(PLIX_TOOL), arguments,
                                      {.folder = sites + "blog", .environment = inLink, .timeoutMs = 30000});
    };
    ToolRun second = inTheLink({"link", "second"});
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    // The target is the project and not Sites/blog. A link to the link would dangle as soon as
    // "blog" is unlinked, which happens below.
    EXPECT_EQ(QFileInfo(sites + "second").symLinkTarget(), project);
    EXPECT_EQ(inTheLink({"unlink", "--", "second"}).status, 0);
    // Without a name the tool has to find "blog" from inside the very link it is about to remove.
    EXPECT_EQ(inTheLink({"unlink"}).status, 0);
    EXPECT_FALSE(QFileInfo(sites + "blog").isSymLink());

    // A real folder of that name in Sites/ is never replaced.
    QDir().mkpath(sites + "kept");
    ToolRun refused = tool(project, {"link", "--", "kept"});
    EXPECT_EQ(refused.status, 1);
    // Both checks are needed, since isDir() is also true for a link that leads to a folder.
    EXPECT_TRUE(QFileInfo(sites + "kept").isDir() && !QFileInfo(sites + "kept").isSymLink());
}

namespace {

// The leaf verifies against the authority for the host and its sub-domains, and not for another host.
bool verifies(const QString& caPath, const QString& leafPath, const char* host) {
    // Gives a null pointer when the file is missing or is not a PEM certificate. The caller owns
    // the result.
    auto load = [](const QString& path) {
        BIO* bio = BIO_new_file(QFile::encodeName(path).constData(), "r");
        X509* certificate = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        return certificate;
    };
    X509* ca = load(caPath);
    X509* leaf = load(leafPath);
    X509_STORE* store = X509_STORE_new();
    // The store holds this one authority and nothing of the system's, so no other trusted
    // certificate can make the check succeed. It takes its own reference, so the certificate is
    // still freed below.
    X509_STORE_add_cert(store, ca);
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, leaf, nullptr);
    // With the host set, one call checks both the chain and the name. The parameters belong to the
    // context and are not freed here; length 0 means the host ends at its null character.
    X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(context), host, 0);
    // Compared with 1 because failure can be 0 or a negative number, and a negative one would
    // count as true.
    const bool ok = X509_verify_cert(context) == 1;
    // The context goes first, since it still points to the store and the leaf.
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    X509_free(ca);
    X509_free(leaf);
    return ok;
}

}  // namespace

TEST_F(PlixTool, SecureMakesTheAuthorityOnceAndACertificatePerHost) {
    ToolRun secured = tool(project, {"link", "--secure", "--", "blog"});
    ASSERT_EQ(secured.status, 0) << secured.err.toStdString();
    // A new authority has to be trusted by the system, so the output names the command for it. No
    // application listens in this test, hence the note about Plix not running.
    EXPECT_TRUE(secured.out.contains("update-ca-certificates")) << secured.out.toStdString();
    EXPECT_TRUE(secured.out.contains("Plix is not running")) << secured.out.toStdString();
    const QString ca = siteTool() + "CA/PlixCA.crt";
    const QString leaf = siteTool() + "Certificates/blog.test.crt";
    // With certutil installed the authority is in the user's NSS database, where the desktop's browsers look.
    if (!QStandardPaths::findExecutable("certutil").isEmpty()) {
        QProcess list;
        // Asking for a certificate by nickname ends with a non-zero status when the database has
        // none of that name.
        list.start("certutil",
                   {"-d", "sql:" + QDir::homePath() + "/.pki/nssdb", "-L", "-n", "Plix Local Certificate Authority"});
        ASSERT_TRUE(list.waitForFinished());
        EXPECT_EQ(list.exitCode(), 0) << list.readAll().toStdString();
        EXPECT_TRUE(secured.out.contains("was added to")) << secured.out.toStdString();
    }
    EXPECT_TRUE(verifies(ca, leaf, "blog.test"));
    EXPECT_TRUE(verifies(ca, leaf, "www.blog.test"));
    EXPECT_FALSE(verifies(ca, leaf, "other.test"));
    // Qt reports the rights of the owner and those of the current user as separate flags, so both
    // are masked out. Any bit that remains would be an execute right or access for the group or
    // others.
    for (const QString& key : {siteTool() + "CA/PlixCA.key", siteTool() + "Certificates/blog.test.key"})
        EXPECT_EQ(
            QFileInfo(key).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
            0)
            << key.toStdString();
    EXPECT_EQ(securedSiteNames("test"), QStringList{"blog"});
    const QString nginx = text(siteTool() + "Nginx/blog.test");
    EXPECT_TRUE(nginx.contains("listen 127.0.0.1:443 ssl http2;")) << nginx.toStdString();
    EXPECT_TRUE(nginx.contains("return 302 https://$host$request_uri;"));
    EXPECT_TRUE(nginx.contains("ssl_certificate_key \"" + siteTool() + "Certificates/blog.test.key\";"));

    // The authority is reused: a second site's certificate comes from the same one, which says nothing new.
    const QString caBefore = text(ca);
    ToolRun second = tool(project, {"secure", "--", "shop"});
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    EXPECT_FALSE(second.out.contains("update-ca-certificates"));
    EXPECT_EQ(text(ca), caBefore);
    EXPECT_TRUE(verifies(ca, siteTool() + "Certificates/shop.test.crt", "shop.test"));

    ASSERT_EQ(tool(project, {"unsecure", "--", "shop"}).status, 0);
    ASSERT_EQ(tool(project, {"unsecure"}).status, 0);  // the current folder's site: blog
    EXPECT_TRUE(securedSiteNames("test").isEmpty());
    // A site that is neither secured nor isolated needs no nginx file, so unsecuring removes the
    // file and not just its TLS part.
    EXPECT_TRUE(QDir(siteTool() + "Nginx").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_TRUE(
        QDir(siteTool() + "Certificates").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

namespace {

// The result of one run of the openssl program; the status is -1 if it did not end normally.
struct OpensslRun {
    int status = -1;
    QString output;
};

OpensslRun openssl(const QStringList& arguments) {
    QProcess process;
    // Merged because openssl may put the reason for a failure on either stream, and the tests
    // search for it in one text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start("openssl", arguments);
    EXPECT_TRUE(process.waitForFinished(30000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// A leaf for the subject alternative names, signed with the authority's key as anyone holding it could.
QString leafSignedBy(const QString& caFolder, const QString& names) {
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("leaf"));
    // Makes a fresh P-256 key and a signing request that carries the wanted names, for example
    // "DNS:shop.test,DNS:*.shop.test".
    const OpensslRun request = openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                        "-keyout", folder + "/leaf.key", "-subj", "/CN=leaf", "-addext",
                                        "subjectAltName=" + names, "-out", folder + "/leaf.csr"});
    EXPECT_EQ(request.status, 0) << request.output.toStdString();
    // Signs with the authority's key directly and so goes round the name checks of the tool; only
    // the authority's own limits are left to refuse the result. The copy option matters: without
    // it the names stay in the request and the leaf has none.
    const OpensslRun sign = openssl({"x509", "-req", "-in", folder + "/leaf.csr", "-CA", caFolder + "/PlixCA.crt",
                                     "-CAkey", caFolder + "/PlixCA.key", "-set_serial", "7", "-days", "2",
                                     "-copy_extensions", "copyall", "-out", folder + "/leaf.crt"});
    EXPECT_EQ(sign.status, 0) << sign.output.toStdString();
    return folder + "/leaf.crt";
}

// Checks the chain and the limits of the authority but compares no host name, unlike verifies().
// The status is 0 only when the leaf is accepted.
OpensslRun verify(const QString& caFolder, const QString& leaf) {
    return openssl({"verify", "-CAfile", caFolder + "/PlixCA.crt", leaf});
}

// An authority as the tool made it before it carried name constraints.
void makeUnconstrainedAuthority(const QString& caFolder) {
    QDir().mkpath(caFolder);
    // The subject is the name under which the tool's authority is known, and it may sign leaves
    // but no further authority. What it lacks is the name constraints extension.
    const OpensslRun made =
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                 caFolder + "/PlixCA.key", "-subj", "/O=Plix/CN=Plix Local Certificate Authority", "-days", "30",
                 "-addext", "basicConstraints=critical,CA:TRUE,pathlen:0", "-addext",
                 "keyUsage=critical,keyCertSign,cRLSign", "-out", caFolder + "/PlixCA.crt"});
    // ASSERT needs a function that returns nothing, and it leaves this helper only: the calling
    // test goes on after a failure.
    ASSERT_EQ(made.status, 0) << made.output.toStdString();
}

}  // namespace

// Trusted system-wide, the authority must not be able to vouch for any site beyond the local domain, even with
// its key in other hands.
TEST_F(PlixTool, TheAuthorityVouchesOnlyForTheLocalDomainLocalhostAndLoopback) {
    ASSERT_EQ(tool(project, {"secure", "--", "blog"}).status, 0);
    const QString ca = siteTool() + "CA";
    // "Critical" is part of the check because a program that does not understand a critical
    // extension has to reject the certificate instead of ignoring the limit.
    const OpensslRun shown = openssl({"x509", "-in", ca + "/PlixCA.crt", "-noout", "-ext", "nameConstraints"});
    EXPECT_TRUE(shown.output.contains("X509v3 Name Constraints: critical")) << shown.output.toStdString();
    EXPECT_EQ(verify(ca, siteTool() + "Certificates/blog.test.crt").status, 0);
    struct Case {
        QString names;
        bool trusted;
    };
    // A name is allowed by whole labels from its end: shop.test lies below "test", while nottest
    // merely ends in the same letters and test.com has the label in the wrong place. One name
    // outside the limit spoils the certificate, as shop.test together with bank.example shows. Of
    // the addresses only loopback passes, and ::2 is the direct neighbour of the IPv6 one.
    for (const Case& c :
         {Case{"DNS:shop.test,DNS:*.shop.test", true}, Case{"DNS:localhost", true}, Case{"IP:127.0.0.1", true},
          Case{"DNS:example.com", false}, Case{"DNS:shop.test,DNS:bank.example", false}, Case{"DNS:test.com", false},
          Case{"DNS:nottest", false}, Case{"IP:93.184.216.34", false}, Case{"IP:::2", false}}) {
        const OpensslRun run = verify(ca, leafSignedBy(ca, c.names));
        EXPECT_EQ(run.status == 0, c.trusted) << c.names.toStdString() << ": " << run.output.toStdString();
        if (!c.trusted) {
            // The reason is checked too, since a leaf that was badly made would also fail to
            // verify and would prove nothing about the limits.
            EXPECT_TRUE(run.output.contains("subtree violation"))
                << c.names.toStdString() << ": " << run.output.toStdString();
        }
    }
}

TEST_F(PlixTool, AnAuthorityWithoutNameConstraintsIsMadeAgainOnlyWhenNoSiteDependsOnIt) {
    const QString ca = siteTool() + "CA";
    // Nothing signed by it: made again, and the user is told to trust the new one.
    makeUnconstrainedAuthority(ca);
    const QString unconstrained = text(ca + "/PlixCA.crt");
    ToolRun replaced = tool(project, {"secure", "--", "blog"});
    ASSERT_EQ(replaced.status, 0) << replaced.err.toStdString();
    EXPECT_TRUE(replaced.out.contains("was made again, limited to .test and localhost")) << replaced.out.toStdString();
    EXPECT_TRUE(replaced.out.contains("update-ca-certificates")) << replaced.out.toStdString();
    EXPECT_NE(text(ca + "/PlixCA.crt"), unconstrained);
    EXPECT_EQ(verify(ca, siteTool() + "Certificates/blog.test.crt").status, 0);
    // The new authority has a new key, so this leaf is signed with it and is refused for its name.
    EXPECT_NE(verify(ca, leafSignedBy(ca, "DNS:example.com")).status, 0);
    // Removes the only certificate that depends on the authority, so the second half starts
    // without one and can set up its own.
    ASSERT_EQ(tool(project, {"unsecure", "--", "blog"}).status, 0);

    // A site certificate signed by it: kept, so that the site stays trusted, and the user is told why.
    makeUnconstrainedAuthority(ca);
    const QString kept = text(ca + "/PlixCA.crt");
    // Stands for a site secured while the old authority was in use. The file name, host plus
    // ".crt", is where the tool keeps a site's certificate.
    const QString shop = leafSignedBy(ca, "DNS:shop.test");
    ASSERT_TRUE(QFile::copy(shop, siteTool() + "Certificates/shop.test.crt"));
    ToolRun notice = tool(project, {"secure", "--", "blog"});
    ASSERT_EQ(notice.status, 0) << notice.err.toStdString();
    EXPECT_TRUE(notice.out.contains("does not limit itself to .test and localhost")) << notice.out.toStdString();
    EXPECT_TRUE(notice.out.contains("It was kept, because a site certificate depends on it"))
        << notice.out.toStdString();
    // An authority that was kept needs no new step from the user, so the command for trusting one
    // must not appear.
    EXPECT_FALSE(notice.out.contains("update-ca-certificates"));
    EXPECT_EQ(text(ca + "/PlixCA.crt"), kept);
    // Replacing the authority would have broken shop.test, whose certificate only the old key can
    // vouch for. The new certificate for blog.test comes from that same authority.
    EXPECT_EQ(verify(ca, siteTool() + "Certificates/shop.test.crt").status, 0);
    EXPECT_EQ(verify(ca, siteTool() + "Certificates/blog.test.crt").status, 0);
}

// Five processes start while there may be no authority yet. If two of them each made one, the
// later file would replace the earlier, and the certificates signed by the lost one would no
// longer verify.
TEST_F(PlixTool, SecuresRunAtOnceShareOneAuthority) {
    // Held by pointer, since a QProcess can be neither copied nor moved into a vector.
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const char* name : {"one", "two", "three", "four", "five"}) {
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->setWorkingDirectory(project);
        runs.back()->start(QStringLiteral(PLIX_TOOL), {"secure", "--", name});
    }
    // All runs have to end before the certificates are checked, as the authority on disk is final
    // only then.
    for (auto& run : runs) {
        ASSERT_TRUE(run->waitForFinished(30000));
        EXPECT_EQ(run->exitCode(), 0) << run->readAllStandardError().toStdString();
    }
    for (const char* name : {"one", "two", "three", "four", "five"}) {
        const std::string host = std::string(name) + ".test";
        EXPECT_TRUE(verifies(siteTool() + "CA/PlixCA.crt",
                             siteTool() + "Certificates/" + QString::fromStdString(host) + ".crt", host.c_str()))
            << host;
    }
}

TEST_F(PlixTool, IsolationMarkerIsWhatTheApplicationReads) {
    const QString nginxFolder = siteTool() + "Nginx/";
    // The site router is the one the application's default server names.
    QDir().mkpath(Paths::shared().baseDir + "/config/nginx");
    // The tool has to take the path of the router from this file: the same /opt/plix/server.php is
    // expected in the rewrite rule below.
    plix::testing::writeFile((Paths::shared().baseDir + "/config/nginx/plix.conf").toStdString(),
                             "server {\n    fastcgi_param SCRIPT_FILENAME \"/opt/plix/server.php\";\n}\n");
    for (const char* digits : {"81", "74", "84", "82"}) fakePhp(digits);
    for (auto [given, digits] : {std::pair{"8.1", "81"}, std::pair{"php@7.4", "74"}, std::pair{"php8.4", "84"}}) {
        ToolRun run = tool(project, {"isolate", given, "--site=blog"});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_EQ(isolatedPhpVersion("blog.test", nginxFolder), QString(digits)) << given;
    }
    const QString file = text(nginxFolder + "blog.test");
    // The marker has to be the first line, and it keeps the dotted version although the reader
    // returns the digits alone.
    EXPECT_TRUE(file.startsWith("# ISOLATED_PHP_VERSION=8.4\n")) << file.toStdString();
    // Each version has a socket of its own, and for 8.4 it is plix84.sock.
    EXPECT_TRUE(file.contains("fastcgi_pass \"unix:" + Paths::shared().baseDir + "/plix84.sock\";"));
    EXPECT_FALSE(file.contains("ssl"));
    EXPECT_TRUE(file.contains("rewrite ^ \"/opt/plix/server.php\" last;")) << file.toStdString();

    // Securing keeps the isolation; unisolating keeps the TLS server with the global pool.
    ASSERT_EQ(tool(project, {"secure", "--", "blog"}).status, 0);
    // The certificate and the PHP version share one nginx file, so a command that changes one must
    // carry the other over.
    EXPECT_EQ(isolatedPhpVersion("blog.test", nginxFolder), QStringLiteral("84"));
    ASSERT_EQ(tool(project, {"unisolate", "--site=blog"}).status, 0);
    EXPECT_FALSE(isolatedPhpVersion("blog.test", nginxFolder));
    // A variable instead of a fixed socket, so the site follows the global version from here on.
    EXPECT_TRUE(text(nginxFolder + "blog.test").contains("fastcgi_pass $plix_sock;"));
    ASSERT_EQ(tool(project, {"unsecure", "--", "blog"}).status, 0);
    // With neither TLS nor isolation left there is nothing to say about the site, and the file
    // goes.
    EXPECT_FALSE(QFileInfo::exists(nginxFolder + "blog.test"));

    // A link can be secured and isolated at once; an empty "--isolate=" keeps the global version, and a silent
    // unsecure prints nothing.
    ToolRun both = tool(project, {"link", "shop", "--secure", "--isolate=8.2"});
    ASSERT_EQ(both.status, 0) << both.err.toStdString();
    EXPECT_EQ(isolatedPhpVersion("shop.test", nginxFolder), QStringLiteral("82"));
    EXPECT_TRUE(text(nginxFolder + "shop.test").contains("ssl")) << text(nginxFolder + "shop.test").toStdString();
    ToolRun quiet = tool(project, {"unsecure", "shop", "--silent"});
    ASSERT_EQ(quiet.status, 0) << quiet.err.toStdString();
    EXPECT_FALSE(quiet.out.contains("site")) << quiet.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(siteTool() + "Certificates/shop.test.crt"));
    // The equals sign makes the difference: "--isolate=" is an empty value and accepted, while
    // "--isolate" without it is a malformed command line.
    ASSERT_EQ(tool(project, {"link", "plain", "--isolate="}).status, 0);
    EXPECT_FALSE(QFileInfo::exists(nginxFolder + "plain.test"));

    // A folder with capitals is its lower-case host's, whose files these are: the names the web server serves.
    ToolRun camel = tool(project, {"isolate", "8.2", "--site=MyApp"});
    ASSERT_EQ(camel.status, 0) << camel.err.toStdString();
    EXPECT_TRUE(camel.out.contains("[myapp.test]")) << camel.out.toStdString();
    EXPECT_EQ(isolatedPhpVersion("myapp.test", nginxFolder), QStringLiteral("82"));
    EXPECT_FALSE(QFileInfo::exists(nginxFolder + "MyApp.test"));
    // A third spelling, in capitals only, still reaches the file of myapp.test.
    ASSERT_EQ(tool(project, {"unisolate", "--site=MYAPP"}).status, 0);
    EXPECT_FALSE(QFileInfo::exists(nginxFolder + "myapp.test"));
    // The name already ends in .test, which is not added a second time, and the short form in
    // lower case removes the same host.
    ASSERT_EQ(tool(project, {"proxy", "CamelProxy.test", "http://127.0.0.1:9011"}).status, 0);
    EXPECT_TRUE(QFileInfo::exists(nginxFolder + "camelproxy.test"));
    ASSERT_EQ(tool(project, {"unproxy", "camelproxy"}).status, 0);
    EXPECT_FALSE(QFileInfo::exists(nginxFolder + "camelproxy.test"));

    ASSERT_EQ(tool(project, {"isolate-node", "v18.19.0"}).status, 0);
    // The version is written as given, with a line break after it, into the current project and
    // not into the site-tool folder.
    EXPECT_EQ(text(project + "/.nvmrc"), "v18.19.0\n");
    ASSERT_EQ(tool(project, {"unisolate-node"}).status, 0);
    EXPECT_FALSE(QFileInfo::exists(project + "/.nvmrc"));
}

TEST_F(PlixTool, PhpAndComposerRunTheSitesVersionWithTheArgumentsAsGiven) {
    const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
    ToolRun missing = tool(project, {"php", "-v"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.startsWith("PHP 8.5 is not installed")) << missing.err.toStdString();

    fakePhp("85");
    fakePhp("83");
    // Options and shell characters reach PHP as they are, one argument each.
    ToolRun global = tool(project, {"php", "tolvane", "key:generate", "--ansi", "it's $(id)"});
    ASSERT_EQ(global.status, 0) << global.err.toStdString();
    // The brackets show that "it's $(id)" arrived as one argument and that no shell has expanded
    // it. The folder is compared in its canonical form.
    EXPECT_EQ(global.out,
              "php85 in " + QDir(project).canonicalPath() + "\n[tolvane]\n[key:generate]\n[--ansi]\n[it's $(id)]\n");

    // The isolated version wins over the global one; the exit status is passed on.
    ASSERT_EQ(tool(project, {"isolate", "8.3", "--site=blog"}).status, 0);
    ::setenv("FAKE_STATUS", "7", 1);
    ToolRun isolated = tool(project, {"composer", "install", "--no-interaction"});
    ::unsetenv("FAKE_STATUS");
    // Status 1 and not the 7 from the environment: the missing archive is noticed before PHP is
    // started.
    EXPECT_EQ(isolated.status, 1);
    EXPECT_EQ(isolated.err, "Composer is not installed in " + bin + ".\n");
    plix::testing::writeFile((bin + "composer").toStdString(), "<?php // the archive\n");
    ::setenv("FAKE_STATUS", "7", 1);
    isolated = tool(project, {"composer", "install", "--no-interaction"});
    ::unsetenv("FAKE_STATUS");
    EXPECT_EQ(isolated.status, 7);
    EXPECT_TRUE(isolated.out.startsWith("php83 in ")) << isolated.out.toStdString();
    // Composer is a PHP archive, so its path is the first argument for PHP and the user's
    // arguments follow it in their order.
    EXPECT_TRUE(isolated.out.endsWith("\n[" + bin + "composer]\n[install]\n[--no-interaction]\n"))
        << isolated.out.toStdString();
    ASSERT_EQ(tool(project, {"unisolate", "--site=blog"}).status, 0);
}

TEST_F(PlixTool, ProxyHostsForwardToALocalAddress) {
    ToolRun plain = tool(project, {"proxy", "minio", "http://127.0.0.1:9000"});
    ASSERT_EQ(plain.status, 0) << plain.err.toStdString();
    const QString file = text(siteTool() + "Nginx/minio.test");
    // The first line keeps the target as typed, since the rest of the file speaks of the relay's
    // socket instead.
    EXPECT_TRUE(file.startsWith("# PROXY_TARGET=http://127.0.0.1:9000\n")) << file.toStdString();
    // nginx reaches the target only through the application's relay, in a folder of the user's only.
    const QString relays =
        QString::fromStdString(platform::net::proxyRelayFolder(Paths::shared().baseDir.toStdString()));
    // The path is computed with the application's own function, so the socket nginx connects to is
    // the one the relay would listen on.
    const QString socket =
        QString::fromStdString(platform::net::proxyRelaySocketPath(relays.toStdString(), "minio.test"));
    EXPECT_TRUE(file.contains("proxy_pass \"http://unix:" + socket + "\";")) << file.toStdString();
    // The address may appear in the marker and in the error text, but not at the end of a quoted
    // nginx value, which is how a direct proxy_pass would look.
    EXPECT_FALSE(file.contains("127.0.0.1:9000\";"));
    EXPECT_TRUE(file.contains("return 502 \"The server at http://127.0.0.1:9000 is not running.\\n\";"));
    struct stat folder {};
    ASSERT_EQ(::stat(qPrintable(relays), &folder), 0);
    // The mask drops the file type and leaves the permission bits. With 0700 no other user can
    // enter the folder and reach the sockets in it.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_FALSE(file.contains("ssl"));
    // An IPv6 address in brackets, a port and a path. The relay's socket replaces address and port
    // only: the https scheme stays in front, and /v1/ follows the socket after a colon.
    ASSERT_EQ(tool(project, {"proxy", "api", "https://[::1]:8443/v1/"}).status, 0);
    EXPECT_TRUE(
        text(siteTool() + "Nginx/api.test")
            .contains("proxy_pass \"https://unix:" +
                      QString::fromStdString(platform::net::proxyRelaySocketPath(relays.toStdString(), "api.test")) +
                      ":/v1/\";"));
    ASSERT_EQ(tool(project, {"unproxy", "api"}).status, 0);
    // A host that already ends in the domain is kept; --secure adds its certificate and the TLS server.
    ASSERT_EQ(tool(project, {"proxy", "minio.plix.test", "http://127.0.0.1:9001", "--secure"}).status, 0);
    EXPECT_TRUE(text(siteTool() + "Nginx/minio.plix.test").contains("listen 127.0.0.1:443 ssl http2;"));
    // The host is minio.plix.test and not minio.plix.test.test, and the certificate is filed under
    // that same name.
    EXPECT_TRUE(QFileInfo::exists(siteTool() + "Certificates/minio.plix.test.crt"));
    ASSERT_EQ(tool(project, {"unproxy", "minio.plix.test"}).status, 0);
    ASSERT_EQ(tool(project, {"unproxy", "minio"}).status, 0);
    EXPECT_TRUE(QDir(siteTool() + "Nginx").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_TRUE(
        QDir(siteTool() + "Certificates").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST_F(PlixTool, WhichAndSiteInformationDescribeTheFolder) {
    // A driver file in the project itself is enough to be named, even without any page to serve.
    plix::testing::writeFile((project + "/LocalTessikDriver.php").toStdString(), "<?php\n");
    ToolRun which = tool(project, {"which"});
    EXPECT_EQ(which.status, 0);
    EXPECT_EQ(which.out, "This site is served by [LocalTessikDriver].\n");
    // Removed so that the next answers come from the drivers that recognise a folder by its
    // contents.
    QFile::remove(project + "/LocalTessikDriver.php");
    // A folder the router cannot answer has no driver; one whose only entry is public/index.php is a plain site.
    ToolRun none = tool(project, {"which"});
    EXPECT_NE(none.status, 0) << none.out.toStdString();
    EXPECT_TRUE(none.err.contains("No driver serves the site")) << none.err.toStdString();
    plix::testing::writeFile((project + "/public/index.php").toStdString(), "<?php\n");
    EXPECT_EQ(tool(project, {"which"}).out, "This site is served by [Tessik\\Drivers\\BasicWithPublicTessikDriver].\n");
    plix::testing::writeFile((project + "/tolvane").toStdString(), "");
    // The folder still has public/index.php, so this also shows that the more specific driver is
    // tried before the plain one.
    EXPECT_EQ(tool(project, {"which"}).out, "This site is served by [Tessik\\Drivers\\QuandorTessikDriver].\n");

    ASSERT_EQ(tool(project, {"link", "--secure", "--", "shop"}).status, 0);
    // The slash at the end of the path must not matter: the site is still found, and the path in
    // the answer has none.
    ToolRun info = tool(project, {"site-information", project + "/"});
    ASSERT_EQ(info.status, 0) << info.err.toStdString();
    auto json = nlohmann::ordered_json::parse(info.out.toStdString());
    // The name is that of the link, not of the folder, which is called "blog".
    EXPECT_EQ(json["name"], "shop");
    EXPECT_EQ(json["host"], "shop.test");
    EXPECT_EQ(json["url"], "https://shop.test");
    EXPECT_EQ(json["path"], project.toStdString());
    EXPECT_EQ(json["secured"], true);
    // Given here without the namespace that "which" prints.
    EXPECT_EQ(json["driver"], "QuandorTessikDriver");
    fakePhp("81");
    ASSERT_EQ(tool(project, {"isolate", "8.1", "--site=shop"}).status, 0);
    // No path is given this time, so the tool describes the folder it was started in.
    EXPECT_EQ(nlohmann::ordered_json::parse(tool(project, {"site-information"}).out.toStdString())["phpVersion"],
              "8.1");
}

TEST_F(PlixTool, PathsAndTldAreWhatTheProjectToolReads) {
    // The values without a settings file: no parked folder and the domain "test".
    EXPECT_EQ(tool(project, {"paths", "-v"}).out, "[]\n");
    EXPECT_EQ(tool(project, {"tld", "-v"}).out, "test\n");
    // "127.0.0" under the domain "1" is a host every resolver answers.
    const QString sites = QString::fromStdString(plix::testing::makeTempDir("Sites"));
    plix::testing::writeFile(
        (siteTool() + "config.json").toStdString(),
        ("{\"tld\":\"1\",\"loopback\":\"127.0.0.1\",\"paths\":[\"/elsewhere/\",\"" + sites + "/\"],\"kept\":true}")
            .toStdString());
    // The paths come back on one line, in their order, with the closing slashes kept and no slash
    // escaped.
    EXPECT_EQ(tool(project, {"paths", "-v"}).out.toStdString(), "[\"/elsewhere/\",\"" + sites.toStdString() + "/\"]\n");

    const QString bin = QString::fromStdString(plix::testing::makeTempDir("bin"));
    // The project tool finds "plix" by searching PATH, so the built binary is linked under that
    // name in a folder put first.
    ASSERT_TRUE(QFile::link(QStringLiteral(PLIX_TOOL), bin + "/plix"));
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // the setenv below.
    const std::string savedPath = std::getenv("PATH");
    ::setenv("PATH", (bin + ":/usr/bin:/bin").toLocal8Bit().constData(), 1);
    // The folder lies directly in a path from the settings, so it is served, and name and domain
    // join to 127.0.0.1. The project lies in neither of the two paths and is not.
    auto served = quandor::newapp::php::application_url("127.0.0", (sites + "/127.0.0").toStdString());
    auto elsewhere = quandor::newapp::php::application_url("blog", (project).toStdString());
    ::setenv("PATH", savedPath.c_str(), 1);
    EXPECT_TRUE(served.served);
    EXPECT_EQ(served.url, "http://127.0.0.1");
    EXPECT_FALSE(elsewhere.served);
    // The settings file still has the key that the tool does not know.
    EXPECT_TRUE(text(siteTool() + "config.json").contains("\"kept\":true"));
}

// The database clients, OpenSSL and the settings-file libraries are opened by the commands that use them, when
// they first do: reading commands never map them (the loader's own trace names each library it opens).
TEST_F(PlixTool, ReadingCommandsOpenNoLibraryThatOnlyOtherCommandsUse) {
    for (const QStringList& arguments : {QStringList{"tld", "-v"}, QStringList{"paths", "-v"}, QStringList{"--help"}}) {
        QProcess process;
        process.setWorkingDirectory(project);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Makes the loader of glibc report the files it opens on standard error, which is why the
        // trace is read from there.
        environment.insert("LD_DEBUG", "files");
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(PLIX_TOOL), arguments);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0) << arguments.join(' ').toStdString();
        const QString trace = QString::fromUtf8(process.readAllStandardError());
        // Shows that the trace is there at all; without it the missing names below would prove
        // nothing.
        EXPECT_TRUE(trace.contains("file=libc.so")) << trace.toStdString();
        for (const char* library : {"file=libmariadb", "file=libpq", "file=libcrypto", "file=libplist", "file=libyaml"})
            EXPECT_FALSE(trace.contains(library)) << arguments.join(' ').toStdString() << " opened " << library;
    }
}

TEST_F(PlixTool, HelpInEachSpellingPrintsEveryCommandsUsage) {
    for (const char* spelling : {"--help", "-h", "help"}) {
        ToolRun help = tool(project, {spelling});
        EXPECT_EQ(help.status, 0) << spelling;
        // Asked for, the help goes to standard output and counts as success, so it can be piped.
        EXPECT_TRUE(help.err.isEmpty()) << help.err.toStdString();
        EXPECT_TRUE(help.out.startsWith("Usage: plix <command> [arguments]\n")) << help.out.toStdString();
        for (const char* usage : {"  link [--secure] [--isolate=<php-version>] [--] [name]\n", "  unlink [--] [name]\n",
                                  "  paths [-v]\n", "  db:use [--json] [--create] [--] <name> [path]\n"})
            EXPECT_TRUE(help.out.contains(usage)) << spelling << ": " << usage;
    }
    for (const char* spelling : {"--version", "-V"}) {
        ToolRun version = tool(project, {spelling});
        EXPECT_EQ(version.status, 0) << spelling;
        // The literals around PLIX_VERSION join at compile time, so the expected text follows the
        // version of the build.
        EXPECT_EQ(version.out, "Plix " PLIX_VERSION "\n") << spelling;
    }
    // Without a command it is still an error, on standard error.
    ToolRun none = tool(project, {});
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(none.err.startsWith("Usage: plix <command>"));
}

TEST_F(PlixTool, ChangesAskTheRunningApplicationToReloadTheWebServerAndLinksItsSites) {
    // The tool inherits the same variable and so arrives at the same socket path as the server
    // made here.
    const std::string runtime = qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString();
    auto server = platform::scripting::ScriptingServer::listen(platform::scripting::scriptingSocketPath(runtime));
    ASSERT_TRUE(server) << server.error();
    // Atomic because requests arrive while this thread waits for the tool to end, so the handlers
    // may run on another thread.
    std::atomic<int> reloads{0};
    std::atomic<int> siteReloads{0};
    std::atomic<bool> refuse{false};
    (*server)->registerCommand("reload sites",
                               [&](const platform::scripting::Json&)
                                   -> std::expected<platform::scripting::Json, platform::scripting::ScriptError> {
                                   // The two commands are counted apart, since a new link changes
                                   // the list of sites but not always the web server's files.
                                   ++siteReloads;
                                   return true;
                               });
    (*server)->registerCommand(
        "reload nginx",
        [&](const platform::scripting::Json&)
            -> std::expected<platform::scripting::Json, platform::scripting::ScriptError> {
            // Counted before the refusal is decided, so a refused request is included in the
            // number.
            ++reloads;
            if (refuse) return std::unexpected(platform::scripting::ScriptError{-10000, "no web server"});
            return true;
        });
    (*server)->start();
    ToolRun secured = tool(project, {"link", "--secure"});
    EXPECT_EQ(secured.status, 0) << secured.err.toStdString();
    EXPECT_FALSE(secured.out.contains("not running"));
    // Linking and securing in one command still sends one request of each kind.
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(siteReloads, 1);
    // Linking alone changes no web-server file, but the sites list.
    ASSERT_EQ(tool(project, {"link", "--", "other"}).status, 0);
    // Unchanged, because a plain link writes no nginx file.
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(siteReloads, 2);
    ASSERT_EQ(tool(project, {"unlink", "--", "other"}).status, 0);
    EXPECT_EQ(siteReloads, 3);
    // A link that fails changes nothing to reload.
    EXPECT_NE(tool(project, {"unlink", "--", "never-linked"}).status, 0);
    EXPECT_EQ(siteReloads, 3);
    refuse = true;
    fakePhp("82");
    ToolRun refused = tool(project, {"isolate", "8.2", "--site=blog"});
    // The nginx file may be written, but the command still fails when the web server does not take
    // it over, and the application's own message reaches the user.
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains("no web server")) << refused.err.toStdString();
    EXPECT_EQ(reloads, 2);
    // Isolating does not touch the list of sites, so no request for it was sent.
    EXPECT_EQ(siteReloads, 3);
    (*server)->stop();
}
