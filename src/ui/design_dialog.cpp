/*
 * Lets the operator ask for a coil that meets a target and hand the chosen one back as window
 * entries. design() checks the fields and packs them into a DesignJob, which a background thread
 * takes from the shared Work, solves, and posts back to the dialog's thread as an Outcome.
 * showOutcome() then fills the table, and addRow() keeps row_entries_ in step with it, so that
 * chooseRow() and useChosen() can look a coil up by its row. request_ numbers the designs; a
 * result with an older number is dropped.
 */
#include "ui/design_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "calculator/custom_wire.h"
#include "calculator/estimate_text.h"
#include "calculator/number_text.h"
#include "calculator/wind_estimate.h"
#include "calculator/wire_table.h"
#include "ui/qt_text.h"

namespace keldravost {

namespace {

// The wire list: every gauge, then each gauge of the table, then an own wire.
constexpr int kAnyGaugeItem = 0;
constexpr int kFirstGaugeItem = 1;
// With gauges 20 to 40, say, the gauges take items 1 to 21 and the own wire item 22. The
// constructor has to add the items in this same order.
constexpr int kOwnWireItem = kFirstGaugeItem + (kHighestGauge - kLowestGauge + 1);

// In the order of the cells built in addRow(). The last column has no title; it holds the mark,
// such as "nearest".
const char* const kColumns[] = {"Wire",
                                "Layers",
                                "Turns",
                                "Resistance",
                                "Inductance",
                                "Outer diameter",
                                "Fits",
                                "Max voltage",
                                "Wire (ft)",
                                "Wind time",
                                "Calibrated resistance",
                                "Calibrated inductance",
                                ""};

// Matched by index with kOwnWireFields, whose size drives the loop that reads these, so a field
// added there needs a label at the same place here.
const char* const kOwnWireLabels[] = {
    "Bare diameter (in, or mm):", "Resistance (ohm/1000 ft, or /m):",
    "Insulated diameter (optional):", "Largest current, A (optional):"};

// One design, as the fields gave it when the operator asked: the worker reads nothing else.
struct DesignJob {
    Bobbin bobbin;
    DesignTarget target;
    // Doubles as the switch between the two kinds of design: Work::run solves for this wire when
    // it is set and goes over the gauges when it is not.
    std::optional<WireProperties> wire;  // none: every gauge of the table
    std::string learn_folder;            // the measured coils to learn from; empty for none
};

}  // namespace

// Crosses from the worker to the dialog by value. every_gauge tells which part counts: gauges when
// it is true, wire and answer when it is false.
struct DesignDialog::Outcome {
    std::vector<GaugeAnswer> gauges;  // every gauge
    WireProperties wire;              // one wire: its answer
    DesignAnswer answer;
    bool every_gauge = false;
    // What the folder of measured coils gave, when one was given.
    std::string learn_folder;
    // Empty when no folder was given, and also when learning from the folder gave nothing;
    // learn_problems may then say why.
    std::optional<Calibration> calibration;
    std::string learn_problems;
};

// At most one design waiting (a newer one replaces it) and one being worked out, with the
// learning from measured coils that goes with it (reading a folder of recipes and calculating
// each takes longer than a frame). The dialog may close while the worker is busy: it then only
// lets go of owner, never waits, and the worker ends once its design is done, its result unsent.
struct DesignDialog::Work {
    std::mutex mutex;
    std::condition_variable wake;
    DesignDialog* owner = nullptr;  // null once the dialog is gone; guarded by mutex
    // The request number and its job. Guarded by mutex, like owner: the dialog fills it and the
    // worker empties it.
    std::optional<std::pair<std::uint64_t, DesignJob>> waiting;
    Learn learn;  // set before the worker starts

    // Runs on a detached thread. The shared_ptr refers to the copy that std::thread made for
    // itself, and that copy keeps the mutex and the rest alive after the dialog has let go of its
    // own.
    static void run(const std::shared_ptr<Work>& work) {
        std::unique_lock lock(work->mutex);
        for (;;) {
            // The condition is tested before sleeping as well as after waking, so a job left while
            // the worker was busy is found even though its notification reached nobody.
            work->wake.wait(lock, [&] { return work->waiting || !work->owner; });
            // Checked before the job: once the dialog is gone, a design still waiting is not worth
            // starting.
            if (!work->owner) {
                return;
            }
            const std::uint64_t request = work->waiting->first;
            const DesignJob job = std::move(work->waiting->second);
            // Emptying the slot before unlocking lets the dialog leave a newer job while this one
            // is worked out.
            work->waiting.reset();
            // Solving and learning happen without the lock. Holding it would block design() and
            // the destructor, and with them the user interface, for as long as the calculation
            // takes.
            lock.unlock();
            Outcome outcome;
            outcome.every_gauge = !job.wire;
            if (job.wire) {
                outcome.wire = *job.wire;
                outcome.answer = solveForTarget(job.bobbin, *job.wire, job.target);
            } else {
                outcome.gauges = solveOverGauges(job.bobbin, job.target);
            }
            if (!job.learn_folder.empty() && work->learn) {
                outcome.learn_folder = job.learn_folder;
                // The callback is called on this thread, not the dialog's, so it must not touch
                // widgets. Reading work->learn without the lock is sound because it is set before
                // the thread starts and not changed afterwards.
                outcome.calibration = work->learn(job.learn_folder, outcome.learn_problems);
            }
            lock.lock();
            // Posted while the lock holds the owner alive; a dialog deleted before the event
            // is handled takes the event with it. The dialog drops a result no longer wanted.
            if (work->owner) {
                DesignDialog* owner = work->owner;
                QMetaObject::invokeMethod(
                    owner,
                    [owner, request, outcome = std::move(outcome)] {
                        owner->showOutcome(request, outcome);
                    },
                    Qt::QueuedConnection);
            }
        }
    }
};

// The use callback must hold a function, since useChosen() calls it without a test. learn and
// remember may be empty: the folder field is then disabled, or the folder is not remembered. The
// entries are copied, so a design works from the values the dialog was opened with.
DesignDialog::DesignDialog(const CoilEntries& entries, std::function<void(const CoilEntries&)> use,
                           Learn learn, const std::string& learn_folder,
                           std::function<void(const std::string&)> remember, QWidget* parent)
    : QDialog(parent),
      entries_(entries),
      use_(std::move(use)),
      learn_(std::move(learn)),
      remember_(std::move(remember)) {
    setObjectName(QStringLiteral("DESIGN_DIALOG"));
    setWindowTitle(tr("Design coil"));

    auto* form = new QFormLayout;
    form->addRow(new QLabel(tr("Bobbin: core %1 in, winding length %2 in, delay %3 ms (the "
                               "window's entries)")
                                .arg(qtext(entries[Entry::CORE_DIA]), qtext(entries[Entry::LENGTH]),
                                     qtext(entries[Entry::DELAY])),
                            this));
    target_kind_ = new QComboBox(this);
    target_kind_->setObjectName(QStringLiteral("DESIGN_TARGET_KIND"));
    // A combo box is named for what it chooses; where Qt names it by the choice it shows (on
    // Linux), by the label it has as its buddy.
    target_kind_->setAccessibleName(tr("Target kind"));
    // design() and the handler that disables the value field go by these positions: 0 is
    // resistance, 1 inductance, 2 fill. A new kind in between would shift them.
    target_kind_->addItems(
        {tr("Resistance, ohm"), tr("Inductance, \u00b5H"), tr("Fill to the flanges")});
    target_ = new QLineEdit(this);
    target_->setObjectName(QStringLiteral("DESIGN_TARGET"));
    auto* target_row = new QHBoxLayout;
    target_row->addWidget(target_kind_);
    target_row->addWidget(target_);
    auto* target_label = new QLabel(tr("&Target:"), this);
    target_label->setBuddy(target_kind_);  // the row's first control, which names the kind
    target_->setAccessibleName(tr("Target value"));
    form->addRow(target_label, target_row);
    max_diameter_ = new QLineEdit(this);
    max_diameter_->setObjectName(QStringLiteral("DESIGN_MAX_DIAMETER"));
    max_diameter_->setPlaceholderText(tr("optional, inches"));
    form->addRow(tr("&Flanges' diameter:"), max_diameter_);

    wire_ = new QComboBox(this);
    wire_->setObjectName(QStringLiteral("DESIGN_WIRE"));
    wire_->setAccessibleName(tr("Wire"));
    wire_->addItem(tr("Every gauge of the table"));
    for (int gauge = kLowestGauge; gauge <= kHighestGauge; ++gauge) {
        wire_->addItem(tr("Gauge %1").arg(gauge));
    }
    wire_->addItem(tr("Own wire"));
    const std::optional<double> gauge = textToDouble(entries[Entry::WIRE_GAUGE]);
    // Starts on the window's own gauge. With 20 as the lowest, an entry of 32 selects item 1 + 32
    // - 20 = 13. The range is tested before rounding, so the index stays inside the gauge items;
    // text that is no number, or a gauge outside the table, selects every gauge.
    wire_->setCurrentIndex(gauge && *gauge >= kLowestGauge && *gauge <= kHighestGauge
                               ? kFirstGaugeItem + static_cast<int>(std::nearbyint(*gauge)) -
                                     kLowestGauge
                               : kAnyGaugeItem);
    form->addRow(tr("&Wire:"), wire_);
    // The edits are stored in the order of kOwnWireFields, and design() relies on that when it
    // reads them back by index.
    for (std::size_t field = 0; field < std::size(kOwnWireFields); ++field) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(
            QString::fromLatin1(kOwnWireFields[field].name.data(),
                                static_cast<qsizetype>(kOwnWireFields[field].name.size())));
        own_wire_.push_back(edit);
        form->addRow(tr(kOwnWireLabels[field]), edit);
    }

    learn_folder_ = new QLineEdit(qtext(learn_folder), this);
    learn_folder_->setObjectName(QStringLiteral("DESIGN_LEARN_FROM"));
    learn_folder_->setPlaceholderText(
        tr("optional: a folder of coil recipes with measured values, to calibrate from"));
    learn_folder_->setEnabled(static_cast<bool>(learn_));
    form->addRow(tr("&Measured coils:"), learn_folder_);

    auto* design_button = new QPushButton(tr("&Design"), this);
    design_button->setObjectName(QStringLiteral("DESIGN_BUTTON"));
    // As the default button, Enter in a field starts a design and does not press Use.
    design_button->setDefault(true);
    form->addRow(QString(), design_button);

    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("DESIGN_MESSAGE"));
    message_->setWordWrap(true);

    table_ = new QTableWidget(0, static_cast<int>(std::size(kColumns)), this);
    table_->setObjectName(QStringLiteral("DESIGN_TABLE"));
    QStringList headers;
    for (const char* column : kColumns) {
        headers << tr(column);
    }
    table_->setHorizontalHeaderLabels(headers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->setMinimumSize(1100, 260);

    auto* buttons = new QDialogButtonBox(this);
    use_button_ = buttons->addButton(tr("&Use"), QDialogButtonBox::AcceptRole);
    use_button_->setObjectName(QStringLiteral("DESIGN_USE"));
    // Stays off until chooseRow() sees a selected row whose coil the window's entries can express.
    use_button_->setEnabled(false);
    use_button_->setToolTip(tr("Puts the chosen coil into the five entries; press CALCULATE then"));
    buttons->addButton(QDialogButtonBox::Close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(message_);
    layout->addWidget(table_);
    layout->addWidget(buttons);

    connect(design_button, &QPushButton::clicked, this, &DesignDialog::design);
    connect(wire_, &QComboBox::currentIndexChanged, this, &DesignDialog::chooseWire);
    // Filling to the flanges takes no value, so the field is turned off for that kind; design()
    // does not read it then either.
    connect(target_kind_, &QComboBox::currentIndexChanged, this,
            [this](int kind) { target_->setEnabled(kind != 2); });
    connect(table_, &QTableWidget::itemSelectionChanged, this, &DesignDialog::chooseRow);
    connect(use_button_, &QPushButton::clicked, this, &DesignDialog::useChosen);
    // Only the closing side of the button box is connected. Use goes through useChosen(), which
    // accepts the dialog itself once it has handed over a coil.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The current item was set before the signal was connected, so the own wire fields are brought
    // into line here by hand.
    chooseWire();
    target_->setFocus();
}

DesignDialog::~DesignDialog() {
    // There is no Work until the first design has been started, and then nothing has to be told.
    if (work_) {
        const std::lock_guard lock(work_->mutex);
        // Taken under the lock, this falls either before the worker looks at owner, which then
        // posts nothing, or after it has posted, in which case the event goes with the dialog.
        work_->owner = nullptr;
        work_->waiting.reset();
        // Wakes a worker that is idle; without it the thread would sleep on for good, holding its
        // Work.
        work_->wake.notify_one();
    }
}

void DesignDialog::chooseWire() {
    const bool own = wire_->currentIndex() == kOwnWireItem;
    for (QLineEdit* edit : own_wire_) {
        edit->setEnabled(own);
    }
}

void DesignDialog::addRow(const WireProperties& wire, const DesignedCoil& coil, const char* mark) {
    const int row = table_->rowCount();
    table_->insertRow(row);
    const DesignedCoilTexts texts = designedCoilTexts(coil);
    // Beside the plain estimates, never instead of them.
    const CalibratedTexts calibrated =
        calibration_ ? calibratedTexts(*calibration_, wire.name, coil.resistance_ohms,
                                       coil.inductance.inductance_uH)
                     : CalibratedTexts{};
    const QString cells[] = {
        qtext(wire.name),
        QString::number(coil.layers),
        QString::number(coil.turns),
        qtext(texts.resistance),
        qtext(texts.inductance),
        qtext(texts.finished_diameter),
        qtext(texts.fits),
        qtext(texts.max_volts),
        qtext(texts.wire_feet),
        qtext(durationText(coil.turns > 0 ? estimateWindMilliseconds(coil.targets) : 0)),
        qtext(calibrated.resistance),
        qtext(calibrated.inductance),
        tr(mark)};
    // Catches a column added in one place only. It compares the counts, not the order, so cells
    // and titles still have to be kept in the same sequence.
    static_assert(std::size(cells) == std::size(kColumns));
    for (int column = 0; column < static_cast<int>(std::size(cells)); ++column) {
        table_->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
    // Pushed once for each inserted row, so that a table row and its entries share an index. It is
    // empty for a coil the window's entries cannot express, and that row can be looked at but not
    // used.
    row_entries_.push_back(coil.entries);
}

void DesignDialog::design() {
    // Raised before the fields are checked, so that a mistake in them also makes a running
    // design's result stale, and it cannot overwrite the message about the mistake.
    ++request_;  // whatever is under way is no longer wanted
    designing_ = false;
    // The rows and row_entries_ are cleared together; left apart, a row number would lead to the
    // wrong coil.
    table_->setRowCount(0);
    row_entries_.clear();
    use_button_->setEnabled(false);
    message_->clear();

    Bobbin bobbin{entries_, std::nullopt};
    if (!max_diameter_->text().trimmed().isEmpty()) {
        const std::optional<double> diameter = textToDouble(max_diameter_->text().toStdString());
        // Written as not above 0, which also turns away a value that is not a number, as every
        // comparison with one is false.
        if (!diameter || !(*diameter > 0)) {
            message_->setText(
                tr("Flanges' diameter: enter a number of inches above 0, or "
                   "leave it empty"));
            return;
        }
        bobbin.max_diameter_in = diameter;
    }
    DesignTarget target;
    target.kind = target_kind_->currentIndex() == 0   ? TargetKind::Ohms
                  : target_kind_->currentIndex() == 1 ? TargetKind::Microhenries
                                                      : TargetKind::Fill;
    if (target.kind == TargetKind::Fill) {
        // The flanges' diameter is optional for the other kinds but is the very target here, so an
        // empty field is refused.
        if (!bobbin.max_diameter_in) {
            message_->setText(tr("Filling the bobbin needs the flanges' diameter: enter it"));
            return;
        }
    } else {
        const std::optional<double> value = textToDouble(target_->text().toStdString());
        if (!value || !std::isfinite(*value) || !(*value > 0)) {
            message_->setText(target.kind == TargetKind::Ohms
                                  ? tr("Target: enter the resistance in ohms, a number above 0")
                                  : tr("Target: enter the inductance in microhenries, a number "
                                       "above 0"));
            return;
        }
        target.value = *value;
    }

    DesignJob job{bobbin, target, std::nullopt, {}};
    if (wire_->currentIndex() == kOwnWireItem) {
        OwnWireTexts texts;
        for (std::size_t field = 0; field < own_wire_.size(); ++field) {
            // Each field description holds a pointer to the member of OwnWireTexts it fills, so
            // the loop needs no case for each field.
            texts.*(kOwnWireFields[field].text) = own_wire_[field]->text().toStdString();
        }
        const OwnWireRead read = readOwnWire(
            texts, {"Bare diameter", "Resistance", "Insulated diameter", "Largest current"});
        if (!read.wire) {
            message_->setText(qtext(read.problem));
            return;
        }
        job.wire = *read.wire;
    } else if (wire_->currentIndex() != kAnyGaugeItem) {
        // The reverse of the constructor's sum: with 20 as the lowest gauge, item 13 gives 20 + 13
        // - 1 = 32. For the first item neither branch runs, and the empty wire asks for every
        // gauge.
        job.wire = tableWire(kLowestGauge + wire_->currentIndex() - kFirstGaugeItem);
    }

    job.learn_folder = learn_folder_->text().trimmed().toStdString();

    // One worker serves the dialog, started with its first design. owner and learn are set before
    // the thread exists, so they need no lock here.
    if (!work_) {
        work_ = std::make_shared<Work>();
        work_->owner = this;
        work_->learn = learn_;
        std::thread(Work::run, work_).detach();
    }
    {
        const std::lock_guard lock(work_->mutex);
        // Replaces a job that has not been started yet: pressing Design three times during a long
        // calculation leaves only the last one to do.
        work_->waiting.emplace(request_, std::move(job));
        work_->wake.notify_one();
    }
    designing_ = true;
    message_->setText(tr("Designing\u2026"));
}

void DesignDialog::showOutcome(std::uint64_t request, const Outcome& outcome) {
    // Runs on the dialog's thread, as design() does, so request_ needs no lock. If design 3 is
    // still running when design 4 is asked for, the result numbered 3 ends here.
    if (request != request_) {
        return;  // a newer design, or a mistake in the fields, has taken its place
    }
    designing_ = false;
    message_->clear();
    // Set even when the outcome has none, so that the figures of an earlier folder do not carry
    // over to this design's rows.
    calibration_ = outcome.calibration;
    learn_problems_ = qtext(outcome.learn_problems).trimmed();
    // A folder is remembered only once it has given a calibration, so a mistyped path does not
    // replace a good one.
    if (calibration_ && remember_) {
        remember_(outcome.learn_folder);
    }
    if (outcome.every_gauge) {
        QStringList out_of_reach;
        for (const GaugeAnswer& gauge : outcome.gauges) {
            // Three cases for a gauge: a problem goes to the message line, one out of reach is
            // collected for the list, and the others get a row. best is read without a test in the
            // last case, which relies on the solver filling it whenever the first two do not hold.
            if (!gauge.answer.problem.empty()) {
                message_->setText(qtext(gauge.answer.problem));
            } else if (gauge.answer.out_of_reach) {
                out_of_reach << QString::number(gauge.gauge);
            } else {
                addRow(tableWire(gauge.gauge), *gauge.answer.best, "");
            }
        }
        // A problem already on the message line takes precedence over the list of gauges.
        if (!out_of_reach.isEmpty() && message_->text().isEmpty()) {
            message_->setText(
                tr("Out of reach on this bobbin with gauge %1").arg(out_of_reach.join(", ")));
        }
    } else {
        const WireProperties& wire = outcome.wire;
        const DesignAnswer& answer = outcome.answer;
        // For a single wire, out of reach is not a failure: there is still a best coil, shown with
        // a mark that says so. Only a missing best leaves the table empty.
        if (!answer.best) {
            message_->setText(qtext(answer.problem));
        } else {
            // The neighbours go on either side of the best coil, each only if the solver found
            // one, so the table has one to three rows.
            if (answer.fewer) {
                addRow(wire, *answer.fewer, "");
            }
            addRow(wire, *answer.best,
                   answer.out_of_reach ? "the most that fits: out of reach" : "nearest");
            if (answer.more) {
                addRow(wire, *answer.more, "");
            }
            // A gauge of 0 stands for a wire that is not from the table.
            if (wire.gauge == 0) {
                message_->setText(
                    tr("The window's entries take gauges 20 to 40, so a coil of "
                       "an own wire is shown, not used"));
            }
        }
    }
    // Added last, on a line of its own, because the branches above set the message outright and
    // would overwrite it.
    if (!learn_problems_.isEmpty()) {
        message_->setText(message_->text().isEmpty()
                              ? learn_problems_
                              : message_->text() + QLatin1Char('\n') + learn_problems_);
    }
    // Sent when the table and message are complete. A stale result, or a design turned down for
    // its fields, does not send it.
    emit designed();
}

void DesignDialog::chooseRow() {
    const QList<QTableWidgetItem*> selected = table_->selectedItems();
    // Selection is by whole rows and one at a time, so any selected cell names the row. The -1 for
    // no selection is ruled out before the cast to an unsigned index.
    const int row = selected.isEmpty() ? -1 : selected.front()->row();
    use_button_->setEnabled(row >= 0 && static_cast<std::size_t>(row) < row_entries_.size() &&
                            row_entries_[static_cast<std::size_t>(row)].has_value());
}

void DesignDialog::useChosen() {
    const QList<QTableWidgetItem*> selected = table_->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    const auto row = static_cast<std::size_t>(selected.front()->row());
    // Tests the row and its entries again and does not lean on the button's state. The dialog
    // closes only when a coil was handed over.
    if (row < row_entries_.size() && row_entries_[row]) {
        use_(*row_entries_[row]);
        accept();
    }
}

}  // namespace keldravost
