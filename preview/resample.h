// Bilinear resizing of a packed DIB, exported by the preview library.
#pragma once

// Locked pointer to a new packed DIB of the given size (free it with
// GlobalHandle, GlobalUnlock and GlobalFree); nullptr for a null source, a bit
// count other than 8, 16, 24 or 32, or short memory.
extern "C" void* ResampleImage_2(void* source, unsigned short width, unsigned short height);
