// The base model's property model, registry restore and save, channel
// initialisation, frame delivery and the settings refresh.
#include <cstring>

#include "decode/rhx2fmt.h"
#include "driver/chip/ioreg.h"
#include "driver/core/usbcam.h"
#include "driver/core/usbreg.h"
#include "driver/imgcls/imgprop.h"

namespace {

// The properties the base model supports besides format and frame rate.
constexpr ULONG kValueProps[] = {PROP_BRIGHTNESS, PROP_CONTRAST, PROP_HUE, PROP_SATURATION, PROP_WHITEBALANCE,
                                 PROP_GAMMA, PROP_SHARPNESS, PROP_EXPOSUREFLAG, PROP_WHITEBALANCEFLAG,
                                 PROP_FLICKER60};

// Registry value behind each value property.
ULONG RegistryIdOf(ULONG prop) {
    // Only the ten value properties map; any other id gives REGID_COUNT, so callers pass only ids
    // from kValueProps.
    switch (prop) {
        case PROP_BRIGHTNESS: return REGID_Brightness;
        case PROP_CONTRAST: return REGID_Contrast;
        case PROP_HUE: return REGID_Hue;
        case PROP_SATURATION: return REGID_Saturation;
        case PROP_WHITEBALANCE: return REGID_WhiteBalance;
        case PROP_GAMMA: return REGID_Gamma;
        case PROP_SHARPNESS: return REGID_Sharpness;
        case PROP_EXPOSUREFLAG: return REGID_ExposureFlag;
        case PROP_WHITEBALANCEFLAG: return REGID_WhiteBalanceFlag;
        case PROP_FLICKER60: return REGID_Flicker60;
        default: return REGID_COUNT;
    }
}

// Pushes every value property through the base setter in kValueProps order; only the last one's
// status (the flicker setting) is returned, and earlier failures are dropped.
NTSTATUS ApplyAll(PDEVICE_EXTENSION ext, PCHANNEL_EXTENSION chan) {
    NTSTATUS last = STATUS_SUCCESS;
    for (ULONG id : kValueProps) last = IMGCLS_PROP_SetProperty(ext, nullptr, chan, id, chan->PropValue[id]);
    return last;
}

}  // namespace

// ---------------------------------------------------------------- steps both models take

NTSTATUS IMGPROP_SetWord(NTSTATUS (*Setter)(PDEVICE_OBJECT, PWORD), PDEVICE_OBJECT Fdo, LONG Value) {
    // Example: -1 or 70000 returns STATUS_NOT_SUPPORTED without touching the chip.
    if (Value < 0 || Value > 0xFFFF) return STATUS_NOT_SUPPORTED;
    WORD v = static_cast<WORD>(Value);
    return Setter(Fdo, &v);
}

NTSTATUS IMGPROP_SetWhiteBalanceGroup(PDEVICE_OBJECT Fdo, BOOLEAN Automatic, const LONG* AutomaticValues,
                                      const CHANNEL_EXTENSION* Channel) {
    // In the base model the automatic values are IMG_PropDefault, so automatic white balance
    // writes 10, saturation 300 and hue 180.
    const LONG* v = Automatic ? AutomaticValues : Channel->PropValue;
    IMGPROP_SetWord(IOREG_SETTING_WB, Fdo, v[PROP_WHITEBALANCE]);
    IMGPROP_SetWord(IOREG_SETTING_SATURATION, Fdo, v[PROP_SATURATION]);
    return IMGPROP_SetWord(IOREG_SETTING_HUE, Fdo, v[PROP_HUE]);
}

VOID IMGPROP_RestoreChannel(PDEVICE_EXTENSION Ext, PCHANNEL_EXTENSION Channel, const USBREG_SNAPSHOT& Snap,
                            const LONG* Defaults, ULONG FormatRows) {
    // Defaults come first, so anything the snapshot does not restore keeps the model default.
    Channel->FormatIndex = 0;
    for (ULONG id = 0; id < IMG_PROPERTY_COUNT; id++) Channel->PropValue[id] = Defaults[id];
    Channel->LastStep = 0;
    // This channel becomes the device's current channel, which frame delivery and the settings
    // refresh read through Ext->Channel.
    Ext->Channel = Channel;
    // The DWORD cast turns a negative saved format into a huge one, so it fails the bound and row
    // 0 stays; the frame rate is taken without a check.
    if (static_cast<DWORD>(Snap[REGID_Format]) < FormatRows) Channel->FormatIndex = static_cast<DWORD>(Snap[REGID_Format]);
    Channel->FrameRate = static_cast<DWORD>(Snap[REGID_FrameRate]);
}

VOID IMGPROP_RestoreExposure(PDEVICE_EXTENSION Ext, PCHANNEL_EXTENSION Channel, const USBREG_SNAPSHOT& Snap) {
    // Snapshot entries are truncated: gains to their low byte, exposure fields to their low 16
    // bits.
    Channel->RGainByte = static_cast<BYTE>(Snap[REGID_RGain]);
    Channel->BGainByte = static_cast<BYTE>(Snap[REGID_BGain]);
    Ext->AeShutter = static_cast<WORD>(Snap[REGID_Shutter]);
    Ext->AeGain = static_cast<WORD>(Snap[REGID_AGC]);
    Ext->AeRateState = static_cast<WORD>(Snap[REGID_Switch]);
    Ext->AeGainMode = static_cast<WORD>(Snap[REGID_AdjAGC]);
    Ext->AeMinGain = static_cast<WORD>(Snap[REGID_MinAGC]);
    Ext->AeGainOption = static_cast<WORD>(Snap[REGID_AgcType]);
}

VOID IMGPROP_ReadGains(PDEVICE_EXTENSION Ext, PCHANNEL_EXTENSION Channel) {
    UCHAR gains[2] = {0, 0};
    if (NT_SUCCESS(IOREG_Read_WB_Coef(Ext->Fdo, gains))) {
        // gains[0] is red and gains[1] blue, the order ChannelInit writes back.
        Channel->RGainByte = gains[0];
        Channel->BGainByte = gains[1];
    }
}

VOID IMGPROP_SaveExposure(const DEVICE_EXTENSION* Ext, const CHANNEL_EXTENSION* Channel, USBREG_SNAPSHOT& Snap) {
    Snap[REGID_RGain] = Channel->RGainByte;
    Snap[REGID_BGain] = Channel->BGainByte;
    Snap[REGID_Shutter] = Ext->AeShutter;
    Snap[REGID_AGC] = Ext->AeGain;
    Snap[REGID_Switch] = Ext->AeRateState;
    Snap[REGID_AdjAGC] = Ext->AeGainMode;
    Snap[REGID_MinAGC] = Ext->AeMinGain;
    Snap[REGID_AgcType] = Ext->AeGainOption;
}

NTSTATUS IMGPROP_BringUpIfAsked(PDEVICE_EXTENSION Ext) {
    if (!(Ext->AutoFlags & AUTOFLAG_INIT)) return STATUS_SUCCESS;
    return IOREG_InitialDevice(Ext->Fdo, Ext->Eeprom);
}

NTSTATUS IMGPROP_NoteStep(PDEVICE_EXTENSION Ext, PCHANNEL_EXTENSION Channel) {
    LONG step = 0;
    NTSTATUS status = USBREG_ReadRegistryEx(-1, REGID_Step, &step);
    // Only a successful read that differs from LastStep marks the settings dirty; LastStep moves
    // only in IMGPROP_RefreshSettings, so every frame marks them again until a refresh succeeds.
    if (NT_SUCCESS(status) && static_cast<DWORD>(step) != Channel->LastStep) WriteUCharRelease(&Ext->SettingsDirty, 1);
    return status;
}

NTSTATUS IMGPROP_RefuseBuffer(PIRP Irp, PUCHAR Destination, ULONG BufferLength, BOOLEAN Whole, PULONG Length) {
    // Example: with Whole clear, a 4-byte buffer has all 4 bytes cleared and a 100-byte buffer its
    // first 7.
    std::memset(Destination, 0, Whole || BufferLength < 7 ? BufferLength : 7);
    *Length = 0;
    if (Irp) Irp->IoStatus.Information = 0;
    return STATUS_NO_MEMORY;
}

NTSTATUS IMGPROP_Deliver(PIRP Irp, PULONG Length, ULONG Delivered, NTSTATUS Status) {
    *Length = Delivered;
    if (Irp) Irp->IoStatus.Information = Delivered;
    return Status;
}

// With no current channel or a failed registry read nothing is set, yet SettingsDirty is still
// cleared; LastStep stays, so the next frame's step check marks the settings dirty again.
VOID IMGPROP_RefreshSettings(PDEVICE_OBJECT Fdo, IMGPROP_SETTER Setter, const IMGPROP_REFRESH* Order, ULONG Count) {
    PDEVICE_EXTENSION ext = USBCAM_DeviceExtension(Fdo);
    auto chan = static_cast<PCHANNEL_EXTENSION>(ext->Channel);
    USBREG_SNAPSHOT snap;
    if (chan != nullptr && NT_SUCCESS(USBREG_ReadAllRegistrysEx(-1, snap))) {
        chan->LastStep = static_cast<DWORD>(snap[REGID_Step]);
        for (ULONG i = 0; i < Count; i++) {
            const ULONG id = Order[i].Property, reg = Order[i].RegistryId;
            // White balance and its flag are set as a pair, white balance first, so that a manual
            // flag programs the group with the new white balance; both go back to the registry
            // even if only one moved.
            if (id == PROP_WHITEBALANCEFLAG) {
                if (snap[REGID_WhiteBalance] == chan->PropValue[PROP_WHITEBALANCE] &&
                    snap[REGID_WhiteBalanceFlag] == chan->PropValue[PROP_WHITEBALANCEFLAG])
                    continue;
                Setter(ext, nullptr, chan, PROP_WHITEBALANCE, snap[REGID_WhiteBalance]);
                Setter(ext, nullptr, chan, PROP_WHITEBALANCEFLAG, snap[REGID_WhiteBalanceFlag]);
                USBREG_WriteRegistryEx(-1, REGID_WhiteBalance, chan->PropValue[PROP_WHITEBALANCE]);
                USBREG_WriteRegistryEx(-1, REGID_WhiteBalanceFlag, chan->PropValue[PROP_WHITEBALANCEFLAG]);
                continue;
            }
            // Example: registry brightness 150, channel 135: the setter runs with 150, and the
            // channel value it stored, now 150, is written back.
            if (snap[reg] == chan->PropValue[id]) continue;
            Setter(ext, nullptr, chan, id, snap[reg]);
            USBREG_WriteRegistryEx(-1, reg, chan->PropValue[id]);
        }
    }
    WriteUCharRelease(&ext->SettingsDirty, 0);
}

// ---------------------------------------------------------------- the base model

const LONG IMG_AdjProp[IMG_PROPERTY_COUNT][5] = {
    {0, 0, 0, 0, -1},      {0, 0, 0, 0, -1},     {0, 23, 0, 23, 1},     {0, 255, 0, 255, 1},
    {0, 10000, 0, 10000, 1}, {0, 359, 0, 359, 1}, {0, 400, 0, 400, 1},   {0, 20, 0, 20, 1},
    {0, 0, 0, 0, -1},      {0, 9, 0, 9, 1},      {0, 3, 0, 3, 1},       {10, 30, 10, 30, 1},
    {0, 0, 0, 0, -1},      {0, 0, 0, 0, -1},     {0, 1, 0, 1, 1},       {0, 1, 0, 1, 1},
    {0, 0, 0, 0, -1},      {0, 0, 0, 0, -1},     {0, 0, 0, 0, -1},      {0, 0, 0, 0, -1},
    {0, 1, 0, 1, 1},       {0, 0, 0, 0, -1},
};

// Indexed by property id like IMG_AdjProp; -1 sits at every id the base model neither lists as a
// value property nor handles as format or frame rate. These are also the automatic white-balance
// group values.
const LONG IMG_PropDefault[IMG_PROPERTY_COUNT] = {
    -1, -1, 0, 135, 0, 180, 300, 10, -1, 0, 0, 30, -1, -1, 1, 1, -1, -1, -1, -1, 1, -1,
};

VOID IMGCLS_PROP_AEOnOff(PDEVICE_EXTENSION Ext, DWORD Flag) {
    // Only the low byte of Flag counts: 0x100 clears the flag, 0x01 sets it.
    if (Flag & 0xFF) Ext->AutoFlags |= AUTOFLAG_EXPOSURE;
    else Ext->AutoFlags &= ~static_cast<DWORD>(AUTOFLAG_EXPOSURE);
}

VOID IMGCLS_PROP_AWBOnOff(PDEVICE_EXTENSION Ext, DWORD Flag) {
    if (Flag & 0xFF) Ext->AutoFlags |= AUTOFLAG_WHITEBALANCE;
    else Ext->AutoFlags &= ~static_cast<DWORD>(AUTOFLAG_WHITEBALANCE);
}

VOID IMGCLS_PROP_InitOnOff(PDEVICE_EXTENSION Ext, DWORD Flag) {
    if (Flag & 0xFF) Ext->AutoFlags |= AUTOFLAG_INIT;
    else Ext->AutoFlags &= ~static_cast<DWORD>(AUTOFLAG_INIT);
}

NTSTATUS IMGCLS_PROP_SetProperty(PDEVICE_EXTENSION Ext, PIRP, PCHANNEL_EXTENSION Channel, ULONG Id, LONG Value) {
    PDEVICE_OBJECT fdo = Ext->Fdo;
    // The value is stored for any id below IMG_PROPERTY_COUNT before dispatch, even one that ends
    // in STATUS_NOT_SUPPORTED, and no range check is made here.
    if (Id < IMG_PROPERTY_COUNT) Channel->PropValue[Id] = Value;
    switch (Id) {
        case PROP_BRIGHTNESS: return IMGPROP_SetWord(IOREG_SETTING_BRIGHTNESS, fdo, Value);
        case PROP_CONTRAST:
        case PROP_GAMMA: {
            // Contrast and gamma never reach the chip: the new one goes to the registry and the
            // decoder gets both from the channel, which is why the store above must come first.
            NTSTATUS st = USBREG_WriteRegistryEx(-1, Id == PROP_CONTRAST ? REGID_Contrast : REGID_Gamma, Value);
            RHX2Fmt_Prop_Contrast_Gamma(Channel->PropValue[PROP_CONTRAST], Channel->PropValue[PROP_GAMMA]);
            return st;
        }
        case PROP_HUE: return IMGPROP_SetWord(IOREG_SETTING_HUE, fdo, Value);
        case PROP_SATURATION: return IMGPROP_SetWord(IOREG_SETTING_SATURATION, fdo, Value);
        case PROP_WHITEBALANCE: return IMGPROP_SetWord(IOREG_SETTING_WB, fdo, Value);
        case PROP_SHARPNESS: {
            WORD current = 0;
            NTSTATUS st = IOREG_ReadRegister(fdo, 1, 1, 1, &current);
            if (!NT_SUCCESS(st)) return st;
            // Keeps bits 0-5 and puts Value's two low bits into bits 6-7. Example: register 0x25,
            // sharpness 2 gives 0x25 | 0x80 = 0xA5.
            WORD v = static_cast<WORD>((current & 0x3F) | ((Value & 3) << 6));
            return IOREG_WriteRegister(fdo, 1, 1, v);
        }
        case PROP_EXPOSUREFLAG:
            // Only bit 0 matters; exposure automation is just the AutoFlags bit, with no chip
            // write here.
            IMGCLS_PROP_AEOnOff(Ext, static_cast<DWORD>(Value & 1));
            return STATUS_SUCCESS;
        case PROP_WHITEBALANCEFLAG: {
            IMGCLS_PROP_AWBOnOff(Ext, static_cast<DWORD>(Value & 1));
            // Bit 0 set programs the group from the defaults; clear, from the channel's own white
            // balance, saturation and hue.
            return IMGPROP_SetWhiteBalanceGroup(fdo, (Value & 1) != 0, IMG_PropDefault, Channel);
        }
        case PROP_FLICKER60: return IOREG_SetFlickRate(fdo, static_cast<DWORD>(Value & 1));
        default: return STATUS_NOT_SUPPORTED;
    }
}

static bool IsTableValueProp(const IMGPROP_TABLES* t, ULONG id) {
    for (ULONG i = 0; i < t->ValuePropCount; i++)
        if (t->ValueProps[i] == id) return true;
    return false;
}

NTSTATUS IMGPROP_GetProperty(const IMGPROP_TABLES* Tables, PIRP Irp, PCHANNEL_EXTENSION Channel, PUCHAR Block) {
    if (Block == nullptr) return STATUS_INVALID_PARAMETER;
    ULONG id = IMG_Load32(Block + PRB_PROPERTY);
    ULONG kind = IMG_Load32(Block + PRB_KIND);
    // Ids from 1024 up are answered with success and no data rather than refused.
    if (id >= 1024) {
        if (Irp) Irp->IoStatus.Information = 0;
        return STATUS_SUCCESS;
    }
    const UCHAR* data = nullptr;
    LONG value[IMG_FRAME_TABLE];
    ULONG size = 0, type = 0, count = 0;
    if (id == PROP_FORMAT) {
        type = PRB_TYPE_BITMAPINFO;
        // A current index beyond the table reports row 0. A range returns every row back to back:
        // 24 rows of 40 bytes give 960 bytes.
        if (kind == PRB_KIND_CURRENT) data = Tables->Fmt[Channel->FormatIndex < Tables->FormatRows ? Channel->FormatIndex : 0], count = 1;
        else if (kind == PRB_KIND_DEFAULT) data = Tables->Fmt[0], count = 1;
        else if (kind == PRB_KIND_RANGE) data = Tables->Fmt[0], count = Tables->FormatRows;
        else return STATUS_NOT_SUPPORTED;
        size = count * IMG_FORMAT_ROW_BYTES;
    } else if (id == PROP_FRAMERATE) {
        type = PRB_TYPE_LONG;
        // Frame rate is no value property, so the -1 check below never hides it; its range is the
        // whole seven-entry table, -1 included.
        if (kind == PRB_KIND_CURRENT) value[0] = static_cast<LONG>(Channel->FrameRate), count = 1;
        else if (kind == PRB_KIND_DEFAULT) value[0] = Tables->PropDefault[PROP_FRAMERATE], count = 1;
        else if (kind == PRB_KIND_RANGE) std::memcpy(value, Tables->FrameTable, IMG_FRAME_TABLE * sizeof(LONG)), count = IMG_FRAME_TABLE;
        else return STATUS_NOT_SUPPORTED;
        data = reinterpret_cast<const UCHAR*>(value);
        size = count * sizeof(LONG);
    } else if (IsTableValueProp(Tables, id)) {
        count = 1;
        if (kind == PRB_KIND_CURRENT) value[0] = Channel->PropValue[id], type = PRB_TYPE_LONG, size = 4;
        else if (kind == PRB_KIND_DEFAULT) value[0] = Tables->PropDefault[id], type = PRB_TYPE_LONG, size = 4;
        else if (kind == PRB_KIND_RANGE) std::memcpy(value, Tables->AdjProp[id], 20), type = PRB_TYPE_RANGE, size = 20;
        else return STATUS_NOT_SUPPORTED;
        data = reinterpret_cast<const UCHAR*>(value);
    } else {
        return STATUS_NOT_SUPPORTED;
    }
    // A value property whose reported first LONG is -1 answers success with no data, before any
    // capacity check.
    if (IsTableValueProp(Tables, id) && value[0] == -1) {
        if (Irp) Irp->IoStatus.Information = 0;
        return STATUS_SUCCESS;  // nothing to report
    }
    ULONG capacity = IMG_Load32(Block + PRB_CAPACITY);
    // Too small: the needed size goes back into the block's capacity field, Information carries
    // the old capacity, and STATUS_NO_MEMORY is returned. Example: a format range into 40 bytes
    // makes the field 960.
    if (capacity < size) {
        IMG_Store32(Block + PRB_CAPACITY, size);
        if (Irp) Irp->IoStatus.Information = capacity;
        return STATUS_NO_MEMORY;
    }
    std::memcpy(Block + PRB_DATA, data, size);
    IMG_Store32(Block + PRB_RESERVED16, 0);
    IMG_Store32(Block + PRB_TYPE, type);
    IMG_Store32(Block + PRB_COUNT, count);
    IMG_Store32(Block + PRB_RESERVED28, 0);
    if (Irp) {
        Irp->IoStatus.Status = STATUS_SUCCESS;
        // Information counts the data plus the header size the caller put at offset 0.
        Irp->IoStatus.Information = size + IMG_Load32(Block + PRB_HEADER_SIZE);
    }
    return STATUS_SUCCESS;
}

NTSTATUS IMGPROP_SetProperty(const IMGPROP_TABLES* Tables, PDEVICE_EXTENSION Ext, PIRP Irp,
                             PCHANNEL_EXTENSION Channel, PUCHAR Block) {
    if (Block == nullptr) return STATUS_INVALID_PARAMETER;
    ULONG id = IMG_Load32(Block + PRB_PROPERTY);
    // Only current-value writes act; default and range writes succeed without changing anything.
    if (IMG_Load32(Block + PRB_KIND) != PRB_KIND_CURRENT) return STATUS_SUCCESS;
    ULONG capacity = IMG_Load32(Block + PRB_CAPACITY);
    if (id == PROP_FORMAT) {
        // The data is a bitmap header: the first row with its size and FourCC.
        if (capacity < IMG_FORMAT_ROW_BYTES) return STATUS_INVALID_PARAMETER;
        const UCHAR* want = Block + PRB_DATA;
        // Information is set before matching, so it stays 40 even when no row matches.
        if (Irp) Irp->IoStatus.Information = IMG_FORMAT_ROW_BYTES;
        // Width, height and FourCC must all match; the first matching row goes to the model's
        // SetFormat, and a header matching no row returns success with the format unchanged.
        for (ULONG row = 0; row < Tables->FormatRows; row++) {
            const UCHAR* have = Tables->Fmt[row];
            if (IMG_Load32(want + 4) == IMG_Load32(have + 4) && IMG_Load32(want + 8) == IMG_Load32(have + 8) &&
                IMG_Load32(want + 16) == IMG_Load32(have + 16))
                return Tables->SetFormat(Ext, Irp, Channel, row);
        }
        return STATUS_SUCCESS;
    }
    if (!IsTableValueProp(Tables, id)) return STATUS_NOT_SUPPORTED;
    if (capacity < sizeof(LONG)) return STATUS_INVALID_PARAMETER;
    LONG value = static_cast<LONG>(IMG_Load32(Block + PRB_DATA));
    // Example: sharpness 5 against its 0..3 bounds returns STATUS_INVALID_PARAMETER and leaves the
    // channel unchanged.
    if (value < Tables->AdjProp[id][0] || value > Tables->AdjProp[id][1]) return STATUS_INVALID_PARAMETER;
    Channel->PropValue[id] = value;
    return Tables->SetProperty(Ext, Irp, Channel, id, value);
}

// The base model's tables and setters in IMGPROP_TABLES field order; both IOCTL entry points below
// answer through them.
static const IMGPROP_TABLES kBaseTables = {
    IMG_Fmt, IMG_FORMAT_ROWS, IMG_AdjProp, IMG_PropDefault, IMG_FrameTable, kValueProps, RTL_NUMBER_OF(kValueProps),
    IMGCLS_PROP_SetFormat, IMGCLS_PROP_SetProperty,
};

NTSTATUS IMGCLS_IOCTL_GetProperty(PDEVICE_EXTENSION, PIRP Irp, PCHANNEL_EXTENSION Channel, PUCHAR Block) {
    return IMGPROP_GetProperty(&kBaseTables, Irp, Channel, Block);
}

NTSTATUS IMGCLS_IOCTL_SetProperty(PDEVICE_EXTENSION Ext, PIRP Irp, PCHANNEL_EXTENSION Channel, PUCHAR Block) {
    return IMGPROP_SetProperty(&kBaseTables, Ext, Irp, Channel, Block);
}

// The restore goes on whatever the registry read returns, and that read's status is what is
// returned; ApplyAll's status is dropped.
NTSTATUS IMGCLS_PROP_RestoreAllRegistry(PDEVICE_EXTENSION Ext, PCHANNEL_EXTENSION Channel) {
    USBREG_SNAPSHOT snap;
    NTSTATUS st = USBREG_ReadAllRegistrysEx(-1, snap);
    IMGPROP_RestoreChannel(Ext, Channel, snap, IMG_PropDefault, IMG_FORMAT_ROWS);
    // Every value property is then overwritten from the snapshot, so defaults survive only outside
    // kValueProps.
    for (ULONG id : kValueProps) Channel->PropValue[id] = snap[RegistryIdOf(id)];
    IMGPROP_RestoreExposure(Ext, Channel, snap);
    // PrevFormat equal to FormatIndex means frame delivery starts with no format switch to deliver
    // across.
    Channel->PrevFormat = Channel->FormatIndex;
    USBCAM_StorePicMode(Ext, IMG_PhysicalFmt[Channel->FormatIndex]);
    ApplyAll(Ext, Channel);
    return st;
}

NTSTATUS IMGCLS_PROP_SaveAllRegistry(PDEVICE_EXTENSION Ext, PCHANNEL_EXTENSION Channel) {
    USBREG_SNAPSHOT snap;
    // The registry is read first so that entries not set below, such as the frame rate and the
    // step, are written back as they were.
    USBREG_ReadAllRegistrysEx(-1, snap);
    IMGPROP_ReadGains(Ext, Channel);
    snap[REGID_Format] = static_cast<LONG>(Channel->FormatIndex);
    for (ULONG id : kValueProps) snap[RegistryIdOf(id)] = Channel->PropValue[id];
    IMGPROP_SaveExposure(Ext, Channel, snap);
    return USBREG_WriteAllRegistrysEx(-1, snap);
}

NTSTATUS IMGCLS_PROP_ChannelInit(PDEVICE_EXTENSION Ext, PIRP, PCHANNEL_EXTENSION Channel) {
    PDEVICE_OBJECT fdo = Ext->Fdo;
    // Any status other than STATUS_SUCCESS from the bring-up, informational ones included, ends
    // set-up before anything is programmed.
    if (NTSTATUS up = IMGPROP_BringUpIfAsked(Ext); up != STATUS_SUCCESS) return up;
    if (Ext->AeRateState == 0xFFFF) AEAWB_default(fdo);
    DWORD mode = USBCAM_LoadPicMode(Ext);
    // A low byte of 0, or the whole mode 1, picks InitialAEAWB_1; any other mode picks
    // InitialAEAWB. The restored gain and shutter are programmed after either.
    if ((mode & 0xFF) == 0 || mode == 1) InitialAEAWB_1(fdo);
    else InitialAEAWB(fdo);
    SetAGC(fdo, Ext->AeGain);
    SetShutter(fdo, Ext->AeShutter);
    WORD usb0 = 0;
    // Read-modify-write that sets bit 0x0004 and keeps the rest; skipped when the read fails.
    if (NT_SUCCESS(IOREG_ReadRegister(fdo, 2, 0, 2, &usb0))) IOREG_WriteRegister(fdo, 2, 0, static_cast<WORD>(usb0 | 0x0004));
    UCHAR gains[2] = {Channel->RGainByte, Channel->BGainByte};
    NTSTATUS st = IOREG_Write_WB_Coef(fdo, gains);
    // The value properties are pushed last, after the gains; the gains write's status is returned.
    ApplyAll(Ext, Channel);
    return st;
}

// ---------------------------------------------------------------- frame delivery

static bool DeliverPrevious(DWORD previous, DWORD current) {
    // True only when switching between RHC1/RHC2 and I420/IYUV, either way; a switch to RGB
    // (FourCC 0) or YVU9 does not count.
    bool prevCamera = previous == FOURCC_RHC1 || previous == FOURCC_RHC2;
    bool curCamera = current == FOURCC_RHC1 || current == FOURCC_RHC2;
    bool prevPlanar = previous == FOURCC_I420 || previous == FOURCC_IYUV;
    bool curPlanar = current == FOURCC_I420 || current == FOURCC_IYUV;
    return (prevCamera && curPlanar) || (prevPlanar && curCamera);
}

NTSTATUS IMGCLS_PROP_FrameBufferProcess(PDEVICE_EXTENSION Ext, PIRP Irp, PUCHAR Frame, DWORD FrameLength,
                                        PUCHAR Destination, PULONG Length) {
    auto chan = static_cast<PCHANNEL_EXTENSION>(Ext->Channel);
    // The step check runs on every frame, and its status is the one a delivered frame returns.
    NTSTATUS status = IMGPROP_NoteStep(Ext, chan);

    // Out-of-range indices fall back: the current row to 0, the previous row to the current one.
    ULONG row = chan->FormatIndex < IMG_FORMAT_ROWS ? chan->FormatIndex : 0;
    ULONG prevRow = chan->PrevFormat < IMG_FORMAT_ROWS ? chan->PrevFormat : row;
    DWORD fourcc = IMG_FmtFourCC(row);
    DWORD width = IMG_FmtWidth(row), height = IMG_FmtHeight(row), image = IMG_FmtImageSize(row);
    DWORD prevFourcc = IMG_FmtFourCC(prevRow);
    ULONG bufferLength = *Length;

    auto refuse = [&](bool whole) { return IMGPROP_RefuseBuffer(Irp, Destination, bufferLength, whole, Length); };
    // The buffer must be exactly the current row's image size, e.g. 115200 bytes for row 3 (RHC2
    // 320x240). A mismatch is refused, clearing the whole buffer only on an RHC2-to-RGB switch.
    if (bufferLength != image) return refuse(prevFourcc == FOURCC_RHC2 && fourcc == 0);

    DWORD target = fourcc;
    // Across a camera/planar switch one frame goes out in the previous FourCC and PrevFormat
    // catches up, so the next frame uses the current one.
    if (DeliverPrevious(prevFourcc, fourcc)) {
        target = prevFourcc;
        chan->PrevFormat = chan->FormatIndex;
    }
    ULONG delivered = 0;
    if (target == 0 || target == FOURCC_I420 || target == FOURCC_YVU9 || target == FOURCC_IYUV) {
        int srcW, srcH;
        // The stored picture mode's low two bits give the source size; 3 gives none.
        switch (USBCAM_LoadPicMode(Ext) & 3) {
            case 0: srcW = 640, srcH = 480; break;
            case 1: srcW = 320, srcH = 240; break;
            case 2: srcW = 160, srcH = 120; break;
            default: srcW = srcH = 0; break;
        }
        if (srcW == 0) {
            delivered = bufferLength;  // no picture size to decode from: the buffer as it is
        } else {
            uint32_t out = image;
            // Output is bounded by the current row's image size; a failed conversion delivers 0
            // bytes.
            if (RHX2Fmt_RHC2_TO_FourCC(Frame, FrameLength, Destination, &out, srcW, srcH, static_cast<int>(width),
                                       static_cast<int>(height), target))
                delivered = out;
        }
    } else if (target == FOURCC_RHC1 || target == FOURCC_RHC2) {
        // At most image size plus 7 bytes of the frame are taken, and what fits the buffer goes to
        // RHX2Fmt_EmbedCodecInfo with contrast and gamma. Example: image 115200, frame 120000:
        // length 115207, 115200 delivered.
        ULONG length = FrameLength < image + 7 ? FrameLength : image + 7;
        if (length >= 7 && bufferLength < length - 7) return refuse(false);
        delivered = length < bufferLength ? length : bufferLength;
        RHX2Fmt_EmbedCodecInfo(Frame, Destination, delivered, chan->PropValue[PROP_CONTRAST], chan->PropValue[PROP_GAMMA]);
    }
    // Any other target FourCC delivers 0 bytes with the step status.
    return IMGPROP_Deliver(Irp, Length, delivered, status);
}

VOID IMGPROP_SetupDpcRoutine(PDEVICE_OBJECT Fdo) {
    // The refresh order; white balance has no entry of its own, because the white-balance flag's
    // entry covers the pair.
    static const IMGPROP_REFRESH kOrder[] = {
        {PROP_BRIGHTNESS, REGID_Brightness},     {PROP_CONTRAST, REGID_Contrast},
        {PROP_HUE, REGID_Hue},                   {PROP_SATURATION, REGID_Saturation},
        {PROP_GAMMA, REGID_Gamma},               {PROP_EXPOSUREFLAG, REGID_ExposureFlag},
        {PROP_SHARPNESS, REGID_Sharpness},       {PROP_WHITEBALANCEFLAG, REGID_WhiteBalanceFlag},
        {PROP_FLICKER60, REGID_Flicker60},
    };
    IMGPROP_RefreshSettings(Fdo, IMGCLS_PROP_SetProperty, kOrder, RTL_NUMBER_OF(kOrder));
}
