// The simulated USB camera: answers the driver's descriptor, configuration and
// vendor requests the way the camera's bridge chip does, for either chip variant.
//
// Register model. Each bank keeps one value per register number (8-bit banks
// keep the low byte of wValue). Host requests obey the access rules of the
// register map: writes to read-only registers are dropped, write-only registers
// read back as 0, and registers that are absent from a bank accept writes
// without effect and read as 0 (the chip does not decode those numbers).
// A register number beyond the bank's size, an unknown bank code, a request
// type other than 0x40/0xC0 or an EEPROM read with wValue != 1 or a word address
// above 255 is answered with a stall. Writes to the EEPROM port are accepted
// and ignored: the EEPROM cannot be programmed through the chip. At power-on
// every register is 0 except the identity words in USB 3 and 4 (idVendor,
// idProduct) and, on the PZ140 chip, USB 8 = 2 (the board code that selects the
// second compression mode).
//
// Snapshot button. On the PZ140 chip a press is latched in bit 1 of COMPRESS
// register 1 (read address 7, bit 1). The host reads it there while idle and
// never acknowledges an idle press, so the latch clears when read address 7 is
// read: every press is reported exactly once. Writing COMPRESS 1 with bit 3 set
// (the still-capture trigger) clears it too. The base chip reports nothing over
// USB; its latch clears when USB register 2 is written with bit 6 (0x40), the
// base chip's still-capture trigger. Both triggers are counted for the stream.
//
// Every request (Control and the configuration, interface and pipe-reset calls,
// which are logged with their standard setup packets) is recorded in the log
// and is subject to the injected failures.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/usb/device_model.h"
#include "sim/camera/descriptors.h"
#include "sim/camera/eeprom.h"
#include "sim/camera/registers.h"

namespace tqsim {

// What the camera sends on its isochronous pipe, one packet per 1 ms bus
// frame. The stream generator plugs in here; without one the pipe is silent.
class IsoSource {
public:
    virtual ~IsoSource() = default;
    virtual void StartOfFrame(uint64_t frameNumber) { (void)frameNumber; }
    virtual uint32_t IsoIn(uint8_t endpointAddress, uint8_t* buffer, uint32_t maxLength, uint32_t* status) = 0;
};

struct ControlRecord {
    usbsim::SetupPacket setup;
    std::vector<uint8_t> data;  // bytes sent (host to device) or returned (device to host)
    uint32_t status;
};

class Camera : public usbsim::DeviceModel {
public:
    using Variant = tqsim::Variant;
    using EepromKind = tqsim::EepromKind;
    using FailPredicate = std::function<bool(const usbsim::SetupPacket&)>;

    explicit Camera(Variant variant, EepromKind eeprom = EepromKind::Factory);

    // usbsim::DeviceModel
    uint32_t Control(const usbsim::SetupPacket& setup, uint8_t* data, uint32_t* actual) override;
    uint32_t SetConfiguration(uint8_t value) override;
    uint32_t SetInterface(uint8_t interfaceNumber, uint8_t alternateSetting) override;
    uint32_t ResetPipe(uint8_t endpointAddress) override;
    // Isochronous traffic goes to the plugged-in source, outside the camera's
    // lock (the source reads registers through Peek).
    uint32_t IsoIn(uint8_t endpointAddress, uint8_t* buffer, uint32_t maxLength, uint32_t* status) override;
    void StartOfFrame(uint64_t frameNumber) override;
    void SetIsoSource(IsoSource* source);

    Variant variant() const { return variant_; }
    uint16_t ProductId() const { return tqsim::ProductId(variant_); }
    uint8_t Configuration() const;
    uint8_t AlternateSetting() const;

    // SetInterface answers kUsbdNoBandwidth for a refused alternate setting.
    void RefuseAlternateSetting(uint8_t alt, bool refuse = true);

    // The stream-enable bit the host programs (PZ140 USB 0 bit 0, base USB 1 bit 1).
    bool StreamEnabled() const;

    // Snapshot button.
    void PressSnapButton();
    bool SnapButtonLatched() const;
    // Still-capture triggers the host has written (PZ140 COMPRESS 1 bit 3, base USB 2 bit 6).
    uint32_t StillTriggers() const;

    // Failure injection: a matching request fails with `status` and changes nothing.
    // Predicates run under the camera's lock and must not call back into it.
    void FailControl(FailPredicate predicate, uint32_t status = usbsim::kUsbdStall);
    // The n-th request from now (1 = the next one, counted as the log counts) fails.
    void FailNthControl(uint32_t n, uint32_t status = usbsim::kUsbdStall);
    void ClearFailures();

    // Back door: reads and writes registers bypassing access rules and side
    // effects. COMPRESS registers are addressed by register number. Peek of a
    // register that does not exist gives 0; Poke returns false for it.
    uint16_t Peek(uint8_t bank, uint16_t reg) const;
    bool Poke(uint8_t bank, uint16_t reg, uint16_t value);
    bool HasRegister(uint8_t bank, uint16_t reg) const;

    // The value the host reads at a COMPRESS read address (PZ140).
    uint8_t CompressReadValue(uint16_t address) const;

    // EEPROM contents (word address 0..255).
    uint16_t EepromWord(uint16_t address) const;
    void SetEepromWord(uint16_t address, uint16_t value);
    EepromImage Eeprom() const;
    void SetEeprom(const EepromImage& image);

    std::vector<ControlRecord> Log() const;
    void ClearLog();

private:
    struct Bank {
        const BankLayout* layout = nullptr;
        std::vector<uint16_t> values;
    };
    struct Failure {
        FailPredicate predicate;
        uint32_t status;
    };

    // One request through failure injection, dispatch and the log; caller holds mu_.
    uint32_t Submit(const usbsim::SetupPacket& setup, uint8_t* data, uint32_t* actual);
    uint32_t Dispatch(const usbsim::SetupPacket& setup, uint8_t* data, uint32_t* actual);
    uint32_t Standard(const usbsim::SetupPacket& setup, uint8_t* data, uint32_t* actual);
    uint32_t VendorWrite(const usbsim::SetupPacket& setup);
    uint32_t VendorRead(const usbsim::SetupPacket& setup, uint8_t* data, uint32_t* actual);
    uint32_t DoSetConfiguration(uint8_t value);
    uint32_t DoSetInterface(uint16_t interfaceNumber, uint16_t alt);
    uint32_t DoResetPipe(uint16_t endpoint);

    // Chip reactions to host writes (acknowledge strobes and the like).
    void HostWrite(Bank& bank, uint16_t reg, uint16_t value);
    // What the host reads from a register (access rules applied).
    uint16_t HostRead(const Bank& bank, uint16_t reg) const;
    uint8_t CompressReadLocked(uint16_t address) const;

    Bank* FindBankLocked(uint8_t code);
    const Bank* FindBankLocked(uint8_t code) const;

    const Variant variant_;
    const std::vector<uint8_t> deviceDescriptor_;
    const std::vector<uint8_t> configDescriptor_;

    mutable std::mutex mu_;
    std::vector<Bank> banks_;
    EepromImage eeprom_;
    uint8_t configuration_ = 0;
    uint8_t alternate_ = 0;
    std::array<bool, kAlternateSettings> refused_{};
    bool baseSnapLatched_ = false;
    uint32_t stillTriggers_ = 0;
    std::vector<Failure> failures_;
    uint32_t nthCountdown_ = 0;
    uint32_t nthStatus_ = usbsim::kUsbdStall;
    std::vector<ControlRecord> log_;
    std::atomic<IsoSource*> isoSource_{nullptr};
};

}  // namespace tqsim
