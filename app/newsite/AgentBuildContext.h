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
QString databaseSentence(const QString& database);

}  // namespace plix
