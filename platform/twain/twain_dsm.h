// The TWAIN source manager (TWAIN_32.DLL) for 1.x data sources: it finds the
// sources installed under C:\WINDOWS\twain_32, loads the one an application
// opens through the module loader, relays triplets to its DS_Entry and brings
// the source's notifications to the application through its message loop.
// Applications and sources reach it as on Windows, by
// LoadLibraryA("TWAIN_32.DLL") and GetProcAddress(module, "DSM_Entry").
#pragma once

#include "platform/twain/twain.h"

// C linkage, as the library exports it.
extern "C" TW_UINT16 TW_CALLINGSTYLE DSM_Entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                               TW_MEMREF data);

namespace win32sim {
// Forgets every application and open source (their modules are released
// without being told) and starts Ids at 1 again: a fresh manager per test.
void ResetSourceManager();
}  // namespace win32sim
