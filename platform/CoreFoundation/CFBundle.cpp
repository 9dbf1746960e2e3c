// Bundles: folders with code and localized resources.
#include "CFBundle.h"
#include "CFInternal.h"
#include "CFPropertyList.h"
#include "CFRefPrivate.h"

#include <Layout/LayoutPrivate.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace netprefs {
namespace {

bool IsFolder(const std::string &path) {
    // stat follows symbolic links, so a link to a folder counts as one; a path that cannot be
    // examined does not.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// ---- strings files ----

// The classic text form: "key" = "value"; entries, a lone "key"; standing for
// "key" = "key";, /* */ and // comments, C escapes and \Uxxxx. The whole file
// is refused at its first error.
class StringsParser {
public:
    // Only a view is kept: the text must outlive the parser.
    explicit StringsParser(std::u16string_view text) : text_(text) {}

    // The table of the whole text; null on its first error.
    CFRef<CFMutableDictionaryRef> parse() {
        CFRef<CFMutableDictionaryRef> table(
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        // Each round reads one entry. Every break is an error and drops the entries read so far;
        // success leaves only through the atEnd test, so an empty file or one of comments alone
        // gives an empty table, not null.
        while (skipBlanks()) {
            if (atEnd()) return table;
            std::u16string key, value;
            if (!readToken(key)) break;
            if (!skipBlanks()) break;
            if (peek() == u'=') {
                pos_++;
                if (!skipBlanks() || !readToken(value) || !skipBlanks()) break;
            } else {
                value = key;
            }
            // The last entry needs its semicolon too: at the end of the text peek gives NUL, which
            // fails here.
            if (peek() != u';') {
                fail("';' expected");
                break;
            }
            pos_++;
            CFRef<CFStringRef> keyString(createStringFromUTF16(key));
            CFRef<CFStringRef> valueString(createStringFromUTF16(value));
            // A key that occurs twice keeps its later value. The dictionary retains both strings,
            // so the local references may go.
            CFDictionarySetValue(table.get(), keyString.get(), valueString.get());
        }
        return CFRef<CFMutableDictionaryRef>();
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    // NUL past the end lets callers compare without a bounds check; whether the text has ended is
    // for atEnd to say.
    char16_t peek() const { return atEnd() ? u'\0' : text_[pos_]; }

    bool fail(const char *what) {
        if (!error_.empty()) return false;
        size_t line = 1, column = 1;
        for (size_t i = 0; i < pos_ && i < text_.size(); i++) {
            if (text_[i] == u'\n') {
                line++;
                column = 1;
            } else {
                column++;
            }
        }
        error_ = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
        return false;
    }

    // Skips white space and comments; false on an unterminated comment.
    bool skipBlanks() {
        // Goes round again after each blank or comment, so any mixture of them is passed over in
        // one call.
        while (!atEnd()) {
            char16_t c = text_[pos_];
            if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v' || c == 0xFEFF) {
                pos_++;
            } else if (c == u'/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == u'/') {
                while (!atEnd() && text_[pos_] != u'\n') pos_++;
            } else if (c == u'/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == u'*') {
                size_t close = text_.find(u"*/", pos_ + 2);
                if (close == std::u16string_view::npos) return fail("unterminated comment");
                pos_ = close + 2;
            } else {
                break;
            }
        }
        return true;
    }

    static bool IsBareCharacter(char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               std::u16string_view(u"_$+/:.-").find(c) != std::u16string_view::npos;
    }

    static int HexValue(char16_t c) {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    }

    // Expects out to be empty, since the quoted form appends to it. A quoted string may be empty
    // or span lines; a bare one needs at least one character.
    bool readToken(std::u16string &out) {
        if (atEnd()) return fail("a string expected");
        if (peek() != u'"') {
            size_t start = pos_;
            while (!atEnd() && IsBareCharacter(text_[pos_])) pos_++;
            if (pos_ == start) return fail("a string expected");
            out.assign(text_.substr(start, pos_ - start));
            return true;
        }
        pos_++;
        while (true) {
            if (atEnd()) return fail("unterminated string");
            char16_t c = text_[pos_++];
            if (c == u'"') return true;
            if (c != u'\\') {
                out.push_back(c);
                continue;
            }
            if (atEnd()) return fail("unterminated string");
            if (!readEscape(out)) return false;
        }
    }

    // After a backslash.
    bool readEscape(std::u16string &out) {
        static constexpr struct {
            char16_t letter;
            char16_t unit;
        } kSimple[] = {
            {u'n', u'\n'},
            {u't', u'\t'},
            {u'r', u'\r'},
            {u'a', u'\a'},
            {u'b', u'\b'},
            {u'f', u'\f'},
            {u'v', u'\v'},
            {u'"', u'"'},
            {u'\'', u'\''},
            {u'\\', u'\\'},
        };
        // The caller has already checked that a character follows the backslash.
        char16_t c = text_[pos_];
        for (const auto &simple : kSimple) {
            if (simple.letter == c) {
                pos_++;
                out.push_back(simple.unit);
                return true;
            }
        }
        // Exactly four digits, making one UTF-16 unit: \U00e9 runs through 0, 0, 14 to 14 * 16 + 9
        // = 233. A character beyond U+FFFF takes two such escapes, one for each surrogate.
        if (c == u'U' || c == u'u') {
            pos_++;
            unsigned value = 0;
            for (int digit = 0; digit < 4; digit++) {
                int hex = atEnd() ? -1 : HexValue(text_[pos_]);
                if (hex < 0) return fail("four hexadecimal digits expected after \\U");
                value = value * 16 + unsigned(hex);
                pos_++;
            }
            out.push_back(char16_t(value));
            return true;
        }
        // One to three octal digits: \101 gives 65, "A", while \18 gives unit 1 followed by a
        // plain "8". The mask keeps the low byte, so \777 (511) becomes 255.
        if (c >= u'0' && c <= u'7') {
            unsigned value = 0;
            for (int digit = 0; digit < 3 && !atEnd() && text_[pos_] >= u'0' && text_[pos_] <= u'7'; digit++) {
                value = value * 8 + unsigned(text_[pos_++] - u'0');
            }
            out.push_back(char16_t(value & 0xFF));
            return true;
        }
        pos_++;
        out.push_back(c); // any other escaped character stands for itself
        return true;
    }

    std::u16string_view text_;
    size_t pos_ = 0;
    std::string error_;
};

// The text of a strings file: UTF-16 with a byte order mark, else UTF-8.
std::optional<std::u16string> DecodeStringsText(std::string_view bytes) {
    auto byteAt = [&](size_t i) { return uint8_t(bytes[i]); };
    if (bytes.size() >= 2 && ((byteAt(0) == 0xFF && byteAt(1) == 0xFE) || (byteAt(0) == 0xFE && byteAt(1) == 0xFF))) {
        // An odd length would leave half a code unit at the end and make the loop below read past
        // the bytes.
        if (bytes.size() % 2 != 0) return std::nullopt;
        bool littleEndian = byteAt(0) == 0xFF;
        std::u16string units;
        for (size_t i = 2; i < bytes.size(); i += 2) {
            // The mark itself is skipped. The bytes 41 00 in a little-endian file and 00 41 in a
            // big-endian one both give 0x0041.
            units.push_back(littleEndian ? char16_t(byteAt(i) | byteAt(i + 1) << 8)
                                         : char16_t(byteAt(i) << 8 | byteAt(i + 1)));
        }
        return units;
    }
    if (bytes.size() >= 3 && byteAt(0) == 0xEF && byteAt(1) == 0xBB && byteAt(2) == 0xBF) bytes.remove_prefix(3);
    CFRef<CFStringRef> text(createStringFromUTF8(bytes));
    if (!text) return std::nullopt;
    return utf16(text.get());
}

bool LooksLikeXML(std::u16string_view text) {
    // No classic file can begin with "<": it is neither a quote nor a bare character, so
    // StringsParser would refuse it anyway.
    size_t first = text.find_first_not_of(u" \t\r\n\xFEFF");
    return first != std::u16string_view::npos && text[first] == u'<';
}

// Create: the table of a strings file, or null when it is missing or unusable.
CFDictionaryRef CreateStringsTable(const std::string &path) {
    std::optional<std::string> bytes = readRegularFile(path);
    if (!bytes) return nullptr;
    std::optional<std::u16string> text = DecodeStringsText(*bytes);
    if (!text) return nullptr;

    if (LooksLikeXML(*text)) {
        // The property-list reader is given the file's original bytes, not the decoded text.
        CFRef<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes->data()),
                                           (CFIndex) bytes->size()));
        CFRef<CFPropertyListRef> plist(
            CFPropertyListCreateFromXMLData(nullptr, data.get(), kCFPropertyListImmutable, nullptr));
        // A property list may have an array or a string at its root; only a dictionary can serve
        // as a table.
        if (!plist || CFGetTypeID(plist.get()) != CFDictionaryGetTypeID()) return nullptr;
        return static_cast<CFDictionaryRef>(plist.release());
    }

    return StringsParser(*text).parse().release();
}

// ---- languages ----

// The .lproj folder names to try, best first.
std::vector<std::string> PreferredLocalizations() {
    std::string locale;
    // The first variable that is set and not empty decides; an empty one is passed over.
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *setting = std::getenv(variable);
        if (setting != nullptr && *setting != '\0') {
            locale = setting;
            break;
        }
    }
    // Cuts off the encoding and the modifier: "de_DE.UTF-8" becomes "de_DE". Without either, the
    // whole text stays.
    locale = locale.substr(0, locale.find_first_of(".@"));
    std::vector<std::string> names;
    auto add = [&names](const std::string &name) {
        // The name comes from the environment and becomes a folder in a path, so one that
        // isFileName refuses is left out.
        if (!isFileName(name)) return;
        for (const std::string &known : names) {
            if (known == name) return;
        }
        names.push_back(name);
    };
    // With "de_DE" the list is de_DE, de, en, Base; with "C" it is en, Base. A locale without an
    // underscore is offered twice, and add drops the second.
    if (locale != "C" && locale != "POSIX") {
        add(locale);
        add(locale.substr(0, locale.find('_')));
    }
    add("en");
    add("Base");
    return names;
}

// ---- the bundle object ----

struct BundleObject final : Object {
    BundleObject(std::string folder, std::string executable)
        : Object(kTypeIDBundle), folder(std::move(folder)), executable(std::move(executable)) {}
    ~BundleObject() override {
        // The main program's handle stands for the running process and is not closed.
        if (handle != nullptr && !isMain) dlclose(handle);
    }

    bool equals(const Object &other) const override {
        // The cast relies on CFEqual having compared the type IDs first. Two objects made for the
        // same folder are equal, and hash uses the same field to agree with this.
        return folder == static_cast<const BundleObject &>(other).folder;
    }
    CFHashCode hash() const override { return CFHashCode(std::hash<std::string>()(folder)); }
    void appendDescription(std::string &out, int) const override { out += "<CFBundle " + folder + ">"; }

    std::string resources() const { return folder + "/Resources"; }

    // Lent: the table of one localization ("" for Resources/ itself), read once.
    CFDictionaryRef table(const std::string &localization, const std::string &tableName) {
        std::string path = resources() + "/";
        if (!localization.empty()) path += localization + ".lproj/";
        path += tableName + ".strings";
        // Held while the file is read too, so two threads asking for the same table do not both
        // load it.
        std::lock_guard<std::mutex> lock(mutex);
        auto found = tables.find(path);
        // A null result is stored as well, so a missing or unusable file is not tried again, and
        // one added later is not noticed by this object. Entries are never removed, which keeps
        // the lent table valid as long as the bundle lives.
        if (found == tables.end()) found = tables.emplace(path, CFRef<CFDictionaryRef>(CreateStringsTable(path))).first;
        return found->second.get();
    }

    bool load() {
        std::lock_guard<std::mutex> lock(mutex);
        // A null path makes dlopen return the program itself. When loading fails the handle stays
        // null, so the next call tries again; once loaded, further calls change nothing.
        if (handle == nullptr) handle = dlopen(isMain ? nullptr : executable.c_str(), RTLD_NOW | RTLD_LOCAL);
        return handle != nullptr;
    }

    const std::string folder;
    const std::string executable;
    bool isMain = false;
    // Guards handle and tables. It is not recursive: load() and table() take it themselves, so a
    // caller must not hold it.
    std::mutex mutex;
    void *handle = nullptr;
    std::map<std::string, CFRef<CFDictionaryRef>> tables;
};

BundleObject *bundleObject(CFBundleRef bundle, const char *function) {
    return checkedCast<BundleObject>(bundle, kTypeIDBundle, function);
}

CFURLRef CreateURLOfPath(const std::string &path, bool isDirectory) {
    return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8 *>(path.data()),
                                                   (CFIndex) path.size(), isDirectory);
}

std::string ProgramPath() {
    char buffer[PATH_MAX];
    ssize_t length = readlink(layout::kOwnProgramLink.data(), buffer, sizeof buffer - 1);
    // readlink adds no terminator, so the string is built from the length it returns. Failure
    // gives an empty path.
    if (length <= 0) return {};
    return std::string(buffer, size_t(length));
}

} // namespace
} // namespace netprefs

using namespace netprefs;

extern "C" CFTypeID CFBundleGetTypeID(void) { return kTypeIDBundle; }

extern "C" CFBundleRef CFBundleGetMainBundle(void) {
    // Built once, on the first call, even if several threads arrive together.
    static BundleObject *const sMainBundle = [] {
        std::string program = ProgramPath();
        std::filesystem::path folder = std::filesystem::path(program).parent_path();
        // Reached when the program's path could not be read: the current folder then stands in.
        if (folder.empty()) folder = ".";
        auto *bundle = new BundleObject(folder.string(), program);
        bundle->isMain = true;
        // The caller is only lent this bundle, so a stray release must not destroy it.
        bundle->makeImmortal();
        return bundle;
    }();
    return reinterpret_cast<CFBundleRef>(sMainBundle);
}

extern "C" CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
    if (bundleURL == nullptr) return nullptr;
    UInt8 buffer[PATH_MAX];
    if (!CFURLGetFileSystemRepresentation(bundleURL, true, buffer, sizeof buffer)) return nullptr;
    std::string folder(reinterpret_cast<const char *>(buffer));
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Only the folder has to exist. Whether there is an executable shows when load() tries to open
    // it.
    if (!IsFolder(folder)) return nullptr;

    // The executable is named after the folder without its last extension: /opt/Foo.bundle gives
    // /opt/Foo.bundle/Foo. A dot in first place is no extension, so ".tools" stays whole.
    std::string name = folder.substr(folder.rfind('/') + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return reinterpret_cast<CFBundleRef>(new BundleObject(folder, folder + "/" + name));
}

extern "C" CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle) {
    return CreateURLOfPath(bundleObject(bundle, "CFBundleCopyBundleURL")->folder, true);
}

extern "C" CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle) {
    return CreateURLOfPath(bundleObject(bundle, "CFBundleCopyExecutableURL")->executable, false);
}

extern "C" CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle) {
    return CreateURLOfPath(bundleObject(bundle, "CFBundleCopyResourcesDirectoryURL")->resources(), true);
}

extern "C" CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value,
                                                   CFStringRef tableName) {
    if (bundle == nullptr || key == nullptr) return nullptr;
    BundleObject *object = bundleObject(bundle, "CFBundleCopyLocalizedString");
    std::string table = tableName != nullptr && CFStringGetLength(tableName) > 0 ? utf8(tableName) : "Localizable";
    // A slash would lead out of the localization's folder, so such a table name goes straight to
    // the fallback.
    if (table.find('/') == std::string::npos) {
        std::vector<std::string> localizations = PreferredLocalizations();
        // The empty name stands for Resources/ itself and is tried last.
        localizations.push_back("");
        for (const std::string &localization : localizations) {
            CFDictionaryRef strings = object->table(localization, table);
            // The search goes on for each key, not just each file: a key absent from the German
            // table can still be found in the English one.
            if (strings == nullptr) continue;
            const void *translation = CFDictionaryGetValue(strings, key);
            // A table from an XML property list can hold values other than strings; those are
            // passed over.
            if (translation != nullptr && CFGetTypeID(translation) == CFStringGetTypeID()) {
                // The table only lends its string, while a Copy function owes the caller a
                // reference; the fallback below is retained for the same reason.
                return static_cast<CFStringRef>(CFRetain(translation));
            }
        }
    }
    // An empty value counts as none. The key is known to be non-null, so there is always something
    // to return.
    CFStringRef fallback = (value != nullptr && CFStringGetLength(value) > 0) ? value : key;
    return static_cast<CFStringRef>(CFRetain(fallback));
}

extern "C" Boolean CFBundleLoadExecutable(CFBundleRef bundle) {
    return bundleObject(bundle, "CFBundleLoadExecutable")->load();
}

extern "C" Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle) {
    BundleObject *object = bundleObject(bundle, "CFBundleIsExecutableLoaded");
    std::lock_guard<std::mutex> lock(object->mutex);
    return object->handle != nullptr;
}

extern "C" void CFBundleUnloadExecutable(CFBundleRef bundle) {
    BundleObject *object = bundleObject(bundle, "CFBundleUnloadExecutable");
    std::lock_guard<std::mutex> lock(object->mutex);
    // The main program is never unloaded. For other bundles the handle is cleared, so that load()
    // can open the executable again; function pointers obtained earlier must not be used after
    // this.
    if (object->handle != nullptr && !object->isMain) {
        dlclose(object->handle);
        object->handle = nullptr;
    }
}

extern "C" void *CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName) {
    BundleObject *object = bundleObject(bundle, "CFBundleGetFunctionPointerForName");
    // Loads the executable if needed. This comes before the lock below because load() takes the
    // same mutex.
    if (functionName == nullptr || !object->load()) return nullptr;
    std::lock_guard<std::mutex> lock(object->mutex);
    // Null when the executable has no symbol of that name.
    return dlsym(object->handle, utf8(functionName).c_str());
}
