// What a handler reads of its invocation: its parameters' values, and the
// word it leaves for the user once it has succeeded.
#include "Cli.h"

#include <algorithm>

namespace netprefs::cli {

// A param the command does not take is a fault of the handler; the user is
// told so instead of the program ending on an exception.
bool Invocation::takes(const Param &param) const {
    return command && std::any_of(command->params.begin(), command->params.end(),
                                  [&](const Param &own) { return std::string_view(own.name) == param.name; });
}

const std::vector<std::string> *Invocation::given(const Param &param) const {
    if (!takes(param))
        fail(kExitFailure, std::string("internal error: ") + (command ? command->object : "no command") + " " +
                               (command ? command->name : "") + " takes no " + param.name);
    auto found = values.find(param.name);
    return found == values.end() || found->second.empty() ? nullptr : &found->second;
}

bool Invocation::has(const Param &param) const { return given(param) != nullptr; }

const std::string &Invocation::one(const Param &param) const {
    const std::vector<std::string> *words = given(param);
    if (!words) fail(kExitUsage, std::string(param.name) + " is required");
    return words->front();
}

std::optional<std::string> Invocation::optional(const Param &param) const {
    const std::vector<std::string> *words = given(param);
    return words ? std::optional(words->front()) : std::nullopt;
}

const std::vector<std::string> &Invocation::all(const Param &param) const {
    static const std::vector<std::string> none;
    const std::vector<std::string> *words = given(param);
    return words ? *words : none;
}

namespace {

std::vector<std::string> gNotices, gNoticesEvenWithJson;

} // namespace

void noticeOnSuccess(std::string text, bool evenWithJson) {
    (evenWithJson ? gNoticesEvenWithJson : gNotices).push_back(std::move(text));
}
const std::vector<std::string> &pendingNotices(bool json) {
    if (json) return gNoticesEvenWithJson;
    gNotices.insert(gNotices.end(), gNoticesEvenWithJson.begin(), gNoticesEvenWithJson.end());
    gNoticesEvenWithJson.clear();
    return gNotices;
}

} // namespace netprefs::cli
