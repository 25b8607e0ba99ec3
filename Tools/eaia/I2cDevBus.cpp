// SPDX-License-Identifier: BSD-2-Clause-Patent
// The kernel's i2c-dev interface (/dev/i2c-N): I2C_SLAVE or I2C_SLAVE_FORCE
// selects the target, I2C_SMBUS carries one byte-data transfer.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "Device.h"
#include "Errors.h"

namespace eaia {

namespace {

class I2cDevBus final : public I2cBus {
public:
  explicit I2cDevBus(int fd) : fd_(fd) {}
  ~I2cDevBus() override { close(fd_); }

  int SelectAddress(std::uint8_t address, bool force) override {
    return ioctl(fd_, force ? I2C_SLAVE_FORCE : I2C_SLAVE, static_cast<unsigned long>(address)) == 0
               ? 0
               : errno;
  }

  int ReadByteData(std::uint8_t offset, std::uint8_t &value) override {
    i2c_smbus_data data{};
    const int error = Transfer(I2C_SMBUS_READ, offset, &data);
    if (error == 0) {
      value = data.byte;
    }
    return error;
  }

  int WriteByteData(std::uint8_t offset, std::uint8_t value) override {
    i2c_smbus_data data{};
    data.byte = value;
    return Transfer(I2C_SMBUS_WRITE, offset, &data);
  }

  void PollPause() override {
    const timespec pause{0, 500 * 1000}; // 0.5 ms
    nanosleep(&pause, nullptr);
  }

private:
  int Transfer(std::uint8_t direction, std::uint8_t offset, i2c_smbus_data *data) {
    i2c_smbus_ioctl_data request{};
    request.read_write = direction;
    request.command = offset;
    request.size = I2C_SMBUS_BYTE_DATA;
    request.data = data;
    return ioctl(fd_, I2C_SMBUS, &request) == 0 ? 0 : errno;
  }

  int fd_;
};

} // namespace

std::unique_ptr<I2cBus> OpenI2cDevBus(const std::string &path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    throw ToolError(kExitDevice,
                    fmt::format("{}: cannot open the bus: {}{}", path, std::strerror(error),
                                error == ENOENT ? " (no such adapter, or i2c-dev is not loaded: "
                                                  "modprobe i2c-dev; i2cdetect -l lists the buses)"
                                                : ""));
  }
  unsigned long functions = 0;
  constexpr unsigned long kNeeded = I2C_FUNC_SMBUS_READ_BYTE_DATA | I2C_FUNC_SMBUS_WRITE_BYTE_DATA;
  if (ioctl(fd, I2C_FUNCS, &functions) != 0) {
    const int error = errno;
    close(fd);
    throw ToolError(kExitDevice, fmt::format("{}: not an i2c-dev bus (I2C_FUNCS: {})", path,
                                             std::strerror(error)));
  }
  if ((functions & kNeeded) != kNeeded) {
    close(fd);
    throw ToolError(kExitDevice,
                    fmt::format("{}: the adapter has no SMBus byte-data reads and writes", path));
  }
  return std::make_unique<I2cDevBus>(fd);
}

} // namespace eaia
