#pragma once
// How the preview views reach the one snapshot service.
#include "app/sites/previews/SitePreviewSnapshotService.h"

namespace plix {

class SitePreviewStore {
public:
    static SitePreviewStore& shared() {
        static SitePreviewStore store;
        return store;
    }
    SitePreviewSnapshotService& service() const { return SitePreviewSnapshotService::shared(); }
};

}  // namespace plix
