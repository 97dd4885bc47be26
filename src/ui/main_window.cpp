#include "ui/main_window.h"
#include "ui/machine_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyleHints>
#include <algorithm>
#include <cmath>
#include <optional>

#include "calculator/estimate_text.h"
#include "calculator/grid_inductance.h"
#include "controller/program_identity.h"
#include "engine/engine_channel.h"
#include "ui/additions_row.h"
#include "ui/caption_frame.h"
#include "ui/design_dialog.h"
#include "ui/help_boxes.h"
#include "ui/key_command_button.h"
#include "ui/option_button.h"
#include "ui/qt_text.h"
#include "ui/saved_entry_origin.h"
#include "ui/screen_reader.h"
#include "ui/shape_widget.h"
#include "ui/svg_picture.h"
#include "ui/text_fit.h"
#include "ui/twips.h"
#include "ui/window_commands.h"

namespace keldravost {

namespace {

// The panel's client area and its status bar, in twips. The status bar's three panels: the
// messages, then the date and the time. The panels the layout names (about 6500, 750 and 1400)
// add up to more than the client's width; the messages keep theirs, since the loop's longest
// instruction needs it at the smallest size, and the time has what is left, which its short
// form fills with room to spare.
constexpr int kClientWidthTwips = 8310;
constexpr int kClientHeightTwips = 5370;
constexpr int kStatusBarTopTwips = 5100;
constexpr int kStatusBarHeightTwips = kClientHeightTwips - kStatusBarTopTwips;  // 270
constexpr int kMessagesPanelTwips = 6500;
constexpr int kDatePanelTwips = 750;
constexpr int kTimePanelTwips = kClientWidthTwips - kMessagesPanelTwips - kDatePanelTwips;
// The row of our own between the menu bar and the client area: the wind's progress, the coil,
// and the port in use with what it is.
constexpr int kAdditionsRowHeightTwips = 270;
constexpr int kCoilLeftTwips = 1275;
constexpr int kCoilWidthTwips = 1800;  // the winding length between the flanges
// The flanges' span, top to bottom: a coil body taller than that is drawn cut off at it.
constexpr int kFlangeTopTwips = 15;
constexpr int kFlangeBottomTwips = 15 + 1245;
// Status panel 1 keeps a readable size however long a note is; a longer one ends in an ellipsis
// and is whole in the tooltip.
constexpr qreal kSmallestStatusPt = 7.0;
constexpr qreal kSmallestClockPt = 6.0;

// Where each entry sits on the panel, one row per row of kEntryFields, with its caption beside
// it where the panel has one (the core diameter and the winding length are captioned in the
// bobbin drawing). The panel's own entries are in its tab order (setTabOrder); an entry of ours
// takes the focus by a click only, so that the panel's order stays as it is.
struct EntryPlace {
    Entry entry;
    QRect field;
    const char* label_name = nullptr;
    QRect label = {};
    Qt::FocusPolicy focus = Qt::StrongFocus;
};

constexpr std::array<EntryPlace, kEntryCount> kEntryPlaces{{
    {Entry::CORE_DIA, twipsRect(4080, 450, 975, 375)},
    {Entry::LENGTH, twipsRect(1530, 1530, 1215, 375)},
    {Entry::WIRE_GAUGE, twipsRect(1530, 2040, 1215, 375), "Label1_0",
     twipsRect(255, 2040, 1215, 255)},
    {Entry::WINDINGS, twipsRect(1530, 2550, 1215, 375), "Label1_1",
     twipsRect(240, 2550, 1215, 255)},
    {Entry::DELAY, twipsRect(1530, 3060, 1215, 375), "Label1_8", twipsRect(0, 3060, 1470, 510)},
}};

static_assert(
    [] {
        for (std::size_t index = 0; index < kEntryPlaces.size(); ++index) {
            if (entryIndex(kEntryPlaces[index].entry) != index ||
                kEntryPlaces[index].field.isEmpty()) {
                return false;
            }
        }
        return true;
    }(),
    "HACKING.md, \"Adding an entry field\": every entry needs its place on the panel, a row of "
    "kEntryPlaces in the order of kEntryFields");

// Where each result sits, with its caption beside it: the panel's nine, then the estimates in
// the free space at the bottom left and below the motor mode (the inductance first).
struct ResultPlace {
    std::optional<Result> result;  // none for an estimate
    const char* name;
    QRect field;
    const char* label_name;
    const char* caption;
    QRect label;
};

constexpr ResultPlace kResultPlaces[] = {
    {Result::WIRE_DIA, "WIRE_DIA", twipsRect(2790, 2070, 1215, 375), "Label1_5",
     "Calculated Wire Diameter in inches", twipsRect(4050, 2070, 1650, 480)},
    {Result::CAL_FEET, "CAL_FEET", twipsRect(2805, 2550, 1215, 375), "Label1_2",
     "Estimated Feet of Wire", twipsRect(4080, 2550, 1545, 510)},
    {Result::CAL_DIA, "CAL_DIA_0", twipsRect(2805, 3060, 1215, 405), "Label1_4",
     "Estimated  Coil Diameter in inches", twipsRect(4080, 3060, 1650, 480)},
    {Result::CAL_LAYERS, "CAL_LAYERS", twipsRect(1530, 3570, 1215, 405), "Label1_3",
     "Calculated Layers", twipsRect(0, 3570, 1245, 510)},
    {Result::STEPS, "STEPS", twipsRect(2805, 3570, 1215, 405), "Label1_6",
     "Carriage Steps per Layer", twipsRect(4080, 3570, 1695, 525)},
    {Result::STEPR, "STEPR", twipsRect(1530, 4080, 1215, 405), "Label1_7",
     "Winder Steps/Carriage Steps", twipsRect(0, 4080, 1500, 765)},
    {Result::WINDSPERLAYER, "WINDSPERLAYER", twipsRect(2805, 4095, 1215, 405), "Label1_9",
     "Winds per Layer", twipsRect(4080, 4080, 1500, 255)},
    {Result::RESISTANCE, "RESISTANCE", twipsRect(2790, 4605, 1215, 405), "Label1_10",
     "Estimated Coil Resistance", twipsRect(4050, 4590, 1500, 480)},
    {Result::MAXVOLTAGE, "MAXVOLTAGE", twipsRect(5600, 4610, 1215, 405), "Label1_11",
     "Recommended Max Voltage", twipsRect(6900, 4590, 1500, 480)},
    {std::nullopt, "INDUCTANCE", twipsRect(1530, 4590, 1215, 405), "INDUCTANCE_LABEL",
     "Estimated Inductance", twipsRect(0, 4620, 1500, 480)},
    {std::nullopt, "WIND_TIME", twipsRect(7000, 4080, 1215, 405), "WIND_TIME_LABEL",
     "Estimated Wind Time", twipsRect(5850, 4080, 1110, 480)},
};

const QColor kResultBackground(192, 255, 255);
const QColor kCoilBody(0, 128, 0);
const QColor kIndicatorOn(255, 0, 0);
const QColor kIndicatorOff(255, 255, 255);
const QColor kCarriageMarker(255, 200, 0);

QFont entryFont() {
    return QFont(QStringLiteral("Courier New"), 12);
}

QFont labelFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(9.75);
    return font;
}

// Frames and option buttons keep the toolkit's small default face of the panel's era.
QFont choiceFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(8.25);
    return font;
}

QFont progressFont() {
    QFont font = labelFont();
    font.setPointSizeF(7.5);
    return font;
}

QString latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* makeLabel(QWidget* parent, std::string_view name, std::string_view caption,
                  QRect geometry) {
    auto* label = new QLabel(qtext(caption), parent);
    label->setObjectName(latin1(name));
    label->setFont(labelFont());
    label->setGeometry(geometry);
    label->setWordWrap(true);  // a fixed-size label wraps its caption within its width
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

QLineEdit* makeEntry(QWidget* parent, std::string_view name, QRect geometry) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(latin1(name));
    field->setFont(entryFont());
    field->setGeometry(geometry);
    return field;
}

QLineEdit* makeResult(QWidget* parent, const char* name, QRect geometry) {
    QLineEdit* field = makeEntry(parent, name, geometry);
    field->setReadOnly(true);
    field->setFocusPolicy(Qt::NoFocus);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, kResultBackground);
    field->setPalette(palette);
    return field;
}

}  // namespace

MainWindow::MainWindow(EngineChannel& engine, QWidget* parent) : QWidget(parent), engine_(engine) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowIcon(programIcon());
    setAutoFillBackground(true);

    buildMenuBar();
    extras_row_ = new AdditionsRow(this);
    presentAsContainer(*extras_row_, QAccessible::Grouping, tr("Wind progress and port"));
    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("CLIENT_AREA"));
    client_->setAutoFillBackground(true);
    presentAsContainer(*this, QAccessible::Window);  // named by its title
    presentAsContainer(*client_, QAccessible::Grouping, tr("Operator panel"));

    // Created in this order so that what overlaps stacks as on the panel: the drawing's shapes
    // and lines at the bottom, the labels over them, the fields and frames on top.
    buildBobbinDrawing();
    buildEntriesAndResults();
    buildChoicesAndCommands();
    buildStatusBar();
    setTabOrder();
    connectEvents();

    // The client area at its size, with the menu bar and the row of additions above it: the
    // window is taller than the panel by those two strips only. The panel's controls keep their
    // places; a smaller window would cut them off, so it may grow but not shrink.
    resize(twips(kClientWidthTwips), stripsHeight() + twips(kClientHeightTwips));
    setMinimumSize(size());
    move(twips(2505), twips(1875));

    engine_.snapshot(view_);
    drawView();
    drawClock();

    frame_timer_.setInterval(kFrameIntervalMs);
    connect(&frame_timer_, &QTimer::timeout, this, &MainWindow::refresh);
    // A steady text cursor: a blinking one would redraw its field twice a second, which alone
    // costs more than everything else an idle window does.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    clock_timer_.setSingleShot(true);
    connect(&clock_timer_, &QTimer::timeout, this, &MainWindow::drawClock);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildBobbinDrawing() {
    const QColor window_colour = palette().color(QPalette::Window);
    auto rectangle = [this](const char* name, QColor fill, QRect geometry) {
        auto* shape = new ShapeWidget(ShapeWidget::Kind::Rectangle, fill, client_);
        shape->setObjectName(QString::fromLatin1(name));
        shape->setGeometry(geometry);
        presentAsDrawing(*shape);  // what it shows is in the results beside it
        return shape;
    };
    rectangle("hub", window_colour, twipsRect(765, 510, 2820, 255));
    coil_windings_ =
        rectangle("COIL_WINDINGS", kCoilBody, twipsRect(kCoilLeftTwips, 510, 1800, 270));
    coil_windings_->hide();  // until the first calculation
    rectangle("coilend_0", window_colour, twipsRect(1020, 15, 255, 1245));
    rectangle("coilend_1", window_colour, twipsRect(3060, 15, 255, 1245));

    struct LineEnds {
        const char* name;
        QPoint from;
        QPoint to;
    };
    const LineEnds lines[] = {
        {"Line1_0", {3645, 510}, {3925, 510}},   {"Line1_1", {3645, 765}, {3925, 765}},
        {"Line1_5", {3825, 510}, {3825, 760}},   {"Line1_2", {1275, 1410}, {1275, 1770}},
        {"Line1_3", {3060, 1410}, {3060, 1770}}, {"Line1_4", {1275, 1650}, {3060, 1650}},
        {"Line2", {765, 0}, {255, 0}},           {"Line3", {765, 1275}, {255, 1275}},
        {"Line4", {510, 0}, {510, 1275}},
    };
    for (const LineEnds& ends : lines) {
        auto* line = new LineShape(ends.from, ends.to, client_);
        line->setObjectName(QString::fromLatin1(ends.name));
        presentAsDrawing(*line);
    }

    // Where the wire guide is, drawn over the coil while the carriage moves.
    carriage_marker_ = rectangle("CARRIAGE_MARKER", kCarriageMarker, QRect(0, 1, 5, twips(1245)));
    carriage_marker_->setAttribute(Qt::WA_TransparentForMouseEvents);
    carriage_marker_->setToolTip(tr("Wire guide (carriage) position"));
    carriage_marker_->hide();

    auto* flange_height = new QLabel(QStringLiteral("1.25"), client_);
    flange_height->setObjectName(QStringLiteral("Label2"));
    flange_height->setFont(entryFont());
    flange_height->setGeometry(twipsRect(0, 510, 720, 270));
    flange_height->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    flange_height->setAccessibleDescription(tr("The flanges' diameter, in inches"));
    flange_height->setAutoFillBackground(true);
    QPalette white = flange_height->palette();
    white.setColor(QPalette::Window, Qt::white);
    flange_height->setPalette(white);
}

void MainWindow::buildEntriesAndResults() {
    std::array<QLabel*, kEntryCount> entry_labels{};
    for (const EntryPlace& place : kEntryPlaces) {
        if (place.label_name != nullptr) {
            entry_labels[entryIndex(place.entry)] =
                makeLabel(client_, place.label_name, entryField(place.entry).label, place.label);
        }
    }
    std::vector<QLabel*> result_labels;
    for (const ResultPlace& place : kResultPlaces) {
        result_labels.push_back(makeLabel(client_, place.label_name, place.caption, place.label));
    }

    // A screen reader names each entry and result by its caption, which the panel draws apart
    // from it.
    for (const EntryPlace& place : kEntryPlaces) {
        QLineEdit* field = makeEntry(client_, entryField(place.entry).name, place.field);
        field->setAccessibleName(qtext(entryField(place.entry).label));
        field->setFocusPolicy(place.focus);
        entries_[entryIndex(place.entry)] = field;
        if (QLabel* label = entry_labels[entryIndex(place.entry)]) {
            label->setBuddy(field);
        }
    }
    entry(Entry::CORE_DIA)->setAlignment(Qt::AlignRight);

    for (std::size_t index = 0; index < std::size(kResultPlaces); ++index) {
        const ResultPlace& place = kResultPlaces[index];
        QLineEdit* field = makeResult(client_, place.name, place.field);
        field->setAccessibleName(QString::fromLatin1(place.caption).simplified());
        result_labels[index]->setBuddy(field);
        if (place.result) {
            results_[static_cast<std::size_t>(*place.result)] = field;
        }
    }
    inductance_ = client_->findChild<QLineEdit*>(QStringLiteral("INDUCTANCE"));
    wind_time_ = client_->findChild<QLineEdit*>(QStringLiteral("WIND_TIME"));
}

void MainWindow::buildChoicesAndCommands() {
    auto* port_frame = new CaptionFrame(tr("Select Printer Port"), client_);
    port_frame->setFont(choiceFont());
    port_frame->setObjectName(QStringLiteral("Frame1"));
    port_frame->setGeometry(twipsRect(3690, 900, 2055, 1100));
    for (std::int16_t index = 0; index < 3; ++index) {
        auto* button = new OptionButton(qtext(std::string(portCaption(index))), port_frame);
        button->setObjectName(QStringLiteral("Option1_%1").arg(index));
        button->setGeometry(twipsRect(255, 255 + 255 * index, 1545, 270));
        port_buttons_[static_cast<std::size_t>(index)] = button;
    }

    calculate_button_ = new QPushButton(tr("CALCULATE"), client_);
    calculate_button_->setObjectName(QStringLiteral("CALCULATE_BUTTON"));
    calculate_button_->setGeometry(twipsRect(5355, 255, 1290, 525));
    build_button_ = new KeyCommandButton(tr("BUILD COIL"), client_);
    build_button_->setObjectName(QStringLiteral("BUILD_BUTTON"));
    build_button_->setGeometry(twipsRect(6885, 255, 1290, 525));
    for (QPushButton* button : {calculate_button_, static_cast<QPushButton*>(build_button_)}) {
        button->setFont(labelFont());
        button->setAutoDefault(true);  // Enter presses the focused button
    }
    build_button_->setDefault(true);  // and BUILD COIL when the focus is on no button

    const char* frame_captions[2] = {"WINDER", "CARRIAGE"};
    for (int frame_index = 0; frame_index < 2; ++frame_index) {
        auto* frame = new CaptionFrame(tr(frame_captions[frame_index]), client_);
        frame->setFont(choiceFont());
        frame->setObjectName(QStringLiteral("Frame2_%1").arg(frame_index));
        frame->setGeometry(twipsRect(5865, 1020 + 1020 * frame_index, 2310, 780));
        // Highest bit on the left, so the four circles read as a four-bit number.
        for (int column = 0; column < 4; ++column) {
            const int bit = frame_index * 4 + 3 - column;
            auto* indicator = new ShapeWidget(ShapeWidget::Kind::Circle, kIndicatorOff, frame);
            indicator->setObjectName(QStringLiteral("Shape1_%1").arg(bit));
            indicator->setGeometry(twipsRect(255 + 510 * column, 255, 270, 270));
            presentAsLamp(*indicator, frame->title(), bit, false);
            indicators_[static_cast<std::size_t>(bit)] = indicator;
        }
    }

    auto* mode_frame = new CaptionFrame(tr("Motor Mode"), client_);
    mode_frame->setFont(choiceFont());
    mode_frame->setObjectName(QStringLiteral("Frame3"));
    mode_frame->setGeometry(twipsRect(6840, 2925, 1350, 900));
    const char* mode_captions[2] = {"Wave", "Hi-Torque"};
    const int mode_widths[2] = {840, 1020};
    for (int index = 0; index < 2; ++index) {
        auto* button = new OptionButton(tr(mode_captions[index]), mode_frame);
        button->setObjectName(QStringLiteral("Option2_%1").arg(index));
        button->setGeometry(twipsRect(135, 225 + 270 * index, mode_widths[index], 270));
        mode_buttons_[static_cast<std::size_t>(index)] = button;
    }

    auto* motor = new SvgPicture(QStringLiteral(":/keldravost/motor.svg"), client_);
    motor->setObjectName(QStringLiteral("Image1"));
    motor->setGeometry(twipsRect(5850, 2925, 900, 915));
    presentAsDrawing(*motor);
}

void MainWindow::buildMenuBar() {
    menu_bar_ = new QMenuBar(this);
    menu_bar_->setObjectName(QStringLiteral("MENU_BAR"));
    std::array<QMenu*, 3> menus{};
    for (const WindowCommand& command : windowCommands()) {
        QMenu*& menu = menus[static_cast<std::size_t>(command.menu)];
        if (menu == nullptr) {
            menu = menu_bar_->addMenu(tr(menuTitle(command.menu)));
        } else if (command.separator_before) {
            menu->addSeparator();
        }
        auto* action = new QAction(tr(command.text), this);
        action->setObjectName(QString::fromLatin1(command.object_name));
        QList<QKeySequence> keys;
        if (command.standard_key != QKeySequence::UnknownKey) {
            keys = QKeySequence::keyBindings(command.standard_key);
        }
        if (keys.isEmpty() && command.key != QKeyCombination()) {
            keys.append(QKeySequence(command.key));  // desktops without a key of their own
        }
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);  // so that its key works wherever the focus is in the window
        menu->addAction(action);
        connect(action, &QAction::triggered, this, [this, run = command.run] { run(*this); });
        if (command.enabled_with) {
            followers_.push_back({action, *command.enabled_with});
        }
    }
}

QAction* MainWindow::commandAction(const char* object_name) const {
    return findChild<QAction*>(QString::fromLatin1(object_name), Qt::FindDirectChildrenOnly);
}

int MainWindow::stripsHeight() const {
    return menu_bar_->sizeHint().height() + twips(kAdditionsRowHeightTwips);
}

void MainWindow::buildStatusBar() {
    status_bar_ = new QStatusBar(client_);
    status_bar_->setObjectName(QStringLiteral("StatusBar1"));
    status_bar_->setAccessibleName(tr("Status"));
    // The panels are placed by the window, at their widths in twips; the bar's own layout would
    // add margins of its own.
    status_bar_->setSizeGripEnabled(false);
    status_bar_->setFont(labelFont());
    auto panel = [this](const char* name, qreal smallest_pt) {
        auto* label = new FittedLabel(1, smallest_pt, status_bar_);
        label->setObjectName(QString::fromLatin1(name));
        label->setFont(labelFont());
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setFocusPolicy(Qt::NoFocus);
        return label;
    };
    status_panel_ = panel("StatusBar1_Panel1", kSmallestStatusPt);
    status_panel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    date_panel_ = panel("StatusBar1_Panel2", kSmallestClockPt);
    date_panel_->setAlignment(Qt::AlignCenter);
    time_panel_ = panel("StatusBar1_Panel3", kSmallestClockPt);
    time_panel_->setAlignment(Qt::AlignCenter);

    progress_ = new QProgressBar(extras_row_);
    progress_->setObjectName(QStringLiteral("WIND_PROGRESS"));
    progress_->setAccessibleName(tr("Wind progress"));
    progress_->setRange(0, 1000);
    progress_->setFont(progressFont());
    progress_->setTextVisible(true);
    progress_->setMinimumWidth(twips(1500));
    progress_->hide();
    extras_row_->setProgress(progress_);

    // The window manager cuts a long title in the middle, where the port is named: the port
    // chosen is said here as well, and what it is.
    port_chosen_ = extras_row_->makeLabel("PORT_CHOSEN");
    extras_row_->addTrailingItem(port_chosen_);
    port_note_ = extras_row_->makeLabel("PORT_NOTE", true);
    port_note_->hide();
    extras_row_->addTrailingItem(port_note_);
    // What the machine's inputs counted ("turns checked 412 of 412"), beside the progress it
    // checks; only on a machine that has them.
    sensed_turns_ = extras_row_->makeLabel("SENSED_TURNS");
    sensed_turns_->setAccessibleName(tr("Turns checked by the machine"));
    sensed_turns_->hide();
    extras_row_->addItem(sensed_turns_);
    // The coil's name, after the progress, in the row's face.
    recipe_bar_ = new RecipeBar(*this, *this, dialogs_, extras_row_);
    recipe_bar_->setFont(port_chosen_->font());
    presentAsContainer(*recipe_bar_, QAccessible::Grouping, tr("Coil recipe"));
    extras_row_->addItem(recipe_bar_);
}

void MainWindow::setTabOrder() {
    QList<QWidget*> order = {
        entry(Entry::WIRE_GAUGE), calculate_button_,    build_button_,
        entry(Entry::CORE_DIA),   entry(Entry::LENGTH), entry(Entry::WINDINGS)};
    for (QRadioButton* button : port_buttons_) {
        order.append(button);
    }
    order.append(entry(Entry::DELAY));
    for (QRadioButton* button : mode_buttons_) {
        order.append(button);
    }
    for (qsizetype i = 0; i + 1 < order.size(); ++i) {
        QWidget::setTabOrder(order[i], order[i + 1]);
    }
}

void MainWindow::connectEvents() {
    for (std::size_t index = 0; index < entries_.size(); ++index) {
        // Only the operator's own typing: the engine's rewrites keep the text the file gave.
        connect(entries_[index], &QLineEdit::textEdited, this,
                [this, index] { as_loaded_[index] = false; });
    }
    connect(calculate_button_, &QPushButton::clicked, this, [this] {
        EngineCommand command;
        command.kind = EngineCommand::Kind::Calculate;
        command.entries = entryTexts();
        post(std::move(command));
    });
    connect(build_button_, &QPushButton::clicked, this, [this] {
        post({EngineCommand::Kind::Build, 0, {}});
    });
    connect(build_button_, &KeyCommandButton::keyTyped, this, [this](int code) {
        // Refused only when even the room kept for "P", "T" and "H" is used up: say so.
        if (!post({EngineCommand::Kind::Key, static_cast<std::int16_t>(code), {}})) {
            QApplication::beep();
        }
    });
    for (std::size_t index = 0; index < port_buttons_.size(); ++index) {
        connect(port_buttons_[index], &QRadioButton::toggled, this, [this, index](bool on) {
            if (on) {
                post({EngineCommand::Kind::SelectPort, static_cast<std::int16_t>(index), {}});
                drawChosenPort();
            }
        });
    }
    // The recipe's mark of a change follows every edit of an entry and every mode choice.
    for (QLineEdit* field : entries_) {
        connect(field, &QLineEdit::textChanged, recipe_bar_, &RecipeBar::coilEdited);
    }
    for (QRadioButton* button : mode_buttons_) {
        connect(button, &QRadioButton::toggled, recipe_bar_, &RecipeBar::coilEdited);
    }
    for (std::size_t index = 0; index < mode_buttons_.size(); ++index) {
        connect(mode_buttons_[index], &QRadioButton::toggled, this, [this, index](bool on) {
            if (on) {
                post({EngineCommand::Kind::SelectMotorMode, static_cast<std::int16_t>(index), {}});
            }
        });
    }
}

void MainWindow::formLoad(const CoilEntries& entries, std::int16_t port_index,
                          std::int16_t motor_mode, const std::string& settings_file) {
    showEntries(entries);
    settings_file_ = settings_file;
    loaded_entries_ = entries;
    as_loaded_.fill(!settings_file.empty());

    // Switching a button on is what selects; post it here, in the start-up order, rather than
    // through the buttons' signals.
    const auto port = static_cast<std::size_t>(std::clamp<std::int16_t>(port_index, 0, 2));
    {
        const QSignalBlocker quiet(port_buttons_[port]);
        port_buttons_[port]->setChecked(true);
    }
    post({EngineCommand::Kind::SelectPort, static_cast<std::int16_t>(port), {}});
    drawChosenPort();
    const auto mode = static_cast<std::size_t>(std::clamp<std::int16_t>(motor_mode, 0, 1));
    {
        const QSignalBlocker quiet(mode_buttons_[mode]);
        mode_buttons_[mode]->setChecked(true);
    }
    post({EngineCommand::Kind::SelectMotorMode, static_cast<std::int16_t>(mode), {}});
    post({EngineCommand::Kind::InitialiseConstants, 0, {}});
    recipe_bar_->markUnchanged();  // the saved entries are no change to any recipe
    refresh();
}

void MainWindow::calculate() {
    calculate_button_->click();  // does nothing while the button is disabled
}

void MainWindow::buildCoil() {
    if (build_button_->isEnabled()) {
        build_button_->setFocus(Qt::ShortcutFocusReason);  // the key commands go to it next
        build_button_->click();
    }
}

void MainWindow::giveKeysToBuildCoil() {
    if (build_button_->isEnabled()) {
        build_button_->setFocus(Qt::ShortcutFocusReason);
    }
}

void MainWindow::showWiring() {
    dialogs_.show(makeWiringHelp(this));
}

void MainWindow::showAbout() {
    dialogs_.show(makeAboutBox(this));
}

void MainWindow::designCoil() {
    if (!entriesEditable()) {
        return;
    }
    auto* dialog = new DesignDialog(
        entryTexts(),
        [this](const CoilEntries& entries) {
            if (!entriesEditable()) {
                return;  // a wind started meanwhile: its entries stay
            }
            CoilRecipe coil;
            setRecipeEntries(coil, entries);
            loadCoil(coil);
        },
        recipeBar().fileAccess().learn, learn_folder_,
        [this](const std::string& folder) { learn_folder_ = folder; }, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void MainWindow::editMachine() {
    auto* dialog = new MachineDialog(machine_, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] { machine_ = dialog->machine(); });
    dialog->open();
}

bool MainWindow::post(EngineCommand command) {
    const bool accepted = engine_.post(std::move(command));
    startFrames();
    return accepted;
}

void MainWindow::startFrames() {
    if (!unloaded_ && !frame_timer_.isActive()) {
        frame_timer_.start();
    }
}

void MainWindow::resumeWind(const CoilEntries& entries, std::int16_t motor_mode,
                            const WindPosition& position) {
    as_loaded_.fill(false);  // these entries are the journal's
    showEntries(entries);
    const auto mode = static_cast<std::size_t>(std::clamp<std::int16_t>(motor_mode, 0, 1));
    {
        const QSignalBlocker quiet(mode_buttons_[mode]);
        mode_buttons_[mode]->setChecked(true);
    }
    post({EngineCommand::Kind::SelectMotorMode, static_cast<std::int16_t>(mode), {}});
    post({EngineCommand::Kind::Calculate, 0, entryTexts()});
    post({EngineCommand::Kind::Build, 0, {}});
    EngineCommand restore(EngineCommand::Kind::ResumeWind);
    restore.position = position;
    post(std::move(restore));
    // Once the build command has armed it (BUILD COIL on, CALCULATE off), so "C" goes to it.
    focus_build_when_armed_ = true;
}

void MainWindow::setPortNote(const QString& note) {
    port_note_->setFittedText(note);
    port_note_->setVisible(!note.isEmpty());
}

void MainWindow::drawChosenPort() {
    port_chosen_->setFittedText(
        tr("Port %1").arg(port_buttons_[static_cast<std::size_t>(chosenPort())]->text()));
}

void MainWindow::showEntries(const CoilEntries& entries) {
    for (const EntryField& field : kEntryFields) {
        entry(field.entry)->setText(qtext(entries[field.entry]));
    }
}

CoilEntries MainWindow::entryTexts() const {
    CoilEntries texts;
    for (const EntryField& field : kEntryFields) {
        texts[field.entry] = entry(field.entry)->text().toStdString();
    }
    return texts;
}

std::int16_t MainWindow::chosenPort() const {
    for (std::size_t index = 0; index < port_buttons_.size(); ++index) {
        if (port_buttons_[index]->isChecked()) {
            return static_cast<std::int16_t>(index);
        }
    }
    return 0;
}

bool MainWindow::entriesEditable() const {
    return view_.enabled[controlIndex(entryControl(Entry::CORE_DIA))];
}

void MainWindow::loadCoil(const CoilRecipe& recipe) {
    for (const EntryField& field : kEntryFields) {
        if (const auto& text = recipe.entry(field.entry)) {
            entry(field.entry)->setText(qtext(*text));
        }
    }
    // Checking the button selects the mode through its own signal, as a click does.
    if (recipe.motor_mode) {
        mode_buttons_[static_cast<std::size_t>(std::clamp<std::int16_t>(*recipe.motor_mode, 0, 1))]
            ->setChecked(true);
    }
    // The results, the drawing and an enabled BUILD COIL were the last calculation's, of other
    // entries: what BUILD COIL would wind must be what the screen shows, so they go until
    // CALCULATE, which also says then whether it refuses the recipe's entries.
    post({EngineCommand::Kind::ForgetCalculation, 0, {}});
}

std::int16_t MainWindow::chosenMotorMode() const {
    for (std::size_t index = 0; index < mode_buttons_.size(); ++index) {
        if (mode_buttons_[index]->isChecked()) {
            return static_cast<std::int16_t>(index);
        }
    }
    return 0;
}

QWidget* MainWindow::control(Control which) const {
    switch (which) {
        case Control::CALCULATE_BUTTON:
            return calculate_button_;
        case Control::BUILD_BUTTON:
            return build_button_;
    }
    return entry(*controlEntry(which));
}

void MainWindow::refresh() {
    if (unloaded_) {
        return;
    }
    // Asked before the snapshot: a resting engine has published all it will until the window
    // posts again, and posting starts the frames again.
    const bool resting = engine_.resting();
    engine_.snapshot(view_);
    drawView();
    showPendingMessage();
    if (resting && !view_.message && !open_message_) {
        frame_timer_.stop();
    } else {
        startFrames();
    }
}

void MainWindow::drawView() {
    drawEntries();
    drawResults();
    // What is switched on goes first, so that BUILD COIL, switched off while it has the focus
    // ("T"), hands the focus to a control that can take it before Qt passes it on down the tab
    // order: a screen reader then hears of the one control the focus goes to.
    for (const bool switching_on : {true, false}) {
        if (!switching_on && build_button_->hasFocus() &&
            !view_.enabled[controlIndex(Control::BUILD_BUTTON)]) {
            focusAfterBuildCoil();
        }
        for (int index = 0; index < kControlCount; ++index) {
            QWidget* widget = control(static_cast<Control>(index));
            const bool enabled = view_.enabled[static_cast<std::size_t>(index)];
            if (enabled == switching_on && widget->isEnabled() != enabled) {
                widget->setEnabled(enabled);
            }
        }
    }
    for (const FollowingAction& follower : followers_) {
        const bool enabled = view_.enabled[static_cast<std::size_t>(follower.control)];
        if (follower.action->isEnabled() != enabled) {
            follower.action->setEnabled(enabled);
        }
    }
    if (focus_build_when_armed_ && build_button_->isEnabled() && !calculate_button_->isEnabled()) {
        focus_build_when_armed_ = false;
        build_button_->setFocus();
    }
    if (view_.caption != drawn_caption_) {
        drawn_caption_ = view_.caption;
        setWindowTitle(qtext(drawn_caption_));
    }
    if (view_.status_text != drawn_status_) {
        drawn_status_ = view_.status_text;
        status_panel_->setFittedText(qtext(drawn_status_));
    }
    if (view_.coils != drawn_coils_) {
        drawn_coils_ = view_.coils;
        for (std::size_t bit = 0; bit < indicators_.size(); ++bit) {
            const bool on = ((view_.coils >> bit) & 1U) != 0;
            indicators_[bit]->setFillColor(on ? kIndicatorOn : kIndicatorOff);
            setLampOn(*indicators_[bit], on);
        }
    }
    drawCoil();
    drawProgress();
    drawSensedTurns();
    recipe_bar_->observe(view_);
}

void MainWindow::focusAfterBuildCoil() {
    // CALCULATE, where a letter typed by habit after "T" ("S", "C") does nothing; not the next
    // entry, whose text it would overwrite, nor a port or motor-mode button, where the next arrow
    // key would change the choice. While CALCULATE is off, the next entry that can take it.
    if (calculate_button_->isEnabled()) {
        calculate_button_->setFocus(Qt::OtherFocusReason);
        return;
    }
    for (QWidget* next = build_button_->nextInFocusChain(); next != build_button_;
         next = next->nextInFocusChain()) {
        if (qobject_cast<QLineEdit*>(next) != nullptr && next->isEnabled() &&
            (next->focusPolicy() & Qt::TabFocus) != 0 && next->isVisibleTo(this)) {
            next->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void MainWindow::drawResults() {
    for (std::size_t index = 0; index < results_.size(); ++index) {
        if (view_.results[index] != drawn_results_[index]) {
            drawn_results_[index] = view_.results[index];
            showWholeValue(*results_[index], entryFont(), qtext(drawn_results_[index]));
        }
    }
    // Compared as numbers, so that a frame with nothing new makes no text. A coil too large to
    // sum has no inductance (NaN), which counts as the same as another NaN.
    const bool same_inductance =
        view_.inductance_uH == drawn_inductance_uH_ ||
        (std::isnan(view_.inductance_uH) && std::isnan(drawn_inductance_uH_));
    if (!view_.has_estimates && drawn_wind_estimate_ms_ != -1) {
        drawn_inductance_uH_ = -1;
        drawn_wind_estimate_ms_ = -1;
        for (QLineEdit* field : {inductance_, wind_time_}) {
            field->clear();
            field->setToolTip({});
        }
    }
    if (view_.has_estimates &&
        (!same_inductance || view_.wind_estimate_ms != drawn_wind_estimate_ms_)) {
        drawn_inductance_uH_ = view_.inductance_uH;
        drawn_wind_estimate_ms_ = view_.wind_estimate_ms;
        // A coil whose inductance could not be worked out has no value to show; an empty field
        // would look like no calculation at all, so it says why, and the tooltip gives
        // Wheeler's figure. The field keeps the panel's fixed size, so each figure's uncertainty
        // is in the tooltip.
        const QString figure = qtext(inductanceText(view_.inductance_uH));
        const QString uncertainty = qtext(uncertaintyText(view_.inductance_uncertainty));
        showWholeValue(*inductance_, entryFont(),
                       std::isnan(view_.inductance_uH) ? tr("too large") : figure);
        const QString wheeler = qtext(inductanceText(view_.inductance_wheeler_uH)) +
                                QStringLiteral(" ") +
                                qtext(uncertaintyText(view_.wheeler_uncertainty));
        inductance_->setToolTip(
            std::isnan(view_.inductance_uH)
                ? tr("Too large to sum turn by turn; Wheeler's approximation gives %1").arg(wheeler)
                : tr("%1 %2, %3; Wheeler's approximation gives %4")
                      .arg(figure, uncertainty,
                           QString::fromUtf8(inductanceMethodName(view_.inductance_method)),
                           wheeler));
        // As calc shows it: a coil with turns to wind takes 0:00:00 at a delay of 0.
        showWholeValue(
            *wind_time_, entryFont(),
            view_.total_windings > 0 ? qtext(durationText(view_.wind_estimate_ms)) : QString());
    }
}

void MainWindow::drawEntries() {
    for (const EntryField& field : kEntryFields) {
        // Only what the controller rewrote: never overwrite what the operator is typing.
        const std::size_t index = entryIndex(field.entry);
        if (view_.entry_generations[index] != drawn_generations_[index]) {
            drawn_generations_[index] = view_.entry_generations[index];
            entry(field.entry)->setText(qtext(view_.entry_texts[field.entry]));
        }
    }
}

void MainWindow::drawCoil() {
    if (!view_.coil_visible && coil_windings_->isVisibleTo(client_)) {
        coil_windings_->hide();  // the coil was another calculation's
    }
    if (view_.coil_visible) {
        // The calculation's top and height stand; what lies beyond the flanges is not drawn, so
        // a big coil never covers the dimension lines, LENGTH or the labels beside it.
        const double top_twips = view_.coil_top_twips;
        const double bottom_twips = top_twips + view_.coil_height_twips;
        const bool cut_off = top_twips < kFlangeTopTwips || bottom_twips > kFlangeBottomTwips;
        const int top = twips(std::max(top_twips, double{kFlangeTopTwips}));
        const int bottom = twips(std::min(bottom_twips, double{kFlangeBottomTwips}));
        const QRect body(twips(kCoilLeftTwips), top, twips(kCoilWidthTwips), bottom - top);
        if (coil_windings_->geometry() != body) {
            coil_windings_->setGeometry(body);
        }
        coil_windings_->setVisible(view_.coil_height_twips > 0);
        const std::string& diameter = view_.results[static_cast<std::size_t>(Result::CAL_DIA)];
        const std::string note = cut_off ? diameter : std::string();
        if (note != drawn_coil_note_) {
            drawn_coil_note_ = note;
            const QString text =
                cut_off ? tr("Coil %1 in across: taller than the 1.25 flanges").arg(qtext(diameter))
                        : QString();
            coil_windings_->setNote(text);
            coil_windings_->setToolTip(text);
            // The drawing is no part of what a screen reader meets; the diameter's field is.
            results_[static_cast<std::size_t>(Result::CAL_DIA)]->setAccessibleDescription(text);
        }
    }
    const bool moving = (view_.winding || view_.jogging) && view_.max_slidesteps > 0;
    carriage_marker_->setVisible(moving);
    if (moving) {
        const double along =
            std::clamp(static_cast<double>(view_.slidecount) / view_.max_slidesteps, 0.0, 1.0);
        const int centre = twips(kCoilLeftTwips + along * kCoilWidthTwips);
        carriage_marker_->move(centre - carriage_marker_->width() / 2, carriage_marker_->y());
        carriage_marker_->raise();
    }
}

void MainWindow::drawProgress() {
    // Kept while paused: that is when the operator looks at how far the coil has come.
    const bool shown = view_.winding || view_.paused;
    progress_->setVisible(shown);
    if (!shown) {
        return;
    }
    const WindProgress progress =
        windProgress(view_.revcount, view_.total_windings, view_.turns_per_layer, view_.layers,
                     view_.wind_estimate_ms, view_.restart_extra_ms, view_.paused);
    if (progress.has_target) {
        progress_->setRange(0, 1000);
        progress_->setValue(progress.permille);
    } else {
        progress_->setRange(0, 0);  // no target: winding never stops by itself
    }
    const QString text = qtext(progress.text);
    progress_->setFormat(text);
    // A long wind's text ("paused, layer 15480 of 15480, 215:18:44 left") in the bar's width:
    // looked at every frame, since the row lays the bar out anew when it first shows.
    constexpr int kTextInsetPx = 4;
    const QFont font = fittingFont(progressFont(), text,
                                   progress_->rect().size() - QSize(2 * kTextInsetPx, 0), 1, 6.0);
    if (font != progress_->font()) {
        progress_->setFont(font);
    }
    progress_->setToolTip(tr("%1, %2 of %3 turns")
                              .arg(qtext(progress.text))
                              .arg(view_.revcount)
                              .arg(view_.total_windings));
}

namespace {

// The row's share of what the inputs counted, short enough to stand beside the progress: the
// turns checked with those missed, or without a turn sensor the breaks and stops; the tooltip
// has the whole of it.
std::string sensedRowText(const SensedWind& sensed, std::int32_t turns_wound) {
    if (!sensed.turn_sensor_fitted) {
        return turnsCheckedText(false, sensed.counts, turns_wound);
    }
    SensedCounts turns_only;
    turns_only.turns_sensed = sensed.counts.turns_sensed;
    turns_only.turns_missed = sensed.counts.turns_missed;
    return turnsCheckedText(true, turns_only, turns_wound);
}

}  // namespace

void MainWindow::drawSensedTurns() {
    // Shown with the wind's progress and kept after its end, so that a finished coil says how
    // many of its turns the sensor saw, until homing begins the next one.
    const SensedWind& sensed = view_.sensed;
    const bool shown = sensed.anyFitted() && (view_.winding || view_.paused || view_.revcount > 0);
    const std::string text = shown ? sensedRowText(sensed, view_.revcount) : "";
    if (text == drawn_sensed_) {
        return;
    }
    drawn_sensed_ = text;
    // What differs from the commanded wind is in bold: a turn the sensor did not see, a break.
    const SensedCounts& c = sensed.counts;
    QFont font = sensed_turns_->font();
    font.setBold(c.turns_missed > 0 || c.wire_breaks > 0 || c.emergency_stops > 0);
    sensed_turns_->setFont(font);
    sensed_turns_->setFittedText(qtext(text));
    sensed_turns_->setVisible(!text.empty());
    sensed_turns_->setToolTip(
        qtext(turnsCheckedText(sensed.turn_sensor_fitted, c, view_.revcount) +
              (sensed.turn_sensor_fitted ? ": turns the turn sensor saw in their place, of the "
                                           "turns wound"
                                         : "")));
}

void MainWindow::drawClock() {
    const QDateTime now = QDateTime::currentDateTime();
    // Once a second, just after the second turns, whether or not the frames run.
    clock_timer_.start(1000 - static_cast<int>(now.toMSecsSinceEpoch() % 1000) + 5);
    if (now.toSecsSinceEpoch() == drawn_clock_second_) {
        return;
    }
    drawn_clock_second_ = now.toSecsSinceEpoch();
    const QLocale locale;
    // The locale's short date, kept numeric so that it fits its panel.
    QString date_format = locale.dateFormat(QLocale::ShortFormat);
    if (date_format.contains(QLatin1String("MMM"))) {
        date_format = QStringLiteral("yyyy-MM-dd");
    }
    const QString date = locale.toString(now.date(), date_format);
    const QString time = locale.toString(now.time(), QLocale::ShortFormat);
    date_panel_->setFittedText(date);
    time_panel_->setFittedText(time);
}

void MainWindow::showPendingMessage() {
    if (!view_.message || view_.message->id == shown_message_id_ || open_message_) {
        return;
    }
    const MessageRequest request = *view_.message;
    shown_message_id_ = request.id;
    auto* box = new QMessageBox(
        request.icon == MessageIcon::Exclamation ? QMessageBox::Warning : QMessageBox::Information,
        qtext(request.title), qtext(request.text), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("MessageBox"));
    if (const QString origin = refusedEntryOrigin(request); !origin.isEmpty()) {
        box->setInformativeText(origin);  // below the refusal's own words, which stay as they are
    }
    box->setAttribute(Qt::WA_DeleteOnClose);
    open_message_ = box;
    // Modal, but shown without a nested event loop: the frames go on, and the engine, which is
    // waiting for this box, learns of its closing through the answer below.
    box->setWindowModality(Qt::ApplicationModal);
    connect(box, &QMessageBox::finished, this,
            [this, id = request.id, refused = request.refused_entry] {
                engine_.acknowledgeMessage(id);
                startFrames();
                focusRefusedEntry(refused);
            });
    dialogs_.show(box);
}

void MainWindow::focusRefusedEntry(std::string_view name) {
    // The field the box named, its text selected, so that what the operator types next mends it.
    for (const EntryField& field : kEntryFields) {
        QLineEdit* edit = entry(field.entry);
        if (field.name == name && edit->isEnabled()) {
            edit->setFocus(Qt::OtherFocusReason);
            edit->selectAll();
            return;
        }
    }
}

QString MainWindow::refusedEntryOrigin(const MessageRequest& request) const {
    for (const EntryField& field : kEntryFields) {
        if (field.name == request.refused_entry && as_loaded_[entryIndex(field.entry)]) {
            return QStringLiteral("(%1; mend it in its field and press CALCULATE again)")
                .arg(qtext(
                    savedEntryOrigin(field.name, loaded_entries_[field.entry], settings_file_)));
        }
    }
    return {};
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!unloaded_) {
        unloaded_ = true;
        frame_timer_.stop();
        clock_timer_.stop();
        // Form_Unload: the loop gets no further step and the coils go off, then what the
        // operator sees is saved as it stands, the engine's last rewrites included.
        engine_.shutdown();
        engine_.snapshot(view_);
        drawEntries();
        dialogs_.closeAll();
        emit unloading();
    }
    event->accept();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // Enter on a field or an option button presses the default button, BUILD COIL.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        build_button_->isEnabled()) {
        // The key commands are read on BUILD COIL; the field the focus was on goes off with the
        // other entries, and the focus would pass on to a port button.
        build_button_->setFocus(Qt::OtherFocusReason);
        build_button_->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The strips above keep their heights; the client area takes the rest, and in it only the
    // status bar follows the window's size: docked along the bottom, full width, its messages
    // panel taking what the date and time leave.
    const int menu_height = menu_bar_->sizeHint().height();
    menu_bar_->setGeometry(0, 0, width(), menu_height);
    const int row_height = twips(kAdditionsRowHeightTwips);
    extras_row_->setGeometry(0, menu_height, width(), row_height);
    client_->setGeometry(0, menu_height + row_height, width(), height() - menu_height - row_height);
    const int bar_height = twips(kStatusBarHeightTwips);
    status_bar_->setGeometry(0, client_->height() - bar_height, client_->width(), bar_height);
    const int time_width = twips(kTimePanelTwips);
    const int date_width = twips(kDatePanelTwips);
    const int messages_width = status_bar_->width() - date_width - time_width;
    status_panel_->setGeometry(0, 0, messages_width, bar_height);
    date_panel_->setGeometry(messages_width, 0, date_width, bar_height);
    time_panel_->setGeometry(messages_width + date_width, 0, time_width, bar_height);
}

bool MainWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // WIRE_GAUGE has the focus when the window first opens, whatever the platform's activation
    // would pick.
    if (event->type() == QEvent::WindowActivate && !focus_given_) {
        focus_given_ = true;
        // After the activation has run its course, which gives the focus to a widget of its
        // choosing.
        QTimer::singleShot(
            0, this, [this] { entry(Entry::WIRE_GAUGE)->setFocus(Qt::ActiveWindowFocusReason); });
    }
    return handled;
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!focus_given_) {
        entry(Entry::WIRE_GAUGE)->setFocus(Qt::OtherFocusReason);
    }
}

}  // namespace keldravost
