// Design coil: the target and wire chosen, the whole-layer coils nearest it listed, and "Use"
// handing the chosen coil's entries back; nothing else happens until the operator calculates.
#include "ui/design_dialog.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <string>
#include <vector>

#include "support/entries_with.h"
#include "ui_test_support.h"

namespace keldravost {
namespace {

using testing::child;
using testing::waitUntil;

const CoilEntries kDefaults = defaultEntries();

class DesignDialogTest : public ::testing::Test {
  protected:
    std::optional<CoilEntries> used;
    std::vector<std::string> learned_from;
    std::optional<std::string> remembered;

    // A folder "coils" whose gauge 32 coils measured 5 % high (3 coils, 1 % apart), with one
    // inductance measured; any other folder cannot be listed.
    std::optional<Calibration> learn(const std::string& folder, std::string& problems) {
        learned_from.push_back(folder);
        if (folder != "coils") {
            problems = "cannot list the folder " + folder;
            return std::nullopt;
        }
        problems = "left out coils/broken.kcoil:3: turns: given twice";
        Calibration calibration;
        calibration.resistance_by_wire["gauge 32"] = CalibrationFactor{3, 1.05, 0.01};
        calibration.resistance_coils_by_wire["gauge 32"] = 3;
        calibration.inductance_coils = 1;
        return calibration;
    }

    DesignDialog dialog{kDefaults,
                        [this](const CoilEntries& entries) { used = entries; },
                        [this](const std::string& folder, std::string& problems) {
                            return learn(folder, problems);
                        },
                        "",
                        [this](const std::string& folder) { remembered = folder; },
                        nullptr};

    void set(const char* name, const QString& text) {
        child<QLineEdit>(dialog, name)->setText(text);
    }
    void choose(const char* name, int index) {
        child<QComboBox>(dialog, name)->setCurrentIndex(index);
    }
    // As the "Design" button, and then the result once the dialog has it.
    void design() {
        dialog.design();
        ASSERT_TRUE(waitUntil([this] { return !dialog.designing(); }));
    }
    QString cell(int row, int column) const {
        const QTableWidgetItem* item = dialog.table()->item(row, column);
        return item ? item->text() : QStringLiteral("(no cell)");
    }
};

TEST_F(DesignDialogTest, ListsTheNearestLayersAndUsesTheChosenOne) {
    set("DESIGN_TARGET", "5000");
    child<QPushButton>(dialog, "DESIGN_BUTTON")->click();
    ASSERT_TRUE(waitUntil([this] { return !dialog.designing(); }));
    ASSERT_EQ(dialog.table()->rowCount(), 3) << dialog.message()->text().toStdString();
    EXPECT_EQ(cell(0, 0), "gauge 32");
    EXPECT_EQ(cell(1, 1), "331");
    EXPECT_EQ(cell(1, 2), "29128");
    EXPECT_EQ(cell(1, 3), "5004.0 ohm");
    EXPECT_EQ(cell(1, 12), "nearest");
    EXPECT_EQ(cell(1, 10), "") << "no folder of measured coils given";
    EXPECT_TRUE(learned_from.empty());
    EXPECT_FALSE(dialog.useButton()->isEnabled()) << "nothing chosen yet";
    dialog.table()->selectRow(2);
    ASSERT_TRUE(dialog.useButton()->isEnabled());
    dialog.useButton()->click();
    ASSERT_TRUE(used);
    EXPECT_EQ(*used, (entriesWith({{Entry::WINDINGS, "29216"}})));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(DesignDialogTest, EveryGaugeThatReachesTheTargetIsARow) {
    choose("DESIGN_WIRE", 0);
    choose("DESIGN_TARGET_KIND", 1);
    set("DESIGN_TARGET", "10000");
    set("DESIGN_MAX_DIAMETER", "1.5");
    design();
    ASSERT_EQ(dialog.table()->rowCount(), 18);
    EXPECT_EQ(cell(17, 0), "gauge 40");
    EXPECT_EQ(cell(17, 6), "yes");
    EXPECT_EQ(dialog.message()->text(), "Out of reach on this bobbin with gauge 20, 21, 22");
    dialog.table()->selectRow(17);
    dialog.useButton()->click();
    ASSERT_TRUE(used);
    EXPECT_EQ((*used)[Entry::WIRE_GAUGE], "40");
    EXPECT_EQ((*used)[Entry::WINDINGS], "2584");
}

// The calibration of a folder of measured coils stands beside each plain figure; the folder is
// remembered once it could be learned from, and what was left out is told.
TEST_F(DesignDialogTest, CalibratedFiguresStandBesideThePlainOnes) {
    set("DESIGN_TARGET", "5000");
    set("DESIGN_LEARN_FROM", "coils");
    design();
    ASSERT_EQ(dialog.table()->rowCount(), 3);
    EXPECT_EQ(cell(1, 3), "5004.0 ohm") << "the plain figure stays";
    EXPECT_EQ(cell(1, 10), "calibrated from 3 coils: 5254.2 ohm \u00b11.0 %");
    EXPECT_EQ(cell(1, 11), "not calibrated: 1 measured coil, 2 needed");
    EXPECT_EQ(remembered, "coils");
    EXPECT_TRUE(dialog.message()->text().contains("broken.kcoil"));

    remembered.reset();
    set("DESIGN_LEARN_FROM", "nowhere");
    design();
    ASSERT_EQ(dialog.table()->rowCount(), 3);
    EXPECT_EQ(cell(1, 10), "");
    EXPECT_FALSE(remembered);
    EXPECT_TRUE(dialog.message()->text().contains("cannot list the folder nowhere"));
}

TEST_F(DesignDialogTest, AnOwnWireIsShownButCannotBeUsed) {
    choose("DESIGN_WIRE", 22);
    set("wire-dia", "0.002");
    set("wire-ohms", "2593");
    set("wire-od", "0.0024");
    set("DESIGN_TARGET", "5000");
    design();
    ASSERT_EQ(dialog.table()->rowCount(), 3);
    EXPECT_EQ(cell(1, 2), "20433");
    EXPECT_TRUE(dialog.message()->text().contains("gauges 20 to 40"));
    dialog.table()->selectRow(1);
    EXPECT_FALSE(dialog.useButton()->isEnabled());
}

TEST_F(DesignDialogTest, SaysWhatIsWrongAndListsNothing) {
    struct Case {
        int wire;
        const char* target;
        const char* max_diameter;
        const char* wire_ohms;
        const char* message;
    };
    for (const Case& c : {
             Case{13, "lots", "", "", "Target: enter the resistance in ohms, a number above 0"},
             Case{13, "5", "wide", "", "Flanges' diameter: enter a number of inches above 0"},
             Case{13, "5", "0.26", "", "No layer fits within the flanges"},
             Case{22, "5", "", "", "Resistance: enter the copper's resistance"},
         }) {
        choose("DESIGN_WIRE", c.wire);
        set("DESIGN_TARGET", c.target);
        set("DESIGN_MAX_DIAMETER", c.max_diameter);
        set("wire-dia", "0.002");
        set("wire-ohms", c.wire_ohms);
        design();
        EXPECT_EQ(dialog.table()->rowCount(), 0) << c.message;
        EXPECT_TRUE(dialog.message()->text().startsWith(QString::fromUtf8(c.message)))
            << dialog.message()->text().toStdString();
    }
    EXPECT_FALSE(used);
}

// The window goes on answering while a design is worked out, and only the latest design asked
// for fills the table: an earlier one still under way counts for nothing.
TEST_F(DesignDialogTest, OnlyTheLatestDesignFillsTheTableAndTheWindowWaitsForNone) {
    std::vector<QString> fills;
    QObject::connect(&dialog, &DesignDialog::designed, [&] {
        fills.push_back(dialog.table()->rowCount() > 1 ? cell(1, 3) : dialog.message()->text());
    });
    choose("DESIGN_WIRE", 0);
    choose("DESIGN_TARGET_KIND", 1);
    set("DESIGN_TARGET", "10000");
    set("DESIGN_MAX_DIAMETER", "1.5");
    dialog.design();
    EXPECT_TRUE(dialog.designing());
    EXPECT_EQ(dialog.message()->text(), QString::fromUtf8("Designing\u2026"));
    EXPECT_EQ(dialog.table()->rowCount(), 0) << "the window is not held up by the design";

    choose("DESIGN_WIRE", 13);
    choose("DESIGN_TARGET_KIND", 0);
    set("DESIGN_TARGET", "5000");
    set("DESIGN_MAX_DIAMETER", "");
    child<QPushButton>(dialog, "DESIGN_BUTTON")->click();
    EXPECT_TRUE(dialog.designing());
    ASSERT_TRUE(waitUntil([this] { return !dialog.designing(); }));
    ASSERT_EQ(dialog.table()->rowCount(), 3) << dialog.message()->text().toStdString();
    EXPECT_EQ(cell(1, 3), "5004.0 ohm");
    EXPECT_EQ(fills, std::vector<QString>{"5004.0 ohm"});

    // A mistake in the fields stops the design under way as well: its table never comes.
    set("DESIGN_TARGET", "4000");
    dialog.design();
    set("DESIGN_TARGET", "none");
    dialog.design();
    EXPECT_FALSE(dialog.designing());
    EXPECT_EQ(dialog.table()->rowCount(), 0);
    set("DESIGN_TARGET", "5000");
    design();  // its result comes after anything the worker had to send before
    EXPECT_EQ(fills, (std::vector<QString>{"5004.0 ohm", "5004.0 ohm"}));
}

// Closing the dialog while it designs neither waits for the design nor hears from it after.
TEST_F(DesignDialogTest, ClosingWhileDesigningLeavesTheWorkerBehind) {
    for (int kind : {0, 1}) {
        auto* closing = new DesignDialog(kDefaults, nullptr, nullptr, "", nullptr, nullptr);
        child<QComboBox>(*closing, "DESIGN_WIRE")->setCurrentIndex(0);
        child<QComboBox>(*closing, "DESIGN_TARGET_KIND")->setCurrentIndex(kind);
        child<QLineEdit>(*closing, "DESIGN_TARGET")->setText(QStringLiteral("10000"));
        closing->design();
        ASSERT_TRUE(closing->designing());
        delete closing;
    }
    // Events from a worker of a dialog gone would arrive amid this design's.
    set("DESIGN_TARGET", "5000");
    design();
    EXPECT_EQ(dialog.table()->rowCount(), 3);
}

// A screen reader names each of the dialog's controls for what it is for, never by the choice it
// shows at the moment (a wire named "Gauge 32"). Where Qt names a combo box by its choice (on
// Linux), the label that stands for it is its name, by the label relation Qt gives it.
TEST_F(DesignDialogTest, EveryControlIsNamedForWhatItIsFor) {
    struct Case {
        const char* control;
        const char* name;   // its own
        const char* label;  // the label that stands for it; empty for none
    };
    const Case cases[] = {
        {"DESIGN_TARGET_KIND", "Target kind", "Target:"},
        {"DESIGN_WIRE", "Wire", "Wire:"},
        {"DESIGN_TARGET", "Target value", ""},
        {"DESIGN_MAX_DIAMETER", "Flanges' diameter:", "Flanges' diameter:"},
        {"DESIGN_LEARN_FROM", "Measured coils:", "Measured coils:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        auto* control = child<QWidget>(dialog, c.control);
        ASSERT_NE(control, nullptr);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(accessible, nullptr);
        if (accessible->role() == QAccessible::ComboBox) {
            EXPECT_EQ(control->accessibleName().toStdString(), c.name);
        } else {
            EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), c.name);
        }
        std::vector<std::string> labels;
        for (const auto& [label, relation] : accessible->relations(QAccessible::Label)) {
            labels.push_back(label->text(QAccessible::Name).toStdString());
        }
        EXPECT_EQ(labels, *c.label != '\0' ? std::vector<std::string>{c.label}
                                           : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace keldravost
