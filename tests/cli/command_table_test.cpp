// The command table as the program reads it, and what a handler reads of an
// invocation: a value asked for wrongly is a failure with an exit status,
// never an exception that ends the program.
#include "cli/Cli.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace cli = netprefs::cli;

namespace {

// Returns the address of the table's own entry, not of a copy, so a result is good for as long as
// the table is; nullptr when no entry has both words, which are matched whole.
const cli::Command *FindCommand(std::string_view object, std::string_view name)
{
    for (const cli::Command &command : cli::commandTable())
        if (command.object == object && command.name == name) return &command;
    return nullptr;
}

const cli::Param *FindParam(const cli::Command &command, std::string_view name)
{
    for (const cli::Param &param : command.params)
        if (param.name == name) return &param;
    return nullptr;
}

} // namespace

// The values are kept by name: two params of one name would share them, and
// an option without a placeholder would be documented as taking VALUE.
TEST(CommandTable, GivesEachParamOfACommandItsOwnNameAndEachOptionItsPlaceholder)
{
    std::set<std::string> objects;
    for (const cli::Object &object : cli::objectTable()) objects.insert(object.name);
    for (const cli::Command &command : cli::commandTable()) {
        const std::string what = std::string(command.object) + " " + command.name;
        EXPECT_TRUE(objects.count(command.object)) << what << ": no such object";
        std::set<std::string> names;
        for (const cli::Param &param : command.params) {
            // insert reports false in second for a name already in the set. This stands before the
            // skip below, so positional names are held to it too.
            EXPECT_TRUE(names.insert(param.name).second) << what << ": " << param.name << " twice";
            if (param.kind == cli::Param::Positional) continue;
            EXPECT_TRUE(std::string_view(param.name).starts_with("--")) << what << ": " << param.name;
            if (param.kind == cli::Param::Option) {
                EXPECT_NE(param.placeholder, nullptr) << what << ": " << param.name;
            }
        }
    }
    // An object may have no default command (null) and is then skipped; one it does have must be
    // found under the same object.
    for (const cli::Object &object : cli::objectTable())
        if (object.defaultCommand) {
            EXPECT_NE(FindCommand(object.name, object.defaultCommand), nullptr)
                << object.name << ": its default command " << object.defaultCommand << " is not in the table";
        }
}

TEST(CommandTable, NamesEachGlobalOptionsFieldOnce)
{
    for (const cli::GlobalOption &option : cli::globalOptions()) {
        // Compares two booleans, so it fails both when neither pointer is set (true, true) and
        // when both are (false, false).
        EXPECT_NE(option.flag == nullptr, option.value == nullptr) << option.name << ": a flag or a value, one of them";
        EXPECT_EQ(option.placeholder != nullptr, option.value != nullptr) << option.name;
    }
}

TEST(Invocation, FailsWithAnExitStatusWhereAValueIsAskedForWrongly)
{
    const cli::Command *rename = FindCommand("location", "rename");
    ASSERT_NE(rename, nullptr);
    const cli::Param *location = FindParam(*rename, "L");
    const cli::Param *name = FindParam(*rename, "NAME");
    ASSERT_TRUE(location && name);
    const cli::Param unknown{.kind = cli::Param::Option, .name = "--lokation", .help = "misspelt"};

    cli::Invocation invocation;
    invocation.command = rename;
    // Only L gets a value; NAME stays out so that the lookups below meet a param the command takes
    // but was not given.
    invocation.values[location->name] = {"Home"};

    EXPECT_EQ(invocation.one(*location), "Home");
    EXPECT_TRUE(invocation.has(*location));
    EXPECT_FALSE(invocation.has(*name));
    EXPECT_EQ(invocation.optional(*name), std::nullopt);
    EXPECT_TRUE(invocation.all(*name).empty());

    struct Case {
        const char *desc;
        const cli::Invocation &invocation;
        const cli::Param &param;
        int exitCode;
    };
    const cli::Invocation noCommand;
    // Leaving out an argument is the user's mistake and gives the usage status; a param the
    // command does not take, or no command at all, is the program's own and gives the failure
    // status.
    const Case cases[] = {
        {"a param the command does not take", invocation, unknown, cli::kExitFailure},
        {"a param of the command, not given", invocation, *name, cli::kExitUsage},
        {"an invocation without a command", noCommand, *location, cli::kExitFailure},
    };
    for (const Case &c : cases) {
        try {
            (void) c.invocation.one(c.param);
            ADD_FAILURE() << c.desc << ": no failure";
        } catch (const cli::Failure &failure) {
            EXPECT_EQ(failure.exitCode, c.exitCode) << c.desc;
            EXPECT_NE(failure.message.find(c.param.name), std::string::npos) << c.desc << ": " << failure.message;
        } catch (...) {
            // Caught here so that a wrong exception type fails its row and the other rows still
            // run.
            ADD_FAILURE() << c.desc << ": an exception other than a Failure";
        }
    }
    // has and all could answer false or an empty list, as they do for NAME, yet must throw for a
    // param unknown to the command, so that a misspelt name does not pass for one not given.
    EXPECT_THROW((void) invocation.has(unknown), cli::Failure);
    EXPECT_THROW((void) invocation.all(unknown), cli::Failure);
}
