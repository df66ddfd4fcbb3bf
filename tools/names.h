// How the tool writes a name it did not make (a path, an output): as JSON text,
// and on a terminal, where its bytes could otherwise drive the terminal.
#ifndef TIFFFILTER_TOOLS_NAMES_H
#define TIFFFILTER_TOOLS_NAMES_H

#include <string>

// True when the bytes are UTF-8 as RFC 3629 has it: no overlong forms, no
// surrogates, nothing past U+10FFFF.
bool IsUtf8(const std::string &text);

// A JSON string, quotes included, that is always UTF-8: `"` and `\` escaped,
// control characters as \u00XX, and bytes that are no UTF-8 as U+FFFD, one
// for each longest start of a sequence (as Python's "replace" decodes them).
std::string JsonString(const std::string &text);

// The bytes as two lower-case hexadecimal digits each ("ff2e74").
std::string HexBytes(const std::string &text);

// The text as a terminal should show it: every control character (C0, DEL, and
// C1 written as UTF-8) and every byte that is no part of a UTF-8 sequence as
// \xHH, one escape a byte; all else as it is.
std::string TerminalText(const std::string &text);

#endif
