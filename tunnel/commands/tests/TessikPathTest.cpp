// The tunnel client looks for the site tool's folder where the application keeps it.
#include <gtest/gtest.h>

#include <QDir>
#include <cstdlib>
#include <filesystem>

#include "app/base/Paths.h"
#include "tunnel/commands/Sites.h"

namespace {

TEST(TessikPath, IsTheApplicationsSiteToolFolder) {
    const QString folder = plix::Paths::shared().baseDir + "/config/tessik";
    ASSERT_TRUE(QDir().mkpath(folder));
    ravlin::console::Lookup server = [](std::string_view name) -> std::optional<std::string> {
        if (const char* v = std::getenv(std::string(name).c_str())) return std::string(v);
        return std::nullopt;
    };
    EXPECT_EQ(ravlin::commands::plixTessikConfigPath(server), folder.toStdString());
    // Without XDG_DATA_HOME both take the data folder's default under HOME.
    std::string data = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ravlin::console::Lookup homeOnly = [data](std::string_view name) -> std::optional<std::string> {
        if (name == "HOME") return std::filesystem::path(data).parent_path().string() + "/fakehome";
        return std::nullopt;
    };
    std::string expected =
        std::filesystem::path(data).parent_path().string() + "/fakehome/.local/share/Plix/config/tessik";
    std::filesystem::create_directories(expected);
    EXPECT_EQ(ravlin::commands::plixTessikConfigPath(homeOnly), expected);
}

}  // namespace
