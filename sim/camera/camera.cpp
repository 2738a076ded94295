/*
 * Simulates a USB camera for tests. Each control request, whether from the wire or from the helper
 * entry points, goes through Submit: injected failures are checked first, then Dispatch sends it
 * to the standard-request handlers or to vendor access on the register banks and EEPROM, and every
 * request is logged with its data. Vendor writes pass through HostWrite, which handles the
 * snap-button bits and then triggers side effects in AfterWriteLocked (analog gain, the I2C
 * decoder). Reads of the statistics bank come from the scene model unless a value is pinned. Most
 * public methods take mu_ and call the *Locked helpers, which expect it held; the isochronous path
 * uses only the atomic source pointer.
 */
#include "sim/camera/camera.h"

#include <algorithm>
#include <utility>

namespace tqsim {

namespace {

using usbsim::kUsbdNoBandwidth;
using usbsim::kUsbdStall;
using usbsim::kUsbdSuccess;
using usbsim::SetupPacket;

// Standard request codes.
constexpr uint8_t kGetStatus = 0;
constexpr uint8_t kClearFeature = 1;
constexpr uint8_t kSetAddress = 5;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kGetConfiguration = 8;
constexpr uint8_t kSetConfiguration = 9;
constexpr uint8_t kGetInterface = 10;
constexpr uint8_t kSetInterface = 11;

// Whole bmRequestType values for vendor requests to the device: 0x40 is host-to-device and 0xC0
// device-to-host; other recipients are not accepted.
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kVendorIn = 0xC0;

// COMPRESS register 1 bits the chip treats specially.
constexpr uint16_t kSnapPressed = 0x02;
// A write-only strobe in register 1: HostWrite acts on it and never stores it.
constexpr uint16_t kSnapAcknowledge = 0x08;
// Base USB register 2 bit that acknowledges the button.
constexpr uint16_t kBaseSnapAcknowledge = 0x40;

// Copies at most wLength bytes of the answer, so an 18-byte descriptor asked for with wLength 8
// returns 8. A null buffer stalls only when bytes would be copied; with n zero it succeeds with
// *actual 0. actual must not be null.
uint32_t Reply(const std::vector<uint8_t>& bytes, const SetupPacket& setup, uint8_t* data,
               uint32_t* actual) {
    const uint32_t n = std::min<uint32_t>(setup.wLength, static_cast<uint32_t>(bytes.size()));
    if (n > 0 && data == nullptr) return kUsbdStall;
    std::copy_n(bytes.begin(), n, data);
    *actual = n;
    return kUsbdSuccess;
}

}  // namespace

// Builds one zero-filled Bank per layout of the variant, each sized by its layout's Count().
Camera::Camera(Variant variant, EepromKind eeprom)
    : variant_(variant),
      deviceDescriptor_(DeviceDescriptor(variant)),
      configDescriptor_(ConfigurationDescriptor()),
      eeprom_(MakeEeprom(variant, eeprom)) {
    for (const BankLayout& layout : Banks(variant)) {
        Bank b;
        b.layout = &layout;
        b.values.assign(layout.Count(), 0);
        banks_.push_back(std::move(b));
    }
    // Power-on state of the status registers: identity words, and on the PZ140
    // chip the board code 2 that selects the second compression mode.
    const uint8_t usb = variant == Variant::PZ140 ? pz140::kUsb : base::kUsb;
    // Registers 3 and 4 of the USB bank hold the vendor and product identity words at power-on.
    FindBankLocked(usb)->values[3] = kVendorId;
    FindBankLocked(usb)->values[4] = tqsim::ProductId(variant);
    if (variant == Variant::PZ140) FindBankLocked(usb)->values[8] = 0x0002;
}

// ---------------------------------------------------------------------------
// DeviceModel entry points

uint32_t Camera::Control(const SetupPacket& setup, uint8_t* data, uint32_t* actual) {
    // The lock spans the whole Submit, so failure injection, dispatch and logging happen as one
    // step. A null actual is replaced by a local because Submit always writes it.
    std::lock_guard<std::mutex> lock(mu_);
    uint32_t ignored = 0;
    return Submit(setup, data, actual != nullptr ? actual : &ignored);
}

// Builds a standard SET_CONFIGURATION packet to the device, so this call meets the same failure
// injection and log as a request from the wire.
uint32_t Camera::SetConfiguration(uint8_t value) {
    std::lock_guard<std::mutex> lock(mu_);
    uint32_t actual = 0;
    return Submit(SetupPacket{0x00, kSetConfiguration, value, 0, 0}, nullptr, &actual);
}

// Recipient is the interface (0x01): wValue carries the alternate setting, wIndex the interface
// number.
uint32_t Camera::SetInterface(uint8_t interfaceNumber, uint8_t alternateSetting) {
    std::lock_guard<std::mutex> lock(mu_);
    uint32_t actual = 0;
    return Submit(SetupPacket{0x01, kSetInterface, alternateSetting, interfaceNumber, 0}, nullptr, &actual);
}

// With no source set, the read returns zero bytes with a success status. Only the atomic pointer
// is read, without mu_, so isochronous traffic never waits on control requests.
uint32_t Camera::IsoIn(uint8_t endpointAddress, uint8_t* buffer, uint32_t maxLength, uint32_t* status) {
    IsoSource* source = isoSource_.load();
    if (source == nullptr) {
        *status = usbsim::kUsbdSuccess;
        return 0;
    }
    return source->IsoIn(endpointAddress, buffer, maxLength, status);
}

void Camera::StartOfFrame(uint64_t frameNumber) {
    if (IsoSource* source = isoSource_.load()) source->StartOfFrame(frameNumber);
}

void Camera::SetIsoSource(IsoSource* source) { isoSource_.store(source); }

// Recipient is the endpoint (0x02) and wValue 0 selects the ENDPOINT_HALT feature.
uint32_t Camera::ResetPipe(uint8_t endpointAddress) {
    std::lock_guard<std::mutex> lock(mu_);
    uint32_t actual = 0;
    // CLEAR_FEATURE(ENDPOINT_HALT) is what a pipe reset puts on the wire.
    return Submit(SetupPacket{0x02, kClearFeature, 0, endpointAddress, 0}, nullptr, &actual);
}

// A failed request skips Dispatch, so it changes no device state, but it is still logged with its
// status.
uint32_t Camera::Submit(const SetupPacket& setup, uint8_t* data, uint32_t* actual) {
    *actual = 0;
    uint32_t status = kUsbdSuccess;
    bool failed = false;
    // The countdown drops on every request: after FailNthControl(3, s) the third request fails
    // with s, and since the count then stays 0 it fires only once.
    if (nthCountdown_ > 0 && --nthCountdown_ == 0) {
        status = nthStatus_;
        failed = true;
    }
    // The nth-request failure takes precedence, then the first matching predicate in the order
    // they were added.
    for (const Failure& f : failures_) {
        if (failed) break;
        if (f.predicate(setup)) {
            status = f.status;
            failed = true;
        }
    }
    if (!failed) status = Dispatch(setup, data, actual);

    ControlRecord rec{setup, {}, status};
    // Bit 7 of bmRequestType is the direction. IN requests log only the bytes returned (none on
    // failure), OUT requests log wLength bytes from the host buffer.
    const bool in = (setup.bmRequestType & 0x80) != 0;
    if (data != nullptr) {
        const uint32_t n = in ? *actual : setup.wLength;
        rec.data.assign(data, data + n);
    }
    log_.push_back(std::move(rec));
    return status;
}

uint32_t Camera::Dispatch(const SetupPacket& setup, uint8_t* data, uint32_t* actual) {
    // Bits 5-6 select the type: 0x00 standard, 0x40 vendor; class (0x20) and reserved (0x60)
    // stall.
    switch (setup.bmRequestType & 0x60) {
    case 0x00: return Standard(setup, data, actual);
    case 0x40:
        if (setup.bmRequestType == kVendorOut) return VendorWrite(setup);
        if (setup.bmRequestType == kVendorIn) return VendorRead(setup, data, actual);
        return kUsbdStall;
    default: return kUsbdStall;  // no class requests
    }
}

// ---------------------------------------------------------------------------
// Standard requests

uint32_t Camera::Standard(const SetupPacket& setup, uint8_t* data, uint32_t* actual) {
    // Joins request type and code into one key, e.g. GET_DESCRIPTOR to the device is 0x80, 6
    // giving 0x8006; any direction or recipient not listed falls to the stall.
    const uint16_t key = static_cast<uint16_t>(setup.bmRequestType << 8 | setup.bRequest);
    switch (key) {
    case 0x8000 | kGetDescriptor: {
        // The high byte of wValue is the descriptor type (1 device, 2 configuration, 3 string),
        // the low byte its index; a string index with an empty descriptor stalls.
        const uint8_t type = static_cast<uint8_t>(setup.wValue >> 8);
        const uint8_t index = static_cast<uint8_t>(setup.wValue);
        if (type == 1 && index == 0) return Reply(deviceDescriptor_, setup, data, actual);
        if (type == 2 && index == 0) return Reply(configDescriptor_, setup, data, actual);
        if (type == 3) {
            const std::vector<uint8_t> s = StringDescriptor(index);
            if (!s.empty()) return Reply(s, setup, data, actual);
        }
        return kUsbdStall;
    }
    // Device, interface and endpoint status all answer two zero bytes.
    case 0x8000 | kGetStatus:   // device: bus powered, no remote wake-up
    case 0x8100 | kGetStatus:
    case 0x8200 | kGetStatus:
        return Reply({0, 0}, setup, data, actual);
    case 0x8000 | kGetConfiguration:
        return Reply({configuration_}, setup, data, actual);
    case 0x8100 | kGetInterface:
        // Stalls while unconfigured or for any interface other than 0.
        if (configuration_ == 0 || setup.wIndex != 0) return kUsbdStall;
        return Reply({alternate_}, setup, data, actual);
    // Accepted without keeping any address.
    case 0x0000 | kSetAddress:
        return kUsbdSuccess;
    case 0x0000 | kSetConfiguration:
        return DoSetConfiguration(static_cast<uint8_t>(setup.wValue));
    case 0x0100 | kSetInterface:
        return DoSetInterface(setup.wIndex, setup.wValue);
    case 0x0200 | kClearFeature:
        if (setup.wValue != 0) return kUsbdStall;  // only ENDPOINT_HALT
        return DoResetPipe(setup.wIndex);
    default:
        return kUsbdStall;
    }
}

// 0 deconfigures; any value other than kConfigurationValue stalls. Either accepted value resets
// the alternate setting to 0.
uint32_t Camera::DoSetConfiguration(uint8_t value) {
    if (value != 0 && value != kConfigurationValue) return kUsbdStall;
    configuration_ = value;
    alternate_ = 0;
    return kUsbdSuccess;
}

uint32_t Camera::DoSetInterface(uint16_t interfaceNumber, uint16_t alt) {
    if (configuration_ == 0 || interfaceNumber != 0 || alt >= kAlternateSettings) return kUsbdStall;
    // A refused setting answers no-bandwidth instead of a stall and keeps the current alternate;
    // the range check above keeps the refused_ index in bounds.
    if (refused_[alt]) return kUsbdNoBandwidth;
    alternate_ = static_cast<uint8_t>(alt);
    return kUsbdSuccess;
}

uint32_t Camera::DoResetPipe(uint16_t endpoint) {
    if (configuration_ == 0) return kUsbdStall;
    // Endpoint 0 and the two known endpoints are accepted; nothing in the model is reset.
    if (endpoint != kVideoEndpoint && endpoint != kInterruptEndpoint && endpoint != 0) return kUsbdStall;
    return kUsbdSuccess;
}

// ---------------------------------------------------------------------------
// Vendor requests: register banks and the EEPROM port

uint32_t Camera::VendorWrite(const SetupPacket& setup) {
    // Writes to the EEPROM bank code succeed but change nothing.
    if (setup.bRequest == EepromBank(variant_)) return kUsbdSuccess;  // not programmable
    Bank* bank = FindBankLocked(setup.bRequest);
    if (bank == nullptr || setup.wIndex >= bank->layout->Count()) return kUsbdStall;
    HostWrite(*bank, setup.wIndex, setup.wValue);
    return kUsbdSuccess;
}

uint32_t Camera::VendorRead(const SetupPacket& setup, uint8_t* data, uint32_t* actual) {
    uint16_t value = 0;
    if (setup.bRequest == EepromBank(variant_)) {
        // wValue must be 1; word wIndex is read as 16 bits from byte offset 2 * wIndex of the
        // image.
        if (setup.wValue != 1 || setup.wIndex >= kEepromWords) return kUsbdStall;
        value = Load16(eeprom_, 2u * setup.wIndex);
    } else if (variant_ == Variant::PZ140 && setup.bRequest == pz140::kCompress) {
        // The compress read addresses are a separate space from the bank's registers. Reading
        // address 7 clears the button latch after the value is formed, so the host sees the press
        // exactly once.
        if (setup.wIndex >= kCompressReadAddresses) return kUsbdStall;
        value = CompressReadLocked(setup.wIndex);
        if (setup.wIndex == 7) FindBankLocked(pz140::kCompress)->values[1] &= ~kSnapPressed;
    } else {
        const Bank* bank = FindBankLocked(setup.bRequest);
        if (bank == nullptr || setup.wIndex >= bank->layout->Count()) return kUsbdStall;
        // On PZ140 the I2C status register is computed, and each read consumes one busy count.
        if (variant_ == Variant::PZ140 && setup.bRequest == pz140::kI2c && setup.wIndex == 3) {
            value = I2cStatusLocked();
        } else if (!MeasuredLocked(*bank, setup.wIndex, &value)) {
            value = HostRead(*bank, setup.wIndex);
        }
    }
    // Sent as two little-endian bytes; Reply cuts the answer to wLength.
    return Reply({static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}, setup, data, actual);
}

void Camera::HostWrite(Bank& bank, uint16_t reg, uint16_t value) {
    // Writes to registers that are not writable are dropped, yet the request still succeeds.
    // Narrow banks keep only the low byte.
    const Access access = bank.layout->regs[reg].access;
    if (access != Access::ReadWrite && access != Access::WriteOnly) return;
    if (!bank.layout->wide) value &= 0xFF;

    if (variant_ == Variant::PZ140 && bank.layout->code == pz140::kCompress && reg == 1) {
        // Bit 1 is the button latch, not host data; bit 3 is a strobe that
        // triggers a still, releases the latch and is not kept.
        uint16_t v = static_cast<uint16_t>((value & ~(kSnapPressed | kSnapAcknowledge)) |
                                           (bank.values[1] & kSnapPressed));
        if (value & kSnapAcknowledge) {
            v = static_cast<uint16_t>(v & ~kSnapPressed);
            ++stillTriggers_;
        }
        bank.values[1] = v;
        return;
    }
    // On the base chip the acknowledge bit is stored like any other bit, and the normal side
    // effects still run.
    if (variant_ == Variant::Base && bank.layout->code == base::kUsb && reg == 2 &&
        (value & kBaseSnapAcknowledge)) {
        baseSnapLatched_ = false;
        ++stillTriggers_;
    }
    bank.values[reg] = value;
    AfterWriteLocked(bank, reg, value);
}

uint16_t Camera::HostRead(const Bank& bank, uint16_t reg) const {
    const Access access = bank.layout->regs[reg].access;
    // Absent and write-only registers read as 0.
    if (access == Access::Absent || access == Access::WriteOnly) return 0;
    return bank.values[reg];
}

// Maps read addresses to register bits, truncated to 8 bits. Address 0: reg 0 bits 0-4 plus reg 1
// bit 4 moved to bit 5, so r0 = 0x1F and r1 = 0x10 give 0x3F. Address 7: reg 1 bits 0-2 plus bit 5
// moved to bit 4, so 0x23 gives 0x13. Addresses 9-13 read registers 8-12.
uint8_t Camera::CompressReadLocked(uint16_t address) const {
    const Bank* b = FindBankLocked(pz140::kCompress);
    if (b == nullptr) return 0;
    const auto r = [&](int n) { return static_cast<unsigned>(b->values[static_cast<size_t>(n)]); };
    switch (address) {
    case 0: return static_cast<uint8_t>((r(0) & 0x1F) | ((r(1) & 0x10) << 1));
    case 1: return static_cast<uint8_t>(r(6));
    case 2: return static_cast<uint8_t>(r(7));
    case 4: return static_cast<uint8_t>(r(4));
    case 6: return static_cast<uint8_t>(r(5));
    case 7: return static_cast<uint8_t>((r(1) & 0x07) | ((r(1) & 0x20) >> 1));
    case 9: case 10: case 11: case 12: case 13:
        return static_cast<uint8_t>(r(address - 1));
    default: return 0;  // addresses 3, 5 and 8 are not connected
    }
}

// Linear search by bank code; null when the variant has no bank with that code.
Camera::Bank* Camera::FindBankLocked(uint8_t code) {
    for (Bank& b : banks_) {
        if (b.layout->code == code) return &b;
    }
    return nullptr;
}

const Camera::Bank* Camera::FindBankLocked(uint8_t code) const {
    for (const Bank& b : banks_) {
        if (b.layout->code == code) return &b;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Test interface

uint8_t Camera::Configuration() const {
    std::lock_guard<std::mutex> lock(mu_);
    return configuration_;
}

uint8_t Camera::AlternateSetting() const {
    std::lock_guard<std::mutex> lock(mu_);
    return alternate_;
}

void Camera::RefuseAlternateSetting(uint8_t alt, bool refuse) {
    std::lock_guard<std::mutex> lock(mu_);
    // Out-of-range settings are ignored.
    if (alt < kAlternateSettings) refused_[alt] = refuse;
}

bool Camera::StreamEnabled() const {
    std::lock_guard<std::mutex> lock(mu_);
    if (variant_ == Variant::PZ140) return (FindBankLocked(pz140::kUsb)->values[0] & 0x01) != 0;
    return (FindBankLocked(base::kUsb)->values[1] & 0x02) != 0;
}

void Camera::PressSnapButton() {
    std::lock_guard<std::mutex> lock(mu_);
    // Repeats the StreamEnabled test inline because that method takes mu_, which is already held
    // and is not recursive.
    const bool streaming = variant_ == Variant::PZ140 ? (FindBankLocked(pz140::kUsb)->values[0] & 0x01) != 0
                                                      : (FindBankLocked(base::kUsb)->values[1] & 0x02) != 0;
    // While streaming, the press counts as a still at once and no latch is set.
    if (streaming) {
        // While it streams the camera answers the button itself with a still.
        ++stillTriggers_;
    } else if (variant_ == Variant::PZ140) {
        FindBankLocked(pz140::kCompress)->values[1] |= kSnapPressed;
    } else {
        baseSnapLatched_ = true;
    }
}

bool Camera::SnapButtonLatched() const {
    std::lock_guard<std::mutex> lock(mu_);
    if (variant_ == Variant::PZ140) return (FindBankLocked(pz140::kCompress)->values[1] & kSnapPressed) != 0;
    return baseSnapLatched_;
}

uint32_t Camera::StillTriggers() const {
    std::lock_guard<std::mutex> lock(mu_);
    return stillTriggers_;
}

// Predicates are tried in the order added, and only the first match is used.
void Camera::FailControl(FailPredicate predicate, uint32_t status) {
    std::lock_guard<std::mutex> lock(mu_);
    failures_.push_back(Failure{std::move(predicate), status});
}

void Camera::FailNthControl(uint32_t n, uint32_t status) {
    std::lock_guard<std::mutex> lock(mu_);
    nthCountdown_ = n;
    nthStatus_ = status;
}

// Clearing the countdown is enough; nthStatus_ is only read when it reaches zero.
void Camera::ClearFailures() {
    std::lock_guard<std::mutex> lock(mu_);
    failures_.clear();
    nthCountdown_ = 0;
}

// Ignores access rules and has no read side effects; statistics registers give their measured or
// pinned value, and an unknown bank or register gives 0.
uint16_t Camera::Peek(uint8_t bank, uint16_t reg) const {
    std::lock_guard<std::mutex> lock(mu_);
    const Bank* b = FindBankLocked(bank);
    if (b == nullptr || reg >= b->values.size()) return 0;
    uint16_t measured = 0;
    if (MeasuredLocked(*b, reg, &measured)) return measured;
    return b->values[reg];
}

bool Camera::Poke(uint8_t bank, uint16_t reg, uint16_t value) {
    std::lock_guard<std::mutex> lock(mu_);
    Bank* b = FindBankLocked(bank);
    if (b == nullptr || reg >= b->values.size()) return false;
    // Stores directly, skipping HostWrite and AfterWriteLocked, so no gain, latch or I2C side
    // effects follow.
    b->values[reg] = b->layout->wide ? value : static_cast<uint16_t>(value & 0xFF);
    return true;
}

bool Camera::HasRegister(uint8_t bank, uint16_t reg) const {
    // Answers from the static layout table, so it needs no lock.
    const BankLayout* layout = FindBank(variant_, bank);
    return layout != nullptr && layout->Present(reg);
}

uint8_t Camera::CompressReadValue(uint16_t address) const {
    std::lock_guard<std::mutex> lock(mu_);
    return CompressReadLocked(address);
}

uint16_t Camera::EepromWord(uint16_t address) const {
    std::lock_guard<std::mutex> lock(mu_);
    return address < kEepromWords ? Load16(eeprom_, 2u * address) : 0;
}

void Camera::SetEepromWord(uint16_t address, uint16_t value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (address < kEepromWords) Store16(eeprom_, 2u * address, value);
}

EepromImage Camera::Eeprom() const {
    std::lock_guard<std::mutex> lock(mu_);
    return eeprom_;
}

void Camera::SetEeprom(const EepromImage& image) {
    std::lock_guard<std::mutex> lock(mu_);
    eeprom_ = image;
}

std::vector<ControlRecord> Camera::Log() const {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
}

void Camera::ClearLog() {
    std::lock_guard<std::mutex> lock(mu_);
    log_.clear();
}

// ---------------------------------------------------------------------------
// Statistics from the scene model

namespace {

// The front end takes its gain word least significant bit first.
uint32_t GainFromSerial(uint16_t first, uint16_t second) {
    // Forms a 10-bit word from the low 6 bits of first (as bits 9-4) and bits 4-7 of second (as
    // bits 3-0), then reverses it. With first 0x01 and second 0x00, r is 0x10 (bit 4), which
    // becomes bit 5, so g is 0x20.
    const uint32_t r = (static_cast<uint32_t>(first & 0x3F) << 4) | ((second >> 4) & 0x0F);
    uint32_t g = 0;
    for (int i = 0; i < 10; ++i) {
        if (r & (1u << i)) g |= 1u << (9 - i);
    }
    return g;
}

// Registers 33-36 are zones 0-3 and register 38 is zone 4.
bool IsZone(uint16_t reg) { return (reg >= 33 && reg <= 36) || reg == 38; }

}  // namespace

Exposure Camera::ExposureLocked() const {
    Exposure e;
    e.gain = analogGain_;
    if (variant_ == Variant::PZ140) {
        const Bank* tg = FindBankLocked(pz140::kTg);
        // Lines come from TG registers 0 (high byte) and 1 (low byte); the shutter count is 1021 -
        // lines clamped at 0, so 1000 lines give 21.
        const int lines = tg->values[0] << 8 | tg->values[1];
        e.timeUs = Scene::ShutterTimeUs(static_cast<uint32_t>(std::max(0, 1021 - lines)));
        e.rateTenths = Scene::RateTenths(tg->values[0x11]);
    } else {
        const Bank* fe = FindBankLocked(base::kFrontEnd);
        // The count is register 0 shifted up 2 plus the low 2 bits of register 1: 0x10 and 3 give
        // 67.
        e.timeUs = Scene::ShutterTimeUs(static_cast<uint32_t>(fe->values[0] << 2 | (fe->values[1] & 3)));
        e.rateTenths = Scene::RateTenths(fe->values[17]);
    }
    return e;
}

bool Camera::MeasuredLocked(const Bank& bank, uint16_t reg, uint16_t* value) const {
    const uint8_t statsBank = variant_ == Variant::PZ140 ? pz140::kCcdsp : base::kImage;
    if (bank.layout->code != statsBank) return false;
    // pinned_ holds -1 for an unpinned register; a pin overrides only zone and colour statistic
    // registers.
    if (reg < pinned_.size() && pinned_[reg] >= 0 && (IsZone(reg) || reg == 47 || reg == 48)) {
        *value = static_cast<uint16_t>(pinned_[reg]);
        return true;
    }
    if (IsZone(reg)) {
        // The PZ140 chip measures its corner zones where CCDSP 24-30 put them
        // (rows in units of 2 pixels); the base chip's stay in the corners.
        const int zone = reg == 38 ? 4 : reg - 33;
        // Only PZ140 zones 0-3 whose row register has been written use it: zone 1 reads register
        // 26, and 50 there means row 100. Zone 4 always uses the fixed zone.
        if (variant_ == Variant::PZ140 && zone < 4 && (zoneRowsSet_ & (1u << zone)))
            *value = scene_.ZoneAtRow(2 * bank.values[static_cast<size_t>(24 + 2 * zone)], ExposureLocked());
        else
            *value = scene_.Zone(zone, ExposureLocked());
        return true;
    }
    if (reg == 47 || reg == 48) {
        const bool pz = variant_ == Variant::PZ140;
        // Red (47) takes its gain from register 81 on PZ140 or 39 on the base chip, blue (48) from
        // 83 or 41. The signed statistic is returned as a byte, so -1 reads 0xFF.
        const uint16_t gainReg = reg == 47 ? (pz ? 81 : 39) : (pz ? 83 : 41);
        const uint8_t gain = static_cast<uint8_t>(bank.values[gainReg]);
        const int8_t stat = reg == 47 ? scene_.RedStatistic(gain) : scene_.BlueStatistic(gain);
        *value = static_cast<uint8_t>(stat);
        return true;
    }
    return false;
}

void Camera::AfterWriteLocked(Bank& bank, uint16_t reg, uint16_t value) {
    const uint8_t code = bank.layout->code;
    if (variant_ == Variant::PZ140) {
        // Even registers 24-30 mark zones 0-3 as placed, e.g. register 28 sets bit 2; nothing
        // shown clears the marks.
        if (code == pz140::kCcdsp && reg >= 24 && reg <= 30 && reg % 2 == 0) zoneRowsSet_ |= 1u << ((reg - 24) / 2);
        // The gain is taken when register 0xCA is written, and only when the top two bits of
        // register 0xC1 are clear.
        if (code == pz140::kTg && reg == 0xCA && (bank.values[0xC1] & 0xC0) == 0) {
            analogGain_ = GainFromSerial(bank.values[0xC1], bank.values[0xC2]);
        } else if (code == pz140::kI2c && reg == 0) {
            // A write to register 0 starts a bus write, which reports busy for the configured
            // number of status reads. Decoder writes are always logged but are stored only when
            // not frozen and not to the status register.
            i2cWriteBusy_ = i2cWriteBusyReads_;
            if (bank.values[4] == kDecoderSlave) {
                const uint8_t sub = static_cast<uint8_t>(bank.values[1]);
                decoderWrites_.emplace_back(sub, static_cast<uint8_t>(value));
                if (!decoderFrozen_[sub] && sub != kDecoderStatus) decoder_[sub] = static_cast<uint8_t>(value);
            }
        } else if (code == pz140::kI2c && reg == 2 && (value & 1)) {
            // Bit 0 of register 2 starts a read whose result lands in register 0 at once; only the
            // status reads are delayed.
            i2cReadBusy_ = i2cReadBusyReads_;
            // Nobody answers at another slave address: the bus reads high.
            bank.values[0] = bank.values[4] == kDecoderSlave
                                 ? DecoderReadLocked(static_cast<uint8_t>(bank.values[1]))
                                 : 0xFF;
        }
    } else if (code == base::kFrontEnd && reg == 13 && (bank.values[12] & 0xC0) == 0) {
        // The second half is the new register 13 value; register 12 must have its top two bits
        // clear.
        analogGain_ = GainFromSerial(bank.values[12], value);
    }
}

// A pending write is reported before a pending read, each read consuming one count: with two
// write-busy reads the host sees 0x01, 0x01, then 0.
uint16_t Camera::I2cStatusLocked() {
    if (i2cWriteBusy_ > 0) {
        --i2cWriteBusy_;
        return 0x01;
    }
    if (i2cReadBusy_ > 0) {
        --i2cReadBusy_;
        return 0x02;
    }
    return 0;
}

uint8_t Camera::DecoderReadLocked(uint8_t sub) {
    if (sub != kDecoderStatus) return decoder_[sub];
    switch (signal_) {
    case DecoderSignal::Locked81: return 0x81;
    case DecoderSignal::LockedA1: return 0xA1;
    case DecoderSignal::Searching:
        // While searching, the status alternates between 0x80 and 0xA0 on each read.
        searchToggle_ = !searchToggle_;
        return searchToggle_ ? 0x80 : 0xA0;
    case DecoderSignal::None: break;
    }
    return 0x00;
}

bool Camera::SnapshotMode() const {
    std::lock_guard<std::mutex> lock(mu_);
    if (variant_ == Variant::PZ140) return (FindBankLocked(pz140::kCompress)->values[1] & 0x01) != 0;
    return (FindBankLocked(base::kUsb)->values[1] & 0x40) != 0;
}

void Camera::SetScene(const SceneParams& params) {
    std::lock_guard<std::mutex> lock(mu_);
    scene_.Set(params);
}

SceneParams Camera::GetScene() const {
    std::lock_guard<std::mutex> lock(mu_);
    return scene_.Params();
}

Exposure Camera::CurrentExposure() const {
    std::lock_guard<std::mutex> lock(mu_);
    return ExposureLocked();
}

uint8_t Camera::Measure(uint16_t reg) const {
    std::lock_guard<std::mutex> lock(mu_);
    const Bank* b = FindBankLocked(variant_ == Variant::PZ140 ? pz140::kCcdsp : base::kImage);
    uint16_t v = 0;
    // Registers that are not measured leave v at 0, so they read as 0.
    MeasuredLocked(*b, reg, &v);
    return static_cast<uint8_t>(v);
}

void Camera::PinMeasurement(uint16_t reg, int value) {
    std::lock_guard<std::mutex> lock(mu_);
    // Any negative value unpins; others keep their low byte, so 300 pins 44.
    if (reg < pinned_.size()) pinned_[reg] = value < 0 ? -1 : (value & 0xFF);
}

void Camera::SetDecoderSignal(DecoderSignal signal) {
    std::lock_guard<std::mutex> lock(mu_);
    signal_ = signal;
}

Camera::DecoderSignal Camera::Signal() const {
    std::lock_guard<std::mutex> lock(mu_);
    return signal_;
}

uint8_t Camera::DecoderRegister(uint8_t sub) const {
    std::lock_guard<std::mutex> lock(mu_);
    return decoder_[sub];
}

void Camera::FreezeDecoderRegister(uint8_t sub, bool frozen) {
    std::lock_guard<std::mutex> lock(mu_);
    decoderFrozen_[sub] = frozen;
}

std::vector<std::pair<uint8_t, uint8_t>> Camera::DecoderWrites() const {
    std::lock_guard<std::mutex> lock(mu_);
    return decoderWrites_;
}

void Camera::ClearDecoderWrites() {
    std::lock_guard<std::mutex> lock(mu_);
    decoderWrites_.clear();
}

void Camera::SetI2cBusyReads(uint32_t write, uint32_t read) {
    std::lock_guard<std::mutex> lock(mu_);
    i2cWriteBusyReads_ = write;
    i2cReadBusyReads_ = read;
}

}  // namespace tqsim
