// rhc decompress: one camera frame through the compression manager and the
// RHdecode module, as a Video for Windows application decodes it.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/vfw/vfw.h"
#include "platform/win32/machine.h"

namespace fs = std::filesystem;

namespace {

const char* kHelp =
    "usage: rhc decompress --fourcc RHC1|RHC2|RHS1|RHS2 --size WxH [--top-down] [--machine DIR] IN OUT\n"
    "  Decodes the camera frame in IN with the installed decompressor (RHdecode) through the\n"
    "  compression manager: an input of that FourCC, 12 bits and that size, a 24-bit RGB output\n"
    "  of the same size (bottom row first, or top row first with --top-down). OUT receives the\n"
    "  output bits (W*H*3 bytes). --machine DIR decodes on that simulated machine (its registry\n"
    "  supplies the fall-back contrast and gamma); otherwise on a temporary one.\n"
    "  Exit status 0 when the decompressor answers ICERR_OK; a frame it skips leaves OUT as it\n"
    "  was (OUT is created only when absent). Otherwise a one-line reason and status 1.\n";

int Fail(const std::string& why) {
    std::fprintf(stderr, "rhc decompress: %s\n", why.c_str());
    return 1;
}

const char* ErrorName(LRESULT r) {
    switch (r) {
        case ICERR_DONTDRAW: return "ICERR_DONTDRAW: the frame could not be decoded";
        case ICERR_UNSUPPORTED: return "ICERR_UNSUPPORTED";
        case ICERR_BADFORMAT: return "ICERR_BADFORMAT: the decompressor refuses these formats";
        case ICERR_MEMORY: return "ICERR_MEMORY";
        case ICERR_BADPARAM: return "ICERR_BADPARAM";
        case ICERR_BADHANDLE: return "ICERR_BADHANDLE";
        case ICERR_ERROR: return "ICERR_ERROR";
    }
    return "unexpected answer";
}

bool ReadAll(const fs::path& p, std::vector<uint8_t>* out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The machine the frame is decoded on: the given folder, or a temporary one.
struct Session {
    fs::path temp;
    ~Session() {
        machine::Detach();
        std::error_code ec;
        if (!temp.empty()) fs::remove_all(temp, ec);
    }
};

}  // namespace

int RhcDecompress(int argc, char** argv) {
    std::string fourccText, sizeText, machineDir;
    bool topDown = false;
    std::vector<std::string> files;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string* v) {
            if (i + 1 >= argc) return false;
            *v = argv[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--fourcc") {
            if (!value(&fourccText)) return Fail("--fourcc needs a value");
        } else if (a == "--size") {
            if (!value(&sizeText)) return Fail("--size needs a value");
        } else if (a == "--machine") {
            if (!value(&machineDir)) return Fail("--machine needs a folder");
        } else if (a == "--top-down") {
            topDown = true;
        } else if (a.rfind("--", 0) == 0) {
            return Fail("unknown option " + a + " (see rhc decompress --help)");
        } else {
            files.push_back(a);
        }
    }
    if (fourccText != "RHC1" && fourccText != "RHC2" && fourccText != "RHS1" && fourccText != "RHS2")
        return Fail("--fourcc RHC1|RHC2|RHS1|RHS2 is required");
    int w = 0, h = 0;
    char x = 0, tail = 0;
    if (std::sscanf(sizeText.c_str(), "%d%c%d%c", &w, &x, &h, &tail) != 3 || (x != 'x' && x != 'X') || w <= 0 ||
        h <= 0 || w > 4096 || h > 4096)
        return Fail("--size WxH is required");
    if (files.size() != 2) return Fail("needs IN and OUT (see rhc decompress --help)");
    const DWORD fourcc = mmioFOURCC(fourccText[0], fourccText[1], fourccText[2], fourccText[3]);

    std::vector<uint8_t> frame;
    if (!ReadAll(files[0], &frame)) return Fail("cannot read " + files[0]);

    Session session;
    if (machineDir.empty()) {
        char tmpl[] = "/tmp/rhc-decompress-XXXXXX";
        if (!mkdtemp(tmpl)) return Fail("cannot make a temporary machine folder");
        session.temp = tmpl;
        machineDir = tmpl;
    }
    if (!machine::SetRoot(machineDir)) return Fail("cannot use the machine folder " + machineDir);
    HIC hic = ICOpen(ICTYPE_VIDEO, fourcc, ICMODE_DECOMPRESS);
    if (!hic) {
        // Not installed on this machine yet: install the module built with this tool.
        if (!vfwsim::InstallDriver(ICTYPE_VIDEO, fourcc, "RHdecode.dll", RHC_DECOMPRESSOR_MODULE))
            return Fail(std::string("cannot install the decompressor ") + RHC_DECOMPRESSOR_MODULE);
        hic = ICOpen(ICTYPE_VIDEO, fourcc, ICMODE_DECOMPRESS);
        if (!hic) return Fail("the compression manager cannot open a decompressor for " + fourccText);
    }

    BITMAPINFOHEADER in{};
    in.biSize = sizeof in;
    in.biWidth = w;
    in.biHeight = h;
    in.biPlanes = 1;
    in.biBitCount = 12;
    in.biCompression = fourcc;
    in.biSizeImage = static_cast<DWORD>(w) * h * 3 / 2;
    // The decompressor may look at the whole image size of the format.
    if (frame.size() < in.biSizeImage) frame.resize(in.biSizeImage, 0);
    BITMAPINFOHEADER out{};
    out.biSize = sizeof out;
    out.biWidth = w;
    out.biHeight = h;
    out.biPlanes = 1;
    out.biBitCount = 24;
    out.biCompression = BI_RGB;
    out.biSizeImage = static_cast<DWORD>(w) * h * 3;

    // The output starts as OUT holds it, so that a skipped frame is seen as no change.
    std::vector<uint8_t> original;
    const bool existed = fs::exists(files[1]);
    if (existed && !ReadAll(files[1], &original)) return Fail("cannot read " + files[1]);
    std::vector<uint8_t> bits(original);
    bits.resize(out.biSizeImage, 0);
    const std::vector<uint8_t> before(bits);

    LRESULT r;
    if (topDown) {
        // A top-down output is only taken within a sequence begun for its bottom-up twin.
        r = ICDecompressBegin(hic, &in, &out);
        if (r == ICERR_OK) {
            BITMAPINFOHEADER down = out;
            down.biHeight = -h;
            r = static_cast<LRESULT>(static_cast<int32_t>(ICDecompress(hic, 0, &in, frame.data(), &down, bits.data())));
            ICDecompressEnd(hic);
        }
    } else {
        r = static_cast<LRESULT>(static_cast<int32_t>(ICDecompress(hic, 0, &in, frame.data(), &out, bits.data())));
    }
    ICClose(hic);
    if (r != ICERR_OK) return Fail(ErrorName(r) + std::string(" (") + std::to_string(r) + ")");
    if (existed && bits == before) return 0;  // skipped: OUT stays as it was
    std::ofstream o(files[1], std::ios::binary | std::ios::trunc);
    if (!o.write(reinterpret_cast<const char*>(bits.data()), static_cast<std::streamsize>(bits.size())) || !o.flush())
        return Fail("cannot write " + files[1]);
    return 0;
}
