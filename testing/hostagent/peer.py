#!/usr/bin/env python3
"""The host monitoring agent's side of the local frame format, for tests.

An independent codec of the frames exchanged over the host agent's socket:
an 18-byte little-endian header (marker, message class, payload length,
sender pid, frame check) followed by the payload. The check's addend is
given on the command line, so nothing here is shared with the agent's code.

  peer.py --addend N frame --pid P (--hello | --bye | --payload-hex HEX | --payload-file F)
      prints the frame as hex
  peer.py --addend N decode [FILE]
      reads streams (each: 8-byte little-endian length, then the bytes) from
      FILE or standard input and prints one JSON line per stream:
      {"frames": [{"marker", "class", "pid", "kind", "payload"}...],
       "trailing": bytes of an unfinished frame at the end,
       "error": null or why decoding stopped}
"""

import argparse
import json
import struct
import sys

HEADER = struct.Struct("<BBIqI")
HEADER_SIZE = 18
MANAGEMENT_CLASS = 100
REGULAR_CLASS = 1
MARKER = b"HVSTMQ"
TYPES = {1: "management", 20: "hello", 30: "bye"}
MAX_PAYLOAD = 33554432

assert HEADER.size == HEADER_SIZE


def frame_check(payload, pid, addend):
    check = (pid + addend) & 0xFFFFFFFF
    group = 0
    for index, byte in enumerate(payload):
        if index != 0 and index % 4 == 0:
            check ^= group
            group = 0
        else:
            group = ((group << 8) | byte) & 0xFFFFFFFF
    return check ^ group


def management_payload(message_type):
    return MARKER + bytes([1, message_type])


def encode(message_class, payload, pid, addend):
    check = frame_check(payload, pid & 0xFFFFFFFF, addend)
    return HEADER.pack(2, message_class, len(payload), pid, check) + payload


def classify(message_class, payload):
    """'hello', 'bye', 'management', 'none' (unknown management type) or 'regular'."""
    if (message_class == MANAGEMENT_CLASS and len(payload) >= 8 and payload[:6] == MARKER
            and payload[6] == 1 and payload[7] != 100):
        return TYPES.get(payload[7], "none")
    return "regular"


def decode_stream(data, addend):
    frames = []
    offset = 0
    while offset < len(data):
        if len(data) - offset < HEADER_SIZE:
            return frames, len(data) - offset, None
        marker, message_class, length, pid, check = HEADER.unpack_from(data, offset)
        if marker not in (1, 2):
            return frames, 0, "marker %d at offset %d" % (marker, offset)
        if length == 0 or length > MAX_PAYLOAD:
            return frames, 0, "length %d at offset %d" % (length, offset)
        if len(data) - offset - HEADER_SIZE < length:
            return frames, len(data) - offset, None
        payload = data[offset + HEADER_SIZE:offset + HEADER_SIZE + length]
        if frame_check(payload, pid & 0xFFFFFFFF, addend) != check:
            return frames, 0, "check at offset %d" % offset
        frames.append({"marker": marker, "class": message_class, "pid": pid,
                       "kind": classify(message_class, payload), "payload": payload.hex()})
        offset += HEADER_SIZE + length
    return frames, 0, None


def read_streams(source):
    while True:
        prefix = source.read(8)
        if not prefix:
            return
        if len(prefix) != 8:
            raise ValueError("truncated stream length")
        (length,) = struct.unpack("<Q", prefix)
        data = source.read(length)
        if len(data) != length:
            raise ValueError("truncated stream")
        yield data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--addend", required=True, type=lambda text: int(text, 0))
    commands = parser.add_subparsers(dest="command", required=True)
    frame = commands.add_parser("frame")
    frame.add_argument("--pid", required=True, type=int)
    kind = frame.add_mutually_exclusive_group(required=True)
    kind.add_argument("--hello", action="store_true")
    kind.add_argument("--bye", action="store_true")
    kind.add_argument("--payload-hex")
    kind.add_argument("--payload-file")
    decode = commands.add_parser("decode")
    decode.add_argument("file", nargs="?")
    arguments = parser.parse_args()

    if arguments.command == "frame":
        if arguments.hello:
            data = encode(MANAGEMENT_CLASS, management_payload(20), arguments.pid, arguments.addend)
        elif arguments.bye:
            data = encode(MANAGEMENT_CLASS, management_payload(30), arguments.pid, arguments.addend)
        else:
            if arguments.payload_file:
                with open(arguments.payload_file, "rb") as payload_file:
                    payload = payload_file.read()
            else:
                payload = bytes.fromhex(arguments.payload_hex)
            data = encode(REGULAR_CLASS, payload, arguments.pid, arguments.addend)
        sys.stdout.write(data.hex() + "\n")
        return 0

    source = open(arguments.file, "rb") if arguments.file else sys.stdin.buffer
    with source:
        for data in read_streams(source):
            frames, trailing, error = decode_stream(data, arguments.addend)
            sys.stdout.write(json.dumps({"frames": frames, "trailing": trailing, "error": error}) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
