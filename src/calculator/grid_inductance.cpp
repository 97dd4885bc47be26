#include "calculator/grid_inductance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace keldravost {

namespace {

// Gauss-Legendre rules on [-1, 1]: the nodes' positive halves and their weights. On panels as
// long as their distance from the nearest turn, eight points keep a run of turns along the axis
// (a single layer of thousands of turns is all such runs) within about 1e-8 of the exact sum. The
// runs of layers are smoother, and six points keep them within about 1e-7 for less than half the
// work, which the nesting of three runs multiplies: both far inside the 0.01 % the refinement
// asks for.
struct GaussRule {
    std::size_t half_points;
    std::array<double, 4> nodes;
    std::array<double, 4> weights;
};
constexpr GaussRule kAlongTheAxis{
    4,
    {0.1834346424956498, 0.5255324099163290, 0.7966664774136267, 0.9602898564975363},
    {0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763}};
constexpr GaussRule kAcrossTheLayers{3,
                                     {0.2386191860831969, 0.6612093864662645, 0.9324695142031521},
                                     {0.4679139345726910, 0.3607615730481386, 0.1713244923791704}};

// How far Wheeler's figure has been found from the summed one, by how unequal the three terms
// of its denominator are (the largest over the smallest): the greatest error over some 12,000
// coils (cores 0.01 to 30 inches, wires 0.0031 to 0.032 inches, 1 to 2047 turns a layer and 1 to
// 2047 layers), then over 1,400 more drawn in each band (cores 0.01 to 8 inches, up to 3000
// turns a layer and 2000 layers), which found the error growing towards each band's upper edge
// (2.37 % at a spread of 2, 8.2 % at 4): so the bands are narrower where the error climbs fast,
// each with about a fifth more room than the worst coil of its band. A coil of very few turns is
// further off again, since the round wire of each turn counts for more than Wheeler's even
// spread of current allows.
struct WheelerBound {
    double spread_up_to;
    double uncertainty;
    double uncertainty_few_turns;
};
constexpr WheelerBound kWheelerBounds[] = {
    {1.5, 0.02, 0.08}, {2, 0.03, 0.08}, {3, 0.065, 0.15}, {4, 0.10, 0.25},
    {6, 0.14, 0.30},   {8, 0.17, 0.40}, {16, 0.27, 0.55}, {32, 0.36, 0.55},
};
constexpr double kWheelerBeyondBounds = 0.65;
constexpr double kFewTurns = 20;

template <class F>
double gaussPanel(const GaussRule& rule, const F& f, double a, double b) {
    const double centre = (a + b) / 2;
    const double half = (b - a) / 2;
    double sum = 0;
    for (std::size_t n = 0; n < rule.half_points; ++n) {
        const double offset = half * rule.nodes[n];
        sum += rule.weights[n] * (f(centre - offset) + f(centre + offset));
    }
    return sum * half;
}

// Each panel this many times the length of the one before it.
constexpr double kPanelGrowth = 4;

// The integral of f over [a, b], where f changes on the scale of its distance from a point a
// little outside each end (first_lo before a, first_hi after b): panels start that long at each
// end and grow towards the middle, so each panel is about as long as it is far from the point.
template <class F>
double panelIntegral(const GaussRule& rule, const F& f, double a, double b, double first_lo,
                     double first_hi) {
    const double middle = (a + b) / 2;
    double total = 0;
    for (double start = a, length = first_lo; start < middle; length *= kPanelGrowth) {
        const double end = std::min(start + length, middle);
        total += gaussPanel(rule, f, start, end);
        start = end;
    }
    for (double end = b, length = first_hi; end > middle; length *= kPanelGrowth) {
        const double start = std::max(end - length, middle);
        total += gaussPanel(rule, f, start, end);
        end = start;
    }
    return total;
}

// f's slope at x, from three points on the inward side (step toward the run's inside), so that
// it never reads f beyond the run.
template <class F>
double inwardSlope(const F& f, double x, double step) {
    return (-3 * f(x) + 4 * f(x + step) - f(x + 2 * step)) / (2 * step);
}

// The sum of f at the points a + 1/2, a + 3/2, ..., b - 1/2 of a run of whole steps, for an f
// that is smooth over it: the integral over [a, b] less the midpoint rule's leading end
// correction, (f'(b) - f'(a)) / 24. For a non-whole length it is the smooth continuation of the
// same sum, which is what a run seen from between two turns needs.
template <class F>
double runSum(const GaussRule& rule, const F& f, double a, double b, double first_lo,
              double first_hi) {
    if (!(b > a)) {
        return 0;
    }
    const double step = std::min(0.25, (b - a) / 4);
    const double slope_a = inwardSlope(f, a, step);
    const double slope_b = inwardSlope(f, b, -step);
    return panelIntegral(rule, f, a, b, first_lo, first_hi) - (slope_b - slope_a) / 24;
}

// The coil as a lattice: layer x (1 .. layers, or between them) lies at radius core/2 +
// (x - 1/2) pitch, the turns one pitch apart along the axis.
struct Lattice {
    double core_radius_in = 0;
    double pitch_in = 0;
    double wire_radius_in = 0;
    std::int32_t turns = 0;
    std::int32_t layers = 0;
    std::int32_t near_layers = 0;
    std::int32_t near_turns = 0;

    double radius(double layer) const { return core_radius_in + (layer - 0.5) * pitch_in; }
};

// Every ordered pair of one turn at radius r1 and one at r2 (the same layer when same_layer):
// the pairs less than near_turns pitches apart one by one, the rest as a smooth run.
double axialSum(const Lattice& coil, double r1, double r2, bool same_layer) {
    const std::int32_t first = same_layer ? 1 : 0;
    const std::int32_t turns = coil.turns;
    if (turns <= coil.near_turns + 4) {
        return layerPairOffsetsSum_uH(r1, r2, coil.pitch_in, first, turns, turns);
    }
    const double near =
        layerPairOffsetsSum_uH(r1, r2, coil.pitch_in, first, coil.near_turns, turns);
    // k pitches apart occurs 2 (turns - k) times: in either order, at (turns - k) places.
    const auto pairs = [&](double k) {
        return 2 * (turns - k) * mutualInductanceLoops_uH(r1, r2, k * coil.pitch_in);
    };
    const double a = coil.near_turns - 0.5;
    const double b = turns - 0.5;
    // Away from offset 0 the function changes on the scale of the offset itself, so a single
    // panel serves the outer half.
    return near + runSum(kAlongTheAxis, pairs, a, b, coil.near_turns, b - a);
}

// Everything one turn of layer x sees, times the turns of a layer: its own self-inductance and
// its mutual inductance with every turn of every layer, the near layers one by one. Of the far
// layers only those outside it are taken, twice: a pair of far layers is the same either way
// round, so that summed over every layer this counts each pair from both sides, for half the work
// of looking both ways from each layer.
double layerSum(const Lattice& coil, double x) {
    const double rx = coil.radius(x);
    double total = coil.turns * loopSelfInductance_uH(rx, coil.wire_radius_in);
    constexpr double kSlack = 1e-9;
    for (std::int32_t m = 1 - coil.near_layers; m < coil.near_layers; ++m) {
        const double y = x + m;
        if (y >= 1 - kSlack && y <= coil.layers + kSlack) {
            total += axialSum(coil, rx, coil.radius(y), m == 0);
        }
    }
    const auto with_layer = [&](double y) { return axialSum(coil, rx, coil.radius(y), false); };
    const double near = coil.near_layers;
    if (coil.layers - x - near + 1 > kSlack) {
        total +=
            2 * runSum(kAcrossTheLayers, with_layer, x + near - 0.5, coil.layers + 0.5, near, near);
    }
    return total;
}

}  // namespace

const char* inductanceMethodName(InductanceMethod method) {
    switch (method) {
        case InductanceMethod::FilamentSum:
            return "summed over every turn";
        case InductanceMethod::GroupedSum:
            return "summed by turn groups";
        case InductanceMethod::None:
            break;
    }
    return "no turns";
}

double groupedInductance_uH(const WoundCoilGeometry& coil, std::int32_t near_layers,
                            std::int32_t near_turns) {
    if (coil.layers <= 0 || coil.turns_per_layer <= 0 || !(coil.wire_diameter_in > 0)) {
        return 0;
    }
    const Lattice lattice{
        coil.core_diameter_in / 2, coil.wire_diameter_in, coil.wire_diameter_in / 2,
        coil.turns_per_layer,      coil.layers,           std::max(near_layers, 1),
        std::max(near_turns, 1)};
    const std::int32_t edge = lattice.near_layers;
    const auto layer = [&](double x) { return layerSum(lattice, x); };
    double total = 0;
    if (coil.layers <= 2 * edge + 4) {
        for (std::int32_t i = 1; i <= coil.layers; ++i) {
            total += layer(i);
        }
        return total;
    }
    // The layers near the inside and the outside of the winding one by one, since what a layer
    // sees changes fastest there; the rest as a run.
    for (std::int32_t i = 1; i <= edge; ++i) {
        total += layer(i) + layer(coil.layers + 1 - i);
    }
    return total +
           runSum(kAcrossTheLayers, layer, edge + 0.5, coil.layers - edge + 0.5, edge, edge);
}

InductanceFigure coilInductance(const WoundCoilGeometry& coil, std::int64_t most_exact_pairs) {
    InductanceFigure figure;
    const std::int64_t pairs = inductancePairEvaluations(coil);
    if (pairs == 0 || !(coil.wire_diameter_in > 0)) {
        return figure;
    }
    if (const std::optional<double> summed =
            pairs <= most_exact_pairs ? woundCoilInductance_uH(coil) : std::nullopt) {
        figure.inductance_uH = *summed;
        figure.uncertainty = kFilamentSumUncertainty;
        figure.method = InductanceMethod::FilamentSum;
        return figure;
    }
    // Refine the near zone until two sums agree to 0.01 %; each doubling costs about twice the
    // last, and four are more than any coil the entries allow has needed.
    constexpr double kAgreement = 1e-4;
    constexpr int kMostRefinements = 4;
    std::int32_t near_layers = 2;
    std::int32_t near_turns = 8;
    double coarse = groupedInductance_uH(coil, near_layers, near_turns);
    double fine = coarse;
    double change = 0;
    int refinements = 0;
    do {
        near_layers *= 2;
        near_turns *= 2;
        ++refinements;
        fine = groupedInductance_uH(coil, near_layers, near_turns);
        change = std::fabs(fine - coarse) / std::fabs(fine);
        coarse = fine;
    } while (change > kAgreement && refinements < kMostRefinements);
    figure.inductance_uH = fine;
    figure.method = InductanceMethod::GroupedSum;
    figure.refinements = refinements;
    figure.last_change = change;
    // The finer sum is much closer than the last change; counting the whole change is cautious.
    figure.uncertainty = kFilamentSumUncertainty + change;
    return figure;
}

double wheelerUncertainty(const WoundCoilGeometry& coil) {
    if (coil.layers <= 0 || coil.turns_per_layer <= 0) {
        return 0;
    }
    const WheelerDimensions size = wheelerDimensions(coil);
    const double terms[] = {6 * size.mean_radius_in, 9 * size.length_in, 10 * size.depth_in};
    const double spread = *std::max_element(std::begin(terms), std::end(terms)) /
                          *std::min_element(std::begin(terms), std::end(terms));
    const bool few_turns = static_cast<double>(coil.layers) * coil.turns_per_layer < kFewTurns;
    for (const WheelerBound& bound : kWheelerBounds) {
        if (spread <= bound.spread_up_to) {
            return few_turns ? bound.uncertainty_few_turns : bound.uncertainty;
        }
    }
    return kWheelerBeyondBounds;
}

std::string uncertaintyText(double relative_uncertainty) {
    const double percent = relative_uncertainty * 100;
    char text[32];
    if (percent < 0.1) {
        std::snprintf(text, sizeof text, "\u00b1%.2f %%", percent);
    } else if (percent < 10) {
        std::snprintf(text, sizeof text, "\u00b1%.1f %%", percent);
    } else {
        std::snprintf(text, sizeof text, "\u00b1%.0f %%", percent);
    }
    return text;
}

}  // namespace keldravost
