# SPDX-License-Identifier: BSD-2-Clause-Patent
# Stack of the driver from its objects: the frames that clang's
# -fstack-usage wrote (.su files), the largest of them against GOAL, and the
# deepest call chain from the calls in `llvm-objdump -dr` of the same
# objects. Usage: awk -v GOAL=512 -f footprint-callgraph.awk FILE.su... DISASSEMBLY
#
# A call costs the caller's frame plus the 8-byte return address; a tail
# call (jmp to a function) reuses the caller's return address, its frame
# already released. Calls through pointers go into firmware services or
# platform services and are not counted.

FILENAME ~ /\.su$/ {
  split($0, Field, "\t")
  Name = Field[1]
  sub(/^[^:]*:[0-9]+:([0-9]+:)?/, "", Name)
  Frame[Name] = Field[2] + 0
  Kind[Name] = Field[3]
  Where[Name] = Field[1]
  sub(/:[^:]*$/, "", Where[Name])
  next
}

/^[0-9a-f]+ <.*>:$/ {
  Current = $0
  sub(/^[0-9a-f]+ </, "", Current)
  sub(/>:$/, "", Current)
  Known[Current] = 1
  Last = ""
  next
}

/^ +[0-9a-f]+:[ \t]/ {
  split($0, Part, "\t")
  Mnemonic = Part[2]
  Operand = Part[3]
  Last = ""
  if (Mnemonic ~ /^call/ || Mnemonic ~ /^jmp/) {
    if (Operand ~ /^\*/) {
      Indirect[Current] = 1
    } else {
      Last = Mnemonic
    }
  }
  next
}

/IMAGE_REL_AMD64_REL32/ {
  if (Last != "" && Current != "") {
    Target = $NF
    Edges[Current] = Edges[Current] " " (Last ~ /^call/ ? "c:" : "t:") Target
  }
  Last = ""
  next
}

# Source-level name of a symbol as the UEFI build mangles it: "?LoadSerArea@@YA_KXZ"
# is LoadSerArea, "??$LocateService@U..." is LocateService<...>.
function Short(Name,    At) {
  if (substr(Name, 1, 3) == "??$") {
    Name = substr(Name, 4)
    At = index(Name, "@")
    return substr(Name, 1, At - 1) "<...>"
  }
  if (substr(Name, 1, 1) == "?" && substr(Name, 2, 1) != "?") {
    Name = substr(Name, 2)
    At = index(Name, "@")
    return substr(Name, 1, At - 1)
  }
  return Name
}

function Depth(F,    List, Count, I, Entry, Type, Callee, D, CallMax, TailMax, CallBest, TailBest) {
  if (F in Memo) {
    return Memo[F]
  }
  if (F in Visiting) {
    Recursive = Recursive " " F
    return 0
  }
  Visiting[F] = 1
  CallMax = 0
  TailMax = 0
  CallBest = ""
  TailBest = ""
  Count = split(Edges[F], List, " ")
  for (I = 1; I <= Count; ++I) {
    Entry = List[I]
    Type = substr(Entry, 1, 1)
    Callee = substr(Entry, 3)
    D = Depth(Callee)
    if (Type == "c" && D > CallMax) {
      CallMax = D
      CallBest = Callee
    }
    if (Type == "t" && D > TailMax) {
      TailMax = D
      TailBest = Callee
    }
  }
  delete Visiting[F]
  D = 8 + Frame[F] + CallMax
  Next[F] = CallBest
  Tail[F] = 0
  if (TailMax > D) {
    D = TailMax
    Next[F] = TailBest
    Tail[F] = 1
  }
  Memo[F] = D
  return D
}

END {
  Largest = -1
  for (F in Frame) {
    if (Frame[F] > Largest) {
      Largest = Frame[F]
    }
  }
  printf "largest frame: %d bytes; goal no frame above %d bytes: %s\n", Largest, GOAL, (Largest <= GOAL ? "met" : "NOT MET")
  printf "largest frames (bytes, return address not included):\n"
  for (Shown = 0; Shown < 8; ++Shown) {
    Pick = ""
    for (F in Frame) {
      if (!(F in Listed) && (Pick == "" || Frame[F] > Frame[Pick])) {
        Pick = F
      }
    }
    if (Pick == "") {
      break
    }
    Listed[Pick] = 1
    File = Where[Pick]
    sub(/^.*\//, "", File)
    printf "  %5d  %s  (%s)\n", Frame[Pick], Short(Pick), File
  }

  Deepest = ""
  Max = -1
  for (F in Known) {
    if (Depth(F) > Max) {
      Max = Depth(F)
      Deepest = F
    }
  }
  printf "deepest call chain: %d bytes of stack (frames and return addresses; firmware and platform services called through pointers not counted)\n", Max
  F = Deepest
  Step = 0
  while (F != "" && Step < 64) {
    printf "  %5s bytes  %s%s%s\n", (F in Frame ? Frame[F] : "?"), (Step == 0 ? "" : (Tail[Previous] ? "jumps to " : "calls ")), Short(F), (F in Indirect ? " (which calls a service through a pointer)" : "")
    Previous = F
    F = Next[F]
    ++Step
  }
  if (Recursive != "") {
    printf "  recursion found, not followed:%s\n", Recursive
  }
  Dynamic = ""
  for (F in Kind) {
    if (Kind[F] != "static") {
      Dynamic = Dynamic " " F
    }
  }
  if (Dynamic != "") {
    printf "  frames of dynamic size (not bounded by these figures):%s\n", Dynamic
  }
}
