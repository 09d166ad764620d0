// Plix's nginx module is loaded only where the installed nginx takes it: the load file is written for a module nginx
// loads, and for one it cannot load the file goes, the reason is nginx's own, and the app-server sites keep the relay.
#include "app/foundation/NginxAppModule.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "app/base/Paths.h"
#include "app/foundation/ServerConfiguration.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

// A resources folder of the test's own: the source tree's entries, and the module file given.
class ModuleResources {
public:
    explicit ModuleResources(const QString& module) : folder_(QString::fromStdString(testing::makeTempDir("res"))) {
        const QString source = qEnvironmentVariable("PLIX_SOURCE_DIR") + "/resources";
        for (const QString& entry : QDir(source).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            QFile::link(source + "/" + entry, folder_ + "/" + entry);
        QDir().mkpath(folder_ + "/nginx-module");
        if (!module.isEmpty()) QFile::copy(module, folder_ + "/nginx-module/ngx_http_plix_app_module.so");
        qputenv("PLIX_RESOURCES_DIR", folder_.toUtf8());
    }
    ~ModuleResources() { qunsetenv("PLIX_RESOURCES_DIR"); }
    ModuleResources(const ModuleResources&) = delete;
    ModuleResources& operator=(const ModuleResources&) = delete;
    QString folder() const { return folder_; }

private:
    QString folder_;
};

QString loadFile() { return NginxAppModule::loadFolder() + "plix-app.conf"; }

TEST(NginxAppModule, OnlyAModuleTheInstalledNginxLoadsIsLoadedAndOtherwiseNginxsReasonIsSaid) {
    if (QStandardPaths::findExecutable("nginx", {"/usr/sbin"}).isEmpty()) GTEST_SKIP() << "nginx is needed";
    {
        // This build's module, as an installed copy carries it: loaded from the folder nginx.conf includes.
        const ModuleResources resources(qEnvironmentVariable("PLIX_BUILD_DIR") +
                                        "/nginx-module/ngx_http_plix_app_module.so");
        QFile::remove(Paths::shared().baseDir + "/config/nginx/nginx.conf");
        ServerConfiguration::writeNginxBaseConfig();
        const auto loads = NginxAppModule::loads();
        ASSERT_TRUE(loads.has_value()) << loads.error().toStdString();
        EXPECT_TRUE(QFileInfo::exists(loadFile()));
        QFile file(loadFile());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().contains("load_module \"" + NginxAppModule::modulePath().toUtf8() + "\";"));
        EXPECT_TRUE(NginxAppModule::inUse());
    }
    {
        // A file that is no module for this nginx: nginx -t says why, and nothing loads it.
        const QString bogus = QString::fromStdString(testing::makeTempDir("bogus")) + "/module.so";
        QFile made(bogus);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        made.write("not a shared object");
        made.close();
        const ModuleResources resources(bogus);
        EXPECT_FALSE(NginxAppModule::writeLoadFile());
        const auto loads = NginxAppModule::loads();
        ASSERT_FALSE(loads.has_value());
        EXPECT_TRUE(loads.error().contains("ngx_http_plix_app_module.so")) << loads.error().toStdString();
        EXPECT_FALSE(QFileInfo::exists(loadFile()));
        EXPECT_FALSE(NginxAppModule::inUse());
        EXPECT_TRUE(NginxAppModule::relayNotice(loads.error()).contains("go through Plix's relay"));
    }
    {
        // No module at all.
        const ModuleResources resources({});
        EXPECT_FALSE(NginxAppModule::writeLoadFile());
        EXPECT_TRUE(NginxAppModule::loads().error().endsWith("is missing"));
        EXPECT_FALSE(NginxAppModule::inUse());
    }
}

}  // namespace
}  // namespace plix
