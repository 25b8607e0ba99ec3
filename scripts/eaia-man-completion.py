#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Writes the man pages of eaia and of each of its commands, and its bash
completion, from the tool's own --help: the same text docs/eaia-commands.md
holds (scripts/eaia-commands-doc.sh), so neither can drift from the tool.

Usage: scripts/eaia-man-completion.py EAIA VERSION SOURCE_DIR MAN_DIR COMPLETION_FILE
(SOURCE_DIR/samples in the help becomes "samples", as in docs/eaia-commands.md)
"""
import re
import subprocess
import sys
from pathlib import Path


def help_text(eaia, command, source_dir):
    """The help of `eaia COMMAND --help`; COMMAND may be "device read"."""
    args = [eaia] + (command.split(" ") if command else []) + ["--help"]
    text = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    return text.replace(f"{source_dir}/samples", "samples")


class Item:
    def __init__(self, usage, text):
        self.usage = usage  # "-o,--output FILE", "FILE FILE REQUIRED"
        self.text = text

    def names(self):
        """The option names: ["-o", "--output"]; none for a positional."""
        first = self.usage.split(" ")[0]
        return [n for n in first.split(",") if n.startswith("-")]

    def value(self):
        """What follows the names: "FILE", "KIND:{efi,host}", ""."""
        parts = self.usage.split(" ", 1)
        return parts[1].strip() if len(parts) > 1 else ""

    def choices(self):
        m = re.search(r"\{([^}]*)\}", self.value())
        return m.group(1).split(",") if m else []


class Help:
    """A CLI11 help: the description, the usage line, the sections of
    items (Positionals, Options, Subcommands) and the footer's paragraphs."""

    def __init__(self, text):
        lines = text.rstrip("\n").split("\n")
        self.description = lines[0]
        self.usage = lines[1][len("Usage: "):] if lines[1].startswith("Usage: ") else ""
        self.sections = {}
        self.footer = []  # paragraphs, each a list of lines
        section = None
        i = 2
        while i < len(lines):
            line = lines[i]
            if re.fullmatch(r"(Positionals|Options|Subcommands):", line):
                section = line[:-1]
                self.sections[section] = []
            elif line == "":
                section = None if section is None or not self.sections[section] else section
                if section is None:
                    pass
            elif section is not None and line.startswith("  ") and not line.startswith("   "):
                m = re.match(r"^  (\S.*?)\s{2,}(\S.*)$", line)
                if m:
                    self.sections[section].append(Item(m.group(1), m.group(2)))
                elif i + 1 < len(lines) and re.match(r"^ {10,}\S", lines[i + 1]):
                    self.sections[section].append(Item(line.strip(), lines[i + 1].strip()))
                    i += 1
                else:
                    self.sections[section].append(Item(line.strip(), ""))
            else:
                section = None
                if not self.footer or (i > 0 and lines[i - 1] == ""):
                    self.footer.append([])
                self.footer[-1].append(line)
            i += 1

    def options(self):
        return self.sections.get("Options", [])


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def man_page(name, help_, version, commands):
    title = name.upper()
    out = [f'.TH {title} 1 "" "eaia {version}" "eaia manual"', ".SH NAME",
           f"{roff(name)} \\- {roff(help_.description)}", ".SH SYNOPSIS",
           f".B {roff(help_.usage)}", ".SH DESCRIPTION", roff(help_.description)]
    sections = {"Examples:": "EXAMPLES", "Exit status:": "EXIT STATUS"}
    for paragraph in help_.footer:
        head = paragraph[0]
        if head in sections:
            continue
        if len(paragraph) > 1 and head.endswith(":"):
            out += [".PP", roff(head), ".nf"] + [roff(line) for line in paragraph[1:]] + [".fi"]
        else:
            out += [".PP"] + [roff(line) for line in paragraph]
    for title_, key in (("ARGUMENTS", "Positionals"), ("OPTIONS", "Options"),
                        ("COMMANDS", "Subcommands")):
        items = help_.sections.get(key, [])
        if not items:
            continue
        out.append(f".SH {title_}")
        for item in items:
            names = item.names()
            if names:
                usage = ", ".join(f"\\fB{roff(n)}\\fR" for n in names)
                if item.value():
                    usage += f" \\fI{roff(item.value())}\\fR"
            else:
                usage = f"\\fB{roff(item.usage)}\\fR"
            out += [".TP", usage, roff(item.text)]
    for paragraph in help_.footer:
        if paragraph[0] in sections:
            out += [f".SH {sections[paragraph[0]]}", ".nf"]
            out += [roff(line[2:] if line.startswith("  ") else line) for line in paragraph[1:]]
            out.append(".fi")
    others = [f"eaia-{c}" for c in commands if f"eaia-{c}" != name]
    if name != "eaia":
        others = ["eaia"] + [o for o in others]
    out += [".SH SEE ALSO", ", ".join(f"\\fB{roff(o)}\\fR(1)" for o in others)]
    return "\n".join(out) + "\n"


def completion(top, commands):
    """A bash completion function: commands, each command's options, the
    values of options with a fixed set, and area:tag names where a change
    or a lookup is typed."""
    groups = [name for name, help_ in commands.items() if help_.sections.get("Subcommands")]
    lines = ["# bash completion for eaia, generated from its --help "
             "(scripts/eaia-man-completion.py)",
             "_eaia() {",
             "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}",
             "  local command='' i",
             "  for ((i = 1; i < COMP_CWORD; i++)); do",
             "    case ${COMP_WORDS[i]} in -*) ;; *) command=${COMP_WORDS[i]}; break ;; esac",
             "  done",
             "  # A command of commands (device read): the next word names the command.",
             "  case $command in",
             f"    {'|'.join(groups) if groups else '_'})",
             "      for ((i = i + 1; i < COMP_CWORD; i++)); do",
             "        case ${COMP_WORDS[i]} in -*) ;; *) command=$command-${COMP_WORDS[i]}; break ;; esac",
             "      done ;;",
             "  esac",
             "  local options='' values='' area_offsets=''",
             "  case $command in"]
    global_options = " ".join(n for item in top.options() for n in item.names())
    lines += ["    '')",
              f"      COMPREPLY=($(compgen -W '{' '.join(n for n in commands if ' ' not in n)} {global_options}' -- \"$cur\"))",
              "      return ;;"]
    for name, help_ in commands.items():
        options = " ".join(n for item in help_.options() for n in item.names())
        subcommands = [item.usage for item in help_.sections.get("Subcommands", [])]
        lines.append(f"    {name.replace(' ', '-')})")
        if subcommands:
            # A command of commands (device): its commands come next.
            lines += [f"      COMPREPLY=($(compgen -W '{' '.join(subcommands)} {options}' -- \"$cur\"))",
                      "      return ;;"]
            continue
        lines.append(f"      options='{options}'")
        cases = []
        area_offsets = []
        for item in help_.options():
            kind = value_kind(item)
            if item.choices():
                cases.append(f"        {'|'.join(item.names())}) values='{' '.join(item.choices())}' ;;")
            elif kind == "AREA":
                cases.append(f"        {'|'.join(item.names())}) values='ser usr con' ;;")
            elif kind == "AREA:OFFSET":
                area_offsets += item.names()
            elif kind in NOT_FILES:
                # A number or a setting: no file name to offer.
                cases.append(f"        {'|'.join(item.names())}) "
                             "compopt +o bashdefault +o filenames 2>/dev/null; return ;;")
        if cases:
            lines += ["      case $prev in"] + cases + ["      esac"]
        if area_offsets:
            lines.append(f"      area_offsets='{' '.join(area_offsets)}'")
        lines.append("      ;;")
    lines.append("  esac")
    tags = tag_words(commands.get("set"))
    lines += [f"  local change_tags='{' '.join(t + '=' for t in tags['change'])}'",
              f"  local lookup_tags='{' '.join(tags['lookup'])}'",
              "  if [ -n \"$values\" ]; then",
              "    COMPREPLY=($(compgen -W \"$values\" -- \"$cur\")); return",
              "  fi",
              "  # An AREA:TAG word, whole: bash splits words at ':' (COMP_WORDBREAKS).",
              "  local line=${COMP_LINE:0:COMP_POINT}",
              "  local word=${line##*[[:space:]]}",
              "  local before=${line%\"$word\"}",
              "  before=${before%\"${before##*[![:space:]]}\"}",
              "  local previous=${before##*[[:space:]]}",
              "  local area_tags=''",
              "  if [ \"$command\" = boot ] && [ \"$previous\" = --get ]; then",
              "    area_tags=$lookup_tags",
              "  elif [ -n \"$previous\" ] && [[ \" $area_offsets \" == *\" $previous \"* ]]; then",
              "    # AREA:OFFSET: the area, then a number (nothing to offer).",
              "    compopt +o bashdefault +o filenames 2>/dev/null",
              "    [[ $word == *:* ]] && return",
              "    area_tags='ser: usr: con:'",
              "    compopt -o nospace 2>/dev/null",
              "  elif [ \"$command\" = set ] && [[ $word == ser:* || $word == usr:* || $word == con:* ]]; then",
              "    area_tags=$change_tags",
              "    compopt -o nospace 2>/dev/null",
              "  fi",
              "  if [ -n \"$area_tags\" ]; then",
              "    COMPREPLY=($(compgen -W \"$area_tags\" -- \"$word\"))",
              "    if [[ $word == *:* && $COMP_WORDBREAKS == *:* ]]; then",
              "      local colon_prefix=${word%\"${word##*:}\"}",
              "      COMPREPLY=(\"${COMPREPLY[@]#\"$colon_prefix\"}\")",
              "    fi",
              "    return",
              "  fi",
              "  case $cur in",
              "    -*) COMPREPLY=($(compgen -W \"$options\" -- \"$cur\")); return ;;",
              "  esac",
              "  COMPREPLY=($(compgen -f -- \"$cur\"))",
              "}",
              "complete -o filenames -o bashdefault -F _eaia eaia"]
    return "\n".join(lines) + "\n"


# Value kinds of options that name no file (their type names in the help).
NOT_FILES = {"N", "N|all", "S", "US", "MIB", "ID=VALUE"}


def value_kind(item):
    """The type name of an option's value: "AREA:OFFSET", "S" (of "S:FLOAT
    in [...]"), "" for a flag."""
    first = item.value().split(" ")[0] if item.value() else ""
    return first if first.startswith("AREA") else first.split(":")[0]


def tag_words(set_help):
    """From `eaia set --help`: the tag names by area ("Tag names:") and the
    shortcuts of CHANGE (ser:serial, con:uuid, ...)."""
    change, lookup = [], []
    if set_help is None:
        return {"change": change, "lookup": lookup}
    for paragraph in set_help.footer:
        if paragraph[0] != "Tag names:":
            continue
        for line in paragraph[1:]:
            m = re.match(r"^\s*(ser|usr|con): (.*)$", line)
            if m:
                for tag in re.findall(r"([A-Z][A-Z0-9_]+) \(0x[0-9A-F]+\)", m.group(2)):
                    change.append(f"{m.group(1)}:{tag}")
                    lookup.append(f"{m.group(1)}:{tag}")
    for item in set_help.sections.get("Positionals", []):
        for area, word in re.findall(r"\b(ser|usr|con):([a-z]+) \(VALUE", item.text):
            change.append(f"{area}:{word}")
    return {"change": change, "lookup": lookup}


def main():
    eaia, version, source_dir, man_dir, completion_file = sys.argv[1:6]
    top = Help(help_text(eaia, "", source_dir))
    commands = {}
    for item in top.sections.get("Subcommands", []):
        commands[item.usage] = Help(help_text(eaia, item.usage, source_dir))
        # A command of commands (device): each of its commands has a page.
        for sub in commands[item.usage].sections.get("Subcommands", []):
            name = f"{item.usage} {sub.usage}"
            commands[name] = Help(help_text(eaia, name, source_dir))
    names = [name.replace(" ", "-") for name in commands]
    man = Path(man_dir)
    man.mkdir(parents=True, exist_ok=True)
    for old in man.glob("*.1"):  # a page of a command that is gone
        old.unlink()
    (man / "eaia.1").write_text(man_page("eaia", top, version, names))
    for name, help_ in commands.items():
        page = f"eaia-{name.replace(' ', '-')}"
        (man / f"{page}.1").write_text(man_page(page, help_, version, names))
    Path(completion_file).parent.mkdir(parents=True, exist_ok=True)
    Path(completion_file).write_text(completion(top, commands))


if __name__ == "__main__":
    main()
