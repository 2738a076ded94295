// The data source's entry point: identity, state machine, triplet dispatch,
// failure reports and the notifications sent back to the source manager.
#include <cstring>
#include <string>

#include "datasource/capability.h"
#include "datasource/transfer.h"
#include "datasource/twain_source.h"
#include "datasource/imports.h"

// Single state shared by the triplet handlers, the camera dialog and the transfer code.
// DS_LibraryAttach resets it on process attach.
DS_Globals g_ds = {};

namespace {

constexpr const char* kCaption = "TQ4800";

using Handler = TW_UINT16 (*)(pTW_IDENTITY origin, TW_UINT16 msg, TW_MEMREF data);

// Local short names: Fail records the condition and shows a message box, while FailQuietly only
// records the condition for DAT_STATUS.
constexpr auto Fail = DS_Fail;
constexpr auto FailQuietly = DS_FailQuietly;

// MSG_GET copies out the source identity. MSG_OPENDS moves from state 3 to 4. MSG_CLOSEDS moves
// from any state between 4 and 7 back to 3.
TW_UINT16 Identity(pTW_IDENTITY origin, TW_UINT16 msg, TW_MEMREF data) {
    switch (msg) {
    case MSG_GET:
        if (!data) return FailQuietly(TWCC_BADVALUE);
        std::memcpy(data, &g_ds.source, sizeof(TW_IDENTITY));
        return TWRC_SUCCESS;
    case MSG_OPENDS:
        // A trace log no operation writes any more; an old one is removed.
        DeleteFileA("c:\\twsrc.log");
        // The state is checked before the arguments, so an open in the wrong state shows a box
        // even when its pointers are null.
        if (g_ds.state != 3) return Fail("General failure in response to MSG_OPENDS.  ", TWCC_SEQERROR);
        if (!origin || !data) return FailQuietly(TWCC_BADVALUE);
        // Once the origin's Id is recorded, DS_Entry turns away every other caller.
        g_ds.application = *origin;
        // The identity the manager passes replaces the one built at attach, and later MSG_GET
        // replies and manager notifications use it.
        std::memcpy(&g_ds.source, data, sizeof(TW_IDENTITY));
        g_ds.state = 4;
        return TWRC_SUCCESS;
    case MSG_CLOSEDS:
        if (g_ds.state < 4 || g_ds.state > 7) return Fail("General failure in response to MSG_CLOSEDS.  ", TWCC_SEQERROR);
        // A zero Id lets DS_Entry accept any origin again until the next open.
        g_ds.application.Id = 0;
        // An application that closes without disabling first must not leave
        // the preview (and its capture) running in a destroyed dialog.
        DS_TearDownPreview();
        if (g_ds.dialog) DestroyWindow(g_ds.dialog);
        g_ds.dialog = nullptr;
        g_ds.dialogProc = nullptr;
        g_ds.state = 3;
        return TWRC_SUCCESS;
    default:
        return Fail("General failure in response to DAT_IDENTITY.  ", TWCC_BADPROTOCOL);
    }
}

TW_UINT16 UserInterface(pTW_IDENTITY, TW_UINT16 msg, TW_MEMREF data) {
    auto* ui = static_cast<pTW_USERINTERFACE>(data);
    switch (msg) {
    case MSG_ENABLEDS: {
        if (g_ds.state != 4) return Fail("General failure in response to MSG_ENABLEDS.  ", TWCC_SEQERROR);
        if (!ui) return FailQuietly(TWCC_BADVALUE);
        // The parent becomes the owner of the failure message boxes shown from now on.
        g_ds.parent = static_cast<HWND>(ui->hParent);
        // A dialog kept from an earlier enable (disabled, not closed) would
        // otherwise be lost with its timer still running.
        if (g_ds.dialog) DestroyWindow(g_ds.dialog);
        g_ds.dialog = nullptr;
        g_ds.dialogProc = DS_CameraDialogProc;
        // The dialog is modeless and has no owner. Its keyboard messages reach it through
        // MSG_PROCESSEVENT in DS_Entry.
        HWND dialog = CreateDialogParamA(g_ds.instance, "TW_FILE_LB", nullptr, DS_CameraDialogProc, 0);
        if (!dialog) return Fail("General failure in response to MSG_ENABLEDS.  ", TWCC_LOWMEMORY);
        g_ds.dialog = dialog;
        // When ShowUI is false, the dialog is still created but stays hidden.
        if (ui->ShowUI) ShowWindow(dialog, SW_SHOW);
        g_ds.state = 5;
        return TWRC_SUCCESS;
    }
    case MSG_DISABLEDS:
        // The preview is torn down before the state check, so a refused disable still stops it.
        DS_TearDownPreview();
        if (g_ds.state < 5 || g_ds.state > 7)
            return Fail("General failure in response to MSG_DISABLEDS.  ", TWCC_SEQERROR);
        if (!ui) return FailQuietly(TWCC_BADVALUE);
        // The dialog is kept, and hidden only when ShowUI is false. A later enable or close
        // destroys it.
        if (!ui->ShowUI && g_ds.dialog) ShowWindow(g_ds.dialog, SW_HIDE);
        g_ds.state = 4;
        return TWRC_SUCCESS;
    default:
        return Fail("General failure in response to DAT_USERINTERFACE.  ", TWCC_BADPROTOCOL);
    }
}

// Hands out the stored condition and resets it to success, so each condition is reported once.
TW_UINT16 Status(pTW_IDENTITY, TW_UINT16 msg, TW_MEMREF data) {
    if (msg != MSG_GET) return Fail("General failure in response to DAT_STATUS.  ", TWCC_BADPROTOCOL);
    if (!data) return FailQuietly(TWCC_BADVALUE);
    auto* status = static_cast<pTW_STATUS>(data);
    status->ConditionCode = g_ds.condition;
    status->Reserved = 0;
    g_ds.condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
}

TW_UINT16 Capability(pTW_IDENTITY, TW_UINT16 msg, TW_MEMREF data) {
    // The capability code gets the condition field and the reporter, so its failures reach
    // DAT_STATUS the same way as those here.
    return DS_Capability(msg, static_cast<pTW_CAPABILITY>(data), &g_ds.condition, DS_ReportFailure);
}

struct Route {
    TW_UINT16 dat;
    Handler handler;
};

// Dispatch tables searched linearly by DAT. A DAT missing from its group's table fails with
// TWCC_BADPROTOCOL in DS_Entry.
constexpr Route kControl[] = {
    {DAT_IDENTITY, Identity},          {DAT_USERINTERFACE, UserInterface},   {DAT_CAPABILITY, Capability},
    {DAT_STATUS, Status},              {DAT_PENDINGXFERS, DS_PendingXfers},  {DAT_SETUPMEMXFER, DS_SetupMemXfer},
    {DAT_SETUPFILEXFER, DS_SetupFileXfer}, {DAT_XFERGROUP, DS_XferGroup},
};
constexpr Route kImage[] = {
    {DAT_IMAGEINFO, DS_ImageInfo},         {DAT_IMAGELAYOUT, DS_ImageLayout},
    {DAT_IMAGEMEMXFER, DS_ImageMemXfer},   {DAT_IMAGENATIVEXFER, DS_ImageNativeXfer},
    {DAT_IMAGEFILEXFER, DS_ImageFileXfer}, {DAT_CIECOLOR, DS_CieColor},
    {DAT_GRAYRESPONSE, DS_NoEffect},       {DAT_RGBRESPONSE, DS_NoEffect},
    {DAT_JPEGCOMPRESSION, DS_NoEffect},    {DAT_PALETTE8, DS_Palette8},
};

template <size_t N>
Handler Find(const Route (&table)[N], TW_UINT16 dat) {
    for (const Route& r : table)
        if (r.dat == dat) return r.handler;
    return nullptr;
}

// The buffer is zero-filled and LoadStringA truncates to fit, so a missing resource leaves the
// field empty and a long one stays terminated.
void LoadIdentityString(UINT id, TW_STR32 field) {
    char text[sizeof(TW_STR32)] = {};
    LoadStringA(g_ds.instance, id, text, sizeof text);
    std::memcpy(field, text, sizeof text);
}

}  // namespace

TW_UINT16 TW_CALLINGSTYLE DS_Entry(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    // Only the application that opened the source may drive it.
    if (g_ds.application.Id != 0 && (!origin || origin->Id != g_ds.application.Id)) return TWRC_FAILURE;

    // Event routing comes before the group check. A message the dialog takes is consumed and
    // reported as a source event; everything else goes back to the application.
    if (msg == MSG_PROCESSEVENT) {
        auto* event = static_cast<pTW_EVENT>(data);
        if (g_ds.dialog && event && event->pEvent &&
            IsDialogMessageA(g_ds.dialog, static_cast<MSG*>(event->pEvent))) {
            event->TWMessage = MSG_NULL;
            return TWRC_DSEVENT;
        }
        return TWRC_NOTDSEVENT;
    }

    Handler handler = nullptr;
    if (dg == DG_CONTROL) {
        handler = Find(kControl, dat);
    } else if (dg == DG_IMAGE) {
        // Only image triplets clear the condition first. Control triplets keep it, so DAT_STATUS
        // can read the condition left by the call before it.
        g_ds.condition = TWCC_SUCCESS;
        handler = Find(kImage, dat);
    }
    if (!handler) return FailQuietly(TWCC_BADPROTOCOL);
    return handler(origin, msg, data);
}

// On detach it stops the preview and destroys the dialog. On attach it resets every global and
// builds the identity reported before the open. Other reasons succeed without doing anything, and
// a null instance fails.
BOOL DS_LibraryAttach(HINSTANCE instance, DWORD reason) {
    if (!instance) return FALSE;
    if (reason == DLL_PROCESS_DETACH) {
        // Unloaded with the session still open: nothing of it may outlive
        // the code that runs it.
        DS_TearDownPreview();
        if (g_ds.dialog) DestroyWindow(g_ds.dialog);
        g_ds.dialog = nullptr;
        return TRUE;
    }
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    g_ds = DS_Globals{};
    g_ds.instance = instance;
    // State 3 is the only state in which MSG_OPENDS is accepted.
    g_ds.state = 3;
    TW_IDENTITY& id = g_ds.source;
    id.Version.MajorNum = 1;
    id.Version.MinorNum = 1;
    id.Version.Language = TWLG_USA;
    id.Version.Country = TWCY_USA;
    // String resource 1 fills Info, ProductFamily and ProductName; resource 0 fills Manufacturer.
    LoadIdentityString(1, id.Version.Info);
    id.ProtocolMajor = 1;
    id.ProtocolMinor = 8;
    id.SupportedGroups = DG_CONTROL | DG_IMAGE;
    LoadIdentityString(0, id.Manufacturer);
    LoadIdentityString(1, id.ProductFamily);
    LoadIdentityString(1, id.ProductName);
    return TRUE;
}

const char* DS_ConditionText(TW_UINT16 code) {
    switch (code) {
    case TWCC_SUCCESS: return "Success message from detailed error request ??";
    case TWCC_BUMMER: return "Bummer error.";
    case TWCC_LOWMEMORY: return "Low Memory Condition encountered, free up some memory and try again.";
    case TWCC_NODS: return "No Data Source found error.";
    case TWCC_MAXCONNECTIONS: return "Source is connected to max possible apps.";
    case TWCC_OPERATIONERROR: return "An operation error just occurred.";
    case TWCC_BADCAP: return "Bad capabilities error.";
    case TWCC_BADPROTOCOL: return "Bad protocol error.";
    case TWCC_BADVALUE: return "Bad value error.";
    case TWCC_SEQERROR: return "DG DAT MSG is out of expected sequence.";
    default: return "Unknown Error value in condition code.";
    }
}

// Records the code, shows prefix plus condition text in a box owned by g_ds.parent, and returns
// TWRC_FAILURE.
TW_UINT16 DS_Fail(const char* prefix, TW_UINT16 code) {
    DS_ReportFailure(prefix, code);
    return TWRC_FAILURE;
}

TW_UINT16 DS_FailQuietly(TW_UINT16 code) {
    g_ds.condition = code;
    return TWRC_FAILURE;
}

void DS_ReportFailure(const char* prefix, TW_UINT16 code) {
    g_ds.condition = code;
    std::string text = prefix ? prefix : "";
    text += DS_ConditionText(code);
    MessageBoxA(g_ds.parent, text.c_str(), kCaption, MB_ICONERROR);
}

// Does nothing when no preview exists, so every close, disable, detach and close request can call
// it more than once. The preview is hidden before it is destroyed.
void DS_TearDownPreview() {
    if (!g_ds.preview) return;
    CoUninitialize();
    VM_SetVisible(g_ds.preview, 0);
    VM_Destroy(g_ds.preview);
    g_ds.preview = nullptr;
}

// State 6 is set before the manager is told, so transfer triplets sent in reply already pass their
// state checks. If TWAIN_32.DLL or DSM_Entry is missing, the notification is dropped, but the
// state change and preview teardown still happen.
void DS_NotifyManager(TW_UINT16 msg) {
    if (msg == MSG_XFERREADY) g_ds.state = 6;
    if (msg == MSG_CLOSEDSREQ) DS_TearDownPreview();
    HMODULE manager = LoadLibraryA("TWAIN_32.DLL");
    if (!manager) return;
    if (auto entry = reinterpret_cast<DSMENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(manager, "DSM_Entry"))))
        entry(&g_ds.source, &g_ds.application, DG_CONTROL, DAT_NULL, msg, nullptr);
    FreeLibrary(manager);
}
