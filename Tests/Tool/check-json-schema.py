#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Checks JSON documents against a JSON Schema (draft 2020-12) with Debian's
python3-jsonschema. usage: check-json-schema.py SCHEMA DOCUMENT...
Prints one line per violation, "<document index> <where>: <what>", where
is "$" followed by ".key" and "[index]" steps; exits 0 when the schema
itself is valid, whatever the documents."""
import json
import sys

import jsonschema


def where(path):
    out = "$"
    for step in path:
        out += f"[{step}]" if isinstance(step, int) else f".{step}"
    return out


def describe(error):
    # The two violations a changed document most often shows, in the words
    # the tests use; every other one as the validator words it.
    if error.validator == "required":
        return [f'misses required key "{key}"' for key in error.validator_value
                if isinstance(error.instance, dict) and key not in error.instance]
    if error.validator == "additionalProperties" and error.validator_value is False:
        known = error.schema.get("properties", {})
        return [f'has undocumented key "{key}"' for key in error.instance if key not in known]
    return [error.message]


def main():
    schema = json.load(open(sys.argv[1]))
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    for index, name in enumerate(sys.argv[2:]):
        lines = set()
        for error in validator.iter_errors(json.load(open(name))):
            for what in describe(error):
                lines.add(f"{where(error.absolute_path)}: {what}")
        for line in sorted(lines):
            print(f"{index} {line}")


if __name__ == "__main__":
    main()
