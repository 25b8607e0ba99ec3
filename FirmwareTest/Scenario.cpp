// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Scenario.h"

namespace FirmwareTest {
namespace {

// A cursor over one line of the scenario text, which is neither copied nor changed. Words come out
// as a pointer and a length because no NUL follows them. Copying a reader copies its position, so
// a copy can look ahead.
class LineReader {
public:
  explicit LineReader(const char *Line) : Cursor(Line) {}

  // Next blank-separated word; false at the end of the line.
  bool Word(const char *&Start, UINTN &Length) {
    while (*Cursor == ' ' || *Cursor == '\t' || *Cursor == '\r') {
      ++Cursor;
    }
    // The cursor stays on the character that ends the line, so further calls keep returning false.
    // A '#' also ends a word it touches: "ff#x" gives "ff" and then the end of the line.
    if (*Cursor == '\0' || *Cursor == '\n' || *Cursor == '#') {
      return false;
    }
    Start = Cursor;
    while (*Cursor != '\0' && *Cursor != '\n' && *Cursor != ' ' && *Cursor != '\t' &&
           *Cursor != '\r' && *Cursor != '#') {
      ++Cursor;
    }
    Length = static_cast<UINTN>(Cursor - Start);
    return true;
  }

  // Expected's NUL matches no character a word can hold, so a longer word fails there before the
  // index runs past it. The final test refuses a mere prefix, such as "dev" for "device".
  static bool SameWord(const char *Start, UINTN Length, const char *Expected) {
    UINTN Index = 0;
    for (; Index < Length; ++Index) {
      if (Expected[Index] != Start[Index]) {
        return false;
      }
    }
    return Expected[Index] == '\0';
  }

  // Consumes a word if one is left, so it belongs at the very end of a directive, where it refuses
  // trailing words.
  bool AtEnd() {
    const char *Start = nullptr;
    UINTN Length = 0;
    return !Word(Start, Length);
  }

private:
  const char *Cursor;
};

int HexDigit(char C) {
  if (C >= '0' && C <= '9') {
    return C - '0';
  }
  if (C >= 'a' && C <= 'f') {
    return C - 'a' + 10;
  }
  if (C >= 'A' && C <= 'F') {
    return C - 'A' + 10;
  }
  return -1;
}

// A hexadecimal number, or '*' (kAnyValue) when Wildcard is allowed.
bool Number(LineReader &Reader, UINT32 &Value, bool Wildcard) {
  const char *Start = nullptr;
  UINTN Length = 0;
  // Eight digits fill a UINT32. Length is what counts, so "000000001" is refused too.
  if (!Reader.Word(Start, Length) || Length > 8) {
    return false;
  }
  if (Wildcard && Length == 1 && Start[0] == '*') {
    Value = kAnyValue;
    return true;
  }
  UINT32 Result = 0;
  for (UINTN Index = 0; Index < Length; ++Index) {
    const int Digit = HexDigit(Start[Index]);
    if (Digit < 0) {
      return false;
    }
    // Each digit shifts the earlier ones up by four bits: "1F" goes from 0 to 1 to 0x1F. Value is
    // written only once the whole word has parsed.
    Result = (Result << 4) | static_cast<UINT32>(Digit);
  }
  Value = Result;
  return true;
}

// Hex byte pairs, possibly split over several words.
bool Bytes(LineReader &Reader, UINT8 *To, UINTN Capacity, UINTN &Count) {
  Count = 0;
  const char *Start = nullptr;
  UINTN Length = 0;
  while (Reader.Word(Start, Length)) {
    // A pair may not straddle a blank: "0a1b 2c" gives three bytes, "0a1 b2c" fails at its first
    // word. No words at all is a success with Count 0.
    if (Length % 2 != 0) {
      return false;
    }
    for (UINTN Index = 0; Index < Length; Index += 2) {
      const int High = HexDigit(Start[Index]);
      const int Low = HexDigit(Start[Index + 1]);
      // Tested before the store, so exactly Capacity bytes are accepted and one more fails. Bytes
      // stored before a failure stay in To.
      if (High < 0 || Low < 0 || Count == Capacity) {
        return false;
      }
      To[Count++] = static_cast<UINT8>((High << 4) | Low);
    }
  }
  return true;
}

bool Area(LineReader &Reader, AreaIndex &Area) {
  const char *Start = nullptr;
  UINTN Length = 0;
  if (!Reader.Word(Start, Length)) {
    return false;
  }
  if (LineReader::SameWord(Start, Length, "ser")) {
    Area = AreaIndex::Ser;
  } else if (LineReader::SameWord(Start, Length, "usr")) {
    Area = AreaIndex::Usr;
  } else if (LineReader::SameWord(Start, Length, "con")) {
    Area = AreaIndex::Con;
  } else {
    return false;
  }
  return true;
}

// Handles one directive, reading up to the newline even though Line runs on to the end of the
// text. Each directive must use up its line: Bytes reads to the end, the others finish with AtEnd.
// A line that fails may already have changed Out.
bool ParseLine(const char *Line, Scenario &Out) {
  LineReader Reader(Line);
  const char *Start = nullptr;
  UINTN Length = 0;
  if (!Reader.Word(Start, Length)) {
    return true; // blank or comment
  }
  // Captures Start and Length by reference, so after another Word call into them it tests the
  // newest word and no longer the directive's name. That is harmless to the chain below because
  // every directive's block returns.
  auto Is = [&](const char *Word) { return LineReader::SameWord(Start, Length, Word); };

  if (Is("device")) {
    AreaIndex Index{};
    UINTN Count = 0;
    // Count is not needed: bytes the line does not give keep their value, which is zero in a fresh
    // Scenario.
    return Area(Reader, Index) &&
           Bytes(Reader, Out.Device[static_cast<UINTN>(Index)], kAreaBytes, Count);
  }
  if (Is("hob")) {
    // Set before the bytes are read, so "hob" alone describes a HOB with no data.
    Out.HasHob = true;
    return Bytes(Reader, Out.HobData, kMaxHobData, Out.HobDataSize);
  }
  if (Is("decoy")) {
    Out.HasDecoy = true;
    return Bytes(Reader, Out.DecoyData, kMaxHobData, Out.DecoyDataSize);
  }
  if (Is("setting")) {
    UINT32 Id = 0;
    UINT32 Value = 0;
    // The table's limit is tested first, so a 17th setting fails its line instead of writing past
    // the array.
    if (Out.SettingCount == sizeof(Out.Settings) / sizeof(Out.Settings[0]) ||
        !Number(Reader, Id, false) || !Number(Reader, Value, false) || Value > 0xFF) {
      return false;
    }
    Out.Settings[Out.SettingCount++] = {Id, static_cast<UINT8>(Value)};
    return Reader.AtEnd();
  }
  if (Is("fail")) {
    FaultRule Rule{};
    if (!Reader.Word(Start, Length)) {
      return false;
    }
    if (Is("write")) {
      Rule.Write = true;
    } else if (!Is("read")) {
      return false;
    }
    if (Out.FaultCount == sizeof(Out.Faults) / sizeof(Out.Faults[0])) {
      return false;
    }
    // Looks at the next word through a copy. In "fail read * 6" that word is neither "call" nor
    // "from", so Reader still stands before the area; in "fail read call 3" Reader takes over the
    // copy's position and goes on with the 3.
    LineReader Ahead = Reader;
    if (Ahead.Word(Start, Length) && (Is("call") || Is("from"))) {
      Rule.From = Is("from");
      Reader = Ahead;
      // Calls count from 1, and a Call of 0 marks a rule by area and offset, so 0 is refused here.
      if (!Number(Reader, Rule.Call, false) || Rule.Call == 0) {
        return false;
      }
    } else if (!Number(Reader, Rule.Area, true) || !Number(Reader, Rule.Offset, true)) {
      return false;
    }
    Out.Faults[Out.FaultCount++] = Rule;
    return Reader.AtEnd();
  }
  if (Is("omit")) {
    if (!Reader.Word(Start, Length)) {
      return false;
    }
    if (Is("device")) {
      Out.OmitDevice = true;
    } else if (Is("errorlog")) {
      Out.OmitErrorLog = true;
    } else if (Is("settings")) {
      Out.OmitSettings = true;
    } else {
      return false;
    }
    return Reader.AtEnd();
  }
  if (Is("load")) {
    if (!Reader.Word(Start, Length)) {
      return false;
    }
    if (Is("volume")) {
      Out.LoadFromVolume = true;
    } else if (!Is("buffer")) {
      return false;
    }
    return Reader.AtEnd();
  }
  if (Is("lookup")) {
    LookupRequest Request{};
    UINT32 Tag = 0;
    if (Out.LookupCount == sizeof(Out.Lookups) / sizeof(Out.Lookups[0]) ||
        !Area(Reader, Request.Area) || !Number(Reader, Tag, false) || Tag > 0xFF) {
      return false;
    }
    Request.Tag = static_cast<UINT8>(Tag);
    Out.Lookups[Out.LookupCount++] = Request;
    return Reader.AtEnd();
  }
  if (Is("signal")) {
    if (Out.SignalCount == sizeof(Out.Signals) / sizeof(Out.Signals[0]) ||
        !Reader.Word(Start, Length)) {
      return false;
    }
    // Only suppresses the default signals; those named on other lines are kept.
    if (Is("none")) {
      Out.NoSignals = true;
    } else if (Is("wipe")) {
      Out.Signals[Out.SignalCount++] = Signal::Wipe;
    } else if (Is("ready_to_boot")) {
      Out.Signals[Out.SignalCount++] = Signal::ReadyToBoot;
    } else {
      return false;
    }
    return Reader.AtEnd();
  }
  return false;
}

} // namespace

UINTN ParseScenario(const char *Text, Scenario &Out) {
  UINTN LineNumber = 1;
  const char *Line = Text;
  while (*Line != '\0') {
    if (!ParseLine(Line, Out)) {
      return LineNumber;
    }
    // ParseLine does not move Line, so the rest of the line is skipped here. The last line may end
    // at the NUL without a newline.
    while (*Line != '\0' && *Line != '\n') {
      ++Line;
    }
    if (*Line == '\n') {
      ++Line;
    }
    ++LineNumber;
  }
  // Decided after the whole text, since a signal line may stand anywhere. An empty text gets the
  // default as well.
  if (Out.SignalCount == 0 && !Out.NoSignals) {
    Out.Signals[0] = Signal::Wipe;
    Out.Signals[1] = Signal::ReadyToBoot;
    Out.Signals[2] = Signal::Wipe;
    Out.SignalCount = 3;
  }
  return 0;
}

} // namespace FirmwareTest
