// The site-model tests share one site-tool folder per process: each test starts without what the earlier ones
// wrote there (the configuration, sites, certificates), so the binary passes when it runs whole, not only one test
// per process.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/base/Paths.h"

namespace {

struct FreshSiteTool : ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        const QString folder = plix::Paths::shared().baseDir + QStringLiteral("/config/tessik");
        if (QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink())
            QDir(folder).removeRecursively();
        else
            QFile::remove(folder);
    }
};

// Registered before main runs; the folder is only looked up once the tests run (in the private home).
[[maybe_unused]] const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSiteTool);
    return true;
}();

}  // namespace
