// The window's controls held to the rules a new control must follow: the panel's client area
// keeps its controls where they are, and what we add fits around them. Each failure names the
// checklist in HACKING.md that says where a control of ours goes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QWidget>
#include <set>
#include <string>
#include <vector>

#include "ui/main_window.h"
#include "ui_test_support.h"

namespace keldravost {
namespace {

constexpr const char* kChecklist = "HACKING.md, \"Adding a window control\"";

// The panel's own controls in its client area, as the panel lays them out (their places are
// held by ControlsSitWhereThePanelPutsThem); every other child of the client area is ours.
const std::set<std::string> kPanelControls = {
    "hub",       "COIL_WINDINGS", "coilend_0",  "coilend_1",        "Line1_0",      "Line1_1",
    "Line1_2",   "Line1_3",       "Line1_4",    "Line1_5",          "Line2",        "Line3",
    "Line4",     "Label2",        "Label1_0",   "Label1_1",         "Label1_2",     "Label1_3",
    "Label1_4",  "Label1_5",      "Label1_6",   "Label1_7",         "Label1_8",     "Label1_9",
    "Label1_10", "Label1_11",     "CORE_DIA",   "LENGTH",           "WIRE_GAUGE",   "WINDINGS",
    "DELAY",     "WIRE_DIA",      "CAL_FEET",   "CAL_DIA_0",        "CAL_LAYERS",   "STEPS",
    "STEPR",     "WINDSPERLAYER", "RESISTANCE", "MAXVOLTAGE",       "Frame1",       "Frame2_0",
    "Frame2_1",  "Frame3",        "Image1",     "CALCULATE_BUTTON", "BUILD_BUTTON", "StatusBar1",
};

// Ours that are drawn over the panel's drawing by design: where the wire guide is, on the coil.
const std::set<std::string> kDrawnOverTheBobbin = {"CARRIAGE_MARKER"};

std::string nameOf(const QWidget* widget) {
    return widget->objectName().toStdString();
}

// What a control covers on the panel: a caption only the lines its text takes in its
// rectangle (the panel's labels are taller than their text), anything else its rectangle.
QRect coveredBy(const QWidget* control) {
    if (const auto* label = qobject_cast<const QLabel*>(control);
        label && !label->text().isEmpty()) {
        const int flags =
            static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        return label->fontMetrics()
            .boundingRect(label->contentsRect(), flags, label->text())
            .translated(label->pos());
    }
    return control->geometry();
}

bool isPanelControlOrInside(const QWidget* widget, const QWidget* client) {
    for (const QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
        if (at->parentWidget() == client) {
            return kPanelControls.contains(nameOf(at));
        }
    }
    return false;
}

class WindowControlsTest : public ::testing::Test {
  protected:
    testing::FakeEngine engine;
    MainWindow window{engine};

    void SetUp() override {
        window.formLoad(defaultEntries(), 0, 0);
        window.show();
        QApplication::processEvents();
    }

    // The main window's own widgets: not those of a box over it, nor Qt's inner parts.
    std::vector<QWidget*> ownControls() const {
        std::vector<QWidget*> own;
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            if (widget->window() == &window &&
                !widget->objectName().startsWith(QStringLiteral("qt_"))) {
                own.push_back(widget);
            }
        }
        return own;
    }

    std::vector<QWidget*> clientChildren() const {
        const QList<QWidget*> children =
            window.clientArea()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        return {children.begin(), children.end()};
    }
};

TEST_F(WindowControlsTest, OursInTheClientAreaKeepToItsFreeSpace) {
    const QRect above_status_bar(0, 0, window.clientArea()->width(),
                                 testing::child<QWidget>(window, "StatusBar1")->y());
    std::vector<QWidget*> panel;
    std::vector<QWidget*> ours;
    for (QWidget* control : clientChildren()) {
        (kPanelControls.contains(nameOf(control)) ? panel : ours).push_back(control);
    }
    ASSERT_EQ(panel.size(), kPanelControls.size()) << "the panel's controls are all there";
    for (const QWidget* control : ours) {
        SCOPED_TRACE(nameOf(control));
        EXPECT_FALSE(control->objectName().isEmpty())
            << kChecklist << ": a control of ours in the client area without an object name";
        EXPECT_TRUE(above_status_bar.contains(control->geometry()))
            << kChecklist << ": " << nameOf(control)
            << " reaches past the client area or over its status bar";
        if (kDrawnOverTheBobbin.contains(nameOf(control))) {
            continue;
        }
        for (const QWidget* other : panel) {
            EXPECT_FALSE(coveredBy(control).intersects(coveredBy(other)))
                << kChecklist << ": " << nameOf(control) << " covers the panel's " << nameOf(other)
                << "; inside the client area only free space, else the row of additions";
        }
        for (const QWidget* other : ours) {
            EXPECT_TRUE(other == control || kDrawnOverTheBobbin.contains(nameOf(other)) ||
                        !coveredBy(control).intersects(coveredBy(other)))
                << kChecklist << ": " << nameOf(control) << " covers " << nameOf(other);
        }
    }
}

// The panel's tab order is the panel's (TabOrderAndInitialFocus): a control of ours takes the
// focus by the mouse only, and the keyboard reaches what it does through a menu command.
TEST_F(WindowControlsTest, OursStayOutOfThePanelsTabOrder) {
    for (const QWidget* widget : ownControls()) {
        if (isPanelControlOrInside(widget, window.clientArea())) {
            continue;
        }
        EXPECT_FALSE(widget->focusPolicy() & Qt::TabFocus)
            << kChecklist << ": " << nameOf(widget)
            << " would join the panel's tab order; give it Qt::ClickFocus and a menu command";
    }
}

// A screen reader names each control the operator works: by its text, or, for a field, by the
// name it is given (the entry table's label for the entries).
TEST_F(WindowControlsTest, EveryControlTheOperatorWorksHasAnAccessibleName) {
    int checked = 0;
    for (QWidget* widget : ownControls()) {
        const bool worked = widget->focusPolicy() != Qt::NoFocus ||
                            qobject_cast<QAbstractButton*>(widget) != nullptr;
        if (!worked) {
            continue;
        }
        ++checked;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(accessible, nullptr) << nameOf(widget);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty())
            << kChecklist << ": " << nameOf(widget)
            << " has no accessible name; setAccessibleName() with what its caption says";
    }
    EXPECT_GE(checked, 12) << "the panel's entries, buttons and choices";
}

}  // namespace
}  // namespace keldravost
