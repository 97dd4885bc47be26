#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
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
// the chosen coil into the entries. Nothing is calculated or built: the operator presses
// CALCULATE as always.
class DesignDialog final : public QDialog {
    Q_OBJECT
  public:
    struct Work;  // what the worker thread shares with the dialog

    // entries: the window's entries now (the bobbin, the delay and the gauge to start with).
    // use: called with the chosen coil's entries when the operator presses "Use".
    // learn: the calibration of the measured recipes in a folder (none when it cannot be
    // listed, the reasons in its second argument); learn_folder the folder to start with, and
    // remember called with a folder once it has been learned from.
    using Learn = std::function<std::optional<Calibration>(const std::string&, std::string&)>;
    DesignDialog(const CoilEntries& entries, std::function<void(const CoilEntries&)> use,
                 Learn learn, const std::string& learn_folder,
                 std::function<void(const std::string&)> remember, QWidget* parent);
    ~DesignDialog() override;

    // Works out the table from the fields, as the "Design" button does: on a thread of its own,
    // so that the window goes on answering; the table is filled when it is done, and a newer
    // design makes an unfinished one count for nothing.
    void design();
    // Whether a design is under way (the table then empty).
    bool designing() const { return designing_; }

    QTableWidget* table() const { return table_; }
    QLabel* message() const { return message_; }
    QPushButton* useButton() const { return use_button_; }

  signals:
    // The table was filled (or the design found nothing) for the latest design.
    void designed();

  private:
    void chooseWire();
    void chooseRow();
    void useChosen();
    void addRow(const WireProperties& wire, const DesignedCoil& coil, const char* mark);
    struct Outcome;
    void showOutcome(std::uint64_t request, const Outcome& outcome);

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
    QString learn_problems_;     // of the latest design, told beneath its own
    std::uint64_t request_ = 0;  // the latest design; a result of an earlier one is dropped
    bool designing_ = false;
    std::shared_ptr<Work> work_;  // started with the first design; outlives the dialog if busy
};

}  // namespace keldravost
