// Still-image data source: product-key values shared with the driver and the
// processing of a raw snapshot into the camera file.
#pragma once

#include <cstdint>

#include "platform/win32/windows.h"

// HKEY_LOCAL_MACHINE subkey of the product's values.
inline constexpr const char* kProductKey =
    "Software\\Orvane Zelto Company\\Zelto TQ4800 Digital Video Camera\\TQ4800";

// The value, 0 when missing or unreadable, 0xFFFFFFFF (-1) when the key cannot be opened.
DWORD DS_ReadProductValue(const char* name);
// 1 on success, 0 on failure; creates the key when needed.
int DS_WriteProductValue(const char* name, DWORD value);

// Develops the raw snapshot into "\twain_32\TQ4800\camera.bmp" under the
// Windows directory and sets the picture-processed flag. The camera dialog
// passes 640 x 480.
void DS_ProcessSnapshot(int width, int height);

// Set once a snapshot has been stored as the camera file.
extern bool g_DS_PictureProcessed;
