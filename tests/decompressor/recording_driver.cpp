// A driver that writes every message it gets to the debug output (message
// number and driver id), so that tests can follow what the manager sends.
#include <cstdio>

#include "platform/vfw/vfw.h"

extern "C" LRESULT CALLBACK DriverProc(DWORD_PTR id, HDRVR, UINT msg, LPARAM, LPARAM p2) {
    char line[96];
    if (msg == DRV_OPEN && p2) {
        const auto* open = reinterpret_cast<const ICOPEN*>(p2);
        std::snprintf(line, sizeof line, "DRV_OPEN type=%08x handler=%08x flags=%u\n", open->fccType,
                      open->fccHandler, open->dwFlags);
        OutputDebugStringA(line);
        return 77;
    }
    std::snprintf(line, sizeof line, "%u id=%lu\n", msg, static_cast<unsigned long>(id));
    OutputDebugStringA(line);
    return msg == ICM_GETINFO ? 568 : 1;
}
