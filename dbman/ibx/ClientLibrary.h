// Which database client library the connection layer uses, and when it is
// loaded. The library is looked for at the first attachment:
// "libfbclient.so.2" on Linux, "gds32.dll" and then "fbclient.dll" on
// Windows. A machine without it gets an Exception from that first
// attachment, never a load failure of ours. Its entry points are kept where
// only the connection layer sees them (ClientEntryPoints.h).
#pragma once

#include "rtl/AnsiString.h"

namespace paysync::ibx {

/// For tests only: names the client library to load instead of the
/// platform's default (an empty name restores the default). The next
/// attachment loads it and binds the entry points from it; call it only while
/// no handle of the connection layer exists.
void SetClientLibraryNameForTests(const AnsiString& name);
/// Whether the client library's entry points are bound.
bool ClientLibraryLoaded() noexcept;

}  // namespace paysync::ibx
