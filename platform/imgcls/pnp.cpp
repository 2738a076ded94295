/*
 * Keeps the process-wide list of present devices and their configuration-manager registry records,
 * and hands out leases that hold off a device's removal. A device arrives through Add, which,
 * under the one mutex, gives it a handle, an unused enum key and a hardware key, then writes its
 * records after the lock is released. Removal marks the entry as leaving, calls each holder's
 * removal callback with no lock held, waits on the condition variable until every lease is gone,
 * then erases the entry and deletes its records. Each Lease destructor drops its holder and wakes
 * that wait.
 */
#include "platform/imgcls/pnp.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <mutex>

#include "platform/win32/registry_store.h"

namespace pnp {

namespace {

constexpr uint32_t kRegSz = 1;
const char kDynEnum[] = "HKEY_DYN_DATA\\Config Manager\\Enum\\";
const char kMachineEnum[] = "HKEY_LOCAL_MACHINE\\Enum\\";

// One live lease on an entry; id is the same value the Lease keeps, so its destructor can find it
// again.
struct Holder {
    uint64_t id;
    std::function<void()> onRemoval;
};

// leaving is set once removal has begun and is never cleared; after that, AcquireImageDevice gives
// out no new leases on the entry.
struct Entry {
    ImageDevice device;
    bool image = false;
    bool leaving = false;
    std::vector<Holder> holders;
};

struct Devices {
    std::mutex lock;
    std::condition_variable released;
    // A list, so the iterator that DeviceDeparting keeps across its wait stays valid while other
    // entries are added or erased.
    std::list<Entry> entries;  // arrival order
    DeviceHandle nextHandle = 1;
    uint64_t nextLease = 1;
    uint32_t nextEnumKey = 0xC29A3B10;
};

Devices& State() {
    static Devices* d = new Devices;  // outlives the static destructors of harnesses
    return *d;
}

// ASCII case folding, so key and class comparisons ignore case.
std::string Fold(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The member pointer picks the compared field (enumKey or hardwareKey); the caller holds the lock.
bool KeyTaken(const Devices& d, const std::string& folded, std::string ImageDevice::*field) {
    return std::any_of(d.entries.begin(), d.entries.end(),
                       [&](const Entry& e) { return Fold(e.device.*field) == folded; });
}

// A configuration-manager subkey no present device uses (lock held).
std::string NewEnumKey(Devices& d) {
    // Steps by 0x1F3 each try, wrapping in 32 bits: 0xC29A3B10 gives "C29A3B10", then the next try
    // is 0xC29A3D03. A key is skipped if a listed entry uses it or it already exists in the
    // registry.
    for (;;) {
        char name[16];
        std::snprintf(name, sizeof name, "%08X", d.nextEnumKey);
        d.nextEnumKey += 0x1F3;
        if (!KeyTaken(d, Fold(name), &ImageDevice::enumKey) &&
            !regsim::Store::Machine().KeyExists(std::string(kDynEnum) + name))
            return name;
    }
}

void SetString(const std::string& key, const std::string& name, const std::string& value) {
    // The length includes the terminating NUL, which REG_SZ data carries.
    regsim::Store::Machine().Set(key, name, kRegSz, value.c_str(), value.size() + 1);
}

void WriteRecords(const ImageDevice& device, const std::string& className) {
    SetString(kDynEnum + device.enumKey, "HardWareKey", device.hardwareKey);
    SetString(kMachineEnum + device.hardwareKey, "Class", className);
}

void DeleteRecords(const ImageDevice& device) {
    regsim::Store::Machine().DeleteKey(kDynEnum + device.enumKey);
    regsim::Store::Machine().DeleteKey(kMachineEnum + device.hardwareKey);
}

DeviceHandle Add(imgcls::ClassDriver* driver, const std::string& hardwareKeyPrefix, const std::string& hardwareKey,
                 const std::string& className) {
    Devices& d = State();
    ImageDevice device;
    {
        std::lock_guard<std::mutex> g(d.lock);
        // Handles start at 1, so 0 is never issued and can mean none.
        device.handle = d.nextHandle++;
        device.classDriver = driver;
        device.enumKey = NewEnumKey(d);
        device.hardwareKey = hardwareKey;
        if (device.hardwareKey.empty()) {
            // Instances of the same ids on other ports differ in the last digit.
            for (int port = 1; device.hardwareKey.empty(); port++) {
                std::string candidate = hardwareKeyPrefix + std::to_string(port);
                if (!KeyTaken(d, Fold(candidate), &ImageDevice::hardwareKey)) device.hardwareKey = candidate;
            }
        }
        Entry e;
        e.device = device;
        e.image = Fold(className) == "image";
        d.entries.push_back(std::move(e));
    }
    // Written outside the lock. A failed write is not reported, so the device stays listed.
    WriteRecords(device, className);
    return device.handle;
}

}  // namespace

DeviceHandle DeviceArrived(imgcls::ClassDriver* driver, uint16_t vendorId, uint16_t productId) {
    char prefix[64];
    // IDs appear as four uppercase hex digits, so vendor 0x0e2c becomes "VID_0E2C".
    std::snprintf(prefix, sizeof prefix, "USB\\VID_%04X&PID_%04X\\5&2D5F&0&", vendorId, productId);
    return Add(driver, prefix, {}, "Image");
}

void DeviceDeparting(DeviceHandle handle) {
    Devices& d = State();
    std::vector<std::function<void()>> tell;
    {
        std::lock_guard<std::mutex> g(d.lock);
        auto it = std::find_if(d.entries.begin(), d.entries.end(),
                               [&](const Entry& e) { return e.device.handle == handle; });
        // An unknown handle, or a removal already under way, returns at once; a second caller for
        // the same handle does not wait.
        if (it == d.entries.end() || it->leaving) return;
        it->leaving = true;  // no new leases from here on
        for (const Holder& h : it->holders)
            if (h.onRemoval) tell.push_back(h.onRemoval);
    }
    // Called with no lock held, because a callback that destroys its lease runs ~Lease, which
    // takes the lock.
    for (auto& f : tell) f();
    ImageDevice device;
    {
        std::unique_lock<std::mutex> g(d.lock);
        // Found again after the lock was dropped. It is still listed, since only the caller that
        // set leaving erases it.
        auto it = std::find_if(d.entries.begin(), d.entries.end(),
                               [&](const Entry& e) { return e.device.handle == handle; });
        // Woken by each ~Lease; the predicate is rechecked until no holders remain.
        d.released.wait(g, [&] { return it->holders.empty(); });
        device = it->device;
        d.entries.erase(it);
    }
    DeleteRecords(device);
}

DeviceHandle HandleOf(const imgcls::ClassDriver* driver) {
    Devices& d = State();
    std::lock_guard<std::mutex> g(d.lock);
    for (const Entry& e : d.entries)
        if (driver != nullptr && e.device.classDriver == driver) return e.device.handle;
    return 0;
}

std::vector<ImageDevice> ImageDevices() {
    Devices& d = State();
    std::lock_guard<std::mutex> g(d.lock);
    std::vector<ImageDevice> out;
    for (const Entry& e : d.entries)
        if (e.image) out.push_back(e.device);
    return out;
}

std::unique_ptr<Lease> AcquireImageDevice(size_t index, std::function<void()> onRemoval) {
    Devices& d = State();
    std::lock_guard<std::mutex> g(d.lock);
    size_t n = 0;
    for (Entry& e : d.entries) {
        if (!e.image) continue;
        // index counts only image-class entries, foreign ones included; a leaving device at that
        // index yields null rather than the next device.
        if (n++ != index) continue;
        if (e.leaving) return nullptr;
        uint64_t id = d.nextLease++;
        e.holders.push_back({id, std::move(onRemoval)});
        return std::unique_ptr<Lease>(new Lease(e.device, id));
    }
    return nullptr;
}

// The lease does not record its entry, so every entry is searched by id; ids are unique because
// nextLease only grows. The waiter is notified after the lock is released.
Lease::~Lease() {
    Devices& d = State();
    {
        std::lock_guard<std::mutex> g(d.lock);
        for (Entry& e : d.entries)
            std::erase_if(e.holders, [&](const Holder& h) { return h.id == id_; });
    }
    d.released.notify_all();
}

}  // namespace pnp

namespace pnpsim {

pnp::DeviceHandle AddForeignDevice(const std::string& hardwareKey, const std::string& className) {
    return pnp::Add(nullptr, {}, hardwareKey, className);
}

void RemoveForeignDevice(pnp::DeviceHandle handle) { pnp::DeviceDeparting(handle); }

}  // namespace pnpsim
