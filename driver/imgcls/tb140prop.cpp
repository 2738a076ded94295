// The second camera model's properties, pan/zoom/tilt window, input
// selection, registry restore and save, channel set-up, frame delivery and
// settings refresh.
#include <cstring>

#include "decode/rhx2fmt.h"
#include "driver/chip/ioreg.h"
#include "driver/core/stream.h"
#include "driver/core/usbcam.h"
#include "driver/core/usbreg.h"
#include "driver/imgcls/tb140.h"

namespace {

// Properties read and written besides format and frame rate.
constexpr ULONG kValueProps[] = {PROP_BRIGHTNESS, PROP_CONTRAST, PROP_HUE, PROP_SATURATION, PROP_WHITEBALANCE,
                                 PROP_GAMMA, PROP_SHARPNESS, PROP_EXPOSUREFLAG, PROP_WHITEBALANCEFLAG,
                                 PROP_PAN, PROP_ZOOM, PROP_TILT, PROP_MATRIX, PROP_FLICKER60};

// Driver-wide defaults indexed by property id; TB140_ResetGlobals copies them into
// TB140_PropDefault, which later calls rewrite in place, so this copy keeps the load-time values.
constexpr LONG kInitialDefault[IMG_PROPERTY_COUNT] = {
    -1, -1, 0, 135, 0, 180, 300, 10, -1, 0, 96, 30, -1, -1, 1, 1, 320, 64, 240, 0, 1, -1,
};

// Per camera mode: the window at factor 16 and the largest factors.
struct PztRow {
    // baseWidth and baseHeight are the window at factor 16; the three maxima cap the camera factor
    // and the video input's horizontal and vertical factors.
    LONG baseWidth, baseHeight, cameraMax, videoHorizontalMax, videoVerticalMax;
};
// The row is chosen by the low three bits of the picture mode; kModes end in 5 down to 0, so
// kModes[0] selects row 5 (160x120) and kModes[5] selects row 0 (640x480).
constexpr PztRow kPzt[6] = {
    {640, 480, 16, 17, 16}, {352, 288, 29, 31, 26}, {320, 240, 32, 34, 32},
    {256, 180, 40, 44, 42}, {192, 144, 52, 60, 52}, {160, 120, 64, 68, 64},
};

// Takes a 64-bit value so that pan scaled to 720 and window arithmetic can be clamped before
// narrowing to LONG.
LONG Clamp(LONGLONG v, LONG lo, LONG hi) { return static_cast<LONG>(v < lo ? lo : v > hi ? hi : v); }

// Registry values of the camera picture and of the video input.
struct RegistryPair {
    // For kShared, video is 0 and unused: both inputs read and write the camera id.
    ULONG prop, camera, video;
};
constexpr RegistryPair kPerInput[] = {
    {PROP_BRIGHTNESS, REGID_Brightness, REGID_TVBrightness}, {PROP_CONTRAST, REGID_Contrast, REGID_TVContrast},
    {PROP_HUE, REGID_Hue, REGID_TVHue},                      {PROP_SATURATION, REGID_Saturation, REGID_TVSaturation},
    {PROP_PAN, REGID_Pan, REGID_TVPan},                      {PROP_ZOOM, REGID_Zoom, REGID_TVZoom},
    {PROP_TILT, REGID_Tilt, REGID_TVTilt},
};
// Registry values both inputs share.
constexpr RegistryPair kShared[] = {
    {PROP_WHITEBALANCE, REGID_WhiteBalance, 0}, {PROP_GAMMA, REGID_Gamma, 0},
    {PROP_SHARPNESS, REGID_Sharpness, 0},       {PROP_EXPOSUREFLAG, REGID_ExposureFlag, 0},
    {PROP_MATRIX, REGID_Matrix, 0},             {PROP_FLICKER60, REGID_Flicker60, 0},
};

// Pushes every stored value in kValueProps through TB140_PROP_SetProperty with no IRP. Only the
// last property's status (Flicker60) is returned; earlier failures are dropped.
NTSTATUS ApplyAll(PDEVICE_EXTENSION ext, PCHANNEL_EXTENSION chan) {
    NTSTATUS last = STATUS_SUCCESS;
    // Order matters: Pan, Zoom and Tilt each reprogram the whole window. Matrix comes after
    // WhiteBalanceFlag, and its recursive flag write (2 or 3) overrides the flag applied just
    // before it.
    for (ULONG id : kValueProps) last = TB140_PROP_SetProperty(ext, nullptr, chan, id, chan->PropValue[id]);
    return last;
}

bool IsCameraFormat(DWORD f) { return f == FOURCC_RHS1 || f == FOURCC_RHS2; }
bool IsPlanarFormat(DWORD f) { return f == FOURCC_I420 || f == FOURCC_IYUV; }

}  // namespace

// Five columns per property id, handed to the shared IMGPROP code through kTb140Tables.
const LONG TB140_AdjProp[IMG_PROPERTY_COUNT][5] = {
    {0, 0, 0, 0, -1},        {0, 0, 0, 0, -1},     {0, 17, 0, 17, 1},     {0, 255, 0, 255, 1},
    {0, 10000, 0, 10000, 1}, {0, 359, 0, 359, 1}, {0, 400, 0, 400, 1},   {0, 20, 0, 20, 1},
    {0, 0, 0, 0, -1},        {0, 9, 0, 9, 1},      {0, 255, 0, 255, 1},   {10, 30, 10, 30, 1},
    {0, 0, 0, 0, -1},        {0, 0, 0, 0, -1},     {0, 1, 0, 1, 1},       {0, 1, 0, 1, 1},
    {0, 640, 0, 640, 1},     {0, 64, 0, 64, 1},    {0, 480, 0, 480, 1},   {0, 4, 0, 4, 0},
    {0, 1, 0, 1, 1},         {0, 0, 0, 0, -1},
};

// Filled at load by TB140_ResetGlobals. RestoreAllRegistry and a Matrix write later change the
// Contrast and WhiteBalanceFlag entries for the whole driver.
LONG TB140_PropDefault[IMG_PROPERTY_COUNT];
// Set only by WhiteBalanceFlag writes whose bit 1 is clear; read back when a matrix write sends 3.
DWORD TB140_WBFlag;

// The exposure step re-aims the window after it reprograms the scaler.
static NTSTATUS ReapplyPanZoomTilt(PDEVICE_OBJECT Fdo) { return TB140_PROP_SetCurPanZoomTilt(USBCAM_DeviceExtension(Fdo)); }

// Besides the defaults, installs the hook the exposure code calls to re-aim the window, so it must
// run before any exposure step on this model.
VOID TB140_ResetGlobals() {
    std::memcpy(TB140_PropDefault, kInitialDefault, sizeof TB140_PropDefault);
    TB140_WBFlag = 0;
    IOREG_ReapplyPanZoomTilt = ReapplyPanZoomTilt;
}

// A static object whose constructor runs when the image loads, so the defaults and the hook are in
// place before the first request.
static const struct DefaultsAtLoad {
    DefaultsAtLoad() { TB140_ResetGlobals(); }
} g_defaultsAtLoad;

// Bundles this model's tables and set callbacks for the shared IMGPROP get and set code.
static const IMGPROP_TABLES kTb140Tables = {
    TB140_Fmt, TB140_FORMAT_ROWS, TB140_AdjProp, TB140_PropDefault, TB140_FrameTable, kValueProps,
    RTL_NUMBER_OF(kValueProps), TB140_PROP_SetFormat, TB140_PROP_SetProperty,
};

// Reads go only through the tables; the device extension is not needed.
NTSTATUS TB140_IOCTL_GetProperty(PDEVICE_EXTENSION, PIRP Irp, PCHANNEL_EXTENSION Channel, PUCHAR Block) {
    return IMGPROP_GetProperty(&kTb140Tables, Irp, Channel, Block);
}

NTSTATUS TB140_IOCTL_SetProperty(PDEVICE_EXTENSION Ext, PIRP Irp, PCHANNEL_EXTENSION Channel, PUCHAR Block) {
    return IMGPROP_SetProperty(&kTb140Tables, Ext, Irp, Channel, Block);
}

// ---------------------------------------------------------------- pan, zoom, tilt

BOOLEAN TB140_PanZoomTiltWindow(DWORD PicMode, DWORD ChannelIndex, LONG Zoom, LONG Pan, LONG Tilt,
                                TB140_WINDOW* Window) {
    // Camera modes 6 and 7 have no kPzt row, so the caller gets FALSE and programs nothing.
    const DWORD m = PicMode & 7;
    if (m > 5) return FALSE;
    const PztRow& row = kPzt[m];
    // Channel 1 is the video input, whose line is 720 wide. Pan is kept in a 0-640 range and
    // scaled up, so pan 320 becomes x 360.
    const bool video = ChannelIndex == 1;
    const LONG S = video ? 720 : 640;
    LONGLONG x = video ? static_cast<LONGLONG>(Pan) * 720 / 640 : Pan;
    const LONGLONG y = Tilt;
    // Zoom 0 to 64 maps linearly onto factors 16 up to the row's maximum.
    const LONG z = Clamp(Zoom, 0, 64);
    LONG V, H;
    if (video) {
        // Example: video in mode 1 at zoom 32: V = (26-16)*32/64+16 = 21.
        V = Clamp((row.videoVerticalMax - 16) * z / 64 + 16, 16, row.videoVerticalMax);
        // H follows V by a fixed ratio per mode. In the mode-1 example, H = 21*31/26 = 25, inside
        // the clamp of 16 to 31.
        H = m == 1 ? V * 31 / 26 : m == 4 ? V * 60 / 52 : V * 72 / 64;
        H = Clamp(H, 16, row.videoHorizontalMax);
        if (m == 3 || m == 4) H &= ~1;
    } else {
        // Example: camera mode 2 at zoom 0 gives F = 16; at zoom 64 it gives F = 32.
        LONG F = Clamp((row.cameraMax - 16) * z / 64 + 16, 16, row.cameraMax);
        // The lines from here to 265 replace particular factors with a neighbour and leave all
        // others unchanged, for example mode 1's 17 becomes 18 and its ceiling drops to 26.
        if (m == 1) {
            if (F > 26) F = 26;
            if (F == 17) F = 18;
        }
        if (m == 3 || m == 4) F &= ~1;
        if (m == 5 && F == 19) F = 18;
        if ((m == 0 || m == 2) && F == 17) F = 16;
        if (F == 34) F = 32;
        if (F == 51) F = 50;
        H = V = F;
    }
    // The two narrow modes carry 16 columns more than they show.
    const bool narrow = m == 3 || m == 4;
    // Width is the base width scaled by H/16. Examples: mode 2 with F 16 gives 320*16/16 = 320,
    // and the mode-1 video example gives 25*352/16 = 550. Narrow modes scale width minus 16 and
    // then add the 16 back.
    LONG W = H * (narrow ? row.baseWidth - 16 : row.baseWidth) / 16 + (narrow ? 16 : 0);
    // The 8 extra pixels recentre pan on the 16 columns the narrow modes carry beyond what they
    // show.
    if (narrow) x += 8;
    if (W > S) W = S;
    // Centres the window on x and keeps it on the line. Example: pan 320 with W 320 gives X 160,
    // in the range 0 to 320. With W 640, X is pinned at 0.
    LONG X = Clamp(x - W / 2, 0, S - W);
    if (X / 4 > (S - W) / 4) X = (S - W) / 4 * 4;
    // Example: mode 1 with V 21 gives 288*21/16 = 378; tilt 240 then gives Y = 240-189 = 51.
    // Height is capped at 480 lines.
    LONG Hh = row.baseHeight * V / 16;
    if (Hh > 480) Hh = 480;
    const LONG Y = Clamp(y - Hh / 2, 0, 480 - Hh);
    Window->X = static_cast<WORD>(X);
    Window->Y = static_cast<WORD>(Y);
    Window->Width = static_cast<WORD>(W);
    Window->Height = static_cast<WORD>(Hh);
    // The hardware offsets are in units of four pixels or lines: X 160 becomes 40.
    Window->PanOffset = static_cast<WORD>(X / 4);
    Window->TiltOffset = static_cast<WORD>(Y / 4);
    Window->Vertical = static_cast<WORD>(V);
    Window->Horizontal = static_cast<WORD>(H);
    return TRUE;
}

// Programs the zoom window with the full span and 480 rather than the computed Width and Height.
// It then sets pan, tilt and the scale factors, stopping at the first failing write.
NTSTATUS TB140_PROP_SetPanZoomTilt(PDEVICE_EXTENSION Ext, PCHANNEL_EXTENSION Channel, LONG Zoom, LONG Pan,
                                   LONG Tilt) {
    TB140_WINDOW w;
    if (!TB140_PanZoomTiltWindow(USBCAM_LoadPicMode(Ext), Channel->ChanIndex, Zoom, Pan, Tilt, &w))
        return STATUS_UNSUCCESSFUL;
    PDEVICE_OBJECT fdo = Ext->Fdo;
    const WORD span = Channel->ChanIndex == 1 ? 720 : 640;
    IOREG_ZoomWindow(fdo, w.X, w.Y, span, 480);
    NTSTATUS st = IOREG_PZ140_PanOff(fdo, &w.PanOffset);
    if (NT_SUCCESS(st)) st = IOREG_PZ140_TiltOff(fdo, &w.TiltOffset);
    if (NT_SUCCESS(st)) {
        WORD scales[2] = {w.Vertical, w.Horizontal};
        st = IOREG_PZ140_ZoomFactor(fdo, scales);
    }
    return st;
}

// Aims with the stored values of the open channel. SetFormat and the exposure hook call this after
// the mode changes.
NTSTATUS TB140_PROP_SetCurPanZoomTilt(PDEVICE_EXTENSION Ext) {
    auto chan = static_cast<PCHANNEL_EXTENSION>(Ext->Channel);
    if (chan == nullptr) return STATUS_SUCCESS;  // no channel open: nothing to aim
    return TB140_PROP_SetPanZoomTilt(Ext, chan, chan->PropValue[PROP_ZOOM], chan->PropValue[PROP_PAN],
                                     chan->PropValue[PROP_TILT]);
}

// ---------------------------------------------------------------- properties

NTSTATUS TB140_PROP_SetProperty(PDEVICE_EXTENSION Ext, PIRP Irp, PCHANNEL_EXTENSION Channel, ULONG Id, LONG Value) {
    // The value is stored before the switch, including for ids the switch rejects. Some cases then
    // overwrite it with a masked value.
    PDEVICE_OBJECT fdo = Ext->Fdo;
    const bool video = Channel->ChanIndex == 1;
    if (Id < IMG_PROPERTY_COUNT) Channel->PropValue[Id] = Value;
    switch (Id) {
        case PROP_BRIGHTNESS: return IMGPROP_SetWord(IOREG_SETTING_BRIGHTNESS, fdo, Value);
        // Both ids share one path because the decoder takes contrast and gamma in a single call.
        case PROP_CONTRAST:
        case PROP_GAMMA:
            if (video) {
                // The video input's contrast is the decoder's; the picture
                // decoder only applies gamma. A gamma write leaves the chip
                // contrast at the channel's Contrast.
                RHX2Fmt_Prop_Contrast_Gamma(0, Channel->PropValue[PROP_GAMMA]);
                return IMGPROP_SetWord(IOREG_SETTING_CONTRAST, fdo, Channel->PropValue[PROP_CONTRAST]);
            }
            RHX2Fmt_Prop_Contrast_Gamma(Channel->PropValue[PROP_CONTRAST], Channel->PropValue[PROP_GAMMA]);
            return STATUS_SUCCESS;
        case PROP_HUE: return IMGPROP_SetWord(IOREG_SETTING_HUE, fdo, Value);
        case PROP_SATURATION: return IMGPROP_SetWord(IOREG_SETTING_SATURATION, fdo, Value);
        case PROP_WHITEBALANCE: return IMGPROP_SetWord(IOREG_SETTING_WB, fdo, Value);
        case PROP_SHARPNESS: return IMGPROP_SetWord(IOREG_SETTING_SHARPNESS, fdo, Value);
        // Only bit 0 is kept. The video input always has automatic exposure off, but its stored
        // flag still follows the request.
        case PROP_EXPOSUREFLAG:
            Channel->PropValue[Id] = Value & 1;
            IMGCLS_PROP_AEOnOff(Ext, video ? 0 : static_cast<DWORD>(Value & 1));
            return STATUS_SUCCESS;
        // Example: the client writes 0, so TB140_WBFlag becomes 0. Matrix 2 then sends 2: the
        // stored flag is 0, but the chip calls receive 2, which is nonzero, so automatic balance
        // is on. Matrix 1 then sends 3, which becomes the saved 0.
        case PROP_WHITEBALANCEFLAG: {
            // 2 and 3 come from a matrix choice: 2 forces automatic white
            // balance, 3 returns to the flag the client chose.
            if (!(Value & 2)) TB140_WBFlag = static_cast<DWORD>(Value & 1);
            if (Value == 3) Value = static_cast<LONG>(TB140_WBFlag);
            Channel->PropValue[Id] = Value & 1;
            // The video input has no automatic white balance. The flag is forced to 0, the
            // white-balance word returns to the default, and NOT_SUPPORTED is reported.
            if (video) {
                IMGCLS_PROP_AWBOnOff(Ext, 0);
                Channel->PropValue[Id] = 0;
                IMGPROP_SetWord(IOREG_SETTING_WB, fdo, TB140_PropDefault[PROP_WHITEBALANCE]);
                return STATUS_NOT_SUPPORTED;
            }
            IMGCLS_PROP_AWBOnOff(Ext, static_cast<DWORD>(Value));
            return IMGPROP_SetWhiteBalanceGroup(fdo, (Value & 0xFF) != 0, TB140_PropDefault, Channel);
        }
        case PROP_PAN:
        case PROP_ZOOM:
        case PROP_TILT:
            return TB140_PROP_SetPanZoomTilt(Ext, Channel, Channel->PropValue[PROP_ZOOM], Channel->PropValue[PROP_PAN],
                                             Channel->PropValue[PROP_TILT]);
        // Matrices 0 and 1 restore the client's white-balance flag and make 1 the default; larger
        // values force automatic balance and make 0 the default. Hue is rewritten afterwards from
        // the stored value.
        case PROP_MATRIX:
            if (Value <= 1) {
                TB140_PropDefault[PROP_WHITEBALANCEFLAG] = 1;
                TB140_PROP_SetProperty(Ext, Irp, Channel, PROP_WHITEBALANCEFLAG, 3);
            } else {
                TB140_PropDefault[PROP_WHITEBALANCEFLAG] = 0;
                TB140_PROP_SetProperty(Ext, Irp, Channel, PROP_WHITEBALANCEFLAG, 2);
            }
            Channel->PropValue[PROP_MATRIX] = Value;
            IOREG_Selectmatrix(fdo, Ext->Eeprom, static_cast<DWORD>(Value));
            IOREG_SelectMatGainOff(fdo, Ext->Eeprom, nullptr, static_cast<DWORD>(Value));
            return IMGPROP_SetWord(IOREG_SETTING_HUE, fdo, Channel->PropValue[PROP_HUE]);
        // Only bit 0 is stored and sent.
        case PROP_FLICKER60:
            Channel->PropValue[Id] = Value & 1;
            return IOREG_SetFlickRate(fdo, static_cast<DWORD>(Value & 1));
        default: return STATUS_NOT_SUPPORTED;
    }
}

// ---------------------------------------------------------------- input, registry, set-up

NTSTATUS TB140_PROP_SetVideoCCD(PDEVICE_EXTENSION Ext, PVOID) {
    // The first model returns success without touching the input.
    if (!Ext->IsPZ140Variant) return STATUS_SUCCESS;
    USBREG_WriteRegistryEx(-1, REGID_VideoSource, static_cast<LONG>(Ext->ChannelIndex));
    Ext->TvStatus = 0;
    LARGE_INTEGER wait;
    // A relative wait of 1 s in 100 ns units. On timeout the lock is not set again and the input
    // is not switched, but the registry write and the TvStatus reset have already happened.
    wait.QuadPart = -1000 * 10000LL;
    if (KeWaitForSingleObject(&Ext->I2cLock, Executive, KernelMode, FALSE, &wait) == STATUS_TIMEOUT)
        return STATUS_TIMEOUT;
    WORD flag = static_cast<WORD>(Ext->ChannelIndex);
    NTSTATUS st = IOREG_VideoIn_enable(Ext->Fdo, &flag);
    KeSetEvent(&Ext->I2cLock, IO_NO_INCREMENT, FALSE);
    return st;
}

// The registry-read status is returned, but the snapshot's values are used whatever it is.
NTSTATUS TB140_PROP_RestoreAllRegistry(PDEVICE_EXTENSION Ext, PCHANNEL_EXTENSION Channel) {
    USBREG_SNAPSHOT snap;
    NTSTATUS st = USBREG_ReadAllRegistrysEx(-1, snap);
    const bool video = Channel->ChanIndex == 1;
    IMGPROP_RestoreChannel(Ext, Channel, snap, TB140_PropDefault, TB140_FORMAT_ROWS);
    for (const RegistryPair& p : kShared) Channel->PropValue[p.prop] = snap[p.camera];
    for (const RegistryPair& p : kPerInput) Channel->PropValue[p.prop] = snap[video ? p.video : p.camera];
    // Choosing the video input rewrites the driver-wide Contrast and WhiteBalanceFlag defaults,
    // which affects later default queries for either input.
    if (video) {
        Channel->PropValue[PROP_WHITEBALANCEFLAG] = 0;
        Channel->PropValue[PROP_WHITEBALANCE] = 10;
        TB140_PropDefault[PROP_WHITEBALANCEFLAG] = 0;
        TB140_PropDefault[PROP_CONTRAST] = 4464;
    } else {
        Channel->PropValue[PROP_WHITEBALANCEFLAG] = snap[REGID_WhiteBalanceFlag];
        TB140_PropDefault[PROP_WHITEBALANCEFLAG] = 1;
        TB140_PropDefault[PROP_CONTRAST] = 0;
    }
    IMGPROP_RestoreExposure(Ext, Channel, snap);
    Channel->PrevFormat = Channel->FormatIndex;
    // Stores the bare mode for the format row, without the still-size bits that SetFormat carries
    // over.
    USBCAM_StorePicMode(Ext, TB140_PhysicalFmt[Channel->FormatIndex]);
    return st;
}

// Reads the current snapshot first so that values this model does not touch are written back
// unchanged.
NTSTATUS TB140_PROP_SaveAllRegistry(PDEVICE_EXTENSION Ext, PCHANNEL_EXTENSION Channel) {
    USBREG_SNAPSHOT snap;
    USBREG_ReadAllRegistrysEx(-1, snap);
    const bool video = Channel->ChanIndex == 1;
    if (!video) IMGPROP_ReadGains(Ext, Channel);
    snap[REGID_Format] = static_cast<LONG>(Channel->FormatIndex);
    for (const RegistryPair& p : kShared) snap[p.camera] = Channel->PropValue[p.prop];
    for (const RegistryPair& p : kPerInput) snap[video ? p.video : p.camera] = Channel->PropValue[p.prop];
    if (!video) snap[REGID_WhiteBalanceFlag] = Channel->PropValue[PROP_WHITEBALANCEFLAG];
    IMGPROP_SaveExposure(Ext, Channel, snap);
    return USBREG_WriteAllRegistrysEx(-1, snap);
}

// Any bring-up result other than STATUS_SUCCESS, including other success codes, ends set-up early.
// The input-switch status is ignored, and set-up returns the white-balance coefficient write's
// status.
NTSTATUS TB140_PROP_ChannelInit(PDEVICE_EXTENSION Ext, PIRP, PCHANNEL_EXTENSION Channel) {
    PDEVICE_OBJECT fdo = Ext->Fdo;
    if (NTSTATUS up = IMGPROP_BringUpIfAsked(Ext); up != STATUS_SUCCESS) return up;
    TB140_PROP_SetVideoCCD(Ext, nullptr);
    UCHAR gains[2] = {Channel->RGainByte, Channel->BGainByte};
    NTSTATUS st = IOREG_Write_WB_Coef(fdo, gains);
    if (Channel->ChanIndex == 1) {
        IMGCLS_PROP_AWBOnOff(Ext, 0);
        IMGCLS_PROP_AEOnOff(Ext, 0);
    } else {
        AEAWB_default(fdo);
        DWORD mode = USBCAM_LoadPicMode(Ext);
        // Mode values whose low byte is 0, or exactly 1, wait 200 ms before the alternate initial
        // exposure and white-balance routine.
        if ((mode & 0xFF) == 0 || mode == 1) {
            delayms(200);
            InitialAEAWB_1(fdo);
        } else {
            InitialAEAWB(fdo);
        }
    }
    // Runs last, so the stored properties override whatever the exposure and white-balance
    // initialisation programmed.
    ApplyAll(Ext, Channel);
    return st;
}

// ---------------------------------------------------------------- frame delivery

NTSTATUS TB140_PROP_FrameBufferProcess(PDEVICE_EXTENSION Ext, PIRP Irp, PUCHAR Frame, DWORD FrameLength,
                                       PUCHAR Destination, PULONG Length) {
    auto chan = static_cast<PCHANNEL_EXTENSION>(Ext->Channel);
    ULONG bufferLength = *Length;
    // Up to 7 marker bytes go into the buffer before any check, so even a refused or empty
    // delivery begins with them.
    std::memcpy(Destination, USBCAM_AscendingMarker, bufferLength < 7 ? bufferLength : 7);
    NTSTATUS status = IMGPROP_NoteStep(Ext, chan);

    // Out-of-range indices fall back to row 0, and the previous row falls back to the current one.
    ULONG row = chan->FormatIndex < TB140_FORMAT_ROWS ? chan->FormatIndex : 0;
    ULONG prevRow = chan->PrevFormat < TB140_FORMAT_ROWS ? chan->PrevFormat : row;
    DWORD fourcc = TB140_FmtFourCC(row);
    DWORD width = TB140_FmtWidth(row), height = TB140_FmtHeight(row), image = TB140_FmtImageSize(row);
    DWORD prevFourcc = TB140_FmtFourCC(prevRow);

    auto refuse = [&](bool whole) { return IMGPROP_RefuseBuffer(Irp, Destination, bufferLength, whole, Length); };
    // The buffer must match the current row's image size exactly. The whole-buffer refusal is
    // chosen only when the previous row was RHS2 and the current row's FourCC is 0.
    if (bufferLength != image) return refuse(prevFourcc == FOURCC_RHS2 && fourcc == 0);

    auto deliver = [&](ULONG delivered) { return IMGPROP_Deliver(Irp, Length, delivered, status); };
    if (FrameLength >= 7 && ValidNullFrame(Frame))
        return deliver(BlueScreen(Destination, static_cast<int>(width), static_cast<int>(height), fourcc));

    // Between the camera's format and planar YUV of one size, frames keep
    // the previous format until the format is chosen again.
    DWORD target = fourcc;
    if ((IsCameraFormat(prevFourcc) && IsPlanarFormat(fourcc)) || (IsPlanarFormat(prevFourcc) && IsCameraFormat(fourcc)))
        target = prevFourcc;

    // Planar targets, and FourCC 0, are decoded from the camera stream into the buffer. A failed
    // decode is delivered with length 0.
    if (target == 0 || target == FOURCC_I420 || target == FOURCC_YVU9 || target == FOURCC_IYUV) {
        uint32_t out = image;
        if (RHX2Fmt_RHS2_TO_FourCC(Frame, FrameLength, Destination, &out, static_cast<int>(width),
                                   static_cast<int>(height), static_cast<int>(width), static_cast<int>(height), target))
            return deliver(out);
        return deliver(0);
    }
    if (!IsCameraFormat(target)) return deliver(0);

    const ULONG header = RHS2_HEADER_BYTES;
    // Example: a frame longer than the image plus header is cut to image + header; a shorter frame
    // keeps its length.
    ULONG length = FrameLength < image + header ? FrameLength : image + header;
    if (length >= header && bufferLength < length - header) return refuse(false);
    // Never more than the frame holds: a short frame leaves the rest clear.
    ULONG payload = length > header ? length - header : 0;
    LONG contrast = chan->PropValue[PROP_CONTRAST], gamma = chan->PropValue[PROP_GAMMA];
    // Bit 0x100 of the picture mode selects the compressed layout; with it clear, frames are raw.
    if (!(USBCAM_LoadPicMode(Ext) & 0x100)) {
        // Raw: the samples from the buffer's start, the settings in the low
        // bits of bytes 2-25, byte 1's low bit marking the frame raw.
        ULONG n = payload < bufferLength ? payload : bufferLength;
        std::memcpy(Destination, Frame + header, n);
        std::memset(Destination + n, 0, bufferLength - n);
        if (bufferLength >= 26) {
            Destination[1] &= static_cast<UCHAR>(~1);
            // Bit i of contrast goes into the low bit of byte 2+i, so contrast 5 sets the low bits
            // of bytes 2 and 4. Gamma's 8 bits go into bytes 18 to 25 the same way.
            for (int i = 0; i < 16; i++)
                Destination[2 + i] = static_cast<UCHAR>((Destination[2 + i] & ~1) | ((contrast >> i) & 1));
            for (int i = 0; i < 8; i++)
                Destination[18 + i] = static_cast<UCHAR>((Destination[18 + i] & ~1) | ((gamma >> i) & 1));
        }
        return deliver(bufferLength);
    }
    // Compressed: the camera header, the settings in bytes 9-24, then the payload.
    const ULONG lead = 25;
    // When the buffer cannot hold the 25-byte lead, or the frame is shorter than the camera
    // header, nothing is delivered.
    if (bufferLength < lead || length < header) return deliver(0);
    std::memcpy(Destination, Frame, header);
    // Contrast is stored little-endian in bytes 9 and 10, and only gamma's low byte goes into byte
    // 11. These writes overlay the copied header.
    Destination[9] = static_cast<UCHAR>(contrast);
    Destination[10] = static_cast<UCHAR>(contrast >> 8);
    Destination[11] = static_cast<UCHAR>(gamma);
    std::memset(Destination + 12, 0, lead - 12);
    ULONG n = payload < bufferLength - lead ? payload : bufferLength - lead;
    std::memcpy(Destination + lead, Frame + header, n);
    return deliver(lead + n);
}

// ---------------------------------------------------------------- settings refresh

VOID TB140_SetupDpcRoutine(PDEVICE_OBJECT Fdo) {
    // WhiteBalanceFlag comes before Matrix, so the flag the matrix chooses is applied last. Zoom
    // sits between Pan and Tilt, and each of the three re-aims the whole window.
    static const IMGPROP_REFRESH kOrder[] = {
        {PROP_BRIGHTNESS, REGID_Brightness},     {PROP_CONTRAST, REGID_Contrast},
        {PROP_HUE, REGID_Hue},                   {PROP_SATURATION, REGID_Saturation},
        {PROP_GAMMA, REGID_Gamma},               {PROP_SHARPNESS, REGID_Sharpness},
        {PROP_WHITEBALANCEFLAG, REGID_WhiteBalanceFlag},
        {PROP_PAN, REGID_Pan},                   {PROP_ZOOM, REGID_Zoom},
        {PROP_TILT, REGID_Tilt},                 {PROP_MATRIX, REGID_Matrix},
        {PROP_EXPOSUREFLAG, REGID_ExposureFlag}, {PROP_FLICKER60, REGID_Flicker60},
    };
    // Each entry pairs a property with its registry id, and every one is applied through
    // TB140_PROP_SetProperty in this order.
    IMGPROP_RefreshSettings(Fdo, TB140_PROP_SetProperty, kOrder, RTL_NUMBER_OF(kOrder));
}
