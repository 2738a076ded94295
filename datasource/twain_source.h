// The TWAIN data source TQ4800.ds: its entry point, the source's state, the
// transfers, the camera dialog and camera discovery.
#pragma once

#include <cstdint>
#include <string>

#include "platform/twain/twain.h"
#include "platform/win32/windows.h"

extern "C" {
// The one entry point a source manager calls, on the application's thread.
TW_UINT16 TW_CALLINGSTYLE DS_Entry(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
}

// Process attach: keeps the instance for the string and dialog resources and
// sets the source's identity (FALSE for a null instance). Process detach:
// closes what a session left open.
BOOL DS_LibraryAttach(HINSTANCE instance, DWORD reason);

// Stores `conditionCode`, then shows the prefix and the condition's text in a
// modal error box owned by the application's window, and returns when the
// user has closed it.
void DS_ReportFailure(const char* prefix, TW_UINT16 conditionCode);
// DS_ReportFailure, then TWRC_FAILURE.
TW_UINT16 DS_Fail(const char* prefix, TW_UINT16 conditionCode);
// A failure with no message (a request the source cannot even read): the
// code is stored, TWRC_FAILURE returned.
TW_UINT16 DS_FailQuietly(TW_UINT16 conditionCode);
// The text shown for a condition code.
const char* DS_ConditionText(TW_UINT16 conditionCode);
// Sends DAT_NULL with MSG_XFERREADY (entering state 6 first) or
// MSG_CLOSEDSREQ (tearing the preview down first) to the source manager.
void DS_NotifyManager(TW_UINT16 msg);
// Hides and destroys the camera dialog's preview and balances its CoInitialize.
void DS_TearDownPreview();

// The camera dialog's window procedure (template "TW_FILE_LB").
INT_PTR CALLBACK DS_CameraDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
inline constexpr UINT kDS_PictureTimer = 999;
inline constexpr WPARAM kDS_CmdHandOver = 506;
inline constexpr WPARAM kDS_CmdSessionEnd = 507;

// The camera file as one moveable global block (header, colour table,
// pixels), or null when it cannot be read.
HGLOBAL DS_ReadCameraFile(const char* fileName);

// Writes the camera's position among the image-class devices into the
// capture mapper's section of SYSTEM.INI. 1 when the camera was found.
int DS_SelectCaptureDevice(DWORD vendorId, DWORD productId);
// "USB\VID_xxxx&PID_xxxx" from the low 16 bits of each.
std::string DS_HardwareId(DWORD vendorId, DWORD productId);
// The camera's USB vendor identifier and the product identifiers of the two
// models this package serves.
inline constexpr DWORD kDS_CameraVendorId = 0x0E2C;
inline constexpr DWORD kDS_CameraProductIds[2] = {0x0B21, 0x0B41};

// The source's state, process-wide as a loaded library keeps it.
struct DS_Globals {
    TW_IDENTITY source;
    TW_IDENTITY application;  // Id 0: no application has the source open
    int state;
    TW_UINT16 condition;
    HWND parent;
    HWND dialog;
    DLGPROC dialogProc;
    HGLOBAL preview;
    HINSTANCE instance;
    std::string cameraFile;  // set once a snapshot has been stored
    std::string destinationFile;
    uint32_t memBytes, memCalls;
    bool memLastStrip;
    bool snapRequested;
    int lastPreviewWidth, lastPreviewHeight;
};
extern DS_Globals g_ds;
