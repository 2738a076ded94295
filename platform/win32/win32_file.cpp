// Files of the simulated machine: every name goes through machine::MapPath,
// which keeps them inside the machine root.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/win32/machine.h"
#include "platform/win32/windows.h"

namespace {

// Heap record behind each HANDLE that CreateFileA returns. The magic field lets FromHandle reject
// handles that were not made here, and CloseHandle clears it before the record is freed.
struct File {
    uint32_t magic;
    std::FILE* f;
};
constexpr uint32_t kFileMagic = 0x46494C45u;  // "FILE"

// Null and INVALID_HANDLE_VALUE give nullptr without a dereference. Any other handle must carry
// kFileMagic.
File* FromHandle(HANDLE h) {
    if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
    auto* f = static_cast<File*>(h);
    return f->magic == kFileMagic ? f : nullptr;
}

// Chooses the stdio mode from the flags. With create, the file is truncated: "w+b" if reading too,
// "wb" otherwise. Without create, the file must already exist: "r+b" for writing, "rb" otherwise.
// A null name, a name MapPath maps to an empty path, or a directory gives nullptr.
std::FILE* OpenHost(LPCSTR name, bool read, bool write, bool create) {
    if (!name) return nullptr;
    std::filesystem::path host = machine::MapPath(name);
    if (host.empty()) return nullptr;
    std::error_code ec;
    if (std::filesystem::is_directory(host, ec)) return nullptr;
    const char* mode = create ? (read ? "w+b" : "wb") : (write ? "r+b" : "rb");
    return std::fopen(host.c_str(), mode);
}

// 16-bit style file numbers index a small table.
std::mutex g_hfileLock;
// Slot i holds the stream for file number i, and a null slot is free. The table is guarded by
// g_hfileLock.
std::FILE* g_hfiles[64];

// Numbers outside 0..63 and closed slots both give nullptr.
std::FILE* FromHfile(HFILE h) {
    std::lock_guard<std::mutex> g(g_hfileLock);
    return (h >= 0 && h < 64) ? g_hfiles[h] : nullptr;
}

}  // namespace

// Only CREATE_ALWAYS creates; every other disposition opens an existing file. The share, security,
// flag and template arguments are ignored.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPVOID, DWORD disposition, DWORD, HANDLE) {
    bool read = access & GENERIC_READ, write = access & GENERIC_WRITE;
    std::FILE* f = OpenHost(name, read, write, disposition == CREATE_ALWAYS);
    if (!f) return INVALID_HANDLE_VALUE;
    return new File{kFileMagic, f};
}

// The count is zeroed first, so it is defined on every failure path. A short read still succeeds
// when it stops at end of file rather than on a stream error: asking for 100 bytes with 40 left
// gives TRUE and 40.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPVOID) {
    File* f = FromHandle(file);
    if (read) *read = 0;
    if (!f || (!buffer && toRead)) return FALSE;
    size_t n = toRead ? std::fread(buffer, 1, toRead, f->f) : 0;
    if (read) *read = static_cast<DWORD>(n);
    return n == toRead || !std::ferror(f->f);
}

// Unlike ReadFile, any short write returns FALSE.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPVOID) {
    File* f = FromHandle(file);
    if (written) *written = 0;
    if (!f || (!buffer && toWrite)) return FALSE;
    size_t n = toWrite ? std::fwrite(buffer, 1, toWrite, f->f) : 0;
    if (written) *written = static_cast<DWORD>(n);
    return n == toWrite;
}

// Seeks to the end and back to the saved position, so the file position is unchanged. The high
// word receives bits 32 to 63 of the size.
DWORD GetFileSize(HANDLE file, LPDWORD high) {
    File* f = FromHandle(file);
    if (!f) return INVALID_FILE_SIZE;
    long pos = std::ftell(f->f);
    std::fseek(f->f, 0, SEEK_END);
    long long size = std::ftell(f->f);
    std::fseek(f->f, pos, SEEK_SET);
    if (high) *high = static_cast<DWORD>(static_cast<unsigned long long>(size) >> 32);
    return static_cast<DWORD>(size);
}

BOOL CloseHandle(HANDLE object) {
    File* f = FromHandle(object);
    if (!f) return FALSE;
    std::fclose(f->f);
    f->magic = 0;
    delete f;
    return TRUE;
}

// OF_CREATE implies writing. Reading stays on unless OF_WRITE is set without OF_READWRITE. So
// OF_WRITE alone opens "r+b", and OF_CREATE alone opens "w+b".
HFILE OpenFile(LPCSTR name, OFSTRUCT* info, UINT style) {
    bool create = style & OF_CREATE;
    bool write = (style & (OF_WRITE | OF_READWRITE)) || create;
    bool read = !(style & OF_WRITE) || (style & OF_READWRITE);
    std::FILE* f = OpenHost(name, read, write, create);
    // The info record is filled even when the open failed; nErrCode is then 2. The name is copied
    // as given, cut to fit szPathName.
    if (info) {
        std::memset(info, 0, sizeof(*info));
        info->cBytes = sizeof(*info);
        info->nErrCode = f ? 0 : 2;
        if (name) std::snprintf(info->szPathName, sizeof(info->szPathName), "%s", name);
    }
    if (!f) return HFILE_ERROR;
    std::lock_guard<std::mutex> g(g_hfileLock);
    // The lowest free slot becomes the file number.
    for (int i = 0; i < 64; ++i)
        if (!g_hfiles[i]) {
            g_hfiles[i] = f;
            return i;
        }
    // All 64 slots are taken: the stream is closed so it does not leak, and the call fails.
    std::fclose(f);
    return HFILE_ERROR;
}

LONG _llseek(HFILE file, LONG offset, int origin) {
    std::FILE* f = FromHfile(file);
    if (!f) return HFILE_ERROR;
    // Origin 2 seeks from the end, 1 from the current position, and any other value from the
    // start. The new position is returned.
    int whence = origin == 2 ? SEEK_END : origin == 1 ? SEEK_CUR : SEEK_SET;
    if (std::fseek(f, offset, whence) != 0) return HFILE_ERROR;
    return static_cast<LONG>(std::ftell(f));
}

long _hread(HFILE file, LPVOID buffer, long bytes) {
    std::FILE* f = FromHfile(file);
    // A negative count is rejected. The result is the number of bytes actually read, which is
    // short at end of file.
    if (!f || bytes < 0 || (!buffer && bytes)) return HFILE_ERROR;
    return static_cast<long>(bytes ? std::fread(buffer, 1, static_cast<size_t>(bytes), f) : 0);
}

long _hwrite(HFILE file, LPCSTR buffer, long bytes) {
    std::FILE* f = FromHfile(file);
    if (!f || bytes < 0 || (!buffer && bytes)) return HFILE_ERROR;
    long n = static_cast<long>(bytes ? std::fwrite(buffer, 1, static_cast<size_t>(bytes), f) : 0);
    // Each write is flushed, so the bytes reach the host file before the call returns.
    std::fflush(f);
    return n;
}

UINT _lread(HFILE file, LPVOID buffer, UINT bytes) {
    long n = _hread(file, buffer, static_cast<long>(bytes));
    return static_cast<UINT>(n);
}

UINT _lwrite(HFILE file, LPCSTR buffer, UINT bytes) {
    long n = _hwrite(file, buffer, static_cast<long>(bytes));
    return static_cast<UINT>(n);
}

// The slot is freed, so OpenFile can hand out this number again.
HFILE _lclose(HFILE file) {
    std::lock_guard<std::mutex> g(g_hfileLock);
    if (file < 0 || file >= 64 || !g_hfiles[file]) return HFILE_ERROR;
    std::fclose(g_hfiles[file]);
    g_hfiles[file] = nullptr;
    return 0;
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    std::string dir = machine::WindowsDirectory();
    if (!buffer || size <= dir.size()) return static_cast<UINT>(dir.size() + 1);
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    return static_cast<UINT>(dir.size());
}

BOOL DeleteFileA(LPCSTR name) {
    if (!name) return FALSE;
    const std::filesystem::path host = machine::MapPath(name);
    std::error_code ec;
    if (host.empty() || !std::filesystem::is_regular_file(host, ec)) return FALSE;
    return std::filesystem::remove(host, ec) ? TRUE : FALSE;
}
