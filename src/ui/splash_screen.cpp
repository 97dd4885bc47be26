/*
 * Builds the start-up dialog that shows the product, platform and version beside the logo, with
 * the license text and two buttons. The constructor lays everything out from fixed positions in
 * twips and connects the buttons to QDialog's accept() and reject(), so the caller learns the
 * answer from the dialog's result. The titles, logo and agreement box are children of the frame,
 * while the buttons belong to the dialog and are raised above it. The key and show handlers then
 * settle what Escape does and where the focus starts.
 */
#include "ui/splash_screen.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QSysInfo>

#include "controller/program_identity.h"
#include "ui/screen_reader.h"
#include "ui/svg_picture.h"
#include "ui/twips.h"

namespace keldravost {

namespace {

const QColor kProductColour(255, 255, 0);
const QColor kPlatformColour(255, 0, 255);
const QColor kAgreementColour(192, 0, 0);
// Used for both the dialog and its frame, so that no seam shows where the frame leaves the dialog
// uncovered.
const QColor kGroundColour(16, 24, 48);

QFont boldArial(double points) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

// The geometry is the least size of the label, not its final one. The font has to be set before
// the size hint is taken, as the hint depends on it. The alignment passed in need only be
// horizontal; the top is added here.
QLabel* makeTitleLabel(QWidget* parent, const char* name, const QString& text, QFont font,
                       QColor colour, QRect geometry, Qt::Alignment alignment) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setAlignment(alignment | Qt::AlignTop);
    label->setAttribute(Qt::WA_TranslucentBackground);
    // Auto-size: the label grows to its text; a right-aligned one keeps its right edge.
    const QSize wanted = label->sizeHint().expandedTo(geometry.size());
    QRect box(geometry.topLeft(), wanted);
    // Widening a box moves its right edge, so a right-aligned label is shifted back. A box at left
    // 100 and 50 wide ends at 149; if the text needs 80, the label runs from 70 to 149.
    if (alignment & Qt::AlignRight) {
        box.moveRight(geometry.right());
    }
    label->setGeometry(box);
    return label;
}

}  // namespace

QString agreementText() {
    // An empty entry becomes a blank line. The separator goes between entries only, so the text
    // ends without a line break.
    const QStringList lines = {
        QStringLiteral("END-USER LICENSE AGREEMENT (EULA)"),
        QString(),
        QStringLiteral("DISTRIBUTION"),
        QStringLiteral("This software is freeware and can be freely distributed and used. The only "
                       "requirement is that this EULA remains with the program."),
        QString(),
        QStringLiteral("WARRANTY"),
        QStringLiteral("This software is supplied as is and with all faults. There is no warranty "
                       "of any kind, express or implied: none of merchantability, none of fitness "
                       "for a particular purpose, none of reliability or accuracy, none that it is "
                       "free of viruses, and none that it was made without negligence. You use it "
                       "at your own risk."),
        QString(),
        QStringLiteral("DAMAGES"),
        QStringLiteral("In no event shall the developer be liable for any special, incidental, "
                       "punitive, indirect or consequential damages whatsoever, including loss of "
                       "profits, arising out of the use or misuse of this software, or of the "
                       "inability to use it."),
    };
    return lines.join(QStringLiteral("\r\n"));
}

QString platformText() {
#if defined(Q_OS_LINUX)
    return QStringLiteral("for Linux");
#else
    // Other systems give Qt's name for their kernel, such as "darwin" or "winnt".
    return QStringLiteral("for ") + QSysInfo::kernelType();
#endif
}

SplashScreen::SplashScreen(QWidget* parent) : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("frmSplash"));
    setWindowTitle(QString::fromLatin1(kApplicationTitle));
    setWindowIcon(programIcon());
    setGeometry(QRect(QPoint(twips(1065), twips(1680)), twipsRect(0, 0, 9900, 4170).size()));
    // Has to follow setGeometry(), as it freezes whatever size the dialog has at this point.
    setFixedSize(size());
    setAutoFillBackground(true);
    QPalette night = palette();
    night.setColor(QPalette::Window, kGroundColour);
    setPalette(night);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("Frame1"));
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Sunken);
    // The frame starts 45 twips left of the dialog and is 15 taller than it, which puts its left
    // and bottom edges out of sight. It ends at 9825 of the dialog's 9900 twips, leaving a strip
    // at the right.
    frame->setGeometry(twipsRect(-45, 0, 9870, 4185));
    // A night-blue ground under the logo, so the yellow and magenta titles read.
    frame->setAutoFillBackground(true);
    QPalette ground = frame->palette();
    ground.setColor(QPalette::Window, kGroundColour);
    frame->setPalette(ground);
    presentAsContainer(*frame, QAccessible::Border);  // so that the logo in it is left out

    // Made before the titles, so that they stack above it: the logo reaches from 45 to 4320 twips
    // across, and the product name already starts at 1710.
    auto* logo = new SvgPicture(QStringLiteral(":/keldravost/logo.svg"), frame);
    logo->setObjectName(QStringLiteral("imgLogo"));
    logo->setGeometry(twipsRect(45, 90, 4275, 3945));
    presentAsDrawing(*logo);  // the titles beside it say what it shows

    makeTitleLabel(frame, "lblProductName", QString::fromLatin1(kApplicationTitle), boldArial(48),
                   kProductColour, twipsRect(1710, 90, 6195, 900), Qt::AlignLeft);
    makeTitleLabel(frame, "lblPlatform", platformText(), boldArial(15.75), kPlatformColour,
                   twipsRect(3690, 1080, 6105, 360), Qt::AlignRight);
    // The right edge stays near 9705 twips (8820 + 885); a longer version text grows to the left
    // from there.
    makeTitleLabel(frame, "lblVersion", QString::fromStdString(versionText()), boldArial(12),
                   kPlatformColour, twipsRect(8820, 1440, 885, 285), Qt::AlignRight);

    agreement_ = new QPlainTextEdit(frame);
    agreement_->setObjectName(QStringLiteral("EULA"));
    agreement_->setAccessibleName(tr("End-user license agreement"));
    // Where the text is drawn: the text itself is the box's, which a screen reader reads.
    presentAsDrawing(*agreement_->viewport());
    // Editable, as the agreement box always was; what is typed there changes nothing.
    agreement_->setPlainText(agreementText());
    agreement_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // In an editable box Tab would otherwise type a tab character, and the keyboard could not
    // leave the box that way.
    agreement_->setTabChangesFocus(true);
    QFont agreement_font(QStringLiteral("MS Sans Serif"));
    agreement_font.setPointSizeF(9.75);
    agreement_font.setBold(true);
    // Where the named font is not installed, Qt looks for another sans-serif one.
    agreement_font.setStyleHint(QFont::SansSerif);
    agreement_->setFont(agreement_font);
    QPalette palette = agreement_->palette();
    palette.setColor(QPalette::Text, kAgreementColour);
    agreement_->setPalette(palette);
    agreement_->setGeometry(twipsRect(4320, 1845, 5505, 2220));

    // Over the frame, in the window's own coordinates.
    accept_ = new QPushButton(tr("ACCEPT"), this);
    accept_->setObjectName(QStringLiteral("ACCEPT"));
    accept_->setGeometry(twipsRect(1530, 3555, 1230, 510));
    reject_ = new QPushButton(tr("REJECT"), this);
    reject_->setObjectName(QStringLiteral("REJECT"));
    reject_->setGeometry(twipsRect(2880, 3555, 1230, 510));
    // Raised because the buttons lie over the frame and the lower part of the logo.
    for (QPushButton* button : {accept_, reject_}) {
        button->setAutoDefault(true);  // Enter presses the focused button
        button->setDefault(false);
        button->raise();
    }
    // The agreement box was made first and would otherwise come before the buttons. The pairs are
    // given in chain order, since each call places its second widget right after its first.
    QWidget::setTabOrder(accept_, reject_);
    QWidget::setTabOrder(reject_, agreement_);

    connect(accept_, &QPushButton::clicked, this, &QDialog::accept);
    connect(reject_, &QPushButton::clicked, this, &QDialog::reject);
}

void SplashScreen::keyPressEvent(QKeyEvent* event) {
    // No cancel button: Escape is not a way to reject the agreement.
    if (event->key() == Qt::Key_Escape) {
        // QDialog would answer Escape by calling reject(), so the key ends here and is not passed
        // to the base class. An Escape that the focused child leaves unused arrives here too.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void SplashScreen::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Runs at each show event, so a dialog shown again starts on ACCEPT even if the focus had
    // moved elsewhere.
    accept_->setFocus(Qt::OtherFocusReason);
}

}  // namespace keldravost
