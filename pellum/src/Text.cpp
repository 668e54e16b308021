// The character sets of ASN.1 strings, handed out as UTF-8.

#include "Internal.h"

#include <sorvit/blob.h>

namespace pellum {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool IsScalar(uint32_t cp)
{
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

uint32_t BigEndian(const unsigned char* p, size_t n)
{
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The length of the well-formed UTF-8 sequence at p (at most n bytes): no
// overlong forms, no surrogates, nothing above U+10FFFF. For an ill-formed one,
// 0 and in *bad the bytes of its longest start that could begin a sequence (at
// least 1), which stand for one U+FFFD.
size_t Utf8SequenceLength(const unsigned char* p, size_t n, size_t* bad)
{
    *bad = 1;
    const unsigned char b = p[0];
    if (b < 0x80)
        return 1;
    size_t len;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0)
            low = 0xA0;
        else if (b == 0xED)
            high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0)
            low = 0x90;
        else if (b == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    for (size_t i = 1; i < len; ++i) {
        if (i >= n || p[i] < (i == 1 ? low : 0x80) || p[i] > (i == 1 ? high : 0xBF)) {
            *bad = i;
            return 0;
        }
    }
    return len;
}

}

void AppendUtf8(uint32_t cp, std::string* out)
{
    if (!IsScalar(cp)) {
        *out += kReplacement;
    } else if (cp < 0x80) {
        *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out += static_cast<char>(0xC0 | (cp >> 6));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out += static_cast<char>(0xE0 | (cp >> 12));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (cp >> 18));
        *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string ValidUtf8(const unsigned char* p, size_t n)
{
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        // Runs of ASCII go over whole: they are nearly every name.
        size_t ascii = i;
        while (ascii < n && p[ascii] < 0x80)
            ++ascii;
        out.append(reinterpret_cast<const char*>(p + i), ascii - i);
        if ((i = ascii) == n)
            break;
        size_t bad = 0;
        const size_t len = Utf8SequenceLength(p + i, n - i, &bad);
        if (len) {
            out.append(reinterpret_cast<const char*>(p + i), len);
            i += len;
        } else {
            out += kReplacement;
            i += bad;
        }
    }
    return out;
}

std::string Latin1ToUtf8(const unsigned char* p, size_t n)
{
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i)
        AppendUtf8(p[i], &out);
    return out;
}

std::string Utf16BeToUtf8(const unsigned char* p, size_t n)
{
    std::string out;
    out.reserve(n);
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        uint32_t unit = BigEndian(p + i, 2);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 4 <= n) {
            const uint32_t next = BigEndian(p + i + 2, 2);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
                i += 2;
            }
        }
        AppendUtf8(unit, &out);  // a surrogate left alone becomes U+FFFD
    }
    if (i < n)
        out += kReplacement;
    return out;
}

std::string Utf32BeToUtf8(const unsigned char* p, size_t n)
{
    std::string out;
    out.reserve(n);
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        AppendUtf8(BigEndian(p + i, 4), &out);
    if (i < n)
        out += kReplacement;
    return out;
}


namespace {

// Unicode's format characters (category Cf, as of Unicode 15): they draw nothing, or reorder or
// join what is around them.
bool IsFormatCharacter(uint32_t cp)
{
    static const struct {
        uint32_t first, last;
    } kFormat[] = {{0xAD, 0xAD},         {0x600, 0x605},       {0x61C, 0x61C},     {0x6DD, 0x6DD},
                   {0x70F, 0x70F},       {0x890, 0x891},       {0x8E2, 0x8E2},     {0x180E, 0x180E},
                   {0x200B, 0x200F},     {0x202A, 0x202E},     {0x2060, 0x2064},   {0x2066, 0x206F},
                   {0xFEFF, 0xFEFF},     {0xFFF9, 0xFFFB},     {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
                   {0x13430, 0x1343F},   {0x1BCA0, 0x1BCA3},   {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
                   {0xE0020, 0xE007F}};
    for (const auto& range : kFormat) {
        if (cp < range.first)
            return false;
        if (cp <= range.last)
            return true;
    }
    return false;
}

// Written as \xNN or \uNNNN inside a name's value: control characters but NUL (a line break
// would start a line that reads as an attribute of its own; tab and escape move or hide what
// follows), the line and paragraph separators and the format characters (bidirectional controls
// reorder what is shown after them; zero-width characters, the soft hyphen and the byte-order
// mark draw nothing, so "Ali\u200dce" would read as "Alice").
bool IsEscapedInName(uint32_t cp)
{
    return (cp >= 0x01 && cp < 0x20) || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
           IsFormatCharacter(cp);
}

}

std::string ShownNameValue(const std::string& value)
{
    auto escape = [](const unsigned char* p, size_t n, std::string* out) -> size_t {
        const char* const hex = kHexDigitsLower;
        size_t bad = 0;
        const size_t len = Utf8SequenceLength(p, n, &bad);
        if (!len)
            return 0;
        uint32_t cp = len == 1 ? p[0] : p[0] & (0x7F >> len);
        for (size_t i = 1; i < len; ++i)
            cp = (cp << 6) | (p[i] & 0x3F);
        if (!IsEscapedInName(cp))
            return 0;
        // Beyond the BMP: the UTF-16 pair, each unit as \uNNNN.
        if (cp > 0xFFFF) {
            const uint32_t high = 0xD800 + ((cp - 0x10000) >> 10);
            for (const uint32_t unit : {high, 0xDC00 + (cp & 0x3FF)}) {
                *out += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4)
                    *out += hex[(unit >> shift) & 0xF];
            }
            return len;
        }
        if (cp < 0x100) {
            *out += "\\x";
        } else {
            *out += "\\u";
            *out += hex[(cp >> 12) & 0xF];
            *out += hex[(cp >> 8) & 0xF];
        }
        *out += hex[(cp >> 4) & 0xF];
        *out += hex[cp & 0xF];
        return len;
    };
    const unsigned char* p = reinterpret_cast<const unsigned char*>(value.data());
    const size_t n = value.size();
    size_t i = 0;
    // Printable ASCII needs no look.
    while (i < n && p[i] >= 0x20 && p[i] < 0x7F)
        ++i;
    if (i == n)
        return value;
    std::string out(value, 0, i);
    while (i < n) {
        const size_t len = escape(p + i, n - i, &out);
        if (len) {
            i += len;
        } else {
            out += value[i];
            ++i;
        }
    }
    return out;
}

}
