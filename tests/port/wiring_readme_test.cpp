// Which chip pin carries which line is the firmware's to say (its pin definitions), and which
// status line of a parallel port carries which input is the port's; the README's wiring tables
// tell the person who builds a box or wires a machine the same. These tests hold the two
// together: a pin moved in the code and not in the README, or the other way round, fails here,
// naming both.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "port/legacy_ports.h"
#include "support/readme_line.h"

namespace keldravost {
namespace {

// A pin of the ATmega328P: its port letter and bit, "PB3".
struct ChipPin {
    char port = 0;
    int bit = 0;

    std::string name() const { return std::string("P") + port + std::to_string(bit); }
    bool operator==(const ChipPin&) const = default;
};

// The name the Uno and the Nano print beside a chip pin: port D is D0 to D7, port B D8 to D13,
// port C the analogue pins A0 to A5. A fact of the boards, not of ours.
std::string boardPinOf(ChipPin pin) {
    switch (pin.port) {
        case 'D':
            return "D" + std::to_string(pin.bit);
        case 'B':
            return "D" + std::to_string(8 + pin.bit);
        case 'C':
            return "A" + std::to_string(pin.bit);
        default:
            return "?";
    }
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kFirmwareFolder = std::string(KELDRAVOST_TEST_DATA) + "/../../firmware/";

// The firmware's pin definitions as it is built: every "#define NAME PB3" of its sources, and
// every "#define NAME_MASK 0xFCu" whose name says its port (DATA_D_MASK: port D), as the pins
// of its set bits.
std::map<std::string, std::vector<ChipPin>> firmwarePins() {
    std::map<std::string, std::vector<ChipPin>> pins;
    for (const char* file : {"step_box.c", "step_dir_output.h", "step_dir_output.c",
                             "box_protocol.h", "box_inputs.h", "box_inputs.c"}) {
        const std::string text = fileText(kFirmwareFolder + file);
        const std::regex single(R"(#define\s+(\w+)\s+P([BCD])([0-7])\b)");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), single);
             it != std::sregex_iterator(); ++it) {
            pins[(*it)[1]].push_back({(*it)[2].str()[0], std::stoi((*it)[3])});
        }
        const std::regex mask(R"(#define\s+(\w+_([BCD])_MASK)\s+0x([0-9A-Fa-f]+)u?\b)");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), mask);
             it != std::sregex_iterator(); ++it) {
            const unsigned bits = std::stoul((*it)[3], nullptr, 16);
            for (int bit = 0; bit < 8; ++bit) {
                if ((bits >> bit & 1U) != 0) {
                    pins[(*it)[1]].push_back({(*it)[2].str()[0], bit});
                }
            }
        }
    }
    return pins;
}

// One row of a README table, its cells trimmed.
using Row = std::vector<std::string>;

struct Table {
    Row header;
    std::vector<Row> rows;

    // The column whose header begins with the text, if there is one.
    std::optional<std::size_t> column(const std::string& begins) const {
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (header[i].starts_with(begins)) {
                return i;
            }
        }
        return std::nullopt;
    }
};

Row cellsOf(const std::string& line) {
    Row cells;
    std::string cell;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '|') {
            const auto first = cell.find_first_not_of(' ');
            const auto last = cell.find_last_not_of(' ');
            cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    return cells;
}

std::vector<Table> readmeTables() {
    std::vector<Table> tables;
    std::istringstream lines(readmeText());
    bool in_table = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("|")) {
            in_table = false;
            continue;
        }
        if (line.starts_with("|---")) {
            continue;
        }
        if (!in_table) {
            tables.push_back({cellsOf(line), {}});
            in_table = true;
        } else {
            tables.back().rows.push_back(cellsOf(line));
        }
    }
    return tables;
}

// The pins a cell names, with ranges spelled out: "D2–D7", "PB0, PB1", "D11". Words that are
// no pin ("GND") name none.
std::vector<std::string> pinsOfCell(const std::string& cell) {
    std::vector<std::string> pins;
    const std::regex one(R"((P[BCD]|[DA])(\d+)(?:(?:–|-)(?:P[BCD]|[DA])(\d+))?)");
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), one);
         it != std::sregex_iterator(); ++it) {
        const std::string prefix = (*it)[1];
        const int first = std::stoi((*it)[2]);
        const int last = (*it)[3].matched ? std::stoi((*it)[3]) : first;
        for (int n = first; n <= last; ++n) {
            pins.push_back(prefix + std::to_string(n));
        }
    }
    return pins;
}

// The README's tables that wire a box: those with an "Arduino pin" and a "chip pin" column.
std::vector<Table> boxWiringTables() {
    std::vector<Table> found;
    for (const Table& table : readmeTables()) {
        if (table.column("Arduino pin") && table.column("chip pin")) {
            found.push_back(table);
        }
    }
    return found;
}

TEST(BoxWiringReadme, EveryRowNamesTheBoardPinOfItsChipPin) {
    const std::vector<Table> tables = boxWiringTables();
    // The phase box, the STEP/DIR box and the inputs they share.
    ASSERT_GE(tables.size(), 3U) << "README.md: the box's wiring tables";
    for (const Table& table : tables) {
        const std::size_t board = *table.column("Arduino pin");
        const std::size_t chip = *table.column("chip pin");
        for (const Row& row : table.rows) {
            ASSERT_GT(row.size(), std::max(board, chip)) << "README.md row: " << row[0];
            const std::vector<std::string> board_pins = pinsOfCell(row[board]);
            const std::vector<std::string> chip_pins = pinsOfCell(row[chip]);
            ASSERT_EQ(board_pins.size(), chip_pins.size())
                << "README.md row \"" << row[0] << "\": " << row[board] << " against " << row[chip];
            for (std::size_t i = 0; i < chip_pins.size(); ++i) {
                const ChipPin pin{chip_pins[i][1], std::stoi(chip_pins[i].substr(2))};
                EXPECT_EQ(board_pins[i], boardPinOf(pin))
                    << "README.md row \"" << row[0] << "\": the board prints " << boardPinOf(pin)
                    << " beside " << pin.name();
            }
        }
    }
}

// A line of the firmware and the README row that wires it: the table by the header of its
// first column, the row by the beginning of its signal's cell.
struct WiredLine {
    const char* table;
    const char* row_begins;
    const char* firmware_name;
};

const WiredLine kWiredLines[] = {
    {"DB-25 pin", "data 0–5", "DATA_D_MASK"},
    {"DB-25 pin", "data 6, 7", "DATA_B_MASK"},
    {"DB-25 pin", "nACK, the status line", "STATUS_BIT"},
    {"signal", "winder STEP", "STEP_DIR_WINDER_STEP"},
    {"signal", "winder DIR", "STEP_DIR_WINDER_DIR"},
    {"signal", "carriage STEP", "STEP_DIR_CARRIAGE_STEP"},
    {"signal", "carriage DIR", "STEP_DIR_CARRIAGE_DIR"},
    {"signal", "ENABLE", "STEP_DIR_ENABLE"},
    {"signal", "status", "STATUS_BIT"},
    {"input", "turn sensor", "TURN_SENSOR_PIN"},
    {"input", "wire switch", "WIRE_SWITCH_PIN"},
    {"input", "emergency stop", "EMERGENCY_STOP_PIN"},
};

void PrintTo(const WiredLine& line, std::ostream* out) {
    *out << line.row_begins << " (" << line.firmware_name << ")";
}

class WiredLines : public testing::TestWithParam<WiredLine> {};

TEST_P(WiredLines, TheReadmeNamesTheFirmwaresPins) {
    const WiredLine& line = GetParam();
    const auto pins = firmwarePins();
    const auto defined = pins.find(line.firmware_name);
    ASSERT_NE(defined, pins.end()) << "the firmware defines no " << line.firmware_name;
    std::vector<std::string> firmware;
    for (const ChipPin& pin : defined->second) {
        firmware.push_back(pin.name());
    }
    std::optional<std::vector<std::string>> readme;
    for (const Table& table : boxWiringTables()) {
        if (table.header[0] != line.table) {
            continue;
        }
        const std::size_t signal = table.header[0] == "DB-25 pin" ? 1 : 0;
        for (const Row& row : table.rows) {
            if (row[signal].starts_with(line.row_begins)) {
                readme = pinsOfCell(row[*table.column("chip pin")]);
            }
        }
    }
    ASSERT_TRUE(readme) << "README.md: no row \"" << line.row_begins << "\" in the table \"| "
                        << line.table << " |\"";
    EXPECT_EQ(*readme, firmware) << "README.md row \"" << line.row_begins << "\" against "
                                 << line.firmware_name << " of the firmware";
}

INSTANTIATE_TEST_SUITE_P(PhasesStepDirAndInputs, WiredLines, testing::ValuesIn(kWiredLines));

// Every pin the firmware gives a line of the machine is wired in the README: a line added to the
// firmware without a row fails here.
TEST(BoxWiringReadme, EveryPinOfTheFirmwareHasItsRow) {
    std::vector<std::string> wired;
    for (const WiredLine& line : kWiredLines) {
        wired.emplace_back(line.firmware_name);
    }
    for (const auto& [name, pins] : firmwarePins()) {
        const bool a_line = name == "STATUS_BIT" || name.ends_with("_PIN") ||
                            name.starts_with("STEP_DIR_") || name.starts_with("DATA_");
        if (a_line) {
            EXPECT_NE(std::find(wired.begin(), wired.end(), name), wired.end())
                << name << " (" << pins.front().name() << ") has no row in the README's wiring";
        }
    }
}

// The parallel port's status lines: each bit's DB-25 pin is a fact of the port (the printer
// port's standard pin-out), and the README's table says the bit and the pin the program reads.
int db25PinOfStatusBit(std::uint8_t bit) {
    switch (bit) {
        case 0x08:
            return 15;  // nERROR
        case 0x10:
            return 13;  // SELECT
        case 0x20:
            return 12;  // PAPER END
        case 0x40:
            return 10;  // nACK
        case 0x80:
            return 11;  // BUSY, inverted by the port
        default:
            return 0;
    }
}

struct StatusLine {
    const char* row_begins;
    std::uint8_t bit;
    int pin;  // as the code names it
};

TEST(ParallelPortWiringReadme, TheReadmeNamesTheStatusLinesTheProgramReads) {
    const StatusLine lines[] = {
        {"turn sensor", kTurnSensorStatusBit, kTurnSensorPin},
        {"wire switch", kWireSwitchStatusBit, kWireSwitchPin},
        {"connection check", kNoMachineStatusBit, db25PinOfStatusBit(kNoMachineStatusBit)},
    };
    std::optional<Table> found;
    for (const Table& table : readmeTables()) {
        if (table.column("status bit") && table.column("DB-25 pin")) {
            found = table;
        }
    }
    ASSERT_TRUE(found) << "README.md: no table with the columns \"status bit\" and \"DB-25 pin\"";
    const std::size_t bit_column = *found->column("status bit");
    const std::size_t pin_column = *found->column("DB-25 pin");
    for (const StatusLine& line : lines) {
        SCOPED_TRACE(line.row_begins);
        EXPECT_EQ(line.pin, db25PinOfStatusBit(line.bit)) << "the code's pin for its bit";
        bool seen = false;
        for (const Row& row : found->rows) {
            if (!row[0].starts_with(line.row_begins)) {
                continue;
            }
            seen = true;
            char bit_text[16];
            std::snprintf(bit_text, sizeof bit_text, "%d (0x%02X)", std::countr_zero(line.bit),
                          line.bit);
            EXPECT_EQ(row[bit_column], bit_text);
            EXPECT_EQ(row[pin_column], std::to_string(line.pin));
        }
        EXPECT_TRUE(seen) << "README.md: no row for it";
    }
    // No two inputs on one line, and none on the connection check's.
    EXPECT_NE(kTurnSensorStatusBit, kWireSwitchStatusBit);
    EXPECT_EQ((kTurnSensorStatusBit | kWireSwitchStatusBit) & kNoMachineStatusBit, 0);
}

}  // namespace
}  // namespace keldravost
