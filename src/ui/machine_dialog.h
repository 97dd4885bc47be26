#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <optional>
#include <vector>

#include "port/step_dir_machine.h"

namespace keldravost {

// Machine...: what the step box's lines drive, one row for each machine setting (the table in
// port/step_dir_machine.h gives the labels, the texts and their checks), with the ratios and the
// pulse spacing they make. OK takes the rows only when every one is a setting; a row that is not
// is named with its fix and the dialog stays open.
class MachineDialog final : public QDialog {
    Q_OBJECT
  public:
    MachineDialog(const MachineSettings& machine, QWidget* parent = nullptr);

    // The machine as the rows have it, once OK has taken them.
    const MachineSettings& machine() const { return machine_; }

    // Checks every row; on success sets machine() and accepts.
    void takeRows();

  private:
    // The rows as a machine, or the first row's problem.
    std::optional<MachineSettings> fromRows(std::string& problem) const;
    void showRatios();

    MachineSettings machine_;
    std::vector<QLineEdit*> rows_;
    QLabel* ratios_ = nullptr;
    QLabel* problem_ = nullptr;
};

}  // namespace keldravost
