// The camera dialog: live preview, the picture request to the driver, the
// 500 ms watch for its answer, and the hand-over to the application.
#include <cstdio>
#include <string>

#include "datasource/datasource.h"
#include "datasource/twain_source.h"
#include "datasource/imports.h"

namespace {

constexpr const char* kDefaultTitle = "Zelto TQ4800 Digital Video Camera";

void ErrorBox(HWND dialog, const char* text) {
    // The message box has no owner window. The WM_CLOSE that follows runs Close through
    // DS_CameraDialogProc.
    MessageBoxA(nullptr, text, "TQ4800", MB_ICONERROR);
    SendMessageA(dialog, WM_CLOSE, 0, 0);
}

std::string WindowsDirectory() {
    char dir[260] = {};
    UINT n = GetWindowsDirectoryA(dir, sizeof dir);
    // GetWindowsDirectoryA returns the size it needs when dir is too small, so a result that does
    // not fit gives an empty string rather than partial text.
    return std::string(dir, n < sizeof dir ? n : 0);
}

void SetTitle(HWND dialog) {
    char section[16];
    // The ini section is the system default language id written in decimal, so each language can
    // carry its own TitleName.
    std::snprintf(section, sizeof section, "%u", static_cast<unsigned>(GetSystemDefaultLangID()));
    char title[80] = {};
    const std::string ini = WindowsDirectory().substr(0, 80) + "\\zm612lan.ini";
    GetPrivateProfileStringA(section, "TitleName", kDefaultTitle, title, sizeof title, ini.c_str());
    SetWindowTextA(dialog, title);
}

void Initialise(HWND dialog) {
    bool found = false;
    // The || short-circuits, so products are tried in table order and trying stops at the first
    // one that selects.
    for (DWORD product : kDS_CameraProductIds) found = found || DS_SelectCaptureDevice(kDS_CameraVendorId, product);
    if (!found) OutputDebugStringA("Camera Seq Changed failed..\n");
    SetTitle(dialog);
    CoInitialize(nullptr);
    g_ds.lastPreviewWidth = g_ds.lastPreviewHeight = 0;
    // A second session in the same process starts from nothing: no old
    // picture handed over at the first tick, the picture button armed again.
    g_DS_PictureProcessed = false;
    g_ds.snapRequested = false;
    g_ds.cameraFile.clear();

    DS_WriteProductValue("TwainDS", 1);
    DS_WriteProductValue("SnapType", 2);
    DS_WriteProductValue("SnapShot", 0);
    OutputDebugStringA("SnapShot");

    const DWORD status = DS_ReadProductValue("DriverStatus");
    if (status == 4 || status == 5) ErrorBox(dialog, "Device in used");
    if (status == 8) ErrorBox(dialog, "Please plug camera in");

    HGLOBAL preview = VM_Create(g_ds.instance, dialog, 0);
    if (preview) {
        g_ds.preview = preview;
        VM_SetVisible(preview, 1);
    } else {
        ErrorBox(dialog, "Please check if camera is OK");
    }
    // This 500 ms timer drives Poll. It is killed when a picture is handed over.
    SetTimer(dialog, kDS_PictureTimer, 500, nullptr);
}

void ShowCursorShape(LPCSTR shape) {
    SetCursor(LoadCursorA(nullptr, shape));
    ShowCursor(TRUE);
}

// Checks run in a fixed order each tick: a disabled dialog drops the driver's request, a processed
// picture is handed over, and otherwise the driver's SnapShot value is checked for a new request.
void Poll(HWND dialog) {
    if (!IsWindowEnabled(dialog)) {
        // The application has a modal window up: a picture now would come
        // to nobody, so the driver's is dropped.
        DS_WriteProductValue("SnapShot", 0);
        return;
    }
    if (g_DS_PictureProcessed) {
        SendMessageA(dialog, WM_COMMAND, kDS_CmdHandOver, 0);
        return;
    }
    if (DS_ReadProductValue("SnapShot") == 0) return;
    ShowCursorShape(IDC_WAIT);
    // The flag is cleared before the picture is processed, so the next tick does not take the same
    // request a second time.
    DS_WriteProductValue("SnapShot", 0);
    g_ds.snapRequested = true;
    DS_ProcessSnapshot(640, 480);
    g_ds.cameraFile = WindowsDirectory().substr(0, 80) + "\\twain_32\\TQ4800\\camera.bmp";
    SendMessageA(dialog, WM_COMMAND, kDS_CmdHandOver, 0);
}

// COM and the preview are torn down only when a preview was created. The manager is told to close
// in every case.
void Close() {
    if (g_ds.preview) {
        CoUninitialize();
        DS_WriteProductValue("TwainDS", 0);
        VM_SetVisible(g_ds.preview, 0);
        VM_Destroy(g_ds.preview);
        g_ds.preview = nullptr;
    }
    ShowCursorShape(IDC_ARROW);
    DS_NotifyManager(MSG_CLOSEDSREQ);
}

void Resize(HWND dialog, int width, int height) {
    // Only the width is compared: a new height with the same width is ignored and is not recorded.
    if (width == g_ds.lastPreviewWidth) return;
    g_ds.lastPreviewWidth = width;
    g_ds.lastPreviewHeight = height;
    // Adds the border and caption heights so that the client area, not the whole window, matches
    // the preview size.
    SetWindowPos(dialog, HWND_TOPMOST, 0, 0, width + GetSystemMetrics(SM_CXBORDER),
                 height + GetSystemMetrics(SM_CYBORDER) + GetSystemMetrics(SM_CYCAPTION),
                 SWP_SHOWWINDOW | SWP_NOMOVE);
}

}  // namespace

INT_PTR CALLBACK DS_CameraDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        Initialise(dialog);
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(dialog, &ps);
        EndPaint(dialog, &ps);
        return TRUE;
    }
    case WM_CLOSE:
        Close();
        return TRUE;
    case WM_COMMAND:
        // Handing over stops the timer, tells the manager a transfer is ready and hides the
        // preview. The dialog itself stays open.
        if (LOWORD(wParam) == kDS_CmdHandOver) {
            KillTimer(dialog, kDS_PictureTimer);
            DS_NotifyManager(MSG_XFERREADY);
            if (g_ds.preview) VM_SetVisible(g_ds.preview, 0);
            return TRUE;
        }
        if (LOWORD(wParam) == kDS_CmdSessionEnd) {
            DS_WriteProductValue("TwainDS", 0);
            DS_NotifyManager(MSG_CLOSEDSREQ);
            return TRUE;
        }
        return FALSE;
    case WM_TIMER:
        if (wParam != kDS_PictureTimer) return FALSE;
        Poll(dialog);
        return TRUE;
    // wParam carries the new width and lParam the new height.
    case WM_USER + 2:
        Resize(dialog, static_cast<int>(wParam), static_cast<int>(lParam));
        return TRUE;
    case WM_USER + 3:
        SendMessageA(dialog, WM_COMMAND, kDS_CmdSessionEnd, 0);
        return TRUE;
    case WM_USER + 4:
        // Writes the request only once per session. snapRequested is cleared again only by
        // Initialise.
        if (!g_ds.snapRequested) {
            DS_WriteProductValue("SnapShoot", 1);
            OutputDebugStringA("SnapShoot");
            g_ds.snapRequested = true;
        }
        return TRUE;
    default:
        return FALSE;
    }
}
