#pragma once

namespace ovelund {

// Whether the code point is of the Unicode general category Cf: a format
// character, invisible on its own but changing what a line shows (zero-width
// spaces and joiners, the byte-order mark, the bidirectional controls, the
// soft hyphen, tags). The table comes from the Unicode Character Database
// (scripts/generate-format-characters.py).
bool isFormatCharacter(char32_t c);

}  // namespace ovelund
