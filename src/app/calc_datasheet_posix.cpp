#include <QDateTime>
#include <QGuiApplication>
#include <iostream>

#include "app/calc_datasheet.h"
#include "app/datasheet_file.h"
#include "app/recipe_file.h"
#include "ui/coil_datasheet.h"

namespace keldravost {

const std::string_view kDatasheetOptionHelp =
    "also save the coil's one-page PDF datasheet to FILE: the\n"
    "recipe's name, notes and measured values, the entries,\n"
    "results, estimates, the wire table row, the coil drawing\n"
    "and the wind journal's log of this coil";

namespace {

// Qt warns on stderr when it looks for the session's runtime folder outside a desktop session
// (ssh, cron, a container): the sheet needs no such folder and is saved the same, so the one
// warning is dropped; every other message of Qt goes where it went.
QtMessageHandler g_qt_messages = nullptr;
void withoutRuntimeFolderWarning(QtMsgType type, const QMessageLogContext& context,
                                 const QString& message) {
    if (type == QtWarningMsg &&
        message.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set"))) {
        return;
    }
    if (g_qt_messages != nullptr) {
        g_qt_messages(type, context, message);
    }
}

}  // namespace

// The sheet needs Qt's fonts, so a GUI application, but never a display: the offscreen platform.
// Returns why the sheet could not be saved, or empty.
std::string saveCalcDatasheet(const std::string& path, const std::string& recipe_path,
                              const CoilRecipe& recipe, const CoilEntries& entries,
                              std::int16_t motor_mode, const CoilCalculation& calc,
                              std::vector<std::pair<std::string, std::string>> calibrated) {
    int argc = 3;
    char program[] = "keldravost";
    char platform_option[] = "-platform";
    char platform[] = "offscreen";
    char* argv[] = {program, platform_option, platform, nullptr};
    g_qt_messages = qInstallMessageHandler(withoutRuntimeFolderWarning);
    QGuiApplication application(argc, argv);

    DatasheetContent content;
    content.recipe = recipe;
    content.entries = entries;
    content.motor_mode = motor_mode;
    content.calc = calc;
    content.calibrated = std::move(calibrated);
    std::string journal_problem;
    content.wind_lines = journalWindLines(entries, journal_problem);
    if (!journal_problem.empty()) {
        std::cerr << "keldravost calc: " << journal_problem << '\n';
    }
    if (!content.wind_lines.empty()) {
        content.wind_source = "from the wind journal";
    }
    content.issued =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString();
    const QByteArray pdf = datasheetPdf(content);
    return saveDatasheetFile(
        path, std::string_view(pdf.constData(), static_cast<std::size_t>(pdf.size())),
        filesTheProgramKeeps(recipe_path));
}

}  // namespace keldravost
