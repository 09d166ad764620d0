// Plix's php.ini names the running MySQL-family server's socket for "localhost"; every other line stays.
#include "app/php/PhpMysqlSocket.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QString>

#include "tests/support/TempHome.h"

namespace {

using plix::testing::readFile;
using plix::testing::writeFile;

TEST(PhpMysqlSocket, IniNamesTheServersSocketOnce) {
    const std::string ini = plix::testing::makeTempDir("ini") + "/php.ini";
    writeFile(ini,
              "[PHP]\nmemory_limit = 128M\n;mysqli.default_socket = /old\n\n[Pdo_mysql]\npdo_mysql.default_socket=\n");
    const QString path = QString::fromStdString(ini), socket = "/home/u/.local/share/Plix/services/a b/mysql.sock";
    ASSERT_TRUE(plix::pointPhpIniAtMysqlSocket(path, socket));
    const std::string text = readFile(ini);
    EXPECT_NE(text.find("memory_limit = 128M\n;mysqli.default_socket = /old\n"), std::string::npos) << text;
    EXPECT_NE(text.find("pdo_mysql.default_socket=\"" + socket.toStdString() + "\""), std::string::npos) << text;
    // The key it lacked gets a line of its own; the commented one stays a comment.
    const size_t line = text.find("\nmysqli.default_socket");
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_NE(text.substr(line, text.find('\n', line + 1) - line).find("\"" + socket.toStdString() + "\""),
              std::string::npos)
        << text;
    // Named already: nothing to write, no pool to restart.
    EXPECT_FALSE(plix::pointPhpIniAtMysqlSocket(path, socket));
    EXPECT_EQ(readFile(ini), text);
    // A path php.ini cannot carry leaves the file as it is.
    for (const QString& bad : {QString("/x\"y/mysql.sock"), QString("/x\ny/mysql.sock"), QString()}) {
        EXPECT_FALSE(plix::pointPhpIniAtMysqlSocket(path, bad));
        EXPECT_EQ(readFile(ini), text);
    }
}

// A socket address holds 107 bytes: a server's socket deep in a long home folder is reached through a short link.
TEST(PhpMysqlSocket, ASocketTooDeepForAnAddressIsReachedThroughALinkInTheRuntimeFolder) {
    const QString runtime = QString::fromStdString(plix::testing::makeTempDir("runtime"));
    const QString shallow = "/home/u/.local/share/Plix/config/services/1/mysql.sock";
    EXPECT_EQ(plix::addressableSocketPath(shallow, runtime), shallow);
    const QString deep =
        "/var/lib/a-long-folder-for-the-accounts/home/someone-with-a-long-name/.local/share/Plix/config/services/"
        "17FA10CB-E37D-48CF-A3CE-4AC9F30CF30E/mysql.sock";
    const QString link = plix::addressableSocketPath(deep, runtime);
    ASSERT_NE(link, deep);
    EXPECT_TRUE(link.startsWith(runtime + "/")) << link.toStdString();
    EXPECT_LT(QFile::encodeName(link).size(), 108);
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), deep);
    // Asked again it is the same link; a file in its place (a stale one, a server's other socket) is replaced.
    EXPECT_EQ(plix::addressableSocketPath(deep, runtime), link);
    QFile::remove(link);
    writeFile(link.toStdString(), "stale");
    EXPECT_EQ(plix::addressableSocketPath(deep, runtime), link);
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), deep);
    // Another server's socket gets a link of its own.
    const QString other = QString(deep).replace("17FA10CB", "27FA10CB");
    const QString otherLink = plix::addressableSocketPath(other, runtime);
    EXPECT_NE(otherLink, link);
    EXPECT_EQ(QFileInfo(otherLink).symLinkTarget(), other);
    // No runtime folder, or one too deep itself: the socket as it is.
    EXPECT_EQ(plix::addressableSocketPath(deep, QString()), deep);
    EXPECT_EQ(plix::addressableSocketPath(deep, QString(120, 'r').prepend('/')), deep);
}

}  // namespace
