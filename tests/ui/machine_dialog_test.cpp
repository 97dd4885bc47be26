// Machine...: the machine settings in rows of text, the ratios they make, and OK taking them
// only when every row is a setting.
#include "ui/machine_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <string>
#include <vector>

#include "ui_test_support.h"

namespace keldravost {
namespace {

using testing::child;

// Each case edits a single row and leaves the others as the saved machine filled them, so the
// outcome hangs on that row alone.
TEST(MachineDialogTest, RowsShowTheMachineAndOkTakesThemOnlyWhenEachIsASetting) {
    MachineSettings saved;
    // The values of the accepted cases have to differ from this machine, or the check that an
    // accepted dialog's machine is not the saved one would fail.
    saved.mode = OutputMode::StepDir;
    saved.winder.microsteps = 32;
    struct Case {
        const char* row;
        const char* text;
        bool taken;
        const char* said;  // in the problem line, or in the ratios when taken
    };
    const std::vector<Case> cases = {
        {"WINDER_MICROSTEPS", "8", true, "200 steps x 8 microsteps"},
        {"CARRIAGE_LEAD_IN", "0.125", true, "lead 0.125 in"},
        {"OUTPUT_MODE", "phases", true, "output: phases"},
        {"WINDER_MICROSTEPS", "12", false, "1, 2, 4, 8, 16, 32, 64, 128 or 256"},
        {"CARRIAGE_LEAD_IN", "8mm", false, "inches a motor turn"},
        {"CARRIAGE_REVERSED", "sometimes", false, "yes or no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.row) + "=" + c.text);
        // A new dialog for each case keeps an earlier edit or result from carrying over.
        MachineDialog dialog(saved);
        EXPECT_EQ(child<QLineEdit>(dialog, "WINDER_MICROSTEPS")->text(), "32");
        EXPECT_EQ(child<QLineEdit>(dialog, "OUTPUT_MODE")->text(), "step-dir");
        QLineEdit* row = child<QLineEdit>(dialog, c.row);
        row->setText(QString::fromUtf8(c.text));
        // QLineEdit::setText does not emit textEdited, which Qt keeps for the user's own typing,
        // so the signal is sent by hand.
        emit row->textEdited(row->text());
        dialog.takeRows();
        const QString problem = child<QLabel>(dialog, "MACHINE_PROBLEM")->text();
        if (c.taken) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_TRUE(problem.isEmpty());
            // For the first case the saved 32 microsteps must have given way to 8 in this label.
            EXPECT_TRUE(child<QLabel>(dialog, "MACHINE_RATIOS")->text().contains(c.said))
                << child<QLabel>(dialog, "MACHINE_RATIOS")->text().toStdString();
            EXPECT_NE(dialog.machine(), saved);
        } else {
            EXPECT_NE(dialog.result(), QDialog::Accepted);
            EXPECT_TRUE(problem.contains(c.said)) << problem.toStdString();
            // The whole machine is compared, so a refusal may not leave a partial change behind.
            EXPECT_EQ(dialog.machine(), saved) << "a refused row changed the machine";
        }
    }
}

}  // namespace
}  // namespace keldravost
