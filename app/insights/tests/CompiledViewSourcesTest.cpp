// Compiled-template sources: the marker in the file's tail, relative and absolute paths, the cache by modification
// time and its size limit, and files that are no regular file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/insights/CompiledViewSources.h"

namespace plix {
namespace {

class CompiledViewSourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string folder = (std::filesystem::temp_directory_path() / "plix-views-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(folder.data()));
        root = folder;
        std::filesystem::create_directories(root + "/storage/framework/views");
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    void write(const std::string& relative, const std::string& text, int mtime = 1000) {
        const std::string path = root + "/" + relative;
        std::ofstream(path, std::ios::binary) << text;
        struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
        ::utimes(path.c_str(), times);
    }
    std::string root;
    CompiledViewSources views;
};

TEST_F(CompiledViewSourcesTest, MarkerToRelativeSource) {
    write("storage/framework/views/a.php",
          "<?php echo 1; ?>\n<?php /**PATH " + root + "/resources/views/home.blade.php:12 ENDPATH**/ ?>");
    EXPECT_EQ(views.sourceLocation(root, "storage/framework/views/a.php"), "resources/views/home.blade.php:12");
    write("storage/framework/views/b.php", "/**PATH " + root + "/resources/views/home.blade.php:12 ENDPATH**/");
    EXPECT_EQ(views.sourceLocation("/elsewhere", root + "/storage/framework/views/b.php"),
              root + "/resources/views/home.blade.php:12");
    write("storage/framework/views/w.php", "/**PATH C:\\www\\resources\\views\\w.blade.php ENDPATH**/");
    EXPECT_EQ(views.sourceLocation("C:/www", root + "/storage/framework/views/w.php"), "resources/views/w.blade.php");
}

TEST_F(CompiledViewSourcesTest, MissesAndTheCache) {
    write("storage/framework/views/far.php", "/**PATH /x/far.blade.php ENDPATH**/" + std::string(5000, ' '));
    EXPECT_FALSE(views.sourceLocation(root, "storage/framework/views/far.php"));
    EXPECT_EQ(views.cacheSize(), 1u);  // a miss is cached
    EXPECT_FALSE(views.sourceLocation(root, "storage/framework/views/missing.php"));
    EXPECT_EQ(views.cacheSize(), 1u);  // a missing file is not
    write("storage/framework/views/far.php", "/**PATH " + root + "/v.blade.php ENDPATH**/", 2000);
    EXPECT_EQ(views.sourceLocation(root, "storage/framework/views/far.php"), "v.blade.php");
    // Same modification time: the cached answer, even when the contents changed.
    write("storage/framework/views/far.php", "/**PATH " + root + "/other.blade.php ENDPATH**/", 2000);
    EXPECT_EQ(views.sourceLocation(root, "storage/framework/views/far.php"), "v.blade.php");
}

TEST_F(CompiledViewSourcesTest, CacheEmptiesPastItsLimit) {
    for (int i = 0; i < 2002; ++i) {
        const std::string name = "storage/framework/views/v" + std::to_string(i) + ".php";
        write(name, "x");
        views.sourceLocation(root, name);
        if (i == 2000) {
            EXPECT_EQ(views.cacheSize(), 2001u);
        }
    }
    EXPECT_EQ(views.cacheSize(), 1u);
}

TEST_F(CompiledViewSourcesTest, OnlyRegularFiles) {
    const std::string fifo = root + "/storage/framework/views/fifo.php";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Neither the lookup nor the tail reader may wait for a writer.
    EXPECT_FALSE(views.sourceLocation(root, "storage/framework/views/fifo.php"));
    EXPECT_FALSE(readFileTail(fifo));
    EXPECT_FALSE(readFileTail("/dev/zero"));
    EXPECT_FALSE(readFileTail(root));
    write("t.txt", std::string(5000, 'a') + "\xC3\xA9" + std::string(4095, 'b'));
    auto tail = readFileTail(root + "/t.txt");
    ASSERT_TRUE(tail);
    // The tail starts inside the two-byte letter: its second byte becomes one replacement character.
    EXPECT_EQ(*tail, "\xEF\xBF\xBD" + std::string(4095, 'b'));
}

}  // namespace
}  // namespace plix
