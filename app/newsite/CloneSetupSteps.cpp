// The ordered set-up steps of a cloned project, from its plan's current choices.
#include <QFileInfo>
#include <QRegularExpression>

#include "app/base/Paths.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/php/records/PhpVersion.h"
#include "app/newsite/CloneSetup.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/StoredService.h"

namespace plix {

namespace {

using Step = RepositoryCloner::Step;
using PackageManager = CloneSetupPlan::PackageManager;

// Makes one shell word of the text, whatever it holds. A quote inside is written by ending the
// word, adding an escaped quote and starting again: it's becomes 'it'\''s'.
QString quoted(const QString& text) {
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

// The path stands in double quotes, so that a base folder with a space in it stays one word of the
// command.
QString cli() {
    return QLatin1Char('"') + Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir) +
           QStringLiteral("plix\"");
}

// For each name, the command ending in it; joined with " && ".
QString forEach(const QStringList& names, const std::function<QString(const QString&)>& command) {
    QStringList commands;
    for (const QString& name : names) commands << command(name);
    // The shell stops at the first command that fails, so the step fails with it and the names
    // after it are left alone. No names give an empty command, so callers pass at least one.
    return commands.join(QStringLiteral(" && "));
}

}  // namespace

// With a lockfile the install takes exactly the versions it records and fails when it doesn't
// match the manifest; without one the plain install resolves them. npm ci refuses to run with no
// lockfile, hence the choice. npm is answered after the switch, so that every path returns a
// command.
QString jsInstallCommand(PackageManager manager, bool hasLockfile) {
    switch (manager) {
    case PackageManager::yarn:
        return hasLockfile ? QStringLiteral("yarn install --frozen-lockfile") : QStringLiteral("yarn install");
    case PackageManager::pnpm:
        return hasLockfile ? QStringLiteral("pnpm install --frozen-lockfile") : QStringLiteral("pnpm install");
    case PackageManager::bun:
        return hasLockfile ? QStringLiteral("bun install --frozen-lockfile") : QStringLiteral("bun install");
    case PackageManager::npm: break;
    }
    return hasLockfile ? QStringLiteral("npm ci") : QStringLiteral("npm install");
}

// yarn takes the script's name directly, the others want "run" before it: build gives "yarn build"
// but "pnpm run build".
QString jsBuildCommand(const QString& script, PackageManager manager) {
    switch (manager) {
    case PackageManager::yarn: return QStringLiteral("yarn ") + script;
    case PackageManager::pnpm: return QStringLiteral("pnpm run ") + script;
    case PackageManager::bun: return QStringLiteral("bun run ") + script;
    case PackageManager::npm: break;
    }
    return QStringLiteral("npm run ") + script;
}

// Builds the list without running anything. The order of the blocks is the order of the steps, and
// later ones lean on earlier ones: runtimes come before the commands that use them, .env before
// what is written into it, the database before its migration. A new step has to be placed with
// that in mind.
QList<Step> cloneSetupSteps(const CloneSetupPlan& plan) {
    const CloneSetupPlan::Choices& c = plan.choices();
    QList<Step> steps;
    // A step whose id is in c.completed is left out, so building the list again after a failure
    // yields only what is still to do. Ids must therefore be distinct and stay the same from one
    // call to the next.
    const auto add = [&](const QString& id, const QString& label, Step::Action action) {
        if (!c.completed.contains(id)) steps.append(Step{id, label, std::move(action), plan.sitePath});
    };
    const auto shell = [](const QString& command) { return Step::Action{Step::Shell{command}}; };
    const auto native = [](std::function<QString()> action) { return Step::Action{Step::Native{std::move(action)}}; };
    // For native work that also takes the Report callback while it runs; native is for work
    // without it.
    const auto reporting = [](std::function<QString(const RepositoryCloner::Report&)> action) {
        return Step::Action{Step::NativeReporting{std::move(action)}};
    };

    const SiteEnvDialect dialect = plan.dialect;
    const bool framework = dialect == SiteEnvDialect::quandor;
    // The start of the project's own commands, to which key:generate and migrate are added below.
    // Each dialect has its own tool; what is neither Rust nor Go goes through php tolvane.
    const QString tool = dialect == SiteEnvDialect::quandorRust ? rustProjectToolCommand()
                         : dialect == SiteEnvDialect::quandorGo ? goProjectToolCommand()
                                                                : cli() + QStringLiteral(" php tolvane");
    const QString ansi = framework ? QStringLiteral(" --ansi") : QString();
    // True when .env is there already or the env step below will make it. The database, service,
    // mail and migrate steps hang on this, because it is decided now, before any step has run.
    const bool envWillExist = plan.hasEnv || c.prepareEnv;
    const bool withAliases = c.linkAliases && !plan.manifestAliases.isEmpty();
    // The names are quoted here once, for the php and secure steps. Slug shop with the linked
    // alias admin gives 'shop' and 'admin', and so two commands in each of those steps.
    QStringList siteNames{quoted(plan.slug)};
    if (c.linkAliases)
        for (const QString& alias : plan.manifestAliases) siteNames << quoted(alias);
    // Only supported versions and Node majors of digits reach a command line.
    const bool supportedPHP =
        std::any_of(RuntimeCatalogue::phpVersions().begin(), RuntimeCatalogue::phpVersions().end(),
                    [&](const PhpVersion* v) { return v->version() == c.phpVersion; });
    // The \z matches at the very end only; a $ would also let "20" with a line break after it
    // through, and the break would split the command.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+\\z"));
    const bool nodeMajorUsable = !c.nodeMajor.isEmpty() && digits.match(c.nodeMajor).hasMatch();

    // The toolchain comes first, as the cargo build and the project tool further down need it.
    if (dialect == SiteEnvDialect::quandorRust && !plan.rustInstalled)
        add(QStringLiteral("rust-install"), QStringLiteral("Installing Rust…"), reporting(installRust));
    if (dialect == SiteEnvDialect::quandorGo && !plan.goInstalled)
        add(QStringLiteral("go-install"), QStringLiteral("Installing Go…"), reporting(installGo));
    // The version is copied into the action, which runs after this function has returned; the
    // other native steps copy what they need for the same reason.
    if (framework && !plan.installedPHPVersions.contains(c.phpVersion))
        add(QStringLiteral("php-install"), QStringLiteral("Installing PHP ") + c.phpVersion + QStringLiteral("…"),
            reporting([version = c.phpVersion](const RepositoryCloner::Report& report) {
                return installPHPVersion(version, report);
            }));
    // Linked before the php and secure steps, which name the aliases as sites. This step quotes
    // the names itself, since it starts from the plain manifest list.
    if (withAliases) {
        QStringList hosts;
        for (const QString& alias : plan.manifestAliases) hosts << alias + QStringLiteral(".test");
        add(QStringLiteral("aliases"),
            QStringLiteral("Linking ") + hosts.join(QStringLiteral(", ")) + QStringLiteral("…"),
            shell(forEach(plan.manifestAliases,
                          [](const QString& alias) { return cli() + QStringLiteral(" link ") + quoted(alias); })));
    }
    // Nothing to do when the global version is the wanted one. With 8.3 global and 8.2 chosen, the
    // site shop gets: isolate 8.2 --site='shop'.
    if (framework && c.phpVersion != plan.globalPHPVersion) {
        // An unsupported version fails the step with the reason instead of reaching the command line.
        const QString command =
            supportedPHP ? forEach(siteNames,
                                   [&](const QString& site) {
                                       return cli() + QStringLiteral(" isolate ") + c.phpVersion +
                                              QStringLiteral(" --site=") + site;
                                   })
                         : QStringLiteral("echo ") +
                               quoted(QStringLiteral("Plix doesn't offer PHP ") + c.phpVersion + QStringLiteral(".")) +
                               QStringLiteral("; exit 1");
        add(QStringLiteral("php"), QStringLiteral("Switching to PHP ") + c.phpVersion + QStringLiteral("…"),
            shell(command));
    }
    if (c.secure)
        add(QStringLiteral("secure"), QStringLiteral("Securing with HTTPS…"),
            shell(forEach(siteNames, [](const QString& site) { return cli() + QStringLiteral(" secure ") + site; })));
    // Comes before key:generate and migrate, which run the project's own PHP code.
    if (c.composerInstall)
        add(QStringLiteral("composer"), QStringLiteral("Installing Composer dependencies…"),
            shell(cli() + QStringLiteral(" composer install --no-interaction --ansi")));
    if (c.cargoBuild)
        add(QStringLiteral("cargo-build"), QStringLiteral("Compiling the app…"),
            shell(cargoCommand() + QStringLiteral(" build")));
    // The scheme follows the same choice as the secure step, so that the address in .env matches
    // how the site is served.
    if (c.prepareEnv)
        add(QStringLiteral("env"), QStringLiteral("Preparing .env…"),
            native([path = plan.sitePath, url = plan.exampleHasAppURL, secure = c.secure, slug = plan.slug] {
                return prepareEnvFile(path, url, secure ? QStringLiteral("https") : QStringLiteral("http"), slug);
            }));
    // Two cases call for a key: a .env prepared just now, except in a framework project for which
    // isQuandor is false, and a .env left as it is whose key is missing. A Rust project with
    // prepareEnv set gets the step; without it, only committedEnvNeedsKey brings it. It follows
    // the env step because the key goes into that file.
    if ((c.prepareEnv && (plan.isQuandor || !framework)) || (!c.prepareEnv && plan.committedEnvNeedsKey))
        add(QStringLiteral("key"), QStringLiteral("Generating the app key…"),
            shell(tool + QStringLiteral(" key:generate") + ansi));
    if (envWillExist) {
        // The choice is "sqlite" or starts with "service:" or "install:"; any other value adds no
        // database step and leaves the settings as they are.
        if (c.database == QLatin1String("sqlite")) {
            add(QStringLiteral("database"), QStringLiteral("Setting up SQLite…"),
                native([path = plan.sitePath, file = sqliteSettings(dialect).file] {
                    return switchDatabaseToSQLite(path, file);
                }));
        } else if (c.database.startsWith(QLatin1String("service:")) ||
                   c.database.startsWith(QLatin1String("install:"))) {
            // Trimmed once, so that the label and the set-up use the same name. MongoDB's label
            // leaves the name out.
            const QString name = c.databaseName.trimmed();
            const bool mongo = databaseServiceType(c.database) == QLatin1String("mongodb");
            add(QStringLiteral("database"),
                mongo ? QStringLiteral("Connecting MongoDB…")
                      : QStringLiteral("Creating the ") + name + QStringLiteral(" database…"),
                reporting([selection = c.database, port = plan.manifestDatabasePort, mongo, name,
                           path = plan.sitePath](const RepositoryCloner::Report& report) {
                    return setUpDatabase(selection, port, mongo, name, path, report);
                }));
        }
        for (const CloneSetupPlan::ServiceSuggestion& suggestion : c.services) {
            if (!suggestion.enabled) continue;
            // The suggestion's own id is part of the step's id, so that each service is marked
            // completed by itself.
            add(QStringLiteral("service:") + suggestion.id(),
                QStringLiteral("Setting up ") + serviceDisplayName(suggestion.type) + QStringLiteral("…"),
                reporting([suggestion, dialect, path = plan.sitePath](const RepositoryCloner::Report& report) {
                    return wireServiceSuggestion(suggestion, dialect, path, report);
                }));
        }
        if (c.usePlixMail)
            add(QStringLiteral("mail"), QStringLiteral("Pointing mail at Plix…"),
                native([dialect, path = plan.sitePath] { return pointMailAtInbox(dialect, path); }));
        // Stands after the database step, so that the tables go into the database chosen there.
        // Seeding is a flag of the same command rather than a step, so the two succeed or fail
        // together.
        if (c.migrate && (plan.isQuandor || !framework))
            add(QStringLiteral("migrate"),
                c.seed ? QStringLiteral("Migrating and seeding the database…")
                       : QStringLiteral("Migrating the database…"),
                shell(tool + QStringLiteral(" migrate --force") + ansi +
                      (c.seed ? QStringLiteral(" --seed") : QString())));
    }

    // nvm is a shell function, not a program, so each command that uses it has to load the script
    // first. A script at /home/me/.nvm/nvm.sh gives /home/me/.nvm as NVM_DIR.
    const QString nvmFolder = QFileInfo(nvmScriptPath()).path();
    const QString nvm =
        QStringLiteral("export NVM_DIR=") + quoted(nvmFolder) + QStringLiteral(" && . \"$NVM_DIR/nvm.sh\" && ");
    // Without nvm, a usable major or a JavaScript step to run, the prefix stays empty and the
    // commands use the Node found on the PATH.
    const bool chosenNode = plan.nvmAvailable && nodeMajorUsable && (c.jsInstall || c.jsBuild);
    const QString nodePrefix =
        chosenNode ? nvm + QStringLiteral("nvm use ") + c.nodeMajor + QStringLiteral(" && ") : QString();
    // Must precede the js and build steps, whose prefix runs nvm use and fails for a major that
    // isn't installed.
    if (chosenNode && !plan.installedNodeMajors.contains(c.nodeMajor))
        add(QStringLiteral("node"), QStringLiteral("Installing Node ") + c.nodeMajor + QStringLiteral("…"),
            shell(nvm + QStringLiteral("nvm install ") + c.nodeMajor));
    if (plan.packageManager) {
        const QString manager = CloneSetupPlan::rawValue(*plan.packageManager);
        // The manager is looked up behind the prefix, so that the chosen Node's PATH counts.
        // Status 127 is the shell's own for a command not found.
        if (c.jsInstall)
            add(QStringLiteral("js"), QStringLiteral("Installing ") + manager + QStringLiteral(" dependencies…"),
                shell(nodePrefix + QStringLiteral("command -v ") + manager +
                      QStringLiteral(" >/dev/null 2>&1 || { echo '") + manager +
                      QStringLiteral(" is not installed.'; exit 127; }; ") +
                      jsInstallCommand(*plan.packageManager, plan.hasJSLockfile)));
        // Needs a build script as well as the choice, and follows the js step because the script
        // runs from the installed dependencies.
        if (c.jsBuild && plan.buildScript)
            add(QStringLiteral("build"), QStringLiteral("Building the frontend…"),
                shell(nodePrefix + jsBuildCommand(*plan.buildScript, *plan.packageManager)));
    }
    return steps;
}

}  // namespace plix
