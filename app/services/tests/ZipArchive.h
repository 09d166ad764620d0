/*
 * Builds a ZIP file on disk from a list of plain entry descriptions and hands back its bytes as a
 * string. Entries are written in list order, each as a header followed by its data. A failed open
 * or header is reported through EXPECT_EQ, which marks the test as failed but lets the function
 * run on.
 */
#pragma once
// ZIP archives of a service build, written by libarchive itself, as the catalogue host serves them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "tests/support/TempHome.h"

namespace plix::testing {

struct ZipEntry {
    enum Kind { file, folder, symlink };
    std::string name;
    std::string data;
    Kind kind = file;
    std::string target;
    int mode = 0644;
};

// A ZIP archive of the entries.
inline std::string makeZip(const std::vector<ZipEntry>& entries) {
    const std::string path = makeTempDir("zip") + "/a.zip";
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    EXPECT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
    for (const ZipEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.mode);
        switch (e.kind) {
        case ZipEntry::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, la_int64_t(e.data.size()));
            break;
        case ZipEntry::folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
        case ZipEntry::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.target.c_str());
            break;
        }
        EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << e.name;
        // Folders have no body, and a symlink's target already travels in its header, so data
        // follows only for non-empty files.
        if (e.kind == ZipEntry::file && !e.data.empty()) archive_write_data(writer, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    // Closing writes the archive's central directory, so it has to happen before the file is read
    // back.
    archive_write_close(writer);
    archive_write_free(writer);
    return readFile(path);
}

}  // namespace plix::testing
