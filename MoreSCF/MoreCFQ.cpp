// Property-list utilities.
#include "MoreCFQ.h"
#include "MoreSCFInternal.h"

#include <cstdio>
#include <cstdlib>

extern "C" void MoreAssertFailed(const char *file, unsigned line, const char *condition)
{
    std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

// ---- Error and object helpers ----------------------------------------------

extern "C" OSStatus CFQErrorBoolean(Boolean shouldBeTrue)
{
    return shouldBeTrue ? noErr : coreFoundationUnknownErr;
}

extern "C" OSStatus CFQError(const void *shouldBeNotNULL)
{
    return CFQErrorBoolean(shouldBeNotNULL != nullptr);
}

extern "C" CFTypeRef CFQRetain(CFTypeRef cf)
{
    if (cf != nullptr) CFRetain(cf);
    return cf;
}

extern "C" void CFQRelease(CFTypeRef cf)
{
    if (cf != nullptr) CFRelease(cf);
}

extern "C" OSStatus CFQAllocate(size_t bytesToAllocate, void **blockPtrPtr)
{
    MoreAssert(((CFIndex) bytesToAllocate) >= 0);
    MoreAssert(blockPtrPtr != NULL);
    MoreAssert(*blockPtrPtr == NULL);

    // A zero-length request still yields a block the caller can free.
    CFIndex size = bytesToAllocate == 0 ? 1 : (CFIndex) bytesToAllocate;
    void *block = CFAllocatorAllocate(nullptr, size, 0);
    OSStatus err = block != nullptr ? noErr : memFullErr;
    *blockPtrPtr = block;

    MoreAssert((err == noErr) == (*blockPtrPtr != NULL));
    return err;
}

extern "C" void CFQDeallocate(void *blockPtr)
{
    if (blockPtr != nullptr) CFAllocatorDeallocate(nullptr, blockPtr);
}

extern "C" OSStatus CFQDictionaryCreateMutable(CFMutableDictionaryRef *result)
{
    MoreAssert(result != NULL);
    MoreAssert(*result == NULL);

    *result = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    OSStatus err = CFQError(*result);

    MoreAssert((err == noErr) == (*result != NULL));
    return err;
}

extern "C" OSStatus CFQArrayCreateMutable(CFMutableArrayRef *result)
{
    MoreAssert(result != NULL);
    MoreAssert(*result == NULL);

    *result = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    OSStatus err = CFQError(*result);

    MoreAssert((err == noErr) == (*result != NULL));
    return err;
}

extern "C" OSStatus CFQDictionarySetNumber(CFMutableDictionaryRef dict, CFStringRef key, SInt32 value)
{
    netprefs::CFRef<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberLongType, &value));
    OSStatus err = CFQError(number.get());
    if (err == noErr) CFDictionarySetValue(dict, key, number.get());
    return err;
}
