#include "app/insights/InsightsPipeline.h"

namespace plix {

InsightsPipeline& InsightsPipeline::shared() {
    static InsightsPipeline pipeline;
    return pipeline;
}

}  // namespace plix
