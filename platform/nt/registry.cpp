// Kernel registry routines over the machine's registry store.
#include <cstring>
#include <string>

#include "platform/nt/ntddk.h"
#include "platform/win32/registry_store.h"

namespace {

// Each UTF-16 unit is encoded on its own as one to three UTF-8 bytes, and a null pointer yields an
// empty string. For example, U+00E9 takes the two-byte branch: 0xC0 | (0xE9 >> 6) gives 0xC3, and
// 0x80 | (0xE9 & 0x3F) gives 0xA9.
std::string Narrow(PCWSTR s) {
    std::string o;
    if (s == nullptr) return o;
    for (; *s; s++) {
        char32_t c = *s;
        if (c < 0x80) {
            o += static_cast<char>(c);
        } else if (c < 0x800) {
            o += static_cast<char>(0xC0 | (c >> 6));
            o += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            o += static_cast<char>(0xE0 | (c >> 12));
            o += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            o += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return o;
}

void CheckPassive() {
    // Both registry entry points start here, so any call above PASSIVE_LEVEL halts through
    // KeBugCheckEx instead of reaching the store.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) KeBugCheckEx(0x0000000A, 0, KeGetCurrentIrql(), 4, 0);
}

// Direct-mode store into the caller's EntryContext.
NTSTATUS StoreDirect(PRTL_QUERY_REGISTRY_TABLE e, ULONG type, const void* data, ULONG length) {
    // A DWORD, or binary data of four bytes or fewer, is copied into a zeroed ULONG before it is
    // stored. On a little-endian host, binary bytes {0x01, 0x02} therefore arrive as 0x00000201.
    if (type == REG_DWORD || (type == REG_BINARY && length <= sizeof(ULONG))) {
        ULONG v = 0;
        std::memcpy(&v, data, length < sizeof v ? length : sizeof v);
        std::memcpy(e->EntryContext, &v, sizeof v);
        return STATUS_SUCCESS;
    }
    if (type == REG_SZ) {
        auto* us = static_cast<PUNICODE_STRING>(e->EntryContext);
        size_t n = length / sizeof(WCHAR);
        // Here length counts bytes including any terminator, and the whole of it must fit in
        // MaximumLength. Trailing nulls are then dropped from Length, so the 6 bytes of "ab\0"
        // give n = 3, trimmed to 2, and Length 4.
        if (us->Buffer == nullptr || us->MaximumLength < length) return STATUS_BUFFER_TOO_SMALL;
        std::memcpy(us->Buffer, data, n * sizeof(WCHAR));
        while (n > 0 && us->Buffer[n - 1] == 0) n--;
        us->Length = static_cast<USHORT>(n * sizeof(WCHAR));
        return STATUS_SUCCESS;
    }
    // Other types: a negative leading LONG gives the buffer size.
    LONG room;
    std::memcpy(&room, e->EntryContext, sizeof room);
    // A leading LONG of -16 accepts values of up to 16 bytes. A value of zero or any positive
    // value always fails.
    if (room >= 0 || static_cast<ULONG>(-room) < length) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(e->EntryContext, data, length);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE table, PVOID context,
                                PVOID) {
    CheckPassive();
    // Only absolute paths are accepted; the optional bit is masked off before the comparison and
    // has no other effect here.
    if ((relativeTo & ~RTL_REGISTRY_OPTIONAL) != RTL_REGISTRY_ABSOLUTE) return STATUS_INVALID_PARAMETER;
    regsim::Store& store = regsim::Store::Machine();
    std::string key = Narrow(path);
    if (regsim::Store::Canonical(key).empty()) return STATUS_OBJECT_NAME_INVALID;
    if (!store.KeyExists(key)) return STATUS_OBJECT_NAME_NOT_FOUND;
    // The table ends at the first entry whose QueryRoutine and Name are both null.
    for (PRTL_QUERY_REGISTRY_TABLE e = table; e->QueryRoutine != nullptr || e->Name != nullptr; e++) {
        if (e->Flags & (RTL_QUERY_REGISTRY_SUBKEY | RTL_QUERY_REGISTRY_TOPKEY)) return STATUS_NOT_SUPPORTED;
        regsim::Value v;
        regsim::Lookup found = store.Query(key, Narrow(e->Name), &v);
        // The data pointer points into v, which lives only for this iteration, so it must be used
        // before the loop moves on.
        const void* data = v.data.data();
        ULONG type = v.type;
        ULONG length = static_cast<ULONG>(v.data.size());
        ULONG defaultType = e->DefaultType;
        if (e->Flags & RTL_QUERY_REGISTRY_TYPECHECK) {
            // With TYPECHECK set, DefaultType carries the expected type above the shift and the
            // real default type below it.
            defaultType &= (1u << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) - 1;
            ULONG expected = e->DefaultType >> RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
            // A type mismatch fails only for a value that exists; a missing value still falls
            // through to the default below.
            if (found == regsim::Lookup::Found && type != expected) return STATUS_OBJECT_TYPE_MISMATCH;
        }
        if (found != regsim::Lookup::Found) {
            if (e->Flags & RTL_QUERY_REGISTRY_REQUIRED) return STATUS_OBJECT_NAME_NOT_FOUND;
            // A missing value whose default is REG_NONE skips the entry without calling anything.
            if (defaultType == REG_NONE) continue;
            type = defaultType;
            data = e->DefaultData;
            length = e->DefaultLength;
            // A zero-length DWORD default is treated as a full four-byte ULONG.
            if (length == 0 && type == REG_DWORD) length = sizeof(ULONG);
        }
        NTSTATUS st;
        if (e->Flags & RTL_QUERY_REGISTRY_DIRECT) {
            st = StoreDirect(e, type, data, length);
        } else {
            std::u16string name;
            for (PCWSTR n = e->Name; n && *n; n++) name += *n;
            // The name is copied into a null-terminated u16string for the routine. The data is
            // cast to non-const only because the routine's signature takes a plain pointer.
            st = e->QueryRoutine(name.data(), type, const_cast<void*>(data), length, context, e->EntryContext);
        }
        // The first failing entry ends the query, and entries already handled keep their effects.
        if (!NT_SUCCESS(st)) return st;
    }
    return STATUS_SUCCESS;
}

NTSTATUS RtlWriteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName, ULONG valueType, PVOID valueData,
                               ULONG valueLength) {
    CheckPassive();
    if ((relativeTo & ~RTL_REGISTRY_OPTIONAL) != RTL_REGISTRY_ABSOLUTE) return STATUS_INVALID_PARAMETER;
    std::string key = Narrow(path);
    if (regsim::Store::Canonical(key).empty()) return STATUS_OBJECT_NAME_INVALID;
    // Writing creates a missing key: a first snapshot read relies on it.
    if (!regsim::Store::Machine().Set(key, Narrow(valueName), valueType, valueData, valueLength))
        return STATUS_INSUFFICIENT_RESOURCES;
    return STATUS_SUCCESS;
}
