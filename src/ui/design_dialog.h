#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "calculator/calibration_fit.h"
#include "calculator/coil_entries.h"
#include "calculator/target_design.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace keldravost {

// Design coil: the operator names what the coil must be (a resistance, an inductance, or to
// fill the bobbin), on the bobbin of the window's entries, with a gauge of the table, every gauge,
// or a wire of their own; "Design" lists the whole-layer coils that come nearest, and "Use" puts
// the chosen coil into the five entries. Nothing is calculated or built: the operator presses
// CALCULATE as always.
class DesignDialog final : public QDialog {
    Q_OBJECT
  public:
    // entries: the window's entries now (the bobbin, the delay and the gauge to start with).
    // use: called with the chosen coil's entries when the operator presses "Use".
    // learn: the calibration of the measured recipes in a folder (none when it cannot be
    // listed, the reasons in its second argument); learn_folder the folder to start with, and
    // remember called with a folder once it has been learned from.
    using Learn = std::function<std::optional<Calibration>(const std::string&, std::string&)>;
    DesignDialog(const CoilEntries& entries, std::function<void(const CoilEntries&)> use,
                 Learn learn, const std::string& learn_folder,
                 std::function<void(const std::string&)> remember, QWidget* parent);

    // Works out the table from the fields, as the "Design" button does.
    void design();

    QTableWidget* table() const { return table_; }
    QLabel* message() const { return message_; }
    QPushButton* useButton() const { return use_button_; }

  private:
    void chooseWire();
    void chooseRow();
    void useChosen();
    void addRow(const WireSpec& wire, const DesignedCoil& coil, const char* mark);

    CoilEntries entries_;
    std::function<void(const CoilEntries&)> use_;
    Learn learn_;
    std::function<void(const std::string&)> remember_;
    std::optional<Calibration> calibration_;  // of the last design, when a folder was given
    QLineEdit* learn_folder_ = nullptr;
    QComboBox* target_kind_ = nullptr;
    QLineEdit* target_ = nullptr;
    QLineEdit* max_diameter_ = nullptr;
    QComboBox* wire_ = nullptr;
    std::vector<QLineEdit*> own_wire_;  // in the order of kOwnWireFields
    QTableWidget* table_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* use_button_ = nullptr;
    // The entries of each row of the table; none for an own wire, which the entries cannot hold.
    std::vector<std::optional<CoilEntries>> row_entries_;
};

}  // namespace keldravost
