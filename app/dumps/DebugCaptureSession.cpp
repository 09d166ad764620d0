/*
 * Adds new texts at the end and drops the oldest beyond the bound; a negative bound keeps none.
 */
#include "app/dumps/DebugCaptureSession.h"

#include <algorithm>

namespace plix {

void DebugCaptureSession::append(const QStringList& texts) {
    payloads += texts;
    if (payloads.size() > maxPayloads) payloads.remove(0, payloads.size() - std::max(maxPayloads, 0));
}

}  // namespace plix
