// The project search and file list over trees made in temporary folders: what is skipped, the size boundary,
// include globs, UTF-16 columns and previews, the ranking, the result and file limits, cancellation inside a
// large file and patterns that would backtrack for ever.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "app/studio/session/ProjectSearch.h"
#include "app/studio/session/tests/GitFolders.h"
#include "tests/support/TempHome.h"

namespace {

using namespace plix;
using plix::sessiontest::put;

// Calls the project search, the file list, the glob conversion and the preview directly, without a
// session, over trees written to temporary folders. The helper literal builds plain options that a
// test then adjusts, search runs them with the studio's ignore lists and a token nobody cancels,
// and pathsOf reduces the matches to their files. Where the question is which files were found,
// both sides are sorted first; the ranking test compares the order as it came. The cancellation
// test passes a token of its own that counts how often the search asks it.
QString tempTree(const char* name) { return QString::fromStdString(plix::testing::makeTempDir(name)); }

DevtoolsSearchOptions literal(const QString& query) {
    DevtoolsSearchOptions options;
    options.query = query;
    return options;
}

// The token lives for this one call, which works because the search has finished when it returns.
// A failure comes back as the error text in place of a result.
std::expected<DevtoolsSearchResult, QString> search(const QString& root, const DevtoolsSearchOptions& options) {
    DevtoolsSearchToken token;
    return searchProjectFiles(root, studioIgnoredDirectoryNames(), studioIgnoredFileNames(), options, token);
}

// Each file appears once, at the place of its first match, so the order of the list is the ranking
// of the files.
QStringList pathsOf(const QList<DevtoolsSearchMatch>& matches) {
    QStringList paths;
    for (const DevtoolsSearchMatch& match : matches)
        if (!paths.contains(match.path)) paths.append(match.path);
    return paths;
}

// Every kind of file the search must pass over, and the ones it must read, each holding "needle".
class SkipRules : public ::testing::Test {
protected:
    void SetUp() override {
        root = tempTree("project");
        outside = tempTree("outside");
        // These names come close to a skip rule without falling under it: a file called vendor is
        // not the folder, .github is not .git, storage/app is neither storage/logs nor
        // storage/framework, and "name." has an empty extension.
        for (const char* path :
             {".env", ".gitignore", "vendor-notes/vendor", "src/vendor", ".github/workflow.yml", ".idea/x.xml",
              "storage/app/notes.txt", "app/Http/Kernel.php", "deep/er/still.txt", "name."})
            put(root + "/" + path, "a needle here\n");
        // These must all be passed over: extensions in either case, ignored folders at any depth,
        // ignored names, and certain folders by their path. Each file holds the needle, so a rule
        // that fails shows up as an extra path.
        for (const char* path :
             {"error.LOG", "app.log", "photo.PNG", "build/out.txt", "a/b/build/out.txt", "vendor/pkg/x.php",
              "node_modules/m/i.js", "deep/.git/config", "storage/logs/worker.txt", "storage/framework/v.php",
              "bootstrap/cache/packages.php", "x/.DS_Store", "Thumbs.db", "archive.tar.GZ"})
            put(root + "/" + path, "a needle here\n");
        // The byte e9 is a letter in Latin-1, but followed by a "t" it is not valid UTF-8, so the
        // whole file is skipped despite its readable needle.
        put(root + "/latin1.txt", "a needle \xe9t\xe9\n");
        // The length is given because the text contains a zero byte, where a plain conversion
        // would stop. The 11 bytes take in the zero that ends the literal.
        put(root + "/binary.dat", QByteArray("needle\0\xff\xfe\x00", 11));
        put(outside + "/linked.txt", "a needle outside\n");
        // The linked folder must not be entered, or linked-folder/linked.txt would be found. The
        // link to a single file below is read like a file.
        ASSERT_EQ(
            ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(root + "/linked-folder").constData()),
            0);
        ASSERT_EQ(::symlink(QFile::encodeName(outside + "/linked.txt").constData(),
                            QFile::encodeName(root + "/linked-file.txt").constData()),
                  0);
        // Opening a pipe for reading would wait for a writer for good.
        ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/pipe.txt").constData(), 0600), 0);
    }
    QString root, outside;
};

TEST_F(SkipRules, DependencyFoldersLogsCachesBinariesAndNonUtf8FilesAreSkippedAndLinkedFoldersNotFollowed) {
    const auto result = search(root, literal("needle"));
    ASSERT_TRUE(result) << result.error().toStdString();
    QStringList found = pathsOf(result->matches);
    found.sort();
    // The pipe is missing here although it has a .txt name, while the linked file is present.
    QStringList expected{".env",
                         ".github/workflow.yml",
                         ".gitignore",
                         ".idea/x.xml",
                         "app/Http/Kernel.php",
                         "deep/er/still.txt",
                         "linked-file.txt",
                         "name.",
                         "src/vendor",
                         "storage/app/notes.txt",
                         "vendor-notes/vendor"};
    expected.sort();
    EXPECT_EQ(found, expected);
    // Files left out by a rule do not make a result truncated.
    EXPECT_FALSE(result->truncated);
}

TEST_F(SkipRules, TheFileListSkipsOnlyTheIgnoredFoldersAndNames) {
    const ProjectFileList list = listProjectFiles(root);
    EXPECT_FALSE(list.capped);
    QStringList files = list.files;
    files.sort();
    // The list opens no file, so the rules about extensions, encoding and log folders do not apply
    // to it, and even the pipe is listed.
    for (const char* listed :
         {".env", "error.LOG", "photo.PNG", "storage/logs/worker.txt", "bootstrap/cache/packages.php",
          ".github/workflow.yml", "latin1.txt", "binary.dat", "pipe.txt", "linked-file.txt", "src/vendor"})
        EXPECT_TRUE(files.contains(listed)) << listed;
    // The linked folder appears neither as an entry nor through its contents.
    for (const char* skipped :
         {"build/out.txt", "a/b/build/out.txt", "vendor/pkg/x.php", "node_modules/m/i.js", "deep/.git/config",
          "x/.DS_Store", "Thumbs.db", "linked-folder", "linked-folder/linked.txt"})
        EXPECT_FALSE(files.contains(skipped)) << skipped;
    for (const QString& file : files) EXPECT_FALSE(file.startsWith('/') || file.endsWith('/')) << file.toStdString();

    // With a limit of 3 the list holds exactly three files and says that it was cut. Which three
    // depends on the walk, so that is not compared.
    const ProjectFileList capped = listProjectFiles(root, 3);
    EXPECT_TRUE(capped.capped);
    EXPECT_EQ(capped.files.size(), 3);
}

TEST(ProjectSearch, AFileOfExactlyTwoMebibytesIsReadAndOneByteMoreIsNot) {
    const QString root = tempTree("sizes");
    QByteArray body(2 * 1024 * 1024, 'x');
    // Seven bytes replace seven bytes, so the size stays at 2,097,152. The other file holds the
    // same needle and differs by one byte at the end, so its size alone keeps it out.
    body.replace(0, 7, "needle\n");
    put(root + "/exact.txt", body);
    put(root + "/over.txt", body + "x");
    const auto result = search(root, literal("needle"));
    ASSERT_TRUE(result);
    EXPECT_EQ(pathsOf(result->matches), QStringList{"exact.txt"});
}

TEST(ProjectSearch, IncludeGlobsSelectPathsAsTheirTableSays) {
    // A glob without an inner slash may match at any depth, hence the optional folders in front;
    // one with a slash is tied to the root. The ending lets a match on a folder cover everything
    // below it, while a glob that ends in a slash takes just the contents. One star stays within a
    // name, two cross slashes, and a bracket is an ordinary character.
    struct Case {
        const char* glob;
        const char* expression;
    } conversions[] = {
        {"*.php", "^(?:.*/)?[^/]*\\.php(?:/.*)?$"},
        {"app/*.php", "^app/[^/]*\\.php(?:/.*)?$"},
        {"resources/views/", "^resources/views/.*$"},
        {"**/x?.js", "^(?:.*/)?x[^/]\\.js(?:/.*)?$"},
        {"a**b", "^(?:.*/)?a.*b(?:/.*)?$"},
        {"src/**", "^src/.*(?:/.*)?$"},
        {"[", "^(?:.*/)?\\[(?:/.*)?$"},
    };
    for (const Case& c : conversions) EXPECT_EQ(globToRegularExpression(c.glob), c.expression) << c.glob;

    const QString root = tempTree("globs");
    for (const char* path :
         {"app/User.php", "app/Models/Post.php", "routes/web.php", "routes/api/v1.txt",
          "resources/views/home.blade.php", "resources/js/app.js", "[/inside.txt", "a[b.txt", "README.md"})
        put(root + "/" + path, "needle\n");
    // The include text is split at commas and each part is trimmed. If no part is left, as with "
    // , ,", every file is searched. The bracket finds the folder of that name but not a[b.txt,
    // since a glob must cover a whole name.
    struct Filter {
        const char* include;
        QStringList paths;
    } filters[] = {
        {"*.php", {"app/Models/Post.php", "app/User.php", "resources/views/home.blade.php", "routes/web.php"}},
        {"app/*.php", {"app/User.php"}},
        {"routes/", {"routes/api/v1.txt", "routes/web.php"}},
        {" resources/views/ ,\t*.md", {"README.md", "resources/views/home.blade.php"}},
        {" , ,",
         {"README.md", "[/inside.txt", "a[b.txt", "app/Models/Post.php", "app/User.php", "resources/js/app.js",
          "resources/views/home.blade.php", "routes/api/v1.txt", "routes/web.php"}},
        {"[", {"[/inside.txt"}},
    };
    for (const Filter& f : filters) {
        DevtoolsSearchOptions options = literal("needle");
        options.include = f.include;
        const auto result = search(root, options);
        ASSERT_TRUE(result);
        QStringList found = pathsOf(result->matches);
        found.sort();
        QStringList expected = f.paths;
        expected.sort();
        EXPECT_EQ(found, expected) << f.include;
    }
}

TEST(ProjectSearch, ColumnsAndLengthsCountUtf16UnitsAndLongLinesGetAWindowOfWholeCharacters) {
    const QString root = tempTree("columns");
    // The emoji takes two UTF-16 units and the space one, so the first match starts at column 4.
    // It is 5 units long, and after one more space the second starts at column 10. Case is
    // ignored, for the accented letter too.
    put(root + "/emoji.txt",
        QString::fromUtf8(
            "\xf0\x9f\x98\x80 Na\xc3\xafve na\xc3\xafve\r\nsecond NA\xc3\x8fVE\rthird\xe2\x80\xa8na\xc3\xafve\n")
            .toUtf8());
    const auto result = search(root, literal(QString::fromUtf8("na\xc3\xafve")));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->matches.size(), 4);
    EXPECT_EQ(
        result->matches[0],
        (DevtoolsSearchMatch{"emoji.txt", 1, 4, 5, QString::fromUtf8("\xf0\x9f\x98\x80 Na\xc3\xafve na\xc3\xafve")}));
    EXPECT_EQ(result->matches[1].column, 10);
    EXPECT_EQ(result->matches[2].line, 2) << "CR LF ends one line";
    EXPECT_EQ(result->matches[2].column, 8);
    EXPECT_EQ(result->matches[3].line, 4) << "CR and the line separator end lines too";

    // A line of 1,000 units with the match at 500: 240 units from 460, column 41.
    const QString line = QString(500, 'a') + "needle" + QString(494, 'b');
    // The second argument counts from 0 and the returned column from 1, within the preview. The
    // window begins 40 units before the match: 500 - 40 = 460, and 500 - 460 + 1 = 41.
    EXPECT_EQ(matchPreview(line, 500), (MatchPreview{line.mid(460, 240), 41}));
    EXPECT_EQ(matchPreview("short needle", 6), (MatchPreview{"short needle", 7}));
    EXPECT_EQ(matchPreview(QString(300, 'a'), 10).text, QString(240, 'a')) << "the window starts at 0 near the front";
    // A window edge inside a user-perceived character takes it whole: "e" + combining acute at 459..460.
    QString accented =
        QString(459, 'a') + QString::fromUtf8("e\xcc\x81") + QString(39, 'c') + "needle" + QString(700, 'd');
    // The plain window would begin at 460, on the accent, and cut it off its letter. It therefore
    // begins at 459 and still ends before 700, which makes 241 units and column 42.
    const MatchPreview widened = matchPreview(accented, 500);
    EXPECT_TRUE(widened.text.startsWith(QString::fromUtf8("e\xcc\x81"))) << widened.text.left(4).toStdString();
    EXPECT_EQ(widened.column, 500 - 459 + 1);
    EXPECT_EQ(widened.text.size(), 241);
}

TEST(ProjectSearch, FilesNamedLikeTheQueryComeFirstThenTheApplicationsSourceThenTheRest) {
    const QString root = tempTree("ranks");
    for (const char* path : {"public/js/profile.js", "app/Services/UserService.php", "public/js/user.js",
                             "app/Models/User.php", "tests/UserTest.php", "zeta/User"})
        put(root + "/" + path, "User one\nsecond User\n");
    // User.php, user.js and User count as named like the query, with case and extension left
    // aside; UserService.php does not. It comes next with the test file as source, and profile.js
    // from the public folder comes last.
    const auto literalResult = search(root, literal("User"));
    ASSERT_TRUE(literalResult);
    EXPECT_EQ(pathsOf(literalResult->matches),
              (QStringList{"app/Models/User.php", "public/js/user.js", "zeta/User", "app/Services/UserService.php",
                           "tests/UserTest.php", "public/js/profile.js"}));
    // The matches of one file stay together and in line order, so the first two are both from
    // app/Models/User.php.
    EXPECT_EQ(literalResult->matches[0].line, 1);
    EXPECT_EQ(literalResult->matches[1].line, 2);

    // This pattern finds the same text, but a regular expression is not compared with file names.
    // So user.js and zeta/User lose their lead, and the source folders come first.
    DevtoolsSearchOptions regex = literal("Us[e]r");
    regex.isRegex = true;
    const auto regexResult = search(root, regex);
    ASSERT_TRUE(regexResult);
    EXPECT_EQ(pathsOf(regexResult->matches),
              (QStringList{"app/Models/User.php", "app/Services/UserService.php", "tests/UserTest.php",
                           "public/js/profile.js", "public/js/user.js", "zeta/User"}));
}

TEST(ProjectSearch, PatternOptionsAnchorsEmptyMatchesAndInvalidPatterns) {
    const QString root = tempTree("patterns");
    put(root + "/a.txt", "first line\nfoo bar foobar\nFOO\n");
    // The text holds foo, foobar and FOO. Ignoring case finds 3, respecting it drops FOO, and
    // whole words drop foobar. The dot in "f.o" is an ordinary character unless the query is a
    // regular expression.
    struct Case {
        const char* query;
        bool regex, caseSensitive, wholeWord;
        int matches;
    } cases[] = {
        {"foo", false, false, false, 3}, {"foo", false, true, false, 2}, {"foo", false, false, true, 2},
        {"^foo", true, false, false, 2},  // on lines after the first, too
        {"f.o", false, false, false, 0}, {"f.o", true, false, false, 3}, {"bar$", true, true, false, 1},
    };
    for (const Case& c : cases) {
        DevtoolsSearchOptions options = literal(c.query);
        options.isRegex = c.regex;
        options.caseSensitive = c.caseSensitive;
        options.wholeWord = c.wholeWord;
        const auto result = search(root, options);
        ASSERT_TRUE(result) << c.query;
        EXPECT_EQ(result->matches.size(), c.matches) << c.query;
    }
    // This pattern matches nothing at all at every position. The line of 30 characters offers 31
    // such places, of which 20 are kept.
    DevtoolsSearchOptions empty = literal("x*");
    empty.isRegex = true;
    put(root + "/a.txt", QByteArray(30, 'y') + "\n");
    const auto zero = search(root, empty);
    ASSERT_TRUE(zero);
    ASSERT_EQ(zero->matches.size(), 20) << "at most 20 from one line";
    for (const DevtoolsSearchMatch& match : zero->matches) EXPECT_EQ(match.length, 0);
    // After an empty match the search must move on by one unit, or it would find the same place
    // again and again.
    EXPECT_EQ(zero->matches[1].column, 2);

    // An unclosed group, an unclosed character class, and a repeat whose minimum is above its
    // maximum.
    for (const char* broken : {"(", "[a-", "a{2,1}"}) {
        DevtoolsSearchOptions options = literal(broken);
        options.isRegex = true;
        const auto result = search(root, options);
        ASSERT_FALSE(result) << broken;
        EXPECT_EQ(result.error(), "Invalid regular expression.") << broken;
        EXPECT_TRUE(search(root, literal(broken))) << "as literal text it is fine";
    }
}

TEST(ProjectSearch, TheResultLimitKeepsWhatTheFileFoundAndOnlyAFurtherMatchMarksItTruncated) {
    const QString root = tempTree("limits");
    put(root + "/a.txt", "hit hit\nhit\n");
    DevtoolsSearchOptions options = literal("hit");
    // The file holds exactly three hits, so the limit is reached but nothing is left out.
    options.maxResults = 3;
    auto result = search(root, options);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->matches.size(), 3);
    EXPECT_FALSE(result->truncated) << "exactly the limit";
    // Both hits of the first line fill the limit, and the one on the second line makes the result
    // truncated.
    options.maxResults = 2;
    result = search(root, options);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->matches.size(), 2);
    EXPECT_TRUE(result->truncated);
}

TEST(ProjectSearch, TheTwentyFiveThousandAndFirstCandidateEndsTheSearch) {
    const QString root = tempTree("many");
    // Writes exactly as many files as the search will look at, 1000 to a folder, and one of them
    // holds the needle.
    for (int i = 0; i < projectsearch::maximumFiles; ++i) {
        const QString folder = root + "/d" + QString::number(i / 1000);
        if (i % 1000 == 0) QDir().mkpath(folder);
        QFile file(folder + "/f" + QString::number(i) + ".txt");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(i == 7 ? "needle\n" : "hay\n");
    }
    auto result = search(root, literal("needle"));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->truncated);
    EXPECT_EQ(result->matches.size(), 1);
    // The extra file has no match, yet the result is now truncated: the limit counts the files
    // considered, not the hits.
    put(root + "/extra.txt", "hay\n");
    result = search(root, literal("needle"));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->truncated);
}

// Cancels itself at its nth check, so the test knows where the search looked.
class CancelAtCheck : public DevtoolsSearchToken {
public:
    explicit CancelAtCheck(int n) : n_(n) {}
    // Counts first and compares afterwards, so with n = 2 the second call is the first to answer
    // true, and all later ones do too. The counter is mutable because the overridden method is
    // const.
    bool isCancelled() const override { return ++checks >= n_; }
    mutable std::atomic<int> checks{0};

private:
    int n_;
};

TEST(ProjectSearch, ANewSearchCancelsTheRunningOneInsideALargeFileAndAnExpensivePatternEndsWithAnError) {
    const QString root = tempTree("large");
    QByteArray lines;
    while (lines.size() < 1024 * 1024) lines += "some text without it\n";
    // The filler lines have 21 bytes, so 49,933 of them stand before the needle. The file stays
    // below the 2 MiB limit and has to be read to its last line for the match.
    put(root + "/large.txt", lines + "needle\n");
    {
        // A number of checks this run does not reach, so the token only counts here and the match
        // is found.
        CancelAtCheck token(1000000);
        const auto whole =
            searchProjectFiles(root, studioIgnoredDirectoryNames(), studioIgnoredFileNames(), literal("needle"), token);
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->matches.size(), 1);
        // With a single file in the tree, checks made once per file would stay far below 100.
        EXPECT_GT(token.checks, 100) << "the lines of the file are checked as they go";
    }
    // The one entry passes the first check; the second, inside the file, finds the search cancelled.
    CancelAtCheck token(2);
    const auto cancelled =
        searchProjectFiles(root, studioIgnoredDirectoryNames(), studioIgnoredFileNames(), literal("needle"), token);
    // Being cancelled is not an error: the result is valid, empty and not marked as truncated.
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(cancelled->matches.isEmpty());
    EXPECT_FALSE(cancelled->truncated);
    // Exactly two checks mean that the search stopped at the first yes and did not ask again.
    EXPECT_EQ(token.checks, 2);

    // Each of the 40 letters can match either branch, which gives about 2^40 ways to try before
    // the "!" rules out a match. The engine gives up long before that, and this must be reported
    // as an error naming the file, not as a search without matches.
    put(root + "/large.txt", QByteArray(40, 'a') + "!\n");
    DevtoolsSearchOptions catastrophic = literal("(a|a)+$");
    catastrophic.isRegex = true;
    const auto failed = search(root, catastrophic);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().contains("large.txt")) << failed.error().toStdString();
}

}  // namespace
