/*
 * Fills a message box with the question, its explanation and two answers, Enter standing for
 * Resume and Escape for Not now; opening it is left to the caller.
 */
#include "ui/resume_offer_dialog.h"

#include <QPushButton>

namespace keldravost {

ResumeOfferDialog::ResumeOfferDialog(const QString& question, const QString& explanation,
                                     QWidget* parent)
    : QMessageBox(parent) {
    setObjectName(QStringLiteral("RESUME_OFFER"));
    setWindowTitle(tr("RESUME WIND"));
    setIcon(QMessageBox::Question);
    setText(question);
    setInformativeText(explanation + tr("\n\n\"Not now\" keeps the record of this wind until the "
                                        "next wind starts."));
    resume_ = addButton(tr("Resume"), QMessageBox::AcceptRole);
    not_now_ = addButton(tr("Not now"), QMessageBox::RejectRole);
    // The field holds a QAbstractButton but setDefaultButton takes a QPushButton, which is what
    // addButton made.
    setDefaultButton(qobject_cast<QPushButton*>(resume_));
    setEscapeButton(not_now_);
    setWindowModality(Qt::WindowModal);
}

}  // namespace keldravost
