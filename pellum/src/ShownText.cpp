// The one escaper of texts a certificate or a module brings, for libpellum's name texts and for
// the window alike. Unicode's properties come from ICU, which keeps them current.

#include "Internal.h"

#include <sorvit/blob.h>

#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/utf8.h>

#include <string>

namespace pellum {

namespace {

const uint32_t kZwnj = 0x200C, kZwj = 0x200D, kKeycap = 0x20E3;
// Marks past this many on one base are written out: a terminal or a browser cuts them off
// too, and more would draw over the lines above and below.
const int kMarksPerBase = 4;

bool IsMark(uint32_t cp)
{
    const int8_t type = u_charType(static_cast<UChar32>(cp));
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK;
}

int JoiningType(uint32_t cp)
{
    return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_JOINING_TYPE);
}

bool Has(uint32_t cp, UProperty property)
{
    return u_hasBinaryProperty(static_cast<UChar32>(cp), property);
}

// The code points that no rule below looks at twice: shown as they are, a base, joining
// nothing. Their complement, taken from ICU's properties once: controls, the separators, what
// draws nothing, marks and anything with a combining class, what joins (Joining_Type not U),
// emoji and their modifiers. Where ICU cannot build the set, every code point takes the rules.
bool IsPlain(uint32_t cp)
{
    static const USet* const notPlain = [] {
        UErrorCode status = U_ZERO_ERROR;
        USet* set = uset_openEmpty();
        auto add = [&](UProperty property, int32_t value, bool complement) {
            USet* part = uset_openEmpty();
            uset_applyIntPropertyValue(part, property, value, &status);
            if (complement)
                uset_complement(part);
            uset_addAll(set, part);
            uset_close(part);
        };
        add(UCHAR_GENERAL_CATEGORY_MASK, U_GC_CC_MASK | U_GC_M_MASK, false);
        add(UCHAR_DEFAULT_IGNORABLE_CODE_POINT, 1, false);
        add(UCHAR_CANONICAL_COMBINING_CLASS, 0, true);
        add(UCHAR_JOINING_TYPE, U_JT_NON_JOINING, true);
        add(UCHAR_EXTENDED_PICTOGRAPHIC, 1, false);
        add(UCHAR_EMOJI_MODIFIER, 1, false);
        uset_addRange(set, 0x2028, 0x2029);
        if (U_FAILURE(status))
            uset_addRange(set, 0, 0x10FFFF);
        uset_freeze(set);
        return set;
    }();
    return !uset_contains(notPlain, static_cast<UChar32>(cp));
}

// What is shown before the code point being decided: the context that the joiners, the
// variation selectors and the marks depend on. A written-out code point leaves the context
// that its ASCII text leaves, so a second pass keeps what the first one kept.
struct Context {
    uint32_t previous = 0;        // the code point just before, 0 when written out or none
    int marks = 0;                // marks shown on the current base
    bool afterVirama = false;     // the previous code point has combining class 9
    bool joiningBefore = false;   // (Joining_Type L|D)(Joining_Type T)* ends here
    bool afterEmoji = false;      // Extended_Pictographic (emoji modifier | kept selector)* ends here
};

class Escaper
{
public:
    Escaper(const std::u32string& text, bool keepLineFeeds) : m_text(text), m_keepLf(keepLineFeeds) {}

    // Whether the code point at i is shown as it is.
    bool Shown(const Context& c, size_t i) const
    {
        const uint32_t cp = m_text[i];
        const uint32_t next = i + 1 < m_text.size() ? m_text[i + 1] : 0;
        // The joiners where they join something (IDNA's context rules and emoji ZWJ sequences).
        if (cp == kZwnj)
            return c.afterVirama || (c.joiningBefore && JoinsAfter(c, i + 1));
        if (cp == kZwj)
            return c.afterVirama || (c.afterEmoji && Has(next, UCHAR_EXTENDED_PICTOGRAPHIC));
        // Text and emoji presentation selectors after an emoji; after an ASCII keycap base
        // ('#', '*', a digit) only as part of a keycap.
        if (cp == 0xFE0E || cp == 0xFE0F) {
            return c.previous && Has(c.previous, UCHAR_EMOJI) && !IsMark(c.previous) &&
                   (c.previous >= 0x80 || next == kKeycap);
        }
        if (cp < 0x20)
            return cp == '\n' && m_keepLf;
        if ((cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || Has(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
            return false;
        if (IsMark(cp))
            return c.marks < kMarksPerBase;
        return true;
    }

    static void Advance(Context* c, uint32_t cp, bool shown)
    {
        if (!shown) {
            // Written out as ASCII, which is a base; but the marks beyond the few stay written
            // out up to the next base, so that no base gets more than the few.
            const int marks = IsMark(cp) && c->marks >= kMarksPerBase ? c->marks : 0;
            *c = Context();
            c->marks = marks;
            return;
        }
        const int joining = JoiningType(cp);
        if (cp == kZwnj || cp == kZwj || cp == 0xFE0E || cp == 0xFE0F) {
            // Neither a base nor a mark of its own.
            c->afterVirama = false;
            c->joiningBefore = c->joiningBefore && joining == U_JT_TRANSPARENT;
            c->afterEmoji = c->afterEmoji && cp != kZwnj && cp != kZwj;
        } else {
            c->marks = IsMark(cp) ? c->marks + 1 : 0;
            c->afterVirama = u_getCombiningClass(static_cast<UChar32>(cp)) == 9;
            if (joining == U_JT_DUAL_JOINING || joining == U_JT_LEFT_JOINING)
                c->joiningBefore = true;
            else if (joining != U_JT_TRANSPARENT)
                c->joiningBefore = false;
            if (Has(cp, UCHAR_EXTENDED_PICTOGRAPHIC))
                c->afterEmoji = true;
            else if (!Has(cp, UCHAR_EMOJI_MODIFIER))
                c->afterEmoji = false;
        }
        c->previous = cp;
    }

private:
    // The right half of the non-joiner's rule, (Joining_Type T)*(Joining_Type R|D), over what
    // would be shown after a non-joiner kept at i - 1.
    bool JoinsAfter(Context c, size_t i) const
    {
        Advance(&c, kZwnj, true);
        for (; i < m_text.size(); ++i) {
            const uint32_t cp = m_text[i];
            const int joining = JoiningType(cp);
            if (joining != U_JT_TRANSPARENT)
                return (joining == U_JT_RIGHT_JOINING || joining == U_JT_DUAL_JOINING) && Shown(c, i);
            if (!Shown(c, i))
                return false;
            Advance(&c, cp, true);
        }
        return false;
    }

    const std::u32string& m_text;
    const bool m_keepLf;
};

// \xNN below U+0100, \uNNNN above, a UTF-16 pair of \uNNNN beyond U+FFFF.
void AppendEscaped(uint32_t cp, std::string* out)
{
    const char* const hex = kHexDigitsLower;
    if (cp > 0xFFFF) {
        AppendEscaped(0xD800 + ((cp - 0x10000) >> 10), out);
        AppendEscaped(0xDC00 + (cp & 0x3FF), out);
        return;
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
}

// The code points of UTF-8 text, each ill-formed sequence as U+FFFD (as ValidUtf8 reads it).
std::u32string CodePoints(const std::string& utf8)
{
    const std::string valid = ValidUtf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size());
    std::u32string text;
    text.reserve(valid.size());
    // Well-formed now: ICU's reader of well-formed UTF-8.
    for (size_t i = 0; i < valid.size();) {
        UChar32 cp;
        U8_NEXT_UNSAFE(valid.data(), i, cp);
        text += static_cast<char32_t>(cp);
    }
    return text;
}

}

std::string ShownText(const std::string& utf8, bool keepLineFeeds)
{
    // Printable ASCII needs no look: nearly every name is that.
    size_t ascii = 0;
    while (ascii < utf8.size() && utf8[ascii] >= 0x20 && utf8[ascii] < 0x7F)
        ++ascii;
    if (ascii == utf8.size())
        return utf8;
    const std::u32string text = CodePoints(utf8);
    const Escaper escaper(text, keepLineFeeds);
    std::string out;
    out.reserve(utf8.size() + 16);
    Context context;
    for (size_t i = 0; i < text.size(); ++i) {
        const uint32_t cp = text[i];
        if (IsPlain(cp)) {
            AppendUtf8(cp, &out);
            context = Context();
            context.previous = cp;
            continue;
        }
        const bool shown = escaper.Shown(context, i);
        if (shown)
            AppendUtf8(cp, &out);
        else
            AppendEscaped(cp, &out);
        Escaper::Advance(&context, cp, shown);
    }
    return out;
}

std::string ShownNameValue(const std::string& value)
{
    return ShownText(value, false);
}

}
