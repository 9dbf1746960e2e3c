// IPv4 addresses as the digests hold them.
#ifndef NETPREFS_TESTS_MORESCF_INET_H
#define NETPREFS_TESTS_MORESCF_INET_H

#include <CoreFoundation/CoreFoundation.h>

#include <cstring>

namespace netprefs::test {

// The address a.b.c.d as it lies in memory, in network byte order.
inline UInt32 Inet(UInt8 a, UInt8 b, UInt8 c, UInt8 d)
{
    const UInt8 bytes[4] = {a, b, c, d};
    UInt32 value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

} // namespace netprefs::test

#endif
