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
// Statistics. The exposure zones (PZ140 CCDSP, base IP registers 33-36 and 38)
// and the colour statistics (47, 48) are measured from the scene model with
// the exposure the host programmed: shutter (PZ140 TG 0-1 as 1021 - value, base
// FE 0-1 as value >> 2, value & 3), the analog gain word the front end last
// took (PZ140 TG 0xC1/0xC2 latched by the TG 0xCA write, base FE 12/13 latched
// by the FE 13 write; bits 6-7 of the first byte set = a command, not a gain;
// LSB first), the sensor clock state (PZ140 TG 0x11, base FE 17), and the red
// and blue gains (PZ140 CCDSP 81/83, base IP 39/41). They follow the registers
// at once, as if a frame had passed. The PZ140 corner zones are the 128 x 128
// windows whose top rows CCDSP 24, 26, 28 and 30 hold (in units of 2 pixels;
// until the host writes one, its zone lies in its corner of the picture; a
// window reaching below the sensor is measured at its bottom edge), so a zoom
// window that leaves out the bright top of a back-lit scene leaves it out of
// the statistics too.
//
// I2C master (PZ140 bank 7). Writing the data register (0) sends it to the
// decoder's sub-address (register 1); writing 1 to register 2 reads that
// sub-address into the data register. The status register (3) reports bit 0
// while a write is in progress and 0x02 while a read is, each for a number of
// status reads tests can set. The video decoder answers at slave address 0x4A
// (register 4): a plain register file of 256 bytes, except sub-address 0x1F,
// the signal status (0x81 or 0xA1 locked at either field rate, 0x80/0xA0
// alternately while searching, 0x00 without a signal).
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
#include <utility>
#include <vector>

#include "platform/usb/device_model.h"
#include "sim/camera/descriptors.h"
#include "sim/camera/eeprom.h"
#include "sim/camera/registers.h"
#include "sim/camera/scene.h"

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

    // Snapshot button: latched for the host while idle; while streaming the
    // camera takes a still of its own instead.
    void PressSnapButton();
    bool SnapButtonLatched() const;
    // Stills asked for: triggers the host has written (PZ140 COMPRESS 1 bit 3,
    // base USB 2 bit 6) and button presses while streaming.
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

    // Snapshot mode the host programmed (PZ140 COMPRESS 1 bit 0, base USB 1 bit 6).
    bool SnapshotMode() const;

    // The scene in front of the sensor and the exposure now programmed.
    void SetScene(const SceneParams& params);
    SceneParams GetScene() const;
    Exposure CurrentExposure() const;
    // What the chip measures now at a statistics register (33-36, 38, 47, 48).
    uint8_t Measure(uint16_t reg) const;
    // Pins a statistics register at a fixed reading (tests of the control
    // arithmetic); a negative value returns it to the scene.
    void PinMeasurement(uint16_t reg, int value);

    // Video decoder on the I2C master (PZ140).
    enum class DecoderSignal { None, Searching, Locked81, LockedA1 };
    static constexpr uint8_t kDecoderSlave = 0x4A;
    static constexpr uint8_t kDecoderStatus = 0x1F;
    void SetDecoderSignal(DecoderSignal signal);
    DecoderSignal Signal() const;
    uint8_t DecoderRegister(uint8_t sub) const;
    // A frozen sub-address ignores writes (a decoder that never takes a value).
    void FreezeDecoderRegister(uint8_t sub, bool frozen = true);
    // Writes the decoder received, in order: (sub-address, value).
    std::vector<std::pair<uint8_t, uint8_t>> DecoderWrites() const;
    void ClearDecoderWrites();
    // Status reads that report a transfer in progress after it starts.
    void SetI2cBusyReads(uint32_t write, uint32_t read);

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
    // Statistics and I2C master behaviour; caller holds mu_.
    bool MeasuredLocked(const Bank& bank, uint16_t reg, uint16_t* value) const;
    Exposure ExposureLocked() const;
    void AfterWriteLocked(Bank& bank, uint16_t reg, uint16_t value);
    uint16_t I2cStatusLocked();
    uint8_t DecoderReadLocked(uint8_t sub);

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
    Scene scene_;
    uint32_t analogGain_ = 256;
    // PZ140 corner zones whose row register has been written since power-up.
    unsigned zoneRowsSet_ = 0;
    std::array<int, 64> pinned_ = MakeUnpinned();
    static std::array<int, 64> MakeUnpinned() {
        std::array<int, 64> a{};
        a.fill(-1);
        return a;
    }
    std::array<uint8_t, 256> decoder_{};
    std::array<bool, 256> decoderFrozen_{};
    DecoderSignal signal_ = DecoderSignal::None;
    bool searchToggle_ = false;
    std::vector<std::pair<uint8_t, uint8_t>> decoderWrites_;
    uint32_t i2cWriteBusyReads_ = 1;
    uint32_t i2cReadBusyReads_ = 1;
    uint32_t i2cWriteBusy_ = 0;
    uint32_t i2cReadBusy_ = 0;
    std::atomic<IsoSource*> isoSource_{nullptr};
};

}  // namespace tqsim
