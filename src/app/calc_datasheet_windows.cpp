/*
 * Keeps the --datasheet option present on Windows but unavailable: the help says so, and a save
 * ignores its arguments, writes nothing and returns the reason.
 */
#include "app/calc_datasheet.h"

namespace keldravost {

const std::string_view kDatasheetOptionHelp =
    "not in this Windows program: the sheet is drawn with the\n"
    "window's libraries, which it does not have yet";

std::string saveCalcDatasheet(const std::string&, const std::string&, const CoilRecipe&,
                              const CoilEntries&, std::int16_t, const CoilCalculation&,
                              std::vector<std::pair<std::string, std::string>>) {
    // Never empty, because an empty string would tell the caller the sheet was saved.
    return "the PDF datasheet is not in this Windows program (it is drawn with the window's "
           "libraries, which it does not have yet); leave --datasheet out to print the "
           "calculation, or make the sheet with the Linux program";
}

}  // namespace keldravost
