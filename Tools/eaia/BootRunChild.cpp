// SPDX-License-Identifier: BSD-2-Clause-Patent
// Running a boot in a child process. The child sets its limits (address
// space, CPU time, an interval timer for the wall clock, no core file),
// catches the fatal signals on an alternate stack, runs the boot and sends
// back messages through a pipe:
//   'R' the BootResult (CBOR of its JSON form),
//   'E' a ToolError (status and message),
//   'D' a death: the signal, the instruction and data addresses and where
//       the driver image lies, written by the signal handler itself,
//   'C' the platform's calls up to the death, sent after the handler has
//       jumped back out of the driver (best effort: the driver may have
//       damaged the heap; the parent reports without them then).
// The parent waits for the time limit and a grace period, then kills the
// child; whatever ended it becomes one report.
#include "BootRunChild.h"

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <new>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

#include "Errors.h"
#include "HostFirmware/HostFirmware.h"

namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
  static void to_json(json &j, const std::optional<T> &value) {
    j = value ? json(*value) : json(nullptr);
  }
  static void from_json(const json &j, std::optional<T> &value) {
    value = j.is_null() ? std::nullopt : std::optional<T>(j.get<T>());
  }
};
// The device accesses go as one CBOR byte string of records, not as a JSON
// value each: a boot sends hundreds of them (every read of the three
// areas), and encoding and decoding a value per field was most of the
// pipe's cost. Each record: seq and offset (8 bytes each, little-endian),
// value, flags (after, by driver, write), then area and status, each a
// 4-byte length and its characters.
template <>
struct adl_serializer<std::vector<eaia::AccessRecord>> {
  static void Put(std::vector<std::uint8_t> &out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
  }
  static void Put(std::vector<std::uint8_t> &out, const std::string &text) {
    Put(out, text.size(), 4);
    out.insert(out.end(), text.begin(), text.end());
  }
  static void to_json(json &j, const std::vector<eaia::AccessRecord> &accesses) {
    std::vector<std::uint8_t> out;
    for (const eaia::AccessRecord &a : accesses) {
      Put(out, a.seq, 8);
      Put(out, a.offset, 8);
      Put(out, a.value, 1);
      Put(out, (a.after ? 1U : 0U) | (a.by_driver ? 2U : 0U) | (a.write ? 4U : 0U), 1);
      Put(out, a.area);
      Put(out, a.status);
    }
    j = json::binary(std::move(out));
  }
  static void from_json(const json &j, std::vector<eaia::AccessRecord> &accesses) {
    const std::vector<std::uint8_t> &in = j.get_binary();
    std::size_t at = 0;
    auto take = [&](std::size_t bytes) {
      if (in.size() - at < bytes) {
        throw std::runtime_error("the device accesses end inside a record");
      }
      std::uint64_t value = 0;
      for (std::size_t i = 0; i < bytes; ++i) {
        value |= static_cast<std::uint64_t>(in[at + i]) << (8 * i);
      }
      at += bytes;
      return value;
    };
    auto take_text = [&] {
      const std::size_t size = take(4);
      if (in.size() - at < size) {
        throw std::runtime_error("the device accesses end inside a text");
      }
      std::string text(in.begin() + static_cast<std::ptrdiff_t>(at),
                       in.begin() + static_cast<std::ptrdiff_t>(at + size));
      at += size;
      return text;
    };
    accesses.clear();
    while (at < in.size()) {
      eaia::AccessRecord a;
      a.seq = take(8);
      a.offset = static_cast<std::size_t>(take(8));
      a.value = static_cast<eaia::Byte>(take(1));
      const std::uint64_t flags = take(1);
      a.after = (flags & 1U) != 0;
      a.by_driver = (flags & 2U) != 0;
      a.write = (flags & 4U) != 0;
      a.area = take_text();
      a.status = take_text();
      accesses.push_back(std::move(a));
    }
  }
};
} // namespace nlohmann

namespace eaia {

// The BootResult as the child sends it. Every field of BootOutcome.h is
// listed: a field missing here would arrive empty.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(AccessCounts, reads, writes, read_total, write_total, time_ms)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ReportRecord, seq, after, code, message, code_type, code_value,
                                   log_arg3, log_arg4, reserved, log_tag, log_extra)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SettingRecord, seq, id, value, status)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SmbiosAddRecord, seq, status, requested_handle, assigned_handle,
                                   bytes)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SmbiosStructureRecord, type, handle, length, bytes)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(InstallRecord, seq, protocol, new_handle, status)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(EventRecord, group, tpl, type, closed, notify_count)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(FailedCreateRecord, group, status)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(PoolRecord, size, number)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ActionRecord, kind, located, status, area, tag, tag_name, size,
                                   data_bytes, data, value, signal, events_closed_by_driver,
                                   device_writes)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ChangedByte, area, offset, before, after)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(TraceLine, seq, by_driver, kind, text)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(BootOutcome, revision_value, hob_data_size, entry_status,
                                   reports, setting_reads, setting_writes, final_settings,
                                   serial_valid, accesses, boot_counts, after_counts,
                                   read_latency_us, write_latency_us, smbios_adds,
                                   smbios_structures, protocol_installed, installs, events,
                                   failed_creates, pool_allocations, pool_outstanding_after_boot,
                                   pool_outstanding, after_boot, changed_bytes, areas_after,
                                   platform_problems, debug_lines, trace, expectation_failures,
                                   saved_to)
// The final image and the SMBIOS dump go as CBOR byte strings, not as
// arrays of numbers (a value each to encode and decode).
void to_json(Json &j, const BootResult &r) {
  j = Json{{"outcome", r.outcome},
           {"final_image", Json::binary(r.final_image)},
           {"smbios_dump", Json::binary(r.smbios_dump)}};
}
void from_json(const Json &j, BootResult &r) {
  j.at("outcome").get_to(r.outcome);
  const auto &image = j.at("final_image").get_binary();
  r.final_image.assign(image.begin(), image.end());
  const auto &dump = j.at("smbios_dump").get_binary();
  r.smbios_dump.assign(dump.begin(), dump.end());
}

namespace {

// Calls shown in a report: the last ones, where the driver went wrong.
constexpr std::size_t kReportCalls = 20;
// Time the child has after its limit to send what it saw before it is killed.
constexpr int kGraceMs = 3000;
// Freed when operator new fails, so the child can still send its report.
constexpr std::size_t kReserveBytes = 4 << 20;

enum class DeathKind : std::int32_t { Signal = 1, TimeLimit = 2, MemoryLimit = 3 };

// Written by the signal handler as raw bytes: parent and child are one binary.
struct DeathRecord {
  DeathKind kind = DeathKind::Signal;
  std::int32_t signal = 0;
  std::int32_t code = 0; // si_code
  std::uint64_t pc = 0;
  std::uint64_t address = 0; // si_addr
  std::uint64_t image_base = 0;
  std::uint64_t image_size = 0;
};

// ---- The child

// What the signal handler needs, set before the entry is called.
struct ChildWatch {
  sigjmp_buf recover;
  int fd = -1;
  std::uint64_t image_base = 0;
  std::uint64_t image_size = 0;
  const hostfw::Platform *platform = nullptr;
  void *reserve = nullptr;
};
ChildWatch gWatch; // NOLINT: the signal handler's only way to it

// Writes all of it; async-signal-safe.
bool WriteAll(int fd, const void *data, std::size_t size) {
  const auto *p = static_cast<const char *>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void SendMessage(int fd, char type, const void *data, std::size_t size) {
  struct __attribute__((packed)) {
    char type;
    std::uint64_t size;
  } header{type, size};
  WriteAll(fd, &header, sizeof header);
  WriteAll(fd, data, size);
}

void SendDeath(DeathKind kind, int signal, int code, std::uint64_t pc, std::uint64_t address) {
  const DeathRecord record{kind, signal, code, pc, address, gWatch.image_base, gWatch.image_size};
  SendMessage(gWatch.fd, 'D', &record, sizeof record);
}

void OnFatalSignal(int signal, siginfo_t *info, void *context) {
  std::uint64_t pc = 0;
#if defined(__x86_64__)
  pc = static_cast<std::uint64_t>(static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RIP]);
#else
  (void)context;
#endif
  const bool timer = signal == SIGALRM || signal == SIGXCPU;
  SendDeath(timer ? DeathKind::TimeLimit : DeathKind::Signal, signal, info->si_code, pc,
            reinterpret_cast<std::uint64_t>(info->si_addr));
  siglongjmp(gWatch.recover, 1);
}

void OnOutOfMemory() {
  std::free(gWatch.reserve);
  gWatch.reserve = nullptr;
  std::set_new_handler(nullptr);
  SendDeath(DeathKind::MemoryLimit, 0, 0, 0, 0);
  siglongjmp(gWatch.recover, 1);
}

std::uint64_t AddressSpaceInUse() {
  // /proc/self/statm: the first field is the size of the address space in pages.
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  char text[128] = {};
  const ssize_t n = fd < 0 ? -1 : ::read(fd, text, sizeof text - 1);
  if (fd >= 0) {
    ::close(fd);
  }
  return n > 0 ? std::strtoull(text, nullptr, 10) * static_cast<std::uint64_t>(::getpagesize()) : 0;
}

void SetLimits(const BootLimits &limits) {
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  const std::uint64_t in_use = AddressSpaceInUse();
  if (in_use != 0) {
    const rlimit space{in_use + limits.memory_bytes, in_use + limits.memory_bytes};
    ::setrlimit(RLIMIT_AS, &space);
  }
  // CPU time: a second above the wall-clock limit, in case the timer signal is lost.
  const auto cpu = static_cast<rlim_t>(std::ceil(limits.seconds)) + 1;
  const rlimit cpu_limit{cpu, cpu + 1};
  ::setrlimit(RLIMIT_CPU, &cpu_limit);
}

void CatchFatalSignals() {
  static char alternate_stack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  // SA_RESETHAND: a second fault while the report is made ends the child.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT, SIGALRM, SIGXCPU}) {
    ::sigaction(signal, &action, nullptr);
  }
}

void ArmTimer(double seconds) {
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(seconds);
  timer.it_value.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1e6);
  if (timer.it_value.tv_sec == 0 && timer.it_value.tv_usec == 0) {
    timer.it_value.tv_usec = 1;
  }
  ::setitimer(ITIMER_REAL, &timer, nullptr);
}

void DisarmTimer() {
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
}

// The driver's last calls to the platform, one line each, and how many it
// made: few lines, so they can be sent when memory has run out.
void SendCalls() {
  Json calls = {{"total", 0}, {"last", Json::array()}};
  if (gWatch.platform != nullptr) {
    const std::vector<hostfw::TraceEntry> &entries = gWatch.platform->Trace().Entries();
    std::vector<const hostfw::TraceEntry *> last;
    std::size_t total = 0;
    for (const hostfw::TraceEntry &entry : entries) {
      if (entry.By == hostfw::Actor::Driver) {
        ++total;
      }
    }
    for (auto it = entries.rbegin(); it != entries.rend() && last.size() < kReportCalls; ++it) {
      if (it->By == hostfw::Actor::Driver) {
        last.push_back(&*it);
      }
    }
    calls["total"] = total;
    for (auto it = last.rbegin(); it != last.rend(); ++it) {
      calls["last"].push_back(hostfw::Describe(**it));
    }
  }
  const std::vector<std::uint8_t> bytes = Json::to_cbor(calls);
  SendMessage(gWatch.fd, 'C', bytes.data(), bytes.size());
}

void SendError(int fd, int status, const std::string &message) {
  const std::vector<std::uint8_t> bytes =
      Json::to_cbor(Json{{"status", status}, {"message", message}});
  SendMessage(fd, 'E', bytes.data(), bytes.size());
}

// The child never returns into the tool: every path ends in _exit.
[[noreturn]] void RunChild(int fd, const BootRequest &request, const BootLimits &limits) {
  gWatch.fd = fd;
  SetLimits(limits);
  CatchFatalSignals();
  gWatch.reserve = std::malloc(kReserveBytes);
  std::set_new_handler(OnOutOfMemory);
  static volatile sig_atomic_t recovering = 0;
  if (sigsetjmp(gWatch.recover, 1) != 0) {
    // Back from the handler: the driver stopped. A second fault while the
    // calls are collected ends the child; the parent reports without them.
    if (recovering != 0) {
      ::_exit(0);
    }
    recovering = 1;
    DisarmTimer();
    try {
      SendCalls();
    } catch (...) {
    }
    ::_exit(0);
  }
  ArmTimer(limits.seconds);
  try {
    const BootResult result = RunBootWatched(
        request, [](const hostfw::Platform &platform, const hostfw::DriverImage &image) {
          gWatch.platform = &platform;
          if (const auto *pe = dynamic_cast<const hostfw::PeImage *>(&image)) {
            gWatch.image_base = reinterpret_cast<std::uint64_t>(pe->Base());
            gWatch.image_size = pe->Size();
          } else if (const auto *so = dynamic_cast<const hostfw::SharedObjectImage *>(&image)) {
            gWatch.image_base = reinterpret_cast<std::uint64_t>(so->Base());
            gWatch.image_size = so->Size();
          }
        });
    DisarmTimer();
    gWatch.platform = nullptr;
    const std::vector<std::uint8_t> bytes = Json::to_cbor(Json(result));
    SendMessage(fd, 'R', bytes.data(), bytes.size());
  } catch (const ToolError &error) {
    DisarmTimer();
    SendError(fd, error.ExitStatus(), error.what());
  } catch (const std::exception &error) {
    DisarmTimer();
    SendError(fd, kExitBootFailed,
              fmt::format("{}: the boot failed: {}", request.driver_path, error.what()));
  } catch (...) {
  }
  ::_exit(0);
}

// ---- The parent

struct ChildMessages {
  std::optional<std::vector<std::uint8_t>> result;
  std::optional<Json> error;
  std::optional<DeathRecord> death;
  std::optional<std::vector<std::string>> calls; // the last ones
  std::size_t calls_total = 0;
};

ChildMessages ParseMessages(const std::vector<std::uint8_t> &bytes) {
  ChildMessages messages;
  std::size_t at = 0;
  constexpr std::size_t kHeader = 1 + sizeof(std::uint64_t);
  while (bytes.size() - at >= kHeader) {
    const char type = static_cast<char>(bytes[at]);
    std::uint64_t size = 0;
    std::memcpy(&size, bytes.data() + at + 1, sizeof size);
    if (size > bytes.size() - at - kHeader) {
      break; // cut short: the child was killed while it wrote
    }
    const auto *payload = bytes.data() + at + kHeader;
    at += kHeader + size;
    try {
      if (type == 'R') {
        messages.result.emplace(payload, payload + size);
      } else if (type == 'E') {
        messages.error = Json::from_cbor(payload, payload + size);
      } else if (type == 'D' && size == sizeof(DeathRecord) && !messages.death) {
        DeathRecord record;
        std::memcpy(&record, payload, sizeof record);
        messages.death = record;
      } else if (type == 'C') {
        const Json calls = Json::from_cbor(payload, payload + size);
        messages.calls = calls.at("last").get<std::vector<std::string>>();
        messages.calls_total = calls.at("total").get<std::size_t>();
      }
    } catch (const std::exception &) {
      // A damaged message is left out of the report.
    }
  }
  return messages;
}

std::string SignalName(int signal) {
  const char *abbrev = ::sigabbrev_np(signal);
  return abbrev ? fmt::format("SIG{}", abbrev) : fmt::format("signal {}", signal);
}

// Where the instruction was: an offset in the driver image, or the host
// function it was in (the driver handed the platform something bad).
void FindWhere(const DeathRecord &d, BootDeath &death) {
  if (d.pc >= d.image_base && d.pc - d.image_base < d.image_size) {
    death.image_offset = d.pc - d.image_base;
    return;
  }
  death.address = d.pc;
  Dl_info info{};
  // Parent and child map the tool alike (one binary, forked), so the
  // parent can name a tool function from the child's address.
  if (d.pc != 0 && ::dladdr(reinterpret_cast<void *>(d.pc), &info) != 0 &&
      info.dli_sname != nullptr) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
    death.host_function = status == 0 && name ? name.get() : info.dli_sname;
  }
}

std::string WhereText(const BootDeath &death) {
  if (death.image_offset) {
    return fmt::format("at its offset 0x{:X}", *death.image_offset);
  }
  std::string where =
      fmt::format("at address 0x{:X}, outside its image", death.address.value_or(0));
  if (death.host_function) {
    where += fmt::format(" (in the host firmware's {})", *death.host_function);
  }
  return where;
}

std::string CallsText(const BootDeath &death) {
  if (!death.calls) {
    return " (its calls could not be collected)";
  }
  if (death.calls->empty()) {
    return ", before any call to the platform";
  }
  std::string text = ", after these calls";
  if (death.calls_total > death.calls->size()) {
    text += fmt::format(" (the last {} of {})", death.calls->size(), death.calls_total);
  }
  text += ":";
  for (const std::string &call : *death.calls) {
    text += "\n  " + call;
  }
  return text;
}

// Why the boot ended, from the child's messages and how it ended; the
// report is the text of the error line.
BootDeath DeathOf(const BootRequest &request, const BootLimits &limits, const ChildMessages &m,
                  int wait_status, bool killed_by_parent) {
  BootDeath death;
  death.time_limit_s = limits.seconds;
  death.memory_limit_mib = limits.memory_bytes >> 20;
  if (m.death) {
    death.calls = m.calls;
    death.calls_total = m.calls ? m.calls_total : 0;
  }
  std::string &report = death.report;
  report = request.driver_path + ": ";
  if (m.death && m.death->kind == DeathKind::Signal) {
    death.reason = BootDeath::Reason::Crash;
    death.signal = SignalName(m.death->signal);
    FindWhere(*m.death, death);
    report += fmt::format("the driver died with {} {}", *death.signal, WhereText(death));
    report += CallsText(death);
    if (m.death->signal == SIGSEGV || m.death->signal == SIGBUS) {
      death.fault_address = m.death->address;
      report += fmt::format("\n  (the faulting access was to address 0x{:X})", m.death->address);
    }
    return death;
  }
  if (m.death && m.death->kind == DeathKind::TimeLimit) {
    death.reason = BootDeath::Reason::TimeLimit;
    FindWhere(*m.death, death);
    report += fmt::format("the driver ran past the time limit of {} s and was stopped {}",
                          limits.seconds, WhereText(death)) +
              CallsText(death);
    return death;
  }
  if (m.death && m.death->kind == DeathKind::MemoryLimit) {
    death.reason = BootDeath::Reason::MemoryLimit;
    report +=
        fmt::format("the boot exhausted its memory limit of {} MiB", limits.memory_bytes >> 20) +
        CallsText(death);
    return death;
  }
  if (killed_by_parent) {
    death.reason = BootDeath::Reason::TimeLimit;
    death.killed = true;
    report += fmt::format("the driver ran past the time limit of {} s and did not stop; "
                          "its boot was killed",
                          limits.seconds);
    return death;
  }
  if (WIFSIGNALED(wait_status)) {
    death.reason = BootDeath::Reason::Crash;
    death.signal = SignalName(WTERMSIG(wait_status));
    report += fmt::format("the driver died with {} (its boot could not say where)", *death.signal);
    return death;
  }
  death.reason = BootDeath::Reason::Ended;
  death.exit_status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  report += fmt::format("the driver died: its boot ended with status {} before it reported",
                        *death.exit_status);
  return death;
}

std::int64_t NowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads the child's messages until it closes the pipe or the deadline
// passes; then kills it. Returns whether it had to.
bool ReadUntilDone(int fd, pid_t child, std::int64_t deadline_ms,
                   std::vector<std::uint8_t> &bytes) {
  bool killed = false;
  std::uint8_t chunk[65536];
  for (;;) {
    const std::int64_t left = deadline_ms - NowMs();
    if (left <= 0 && !killed) {
      ::kill(child, SIGKILL);
      killed = true;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready =
        ::poll(&p, 1, killed ? 1000 : static_cast<int>(std::min<std::int64_t>(left, 1000)));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      if (killed) {
        return killed; // the pipe stays open only if something else holds it
      }
      continue;
    }
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return killed;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
}

} // namespace

BootResult RunBootApart(const BootRequest &request, const BootLimits &limits) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw ToolError(kExitBootFailed,
                    fmt::format("cannot start the boot: pipe: {}", std::strerror(errno)));
  }
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    throw ToolError(kExitBootFailed,
                    fmt::format("cannot start the boot: fork: {}", std::strerror(error)));
  }
  if (child == 0) {
    ::close(fds[0]);
    RunChild(fds[1], request, limits);
  }
  ::close(fds[1]);
  std::vector<std::uint8_t> bytes;
  const std::int64_t deadline =
      NowMs() + static_cast<std::int64_t>(limits.seconds * 1000) + kGraceMs;
  const bool killed = ReadUntilDone(fds[0], child, deadline, bytes);
  ::close(fds[0]);
  int wait_status = 0;
  while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  const ChildMessages messages = ParseMessages(bytes);
  if (messages.result && !messages.death) {
    try {
      return Json::from_cbor(*messages.result).get<BootResult>();
    } catch (const std::exception &error) {
      BootDeath damaged;
      damaged.reason = BootDeath::Reason::ResultDamaged;
      damaged.time_limit_s = limits.seconds;
      damaged.memory_limit_mib = limits.memory_bytes >> 20;
      damaged.report = fmt::format("{}: the boot's result arrived damaged: {}", request.driver_path,
                                   error.what());
      throw BootDiedError(std::move(damaged));
    }
  }
  if (messages.error && !messages.death) {
    throw ToolError(messages.error->value("status", static_cast<int>(kExitBootFailed)),
                    messages.error->value("message", std::string("the boot failed")));
  }
  throw BootDiedError(DeathOf(request, limits, messages, wait_status, killed));
}

const char *BootDeathReasonName(BootDeath::Reason reason) {
  switch (reason) {
  case BootDeath::Reason::Crash:
    return "crash";
  case BootDeath::Reason::TimeLimit:
    return "time-limit";
  case BootDeath::Reason::MemoryLimit:
    return "memory-limit";
  case BootDeath::Reason::Ended:
    break;
  case BootDeath::Reason::ResultDamaged:
    return "result-damaged";
  case BootDeath::Reason::NotLoaded:
    return "not-loaded";
  }
  return "ended";
}

} // namespace eaia
