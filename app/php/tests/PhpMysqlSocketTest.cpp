// Plix's php.ini names the running MySQL-family server's socket for "localhost"; every other line stays.
#include "app/php/PhpMysqlSocket.h"

#include <gtest/gtest.h>

#include <QString>

#include "tests/support/TempHome.h"

namespace {

using plix::testing::readFile;
using plix::testing::writeFile;

TEST(PhpMysqlSocket, IniNamesTheServersSocketOnce) {
    const std::string ini = plix::testing::makeTempDir("ini") + "/php.ini";
    writeFile(ini, "[PHP]\nmemory_limit = 128M\n;mysqli.default_socket = /old\n\n[Pdo_mysql]\npdo_mysql.default_socket=\n");
    const QString path = QString::fromStdString(ini), socket = "/home/u/.local/share/Plix/services/a b/mysql.sock";
    ASSERT_TRUE(plix::pointPhpIniAtMysqlSocket(path, socket));
    const std::string text = readFile(ini);
    EXPECT_NE(text.find("memory_limit = 128M\n;mysqli.default_socket = /old\n"), std::string::npos) << text;
    EXPECT_NE(text.find("pdo_mysql.default_socket=\"" + socket.toStdString() + "\""), std::string::npos) << text;
    // The key it lacked gets a line of its own; the commented one stays a comment.
    const size_t line = text.find("\nmysqli.default_socket");
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_NE(text.substr(line, text.find('\n', line + 1) - line).find("\"" + socket.toStdString() + "\""), std::string::npos) << text;
    // Named already: nothing to write, no pool to restart.
    EXPECT_FALSE(plix::pointPhpIniAtMysqlSocket(path, socket));
    EXPECT_EQ(readFile(ini), text);
    // A path php.ini cannot carry leaves the file as it is.
    for (const QString& bad : {QString("/x\"y/mysql.sock"), QString("/x\ny/mysql.sock"), QString()}) {
        EXPECT_FALSE(plix::pointPhpIniAtMysqlSocket(path, bad));
        EXPECT_EQ(readFile(ini), text);
    }
}

}  // namespace
