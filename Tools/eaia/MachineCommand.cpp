// SPDX-License-Identifier: BSD-2-Clause-Patent
// `eaia machine`: the EAIA a QEMU machine holds now, taken out of the
// variable store the machine keeps (scripts/qemu-shell.sh --machine DIR), so
// it can be shown, checked and compared like any image file.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <string_view>

#include "Commands.h"
#include "Errors.h"
#include "FileIo.h"
#include "VariableStore.h"

namespace eaia {

namespace {

namespace fs = std::filesystem;

// Where the QEMU port (Platforms/Qemu) keeps the EAIA: a non-volatile
// variable under the port's vendor GUID, and beside it the image QEMU handed
// in when the variable was made.
constexpr std::u16string_view kEaiaVariable = u"AssetAreaEaia";
constexpr std::u16string_view kSourceVariable = u"AssetAreaEaiaSource";
constexpr EFI_GUID kPortVendorGuid = {
    0x7A263406, 0x55D0, 0x4F31, {0x89, 0x50, 0xF1, 0x7A, 0x11, 0x30, 0xC9, 0xF3}};
// The same GUID as kPortVendorGuid, spelled out for the help and the messages. Lookups use the
// binary form and this one is only printed, so the two have to be changed together or the messages
// name a GUID that was not searched for.
constexpr const char *kPortVendorText = "7A263406-55D0-4F31-8950-F17A1130C9F3";
// The variable store file of a machine directory.
constexpr const char *kMachineVars = "OVMF_VARS_4M.fd";
// Far above any variable store (OVMF's is 540 KiB).
constexpr std::size_t kMaxStoreFile = 64 * 1024 * 1024;

// Works on single UTF-16 units: those below 0x80 pass through and each other unit becomes one '?',
// so a character stored as a surrogate pair gives two.
std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    out += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return out;
}

// Tests three attribute bits from the lowest up and joins the names found, so 0x3 gives
// "non-volatile, boot service" and 0x7 adds "runtime". With none of the three set the result is
// "none", which keeps the parentheses in the report from being empty.
std::string AttributesText(std::uint32_t attributes) {
  std::vector<std::string> names;
  if (attributes & 0x1) {
    names.emplace_back("non-volatile");
  }
  if (attributes & 0x2) {
    names.emplace_back("boot service");
  }
  if (attributes & 0x4) {
    names.emplace_back("runtime");
  }
  return names.empty() ? "none" : fmt::format("{}", fmt::join(names, ", "));
}

// The constructor binds the command-line options to machine_ and output_, parsing fills them, and
// Run reads them afterwards. The parser keeps references to these members, so the object must stay
// alive and at the same address from construction until parsing is done.
class MachineCommand final : public Command {
public:
  explicit MachineCommand(CLI::App &parent) {
    app_ = parent.add_subcommand(
        "machine", "Take the EAIA a QEMU machine holds now out of its variable store, as an "
                   "image file (768 bytes) show, check and diff read");
    app_->add_option("MACHINE", machine_,
                     fmt::format("A machine directory of 'scripts/qemu-shell.sh --machine DIR' "
                                 "(its {} is read), or a variable store file itself",
                                 kMachineVars))
        ->required()
        ->type_name("DIR|FILE");
    app_->add_option("-o,--output", output_,
                     "Write the EAIA to this file, '-' for standard output (then nothing else "
                     "is printed there)")
        ->type_name("FILE");
    // This text goes through fmt, so a literal brace is doubled: {{{}}} prints the GUID inside one
    // pair of braces.
    app_->footer(fmt::format(
        "The QEMU port keeps the EAIA in the non-volatile variable AssetAreaEaia "
        "under {{{}}}, 768 bytes (SER, USR, CON), and the image QEMU handed in "
        "beside it as AssetAreaEaiaSource. Without --output the command says where "
        "it found the EAIA and how many bytes the machine changed since QEMU handed "
        "it in (the driver's empty-CON initialisation, the wipe).\n\n"
        "Examples:\n"
        "  scripts/qemu-shell.sh samples/wipe-slot.bin --machine m1 --wipe\n"
        "  eaia machine m1 -o now.bin && eaia show now.bin\n"
        "  eaia diff m1/eaia.bin now.bin\n\n{}",
        kPortVendorText, ExitStatusHelp({kExitOk, kExitUsage, kExitInput, kExitOutput})));
  }

  int Run(const CommandContext &context) override {
    // required() makes the parser insist that the argument is given, but "" still counts as given,
    // so the empty name is refused here before it is used as a path.
    if (machine_.empty()) {
      Usage("MACHINE: an empty name; name a machine directory or a variable store file");
    }
    RefuseBinaryToTerminal(context, output_, "--output");
    // With the directory m1 this gives m1/OVMF_VARS_4M.fd; a name that is not a directory is used
    // as it stands. Messages from here on quote this path, not the MACHINE argument.
    const std::string path =
        IsDirectory(machine_) ? (fs::path(machine_) / kMachineVars).string() : machine_;
    const std::vector<Byte> file = ReadFileBytes(
        path, {.max_bytes = kMaxStoreFile, .accepts = "larger than any variable store"});
    const VariableStore store = ReadVariableStore(file, path);
    const StoredVariable *eaia = FindVariable(store, kEaiaVariable, kPortVendorGuid);
    if (eaia == nullptr) {
      throw ToolError(kExitInput,
                      fmt::format("{}: holds no AssetAreaEaia variable under {{{}}}: the machine "
                                  "has not booted the QEMU port with an EAIA yet",
                                  path, kPortVendorText));
    }
    // The comparison further down indexes the image up to kImageSize, so a variable of any other
    // size has to be refused before that.
    if (eaia->data.size() != kImageSize) {
      throw ToolError(kExitInput, fmt::format("{}: AssetAreaEaia holds {} bytes; an EAIA is {}",
                                              path, eaia->data.size(), kImageSize));
    }
    const std::vector<Byte> image(eaia->data.begin(), eaia->data.end());
    if (!output_.empty()) {
      // Has to come before the write: the output is checked against the store file that was really
      // read, so with MACHINE given as m1 the name to compare is m1/OVMF_VARS_4M.fd.
      RefuseSameFile(output_, path, "--output");
      WriteOutputFile(output_, image, context.out);
      // With '-' the image bytes go to standard output, and the report below would be mixed into
      // them, so the command ends here.
      if (output_ == "-") {
        return kExitOk;
      }
    }
    // The count includes the copy found above, so 1 means there is no other.
    const std::size_t copies = CountVariable(store, kEaiaVariable, kPortVendorGuid);
    context.out << fmt::format("{}: AssetAreaEaia {{{}}}, {} bytes at offset 0x{:X} ({}); {}\n",
                               path, kPortVendorText, eaia->data.size(), eaia->offset,
                               AttributesText(eaia->attributes),
                               copies == 1 ? std::string("the only copy in the store")
                                           : fmt::format("the store holds {} copies of it, the "
                                                         "others replaced",
                                                         copies));
    // The comparison is optional: when the record is absent or has another size, its line is left
    // out and the command still succeeds.
    const StoredVariable *source = FindVariable(store, kSourceVariable, kPortVendorGuid);
    // The port's record is the image and its CRC-32 (4 bytes); only the image is compared.
    if (source != nullptr && source->data.size() == kImageSize + 4) {
      // Counts differing positions, not changed ranges: 16 bytes overwritten with zeros, 4 of
      // which were zero already, add 12. The loop ends at kImageSize, which leaves the 4 CRC bytes
      // out.
      std::size_t changed = 0;
      for (std::size_t i = 0; i < kImageSize; ++i) {
        changed += source->data[i] != image[i] ? 1 : 0;
      }
      context.out << (changed == 0
                          ? std::string("The machine holds the image QEMU handed in, unchanged\n")
                          : fmt::format("The machine changed {} byte(s) of the image QEMU handed "
                                        "in ({})\n",
                                        changed, Narrow(kSourceVariable)));
    }
    // Reached with a real file name only, since '-' has already returned.
    if (!output_.empty()) {
      context.out << fmt::format("Wrote {}\n", output_);
    }
    return kExitOk;
  }

private:
  std::string machine_;
  std::string output_;
};

} // namespace

// The caller has to keep the returned command for as long as the parser may still write to its
// members.
std::unique_ptr<Command> DefineMachineCommand(CLI::App &parent) {
  return std::make_unique<MachineCommand>(parent);
}

} // namespace eaia
