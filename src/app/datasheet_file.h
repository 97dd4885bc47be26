#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/kept_files.h"
#include "ui/coil_datasheet.h"

namespace keldravost {

// Whether a datasheet may go to path. It never replaces a file of kept (also through a link),
// nor an existing file that holds something other than a datasheet; an empty file, or an
// earlier datasheet (a PDF), it may replace, and replaces_datasheet says which.
DatasheetTarget datasheetTarget(const std::string& path, const std::vector<KeptFile>& kept);

// Checks path as above and saves pdf there through saveOperatorFile; the error, or empty. An
// earlier datasheet changed by another program between the check and the save is left alone.
std::string saveDatasheetFile(const std::string& path, std::string_view pdf,
                              const std::vector<KeptFile>& kept);

}  // namespace keldravost
