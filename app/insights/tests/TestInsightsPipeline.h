#pragma once
// The pipeline a test's API server hands its batches to when the test reads none of them. Made once per test
// process and never destroyed: a server a test lets go at exit may still drain its last batches into it.
#include "app/insights/InsightsPipeline.h"

namespace plix::testing {

inline InsightsPipeline& unreadInsightsPipeline() {
    static auto* pipeline = new InsightsPipeline;
    return *pipeline;
}

}  // namespace plix::testing
