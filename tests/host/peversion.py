#!/usr/bin/env python3
"""Prints the version resource of a Windows PE file (DLL or EXE).

    peversion.py FILE

One line "Machine=..." (x64 or x86), one "FixedFileVersion=a.b.c.d", then
one "Name=Value" line per string of the resource's string tables. Exit code 1
with a message when the file is no PE file or has no version resource.
"""
import struct
import sys

RT_VERSION = 16


def fail(message):
    sys.stderr.write("peversion: %s\n" % message)
    sys.exit(1)


def read_pe(data):
    if data[:2] != b"MZ":
        fail("not a PE file (no MZ header)")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        fail("not a PE file (no PE signature)")
    machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    resource_rva, resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
    table = optional + optional_size
    layout = []
    for i in range(sections):
        _, virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<8sIIII", data, table + 40 * i)
        layout.append((virtual_address, max(virtual_size, raw_size), raw_offset))

    def offset(rva):
        for address, size, raw in layout:
            if address <= rva < address + size:
                return raw + rva - address
        fail("address 0x%x is in no section" % rva)

    names = {0x8664: "x64", 0x14C: "x86"}
    return names.get(machine, "0x%x" % machine), resource_rva, resource_size, offset


def version_block(data, resource_rva, offset):
    base = offset(resource_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", data, directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", data, directory + 16 + 8 * i)
            yield name, target

    for name, target in entries(base):
        if name == RT_VERSION and target & 0x80000000:
            node = base + (target & 0x7FFFFFFF)
            # The first name and the first language below it.
            while True:
                _, target = next(entries(node))
                if not target & 0x80000000:
                    break
                node = base + (target & 0x7FFFFFFF)
            rva, size = struct.unpack_from("<II", data, base + target)
            start = offset(rva)
            return data[start:start + size]
    fail("no version resource")


def parse_node(block, at):
    """One node of VS_VERSIONINFO: (key, value bytes, is text, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", block, at)
    end = at + length
    key_start = at + 6
    key_end = key_start
    while block[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = block[key_start:key_end].decode("utf-16-le")
    value_start = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = block[value_start:value_start + value_bytes]
    children = []
    child = (value_start + value_bytes + 3) & ~3
    while child < end:
        node = parse_node(block, child)
        children.append(node)
        child = (node[4] + 3) & ~3
    return key, value, kind == 1, children, end


def main():
    if len(sys.argv) != 2:
        fail("usage: peversion.py FILE")
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    machine, resource_rva, resource_size, offset = read_pe(data)
    print("Machine=%s" % machine)
    if not resource_rva or not resource_size:
        fail("no resource section")
    key, value, _, children, _ = parse_node(version_block(data, resource_rva, offset), 0)
    if key != "VS_VERSION_INFO" or len(value) < 52 or struct.unpack_from("<I", value, 0)[0] != 0xFEEF04BD:
        fail("malformed version resource")
    ms, ls = struct.unpack_from("<II", value, 8)
    print("FixedFileVersion=%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF))
    for info in children:
        if info[0] != "StringFileInfo":
            continue
        for table in info[3]:
            for string in table[3]:
                text = string[1].decode("utf-16-le").rstrip("\0") if string[2] else ""
                print("%s=%s" % (string[0], text))


main()
