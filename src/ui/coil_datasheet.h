#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calculator/coil_calculation.h"
#include "recipe/coil_recipe.h"

namespace keldravost {

// Whether a datasheet may be saved at a path: why not, or whether it would replace an earlier
// datasheet there (the operator is asked first, as file dialogs do).
struct DatasheetTarget {
    std::string problem;  // names the file and the fix; empty when it may be saved
    bool replaces_datasheet = false;
};

// Everything one sheet shows. The calculation is the one the entries give; the recipe supplies
// the name, the notes and the measured values.
struct DatasheetContent {
    CoilRecipe recipe;
    CoilEntries entries;  // as typed
    std::int16_t motor_mode = 0;
    CoilCalculation calc;
    // The wind log: lines of a label and its value apart by two or more spaces, and where they
    // come from ("from the wind journal"); no lines when the coil was not wound.
    std::vector<std::string> wind_lines;
    std::string wind_source;
    std::string issued;  // date and time the sheet was made
    // Estimates calibrated from measured coils, label and text, shown beside the plain ones;
    // none when no calibration was asked for.
    std::vector<std::pair<std::string, std::string>> calibrated;
};

// The datasheet: one A4 page of PDF, made with Qt's own PDF writer. Needs a QGuiApplication (the
// fonts); none needs to be shown.
QByteArray datasheetPdf(const DatasheetContent& content);

}  // namespace keldravost
