/*
 * Reads AVI files to find the one video stream in the camera formats and the byte ranges of its
 * frames, and writes single-stream AVI 1.0 files. Parse resets a Movie and runs a Parser. Run
 * checks the RIFF header, then TopLevel walks the top-level chunks: it hands each 'hdrl' list to
 * HeaderList and StreamList, and records where the first 'movi' list and the first 'idx1' chunk
 * lie. Scan then walks the movi list and FromIndex reads the index, and the index's frame list
 * wins only if it is at least as long as the scan's. Writer's Open writes a fixed 224-byte header,
 * AddFrame appends '00dc' chunks and remembers their offsets, and Close appends 'idx1' and patches
 * the sizes and counts that were left zero; the destructor runs Close for a recording still open.
 */
#include "tools/avi/avi.h"

#include <cerrno>
#include <cstring>

namespace tqavi {

namespace {

// Ids compare against U32 of the file bytes; IsFrameId reads the stream digits from the low bytes
// and the type from the high ones, so FourCC puts its first character in the lowest byte.
constexpr uint32_t kRIFF = FourCC('R', 'I', 'F', 'F');
constexpr uint32_t kRIFX = FourCC('R', 'I', 'F', 'X');
constexpr uint32_t kAVI = FourCC('A', 'V', 'I', ' ');
constexpr uint32_t kAVIX = FourCC('A', 'V', 'I', 'X');
constexpr uint32_t kLIST = FourCC('L', 'I', 'S', 'T');
constexpr uint32_t kJUNK = FourCC('J', 'U', 'N', 'K');
constexpr uint32_t kHdrl = FourCC('h', 'd', 'r', 'l');
constexpr uint32_t kStrl = FourCC('s', 't', 'r', 'l');
constexpr uint32_t kMovi = FourCC('m', 'o', 'v', 'i');
constexpr uint32_t kRec = FourCC('r', 'e', 'c', ' ');
constexpr uint32_t kAvih = FourCC('a', 'v', 'i', 'h');
constexpr uint32_t kStrh = FourCC('s', 't', 'r', 'h');
constexpr uint32_t kStrf = FourCC('s', 't', 'r', 'f');
constexpr uint32_t kIdx1 = FourCC('i', 'd', 'x', '1');
constexpr uint32_t kVids = FourCC('v', 'i', 'd', 's');
constexpr uint32_t k00dc = FourCC('0', '0', 'd', 'c');

// Fixed layout of what Writer::Open emits (one stream, no JUNK).
constexpr size_t kAvihData = 32;     // 56 bytes
// Offsets in Open's header: 'RIFF' size 'AVI ' (0..12), 'LIST' size 'hdrl' (12..24), 'avih' 56
// (24..32), then avih data 32..88, 'LIST' size 'strl' 88..100, 'strh' 56 100..108, strh data
// 108..164, 'strf' 40 164..172, strf data 172..212, and 'LIST' size 'movi' 212..224.
constexpr size_t kStrhData = 108;    // 56 bytes
constexpr size_t kStrfData = 172;    // 40 bytes
constexpr size_t kMoviList = 212;    // 'LIST' size 'movi'
constexpr size_t kMoviType = 220;    // index offsets count from here
constexpr size_t kHeaderBytes = 224;

std::string Hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
    return b;
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Uppercases each of the four bytes on its own, so a file's 'rhc1' compares equal to RHC1 and
// digits pass unchanged.
uint32_t Upper(uint32_t fourcc) {
    uint32_t r = 0;
    for (int i = 0; i < 4; i++) {
        uint8_t c = static_cast<uint8_t>(fourcc >> (8 * i));
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
        r |= static_cast<uint32_t>(c) << (8 * i);
    }
    return r;
}

// Bounds-checked view of the file bytes; every read goes through it.
struct Bytes {
    const uint8_t* data;
    uint64_t size;
    // Written as n <= size - at rather than at + n <= size, so a huge offset cannot wrap around
    // and pass the check.
    bool Has(uint64_t at, uint64_t n) const { return at <= size && n <= size - at; }
    // Reads past the end give 0 instead of touching memory outside the file; 0 matches no id that
    // the walks look for.
    uint32_t U32(uint64_t at) const { return Has(at, 4) ? Load32(data + at) : 0; }
    uint16_t U16(uint64_t at) const { return Has(at, 2) ? Load16(data + at) : 0; }
};

// Holds what the walks share: TopLevel and StreamList fill the positions and the video flags, then
// Scan and FromIndex use moviType, moviEnd and m->stream to find frames.
struct Parser {
    Parser(Bytes bytes, Movie* movie, std::string* err) : b(bytes), m(movie), error(err) {}
    Bytes b;
    Movie* m;
    std::string* error;

    bool haveVideo = false;
    bool haveMovi = false;
    uint64_t moviType = 0;  // position of the 'movi' list type
    // End of the movi list's body, clipped to the end of the RIFF data.
    uint64_t moviEnd = 0;
    bool haveIndex = false;
    uint64_t indexData = 0, indexBytes = 0;
    uint32_t streamsSeen = 0;
    std::string refusal;  // first reason the video stream header was unusable

    void Note(const std::string& s) { m->notes.push_back(s); }

    // The two low bytes must be decimal digits that give the chosen stream's number, and the type
    // must be 'dc' or 'db'; with m->stream 1, "01dc" matches while "00dc" and "01wb" do not.
    bool IsFrameId(uint32_t id) const {
        uint8_t d0 = static_cast<uint8_t>(id), d1 = static_cast<uint8_t>(id >> 8);
        uint32_t type = id >> 16;
        if (!IsDigit(d0) || !IsDigit(d1)) return false;
        if (static_cast<uint32_t>((d0 - '0') * 10 + (d1 - '0')) != m->stream) return false;
        return type == (FourCC(0, 0, 'd', 'c') >> 16) || type == (FourCC(0, 0, 'd', 'b') >> 16);
    }

    // Ids a movi list may carry, used to find the way back after stray bytes.
    bool IsKnownMoviId(uint32_t id) const {
        if (id == kLIST || id == kJUNK || id == kIdx1) return true;
        uint8_t c0 = static_cast<uint8_t>(id), c1 = static_cast<uint8_t>(id >> 8);
        uint8_t c2 = static_cast<uint8_t>(id >> 16), c3 = static_cast<uint8_t>(id >> 24);
        bool letters = c2 >= 'a' && c2 <= 'z' && c3 >= 'a' && c3 <= 'z';
        if (IsDigit(c0) && IsDigit(c1) && letters) return true;             // "01wb", "00pc", ...
        return c0 == 'i' && c1 == 'x' && IsDigit(c2) && IsDigit(c3);  // per-stream index
    }

    // Every 'strl' list takes the next stream number, video or not, so the number matches the NN
    // in the movi list's chunk ids. Only the first strh and strf in the list count, and only the
    // first stream that passes every check becomes the video; a failing video stream leaves its
    // reason in refusal, where the first reason stays.
    void StreamList(uint64_t at, uint64_t end) {
        uint32_t number = streamsSeen++;
        uint32_t type = 0, handler = 0, scale = 0, rate = 0;
        bool haveStrh = false, haveStrf = false;
        uint64_t strf = 0, strfBytes = 0;
        while (b.Has(at, 8) && at + 8 <= end) {
            uint32_t id = b.U32(at), size = b.U32(at + 4);
            uint64_t body = at + 8, bodyEnd = body + size;
            if (bodyEnd > end) bodyEnd = end;
            if (id == kStrh && !haveStrh) {
                haveStrh = true;
                if (bodyEnd - body >= 8) {
                    type = b.U32(body);
                    handler = b.U32(body + 4);
                }
                if (bodyEnd - body >= 28) {
                    scale = b.U32(body + 20);
                    rate = b.U32(body + 24);
                }
            } else if (id == kStrf && !haveStrf) {
                haveStrf = true;
                strf = body;
                strfBytes = bodyEnd - body;
            }
            // Steps by the size the header claims, plus a pad byte when it is odd (size 55 moves
            // 64 bytes), so a chunk clipped at end pushes at past end and stops the loop.
            at = body + size + (size & 1);
        }
        // Nothing to do once a video stream is taken, or for a stream whose header is missing or
        // not 'vids'.
        if (haveVideo || !haveStrh || type != kVids) return;
        if (!haveStrf) {
            if (refusal.empty()) refusal = "the video stream has no format chunk (strf)";
            return;
        }
        if (strfBytes < kBitmapInfoHeaderBytes) {
            if (refusal.empty())
                refusal = "the video stream format is " + std::to_string(strfBytes) +
                          " bytes, shorter than a 40-byte bitmap information header";
            return;
        }
        uint32_t biSize = b.U32(strf);
        if (biSize < kBitmapInfoHeaderBytes) {
            if (refusal.empty())
                refusal = "the video stream's bitmap header says it is " + std::to_string(biSize) + " bytes (40 needed)";
            return;
        }
        // Offset 16 of the bitmap header is biCompression.
        uint32_t fourcc = Upper(b.U32(strf + 16));
        if (!IsCameraFourCC(fourcc)) {
            if (refusal.empty()) {
                // A zero biCompression is the plain RGB format, reported as such instead of as a
                // hex id.
                refusal = b.U32(strf + 16) == 0 ? std::string("the video is uncompressed RGB")
                                                 : "the video FourCC is '" + FourCCText(b.U32(strf + 16)) + "'";
                refusal += ", not one of RHC1, RHC2, RHS1, RHS2";
            }
            return;
        }
        int32_t width = static_cast<int32_t>(b.U32(strf + 4)), height = static_cast<int32_t>(b.U32(strf + 8));
        // A negative height marks a top-down picture, so it is allowed down to -4096 while the
        // width must be positive.
        if (width <= 0 || height == 0 || width > 4096 || height > 4096 || height < -4096) {
            if (refusal.empty())
                refusal = "the video picture size " + std::to_string(width) + "x" + std::to_string(height) +
                          " is not usable";
            return;
        }
        haveVideo = true;
        // The stored format is normalized below: biSize set to 40 and biCompression to the
        // uppercase id, whatever extra bytes or case the file had.
        std::memcpy(m->format.data(), b.data + strf, kBitmapInfoHeaderBytes);
        if (biSize != kBitmapInfoHeaderBytes) Note("the bitmap header of " + std::to_string(biSize) + " bytes is read as 40");
        // A zero handler or 'DIB ' passes without a note; any other handler that differs is
        // overruled by the format's id.
        if (handler != 0 && Upper(handler) != fourcc && handler != FourCC('D', 'I', 'B', ' '))
            Note("the stream header names handler '" + FourCCText(handler) + "'; the format's '" + FourCCText(fourcc) +
                 "' is used");
        Store32(m->format.data(), kBitmapInfoHeaderBytes);
        Store32(m->format.data() + 16, fourcc);
        m->fourcc = fourcc;
        m->width = width;
        m->height = height;
        // biBitCount is at offset 14 and biSizeImage at 20 of the 40-byte header.
        m->bitCount = Load16(m->format.data() + 14);
        m->sizeImage = Load32(m->format.data() + 20);
        m->scale = scale;
        m->rate = rate;
        m->stream = number;
    }

    // Takes microseconds per frame from 'avih' and passes each 'strl' list to StreamList; any
    // other chunk is skipped by its size.
    void HeaderList(uint64_t at, uint64_t end) {
        while (b.Has(at, 8) && at + 8 <= end) {
            uint32_t id = b.U32(at), size = b.U32(at + 4);
            uint64_t body = at + 8, bodyEnd = body + size;
            if (bodyEnd > end) bodyEnd = end;
            if (id == kAvih && bodyEnd - body >= 4) {
                m->microSecPerFrame = b.U32(body);
            } else if (id == kLIST && bodyEnd - body >= 4 && b.U32(body) == kStrl) {
                StreamList(body + 4, bodyEnd);
            }
            at = body + size + (size & 1);
        }
    }

    // The top level of the RIFF form.
    void TopLevel(uint64_t at, uint64_t end) {
        // A truncated chunk header ends the walk with a note; a body cut short is clipped to end
        // and still read. Every 'hdrl' list is walked, but only the first 'movi' and 'idx1' are
        // kept.
        while (at < end) {
            if (!b.Has(at, 8) || at + 8 > end) {
                Note("the file ends inside a chunk header at offset " + Hex(at));
                return;
            }
            uint32_t id = b.U32(at), size = b.U32(at + 4);
            uint64_t body = at + 8, bodyEnd = body + size;
            if (bodyEnd > end) {
                Note("chunk '" + FourCCText(id) + "' at offset " + Hex(at) + " is cut short by the end of the file");
                bodyEnd = end;
            }
            if (id == kLIST && bodyEnd - body >= 4) {
                uint32_t type = b.U32(body);
                if (type == kHdrl) HeaderList(body + 4, bodyEnd);
                if (type == kMovi && !haveMovi) {
                    haveMovi = true;
                    moviType = body;
                    moviEnd = bodyEnd;
                }
            } else if (id == kIdx1 && !haveIndex) {
                haveIndex = true;
                indexData = body;
                indexBytes = bodyEnd - body;
            }
            at = body + size + (size & 1);
        }
    }

    // A frame at chunk header `at`, whose header claims `size` bytes.
    // False when the data runs past the movi list (a cut-off recording).
    bool FrameAt(uint64_t at, uint32_t size, Frame* f) const {
        // Example: a chunk at 1000 claiming 500 bytes in a movi list ending at 1400 gives 1008 +
        // 500 = 1508 > 1400, so false.
        uint64_t body = at + 8;
        if (body + size > moviEnd) return false;
        f->offset = body;
        f->bytes = size;
        return true;
    }

    // Frames by the index; false (with a note) when the index cannot be trusted.
    bool FromIndex(size_t scanned) {
        if (!haveIndex) {
            Note("the file has no index; frames found by walking the movi list");
            return false;
        }
        // Each idx1 entry is 16 bytes: id, flags, offset and size; FromIndex reads all but the
        // flags.
        if (indexBytes % 16 != 0) Note("the index ends with a partial entry, which is ignored");
        uint64_t entries = indexBytes / 16;
        // Offsets count from the 'movi' list type, or (some writers) from the
        // start of the file; the first video entry tells which.
        uint64_t base = 0;
        bool baseKnown = false;
        std::vector<Frame> frames;
        uint64_t cut = 0;
        // Entries of other streams are skipped; the first video entry fixes the base, and any
        // later mismatch discards the whole index.
        for (uint64_t i = 0; i < entries; i++) {
            uint64_t e = indexData + 16 * i;
            uint32_t id = b.U32(e), offset = b.U32(e + 8), size = b.U32(e + 12);
            if (!IsFrameId(id)) continue;
            if (!baseKnown) {
                // The movi position is tried first. With moviType 220 and a first offset of 4, 224
                // holds '00dc' with the entry's size, so the base is 220; the file-start reading
                // would look at offset 4 and fail.
                for (uint64_t candidate : {moviType, uint64_t(0)}) {
                    uint64_t at = candidate + offset;
                    if (b.Has(at, 8) && IsFrameId(b.U32(at)) && b.U32(at + 4) == size) {
                        base = candidate;
                        baseKnown = true;
                        break;
                    }
                }
                if (!baseKnown) {
                    Note("index entry " + std::to_string(i) + " points to no frame chunk; index ignored");
                    return false;
                }
            }
            uint64_t at = base + offset;
            // The frame must start after the four 'movi' bytes and inside the list.
            if (at < moviType + 4 || at >= moviEnd) {
                Note("index entry " + std::to_string(i) + " points outside the movi list; index ignored");
                return false;
            }
            Frame f;
            // A header or body running past the file is counted as cut, not as a bad index.
            if (!b.Has(at, 8)) {
                cut++;  // the recording stops inside this chunk header
                continue;
            }
            if (!IsFrameId(b.U32(at)) || b.U32(at + 4) != size) {
                Note("index entry " + std::to_string(i) + " points to no frame chunk; index ignored");
                return false;
            }
            if (!FrameAt(at, size, &f)) {
                cut++;
                continue;
            }
            frames.push_back(f);
        }
        // scanned only decides whether this gets a note.
        if (frames.empty()) {
            if (scanned) Note("the index lists no frame of the video stream; index ignored");
            return false;
        }
        if (cut) Note(std::to_string(cut) + " indexed frame(s) cut off by the end of the file were dropped");
        m->frames = std::move(frames);
        m->indexUsed = true;
        return true;
    }

    // Chunk ids are four printable characters; what else stands where a
    // chunk should start are stray bytes.
    bool Printable(uint64_t at) const {
        if (!b.Has(at, 8)) return false;
        for (int i = 0; i < 4; i++)
            if (b.data[at + i] < 0x20 || b.data[at + i] > 0x7E) return false;
        return true;
    }
    // Stricter: ids this reader knows, to find the way back after stray bytes.
    bool Known(uint64_t at) const { return b.Has(at, 8) && (IsFrameId(b.U32(at)) || IsKnownMoviId(b.U32(at))); }

    // Walks the movi list from just after 'movi'. A chunk id that is not printable starts stray
    // mode, which moves one byte at a time until Known finds an id this reader knows. 'rec ' lists
    // are entered; other lists and non-frame chunks are skipped by their size.
    void Scan() {
        m->frames.clear();
        uint64_t at = moviType + 4;
        uint64_t stray = 0, strayAt = 0;
        while (at + 8 <= moviEnd) {
            if (stray ? !Known(at) : !Printable(at)) {
                // Stray bytes between chunks: find the next chunk we know.
                if (stray == 0) strayAt = at;
                stray++;
                at++;
                continue;
            }
            if (stray) {
                Note("skipped " + std::to_string(stray) + " stray byte(s) at offset " + Hex(strayAt));
                stray = 0;
            }
            uint32_t id = b.U32(at), size = b.U32(at + 4);
            uint64_t body = at + 8;
            if (id == kLIST) {
                // 'rec ' groups are entered (their chunks follow in order); other lists skipped whole.
                if (body + 4 <= moviEnd && b.U32(body) == kRec) {
                    at = body + 4;
                    continue;
                }
            } else if (IsFrameId(id)) {
                Frame f;
                // The first frame that runs past the list ends the scan, because nothing can
                // follow it inside the list.
                if (!FrameAt(at, size, &f)) {
                    Note("the last frame (chunk at offset " + Hex(at) + ", " + std::to_string(size) +
                         " bytes) is cut off by the end of the file and was dropped");
                    return;
                }
                m->frames.push_back(f);
            }
            uint64_t next = body + size;
            if (size & 1) {
                // The pad byte some writers forget.
                if (Known(next + 1) || !Known(next)) next += 1;
                else Note("chunk at offset " + Hex(at) + " lacks its pad byte");
            }
            at = next;
        }
        if (stray) Note("skipped " + std::to_string(stray) + " stray byte(s) at offset " + Hex(strayAt));
    }

    // The order matters: Scan needs moviType and moviEnd from TopLevel and m->stream from
    // StreamList, and FromIndex needs the scan's frame count.
    bool Run() {
        if (b.size < 12) return Refuse("the file is too short to be an AVI file");
        uint32_t riff = b.U32(0);
        if (riff == kRIFX) return Refuse("big-endian RIFX files are not supported");
        if (riff != kRIFF) return Refuse("not a RIFF file");
        uint32_t form = b.U32(8);
        if (form == kAVIX) return Refuse("an AVI extension part (AVIX), not the start of a recording");
        if (form != kAVI) return Refuse("a RIFF '" + FourCCText(form) + "' file, not AVI");
        // The RIFF size counts from offset 8; it is clipped to the bytes actually present.
        uint64_t end = 8 + static_cast<uint64_t>(b.U32(4));
        if (end > b.size) {
            Note("the file is " + std::to_string(b.size) + " bytes, shorter than its RIFF header says (" +
                 std::to_string(end) + ")");
            end = b.size;
        }
        TopLevel(12, end);
        if (!haveVideo) {
            if (!refusal.empty()) return Refuse(refusal);
            return Refuse(streamsSeen ? "the file has no video stream" : "the file has no stream header list");
        }
        if (!haveMovi) return Refuse("the file has no 'movi' list");
        Scan();
        std::vector<Frame> scanned = std::move(m->frames);
        m->frames.clear();
        // FromIndex writes m->frames only on success, so the scan's list is kept aside first.
        if (FromIndex(scanned.size())) {
            // An index that misses frames the movi list holds is stale.
            if (m->frames.size() >= scanned.size()) return true;
            Note("the index lists " + std::to_string(m->frames.size()) + " frame(s), the movi list holds " +
                 std::to_string(scanned.size()) + "; the movi list is used");
            m->indexUsed = false;
        }
        m->frames = std::move(scanned);
        return true;
    }

    // error may be null; the message is then dropped.
    bool Refuse(const std::string& why) {
        if (error) *error = why;
        return false;
    }
};

}  // namespace

// Compares against the uppercase ids only, so callers uppercase first, as StreamList does with
// Upper.
bool IsCameraFourCC(uint32_t fourcc) { return fourcc == kRHC1 || fourcc == kRHC2 || fourcc == kRHS1 || fourcc == kRHS2; }

// Falls back to hex when any byte is not printable ASCII, so a zero id reads "0x0".
std::string FourCCText(uint32_t fourcc) {
    std::string s;
    for (int i = 0; i < 4; i++) {
        char c = static_cast<char>(fourcc >> (8 * i));
        if (c < 0x20 || c > 0x7E) return Hex(fourcc);
        s += c;
    }
    return s;
}

// The movie is reset first, so fields and notes from an earlier parse do not carry over.
bool Parse(const uint8_t* data, size_t size, Movie* movie, std::string* error) {
    *movie = Movie{};
    Parser p(Bytes{data, size}, movie, error);
    return p.Run();
}

// Replaces bytes with the whole file, read 64 KiB at a time; error is set on an open failure or a
// read error.
bool LoadFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    bytes->clear();
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes->insert(bytes->end(), buf, buf + n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) *error = path + ": read error";
    return ok;
}

// ---------------------------------------------------------------------------

Writer::~Writer() {
    // A recording still open gets its index and header patches written; any error is dropped.
    if (file_) {
        std::string ignored;
        Close(&ignored);
    }
}

// Closes the file so the writer can Open again; the partial file stays on disk as written.
bool Writer::Fail(std::string* error, const std::string& why) {
    if (error) *error = path_ + ": " + why;
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    return false;
}

// format is a 40-byte bitmap information header; its width, height and compression id also fill
// avih and strh. Fields zeroed here are patched by Close.
bool Writer::Open(const std::string& path, const uint8_t* format, uint32_t rate, uint32_t scale, std::string* error) {
    if (file_) {
        if (error) *error = path + ": this writer is still recording " + path_;
        return false;
    }
    path_ = path;
    if (rate == 0 || scale == 0) {
        if (error) *error = path + ": the frame rate must be positive";
        return false;
    }
    rate_ = rate;
    scale_ = scale;
    index_.clear();
    largest_ = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    uint8_t h[kHeaderBytes] = {};
    int32_t width = static_cast<int32_t>(Load32(format + 4)), height = static_cast<int32_t>(Load32(format + 8));
    // Taken through int64_t so that negating INT32_MIN cannot overflow.
    uint32_t absHeight = static_cast<uint32_t>(height < 0 ? -static_cast<int64_t>(height) : height);
    Store32(h + 0, kRIFF);
    Store32(h + 8, kAVI);
    Store32(h + 12, kLIST);
    // 192 bytes: the hdrl list runs from its type at 20 to the movi list at 212.
    Store32(h + 16, kMoviList - 20);
    Store32(h + 20, kHdrl);
    Store32(h + 24, kAvih);
    Store32(h + 28, 56);
    uint8_t* a = h + kAvihData;
    // Example: scale 1 and rate 25 give 1000000 / 25 = 40000 microseconds.
    Store32(a + 0, static_cast<uint32_t>(1000000ull * scale / rate));
    Store32(a + 12, kAvihHasIndex | kAvihIsInterleaved | kAvihWasCaptureFile);
    Store32(a + 24, 1);  // streams
    Store32(a + 32, static_cast<uint32_t>(width));
    Store32(a + 36, absHeight);
    Store32(h + 88, kLIST);
    // 116 bytes: the strl list runs from its type at 96 to 212.
    Store32(h + 92, kMoviList - 96);
    Store32(h + 96, kStrl);
    Store32(h + 100, kStrh);
    Store32(h + 104, 56);
    uint8_t* s = h + kStrhData;
    Store32(s + 0, kVids);
    Store32(s + 4, Load32(format + 16));
    Store32(s + 20, scale);
    Store32(s + 24, rate);
    Store32(s + 40, 0xFFFFFFFF);  // default quality
    // rcFrame right and bottom are 16-bit fields.
    Store16(s + 52, static_cast<uint16_t>(width));
    Store16(s + 54, static_cast<uint16_t>(absHeight));
    Store32(h + 164, kStrf);
    Store32(h + 168, kBitmapInfoHeaderBytes);
    std::memcpy(h + kStrfData, format, kBitmapInfoHeaderBytes);
    Store32(h + kMoviList, kLIST);
    Store32(h + kMoviType, kMovi);
    if (std::fwrite(h, 1, sizeof h, file_) != sizeof h) return Fail(error, "write error");
    position_ = kHeaderBytes;
    return true;
}

bool Writer::AddFrame(const uint8_t* data, size_t bytes, std::string* error) {
    if (!file_) {
        if (error) *error = path_ + ": not recording";
        return false;
    }
    // Example: 4097 bytes take 8 + 4097 + 1 pad = 4106 bytes in the file.
    uint64_t chunk = 8 + static_cast<uint64_t>(bytes) + (bytes & 1);
    // Room for this chunk, the index with its entry, and the index header.
    uint64_t after = position_ + chunk + 8 + 16 * (static_cast<uint64_t>(index_.size()) + 1);
    // The 0xFFFFFFF0 cap keeps the size within the chunk's 32-bit field; after includes the index
    // Close must still write.
    if (bytes > 0xFFFFFFF0u || after > kMaxFileBytes) {
        if (error) *error = path_ + ": the recording would pass the 4 GiB limit of an AVI 1.0 file";
        return false;
    }
    uint8_t head[8];
    Store32(head, k00dc);
    Store32(head + 4, static_cast<uint32_t>(bytes));
    static const uint8_t pad = 0;
    if (std::fwrite(head, 1, 8, file_) != 8 || (bytes && std::fwrite(data, 1, bytes, file_) != bytes) ||
        ((bytes & 1) && std::fwrite(&pad, 1, 1, file_) != 1))
        return Fail(error, "write error");
    // Offsets count from the 'movi' type at 220, so the first frame, at 224, is entry offset 4,
    // which FromIndex's first candidate base matches.
    index_.push_back({static_cast<uint32_t>(position_ - kMoviType), static_cast<uint32_t>(bytes)});
    if (bytes > largest_) largest_ = static_cast<uint32_t>(bytes);
    position_ += chunk;
    return true;
}

bool Writer::Close(std::string* error) {
    if (!file_) {
        if (error) *error = path_ + ": not recording";
        return false;
    }
    // Frames end where the index begins, so this is also the end of the movi list.
    uint64_t moviEnd = position_;
    std::vector<uint8_t> idx(8 + 16 * index_.size());
    Store32(idx.data(), kIdx1);
    Store32(idx.data() + 4, static_cast<uint32_t>(16 * index_.size()));
    for (size_t i = 0; i < index_.size(); i++) {
        uint8_t* e = idx.data() + 8 + 16 * i;
        Store32(e, k00dc);
        // Every frame is flagged as a key frame.
        Store32(e + 4, kIndexKeyFrame);
        Store32(e + 8, index_[i].offset);
        Store32(e + 12, index_[i].bytes);
    }
    if (std::fwrite(idx.data(), 1, idx.size(), file_) != idx.size()) return Fail(error, "write error");
    uint64_t total = moviEnd + idx.size();
    uint32_t frames = static_cast<uint32_t>(index_.size());
    auto patch = [&](size_t at, uint32_t v) {
        uint8_t b[4];
        Store32(b, v);
        return std::fseek(file_, static_cast<long>(at), SEEK_SET) == 0 && std::fwrite(b, 1, 4, file_) == 4;
    };
    // Largest frame times frames per second, clamped below to 32 bits.
    uint64_t perSecond = static_cast<uint64_t>(largest_) * rate_ / scale_;
    // Patches RIFF size, max bytes per second, frame counts, suggested buffer sizes and movi list
    // size. With one 100-byte frame: moviEnd 332, index 24 bytes, RIFF size 348, movi size 112.
    bool ok = patch(4, static_cast<uint32_t>(total - 8)) &&
              patch(kAvihData + 4, static_cast<uint32_t>(perSecond > 0xFFFFFFFFu ? 0xFFFFFFFFu : perSecond)) &&
              patch(kAvihData + 16, frames) && patch(kAvihData + 28, largest_ + 8) &&
              patch(kStrhData + 32, frames) && patch(kStrhData + 36, largest_) &&
              patch(kMoviList + 4, static_cast<uint32_t>(moviEnd - kMoviList - 8));
    if (!ok) return Fail(error, "write error while finishing the file");
    // fclose writes out buffered data, so its failure is also a write error.
    int rc = std::fclose(file_);
    file_ = nullptr;
    if (rc != 0) {
        if (error) *error = path_ + ": write error while closing";
        return false;
    }
    return true;
}

}  // namespace tqavi
