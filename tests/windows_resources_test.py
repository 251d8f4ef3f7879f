"""Checks the Windows executable's version record and icon on Linux.

Reads the program back with pefile and compares its version record and icon group field by field;
then lists the icon file with icotool. Given the lexitally.exe of a Windows build, it reads that;
otherwise it compiles the resource script that the build configured with MinGW's windres and links
it into a tiny program made with MinGW's as and ld (no C library, no Qt), so that a Linux build
checks exactly what a Windows build links.
    windows_resources_test.py RC_FILE ICON_FILE IDENTITY_HEADER [EXECUTABLE]
Prints a line starting with "SKIP:" when a tool is missing; scripts/setup installs them all.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

TOOLS = ["x86_64-w64-mingw32-windres", "x86_64-w64-mingw32-as", "x86_64-w64-mingw32-ld", "cpp", "icotool"]
SIZES = [256, 128, 64, 48, 32, 16]
RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16
US_ENGLISH = 0x409

# An entry point that returns at once: the program is only ever read, never run.
PROGRAM = "\t.text\n\t.globl start\nstart:\n\txorl %eax, %eax\n\tret\n"

failures = []


def check(actual, expected, what):
    if actual != expected:
        failures.append(f"{what}: {actual!r}, expected {expected!r}")


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"FAIL: {' '.join(command)} exited with {result.returncode}:\n{result.stderr}")
    return result.stdout


def identity(header, name):
    """The value of a string constant of src/identity.h, read independently of the build."""
    with open(header, encoding="utf-8") as file:
        match = re.search(name + r'\[\] = "([^"]*)"', file.read())
    if not match:
        sys.exit(f"FAIL: {header} has no {name}")
    return match.group(1)


def build_program(rc_file, scratch):
    """Links the compiled resource script into a PE executable and returns its path."""
    with open(os.path.join(scratch, "program.s"), "w") as file:
        file.write(PROGRAM)
    # windres preprocesses with MinGW's gcc unless told otherwise; the host's cpp does the same
    # for a script that includes no header.
    run("x86_64-w64-mingw32-windres", "--preprocessor=cpp", "--preprocessor-arg=-DRC_INVOKED",
        "--output-format=coff", "--input", rc_file, "--output", os.path.join(scratch, "resources.o"))
    run("x86_64-w64-mingw32-as", "-o", os.path.join(scratch, "program.o"), os.path.join(scratch, "program.s"))
    program = os.path.join(scratch, "program.exe")
    run("x86_64-w64-mingw32-ld", "--entry=start", "--subsystem=console", "-o", program,
        os.path.join(scratch, "program.o"), os.path.join(scratch, "resources.o"))
    return program


def resources(pe):
    """The program's resources as {type: {id: (language, bytes)}}."""
    found = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in kind.directory.entries:
            for language in entry.directory.entries:
                data = pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)
                found.setdefault(kind.id, {})[entry.id if entry.name is None else str(entry.name)] = (language.id, data)
    return found


def icon_images(icon_file):
    """The images of an .ico file, in its order, as (directory entry, bytes)."""
    with open(icon_file, "rb") as file:
        icon = file.read()
    reserved, kind, count = struct.unpack_from("<HHH", icon)
    check((reserved, kind), (0, 1), "the icon file's header")
    images = []
    for index in range(count):
        *entry, size, offset = struct.unpack_from("<BBBBHHII", icon, 6 + 16 * index)
        images.append((tuple(entry), icon[offset:offset + size]))
    return images


def image_format(image):
    """Width, height and bits per pixel that an icon image itself declares (PNG or bitmap)."""
    if image.startswith(b"\x89PNG\r\n\x1a\n"):
        width, height, depth, colour = struct.unpack_from(">IIBB", image, 16)
        return width, height, depth * 4 if colour == 6 else None  # colour type 6: RGBA
    width, height, _, bits = struct.unpack_from("<iiHH", image, 4)
    return width, height // 2, bits  # a bitmap's height counts its mask too


def check_version_record(pe, holder, years):
    fixed = pe.VS_FIXEDFILEINFO[0]
    expected = {
        "Signature": 0xFEEF04BD, "StrucVersion": 0x10000,
        "FileVersionMS": 0x10000, "FileVersionLS": 0x70000,  # 1.0 and 7.0
        "ProductVersionMS": 0x10000, "ProductVersionLS": 0x70000,
        "FileFlagsMask": 0x3F, "FileFlags": 0, "FileOS": 0x40004, "FileType": 1, "FileSubtype": 0,
        "FileDateMS": 0, "FileDateLS": 0,
    }
    for field, value in expected.items():
        check(getattr(fixed, field), value, f"VS_FIXEDFILEINFO {field}")

    blocks = {block.Key.decode(): block for info in pe.FileInfo for block in info}
    check(sorted(blocks), ["StringFileInfo", "VarFileInfo"], "the version record's blocks")
    tables = blocks["StringFileInfo"].StringTable
    check([table.LangID for table in tables], [b"040904E4"], "the string tables")
    strings = {key.decode(): value.decode() for key, value in tables[0].entries.items()}
    expected_strings = {
        "CompanyName": holder,
        "FileDescription": "Counts the number of words in a text.",
        "FileVersion": "1.0.7.0",
        "InternalName": "lexitally",
        "LegalCopyright": f"Copyright (C) {years} {holder}",
        "OriginalFilename": "lexitally.exe",
        "ProductName": "lexitally",
        "ProductVersion": "1.0.7",
    }
    for key in sorted(expected_strings.keys() | strings.keys()):
        check(strings.get(key), expected_strings.get(key), f"the string {key}")
    check([var.entry for var in blocks["VarFileInfo"].Var], [{b"Translation": "0x0409 0x04e4"}],
          "the translation")


def check_icon_group(found, icon_file):
    groups = found.get(RT_GROUP_ICON, {})
    check(list(groups), [1], "the icon groups")
    icons = found.get(RT_ICON, {})
    images = icon_images(icon_file)
    check([image_format(image) for _, image in images], [(size, size, 32) for size in SIZES],
          "the icon file's images (width, height, bits per pixel)")
    if 1 not in groups or len(images) != len(SIZES):
        return
    group = groups[1][1]
    header = struct.unpack_from("<HHH", group)
    check(header, (0, 1, len(SIZES)), "the icon group's header (reserved, type, count)")
    if header[2] != len(SIZES):
        return
    listed = []
    for index, size in enumerate(SIZES):
        width, height, colours, reserved, planes, bits, length, icon_id = struct.unpack_from(
            "<BBBBHHIH", group, 6 + 14 * index)
        side = size % 256  # 256 is written as 0
        check((width, height, colours, reserved, planes, bits), (side, side, 0, 0, 1, 32),
              f"the icon group's image {index + 1} (width, height, colours, reserved, planes, bits)")
        language, data = icons.get(icon_id, (None, b""))
        check(length, len(data), f"the icon group's image {index + 1}: its length against RT_ICON {icon_id}")
        if data != images[index][1]:
            failures.append(f"RT_ICON {icon_id} does not hold image {index + 1} of {icon_file}")
        listed.append(icon_id)
    check(sorted(listed), sorted(icons), "the RT_ICON resources against those the group lists")


def main():
    rc_file, icon_file, identity_header = sys.argv[1:4]
    executable = sys.argv[4] if len(sys.argv) > 4 else None
    tools = ["icotool"] if executable else TOOLS
    missing = [tool for tool in tools if shutil.which(tool) is None]
    try:
        import pefile
    except ImportError:
        missing.append("python3-pefile")
    if missing:
        print(f"SKIP: not installed: {' '.join(missing)} (scripts/setup installs them)")
        return

    with tempfile.TemporaryDirectory() as scratch:
        pe = pefile.PE(executable or build_program(rc_file, scratch))
        found = resources(pe)
        check(sorted(found), [RT_ICON, RT_GROUP_ICON, RT_VERSION], "the resource types")
        for kind, entries in sorted(found.items()):
            for name, (language, _) in sorted(entries.items()):
                check(language, US_ENGLISH, f"the language of resource {kind}/{name}")
        if hasattr(pe, "VS_FIXEDFILEINFO"):
            check_version_record(pe, identity(identity_header, "rightsHolder"),
                                 identity(identity_header, "rightsYears"))
        check_icon_group(found, icon_file)
        pe.close()

    listing = run("icotool", "--list", icon_file).splitlines()
    check(listing, [f"--icon --index={index} --width={size} --height={size} --bit-depth=32 --palette-size=0"
                    for index, size in enumerate(SIZES, 1)], "icotool --list")

    for failure in failures:
        print("FAIL: " + failure, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
