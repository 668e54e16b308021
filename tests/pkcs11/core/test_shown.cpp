// What the window and libpellum show of a text a certificate or a module brings: one escaper, the
// same answer on both sides for every code point, what draws nothing written out, real scripts
// whole.

#include "FieldList.h"

#include <pellum/pellum.h>

#include <unicode/uchar.h>

#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Qt's UTF-32 reader drops byte-order marks: the tests write UTF-8 themselves.
std::string Utf8(const std::u32string& text)
{
    std::string out;
    for (const char32_t cp : text) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Of well-formed UTF-8.
std::u32string Ucs4(const std::string& utf8)
{
    std::u32string text;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t cp = len == 1 ? b : b & (0x7F >> len);
        for (size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        text += char32_t(cp);
        i += len;
    }
    return text;
}

// A label as the window holds it, of well-formed UTF-8.
QString Label(const std::string& utf8)
{
    QString label;
    for (const char32_t cp : Ucs4(utf8)) {
        if (cp > 0xFFFF) {
            label += QChar(QChar::highSurrogate(cp));
            label += QChar(QChar::lowSurrogate(cp));
        } else {
            label += QChar(ushort(cp));
        }
    }
    return label;
}

void AppendLength(size_t n, std::string* der)
{
    if (n < 0x80) {
        *der += char(n);
    } else if (n < 0x100) {
        *der += '\x81';
        *der += char(n);
    } else {
        *der += '\x82';
        *der += char(n >> 8);
        *der += char(n & 0xFF);
    }
}

std::string Tlv(char tag, const std::string& content)
{
    std::string der(1, tag);
    AppendLength(content.size(), &der);
    return der + content;
}

// libpellum's text of a name whose one attribute is CN=value (a UTF8String), without the "CN=".
std::string PellumValueText(const std::string& value)
{
    std::string name = Tlv(0x30, Tlv(0x31, Tlv(0x30, std::string("\x06\x03\x55\x04\x03", 5) + Tlv(0x0C, value))));
    _CPBLOB blob = {reinterpret_cast<unsigned char*>(&name[0]), uint32_t(name.size())};
    uint32_t len = 0;
    if (!CL_CertNameToStr(&blob, nullptr, &len, ',', ','))
        return "<no text: " + std::string(CL_GetLastError()) + ">";
    std::vector<char> buf(len);
    if (!CL_CertNameToStr(&blob, buf.data(), &len, ',', ',') || len < 4)
        return "<no text>";
    return std::string(buf.data() + 3, len - 4);
}

// What each side shows: libpellum's name text, the window's certificate name and its one-line
// label; all three must agree (a line feed stays in a certificate name's text only).
struct Shown {
    std::string pellum, certificate, label;
};

Shown ShownBy(const std::string& utf8)
{
    return {PellumValueText(utf8), CertificateNameText(utf8).toStdString(),
            OneLineText(Label(utf8)).toStdString()};
}

bool DrawsNothingOrBreaks(uint32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
           u_hasBinaryProperty(UChar32(cp), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

std::string Escaped(uint32_t cp)
{
    char buf[16];
    if (cp > 0xFFFF) {
        snprintf(buf, sizeof buf, "\\u%04x\\u%04x", 0xD800 + ((cp - 0x10000) >> 10), 0xDC00 + (cp & 0x3FF));
    } else {
        snprintf(buf, sizeof buf, cp < 0x100 ? "\\x%02x" : "\\u%04x", cp);
    }
    return buf;
}

} // namespace

// Every code point, first and after a letter (no joiner or selector has a context there), through
// libpellum's name text, the window's certificate name and its label: the three agree, and the code
// point is written out exactly when it is a control, a line or paragraph separator or
// Default_Ignorable_Code_Point (NUL included; U+0600, U+0890, U+13439 stay).
TEST(Shown, EveryCodePointGetsTheSameAnswerOnBothSides)
{
    int failures = 0;
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;  // no UTF-8 or Unicode string holds one alone
        const std::string one = Utf8(std::u32string(1, char32_t(cp)));
        const std::string text = one + "a" + one;
        const std::string expected = DrawsNothingOrBreaks(cp) ? Escaped(cp) + "a" + Escaped(cp) : text;
        const Shown shown = ShownBy(text);
        if (shown.pellum != expected || shown.label != expected ||
            shown.certificate != (cp == '\n' ? text : expected)) {
            ADD_FAILURE() << "U+" << std::hex << cp << ": expected " << expected << ", libpellum " << shown.pellum
                          << ", certificate " << shown.certificate << ", label " << shown.label;
            if (++failures == 20)
                FAIL() << "and more";
        }
    }
}

// A lone surrogate can only come in a QString; it is never shown as it is.
TEST(Shown, LoneSurrogateInALabelIsNotShownAsItIs)
{
    for (ushort unit : {ushort(0xD800), ushort(0xDBFF), ushort(0xDC00), ushort(0xDFFF)}) {
        QString label = QStringLiteral("a");
        label += QChar(unit);
        label += QLatin1Char('b');
        const QString shown = OneLineText(label);
        EXPECT_FALSE(shown.contains(QChar(unit))) << std::hex << unit << ": " << shown.toStdString();
    }
}

// Names as certificates and tokens bring them: what is written out and what stays.
TEST(Shown, NamesOfRealScriptsStayWholeAndWhatDrawsNothingIsWrittenOut)
{
    const std::u32string fiftyMarks = U"e" + std::u32string(50, U'\u0301');
    std::string fiftyShown = "e" + Utf8(std::u32string(4, U'\u0301'));
    for (int i = 4; i < 50; ++i)
        fiftyShown += "\\u0301";
    struct Case {
        const char* what;
        std::u32string name;
        std::string shown;
    } cases[] = {
        {"Persian with a non-joiner between joining letters", U"\u0639\u0644\u06CC\u200C\u0631\u0636\u0627", ""},
        {"Persian, a non-joiner after a combining mark between joining letters",
         U"\u0645\u06CC\u064E\u200C\u062E\u0648\u0627\u0647\u0645", ""},
        {"Devanagari conjunct with a joiner after the virama", U"\u0915\u094D\u200D\u0937", ""},
        {"Devanagari with a non-joiner after the virama", U"\u0915\u094D\u200C\u0937", ""},
        {"emoji family", U"\U0001F468\u200D\U0001F469\u200D\U0001F467", ""},
        {"emoji with a skin tone in a sequence", U"\U0001F469\U0001F3FD\u200D\U0001F4BB", ""},
        {"rainbow flag: selector, then joiner", U"\U0001F3F3\uFE0F\u200D\U0001F308", ""},
        {"red heart with the emoji selector", U"\u2764\uFE0F", ""},
        {"keycap one", U"1\uFE0F\u20E3", ""},
        {"Arabic number sign and pound mark above draw", U"\u0600\u0661\u0662 \u0890\u0661", ""},
        {"Egyptian hieroglyph format control draws", U"\U00013000\U00013439\U00013001", ""},
        {"four marks on one letter", U"e\u0301\u0302\u0303\u0304", ""},
        {"joiner between Latin letters", U"Ali\u200Dce", "Ali\\u200dce"},
        {"non-joiner between Latin letters", U"Ali\u200Cce", "Ali\\u200cce"},
        {"non-joiner between Arabic letters that do not join there (alef joins right only)",
         U"\u0627\u200C\u0628", "\u0627\\u200c\u0628"},
        {"joiner at the end of an emoji", U"\U0001F468\u200D", "\U0001F468\\u200d"},
        {"joiner between an emoji and a letter", U"\U0001F468\u200Da", "\U0001F468\\u200da"},
        {"variation selector 1 after a letter", U"Alice\uFE00", "Alice\\ufe00"},
        {"emoji selector after a letter", U"Alice\uFE0F", "Alice\\ufe0f"},
        {"emoji selector after a digit that is no keycap", U"Alice 2\uFE0F", "Alice 2\\ufe0f"},
        {"variation selector 1 after a mathematical sign (no variation data in ICU)", U"\u2269\uFE00",
         "\u2269\\ufe00"},
        {"combining grapheme joiner", U"Alice\u034F Smith", "Alice\\u034f Smith"},
        {"Khmer inherent vowel", U"Alice\u17B4 Smith", "Alice\\u17b4 Smith"},
        {"Mongolian free variation selector", U"Alice\u180B Smith", "Alice\\u180b Smith"},
        {"Hangul fillers", U"A\u115FB\u3164C\uFFA0D", "A\\u115fB\\u3164C\\uffa0D"},
        {"tag characters after a flag", U"\U0001F3F4\U000E0067\U000E0062\U000E007F",
         "\U0001F3F4\\udb40\\udc67\\udb40\\udc62\\udb40\\udc7f"},
        {"NUL", std::u32string(U"Bank") + U'\0' + U"Org", "Bank\\x00Org"},
        {"right-to-left override", U"invoice\u202Efdp.exe", "invoice\\u202efdp.exe"},
        {"soft hyphen and byte-order mark", U"Al\u00ADice\uFEFF", "Al\\xadice\\ufeff"},
        {"fifty marks on one letter", fiftyMarks, fiftyShown},
    };
    for (const Case& c : cases) {
        const std::string name = Utf8(c.name);
        const std::string expected = c.shown.empty() ? name : c.shown;
        const Shown shown = ShownBy(name);
        EXPECT_EQ(shown.pellum, expected) << c.what;
        EXPECT_EQ(shown.certificate, expected) << c.what;
        EXPECT_EQ(shown.label, expected) << c.what;
    }
}

// A line feed parts a certificate name's attributes and stays there; in a label it is written out.
TEST(Shown, LineFeedStaysInACertificateNameOnly)
{
    EXPECT_EQ(CertificateNameText("CN=A\nO=B\r"), QStringLiteral("CN=A\nO=B\\x0d"));
    EXPECT_EQ(OneLineText(QStringLiteral("A\nB")), QStringLiteral("A\\x0aB"));
    EXPECT_EQ(PellumValueText("A\nB"), "A\\x0aB");
}

// Qt's UTF-8 reader drops a byte-order mark at the start of a text; a module's label keeps it.
TEST(Shown, ByteOrderMarksAtTheStartOfALabelAreWrittenOut)
{
    EXPECT_EQ(OneLineText(Pkcs11Text("\xEF\xBB\xBF\xEF\xBB\xBF" "Bank")), QStringLiteral("\\ufeff\\ufeffBank"));
    EXPECT_EQ(CertificateNameText("\xEF\xBB\xBF" "Bank"), QStringLiteral("\\ufeffBank"));
    EXPECT_EQ(Pkcs11Text(nullptr), QString());
}

namespace {

// A random text from characters that each rule looks at: letters of Latin and Arabic that join
// on both sides, on one side and not at all, marks, a virama, joiners, selectors, emoji and
// their modifiers, keycap parts, what draws nothing, controls and a line feed.
std::u32string RandomText(std::mt19937& random)
{
    static const char32_t kAlphabet[] = {
        U'a', U'1', U'#', U' ', U'\n', U'\t', U'\0', 0x7F, 0x85, 0x0627, 0x0628, 0x0644, 0x06CC, 0x0631, 0x0640,
        0x064E, 0x0670, 0x0301, 0x20DD, 0x094D, 0x0915, 0x0937, 0x200C, 0x200D, 0xFE0E, 0xFE0F, 0xFE00, 0x20E3,
        0x2764, 0x00A9, 0x1F468, 0x1F469, 0x1F3FD, 0x1F308, 0x1F3F3, 0x200B, 0x202E, 0x2066, 0x00AD, 0x034F,
        0x180B, 0x17B4, 0x3164, 0xE0067, 0xE0100, 0x0600, 0x2028, 0x0890, 0x1BCA0, 0x110BD,
    };
    std::uniform_int_distribution<size_t> length(0, 24), pick(0, sizeof kAlphabet / sizeof kAlphabet[0] + 3);
    std::uniform_int_distribution<uint32_t> any(1, 0x10FFFF);
    std::u32string text;
    for (size_t n = length(random); n; --n) {
        size_t i = pick(random);
        char32_t cp = i < sizeof kAlphabet / sizeof kAlphabet[0] ? kAlphabet[i] : char32_t(any(random));
        if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = U'x';
        text += cp;
    }
    return text;
}

// The text before escaping, read back from what is shown (the generated texts hold no backslash).
std::u32string Unescaped(const std::string& shown)
{
    std::u32string text;
    const std::u32string in = Ucs4(shown);
    for (size_t i = 0; i < in.size();) {
        if (in[i] != U'\\') {
            text += in[i++];
            continue;
        }
        const size_t digits = in[i + 1] == U'x' ? 2 : 4;
        uint32_t unit = std::stoul(Utf8(in.substr(i + 2, digits)), nullptr, 16);
        i += 2 + digits;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const uint32_t low = std::stoul(Utf8(in.substr(i + 2, 4)), nullptr, 16);
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
        }
        text += char32_t(unit);
    }
    return text;
}

bool IsMark(char32_t cp)
{
    const int8_t type = u_charType(UChar32(cp));
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK;
}

// Why a code point that draws nothing may stand at i of what is shown; empty when it may not.
std::string WhyKept(const std::u32string& s, size_t i)
{
    const char32_t cp = s[i];
    const char32_t before = i ? s[i - 1] : 0, after = i + 1 < s.size() ? s[i + 1] : 0;
    if ((cp == 0x200C || cp == 0x200D) && i && u_getCombiningClass(UChar32(before)) == 9)
        return "after a virama";
    if (cp == 0x200C) {
        auto joining = [](char32_t c) { return u_getIntPropertyValue(UChar32(c), UCHAR_JOINING_TYPE); };
        size_t l = i, r = i + 1;
        while (l && joining(s[l - 1]) == U_JT_TRANSPARENT)
            --l;
        while (r < s.size() && joining(s[r]) == U_JT_TRANSPARENT)
            ++r;
        if (l && r < s.size() && (joining(s[l - 1]) == U_JT_DUAL_JOINING || joining(s[l - 1]) == U_JT_LEFT_JOINING) &&
            (joining(s[r]) == U_JT_DUAL_JOINING || joining(s[r]) == U_JT_RIGHT_JOINING))
            return "between joining letters";
    }
    if (cp == 0x200D) {
        size_t l = i;
        while (l && (u_hasBinaryProperty(UChar32(s[l - 1]), UCHAR_EMOJI_MODIFIER) || s[l - 1] == 0xFE0F ||
                     s[l - 1] == 0xFE0E))
            --l;
        if (l && u_hasBinaryProperty(UChar32(s[l - 1]), UCHAR_EXTENDED_PICTOGRAPHIC) &&
            u_hasBinaryProperty(UChar32(after), UCHAR_EXTENDED_PICTOGRAPHIC))
            return "inside an emoji sequence";
    }
    if ((cp == 0xFE0E || cp == 0xFE0F) && i && u_hasBinaryProperty(UChar32(before), UCHAR_EMOJI) &&
        (before >= 0x80 || after == 0x20E3))
        return "after an emoji";
    return "";
}

} // namespace

// Generated texts: what is shown holds nothing that draws nothing but a joiner or selector in a
// context that allows it, no control, at most four marks on one base; it reads back as the text
// (nothing lost, nothing added), a second pass changes nothing, and both sides agree.
TEST(Shown, GeneratedTextsKeepTheEscapersPromises)
{
    std::mt19937 random(60);
    for (int round = 0; round < 20000; ++round) {
        const std::u32string text = RandomText(random);
        const std::string utf8 = Utf8(text);
        const std::string shown = pellum::ShownText(utf8, false);
        const std::string shownLf = pellum::ShownText(utf8, true);
        const std::u32string s = Ucs4(shown);
        const std::string what = "text " + ::testing::PrintToString(std::vector<uint32_t>(text.begin(), text.end()));

        ASSERT_EQ(Unescaped(shown), text) << what;
        ASSERT_EQ(Unescaped(shownLf), text) << what;
        ASSERT_EQ(pellum::ShownText(shown, false), shown) << what;
        ASSERT_EQ(pellum::ShownText(shownLf, true), shownLf) << what;
        ASSERT_EQ(OneLineText(Label(utf8)).toStdString(), shown) << what;
        ASSERT_EQ(CertificateNameText(utf8).toStdString(), shownLf) << what;
        ASSERT_EQ(PellumValueText(utf8), shown) << what;
        // The window shows libpellum's text of a name as libpellum wrote it.
        ASSERT_EQ(CertificateNameText(shown).toStdString(), shown) << what;

        int marks = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            const char32_t cp = s[i];
            if (DrawsNothingOrBreaks(cp)) {
                ASSERT_NE(WhyKept(s, i), "") << what << ": U+" << std::hex << uint32_t(cp) << " at " << i;
            }
            const bool keptJoinerOrSelector = cp == 0x200C || cp == 0x200D || cp == 0xFE0E || cp == 0xFE0F;
            if (!keptJoinerOrSelector)
                marks = IsMark(cp) ? marks + 1 : 0;
            ASSERT_LE(marks, 4) << what;
        }
    }
}
