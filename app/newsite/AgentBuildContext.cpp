/*
 * Builds the text a coding agent reads ahead of the user's prompt, out of the options the project
 * was created with. agentBuildContext chooses by language: the Go and Rust texts are fixed apart
 * from the Go module path, while the PHP text joins the results of starterKitPhrase,
 * starterKitFeatureSentence and databaseSentence, in that order. The prompt comes last and
 * unchanged. The functions keep no state, so each can be called by itself.
 */
#include "app/newsite/AgentBuildContext.h"

#include "app/services/ServiceKinds.h"
#include "app/sites/drivers/AppServerSite.h"

namespace plix {

// Gives a phrase without a full stop, since agentBuildContext puts it after "using " and adds ". "
// itself. Kit names are compared exactly, case included.
QString starterKitPhrase(const ProjectScaffolder::Options& options) {
    const QString& kit = options.starterKit;
    if (kit == QLatin1String("react"))
        return QStringLiteral("the React starter kit (Inertia, React, TypeScript and Tailwind)");
    if (kit == QLatin1String("vue"))
        return QStringLiteral("the Vue starter kit (Inertia, Vue, TypeScript and Tailwind)");
    if (kit == QLatin1String("svelte"))
        return QStringLiteral("the Svelte starter kit (Inertia, Svelte, TypeScript and Tailwind)");
    if (kit == QLatin1String("livewire")) {
        // Class components need both conditions: "quandor" with useVolt set, or "workos" without
        // it, gives the single-file wording.
        if (options.authProvider == QLatin1String("quandor") && !options.useVolt)
            return QStringLiteral("the Livewire starter kit (Livewire class components and Tailwind)");
        return QStringLiteral("the Livewire starter kit (Livewire single-file components and Tailwind)");
    }
    if (kit == QLatin1String("custom"))
        return QStringLiteral("the custom starter kit `") + options.customStarterKit + QLatin1Char('`');
    // Reached for "none" and equally for a kit name that matched nothing above.
    return QStringLiteral("no starter kit (Shelk views and Tailwind)");
}

// The first match wins, so the order matters: "none" and "custom" are settled before authProvider
// is looked at.
QString starterKitFeatureSentence(const ProjectScaffolder::Options& options) {
    if (options.starterKit == QLatin1String("none")) return QStringLiteral("No feature code exists yet.");
    if (options.starterKit == QLatin1String("custom"))
        return QStringLiteral("The starter kit's code is already in place.");
    if (options.authProvider == QLatin1String("none"))
        return QStringLiteral("The starter kit's layout and components are already in place, without authentication.");
    if (options.authProvider == QLatin1String("workos"))
        return QStringLiteral(
            "The starter kit's dashboard and settings pages are already in place, with authentication "
            "through WorkOS AuthKit.");
    // Team support is named only when it was asked for and the options support it. With "workos"
    // the function has already returned, so teams are not mentioned there.
    if (options.teams && options.supportsTeams())
        return QStringLiteral(
            "The starter kit's authentication, dashboard, settings pages and team support are already in place.");
    return QStringLiteral("The starter kit's authentication, dashboard and settings pages are already in place.");
}

QString databaseSentence(const QString& database, const QString& serviceType) {
    QString name;
    const ServiceKind* chosen = serviceKind(serviceType);
    // The chosen server's kind comes first, and the framework's database value is looked up only
    // when serviceType names no known kind. "sqlsrv" gets its name here only if both look-ups
    // fail; anything else still unmatched is described as SQLite.
    if (const ServiceKind* kind = chosen ? chosen : serviceKindForFrameworkDatabase(database))
        name = kind->displayName;
    else if (database == QLatin1String("sqlsrv"))
        name = QStringLiteral("SQL Server");
    else
        return QStringLiteral("It uses SQLite, already set up and migrated.");
    return QStringLiteral("It uses ") + name +
           QStringLiteral(
               ", with the connection in `.env`. Make sure the database exists and is migrated before you rely on it.");
}

QString agentBuildContext(const QString& prompt, const ProjectScaffolder::Options& options) {
    switch (options.language) {
    case ProjectScaffolder::Language::go:
        return QStringLiteral("This Quandor for Go application was just created with `quandor new --go`, using the `") +
               GoAppServerDriver::frameworkModulePath +
               QStringLiteral(
                   "` module. Look at the existing code first and build on it rather than replacing it. Plix runs "
                   "it with `quandor dev` when its site is visited.\n\nBuild what I describe below.\n\n") +
               prompt;
    case ProjectScaffolder::Language::rust:
        return QStringLiteral(
                   "This Quandor for Rust application was just created with `quandor new --rust`, using the "
                   "`quandor-rust` crate. Look at the existing code first and build on it rather than replacing "
                   "it. Plix runs it with `quandor dev` (the server, a queue worker and Vite) when its site is "
                   "visited, and rebuilds it when the code changes.\n\nBuild what I describe below.\n\n") +
               prompt;
    // PHP leaves the switch for the text below, the only one that mentions the starter kit and the
    // database.
    case ProjectScaffolder::Language::php: break;
    }
    return QStringLiteral("This Quandor application was just created with `quandor new`, using ") +
           starterKitPhrase(options) + QStringLiteral(". ") + starterKitFeatureSentence(options) + QLatin1Char(' ') +
           databaseSentence(options.database, options.databaseServiceType) +
           QStringLiteral(
               " Look at the existing code first and build on it rather than replacing it.\n\nBuild what I describe "
               "below: add the routes, models, migrations, views and components it needs, and run the migrations "
               "you create.\n\n") +
           prompt;
}

}  // namespace plix
