// A stand-in TWAIN_32.DLL for the data source test: the data source sends its
// notifications (MSG_XFERREADY, MSG_CLOSEDSREQ) to the source manager's
// DSM_Entry; this one records them for the test program, which plays the
// manager's other part itself.
#include "platform/twain/twain.h"

namespace {
volatile LONG g_count = 0;
volatile LONG g_last = 0;
}  // namespace

extern "C" {

TW_UINT16 TW_CALLINGSTYLE DSM_Entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                    TW_MEMREF) {
    if (!origin || !dest || dg != DG_CONTROL || dat != DAT_NULL) return TWRC_FAILURE;
    g_last = msg;
    InterlockedIncrement(&g_count);
    return TWRC_SUCCESS;
}

// How many notifications arrived, and the last one's message.
LONG RecordedCount() { return g_count; }
LONG RecordedLast() { return g_last; }

}  // extern "C"
