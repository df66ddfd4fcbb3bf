#!/usr/bin/env python3
"""info --json on names of every kind, read by a strict JSON reader.

The bytes must decode as UTF-8 with no replacement, every line must parse with
no duplicate key, no NaN or Infinity and no escaped lone surrogate; "file" is
the name decoded as UTF-8 with U+FFFD for what is no UTF-8 (Python's own
"replace"), and "fileBytes" the name's exact bytes in hexadecimal, null where
the name is UTF-8.

usage: strict_json.py TOOL SCRATCH_DIRECTORY
"""
import json
import os
import shutil
import subprocess
import sys

# A 1 x 1 gray TIFF, uncompressed.
TIFF = bytes.fromhex(
    "49492a0008000000"
    "0800"
    "000103000100000001000000"
    "010103000100000001000000"
    "020103000100000008000000"
    "030103000100000001000000"
    "060103000100000001000000"
    "110104000100000074000000"
    "160103000100000001000000"
    "170104000100000001000000"
    "00000000"
    "80")

NAMES = [
    b"plain.tif",
    "日本 \"quoted\" \\.tif".encode(),
    b"tab\tand\x1bescape.tif",
    b"latin1-\xe9t\xe9.tif",          # Latin-1 bytes
    b"stray-\x80\xbf.tif",            # continuation bytes alone
    b"overlong-\xc0\xaf-\xe0\x80\xaf.tif",
    b"surrogate-\xed\xa0\x80.tif",    # U+D800 as CESU-8 would write it
    b"beyond-\xf4\x90\x80\x80.tif",   # past U+10FFFF
    b"cut-\xf0\x9f\x98.tif",          # a 4-byte sequence cut short
    b"ends-\xe2\x82",                 # cut short at the very end
]


def no_constants(name):
    raise ValueError("not JSON: " + name)


def unique_keys(pairs):
    keys = [key for key, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("a key twice: %r" % keys)
    return dict(pairs)


def check_text(value, where):
    # An escape like \ud800 decodes to a lone surrogate, which no UTF-8 holds.
    if isinstance(value, str):
        value.encode("utf-8", "strict")
    elif isinstance(value, dict):
        for key, item in value.items():
            check_text(key, where)
            check_text(item, where)


def main():
    tool, scratch = sys.argv[1].encode(), sys.argv[2].encode()
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    paths = []
    for name in NAMES:
        path = os.path.join(scratch, name)
        with open(path, "wb") as f:
            f.write(TIFF)
        paths.append(path)
    missing = os.path.join(scratch, b"missing-\xff.tif")
    paths.append(missing)

    run = subprocess.run([tool, "info", "--json"] + paths, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    failures = []
    if run.returncode != 1:
        failures.append("exit %d, not 1 (one file is missing)" % run.returncode)
    try:
        text = run.stdout.decode("utf-8", "strict")
    except UnicodeDecodeError as error:
        print("FAIL: the output is no UTF-8:", error)
        return 1
    lines = text.split("\n")
    if lines[-1] != "" or len(lines) - 1 != len(paths):
        failures.append("%d lines for %d files" % (len(lines) - 1, len(paths)))
    for path, line in zip(paths, lines):
        try:
            facts = json.loads(line, parse_constant=no_constants, object_pairs_hook=unique_keys)
            check_text(facts, path)
        except ValueError as error:
            failures.append("%r: %s: %s" % (path, error, line))
            continue
        want = path.decode("utf-8", "replace")
        if facts.get("file") != want:
            failures.append("%r: file is %r, not %r" % (path, facts.get("file"), want))
        exact = None
        try:
            path.decode("utf-8", "strict")
        except UnicodeDecodeError:
            exact = path.hex()
        if facts.get("fileBytes") != exact:
            failures.append("%r: fileBytes is %r, not %r" % (path, facts.get("fileBytes"), exact))
        if list(facts)[-1] != "fileBytes":
            failures.append("%r: fileBytes is not the last key" % path)
        wanted_code = None if path == missing else 0
        if facts.get("code") != wanted_code:
            failures.append("%r: code %r" % (path, facts.get("code")))
    shutil.rmtree(scratch, ignore_errors=True)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print("strict_json: %d names, every line strict JSON" % len(paths))
    return 0


if __name__ == "__main__":
    sys.exit(main())
