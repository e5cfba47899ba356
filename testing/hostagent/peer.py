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
  peer.py --addend N serve --socket PATH [--pid P] [--run-as USER]
      listens on a Unix socket as the host agent does and reports, one line
      each on standard output: "ready", "accepted C", "frame C KIND PID HEX",
      "closed C TRAILING ERROR" (ERROR "-" when every frame was whole) and
      "done COMMAND". Commands on standard input, for the newest connection:
      hello, bye, regular HEX, raw HEX, flood COUNT SIZE, close,
      close-after BYTES, stall, resume, quit.
"""

import argparse
import json
import os
import pwd
import select
import socket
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


class Connection:
    def __init__(self, number, sock):
        self.number = number
        self.sock = sock
        self.buffer = b""
        self.error = None
        self.close_after = None


def report(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def take_frames(connection, addend):
    """Reports the whole frames at the front of the connection's buffer."""
    while connection.error is None:
        frames, trailing, error = decode_stream(connection.buffer, addend)
        if error is not None:
            connection.error = error
            return
        if not frames:
            return
        for frame in frames:
            report("frame %d %s %d %s" % (connection.number, frame["kind"], frame["pid"], frame["payload"] or "-"))
        connection.buffer = connection.buffer[len(connection.buffer) - trailing:]


STATE = {"stalled": False}


def run_command(words, connections, pid, addend):
    """False for quit."""
    if not words or words[0] == "quit":
        return False
    newest = connections[-1] if connections else None
    def send(data):
        if newest is not None:
            try:
                newest.sock.sendall(data)
            except OSError:
                pass
    if words[0] == "hello":
        send(encode(MANAGEMENT_CLASS, management_payload(20), pid, addend))
    elif words[0] == "bye":
        send(encode(MANAGEMENT_CLASS, management_payload(30), pid, addend))
    elif words[0] == "regular":
        send(encode(REGULAR_CLASS, bytes.fromhex(words[1]), pid, addend))
    elif words[0] == "raw":
        send(bytes.fromhex(words[1]))
    elif words[0] == "flood":
        frame = encode(REGULAR_CLASS, b"f" * int(words[2]), pid, addend)
        send(frame * int(words[1]))
    elif words[0] == "close" and newest is not None:
        finish(newest, connections)
    elif words[0] == "close-after" and newest is not None:
        newest.close_after = int(words[1])
    elif words[0] == "stall":
        STATE["stalled"] = True
    elif words[0] == "resume":
        STATE["stalled"] = False
    report("done " + words[0])
    return True


def serve(arguments):
    if arguments.run_as:
        user = pwd.getpwnam(arguments.run_as)
        os.setgroups([])
        os.setgid(user.pw_gid)
        os.setuid(user.pw_uid)
    if os.path.lexists(arguments.socket):
        os.unlink(arguments.socket)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(arguments.socket)
    listener.listen(16)
    pid = arguments.pid if arguments.pid is not None else os.getpid()
    connections = []
    stalled = False
    count = 0
    report("ready")
    commands = sys.stdin.fileno()
    pending = b""
    while True:
        readers = [listener, commands] + ([] if stalled else [c.sock for c in connections])
        ready, _, _ = select.select(readers, [], [])
        for item in ready:
            if item is listener:
                sock, _ = listener.accept()
                count += 1
                connections.append(Connection(count, sock))
                report("accepted %d" % count)
            elif item is commands:
                data = os.read(commands, 65536)
                if not data:
                    return 0
                pending += data
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    if not run_command(line.decode().split(), connections, pid, arguments.addend):
                        return 0
                stalled = STATE["stalled"]
            else:
                # A command in this same round may have closed it already.
                connection = next((c for c in connections if c.sock is item), None)
                if connection is None:
                    continue
                limit = 65536 if connection.close_after is None else max(1, connection.close_after)
                try:
                    data = item.recv(limit)
                except OSError:
                    data = b""
                if connection.close_after is not None:
                    connection.close_after -= len(data)
                connection.buffer += data
                take_frames(connection, arguments.addend)
                if not data or connection.close_after == 0:
                    finish(connection, connections)


def finish(connection, connections):
    connection.sock.close()
    connections.remove(connection)
    report("closed %d %d %s" % (connection.number, len(connection.buffer), connection.error or "-"))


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
    server = commands.add_parser("serve")
    server.add_argument("--socket", required=True)
    server.add_argument("--pid", type=int)
    server.add_argument("--run-as")
    arguments = parser.parse_args()

    if arguments.command == "serve":
        return serve(arguments)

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
