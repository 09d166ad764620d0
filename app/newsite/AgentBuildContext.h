#pragma once
// What a coding agent is told before the prompt of an application built from a prompt: what the project tool has
// just created (language flavour, starter kit, the features in place, the database), so that it builds on it.
#include <QString>

#include "app/newsite/ProjectScaffolder.h"

namespace plix {

// The context text followed by the prompt.
QString agentBuildContext(const QString& prompt, const ProjectScaffolder::Options& options);
QString starterKitPhrase(const ProjectScaffolder::Options& options);
QString starterKitFeatureSentence(const ProjectScaffolder::Options& options);
// serviceType names the chosen server's kind; without it, the first kind with the framework value database.
QString databaseSentence(const QString& database, const QString& serviceType = QString());

}  // namespace plix
