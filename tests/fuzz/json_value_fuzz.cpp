// The command line's JSON values (KEY:=JSON, --from and import files): any
// text is either refused with a usage failure, never a crash, an exception of
// another kind or unbounded recursion, or becomes a property-list value that
// the XML writer can write and that comes back as itself through its JSON
// form, as export then import gives it.
#include "cli/Cli.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using netprefs::CFRef;
namespace cli = netprefs::cli;

[[noreturn]] void Fail(const char *what, const std::string &detail = {})
{
    std::fprintf(stderr, "json_value_fuzz: %s %s\n", what, detail.c_str());
    std::abort();
}

// The value of a document, or null when it is refused (as a usage error).
CFRef<CFTypeRef> Convert(const std::string &text)
{
    try {
        cli::Json document = cli::parseJson(text, "fuzz");
        if (document.is_null()) return {};
        return cli::fromJson(document, "fuzz");
    } catch (const cli::Failure &failure) {
        if (failure.exitCode != cli::kExitUsage) Fail("a refusal is not a usage error:", failure.message);
        return {};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    CFRef<CFTypeRef> value = Convert(text);
    if (!value) return 0;

    CFRef<CFDataRef> xml(CFPropertyListCreateXMLData(nullptr, value.get()));
    if (!xml) Fail("a value taken from JSON cannot be written as XML");

    cli::Json exported = cli::toJson(value.get(), cli::ShownPasswords::Raw);
    CFRef<CFTypeRef> imported;
    try {
        imported = cli::fromJson(exported, "again");
    } catch (const cli::Failure &failure) {
        Fail("an exported value is refused on import:", failure.message);
    }
    const std::string first = exported.dump(), second = cli::toJson(imported.get(), cli::ShownPasswords::Raw).dump();
    if (first != second) Fail("export then import changed a value:", first + " -> " + second);
    return 0;
}
