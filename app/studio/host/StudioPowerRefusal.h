#pragma once
// The host's answer to a Studio message refused for the power it needs.
#include <QString>

#include "platform/json/JsonEncoder.h"

namespace plix {

// The answer to a message of the type refused on a socket without the power it needs: nothing of it was done.
platform::json::Value studioPowerRefusal(const QString& type);

}  // namespace plix
