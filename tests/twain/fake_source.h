// What the fake data sources share with the source manager's tests.
#pragma once

#include "platform/twain/twain.h"

// Defined by the test program: called first on every DS_Entry call of a fake
// source; an answer other than -1 is returned instead of the source's own.
extern "C" int FakeSourceCall(const char* product, pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                              TW_MEMREF data);

// DG_CONTROL / kFakeNotify / MSG_XFERREADY (or another notification): the
// source sends that notification to the manager, as a source does on its own,
// and answers what DSM_Entry answered (TWRC_FAILURE when TWAIN_32.DLL or its
// entry point cannot be found).
inline constexpr TW_UINT16 kFakeNotify = DAT_CUSTOMBASE + 1;
// A window message of the source's own user interface, which it claims in
// MSG_PROCESSEVENT.
inline constexpr UINT kFakeOwnMessage = WM_USER + 77;
// The condition code the source reports through DAT_STATUS.
inline constexpr TW_UINT16 kFakeCondition = TWCC_BADCAP;
