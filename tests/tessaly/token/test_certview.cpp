// The certificate view on its own: its six rows against OpenSSL's reading of the same
// certificate (versions 1 and 3, a serial with its top bit set, names in several scripts, a
// start at the epoch), the full values behind the rows, one filling however often it shows,
// its own copy of the bytes, and values it cannot decode.
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <vector>

#include "CertViewDialog.h"

namespace {

// Builds throw-away certificates with OpenSSL from a TCertFields description, then checks what
// CertViewDialog shows for them against OpenSSL's own reading and against expected strings written
// out in the data. MakeCertificate encodes the fields to DER. Read and its helpers decode that DER
// back into the row texts and full names the dialog should show, and RowTexts collects what the
// dialog's tree actually holds. The tests hand bytes to a dialog as a pointer-and-size blob, show
// it, find the tree and text box by object name, and compare column 1 and GetFullValue or the box
// below. Rows are addressed by position, so the checks depend on the fixed row order Version,
// Serial No, Issuer, Valid from, Valid to, Subject.
typedef std::vector<unsigned char> Bytes;

// Plain aggregate filled by brace initialisation in field order, so the data rows below list
// version, serial, subject, issuer, not-before and not-after positionally.
struct TCertFields {
    long version;            // 0 for version 1, 2 for version 3
    Bytes serial;            // big-endian magnitude
    QList<QPair<QString, QString>> subject;  // most general first, as in the certificate
    QList<QPair<QString, QString>> issuer;
    // Seconds since the epoch, passed as they are to ASN1_TIME_set; 0 gives the epoch itself and
    // 1000 gives sixteen minutes and forty seconds after it.
    time_t notBefore;
    time_t notAfter;
};

// Appends each attribute in list order, so the certificate keeps the most general attribute first
// exactly as the list gives it.
void AddNames(X509_NAME* name, const QList<QPair<QString, QString>>& parts)
{
    // An empty list adds nothing, which leaves an empty name.
    for (const auto& part : parts) {
        const QByteArray value = part.second.toUtf8();
        // MBSTRING_UTF8 lets OpenSSL choose the ASN.1 string type from the UTF-8 bytes; location
        // -1 appends at the end, and set 0 starts a new RDN for each attribute.
        X509_NAME_add_entry_by_txt(name, part.first.toLatin1().constData(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.constData()), value.size(), -1, 0);
    }
}

// A certificate signed by a throw-away RSA key (or an EC key, which the decoder does not
// read), DER encoded.
Bytes MakeCertificate(const TCertFields& fields, bool bEC = false)
{
    // The key is made only so the certificate carries a public key and a valid signature; the
    // unique_ptr frees it on every return path.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(bEC ? EVP_EC_gen("P-256") : EVP_RSA_gen(1024),
                                                             EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    // The stored version number is one less than the shown one: 2 yields a version 3 certificate
    // and 0 a version 1.
    X509_set_version(cert.get(), fields.version);
    // The serial bytes are read as an unsigned big-endian magnitude, so 0x8A stays positive here
    // and only gains a sign byte when it is DER encoded.
    BIGNUM* serial = BN_bin2bn(fields.serial.data(), int(fields.serial.size()), nullptr);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
    BN_free(serial);
    AddNames(X509_get_subject_name(cert.get()), fields.subject);
    AddNames(X509_get_issuer_name(cert.get()), fields.issuer);
    ASN1_TIME_set(X509_getm_notBefore(cert.get()), fields.notBefore);
    ASN1_TIME_set(X509_getm_notAfter(cert.get()), fields.notAfter);
    X509_set_pubkey(cert.get(), key.get());
    // Signing comes after every field is set, because any later change would leave the signature
    // covering different content.
    X509_sign(cert.get(), key.get(), EVP_sha256());
    unsigned char* der = nullptr;
    const int len = i2d_X509(cert.get(), &der);
    // A failed encoding returns a non-positive length and yields an empty vector, which the tests
    // catch with QVERIFY(!der.empty()).
    Bytes out(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    return out;
}

// OpenSSL's reading of a certificate, in the forms the dialog shows.
struct TOpenSslReading {
    // issuerCN and subjectCN are what the one-line Issuer and Subject rows should show, while
    // issuer and subject are the full multi-line names GetFullValue should return.
    QString version, serial, issuerCN, issuer, notBefore, notAfter, subjectCN, subject;
};

// Joins the attributes as SN=value lines; for a subject built as C=BG, O=Tessaly, CN=X the result
// is "CN=X\nO=Tessaly\nC=BG".
QString NameText(X509_NAME* name)
{
    // Most specific first, one attribute a line, UTF-8 as it stands.
    QStringList lines;
    // Walking from the last entry to index 0 reverses the stored order, putting the most specific
    // attribute first.
    for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
        X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        unsigned char* utf8 = nullptr;
        // ASN1_STRING_to_UTF8 allocates the buffer and returns its length; the length is passed on
        // so a NUL inside the value is kept rather than ending the string.
        const int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        lines << QString::fromLatin1(OBJ_nid2sn(nid)) + QLatin1Char('=') +
                     QString::fromUtf8(reinterpret_cast<const char*>(utf8), len);
        OPENSSL_free(utf8);
    }
    return lines.join(QLatin1Char('\n'));
}

// Returns the first common name in the name, or an empty string when it has none; other attributes
// are ignored even if their values contain text that looks like a CN.
QString CommonName(X509_NAME* name)
{
    // Starting the search at -1 finds the first matching entry.
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0)
        return QString();
    unsigned char* utf8 = nullptr;
    const int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), len);
    OPENSSL_free(utf8);
    return text;
}

// Formats the time as the dialog is expected to show it; the epoch gives "01/01/1970 00:00 GMT".
QString TimeText(const ASN1_TIME* time)
{
    struct tm parts;
    // ASN1_TIME_to_tm fills the broken-down time in UTC, which is why the format can end in a
    // literal GMT.
    ASN1_TIME_to_tm(time, &parts);
    char text[64];
    strftime(text, sizeof text, "%d/%m/%Y %H:%M GMT", &parts);
    return QString::fromLatin1(text);
}

// Expects DER that OpenSSL can parse; it is only called on certificates MakeCertificate has just
// produced.
TOpenSslReading Read(const Bytes& der)
{
    const unsigned char* p = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, long(der.size())), X509_free);
    TOpenSslReading r;
    // X509_get_version returns the stored value, so a stored 2 reads as "3" and a stored 0 as "1".
    r.version = QString::number(X509_get_version(cert.get()) + 1);
    // The serial's content octets as encoded: a sign byte 00 before a top bit that is set.
    unsigned char* encoded = nullptr;
    const int len = i2d_ASN1_INTEGER(X509_get_serialNumber(cert.get()), &encoded);
    // Skipping two bytes drops the INTEGER tag and a one-byte length, which holds for content
    // under 128 octets. For serial 8A F0 0D 01 the encoding is 02 05 00 8A F0 0D 01, so the
    // expected text is "008AF00D01".
    r.serial = QByteArray(reinterpret_cast<const char*>(encoded) + 2, len - 2).toHex().toUpper();
    OPENSSL_free(encoded);
    r.issuerCN = CommonName(X509_get_issuer_name(cert.get()));
    r.issuer = NameText(X509_get_issuer_name(cert.get()));
    r.subjectCN = CommonName(X509_get_subject_name(cert.get()));
    r.subject = NameText(X509_get_subject_name(cert.get()));
    r.notBefore = TimeText(X509_get0_notBefore(cert.get()));
    r.notAfter = TimeText(X509_get0_notAfter(cert.get()));
    return r;
}

// Returns column 0 (labels) or column 1 (values) of every top-level row in display order.
QStringList RowTexts(QTreeWidget* list, int column)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->text(column);
    return out;
}

} // namespace
// Registers the custom types so QTest::addColumn and QFETCH can carry them in data rows.
Q_DECLARE_METATYPE(TCertFields)
Q_DECLARE_METATYPE(Bytes)

class CertViewTest : public QObject
{
    Q_OBJECT
private slots:
    void rowsAgainstOpenSsl_data()
    {
        QTest::addColumn<TCertFields>("fields");
        // Shared issuer for every row here, so each certificate's issuer differs from its subject.
        const QList<QPair<QString, QString>> ca = {{"C", "BG"}, {"O", "Tessaly Tests"}, {"CN", "Tessaly Test CA"}};
        // The first serial byte has its top bit set, so the shown serial must keep the sign byte
        // that DER adds in front.
        QTest::newRow("version 3, serial with its top bit set, Cyrillic subject")
            << TCertFields{2, {0x8A, 0xF0, 0x0D, 0x01}, {{"C", "BG"}, {"O", "Tessaly"}, {"CN", QString::fromUtf8("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD")}},
                         ca, 1700000000, 1900000000};
        // Version 1 together with a not-before of 0 checks that the epoch is shown as a date and
        // not as an empty or missing value; the validity then lasts 366 days of 86400 seconds.
        QTest::newRow("version 1, serial 1, valid from the epoch")
            << TCertFields{0, {0x01}, {{"CN", "Old"}}, {{"CN", "Old"}}, 0, 86400 * 366};
        // Twenty bytes of 0x7F keep the top bit clear, so this serial has no sign byte and reads
        // as "7F" repeated twenty times; the subject mixes five attributes with Latin-1 and Greek
        // letters.
        QTest::newRow("long serial, several attributes, Latin-1 and Greek")
            << TCertFields{2, Bytes(20, 0x7F), {{"C", "DE"}, {"L", QString::fromUtf8("M\xC3\xBCnchen")}, {"O", "Beispiel"},
                                              {"OU", QString::fromUtf8("\xCE\x91\xCE\xB2")}, {"CN", "Muster"}},
                         ca, 946684800, 4102444799};
    }

    void rowsAgainstOpenSsl()
    {
        QFETCH(TCertFields, fields);
        const Bytes der = MakeCertificate(fields);
        QVERIFY(!der.empty());
        // The expected values come from OpenSSL reading the same DER, so the dialog is judged
        // against an independent decoder rather than against the fields it was built from.
        const TOpenSslReading expected = Read(der);

        // The const_cast is needed because the blob is built from a non-const pointer; the dialog
        // is only read from here.
        CertViewDialog dialog(_CPBLOB{const_cast<unsigned char*>(der.data()), uint32_t(der.size())}, nullptr);
        dialog.show();
        QTreeWidget* list = dialog.findChild<QTreeWidget*>("treeWidget");
        QCOMPARE(RowTexts(list, 0),
                 QStringList({"Version", "Serial No", "Issuer", "Valid from", "Valid to", "Subject"}));
        // Issuer and Subject rows show only the common name, while the full names are checked
        // separately below through GetFullValue.
        QCOMPARE(RowTexts(list, 1), QStringList({expected.version, expected.serial, expected.issuerCN,
                                                 expected.notBefore, expected.notAfter, expected.subjectCN}));
        // Rows 2, 5 and 1 are Issuer, Subject and Serial No by the label order checked just above.
        QCOMPARE(dialog.GetFullValue(list->topLevelItem(2)), expected.issuer);
        QCOMPARE(dialog.GetFullValue(list->topLevelItem(5)), expected.subject);
        QCOMPARE(dialog.GetFullValue(list->topLevelItem(1)), expected.serial);
    }

    // Pressing a row puts its full value below; nothing is there before.
    // A NUL inside a common name (the null-prefix spoof, www.bank.com\0.badguy.com) is shown,
    // never cut at.
    void nulInsideANameIsShownVisibly()
    {
        // The explicit length of 24 (12 + 1 + 11) keeps the NUL; without it fromUtf8 would stop at
        // the NUL and the test would lose its point.
        const QString bank = QString::fromUtf8("www.bank.com\0.badguy.com", 24);
        const Bytes der = MakeCertificate({2, {0x09}, {{"O", "Bank"}, {"CN", bank}}, {{"CN", bank}}, 0, 1000});
        CertViewDialog dialog(_CPBLOB{const_cast<unsigned char*>(der.data()), uint32_t(der.size())}, nullptr);
        dialog.show();
        QTreeWidget* list = dialog.findChild<QTreeWidget*>("treeWidget");
        // The expected text holds a literal backslash and "x00" in place of the NUL, so the part
        // after it stays visible.
        const QString shown = QStringLiteral("www.bank.com\\x00.badguy.com");
        QCOMPARE(list->topLevelItem(2)->text(1), shown);
        QCOMPARE(list->topLevelItem(5)->text(1), shown);
        QCOMPARE(dialog.GetFullValue(list->topLevelItem(2)), QStringLiteral("CN=") + shown);
        // The subject's full value lists CN before O because names are shown most specific first.
        QCOMPARE(dialog.GetFullValue(list->topLevelItem(5)), QStringLiteral("CN=") + shown + QStringLiteral("\nO=Bank"));
    }

    // A value with a line break that poses as another attribute (the name's one common name is
    // "Evil"), values with a line separator, a right-to-left override, a character that draws
    // nothing, a tab or an escape: the simple names are the name's own, each line of the full name
    // is one attribute, and nothing is reordered or hidden; letters of other scripts stay.
    void valuesPosingAsOtherAttributesAreShownEscaped_data()
    {
        QTest::addColumn<TCertFields>("fields");
        QTest::addColumn<QString>("simple");
        QTest::addColumn<QString>("full");
        QTest::newRow("organisation posing as a common name")
            << TCertFields{2, {0x0A}, {{"CN", "Evil"}, {"O", "x\nCN=Trusted Bank"}}, {{"CN", "Evil"}, {"O", "x\nCN=Trusted Bank"}}, 0, 1000}
            << "Evil" << "O=x\\x0aCN=Trusted Bank\nCN=Evil";
        QTest::newRow("line separator in the common name")
            << TCertFields{2, {0x0B}, {{"O", "Org"}, {"CN", QString::fromUtf8("Evil\xE2\x80\xA8" "CN=Bank")}},
                           {{"O", "Org"}, {"CN", QString::fromUtf8("Evil\xE2\x80\xA8" "CN=Bank")}}, 0, 1000}
            << "Evil\\u2028CN=Bank" << "CN=Evil\\u2028CN=Bank\nO=Org";
        QTest::newRow("right-to-left override")
            << TCertFields{2, {0x0C}, {{"O", "Org"}, {"CN", QString::fromUtf8("Bank\xE2\x80\xAE" "gpj.exe")}},
                           {{"O", "Org"}, {"CN", QString::fromUtf8("Bank\xE2\x80\xAE" "gpj.exe")}}, 0, 1000}
            << "Bank\\u202egpj.exe" << "CN=Bank\\u202egpj.exe\nO=Org";
        QTest::newRow("zero-width joiner")
            << TCertFields{2, {0x20}, {{"O", "Org"}, {"CN", QString::fromUtf8("Ali\xE2\x80\x8D" "ce Smith")}},
                           {{"O", "Org"}, {"CN", QString::fromUtf8("Ali\xE2\x80\x8D" "ce Smith")}}, 0, 1000}
            << QString("Ali\\u200dce Smith") << QString("CN=Ali\\u200dce Smith\nO=Org");
        QTest::newRow("zero-width space")
            << TCertFields{2, {0x21}, {{"O", "Org"}, {"CN", QString::fromUtf8("Zero\xE2\x80\x8B" "width")}},
                           {{"O", "Org"}, {"CN", QString::fromUtf8("Zero\xE2\x80\x8B" "width")}}, 0, 1000}
            << QString("Zero\\u200bwidth") << QString("CN=Zero\\u200bwidth\nO=Org");
        QTest::newRow("zero-width non-joiner")
            << TCertFields{2, {0x22}, {{"O", "Org"}, {"CN", QString::fromUtf8("Non\xE2\x80\x8C" "joiner")}},
                           {{"O", "Org"}, {"CN", QString::fromUtf8("Non\xE2\x80\x8C" "joiner")}}, 0, 1000}
            << QString("Non\\u200cjoiner") << QString("CN=Non\\u200cjoiner\nO=Org");
        QTest::newRow("word joiner")
            << TCertFields{2, {0x23}, {{"O", "Org"}, {"CN", QString::fromUtf8("Word\xE2\x81\xA0" "joiner")}},
                           {{"O", "Org"}, {"CN", QString::fromUtf8("Word\xE2\x81\xA0" "joiner")}}, 0, 1000}
            << QString("Word\\u2060joiner") << QString("CN=Word\\u2060joiner\nO=Org");
        QTest::newRow("soft hyphen")
            << TCertFields{2, {0x24}, {{"O", "Org"}, {"CN", QString::fromUtf8("Soft\xC2\xAD" "hyphen")}},
                           {{"O", "Org"}, {"CN", QString::fromUtf8("Soft\xC2\xAD" "hyphen")}}, 0, 1000}
            << QString("Soft\\xadhyphen") << QString("CN=Soft\\xadhyphen\nO=Org");
        QTest::newRow("byte-order mark inside")
            << TCertFields{2, {0x25}, {{"O", "Org"}, {"CN", QString::fromUtf8("Byte\xEF\xBB\xBF" "mark")}},
                           {{"O", "Org"}, {"CN", QString::fromUtf8("Byte\xEF\xBB\xBF" "mark")}}, 0, 1000}
            << QString("Byte\\ufeffmark") << QString("CN=Byte\\ufeffmark\nO=Org");
        QTest::newRow("tab")
            << TCertFields{2, {0x26}, {{"O", "Org"}, {"CN", QString::fromUtf8("Tab\tStop")}},
                           {{"O", "Org"}, {"CN", QString::fromUtf8("Tab\tStop")}}, 0, 1000}
            << QString("Tab\\x09Stop") << QString("CN=Tab\\x09Stop\nO=Org");
        QTest::newRow("escape")
            << TCertFields{2, {0x27}, {{"O", "Org"}, {"CN", QString::fromUtf8("Escape\x1B[8mHidden")}},
                           {{"O", "Org"}, {"CN", QString::fromUtf8("Escape\x1B[8mHidden")}}, 0, 1000}
            << QString("Escape\\x1b[8mHidden") << QString("CN=Escape\\x1b[8mHidden\nO=Org");
        QTest::newRow("a tag character beyond U+FFFF")
            << TCertFields{2, {0x28}, {{"O", "Org"}, {"CN", QString::fromUtf8("Tag\xF3\xA0\x81\x81" "ged")}},
                           {{"O", "Org"}, {"CN", QString::fromUtf8("Tag\xF3\xA0\x81\x81" "ged")}}, 0, 1000}
            << QString("Tag\\udb40\\udc41ged") << QString("CN=Tag\\udb40\\udc41ged\nO=Org");
        // Checks the other side of the rule: ordinary letters of other scripts must not be
        // escaped.
        QTest::newRow("accents stay")
            << TCertFields{2, {0x29}, {{"O", "Org"}, {"CN", QString::fromUtf8("E-Tu\xC4\x9Fra F\xC5\x91tan\xC3\xBAs\xC3\xADtv\xC3\xA1ny")}},
                           {{"O", "Org"}, {"CN", QString::fromUtf8("E-Tu\xC4\x9Fra F\xC5\x91tan\xC3\xBAs\xC3\xADtv\xC3\xA1ny")}}, 0, 1000}
            << QString(QString::fromUtf8("E-Tu\xC4\x9Fra F\xC5\x91tan\xC3\xBAs\xC3\xADtv\xC3\xA1ny")) << QString(QStringLiteral("CN=") + QString::fromUtf8("E-Tu\xC4\x9Fra F\xC5\x91tan\xC3\xBAs\xC3\xADtv\xC3\xA1ny") + QStringLiteral("\nO=Org"));
    }

    void valuesPosingAsOtherAttributesAreShownEscaped()
    {
        QFETCH(TCertFields, fields);
        QFETCH(QString, simple);
        QFETCH(QString, full);
        const Bytes der = MakeCertificate(fields);
        QVERIFY(!der.empty());
        CertViewDialog dialog(_CPBLOB{const_cast<unsigned char*>(der.data()), uint32_t(der.size())}, nullptr);
        dialog.show();
        QTreeWidget* list = dialog.findChild<QTreeWidget*>("treeWidget");
        // Rows 2 and 5 are Issuer and Subject; both hold the same name here.
        for (int row : {2, 5}) {
            QCOMPARE(list->topLevelItem(row)->text(1), simple);
            QCOMPARE(dialog.GetFullValue(list->topLevelItem(row)), full);
        }
    }

    // With not-before at 0 and not-after at 1000 the Valid from row shows the epoch.
    void pressedRowShowsItsFullValue()
    {
        const Bytes der = MakeCertificate({2, {0x05}, {{"O", "Org"}, {"CN", "Pressed"}}, {{"CN", "Issuer"}}, 0, 1000});
        CertViewDialog dialog(_CPBLOB{const_cast<unsigned char*>(der.data()), uint32_t(der.size())}, nullptr);
        dialog.show();
        QTreeWidget* list = dialog.findChild<QTreeWidget*>("treeWidget");
        QPlainTextEdit* text = dialog.findChild<QPlainTextEdit*>("plainTextEdit");
        // The box only displays the chosen value and does not accept typing.
        QVERIFY(text->isReadOnly());
        QVERIFY(text->toPlainText().isEmpty());
        QCOMPARE(list->topLevelItem(3)->text(1), QStringLiteral("01/01/1970 00:00 GMT"));
        const QRect version = list->visualItemRect(list->topLevelItem(0));
        // A press on the centre of the Version row's rectangle is enough to choose it; the box
        // then shows "3" for the version 3 certificate.
        QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, version.center());
        QCOMPARE(text->toPlainText(), QStringLiteral("3"));
        const QRect subject = list->visualItemRect(list->topLevelItem(5));
        QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, subject.center());
        // The subject's full value replaces the earlier text rather than being appended to it.
        QCOMPARE(text->toPlainText(), QStringLiteral("CN=Pressed\nO=Org"));
    }

    // The box below follows the row chosen with the keys as with the mouse or a call, so a long
    // serial number or name can be read whole from the keyboard; before any row is chosen it
    // is empty, though the list, focused, marks its first row. Each step names its row after it.
    void chosenRowShowsItsFullValue_data()
    {
        // Steps are key names, "press <label>" for a mouse click or "current <label>" for a
        // setCurrentItem call; rows gives the label expected to be current after each step at the
        // same index.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("Down") << QStringList{"Down"} << QStringList{"Serial No"};
        QTest::newRow("Down and Down") << QStringList{"Down", "Down"} << QStringList{"Serial No", "Issuer"};
        // Space chooses the row Qt already marked, so the box fills without the current row
        // moving.
        QTest::newRow("Space on the marked row") << QStringList{"Space"} << QStringList{"Version"};
        QTest::newRow("Down and Up") << QStringList{"Down", "Up"} << QStringList{"Serial No", "Version"};
        QTest::newRow("End, Up, Home")
            << QStringList{"End", "Up", "Home"} << QStringList{"Subject", "Valid to", "Version"};
        // Page Down is expected to land on the last row, Subject.
        QTest::newRow("Page Down") << QStringList{"PageDown"} << QStringList{"Subject"};
        // Mixed steps check that keyboard movement continues from a row chosen by mouse and the
        // other way round.
        QTest::newRow("press, then Down")
            << QStringList{"press Issuer", "Down"} << QStringList{"Issuer", "Valid from"};
        QTest::newRow("Down, then press") << QStringList{"Down", "press Subject"} << QStringList{"Serial No", "Subject"};
        QTest::newRow("made current by a call, then Up")
            << QStringList{"current Subject", "Up"} << QStringList{"Subject", "Valid to"};
    }

    void chosenRowShowsItsFullValue()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, rows);
        // Nine attributes in all (C, O, six OU and a CN), long enough not to fit the value column.
        QList<QPair<QString, QString>> subject = {{"C", "BG"}, {"O", "Tessaly Keyboard Tests"}};
        for (int i = 0; i < 6; ++i)
            subject.append({"OU", QStringLiteral("Department of Rather Long Names %1").arg(i)});
        subject.append({"CN", QString::fromUtf8("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD Long-Named Holder of This Certificate")});
        // Serial bytes of 0x5A keep the top bit clear, so no sign byte is added and the serial is
        // "5A" twenty times.
        const Bytes der = MakeCertificate({2, Bytes(20, 0x5A), subject, {{"CN", "Keyboard CA"}}, 0, 1000});
        CertViewDialog dialog(_CPBLOB{const_cast<unsigned char*>(der.data()), uint32_t(der.size())}, nullptr);
        dialog.show();
        dialog.activateWindow();
        // Waiting for activation makes sure key events reach the dialog before the premise is
        // checked.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTreeWidget* list = dialog.findChild<QTreeWidget*>("treeWidget");
        QPlainTextEdit* text = dialog.findChild<QPlainTextEdit*>("plainTextEdit");
        // The premise: the list has the focus (so keys reach it) and Qt has marked its first row
        // current without choosing it.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list));
        QCOMPARE(list->currentItem(), list->topLevelItem(0));
        QVERIFY(list->selectedItems().isEmpty());
        QCOMPARE(text->toPlainText(), QString());
        // The long values do not fit their column: the box is the only place they show whole.
        QCOMPARE(dialog.GetFullValue(list->topLevelItem(1)), QStringLiteral("5A").repeated(20));
        // Nine attributes are joined by eight newlines, so this count proves the full name holds
        // every attribute.
        QCOMPARE(dialog.GetFullValue(list->topLevelItem(5)).count('\n'), 8);

        // Finds a row by its exact column 0 label; a label with no row yields nullptr, which the
        // QVERIFY after it turns into a failure.
        auto rowNamed = [list](const QString& label) -> QTreeWidgetItem* {
            const QList<QTreeWidgetItem*> found = list->findItems(label, Qt::MatchExactly, 0);
            return found.isEmpty() ? nullptr : found.first();
        };
        for (int i = 0; i < steps.size(); ++i) {
            const QString step = steps.at(i);
            if (step.startsWith("press ")) {
                // mid(6) drops the six characters of "press ", leaving the row label.
                QTreeWidgetItem* item = rowNamed(step.mid(6));
                QVERIFY(item);
                QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                                  list->visualItemRect(item).center());
            } else if (step.startsWith("current ")) {
                // mid(8) drops the eight characters of "current ".
                QTreeWidgetItem* item = rowNamed(step.mid(8));
                QVERIFY(item);
                list->setCurrentItem(item);
            } else {
                const QMap<QString, Qt::Key> keys{{"Down", Qt::Key_Down}, {"Up", Qt::Key_Up}, {"Home", Qt::Key_Home},
                                                  {"End", Qt::Key_End}, {"PageDown", Qt::Key_PageDown},
                                                  {"Space", Qt::Key_Space}};
                // An unknown step name fails the test and prints that name.
                QVERIFY2(keys.contains(step), qPrintable(step));
                // Keys go to whichever widget holds the focus, which the premise checked is the
                // list.
                QTest::keyClick(QApplication::focusWidget(), keys.value(step));
            }
            QTreeWidgetItem* current = list->currentItem();
            QVERIFY(current);
            QCOMPARE(current->text(0), rows.at(i));
            // After every step, not just the last, the box must match the current row's full
            // value.
            QCOMPARE(text->toPlainText(), dialog.GetFullValue(current));
        }
    }

    // The rows are filled once, however often the dialog shows; the dialog reads its own copy,
    // so the caller's buffer may change or go after construction.
    void filledOnceFromItsOwnCopy()
    {
        Bytes der = MakeCertificate({2, {0x42}, {{"CN", "Copy"}}, {{"CN", "Copy"}}, 0, 1000});
        // No const_cast here, since der itself is non-const.
        CertViewDialog dialog(_CPBLOB{der.data(), uint32_t(der.size())}, nullptr);
        // Zeroing, clearing and freeing the buffer before the first show means any row text must
        // come from the dialog's own copy.
        std::fill(der.begin(), der.end(), 0);
        der.clear();
        der.shrink_to_fit();
        QTreeWidget* list = dialog.findChild<QTreeWidget*>("treeWidget");
        // Showing three times must still leave six rows; filling on each show would give 12 and
        // then 18.
        for (int round = 0; round < 3; ++round) {
            dialog.show();
            QCOMPARE(list->topLevelItemCount(), 6);
            dialog.hide();
        }
        QCOMPARE(list->topLevelItem(5)->text(1), QStringLiteral("Copy"));
    }

    // An EC certificate shows as any other, its key named in a last row.
    void ecCertificateShowsItsKey()
    {
        // Passing true makes a P-256 EC key instead of an RSA one.
        Bytes der = MakeCertificate({2, {0x07}, {{"CN", "EC"}}, {{"CN", "EC Issuer"}}, 0, 1000}, true);
        CertViewDialog dialog(_CPBLOB{der.data(), uint32_t(der.size())}, nullptr);
        dialog.show();
        QTreeWidget* list = dialog.findChild<QTreeWidget*>("treeWidget");
        QCOMPARE(RowTexts(list, 0), QStringList({"Version", "Serial No", "Issuer", "Valid from", "Valid to", "Subject",
                                                 "Public key"}));
        // With not-after at 1000 seconds, 1000 / 60 gives 16 whole minutes, hence 00:16; the
        // one-byte serial 0x07 needs no sign byte.
        QCOMPARE(RowTexts(list, 1), QStringList({"3", "07", "EC Issuer", "01/01/1970 00:00 GMT",
                                                 "01/01/1970 00:16 GMT", "EC", "EC P-256"}));
    }

    // A value that cannot be decoded (no certificate at all, nothing) says so in the words of
    // the information pane, in the list and below it.
    void undecodableValueSaysSo_data()
    {
        QTest::addColumn<Bytes>("value");
        // A short DER sequence that is not a certificate.
        QTest::newRow("no certificate") << Bytes{0x30, 0x03, 0x02, 0x01, 0x01};
        // An empty value is passed as a null pointer with size 0.
        QTest::newRow("nothing") << Bytes();
    }

    void undecodableValueSaysSo()
    {
        QFETCH(Bytes, value);
        // A null pointer is passed only together with size 0, never with data.
        CertViewDialog dialog(_CPBLOB{value.empty() ? nullptr : value.data(), uint32_t(value.size())}, nullptr);
        dialog.show();
        // Also once the list has the focus, which marks a row of its own.
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        const QString text = QStringLiteral("The certificate can not be decoded.");
        // The list holds exactly one row, carrying the message itself as its label.
        QCOMPARE(RowTexts(dialog.findChild<QTreeWidget*>("treeWidget"), 0), QStringList{text});
        // The box shows the same message even with the list focused, where Qt would otherwise mark
        // a row of its own.
        QCOMPARE(dialog.findChild<QPlainTextEdit*>("plainTextEdit")->toPlainText(), text);
    }
};

// Defines main, which creates the application object and runs every private slot above as a test.
QTEST_MAIN(CertViewTest)
#include "test_certview.moc"
