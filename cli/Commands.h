// The rows of the command table, one group per object as each source
// exports them, and the parameters more than one source reads.
#ifndef NETPREFS_CLI_COMMANDS_H
#define NETPREFS_CLI_COMMANDS_H

#include "Cli.h"

#include <vector>

namespace netprefs::cli {

// ---- the rows, by the source that runs them (made once, by commandTable()) ----

std::vector<Command> locationCommands(); // LocationCommands.cpp: location, appletalk
std::vector<Command> serviceCommands();  // ServiceCommands.cpp: service, dhcp
std::vector<Command> entityCommands();   // EntityCommands.cpp: entity
std::vector<Command> portCommands();     // PortCommands.cpp: port, modem-script
std::vector<Command> recipeCommands();   // RecipeCommands.cpp: dialup, pppoe
std::vector<Command> transferCommands(); // TransferCommands.cpp: export, import, convert
std::vector<Command> linkCommands();     // LinkCommands.cpp: traffic, connect, disconnect, status
std::vector<Command> applyCommands();    // ApplyCommands.cpp: apply, confirm
std::vector<Command> engineCommands();   // EngineCommands.cpp: engine
std::vector<Command> wifiCommands();     // WifiCommands.cpp: wifi

// ---- parameters shared between sources ----

inline constexpr Param kLocationParam{.kind = Param::Option,
                                      .shortName = "-l",
                                      .name = "--location",
                                      .help = "the location (ID, name or id:ID); default: the current one",
                                      .completion = Completion::Location,
                                      .placeholder = "L"};
inline constexpr Param kServiceParam{.kind = Param::Positional,
                                     .name = "S",
                                     .help = "a service of the location: its ID, its name or id:ID",
                                     .required = true,
                                     .completion = Completion::Service};
inline constexpr Param kPortParam{.kind = Param::Positional,
                                  .name = "PORT",
                                  .help = "a port of the machine: its device name or its name",
                                  .required = true,
                                  .completion = Completion::Port};
// location switch and apply
inline constexpr Param kTryParam{.kind = Param::Option,
                                 .name = "--try",
                                 .help = "apply on trial: unless confirmed (Enter, or netprefs confirm) within SECONDS, "
                                         "the previous location is put back",
                                 .placeholder = "SECONDS"};
// location switch's location (the try names it)
inline constexpr Param kSwitchLocationParam{.kind = Param::Positional,
                                            .name = "L",
                                            .help = "the location",
                                            .required = true,
                                            .completion = Completion::Location};
inline constexpr Param kNoReloadParam{
    .kind = Param::Flag,
    .name = "--no-reload",
    .help = "only write systemd-networkd's units; ask networkd nothing (at boot, before it starts)"};

} // namespace netprefs::cli

#endif
