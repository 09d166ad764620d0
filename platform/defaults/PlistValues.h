#pragma once
// Typed reads of dictionary entries of a libplist tree, shared by the application's property-list files.
#include <QString>

#include <plist/plist.h>

#include <memory>
#include <optional>

namespace platform::defaults {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// The entry's text, none when it is missing or not a string.
std::optional<QString> plistString(plist_t dict, const char* key);
// The entry's value, none when it is missing or not a Boolean.
std::optional<bool> plistBool(plist_t dict, const char* key);

}  // namespace platform::defaults
