// Chip register layer: variant test, register access, descriptor tables and
// bring-up, EEPROM image, picture and stream control, automatic exposure and
// white balance, colour matrix, image settings, and the video-input decoder on
// the chip's I2C master.
//
// The layer keeps its working state in driver-wide globals: the driver serves
// one camera at a time, and callers keep register sequences from overlapping.
#pragma once

#include "driver/core/devext.h"

// Bank codes (bRequest) of the two chip variants.
enum : BYTE {
    PZ_EEPROM = 0, PZ_USB = 2, PZ_GLOBAL = 3, PZ_COMPRESS = 4, PZ_TG = 5, PZ_CCDSP = 6, PZ_I2C = 7, PZ_TV = 8,
    BASE_FE = 0, BASE_IP = 1, BASE_USB = 2, BASE_EEPROM = 3,
};

#define PZ140_PRODUCT_ID 0x0B41

// Driver-wide: 1 when the most recent variant test found the PZ140 chip.
extern DWORD IsPZ140;
extern KEVENT I2CEVENT;

// A fresh driver image: every driver-wide value of the chip layer back to its
// load-time state.
VOID IOREG_ResetGlobals();

// ---------------------------------------------------------------------------
// Register access and descriptor tables

NTSTATUS IOREG_PZ140_Exist(PDEVICE_OBJECT Fdo, PWORD Flag);
// One register write: OUT request, bRequest = bank, wValue = value, wIndex = register.
NTSTATUS IOREG_WriteRegister(PDEVICE_OBJECT Fdo, BYTE Bank, WORD Reg, WORD Value);
// One register read of 1 or 2 bytes, little-endian.
NTSTATUS IOREG_ReadRegister(PDEVICE_OBJECT Fdo, BYTE Bank, WORD Reg, DWORD Length, PWORD Value);
NTSTATUS Compress_MapTable_Read(PDEVICE_OBJECT Fdo, WORD Reg, PWORD Value);

VOID delayms(DWORD Milliseconds);

// One entry of a PZ140 register descriptor table.
typedef struct _IOREG_REGDATA {
    LONG Present;        // 1 if the register belongs to the bank
    LONG Access;         // REGACC_*
    LONG Init;           // written with Default at bring-up unless the image overrides it
    LONG Default;
    LONG ImageOverride;  // from the image's mask bit at the last import
    LONG ImageValue;     // from the image's value byte at the last import
} IOREG_REGDATA;

#define REGACC_READWRITE 0
#define REGACC_WRITEONLY 1
#define REGACC_READONLY 2

#define TG_REGS 207
#define CCDSP_REGS 128
#define USB_REGS 10
#define GLOBAL_REGS 7
#define COMPRESS_REGS 13
#define I2C_REGS 5
#define TV_REGS 3

extern IOREG_REGDATA TGRegData[TG_REGS];
extern IOREG_REGDATA CCDSPRegData[CCDSP_REGS];
extern IOREG_REGDATA USBRegData[USB_REGS];
extern IOREG_REGDATA GLOBALRegData[GLOBAL_REGS];
extern IOREG_REGDATA COMPRESSRegData[COMPRESS_REGS];
extern IOREG_REGDATA I2CRegData[I2C_REGS];
extern IOREG_REGDATA TVRegData[TV_REGS];

VOID InitTGReg();
VOID InitCCDSPReg();
VOID InitUSBReg();
VOID InitGLOBALReg();
VOID InitCOMPRESSReg();
VOID InitI2CReg();
VOID InitTVReg();

// Front-end step list kept from the last PZ140 bring-up (replayed when the
// picture source switches back from the video input).
#define CDS_MAX_STEPS 16
extern WORD CDSAGCSTEPNO;
extern BYTE CdsStepData[CDS_MAX_STEPS * 4];

// ---------------------------------------------------------------------------
// Bring-up, shutdown and the EEPROM image

NTSTATUS IOREG_InitialDevice(PDEVICE_OBJECT Fdo, PUCHAR Image);
NTSTATUS IOREG_eeprom_setting(PDEVICE_OBJECT Fdo, PUCHAR Image);
NTSTATUS IOREG_InitialDeviceWithEeprom(PDEVICE_OBJECT Fdo, PUCHAR Image);
NTSTATUS IOREG_UninitialDevice(PDEVICE_OBJECT Fdo);

NTSTATUS IOREG_eeprom_read_all(PDEVICE_OBJECT Fdo, PUCHAR Image);
BOOLEAN IOREG_eeprom_valid(PDEVICE_OBJECT Fdo, const UCHAR* Image);
NTSTATUS IOREG_read_register(PDEVICE_OBJECT Fdo, PUCHAR Image);
NTSTATUS IOREG_SetEeprom_Default(PDEVICE_OBJECT Fdo, PUCHAR Image);
LONG IOREG_GetEepromField(const UCHAR* Image, DWORD Bank, DWORD Index);

// ---------------------------------------------------------------------------
// Picture mode, snapshot, flicker, stream, zoom window

typedef struct _ZOOM_PARAMETER {
    WORD VideoIn;       // 1 while the picture comes from the video-input decoder
    WORD SourceWidth;   // 720 for the video input, 640 for the sensor
    WORD SourceHeight;  // 480
} ZOOM_PARAMETER;

extern WORD PicFlag1;
extern WORD NotFullScreenZoom;
extern ZOOM_PARAMETER ZoomPar;
extern ZOOM_PARAMETER* ZoomParmitr;

NTSTATUS IOREG_SetPicMode(PDEVICE_OBJECT Fdo, DWORD PicMode);
NTSTATUS IOREG_SetSnapMode(PDEVICE_OBJECT Fdo, WORD On);
NTSTATUS IOREG_ReadSnapButton(PDEVICE_OBJECT Fdo, PBYTE Pressed);
NTSTATUS IOREG_SetSnapButton(PDEVICE_OBJECT Fdo);
NTSTATUS IOREG_SetFlickRate(PDEVICE_OBJECT Fdo, DWORD Selector);
VOID IOREG_SelectAlternateSetting(PDEVICE_OBJECT Fdo, BYTE AlternateSetting);
NTSTATUS IOREG_StartIso(PDEVICE_OBJECT Fdo);
NTSTATUS IOREG_StopIso(PDEVICE_OBJECT Fdo);
VOID IOREG_ZoomWindow(PDEVICE_OBJECT Fdo, WORD X, WORD Y, WORD Width, WORD Height);
NTSTATUS IOREG_PZ140_PanOff(PDEVICE_OBJECT Fdo, PWORD Offset);
NTSTATUS IOREG_PZ140_TiltOff(PDEVICE_OBJECT Fdo, PWORD Offset);
NTSTATUS IOREG_PZ140_ZoomFactor(PDEVICE_OBJECT Fdo, PWORD Scales);
NTSTATUS IOREG_PZ140_ImgOff(PDEVICE_OBJECT Fdo);
VOID SetPicFlag(WORD Flag);

// ---------------------------------------------------------------------------
// Automatic exposure

VOID AEAWB_default(PDEVICE_OBJECT Fdo);
VOID AEAWB_ChangeModeInit(PDEVICE_OBJECT Fdo);
NTSTATUS InitialAEAWB(PDEVICE_OBJECT Fdo);
NTSTATUS InitialAEAWB_1(PDEVICE_OBJECT Fdo);
VOID AutoExpor(PDEVICE_OBJECT Fdo);
VOID AutoExpor_1(PDEVICE_OBJECT Fdo);
NTSTATUS SetShutter(PDEVICE_OBJECT Fdo, WORD Shutter);
NTSTATUS SetAGC(PDEVICE_OBJECT Fdo, WORD Gain);
NTSTATUS SwitchFreq(PDEVICE_OBJECT Fdo, WORD State);
NTSTATUS InitVideoAndComp(PDEVICE_OBJECT Fdo);

// The pan/tilt/zoom profile re-applies its window after the low-light switch
// reprograms the scaler; it installs its routine here (null: nothing to do).
extern NTSTATUS (*IOREG_ReapplyPanZoomTilt)(PDEVICE_OBJECT Fdo);

// ---------------------------------------------------------------------------
// Automatic white balance

VOID AWB(PDEVICE_OBJECT Fdo);
NTSTATUS IOREG_Read_WB_Coef(PDEVICE_OBJECT Fdo, PUCHAR Coef);
NTSTATUS IOREG_Write_WB_Coef(PDEVICE_OBJECT Fdo, const UCHAR* Coef);
NTSTATUS IOREG_GetWhiteBalanceCoef(PDEVICE_OBJECT Fdo, PUCHAR Block);

// ---------------------------------------------------------------------------
// Colour matrix (Q14 inside the driver, Q4 in the chip)

#define MATRIX_ONE 0x4000

extern LONG Def_M[10];
extern LONG Brg_M[10];
extern LONG Hue_M[10];
extern LONG Sat_M[10];
extern LONG WB_M[10];
extern LONG Color_M[10];
extern LONG ColorMat[10];
extern LONG HUE_mat[4][4];
extern const LONG ALUM[3];
extern LONG LONG_zrs[361];
extern LONG LONG_zrc[361];

extern WORD HueValue;
extern WORD SaturationValue;
extern WORD WBValue;
extern WORD SharpnessValue;
extern WORD BrightnessValue;
extern WORD ContrastValue;

VOID MatrixMultiply(const LONG* A, const LONG* B, LONG* Out);
VOID CalcColorMatrix1(const LONG* M1, const LONG* M2, const LONG* M3, const LONG* M4, const LONG* M5, LONG* Out);
VOID Dunmere_FixPt(const LONG* In, LONG* Out);
LONG MAT_RowCol2Idx(LONG N, LONG Rows, LONG Row, LONG Column);
VOID MAT_Transpose(const LONG* In, LONG Rows, LONG Columns, LONG* Out);
VOID New_WB(LONG Value, LONG* Out);
VOID New_Saturation(LONG Value, LONG* Out);
VOID New_Hue(LONG Value, LONG* Out);
VOID CreateHueMat(LONG Angle);
VOID HUE_identmat(LONG Mat[4][4]);
VOID HUE_matrixmult(LONG A[4][4], LONG B[4][4], LONG C[4][4]);
VOID xrotatemat(LONG Mat[4][4], LONG Rs, LONG Rc);
VOID yrotatemat(LONG Mat[4][4], LONG Rs, LONG Rc);
VOID zrotatemat(LONG Mat[4][4], LONG Rs, LONG Rc);
VOID zshearmat(LONG Mat[4][4], LONG Dx, LONG Dy);
VOID huerotatemat(LONG Mat[4][4], LONG Angle);

NTSTATUS SetColorMatrix(PDEVICE_OBJECT Fdo, DWORD Selector);
NTSTATUS IOREG_Selectmatrix(PDEVICE_OBJECT Fdo, PUCHAR Image, DWORD Selector);
NTSTATUS IOREG_SelectMatGainOff(PDEVICE_OBJECT Fdo, PUCHAR Image, PUCHAR Out, DWORD Selector);
// Color_M from the five factors, ColorMat from Color_M, then the nine matrix
// registers in order, stopping at the first failure.
NTSTATUS IOREG_WriteColorMatrix(PDEVICE_OBJECT Fdo);

// ---------------------------------------------------------------------------
// Image settings (value pointers as the property code holds them)

NTSTATUS IOREG_SETTING_HUE(PDEVICE_OBJECT Fdo, PWORD Value);
NTSTATUS IOREG_SETTING_SATURATION(PDEVICE_OBJECT Fdo, PWORD Value);
NTSTATUS IOREG_SETTING_WB(PDEVICE_OBJECT Fdo, PWORD Value);
NTSTATUS IOREG_SETTING_SHARPNESS(PDEVICE_OBJECT Fdo, PWORD Value);
NTSTATUS IOREG_SETTING_BRIGHTNESS(PDEVICE_OBJECT Fdo, PWORD Value);
NTSTATUS IOREG_SETTING_CONTRAST(PDEVICE_OBJECT Fdo, PWORD Value);

// ---------------------------------------------------------------------------
// Video-input decoder on the I2C master (PZ140)

#define TV_DECODER_SLAVE 0x4A

extern WORD TVMode;
extern WORD I2CData;

VOID I2CEVENTInitial();
NTSTATUS I2CCMD1(PDEVICE_OBJECT Fdo, BYTE SubAddress, BYTE Data);
NTSTATUS I2CREAD(PDEVICE_OBJECT Fdo, BYTE SubAddress, PUCHAR Buffer);
NTSTATUS I2CCMD(PDEVICE_OBJECT Fdo, BYTE SubAddress, BYTE Data);
NTSTATUS IOREG_VideoIn_enable(PDEVICE_OBJECT Fdo, PWORD Flag);
NTSTATUS IOREG_TVChk(PDEVICE_OBJECT Fdo, PWORD State);
