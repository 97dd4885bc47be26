/*
 * Checks the working out of a coil both ways: forwards, from a bobbin, a wire and a number of
 * layers to turns, resistance and inductance, and backwards, from a wanted figure to the nearest
 * whole number of layers. The forward direction is first held against the ordinary calculation.
 * The tests of the backward direction then take several of their targets from the forward one, so
 * the expected layer counts follow from the code's own figures. An answer carries either a problem
 * text and no coil, or a best coil with its neighbours and, when the target cannot be met, the
 * limit that stopped it. The tests assert that an optional result is there before they dereference
 * it.
 */
#include "calculator/target_design.h"
#include "support/entries_with.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace keldravost {
namespace {

// The saved defaults' bobbin: core 0.25, one inch between the flanges, delay 3.
Bobbin defaultBobbin(std::optional<double> max_diameter_in = std::nullopt) {
    // Without a diameter the bobbin has no flange limit: the solver is then bounded only by one
    // layer below and the layer count above, and a Fill target is refused.
    return Bobbin{defaultEntries(), max_diameter_in};
}

// Uses the same bobbin and gauge as the solver's first table below, so a target built from this
// value must lead back to the same number of layers.
double resistanceOf(std::int32_t layers) {
    return designedCoil(defaultBobbin(), tableWire(32), layers).resistance_ohms;
}

// In microhenries, the unit a TargetKind::Microhenries target is given in, so the value can be
// passed on without conversion.
double inductanceOf(std::int32_t layers) {
    return designedCoil(defaultBobbin(), tableWire(32), layers).inductance.inductance_uH;
}

TEST(DesignedCoil, ATableWiresCoilIsTheCalculationsOwn) {
    // 20 layers of gauge 32 are the saved defaults' 1760 turns: every figure as CALCULATE gives.
    const DesignedCoil coil = designedCoil(defaultBobbin(), tableWire(32), 20);
    // The figures taken from this calculation are compared with EXPECT_EQ, not a tolerance: a
    // table wire must give the very same doubles, so a second formula that differs only in
    // rounding fails here.
    const CoilCalculation calc = calculateCoil(defaultEntries());
    EXPECT_EQ(coil.turns, 1760);
    // One inch over 0.01136 is 88.03, so 88 turns to a layer, and 20 layers of 88 make the 1760
    // above.
    EXPECT_EQ(coil.turns_per_layer, 88);
    EXPECT_EQ(coil.resistance_ohms, calc.resistance_ohms);
    // 35.2 ohm at 0.53 A is 18.656 V, shown to one decimal. Comparing the optional itself also
    // fails when no limit was worked out.
    EXPECT_EQ(coil.max_volts, 18.7);
    EXPECT_EQ(coil.inductance.inductance_uH, calc.estimates.inductance_uH);
    EXPECT_EQ(coil.targets.TOTAL_WINDINGS, calc.targets.TOTAL_WINDINGS);
    EXPECT_EQ(coil.targets.MAX_SLIDESTEPS, calc.targets.MAX_SLIDESTEPS);
    ASSERT_TRUE(coil.entries);
    EXPECT_EQ((*coil.entries)[Entry::WINDINGS], "1760");
    EXPECT_EQ((*coil.entries)[Entry::WIRE_GAUGE], "32");
    // Each layer adds two wire diameters to the core: 0.25 + 0.4544 = 0.7044 in.
    EXPECT_NEAR(coil.finished_diameter_in, 0.25 + 2 * 20 * 0.01136, 1e-6);
    // fits is an optional, so this holds that it has no value: with no flange diameter there is
    // nothing to fit within. It does not say that the coil is too large.
    EXPECT_FALSE(coil.fits);
}

TEST(SolveForTarget, FindsTheNearestWholeLayerCount) {
    // Neighbouring layer counts give the midpoints where the answer must switch: a hair below (r20
    // + r21) / 2 still belongs to 20 layers, a hair above it to 21.
    const double r20 = resistanceOf(20);
    const double r21 = resistanceOf(21);
    const double l20 = inductanceOf(20);
    const double l21 = inductanceOf(21);
    const double r1 = resistanceOf(1);
    const double l1 = inductanceOf(1);
    struct Case {
        const char* what;
        DesignTarget target;
        std::int32_t layers;
        // Nearer no layer at all than one: one layer is the nearest there is, but overshoots by
        // more than the target itself (+15,986 % was shown as a plain "nearest").
        bool out_of_reach = false;
    };
    for (const Case& c : {
             // The cases at 0.49 and 0.51 of one layer straddle the edge of reach. At 0.49 the
             // target is 0.49 of a layer's figure from nothing but 0.51 from one layer, so it is
             // out of reach; at 0.51 it is the other way round. Both still answer with one layer,
             // and only the flag tells them apart.
             Case{"resistance met exactly", {TargetKind::Ohms, r20}, 20},
             Case{"just below halfway", {TargetKind::Ohms, (r20 + r21) / 2 - 0.01}, 20},
             Case{"just above halfway", {TargetKind::Ohms, (r20 + r21) / 2 + 0.01}, 21},
             Case{"far below one layer", {TargetKind::Ohms, 0.01}, 1, true},
             Case{"nearer no layer than one", {TargetKind::Ohms, r1 * 0.49}, 1, true},
             Case{"nearer one layer than none", {TargetKind::Ohms, r1 * 0.51}, 1},
             Case{"an inductance nearer no layer", {TargetKind::Microhenries, l1 * 0.49}, 1, true},
             Case{"an inductance nearer one layer", {TargetKind::Microhenries, l1 * 0.51}, 1},
             Case{"inductance met exactly", {TargetKind::Microhenries, l20}, 20},
             Case{"inductance just above halfway",
                  {TargetKind::Microhenries, (l20 + l21) / 2 + 1},
                  21},
             // 93, 94 and 95 layers: 964.5, 997.1 and 1030.5 mH, as calc shows them.
             Case{"a large inductance", {TargetKind::Microhenries, 1e6}, 94},
             // 330, 331 and 332 layers: 4974.7, 5004.0 and 5033.4 ohms.
             Case{"a 5 kilohm pickup", {TargetKind::Ohms, 5000}, 331},
         }) {
        const DesignAnswer answer = solveForTarget(defaultBobbin(), tableWire(32), c.target);
        ASSERT_TRUE(answer.problem.empty()) << c.what << ": " << answer.problem;
        ASSERT_TRUE(answer.best) << c.what;
        EXPECT_EQ(answer.out_of_reach, c.out_of_reach) << c.what;
        // This bobbin has no flanges and no target here is beyond the largest layer count, so one
        // layer is the only limit these cases can meet.
        EXPECT_EQ(answer.limit == DesignAnswer::Limit::OneLayer, c.out_of_reach) << c.what;
        // The advice text goes with being out of reach: a target that is met must leave it empty.
        EXPECT_EQ(answer.reach_text.empty(), !c.out_of_reach) << c.what;
        EXPECT_EQ(answer.best->layers, c.layers) << c.what;
        // The neighbours either side, so the operator sees the step.
        ASSERT_TRUE(answer.more) << c.what;
        EXPECT_EQ(answer.more->layers, c.layers + 1) << c.what;
        // One layer has no smaller neighbour, because no layers at all is not a coil; from two
        // layers up there must be one.
        EXPECT_EQ(answer.fewer.has_value(), c.layers > 1) << c.what;
        if (answer.fewer) {
            EXPECT_EQ(answer.fewer->layers, c.layers - 1) << c.what;
        }
    }
}

TEST(SolveForTarget, TheNearestIsNeverBeatenByANeighbour) {
    // Whatever the target, neither neighbour comes closer than the answer.
    for (double ohms : {3.0, 47.0, 470.0, 4700.0}) {
        const DesignAnswer answer =
            solveForTarget(defaultBobbin(), tableWire(40), {TargetKind::Ohms, ohms});
        ASSERT_TRUE(answer.best);
        const double off = std::fabs(answer.best->resistance_ohms - ohms);
        // The list holds copies of both optionals. Either may be empty, as fewer is when the
        // answer is a single layer, so each is tested before use.
        for (const auto& neighbour : {answer.fewer, answer.more}) {
            if (neighbour) {
                // Greater or equal, since a target exactly halfway between two layer counts leaves
                // a neighbour just as close as the answer.
                EXPECT_GE(std::fabs(neighbour->resistance_ohms - ohms), off) << ohms;
            }
        }
    }
    for (double microhenries : {50.0, 5000.0, 500000.0}) {
        const DesignAnswer answer = solveForTarget(defaultBobbin(), tableWire(36),
                                                   {TargetKind::Microhenries, microhenries});
        ASSERT_TRUE(answer.best);
        const double off = std::fabs(answer.best->inductance.inductance_uH - microhenries);
        for (const auto& neighbour : {answer.fewer, answer.more}) {
            if (neighbour) {
                EXPECT_GE(std::fabs(neighbour->inductance.inductance_uH - microhenries), off)
                    << microhenries;
            }
        }
    }
}

TEST(SolveForTarget, FlangesLimitTheCoilAndFillingTakesWhatFits) {
    // Flanges of 0.5 inch leave room for 11 layers of gauge 32: (0.5 - 0.25) / (2 x 0.01136).
    const Bobbin flanged = defaultBobbin(0.5);
    struct Case {
        const char* what;
        DesignTarget target;
        bool out_of_reach;
    };
    // The 0 beside Fill is not a figure to come near to: the answer is the fullest coil that fits,
    // and it counts as reached. The other two stop at the same 11 layers but fall short of their
    // targets.
    for (const Case& c : {Case{"out of reach", {TargetKind::Ohms, 1e6}, true},
                          Case{"inductance out of reach", {TargetKind::Microhenries, 1e9}, true},
                          Case{"fill", {TargetKind::Fill, 0}, false}}) {
        const DesignAnswer answer = solveForTarget(flanged, tableWire(32), c.target);
        ASSERT_TRUE(answer.best) << c.what << ": " << answer.problem;
        EXPECT_EQ(answer.out_of_reach, c.out_of_reach) << c.what;
        EXPECT_EQ(answer.best->layers, 11) << c.what;
        // Compared with true rather than tested for truth, because an optional holding false would
        // pass a plain truth test.
        EXPECT_EQ(answer.best->fits, true) << c.what;
        // The next layer up is given even though it does not fit, so that the step beyond the
        // flanges can be shown.
        ASSERT_TRUE(answer.more) << c.what;
        EXPECT_EQ(answer.more->fits, false) << c.what;
        EXPECT_LE(answer.best->finished_diameter_in, 0.5) << c.what;
        EXPECT_GT(answer.more->finished_diameter_in, 0.5) << c.what;
        // Filling also ends at the flanges, but there they are the aim and not an obstacle, so no
        // such limit is reported.
        EXPECT_EQ(answer.limit == DesignAnswer::Limit::Flanges, c.out_of_reach) << c.what;
    }
}

// What stops a target out of reach is said for what it is, with what would reach it: the
// flanges, the most layers the layer count holds (32767, not "the most that fits"), or one
// layer already beyond the target.
TEST(SolveForTarget, SaysWhatStopsATargetOutOfReachAndWhatWouldReachIt) {
    const struct {
        const char* what;
        Bobbin bobbin;
        DesignTarget target;
        DesignAnswer::Limit limit;
        std::int32_t layers;
        const char* says;
    } cases[] = {
        {"flanges",
         defaultBobbin(0.5),
         {TargetKind::Ohms, 1e6},
         DesignAnswer::Limit::Flanges,
         11,
         "the most that fits between the flanges gives 15.1 ohm; a finer wire (a higher gauge), "
         "a longer winding length or larger flanges would reach it"},
        {"layer count",
         defaultBobbin(),
         {TargetKind::Ohms, 1e9},
         DesignAnswer::Limit::LayerCount,
         32767,
         "the most layers the layer count holds (32767) give 46141304.0 ohm; a finer wire"},
        {"one layer",
         defaultBobbin(),
         {TargetKind::Microhenries, 1},
         DesignAnswer::Limit::OneLayer,
         1,
         // 88 turns on a quarter inch: Wheeler gives 11.8 uH for one layer.
         "even one layer gives 11.6 \u00b5H; a thicker wire (a lower gauge), a shorter winding "
         "length or a smaller core would reach it"},
    };
    for (const auto& c : cases) {
        const DesignAnswer answer = solveForTarget(c.bobbin, tableWire(32), c.target);
        ASSERT_TRUE(answer.best) << c.what << ": " << answer.problem;
        EXPECT_TRUE(answer.out_of_reach) << c.what;
        EXPECT_EQ(answer.limit, c.limit) << c.what;
        EXPECT_EQ(answer.best->layers, c.layers) << c.what;
        // Matched as a part of the text, so a case may give just its beginning, as the layer count
        // one does.
        EXPECT_THAT(answer.reach_text, ::testing::HasSubstr(c.says)) << c.what;
    }
}

TEST(SolveForTarget, SaysWhyNoCoilCanBeWound) {
    struct Case {
        const char* what;
        Bobbin bobbin;
        DesignTarget target;
        const char* problem;
    };
    // Each case fails for a reason of its own. One layer of gauge 32 on the core needs 0.25 + 2 x
    // 0.01136 = 0.27272 in, shown as 0.273. A length of 0.005 in is under half the wire, 0.00568
    // in, so the turns per layer would round to none.
    for (const Case& c : {
             Case{"flanges too close to the core",
                  defaultBobbin(0.26),
                  {TargetKind::Ohms, 10},
                  "No layer fits within the flanges: the core and one layer of gauge 32 need "
                  "0.273 in, more than 0.260 in"},
             Case{"winding length shorter than half the wire",
                  Bobbin{entriesWith({{Entry::LENGTH, "0.005"}, {Entry::WINDINGS, "0"}}),
                         std::nullopt},
                  {TargetKind::Ohms, 10},
                  "ILLEGAL WINDING LENGTH: Winding length is shorter than half a wire diameter, "
                  "so no turn fits: enter a longer winding length, in inches"},
             Case{"core not a number",
                  Bobbin{entriesWith({{Entry::CORE_DIA, "a quarter"},
                                      {Entry::LENGTH, "1"},
                                      {Entry::WINDINGS, "0"}}),
                         std::nullopt},
                  {TargetKind::Ohms, 10},
                  "ILLEGAL CORE DIAMETER: Core diameter must be a number, in inches"},
             Case{"fill without a diameter",
                  defaultBobbin(),
                  {TargetKind::Fill, 0},
                  "Filling the bobbin needs the diameter to fill it to"},
         }) {
        const DesignAnswer answer = solveForTarget(c.bobbin, tableWire(32), c.target);
        // The whole text is compared, so rewording a message means changing it here too.
        EXPECT_EQ(answer.problem, c.problem) << c.what;
        EXPECT_FALSE(answer.best) << c.what;
    }
}

TEST(SolveForTarget, AnOwnWireIsLaidAtItsInsulatedDiameter) {
    // A fine pickup wire: 0.002 inch bare, 0.0024 over the insulation, 2593 ohm per 1000 ft.
    const OwnWireRead read = readOwnWire({"0.002", "2593", "0.0024", ""},
                                         {"--wire-dia", "--wire-ohms", "--wire-od", "--wire-amps"});
    ASSERT_TRUE(read.wire) << read.problem;
    const DesignAnswer answer =
        solveForTarget(defaultBobbin(), *read.wire, {TargetKind::Ohms, 5000});
    ASSERT_TRUE(answer.best) << answer.problem;
    const DesignedCoil& coil = *answer.best;
    EXPECT_EQ(coil.turns_per_layer, 417);  // 1 / 0.0024, rounded
    double feet = 0;
    // Adds up the wire independently of the code under test. The first layer's turns are taken at
    // the core diameter itself, each later layer's at two insulated diameters more: 0.25, 0.2548,
    // 0.2596 in and so on. Dividing by 12 turns inches into feet.
    for (int layer = 1; layer <= coil.layers; ++layer) {
        feet += (0.25 + (layer - 1) * 2 * 0.0024) * 3.14159265358979 * 417 / 12;
    }
    // The tolerance grows with the length, since it only has to allow for the rounding of a long
    // sum.
    EXPECT_NEAR(coil.wire_feet, feet, feet * 1e-12);
    EXPECT_NEAR(coil.resistance_ohms, feet * 2.593, 1e-9 * feet);
    ASSERT_TRUE(answer.fewer && answer.more);
    EXPECT_LE(std::fabs(coil.resistance_ohms - 5000),
              std::fabs(answer.more->resistance_ohms - 5000));
    EXPECT_LE(std::fabs(coil.resistance_ohms - 5000),
              std::fabs(answer.fewer->resistance_ohms - 5000));
    EXPECT_FALSE(coil.max_volts);  // no current given
    EXPECT_FALSE(coil.entries);    // the entries cannot hold an own wire
    // The carriage moves about the insulated diameter a turn: 0.0024 x 1536 = 3.7, so 4 steps.
    EXPECT_EQ(coil.targets.SLIDESTEPS_PER_WIND, 4);
    // Four carriage steps shared over the 48 winder steps of a revolution: 48 / 4 = 12.
    EXPECT_EQ(coil.targets.STEP_RATIO, 12);
}

// An own wire with a gauge's very figures gets the gauge's voltage limit: worked from the
// resistance as shown (35.2 ohm, not 35.223), as the calculation works it.
TEST(DesignedCoil, AnOwnWiresVoltageLimitIsWorkedAsAGaugesIs) {
    // The 10 A row tells the two ways of working apart: the shown 35.2 ohm gives 352.0 V, where
    // 35.223 would give 352.2. At 0.001 A the product is 0.0352 V, which rounds to 0.0.
    const struct {
        const char* amps;
        double volts;
    } cases[] = {{"0.53", 18.7}, {"1", 35.2}, {"10", 352.0}, {"0.001", 0.0}};
    for (const auto& c : cases) {
        // With the insulated diameter left empty the wire is laid at its bare 0.01136 in, which
        // gives the same 88 turns to a layer as gauge 32.
        const OwnWireRead read =
            readOwnWire({"0.01136", "164.1", "", c.amps},
                        {"--wire-dia", "--wire-ohms", "--wire-od", "--wire-amps"});
        ASSERT_TRUE(read.wire) << read.problem;
        const DesignedCoil own = designedCoil(defaultBobbin(), *read.wire, 20);
        // Stops here if the coil itself differs, since the expected voltages hold only for this
        // resistance.
        ASSERT_NEAR(own.resistance_ohms, 35.223, 0.001);
        // A limit that rounds to 0.0 is still a limit and must be present; it is empty only when
        // no current was given.
        ASSERT_TRUE(own.max_volts);
        EXPECT_DOUBLE_EQ(*own.max_volts, c.volts) << c.amps;
    }
    const DesignedCoil table = designedCoil(defaultBobbin(), tableWire(32), 20);
    EXPECT_EQ(table.max_volts, 18.7);
}

TEST(SolveOverGauges, AnswersForEveryGaugeOfTheTable) {
    // The answers run from the thickest wire to the finest, which the checks on the first and last
    // of them rely on.
    const std::vector<GaugeAnswer> answers =
        solveOverGauges(defaultBobbin(1.5), {TargetKind::Ohms, 500});
    ASSERT_EQ(answers.size(), 21U);
    int reaching = 0;
    for (const GaugeAnswer& gauge : answers) {
        // A gauge that cannot reach the target still brings its nearest coil, so a missing one is
        // a failure for any gauge.
        ASSERT_TRUE(gauge.answer.best) << gauge.gauge << ": " << gauge.answer.problem;
        // Unlike solveForTarget, this gives one coil for each gauge and leaves both neighbours
        // empty.
        EXPECT_FALSE(gauge.answer.fewer);
        EXPECT_FALSE(gauge.answer.more);
        if (!gauge.answer.out_of_reach) {
            ++reaching;
            EXPECT_TRUE(*gauge.answer.best->fits) << gauge.gauge;
        }
    }
    // The thick gauges cannot make 500 ohms within 1.5 inch flanges, the fine ones can.
    EXPECT_TRUE(answers.front().answer.out_of_reach);
    EXPECT_FALSE(answers.back().answer.out_of_reach);
    // Loose bounds on purpose: they hold that the table splits into gauges that reach the target
    // and gauges that do not, without fixing where.
    EXPECT_GT(reaching, 5);
    EXPECT_LT(reaching, 21);
}

}  // namespace
}  // namespace keldravost
