/*
 * Tells assistive technology what self-drawn widgets are, through Qt's accessibility classes. The
 * presentAs functions record a presentation and its details as dynamic properties on the widget,
 * and present() sees to it that Qt gets the widget's interface from presentedInterface. The
 * PresentedWidget made there reads the properties again at each query, so a lamp that changes
 * needs no new interface. The details have to be stored before present() is called, since the
 * interface may be built during that call.
 */
#include "ui/screen_reader.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace keldravost {

namespace {

// Kept as an int in a widget property. A widget without that property reads as 0, so Plain has to
// stay the first value.
enum class Presentation { Plain, Drawing, Container, Lamp };

// Kept on the widget itself, so that whichever interface Qt asks for, and whenever, reads it.
constexpr const char* kPresentationProperty = "keldravost_presentation";
constexpr const char* kRoleProperty = "keldravost_role";
constexpr const char* kLampLineProperty = "keldravost_lamp_line";
constexpr const char* kLampOnProperty = "keldravost_lamp_on";

Presentation presentationOf(const QObject* object) {
    return object == nullptr
               ? Presentation::Plain
               : static_cast<Presentation>(object->property(kPresentationProperty).toInt());
}

QString lampName(const QWidget& lamp, bool on) {
    return lamp.property(kLampLineProperty).toString() +
           (on ? QStringLiteral(": on") : QStringLiteral(": off"));
}

// The role is fixed when the interface is made; the state and the children are worked out afresh
// at each call.
class PresentedWidget final : public QAccessibleWidget {
  public:
    PresentedWidget(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        switch (presentationOf(object())) {
            case Presentation::Drawing:
                // Filtering in shownChildren() works just for parents that are PresentedWidgets
                // themselves; under another parent this flag is what marks the drawing as not to
                // be read.
                state.invisible = true;
                break;
            case Presentation::Lamp:
                state.checkable = true;
                state.checked = lampOn(*widget());
                break;
            case Presentation::Plain:
            case Presentation::Container:
                break;
        }
        return state;
    }

    // The count, child() and indexOfChild() share one filtered list so that their indexes agree:
    // with a control, a drawing and a value inside, the count is 2 and index 1 is the value.
    int childCount() const override { return static_cast<int>(shownChildren().size()); }

    QAccessibleInterface* child(int index) const override {
        const QList<QAccessibleInterface*> shown = shownChildren();
        return index >= 0 && index < shown.size() ? shown[index] : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        // Qt keeps one interface per object, so comparing pointers finds the child; a drawing
        // gives -1.
        return static_cast<int>(
            shownChildren().indexOf(const_cast<QAccessibleInterface*>(child)));  // NOLINT
    }

  private:
    // The children Qt would list, less what is only drawing.
    QList<QAccessibleInterface*> shownChildren() const {
        QList<QAccessibleInterface*> shown;
        const int count = QAccessibleWidget::childCount();
        for (int index = 0; index < count; ++index) {
            QAccessibleInterface* child = QAccessibleWidget::child(index);
            if (child != nullptr && presentationOf(child->object()) != Presentation::Drawing) {
                shown.append(child);
            }
        }
        return shown;
    }
};

QAccessibleInterface* presentedInterface(const QString&, QObject* object) {
    if (object == nullptr || !object->isWidgetType()) {
        return nullptr;
    }
    auto* widget = static_cast<QWidget*>(object);
    switch (presentationOf(object)) {
        case Presentation::Plain:
            // Null passes the object on to Qt's own factories, so an ordinary widget keeps its
            // usual interface.
            return nullptr;
        case Presentation::Drawing:
            return new PresentedWidget(widget, QAccessible::Graphic);
        case Presentation::Lamp:
            return new PresentedWidget(widget, QAccessible::StaticText);
        case Presentation::Container:
            return new PresentedWidget(
                widget, static_cast<QAccessible::Role>(object->property(kRoleProperty).toInt()));
    }
    return nullptr;
}

void present(QWidget& widget, Presentation presentation) {
    // A static's initialiser runs once, so the factory is installed at the first call and not
    // again for each widget.
    static const bool installed = [] {
        QAccessible::installFactory(&presentedInterface);
        return true;
    }();
    (void)installed;
    widget.setProperty(kPresentationProperty, static_cast<int>(presentation));
    // Qt makes a widget's interface at its first event, which may come while it is still being
    // built and is no widget of ours yet: such a plain one goes, and the next question makes ours.
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(&widget);
    // An interface that is already a PresentedWidget stays, with the role it was made with.
    if (interface != nullptr && dynamic_cast<PresentedWidget*>(interface) == nullptr) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(interface));
    }
}

}  // namespace

void presentAsDrawing(QWidget& drawing) {
    present(drawing, Presentation::Drawing);
}

void presentAsContainer(QWidget& container, QAccessible::Role role, const QString& name) {
    container.setProperty(kRoleProperty, static_cast<int>(role));
    if (!name.isEmpty()) {
        container.setAccessibleName(name);
    }
    present(container, Presentation::Container);
}

void presentAsLamp(QWidget& lamp, const QString& frame_caption, int bit, bool on) {
    lamp.setProperty(kLampLineProperty, QStringLiteral("%1 bit %2").arg(frame_caption).arg(bit));
    lamp.setProperty(kLampOnProperty, on);
    lamp.setAccessibleName(lampName(lamp, on));
    present(lamp, Presentation::Lamp);
}

void setLampOn(QWidget& lamp, bool on) {
    if (lampOn(lamp) == on) {
        return;
    }
    // The property goes first: a screen reader told of the change may ask for the state at once,
    // and state() reads it from here.
    lamp.setProperty(kLampOnProperty, on);
    lamp.setAccessibleName(lampName(lamp, on));  // tells the name's change itself
    QAccessible::State changed;
    // This is a mask of what changed, not the new value, so it is true when the lamp goes out as
    // well.
    changed.checked = true;
    QAccessibleStateChangeEvent event(&lamp, changed);
    QAccessible::updateAccessibility(&event);
}

bool lampOn(const QWidget& lamp) {
    return lamp.property(kLampOnProperty).toBool();
}

}  // namespace keldravost
