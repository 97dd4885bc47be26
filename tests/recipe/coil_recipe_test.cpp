/*
 * Checks the text form of a coil recipe from both sides: recipeText turns a CoilRecipe into lines
 * and parseRecipe turns lines back into one. Exact expected texts fix the layout, a round trip
 * shows that nothing is lost, and tables of bad input fix which line and field get the blame. The
 * last two tests cover neighbouring helpers, filling gaps from fallback entries and mapping motor
 * modes to names.
 */
#include "recipe/coil_recipe.h"

#include <gtest/gtest.h>

#include <string>

namespace keldravost {
namespace {

// The texts are picked for the format's edges: a comma in the name, trailing zeros in "1.000" that
// a number would lose, a blank line in the notes and a note line that itself contains " = ". Its
// own_wire stays unset, so no wire- line may appear.
CoilRecipe relayCoil() {
    CoilRecipe recipe;
    recipe.name = "Relay coil, 12 V";
    recipe.notes = "Red bobbin.\n\nVarnish after winding = yes";
    recipe.entry(Entry::CORE_DIA) = "0.25";
    recipe.entry(Entry::LENGTH) = "1.000";
    recipe.entry(Entry::WIRE_GAUGE) = "32";
    recipe.entry(Entry::WINDINGS) = "1760";
    recipe.entry(Entry::DELAY) = "3";
    recipe.motor_mode = 1;
    recipe.measured_resistance_ohms = 35.6;
    recipe.measured_inductance_uH = 1230;
    return recipe;
}

TEST(RecipeText, WritesEveryFieldOnALineOfItsOwn) {
    const RecipeText text = recipeText(relayCoil());
    ASSERT_TRUE(text.ok()) << text.problem.message;
    // The whole text is compared, so field order is fixed too. The notes are cut at each line
    // break: "Red bobbin.\n\nVarnish..." gives three note lines, the middle one a bare "note ="
    // without a trailing space.
    EXPECT_EQ(text.text,
              "# KELDRAVOST coil recipe: one 'field = value' a line, comments start with #.\n"
              "format = 1\n"
              "name = Relay coil, 12 V\n"
              "mode = hi-torque\n"
              "core = 0.25\n"
              "length = 1.000\n"
              "gauge = 32\n"
              "turns = 1760\n"
              "delay = 3\n"
              "measured-resistance-ohms = 35.6\n"
              "measured-inductance-uH = 1230\n"
              "note = Red bobbin.\n"
              "note =\n"
              "note = Varnish after winding = yes\n");
}

TEST(RecipeText, ReadsBackAsTheSameRecipe) {
    std::vector<CoilRecipe> recipes;
    recipes.push_back(relayCoil());
    recipes.push_back(CoilRecipe{});  // nothing but the format line and an empty name
    CoilRecipe typed_as_is;
    typed_as_is.name = "Spule für Gitarre # 3";  // UTF-8, and a hash that is no comment
    typed_as_is.entry(Entry::WIRE_GAUGE) = "032";
    typed_as_is.entry(Entry::WINDINGS) = "abc";  // not a number: checked only when used
    // Given but empty, which must stay different from an entry that was never set.
    typed_as_is.entry(Entry::DELAY) = "";
    typed_as_is.motor_mode = 0;
    // Becomes two empty note lines and then "last"; leading breaks must survive the trip.
    typed_as_is.notes = "\n\nlast";
    typed_as_is.measured_resistance_ohms = 0.1 + 0.2;  // needs all 17 digits
    typed_as_is.measured_inductance_uH = 1e-7;
    recipes.push_back(typed_as_is);
    CoilRecipe notes_only;
    // A trailing break needs a second, empty note line, or it would read back as plain "a".
    notes_only.notes = "a\n";
    recipes.push_back(notes_only);
    CoilRecipe own_wire = relayCoil();
    own_wire.own_wire = OwnWireTexts{"0.05 mm", "8.5 /m", "0.06mm", ""};
    recipes.push_back(own_wire);
    CoilRecipe own_wire_as_typed;
    own_wire_as_typed.own_wire.max_amps = "not checked until used";
    recipes.push_back(own_wire_as_typed);

    for (const CoilRecipe& recipe : recipes) {
        const RecipeText text = recipeText(recipe);
        ASSERT_TRUE(text.ok()) << text.problem.message;
        const RecipeParse parse = parseRecipe(text.text);
        // A failed read holds no recipe, so this has to stop the test before the dereference
        // below.
        ASSERT_TRUE(parse.recipe) << parse.problem.message << "\n" << text.text;
        EXPECT_EQ(*parse.recipe, recipe) << text.text;
    }
}

// Unset entries, mode and measured values write no line at all, while the name is written even
// when empty. The four wire texts come out exactly as typed.
TEST(RecipeText, WritesAnOwnWireAfterTheMeasuredValues) {
    CoilRecipe recipe;
    recipe.own_wire = OwnWireTexts{"0.002", "2593", "0.0024", "0.01"};
    const RecipeText text = recipeText(recipe);
    ASSERT_TRUE(text.ok()) << text.problem.message;
    EXPECT_EQ(text.text,
              "# KELDRAVOST coil recipe: one 'field = value' a line, comments start with #.\n"
              "format = 1\n"
              "name =\n"
              "wire-dia = 0.002\n"
              "wire-ohms = 2593\n"
              "wire-od = 0.0024\n"
              "wire-amps = 0.01\n");
}

TEST(ParseRecipe, TakesWhatPeopleWriteByHand) {
    // Mixes CRLF and LF endings, and puts a tab and spaces around a field and its value; none of
    // that may end up in the value, so " 30 \r" reads as "30". Blank lines and comments may come
    // before the format line.
    const RecipeParse parse = parseRecipe(
        "\r\n"
        "   # my coils\r\n"
        "format=1\r\n"
        "\tgauge   =  30 \r\n"
        "turns=1800\n"
        "note = one\n"
        "  # a comment between the notes\n"
        "note = two");  // no line break at the end
    ASSERT_TRUE(parse.recipe) << parse.problem.message;
    const CoilRecipe& recipe = *parse.recipe;
    EXPECT_EQ(recipe.entry(Entry::WIRE_GAUGE), "30");
    EXPECT_EQ(recipe.entry(Entry::WINDINGS), "1800");
    // Absent entries and an absent mode read as nullopt, but an absent name is simply empty.
    EXPECT_EQ(recipe.entry(Entry::CORE_DIA), std::nullopt);
    EXPECT_EQ(recipe.motor_mode, std::nullopt);
    EXPECT_EQ(recipe.notes, "one\ntwo");
    EXPECT_EQ(recipe.name, "");
}

// An empty measured value is accepted as absent, unlike an empty mode, which is refused. Exponents
// are read, so 2.5e3 gives 2500.
TEST(ParseRecipe, EmptyMeasuredValueMeansNotMeasured) {
    const RecipeParse parse =
        parseRecipe("format = 1\nmeasured-resistance-ohms =\nmeasured-inductance-uH = 2.5e3\n");
    ASSERT_TRUE(parse.recipe) << parse.problem.message;
    EXPECT_EQ(parse.recipe->measured_resistance_ohms, std::nullopt);
    EXPECT_EQ(parse.recipe->measured_inductance_uH, 2500.0);
}

TEST(ParseRecipe, NamesTheLineAndTheFieldOfWhatIsWrong) {
    // Lines count from 1, blank ones included; 0 means the text as a whole lacks its format line.
    // The field is empty when the line has no '=' or is refused for its characters, even if it
    // starts with "name =".
    struct Case {
        const char* text;
        int line;
        const char* field;
        const char* message_part;
    };
    const Case cases[] = {
        {"", 0, "", "no 'format = 1'"},
        {"# only a comment\n\n", 0, "", "no 'format = 1'"},
        {"gauge = 32\nformat = 1\n", 1, "gauge", "starts with 'format = 1'"},
        {"format = 2\n", 1, "format", "'2' is not one this program reads"},
        {"format = 1\nformat = 1\n", 2, "format", "given twice (first on line 1)"},
        {"format = 1\n\ngauge = 32\ngauge = 30\n", 4, "gauge", "given twice (first on line 3)"},
        {"format = 1\nname = a\nname = b\n", 3, "name", "given twice"},
        {"format = 1\ngauge 32\n", 2, "", "expected 'field = value', found 'gauge 32'"},
        {"format = 1\ncolour = red\n", 2, "colour", "unknown field"},
        {"format = 1\nCore = 0.25\n", 2, "Core", "unknown field"},  // fields are lower case
        {"format = 1\nmode = Wave\n", 2, "mode", "'Wave' is not a motor mode"},
        {"format = 1\nmode =\n", 2, "mode", "is not a motor mode"},
        {"format = 1\nmeasured-resistance-ohms = 0\n", 2, "measured-resistance-ohms",
         "'0' is not a number above 0"},
        {"format = 1\nmeasured-resistance-ohms = -3\n", 2, "measured-resistance-ohms",
         "not a number above 0"},
        {"format = 1\nmeasured-inductance-uH = 12 mH\n", 2, "measured-inductance-uH",
         "'12 mH' is not a number"},
        {"format = 1\nmeasured-inductance-uH = inf\n", 2, "measured-inductance-uH",
         "not a number above 0"},
        {"format = 1\nmeasured-inductance-uH = nan\n", 2, "measured-inductance-uH",
         "not a number above 0"},
        {"format = 1\nmeasured-inductance-uH = 1e999\n", 2, "measured-inductance-uH",
         "not a number above 0"},
        {"format = 1\nname = a\x01z\n", 2, "", "control character"},
        {"format = 1\nname = a\rz\n", 2, "", "line break"},
        {"format = 1\nname = \xff\n", 2, "", "not UTF-8"},
        {"format = 1\nname = \xc3\n", 2, "", "not UTF-8"},          // cut short
        {"format = 1\nname = \xc0\xaf\n", 2, "", "not UTF-8"},      // overlong '/'
        {"format = 1\nname = \xed\xa0\x80\n", 2, "", "not UTF-8"},  // a lone surrogate
        {"format = 1\nnote = ok\nnote = \x7f\n", 3, "", "control character"},
    };
    for (const Case& c : cases) {
        const RecipeParse parse = parseRecipe(c.text);
        // EXPECT rather than ASSERT, so one failing case does not hide the rest.
        EXPECT_FALSE(parse.recipe) << c.text;
        EXPECT_EQ(parse.problem.line, c.line) << c.text;
        EXPECT_EQ(parse.problem.field, c.field) << c.text;
        EXPECT_NE(parse.problem.message.find(c.message_part), std::string::npos)
            << c.text << " -> " << parse.problem.message;
    }
}

// The writer refuses values that would not read back, and names the field as the file spells it:
// "note" for notes, "length" for Entry::LENGTH.
TEST(RecipeText, RefusesWhatTheFormatCannotHold) {
    struct Case {
        const char* what;
        CoilRecipe recipe;
        const char* field;
    };
    CoilRecipe name_with_break;
    name_with_break.name = "two\nlines";
    CoilRecipe entry_with_control;
    // The explicit length keeps the NUL; built from the bare literal, the string would end at "1"
    // and be a valid entry.
    entry_with_control.entry(Entry::LENGTH) = std::string("1\0", 2);
    CoilRecipe carriage_return_in_notes;
    carriage_return_in_notes.notes = "windows\r\nline";
    CoilRecipe negative_measure;
    negative_measure.measured_inductance_uH = -5;
    const Case cases[] = {
        {"line break in the name", name_with_break, "name"},
        {"NUL in an entry", entry_with_control, "length"},
        {"carriage return in the notes", carriage_return_in_notes, "note"},
        {"negative measured value", negative_measure, "measured-inductance-uH"},
    };
    for (const Case& c : cases) {
        const RecipeText text = recipeText(c.recipe);
        EXPECT_FALSE(text.ok()) << c.what;
        EXPECT_EQ(text.problem.field, c.field) << c.what;
        // A refusal leaves no partial text behind.
        EXPECT_EQ(text.text, "") << c.what;
    }
}

TEST(EntriesOver, TheRecipeGivesWhatItHasAndTheFallbackTheRest) {
    CoilRecipe recipe;
    recipe.entry(Entry::WIRE_GAUGE) = "28";
    recipe.entry(Entry::DELAY) = "";  // given, though empty: it wins
    // The expected core, length and turns below are these defaults, so changing a default changes
    // this test.
    const CoilEntries fallback = defaultEntries();
    const CoilEntries entries = entriesOver(recipe, fallback);
    EXPECT_EQ(entries[Entry::CORE_DIA], "0.25");
    EXPECT_EQ(entries[Entry::LENGTH], "1.000");
    EXPECT_EQ(entries[Entry::WIRE_GAUGE], "28");
    EXPECT_EQ(entries[Entry::WINDINGS], "1760");
    EXPECT_EQ(entries[Entry::DELAY], "");
}

TEST(MotorModeNames, ReadBackAsTheirMode) {
    for (std::int16_t mode : {std::int16_t{0}, std::int16_t{1}}) {
        EXPECT_EQ(motorModeFromName(motorModeName(mode)), mode);
    }
    // Names must match exactly: the written form is "hi-torque", with its hyphen.
    EXPECT_EQ(motorModeFromName("hitorque"), std::nullopt);
}

}  // namespace
}  // namespace keldravost
