/* Bundles: a program's folder with its resources, or a framework folder
 * whose code is a shared library. */
#ifndef NETPREFS_CFBUNDLE_H
#define NETPREFS_CFBUNDLE_H

#include "CFBase.h"
#include "CFString.h"
#include "CFURL.h"

CF_EXTERN_C_BEGIN

typedef struct __CFBundle *CFBundleRef;

CFTypeID CFBundleGetTypeID(void);

CF_EXTERN_C_END

#endif
