// rhc avi: converts a recording in one of the camera's formats into one
// picture per frame, decoding each frame as a Video for Windows application
// does: through the compression manager and the installed decompressor.
#include <unistd.h>

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/vfw/vfw.h"
#include "platform/win32/machine.h"
#include "tools/avi/avi.h"

#ifndef RHC_DECOMPRESSOR_MODULE
#error "RHC_DECOMPRESSOR_MODULE names the decompressor module the build produced"
#endif

namespace {

const char kAviHelp[] =
    "usage: rhc avi IN.avi OUTDIR [--png|--bmp] [--first N] [--count N] [--machine DIR]\n"
    "  Decodes every video frame of IN.avi (an AVI 1.0 file whose video FourCC is RHC1,\n"
    "  RHC2, RHS1 or RHS2) through the compression manager and the decompressor, and\n"
    "  writes one picture per frame, OUTDIR/frame-NNNN.bmp (24-bit, the default) or .png;\n"
    "  NNNN is the frame's number in the file, counted from 0.\n"
    "  --first N   start at frame N (default 0)      --count N   at most N frames\n"
    "  --machine DIR  the folder playing drive C: (its registry supplies the decompressor's\n"
    "              fall-back settings); default: a temporary one. The decompressor built\n"
    "              with rhc is installed there unless one is already registered.\n"
    "  An empty frame (a dropped frame of the capture) repeats the picture before it.\n"
    "  Frames the decompressor cannot decode get no picture; the command then ends with\n"
    "  status 1 after the others. Other failures: a one-line reason, status 1.\n";

// The four formats InstallDecompressor registers a driver for, and the only ones the help text
// accepts.
const DWORD kFourCCs[] = {mmioFOURCC('R', 'H', 'C', '1'), mmioFOURCC('R', 'H', 'C', '2'),
                          mmioFOURCC('R', 'H', 'S', '1'), mmioFOURCC('R', 'H', 'S', '2')};

// Unlike Die in main.cpp this returns the status, so the caller's destructors (Machine's cleanup)
// still run.
int Fail(const std::string& why) {
    std::fprintf(stderr, "rhc: %s\n", why.c_str());
    return 1;
}

// Base 10 only, with a lower bound but no upper one: "--first 0" is accepted, "--count 0" is not.
bool ParseCount(const char* s, long lo, long* v) {
    char* end = nullptr;
    errno = 0;
    long r = std::strtol(s, &end, 10);
    if (errno || end == s || *end || r < lo) return false;
    *v = r;
    return true;
}

const char* ErrorName(LRESULT r) {
    switch (r) {
        case ICERR_DONTDRAW: return "ICERR_DONTDRAW";
        case ICERR_UNSUPPORTED: return "ICERR_UNSUPPORTED";
        case ICERR_BADFORMAT: return "ICERR_BADFORMAT";
        case ICERR_MEMORY: return "ICERR_MEMORY";
        case ICERR_BADPARAM: return "ICERR_BADPARAM";
        case ICERR_ERROR: return "ICERR_ERROR";
        default: return "an error";
    }
}

// Bottom-up BGR rows as a Windows bitmap file, rows padded to 4 bytes.
bool WriteBmp(const std::string& path, const uint8_t* bgr, int w, int h) {
    // Each row is padded to a multiple of 4 bytes, e.g. width 161 gives 483 bytes padded to 484.
    const size_t row = static_cast<size_t>(w) * 3, stride = (row + 3) & ~size_t(3);
    // 54 bytes hold the 14-byte file header and the 40-byte info header. The zero fill leaves
    // compression as BI_RGB and the reserved and colour fields at 0.
    std::vector<uint8_t> file(54 + stride * static_cast<size_t>(h), 0);
    file[0] = 'B';
    file[1] = 'M';
    tqavi::Store32(&file[2], static_cast<uint32_t>(file.size()));
    tqavi::Store32(&file[10], 54);
    tqavi::Store32(&file[14], 40);
    tqavi::Store32(&file[18], static_cast<uint32_t>(w));
    // A positive height marks the rows as bottom-up, matching the order of the decoded buffer, so
    // rows are copied in order.
    tqavi::Store32(&file[22], static_cast<uint32_t>(h));
    tqavi::Store16(&file[26], 1);
    tqavi::Store16(&file[28], 24);
    tqavi::Store32(&file[34], static_cast<uint32_t>(stride * static_cast<size_t>(h)));
    for (int y = 0; y < h; y++) std::memcpy(&file[54 + stride * static_cast<size_t>(y)], bgr + row * y, row);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    // fclose is checked even after a failed fwrite; both must succeed.
    return std::fclose(f) == 0 && ok;
}

// The same picture as an 8-bit RGB PNG (top row first).
bool WritePng(const std::string& path, const uint8_t* bgr, int w, int h) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * 3);
    bool ok = png && info;
    // libpng jumps back here with a nonzero result on an error, which lands in the else branch and
    // marks the write failed.
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < h; y++) {
            // The source is bottom-up, so row h-1-y is taken to emit the top row first, and each
            // pixel's B and R are swapped.
            const uint8_t* src = bgr + static_cast<size_t>(h - 1 - y) * w * 3;
            for (int x = 0; x < w; x++) {
                rgb[3 * x] = src[3 * x + 2];
                rgb[3 * x + 1] = src[3 * x + 1];
                rgb[3 * x + 2] = src[3 * x];
            }
            png_write_row(png, rgb.data());
        }
        png_write_end(png, nullptr);
    } else {
        ok = false;
    }
    // Null pointers are passed for structures that were never created, so a failed creation is
    // cleaned up as well.
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    return std::fclose(f) == 0 && ok;
}

// The simulated machine the compression manager finds its drivers on: a
// temporary one (removed at the end) or the one the user names.
class Machine {
public:
    ~Machine() {
        // Detaching comes before the temporary folder is removed.
        if (attached_) machine::Detach();
        if (!temporary_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(temporary_, ec);
        }
    }
    bool Attach(const std::string& root, std::string* error) {
        std::filesystem::path path = root;
        // With no root given, mkdtemp replaces the X's in place. Only such a folder is stored in
        // temporary_, so a folder the user names is never deleted.
        if (root.empty()) {
            std::string pattern = (std::filesystem::temp_directory_path() / "rhc-avi-XXXXXX").string();
            if (!::mkdtemp(pattern.data())) {
                *error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
                return false;
            }
            temporary_ = path = pattern;
        }
        if (!machine::SetRoot(path)) {
            *error = "cannot use " + path.string() + " as the machine's drive C:";
            return false;
        }
        attached_ = true;
        return true;
    }

private:
    bool attached_ = false;
    std::filesystem::path temporary_;
};

// Installs the decompressor built with rhc for the camera formats that have
// no driver registered yet.
bool InstallDecompressor(std::string* error) {
    // A format for which ICInfo already finds a driver is left alone, keeping an existing
    // registration. The loop stops at the first installation that fails.
    for (DWORD fourcc : kFourCCs) {
        ICINFO info{};
        if (ICInfo(ICTYPE_VIDEO, fourcc, &info)) continue;
        if (!vfwsim::InstallDriver(ICTYPE_VIDEO, fourcc, "RHdecode.dll", RHC_DECOMPRESSOR_MODULE)) {
            *error = std::string("cannot install the decompressor ") + RHC_DECOMPRESSOR_MODULE;
            return false;
        }
    }
    return true;
}

class Progress {
public:
    // The counter is drawn only when stderr is a terminal, so redirected logs get no
    // carriage-return lines.
    explicit Progress(long total) : total_(total), shown_(::isatty(STDERR_FILENO) == 1) {}
    void Show(long done) {
        if (!shown_) return;
        // A total of 0 shows 100% instead of dividing by zero.
        std::fprintf(stderr, "\rrhc: frame %ld of %ld (%ld%%)", done, total_, total_ ? done * 100 / total_ : 100);
        std::fflush(stderr);
        active_ = true;
    }
    void Clear() {
        // Returns to the line start and erases it, so later messages start on a clean line.
        if (active_) std::fputs("\r\033[K", stderr);
        active_ = false;
    }

private:
    long total_;
    bool shown_;
    bool active_ = false;
};

}  // namespace

int RhcAvi(int argc, char** argv) {
    std::vector<std::string> operands;
    bool png = false;
    long first = 0, count = -1;
    std::string machineRoot;
    // Options and operands may be interleaved; of --png and --bmp the later one wins.
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        // Consumes the next argument by advancing i, or reports the missing value and yields null.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "rhc: option %s needs a value\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kAviHelp, stdout);
            return 0;
        } else if (a == "--png") {
            png = true;
        } else if (a == "--bmp") {
            png = false;
        } else if (a == "--first" || a == "--count") {
            const char* v = value(a.c_str());
            if (!v) return 1;
            if (!ParseCount(v, a == "--first" ? 0 : 1, a == "--first" ? &first : &count))
                return Fail(a + " takes a number" + (a == "--first" ? " from 0" : " from 1"));
        } else if (a == "--machine") {
            const char* v = value(a.c_str());
            if (!v) return 1;
            machineRoot = v;
        } else if (a.rfind("--", 0) == 0) {
            return Fail("unknown option " + a + " (try rhc avi --help)");
        } else {
            operands.push_back(a);
        }
    }
    if (operands.size() != 2) return Fail("avi needs IN.avi and OUTDIR (try rhc avi --help)");
    const std::string& in = operands[0];
    const std::filesystem::path outDir = operands[1];

    std::vector<uint8_t> file;
    std::string error;
    if (!tqavi::LoadFile(in, &file, &error)) return Fail(error);
    tqavi::Movie movie;
    if (!tqavi::Parse(file.data(), file.size(), &movie, &error)) return Fail(in + ": " + error);
    const long frames = static_cast<long>(movie.frames.size());
    if (frames == 0) {
        std::string why = in + ": the recording holds no frames";
        for (size_t i = 0; i < movie.notes.size(); i++) why += (i ? "; " : " (") + movie.notes[i];
        return Fail(why + (movie.notes.empty() ? "" : ")"));
    }
    if (first >= frames)
        return Fail(in + ": --first " + std::to_string(first) + " but the recording has " + std::to_string(frames) +
                    " frame(s)");
    // last is exclusive. With 100 frames and first 90, count 20 exceeds the 10 left and gives 100;
    // count 5 gives 95; no --count (-1) gives 100.
    const long last = count < 0 || count > frames - first ? frames : first + count;

    std::error_code ec;
    // An existing folder is accepted; the is_directory check catches a path that exists as a file.
    std::filesystem::create_directories(outDir, ec);
    if (ec || !std::filesystem::is_directory(outDir)) return Fail("cannot make the folder " + outDir.string());

    Machine machine;
    // The machine is attached first, and InstallDecompressor then registers drivers on it before
    // ICOpen looks for one.
    if (!machine.Attach(machineRoot, &error) || !InstallDecompressor(&error)) return Fail(error);

    const std::string fourcc = tqavi::FourCCText(movie.fourcc);
    HIC hic = ICOpen(ICTYPE_VIDEO, movie.fourcc, ICMODE_DECOMPRESS);
    if (!hic) return Fail("the compression manager found no decompressor for " + fourcc);

    // The input header is copied field by field from the stream format at the standard
    // BITMAPINFOHEADER offsets, read little-endian.
    BITMAPINFOHEADER inHeader{};
    const uint8_t* f = movie.format.data();
    inHeader.biSize = tqavi::Load32(f);
    inHeader.biWidth = static_cast<LONG>(tqavi::Load32(f + 4));
    inHeader.biHeight = static_cast<LONG>(tqavi::Load32(f + 8));
    inHeader.biPlanes = tqavi::Load16(f + 12);
    inHeader.biBitCount = tqavi::Load16(f + 14);
    inHeader.biCompression = tqavi::Load32(f + 16);
    inHeader.biSizeImage = tqavi::Load32(f + 20);
    inHeader.biXPelsPerMeter = static_cast<LONG>(tqavi::Load32(f + 24));
    inHeader.biYPelsPerMeter = static_cast<LONG>(tqavi::Load32(f + 28));
    inHeader.biClrUsed = tqavi::Load32(f + 32);
    inHeader.biClrImportant = tqavi::Load32(f + 36);
    // A negative height (top-down source) is made positive; the output is always a bottom-up RGB24
    // picture.
    const int width = movie.width, height = movie.height < 0 ? -movie.height : movie.height;
    BITMAPINFOHEADER outHeader{};
    outHeader.biSize = 40;
    outHeader.biWidth = width;
    outHeader.biHeight = height;  // bottom-up, as bitmap files keep their rows
    outHeader.biPlanes = 1;
    outHeader.biBitCount = 24;
    outHeader.biCompression = BI_RGB;
    // No row padding is included, e.g. 160x120 gives 57600 bytes. Both writers read rows of
    // exactly width*3 bytes, consistent with this.
    outHeader.biSizeImage = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 3;

    // When the decompressor refuses the conversion, the handle is closed before returning, since
    // no End call follows.
    LRESULT r = ICDecompressBegin(hic, &inHeader, &outHeader);
    if (r != ICERR_OK) {
        ICClose(hic);
        return Fail("the decompressor refuses " + fourcc + " " + std::to_string(movie.width) + "x" +
                    std::to_string(movie.height) + " (bit count " + std::to_string(inHeader.biBitCount) + ") to " +
                    std::to_string(width) + "x" + std::to_string(height) + " RGB24: " + ErrorName(r));
    }

    // What the reader tolerated, told once the conversion is sure to run.
    for (const std::string& note : movie.notes) std::fprintf(stderr, "rhc: %s: %s\n", in.c_str(), note.c_str());

    // picture outlives each iteration, so an empty frame writes the previous decoded picture
    // again. Before any frame has been decoded it is all zeros (black).
    std::vector<uint8_t> picture(outHeader.biSizeImage, 0), input;
    Progress progress(last - first);
    long written = 0, undecodable = 0, firstUndecodable = -1;
    LRESULT firstError = ICERR_OK;
    bool haveWriteError = false;
    for (long i = first; i < last; i++) {
        const tqavi::Frame& fr = movie.frames[static_cast<size_t>(i)];
        if (fr.bytes > 0) {
            // The decoder reads up to biSizeImage bytes: the frame, then zeros.
            BITMAPINFOHEADER frameHeader = inHeader;
            // biSizeImage is at least the frame's own length, and the copy is zero-padded up to
            // it.
            frameHeader.biSizeImage = fr.bytes > inHeader.biSizeImage ? fr.bytes : inHeader.biSizeImage;
            input.assign(frameHeader.biSizeImage, 0);
            std::memcpy(input.data(), file.data() + fr.offset, fr.bytes);
            r = ICDecompress(hic, 0, &frameHeader, input.data(), &outHeader, picture.data());
            if (r != ICERR_OK) {
                // Undecodable frames are counted, the first one's number and error are kept for
                // the final message, and no picture is written; the loop goes on and progress
                // still advances.
                if (undecodable++ == 0) {
                    firstUndecodable = i;
                    firstError = r;
                }
                progress.Show(i - first + 1);
                continue;
            }
        }
        char name[32];
        // Numbered by the frame's position in the file, e.g. frame-0007.bmp; numbers above 9999
        // simply take more digits.
        std::snprintf(name, sizeof name, "frame-%04ld.%s", i, png ? "png" : "bmp");
        const std::string path = (outDir / name).string();
        if (!(png ? WritePng(path, picture.data(), width, height) : WriteBmp(path, picture.data(), width, height))) {
            error = "cannot write " + path;
            haveWriteError = true;
            // A write error ends the loop at once, unlike a decode error.
            break;
        }
        written++;
        progress.Show(i - first + 1);
    }
    // The progress line is erased before any result is printed. End and Close run on every path
    // after a successful Begin.
    progress.Clear();
    ICDecompressEnd(hic);
    ICClose(hic);
    if (haveWriteError) return Fail(error);
    std::printf("%ld picture(s) written to %s\n", written, outDir.string().c_str());
    // The count of pictures is printed even when some frames failed; the status is 1 in that case.
    if (undecodable)
        return Fail(std::to_string(undecodable) + " of " + std::to_string(last - first) +
                    " frame(s) could not be decoded (first: frame " + std::to_string(firstUndecodable) + ", " +
                    ErrorName(firstError) + ")");
    return 0;
}
