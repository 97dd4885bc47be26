#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>

#include "calculator/coil_entries.h"

namespace keldravost {

// Entries for a test: the texts it names, and a first start's text for every entry it does not
// name. Tests build their entries here, never field by field in order, so that an entry added to
// the table needs no change in a test that has nothing to say about it.
inline CoilEntries entriesWith(std::initializer_list<std::pair<Entry, std::string_view>> texts) {
    CoilEntries entries = defaultEntries();
    for (const auto& [entry, text] : texts) {
        entries[entry] = text;
    }
    return entries;
}

}  // namespace keldravost
