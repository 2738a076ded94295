/*
 * Keeps a registry in memory as a map from case-folded canonical key path to key, where each key
 * holds its display spelling, a creation number and an ordered list of named values. Every public
 * call first turns the caller's path into kernel-style form with Canonical, then locks and works
 * on the map. Changes only mark the store dirty; WriteFileLocked writes the whole map out on
 * Flush, or when Attach switches to another file, in the same text form that LoadLocked reads
 * back. Set reports each change to an optional observer, and SetWritesFail makes it fail instead.
 */
#include "platform/win32/registry_store.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace regsim {

namespace {

// One root spelling callers may use, and the canonical root it stands for.
struct Hive {
    const char* prefix;  // as written by callers, folded
    const char* canonical;
};

// User-mode roots map onto the kernel's names for the same hives.
const Hive kHives[] = {
    {"\\registry\\machine", "\\Registry\\MACHINE"},
    {"hkey_local_machine", "\\Registry\\MACHINE"},
    {"hklm", "\\Registry\\MACHINE"},
    {"\\registry\\user\\.default", "\\Registry\\USER\\.DEFAULT"},
    {"hkey_current_user", "\\Registry\\USER\\.DEFAULT"},
    {"hkcu", "\\Registry\\USER\\.DEFAULT"},
    {"\\registry\\user", "\\Registry\\USER"},
    {"hkey_users", "\\Registry\\USER"},
    {"\\registry\\dyn_data", "\\Registry\\DYN_DATA"},
    {"hkey_dyn_data", "\\Registry\\DYN_DATA"},
};

// Wraps a value name in quotes, escaping '"' and '\' with a backslash and any byte outside
// printable ASCII as \xNN; LoadLocked undoes exactly these escapes.
std::string Quote(const std::string& s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') { o += '\\'; o += static_cast<char>(c); }
        else if (c < 32 || c >= 127) { char b[8]; std::snprintf(b, sizeof b, "\\x%02x", c); o += b; }
        else o += static_cast<char>(c);
    }
    return o + "\"";
}

}  // namespace

Store& Store::Machine() {
    static Store* s = new Store;  // used from static destructors of harnesses too
    return *s;
}

// Byte-wise lower-casing through std::tolower; it is the one rule for comparing both key paths and
// value names.
std::string Store::Fold(const std::string& s) {
    std::string o = s;
    for (auto& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return o;
}

// "HKLM//Software/" becomes "HKLM\Software", matches the prefix "hklm" and returns
// "\Registry\MACHINE\Software"; a path under no known root returns empty, which every caller
// treats as failure.
std::string Store::Canonical(const std::string& path) {
    // Collapse repeated separators and drop a trailing one.
    std::string p;
    for (char c : path) {
        char d = c == '/' ? '\\' : c;
        if (d == '\\' && !p.empty() && p.back() == '\\') continue;
        p += d;
    }
    while (p.size() > 1 && p.back() == '\\') p.pop_back();
    std::string f = Fold(p);
    // The first match wins, so the .DEFAULT entries come before the broader \Registry\USER ones;
    // requiring a separator after the prefix stops "hklmx" from matching "hklm".
    for (const Hive& h : kHives) {
        size_t n = std::char_traits<char>::length(h.prefix);
        if (f.compare(0, n, h.prefix) == 0 && (f.size() == n || f[n] == '\\'))
            return std::string(h.canonical) + p.substr(n);
    }
    return {};
}

Store::Key* Store::FindKey(const std::string& canonical) {
    auto it = keys_.find(Fold(canonical));
    return it == keys_.end() ? nullptr : &it->second;
}

const Store::Key* Store::FindKey(const std::string& canonical) const {
    auto it = keys_.find(Fold(canonical));
    return it == keys_.end() ? nullptr : &it->second;
}

// Expects lock_ to be held. The first insertion fixes the key's display spelling and creation
// number, and a later insert of the same path in other case returns the existing key unchanged.
Store::Key& Store::InsertLocked(const std::string& canonical) {
    auto [it, inserted] = keys_.try_emplace(Fold(canonical));
    if (inserted) {
        it->second.display = canonical;
        it->second.created = ++nextCreated_;
    }
    return it->second;
}

// Canonical runs before locking because it reads only the hive table.
bool Store::KeyExists(const std::string& key) const {
    std::string c = Canonical(key);
    std::lock_guard<std::mutex> g(lock_);
    return !c.empty() && FindKey(c) != nullptr;
}

bool Store::CreateKey(const std::string& key) {
    std::string c = Canonical(key);
    if (c.empty()) return false;
    std::lock_guard<std::mutex> g(lock_);
    // Parents exist whenever a child does, as in the real registry.
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = c.find('\\', pos + 1);
        std::string part = pos == std::string::npos ? c : c.substr(0, pos);
        if (Canonical(part).empty()) continue;  // above the hives: "\Registry"
        InsertLocked(part);
    }
    SaveLocked();
    return true;
}

bool Store::DeleteKey(const std::string& key) {
    // An empty path stays empty when folded, so an unknown root still fails.
    std::string c = Fold(Canonical(key));
    if (c.empty()) return false;
    std::lock_guard<std::mutex> g(lock_);
    bool any = false;
    for (auto it = keys_.begin(); it != keys_.end();) {
        // Comparing against the path plus a separator removes the key's whole subtree while
        // sparing a sibling such as "...\Software" when deleting "...\Soft".
        if (it->first == c || it->first.compare(0, c.size() + 1, c + "\\") == 0) {
            it = keys_.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    if (any) SaveLocked();
    return any;
}

// NoKey means the path is unknown or has no valid root, and NoValue means the key exists without
// that name; names match without case, and out is written only when found.
Lookup Store::Query(const std::string& key, const std::string& name, Value* out) const {
    std::string c = Canonical(key);
    std::lock_guard<std::mutex> g(lock_);
    const Key* k = c.empty() ? nullptr : FindKey(c);
    if (k == nullptr) return Lookup::NoKey;
    std::string f = Fold(name);
    for (auto& [n, v] : k->values)
        if (Fold(n) == f) {
            if (out) *out = v;
            return Lookup::Found;
        }
    return Lookup::NoValue;
}

bool Store::Set(const std::string& key, const std::string& name, uint32_t type, const void* data, size_t length) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (writesFail_) return false;
    }
    // CreateKey takes and releases the lock itself, so the key and its parents exist before the
    // value is written under a second lock.
    if (!CreateKey(key)) return false;
    std::string c = Canonical(key);
    Value v{type, std::vector<uint8_t>(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length)};
    Observer observer;
    {
    std::lock_guard<std::mutex> g(lock_);
    Key* k = FindKey(c);
    std::string f = Fold(name);
    bool replaced = false;
    // An existing value of the same name in any case is replaced in place and keeps its original
    // spelling and position; a new name is appended, so values list in the order they were first
    // set.
    for (auto& [n, old] : k->values)
        if (Fold(n) == f) {
            old = v;
            replaced = true;
            break;
        }
    if (!replaced) k->values.emplace_back(name, v);
    SaveLocked();
    observer = observer_;
    }
    // The observer runs after the lock is released, so it can call back into the store without
    // deadlocking on the non-recursive mutex; it receives the key as the caller spelled it.
    if (observer) observer(key, name, v);
    return true;
}

void Store::SetObserver(Observer observer) {
    std::lock_guard<std::mutex> g(lock_);
    observer_ = std::move(observer);
}

void Store::SetWritesFail(bool fail) {
    std::lock_guard<std::mutex> g(lock_);
    writesFail_ = fail;
}

bool Store::SetDword(const std::string& key, const std::string& name, uint32_t value) {
    // Stored little-endian as type 4, so 0x12345678 becomes the bytes 78 56 34 12.
    uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                    static_cast<uint8_t>(value >> 24)};
    return Set(key, name, 4 /* REG_DWORD */, b, 4);
}

std::optional<uint32_t> Store::GetDword(const std::string& key, const std::string& name) const {
    Value v;
    // Any value of at least four bytes is read whatever its type, and only its first four bytes
    // count.
    if (Query(key, name, &v) != Lookup::Found || v.data.size() < 4) return std::nullopt;
    return static_cast<uint32_t>(v.data[0] | v.data[1] << 8 | v.data[2] << 16 | static_cast<uint32_t>(v.data[3]) << 24);
}

bool Store::DeleteValue(const std::string& key, const std::string& name) {
    std::string c = Canonical(key);
    std::lock_guard<std::mutex> g(lock_);
    Key* k = c.empty() ? nullptr : FindKey(c);
    if (k == nullptr) return false;
    std::string f = Fold(name);
    for (auto it = k->values.begin(); it != k->values.end(); ++it)
        if (Fold(it->first) == f) {
            // Returning right after the erase keeps the loop from touching the invalidated
            // iterator.
            k->values.erase(it);
            SaveLocked();
            return true;
        }
    return false;
}

std::vector<std::string> Store::ValueNames(const std::string& key) const {
    std::string c = Canonical(key);
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::string> names;
    if (const Key* k = c.empty() ? nullptr : FindKey(c))
        for (auto& [n, v] : k->values) names.push_back(n);
    return names;
}

std::vector<std::pair<std::string, Value>> Store::Values(const std::string& key) const {
    std::string c = Canonical(key);
    std::lock_guard<std::mutex> g(lock_);
    const Key* k = c.empty() ? nullptr : FindKey(c);
    // Returned as a copy, so callers hold nothing inside the map once the lock is released.
    return k ? k->values : std::vector<std::pair<std::string, Value>>{};
}

std::vector<std::string> Store::SubKeys(const std::string& key) const {
    const std::string prefix = Fold(Canonical(key)) + "\\";
    // An unknown root folds to an empty path, leaving a prefix of just "\" and therefore no
    // subkeys.
    if (prefix.size() == 1) return {};
    std::lock_guard<std::mutex> g(lock_);
    std::vector<const Key*> children;
    // Keys sort by path, so the subtree is one run of the map.
    for (auto it = keys_.lower_bound(prefix); it != keys_.end() && it->first.starts_with(prefix); ++it)
        if (it->first.find('\\', prefix.size()) == std::string::npos) children.push_back(&it->second);
    // Sorted by creation number, so subkeys list in the order they were created rather than
    // alphabetically.
    std::sort(children.begin(), children.end(), [](const Key* a, const Key* b) { return a->created < b->created; });
    std::vector<std::string> names;
    // The name returned is the last component of the key's display spelling.
    for (const Key* k : children) names.push_back(k->display.substr(k->display.find_last_of('\\') + 1));
    return names;
}

void Store::Clear() {
    std::lock_guard<std::mutex> g(lock_);
    keys_.clear();
    // Marks the store dirty so the emptied store also reaches the file on the next write.
    SaveLocked();
}

bool Store::Attach(const std::filesystem::path& file) {
    std::lock_guard<std::mutex> g(lock_);
    // Pending changes are written to the previous file before the map is replaced; an empty path
    // keeps the store in memory only.
    WriteFileLocked();
    keys_.clear();
    dirty_ = false;
    file_ = file;
    if (file_.empty()) return true;
    return LoadLocked();
}

// File form: "[key]" lines, then one value a line: "name"=dword:XXXXXXXX or
// "name"=hex(T):bb,bb,...
// Changes are only marked here: rewriting the file on every value would make
// each driver start cost a dozen file replacements.
void Store::SaveLocked() const { dirty_ = true; }

void Store::Flush() {
    std::lock_guard<std::mutex> g(lock_);
    WriteFileLocked();
}

void Store::WriteFileLocked() const {
    if (file_.empty() || !dirty_) return;
    dirty_ = false;
    std::ostringstream o;
    // LoadLocked skips this header line when reading.
    o << "TQ4800 machine registry 1\n";
    // In creation order, so that a restart keeps the order subkeys enumerate in.
    std::vector<const Key*> ordered;
    for (auto& [folded, k] : keys_) ordered.push_back(&k);
    std::sort(ordered.begin(), ordered.end(), [](const Key* a, const Key* b) { return a->created < b->created; });
    for (const Key* key : ordered) {
        const Key& k = *key;
        o << "\n[" << k.display << "]\n";
        for (auto& [n, v] : k.values) {
            o << Quote(n) << "=";
            // A type-4 value of exactly four bytes is written as dword: with eight hex digits, and
            // anything else as hex(type): bytes, so a type-4 value of another length still reads
            // back intact.
            if (v.type == 4 && v.data.size() == 4) {
                char b[16];
                std::snprintf(b, sizeof b, "dword:%08x", v.data[0] | v.data[1] << 8 | v.data[2] << 16 |
                                                            static_cast<unsigned>(v.data[3]) << 24);
                o << b;
            } else {
                o << "hex(" << v.type << "):";
                for (size_t i = 0; i < v.data.size(); i++) {
                    char b[4];
                    std::snprintf(b, sizeof b, "%02x", v.data[i]);
                    o << (i ? "," : "") << b;
                }
            }
            o << "\n";
        }
    }
    // Writing a temporary file and renaming it over the real one means a failed write leaves the
    // previous file in place.
    std::filesystem::path tmp = file_;
    tmp += ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << o.str();
        if (!f) return;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, file_, ec);
}

bool Store::LoadLocked() {
    std::ifstream f(file_, std::ios::binary);
    // A missing file means a new machine: the store stays empty and loading succeeds.
    if (!f) return true;  // a new machine
    std::string line;
    Key* cur = nullptr;
    bool ok = true;
    while (std::getline(f, line)) {
        if (line.empty() || line.rfind("TQ4800", 0) == 0) continue;
        if (line[0] == '[') {
            size_t e = line.rfind(']');
            // Key lines go through Canonical; an unknown root marks the load as failed, and its
            // values are dropped until the next valid key line.
            std::string c = Canonical(line.substr(1, e == std::string::npos ? std::string::npos : e - 1));
            if (c.empty()) { cur = nullptr; ok = false; continue; }
            cur = &InsertLocked(c);
            continue;
        }
        // A value line must start with a quote and must follow a valid key line.
        if (line[0] != '"' || cur == nullptr) { ok = false; continue; }
        std::string name;
        size_t i = 1;
        // Reverses Quote: \xNN gives that byte, a backslash before any other character gives that
        // character, and the name ends at the first unescaped quote.
        for (; i < line.size() && line[i] != '"'; i++) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                if (line[i + 1] == 'x' && i + 3 < line.size()) {
                    name += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
                    i += 3;
                } else {
                    name += line[++i];
                }
            } else {
                name += line[i];
            }
        }
        if (i + 1 >= line.size() || line[i + 1] != '=') { ok = false; continue; }
        std::string rest = line.substr(i + 2);
        Value v;
        try {
            if (rest.rfind("dword:", 0) == 0) {
                // dword: text becomes four little-endian bytes, as SetDword stores them.
                uint32_t d = static_cast<uint32_t>(std::stoul(rest.substr(6), nullptr, 16));
                v.type = 4;
                v.data = {static_cast<uint8_t>(d), static_cast<uint8_t>(d >> 8), static_cast<uint8_t>(d >> 16),
                          static_cast<uint8_t>(d >> 24)};
            } else if (rest.rfind("hex(", 0) == 0) {
                size_t close = rest.find("):");
                if (close == std::string::npos) { ok = false; continue; }
                v.type = static_cast<uint32_t>(std::stoul(rest.substr(4, close - 4)));
                std::string bytes = rest.substr(close + 2);
                // Bytes are read two hex digits at a time, stepping three characters to pass each
                // comma.
                for (size_t p = 0; p + 1 < bytes.size() + 1 && p < bytes.size(); p += 3)
                    v.data.push_back(static_cast<uint8_t>(std::stoul(bytes.substr(p, 2), nullptr, 16)));
            } else {
                ok = false;
                continue;
            }
        } catch (...) {
            ok = false;
            continue;
        }
        cur->values.emplace_back(name, v);
    }
    // False if any line was malformed, while every well-formed line before and after it stays
    // loaded.
    return ok;
}

}  // namespace regsim
