// TWAIN_32.DLL for the data source's tests: a source manager that only hands
// each call to the test program, which records it.
#include "platform/twain/twain.h"

extern "C" void TestManagerCalled(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                                  TW_UINT16 msg, TW_MEMREF data);

extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_Entry(pTW_IDENTITY origin, pTW_IDENTITY dest,
                                                                      TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                                                      TW_MEMREF data) {
    TestManagerCalled(origin, dest, dg, dat, msg, data);
    return TWRC_SUCCESS;
}
