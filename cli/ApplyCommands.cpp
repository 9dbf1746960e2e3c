// apply and confirm: their rows of the command table. What they do, and
// location switch --try, is in Apply.cpp.
#include "Commands.h"

namespace netprefs::cli {

std::vector<Command> applyCommands() {
    return {
        // clang-format off
        {.object = "apply", .name = "",
         .summary = "configure the machine with the current location as saved (after an edit by another program, "
                    "or at boot), without changing the preferences",
         .params = {kNoReloadParam, kTryParam}, .run = applyCurrent, .bracket = Bracket::Read,
         .notesNotApplied = true},
        {.object = "confirm", .name = "", .summary = "keep what a pending --try applied; it is put back otherwise",
         .run = confirmTry, .bracket = Bracket::None, .applying = Applying::Confirms},
        // clang-format on
    };
}

} // namespace netprefs::cli
