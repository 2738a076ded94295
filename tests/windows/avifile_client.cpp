// A player's view of the installed decompressor: lists the video
// decompressors the system knows (each camera FourCC must open through
// RHdecode.dll), then plays every frame of a recording with the system's
// AVIFile library (AVIFileOpen, AVIStreamGetFrameOpen, AVIStreamGetFrame),
// which finds the decompressor by the stream's FourCC itself. Each frame is
// written as OUTDIR\frame-NNNN.bmp in the same form as `rhc avi`.
//   avifile_client --list
//   avifile_client IN.avi OUTDIR
#include <windows.h>
#include <vfw.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/windows/client_util.h"

namespace {

using client::Check;

// mmioFOURCC packs the first letter into the lowest byte, so shifting by 8 * i recovers the
// letters in order.
std::string FourCCText(DWORD f) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(f >> (8 * i));
    return s;
}

std::string Narrow(const WCHAR* w) {
    char s[256] = {};
    // A length of -1 converts up to and including the NUL, into a zeroed buffer of at most 256
    // bytes.
    WideCharToMultiByte(CP_ACP, 0, w, -1, s, sizeof s, nullptr, nullptr);
    return s;
}

void List() {
    ICINFO info{};
    // ICInfo is called with rising indexes until it returns false.
    for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i)
        std::printf("     installed: vidc.%s -> %s\n", FourCCText(info.fccHandler).c_str(), Narrow(info.szDriver).c_str());
    for (const char* f : {"RHC1", "RHC2", "RHS1", "RHS2"}) {
        const DWORD handler = mmioFOURCC(f[0], f[1], f[2], f[3]);
        // Each FourCC must open a decompressor whose name and description match the expected
        // strings; the message shows what was found, or "no".
        HIC hic = ICOpen(ICTYPE_VIDEO, handler, ICMODE_DECOMPRESS);
        ICINFO got{};
        got.dwSize = sizeof got;
        const bool info = hic && ICGetInfo(hic, &got, sizeof got) != 0;
        Check(info && Narrow(got.szName) == "RH-Codec" && Narrow(got.szDescription) == "Rhenvale RHC2 CODEC driver",
              std::string("vidc.") + f + " opens the decompressor: " +
                  (info ? Narrow(got.szName) + " / " + Narrow(got.szDescription) : std::string("no")));
        if (hic) ICClose(hic);
    }
}

// A packed 24-bit DIB as the bitmap file `rhc avi` writes: 54-byte header,
// bottom-up rows padded to 4 bytes.
bool WriteFrame(const std::string& path, const BITMAPINFOHEADER* dib) {
    const int w = dib->biWidth, h = dib->biHeight;
    // Rows are padded to a multiple of 4: width 3 gives 9 + 3 = 12, cleared to 12; width 2 gives 6
    // + 3 = 9, cleared to 8.
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    std::vector<unsigned char> file(54 + stride * h, 0);
    file[0] = 'B';
    file[1] = 'M';
    // Header fields go at fixed offsets: file size at 2, pixel offset 54 at 10, header size 40 at
    // 14, then width, height, one plane, 24 bits, and the image size at 34. Every other field
    // stays zero.
    client::Put32(file, 2, static_cast<uint32_t>(file.size()));
    client::Put32(file, 10, 54);
    client::Put32(file, 14, 40);
    client::Put32(file, 18, static_cast<uint32_t>(w));
    client::Put32(file, 22, static_cast<uint32_t>(h));
    client::Put16(file, 26, 1);
    client::Put16(file, 28, 24);
    client::Put32(file, 34, static_cast<uint32_t>(stride * h));
    // The pixels follow the frame's header and its colour table of biClrUsed 4-byte entries.
    const auto* bits = reinterpret_cast<const unsigned char*>(dib) + dib->biSize + dib->biClrUsed * 4;
    std::memcpy(file.data() + 54, bits, stride * h);
    return client::WriteAll(path, file);
}

void Play(const std::string& in, const std::string& outDir) {
    // Paired with AVIFileExit at the end, after the stream and file are released.
    AVIFileInit();
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    HRESULT hr = AVIFileOpenA(&file, in.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr);
    Check(hr == 0, "AVIFileOpen " + in);
    if (hr == 0) Check(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == 0, "its video stream");
    if (stream) {
        AVISTREAMINFOA info{};
        AVIStreamInfoA(stream, &info, sizeof info);
        BITMAPINFOHEADER in_format{};
        LONG size = sizeof in_format;
        // The format of the first frame sets the size of the pictures requested below.
        AVIStreamReadFormat(stream, AVIStreamStart(stream), &in_format, &size);
        std::printf("     stream: handler %s, %ld x %ld, %lu frames\n", FourCCText(info.fccHandler).c_str(),
                    in_format.biWidth, in_format.biHeight, info.dwLength);
        // What the player asks for: 24-bit bottom-up pictures of the stream's size.
        BITMAPINFOHEADER want = client::Rgb24Header(in_format.biWidth, in_format.biHeight,
                                                    ((in_format.biWidth * 3 + 3) & ~3) * in_format.biHeight);
        PGETFRAME frames = AVIStreamGetFrameOpen(stream, &want);
        Check(frames != nullptr, "AVIStreamGetFrameOpen finds a decompressor");
        int written = 0;
        const LONG first = AVIStreamStart(stream), end = first + AVIStreamLength(stream);
        // A frame that is missing, not 24-bit or not written counts as one failure and the loop
        // goes on, so every frame is tried. The final check compares the written count with the
        // stream length.
        for (LONG i = first; frames && i < end; ++i) {
            const auto* dib = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(frames, i));
            char name[32];
            std::snprintf(name, sizeof name, "\\frame-%04ld.bmp", i);
            if (!dib || dib->biBitCount != 24 || !WriteFrame(outDir + name, dib)) {
                Check(false, "frame " + std::to_string(i));
                continue;
            }
            ++written;
        }
        Check(written == end - first, std::to_string(written) + " of " + std::to_string(end - first) + " frames");
        // The frame object is closed before its stream is released, and the stream before the
        // file.
        if (frames) AVIStreamGetFrameClose(frames);
        AVIStreamRelease(stream);
    }
    if (file) AVIFileRelease(file);
    AVIFileExit();
}

}  // namespace

int main(int argc, char** argv) {
    // Unbuffered, so each line appears as soon as it is printed.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        List();
    } else if (argc == 3) {
        Play(argv[1], argv[2]);
    } else {
        std::fprintf(stderr, "usage: avifile_client --list | avifile_client IN.avi OUTDIR\n");
        return 2;
    }
    // Exit code 0 with no failed checks, 1 otherwise, and 2 for bad arguments.
    std::printf("avifile_client: %d failures\n", client::g_failures);
    return client::g_failures == 0 ? 0 : 1;
}
