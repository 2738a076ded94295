// pixmend: the still-picture pipeline from the command line.
//   pixmend rawtorgb --args a1,...,a22 [--repeat N] IN OUT
//   pixmend snapshot [--contrast C] [--gamma G] IN OUT
//   pixmend resample --size WxH IN OUT
//   pixmend develop [--contrast C] [--gamma G] IN.raw OUT.bmp|OUT.png
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "datasource/datasource.h"
#include "dib/dib.h"
#include "platform/win32/machine.h"
#include "platform/win32/registry_store.h"
#include "preview/resample.h"
#include "rawrgb/pixmend.h"

namespace {

namespace fs = std::filesystem;

const char* kUsage =
    "usage: pixmend <command> [options] ...\n"
    "commands:\n"
    "  rawtorgb   develop a raw 640x480 mosaic with RawToRGB\n"
    "  snapshot   process a raw snapshot into the camera bitmap file\n"
    "  resample   resize a packed DIB\n"
    "  develop    raw snapshot straight to a BMP or PNG picture\n"
    "'pixmend <command> --help' describes each.\n";

const char* kRawToRgbHelp =
    "usage: pixmend rawtorgb --args a1,a2,...,a22 [--repeat N] IN OUT\n"
    "  IN   the 307200-byte raw frame (640x480, one byte per pixel, top row first)\n"
    "  OUT  the 921600 bytes RawToRGB writes (bottom row first; luma, first and\n"
    "       second colour difference per pixel)\n"
    "  --args    arguments 1-22 of RawToRGB in order: offsets at sites 1, 3, -1, -3;\n"
    "            gains at the same sites (1/64); phase; black level; luma contrast\n"
    "            factor (a decimal number); luma pivot; sharpening strength (1/32);\n"
    "            the 3x3 matrix row by row (1/2048)\n"
    "  --repeat  run the conversion N times in this process (OUT holds the last)\n";

const char* kSnapshotHelp =
    "usage: pixmend snapshot [--contrast C] [--gamma G] IN OUT\n"
    "  IN   a raw snapshot file: 30-byte still-buffer header, then the samples\n"
    "  OUT  the camera bitmap file the data source stores (921654 bytes)\n"
    "  --contrast  0..10000, the registry's \"Contrast\" (default 0)\n"
    "  --gamma     0..9, the registry's \"Gamma\" (default 0)\n"
    "Exit status 1 when the snapshot yields no picture.\n";

const char* kResampleHelp =
    "usage: pixmend resample --size WxH IN OUT\n"
    "  IN, OUT  packed DIBs: 40-byte header, colour table, pixel rows (no file header)\n"
    "  --size   the new width and height, 1..65535 each\n"
    "8-, 16-, 24- and 32-bit sources only.\n";

const char* kDevelopHelp =
    "usage: pixmend develop [--contrast C] [--gamma G] IN.raw OUT.bmp|OUT.png\n"
    "  IN.raw   a raw snapshot file (as for 'pixmend snapshot')\n"
    "  OUT      a Windows bitmap file or, by its .png extension, a PNG picture\n"
    "  --contrast, --gamma  as for 'pixmend snapshot' (default 0: the picture as developed)\n";

// The whole file goes into out; an empty file gives an empty vector and still counts as success.
bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out->assign(std::istreambuf_iterator<char>(f), {});
    return true;
}

// Any existing file is truncated. The result is true only if the stream is still good after the
// write.
bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(f);
}

// Exit status 1 means the command was understood but failed; Usage returns 2 for bad command
// lines.
int Fail(const std::string& message) {
    std::fprintf(stderr, "pixmend: %s\n", message.c_str());
    return 1;
}

int Usage(const char* text) {
    std::fputs(text, stderr);
    return 2;
}

// Every argument is checked, so "--help" anywhere, even where an option's value is expected,
// prints the help text.
bool WantsHelp(int argc, char** argv) {
    for (int i = 0; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return true;
    return false;
}

// Accepts base-10 text only when strtol consumes all of it and the value lies in [lo, hi]. errno
// catches overflow. The empty check is needed because strtol on "" leaves end at the terminator,
// which would otherwise pass as 0.
bool ParseLong(const std::string& s, long lo, long hi, long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// argv starts after the command name. An option given as the last argument has no value, so it
// falls to the "--" test and gets the usage text.
int RawToRgbCommand(int argc, char** argv) {
    if (WantsHelp(argc, argv)) return std::fputs(kRawToRgbHelp, stdout), 0;
    std::string args;
    long repeat = 1;
    std::vector<std::string> files;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--args" && i + 1 < argc) args = argv[++i];
        else if (a == "--repeat" && i + 1 < argc) {
            if (!ParseLong(argv[++i], 1, 1000000, &repeat)) return Usage(kRawToRgbHelp);
        } else if (a.rfind("--", 0) == 0) return Usage(kRawToRgbHelp);
        else files.push_back(a);
    }
    if (files.size() != 2 || args.empty()) return Usage(kRawToRgbHelp);
    std::vector<std::string> parts;
    // Splits on commas and keeps empty pieces: "1,,3" gives three parts, and a trailing comma adds
    // an empty one, which ParseLong then rejects. When no comma is left, substr(start, npos -
    // start) takes the rest of the string.
    for (size_t start = 0;;) {
        size_t comma = args.find(',', start);
        parts.push_back(args.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (parts.size() != 22) return Fail("--args needs 22 numbers, got " + std::to_string(parts.size()));
    int v[22] = {};
    float contrast = 1.0f;
    for (int i = 0; i < 22; ++i) {
        // Argument 11, the luma contrast factor, is the only decimal value; it is parsed as a
        // float and must consume the whole piece.
        if (i == 10) {
            char* end = nullptr;
            contrast = std::strtof(parts[i].c_str(), &end);
            if (parts[i].empty() || *end) return Fail("argument 11 is not a number: " + parts[i]);
            continue;
        }
        long x;
        // Values are limited to the 32-bit signed range before they are stored as int.
        if (!ParseLong(parts[i], INT32_MIN, INT32_MAX, &x)) return Fail("argument " + std::to_string(i + 1) + " is not an integer: " + parts[i]);
        v[i] = static_cast<int>(x);
    }
    std::vector<uint8_t> in;
    if (!ReadFile(files[0], &in)) return Fail("cannot read " + files[0]);
    // The raw frame is 640 x 480 at one byte per pixel, 307200 bytes; the output holds three bytes
    // per pixel, 921600.
    if (in.size() != 307200) return Fail(files[0] + " holds " + std::to_string(in.size()) + " bytes, not 307200");
    std::vector<uint8_t> raw(in.size()), out(921600);
    for (long k = 0; k < repeat; ++k) {
        // RawToRGB gets a writable pointer to raw, so the input is copied in again on every
        // repetition. That way each run starts from the same bytes.
        raw = in;
        RawToRGB(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], contrast, v[11], v[12], v[13], v[14],
                 v[15], v[16], v[17], v[18], v[19], v[20], v[21], raw.data(), out.data());
    }
    if (!WriteFile(files[1], out.data(), out.size())) return Fail("cannot write " + files[1]);
    return 0;
}

// A private machine in a temporary folder, removed again at the end.
struct TempMachine {
    // Stays empty if mkdtemp fails, so the destructor then deletes nothing.
    fs::path root;
    bool ok = false;
    TempMachine() {
        char tmpl[] = "/tmp/pixmend-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        root = tmpl;
        // ok turns false if the machine root cannot be set or the twain_32 folder (the one
        // camera.bmp is later read from) cannot be created.
        ok = machine::SetRoot(root);
        std::error_code ec;
        fs::create_directories(root / "WINDOWS" / "twain_32" / "TQ4800", ec);
        ok = ok && !ec;
    }
    ~TempMachine() {
        // The temporary tree is removed on every return path of the function that owns the
        // machine.
        machine::Detach();
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
};

// Runs DS_ProcessSnapshot on a raw snapshot; the camera file's bytes or an error.
int ProcessSnapshot(const std::string& in, long contrast, long gamma, std::vector<uint8_t>* bmp) {
    // Returns 0 with bmp filled, or Fail's 1. The raw bytes are staged as info.dat in the
    // temporary machine and the registry values are written before the data source runs. The
    // result is read from camera.bmp while the machine still exists.
    std::vector<uint8_t> raw;
    if (!ReadFile(in, &raw)) return Fail("cannot read " + in);
    TempMachine m;
    if (!m.ok) return Fail("cannot make a temporary machine folder");
    fs::path info = machine::MapPath(machine::WindowsDirectory() + "\\system32\\drivers\\info.dat");
    if (!WriteFile(info.string(), raw.data(), raw.size())) return Fail("cannot stage the raw snapshot");
    DS_WriteProductValue("Contrast", static_cast<DWORD>(contrast));
    DS_WriteProductValue("Gamma", static_cast<DWORD>(gamma));
    // The flag is cleared first, so only a success from this run counts.
    g_DS_PictureProcessed = false;
    DS_ProcessSnapshot(640, 480);
    fs::path camera = machine::MapPath(machine::WindowsDirectory() + "\\twain_32\\TQ4800\\camera.bmp");
    if (!g_DS_PictureProcessed || !ReadFile(camera.string(), bmp) || bmp->empty())
        return Fail(in + ": no picture (the raw snapshot is shorter than its header and samples, or unreadable)");
    return 0;
}

// Fills contrast (0..10000) and gamma (0..9), leaving the caller's defaults when an option is
// absent; if an option repeats, the last one wins. An unknown option, a bad value, or anything but
// exactly two file names gives false.
bool ParseToneOptions(int argc, char** argv, long* contrast, long* gamma, std::vector<std::string>* files) {
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--contrast" && i + 1 < argc) {
            if (!ParseLong(argv[++i], 0, 10000, contrast)) return false;
        } else if (a == "--gamma" && i + 1 < argc) {
            if (!ParseLong(argv[++i], 0, 9, gamma)) return false;
        } else if (a.rfind("--", 0) == 0) {
            return false;
        } else {
            files->push_back(a);
        }
    }
    return files->size() == 2;
}

int SnapshotCommand(int argc, char** argv) {
    if (WantsHelp(argc, argv)) return std::fputs(kSnapshotHelp, stdout), 0;
    long contrast = 0, gamma = 0;
    std::vector<std::string> files;
    if (!ParseToneOptions(argc, argv, &contrast, &gamma, &files)) return Usage(kSnapshotHelp);
    std::vector<uint8_t> bmp;
    if (int rc = ProcessSnapshot(files[0], contrast, gamma, &bmp)) return rc;
    if (!WriteFile(files[1], bmp.data(), bmp.size())) return Fail("cannot write " + files[1]);
    return 0;
}

bool WritePng(const std::string& path, const std::vector<uint8_t>& bmp) {
    // The camera file: 54 header bytes, then 640x480 BGR rows bottom-up.
    const int W = 640, H = 480;
    // The camera bitmap must hold at least 54 header bytes plus 640 x 480 x 3 pixel bytes, 921654
    // in all.
    if (bmp.size() < 54 + size_t(W) * H * 3) return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // With libpng's default error handling, a later libpng error jumps back here and the function
    // returns false after freeing the structs and closing the file.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, W, H, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // 4724 pixels per metre is about 120 dots per inch.
    png_set_pHYs(png, info, 4724, 4724, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    std::vector<uint8_t> row(W * 3);
    for (int r = 0; r < H; ++r) {
        // The bitmap stores rows bottom-up, so PNG row 0 comes from bitmap row 479.
        const uint8_t* src = bmp.data() + 54 + size_t(H - 1 - r) * W * 3;
        for (int c = 0; c < W; ++c) {
            // Bitmap pixels are blue, green, red; the PNG wants red first, so bytes 0 and 2 are
            // swapped.
            row[3 * c] = src[3 * c + 2];
            row[3 * c + 1] = src[3 * c + 1];
            row[3 * c + 2] = src[3 * c];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

int DevelopCommand(int argc, char** argv) {
    if (WantsHelp(argc, argv)) return std::fputs(kDevelopHelp, stdout), 0;
    long contrast = 0, gamma = 0;
    std::vector<std::string> files;
    if (!ParseToneOptions(argc, argv, &contrast, &gamma, &files)) return Usage(kDevelopHelp);
    std::vector<uint8_t> bmp;
    if (int rc = ProcessSnapshot(files[0], contrast, gamma, &bmp)) return rc;
    std::string out = files[1];
    // The last four characters are lower-cased, so ".PNG" also selects PNG. Any other name gets
    // the camera bitmap bytes unchanged.
    std::string ext = out.size() >= 4 ? out.substr(out.size() - 4) : "";
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".png") {
        if (!WritePng(out, bmp)) return Fail("cannot write " + out);
    } else if (!WriteFile(out, bmp.data(), bmp.size())) {
        return Fail("cannot write " + out);
    }
    return 0;
}

int ResampleCommand(int argc, char** argv) {
    if (WantsHelp(argc, argv)) return std::fputs(kResampleHelp, stdout), 0;
    long w = 0, h = 0;
    std::vector<std::string> files;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--size" && i + 1 < argc) {
            std::string s = argv[++i];
            size_t x = s.find('x');
            // Splits at the first 'x': "320x240" gives w = 320 and h = 240.
            if (x == std::string::npos || !ParseLong(s.substr(0, x), 1, 65535, &w) ||
                !ParseLong(s.substr(x + 1), 1, 65535, &h))
                return Usage(kResampleHelp);
        } else if (a.rfind("--", 0) == 0) {
            return Usage(kResampleHelp);
        } else {
            files.push_back(a);
        }
    }
    // w stays 0 only when --size was never given, because ParseLong accepts only 1..65535.
    if (files.size() != 2 || w == 0) return Usage(kResampleHelp);
    std::vector<uint8_t> in;
    if (!ReadFile(files[0], &in)) return Fail("cannot read " + files[0]);
    // The resampler trusts its input: check the header against the bytes first.
    if (in.size() < 40 || DibRd32(in.data()) != 40) return Fail(files[0] + ": not a packed DIB with a 40-byte header");
    // Width and height are read as signed 32-bit values, so a top-down bitmap (negative height) is
    // refused below.
    int64_t width = static_cast<int32_t>(DibRd32(in.data() + bih::biWidth));
    int64_t height = static_cast<int32_t>(DibRd32(in.data() + bih::biHeight));
    int bits = DibRd16(in.data() + bih::biBitCount);
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535)
        return Fail(files[0] + ": width and height must be 1..65535 (bottom-up rows)");
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return Fail(files[0] + ": 8, 16, 24 or 32 bits per pixel only");
    // Copied into a char buffer because DIBNumColors takes a char pointer.
    std::vector<char> copy(in.begin(), in.end());
    int64_t table = int64_t(DIBNumColors(copy.data())) * 4;
    // Rows are padded to 4 bytes: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12 bytes.
    int64_t stride = (width * bits + 31) / 32 * 4;
    // An 8-bit source must also hold a full 256-entry, 1024-byte colour table after its header,
    // whatever the header says.
    int64_t need = std::max<int64_t>(40 + table + stride * height, bits == 8 ? 40 + 1024 : 40);
    if (int64_t(in.size()) < need)
        return Fail(files[0] + ": " + std::to_string(in.size()) + " bytes, the header asks for " + std::to_string(need));
    // ResampleImage_2 is handed locked global memory, so the checked bytes are copied into a
    // GlobalAlloc block first. The source block is freed as soon as the call returns.
    HGLOBAL src = GlobalAlloc(GHND, in.size());
    if (!src) return Fail("out of memory");
    char* p = static_cast<char*>(GlobalLock(src));
    std::memcpy(p, in.data(), in.size());
    char* out = static_cast<char*>(ResampleImage_2(p, static_cast<unsigned short>(w), static_cast<unsigned short>(h)));
    GlobalUnlock(src);
    GlobalFree(src);
    if (!out) return Fail("resampling failed");
    // The result is a locked pointer into a global block. GlobalHandle recovers the block so it
    // can be written out in full, as GlobalSize reports it, and then freed.
    HGLOBAL ho = GlobalHandle(out);
    bool ok = WriteFile(files[1], reinterpret_cast<const uint8_t*>(out), GlobalSize(ho));
    GlobalUnlock(ho);
    GlobalFree(ho);
    return ok ? 0 : Fail("cannot write " + files[1]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage(kUsage);
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") return std::fputs(kUsage, stdout), 0;
    // argv + 2 skips the program and command names, so each command parses its own arguments from
    // index 0.
    if (cmd == "rawtorgb") return RawToRgbCommand(argc - 2, argv + 2);
    if (cmd == "snapshot") return SnapshotCommand(argc - 2, argv + 2);
    if (cmd == "resample") return ResampleCommand(argc - 2, argv + 2);
    if (cmd == "develop") return DevelopCommand(argc - 2, argv + 2);
    std::fprintf(stderr, "pixmend: unknown command %s\n", cmd.c_str());
    return Usage(kUsage);
}
