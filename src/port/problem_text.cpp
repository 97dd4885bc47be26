/*
 * Cuts a one-line problem text down to its headline, or capitalises it for display.
 */
#include "port/problem_text.h"

#include <cctype>

namespace keldravost {

std::string_view problemHeadline(std::string_view problem) {
    // Without a ": " find gives npos, and substr keeps the whole text.
    std::string_view headline = problem.substr(0, problem.find(": "));
    while (!headline.empty() && (headline.back() == '.' || headline.back() == ' ')) {
        headline.remove_suffix(1);
    }
    return headline;
}

std::string problemSentence(std::string_view problem) {
    std::string sentence(problem);
    if (!sentence.empty()) {
        // toupper is undefined for a negative char, hence the cast to unsigned char first.
        sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
    }
    return sentence;
}

}  // namespace keldravost
