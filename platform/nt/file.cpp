// Kernel file access on the simulated machine's drive.
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/nt/ntddk.h"
#include "platform/win32/machine.h"

namespace {

constexpr ULONG kFileTag = 0x656C6946;  // 'File'

// A file handle points to one of these; host is kept so that a rename knows the current file.
struct KernelFile {
    FILE* f;
    std::filesystem::path host;
};

// n counts characters, so the string needs no terminator; a character outside ASCII becomes '?'.
std::string Narrow(const WCHAR* s, size_t n) {
    std::string o;
    for (size_t i = 0; i < n; i++) o += s[i] < 0x80 ? static_cast<char>(s[i]) : '?';
    return o;
}

// The host file behind a kernel path, or empty.
std::filesystem::path Resolve(const std::string& path) {
    std::string p = path;
    auto starts = [&](const char* prefix) {
        size_t n = std::char_traits<char>::length(prefix);
        if (p.size() < n) return false;
        for (size_t i = 0; i < n; i++)
            if (std::tolower(static_cast<unsigned char>(p[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
                return false;
        return true;
    };
    // Prefixes are matched case-insensitively. substr(11) keeps the backslash after "\SystemRoot",
    // so "\SystemRoot\x" maps WindowsDirectory() + "\x". The other two prefixes are dropped whole
    // (4 and 12 characters).
    if (starts("\\SystemRoot\\")) return machine::MapPath(machine::WindowsDirectory() + p.substr(11));
    if (starts("\\??\\")) return machine::MapPath(p.substr(4));
    if (starts("\\DosDevices\\")) return machine::MapPath(p.substr(12));
    return {};
}

}  // namespace

NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER, ULONG, ULONG, ULONG CreateDisposition, ULONG,
                      PVOID, ULONG) {
    // Any IRQL other than PASSIVE_LEVEL bug-checks.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) KeBugCheckEx(0x0000000A, 0, KeGetCurrentIrql(), 5, 0);
    if (FileHandle == nullptr || ObjectAttributes == nullptr || ObjectAttributes->ObjectName == nullptr)
        return STATUS_INVALID_PARAMETER;
    PUNICODE_STRING name = ObjectAttributes->ObjectName;
    // Length is in bytes; dividing gives characters.
    std::filesystem::path host = Resolve(Narrow(name->Buffer, name->Length / sizeof(WCHAR)));
    if (host.empty()) return STATUS_OBJECT_PATH_NOT_FOUND;
    // Only what the driver needs: create or overwrite a file for writing.
    if (CreateDisposition != FILE_OVERWRITE_IF || !(DesiredAccess & GENERIC_WRITE)) return STATUS_NOT_SUPPORTED;
    // Pool memory holds no object yet; placement new builds the KernelFile once the file is open,
    // and ZwClose runs its destructor before freeing the memory.
    auto k = static_cast<KernelFile*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KernelFile), kFileTag));
    if (k == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    // "wb" truncates an existing file, giving the overwrite behaviour.
    FILE* f = std::fopen(host.c_str(), "wb");
    if (f == nullptr) {
        ExFreePool(k);
        return STATUS_OBJECT_PATH_NOT_FOUND;
    }
    new (k) KernelFile{f, host};
    *FileHandle = k;
    if (IoStatusBlock) {
        IoStatusBlock->Status = STATUS_SUCCESS;
        IoStatusBlock->Information = 0;
    }
    return STATUS_SUCCESS;
}

NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer,
                     ULONG Length, PLARGE_INTEGER, PULONG) {
    auto k = static_cast<KernelFile*>(FileHandle);
    if (k == nullptr || k->f == nullptr) return STATUS_INVALID_PARAMETER;
    // A short write returns STATUS_IO_DEVICE_ERROR, with Information still set to the bytes
    // actually written.
    size_t n = std::fwrite(Buffer, 1, Length, k->f);
    if (IoStatusBlock) {
        IoStatusBlock->Status = n == Length ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
        IoStatusBlock->Information = n;
    }
    return n == Length ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
}

NTSTATUS ZwSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                              FILE_INFORMATION_CLASS FileInformationClass) {
    auto k = static_cast<KernelFile*>(FileHandle);
    if (k == nullptr || FileInformationClass != FileRenameInformation || FileInformation == nullptr ||
        Length < sizeof(FILE_RENAME_INFORMATION))
        return STATUS_INVALID_PARAMETER;
    auto r = static_cast<PFILE_RENAME_INFORMATION>(FileInformation);
    // The name must lie wholly inside the Length bytes the caller supplied.
    if (offsetof(FILE_RENAME_INFORMATION, FileName) + r->FileNameLength > Length) return STATUS_INVALID_PARAMETER;
    std::filesystem::path target = Resolve(Narrow(r->FileName, r->FileNameLength / sizeof(WCHAR)));
    if (target.empty()) return STATUS_OBJECT_PATH_NOT_FOUND;
    // An existing target without ReplaceIfExists returns STATUS_OBJECT_NAME_INVALID.
    if (!r->ReplaceIfExists && std::filesystem::exists(target)) return STATUS_OBJECT_NAME_INVALID;
    // Buffered data is flushed before the rename; the FILE stays open, and later writes still go
    // through it.
    std::fflush(k->f);
    std::error_code ec;
    std::filesystem::rename(k->host, target, ec);
    if (ec) return STATUS_IO_DEVICE_ERROR;
    // Later renames start from the new name.
    k->host = target;
    if (IoStatusBlock) IoStatusBlock->Status = STATUS_SUCCESS;
    return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE Handle) {
    auto k = static_cast<KernelFile*>(Handle);
    if (k == nullptr) return STATUS_INVALID_PARAMETER;
    // Closes the FILE, destroys the object, frees the pool memory; only an fclose failure is
    // reported.
    int rc = k->f ? std::fclose(k->f) : 0;
    k->~KernelFile();
    ExFreePool(k);
    return rc == 0 ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
}
