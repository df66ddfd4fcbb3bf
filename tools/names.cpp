#include "names.h"

#include <stdint.h>
#include <stdio.h>

namespace {

// The length of the UTF-8 sequence at text[at], 0 when the bytes there make
// none (a stray continuation byte, an overlong form, a surrogate, a code
// point past U+10FFFF, a sequence cut short); then *stray is the count of
// bytes that one U+FFFD stands for: the longest start of a sequence there,
// at least 1 (Unicode's "maximal subpart", as WHATWG's decoder and Python's
// replace them).
size_t SequenceLength(const std::string &text, size_t at, size_t *stray = nullptr) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (stray != nullptr) *stray = 1;
    if (lead < 0x80) return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF;   // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; i++) {
        if (at + i >= text.size()) return 0;
        const unsigned char c = static_cast<unsigned char>(text[at + i]);
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
        if (stray != nullptr) *stray = i + 1;
    }
    return length;
}

void AppendEscape(std::string *out, const char *format, unsigned value) {
    char escaped[8];
    snprintf(escaped, sizeof escaped, format, value);
    *out += escaped;
}

}  // namespace

bool IsUtf8(const std::string &text) {
    for (size_t at = 0; at < text.size();) {
        size_t length = SequenceLength(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        size_t stray = 1;
        const size_t length = SequenceLength(text, at, &stray);
        if (length == 0) {
            out += "\xEF\xBF\xBD";   // U+FFFD
            at += stray;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            AppendEscape(&out, "\\u%04x", c);
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out + "\"";
}

std::string HexBytes(const std::string &text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() * 2);
    for (unsigned char c : text) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::string TerminalText(const std::string &text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const size_t length = SequenceLength(text, at);
        const bool control = c < 0x20 || c == 0x7F ||
                             (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0);
        if (length == 0 || control) {
            const size_t count = length == 0 ? 1 : length;
            for (size_t i = 0; i < count; i++)
                AppendEscape(&out, "\\x%02x", static_cast<unsigned char>(text[at + i]));
            at += count;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}
