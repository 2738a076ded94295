// A device model behind an emulated usbfs node, and a libusb context that
// sees it. Torn down in the order the emulator needs: handles, context, node.
#pragma once

#include <gtest/gtest.h>
#include <libusb.h>

#include <chrono>
#include <memory>
#include <thread>

#include "sim/camera/camera.h"
#include "sim/usbfs/usbfs_device.h"
#include "tests/usbfs/fake_model.h"

namespace usbemu::test {

class UsbfsTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (handle_ != nullptr) libusb_close(handle_);
        handle_ = nullptr;
        if (ctx_ != nullptr) libusb_exit(ctx_);
        ctx_ = nullptr;
        dev_.reset();
    }

    // Plugs `model` in and starts libusb.
    void Plug(usbsim::DeviceModel* model, const UsbfsOptions& options = {}) {
        dev_ = std::make_unique<UsbfsDevice>(model, options);
        ASSERT_TRUE(dev_->Ok()) << dev_->Error();
        ASSERT_EQ(libusb_init(&ctx_), 0);
    }
    void PlugCamera(tqsim::Variant variant = tqsim::Variant::Base, const UsbfsOptions& options = {}) {
        cam_ = std::make_unique<tqsim::Camera>(variant);
        Plug(cam_.get(), options);
    }
    void PlugFake(const UsbfsOptions& options = {}) {
        fake_ = std::make_unique<FakeIsoModel>();
        Plug(fake_.get(), options);
    }

    // The emulated device in libusb's list (a new reference), or null.
    libusb_device* Find(uint8_t bus = 1, uint8_t address = 2) {
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx_, &list);
        libusb_device* found = nullptr;
        for (ssize_t i = 0; i < n; ++i)
            if (libusb_get_bus_number(list[i]) == bus && libusb_get_device_address(list[i]) == address)
                found = libusb_ref_device(list[i]);
        if (n >= 0) libusb_free_device_list(list, 1);
        return found;
    }

    // Opens the device, sets configuration 1 and claims interface 0.
    void OpenAndClaim() {
        libusb_device* d = Find();
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(libusb_open(d, &handle_), 0);
        libusb_unref_device(d);
        ASSERT_EQ(libusb_set_configuration(handle_, 1), 0);
        ASSERT_EQ(libusb_claim_interface(handle_, 0), 0);
    }

    // Runs libusb's event loop until *done or the time is up.
    void Pump(int* done, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!*done && std::chrono::steady_clock::now() < end) {
            timeval tv{0, 10000};
            libusb_handle_events_timeout_completed(ctx_, &tv, done);
        }
    }

    // Waits until the fake model has sent `n` packets (the frame thread may be
    // slow to start on a loaded machine).
    bool WaitForPackets(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (fake_->Sent().size() < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    std::unique_ptr<tqsim::Camera> cam_;
    std::unique_ptr<FakeIsoModel> fake_;
    std::unique_ptr<UsbfsDevice> dev_;
    libusb_context* ctx_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
};

}  // namespace usbemu::test
