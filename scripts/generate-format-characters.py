#!/usr/bin/env python3
"""Writes src/base/format_characters.cpp: the code points of the Unicode
general category Cf (format characters: zero-width ones, the byte-order
mark, the bidirectional controls, tags and the like) as a table of ranges,
taken from the Unicode Character Database that Debian's unicode-data package
installs (apt-get install unicode-data).

    python3 scripts/generate-format-characters.py [UCD-FOLDER]

UCD-FOLDER defaults to /usr/share/unicode. Run it again when the database
moves to a new Unicode version, and commit what it writes.
"""
import pathlib
import re
import sys

repo = pathlib.Path(__file__).resolve().parent.parent
ucd = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode")

# The version, from the first line of DerivedAge.txt ("# DerivedAge-15.0.0.txt").
version = re.search(r"DerivedAge-([0-9.]+)\.txt", (ucd / "DerivedAge.txt").open().readline()).group(1)

# UnicodeData.txt gives one line a code point, or a "<..., First>" and a
# "<..., Last>" line for a block of them.
points = []
first = None
for line in (ucd / "UnicodeData.txt").open(encoding="utf-8"):
    fields = line.split(";")
    if fields[2] != "Cf":
        continue
    code = int(fields[0], 16)
    if fields[1].endswith(", First>"):
        first = code
    elif fields[1].endswith(", Last>"):
        points.extend(range(first, code + 1))
    else:
        points.append(code)

ranges = []
for code in sorted(points):
    if ranges and ranges[-1][1] + 1 == code:
        ranges[-1][1] = code
    else:
        ranges.append([code, code])

rows = "\n".join(f"    {{0x{a:04X}, 0x{b:04X}}}," for a, b in ranges)
text = f"""// Written by scripts/generate-format-characters.py from the Unicode
// Character Database {version}: run it again rather than edit this file.
#include "base/format_characters.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace ovelund {{

namespace {{

struct CodePointRange {{
    char32_t first;
    char32_t last;
}};

// Every code point of the general category Cf, in order.
constexpr std::array<CodePointRange, {len(ranges)}> formatRanges{{{{
{rows}
}}}};

}}  // namespace

bool isFormatCharacter(char32_t c)
{{
    const auto after = std::ranges::upper_bound(formatRanges, c, {{}}, &CodePointRange::first);
    return after != formatRanges.begin() && c <= std::prev(after)->last;
}}

}}  // namespace ovelund
"""
(repo / "src/base/format_characters.cpp").write_text(text)
print(f"{len(points)} format characters of Unicode {version} in {len(ranges)} ranges", file=sys.stderr)
