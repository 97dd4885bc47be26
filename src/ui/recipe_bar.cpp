/*
 * Holds a coil's name, notes and measured values, joins them with the entries that the host owns,
 * and carries both to and from recipe files and into a PDF datasheet. The recipe is put together
 * on demand and compared with the last copy taken as unchanged, which gives the asterisk in the
 * title. The choosing functions ask for a path, then hand it to openCoil, saveCoil or
 * exportDatasheet, which work through the supplied file functions and report failures in a message
 * box. Engine views passed to observe feed the wind log, the estimates and the row's visibility.
 */
#include "ui/recipe_bar.h"

#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <charconv>
#include <cmath>

#include "calculator/estimate_text.h"
#include "ui/coil_datasheet.h"
#include "ui/qt_text.h"

namespace keldravost {

namespace {

const QString kRecipeFilter = QStringLiteral("Coil recipes (*.kcoil);;All files (*)");
// Has to match the pattern in kRecipeFilter, or a file saved with the default suffix would not be
// listed under the first filter.
const QString kRecipeSuffix = QStringLiteral("kcoil");

QString nowText() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A measured value as typed: empty for none, else a number above 0 (a point as the decimal
// separator, as in the entries).
std::optional<std::optional<double>> measuredFromText(const QString& typed) {
    // The outer optional says whether the text is acceptable, the inner one whether it holds a
    // value. Blank text gives an outer one with nothing inside, "12.5" gives 12.5, and "12x", "0"
    // or "-3" give an empty outer one.
    const std::string text = typed.trimmed().toStdString();
    if (text.empty()) {
        return std::optional<double>();
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so without the end check "12,5" would
    // pass as 12. It also reads "inf" and "nan", which isfinite turns away.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value <= 0) {
        return std::nullopt;
    }
    return std::optional<double>(value);
}

// An inductance estimate in the unit the operator types a measured one in, micro-henries, with
// the panel's own figure beside it where that is in another unit: "10430 uH (10.43 mH)".
QString estimateInMicrohenries(double inductance_uH) {
    if (!std::isfinite(inductance_uH)) {
        return QStringLiteral("none");
    }
    // One decimal below 100, none from there on: 47.31 gives "47.3 uH" and 10430 gives "10430 uH".
    QString text =
        QString::number(inductance_uH, 'f', inductance_uH < 100 ? 1 : 0) + QStringLiteral(" uH");
    if (inductance_uH >= 999.95) {
        text += QStringLiteral(" (%1)").arg(qtext(inductanceText(inductance_uH)));
    }
    return text;
}

// Ten significant digits, so 36.125 returns to the field as it was typed. A very large value may
// come out with an exponent, which measuredFromText reads back.
QString measuredToText(std::optional<double> value) {
    return value ? QString::number(*value, 'g', 10) : QString();
}

// The coil's name, notes and measured values, each measured value beside its estimate and the
// difference in percent as it is typed.
class CoilDetailsDialog final : public QDialog {
  public:
    CoilDetailsDialog(QWidget* parent, const CoilRecipe& recipe, const CoilCalculation& calc)
        : QDialog(parent), calc_(calc) {
        setObjectName(QStringLiteral("COIL_DETAILS"));
        setWindowTitle(tr("Coil details"));
        auto* form = new QFormLayout(this);
        name_ = new QLineEdit(qtext(recipe.name), this);
        name_->setObjectName(QStringLiteral("COIL_NAME"));
        form->addRow(tr("Name"), name_);
        notes_ = new QPlainTextEdit(qtext(recipe.notes), this);
        notes_->setObjectName(QStringLiteral("COIL_NOTES"));
        // Tab moves on to the next field instead of going into the notes as a character.
        notes_->setTabChangesFocus(true);
        notes_->setMinimumHeight(90);
        form->addRow(tr("Notes"), notes_);

        resistance_ = new QLineEdit(measuredToText(recipe.measured_resistance_ohms), this);
        resistance_->setObjectName(QStringLiteral("MEASURED_RESISTANCE"));
        resistance_compared_ = new QLabel(this);
        form->addRow(tr("Measured resistance, ohm"), row(resistance_, resistance_compared_));
        inductance_ = new QLineEdit(measuredToText(recipe.measured_inductance_uH), this);
        inductance_->setObjectName(QStringLiteral("MEASURED_INDUCTANCE"));
        inductance_compared_ = new QLabel(this);
        form->addRow(tr("Measured inductance, uH"), row(inductance_, inductance_compared_));

        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        ok_ = buttons->button(QDialogButtonBox::Ok);
        form->addRow(buttons);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        connect(resistance_, &QLineEdit::textChanged, this, [this] { compare(); });
        connect(inductance_, &QLineEdit::textChanged, this, [this] { compare(); });
        // Run once by hand, since the field texts were set before the signals were connected: the
        // labels and the OK button need their first state.
        compare();
        resize(520, sizeHint().height());
    }

    std::string name() const { return name_->text().toStdString(); }
    std::string notes() const { return notes_->toPlainText().toStdString(); }
    // Text that is no measurement becomes "no value" here. OK is disabled while a field holds such
    // text, so an accepted dialog does not drop a mistyped number silently.
    std::optional<double> resistance() const {
        return measuredFromText(resistance_->text()).value_or(std::nullopt);
    }
    std::optional<double> inductance() const {
        return measuredFromText(inductance_->text()).value_or(std::nullopt);
    }

  private:
    QWidget* row(QLineEdit* field, QLabel* compared) {
        auto* box = new QWidget(this);
        auto* layout = new QHBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        field->setMaximumWidth(110);
        layout->addWidget(field);
        layout->addWidget(compared, 1);
        return box;
    }

    // One measured value against its estimate; false when what is typed is no measurement.
    bool compareOne(QLineEdit* field, QLabel* compared, double estimate,
                    const QString& estimate_text) {
        const auto measured = measuredFromText(field->text());
        if (!measured) {
            compared->setText(tr("enter a number above 0, or nothing"));
            return false;
        }
        // Entries that give no coil do not make the measurement wrong: the label tells why there
        // is no estimate, and OK stays available.
        if (calc_.refusal) {
            compared->setText(tr("no estimate: %1").arg(qtext(calc_.refusal->text)));
            return true;
        }
        QString text = tr("estimate %1").arg(estimate_text);
        // This tests the inner optional. A blank field is valid and shows the estimate alone,
        // without a difference.
        if (*measured) {
            text += QStringLiteral(", ") + qtext(differenceText(**measured, estimate));
        }
        compared->setText(text);
        return true;
    }

    void compare() {
        // Both fields are compared before the results are combined; a short-circuited && around
        // the calls would leave the second label stale whenever the first field is bad.
        const bool resistance_ok =
            compareOne(resistance_, resistance_compared_, calc_.resistance_ohms,
                       QString::number(calc_.resistance_ohms, 'f', 2) + QStringLiteral(" ohm"));
        const double inductance = calc_.estimates.best_uH();
        const bool inductance_ok = compareOne(inductance_, inductance_compared_, inductance,
                                              estimateInMicrohenries(inductance));
        ok_->setEnabled(resistance_ok && inductance_ok);
    }

    // A copy, so the dialog does not depend on how long the caller's calculation lives.
    CoilCalculation calc_;
    QLineEdit* name_ = nullptr;
    QPlainTextEdit* notes_ = nullptr;
    QLineEdit* resistance_ = nullptr;
    QLineEdit* inductance_ = nullptr;
    QLabel* resistance_compared_ = nullptr;
    QLabel* inductance_compared_ = nullptr;
    QPushButton* ok_ = nullptr;
};

}  // namespace

RecipeBar::RecipeBar(QWidget& window, CoilHost& host, DialogQueue& dialogs, QWidget* parent)
    : QWidget(parent), window_(window), host_(host), dialogs_(dialogs) {
    setObjectName(QStringLiteral("RECIPE_BAR"));
    name_label_ = new QLabel(this);
    name_label_->setObjectName(QStringLiteral("COIL_NAME_LABEL"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(name_label_);
    // This already asks the host for its entries and motor mode, through title() and modified(),
    // so the host must be able to answer both before the bar is constructed.
    showTitle();
}

// Starts from the stored details and fills in the entries and motor mode from the host at each
// call, so there is no second copy of the entries here to keep in step.
CoilRecipe RecipeBar::currentRecipe() const {
    CoilRecipe recipe = details_now_;
    setRecipeEntries(recipe, host_.entryTexts());
    recipe.motor_mode = host_.chosenMotorMode();
    return recipe;
}

// The saved copy is left alone, so a changed detail shows as an unsaved change until the coil is
// saved or marked unchanged.
void RecipeBar::setDetails(const std::string& name, const std::string& notes,
                           std::optional<double> resistance_ohms,
                           std::optional<double> inductance_uH) {
    details_now_.name = name;
    details_now_.notes = notes;
    details_now_.measured_resistance_ohms = resistance_ohms;
    details_now_.measured_inductance_uH = inductance_uH;
    showTitle();
}

// Takes the state as it stands now as the baseline, so call it after the host and the details have
// their new values.
void RecipeBar::markUnchanged() {
    saved_ = currentRecipe();
    showTitle();
}

// No flag is kept: the values themselves are compared, so putting an edit back by hand also
// removes the asterisk.
bool RecipeBar::modified() const {
    return !(currentRecipe() == saved_);
}

QString RecipeBar::name() const {
    if (!details_now_.name.empty()) {
        return qshown(details_now_.name);
    }
    // completeBaseName drops only the last suffix: "pickup.v2.kcoil" shows as "pickup.v2".
    return path_.isEmpty() ? tr("untitled")
                           : qshown(QFileInfo(path_).completeBaseName().toStdString());
}

QString RecipeBar::title() const {
    return modified() ? name() + QStringLiteral("*") : name();
}

QString RecipeBar::measuredText(bool brief) const {
    // Brief, for the row: "R +2.5 %" once there is an estimate, else "R 36.1 ohm". In full, for
    // the tooltip: the value, the estimate and the difference.
    const auto measured = [brief](const char* letter, const char* what, std::optional<double> value,
                                  double estimate, const QString& estimate_text, const char* unit) {
        if (!value) {
            return QString();
        }
        const QString shown =
            QStringLiteral("%1 %2").arg(QString::number(*value, 'g', 6), QString::fromLatin1(unit));
        // An empty difference is taken as having no estimate to compare with; both forms below
        // then fall back to the measured value alone.
        const QString difference = qtext(differenceText(*value, estimate));
        if (brief) {
            return QStringLiteral("%1 %2").arg(QString::fromLatin1(letter),
                                               difference.isEmpty() ? shown : difference);
        }
        return difference.isEmpty()
                   ? tr("Measured %1 %2 (no calculation to compare with yet)").arg(what, shown)
                   : tr("Measured %1 %2, estimate %3: %4")
                         .arg(what, shown, estimate_text, difference);
    };
    const QStringList parts = {
        measured(
            "R", "resistance", details_now_.measured_resistance_ohms, estimated_resistance_ohms_,
            QString::number(estimated_resistance_ohms_, 'f', 2) + QStringLiteral(" ohm"), "ohm"),
        measured("L", "inductance", details_now_.measured_inductance_uH, estimated_inductance_uH_,
                 estimateInMicrohenries(estimated_inductance_uH_), "uH"),
    };
    // Values that were not measured are left out before joining, so no stray separator appears
    // when only one is given.
    QStringList given;
    for (const QString& part : parts) {
        if (!part.isEmpty()) {
            given << part;
        }
    }
    return given.join(brief ? QStringLiteral("  ") : QStringLiteral("\n"));
}

// An edited coil named "bridge" with a measured resistance reads "bridge*  R +2.5 %" in the row.
QString RecipeBar::shownText() const {
    const QString measured = measuredText(true);
    return measured.isEmpty() ? title() : title() + QStringLiteral("  ") + measured;
}

void RecipeBar::showTitle() {
    // Cut to leave the row's port, note and clock their room. From the build command on, the
    // wind's progress needs all the room there is: the bar steps aside, and its keys (Ctrl+S,
    // Ctrl+Shift+S) still work. The tooltips hold it all.
    constexpr int kMostPixels = 190;
    name_label_->setText(
        name_label_->fontMetrics().elidedText(shownText(), Qt::ElideRight, kMostPixels));
    setVisible(!building_);
    QString tip = title() + QStringLiteral("\n") +
                  (path_.isEmpty() ? tr("Not saved to a recipe file yet") : path_);
    if (const QString measured = measuredText(false); !measured.isEmpty()) {
        tip += QStringLiteral("\n") + measured;
    }
    name_label_->setToolTip(tip);
}

// Stores nothing: the title, the asterisk and the tooltip are worked out again from the host's
// entries, which may have changed without the bar knowing.
void RecipeBar::coilEdited() {
    showTitle();
}

void RecipeBar::observe(const PanelView& view) {
    // The log gets each view, before the early return below, so a wind is followed even in views
    // that carry no estimates.
    wind_log_.observe(
        view.winding, view.revcount, view.total_windings, nowText().toStdString(),
        turnsCheckedText(view.sensed.turn_sensor_fitted, view.sensed.counts, view.revcount));
    // From the build command until "T" the entries are locked and the row shows the wind (its
    // progress stays while the wind is paused).
    const bool building =
        !view.enabled[controlIndex(entryControl(Entry::CORE_DIA))] || view.winding || view.paused;
    // showTitle rebuilds the recipe, the label and the tooltip, so it runs only when the state
    // flips, not for each view.
    if (building != building_) {
        building_ = building;
        showTitle();
    }
    // The last estimates stay in use when a view has none.
    if (!view.has_estimates) {
        return;
    }
    const double inductance =
        InductanceEstimate{view.inductance_uH, view.inductance_wheeler_uH}.best_uH();
    // Stored before showTitle is called, because the differences in the label and the tooltip are
    // computed from these members.
    if (view.resistance_ohms != estimated_resistance_ohms_ ||
        inductance != estimated_inductance_uH_) {
        estimated_resistance_ohms_ = view.resistance_ohms;
        estimated_inductance_uH_ = inductance;
        showTitle();
    }
}

void RecipeBar::tell(const QString& title, const std::string& text) {
    // A new message takes the place of one that is still open, so the bar's messages do not pile
    // up.
    if (message_) {
        message_->close();
    }
    message_ = new QMessageBox(QMessageBox::Warning, title, qtext(text), QMessageBox::Ok, &window_);
    message_->setAttribute(Qt::WA_DeleteOnClose);
    dialogs_.show(message_);  // window-modal, without a nested event loop
}

bool RecipeBar::openCoil(const QString& path) {
    // Checked here too, although chooseAndOpen has done so: this function can be called with a
    // path directly, and loading replaces the entries. Unsaved changes are not asked about here;
    // that is left to chooseAndOpen.
    if (!host_.entriesEditable()) {
        tell(tr("Open coil"), "A coil cannot be opened while a wind runs; end it with T first.");
        return false;
    }
    std::string error;
    const std::optional<CoilRecipe> recipe =
        files_.read ? files_.read(path.toStdString(), error) : std::nullopt;
    // Nothing has been altered up to this point, so a failed read leaves the entries, details and
    // path as they were.
    if (!recipe) {
        tell(tr("Open coil"), error.empty() ? "No way to read files was given" : error);
        return false;
    }
    // The host must be loaded before markUnchanged, which reads the entries back from it. The
    // baseline is thus what the fields hold after loading, and a freshly opened coil starts
    // without an asterisk.
    host_.loadCoil(*recipe);
    details_now_ = CoilRecipe{};
    details_now_.name = recipe->name;
    details_now_.notes = recipe->notes;
    details_now_.measured_resistance_ohms = recipe->measured_resistance_ohms;
    details_now_.measured_inductance_uH = recipe->measured_inductance_uH;
    path_ = path;
    markUnchanged();
    return true;
}

bool RecipeBar::saveCoil(const QString& path) {
    // Taken once: the recipe that is written is the same one that becomes the saved copy below.
    const CoilRecipe recipe = currentRecipe();
    const RecipeText text = recipeText(recipe);
    std::string error;
    // The recipe's own problem is reported before a missing save function. After this chain an
    // empty error means that the file was saved.
    if (!text.ok()) {
        error = recipeProblemText(path.toStdString(), text.problem) + "; nothing was saved";
    } else if (!files_.save) {
        error = "No way to save files was given";
    } else {
        error = files_.save(path.toStdString(), text.text, "coil recipe");
    }
    if (!error.empty()) {
        tell(tr("Save coil"), error);
        return false;
    }
    // The path and the saved copy change only after success, so a failed save under a new name
    // keeps the earlier file and the asterisk.
    path_ = path;
    saved_ = recipe;
    showTitle();
    return true;
}

bool RecipeBar::exportDatasheet(const QString& path) {
    DatasheetContent content;
    content.recipe = currentRecipe();
    content.entries = host_.entryTexts();
    content.motor_mode = host_.chosenMotorMode();
    // Calculated afresh from the entries as they stand, not taken from the estimates of the last
    // view, which may belong to an earlier calculation.
    content.calc = calculateCoil(content.entries);
    // A wind this window has seen comes before the journal, which is asked only when the log has
    // none. Without any wind lines from the journal, the source stays empty as well.
    if (const auto& seen = wind_log_.last()) {
        content.wind_lines = seenWindLines(*seen);
        content.wind_source = "as this window saw it";
    } else if (files_.lastWind) {
        content.wind_lines = files_.lastWind(content.entries);
        content.wind_source = content.wind_lines.empty() ? "" : "from the wind journal";
    }
    content.issued = nowText().toStdString();
    if (content.calc.refusal) {
        tell(tr("Export datasheet"),
             "The entries give no coil to describe: " + content.calc.refusal->text);
        return false;
    }
    if (!files_.datasheetTarget || !files_.saveDatasheet) {
        tell(tr("Export datasheet"), "No way to save files was given");
        return false;
    }
    const std::string target_path = path.toStdString();
    const std::string recipe_path = path_.toStdString();
    // The target is judged before anything is drawn or written, and the recipe's path goes along
    // with it. A problem ends the export; an earlier datasheet only leads to the question below.
    const DatasheetTarget target = files_.datasheetTarget(target_path, recipe_path);
    if (!target.problem.empty()) {
        tell(tr("Export datasheet"), target.problem);
        return false;
    }
    if (target.replaces_datasheet) {
        const QString name = qshown(QFileInfo(path).fileName().toStdString());
        // ask_replace_, when set, answers in place of the message box. In the box No is the
        // default button, so pressing Enter keeps the existing file.
        const bool replace =
            ask_replace_
                ? ask_replace_(name)
                : QMessageBox::question(
                      &window_, tr("Export datasheet"),
                      tr("%1 already exists.\nDo you want to replace it?").arg(name),
                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
        // Declining is the operator's choice, so it returns false without a message.
        if (!replace) {
            return false;
        }
    }
    const QByteArray pdf = datasheetPdf(content);
    // The size is passed explicitly because PDF data may contain zero bytes. The view points into
    // pdf, which has to outlive this call.
    const std::string error = files_.saveDatasheet(
        target_path, recipe_path,
        std::string_view(pdf.constData(), static_cast<std::size_t>(pdf.size())));
    if (!error.empty()) {
        tell(tr("Export datasheet"), error);
        return false;
    }
    return true;
}

// True means the caller may go on and replace the coil: nothing was changed, the changes were
// saved, or the operator gave them up.
bool RecipeBar::askToKeepChanges() {
    if (!modified()) {
        return true;
    }
    const auto answer = QMessageBox::question(
        &window_, tr("Open coil"), tr("Save the changes to %1 first?").arg(name()),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Cancel) {
        return false;
    }
    if (answer == QMessageBox::Save) {
        saveOrChoose();
        // Choosing Save is not enough: a cancelled file dialog or a failed write leaves the coil
        // modified, and then the opening is called off so that the changes are not lost.
        return !modified();
    }
    return true;
}

void RecipeBar::chooseAndOpen() {
    // Asked first, so that the operator is not led through saving and choosing a file for an
    // opening that would be refused.
    if (!host_.entriesEditable()) {
        tell(tr("Open coil"), "A coil cannot be opened while a wind runs; end it with T first.");
        return;
    }
    if (!askToKeepChanges()) {
        return;
    }
    const QString path = QFileDialog::getOpenFileName(&window_, tr("Open coil"),
                                                      QFileInfo(path_).path(), kRecipeFilter);
    if (!path.isEmpty()) {
        openCoil(path);
    }
}

void RecipeBar::saveOrChoose() {
    if (path_.isEmpty()) {
        chooseAndSave();
    } else {
        saveCoil(path_);
    }
}

void RecipeBar::chooseAndSave() {
    QFileDialog dialog(&window_, tr("Save coil as"), path_, kRecipeFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(kRecipeSuffix);
    // Only a coil without a file gets a name suggested from its details: "bridge" becomes
    // "bridge.kcoil".
    if (path_.isEmpty() && !details_now_.name.empty()) {
        dialog.selectFile(qtext(details_now_.name) + QStringLiteral(".") + kRecipeSuffix);
    }
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        saveCoil(dialog.selectedFiles().constFirst());
    }
}

void RecipeBar::editDetails() {
    // The dialog works on its own copies of the texts, compared against a calculation of the
    // present entries. Cancel therefore leaves the details untouched, and OK hands over all four
    // values together.
    CoilDetailsDialog dialog(&window_, details_now_, calculateCoil(host_.entryTexts()));
    if (dialog.exec() == QDialog::Accepted) {
        setDetails(dialog.name(), dialog.notes(), dialog.resistance(), dialog.inductance());
    }
}

void RecipeBar::chooseAndExport() {
    QFileDialog dialog(&window_, tr("Export datasheet"), QFileInfo(path_).path(),
                       tr("PDF files (*.pdf);;All files (*)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Asked once, by the export, which knows whether the file is an earlier datasheet or
    // something it refuses to replace.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    if (!path_.isEmpty()) {
        // Suggests the recipe's own base name: "pickup.kcoil" leads to "pickup.pdf".
        dialog.selectFile(QFileInfo(path_).completeBaseName() + QStringLiteral(".pdf"));
    }
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        // The result can be ignored, since exportDatasheet tells the operator about a failure
        // itself.
        exportDatasheet(dialog.selectedFiles().constFirst());
    }
}

}  // namespace keldravost
