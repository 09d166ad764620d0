#include "app/studio/host/StudioPowerRefusal.h"

namespace plix {

platform::json::Value studioPowerRefusal(const QString& type) {
    return platform::json::Value{{"type", "error"},
                                 {"refused", type.toStdString()},
                                 {"message",
                                  "This is done only in a Studio window you opened yourself (from the tray, the "
                                  "address bar or the panel's button): nothing was done."}};
}

}  // namespace plix
