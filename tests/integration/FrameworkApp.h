/*
 * Writes a small PHP project whose command-line tool and web page meet only through .env and the
 * database it names. Neither .env nor a DB_DATABASE line is written here: the set-up must supply
 * both before migrate runs.
 */
#pragma once
// A framework app without dependencies, as the add-site wizard's clone and set-up meet it: its tool sets the key and
// migrates an SQLite database (or refuses while the home folder holds "fail-migrations"); its page shows what the
// set-up made.
#include <QDir>
#include <QFileInfo>
#include <QString>

#include <string>

#include "tests/support/TempHome.h"

namespace plix::testing {

inline void writeFrameworkApp(const QString& folder, bool secured) {
    auto write = [&](const QString& name, const std::string& content) {
        QDir().mkpath(QFileInfo(folder + "/" + name).absolutePath());
        writeFile((folder + "/" + name).toStdString(), content);
    };
    write("composer.json", R"({"name": "acme/shop", "require": {}})");
    write("database/.gitignore", "*.sqlite\n");
    // The empty APP_KEY line matters: key:generate replaces an existing line and adds none.
    write(".env.example", "APP_NAME=Shop\nAPP_KEY=\nAPP_URL=http://localhost\nDB_CONNECTION=sqlite\nMAIL_MAILER=log\n");
    if (secured) write("plix.yml", "secured: true\n");
    // The PHP delimiter is needed because the script itself contains a parenthesis followed by a
    // quote. A relative DB_DATABASE such as "database/a.sqlite" is taken from the project folder,
    // an absolute one as it stands. An unknown command exits with 2, a refused migration with 1.
    write("tolvane", R"PHP(<?php
$root = __DIR__;
$env = file_get_contents("$root/.env");
$command = $argv[1] ?? '';
if ($command === 'key:generate') {
    $key = 'base64:' . base64_encode(random_bytes(32));
    $env = preg_replace('/^APP_KEY=.*$/m', "APP_KEY=$key", $env);
    file_put_contents("$root/.env", $env);
    echo "Application key set successfully.\n";
    exit(0);
}
if ($command === 'migrate') {
    if (file_exists(getenv('HOME') . '/fail-migrations')) {
        fwrite(STDERR, "SQLSTATE[HY000]: the fixture refuses to migrate\n");
        exit(1);
    }
    preg_match('/^DB_DATABASE=(.*)$/m', $env, $m);
    $db = new PDO('sqlite:' . ($m[1][0] === '/' ? $m[1] : "$root/$m[1]"));
    $db->exec('CREATE TABLE IF NOT EXISTS greetings (text TEXT)');
    $db->exec("INSERT INTO greetings VALUES ('migrated')");
    echo "Migrated.\n";
    exit(0);
}
exit(2);
)PHP");
    write("public/index.php", R"PHP(<?php
$env = file_get_contents(__DIR__ . '/../.env');
preg_match('/^APP_URL=(.*)$/m', $env, $url);
preg_match('/^DB_DATABASE=(.*)$/m', $env, $file);
$db = new PDO('sqlite:' . __DIR__ . '/../' . $file[1]);
echo 'Shop at ', $url[1], ' over ', $_SERVER['HTTPS'] ?? 'http', ', database ', $db->query('SELECT text FROM greetings')->fetchColumn(),
    ', key ', preg_match('/^APP_KEY=base64:/m', $env) ? 'set' : 'missing';
)PHP");
}

}  // namespace plix::testing
