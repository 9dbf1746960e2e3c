/* Bundles: a program's folder with its resources, or a framework folder
 * whose code is a shared library.
 *
 * A bundle is a folder. Its code is the shared library named like the folder
 * without its extension (Name.framework/Name); the main bundle's code is the
 * running program, and its folder the program's folder. Resources live in
 * the folder's Resources/ subfolder; localized ones in Resources/LANG.lproj/,
 * where LANG comes from the locale of the environment (LC_ALL, LC_MESSAGES,
 * LANG: "de_DE.UTF-8" tries de_DE, then de), then en, then Base, then
 * Resources/ itself. */
#ifndef NETPREFS_CFBUNDLE_H
#define NETPREFS_CFBUNDLE_H

#include "CFBase.h"
#include "CFString.h"
#include "CFURL.h"

CF_EXTERN_C_BEGIN

typedef struct __CFBundle *CFBundleRef;

CFTypeID CFBundleGetTypeID(void);

/* Get: the running program's bundle; it lives as long as the process. */
CFBundleRef CFBundleGetMainBundle(void);
/* Create: the bundle of the folder at bundleURL; null when there is no such
 * folder. The code is not loaded yet. */
CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef bundleURL);

/* Copy: the bundle's folder, its code file, its Resources folder. */
CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle);
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);

/* Copy: the translation of key in the strings table tableName (null:
 * "Localizable"), that is Resources/LANG.lproj/TABLE.strings, tried language
 * by language in the order above. A strings file holds "key" = "value";
 * entries (with C-style comments and escapes, UTF-8 or UTF-16 with a byte
 * order mark) or is an XML property list of a dictionary. Without a
 * translation: value, or key when value is null or empty. Null only for a
 * null bundle or key. */
CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value, CFStringRef tableName);
#define CFCopyLocalizedString(key, comment) \
    CFBundleCopyLocalizedString(CFBundleGetMainBundle(), (key), (key), NULL)

/* Loads the bundle's code (dlopen); true when it is loaded. The code stays
 * loaded until CFBundleUnloadExecutable or until the bundle is freed. */
Boolean CFBundleLoadExecutable(CFBundleRef bundle);
Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle);
void CFBundleUnloadExecutable(CFBundleRef bundle);
/* The address of the named function of the bundle's code, loading it first
 * when needed; null when there is no such function. */
void *CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName);

CF_EXTERN_C_END

#endif
