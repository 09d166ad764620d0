#pragma once
// Composer and npm that record their argument vectors and never reach the network, in <base>/bin, first on the path
// the add-site wizard's jobs run with: a create-project leaves the skeleton of an app whose page names itself.
// Composer is a PHP script, as the real archive is: the product's tool runs it with PHP, the project tool straight.
#include <QFile>
#include <QString>

#include <string>

#include "tests/support/TempHome.h"

namespace plix::testing {

// Writes both tools; the file they record to, a line "<tool> [argument]..." a call.
inline QString useRecordingComposerAndNpm(const QString& base) {
    QString calls = base + "/../recorded-calls";
    auto tool = [&](const QString& name, const std::string& text) {
        const QString path = base + "/bin/" + name;
        writeFile(path.toStdString(), text);
        QFile::setPermissions(
            path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    };
    // A version above the bundled one: the launch keeps this copy.
    tool(
        "composer",
        "#!/usr/bin/env php\n<?php\n$args = array_slice($argv, 1);\n"
        "if (($args[0] ?? '') === '--version') { echo \"Composer version 99.9.9\\n\"; exit(0); }\n"
        "file_put_contents('" +
            calls.toStdString() +
            "', 'composer' . implode('', array_map(fn($a) => \" [$a]\", $args)) . \"\\n\", FILE_APPEND);\n"
            "if (($args[0] ?? '') === 'create-project') {\n"
            "    $dir = $args[2];\n"
            "    foreach (['public', 'database', 'vendor/bin'] as $folder) mkdir(\"$dir/$folder\", 0755, true);\n"
            "    file_put_contents(\"$dir/.env\", \"APP_NAME=Quandor\\nAPP_URL=http://localhost\\nDB_CONNECTION=sqlite\\n\");\n"
            "    copy(\"$dir/.env\", \"$dir/.env.example\");\n"
            "    file_put_contents(\"$dir/composer.json\", '{\"name\": \"quandor/quandor\"}');\n"
            "    file_put_contents(\"$dir/tolvane\", \"<?php\\n\");\n"
            "    file_put_contents(\"$dir/vendor/bin/pest\", \"<?php\\n\");\n"
            "    file_put_contents(\"$dir/public/index.php\", \"<?php echo 'New app ', basename(dirname(__DIR__));\");\n"
            "}\n");
    const std::string record = "printf '%s' \"$(basename \"$0\")\" >> '" + calls.toStdString() +
                               "'; for a in \"$@\"; do printf ' [%s]' \"$a\" >> '" + calls.toStdString() +
                               "'; done; printf '\\n' >> '" + calls.toStdString() + "'\n";
    tool("npm", "#!/bin/sh\n[ \"$1\" = --version ] && { echo '10.2.4'; exit 0; }\n" + record + "exit 0\n");
    return calls;
}

}  // namespace plix::testing
