#pragma once
// An exclusive lock on a folder itself (flock on the folder), held for the object's life: one edit of a site's
// files at a time, across threads and processes (the application and the product's command-line tool), leaving
// no lock file behind.
#include <QString>

namespace plix {

class FolderLock {
public:
    // Waits for the lock; a folder that cannot be opened gives no lock (the edit then fails on its own).
    explicit FolderLock(const QString& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace plix
