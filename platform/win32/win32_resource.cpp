// String tables and bitmaps from a module's resource script. The script also
// holds dialogs, version blocks and preprocessor lines read elsewhere or not
// at all; this reader walks past every statement it does not use.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/machine.h"
#include "platform/win32/module_internal.h"
#include "platform/win32/resource_internal.h"
#include "platform/win32/windows.h"

namespace {

// One script's parsed result: string ids mapped to unescaped text, and bitmap keys mapped to their
// file paths.
struct Resources {
    std::map<WORD, std::string> strings;
    std::map<std::string, std::string> bitmaps;  // "#id" or upper-case name -> Windows path of the file
};

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// ---- script tokens ----

enum class Tok { Word, String, Comma, Begin, End };

// line is where the token starts; it goes into error messages, and SkipLine uses it to find a
// statement's end.
struct Token {
    Tok kind;
    std::string text;  // words as written; strings raw, between their quotes
    int line;
};

// Splits the script in one pass over a borrowed reference, so the text must outlive the lexer.
// Preprocessor lines are consumed when met and feed the define map instead of yielding tokens.
class Lexer {
public:
    explicit Lexer(const std::string& text) : s_(text) {}

    // All tokens; false on text that cannot be split (an open string or
    // comment), with what was read before it kept.
    bool Run(std::vector<Token>* out, std::map<std::string, std::string>* defines, std::string* error) {
        // lineStart stays true across leading blanks and comments, so '#' begins a directive only
        // as a line's first token.
        bool lineStart = true;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '\n') {
                ++line_;
                ++i_;
                lineStart = true;
                continue;
            }
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++i_;
                continue;
            }
            if (c == '/' && Peek(1) == '/') {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
                continue;
            }
            if (c == '/' && Peek(1) == '*') {
                const size_t end = s_.find("*/", i_ + 2);
                if (end == std::string::npos) return Fail(error, "unterminated comment");
                // Newlines inside a block comment are still counted, so later tokens report the
                // right line.
                line_ += static_cast<int>(std::count(s_.begin() + static_cast<std::ptrdiff_t>(i_),
                                                     s_.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
                i_ = end + 2;
                continue;
            }
            if (c == '#' && lineStart) {
                Directive(defines);
                continue;
            }
            lineStart = false;
            // Wide strings with an L prefix are read like narrow ones, and the L is dropped.
            if (c == '"' || (c == 'L' && Peek(1) == '"')) {
                if (c == 'L') ++i_;
                std::string raw;
                if (!String(&raw)) return Fail(error, "unterminated string");
                out->push_back({Tok::String, raw, line_});
            } else if (c == ',') {
                out->push_back({Tok::Comma, ",", line_});
                ++i_;
            } else if (c == '{') {
                out->push_back({Tok::Begin, "{", line_});
                ++i_;
            } else if (c == '}') {
                out->push_back({Tok::End, "}", line_});
                ++i_;
            } else {
                const size_t start = i_;
                // A word runs until whitespace, a comma, quote, brace or comment start, so
                // IDS_A,"hi" gives a word, a comma and a string.
                while (i_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[i_])) &&
                       std::strchr(",\"{}", s_[i_]) == nullptr && !(s_[i_] == '/' && (Peek(1) == '/' || Peek(1) == '*')))
                    ++i_;
                std::string word = s_.substr(start, i_ - start);
                const std::string u = Upper(word);
                // BEGIN and END in any case become the same tokens as braces, so block matching
                // treats both forms alike.
                out->push_back({u == "BEGIN" ? Tok::Begin : u == "END" ? Tok::End : Tok::Word, word, line_});
            }
        }
        return true;
    }

private:
    // Reading past the end gives NUL, which lets checks near the end of the text skip their own
    // bounds tests.
    char Peek(size_t ahead) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }

    // Only one error arises here, since lexing stops at the first.
    bool Fail(std::string* error, const char* what) {
        *error = "line " + std::to_string(line_) + ": " + what;
        return false;
    }

    // A preprocessor line (with its continuations). Only "#define NAME value"
    // matters: string table ids are often symbols.
    void Directive(std::map<std::string, std::string>* defines) {
        std::string text;
        while (i_ < s_.size() && s_[i_] != '\n') {
            // A backslash before LF or CRLF joins the next line with a space, and that line is
            // still counted.
            if (s_[i_] == '\\' && (Peek(1) == '\n' || (Peek(1) == '\r' && Peek(2) == '\n'))) {
                i_ += Peek(1) == '\r' ? 3 : 2;
                ++line_;
                text += ' ';
                continue;
            }
            text += s_[i_++];
        }
        // Only // comments are cut; a block comment on a directive line stays among the words.
        const size_t comment = text.find("//");
        if (comment != std::string::npos) text.resize(comment);
        std::vector<std::string> words;
        // Starting at 1 skips the '#', so "# define" with a space also yields define as the first
        // word.
        size_t p = 1;
        while (p < text.size()) {
            while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
            const size_t start = p;
            while (p < text.size() && !std::isspace(static_cast<unsigned char>(text[p]))) ++p;
            if (p > start) words.push_back(text.substr(start, p - start));
        }
        // Only exactly three words are kept: "#define IDS_X 0x10" records IDS_X -> 0x10, while
        // "#define IDS_Y (1 + 2)" splits into five words and records nothing.
        if (words.size() == 3 && words[0] == "define") (*defines)[words[1]] = words[2];
    }

    // After the opening quote; leaves the position after the closing one.
    // Both "" and \" stand for a quote inside.
    bool String(std::string* raw) {
        ++i_;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            // A raw newline before the closing quote makes the string fail.
            if (c == '\n') return false;
            // Escapes are kept as written for Unescape; the backslash and the next character go
            // together, so an escaped quote does not end the string.
            if (c == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] != '\n') {
                *raw += s_.substr(i_, 2);
                i_ += 2;
                continue;
            }
            if (c == '"') {
                // A doubled quote stays doubled in raw, and Unescape later makes it one.
                if (Peek(1) == '"') {
                    *raw += "\"\"";
                    i_ += 2;
                    continue;
                }
                ++i_;
                return true;
            }
            *raw += c;
            ++i_;
        }
        return false;
    }

    // s_ is borrowed from the caller, not copied.
    const std::string& s_;
    size_t i_ = 0;
    int line_ = 1;
};

// Doubled quotes become one and the listed escapes are decoded; any other escape keeps its
// backslash and letter, and a lone trailing backslash stays as written.
std::string Unescape(const std::string& raw) {
    std::string o;
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '"' && i + 1 < raw.size() && raw[i + 1] == '"') {
            o += '"';
            ++i;
        } else if (c == '\\' && i + 1 < raw.size()) {
            const char e = raw[++i];
            switch (e) {
                case 'n': o += '\n'; break;
                case 't': o += '\t'; break;
                case 'r': o += '\r'; break;
                case 'a': o += '\a'; break;
                case '\\': o += '\\'; break;
                case '"': o += '"'; break;
                case '\'': o += '\''; break;
                default:
                    o += '\\';
                    o += e;
            }
        } else {
            o += c;
        }
    }
    return o;
}

// A file name as written in a script: "\\" and "/" are both separators.
std::string FileName(const std::string& raw) {
    // Raw res\\a.bmp and res/a.bmp both come out as res\a.bmp.
    std::string o;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '\\') ++i;
        o += raw[i] == '/' ? '\\' : raw[i];
    }
    return o;
}

// A number as rc reads it (decimal or 0x hex, an L or U suffix allowed), or a
// #define'd symbol standing for one.
bool Number(std::string text, const std::map<std::string, std::string>& defines, unsigned long* value, int depth = 0) {
    // Symbols are followed through defines up to 8 levels deep; past that the name itself is
    // parsed, and its letters fail as decimal digits.
    if (auto it = defines.find(text); it != defines.end() && depth < 8) return Number(it->second, defines, value, depth + 1);
    while (text.size() > 2 && text.front() == '(' && text.back() == ')') text = text.substr(1, text.size() - 2);
    while (!text.empty() && std::strchr("LlUu", text.back())) text.pop_back();
    // Outer parentheses and any L/U suffix letters are already gone here, so (0x10L) reads as 16.
    if (text.empty()) return false;
    size_t start = 0;
    int base = 10;
    // A bare "0x" is too short for this branch and fails as decimal on the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        start = 2;
        base = 16;
    }
    unsigned long v = 0;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return false;
        v = v * static_cast<unsigned long>(base) + static_cast<unsigned long>(d);
        if (v > 0xFFFFFFFFul) return false;
    }
    *value = v;
    return true;
}

// These words between a resource's type and its data are stepped over by the parser.
bool MemoryOption(const Token& t) {
    static const char* const kOptions[] = {"DISCARDABLE", "PRELOAD", "LOADONCALL", "MOVEABLE", "FIXED",
                                           "PURE",        "IMPURE",  "SHARED",     "NONSHARED"};
    if (t.kind != Tok::Word) return false;
    const std::string u = Upper(t.text);
    return std::any_of(std::begin(kOptions), std::end(kOptions), [&](const char* o) { return u == o; });
}

// Walks the tokens statement by statement, filling Resources with string tables and bitmaps and
// skipping everything else. Only the first problem is reported; most problems skip one entry and
// carry on, while a missing block ends the run.
class Parser {
public:
    Parser(std::vector<Token> tokens, std::map<std::string, std::string> defines, std::string folder)
        : t_(std::move(tokens)), defines_(std::move(defines)), folder_(std::move(folder)) {}

    // Reads what it can; the first problem goes to *error.
    void Run(Resources* out, std::string* error) {
        while (p_ < t_.size()) {
            const Token& first = t_[p_];
            const std::string u = Upper(first.text);
            // These statements take one line, so their tokens are skipped by line number.
            if (first.kind == Tok::Word && (u == "LANGUAGE" || u == "CHARACTERISTICS" || u == "VERSION")) {
                SkipLine(first.line);
            } else if (first.kind == Tok::Word && u == "STRINGTABLE") {
                ++p_;
                if (!StringTable(out, error)) return;
            } else if (first.kind != Tok::Word && first.kind != Tok::String) {
                Note(error, first, "unexpected '" + first.text + "'");
                ++p_;
            } else if (p_ + 1 >= t_.size()) {
                Note(error, first, "statement without a type");
                return;
            } else {
                // Any other statement is read as name, type, options, then data: for example
                // IDB_LOGO BITMAP "logo.bmp", or a dialog followed by its BEGIN ... END block.
                const Token& name = first;
                const Token& type = t_[p_ + 1];
                p_ += 2;
                while (p_ < t_.size() && MemoryOption(t_[p_])) ++p_;
                if (type.kind == Tok::Word && Upper(type.text) == "BITMAP") {
                    Bitmap(name, out, error);
                } else if (p_ < t_.size() && t_[p_].kind == Tok::String) {
                    ++p_;  // a resource kept in a file: ICON, CURSOR, custom types
                } else if (!SkipBlock()) {
                    Note(error, name, "no BEGIN for '" + name.text + " " + type.text + "'");
                    return;
                }
            }
        }
    }

private:
    void Note(std::string* error, const Token& at, const std::string& what) {
        // The first error stays; later ones are dropped.
        if (error->empty()) *error = "line " + std::to_string(at.line) + ": " + what;
    }

    void SkipLine(int line) {
        while (p_ < t_.size() && t_[p_].line == line) ++p_;
    }

    // To the first BEGIN, then past its END.
    bool SkipBlock() {
        while (p_ < t_.size() && t_[p_].kind != Tok::Begin) ++p_;
        if (p_ == t_.size()) return false;
        // Nesting is counted so an inner BEGIN/END pair does not end the skip early.
        int depth = 0;
        for (; p_ < t_.size(); ++p_) {
            if (t_[p_].kind == Tok::Begin) ++depth;
            if (t_[p_].kind == Tok::End && --depth == 0) {
                ++p_;
                return true;
            }
        }
        return false;
    }

    bool StringTable(Resources* out, std::string* error) {
        // head is the STRINGTABLE word itself, kept so errors can name its line.
        const Token& head = t_[p_ - 1];
        // Options (LANGUAGE, CHARACTERISTICS, memory flags) up to the block.
        while (p_ < t_.size() && t_[p_].kind != Tok::Begin) {
            // A string or END before any BEGIN means the block is missing.
            if (t_[p_].kind == Tok::End || t_[p_].kind == Tok::String) break;
            ++p_;
        }
        if (p_ == t_.size() || t_[p_].kind != Tok::Begin) {
            Note(error, head, "STRINGTABLE without BEGIN");
            return false;
        }
        ++p_;
        while (p_ < t_.size() && t_[p_].kind != Tok::End) {
            const Token& id = t_[p_++];
            // Ids written as expressions ("IDS_BASE + 1") are not evaluated.
            bool expression = false;
            // Any word after the id, such as "+" and "1" in IDS_BASE + 1, marks an expression;
            // those words are stepped over so the text after them is still consumed.
            while (p_ < t_.size() && t_[p_].kind == Tok::Word) {
                expression = true;
                ++p_;
            }
            // The comma between id and text is optional.
            if (p_ < t_.size() && t_[p_].kind == Tok::Comma) ++p_;
            std::string text;
            bool any = false;
            // Adjacent strings are joined, each unescaped on its own.
            while (p_ < t_.size() && t_[p_].kind == Tok::String) {
                text += Unescape(t_[p_++].text);
                any = true;
            }
            unsigned long value = 0;
            // The id token is already consumed, so an entry without text is reported and the loop
            // moves on.
            if (!any) {
                Note(error, id, "string table entry '" + id.text + "' without text");
                continue;
            }
            // The id must be a number or a defined symbol in 0..0xFFFF, so quoted ids are refused;
            // a repeated id keeps the last text.
            if (id.kind != Tok::Word || expression || !Number(id.text, defines_, &value) || value > 0xFFFF) {
                Note(error, id, "string id '" + id.text + "' is no number");
                continue;
            }
            out->strings[static_cast<WORD>(value)] = text;
        }
        // Running out of tokens before END stops the whole parse, keeping what was read.
        if (p_ == t_.size()) {
            Note(error, head, "STRINGTABLE without END");
            return false;
        }
        ++p_;
        return true;
    }

    void Bitmap(const Token& name, Resources* out, std::string* error) {
        // The file may be given quoted or as a bare word.
        if (p_ >= t_.size() || (t_[p_].kind != Tok::String && t_[p_].kind != Tok::Word)) {
            Note(error, name, "BITMAP without a file");
            return;
        }
        const std::string file = FileName(t_[p_++].text);
        std::string path;
        // A leading backslash or a drive colon marks an absolute path; anything else is taken
        // relative to the module's folder.
        const bool absolute = file.starts_with("\\") || (file.size() >= 2 && file[1] == ':');
        path = absolute ? file : folder_ + "\\" + file;
        unsigned long id = 0;
        std::string key;
        // Numeric names, or symbols defined as numbers, become "#id" keys, so 101 gives "#101";
        // other names are upper-cased so lookups ignore case.
        if (name.kind == Tok::Word && Number(name.text, defines_, &id)) {
            if (id > 0xFFFF) {
                Note(error, name, "bitmap id out of range");
                return;
            }
            key = "#";
            key += std::to_string(id);  // not "#" + ...: a false -O3 warning of g++ 12
        } else {
            key = Upper(name.kind == Tok::String ? Unescape(name.text) : name.text);
        }
        out->bitmaps.emplace(key, path);  // the first definition wins
    }

    std::vector<Token> t_;
    std::map<std::string, std::string> defines_;
    std::string folder_;
    // Index of the next unread token.
    size_t p_ = 0;
};

// ---- parsed scripts, by the script's file and its time ----

struct CacheEntry {
    // The script's write time and size when it was parsed; both must match for the cached result
    // to be reused.
    std::filesystem::file_time_type time;
    uintmax_t size;
    std::shared_ptr<const Resources> resources;
};

std::mutex g_lock;
std::map<std::string, CacheEntry> g_cache;
// Once this many scripts are cached, the whole map is cleared rather than one entry evicted.
constexpr size_t kCacheKeep = 64;

std::shared_ptr<const Resources> ResourcesOf(HMODULE module) {
    char name[1024];
    const DWORD n = GetModuleFileNameA(module, name, sizeof name);
    // A name that fills the buffer may have been cut short, so it is refused.
    if (n == 0 || n >= sizeof name - 1) return nullptr;
    std::string base(name, n);
    const size_t slash = base.find_last_of("\\/");
    // The module's directory, used to resolve relative bitmap paths.
    const std::string folder = slash == std::string::npos ? std::string() : base.substr(0, slash);
    // The script beside the module, named as the module reader names it.
    const size_t dot = base.find_last_of('.');
    const size_t backslash = base.find_last_of('\\');
    // The extension is dropped only when the last dot comes after the last backslash, so
    // C:\APP.D\TOOL keeps its folder's dot and maps to C:\APP.D\TOOL.rc.
    if (dot != std::string::npos && (backslash == std::string::npos || dot > backslash)) base.resize(dot);
    const std::filesystem::path host = machine::MapPath(base + ".rc");
    std::error_code ec;
    if (host.empty()) return nullptr;
    // A missing script, or metadata that cannot be read, means no resources.
    const auto time = std::filesystem::last_write_time(host, ec);
    if (ec) return nullptr;
    const uintmax_t size = std::filesystem::file_size(host, ec);
    if (ec) return nullptr;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_cache.find(host.string());
        // Unchanged time and size hand back the shared parse without rereading.
        if (it != g_cache.end() && it->second.time == time && it->second.size == size) return it->second.resources;
    }
    std::string text;
    // The text is fetched through ModuleResourceScript; host only supplies the time and size for
    // the cache check.
    if (!win32internal::ModuleResourceScript(module, &text)) return nullptr;
    std::vector<Token> tokens;
    std::map<std::string, std::string> defines;
    std::string error;
    // A lexer error is kept, and since Note writes only into an empty error, the parser cannot
    // replace it.
    Lexer(text).Run(&tokens, &defines, &error);
    auto parsed = std::make_shared<Resources>();
    Parser(std::move(tokens), std::move(defines), folder).Run(parsed.get(), &error);
    // Problems go only to the debugger output; the partial result is still used.
    if (!error.empty()) OutputDebugStringA((base + ".rc: " + error + "\n").c_str());
    // Two threads missing at once both parse; the later store replaces the earlier, and each
    // caller keeps its own result through the shared pointer.
    std::lock_guard<std::mutex> g(g_lock);
    if (g_cache.size() >= kCacheKeep) g_cache.clear();  // machines of finished runs
    g_cache[host.string()] = {time, size, parsed};
    return parsed;
}

// ---- bitmap files ----

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    // Little-endian reads; callers must already know that at+3 lies inside the vector.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// 64 MiB cap on a bitmap file read into memory.
constexpr uint64_t kLargestBitmapFile = 64u << 20;

// Turns a .bmp file into a packed DIB: the 14-byte file header is dropped, leaving the info
// header, any masks and the colour table, then the pixel rows. Any field that does not fit the
// file returns false.
bool PackedDib(const std::vector<uint8_t>& file, std::vector<uint8_t>* out) {
    constexpr size_t kFileHeader = 14;
    const uint64_t size = file.size();
    if (size < kFileHeader + 40 || file[0] != 'B' || file[1] != 'M') return false;
    const uint32_t fileSize = U32(file, 2);
    const uint32_t bitsOffset = U32(file, 10);
    if (fileSize > size) return false;  // cut short
    const uint32_t headerSize = U32(file, kFileHeader);
    if (headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 && headerSize != 124)
        return false;
    if (kFileHeader + headerSize > size) return false;
    const auto width = static_cast<int32_t>(U32(file, 18));
    const auto height = static_cast<int32_t>(U32(file, 22));
    const uint16_t planes = U16(file, 26);
    const uint16_t bits = U16(file, 28);
    const uint32_t compression = U32(file, 30);
    const uint32_t used = U32(file, 46);
    // A negative height means top-down rows; INT32_MIN is refused because its negation does not
    // fit.
    if (width <= 0 || height == 0 || height == INT32_MIN || planes != 1) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    if (compression != BI_RGB && !(compression == BI_BITFIELDS && (bits == 16 || bits == 32))) return false;
    // A 40-byte header using BI_BITFIELDS is followed by three 4-byte masks; longer headers hold
    // the masks inside themselves.
    const uint64_t masks = compression == BI_BITFIELDS && headerSize == 40 ? 12 : 0;
    if (used > 256 || (bits <= 8 && used > (1u << bits))) return false;
    // A used count of zero means the full table at 8 bits or fewer, so 8 bits gives 256 entries;
    // above 8 bits only the stated count is kept.
    const uint64_t colours = bits <= 8 && used == 0 ? (1u << bits) : used;
    const uint64_t tableEnd = kFileHeader + headerSize + masks + colours * 4;
    if (bitsOffset < tableEnd || bitsOffset > size) return false;
    // Rows are padded to 4 bytes: a 3-pixel, 24-bit row is (72+31)/32*4 = 12 bytes.
    const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    const uint64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
    const uint64_t pixels = stride * rows;
    // Comparing against size minus offset cannot go below zero, since the offset was already
    // checked against size.
    if (pixels > size - bitsOffset) return false;
    // Pixels right after the colour table, whatever gap the file leaves.
    out->assign(file.begin() + kFileHeader, file.begin() + static_cast<std::ptrdiff_t>(tableEnd));
    out->insert(out->end(), file.begin() + bitsOffset, file.begin() + static_cast<std::ptrdiff_t>(bitsOffset + pixels));
    return true;
}

}  // namespace

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
    if (!buffer || size <= 0) return 0;
    // Emptied first, so every failure leaves an empty string.
    buffer[0] = '\0';
    const std::shared_ptr<const Resources> r = ResourcesOf(instance);
    if (!r) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    // Ids above 0xFFFF cannot be in the table and count as not found.
    auto it = id <= 0xFFFF ? r->strings.find(static_cast<WORD>(id)) : r->strings.end();
    if (it == r->strings.end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // Text longer than size-1 is cut; the return is the count copied, without the NUL.
    const size_t n = std::min<size_t>(it->second.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, it->second.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

namespace win32internal {

bool LoadBitmapResource(HMODULE module, LPCSTR name, std::vector<uint8_t>* packedDib) {
    if (!name || !packedDib) return false;
    std::string key;
    // Integer ids, "#123" strings and names are all turned into the same keys the parser builds.
    if (IS_INTRESOURCE(name)) {
        key = "#";
        key += std::to_string(reinterpret_cast<ULONG_PTR>(name));
    } else if (name[0] == '#') {
        unsigned long id = 0;
        // With an empty define map, only a literal number is accepted after '#'.
        if (!Number(name + 1, {}, &id) || id > 0xFFFF) return false;
        key = "#";
        key += std::to_string(id);
    } else {
        key = Upper(name);
    }
    const std::shared_ptr<const Resources> r = ResourcesOf(module);
    if (!r) return false;
    auto it = r->bitmaps.find(key);
    if (it == r->bitmaps.end()) return false;
    // The stored path is a Windows path, mapped to the drive on each load.
    const std::filesystem::path host = machine::MapPath(it->second);
    std::error_code ec;
    if (host.empty() || !std::filesystem::is_regular_file(host, ec)) return false;
    const uintmax_t size = std::filesystem::file_size(host, ec);
    if (ec || size > kLargestBitmapFile) return false;
    std::vector<uint8_t> file(static_cast<size_t>(size));
    std::ifstream in(host, std::ios::binary);
    // A short read fails the load.
    if (!in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()))) return false;
    return PackedDib(file, packedDib);
}

}  // namespace win32internal
