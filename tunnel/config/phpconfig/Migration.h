#pragma once
// The one-time migration of the legacy PHP user file (~/.ravlin/config.php) into the YAML user file. The PHP file is
// evaluated by our own reader, never by PHP; settings that differ from the legacy defaults are written, those read
// from environment variables as references where YAML can name them, and what only PHP could compute is left out
// and reported. The legacy file is only read.
#include <string>
#include <vector>

#include "tunnel/config/files/Config.h"

namespace ravlin::phpconfig {

struct Migrated {
    std::string yamlText;
    std::vector<std::string> notes;
};

// The YAML text of a legacy file and the notes for the user, or the error that names the legacy file.
std::expected<Migrated, config::FileError> migratePHP(const std::string& legacyPath, const config::Environment& env);

// Migrates under the user file's lock when the user file is still missing and the legacy file exists.
config::MigrationResult migrateUserFile(const std::string& userPath, const std::string& legacyPath,
                                        const config::Environment& env);

// Installs migrateUserFile as the configuration loader's migration.
void installMigration();

}  // namespace ravlin::phpconfig
