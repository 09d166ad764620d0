/*
 * Checks the opening text an agent gets for a freshly created application, built from the
 * scaffolder's options. A helper fills the options; the first test compares whole texts for the
 * PHP, Rust and Go flavours, and the other two walk tables through the functions that yield the
 * kit phrase, the feature sentence and the database sentence. In the PHP text these come in that
 * order, followed by a fixed closing and the user's prompt. The comparisons are exact, so a change
 * of wording in the builder has to be made here as well.
 */
#include <gtest/gtest.h>

#include "app/newsite/AgentBuildContext.h"

namespace plix {
namespace {

using Options = ProjectScaffolder::Options;
using Language = ProjectScaffolder::Language;

// Language and database keep the defaults of Options; a test that needs others sets them on the
// result. The two flags are both bool, so mind their order: teams first, then volt.
Options php(const QString& kit, const QString& auth = "quandor", bool teams = false, bool volt = false) {
    Options options;
    options.starterKit = kit;
    options.authProvider = auth;
    options.teams = teams;
    options.useVolt = volt;
    return options;
}

// Begins with a space because it follows the database sentence directly, and ends with a blank
// line so that the prompt starts a paragraph of its own.
const QString closing =
    " Look at the existing code first and build on it rather than replacing it.\n\nBuild what I describe below: add the "
    "routes, models, migrations, views and components it needs, and run the migrations you create.\n\n";

TEST(AgentBuildContext, WholeTextsOfEachFlavour) {
    // No database is chosen, so the SQLite sentence expected below also pins what the default of
    // Options leads to.
    Options react = php("react");
    EXPECT_EQ(
        agentBuildContext("Make a todo list.", react),
        "This Quandor application was just created with `quandor new`, using the React starter kit (Inertia, React, "
        "TypeScript and Tailwind). The starter kit's authentication, dashboard and settings pages are already in "
        "place. It uses SQLite, already set up and migrated." +
            closing + "Make a todo list.");
    // The length is written apart from the text, so an edit to the constant fails here even if the
    // builder got the same edit.
    EXPECT_EQ(closing.size(), 208);

    // Rust and Go say nothing of kit, features or database, whatever the options hold.
    Options rust = php("react", "workos", true);
    rust.language = Language::rust;
    rust.database = "pgsql";
    EXPECT_EQ(
        agentBuildContext("P", rust),
        "This Quandor for Rust application was just created with `quandor new --rust`, using the `quandor-rust` "
        "crate. Look at the existing code first and build on it rather than replacing it. Plix runs it with "
        "`quandor dev` (the server, a queue worker and Vite) when its site is visited, and rebuilds it when the code "
        "changes.\n\nBuild what I describe below.\n\nP");
    // The copy keeps the kit, WorkOS, teams and pgsql, so the Go text too is shown to ignore them.
    Options go = rust;
    go.language = Language::go;
    EXPECT_EQ(
        agentBuildContext("P", go),
        "This Quandor for Go application was just created with `quandor new --go`, using the "
        "`quandor.dev/framework` module. Look at the existing code first and build on it rather than replacing it. "
        "Plix runs it with `quandor dev` when its site is visited.\n\nBuild what I describe below.\n\nP");
}

TEST(AgentBuildContext, KitPhrasesAndFeatureSentences) {
    Options custom = php("custom", "quandor", true);
    custom.customStarterKit = "acme/kit";
    // Some rows pin how options interact. WorkOS gives Livewire single-file components though volt
    // is false, teams go unmentioned without authentication or with a custom kit, and the unknown
    // kit "angular" takes the phrase of no kit while its feature sentence still follows the
    // sign-in.
    const struct {
        Options options;
        const char* phrase;
        const char* features;
    } cases[] = {
        {php("vue"), "the Vue starter kit (Inertia, Vue, TypeScript and Tailwind)",
         "The starter kit's authentication, dashboard and settings pages are already in place."},
        {php("svelte", "quandor", true), "the Svelte starter kit (Inertia, Svelte, TypeScript and Tailwind)",
         "The starter kit's authentication, dashboard, settings pages and team support are already in place."},
        {php("livewire"), "the Livewire starter kit (Livewire class components and Tailwind)",
         "The starter kit's authentication, dashboard and settings pages are already in place."},
        // Livewire with the framework's sign-in supports teams only with single-file components.
        {php("livewire", "quandor", true), "the Livewire starter kit (Livewire class components and Tailwind)",
         "The starter kit's authentication, dashboard and settings pages are already in place."},
        {php("livewire", "quandor", true, true),
         "the Livewire starter kit (Livewire single-file components and Tailwind)",
         "The starter kit's authentication, dashboard, settings pages and team support are already in place."},
        {php("livewire", "workos", false, false),
         "the Livewire starter kit (Livewire single-file components and Tailwind)",
         "The starter kit's dashboard and settings pages are already in place, with authentication through WorkOS AuthKit."},
        {php("react", "none", true), "the React starter kit (Inertia, React, TypeScript and Tailwind)",
         "The starter kit's layout and components are already in place, without authentication."},
        {custom, "the custom starter kit `acme/kit`", "The starter kit's code is already in place."},
        {php("none", "quandor", true), "no starter kit (Shelk views and Tailwind)", "No feature code exists yet."},
        {php("angular", "workos"), "no starter kit (Shelk views and Tailwind)",
         "The starter kit's dashboard and settings pages are already in place, with authentication through WorkOS AuthKit."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(starterKitPhrase(c.options), c.phrase) << c.options.starterKit.toStdString();
        EXPECT_EQ(starterKitFeatureSentence(c.options), c.features) << c.phrase;
    }
}

TEST(AgentBuildContext, DatabaseSentences) {
    const QString sqlite = "It uses SQLite, already set up and migrated.";
    // A name without a sentence of its own, such as "oracle", gets the SQLite sentence and is not
    // echoed into the text.
    for (const char* value : {"sqlite", "", "oracle"}) EXPECT_EQ(databaseSentence(value), sqlite) << value;
    const std::pair<const char*, const char*> named[] = {
        {"mysql", "MySQL"}, {"mariadb", "MariaDB"}, {"pgsql", "PostgreSQL"}, {"sqlsrv", "SQL Server"}};
    for (const auto& [value, name] : named)
        EXPECT_EQ(databaseSentence(value), QString("It uses ") + name +
                                               ", with the connection in `.env`. Make sure the database exists and is "
                                               "migrated before you rely on it.");
}

}  // namespace
}  // namespace plix
