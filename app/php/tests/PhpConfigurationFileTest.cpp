// php.ini lines read and changed through PhpConfigurationFile, on files in a private folder, with the real php8.2
// saying which line and value it takes.
#include "app/php/PhpConfigurationFile.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>

#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

namespace {

using plix::PhpConfigurationFile;
using plix::testing::readFile;
using plix::testing::writeFile;

std::string iniWith(const std::string& text) {
    std::string path = plix::testing::makeTempDir("ini") + "/php.ini";
    writeFile(path, text);
    return path;
}

bool havePhp() { return QFileInfo(PLIX_PHP_BINARY).isFile(); }

// The setting as PHP itself reads the file (get_cfg_var: any key, as written); none when it has no such setting.
std::optional<std::string> phpReads(const std::string& file, const std::string& key) {
    QProcess php;
    php.start(PLIX_PHP_BINARY,
              {"-n", "-c", QString::fromStdString(file), "-r",
               QString::fromStdString("$v = get_cfg_var('" + key + "'); echo $v === false ? 'NONE' : 'V:' . $v;")});
    if (!php.waitForFinished(20000)) return "(timed out)";
    const std::string out = php.readAllStandardOutput().toStdString();
    if (out == "NONE") return std::nullopt;
    return out.rfind("V:", 0) == 0 ? out.substr(2) : "(php said: " + out + ")";
}

// What PHP makes of a quoted value: a double-quoted one's text with \" a quote, a single-quoted one's as it is.
std::string unquoted(const QString& value) {
    if (value.size() >= 2 && value.startsWith('\'') && value.endsWith('\''))
        return value.mid(1, value.size() - 2).toStdString();
    if (value.size() < 2 || !value.startsWith('"') || !value.endsWith('"')) return value.toStdString();
    return value.mid(1, value.size() - 2).replace("\\\"", "\"").toStdString();
}

// Every setting PHP's scanner reads from the file (parse_ini_file, flattened), as "key=value" lines; "BROKEN" when
// it cannot read the file.
std::string phpReadsAll(const std::string& file) {
    QProcess php;
    php.start(PLIX_PHP_BINARY, {"-n", "-r",
                                "$a = @parse_ini_file($argv[1]); if ($a === false) { echo 'BROKEN'; exit; }"
                                " foreach ($a as $k => $v) echo $k, '=', bin2hex($v), \"\\n\";",
                                QString::fromStdString(file)});
    if (!php.waitForFinished(20000)) return "(timed out)";
    return php.readAllStandardOutput().toStdString();
}

std::string without(const std::string& readings, const std::string& key) {
    std::string out;
    for (std::size_t at = 0; at < readings.size();) {
        std::size_t end = readings.find('\n', at);
        if (end == std::string::npos) end = readings.size();
        const std::string line = readings.substr(at, end - at);
        if (line.rfind(key + "=", 0) != 0) out += line + "\n";
        at = end + 1;
    }
    return out;
}

TEST(PhpConfigurationFileTest, ReadsTheLineAndValuePhpReads) {
    struct Case {
        std::string text, key;
        std::optional<std::string> value;
        bool asPhp = true;  // false: PHP 8 reads "#" as text where the format cuts a comment, or refuses the line
    } cases[] = {
        {"memory_limit = 128M ; default\n", "memory_limit", "128M"},
        {"memory_limit=128M", "memory_limit", "128M"},
        {"  memory_limit   =   128M  \r\n", "memory_limit", "128M"},
        {";memory_limit = 512M\n", "memory_limit", std::nullopt},
        {"a = 1 # note ; more\n", "a", "1 # note"},
        {"k = 'a;b' ; note\n", "k", "'a;b'"},
        {"x = 1\nx\n", "x", "1"},
        {"x\n", "x", std::nullopt},
        {"a = 1\rx = 2\rb = 3\r", "x", "2"},
        {"a = 1\rx = 2\rb = 3\r", "b", "3"},
        {"k = \"one\ntwo\" ; c\nx = 1\n", "k", "\"one\ntwo\""},
        {"k = \"one\nx = 9\" ; c\nx = 1\n", "x", "1"},
        {"auto_prepend_file = /a=b/x.php\n", "auto_prepend_file", "/a=b/x.php", false},  // PHP: a syntax error
        {"k = \"quoted\"\n", "k", "\"quoted\""},
        {"k = \"a;b # c\" ; note\n", "k", "\"a;b # c\""},
        {"k = \"say \\\"hi;\\\"\" ; note\n", "k", "\"say \\\"hi;\\\"\""},
        {"x = 1\nx = 2\n", "x", "2"},
        {"x = first\n[Date]\nx = second\n", "x", "second"},
        {"[PHP]\nx = 1\n; appended by hand\nx = 2\r\n", "x", "2"},
        {"x = 1\n[PATH=/srv/old]\nx = 2\n", "x", "1"},
        {"x = 1\n[host=shop.test]\nx = 2\n", "x", "1"},
        {"x = 1\n[PATH=/srv/old]\ny = 0\n[PHP]\nx = 2\n", "x", "1"},
        {"[PATHS]\nx = 2\n", "x", std::nullopt},
        {"[ PATH=/srv]\nx = 2\n", "x", "2"},
        {"x = 1\n[PATH=/srv/old] note\nx = 2\n", "x", "1"},
        // What follows a section header on its line is a line of its own to PHP.
        {"x = 1\n[x]x=2\n", "x", "2"},
        {"[x] x = \"a\nb\" ; c\n", "x", "\"a\nb\""},
        {"x = 1\n[PATH=/srv/old]x=2\n", "x", "1"},
        // Outside quotes "$" takes the character after it as text: a comment's ";", a quote, a line end.
        {"k = x$;y ; c\n", "k", "x$;y"},
        {"k = $\"x\nb = 2\n", "k", "$\"x"},
        {"k = x$\nfoo\nb = 2\n", "k", "x$\nfoo"},
        {"k = x$\nfoo\nb = 2\n", "b", "2"},
        {"k = x$\rfoo\rb = 2\r", "b", "2"},
        {"k = x $\r\nb = 2\r\n", "b", "2"},
        {"k = x$$\nb = 2\n", "b", "2"},
        // "$\" takes whatever follows the backslash as text too: a quote, a comment's ";", a line end.
        {"error_log = C:\\x$\\'\nmemory_limit = 512M\npost_max_size = 64M ; can't\n", "error_log", "C:\\x$\\'"},
        {"error_log = C:\\x$\\'\nmemory_limit = 512M\npost_max_size = 64M ; can't\n", "memory_limit", "512M"},
        {"error_log = C:\\x$\\'\nmemory_limit = 512M\npost_max_size = 64M ; can't\n", "post_max_size", "64M"},
        {"k = x$\\;y ; c\nb = 2\n", "k", "x$\\;y"},
        {"k = x$\\\"y\nb = 2\n", "k", "x$\\\"y"},
        {"k = x$\\{y\nb = 2\n", "k", "x$\\{y"},
        {"k = x$\\\nq\nb = 2\n", "k", "x$\\\nq"},
        {"k = x$\\\nq\nb = 2\n", "b", "2"},
        {"k = x$\\\r\nb = 2\r\n", "b", "2"},
        {"error_log = C:\\php\\x$\\\n", "error_log", "C:\\php\\x$\\\n"},
        {"k = x$\n", "k", "x$\n"},
        {"[s$\\]memory_limit=1M]\nb = 2\n", "memory_limit", std::nullopt},
        // A section header ends at its first "]" outside quotes, which may run over lines.
        {"['PATH=/srv']\nx = 2\n", "x", std::nullopt},
        {"[a'b]c']\nx = 2\n", "x", "2"},
        {"x = 1\n[PATH='/srv\n/old']\nx = 2\n", "x", "1"},
        {"[a'x\ny = 2']\nx = 1\n", "y", std::nullopt},
        {"[a\"x\\\"]\"]\nx = 1\n", "x", "1"},
        // PHP's quoted text holds a character at least: an empty pair ends the value, the rest is a line of its own.
        {"a = x''y = 2\n", "a", "x"},
        {"a = ''\nb = 1\n", "a", ""},
        {"k = 'a\nb'''\nx = 1\n", "k", "'a\nb'"},
        // A backslash and quote before a line end (or the file's end) end double quotes, the backslash kept;
        // before anything else they are an escaped quote.
        {"a = \"C:\\path\\\"\nb = 2\n", "a", "\"C:\\path\\\""},
        {"a = \"C:\\path\\\"\nb = 2\n", "b", "2"},
        {"a = \"C:\\path\\\"\r\nb = 2\r\n", "b", "2"},
        {"a = \"C:\\path\\\"\rb = 2\r", "b", "2"},
        {"a = \"C:\\path\\\"", "a", "\"C:\\path\\\""},
        {"a = \"x\\\" y\nb = 1\"\nc = 2\n", "a", "\"x\\\" y\nb = 1\""},
        {"a = \"x\\\" y\nb = 1\"\nc = 2\n", "b", std::nullopt},
        // An empty pair of quotes ends a value; a quote the rest opens takes the next lines in.
        {"a = x'' = UTC'zone\nb = 2\nc = 3'\nd = 4\n", "b", std::nullopt},
        {"a = x'' = UTC'zone\nb = 2\nc = 3'\nd = 4\n", "d", "4"},
        {"a = x'' 'zone\nb = 2\n", "b", "2"},
        // Before an empty pair PHP keeps the value's trailing blanks.
        {"a = x \t''y = 2\n", "a", "x \t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = iniWith(c.text);
        auto file = PhpConfigurationFile::open(QString::fromStdString(path));
        ASSERT_TRUE(file);
        const auto found = file->findValue(QString::fromStdString(c.key));
        ASSERT_EQ(found.has_value(), c.value.has_value());
        if (found) {
            EXPECT_EQ(found->value.toStdString(), *c.value);
        }
        if (!c.asPhp || !havePhp()) continue;
        const auto php = phpReads(path, c.key);
        EXPECT_EQ(php, found ? std::optional(unquoted(found->value)) : std::nullopt);
    }
}

TEST(PhpConfigurationFileTest, ChangesRewriteOnlyTheValue) {
    struct Case {
        std::string text, key, value, expected;
    } cases[] = {
        {"memory_limit = 128M ; default\nb = 1\n", "memory_limit", "256M", "memory_limit = 256M ; default\nb = 1\n"},
        {"memory_limit=128M\n", "memory_limit", "-1", "memory_limit=-1\n"},
        {";memory_limit = 512M", "memory_limit", "256M", ";memory_limit = 512M\nmemory_limit=256M"},
        {"a = 1\n", "b", "2", "a = 1\nb=2\n"},
        {"", "b", "2", "b=2\n"},
        {"x = 1\nx = 2\n", "x", "3", "x = 1\nx = 3\n"},
        {"a = 1\r\nb = 2\r\n", "a", "9", "a = 9\r\nb = 2\r\n"},
        {"a = 1\r\n", "b", "2", "a = 1\r\nb=2\r\n"},
        {"a = 1\r\nb = 2", "c", "3", "a = 1\r\nb = 2\r\nc=3"},
        {"k = \"a;b\" ; note\n", "k", "\"c\"", "k = \"c\" ; note\n"},
        {"auto_prepend_file =\n", "auto_prepend_file", "\"/x.php\"", "auto_prepend_file =\"/x.php\"\n"},
        {"m = 1\n[PATH=/srv]\nm = 2\n", "m", "3", "m = 3\n[PATH=/srv]\nm = 2\n"},
        {"a = 1\n\n[PATH=/srv]\nm = 2\n[PHP]\nm = 4\n", "m", "5", "a = 1\n\nm=5\n[PATH=/srv]\nm = 2\n[PHP]\nm = 4\n"},
        {"a = 1\n[PATH=/srv] note\nm = 2\n", "m", "5", "a = 1\nm=5\n[PATH=/srv] note\nm = 2\n"},
        {"x = 1\ny = 0\nx = 2\n", "x", "", "y = 0\n"},
        // A setting on a section header's line: its value changes, its removal leaves the header.
        {"[PHP]memory_limit=1M ; c\n", "memory_limit", "2M", "[PHP]memory_limit=2M ; c\n"},
        {"memory_limit=2M\r\n[x]memory_limit=1M\r\nb = 1\r\n", "memory_limit", "", "[x]\r\nb = 1\r\n"},
        {"a = 1\n--PLIX--REMOVE--\nb = 2", "b", "", "a = 1"},
        // A key without "=" is no setting to PHP: the value gets a line of its own.
        {"memory_limit ; old\n", "memory_limit", "256M", "memory_limit ; old\nmemory_limit=256M\n"},
        {"memory_limit\r\nb = 2\r\n", "memory_limit", "256M", "memory_limit\r\nb = 2\r\nmemory_limit=256M\r\n"},
        {"m = 1\nm\nb = 2\n", "m", "2", "m = 2\nm\nb = 2\n"},
        // A lone CR ends a line, as PHP takes it.
        {"a = 1\rb = 2\rc = 3\r", "b", "9", "a = 1\rb = 9\rc = 3\r"},
        {"a = 1\rb = 2", "d", "4", "a = 1\rb = 2\rd=4"},
        // A quoted value over several lines is one value.
        {"k = \"a\nb\" ; c\nx = 1\n", "k", "\"z\"", "k = \"z\" ; c\nx = 1\n"},
        {"k = 'a\r\nb'\r\nx = 1\r\n", "k", "3", "k = 3\r\nx = 1\r\n"},
        // "#" is text to PHP, and ";" inside single quotes too.
        {"m = 1 # note\nb = 2\n", "m", "2", "m = 2\nb = 2\n"},
        {"k = 'a;b' ; c\n", "k", "'d;e'", "k = 'd;e' ; c\n"},
        {"p = 1\n", "p", "\"/srv/a \\\"b\\\" c\"", "p = \"/srv/a \\\"b\\\" c\"\n"},
        // PHP keeps a last value's trailing blanks only without a line end after it: that line stays last.
        {"a = 1\rz = UTC\t", "b", "2", "a = 1\rb=2\rz = UTC\t"},
        // Those blanks belong to the old value when it changes; before a comment or a line end they stay.
        {"a = 1\nm = 1G  ", "m", "256M", "a = 1\nm = 256M"},
        {"m = 'x' \t", "m", "2", "m = 2"},
        {"m = 1G  ; c", "m", "2", "m = 2  ; c"},
        {"m = 1G  \r\n", "m", "2", "m = 2  \r\n"},
        // A removed last line leaves the line before it last without a line end, unless that would add blanks
        // to its value.
        {"a = x  \nm = 1", "m", "", "a = x  \n"},
        {"a = x\nm = 1", "m", "", "a = x"},
        // A last "$" is dropped at the end of the file and takes a line end after it, and a bare keyword (alone or
        // after a key and a tab) is a syntax error before a line end: such a line, and any bare one, stays last.
        {"m = 1G $", "b", "2", "b=2\nm = 1G $"},
        {"a = 1\nNo", "b", "2", "a = 1\nb=2\nNo"},
        {"a = 1\n[x] null", "b", "2", "a = 1\nb=2\n[x] null"},
        {"a = 1\nkey\ton", "b", "2", "a = 1\nb=2\nkey\ton"},
        {"a = x $\r\nm = 1", "m", "", "a = x $\r\n"},
        {"k = x$\nfoo\nb = 2\n", "k", "3", "k = 3\nb = 2\n"},
        {"k = x$;y\nb = 2\n", "b", "3", "k = x$;y\nb = 3\n"},
        {"x = 1\n['PATH=/srv']\nx = 2\n", "m", "5", "x = 1\nm=5\n['PATH=/srv']\nx = 2\n"},
        // A "$\" outside quotes is text with the character after it, a line end included: the lines it joins are
        // one, and a line added after one that ends the file is not taken into it.
        {"upload_max_filesize = C:\\x$\\'\nmemory_limit = 512M\npost_max_size = 64M ; can't\n", "upload_max_filesize",
         "256M", "upload_max_filesize = 256M\nmemory_limit = 512M\npost_max_size = 64M ; can't\n"},
        {"k = x$\\\nq\nb = 2\n", "k", "3", "k = 3\nb = 2\n"},
        {"k = x$\\\nq\nb = 2\n", "b", "3", "k = x$\\\nq\nb = 3\n"},
        {"error_log = C:\\php\\x$\\\n", "memory_limit", "256M", "error_log = C:\\php\\x$\\\n\nmemory_limit=256M"},
        {"[s$\\]memory_limit=1M]\n", "memory_limit", "2M", "[s$\\]memory_limit=1M]\nmemory_limit=2M\n"},
        // PHP passes over a byte-order mark only at the start of the file: a later line's stays behind a line end.
        {"a = 1\n\xEF\xBB\xBF"
         "b = 2\n",
         "a", "",
         "\n\xEF\xBB\xBF"
         "b = 2\n"},
        // What follows an empty pair of quotes that ends a value is a line of its own: it stays.
        {"m = 1G''z = 2\n", "m", "256M", "m = 256M''z = 2\n"},
        {"m = 1G''z = 2\nb = 1\n", "m", "", "'z = 2\nb = 1\n"},
        {"m = 1G ''z = 2\n", "m", "256M", "m = 256M''z = 2\n"},
        // A Windows path in double quotes ends at its last backslash and quote: the lines after it are settings.
        {"error_log = \"C:\\logs\\\"\nmemory_limit = 1G\n", "memory_limit", "2G",
         "error_log = \"C:\\logs\\\"\nmemory_limit = 2G\n"},
        {"error_log = \"C:\\logs\\\"\r\nmemory_limit = 1G\r\n", "error_log", "\"/var/log/php.log\"",
         "error_log = \"/var/log/php.log\"\r\nmemory_limit = 1G\r\n"},
        {"error_log = \"C:\\logs\\\"", "b", "2", "error_log = \"C:\\logs\\\"\nb=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string path = iniWith(c.text);
        auto file = PhpConfigurationFile::open(QString::fromStdString(path));
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->replaceValue(QString::fromStdString(c.key), QString::fromStdString(c.value)).has_value());
        EXPECT_EQ(readFile(path), c.expected);
        EXPECT_EQ(file->text().toStdString(), c.expected) << "the object follows the file";
        if (havePhp()) {
            if (c.value.empty()) {
                EXPECT_EQ(phpReads(path, c.key), std::nullopt);
            } else
                EXPECT_EQ(phpReads(path, c.key), unquoted(QString::fromStdString(c.value)));
            // Everything else reads as before.
            const std::string before = iniWith(c.text);
            EXPECT_NE(phpReadsAll(path), "BROKEN");
            EXPECT_EQ(without(phpReadsAll(path), c.key), without(phpReadsAll(before), c.key));
        }
    }
}

// A value PHP would not read back as written is refused with the reason, and the file keeps its bytes.
TEST(PhpConfigurationFileTest, AValuePhpWouldReadDifferentlyIsRefused) {
    const struct {
        std::string value, reason;
    } cases[] = {
        {"/srv/a\"b", "a quote is left open"},
        {"\"/srv/a\"b\"", "a quote is left open"},
        {"1 ; two", "PHP would read a comment or blanks in it"},
        {"256M ", "PHP would read a comment or blanks in it"},
        {"/a=b/x.php", "PHP reads \"=\" outside quotes as syntax"},
        {"/srv/$", "PHP would read the next line into it"},
        {"C:\\x$\\", "PHP would read the next line into it"},
        {"a''b", "PHP ends the value at an empty pair of quotes"},
        {"one\ntwo=1", "it holds a line end"},
        {"\"one\rtwo\"", "it holds a line end"},
        {"\"C:\\logs\\\"", "PHP ends its quotes at a backslash only before a line end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string original = "error_log = x\r\nmemory_limit = 1G\r\n";
        const std::string path = iniWith(original);
        auto file = PhpConfigurationFile::open(QString::fromStdString(path));
        ASSERT_TRUE(file);
        const auto refused =
            file->replaceValues({{"memory_limit", "2G"}, {"error_log", QString::fromStdString(c.value)}});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message.toStdString(),
                  "php.ini cannot hold error_log = " + c.value + ": " + c.reason);
        EXPECT_EQ(readFile(path), original);
    }
}

// A file whose quote never closes, in a value or a section header, takes no new line into the quote: the change
// is refused.
TEST(PhpConfigurationFileTest, AFileWithAQuoteNeverClosedIsNotChanged) {
    const struct {
        std::string text, reason;
    } cases[] = {
        {"error_log = 'x ; y\n", "a quoted value that is never closed (error_log)"},
        {"a = 1\r\n[PATH='/srv\r\nb = 2\r\n", "a section header whose quote is never closed ([PATH='/srv)"},
        // PHP reads these files, but a quote stays open to their end: what follows an empty pair of quotes is a
        // line of its own, and a backslash and quote before blanks are an escaped quote.
        {"a = x'' = UTC'zone\nb = 2\n", "a quoted value that is never closed (a)"},
        {"a = \"C:\\path\\\" \nb = 2\n", "a quoted value that is never closed (a)"},
        // PHP cannot read a "$\" at the end of the file, whatever comes before it.
        {"a = 1\nerror_log = C:\\x$\\", "a \"$\\\" at its end, a syntax error to PHP (error_log)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = iniWith(c.text);
        auto file = PhpConfigurationFile::open(QString::fromStdString(path));
        ASSERT_TRUE(file);
        const auto refused = file->replaceValue("memory_limit", "2G");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message.toStdString(),
                  path + " has " + c.reason + "; PHP cannot read it as it stands");
        EXPECT_EQ(readFile(path), c.text);
    }
}

TEST(PhpConfigurationFileTest, RemovingAMissingKeyFailsAloneAndIsSkippedInABatch) {
    std::string path = iniWith("a = 1\nb = 2\nc = 3\n[HOST=shop.test]\nd = 0\n");
    auto file = PhpConfigurationFile::open(QString::fromStdString(path));
    auto removed = file->replaceValue("zzz", "");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().replacement, PhpConfigurationFile::ReplacementErrors::missingKey);
    EXPECT_EQ(readFile(path), "a = 1\nb = 2\nc = 3\n[HOST=shop.test]\nd = 0\n");
    ASSERT_TRUE(
        file->replaceValues({{"a", ""}, {"zzz", ""}, {"b", ""}, {"c", "7"}, {"d", "8"}, {"e", "9"}}).has_value());
    EXPECT_EQ(readFile(path), "c = 7\nd=8\ne=9\n[HOST=shop.test]\nd = 0\n");
}

// A file as people keep it: Debian's lines, an override appended by hand, CR LF lines, a quoted path with ";", and
// sections for a folder and a host. A change reaches the setting PHP uses and nothing else.
TEST(PhpConfigurationFileTest, AnEditedDebianFileChangesOnlyTheValuePhpUses) {
    const std::string original = readFile(PLIX_PHP_TEST_FIXTURES "/overrides.ini");
    ASSERT_FALSE(original.empty());
    const std::string path = iniWith(original);
    auto file = PhpConfigurationFile::open(QString::fromStdString(path));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->findValue("memory_limit")->value, "512M");
    EXPECT_EQ(file->findValue("error_log")->value, "\"/var/log/php;errors.log\"");
    ASSERT_TRUE(file->replaceValues({{"memory_limit", "300M"},
                                     {"upload_max_filesize", "64M"},
                                     {"post_max_size", "64M"},
                                     {"error_log", "\"/tmp/php;log\""},
                                     {"max_file_uploads", "5"}}));
    std::string expected = original;
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"memory_limit = 512M\n", "memory_limit = 300M\n"},
          {"upload_max_filesize = 2M ; Debian's default\r\n", "upload_max_filesize = 64M ; Debian's default\r\n"},
          {"post_max_size=8M\r\n", "post_max_size=64M\r\n"},
          {"error_log = \"/var/log/php;errors.log\" ; quoted\n", "error_log = \"/tmp/php;log\" ; quoted\n"},
          {"\n[PATH=/srv/legacy]\n", "\nmax_file_uploads=5\n[PATH=/srv/legacy]\n"}}) {
        const auto at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    }
    EXPECT_EQ(readFile(path), expected);
    if (!havePhp()) PLIX_SKIP_MISSING_PROGRAM() << "php8.2 is needed (scripts/install-deps.sh)";
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"memory_limit", "300M"},
                                     {"upload_max_filesize", "64M"},
                                     {"post_max_size", "64M"},
                                     {"error_log", "/tmp/php;log"},
                                     {"max_file_uploads", "5"}})
        EXPECT_EQ(phpReads(path, key), value) << key;
}

// Debian's own files, every setting set to the value it has: not one byte changes.
TEST(PhpConfigurationFileTest, DebiansFilesRoundTripByteForByte) {
    int tried = 0;
    for (const char* debian :
         {"/etc/php/8.2/cli/php.ini", "/etc/php/8.2/fpm/php.ini", "/usr/lib/php/8.2/php.ini-development",
          "/usr/lib/php/8.2/php.ini-production", PLIX_PHP_TEST_FIXTURES "/overrides.ini"}) {
        if (!QFileInfo(debian).isFile()) continue;
        SCOPED_TRACE(debian);
        ++tried;
        const std::string original = readFile(debian);
        const std::string path = iniWith(original);
        auto file = PhpConfigurationFile::open(QString::fromStdString(path));
        ASSERT_TRUE(file);
        QList<std::pair<QString, QString>> all;
        for (const QString& line : file->lines()) {
            const QString key = line.section('=', 0, 0).trimmed();
            if (!line.contains('=') || key.startsWith(';')) continue;
            if (auto found = file->findValue(key); found && !found->value.isEmpty()) all.append({key, found->value});
        }
        EXPECT_GT(all.size(), 3);
        for (const auto& [key, value] : all) ASSERT_TRUE(file->replaceValue(key, value)) << key.toStdString();
        EXPECT_EQ(readFile(path), original);
        ASSERT_TRUE(file->replaceValues(all));
        EXPECT_EQ(readFile(path), original);
    }
    EXPECT_GE(tried, 1);
}

// A file that is not UTF-8 (a hand-edited Latin-1 comment, a stray byte, a UTF-8 form of a surrogate) is read and
// changed as PHP reads bytes: every byte not changed is written back as it was, a UTF-8 BOM included, and the
// settings are the ones PHP reads.
TEST(PhpConfigurationFileTest, AFileNotInUtf8OrWithABomIsChangedByteForByte) {
    const struct {
        const char* name;
        std::string before, key, value, after;
    } cases[] = {
        {"Latin-1 comment", "; caf\xe9 au lait\nmemory_limit = 128M ; r\xe9sum\xe9\n", "memory_limit", "256M",
         "; caf\xe9 au lait\nmemory_limit = 256M ; r\xe9sum\xe9\n"},
        {"stray bytes and UTF-8", "; \xff\xfe \xed\xa0\x80 \xc3\xa9 \xf0\x9f\x98\x80\r\nupload_max_filesize=2M\r\n",
         "upload_max_filesize", "64M",
         "; \xff\xfe \xed\xa0\x80 \xc3\xa9 \xf0\x9f\x98\x80\r\nupload_max_filesize=64M\r\n"},
        {"a byte inside a value", "error_log = /var/log/ph\xe9.log\npost_max_size = 8M\n", "post_max_size", "16M",
         "error_log = /var/log/ph\xe9.log\npost_max_size = 16M\n"},
        {"BOM", "\xEF\xBB\xBF[PHP]\nmemory_limit = 128M\n", "memory_limit", "1G",
         "\xEF\xBB\xBF[PHP]\nmemory_limit = 1G\n"},
        {"BOM before a key", "\xEF\xBB\xBFmemory_limit = 128M\n", "memory_limit", "1G",
         "\xEF\xBB\xBFmemory_limit = 1G\n"},
        {"BOM and a new key", "\xEF\xBB\xBF; \xe9\nmemory_limit = 128M\n", "default_charset", "UTF-8",
         "\xEF\xBB\xBF; \xe9\nmemory_limit = 128M\ndefault_charset=UTF-8\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = iniWith(c.before);
        auto file = PhpConfigurationFile::open(QString::fromStdString(path));
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->replaceValue(QString::fromStdString(c.key), QString::fromStdString(c.value)));
        EXPECT_EQ(readFile(path), c.after);
        if (havePhp()) {
            EXPECT_EQ(phpReads(path, c.key), c.value);
        }
    }
    // The value a byte stands in is the byte PHP reads, and a value given as text is written as UTF-8.
    const std::string path = iniWith("error_log = /tmp/ph\xe9.log\n");
    auto file = PhpConfigurationFile::open(QString::fromStdString(path));
    ASSERT_TRUE(file);
    if (havePhp()) {
        EXPECT_EQ(phpReads(path, "error_log"), "/tmp/ph\xe9.log");
    }
    ASSERT_TRUE(file->replaceValue("error_log", QStringLiteral("/tmp/caf\u00e9.log")));
    EXPECT_EQ(readFile(path), "error_log = /tmp/caf\xc3\xa9.log\n");
    // A BOM past the start is bytes of its line to PHP: the key behind it is another one.
    const std::string inner = iniWith("a = 1\n\xEF\xBB\xBFmemory_limit = 128M\n");
    auto behind = PhpConfigurationFile::open(QString::fromStdString(inner));
    ASSERT_TRUE(behind);
    EXPECT_FALSE(behind->findValue("memory_limit"));
    if (havePhp()) {
        EXPECT_FALSE(phpReads(inner, "memory_limit"));
    }
}

TEST(PhpConfigurationFileTest, UnreadableFilesGiveNoObject) {
    std::string dir = plix::testing::makeTempDir("ini");
    EXPECT_FALSE(PhpConfigurationFile::open(QString::fromStdString(dir + "/missing.ini")));
    EXPECT_FALSE(PhpConfigurationFile::open(QString::fromStdString(dir)));
    writeFile(dir + "/nul.ini", std::string("date.timezone =\0\0argv = Off\n", 28));
    EXPECT_FALSE(PhpConfigurationFile::open(QString::fromStdString(dir + "/nul.ini")));
}

}  // namespace
