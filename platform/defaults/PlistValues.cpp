/*
 * Looks up a dictionary entry by key and returns its value only if the node has exactly the
 * expected type, without converting between types.
 */
#include "platform/defaults/PlistValues.h"

#include <cstdlib>

namespace platform::defaults {

std::optional<QString> plistString(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    // libplist allocates the text it returns; it is copied into the QString and then has to be
    // freed here.
    char* text = nullptr;
    plist_get_string_val(node, &text);
    QString value = QString::fromUtf8(text);
    std::free(text);
    return value;
}

std::optional<bool> plistBool(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_BOOLEAN) return std::nullopt;
    uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

}  // namespace platform::defaults
