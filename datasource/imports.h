// What the data source imports from the two libraries it binds: Pixmend.dll's
// development routine and the preview library's window and resampling entry
// points, declared as their exports are (plain names, C convention).
#pragma once

#include "platform/win32/windows.h"

extern "C" {

// Pixmend.dll: develops a raw 640x480 mosaic frame (arguments in the library's
// documented order) into luma and two colour differences.
void RawToRGB(int offset1, int offset3, int offsetM1, int offsetM3, int gain1, int gain3, int gainM1, int gainM3,
              int phase, int black, float contrast, int pivot, int strength, int m11, int m12, int m13, int m21,
              int m22, int m23, int m31, int m32, int m33, unsigned char* raw, unsigned char* out);

// tq4800v.dll: the live preview in the camera dialog, and the resampler.
HGLOBAL VM_Create(HINSTANCE instance, HWND owner, int noCapture);
void VM_Destroy(HGLOBAL preview);
int VM_SetVisible(HGLOBAL preview, int visible);
void* ResampleImage_2(void* source, unsigned short width, unsigned short height);

}  // extern "C"
