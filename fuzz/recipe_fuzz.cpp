// Coil recipes as any file could hold them. A text either is refused with a problem that names
// its line (within the text) and says what is wrong, or reads as a recipe that is written back
// and reads again as the very same recipe: what the window saves, it opens unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "recipe/coil_recipe.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "recipe fault: %s\n---\n%.*s\n---\n", what, static_cast<int>(text.size()),
                 text.data());
    std::abort();
}

int lineCount(std::string_view text) {
    int lines = 1;
    for (char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace keldravost;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const RecipeParse parse = parseRecipe(text);
    if (!parse.recipe) {
        if (parse.problem.message.empty()) {
            fail("refused without a reason", text);
        }
        if (parse.problem.line < 0 || parse.problem.line > lineCount(text)) {
            fail("refused naming a line the text does not have", text);
        }
        return 0;
    }
    const RecipeText written = recipeText(*parse.recipe);
    if (!written.ok()) {
        fail("a recipe that was read cannot be written", text);
    }
    const RecipeParse again = parseRecipe(written.text);
    if (!again.recipe) {
        fail("a written recipe does not read back", written.text);
    }
    if (!(*again.recipe == *parse.recipe)) {
        fail("a written recipe reads back different", written.text);
    }
    return 0;
}
