#!/usr/bin/env python3
"""Reads a ZIP archive with Python's zipfile and struct, independently of the
writer under test, and prints one JSON object: per entry (central directory
order) its name, method, flag bits, DOS date, sizes, whether its local header
carries a zip64 extra field (ID 0x0001) and the sizes of its data descriptor;
whether the archive ends with zip64 end records. With a second argument, every
entry is extracted below that directory (zipfile checks each CRC).

Usage: inspect_zip.py <archive> [<extract directory>]
"""
import json
import struct
import sys
import zipfile


def local_header(handle, info):
    handle.seek(info.header_offset)
    fixed = handle.read(30)
    signature, _, flags, method, _, _, crc, csize, usize, name_length, extra_length = struct.unpack(
        "<IHHHHHIIIHH", fixed)
    assert signature == 0x04034B50, "bad local header signature"
    handle.read(name_length)
    extra = handle.read(extra_length)
    ids = []
    position = 0
    while position + 4 <= len(extra):
        field_id, size = struct.unpack("<HH", extra[position:position + 4])
        ids.append(field_id)
        position += 4 + size
    data_end = info.header_offset + 30 + name_length + extra_length + info.compress_size
    descriptor = None
    if flags & 8:
        handle.seek(data_end)
        signature, dcrc, dcsize, dusize = struct.unpack("<IIQQ", handle.read(24))
        assert signature == 0x08074B50, "bad data descriptor signature"
        descriptor = {"crc": dcrc, "compressed": dcsize, "uncompressed": dusize}
    return {"zip64Extra": 0x0001 in ids, "localFlags": flags, "descriptor": descriptor}


def main():
    path = sys.argv[1]
    with open(path, "rb") as raw:
        content = raw.read()
    with zipfile.ZipFile(path) as archive, open(path, "rb") as handle:
        entries = []
        for info in archive.infolist():
            entry = {
                "name": info.filename,
                "method": info.compress_type,
                "flags": info.flag_bits,
                "date": list(info.date_time),
                "size": info.file_size,
                "compressed": info.compress_size,
                "offset": info.header_offset,
            }
            entry.update(local_header(handle, info))
            entries.append(entry)
        if len(sys.argv) > 2:
            archive.extractall(sys.argv[2])
    end = content.rfind(b"PK\x05\x06")
    end_record = struct.unpack("<IHHHHIIH", content[end:end + 22])
    print(json.dumps({
        "entries": entries,
        "count": len(entries),
        "zip64End": content.find(b"PK\x06\x06", max(0, end - 200)) >= 0,
        "centralDirectoryOffset": end_record[6],
        "centralDirectorySize": end_record[5],
        "endEntries": end_record[4],
    }))


if __name__ == "__main__":
    main()
