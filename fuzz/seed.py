#!/usr/bin/env python3
"""Writes inputs for the edit fuzzer (fuzz/edit_fuzzer.cpp reads them).

  seed.py pair TARGET SOURCE add|remove OUT   a byte-mode input from two files
  seed.py convert FILE...                     rewrites, in place, inputs of the first form
                                              (target, NUL, source; the last byte's parity the
                                              mode, even for add) as byte-mode inputs
  seed.py structured COUNT SIZE PREFIX        COUNT structured inputs of SIZE random bytes,
                                              the same ones on every run
"""
import random
import sys


def byte_mode(target: bytes, source: bytes, remove: bool) -> bytes:
    if len(target) > 0xFFFF:
        sys.exit("a target longer than 65535 bytes does not fit the length prefix")
    return bytes([1 | (2 if remove else 0), len(target) & 0xFF, len(target) >> 8]) + target + source


def main(args):
    if len(args) == 5 and args[0] == "pair":
        with open(args[1], "rb") as t, open(args[2], "rb") as s:
            data = byte_mode(t.read(), s.read(), args[3] == "remove")
        with open(args[4], "wb") as out:
            out.write(data)
    elif len(args) >= 2 and args[0] == "convert":
        for path in args[1:]:
            with open(path, "rb") as f:
                old = f.read()
            split = old.find(b"\0")
            if split < 0 or not old:
                sys.exit(f"{path}: not an input of the first form")
            data = byte_mode(old[:split], old[split + 1:], old[-1] % 2 == 1)
            with open(path, "wb") as f:
                f.write(data)
    elif len(args) == 4 and args[0] == "structured":
        chooser = random.Random(18)
        for i in range(int(args[1])):
            data = bytes([0]) + bytes(chooser.randrange(256) for _ in range(int(args[2])))
            with open(f"{args[3]}{i:02d}", "wb") as out:
                out.write(data)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
