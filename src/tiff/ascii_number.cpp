#include "tiff/ascii_number.h"

#include <math.h>

namespace {

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

uint8_t Lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

// Whether text[at ..] begins with the lower-case word, any case; *at past it.
bool Word(const uint8_t *text, uint32_t end, uint32_t *at, const char *word) {
    uint32_t i = *at;
    for (; *word != 0; word++, i++) {
        if (i >= end || Lower(text[i]) != static_cast<uint8_t>(*word)) return false;
    }
    *at = i;
    return true;
}

// Powers of ten that a double holds exactly.
double ExactPower(int exponent) {
    double power = 1.0;
    for (int i = 0; i < exponent; i++) power *= 10.0;
    return power;
}

}  // namespace

bool ReadAsciiNumber(const uint8_t *text, uint32_t size, double *value) {
    uint32_t end = 0;
    while (end < size && text[end] != 0) end++;
    uint32_t at = 0;
    while (at < end && IsBlank(text[at])) at++;
    while (end > at && IsBlank(text[end - 1])) end--;
    if (at == end) return false;
    bool negative = false;
    if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';
    double result;
    if (Word(text, end, &at, "nan")) {
        result = NAN;
    } else if (Word(text, end, &at, "inf")) {
        Word(text, end, &at, "inity");
        result = INFINITY;
    } else {
        // Up to 19 significant digits exactly, the rest counted as places.
        uint64_t digits = 0;
        uint32_t used = 0;
        int64_t places = 0;
        bool any = false;
        bool point = false;
        for (; at < end; at++) {
            const uint8_t c = text[at];
            if (c == '.' && !point) {
                point = true;
                continue;
            }
            if (c < '0' || c > '9') break;
            any = true;
            if (used < 19) {
                if (digits != 0 || c != '0') used++;
                digits = digits * 10 + (c - '0');
                if (point) places--;
            } else if (!point) {
                places++;
            }
        }
        if (!any) return false;
        if (at < end && (text[at] == 'e' || text[at] == 'E')) {
            at++;
            bool down = false;
            if (at < end && (text[at] == '+' || text[at] == '-')) down = text[at++] == '-';
            if (at == end || text[at] < '0' || text[at] > '9') return false;
            int64_t exponent = 0;
            for (; at < end && text[at] >= '0' && text[at] <= '9'; at++) {
                if (exponent < 100000) exponent = exponent * 10 + (text[at] - '0');
            }
            places += down ? -exponent : exponent;
        }
        if (digits == 0) {
            result = 0.0;
        } else if (digits < (1ull << 53) && places >= -22 && places <= 22) {
            // Both factors exact: one rounding, the nearest double.
            result = places < 0 ? (double)digits / ExactPower((int)-places)
                                : (double)digits * ExactPower((int)places);
        } else if (places > 400) {
            result = INFINITY;
        } else if (places < -400) {
            result = 0.0;
        } else {
            long double scaled = (long double)digits;
            for (int64_t i = 0; i < places; i++) scaled *= 10.0L;
            for (int64_t i = 0; i > places; i--) scaled /= 10.0L;
            result = (double)scaled;
        }
    }
    if (at != end) return false;
    *value = negative ? -result : result;
    return true;
}
