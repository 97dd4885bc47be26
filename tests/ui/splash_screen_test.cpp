/*
 * Holds the start-up dialog to its license text, layout, styles, keyboard handling and accessible
 * tree. The text is tested directly as a string; the other tests build a new dialog in a fixture
 * and look up its widgets by object name. Layout, style and accessibility are read without showing
 * the dialog, while the keyboard tests first show it and wait until it is active. Answers are
 * observed through signal spies on the dialog rather than through a return value.
 */
#include "ui/splash_screen.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui_test_support.h"

namespace keldravost {
namespace {

using testing::child;

// The spies take the address of splash when they are constructed, so splash must stay declared
// before them.
class SplashScreenTest : public ::testing::Test {
  protected:
    // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test goes
    // on to its next line.
    void showActive() {
        splash.show();
        splash.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&splash));
    }

    SplashScreen splash;
    QSignalSpy accepted{&splash, &QDialog::accepted};
    QSignalSpy rejected{&splash, &QDialog::rejected};
};

TEST(AgreementText, HasItsHeadingsAndDistributionTextAndEndsWithoutALineBreak) {
    // Ten pieces mean nine CR LF breaks. The size is asserted, not expected, because the indexing
    // up to lines[9] would otherwise run past the end.
    const QStringList lines = agreementText().split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 10);
    EXPECT_EQ(lines[0], "END-USER LICENSE AGREEMENT (EULA)");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "DISTRIBUTION");
    EXPECT_EQ(lines[3],
              "This software is freeware and can be freely distributed and used. The only "
              "requirement is that this EULA remains with the program.");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "WARRANTY");
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], "DAMAGES");
    for (const int paragraph : {6, 9}) {
        EXPECT_GT(lines[paragraph].size(), 80) << "one paragraph on a single line";
    }
    // A lone LF would be counted on the left but not on the right, so the two counts would differ.
    EXPECT_EQ(agreementText().count(QLatin1Char('\n')),
              agreementText().count(QStringLiteral("\r\n")))
        << "every line break is CR LF";
    EXPECT_FALSE(agreementText().endsWith(QLatin1Char('\n')));
    EXPECT_TRUE(lines[9].contains("consequential"));
}

TEST_F(SplashScreenTest, IsFramelessOutOfTheTaskBarAndOfItsSize) {
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    // Qt::Tool shares bits with the plain window and dialog types, so the whole type is compared;
    // a bit test would also pass for an ordinary dialog.
    EXPECT_EQ(splash.windowType(), Qt::Tool);
    EXPECT_EQ(splash.geometry(), QRect(71, 112, 660, 278));
    EXPECT_EQ(child<QWidget>(splash, "ACCEPT")->geometry(), QRect(102, 237, 82, 34));
    EXPECT_EQ(child<QWidget>(splash, "REJECT")->geometry(), QRect(192, 237, 82, 34));
    EXPECT_EQ(child<QWidget>(splash, "EULA")->geometry(), QRect(288, 123, 367, 148));
    EXPECT_EQ(child<QWidget>(splash, "imgLogo")->geometry(), QRect(3, 6, 285, 263));
}

// QRect::right() is left + width - 1, so the version label's right edge is expected at 588 + 59 -
// 1 = 646, whatever width its text needs.
TEST_F(SplashScreenTest, ShowsNameVersionAndPlatformInTheirStyles) {
    struct Case {
        const char* name;
        const char* text;
        double points;
        QColor colour;
    };
    const Case cases[] = {
        {"lblProductName", "KELDRAVOST", 48, QColor(255, 255, 0)},
        {"lblPlatform", "for Linux", 15.75, QColor(255, 0, 255)},
        {"lblVersion", "Version 1.0.2", 12, QColor(255, 0, 255)},
    };
    for (const Case& c : cases) {
        const QLabel* label = child<QLabel>(splash, c.name);
        ASSERT_NE(label, nullptr) << c.name;
        EXPECT_EQ(label->text(), c.text);
        EXPECT_TRUE(label->font().bold()) << c.name;
        EXPECT_DOUBLE_EQ(label->font().pointSizeF(), c.points) << c.name;
        EXPECT_EQ(label->palette().color(QPalette::WindowText), c.colour) << c.name;
    }
    // Right-aligned labels that grew to their text keep their right edge (frame-relative).
    EXPECT_EQ(child<QLabel>(splash, "lblVersion")->geometry().right(), 588 + 59 - 1);
    const auto* eula = child<QPlainTextEdit>(splash, "EULA");
    // QPlainTextEdit returns its lines joined by a bare LF, so the CR LF text is converted before
    // the comparison.
    EXPECT_EQ(eula->toPlainText(), QString(agreementText()).replace("\r\n", "\n"));
    EXPECT_EQ(eula->palette().color(QPalette::Text), QColor(192, 0, 0));
    EXPECT_FALSE(eula->isReadOnly());
}

TEST_F(SplashScreenTest, AcceptHasTheFocusAndTabRunsAcceptRejectAgreement) {
    // QApplication::focusWidget() is null while no window of the program is active, so the window
    // must be active before the focus is read.
    showActive();
    EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(splash, "ACCEPT"));
    // Each Tab goes to the widget that has the focus at that moment, so the second press starts
    // from where the first one landed.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(splash, "REJECT"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(splash, "EULA"));
}

TEST_F(SplashScreenTest, EnterOrSpaceOnTheFocusedButtonAnswers) {
    struct Case {
        const char* button;
        Qt::Key key;
        bool accepts;
    };
    // One dialog serves all four cases. An answer hides it, so each round shows it again, and the
    // spies are emptied so that their counts belong to this key alone: one signal of the expected
    // kind and none of the other.
    for (const Case& c :
         {Case{"ACCEPT", Qt::Key_Return, true}, Case{"ACCEPT", Qt::Key_Space, true},
          Case{"REJECT", Qt::Key_Return, false}, Case{"REJECT", Qt::Key_Space, false}}) {
        SCOPED_TRACE(c.button);
        accepted.clear();
        rejected.clear();
        showActive();
        QWidget* button = child<QWidget>(splash, c.button);
        // The focus is set explicitly, since a reused dialog may still have it on the button of
        // the previous case.
        button->setFocus();
        QTest::keyClick(button, c.key);
        EXPECT_EQ(accepted.size(), c.accepts ? 1 : 0);
        EXPECT_EQ(rejected.size(), c.accepts ? 0 : 1);
    }
}

// QDialog by default rejects on Escape, so this holds the splash screen to suppressing that: it
// must stay open and also send no rejected signal.
TEST_F(SplashScreenTest, EscapeIsNoWayToReject) {
    showActive();
    QTest::keyClick(&splash, Qt::Key_Escape);
    EXPECT_TRUE(splash.isVisible());
    EXPECT_EQ(rejected.size(), 0);
}

// What a screen reader meets on the start-up screen: the titles, the agreement named for what it
// is, the two buttons; the logo beside the titles, only drawing, is not in the tree.
TEST_F(SplashScreenTest, AScreenReaderMeetsTheTitlesTheAgreementAndTheButtonsOnly) {
    QAccessibleInterface* screen = QAccessible::queryAccessibleInterface(&splash);
    ASSERT_NE(screen, nullptr);
    std::vector<std::pair<QAccessible::Role, std::string>> met;
    // The lambda calls itself, which needs a variable with a declared type; auto could not be
    // named inside its own initializer. A node is recorded before its children, so met lists the
    // tree in depth-first order. The root itself is not recorded.
    const std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        for (int index = 0; index < node->childCount(); ++index) {
            QAccessibleInterface* child = node->child(index);
            ASSERT_NE(child, nullptr);
            met.emplace_back(child->role(), child->text(QAccessible::Name).toStdString());
            if (child->role() != QAccessible::EditableText) {  // the agreement's own scroll bars
                walk(child);
            }
        }
    };
    walk(screen);
    const std::vector<std::pair<QAccessible::Role, std::string>> expected = {
        {QAccessible::Border, ""},  // the frame the titles and the agreement are drawn in
        {QAccessible::StaticText, "KELDRAVOST"},
        {QAccessible::StaticText, "for Linux"},
        {QAccessible::StaticText, "Version 1.0.2"},
        {QAccessible::EditableText, "End-user license agreement"},
        {QAccessible::PushButton, "ACCEPT"},
        {QAccessible::PushButton, "REJECT"},
    };
    // The comparison is exact: an extra node, a missing one or a changed order fails, so a widget
    // added to the screen needs its row in expected at its place in the walk.
    EXPECT_EQ(met, expected);
    // Only drawing: the logo, and the part of the agreement's box its text is drawn on.
    for (QWidget* drawing :
         {child<QWidget>(splash, "imgLogo"), child<QPlainTextEdit>(splash, "EULA")->viewport()}) {
        // The interface is asked for by widget, not through the tree, so it is found even though
        // the walk does not meet it.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(drawing);
        ASSERT_NE(accessible, nullptr);
        EXPECT_TRUE(accessible->state().invisible);
        EXPECT_NE(accessible->role(), QAccessible::Client) << "a filler";
    }
}

}  // namespace
}  // namespace keldravost
