#include "calculator/coil_entries.h"

namespace keldravost {

// Each row in its enum's place, so that entryField(entry) is that entry's row.
static_assert([] {
    for (std::size_t index = 0; index < kEntryFields.size(); ++index) {
        if (entryIndex(kEntryFields[index].entry) != index) {
            return false;
        }
    }
    return true;
}());

CoilEntries defaultEntries() {
    CoilEntries entries;
    for (const EntryField& field : kEntryFields) {
        entries[field.entry] = field.default_text;
    }
    return entries;
}

}  // namespace keldravost
