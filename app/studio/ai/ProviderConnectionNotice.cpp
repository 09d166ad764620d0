/*
 * Creates the single notice on first use and never destroys it.
 */
#include "app/studio/ai/ProviderConnectionNotice.h"

namespace plix::ai {

ProviderConnectionNotice& ProviderConnectionNotice::shared() {
    static auto* notice = new ProviderConnectionNotice;
    return *notice;
}

}  // namespace plix::ai
