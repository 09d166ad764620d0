#pragma once
// Small rules of the add-site wizard that several of its panes and pickers share: where new applications go, a
// free folder name, the remembered prompts, what counts as a repository address and which database kind a
// database service stands for.
#include <QList>
#include <QString>

#include <optional>

#include "app/newsite/ModelPickerStore.h"

namespace platform {
class UserDefaults;
}

namespace plix {

// The default folder for new applications, ending with "/": the sites path when the site tool parks it; else the
// first parked folder (other than the site tool's own "Sites" folder) that exists; else the sites path, created
// when missing.
QString defaultProjectsFolder();

// The base when nothing exists at parent/base; else base-2, base-3, … whichever is the first free one.
QString nextFreeFolderName(const QString& base, const QString& parentFolder);

inline constexpr const char* promptHistoryDefaultsKey = "plix.newApp.promptHistory";
inline constexpr int promptHistoryLimit = 10;
// Puts a submitted prompt first in the remembered list (newest first, no duplicates, at most ten); an empty
// prompt changes nothing.
void recordPromptHistory(const QString& prompt, ::platform::UserDefaults& defaults);

// Whether the text, trimmed, is a full repository address ("…://…" or "git@…") that a clone accepts; the
// owner/repository shorthand alone is not one.
bool looksLikeRepositoryURL(const QString& text);

// The framework's database kind of a database service type: mysql, mariadb, pgsql for postgresql.
std::optional<QString> databaseKind(const QString& serviceType);

// The provider's first paid model, offered as the default, unless the current default is already a paid one.
std::optional<QString> preferredDefaultModel(const QList<ModelPickerEntry>& entries,
                                             const std::optional<QString>& currentDefault, const QString& providerId);
// The first paid model; the first model when all are free; empty for none.
QString preferredBuildModelId(const QList<ModelPickerEntry>& entries);

}  // namespace plix
