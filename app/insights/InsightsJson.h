#pragma once
// The JSON objects command-line clients read: one per unit summary, with its findings nested.
#include "app/insights/InsightsSummary.h"

namespace plix {

// Every key is written; a missing value is null.
JsonValue summaryObject(const InsightsUnitSummary& summary, bool examples);
// A missing value leaves its key out.
JsonValue findingObject(const InsightsFinding& finding, bool examples);

}  // namespace plix
