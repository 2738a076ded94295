// Module resources for the USER and GDI side: what LoadBitmapA builds on.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/windows.h"

namespace win32internal {

// The bitmap resource `name` (MAKEINTRESOURCE id, "#123", or a name, without
// case) of the module's script, as a packed DIB: the BMP file's contents after
// its 14-byte file header (info header, colour table, pixels). False when the
// module has no such resource, or the file is missing, truncated or not a
// bitmap this platform reads (info header of 40 bytes or a later version;
// 1, 4, 8, 16, 24 or 32 bits; BI_RGB, or BI_BITFIELDS at 16 and 32 bits).
bool LoadBitmapResource(HMODULE module, LPCSTR name, std::vector<uint8_t>* packedDib);

}  // namespace win32internal
