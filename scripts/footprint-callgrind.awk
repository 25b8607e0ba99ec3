# SPDX-License-Identifier: BSD-2-Clause-Patent
# Instructions executed by the driver's own code in a callgrind profile:
# the self cost (Ir) of every function of the object whose path matches
# OBJECT (an awk regular expression), excluding the inclusive cost lines
# that follow calls. Usage: awk -v OBJECT='regex' -f footprint-callgrind.awk callgrind.out
# Prints the total, then "Ir function" for each function, largest first is
# left to sort.

/^ob=/ {
  Id = $0
  sub(/^ob=/, "", Id)
  if (match(Id, /^\([0-9]+\) /)) {
    Key = substr(Id, 1, RLENGTH - 1)
    Objects[Key] = substr(Id, RLENGTH + 1)
    Id = Key
  }
  Object = (Id in Objects) ? Objects[Id] : Id
  next
}

/^fn=/ {
  Id = $0
  sub(/^fn=/, "", Id)
  if (match(Id, /^\([0-9]+\) /)) {
    Key = substr(Id, 1, RLENGTH - 1)
    Functions[Key] = substr(Id, RLENGTH + 1)
    Id = Key
  }
  Function = (Id in Functions) ? Functions[Id] : Id
  next
}

/^cfn=/ {
  # Callee names are compressed too; remember them for later fn= lines.
  Id = $0
  sub(/^cfn=/, "", Id)
  if (match(Id, /^\([0-9]+\) /)) {
    Functions[substr(Id, 1, RLENGTH - 1)] = substr(Id, RLENGTH + 1)
  }
  next
}

/^cob=/ {
  Id = $0
  sub(/^cob=/, "", Id)
  if (match(Id, /^\([0-9]+\) /)) {
    Objects[substr(Id, 1, RLENGTH - 1)] = substr(Id, RLENGTH + 1)
  }
  next
}

/^calls=/ {
  SkipNext = 1
  next
}

/^[0-9+*-]/ {
  if (SkipNext) {
    SkipNext = 0
    next
  }
  if (Object ~ OBJECT) {
    Self[Function] += $2
    Total += $2
  }
  next
}

END {
  printf "%d\n", Total
  for (F in Self) {
    printf "%d %s\n", Self[F], F
  }
}
