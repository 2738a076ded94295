// AVI writer and reader: files the writer makes are read back exactly and laid
// out as AVI 1.0 prescribes; hand-built files with the oddities other writers
// produce are read; what is not a camera recording is refused with a reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/avi/avi.h"

namespace {

using tqavi::FourCC;
using tqavi::Load32;
using Bytes = std::vector<uint8_t>;

// A 40-byte bitmap information header as a format row carries it.
Bytes Bih(uint32_t fourcc, int32_t w, int32_t h, uint16_t bits = 12, uint32_t biSize = 40) {
    // Lays out the 40-byte header field by field in little-endian order: size at 0, width at 4,
    // height at 8, planes (always 1) at 12, bit count at 14, compression FourCC at 16 and image
    // size at 20; the rest stays zero. The buffer is always 40 bytes even when biSize claims
    // another length, so a test can build a header that misstates its own size.
    Bytes b(40, 0);
    tqavi::Store32(&b[0], biSize);
    tqavi::Store32(&b[4], static_cast<uint32_t>(w));
    tqavi::Store32(&b[8], static_cast<uint32_t>(h));
    tqavi::Store16(&b[12], 1);
    tqavi::Store16(&b[14], bits);
    tqavi::Store32(&b[16], fourcc);
    // Image size uses the height's magnitude, so a negative (top-down) height gives the same size;
    // 320x240 at 12 bits gives 320*240*12/8 = 115200, the value the round-trip test expects.
    tqavi::Store32(&b[20], static_cast<uint32_t>(w * (h < 0 ? -h : h) * bits / 8));
    return b;
}

Bytes Frame(size_t n, uint8_t seed) {
    Bytes b(n);
    // A deterministic pattern that depends on the seed, so frames of equal length still compare
    // unequal; values wrap modulo 256, e.g. seed 1 gives 31, 38, 45 and so on.
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    return b;
}

class TempDir {
public:
    TempDir() {
        // Named after the run's random seed and the current test's name, so different tests never
        // share files; everything under it is removed on destruction.
        path_ = std::filesystem::temp_directory_path() /
                ("avi_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string File(const char* name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

Bytes Record(const TempDir& dir, const Bytes& format, const std::vector<Bytes>& frames, uint32_t rate = 30,
             uint32_t scale = 1) {
    std::string path = dir.File("rec.avi"), error;
    tqavi::Writer w;
    // EXPECT rather than ASSERT: a failing step is reported and the helper still goes on to load
    // and return whatever was written, which the caller's checks then judge.
    EXPECT_TRUE(w.Open(path, format.data(), rate, scale, &error)) << error;
    for (const Bytes& f : frames) EXPECT_TRUE(w.AddFrame(f.data(), f.size(), &error)) << error;
    // The writer's own count must equal the frames handed to it, empty ones included.
    EXPECT_EQ(w.frames(), frames.size());
    EXPECT_TRUE(w.Close(&error)) << error;
    Bytes file;
    EXPECT_TRUE(tqavi::LoadFile(path, &file, &error)) << error;
    return file;
}

// Parses from a heap block of exactly the file's size, so a read past the end
// is caught by the address sanitizer.
bool ParseExact(const Bytes& file, tqavi::Movie* movie, std::string* error) {
    // An empty file still gets a one-byte block so the pointer is valid, but the size passed on
    // stays 0, so the parser sees no bytes at all.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[file.size() ? file.size() : 1]);
    // The copy is skipped when empty, as data() of an empty vector may be null.
    if (!file.empty()) std::memcpy(copy.get(), file.data(), file.size());
    return tqavi::Parse(copy.get(), file.size(), movie, error);
}

std::vector<Bytes> FramesOf(const Bytes& file, const tqavi::Movie& m) {
    std::vector<Bytes> out;
    // Offsets are taken as positions in the whole file, so this also checks that the reader turned
    // index or movi offsets into absolute ones.
    for (const tqavi::Frame& f : m.frames) out.emplace_back(file.begin() + f.offset, file.begin() + f.offset + f.bytes);
    return out;
}

// Four bytes at the given offset as text, for comparing chunk ids and list types.
std::string Id(const Bytes& b, size_t at) { return std::string(reinterpret_cast<const char*>(&b[at]), 4); }

// Hand-built RIFF pieces, written independently of the writer.
Bytes Chunk(const char* id, const Bytes& body, bool pad = true) {
    // The size field holds the body length without the pad byte: a 13-byte body gives 8 + 13 + 1 =
    // 22 bytes. pad=false reproduces writers that forget the pad.
    Bytes c(8);
    std::memcpy(c.data(), id, 4);
    tqavi::Store32(&c[4], static_cast<uint32_t>(body.size()));
    c.insert(c.end(), body.begin(), body.end());
    if (pad && (body.size() & 1)) c.push_back(0);
    return c;
}
Bytes List(const char* type, const std::vector<Bytes>& children, const char* id = "LIST") {
    // The list type opens the body and is counted in the size: a movi list holding one chunk with
    // a 10-byte frame (18 bytes) has size 22 and takes 30 bytes in all.
    Bytes body(type, type + 4);
    for (const Bytes& c : children) body.insert(body.end(), c.begin(), c.end());
    return Chunk(id, body);
}
Bytes Strh(const char* type, uint32_t handler) {
    // Only type, handler, scale 1 at offset 20 and rate 15 at offset 24 are set, i.e. 15 frames
    // per second, which the reader reports as rate 15.
    Bytes s(56, 0);
    std::memcpy(s.data(), type, 4);
    tqavi::Store32(&s[4], handler);
    tqavi::Store32(&s[20], 1);
    tqavi::Store32(&s[24], 15);
    return s;
}
Bytes Strl(const char* type, uint32_t handler, const Bytes& strf) {
    return List("strl", {Chunk("strh", Strh(type, handler)), Chunk("strf", strf)});
}
// An all-zero main header; the tests using it still expect rate and picture size, which come from
// the stream header and the format.
Bytes Avih() { return Bytes(56, 0); }
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Index(std::initializer_list<std::pair<const char*, std::pair<uint32_t, uint32_t>>> entries) {
    Bytes body;
    for (auto& [id, e] : entries) {
        // Each entry is 16 bytes: chunk id, flags (always the key-frame flag here), offset and
        // length. Offsets are stored as the caller gives them, so a test chooses their base, e.g.
        // counted from the movi list's type as the writer does.
        Bytes x(16, 0);
        std::memcpy(x.data(), id, 4);
        tqavi::Store32(&x[4], tqavi::kIndexKeyFrame);
        tqavi::Store32(&x[8], e.first);
        tqavi::Store32(&x[12], e.second);
        body.insert(body.end(), x.begin(), x.end());
    }
    return Chunk("idx1", body);
}

// ---------------------------------------------------------------------------

TEST(AviWriter, RoundTripKeepsFormatAndEveryFrame) {
    TempDir dir;
    const Bytes format = Bih(tqavi::kRHC2, 320, 240);
    // Frame lengths vary as delivered frames do: odd lengths need a pad byte,
    // an empty chunk marks a dropped frame.
    std::vector<Bytes> frames = {Frame(1000, 1), Frame(57, 2), Frame(0, 3), Frame(115207, 4), Frame(1, 5)};
    Bytes file = Record(dir, format, frames, 15, 1);
    tqavi::Movie m;
    std::string error;
    ASSERT_TRUE(ParseExact(file, &m, &error)) << error;
    EXPECT_EQ(m.fourcc, tqavi::kRHC2);
    EXPECT_EQ(m.width, 320);
    EXPECT_EQ(m.height, 240);
    EXPECT_EQ(m.bitCount, 12);
    EXPECT_EQ(m.sizeImage, 115200u);
    // The format comes back byte for byte as written.
    EXPECT_EQ(Bytes(m.format.begin(), m.format.end()), format);
    EXPECT_EQ(m.rate, 15u);
    EXPECT_EQ(m.scale, 1u);
    // At 15 frames per second with scale 1, the period is 1000000/15 = 66666 microseconds,
    // truncated.
    EXPECT_EQ(m.microSecPerFrame, 66666u);
    EXPECT_EQ(m.stream, 0u);
    EXPECT_TRUE(m.indexUsed);
    // The streamed message is evaluated only when the check fails, i.e. when notes is not empty,
    // so front() is never reached on an empty vector.
    EXPECT_TRUE(m.notes.empty()) << m.notes.front();
    // The empty frame must come back as a zero-length frame in its place, not be skipped.
    EXPECT_EQ(FramesOf(file, m), frames);
}

TEST(AviWriter, LayoutIsAvi10WithSizesAndCountsFixedUp) {
    TempDir dir;
    const Bytes format = Bih(tqavi::kRHC1, 160, 120);
    std::vector<Bytes> frames = {Frame(29, 1), Frame(40, 2), Frame(3, 3)};
    Bytes f = Record(dir, format, frames);
    EXPECT_EQ(Id(f, 0), "RIFF");
    // The RIFF size counts everything after its own 8-byte header.
    EXPECT_EQ(Load32(&f[4]), f.size() - 8);
    EXPECT_EQ(Id(f, 8), "AVI ");
    EXPECT_EQ(Id(f, 12), "LIST");
    EXPECT_EQ(Id(f, 20), "hdrl");
    EXPECT_EQ(Id(f, 24), "avih");
    EXPECT_EQ(Load32(&f[28]), 56u);
    EXPECT_EQ(Load32(&f[32]), 33333u);               // microseconds per frame at 30/s
    EXPECT_EQ(Load32(&f[32 + 12]) & 0x10u, 0x10u);  // has an index
    EXPECT_EQ(Load32(&f[32 + 16]), 3u);              // total frames
    EXPECT_EQ(Load32(&f[32 + 24]), 1u);              // streams
    EXPECT_EQ(Load32(&f[32 + 32]), 160u);
    EXPECT_EQ(Load32(&f[32 + 36]), 120u);
    // The hdrl size is counted from its list type at 20, so adding it to 20 gives where the header
    // list ends.
    const size_t hdrlEnd = 20 + Load32(&f[16]);
    // 88 = 24 + the 8-byte 'avih' chunk header + 56 bytes of main header.
    EXPECT_EQ(Id(f, 88), "LIST");
    EXPECT_EQ(Id(f, 96), "strl");
    EXPECT_EQ(96 + Load32(&f[92]), hdrlEnd);
    EXPECT_EQ(Id(f, 100), "strh");
    EXPECT_EQ(Id(f, 108), "vids");
    EXPECT_EQ(Id(f, 112), "RHC1");
    EXPECT_EQ(Load32(&f[108 + 20]), 1u);   // scale
    EXPECT_EQ(Load32(&f[108 + 24]), 30u);  // rate
    EXPECT_EQ(Load32(&f[108 + 32]), 3u);   // length in frames
    EXPECT_EQ(Load32(&f[108 + 36]), 40u);  // largest frame
    // 164 = 108 + the 56-byte stream header; the format body then runs from 172 to 212.
    EXPECT_EQ(Id(f, 164), "strf");
    EXPECT_EQ(Load32(&f[168]), 40u);
    EXPECT_EQ(Bytes(f.begin() + 172, f.begin() + 212), format);
    // Nothing lies between the format and the movi list, so the fixed offsets below hold.
    ASSERT_EQ(hdrlEnd, 212u);
    EXPECT_EQ(Id(f, 212), "LIST");
    EXPECT_EQ(Id(f, 220), "movi");
    // Counted from the 'movi' type at 220, so moviEnd is where the index must begin.
    const size_t moviEnd = 220 + Load32(&f[216]);
    // Chunks: 8-byte header, data, a zero pad byte after odd lengths.
    size_t at = 224;
    std::vector<size_t> chunkAt;
    for (const Bytes& fr : frames) {
        chunkAt.push_back(at);
        EXPECT_EQ(Id(f, at), "00dc");
        EXPECT_EQ(Load32(&f[at + 4]), fr.size());
        EXPECT_EQ(Bytes(f.begin() + at + 8, f.begin() + at + 8 + fr.size()), fr);
        at += 8 + fr.size();
        // The 29- and 3-byte frames take a pad, so chunks start at 224, 262 (224+8+29+1) and 310
        // (262+8+40), and the list ends at 322.
        if (fr.size() & 1) {
            EXPECT_EQ(f[at++], 0);
        }
    }
    EXPECT_EQ(at, moviEnd);
    EXPECT_EQ(Id(f, at), "idx1");
    EXPECT_EQ(Load32(&f[at + 4]), 16u * frames.size());
    for (size_t i = 0; i < frames.size(); i++) {
        const uint8_t* e = &f[at + 8 + 16 * i];
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(e), 4), "00dc");
        EXPECT_EQ(Load32(e + 4), tqavi::kIndexKeyFrame);
        // Counted from the 'movi' type at 220, the entries here read 4, 42 and 90.
        EXPECT_EQ(Load32(e + 8), chunkAt[i] - 220);  // from the 'movi' list type
        EXPECT_EQ(Load32(e + 12), frames[i].size());
    }
    // The index is the last thing in the file.
    EXPECT_EQ(at + 8 + 16 * frames.size(), f.size());
}

TEST(AviWriter, EmptyRecordingIsAValidFileWithoutFrames) {
    TempDir dir;
    Bytes file = Record(dir, Bih(tqavi::kRHC2, 176, 144), {});
    tqavi::Movie m;
    std::string error;
    ASSERT_TRUE(ParseExact(file, &m, &error)) << error;
    EXPECT_TRUE(m.frames.empty());
    EXPECT_TRUE(m.notes.empty()) << m.notes.front();
}

TEST(AviWriter, RefusesWhatItCannotRecord) {
    TempDir dir;
    std::string error;
    const Bytes format = Bih(tqavi::kRHC2, 320, 240);
    {
        tqavi::Writer w;
        // A rate of zero is refused with a message about the frame rate.
        EXPECT_FALSE(w.Open(dir.File("rate.avi"), format.data(), 0, 1, &error));
        EXPECT_NE(error.find("frame rate"), std::string::npos) << error;
    }
    {
        tqavi::Writer w;
        // A path whose folder does not exist fails and leaves the writer closed.
        EXPECT_FALSE(w.Open(dir.File("no/such/folder/x.avi"), format.data(), 30, 1, &error));
        EXPECT_FALSE(w.is_open());
    }
    {
        tqavi::Writer w;
        ASSERT_TRUE(w.Open(dir.File("big.avi"), format.data(), 30, 1, &error)) << error;
        uint8_t one = 7;
        // The length is checked before a byte of the frame is read.
        EXPECT_FALSE(w.AddFrame(&one, size_t(0xFFFFFFF8u), &error));
        EXPECT_NE(error.find("4 GiB"), std::string::npos) << error;
        // The refusal leaves the writer open and usable.
        EXPECT_TRUE(w.AddFrame(&one, 1, &error)) << error;
        // A second recording does not disturb the one in progress.
        EXPECT_FALSE(w.Open(dir.File("second.avi"), format.data(), 30, 1, &error));
        EXPECT_TRUE(w.is_open());
        EXPECT_TRUE(w.AddFrame(&one, 1, &error)) << error;
        EXPECT_TRUE(w.Close(&error)) << error;
        Bytes file;
        ASSERT_TRUE(tqavi::LoadFile(dir.File("big.avi"), &file, &error)) << error;
        tqavi::Movie m;
        ASSERT_TRUE(ParseExact(file, &m, &error)) << error;
        // Only the two one-byte frames are in the file; the refused one left no trace.
        EXPECT_EQ(m.frames.size(), 2u);
        EXPECT_TRUE(m.indexUsed);
        // Once closed, the writer refuses both another frame and a second close.
        EXPECT_FALSE(w.AddFrame(&one, 1, &error));
        EXPECT_FALSE(w.Close(&error));
    }
}

TEST(AviWriter, DestroyedWhileOpenStillLeavesACompleteFile) {
    TempDir dir;
    std::string path = dir.File("open.avi"), error;
    Bytes frame = Frame(99, 9);
    {
        tqavi::Writer w;
        ASSERT_TRUE(w.Open(path, Bih(tqavi::kRHS2, 352, 288).data(), 30, 1, &error));
        ASSERT_TRUE(w.AddFrame(frame.data(), frame.size(), &error));
    }
    // Leaving the scope destroyed the writer while open; the file must still parse with its index
    // in use.
    Bytes file;
    ASSERT_TRUE(tqavi::LoadFile(path, &file, &error)) << error;
    tqavi::Movie m;
    ASSERT_TRUE(ParseExact(file, &m, &error)) << error;
    EXPECT_TRUE(m.indexUsed);
    ASSERT_EQ(FramesOf(file, m), std::vector<Bytes>{frame});
}

// ---------------------------------------------------------------------------
// The index: missing, broken, absolute, stale.

struct IndexCase {
    const char* name;
    // Alters the clean file in place; a case that changes the file's length refits the RIFF size
    // itself.
    void (*damage)(Bytes& file, size_t idx1);  // idx1: offset of the 'idx1' chunk
    bool indexUsed;
    const char* note;  // a note that must be present ("" for none)
};

// Each case starts from the same clean four-frame recording, where the 'movi' type is at 220 and
// each 16-byte entry after the 8-byte idx1 header has its offset at +8 and length at +12.
const IndexCase kIndexCases[] = {
    {"intact", [](Bytes&, size_t) {}, true, ""},
    {"missing",
     [](Bytes& f, size_t idx1) {
         // Cutting the file at the index drops it whole; the RIFF size is refitted to the shorter
         // file.
         f.resize(idx1);
         tqavi::Store32(&f[4], static_cast<uint32_t>(f.size() - 8));
     },
     false, "no index"},
    {"entry points into a frame's data",
     [](Bytes& f, size_t idx1) { tqavi::Store32(&f[idx1 + 8 + 16 + 8], Load32(&f[idx1 + 8 + 16 + 8]) + 2); }, false,
     "points to no frame"},
    {"entry with a wrong length",
     [](Bytes& f, size_t idx1) { tqavi::Store32(&f[idx1 + 8 + 12], 3); }, false, "points to no frame"},
    {"entry beyond the movi list",
     [](Bytes& f, size_t idx1) { tqavi::Store32(&f[idx1 + 8 + 32 + 8], 0x7FFFFFF0); }, false, "outside the movi"},
    {"first entry nowhere",
     [](Bytes& f, size_t idx1) { tqavi::Store32(&f[idx1 + 8 + 8], 0x100000); }, false, "points to no frame"},
    {"absolute offsets",
     [](Bytes& f, size_t idx1) {
         // Adding 220, the file position of the 'movi' type here, turns each movi-relative offset
         // into an absolute one; such an index is still used, with no note.
         for (size_t e = idx1 + 8; e < f.size(); e += 16) tqavi::Store32(&f[e + 8], Load32(&f[e + 8]) + 220);
     },
     true, ""},
    {"stale: lists fewer frames",
     [](Bytes& f, size_t idx1) {
         // Shrinks the index to its first entry, so it lists one of four frames; the reader must
         // see the movi list holds more and use that.
         tqavi::Store32(&f[idx1 + 4], 16);
         f.resize(idx1 + 8 + 16);
         tqavi::Store32(&f[4], static_cast<uint32_t>(f.size() - 8));
     },
     false, "movi list is used"},
    {"partial trailing entry",
     [](Bytes& f, size_t idx1) {
         // Six extra bytes are counted in the index size but make no whole entry; the four
         // complete entries are still used, with a note about the partial one.
         tqavi::Store32(&f[idx1 + 4], Load32(&f[idx1 + 4]) + 6);
         f.insert(f.end(), 6, 0xEE);
         tqavi::Store32(&f[4], static_cast<uint32_t>(f.size() - 8));
     },
     true, "partial entry"},
    {"index of another stream only",
     [](Bytes& f, size_t idx1) {
         // Relabels every entry as stream 1 audio, leaving the index nothing of the video stream.
         for (size_t e = idx1 + 8; e < f.size(); e += 16) std::memcpy(&f[e], "01wb", 4);
     },
     false, "lists no frame"},
};

TEST(AviReader, IndexMissingBrokenOrStaleFallsBackToTheMoviList) {
    TempDir dir;
    std::vector<Bytes> frames = {Frame(100, 1), Frame(33, 2), Frame(250, 3), Frame(8, 4)};
    const Bytes clean = Record(dir, Bih(tqavi::kRHC2, 160, 120), frames);
    // The index is last, so with four frames it starts 8 + 64 bytes before the end.
    const size_t idx1 = clean.size() - 8 - 16 * frames.size();
    ASSERT_EQ(Id(clean, idx1), "idx1");
    for (const IndexCase& c : kIndexCases) {
        SCOPED_TRACE(c.name);
        Bytes file = clean;
        c.damage(file, idx1);
        tqavi::Movie m;
        std::string error;
        ASSERT_TRUE(ParseExact(file, &m, &error)) << error;
        EXPECT_EQ(m.indexUsed, c.indexUsed);
        // Whatever the damage, the same four frames must come back, from the index or the movi
        // list.
        EXPECT_EQ(FramesOf(file, m), frames);
        // An empty note means the case must leave no notes at all; otherwise any note containing
        // the text passes.
        bool found = *c.note == 0 ? m.notes.empty() : false;
        for (const std::string& n : m.notes) found = found || n.find(c.note) != std::string::npos;
        EXPECT_TRUE(found) << (m.notes.empty() ? std::string("no notes") : m.notes.front());
    }
}

TEST(AviReader, IndexMayListAFrameTwiceAsCaptureDropsDo) {
    // A capture program that falls behind indexes the previous frame again.
    Bytes f1 = Frame(10, 1), f2 = Frame(12, 2);
    Bytes movi = List("movi", {Chunk("00dc", f1), Chunk("00dc", f2)});
    Bytes file = Cat({Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '},
                      List("hdrl", {Chunk("avih", Avih()), Strl("vids", tqavi::kRHC2, Bih(tqavi::kRHC2, 160, 120))}),
                      movi, Index({{"00dc", {4, 10}}, {"00dc", {4, 10}}, {"00dc", {22, 12}}})});
    // The RIFF size is filled in only once the whole file is assembled.
    tqavi::Store32(&file[4], static_cast<uint32_t>(file.size() - 8));
    tqavi::Movie m;
    std::string error;
    ASSERT_TRUE(ParseExact(file, &m, &error)) << error;
    EXPECT_TRUE(m.indexUsed);
    EXPECT_EQ(FramesOf(file, m), (std::vector<Bytes>{f1, f1, f2}));
}

// ---------------------------------------------------------------------------
// Odd chunks other writers leave.

TEST(AviReader, ToleratesJunkRecListsUnknownChunksAndPaddingFaults) {
    Bytes f0 = Frame(21, 1), f1 = Frame(30, 2), f2 = Frame(7, 3), f3 = Frame(16, 4), f4 = Frame(5, 5);
    // Only f0 to f4 count, in order: 00dc and 00db chunks of stream 0 are frames, chunks inside
    // the 'rec ' list are read, audio, unknown and JUNK chunks are passed over, and the 00dc
    // inside the unknown 'cust' list is not a frame. The unpadded 7-byte chunk and the three stray
    // bytes move later headers off where padded chunks would put them.
    Bytes movi = List("movi", {
                                  Chunk("JUNK", Bytes(13, 0)),
                                  Chunk("00dc", f0),
                                  Chunk("01wb", Frame(9, 9)),  // an audio chunk of a second stream
                                  List("rec ", {Chunk("00dc", f1), Chunk("01wb", Frame(4, 8))}),
                                  Chunk("00db", f2, /*pad=*/false),  // odd length, pad byte forgotten
                                  Chunk("00dc", f3),
                                  Bytes{0, 0, 0},  // stray bytes between chunks
                                  List("cust", {Chunk("00dc", Frame(6, 6))}),  // an unknown list is skipped whole
                                  Chunk("zzzz", Frame(11, 7)),
                                  Chunk("00dc", f4),
                              });
    // The header list holds a JUNK chunk, a video stream with lower-case handler and format
    // FourCC, and an audio stream; 2000 bytes of JUNK precede the movi list, an INFO chunk
    // follows, and there is no index.
    Bytes file = Cat({Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '},
                      List("hdrl", {Chunk("avih", Avih()), Chunk("JUNK", Bytes(5, 1)),
                                    Strl("vids", FourCC('r', 'h', 'c', '2'), Bih(FourCC('r', 'h', 'c', '2'), 320, 240)),
                                    Strl("auds", 0, Bytes(18, 0))}),
                      Chunk("JUNK", Bytes(2000, 0)), movi, Chunk("INFO", Bytes(3, 0))});
    tqavi::Store32(&file[4], static_cast<uint32_t>(file.size() - 8));
    tqavi::Movie m;
    std::string error;
    ASSERT_TRUE(ParseExact(file, &m, &error)) << error;
    EXPECT_FALSE(m.indexUsed);
    EXPECT_EQ(m.fourcc, tqavi::kRHC2);  // lower-case FourCCs are read in capitals
    EXPECT_EQ(Load32(&m.format[16]), tqavi::kRHC2);
    // Taken from the stream header Strh built.
    EXPECT_EQ(m.rate, 15u);
    EXPECT_EQ(FramesOf(file, m), (std::vector<Bytes>{f0, f1, f2, f3, f4}));
}

TEST(AviReader, VideoStreamNeedNotBeTheFirst) {
    Bytes f0 = Frame(12, 1);
    // Stream 0 is audio and stream 1 video, so frames are tagged 01dc and the 00dc chunk belongs
    // to the audio stream; index offsets are 4, 16 (4+12) and 28 (16+12). The format's header
    // claims 44 bytes in a 40-byte chunk.
    Bytes file = Cat({Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '},
                      List("hdrl", {Chunk("avih", Avih()), Strl("auds", 1, Bytes(18, 0)),
                                    Strl("vids", tqavi::kRHS2, Bih(tqavi::kRHS2, 176, 144, 12, 44))}),
                      List("movi", {Chunk("00wb", Frame(4, 2)), Chunk("00dc", Frame(4, 3)), Chunk("01dc", f0)}),
                      Index({{"00wb", {4, 4}}, {"00dc", {16, 4}}, {"01dc", {28, 12}}})});
    tqavi::Store32(&file[4], static_cast<uint32_t>(file.size() - 8));
    tqavi::Movie m;
    std::string error;
    ASSERT_TRUE(ParseExact(file, &m, &error)) << error;
    EXPECT_EQ(m.stream, 1u);
    EXPECT_TRUE(m.indexUsed);
    EXPECT_EQ(Load32(&m.format[0]), 40u);  // a longer header is handed on as the 40 bytes decoders read
    EXPECT_EQ(FramesOf(file, m), std::vector<Bytes>{f0});
}

// ---------------------------------------------------------------------------
// Truncation at every length: never a read out of bounds, and what comes back
// is a prefix of the recording with every frame whole.

TEST(AviReader, TruncatedAnywhereGivesAPrefixOfWholeFrames) {
    TempDir dir;
    std::vector<Bytes> frames = {Frame(40, 1), Frame(17, 2), Frame(64, 3), Frame(3, 4)};
    const Bytes clean = Record(dir, Bih(tqavi::kRHC2, 640, 480), frames);
    // Position of the first chunk inside the writer's movi list, as in the layout test.
    size_t moviData = 224;
    // Every prefix from empty through the whole file is parsed, each from an exact-size block.
    for (size_t n = 0; n <= clean.size(); n++) {
        Bytes file(clean.begin(), clean.begin() + n);
        tqavi::Movie m;
        std::string error;
        bool ok = ParseExact(file, &m, &error);
        if (n < moviData) {
            // Before the movi list starts there is no recording to speak of.
            if (ok) {
                EXPECT_TRUE(m.frames.empty()) << n;
            } else {
                EXPECT_FALSE(error.empty()) << n;
            }
            continue;
        }
        ASSERT_TRUE(ok) << n << ": " << error;
        std::vector<Bytes> got = FramesOf(file, m);
        ASSERT_LE(got.size(), frames.size()) << n;
        for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], frames[i]) << n;
        // Every frame whose chunk lies wholly inside the file is found.
        size_t at = moviData, whole = 0;
        // A frame is whole once its header and data fit; its pad need not. With lengths 40, 17, 64
        // and 3 the chunks end at 272, 297, 370 and 381 (pads move the next starts to 298 and
        // 382), so a 297-byte prefix must still give two frames.
        for (const Bytes& fr : frames) {
            at += 8 + fr.size();
            if (at <= n) whole++;
            at += fr.size() & 1;
        }
        EXPECT_EQ(got.size(), whole) << n;
        // Any cut short of the full file, even one removing only part of the index, must leave at
        // least one note.
        if (n < clean.size()) {
            EXPECT_FALSE(m.notes.empty()) << n;
        }
    }
}

// ---------------------------------------------------------------------------
// Refusals, each with its reason.

struct RefusalCase {
    const char* name;
    Bytes file;
    const char* reason;
};

// Wraps the header list and the rest in a RIFF 'AVI ' form with its size filled in; an empty hdrl
// gives a file with no header list.
Bytes Avi(const Bytes& hdrl, const Bytes& rest) {
    Bytes f = Cat({Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, hdrl, rest});
    tqavi::Store32(&f[4], static_cast<uint32_t>(f.size() - 8));
    return f;
}
Bytes Hdrl(const Bytes& strf, const char* type = "vids") {
    return List("hdrl", {Chunk("avih", Avih()), Strl(type, 0, strf)});
}
// A movi list with one 10-byte frame, enough for each refusal to be about the headers alone.
const Bytes kMovi = List("movi", {Chunk("00dc", Frame(10, 1))});

TEST(AviReader, RefusesWhatIsNotACameraRecording) {
    // 'big-endian', 'wave' and 'extension part' are 12 bytes, so the form or type is what fails;
    // 'format short' has 39 bytes, one less than a bitmap header; 'header size small' has a
    // 40-byte chunk whose biSize says 12; the size cases must name both dimensions.
    const RefusalCase cases[] = {
        {"empty", {}, "too short"},
        {"text", Bytes(64, 'a'), "not a RIFF"},
        {"big-endian", Cat({Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 4, 'A', 'V', 'I', ' '}}), "RIFX"},
        {"wave", Cat({Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}}), "'WAVE'"},
        {"extension part", Cat({Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', 'X'}}), "AVIX"},
        {"no header list", Avi({}, kMovi), "no stream header"},
        {"audio only", Avi(Hdrl(Bytes(18, 0), "auds"), kMovi), "no video stream"},
        {"format missing", Avi(List("hdrl", {List("strl", {Chunk("strh", Strh("vids", 0))})}), kMovi), "no format"},
        {"format short", Avi(Hdrl(Bytes(39, 0)), kMovi), "39 bytes"},
        {"header size small", Avi(Hdrl(Bih(tqavi::kRHC2, 320, 240, 12, 12)), kMovi), "12 bytes"},
        {"other codec", Avi(Hdrl(Bih(FourCC('X', 'V', 'I', 'D'), 320, 240)), kMovi), "'XVID', not one of RHC1"},
        {"uncompressed", Avi(Hdrl(Bih(0, 320, 240, 24)), kMovi), "uncompressed RGB"},
        {"zero width", Avi(Hdrl(Bih(tqavi::kRHC2, 0, 240)), kMovi), "0x240"},
        {"huge height", Avi(Hdrl(Bih(tqavi::kRHC2, 320, 100000)), kMovi), "320x100000"},
        {"no movi", Avi(Hdrl(Bih(tqavi::kRHC2, 320, 240)), Chunk("JUNK", Bytes(4, 0))), "no 'movi'"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        tqavi::Movie m;
        std::string error;
        EXPECT_FALSE(ParseExact(c.file, &m, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // Each reason is one line.
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

TEST(AviReader, AcceptsEachCameraFourCC) {
    // Each of the four camera FourCCs in turn, named in the trace.
    for (uint32_t fourcc : {tqavi::kRHC1, tqavi::kRHC2, tqavi::kRHS1, tqavi::kRHS2}) {
        SCOPED_TRACE(tqavi::FourCCText(fourcc));
        tqavi::Movie m;
        std::string error;
        EXPECT_TRUE(ParseExact(Avi(Hdrl(Bih(fourcc, 176, 144)), kMovi), &m, &error)) << error;
        EXPECT_EQ(m.fourcc, fourcc);
        EXPECT_EQ(m.frames.size(), 1u);
    }
}

TEST(AviFourCC, TextShowsLettersOrHex) {
    EXPECT_EQ(tqavi::FourCCText(tqavi::kRHS1), "RHS1");
    // Zero has no letters and is shown as hex without leading zeros.
    EXPECT_EQ(tqavi::FourCCText(0), "0x0");
    // One byte that is not a letter turns the whole code to hex, read little-endian so the first
    // character is the low byte: 'a' 0x61, 'b' 0x62, '\n' 0x0A, 'c' 0x63 give 0x630A6261.
    EXPECT_EQ(tqavi::FourCCText(FourCC('a', 'b', '\n', 'c')), "0x630A6261");
}

}  // namespace
