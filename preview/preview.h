// The preview window library's exports: a live preview in skinned strips
// placed in the caller's window, and the resampler. Plain (undecorated) names.
#pragma once

#include "platform/win32/windows.h"

extern "C" {

// A preview in `owner`'s window: the seven strips, and (unless `noCapture`)
// the capture context connected to the camera. The handle, or 0.
HGLOBAL VM_Create(HINSTANCE instance, HWND owner, int noCapture);
void VM_Destroy(HGLOBAL preview);
// 1: hide every strip, show the current one, toggle the live preview; other
// non-zero values hide every strip and still toggle; 0 hides the current one.
int VM_SetVisible(HGLOBAL preview, int visible);
// One entry point under two names, doing nothing.
int VM_SetBrightness(HGLOBAL preview, int value);
int VM_GetBrightness(HGLOBAL preview, int value);
// The picture the preview shows, as a locked 24-bit packed DIB (the caller
// frees it through GlobalHandle); null without a capture window.
void* VM_GetCaptureImg(HGLOBAL preview);
// Writes one (width, height) pair: the first layout's video size.
int VM_GetAllMovieWH(int* pairs);

}  // extern "C"

// The insides tests look at.
namespace vmpreview {

// The layout the preview shows now; -1 for a null handle.
int CurrentLayout(HGLOBAL preview);
// The strip window of a layout, the capture window (or null).
HWND StripWindow(HGLOBAL preview, int layout);
HWND CaptureWindow(HGLOBAL preview);
bool Playing();
// A 32-bit packed DIB to a new 24-bit one (rows padded to 4 bytes, the
// fourth byte of each pixel dropped); the 32-bit block is freed. Locked
// pointer, or null when memory is short (the source is then kept).
void* Dib32To24(void* locked32);

}  // namespace vmpreview
