#!/usr/bin/env python3
"""The Windows program's manifest, read from its resources as Windows reads
it (resource 1 of type RT_MANIFEST): valid XML that declares long paths in
the namespace Windows looks for (a setting in any other is ignored without
a word) and the user's own rights."""
import struct
import sys
import xml.etree.ElementTree as ET

RT_MANIFEST = 24
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


def resource(image, kind, number):
    """The bytes of a resource found by type and id in a PE32+ image."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    assert image[pe:pe + 4] == b"PE\0\0", "not a PE image"
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    assert struct.unpack_from("<H", image, optional)[0] == 0x20B, "not PE32+"
    resources_rva = struct.unpack_from("<I", image, optional + 112 + 2 * 8)[0]
    assert resources_rva, "no resources"
    table = optional + optional_size
    spans = []
    for k in range(sections):
        size, rva, raw_size, raw = struct.unpack_from("<IIII", image, table + 40 * k + 8)
        spans.append((rva, max(size, raw_size), raw))

    def at(rva):
        for start, size, raw in spans:
            if start <= rva < start + size:
                return raw + rva - start
        raise AssertionError(f"address {rva:#x} in no section")

    base = at(resources_rva)

    def entry(directory, wanted):
        named, numbered = struct.unpack_from("<HH", image, base + directory + 12)
        for k in range(named + numbered):
            name, offset = struct.unpack_from("<II", image, base + directory + 16 + 8 * k)
            if wanted is None or name == wanted:
                return offset
        raise AssertionError(f"no resource entry {wanted}")

    by_kind = entry(0, kind) & 0x7FFFFFFF
    by_number = entry(by_kind, number) & 0x7FFFFFFF
    leaf = entry(by_number, None)  # the first language
    assert not leaf & 0x80000000
    data_rva, size = struct.unpack_from("<II", image, base + leaf)
    return image[at(data_rva):at(data_rva) + size]


manifest = resource(open(sys.argv[1], "rb").read(), RT_MANIFEST, 1)
root = ET.fromstring(manifest)
assert root.tag == "{urn:schemas-microsoft-com:asm.v1}assembly", root.tag
assert root.get("manifestVersion") == "1.0"
long_paths = root.findall(f"{ASM_V3}application/{ASM_V3}windowsSettings/{SETTINGS_2016}longPathAware")
assert [e.text for e in long_paths] == ["true"], long_paths
levels = root.findall(f".//{ASM_V3}requestedExecutionLevel")
assert [e.get("level") for e in levels] == ["asInvoker"], levels
print("manifest: long paths, as invoker")
