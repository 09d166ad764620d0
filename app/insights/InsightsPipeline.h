#pragma once
// The single insights pipeline and its store. The configuration writer hands the thresholds to the store under
// the store's lock after every successful save; the analysis reads them under the same lock.
#include <mutex>

#include "app/insights/InsightsConfig.h"

namespace plix {

struct RequestInsightsStore {
    InsightsConfig config;
    std::mutex lock;
};

class InsightsPipeline {
public:
    // Created on first use, once, also when several threads ask at the same moment.
    static InsightsPipeline& shared();

    RequestInsightsStore store;

private:
    InsightsPipeline() = default;
};

}  // namespace plix
