// rhc: decode, encode and inspect the camera's compressed frames from the
// command line, through the same front end the driver uses.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decode/dsp.h"
#include "decode/rhx2fmt.h"
#include "decode/tb140_decomp.h"
#include "encode/tq_encode.h"

namespace {

const char* kMainHelp =
    "usage: rhc <command> [options]\n"
    "commands:\n"
    "  decode   decode one camera frame (or a sequence) through the front end\n"
    "  encode   encode a raw I420 picture into a camera frame\n"
    "  info     print the header fields of a camera frame\n"
    "  decompress  decode one frame through the compression manager and RHdecode\n"
    "  avi      convert a recording (AVI) into pictures through the decompressor\n"
    "  level    print the routine level the decoder runs (TQ_SIMD_LEVEL caps it)\n"
    "run 'rhc <command> --help' for the options of a command\n";

const char* kDecodeHelp =
    "usage: rhc decode --kind rhc2|rhs2 --src WxH --dst WxH --to i420|iyuv|yvu9|rgb24\n"
    "                  [--contrast C] [--gamma G] [--repeat N] [--seq] IN OUT\n"
    "  IN holds one camera frame from header byte 0; OUT receives exactly the bytes the\n"
    "  front end produces. --contrast 0..10000 and --gamma 0..9 set the tone table.\n"
    "  --repeat N decodes the frame N times in this process (OUT holds the last result).\n"
    "  --seq: IN is a sequence of frames, each preceded by its length as a 32-bit\n"
    "  little-endian value; OUT receives the outputs one after another.\n"
    "  On failure: a one-line reason on stderr, exit status 1, no OUT file.\n";

const char* kEncodeHelp =
    "usage: rhc encode --kind rhc2|rhs2 --size WxH [--mode 0xNNNNNNNN] [--seq] IN.yuv OUT\n"
    "  IN.yuv holds one raw I420 picture of WxH (or, with --seq, any number of them);\n"
    "  OUT receives the camera frame (with --seq: length-prefixed frames, as\n"
    "  'rhc decode --seq' reads them). Without --mode the encoder's default is used.\n";

const char* kInfoHelp =
    "usage: rhc info [--kind rhc2|rhs2] IN\n"
    "  prints the header fields of the camera frame in IN (default kind rhc2)\n";

// Exits with status 1 through std::exit, so destructors of local objects do not run; that is why
// Output::Fail removes OUT itself before calling this.
[[noreturn]] void Die(const std::string& why) {
    std::fprintf(stderr, "rhc: %s\n", why.c_str());
    std::exit(1);
}

// Returns false only when the file cannot be opened or the stream reports an error; an empty file
// gives an empty vector and true. A regular file is read in one call sized by fstat, and the loop
// after it still collects anything beyond that size (a file that grew) or the whole content of a
// pipe or other non-regular input.
bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    struct stat st {};
    if (::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
        // Regular files in one read, straight into place.
        out->resize(static_cast<size_t>(st.st_size));
        const size_t got = std::fread(out->data(), 1, out->size(), f);
        out->resize(got);
    }
    // A 64 KiB stack buffer for the chunked part of the read.
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Camera frames one at a time: the whole input as one frame, or a
// length-prefixed sequence read frame by frame into one reused buffer (the
// memory a sequence costs stays that of its largest frame).
class FrameReader {
public:
    // Must be called before Next. Without a sequence the whole file is loaded here; with one, the
    // file is only opened and frames are read lazily by Next.
    bool Open(const std::string& path, bool seq) {
        seq_ = seq;
        if (!seq) return ReadFile(path, &whole_);
        f_ = std::fopen(path.c_str(), "rb");
        return f_ != nullptr;
    }
    ~FrameReader() {
        if (f_) std::fclose(f_);
    }
    // The next frame, or false at the end or on a damaged sequence (then *why
    // says so).
    bool Next(uint8_t** frame, uint32_t* length, std::string* why) {
        // The single-frame case yields the whole input exactly once, so an empty file produces one
        // zero-length frame rather than none.
        if (!seq_) {
            if (done_) return false;
            done_ = true;
            *frame = whole_.data();
            *length = static_cast<uint32_t>(whole_.size());
            return true;
        }
        uint8_t n4[4];
        const size_t got = std::fread(n4, 1, 4, f_);
        // A clean end only when not a single byte of a new length field could be read; one to
        // three bytes is a truncated sequence.
        if (got == 0 && std::feof(f_)) return false;
        if (got != 4) {
            *why = std::ferror(f_) ? "cannot read the sequence" : "sequence ends inside a length field";
            return false;
        }
        // Little-endian assembly, e.g. bytes 10 00 00 00 give 16. The top byte is widened to
        // uint32_t before shifting so a value of 0x80 or more cannot overflow int.
        const uint32_t n = n4[0] | n4[1] << 8 | n4[2] << 16 | static_cast<uint32_t>(n4[3]) << 24;
        // The buffer never shrinks, so the pointer handed out stays valid until a later call has
        // to grow it for a longer frame.
        if (n > buffer_.size()) buffer_.resize(n);  // grows to the largest frame, and only then
        if (std::fread(buffer_.data(), 1, n, f_) != n) {
            *why = std::ferror(f_) ? "cannot read the sequence" : "sequence ends inside a frame";
            return false;
        }
        *frame = buffer_.data();
        *length = n;
        return true;
    }

private:
    bool seq_ = false, done_ = false;
    std::FILE* f_ = nullptr;
    std::vector<uint8_t> whole_, buffer_;
};

// The scan returns 3 only when nothing follows the height: "320x240" gives 3, while "320x240p"
// fills tail and gives 4, which is rejected. Both sides must be in 1..4096.
bool ParseSize(const std::string& s, int* w, int* h) {
    char x = 0;
    char tail = 0;
    return std::sscanf(s.c_str(), "%d%c%d%c", w, &x, h, &tail) == 3 && (x == 'x' || x == 'X') && *w > 0 && *h > 0 &&
           *w <= 4096 && *h <= 4096;
}

// Base 0 accepts hex and octal, so "0x10" gives 16 and "010" gives 8. The whole string must be
// consumed, and errno catches out-of-range values before the lo..hi check.
bool ParseInt(const std::string& s, long lo, long hi, long* v) {
    char* end = nullptr;
    errno = 0;
    const long r = std::strtol(s.c_str(), &end, 0);
    if (errno != 0 || end == s.c_str() || *end != '\0' || r < lo || r > hi) return false;
    *v = r;
    return true;
}

// Filled by Parse, then read through Get; options keep their command-line order, and repeats are
// all stored.
struct Args {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;  // name -> value ("" for flags)
    bool help = false;
};

// Options that take a value; everything else starting with -- is a flag.
Args Parse(int argc, char** argv, const std::vector<std::string>& valued, const std::vector<std::string>& flags) {
    Args a;
    // argv here starts after the command name. Names must match exactly (no "--name=value" form).
    // The word after a valued option is taken as its value even if it starts with "--", and --help
    // anywhere wins over every other argument.
    for (int i = 0; i < argc; ++i) {
        const std::string s = argv[i];
        if (s == "--help" || s == "-h") {
            a.help = true;
        } else if (s.rfind("--", 0) == 0) {
            bool known = false;
            for (const auto& v : valued) {
                if (s == v) {
                    if (i + 1 >= argc) Die("option " + s + " needs a value");
                    a.options.emplace_back(s, argv[++i]);
                    known = true;
                }
            }
            for (const auto& f : flags) {
                if (s == f) {
                    a.options.emplace_back(s, "");
                    known = true;
                }
            }
            if (!known) Die("unknown option " + s);
        } else {
            a.positional.push_back(s);
        }
    }
    return a;
}

const std::string* Get(const Args& a, const std::string& name) {
    const std::string* v = nullptr;
    for (const auto& o : a.options) {
        if (o.first == name) v = &o.second;
    }
    return v;
}

// Without --kind, the result is rhc2 when the kind is optional. The final Die is noreturn, so no
// return follows it.
int KindOf(const Args& a, bool required) {
    const std::string* k = Get(a, "--kind");
    if (!k) {
        if (required) Die("--kind rhc2|rhs2 is required");
        return RHX2_KIND_RHC2;
    }
    if (*k == "rhc2") return RHX2_KIND_RHC2;
    if (*k == "rhs2") return RHX2_KIND_RHS2;
    Die("--kind must be rhc2 or rhs2");
}

// Output file written in full or not at all (a partial OUT is removed).
class Output {
public:
    // Opening is deferred to the first Write or Close. A run that fails before producing any bytes
    // therefore never truncates an existing OUT by writing to it, though Fail still removes it.
    explicit Output(const std::string& path) : path_(path) {}
    ~Output() {
        if (f_) std::fclose(f_);
    }
    void Write(const uint8_t* p, size_t n) {
        OpenOnce();
        if (std::fwrite(p, 1, n, f_) != n) Fail("cannot write " + path_);
    }
    // Done: OUT holds what was written (empty when nothing was).
    void Close() {
        OpenOnce();
        if (f_ && std::fclose(f_) != 0) {
            f_ = nullptr;
            Fail("cannot write " + path_);
        }
        f_ = nullptr;
        closed_ = true;
    }
    // A failed run leaves no OUT behind, not even one from an earlier run.
    [[noreturn]] void Fail(const std::string& why) {
        if (f_) std::fclose(f_);
        f_ = nullptr;
        struct stat st {};
        if (regular_ || (::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode))) ::unlink(path_.c_str());
        Die(why);
    }

private:
    // closed_ stops a second Close from reopening and truncating the finished file. regular_ is
    // recorded just after opening for Fail to use.
    void OpenOnce() {
        if (f_ || closed_) return;
        f_ = std::fopen(path_.c_str(), "wb");
        if (!f_) Die("cannot write " + path_ + ": " + std::strerror(errno));
        struct stat st {};
        regular_ = ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }

    std::string path_;
    FILE* f_ = nullptr;
    bool closed_ = false;
    bool regular_ = false;
};

// Every option is validated before IN is read or OUT is touched, so a usage error leaves OUT as it
// was.
int Decode(int argc, char** argv) {
    const Args a = Parse(argc, argv, {"--kind", "--src", "--dst", "--to", "--contrast", "--gamma", "--repeat"}, {"--seq"});
    if (a.help) {
        std::fputs(kDecodeHelp, stdout);
        return 0;
    }
    const int kind = KindOf(a, true);
    int sw, sh, dw, dh;
    const std::string* src = Get(a, "--src");
    const std::string* dst = Get(a, "--dst");
    const std::string* to = Get(a, "--to");
    if (!src || !ParseSize(*src, &sw, &sh)) Die("--src WxH is required");
    if (!dst || !ParseSize(*dst, &dw, &dh)) Die("--dst WxH is required");
    if (!to) Die("--to i420|iyuv|yvu9|rgb24 is required");
    uint32_t fourcc;
    uint64_t outBytes;
    // The planar buffer size is dw*dh*3/2, e.g. 320x240 gives 115200 bytes, and rgb24 gives
    // 230400. yvu9 is given the same 3/2 allowance as i420.
    if (*to == "i420" || *to == "iyuv" || *to == "yvu9") {
        fourcc = *to == "i420" ? FOURCC_I420 : *to == "iyuv" ? FOURCC_IYUV : FOURCC_YVU9;
        outBytes = static_cast<uint64_t>(dw) * dh * 3 / 2;
    } else if (*to == "rgb24") {
        fourcc = FOURCC_RGB24;
        outBytes = static_cast<uint64_t>(dw) * dh * 3;
    } else {
        Die("--to must be i420, iyuv, yvu9 or rgb24");
    }
    long contrast = 0, gamma = 0, repeat = 1;
    // Contrast and gamma default to 0 when not given; each present option must parse within its
    // range or the run stops.
    if (const std::string* c = Get(a, "--contrast"); c && !ParseInt(*c, 0, 10000, &contrast)) Die("--contrast takes 0..10000");
    if (const std::string* g = Get(a, "--gamma"); g && !ParseInt(*g, 0, 9, &gamma)) Die("--gamma takes 0..9");
    if (const std::string* r = Get(a, "--repeat"); r && !ParseInt(*r, 1, 1000000, &repeat)) Die("--repeat takes a count from 1");
    if (a.positional.size() != 2) Die("decode needs IN and OUT (see rhc decode --help)");

    const bool seq = Get(a, "--seq") != nullptr;
    FrameReader input;
    if (!input.Open(a.positional[0], seq)) Die("cannot read " + a.positional[0]);
    // The tone table is set once, before any frame, and applies to every frame of a sequence and
    // every repeat.
    RHX2Fmt_Prop_Contrast_Gamma(static_cast<int>(contrast), static_cast<int>(gamma));

    Output out(a.positional[1]);
    // One output buffer, sized for the chosen format, is reused for every frame and repeat.
    std::vector<uint8_t> picture(outBytes);
    uint8_t* frame = nullptr;
    uint32_t frameLen = 0;
    std::string damaged;
    for (size_t i = 0; input.Next(&frame, &frameLen, &damaged); ++i) {
        uint32_t len = 0;
        for (long r = 0; r < repeat; ++r) {
            // len is reset before each call because the decoder writes the produced length back
            // through it.
            len = static_cast<uint32_t>(outBytes);
            // A zero return means failure. i counts frames from 0 and is shown only for sequences,
            // where it locates the damaged frame.
            const uint8_t ok =
                kind == RHX2_KIND_RHC2
                    ? RHX2Fmt_RHC2_TO_FourCC(frame, frameLen, picture.data(), &len, sw, sh, dw, dh, fourcc)
                    : RHX2Fmt_RHS2_TO_FourCC(frame, frameLen, picture.data(), &len, sw, sh, dw, dh, fourcc);
            if (!ok) {
                std::string why = std::string("decode failed: ") + RHX2Fmt_LastError();
                if (seq) why += " (frame " + std::to_string(i) + ")";
                out.Fail(why);
            }
        }
        // RGB24 leaves dstLen as given; the planar formats report what they wrote.
        out.Write(picture.data(), len);
    }
    // Next returns false both at a clean end and on damage, so the reason is checked after the
    // loop; Fail then removes the outputs already written.
    if (!damaged.empty()) out.Fail(damaged);
    out.Close();
    // Reached only on success; every failure path leaves through Die.
    RHX2Fmt_Free();
    return 0;
}

int Encode(int argc, char** argv) {
    const Args a = Parse(argc, argv, {"--kind", "--size", "--mode"}, {"--seq"});
    if (a.help) {
        std::fputs(kEncodeHelp, stdout);
        return 0;
    }
    const tqenc::Kind kind = KindOf(a, true) == RHX2_KIND_RHC2 ? tqenc::Kind::RHC2 : tqenc::Kind::RHS2;
    int w, h;
    const std::string* size = Get(a, "--size");
    if (!size || !ParseSize(*size, &w, &h)) Die("--size WxH is required");
    // Both sides must be even because the I420 chroma planes are half the size in each direction.
    if (w % 2 || h % 2) Die("--size must be even in both directions");
    // A zero result means no default exists. The check comes after --mode, so an explicit --mode 0
    // is rejected too.
    uint32_t mode = tqenc::DefaultModeWord(kind, w, h);
    if (const std::string* m = Get(a, "--mode")) {
        long v;
        if (!ParseInt(*m, 0, 0xFFFFFFFFL, &v)) Die("--mode takes a 32-bit value such as 0x01289502");
        mode = static_cast<uint32_t>(v);
    }
    if (mode == 0) Die("no default mode word for this size and kind");
    if (a.positional.size() != 2) Die("encode needs IN.yuv and OUT (see rhc encode --help)");
    std::vector<uint8_t> raw;
    if (!ReadFile(a.positional[0], &raw)) Die("cannot read " + a.positional[0]);
    // One I420 picture, e.g. 320x240 gives 76800 luma bytes plus two 19200-byte chroma planes,
    // 115200 in all.
    const size_t pictureBytes = static_cast<size_t>(w) * h * 3 / 2;
    const bool seq = Get(a, "--seq") != nullptr;
    // At least one picture, exactly one without --seq, and otherwise a whole number of pictures.
    if (raw.size() < pictureBytes || (!seq && raw.size() != pictureBytes) || raw.size() % pictureBytes != 0) {
        Die("IN.yuv must hold " + std::string(seq ? "whole " : "one ") + std::to_string(w) + "x" + std::to_string(h) +
            " I420 picture" + (seq ? "s" : "") + " (" + std::to_string(pictureBytes) + " bytes each)");
    }
    Output out(a.positional[1]);
    std::vector<uint8_t> frame;
    for (size_t at = 0; at < raw.size(); at += pictureBytes) {
        const uint8_t* y = raw.data() + at;
        // The planes follow each other: U starts at w*h and V at w*h*5/4, e.g. 76800 and 96000 for
        // 320x240, with strides w and w/2.
        const tqenc::Picture420 pic{w, h, y, y + w * h, y + w * h * 5 / 4, w, w / 2};
        std::string err;
        // Clearing keeps the vector's capacity, so later frames reuse its memory.
        frame.clear();
        if (!tqenc::EncodeFrame(kind, mode, pic, frame, &err)) out.Fail("encode failed: " + err);
        if (seq) {
            const uint32_t n = static_cast<uint32_t>(frame.size());
            // The same little-endian length prefix that FrameReader::Next reads.
            const uint8_t len[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                                    static_cast<uint8_t>(n >> 24)};
            out.Write(len, 4);
        }
        out.Write(frame.data(), frame.size());
    }
    out.Close();
    return 0;
}

int Info(int argc, char** argv) {
    const Args a = Parse(argc, argv, {"--kind"}, {});
    if (a.help) {
        std::fputs(kInfoHelp, stdout);
        return 0;
    }
    // The kind is optional here and defaults to rhc2.
    const int kind = KindOf(a, false);
    if (a.positional.size() != 1) Die("info needs IN (see rhc info --help)");
    std::vector<uint8_t> f;
    if (!ReadFile(a.positional[0], &f)) Die("cannot read " + a.positional[0]);
    std::printf("file: %s, %zu bytes\n", a.positional[0].c_str(), f.size());
    // The null-frame test needs 7 bytes and comes before the header-length check, so a short null
    // frame is still recognised.
    if (f.size() >= 7 && RHX2FMT_ValidNullFrame(f.data())) {
        std::printf("null frame (no picture)\n");
        return 0;
    }
    const size_t hb = kind == RHX2_KIND_RHC2 ? RHC2_HEADER_BYTES : RHS2_HEADER_BYTES;
    if (f.size() < hb) Die("file shorter than a " + std::string(kind == RHX2_KIND_RHC2 ? "RHC2" : "RHS2") + " header");
    std::printf("kind: %s\nheader:", kind == RHX2_KIND_RHC2 ? "rhc2" : "rhs2");
    for (size_t i = 0; i < hb; ++i) std::printf(" %02x", f[i]);
    const uint32_t m = kind == RHX2_KIND_RHC2 ? RHX2Fmt_ModeWordRHC2(f.data()) : RHX2Fmt_ModeWordRHS2(f.data());
    std::printf("\nmode word: 0x%08x\n", m);
    static const char* kRhc2Sizes[4] = {"640x480", "320x240", "160x120", "invalid"};
    static const char* kRhs2Sizes[8] = {"640x480", "352x288", "320x240", "256x180 (240x180 shown)",
                                        "192x144 (176x144 shown)", "160x120", "invalid", "invalid"};
    // The size code is the low 2 bits for RHC2 and the low 3 for RHS2. For the help text's
    // 0x01289502 it is 2, which gives "160x120" for rhc2 and "320x240" for rhs2.
    const char* size = kind == RHX2_KIND_RHC2 ? kRhc2Sizes[m & 3] : kRhs2Sizes[m & 7];
    std::printf("size code: %u (%s)\n", kind == RHX2_KIND_RHC2 ? m & 3 : m & 7, size);
    std::printf("compressed: %s\n", (m >> 8) & 1 ? "yes" : "no (raw)");
    // Three-bit table indices sit at bits 9, 12 and 15 for the thresholds and at bits 18, 21, 24
    // and 27 for the quantisers. Each is masked to 0..7 before indexing.
    std::printf("thresholds: th1 %d, th2 %d, th3 %d (indices %u %u %u)\n", threshold[(m >> 9) & 7],
                threshold[(m >> 12) & 7], threshold[(m >> 15) & 7], (m >> 9) & 7, (m >> 12) & 7, (m >> 15) & 7);
    std::printf("quantisers: q1d %d, q2d %d, q3d %d, q3a %d (indices %u %u %u %u)\n", quantization[(m >> 18) & 7],
                quantization[(m >> 21) & 7], quantization[(m >> 24) & 7], quantization[(m >> 27) & 7],
                (m >> 18) & 7, (m >> 21) & 7, (m >> 24) & 7, (m >> 27) & 7);
    // Bits 30 and 31 form the knee index for RHS2 only, so m >> 30 is 0..3.
    if (kind == RHX2_KIND_RHS2) std::printf("knee t3a: %d (index %u)\n", tp3atable[m >> 30], m >> 30);
    // When bits 1 to 3 of byte 0 equal 5, gamma comes from the high nibble of byte 0 and contrast
    // from bytes 2 and 3, read little-endian and shifted right once.
    if (kind == RHX2_KIND_RHC2 && ((f[0] >> 1) & 7) == 5) {
        std::printf("embedded settings: gamma %d, contrast %d\n", f[0] >> 4, (f[2] | f[3] << 8) >> 1);
    }
    std::printf("payload: %zu bytes\n", f.size() - hb);
    return 0;
}

}  // namespace

// Defined in rhc_avi.cpp; it reports failures by returning 1 instead of exiting.
int RhcAvi(int argc, char** argv);  // rhc_avi.cpp

int RhcDecompress(int argc, char** argv);  // rhc_decompress.cpp

int main(int argc, char** argv) {
    // With no command the help goes to stderr with status 2; an explicit --help goes to stdout
    // with status 0.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kMainHelp, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const std::string cmd = argv[1];
    // Each command receives only the arguments after its name.
    if (cmd == "decode") return Decode(argc - 2, argv + 2);
    if (cmd == "encode") return Encode(argc - 2, argv + 2);
    if (cmd == "info") return Info(argc - 2, argv + 2);
    if (cmd == "decompress") return RhcDecompress(argc - 2, argv + 2);
    if (cmd == "avi") return RhcAvi(argc - 2, argv + 2);
    if (cmd == "level") {
        // The routine table is initialised first so the printed name is the level actually
        // selected.
        TQDEC_DspInit();
        std::printf("%s\n", TQDEC_Dsp().name);
        return 0;
    }
    Die("unknown command '" + cmd + "' (try rhc --help)");
}
