// Profile (.INI) files on the machine's drive. Every call reads the file
// afresh: installers and tools edit these files behind the system's back, and
// they are small.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/machine.h"
#include "platform/win32/windows.h"

namespace {

// Held only around file access: reads take it just to load the lines, while writes hold it from
// their read through the rewrite, so one writer cannot lose another's change in between.
std::mutex g_lock;  // one writer's read-modify-write at a time

// Strips leading and trailing whitespace as isspace sees it; the casts keep bytes above 127 from
// reaching isspace as negative values. An all-blank string comes back empty.
std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// Case-insensitive equality by byte-wise tolower, used for section and key names; strings of
// different length never match, so "Fonts" and "FONTS " differ.
bool SameFolded(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Null or empty means WIN.INI, and a bare name with no backslash, slash or colon is put in the
// Windows directory first, so "app.ini" becomes WindowsDirectory()\app.ini before MapPath.
std::filesystem::path HostFile(LPCSTR fileName) {
    std::string name = fileName && *fileName ? fileName : "WIN.INI";
    if (name.find_first_of("\\/:") == std::string::npos) name = machine::WindowsDirectory() + "\\" + name;
    return machine::MapPath(name);
}

// A file as lines without their ends; false when it cannot be read.
bool ReadLines(const std::filesystem::path& host, std::vector<std::string>* lines) {
    lines->clear();
    std::error_code ec;
    // A missing or non-regular file yields no lines at all, which later steps treat as an empty
    // profile.
    if (host.empty() || !std::filesystem::is_regular_file(host, ec)) return false;
    std::ifstream in(host, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // CRLF and bare LF endings are both accepted, and a final newline adds no empty last line
        // because the loop stops at the text's end: "a\r\nb\n" gives "a" and "b".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines->push_back(std::move(line));
        start = end + 1;
    }
    return true;
}

bool WriteLines(const std::filesystem::path& host, const std::vector<std::string>& lines) {
    std::string text;
    // Every line, the last included, is ended with CRLF, so rewriting a file turns its LF endings
    // into CRLF.
    for (const std::string& line : lines) text += line + "\r\n";
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

// "[name]" lines: the name, else false.
bool SectionHeader(const std::string& line, std::string* name) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] != '[') return false;
    // Only the first character decides: a line starting with '[' is a header even without ']', and
    // then the rest of the line is the name.
    const size_t close = t.find(']');
    *name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

bool Comment(const std::string& line) {
    const std::string t = Trim(line);
    // Blank lines count as comments too, so callers skip both the same way.
    return t.empty() || t[0] == ';';
}

// A key line's name and value (both trimmed); a line without '=' is a key
// with an empty value.
void KeyLine(const std::string& line, std::string* key, std::string* value) {
    // Split at the first '=' only, so a value may itself contain '='; with no '=' the substr to
    // npos makes the whole line the key.
    const size_t eq = line.find('=');
    *key = Trim(line.substr(0, eq));
    *value = eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1));
}

// A section's span in the line vector: [header, end) covers the header line and everything up to
// the next header or the end of the file.
struct Section {
    std::string name;
    size_t header;  // line index of "[name]"
    size_t end;     // one past its last line
};

std::vector<Section> Sections(const std::vector<std::string>& lines) {
    std::vector<Section> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string name;
        if (!SectionHeader(lines[i], &name)) continue;
        // A new header closes the previous section, and the last section keeps lines.size() as its
        // end. Lines before the first header belong to no section and are never searched.
        if (!out.empty()) out.back().end = i;
        out.push_back({name, i, lines.size()});
    }
    return out;
}

// The first match wins when a name repeats, so a repeated section later in the file is never
// reached by lookups or writes.
const Section* FindSection(const std::vector<Section>& sections, const std::string& name) {
    for (const Section& s : sections)
        if (SameFolded(s.name, name)) return &s;
    return nullptr;
}

// Line index of the key within the section, or npos.
size_t FindKey(const std::vector<std::string>& lines, const Section& s, const std::string& key) {
    // Starts on the line after the header; when a key appears twice, the first line whose name
    // folds equal wins.
    for (size_t i = s.header + 1; i < s.end; ++i) {
        if (Comment(lines[i])) continue;
        std::string k, v;
        KeyLine(lines[i], &k, &v);
        if (SameFolded(k, key)) return i;
    }
    return std::string::npos;
}

// Strips one pair of matching double or single quotes, so "abc" in double quotes gives abc; a
// mismatched pair such as 'abc" stays as written.
std::string Unquote(const std::string& v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// Copies at most size-1 characters, always terminates, and returns the count copied: "hello" into
// size 4 writes "hel" and returns 3.
DWORD CopyString(const std::string& s, LPSTR out, DWORD size) {
    if (!out || size == 0) return 0;
    const DWORD n = static_cast<DWORD>(std::min<size_t>(s.size(), size - 1));
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
    return n;
}

// Names each followed by a NUL, then one more NUL. When they do not fit, the
// buffer is filled to size-2 characters and closed with two NULs.
DWORD CopyList(const std::vector<std::string>& items, LPSTR out, DWORD size) {
    if (!out || size == 0) return 0;
    std::string all;
    for (const std::string& s : items) {
        all += s;
        all += '\0';
    }
    // A one-byte buffer cannot hold a list's two terminators, so it gets a single NUL.
    if (size < 2) {
        out[0] = '\0';
        return 0;
    }
    if (all.size() + 1 <= size) {
        std::memcpy(out, all.data(), all.size());
        out[all.size()] = '\0';
        // An empty list still needs the double NUL that ends it.
        if (all.empty() && size > 1) out[1] = '\0';
        return static_cast<DWORD>(all.size());
    }
    std::memcpy(out, all.data(), size - 2);
    out[size - 2] = '\0';
    out[size - 1] = '\0';
    // With six characters a, b, NUL, c, d, NUL and size 5, this copies a, b, NUL, writes two NULs
    // at 3 and 4, and returns 3.
    return size - 2;
}

std::vector<std::string> SectionNames(const std::vector<std::string>& lines) {
    std::vector<std::string> names;
    for (const Section& s : Sections(lines)) {
        bool seen = false;
        // Names are deduplicated case-insensitively, keeping the first spelling met.
        for (const std::string& n : names) seen = seen || SameFolded(n, s.name);
        if (!seen) names.push_back(s.name);
    }
    return names;
}

// Every non-comment line's key in file order, duplicates and lines without '=' included.
std::vector<std::string> KeyNames(const std::vector<std::string>& lines, const Section& s) {
    std::vector<std::string> names;
    for (size_t i = s.header + 1; i < s.end; ++i) {
        if (Comment(lines[i])) continue;
        std::string k, v;
        KeyLine(lines[i], &k, &v);
        names.push_back(k);
    }
    return names;
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR defaultValue, LPSTR returned, DWORD size,
                               LPCSTR fileName) {
    std::vector<std::string> lines;
    bool found;
    {
        std::lock_guard<std::mutex> g(g_lock);
        // The lock covers only the file read; parsing works on this private copy.
        found = ReadLines(HostFile(fileName), &lines);
    }
    // A missing file only sets the error code; the lookup goes on over no lines and returns the
    // default or an empty list.
    if (!found) SetLastError(ERROR_FILE_NOT_FOUND);
    const std::vector<Section> sections = Sections(lines);
    // A null section name lists all section names; a null key lists that section's keys, which is
    // an empty list when the section is absent.
    if (!appName) return CopyList(SectionNames(lines), returned, size);
    const Section* s = FindSection(sections, appName);
    if (!keyName) return CopyList(s ? KeyNames(lines, *s) : std::vector<std::string>{}, returned, size);
    const size_t at = s ? FindKey(lines, *s, keyName) : std::string::npos;
    if (at == std::string::npos) {
        // The platform drops trailing blanks from the default too.
        std::string d = defaultValue ? defaultValue : "";
        while (!d.empty() && d.back() == ' ') d.pop_back();
        return CopyString(d, returned, size);
    }
    std::string k, v;
    KeyLine(lines[at], &k, &v);
    // KeyLine has already trimmed the value, so only the quotes remain to strip.
    return CopyString(Unquote(v), returned, size);
}

UINT GetPrivateProfileIntA(LPCSTR appName, LPCSTR keyName, INT defaultValue, LPCSTR fileName) {
    // Either name null returns the default without reading, since the string call would then
    // return a list rather than one value.
    if (!appName || !keyName) return static_cast<UINT>(defaultValue);
    char value[64];
    // Read into a 64-byte buffer, so longer values are cut to 63 characters before parsing.
    const DWORD n = GetPrivateProfileStringA(appName, keyName, "", value, sizeof value, fileName);
    // A missing or empty value gives the default.
    if (n == 0) return static_cast<UINT>(defaultValue);
    const char* p = value;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    UINT result = 0;  // wraps on overflow, as an unsigned sum does
    // Parsing stops at the first non-digit: "12abc" gives 12, "-5" gives 0u-5, and "abc" gives 0
    // rather than the default.
    for (; *p >= '0' && *p <= '9'; ++p) result = result * 10u + static_cast<UINT>(*p - '0');
    return negative ? 0u - result : result;
}

DWORD GetPrivateProfileSectionA(LPCSTR appName, LPSTR returned, DWORD size, LPCSTR fileName) {
    // No section name gives an empty list, a double NUL, without reading the file.
    if (!appName) return CopyList({}, returned, size);
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> g(g_lock);
        // A failed read leaves lines empty and so gives an empty list; no error code is set here.
        ReadLines(HostFile(fileName), &lines);
    }
    const std::vector<Section> sections = Sections(lines);
    std::vector<std::string> entries;
    if (const Section* s = FindSection(sections, appName)) {
        for (size_t i = s->header + 1; i < s->end; ++i) {
            if (Comment(lines[i])) continue;
            std::string k, v;
            KeyLine(lines[i], &k, &v);
            // Entries are rebuilt as key=value, so any blanks around '=' are gone; a line without
            // '=' gives just its key.
            entries.push_back(lines[i].find('=') == std::string::npos ? k : k + "=" + v);
        }
    }
    return CopyList(entries, returned, size);
}

DWORD GetPrivateProfileSectionNamesA(LPSTR returned, DWORD size, LPCSTR fileName) {
    // A null section name makes the string call return the list of section names.
    return GetPrivateProfileStringA(nullptr, nullptr, nullptr, returned, size, fileName);
}

BOOL WritePrivateProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR string, LPCSTR fileName) {
    if (!appName) {
        // All null asks for the (nonexistent) cache to be flushed.
        return !keyName && !string ? TRUE : FALSE;
    }
    const std::filesystem::path host = HostFile(fileName);
    // An empty host path means the name could not be mapped to the drive.
    if (host.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(g_lock);
    std::vector<std::string> lines;
    const bool existed = ReadLines(host, &lines);
    const std::vector<Section> sections = Sections(lines);
    const Section* s = FindSection(sections, appName);
    // A null key removes the whole span from header to end, blank and comment lines before the
    // next header included; a missing section counts as success.
    if (!keyName) {
        if (!s) return TRUE;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(s->header),
                    lines.begin() + static_cast<std::ptrdiff_t>(s->end));
    } else if (!string) {
        // A null string removes only the first matching key line; a missing key counts as success.
        const size_t at = s ? FindKey(lines, *s, keyName) : std::string::npos;
        if (at == std::string::npos) return TRUE;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
        const std::string line = std::string(keyName) + "=" + string;
        if (!s) {
            // A blank line separates a new section from earlier text unless the file already ends
            // with one.
            if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
            // Built piece by piece: g++ 12 at -O3 warns falsely on "[" + string.
            std::string header = "[";
            header += appName;
            header += "]";
            lines.push_back(header);
            lines.push_back(line);
        } else if (size_t at = FindKey(lines, *s, keyName); at != std::string::npos) {
            // The whole line is rewritten as key=value, dropping its old spacing and quotes.
            lines[at] = line;
        } else {
            // After the section's last entry, so that blank lines before the
            // next section stay where they are.
            size_t after = s->end;
            while (after > s->header + 1 && Trim(lines[after - 1]).empty()) --after;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after), line);
        }
    }
    // With nothing to write and no file before, no empty file is created.
    if (!existed && lines.empty()) return TRUE;
    if (!WriteLines(host, lines)) {
        // Any write failure is reported as access denied.
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

DWORD GetProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR defaultValue, LPSTR returned, DWORD size) {
    // "WIN.INI" has no separators, so HostFile puts it in the Windows directory.
    return GetPrivateProfileStringA(appName, keyName, defaultValue, returned, size, "WIN.INI");
}

UINT GetProfileIntA(LPCSTR appName, LPCSTR keyName, INT defaultValue) {
    return GetPrivateProfileIntA(appName, keyName, defaultValue, "WIN.INI");
}

BOOL WriteProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR string) {
    return WritePrivateProfileStringA(appName, keyName, string, "WIN.INI");
}
