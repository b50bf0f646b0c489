// The module validator's checks, in the order they run, with what each holds the module to.
// `zelk-sim validate` runs them (validate.cpp), and its --help, --list, --only and --skip name
// them from here.
#pragma once

#include <string_view>

namespace zelk::sim {

struct ValidatorCheck {
    std::string_view name;
    std::string_view description; // one line
};

inline constexpr ValidatorCheck kValidatorChecks[] = {
    {"record", "the exports record's fields and layout"},
    {"instance", "getPlugin gives one instance behind one address; deleteMe releases it"},
    {"load-order", "onLoad registers the eight settings in order with their defaults, then "
                   "hooks the seven events in order, and registers no drawable"},
    {"unload", "onUnload removes every hook, in install order, and the drawing pass"},
    {"release", "after deleteMe the host holds nothing that leads into the instance"},
    {"visibility", "random event orders follow the visibility rules, never two registrations"},
    {"frames", "every frame of random play draws a well-formed panel, or nothing"},
    {"cycles", "N full cycles of load library, getPlugin, handles, onLoad, random play, "
               "onUnload, deleteMe, unload library, with nothing left behind"},
};

} // namespace zelk::sim
