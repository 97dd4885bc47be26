#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <string>

#include "calculator/coil_calculation.h"
#include "recipe/coil_recipe.h"

namespace keldravost {

// What is known of a coil's wind, for its datasheet: texts as the sheet shows them.
struct WindLog {
    std::string start;  // local date and time the wind started, "2026-12-21 14:05:12"
    std::string end;    // when it ended; empty while it is still running
    int pauses = 0;     // times the operator paused it ("P")
    std::int32_t turns_done = 0;
    std::int32_t turns_target = 0;
};

// Everything one sheet shows. The calculation is the one the entries give; the recipe supplies
// the name, the notes and the measured values.
struct DatasheetContent {
    CoilRecipe recipe;
    CoilEntries entries;  // as typed
    std::int16_t motor_mode = 0;
    CoilCalculation calc;
    std::optional<WindLog> wind;
    std::string issued;  // date and time the sheet was made
};

// The datasheet: one A4 page of PDF, made with Qt's own PDF writer. Needs a QGuiApplication (the
// fonts); none needs to be shown.
QByteArray datasheetPdf(const DatasheetContent& content);

}  // namespace keldravost
