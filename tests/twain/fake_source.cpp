// A minimal 1.x data source: its identity, open and close, its status, its
// own events, and notifications sent through TWAIN_32.DLL.
#include <cstring>

#include "tests/twain/fake_source.h"

namespace {

// Both identities are filled only at MSG_OPENDS; until then SendNotification passes
// value-initialized ones to the manager.
TW_IDENTITY g_self{};  // with the Id the manager assigned at MSG_OPENDS
TW_IDENTITY g_app{};

// Loads the manager's DLL for each notification and frees it afterwards; when the manager is
// already loaded in the process, LoadLibraryA only adds a reference to that module, so DSM_Entry
// reaches the running manager, with this source as origin and the saved application as
// destination.
TW_UINT16 SendNotification(TW_UINT16 msg) {
    HMODULE dsm = LoadLibraryA("TWAIN_32.DLL");
    if (!dsm) return TWRC_FAILURE;
    auto entry = reinterpret_cast<DSMENTRYPROC>(GetProcAddress(dsm, "DSM_Entry"));
    const TW_UINT16 rc = entry ? entry(&g_self, &g_app, DG_CONTROL, DAT_NULL, msg, nullptr) : TWRC_FAILURE;
    FreeLibrary(dsm);
    return rc;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) TW_UINT16 DS_Entry(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat,
                                                                     TW_UINT16 msg, TW_MEMREF data) {
    // The test program's hook gets the first say on every call: any value of zero or more is
    // returned as is, and a negative one lets the source answer below.
    const int forced = FakeSourceCall(FAKE_PRODUCT, origin, dg, dat, msg, data);
    if (forced >= 0) return static_cast<TW_UINT16>(forced);
    // Every group other than DG_CONTROL succeeds without touching data.
    if (dg != DG_CONTROL) return TWRC_SUCCESS;
    switch (dat) {
        case DAT_IDENTITY:
            if (msg == MSG_GET) {
                auto* id = static_cast<pTW_IDENTITY>(data);
                *id = TW_IDENTITY{};
                id->Id = 0xDEAD;  // whatever a source leaves there is not an Id
                id->Version.MajorNum = 1;
                id->Version.Language = TWLG_ENGLISH;
                id->Version.Country = TWCY_USA;
                std::strcpy(id->Version.Info, "test build");
                id->ProtocolMajor = TWON_PROTOCOLMAJOR;
                id->ProtocolMinor = TWON_PROTOCOLMINOR;
                id->SupportedGroups = DG_CONTROL | DG_IMAGE;
                std::strcpy(id->Manufacturer, "Test Bench");
                std::strcpy(id->ProductFamily, "Fakes");
                std::strcpy(id->ProductName, FAKE_PRODUCT);
            } else if (msg == MSG_OPENDS) {
                // The manager passes the source's own identity in data and the application as
                // origin; both are kept for SendNotification.
                g_self = *static_cast<pTW_IDENTITY>(data);
                g_app = *origin;
            }
            return TWRC_SUCCESS;
        case DAT_STATUS:
            static_cast<pTW_STATUS>(data)->ConditionCode = kFakeCondition;
            return TWRC_SUCCESS;
        case DAT_EVENT: {
            auto* event = static_cast<pTW_EVENT>(data);
            // pEvent carries a Windows MSG; every other window message is left to the application.
            if (static_cast<const MSG*>(event->pEvent)->message != kFakeOwnMessage) return TWRC_NOTDSEVENT;
            // MSG_NULL tells the application that the event was consumed and needs nothing from
            // it.
            event->TWMessage = MSG_NULL;
            return TWRC_DSEVENT;
        }
        // A custom DAT lets a test make the source notify on demand; msg is forwarded unchanged as
        // the notification.
        case kFakeNotify:
            return SendNotification(msg);
        default:
            return TWRC_SUCCESS;
    }
}
