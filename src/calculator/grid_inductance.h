#pragma once

#include <cstdint>
#include <string>

#include "calculator/inductance.h"

namespace keldravost {

// The inductance of any coil the entries allow, with how far it can be trusted.
//
// Small coils are summed exactly over every pair of turns (woundCoilInductance_uH). A coil too
// large for that is summed the same way near each turn, where the pairs are few but weigh most,
// and, beyond a few pitches or layers, where the pairs' inductance changes smoothly from one
// turn to the next, each run of turns is taken together: its sum is the integral of the smooth
// function over the run, corrected at the run's ends (the Euler-Maclaurin rule), the integral
// worked out by Gauss-Legendre quadrature over panels that double in length away from the near
// turns. This is done along the axis within each pair of layers, over the layers seen from one
// layer, and over the layers themselves. The near zone is then doubled and the sum repeated until
// two sums agree to 0.01 %; the finer is the figure, and the last change is part of its stated
// uncertainty.

enum class InductanceMethod {
    None,         // no turns: no inductance
    FilamentSum,  // every pair of turns summed
    GroupedSum,   // near pairs summed, far ones taken together in smooth runs
};

// "summed over every turn", "summed by turn groups"
const char* inductanceMethodName(InductanceMethod method);

struct InductanceFigure {
    double inductance_uH = 0;
    // Relative uncertainty of the figure against the coil as the filament model lays it
    // (round turns at the centres of the wire, one wire diameter apart): 0.0002 is 0.02 %.
    double uncertainty = 0;
    InductanceMethod method = InductanceMethod::None;
    // The grouped sum only: how often the near zone was doubled, and the last relative change.
    int refinements = 0;
    double last_change = 0;
};

// How closely the exact filament sum has been shown to agree with independent calculations of
// the same coils (Rosa's single-layer figures, Brooks' coil): the uncertainty of a summed figure.
inline constexpr double kFilamentSumUncertainty = 0.0002;

// Past this many pair geometries (see inductancePairEvaluations; some 5 ms of summing) the grouped
// sum is the quicker of the two, and it agrees with the exact one within about 1e-7, far inside
// either's uncertainty: summing a coil of 40 million pairs exactly took 0.4 to 1.3 s, its
// grouped sum 20 ms.
inline constexpr std::int64_t kMostExactPairs = 500'000;

// The figure for any coil: summed exactly up to most_exact_pairs pair geometries, by groups
// beyond.
InductanceFigure coilInductance(const WoundCoilGeometry& coil,
                                std::int64_t most_exact_pairs = kMostExactPairs);

// The grouped sum at one fineness of its near zone: `near_layers` layers either side of each
// layer and `near_turns` pitches along it are summed turn by turn, the rest by groups. Exposed so
// that tests can hold it against the exact sum, and the refinement against itself.
double groupedInductance_uH(const WoundCoilGeometry& coil, std::int32_t near_layers,
                            std::int32_t near_turns);

// Wheeler's multilayer formula claims about 1 % where the three terms of its denominator (six
// mean radii, nine lengths, ten depths) are of one size. Outside that range it drifts: this is
// the relative uncertainty that grows with how unequal the three terms are.
double wheelerUncertainty(const WoundCoilGeometry& coil);

// "±0.02 %", "±3 %": the uncertainty as shown beside a figure (UTF-8).
std::string uncertaintyText(double relative_uncertainty);

}  // namespace keldravost
