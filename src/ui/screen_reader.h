#pragma once

#include <QAccessible>
#include <QString>

class QWidget;

namespace keldravost {

// What a screen reader is told of the widgets the window draws itself, which Qt knows only as
// plain widgets: a nameless "filler" each, or, inside a frame, one named by the frame's caption.
// A name alone is set with QWidget::setAccessibleName; these give what a name cannot.

// Only drawing (the bobbin's parts, dimension lines, pictures): left out of the tree, so that
// the operator meets the controls and values, not the lines between them.
void presentAsDrawing(QWidget& drawing);

// A widget that holds others, in the role given (a window, a panel, a frame), named by name
// when it is not empty (a window keeps its title otherwise); what it holds that is only drawing
// is left out of its children.
void presentAsContainer(QWidget& container, QAccessible::Role role, const QString& name = {});

// A lamp that shows one line of the coil byte: read as a label named for its frame and bit
// ("WINDER bit 3: on") and checked while lit. Every change of the lamp is told to the screen
// reader, as a change of its name and of its checked state.
void presentAsLamp(QWidget& lamp, const QString& frame_caption, int bit, bool on);
void setLampOn(QWidget& lamp, bool on);
bool lampOn(const QWidget& lamp);

}  // namespace keldravost
