// Image information, layout, transfer set-up and the three transfers of the
// data source; each re-reads the camera file the camera dialog stored.
#pragma once

#include "platform/twain/twain.h"

TW_UINT16 DS_PendingXfers(pTW_IDENTITY origin, TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 DS_SetupMemXfer(pTW_IDENTITY origin, TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 DS_SetupFileXfer(pTW_IDENTITY origin, TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 DS_XferGroup(pTW_IDENTITY origin, TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 DS_ImageInfo(pTW_IDENTITY origin, TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 DS_ImageLayout(pTW_IDENTITY origin, TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 DS_ImageNativeXfer(pTW_IDENTITY origin, TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 DS_ImageMemXfer(pTW_IDENTITY origin, TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 DS_ImageFileXfer(pTW_IDENTITY origin, TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 DS_Palette8(pTW_IDENTITY origin, TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 DS_CieColor(pTW_IDENTITY origin, TW_UINT16 msg, TW_MEMREF data);
// Gray and RGB response curves and JPEG compression: accepted, no effect.
TW_UINT16 DS_NoEffect(pTW_IDENTITY origin, TW_UINT16 msg, TW_MEMREF data);

// Buffer sizes of a memory transfer.
inline constexpr TW_UINT32 kDS_MinStrip = 51200;
inline constexpr TW_UINT32 kDS_MaxStrip = 409600;
// Strip calls after which a memory transfer is abandoned.
inline constexpr TW_UINT32 kDS_MaxStripCalls = 1000;
