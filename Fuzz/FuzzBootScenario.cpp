// SPDX-License-Identifier: BSD-2-Clause-Patent
// FuzzBootScenario INPUT OUTDIR [NAME]: writes a whole-boot fuzzer input
// (a finding, a corpus entry) as an eaia boot scenario, OUTDIR/NAME.bin,
// OUTDIR/NAME.hob with a HOB, OUTDIR/NAME.boot.json (NAME: INPUT's file
// name by default), and prints the command that replays it.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BootScenario.h"

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: FuzzBootScenario INPUT OUTDIR [NAME]\n"
                         "  writes the boot harness's input INPUT as an eaia boot scenario\n");
    return 1;
  }
  namespace fs = std::filesystem;
  const fs::path InputPath = argv[1];
  const fs::path Dir = argv[2];
  const std::string Name = argc == 4 ? argv[3] : InputPath.filename().string();
  try {
    std::ifstream In(InputPath, std::ios::binary);
    if (!In) {
      throw std::runtime_error(InputPath.string() + ": cannot be read");
    }
    const std::vector<std::uint8_t> Data((std::istreambuf_iterator<char>(In)),
                                         std::istreambuf_iterator<char>());
    fuzz::Input Reader(Data.data(), Data.size());
    fuzz::BootInput B = fuzz::DecodeBootInput(Reader);
    fuzz::PrepareAreas(B.AreaFlags, B.Areas);
    fs::create_directories(Dir);
    const fs::path Scenario = fuzz::WriteBootScenario(
        fuzz::BootScenarioOf(B), Dir, Name,
        "The boot harness's input " + InputPath.filename().string() +
            " (FuzzBootScenario): the platform and the signals of the fuzzer's boot.");
    std::printf("eaia boot --scenario %s\n", Scenario.string().c_str());
  } catch (const std::exception &E) {
    std::fprintf(stderr, "FuzzBootScenario: %s\n", E.what());
    return 2;
  }
  return 0;
}
