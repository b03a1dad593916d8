// SPDX-License-Identifier: GPL-3.0-or-later
// A serial device of this machine as the port to the board. The class is the same on every
// system; each system's file (serial_port_posix.cpp, serial_port_win32.cpp) defines its
// Platform, the device state behind it, and its members.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "port/serial_port.hpp"

namespace zeph {

class SerialDevicePort final : public Port {
  public:
    struct Platform;

    SerialDevicePort(std::unique_ptr<Platform> platform, Text devicePath);
    ~SerialDevicePort() override;

    Text readBytes(int64_t count) override;
    void writeBytes(const Text& bytes) override;
    int64_t pendingCount() override;
    bool waitForInput(int32_t milliseconds) override;
    WakeWait waitForInputOrWake(int32_t milliseconds, const WakeHandles& wake) override;
    bool hasBufferedInput() const override;
    bool isLost() const override { return lost_; }
    void close() override;
    std::optional<LineSettings> readLineSettings() const override;
    const Text& devicePath() const override { return devicePath_; }

  private:
    std::unique_ptr<Platform> platform_;
    Text devicePath_;
    bool lost_ = false;
};

}  // namespace zeph
