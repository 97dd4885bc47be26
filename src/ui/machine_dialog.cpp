/*
 * Builds a form with one text row per entry of machineFields() and turns the rows back into a
 * MachineSettings. Typing and OK both go through fromRows, which parses the rows in table order:
 * showRatios uses the result for the live ratios text, takeRows to store the settings and close.
 * The caller's settings change only if it reads machine() after the dialog is accepted.
 */
#include "ui/machine_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

namespace keldravost {

namespace {

constexpr int kTextWidth_px = 440;

}  // namespace

MachineDialog::MachineDialog(const MachineSettings& machine, QWidget* parent)
    : QDialog(parent), machine_(machine) {
    setObjectName(QStringLiteral("MACHINE_DIALOG"));
    setWindowTitle(tr("Machine"));
    auto* layout = new QVBoxLayout(this);
    // The dialog grows with the ratios it says (two lines for phases, five for STEP/DIR) rather
    // than squeezing the rows, and its wrapped texts keep one width.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* intro = new QLabel(
        tr("What the step box drives, and which of the machine's inputs (turn sensor, wire "
           "switch, emergency stop) are fitted. The box is told when the program next connects "
           "to it (its next start); probe and the port shown below the panel say which mode it "
           "is in."),
        this);
    intro->setWordWrap(true);
    intro->setFixedWidth(kTextWidth_px);
    layout->addWidget(intro);
    auto* form = new QFormLayout;
    for (const MachineField& field : machineFields()) {
        auto* row = new QLineEdit(QString::fromStdString(field.text(machine)), this);
        row->setObjectName(QString::fromUtf8(field.key.data(), static_cast<int>(field.key.size())));
        row->setToolTip(QString::fromUtf8(field.help.data(), static_cast<int>(field.help.size())));
        // textEdited reports typing only, not text set by code, so the first ratios come from the
        // explicit call at the end of the constructor.
        connect(row, &QLineEdit::textEdited, this, &MachineDialog::showRatios);
        form->addRow(QString::fromUtf8(field.label.data(), static_cast<int>(field.label.size())),
                     row);
        // fromRows pairs rows_[i] with the i-th machine field, so the rows must be added in table
        // order with none skipped.
        rows_.push_back(row);
    }
    layout->addLayout(form);
    ratios_ = new QLabel(this);
    ratios_->setObjectName(QStringLiteral("MACHINE_RATIOS"));
    ratios_->setWordWrap(true);
    ratios_->setFixedWidth(kTextWidth_px);
    layout->addWidget(ratios_);
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("MACHINE_PROBLEM"));
    problem_->setWordWrap(true);
    problem_->setFixedWidth(kTextWidth_px);
    problem_->setStyleSheet(QStringLiteral("color: #C00000"));
    layout->addWidget(problem_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &MachineDialog::takeRows);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Needs rows_ and ratios_ filled, so it comes after both are built.
    showRatios();
}

std::optional<MachineSettings> MachineDialog::fromRows(std::string& problem) const {
    // Parsing works on a copy, so a row that fails halfway leaves machine_ as it was.
    MachineSettings machine = machine_;
    const auto fields = machineFields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // A value returned by parse is the problem's text; an empty optional means the row was
        // accepted.
        if (const auto wrong = fields[i].parse(rows_[i]->text().trimmed().toStdString(), machine)) {
            problem = *wrong;
            return std::nullopt;
        }
    }
    return machine;
}

void MachineDialog::showRatios() {
    std::string problem;
    const std::optional<MachineSettings> machine = fromRows(problem);
    // While any row fails to parse, the ratios go blank; the reason is shown only on OK.
    ratios_->setText(machine ? QString::fromStdString(machineText(*machine)) : QString());
}

void MachineDialog::takeRows() {
    std::string problem;
    const std::optional<MachineSettings> machine = fromRows(problem);
    if (!machine) {
        problem_->setText(QString::fromStdString(problem));
        return;
    }
    // Stored before accept(), whose accepted signal makes the main window read machine().
    machine_ = *machine;
    accept();
}

}  // namespace keldravost
