#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calculator/calibration_fit.h"
#include "calculator/coil_calculation.h"
#include "engine/engine.h"
#include "recipe/coil_recipe.h"
#include "ui/coil_datasheet.h"
#include "ui/dialog_queue.h"
#include "ui/wind_log_recorder.h"

class QLabel;

namespace keldravost {

// The window the bar serves: its entries and motor mode as they stand, and loading a coil.
class CoilHost {
  public:
    virtual ~CoilHost() = default;
    virtual CoilEntries entryTexts() const = 0;
    virtual std::int16_t chosenMotorMode() const = 0;
    // False while a wind runs: the entries are locked then, so no coil may be opened.
    virtual bool entriesEditable() const = 0;
    // The recipe's entries and mode into the window, as if typed and chosen.
    virtual void loadCoil(const CoilRecipe& recipe) = 0;
};

// Reading and saving the operator's files; the program supplies the safe-save rules.
struct CoilFileAccess {
    // The recipe at path, or the error naming the file, line and field.
    std::function<std::optional<CoilRecipe>(const std::string& path, std::string& error)> read;
    // Saves bytes to path; returns the error, or empty.
    std::function<std::string(const std::string& path, std::string_view bytes,
                              std::string_view what)>
        save;
    // The log of the last wind of a coil with these entries (from the wind journal), as lines
    // of a label and its value; none when the last wind was another coil's.
    std::function<std::vector<std::string>(const CoilEntries& entries)> lastWind;
    // Whether a datasheet may go to path, made beside the recipe at recipe_path (empty: none):
    // never over a file the program reads or keeps, nor over a file of another kind.
    std::function<DatasheetTarget(const std::string& path, const std::string& recipe_path)>
        datasheetTarget;
    // Saves a datasheet there after the same checks; the error, or empty.
    std::function<std::string(const std::string& path, const std::string& recipe_path,
                              std::string_view pdf)>
        saveDatasheet;
    // The calibration learned from the measured recipes in a folder (read, never written), or
    // none when the folder cannot be listed; what was left out, and why, in problems.
    std::function<std::optional<Calibration>(const std::string& folder, std::string& problems)>
        learn;
};

// The coil's item in the row of additions: the recipe's name, with an asterisk while the coil
// differs from its file, and the measured values against the estimates. What the Coil menu's
// commands do (Open coil..., Save coil..., Save coil as..., Coil details..., Export
// datasheet...) is here; the menu bar lists them.
class RecipeBar final : public QWidget {
    Q_OBJECT
  public:
    RecipeBar(QWidget& window, CoilHost& host, DialogQueue& dialogs, QWidget* parent);

    void setFileAccess(CoilFileAccess files) { files_ = std::move(files); }
    const CoilFileAccess& fileAccess() const { return files_; }
    // Whether an earlier datasheet of that name may be replaced: a modal question unless told
    // otherwise (tests answer it themselves).
    void setReplaceQuestion(std::function<bool(const QString& file_name)> ask) {
        ask_replace_ = std::move(ask);
    }

    // The entries or mode changed: the title mark follows.
    void coilEdited();
    // One frame of the engine's state: the wind, for the datasheet's wind log, and the last
    // calculation's estimates, which the measured values are shown against.
    void observe(const PanelView& view);

    // What the menu's actions do once a file is chosen; false (after telling the operator)
    // when it could not be done.
    bool openCoil(const QString& path);
    bool saveCoil(const QString& path);
    bool exportDatasheet(const QString& path);

    // The coil as it stands: the window's entries and mode with this bar's name, notes and
    // measured values.
    CoilRecipe currentRecipe() const;
    void setDetails(const std::string& name, const std::string& notes,
                    std::optional<double> resistance_ohms, std::optional<double> inductance_uH);

    // The coil as it stands now counts as unchanged (after the window loaded its entries).
    void markUnchanged();

    bool modified() const;
    const QString& filePath() const { return path_; }
    QString name() const;       // the coil's name, else its file's, else "untitled"
    QString title() const;      // the name, and "*" while modified
    QString shownText() const;  // the title and the measured values against the estimates
    // The measured values against the last calculation's estimates: brief for the row, in full
    // (one line each) for the tooltip; empty when nothing was measured.
    QString measuredText(bool brief) const;

    // The message the bar last showed, while it is open (it does not block: window-modal).
    QMessageBox* openMessage() const { return message_; }

    // The Coil menu's commands: each asks for what it needs (a file, the details) and does it.
    void chooseAndOpen();
    void saveOrChoose();
    void chooseAndSave();
    void editDetails();
    void chooseAndExport();

  private:
    bool askToKeepChanges();
    void showTitle();
    void tell(const QString& title, const std::string& text);

    QWidget& window_;
    CoilHost& host_;
    DialogQueue& dialogs_;
    CoilFileAccess files_;
    std::function<bool(const QString& file_name)> ask_replace_;
    WindLogRecorder wind_log_;

    QString path_;            // the recipe's file; empty for a coil never saved
    CoilRecipe saved_;        // as last opened or saved, to tell a change
    CoilRecipe details_now_;  // name, notes and measured values as they stand
    // The estimates of the last calculation, as the panel shows them; NaN before one.
    double estimated_resistance_ohms_ = std::numeric_limits<double>::quiet_NaN();
    double estimated_inductance_uH_ = std::numeric_limits<double>::quiet_NaN();

    bool building_ = false;  // the label makes room for the wind's progress
    QPointer<QMessageBox> message_;
    QLabel* name_label_ = nullptr;
};

}  // namespace keldravost
