/*
 * Builds the wiring help, whose text is cut out of a README held as a Qt resource, and the box
 * about the program. Both are returned unshown as children of the window and delete themselves
 * when closed, so a caller must not use the pointer after that.
 */
#include "ui/help_boxes.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QMessageBox>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "controller/program_identity.h"
#include "ui/svg_picture.h"

namespace keldravost {

// Gives an empty string when the README cannot be opened or has no wiring paragraph;
// makeWiringHelp() then shows a plain sentence instead.
QString wiringHelpMarkdown() {
    QFile readme(QStringLiteral(":/keldravost/README.md"));
    if (!readme.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QString text = QString::fromUtf8(readme.readAll());
    // The line break in the search text makes it match only at the start of a line, not in the
    // middle of a sentence.
    const auto begin = text.indexOf(QStringLiteral("\nWiring:"));
    if (begin < 0) {
        return {};
    }
    // Searched from the wiring onwards, so an earlier match cannot end the text before it begins.
    auto end = text.indexOf(QStringLiteral("\nBuild and flash"), begin);
    if (end < 0) {
        end = text.size();
    }
    // Leaves out the line break at either end: with begin 100 and end 400 it takes 299 characters,
    // 101 to 399.
    return text.mid(begin + 1, end - begin - 1).trimmed();
}

QDialog* makeWiringHelp(QWidget* window) {
    auto* dialog = new QDialog(window);
    dialog->setObjectName(QStringLiteral("WIRING_HELP"));
    dialog->setWindowTitle(QObject::tr("Wiring the step box"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* text = new QTextBrowser(dialog);
    const QString markdown = wiringHelpMarkdown();
    if (markdown.isEmpty()) {
        text->setPlainText(QObject::tr("The wiring is described in the README."));
    } else {
        text->setMarkdown(markdown);
    }
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // Close has the reject role, so the box reports it as rejected.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->resize(640, 420);
    return dialog;
}

QDialog* makeAboutBox(QWidget* window) {
    auto* box = new QMessageBox(window);
    box->setObjectName(QStringLiteral("ABOUT_BOX"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QObject::tr("About %1").arg(QString::fromLatin1(kApplicationTitle)));
    box->setIconPixmap(programIcon().pixmap(64, 64));
    // Both values go into one call of arg(), so a percent sign in the first is not taken for a
    // place to fill.
    box->setText(QStringLiteral("%1 %2").arg(QString::fromLatin1(kApplicationTitle),
                                             QString::fromStdString(versionText())));
    box->setInformativeText(
        QObject::tr("Runs a two-stepper coil winding machine from a parallel port, a USB step "
                    "box or a simulated machine, and works out beforehand what a coil will be "
                    "like.\n\nFreeware: it may be freely distributed and used, as the agreement "
                    "at start-up says."));
    box->setStandardButtons(QMessageBox::Ok);
    return box;
}

}  // namespace keldravost
