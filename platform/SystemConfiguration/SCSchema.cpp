// The schema names: immortal constant strings.
#include "SystemConfiguration.h"

#define SC_DEFINE_SCHEMA_NAME(symbol, text) const CFStringRef symbol = CFSTR(text);
SC_SCHEMA_NAMES(SC_DEFINE_SCHEMA_NAME)
#undef SC_DEFINE_SCHEMA_NAME
