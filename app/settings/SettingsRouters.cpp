#include "app/settings/SettingsRouters.h"
