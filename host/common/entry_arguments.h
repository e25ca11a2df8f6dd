#pragma once

#include <type_traits>
#include <vector>

namespace ostrel::host {

// What a host hands the application as its entry arguments: everything on the command line
// after the program name, in order, each item converted by `convert` (to UTF-8 text). An
// item that does not convert keeps its place as whatever `convert` gives for it (an empty
// text), so no argument ever shifts into another's position.
template <typename Item, typename Convert>
auto argumentsAfterProgramName(int count, const Item* items, Convert&& convert) {
    std::vector<std::invoke_result_t<Convert&, const Item&>> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(convert(items[i]));
    return arguments;
}

}  // namespace ostrel::host
