// Settings and handshake values kept per camera model in the registry.
#pragma once

#include "platform/nt/ntdef.h"

// Each ID indexes RegistryTable and a USBREG_SNAPSHOT, and REGID_COUNT sizes both, so a new ID
// goes before it with a table row at the same position.
enum USBREG_ID : ULONG {
    REGID_Version, REGID_Format, REGID_Brightness, REGID_Contrast, REGID_Hue, REGID_Saturation,
    REGID_WhiteBalance, REGID_Gamma, REGID_Sharpness, REGID_FrameRate, REGID_Shutter, REGID_AGC,
    REGID_RGain, REGID_BGain, REGID_Switch, REGID_LowLight, REGID_Compensation, REGID_Compress,
    REGID_Exposure, REGID_ExposureFlag, REGID_WhiteBalanceFlag, REGID_Pan, REGID_Zoom, REGID_Tilt,
    REGID_Matrix, REGID_Step, REGID_VideoSource, REGID_AdjAGC, REGID_MinAGC, REGID_AgcType,
    REGID_TVBrightness, REGID_TVContrast, REGID_TVHue, REGID_TVSaturation, REGID_TVZoom, REGID_TVPan,
    REGID_TVTilt, REGID_TVWBF, REGID_pFormat, REGID_Flicker60, REGID_DriverStatus, REGID_TimerTrigger,
    REGID_SnapShoot, REGID_SnapShot, REGID_StillShoot, REGID_StillShot, REGID_SnapImage, REGID_SnapType,
    REGID_zButton, REGID_zImageCopy, REGID_TWAINUI95,
    REGID_COUNT
};

// Also the default for Version; a stored Version that differs makes USBREG_ReadAllRegistrysEx
// rewrite all defaults.
#define USBREG_LAYOUT_VERSION 0x9000
// Capacity in WCHARs, terminator included; Append truncates longer paths.
#define USBREG_PATH_CHARS 256

struct USBREG_VALUE {
    const WCHAR* Name;
    LONG Default;
};
struct USBREG_MODEL {
    const WCHAR* BasePath;
    const WCHAR* SubKey;
    // Matched by USBREG_SetModel; the codes in RegistryModel are distinct, so a match is
    // unambiguous.
    LONG ModelCode;
};

extern const USBREG_VALUE RegistryTable[REGID_COUNT];
extern const USBREG_MODEL RegistryModel[5];
extern ULONG USBREG_ModelIndex;

// One LONG per ID in ID order, as the bulk functions take it.
typedef LONG USBREG_SNAPSHOT[REGID_COUNT];

VOID USBREG_ResetModel();
BYTE USBREG_SetModel(LONG ModelCode);
// Out buffers hold USBREG_PATH_CHARS characters.
VOID USBREG_ModelNamePath(PWSTR Path, LONG Instance);
// Text needs room for six WCHARs: a backslash, four digits and the terminator.
VOID InstanceToString(LONG Instance, PWSTR Text);
NTSTATUS USBREG_ReadRegistryEx(LONG Instance, ULONG Id, PLONG Value);
NTSTATUS USBREG_WriteRegistryEx(LONG Instance, ULONG Id, LONG Value);
NTSTATUS USBREG_ReadAllRegistrysEx(LONG Instance, LONG* Snapshot);
NTSTATUS USBREG_WriteAllRegistrysEx(LONG Instance, const LONG* Snapshot);
NTSTATUS USBREG_ReadDefaultRegistrysEx(LONG Instance, LONG* Snapshot);
NTSTATUS USBREG_WriteDefaultRegistrysEx(LONG Instance);
