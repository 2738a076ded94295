/*
 * Keeps each setting as a REG_DWORD under a key path built from the selected model row plus an
 * optional instance suffix, with a table default for every setting. The global USBREG_ModelIndex
 * picks the row, and each read or write rebuilds the path from it. Bulk reads and writes fall back
 * to rewriting every default when any value fails.
 */
#include "driver/core/usbreg.h"

#include "platform/nt/ntddk.h"

// Searched by ModelCode in USBREG_SetModel; row 3 is the one in use at load and after
// USBREG_ResetModel.
const USBREG_MODEL RegistryModel[5] = {
    {u"\\Registry\\MACHINE\\SOFTWARE\\Mestra", u"\\TB140", 0xB41},
    {u"\\Registry\\MACHINE\\SOFTWARE\\Mestra", u"\\TB120", 0xB21},
    {u"\\Registry\\MACHINE\\SOFTWARE\\Rhenvale", u"\\RHCAM", 0xB35},
    {u"\\Registry\\MACHINE\\SOFTWARE\\Orvane Zelto Company\\Zelto TQ4800 Digital Video Camera", u"\\TQ4800", 2},
    {u"\\Registry\\MACHINE\\SOFTWARE\\Rhenvale", u"\\GENCAM1", -1},
};

// Used only when USBREG_ModelIndex lies outside the table; it repeats the last row.
static const USBREG_MODEL kFallbackModel = {u"\\Registry\\MACHINE\\SOFTWARE\\Rhenvale", u"\\GENCAM1", -1};

// Indexed by USBREG_ID, so rows must stay in enum order; names are used exactly as written,
// trailing spaces included.
const USBREG_VALUE RegistryTable[REGID_COUNT] = {
    {u"Version", 0x9000}, {u"Format", 0}, {u"Brightness", 135}, {u"Contrast", 0}, {u"Hue", 180},
    {u"Saturation", 300}, {u"WhiteBalance", 10}, {u"Gamma", 0}, {u"Sharpness", 2}, {u"FrameRate", 25},
    {u"Shutter  ", 760}, {u"AGC      ", 300}, {u"RGain    ", 80}, {u"BGain    ", 128}, {u"Switch   ", 65535},
    {u"Low Light", 0}, {u"Compensation", 0}, {u"Compress", 154}, {u"Exposure", 154}, {u"ExposureFlag", 1},
    {u"WhiteBalanceFlag", 1}, {u"Pan", 0}, {u"Zoom", 64}, {u"Tilt", 0}, {u"Matrix", 0}, {u"Step", 0},
    {u"VideoSource", 0}, {u"AdjAGC", 0}, {u"MinAGC", 1}, {u"AgcType", 2}, {u"TVBrightness", 128},
    {u"TVContrast", 4464}, {u"TVHue", 180}, {u"TVSaturation", 300}, {u"TVZoom", 64}, {u"TVPan", 0},
    {u"TVTilt", 0}, {u"TVWBF", 0}, {u"pFormat", 5}, {u"Flicker60", 1}, {u"DriverStatus", 0},
    {u"TimerTrigger", 0}, {u"SnapShoot", 0}, {u"SnapShot", 0}, {u"StillShoot", 0}, {u"StillShot", 0},
    {u"SnapImage", 0}, {u"SnapType", 2}, {u"zButton", 0}, {u"zImageCopy", 0}, {u"TWAINUI95", 0},
};

ULONG USBREG_ModelIndex = 3;


VOID USBREG_ResetModel() { USBREG_ModelIndex = 3; }

// Selects the first row whose code matches and returns 1; an unknown code returns 0 and leaves the
// current row in place.
BYTE USBREG_SetModel(LONG ModelCode) {
    for (ULONG row = 0; row < RTL_NUMBER_OF(RegistryModel); row++)
        if (RegistryModel[row].ModelCode == ModelCode) {
            USBREG_ModelIndex = row;
            return 1;
        }
    return 0;
}

// Stops at USBREG_PATH_CHARS - 1 characters and always rewrites the terminator, so an overlong
// path is cut short rather than overrunning the buffer.
static VOID Append(PWSTR out, size_t* n, const WCHAR* s) {
    while (*s && *n + 1 < USBREG_PATH_CHARS) out[(*n)++] = *s++;
    out[*n] = 0;
}

// -1 adds no suffix; other values are clamped to 0..127 and become a backslash and four digits, so
// 5 gives \0005 and 300 gives \0127.
VOID InstanceToString(LONG Instance, PWSTR Text) {
    if (Instance == -1) {
        Text[0] = 0;
        return;
    }
    if (Instance < 0) Instance = 0;
    if (Instance > 127) Instance = 127;
    Text[0] = u'\\';
    for (int i = 4; i >= 1; i--) {
        Text[i] = static_cast<WCHAR>(u'0' + Instance % 10);
        Instance /= 10;
    }
    Text[5] = 0;
}

VOID USBREG_ModelNamePath(PWSTR Path, LONG Instance) {
    const USBREG_MODEL& m = USBREG_ModelIndex < RTL_NUMBER_OF(RegistryModel) ? RegistryModel[USBREG_ModelIndex]
                                                                               : kFallbackModel;
    size_t n = 0;
    Path[0] = 0;
    Append(Path, &n, m.BasePath);
    Append(Path, &n, m.SubKey);
    WCHAR inst[8];
    InstanceToString(Instance, inst);
    Append(Path, &n, inst);
}

NTSTATUS USBREG_ReadRegistryEx(LONG Instance, ULONG Id, PLONG Value) {
    if (Id >= REGID_COUNT || Value == nullptr) return STATUS_INVALID_PARAMETER;
    WCHAR path[USBREG_PATH_CHARS];
    USBREG_ModelNamePath(path, Instance);
    *Value = RegistryTable[Id].Default;
    // *Value was preset to the table default, so a value the query leaves untouched reads as its
    // default; the zeroed second entry ends the table.
    RTL_QUERY_REGISTRY_TABLE query[2] = {};
    // Clients write this key too: a value of another type must not be stored
    // through a pointer sized for a DWORD.
    query[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK;
    query[0].Name = const_cast<PWSTR>(RegistryTable[Id].Name);
    query[0].EntryContext = Value;
    // REG_NONE in the low bits supplies no default, so a missing value keeps the preset.
    query[0].DefaultType = (REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) | REG_NONE;
    return RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path, query, nullptr, nullptr);
}

NTSTATUS USBREG_WriteRegistryEx(LONG Instance, ULONG Id, LONG Value) {
    if (Id >= REGID_COUNT) return STATUS_INVALID_PARAMETER;
    WCHAR path[USBREG_PATH_CHARS];
    USBREG_ModelNamePath(path, Instance);
    return RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, path, RegistryTable[Id].Name, REG_DWORD, &Value,
                                 sizeof(LONG));
}

NTSTATUS USBREG_ReadDefaultRegistrysEx(LONG, LONG* Snapshot) {
    for (ULONG id = 0; id < REGID_COUNT; id++) Snapshot[id] = RegistryTable[id].Default;
    return STATUS_SUCCESS;
}

NTSTATUS USBREG_WriteDefaultRegistrysEx(LONG Instance) {
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG id = 0; id < REGID_COUNT && NT_SUCCESS(status); id++)
        status = USBREG_WriteRegistryEx(Instance, id, RegistryTable[id].Default);
    return status;
}

NTSTATUS USBREG_ReadAllRegistrysEx(LONG Instance, LONG* Snapshot) {
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG id = 0; id < REGID_COUNT && NT_SUCCESS(status); id++)
        status = USBREG_ReadRegistryEx(Instance, id, &Snapshot[id]);
    // Accepts the result only when every value read succeeded and Version equals
    // USBREG_LAYOUT_VERSION.
    if (NT_SUCCESS(status) && Snapshot[REGID_Version] == USBREG_LAYOUT_VERSION) return status;
    // Missing or foreign key: start over from the defaults.
    USBREG_ReadDefaultRegistrysEx(Instance, Snapshot);
    // Snapshot holds the defaults whether or not writing them succeeds; the status of the write is
    // returned.
    return USBREG_WriteDefaultRegistrysEx(Instance);
}

NTSTATUS USBREG_WriteAllRegistrysEx(LONG Instance, const LONG* Snapshot) {
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG id = 0; id < REGID_COUNT; id++) {
        status = USBREG_WriteRegistryEx(Instance, id, Snapshot[id]);
        // On the first failed write the key is rewritten with defaults, and the status of that
        // rewrite is returned.
        if (!NT_SUCCESS(status)) return USBREG_WriteDefaultRegistrysEx(Instance);
    }
    return status;
}
