// ICU, loaded the first time libnetprefs.so.0 calls it.
//
// Loading and relocating ICU's libraries is about a quarter of the start of
// a program that links libnetprefs.so.0, yet most runs (modem-traffic, a
// listing) never collate, normalize or convert text. So the shared library
// does not link ICU: each ICU function it uses is defined here with ICU's own
// declaration, and calls the real one, found in the library of the ICU
// version it was built with, loaded on that first call. The static archives
// link ICU itself. These definitions stay inside the shared library
// (cmake/libnetprefs.map), so a program's own ICU calls never reach them.
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace {

#define NETPREFS_TEXT(x) #x
// the name ICU's headers give a function: u_strToUpper_72
#define NETPREFS_ICU_NAME(function) NETPREFS_TEXT(function)

[[noreturn]] void Missing()
{
    // an installation without the ICU it was built for: nothing can go on
    std::fprintf(stderr, "libnetprefs: %s\n", dlerror());
    std::abort();
}

void *Open(const char *name)
{
    void *library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) Missing();
    return library;
}

void *Common()
{
    static void *const library = Open("libicuuc.so." U_ICU_VERSION_SHORT);
    return library;
}

void *I18n()
{
    static void *const library = Open("libicui18n.so." U_ICU_VERSION_SHORT);
    return library;
}

template <typename Function>
Function Find(void *library, const char *name)
{
    void *found = dlsym(library, name);
    if (found == nullptr) Missing();
    return reinterpret_cast<Function>(found);
}

} // namespace

// Returns the real function's result; looked up once, thread-safely.
#define NETPREFS_ICU(library, function) \
    static const auto real = Find<decltype(&function)>(library(), NETPREFS_ICU_NAME(function)); \
    return real

extern "C" {

U_CAPI void U_EXPORT2 UCNV_TO_U_CALLBACK_STOP(const void *context, UConverterToUnicodeArgs *toUArgs,
                                              const char *codeUnits, int32_t length, UConverterCallbackReason reason,
                                              UErrorCode *err)
{
    NETPREFS_ICU(Common, UCNV_TO_U_CALLBACK_STOP)(context, toUArgs, codeUnits, length, reason, err);
}

U_CAPI UChar32 U_EXPORT2 u_foldCase(UChar32 c, uint32_t options)
{
    NETPREFS_ICU(Common, u_foldCase)(c, options);
}

U_CAPI UBool U_EXPORT2 u_isUWhiteSpace(UChar32 c)
{
    NETPREFS_ICU(Common, u_isUWhiteSpace)(c);
}

U_CAPI int32_t U_EXPORT2 u_strCaseCompare(const UChar *s1, int32_t length1, const UChar *s2, int32_t length2,
                                          uint32_t options, UErrorCode *pErrorCode)
{
    NETPREFS_ICU(Common, u_strCaseCompare)(s1, length1, s2, length2, options, pErrorCode);
}

U_CAPI UChar *U_EXPORT2 u_strFromUTF8(UChar *dest, int32_t destCapacity, int32_t *pDestLength, const char *src,
                                      int32_t srcLength, UErrorCode *pErrorCode)
{
    NETPREFS_ICU(Common, u_strFromUTF8)(dest, destCapacity, pDestLength, src, srcLength, pErrorCode);
}

U_CAPI int32_t U_EXPORT2 u_strToLower(UChar *dest, int32_t destCapacity, const UChar *src, int32_t srcLength,
                                      const char *locale, UErrorCode *pErrorCode)
{
    NETPREFS_ICU(Common, u_strToLower)(dest, destCapacity, src, srcLength, locale, pErrorCode);
}

U_CAPI int32_t U_EXPORT2 u_strToUpper(UChar *dest, int32_t destCapacity, const UChar *src, int32_t srcLength,
                                      const char *locale, UErrorCode *pErrorCode)
{
    NETPREFS_ICU(Common, u_strToUpper)(dest, destCapacity, src, srcLength, locale, pErrorCode);
}

U_CAPI char *U_EXPORT2 u_strToUTF8WithSub(char *dest, int32_t destCapacity, int32_t *pDestLength, const UChar *src,
                                          int32_t srcLength, UChar32 subchar, int32_t *pNumSubstitutions,
                                          UErrorCode *pErrorCode)
{
    NETPREFS_ICU(Common, u_strToUTF8WithSub)(dest, destCapacity, pDestLength, src, srcLength, subchar,
                                             pNumSubstitutions, pErrorCode);
}

U_CAPI char *U_EXPORT2 u_strToUTF8(char *dest, int32_t destCapacity, int32_t *pDestLength, const UChar *src,
                                   int32_t srcLength, UErrorCode *pErrorCode)
{
    NETPREFS_ICU(Common, u_strToUTF8)(dest, destCapacity, pDestLength, src, srcLength, pErrorCode);
}

U_CAPI void U_EXPORT2 ucnv_close(UConverter *converter)
{
    NETPREFS_ICU(Common, ucnv_close)(converter);
}

U_CAPI int8_t U_EXPORT2 ucnv_getMinCharSize(const UConverter *converter)
{
    NETPREFS_ICU(Common, ucnv_getMinCharSize)(converter);
}

U_CAPI UConverter *U_EXPORT2 ucnv_open(const char *converterName, UErrorCode *err)
{
    NETPREFS_ICU(Common, ucnv_open)(converterName, err);
}

U_CAPI void U_EXPORT2 ucnv_reset(UConverter *converter)
{
    NETPREFS_ICU(Common, ucnv_reset)(converter);
}

U_CAPI void U_EXPORT2 ucnv_setToUCallBack(UConverter *converter, UConverterToUCallback newAction, const void *newContext,
                                          UConverterToUCallback *oldAction, const void **oldContext, UErrorCode *err)
{
    // ICU is handed its own stop callback, not the one above
    if (newAction == UCNV_TO_U_CALLBACK_STOP)
        newAction = Find<UConverterToUCallback>(Common(), NETPREFS_ICU_NAME(UCNV_TO_U_CALLBACK_STOP));
    NETPREFS_ICU(Common, ucnv_setToUCallBack)(converter, newAction, newContext, oldAction, oldContext, err);
}

U_CAPI int32_t U_EXPORT2 ucnv_toUChars(UConverter *cnv, UChar *dest, int32_t destCapacity, const char *src,
                                       int32_t srcLength, UErrorCode *pErrorCode)
{
    NETPREFS_ICU(Common, ucnv_toUChars)(cnv, dest, destCapacity, src, srcLength, pErrorCode);
}

U_CAPI void U_EXPORT2 ucnv_toUnicode(UConverter *converter, UChar **target, const UChar *targetLimit,
                                     const char **source, const char *sourceLimit, int32_t *offsets, UBool flush,
                                     UErrorCode *err)
{
    NETPREFS_ICU(Common, ucnv_toUnicode)(converter, target, targetLimit, source, sourceLimit, offsets, flush, err);
}

U_CAPI const char *U_EXPORT2 uloc_getDefault(void)
{
    NETPREFS_ICU(Common, uloc_getDefault)();
}

U_CAPI const UNormalizer2 *U_EXPORT2 unorm2_getNFCInstance(UErrorCode *pErrorCode)
{
    NETPREFS_ICU(Common, unorm2_getNFCInstance)(pErrorCode);
}

U_CAPI const UNormalizer2 *U_EXPORT2 unorm2_getNFDInstance(UErrorCode *pErrorCode)
{
    NETPREFS_ICU(Common, unorm2_getNFDInstance)(pErrorCode);
}

U_CAPI const UNormalizer2 *U_EXPORT2 unorm2_getNFKCInstance(UErrorCode *pErrorCode)
{
    NETPREFS_ICU(Common, unorm2_getNFKCInstance)(pErrorCode);
}

U_CAPI const UNormalizer2 *U_EXPORT2 unorm2_getNFKDInstance(UErrorCode *pErrorCode)
{
    NETPREFS_ICU(Common, unorm2_getNFKDInstance)(pErrorCode);
}

U_CAPI int32_t U_EXPORT2 unorm2_normalize(const UNormalizer2 *norm2, const UChar *src, int32_t length, UChar *dest,
                                          int32_t capacity, UErrorCode *pErrorCode)
{
    NETPREFS_ICU(Common, unorm2_normalize)(norm2, src, length, dest, capacity, pErrorCode);
}

U_CAPI void U_EXPORT2 ucol_close(UCollator *coll)
{
    NETPREFS_ICU(I18n, ucol_close)(coll);
}

U_CAPI UCollator *U_EXPORT2 ucol_open(const char *loc, UErrorCode *status)
{
    NETPREFS_ICU(I18n, ucol_open)(loc, status);
}

U_CAPI void U_EXPORT2 ucol_setAttribute(UCollator *coll, UColAttribute attr, UColAttributeValue value, UErrorCode *status)
{
    NETPREFS_ICU(I18n, ucol_setAttribute)(coll, attr, value, status);
}

U_CAPI void U_EXPORT2 ucol_setStrength(UCollator *coll, UCollationStrength strength)
{
    NETPREFS_ICU(I18n, ucol_setStrength)(coll, strength);
}

U_CAPI UCollationResult U_EXPORT2 ucol_strcoll(const UCollator *coll, const UChar *source, int32_t sourceLength,
                                               const UChar *target, int32_t targetLength)
{
    NETPREFS_ICU(I18n, ucol_strcoll)(coll, source, sourceLength, target, targetLength);
}

} // extern "C"
