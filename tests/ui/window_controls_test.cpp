// The window's controls held to the rules a new control must follow: the panel's client area
// keeps its controls where they are, and what we add fits around them. Each failure names the
// checklist in HACKING.md that says where a control of ours goes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QLabel>
#include <QWidget>
#include <algorithm>
#include <functional>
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

// The accessible tree of a widget, depth first, each node with the names of its ancestors'
// objects, for messages.
void walkTree(QAccessibleInterface* node, const std::string& path,
              const std::function<void(QAccessibleInterface*, const std::string&)>& visit) {
    visit(node, path);
    for (int index = 0; index < node->childCount(); ++index) {
        QAccessibleInterface* child = node->child(index);
        ASSERT_NE(child, nullptr) << path << " child " << index;
        EXPECT_EQ(node->indexOfChild(child), index) << path;
        EXPECT_EQ(child->parent(), node) << path;
        const QObject* object = child->object();
        walkTree(child, path + "/" + (object ? object->objectName().toStdString() : "?"), visit);
    }
}

QAccessibleInterface* accessibleOf(QWidget& window, const char* name) {
    QWidget* widget = window.objectName() == QLatin1String(name)
                          ? &window
                          : window.findChild<QWidget*>(QString::fromLatin1(name));
    return widget == nullptr ? nullptr : QAccessible::queryAccessibleInterface(widget);
}

// What a screen reader meets on the panel: each result named by its caption (not only its
// value), each lamp by its frame, its bit and whether it is lit, the progress by what it shows;
// and in the whole tree of the panel nothing without a name, since the bobbin's parts, its
// dimension lines and the pictures, which are only drawing, are not in it.
TEST_F(WindowControlsTest, AScreenReaderMeetsNamedControlsAndNoDrawing) {
    struct Case {
        const char* object;
        QAccessible::Role role;
        const char* name;
    };
    const Case cases[] = {
        {"WIRE_DIA", QAccessible::EditableText, "Calculated Wire Diameter in inches"},
        {"CAL_FEET", QAccessible::EditableText, "Estimated Feet of Wire"},
        {"CAL_DIA_0", QAccessible::EditableText, "Estimated Coil Diameter in inches"},
        {"CAL_LAYERS", QAccessible::EditableText, "Calculated Layers"},
        {"STEPS", QAccessible::EditableText, "Carriage Steps per Layer"},
        {"STEPR", QAccessible::EditableText, "Winder Steps/Carriage Steps"},
        {"WINDSPERLAYER", QAccessible::EditableText, "Winds per Layer"},
        {"RESISTANCE", QAccessible::EditableText, "Estimated Coil Resistance"},
        {"MAXVOLTAGE", QAccessible::EditableText, "Recommended Max Voltage"},
        {"INDUCTANCE", QAccessible::EditableText, "Estimated Inductance"},
        {"WIND_TIME", QAccessible::EditableText, "Estimated Wind Time"},
        {"Shape1_3", QAccessible::StaticText, "WINDER bit 3: off"},
        {"Shape1_2", QAccessible::StaticText, "WINDER bit 2: off"},
        {"Shape1_1", QAccessible::StaticText, "WINDER bit 1: off"},
        {"Shape1_0", QAccessible::StaticText, "WINDER bit 0: off"},
        {"Shape1_7", QAccessible::StaticText, "CARRIAGE bit 7: off"},
        {"Shape1_6", QAccessible::StaticText, "CARRIAGE bit 6: off"},
        {"Shape1_5", QAccessible::StaticText, "CARRIAGE bit 5: off"},
        {"Shape1_4", QAccessible::StaticText, "CARRIAGE bit 4: off"},
        {"WIND_PROGRESS", QAccessible::ProgressBar, "Wind progress"},
        {"CLIENT_AREA", QAccessible::Grouping, "Operator panel"},
        {"frmMain", QAccessible::Window, ""},  // named by its title
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        QAccessibleInterface* accessible = accessibleOf(window, c.object);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), c.role);
        EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(),
                  *c.name != '\0' ? std::string(c.name) : window.windowTitle().toStdString());
    }

    const char* drawings[] = {"hub",     "coilend_0", "coilend_1",      "COIL_WINDINGS",
                              "Line1_0", "Line1_1",   "Line1_2",        "Line1_3",
                              "Line1_4", "Line1_5",   "Line2",          "Line3",
                              "Line4",   "Image1",    "CARRIAGE_MARKER"};
    QAccessibleInterface* panel = accessibleOf(window, "CLIENT_AREA");
    for (const char* name : drawings) {
        SCOPED_TRACE(name);
        QAccessibleInterface* drawing = accessibleOf(window, name);
        ASSERT_NE(drawing, nullptr);
        EXPECT_EQ(panel->indexOfChild(drawing), -1) << "a drawing is no part of the tree";
        EXPECT_TRUE(drawing->state().invisible);
    }

    engine.view.caption = "KELDRAVOST Version 1.0.2 using port LPT1 (378) running on Linux";
    engine.view.status_text = "Good parallel connection to KELDRAVOST verified.";
    window.refresh();
    int nodes = 0;
    walkTree(QAccessible::queryAccessibleInterface(&window), "frmMain",
             [&](QAccessibleInterface* node, const std::string& path) {
                 ++nodes;
                 const QObject* object = node->object();
                 for (const char* name : drawings) {
                     EXPECT_NE(object->objectName().toStdString(), name) << path;
                 }
                 // Only the menus (named by their items) and their separators go without a name.
                 const bool menu = node->role() == QAccessible::MenuBar ||
                                   node->role() == QAccessible::PopupMenu ||
                                   node->role() == QAccessible::Separator;
                 if (!menu && !node->state().invisible) {
                     EXPECT_FALSE(node->text(QAccessible::Name).isEmpty())
                         << kChecklist << ": " << path << " has no accessible name";
                     EXPECT_NE(node->role(), QAccessible::Client)
                         << path << ": a plain widget, which a screen reader meets as a filler";
                 }
             });
    EXPECT_GT(nodes, 60);
}

// A lamp says its bit and whether it is lit, by its name and its checked state, frame after
// frame as the coil byte changes. (Qt tells a screen reader of each change only while one is
// attached, so that is looked at with one, not here.)
TEST_F(WindowControlsTest, ALampSaysItsBitAndWhetherItIsLit) {
    for (const unsigned coils : {0b1000'0001U, 0b0001'0010U, 0b1111'1111U, 0U}) {
        SCOPED_TRACE(coils);
        engine.view.coils = static_cast<std::uint8_t>(coils);
        window.refresh();
        for (int bit = 0; bit < 8; ++bit) {
            SCOPED_TRACE(bit);
            const std::string name = "Shape1_" + std::to_string(bit);
            QAccessibleInterface* lamp = accessibleOf(window, name.c_str());
            ASSERT_NE(lamp, nullptr);
            const bool on = ((coils >> bit) & 1U) != 0;
            EXPECT_TRUE(lamp->state().checkable);
            EXPECT_EQ(lamp->state().checked, on);
            EXPECT_EQ(lamp->text(QAccessible::Name).toStdString(),
                      std::string(bit < 4 ? "WINDER" : "CARRIAGE") + " bit " + std::to_string(bit) +
                          (on ? ": on" : ": off"));
        }
    }
}

}  // namespace
}  // namespace keldravost
