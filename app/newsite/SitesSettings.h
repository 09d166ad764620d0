#pragma once
// Small rules of the add-site wizard that several of its panes and pickers share: where new applications go, a
// free folder name, the remembered prompts, what counts as a repository address and which database kind a
// database service stands for.
#include <QList>
#include <QString>

#include <optional>

#include "app/services/StoredService.h"

namespace platform {
class UserDefaults;
}

namespace plix {

class AvailableService;
class ServiceViewModel;
class WizardViewModel;

// The default folder for new applications: the sites path as configured when the site tool parks it (created
// when missing); else the first parked folder (other than the site tool's own "Sites" folder) at which something
// exists, cleaned and without a trailing "/"; else the sites path, created when missing and parked (so that an app
// made there is served; a configuration file the bootstrap has not written yet is left alone). Paths are compared
// with "~" expanded, ".", ".." and doubled "/" resolved, and one trailing "/".
QString defaultNewAppFolder();
// That comparison form of a path.
QString folderComparisonForm(const QString& path);

// The base when nothing exists at parent/base; else base-2, base-3, … whichever is the first free one.
QString uniqueFolderName(const QString& base, const QString& parentFolder);

inline constexpr const char* promptHistoryDefaultsKey = "plix.newApp.promptHistory";
inline constexpr int promptHistoryLimit = 10;
// Puts a submitted prompt first in the remembered list (newest first, no duplicates, at most ten); an empty
// prompt changes nothing.
void recordPromptHistory(const QString& prompt, ::platform::UserDefaults& defaults);

// Whether the text, trimmed, is a full repository address ("…://…" or "git@…") that a clone accepts; the
// owner/repository shorthand alone is not one.
bool looksLikeCloneURL(const QString& text);

// The framework's database kind of a database service type, as the service kinds' table gives it: mysql, mariadb,
// pgsql for postgresql.
std::optional<QString> databaseKindForServiceType(const QString& serviceType);
// The stored services that are database servers a new application can use (mysql, mariadb, postgresql), in
// stored order.
QList<StoredService> installedDatabaseServers(const ServiceViewModel& services);
// The database picker's choice: "service:<UUID>" links that installed server (a bad or unknown id is ignored),
// "install:<type>" installs a server of the type, anything else is a database kind without a server.
void applyDatabaseSelection(const QString& tag, WizardViewModel& wizard, const ServiceViewModel& services);
// The picker's current tag: the linked server's when it is still installed, else the database kind.
QString databaseSelectionTag(const WizardViewModel& wizard, const ServiceViewModel& services);
// The catalogue's database servers of a type no stored service has, one per type, sorted by label.
QList<AvailableService*> installableDatabaseServers(const ServiceViewModel& services);
// A linked server that is gone gives way to the first installed one of its kind, or to SQLite when there is none;
// SQLite and SQL Server stay.
void reconcileDatabaseSelection(WizardViewModel& wizard, const ServiceViewModel& services);

}  // namespace plix
