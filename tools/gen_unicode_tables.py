#!/usr/bin/env python3
"""Generates src/text/unicode_tables.cpp from the Unicode Character Database.

Reads UnicodeData.txt, PropList.txt, DerivedCoreProperties.txt and CaseFolding.txt
(Debian's unicode-data package installs them in /usr/share/unicode) and writes sorted
range tables for the character properties the agent uses, plus the simple lowercase
mapping and the simple case folding.

    python3 tools/gen_unicode_tables.py [UCD_DIR] > src/text/unicode_tables.cpp
"""
import os
import re
import sys

UCD = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"


def read_unicode_data():
    """Yields (codepoint, general_category, simple_lowercase or None), expanding ranges."""
    first = None
    with open(os.path.join(UCD, "UnicodeData.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            cp = int(fields[0], 16)
            name, gc = fields[1], fields[2]
            lower = int(fields[13], 16) if fields[13] else None
            if name.endswith(", First>"):
                first = cp
                continue
            if name.endswith(", Last>"):
                for c in range(first, cp + 1):
                    yield c, gc, None
                first = None
                continue
            yield cp, gc, lower


def read_property(filename, prop):
    cps = set()
    with open(os.path.join(UCD, filename), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            rng, name = [x.strip() for x in line.split(";")[:2]]
            if name != prop:
                continue
            if ".." in rng:
                lo, hi = [int(x, 16) for x in rng.split("..")]
            else:
                lo = hi = int(rng, 16)
            cps.update(range(lo, hi + 1))
    return cps


def read_simple_folding():
    """The C and S rows of CaseFolding.txt: the simple case folding."""
    fold = {}
    with open(os.path.join(UCD, "CaseFolding.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            code, status, mapping = [x.strip() for x in line.split(";")[:3]]
            if status in ("C", "S"):
                fold[int(code, 16)] = int(mapping, 16)
    return fold


def emit_mapping(name, mapping):
    lines = [f"constexpr CaseMapping k{name}[] = {{"]
    row = []
    for cp in sorted(mapping):
        row.append(f"{{0x{cp:X}, 0x{mapping[cp]:X}}}")
        if len(row) == 6:
            lines.append("    " + ", ".join(row) + ",")
            row = []
    if row:
        lines.append("    " + ", ".join(row) + ",")
    lines.append("};")
    return "\n".join(lines)


def ranges(cps):
    out = []
    for c in sorted(cps):
        if out and out[-1][1] == c - 1:
            out[-1][1] = c
        else:
            out.append([c, c])
    return out


def emit_ranges(name, cps):
    rs = ranges(cps)
    lines = [f"constexpr Range k{name}[] = {{"]
    row = []
    for lo, hi in rs:
        row.append(f"{{0x{lo:X}, 0x{hi:X}}}")
        if len(row) == 6:
            lines.append("    " + ", ".join(row) + ",")
            row = []
    if row:
        lines.append("    " + ", ".join(row) + ",")
    lines.append("};")
    return "\n".join(lines)


def emit_bmp_rows(word, nd):
    """Two-stage lookup over the Basic Multilingual Plane: one byte per 64 code points
    selects a row holding the word-character and decimal-digit bits of those 64."""
    rows = []
    index = []
    seen = {}
    for block in range(0x10000 // 64):
        w = d = 0
        for i in range(64):
            cp = block * 64 + i
            if cp in word:
                w |= 1 << i
            if cp in nd:
                d |= 1 << i
        if (w, d) not in seen:
            seen[(w, d)] = len(rows)
            rows.append((w, d))
        index.append(seen[(w, d)])
    assert len(rows) <= 256, "row numbers must fit a byte"
    lines = ["const std::uint8_t bmp_row_index[1024] = {"]
    for i in range(0, len(index), 24):
        lines.append("    " + ", ".join(str(x) for x in index[i:i + 24]) + ",")
    lines.append("};")
    lines.append("")
    lines.append(f"const BmpRow bmp_rows[{len(rows)}] = {{")
    for w, d in rows:
        lines.append(f"    {{0x{w:016X}u, 0x{d:016X}u}},")
    lines.append("};")
    return "\n".join(lines)


def main():
    gc_of = {}
    lower = {}
    for cp, gc, lo in read_unicode_data():
        gc_of[cp] = gc
        if lo is not None and lo != cp:
            lower[cp] = lo
    nd = {c for c, g in gc_of.items() if g == "Nd"}
    numeric = {c for c, g in gc_of.items() if g in ("Nd", "Nl", "No")}
    mark = {c for c, g in gc_of.items() if g in ("Mn", "Mc", "Me")}
    pc = {c for c, g in gc_of.items() if g == "Pc"}
    alphabetic = read_property("DerivedCoreProperties.txt", "Alphabetic")
    white = read_property("PropList.txt", "White_Space")
    join = read_property("PropList.txt", "Join_Control")
    word = alphabetic | mark | nd | pc | join
    zs = {c for c, g in gc_of.items() if g == "Zs"}
    pd = {c for c, g in gc_of.items() if g == "Pd"}
    cf = {c for c, g in gc_of.items() if g == "Cf"}
    fold = read_simple_folding()

    version = "unknown"
    readme = os.path.join(UCD, "ReadMe.txt")
    if os.path.exists(readme):
        with open(readme, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = re.search(r"Version (\d+\.\d+\.\d+)", line)
                if m:
                    version = "Unicode " + m.group(1)
                    break

    parts = [
        "// Generated by tools/gen_unicode_tables.py from the Unicode Character Database.",
        f"// Source: {version}",
        "// Do not edit: regenerate, and the tests compare this file with a fresh run.",
        "#include \"text/unicode_tables.h\"",
        "",
        "namespace velmir::text::tables {",
        "",
        emit_ranges("DecimalNumber", nd),
        "",
        emit_ranges("Numeric", numeric),
        "",
        emit_ranges("Alphabetic", alphabetic),
        "",
        emit_ranges("WordChar", word),
        "",
        emit_ranges("WhiteSpace", white),
        "",
        emit_ranges("SpaceSeparator", zs),
        "",
        emit_ranges("DashPunctuation", pd),
        "",
        emit_ranges("Format", cf),
        "",
        emit_mapping("Lowercase", lower),
        "",
        emit_mapping("SimpleFolding", fold),
        "",
        "const std::span<const Range> decimal_number{kDecimalNumber};",
        "const std::span<const Range> numeric{kNumeric};",
        "const std::span<const Range> alphabetic{kAlphabetic};",
        "const std::span<const Range> word_char{kWordChar};",
        "const std::span<const Range> white_space{kWhiteSpace};",
        "const std::span<const Range> space_separator{kSpaceSeparator};",
        "const std::span<const Range> dash_punctuation{kDashPunctuation};",
        "const std::span<const Range> format{kFormat};",
        "const std::span<const CaseMapping> lowercase{kLowercase};",
        "const std::span<const CaseMapping> simple_folding{kSimpleFolding};",
        "",
        emit_bmp_rows(word, nd),
        "",
        "}  // namespace velmir::text::tables",
        "",
    ]
    sys.stdout.write("\n".join(parts))


if __name__ == "__main__":
    main()
