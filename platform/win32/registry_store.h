// The simulated machine's registry: one store shared by kernel paths
// ("\Registry\MACHINE\...") and user paths ("HKEY_LOCAL_MACHINE\..."), names
// compared without case, persisted to a file so values survive a restart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace regsim {

struct Value {
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

enum class Lookup { Found, NoKey, NoValue };

class Store {
public:
    // The store of this (simulated) machine.
    static Store& Machine();

    // Loads the file (if present); changes are written back to it by Flush,
    // and before another file is attached or the store is detached. An empty
    // path detaches: the store then lives in memory only.
    bool Attach(const std::filesystem::path& file);
    void Flush();
    void Clear();

    // Canonical form of a key path ("\Registry\MACHINE\SOFTWARE\X"); empty
    // when the path names no hive this machine has.
    static std::string Canonical(const std::string& path);

    bool KeyExists(const std::string& key) const;
    bool CreateKey(const std::string& key);
    bool DeleteKey(const std::string& key);  // with its subkeys
    Lookup Query(const std::string& key, const std::string& name, Value* out) const;
    bool Set(const std::string& key, const std::string& name, uint32_t type, const void* data, size_t length);
    bool SetDword(const std::string& key, const std::string& name, uint32_t value);
    std::optional<uint32_t> GetDword(const std::string& key, const std::string& name) const;
    bool DeleteValue(const std::string& key, const std::string& name);
    // Called after every successful Set (key as given, value name, type, data),
    // outside the store's lock; for tests that follow the order of writes.
    using Observer = std::function<void(const std::string& key, const std::string& name, const Value& value)>;
    void SetObserver(Observer observer);
    // Make every later Set fail (a full or locked registry); false restores.
    void SetWritesFail(bool fail);

    // Value names of a key, in the order they were created.
    std::vector<std::string> ValueNames(const std::string& key) const;
    // A key's values (display names), in the order they were created.
    std::vector<std::pair<std::string, Value>> Values(const std::string& key) const;
    // The last path component of each immediate subkey, in the order the
    // subkeys were created (so a device list reads in arrival order).
    std::vector<std::string> SubKeys(const std::string& key) const;

private:
    struct Key {
        std::string display;
        std::vector<std::pair<std::string, Value>> values;  // display name, value
        uint64_t created = 0;  // creation order, also kept across restarts
    };
    Key& InsertLocked(const std::string& canonical);
    static std::string Fold(const std::string& s);
    Key* FindKey(const std::string& canonical);
    const Key* FindKey(const std::string& canonical) const;
    void SaveLocked() const;
    void WriteFileLocked() const;
    bool LoadLocked();

    mutable std::mutex lock_;
    std::map<std::string, Key> keys_;  // by folded canonical path
    std::filesystem::path file_;
    Observer observer_;
    uint64_t nextCreated_ = 0;
    mutable bool dirty_ = false;
    bool writesFail_ = false;
};

}  // namespace regsim
