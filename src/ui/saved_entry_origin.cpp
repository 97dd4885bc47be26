/*
 * Joins the pieces into one clause; only the entry's text is escaped, while field and
 * settings_file go in as given.
 */
#include "ui/saved_entry_origin.h"

#include "calculator/message_text.h"

namespace keldravost {

std::string savedEntryOrigin(std::string_view field, std::string_view text,
                             std::string_view settings_file) {
    std::string origin = "the ";
    origin += field;
    origin += " \"" + escapedForMessage(text) + "\" comes from the settings file ";
    origin += settings_file;
    return origin;
}

}  // namespace keldravost
