/*
 * Renders a coil's recipe, entries, calculated figures and wind log as a one-page A4 PDF held in
 * memory. datasheetPdf sets the writer to one unit per point, then calls the drawing functions in
 * the order their sections stand on the page. They share one SheetPainter, whose y_ is a cursor:
 * what is drawn through heading(), text(), paragraph(), fullTable() and pairs() pushes it down, so
 * the next section starts below. table() leaves the cursor where it is and returns its bottom
 * edge, which lets blocks stand side by side before the caller skips past them.
 */
#include "ui/coil_datasheet.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "calculator/estimate_text.h"
#include "calculator/grid_inductance.h"
#include "calculator/wind_estimate.h"
#include "controller/program_identity.h"
#include "ui/qt_text.h"

namespace keldravost {

namespace {

// The sheet is laid out in points (1/72 inch) on A4.
constexpr int kPointsPerInch = 72;
constexpr double kPageWidth = 595;
constexpr double kMargin = 42;
// 595 - 2 * 42 = 511 points, so the content runs from x = 42 to x = 553. The columns below are
// fractions of this width and follow a changed margin.
constexpr double kContentWidth = kPageWidth - 2 * kMargin;
// Bounds the notes, so that however long they are they leave the same room for the sections below
// them.
constexpr double kNotesMaxHeight = 96;

// The sizes rely on the writer's 72 dots per inch: there a 9 point font is 9 units high, on the
// same scale as the layout constants.
QFont sheetFont(double points, bool bold = false) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// One row of a table: what, the value, and its unit.
struct Row {
    QString label;
    QString value;
    // Not always a unit: the estimates put their uncertainty here and the measured rows their
    // difference. Left empty, the column stays blank.
    QString unit;
};

// Draws from the top of the page down.
class SheetPainter {
  public:
    // Holds the painter by reference, so the painter has to outlive this object. The font last set
    // on it stays set, which is why each drawing method sets its own before measuring.
    explicit SheetPainter(QPainter& painter) : painter_(painter) {}

    double y() const { return y_; }
    // Takes a distance, not a position: a caller that knows a bottom edge passes that edge minus
    // y().
    void skip(double points) { y_ += points; }

    // A heading carries its own spacing: 8 points above the text, a rule across the content width
    // 1 point below it, and 3 points before whatever follows. Callers add none.
    void heading(const QString& text) {
        y_ += 8;
        painter_.setFont(sheetFont(11, true));
        const double height = QFontMetricsF(painter_.font()).height();
        painter_.drawText(QRectF(kMargin, y_, kContentWidth, height), Qt::AlignLeft, text);
        y_ += height + 1;
        painter_.drawLine(QPointF(kMargin, y_), QPointF(kMargin + kContentWidth, y_));
        y_ += 3;
    }

    // For a single line: nothing wraps here, and the cursor moves by one line height of the chosen
    // font. Text that may run longer belongs in paragraph() or pairs().
    void text(const QString& text, double points = 9, bool bold = false) {
        painter_.setFont(sheetFont(points, bold));
        const double height = QFontMetricsF(painter_.font()).height();
        painter_.drawText(QRectF(kMargin, y_, kContentWidth, height), Qt::AlignLeft, text);
        y_ += height;
    }

    // Wrapped text, cut at max_height with a note that it goes on.
    void paragraph(const QString& text, double max_height) {
        painter_.setFont(sheetFont(9));
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        const QFontMetricsF metrics(painter_.font());
        // Measures the wrapped text in a rectangle far taller than the page, so that the result is
        // the height the whole text wants and can be compared with max_height.
        QRectF needed =
            metrics.boundingRect(QRectF(kMargin, y_, kContentWidth, 10000), Qt::TextWordWrap, text);
        // Short text takes only the room it needs. With a limit of 96, text needing 30 points
        // moves the cursor by 30; text needing 200 moves it by 96 and gets the closing remark.
        const double height = std::min(needed.height(), max_height);
        // Saved and restored around the clip, which would otherwise stay in force and hide
        // everything drawn further down the page.
        painter_.save();
        painter_.setClipRect(QRectF(kMargin, y_, kContentWidth, height));
        painter_.drawText(QRectF(kMargin, y_, kContentWidth, max_height), text, option);
        painter_.restore();
        y_ += height;
        if (needed.height() > max_height) {
            // Needs this-> because the parameter named text hides the method. The cursor has
            // already passed the clipped block, so the remark lands right under it.
            this->text(QStringLiteral("(the notes go on in the recipe file)"), 8);
        }
    }

    // A table of rows within [left, left + width), label, value right-aligned, unit.
    double table(const std::vector<Row>& rows, double left, double width, double top) {
        painter_.setFont(sheetFont(9));
        const double height = QFontMetricsF(painter_.font()).height() + 1;
        // Values end at 80% of the width and units start 4 points after. For a table 255.5 wide,
        // labels span 0 to 153.3, values 140.5 to 204.4, and units start at 208.4. Label and value
        // columns overlap by 5% of the width, the value being aligned away from the label.
        const double value_right = left + width * 0.80;
        double row_top = top;
        for (const Row& row : rows) {
            painter_.drawText(QRectF(left, row_top, width * 0.60, height), Qt::AlignLeft,
                              row.label);
            painter_.drawText(
                QRectF(left + width * 0.55, row_top, value_right - left - width * 0.55, height),
                Qt::AlignRight, row.value);
            painter_.drawText(
                QRectF(value_right + 4, row_top, left + width - value_right - 4, height),
                Qt::AlignLeft, row.unit);
            row_top += height;
        }
        // The bottom edge of the last row, or top itself when there are no rows. y_ is not
        // touched, so the caller has to move the cursor.
        return row_top;
    }

    void fullTable(const std::vector<Row>& rows) { y_ = table(rows, kMargin, kContentWidth, y_); }

    // Rows of a label and a long value, the value left-aligned after the labels. A row with no
    // value is one line of text across the whole width ("Not finished (last recorded ...)").
    // What does not fit its column wraps onto the next line, never cut at the column's edge.
    void pairs(const std::vector<Row>& rows) {
        painter_.setFont(sheetFont(9));
        const double line_height = QFontMetricsF(painter_.font()).height() + 1;
        constexpr double kLabelWidth = 110;
        constexpr int kFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
        // Gives the height a text takes when wrapped to a width. The rectangle is a million units
        // tall so that its height never limits the answer; nothing is drawn.
        const auto needed = [this](const QString& text, double width) {
            return painter_.boundingRect(QRectF(0, 0, width, 1e6), kFlags, text).height();
        };
        for (const Row& row : rows) {
            const bool whole_line = row.value.isEmpty();
            const double label_width = whole_line ? kContentWidth : kLabelWidth;
            const double value_width = kContentWidth - kLabelWidth;
            // The row is as tall as its tallest cell, and at least one line, so short rows keep an
            // even pitch. The label column is 110 wide, leaving 511 - 110 = 401 for the value.
            const double height = std::max({line_height, needed(row.label, label_width),
                                            whole_line ? 0.0 : needed(row.value, value_width)});
            painter_.drawText(QRectF(kMargin, y_, label_width, height), kFlags, row.label);
            if (!whole_line) {
                painter_.drawText(QRectF(kMargin + kLabelWidth, y_, value_width, height), kFlags,
                                  row.value);
            }
            y_ += height;
        }
    }

  private:
    QPainter& painter_;
    double y_ = kMargin;
};

// The bobbin as the window draws it, scaled into box: core, flanges, and the coil body of the
// calculation (the panel's twips, 1800 twips between the flanges).
void drawCoil(QPainter& painter, const CoilCalculation& calc, const QRectF& box) {
    // The panel's drawing spans 765..3585 across and 15..1260 down, in twips.
    const QRectF panel(765, 15, 2820, 1245);
    // The smaller of the two ratios keeps the proportions and fits the drawing into the box both
    // ways. For a box 214.62 wide the width allows 214.62 / 2820, about 0.076 points per twip; a
    // low box gives less. The drawing keeps to the box's top left corner.
    const double scale = std::min(box.width() / panel.width(), box.height() / panel.height());
    const auto at = [&](double left, double top, double width, double height) {
        return QRectF(box.left() + (left - panel.left()) * scale,
                      box.top() + (top - panel.top()) * scale, width * scale, height * scale);
    };
    painter.save();
    painter.setPen(QPen(Qt::black, 0.7));
    painter.setBrush(Qt::white);
    // Painted from back to front: the core first, then the coil body over its middle, then the
    // flanges over the ends.
    painter.drawRect(at(765, 510, 2820, 255));  // the core
    // The body never reaches past the flanges' tops in the drawing; a larger coil is clipped.
    const double height = std::min<double>(calc.drawing.height_twips, 1245);
    // 15 is the flanges' top edge, and y grows downwards, so the larger value is the lower
    // position. With the height held to 1245, a full-size body spans 15 to 1260, just as the
    // flanges do.
    const double top = std::max(calc.drawing.top_twips, 15.0);
    // With no height there is no winding to show, and the bobbin is drawn bare. Otherwise the body
    // starts at 1275, where the left flange ends (1020 + 255), and ends at 3060, where the right
    // one begins.
    if (height > 0) {
        painter.setBrush(QColor(0, 128, 0));
        painter.drawRect(at(1275, top, 1785, height));
    }
    painter.setBrush(Qt::white);
    painter.drawRect(at(1020, 15, 255, 1245));  // the flanges
    painter.drawRect(at(3060, 15, 255, 1245));
    painter.restore();
}

QString orNone(const std::string& text) {
    return text.empty() ? QStringLiteral("-") : qtext(text);
}

// A measured value beside its estimate, and how far apart they are.
Row measuredRow(const QString& what, std::optional<double> measured, double estimate,
                const QString& estimate_text, const QString& unit) {
    // Tests whether a value is there, not whether it is zero: a recorded 0 is still shown with its
    // estimate.
    if (!measured) {
        return {what, QStringLiteral("not measured"), {}};
    }
    // For 6.2 measured against an estimate text of "6.05 ohm" the value column reads "6.2 ohm,
    // estimate 6.05 ohm". The three arguments go in with one arg call, so a percent sign inside
    // one of them is not taken for a placeholder.
    return {what,
            QStringLiteral("%1 %2, estimate %3")
                .arg(QString::number(*measured, 'g', 6), unit, estimate_text),
            qtext(differenceText(*measured, estimate))};
}

// An empty text from inductanceText is the sign that there is no figure to print; the table then
// says why instead of leaving a blank.
QString inductanceOrWhy(double value_uH) {
    const std::string text = inductanceText(value_uH);
    return text.empty() ? QStringLiteral("too large to sum") : qtext(text);
}

// The notes are lines of their own; each is shown escaped, and the breaks between them kept.
QString shownLines(const std::string& text) {
    QStringList lines;
    std::size_t from = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
        lines.append(qshown(std::string_view(text).substr(from, end - from)));
        // Steps past the line break, so from is at most text.size(), where substr still gives an
        // empty view and does not throw.
        from = end + 1;
    }
    // The rest after the last break. "a\nb" gives "a" in the loop and "b" here; text without a
    // break comes through here whole, and a closing break yields one empty last line.
    lines.append(qshown(std::string_view(text).substr(from)));
    return lines.join(QLatin1Char('\n'));
}

void drawTitle(SheetPainter& sheet, const DatasheetContent& content, const QString& name) {
    sheet.text(name, 18, true);
    sheet.text(QStringLiteral("Coil datasheet, %1 %2, %3")
                   .arg(kApplicationTitle, qtext(versionText()), qtext(content.issued)),
               8);

    sheet.heading(QStringLiteral("Notes"));
    sheet.paragraph(
        content.recipe.notes.empty() ? QStringLiteral("(none)") : shownLines(content.recipe.notes),
        kNotesMaxHeight);
}

// The entries as given, with the bobbin drawn beside them.
void drawEntries(SheetPainter& sheet, QPainter& painter, const DatasheetContent& content) {
    sheet.heading(QStringLiteral("Entries"));
    const double entries_top = sheet.y();
    std::vector<Row> entries;
    for (const EntryField& field : kEntryFields) {
        entries.push_back(
            {qtext(field.sheet_label), qshown(content.entries[field.entry]), qtext(field.unit)});
    }
    entries.push_back(
        {QStringLiteral("Motor mode"),
         content.motor_mode == 1 ? QStringLiteral("Hi-Torque") : QStringLiteral("Wave"),
         {}});
    // The table takes the left half of the content; its bottom edge sets how tall the drawing
    // beside it may be.
    const double entries_bottom = sheet.table(entries, kMargin, kContentWidth * 0.5, entries_top);
    // The box starts at 42 + 0.58 * 511 = 338.38 and is 214.62 wide, so it ends at 553, the right
    // margin. It is inset 4 points at top and bottom.
    drawCoil(painter, content.calc,
             QRectF(kMargin + kContentWidth * 0.58, entries_top + 4, kContentWidth * 0.42,
                    entries_bottom - entries_top - 8));
    // Since table() left the cursor at entries_top, this difference is the table's height, and the
    // next heading starts below both blocks.
    sheet.skip(entries_bottom - sheet.y());
}

// The window's result fields, in two columns.
void drawResults(SheetPainter& sheet, const CoilCalculation& calc) {
    const CoilResultTexts& results = calc.results;
    sheet.heading(QStringLiteral("Results"));
    const double results_top = sheet.y();
    const std::vector<Row> left = {
        {QStringLiteral("Wire diameter"), qtext(results.WIRE_DIA), QStringLiteral("in")},
        {QStringLiteral("Turns per layer"), qtext(results.WINDSPERLAYER), QStringLiteral("turns")},
        {QStringLiteral("Layers"), qtext(results.CAL_LAYERS), QStringLiteral("layers")},
        {QStringLiteral("Turns wound (whole layers)"), qtext(calc.windings_text),
         QStringLiteral("turns")},
        {QStringLiteral("Coil diameter"), qtext(results.CAL_DIA), QStringLiteral("in")},
        {QStringLiteral("Wire length"), qtext(results.CAL_FEET), QStringLiteral("ft")},
    };
    const std::vector<Row> right = {
        {QStringLiteral("Resistance"), qtext(results.RESISTANCE), QStringLiteral("ohm")},
        {QStringLiteral("Max voltage"), qtext(results.MAXVOLTAGE), QStringLiteral("V")},
        {QStringLiteral("Carriage steps per turn"),
         QString::number(calc.targets.SLIDESTEPS_PER_WIND), QStringLiteral("steps")},
        {QStringLiteral("Carriage steps per layer"), orNone(results.STEPS),
         QStringLiteral("steps")},
        {QStringLiteral("Winder steps per carriage step"), orNone(results.STEPR),
         QStringLiteral("steps")},
        {QStringLiteral("Step delay"), QString::number(calc.targets.MILLISECOND_DELAY),
         QStringLiteral("ms")},
    };
    // Each column gets 255.5 - 12 = 243.5 points, leaving a gutter of 24: the left runs from 42 to
    // 285.5, the right from 309.5 to 553.
    const double half = kContentWidth * 0.5;
    // Both tables start at the same top, and the cursor goes below the longer one, so rows may be
    // added to either side alone.
    const double results_bottom =
        std::max(sheet.table(left, kMargin, half - 12, results_top),
                 sheet.table(right, kMargin + half + 12, half - 12, results_top));
    sheet.skip(results_bottom - sheet.y());
}

// The estimates, the calibrated figures beside them, and what was measured.
void drawEstimatesAndMeasurements(SheetPainter& sheet, const DatasheetContent& content) {
    const CoilCalculation& calc = content.calc;
    sheet.heading(QStringLiteral("Estimates"));
    // The measured inductance further down is compared with this best figure, which need not be
    // the one printed in either of the two inductance rows.
    const double inductance = calc.estimates.best_uH();
    // Each figure with its uncertainty where the unit would be.
    sheet.fullTable({
        {QStringLiteral("Inductance, %1 (air core)")
             .arg(QString::fromUtf8(
                 inductanceMethodName(calc.estimates.method == InductanceMethod::GroupedSum
                                          ? InductanceMethod::GroupedSum
                                          : InductanceMethod::FilamentSum))),
         inductanceOrWhy(calc.estimates.inductance_uH),
         qtext(uncertaintyText(calc.estimates.inductance_uncertainty))},
        {QStringLiteral("Inductance, Wheeler's approximation (air core)"),
         inductanceOrWhy(calc.estimates.inductance_wheeler_uH),
         qtext(uncertaintyText(calc.estimates.wheeler_uncertainty))},
        {QStringLiteral("Resistance, exact"), QString::number(calc.resistance_ohms, 'f', 2),
         QStringLiteral("ohm")},
        {QStringLiteral("Wind time"),
         qtext(calc.can_build ? durationText(estimateWindMilliseconds(calc.targets)) : "-"),
         QStringLiteral("h:mm:ss")},
    });
    // With no calibrated figures the heading is left out too, so the sheet has no empty section.
    if (!content.calibrated.empty()) {
        sheet.heading(QStringLiteral("Calibrated from measured coils, beside the estimates"));
        std::vector<Row> rows;
        for (const auto& [label, text] : content.calibrated) {
            rows.push_back({qtext(label), qtext(text), {}});
        }
        sheet.fullTable(rows);
    }

    sheet.heading(QStringLiteral("Measured, with the difference from the estimate"));
    sheet.fullTable({
        measuredRow(QStringLiteral("Resistance"), content.recipe.measured_resistance_ohms,
                    calc.resistance_ohms,
                    QString::number(calc.resistance_ohms, 'f', 2) + QStringLiteral(" ohm"),
                    QStringLiteral("ohm")),
        measuredRow(QStringLiteral("Inductance"), content.recipe.measured_inductance_uH, inductance,
                    qtext(inductanceText(inductance)), QStringLiteral("uH")),
    });
}

void drawWireRow(SheetPainter& sheet, const CoilCalculation& calc) {
    sheet.heading(QStringLiteral("Wire table row"));
    // The first row has only a label, which serves as a caption. It names three consecutive
    // entries: a wire_row of 10 reads "entries 10 to 12". A gauge that was not rewritten shows as
    // "-".
    sheet.fullTable({
        {QStringLiteral("Gauge %1, entries %2 to %3 of the wire table")
             .arg(orNone(calc.rewritten_gauge.value_or("")))
             .arg(calc.wire_row)
             .arg(calc.wire_row + 2),
         {},
         {}},
        {QStringLiteral("Bare diameter"), QString::number(calc.wire.diameter_in, 'g', 6),
         QStringLiteral("in")},
        {QStringLiteral("Resistance per 1000 feet"),
         QString::number(calc.wire.ohms_per_1000_ft, 'g', 6), QStringLiteral("ohm")},
        {QStringLiteral("Maximum current"), QString::number(calc.wire.max_amps, 'g', 6),
         QStringLiteral("A")},
    });
}

void drawWindLog(SheetPainter& sheet, const DatasheetContent& content) {
    sheet.heading(content.wind_source.empty()
                      ? QStringLiteral("Wind log")
                      : QStringLiteral("Wind log, %1").arg(qshown(content.wind_source)));
    if (content.wind_lines.empty()) {
        sheet.text(QStringLiteral("Not wound, as far as this program knows."));
        return;
    }
    std::vector<Row> rows;
    for (const std::string& line : content.wind_lines) {
        // "Label   value": the label ends where a run of two spaces begins.
        const std::size_t gap = line.find("  ");
        // When no gap was found, gap is npos and this search gives npos as well, so both failures
        // are caught by the test below before any substr.
        const std::size_t value = line.find_first_not_of(' ', gap);
        // "Turns   120" has its gap at 5 and its value at 8, giving "Turns" and "120". A line
        // without a gap, or with nothing but spaces after it, is kept whole as a label, which
        // pairs() sets across the full width.
        rows.push_back(gap == std::string::npos || value == std::string::npos
                           ? Row{qtext(line), {}, {}}
                           : Row{qtext(line.substr(0, gap)), qtext(line.substr(value)), {}});
    }
    sheet.pairs(rows);
}

}  // namespace

QByteArray datasheetPdf(const DatasheetContent& content) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block ends the painter, then the writer, in reverse order of their
        // declaration. That finishes the PDF while the buffer is still open; closing or returning
        // earlier would lose its end.
        QPdfWriter writer(&buffer);
        writer.setResolution(kPointsPerInch);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // Without margins the painter's origin is the corner of the paper, so kMargin counts from
        // the paper's edge. The page setup has to come before the painter starts on the writer.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        const QString name = content.recipe.name.empty() ? QStringLiteral("Untitled coil")
                                                         : qshown(content.recipe.name);
        writer.setTitle(name);
        writer.setCreator(QStringLiteral("%1 %2").arg(kApplicationTitle, qtext(versionText())));

        QPainter painter(&writer);
        painter.setRenderHint(QPainter::Antialiasing);
        SheetPainter sheet(painter);
        // The order of these calls is the order down the page, because each begins at the cursor
        // the one before has left. Nothing calls newPage, so all of it shares the single page.
        drawTitle(sheet, content, name);
        drawEntries(sheet, painter, content);
        drawResults(sheet, content.calc);
        drawEstimatesAndMeasurements(sheet, content);
        drawWireRow(sheet, content.calc);
        drawWindLog(sheet, content);
    }
    buffer.close();
    return bytes;
}

}  // namespace keldravost
