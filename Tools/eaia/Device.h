// SPDX-License-Identifier: BSD-2-Clause-Patent
// `eaia device`: the EAIA of a running machine, behind a Linux I2C/SMBus
// adapter. The three areas are three 256-byte EEPROMs (SER, USR, CON at
// their own addresses), read and written one byte at a time with SMBus
// byte-data transfers. DeviceCommand.cpp holds the command line and the
// transfers over the I2cBus interface below; I2cDevBus.cpp is the one real
// bus, the kernel's i2c-dev; the tests talk to a fake.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "EaiaFormat.h"

namespace eaia {

// One adapter, as i2c-dev offers it: select a target address, then SMBus
// byte-data transfers to it. Every call returns 0 or an errno value
// (ENXIO: no acknowledge; EBUSY: a kernel driver owns the address; EIO,
// ETIMEDOUT, EAGAIN...: the bus failed).
class I2cBus {
public:
  virtual ~I2cBus() = default;
  I2cBus() = default;
  I2cBus(const I2cBus &) = delete;
  I2cBus &operator=(const I2cBus &) = delete;

  // `force`: take the address even when a kernel driver is bound to it.
  virtual int SelectAddress(std::uint8_t address, bool force) = 0;
  virtual int ReadByteData(std::uint8_t offset, std::uint8_t &value) = 0;
  virtual int WriteByteData(std::uint8_t offset, std::uint8_t value) = 0;
  // Waits between two acknowledge polls of a device busy with a write.
  virtual void PollPause() = 0;
};

// "/dev/i2c-3" for "3"; any name with a '/' as it is. Usage error otherwise.
std::string BusDevicePath(const std::string &bus);
// Opens an i2c-dev node. ToolError(kExitDevice) when it is missing, cannot
// be opened or the adapter has no SMBus byte-data transfers.
std::unique_ptr<I2cBus> OpenI2cDevBus(const std::string &path);

// The addresses of SER, USR and CON, in that order.
using DeviceAddresses = std::array<std::uint8_t, 3>;
inline constexpr DeviceAddresses kDefaultDeviceAddresses = {AREA_SER, AREA_USR, AREA_CON};
// "0x54,0x55,0x56": three distinct 7-bit addresses 0x08-0x77. Usage error otherwise.
DeviceAddresses ParseDeviceAddresses(const std::string &text);

// How often a device busy with its write cycle is polled (PollPause apart)
// before it counts as gone: far beyond the 5-10 ms an EEPROM takes.
inline constexpr int kMaxAcknowledgePolls = 200;

// One byte to write: the area, its offset in the area, the new value.
struct PlannedWrite {
  Area area = Area::Ser;
  std::uint8_t offset = 0;
  Byte value = 0;
};

// The bytes of `image` that differ from `current` (both 768 bytes), in
// the order a power cut cannot turn into silent damage. Area by area (SER,
// USR, CON): the header fields (bytes 0-6: a change breaks the header
// checksum at once), the data bytes, the tags of slots and records (as
// laid out on the device now or in the image), the header checksum, and
// the area checksum last of all. A cut before the last write leaves an
// area whose checksum fails (the driver reports it and writes nothing to
// it) and no new slot or record whose data is half written. Within a step
// the bytes go in ascending order, except that a byte whose write would
// leave the area valid by chance (its checksum matching half-written data)
// waits until a later byte has been written.
std::vector<PlannedWrite> PlanDeviceWrites(const std::vector<Byte> &current,
                                           const std::vector<Byte> &image);

// One `eaia device` command as parsed.
struct DeviceRequest {
  enum class Action { Read, Check, Write };
  Action action = Action::Read;
  std::string bus; // as named on the command line
  DeviceAddresses addresses = kDefaultDeviceAddresses;
  bool force_address = false; // I2C_SLAVE_FORCE
  std::string output;         // read: -o
  std::string image;          // write: the image file
  bool force = false;         // write: an image the driver would reject
};

// Runs the request over `bus`. Returns the exit status; throws ToolError.
int RunDeviceRequest(const DeviceRequest &request, I2cBus &bus, const CommandContext &context);

} // namespace eaia
