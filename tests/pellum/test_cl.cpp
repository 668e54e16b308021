// The CL_ interface on certificates that openssl makes at test time. Every
// record field is compared with what OpenSSL reads from the same bytes.

#include "CertSupport.h"
#include "Der.h"

#include <pellum/pellum.h>
#include <sorvit/ber.h>

#include <CertModule.h>

#include "Fixture.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <openssl/dsa.h>

#include <dlfcn.h>

#include <cstring>
#include <ctime>
#include <map>
#include <memory>

using dertest::Bytes;
using dertest::FromHex;
using dertest::Node;
using namespace certtest;

namespace {

// Certificates shared by the tests, made once per run.
class PellumCerts : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so every test shares one scratch directory and
    // one test CA instead of making a new CA each time.
    static void SetUpTestSuite()
    {
        // Both statics live on the heap and are deleted in TearDownTestSuite; any test that uses
        // them before SetUpTestSuite has run would dereference null.
        dir = new std::string(fixture::ScratchDir("certs"));
        ca = new fixture::Ca(fixture::MakeCa(*dir, "/C=BG/O=Tessaly Test/CN=Tessaly Test CA"));
    }
    static void TearDownTestSuite()
    {
        delete ca;
        delete dir;
    }
    // Reads the whole file into bytes; tests pass it paths that the fixture helpers return after
    // writing a certificate.
    static Bytes Read(const std::string& path) { return fixture::ReadBytes(path); }
    // Makes a key pair named `name` in the shared directory; `alg` takes openssl-style specs such
    // as "rsa:2048", "dsa:1024" or "ec:prime256v1".
    static fixture::KeyFiles Key(const std::string& name, const std::string& alg)
    {
        return fixture::MakeKey(*dir, name, alg);
    }
    static std::string* dir;
    static fixture::Ca* ca;
};
// Null until SetUpTestSuite assigns them, and deleted again in TearDownTestSuite.
std::string* PellumCerts::dir = nullptr;
fixture::Ca* PellumCerts::ca = nullptr;

// An openssl extension config with ten top-level extensions, which the
// RsaCertificateWithFullExtensions test counts as 10. The [pol1] and [notice1] sections are pulled
// in by the "@pol1" and "@notice1" references above them.
const char kFullExtensions[] =
    "basicConstraints=critical,CA:TRUE,pathlen:2\n"
    "keyUsage=critical,digitalSignature,nonRepudiation,keyAgreement,decipherOnly\n"
    "extendedKeyUsage=serverAuth,clientAuth\n"
    "subjectKeyIdentifier=hash\n"
    "authorityKeyIdentifier=keyid:always\n"
    "subjectAltName=DNS:host.example.test,URI:http://example.test/,email:a@example.test\n"
    "crlDistributionPoints=URI:http://crl.example.test/ca.crl\n"
    "authorityInfoAccess=OCSP;URI:http://ocsp.example.test/\n"
    "certificatePolicies=critical,1.2.3.4,@pol1\n"
    "nsComment=\"pellum test\"\n"
    "[pol1]\n"
    "policyIdentifier=1.3.6.1.4.1.99999.7\n"
    "CPS.1=\"http://cps.example.test/\"\n"
    "userNotice.1=@notice1\n"
    "[notice1]\n"
    "explicitText=\"UTF8:Nötice text\"\n";

// A version-1 certificate signed by its own key, made through the library: from OpenSSL 3.2
// on, the openssl command adds a subject key identifier, and so writes version 3, whatever
// its options say.
Bytes SelfSignedVersion1(const std::string& keyPem, const char* commonName, long serial)
{
    // The FILE closes through fclose when the function returns, on both the success and the
    // failure paths.
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(keyPem.c_str(), "r"), fclose);
    // An unreadable key file gives empty bytes, which callers treat as "could not make the
    // certificate".
    if (!file)
        return Bytes();
    // A null key is not an error here; the `key &&` at the head of the chain below turns it into
    // made == false.
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr),
                                                       EVP_PKEY_free);
    // X509Ptr is a smart pointer over X509; the name pointer taken below belongs to the
    // certificate and needs no freeing.
    X509Ptr cert(X509_new());
    X509_NAME* name = X509_get_subject_name(cert.get());
    // Each step short-circuits the next, so the first failure leaves made false. Setting the
    // issuer to the same name as the subject, and signing with the same key that is placed in it,
    // makes the certificate self-signed. notAfter is 10 * 24 * 3600 = 864000 seconds, or ten days,
    // after now.
    const bool made =
        key && X509_set_version(cert.get(), X509_VERSION_1) &&
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial) &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0) &&
        X509_set_issuer_name(cert.get(), name) && X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) &&
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 24 * 3600) && X509_set_pubkey(cert.get(), key.get()) &&
        X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    // With *der null, i2d_X509 allocates the buffer itself, and OPENSSL_free below releases it.
    unsigned char* der = nullptr;
    // When nothing was made, a length of -1 skips the encoding and yields empty bytes.
    const int length = made ? i2d_X509(cert.get(), &der) : -1;
    Bytes bytes = length > 0 ? Bytes(der, der + length) : Bytes();
    // Freeing a null pointer is allowed, so this runs on the failure path too.
    OPENSSL_free(der);
    return bytes;
}

} // namespace

TEST_F(PellumCerts, RsaCertificateWithFullExtensions)
{
    // A 2048-bit RSA key, so its modulus is 256 bytes once the sign byte is dropped.
    auto key = Key("full", "rsa:2048");
    Bytes der = Read(fixture::IssueCert(*ca, "full", key, "/C=BG/O=Acme/OU=Unit/CN=Full Extensions", 30,
                                        kFullExtensions));
    // The certificate is issued by the suite CA with every extension in kFullExtensions, then
    // decoded into a record.
    CertPtr rec = Decode(der);
    ASSERT_TRUE(rec);
    // The field-by-field check against OpenSSL, then a check that the decoded types re-encode to
    // the same bytes.
    CompareWithOpenSsl(der, *rec);
    ExpectReencodes(der);
    EXPECT_EQ(rec->wVersion, 3);
    ASSERT_NE(rec->pRSAKey, nullptr);
    // The modulus INTEGER carries a leading zero; the record does not.
    EXPECT_EQ(rec->pRSAKey->Modulus.cbData, 256u);
    // A first byte of 0x80 or more proves that the INTEGER's leading zero was stripped. With the
    // zero kept, the first byte would be 0 and the length 257.
    EXPECT_GE(rec->pRSAKey->Modulus.pbData[0], 0x80);

    // The map is keyed by OID text. A repeated OID would collapse into a single entry, so a size
    // of 10 also shows that the ten extensions are distinct.
    std::map<std::string, bool> critical;
    for (uint32_t i = 0; i < rec->cExtension; ++i)
        critical[rec->rgExtension[i].sOID] = rec->rgExtension[i].fCritical;
    EXPECT_EQ(critical.size(), 10u);
    // basicConstraints, keyUsage and certificatePolicies were marked critical in the config.
    // extendedKeyUsage and subjectAltName were not.
    EXPECT_TRUE(critical["2.5.29.19"]);
    EXPECT_TRUE(critical["2.5.29.15"]);
    EXPECT_TRUE(critical["2.5.29.32"]);
    EXPECT_FALSE(critical["2.5.29.37"]);
    EXPECT_FALSE(critical["2.5.29.17"]);

    EXPECT_EQ(SimpleName(rec.get(), 0), "Full Extensions");
    EXPECT_EQ(SimpleName(rec.get(), CL_NAME_ISSUER_FLAG), "Tessaly Test CA");
    // NameText lists the RDNs most specific first, the reverse of the order given on the openssl
    // subject line.
    EXPECT_EQ(NameText(rec->Subject), "CN=Full Extensions\nOU=Unit\nO=Acme\nC=BG");

    // The extension values through the object decoders, against OpenSSL.
    X509Ptr x = OpenSsl(der);
    // Only four extension OIDs are examined; the other six fall through every branch unchecked.
    for (uint32_t i = 0; i < rec->cExtension; ++i) {
        const CL_EXTENSION& ext = rec->rgExtension[i];
        uint32_t size = 0;
        if (ext.sOID == "2.5.29.15") {
            uint32_t flags = 0;
            ASSERT_TRUE(CL_DecodeObject("2.5.29.15", &ext.Value, &flags, &size)) << CL_GetLastError();
            // The four usages in the config sum to 1 + 2 + 16 + 256 = 275. The size written back
            // is 4, the width of the uint32_t flags.
            EXPECT_EQ(flags, 1u | 2u | 16u | 256u);
            EXPECT_EQ(size, 4u);
        } else if (ext.sOID == "2.5.29.14") {
            _CPBLOB id = {nullptr, 0};
            ASSERT_TRUE(CL_DecodeObject("2.5.29.14", &ext.Value, &id, &size)) << CL_GetLastError();
            const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(x.get());
            // The subject key identifier must match, byte for byte, the one OpenSSL reads from the
            // same certificate.
            EXPECT_EQ(Hex(id), Hex(ski->data, ski->length));
            // The decoder allocated id.pbData, and CL_FreeBlob releases it.
            CL_FreeBlob(&id);
        } else if (ext.sOID == "2.5.29.32") {
            // The vector starts with one default entry, so after decoding the two configured
            // policies land at indices 1 and 2, and the size becomes 3.
            std::vector<TPolicyInformation> policies(1);  // appended to, not cleared
            ASSERT_TRUE(CL_DecodeObject("2.5.29.32", &ext.Value, &policies, &size)) << CL_GetLastError();
            ASSERT_EQ(policies.size(), 3u);
            EXPECT_EQ(policies[1].sPolicyOID, "1.2.3.4");
            EXPECT_EQ(policies[1].sCPSURI, "");
            EXPECT_EQ(policies[2].sPolicyOID, "1.3.6.1.4.1.99999.7");
            EXPECT_EQ(policies[2].sCPSURI, "http://cps.example.test/");
            // The config wrote the notice as a UTF8String; the record holds it as UTF-8, with its
            // umlaut intact.
            EXPECT_EQ(policies[2].sUserNotice, "Nötice text");
        } else if (ext.sOID == "2.5.29.17") {
            // A subjectAltName with DNS names is no GeneralNames of ours.
            std::vector<TOIDValuePair> pairs;
            // The decode must fail and leave the output vector untouched, not partly filled.
            EXPECT_FALSE(CL_DecodeCertName(&ext.Value, &pairs));
            EXPECT_TRUE(pairs.empty());
        }
    }
}

TEST_F(PellumCerts, RsaVersion1)
{
    auto key = Key("v1", "rsa:1024");
    // Serial 0xff is a one-byte value whose top bit is set, which exercises the INTEGER's sign
    // byte.
    Bytes der = SelfSignedVersion1(key.keyPem, "Version1", 0xff);
    ASSERT_FALSE(der.empty()) << "OpenSSL could not make the certificate";
    CertPtr rec = Decode(der);
    ASSERT_TRUE(rec);
    CompareWithOpenSsl(der, *rec);
    ExpectReencodes(der);
    EXPECT_EQ(rec->wVersion, 1);
    // A version-1 certificate has no extensions field, so the record holds a null array and a
    // count of 0.
    EXPECT_EQ(rec->rgExtension, nullptr);
    EXPECT_EQ(rec->cExtension, 0u);
    // The record keeps DER's leading zero: 0xFF alone would read as negative, so the serial is
    // stored as 00 FF.
    EXPECT_EQ(Hex(rec->SerialNumber), "00FF");
    EXPECT_EQ(SimpleName(rec.get(), 0), "Version1");
}

TEST_F(PellumCerts, DsaWithParameters)
{
    // The key and the certificate share the name "dsa" + alg[4], the first digit after "dsa:",
    // which gives "dsa1" and "dsa2".
    for (const char* alg : {"dsa:1024", "dsa:2048"}) {
        auto key = Key(std::string("dsa") + alg[4], alg);
        Bytes der = Read(fixture::IssueCert(*ca, std::string("dsa") + alg[4], key, "/CN=DSA Holder", 30,
                                            "keyUsage=digitalSignature"));
        CertPtr rec = Decode(der);
        ASSERT_TRUE(rec) << alg;
        CompareWithOpenSsl(der, *rec);
        ExpectReencodes(der);
        // A DSA key must fill pDSAKey; ASSERT stops this iteration if it does not.
        ASSERT_NE(rec->pDSAKey, nullptr);
    }
}

TEST_F(PellumCerts, DsaWithoutParametersAndSelfSigned)
{
    auto key = Key("dsaself", "dsa:1024");
    // A self-signed DSA certificate with no extensions config, which the code below relies on to
    // compute the SPKI index.
    Bytes der = Read(fixture::MakeSelfSigned(*dir, "dsaself", key, "/CN=DSA Self"));
    // Signed with DSA: its signature algorithm has no parameters, which the
    // types write back as NULL.
    CertPtr rec = Decode(der);
    ASSERT_TRUE(rec);
    CompareWithOpenSsl(der, *rec);
    // Passing false relaxes the re-encoding comparison for this certificate, whose signature
    // algorithm the types write back with a NULL.
    ExpectReencodes(der, false);

    // The key algorithm without its Dss-Parms (inherited from the issuer).
    Node cert = dertest::Parse(der);
    // The first child of the certificate is the to-be-signed part, and the SPKI is located
    // relative to its start.
    Node& tbs = cert[0];
    // Without extensions openssl writes a version 1 certificate: no [0].
    size_t spki = tbs[0].tag == 0xA0 ? dertest::kSpki : dertest::kSpki - 1;
    // The first child of the SPKI is the AlgorithmIdentifier: the OID followed by the DSA
    // parameters.
    Node& alg = tbs[spki][0];
    ASSERT_EQ(alg.children.size(), 2u);
    // Dropping the parameters leaves a DSA key with nothing to read them from inside this
    // certificate, which is a decode failure.
    alg.children.pop_back();
    EXPECT_EQ(DecodeFailure(dertest::Write(cert)), "Missing DSA public key parameters");
}

// Roots and holders of keys the program cannot sign with read as any other certificate:
// names, serial number, dates and extensions as OpenSSL reads them, the key named by its
// algorithm (and curve), and no RSA or DSA key material.
TEST_F(PellumCerts, CertificatesOfEveryKeyAlgorithmDecode)
{
    // Every EC case expects this key algorithm OID. They differ only in the curve OID, or an empty
    // curve when no named curve is given.
    const char* const ec = "1.2.840.10045.2.1";
    const std::string root = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                             "subjectKeyIdentifier=hash";
    struct Case {
        const char* alg;
        bool selfSigned;  // a root signed with its own key, else issued by the RSA test CA
        const char* keyAlgorithm;
        const char* curve;
    } cases[] = {
        {"ec:prime256v1", true, ec, "1.2.840.10045.3.1.7"},
        {"ec:secp384r1", true, ec, "1.3.132.0.34"},
        {"ec:secp521r1", false, ec, "1.3.132.0.35"},
        {"ec:brainpoolP256r1", false, ec, "1.3.36.3.3.2.8.1.1.7"},
        {"ec-explicit:prime256v1", false, ec, ""},
        {"ed25519", true, "1.3.101.112", ""},
        {"ed448", false, "1.3.101.113", ""},
        {"rsa-pss:2048", true, "1.2.840.113549.1.1.10", ""},
    };
    // The counter gives each key and certificate a distinct file name, alg1 through alg8, in the
    // shared directory.
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "alg" + std::to_string(++n);
        auto key = Key(name, c.alg);
        const std::string subject = std::string("/C=BG/O=Key Test/CN=Holder of ") + c.alg;
        // Self-signed cases are made as CA roots using the `root` extension text. The others are
        // issued by the RSA suite CA with just a keyUsage extension.
        Bytes der = Read(c.selfSigned ? fixture::MakeSelfSigned(*dir, name, key, subject, 30, root)
                                      : fixture::IssueCert(*ca, name, key, subject, 30, "keyUsage=digitalSignature"));
        CertPtr rec = Decode(der);
        // SCOPED_TRACE is placed after this assert, so a null record is reported through the
        // streamed algorithm name instead.
        ASSERT_TRUE(rec) << c.alg;
        SCOPED_TRACE(c.alg);
        CompareWithOpenSsl(der, *rec);
        EXPECT_EQ(rec->wVersion, 3);
        EXPECT_EQ(rec->sKeyAlgorithm, c.keyAlgorithm);
        // For "ec-explicit" the parameters spell the curve out, so no curve OID is named and the
        // curve is empty, just as for the non-EC algorithms.
        EXPECT_EQ(rec->sKeyCurve, c.curve);
        EXPECT_EQ(rec->pRSAKey, nullptr);
        EXPECT_EQ(rec->pDSAKey, nullptr);
        EXPECT_EQ(SimpleName(rec.get(), 0), std::string("Holder of ") + c.alg);
        EXPECT_EQ(SimpleName(rec.get(), CL_NAME_ISSUER_FLAG),
                  c.selfSigned ? std::string("Holder of ") + c.alg : std::string("Tessaly Test CA"));
        // A successful decode must leave the last error empty.
        EXPECT_STREQ(CL_GetLastError(), "");
    }
    // RSA and DSA records name their algorithm too, beside their key material.
    CertPtr rsa = Decode(Read(ca->certDer));
    ASSERT_TRUE(rsa);
    EXPECT_EQ(rsa->sKeyAlgorithm, "1.2.840.113549.1.1.1");
    EXPECT_EQ(rsa->sKeyCurve, "");
    EXPECT_NE(rsa->pRSAKey, nullptr);
}

// An EC key whose parameters are neither a named curve nor spelt out still leaves the
// certificate readable; the curve is then unknown.
TEST_F(PellumCerts, EcKeyWithOddParametersDecodes)
{
    auto key = Key("ecodd", "ec:prime256v1");
    // An ordinary named-curve EC certificate; its parameters are edited below.
    Bytes der = Read(fixture::IssueCert(*ca, "ecodd", key, "/CN=EC Odd", 30, "keyUsage=digitalSignature"));
    Node cert = dertest::Parse(der);
    Node& tbs = cert[0];
    // The version [0] is present here because IssueCert adds a keyUsage extension, so kSpki is
    // used unadjusted.
    Node& alg = tbs[dertest::kSpki][0];
    ASSERT_EQ(alg.children.size(), 2u);
    // Both variants edit the same `alg` node. Variant 0 removes the curve OID, and variant 1 then
    // appends a NULL to the now single-child sequence, so the second decode sees the OID followed
    // by NULL.
    for (int variant = 0; variant < 2; ++variant) {
        if (variant == 0)
            alg.children.pop_back();                     // no parameters at all
        else
            alg.children.push_back(dertest::Prim(0x05, Bytes()));  // NULL
        // The edit breaks the signature, but decoding reads the structure and still succeeds.
        CertPtr rec = Decode(dertest::Write(cert));
        ASSERT_TRUE(rec) << variant;
        EXPECT_EQ(rec->sKeyAlgorithm, "1.2.840.10045.2.1");
        EXPECT_EQ(rec->sKeyCurve, "");
        EXPECT_EQ(SimpleName(rec.get(), 0), "EC Odd");
    }
}

TEST_F(PellumCerts, Utf8BmpAndMultiValuedNames)
{
    auto key = Key("names", "rsa:1024");
    // The "-utf8" option stores values as UTF8String. "-multivalue-rdn" makes "CN=Zoë+UID=zoe" a
    // single RDN holding two attributes.
    Bytes utf8 = Read(fixture::MakeSelfSigned(*dir, "utf8", key, "/C=BG/O=Ünïcode Ltd/CN=Zoë+UID=zoe", 30, "",
                                              "-utf8 -multivalue-rdn"));
    CertPtr rec = Decode(utf8);
    ASSERT_TRUE(rec);
    CompareWithOpenSsl(utf8, *rec);
    ExpectReencodes(utf8);
    // The multi-valued RDN on one line, in its stored (DER set) order.
    std::string text = NameText(rec->Subject, '+', '\n');
    // Both orders are accepted because DER sorts the members of a SET by their encoding, and this
    // check does not commit to the result.
    EXPECT_TRUE(text == "CN=Zoë+0.9.2342.19200300.100.1.1=zoe\nO=Ünïcode Ltd\nC=BG" ||
                text == "0.9.2342.19200300.100.1.1=zoe+CN=Zoë\nO=Ünïcode Ltd\nC=BG")
        << text;
    EXPECT_EQ(SimpleName(rec.get(), 0), "Zoë");

    std::vector<TOIDValuePair> pairs;
    ASSERT_TRUE(CL_DecodeCertName(&rec->Subject, &pairs)) << CL_GetLastError();
    X509Ptr x = OpenSsl(utf8);
    X509_NAME* name = X509_get_subject_name(x.get());
    // Every attribute is counted, including both members of the multi-valued RDN: four here
    // against OpenSSL's four entries.
    ASSERT_EQ(pairs.size(), static_cast<size_t>(X509_NAME_entry_count(name)));
    // Same set of pairs as OpenSSL reads (RDNs most specific first).
    std::multimap<std::string, std::string> ours, theirs;
    for (const auto& p : pairs)
        ours.emplace(p.sOID, p.sValue);
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        unsigned char* u = nullptr;
        // ASN1_STRING_to_UTF8 allocates u and returns its length, which builds the std::string
        // without relying on a terminating NUL.
        int n = ASN1_STRING_to_UTF8(&u, X509_NAME_ENTRY_get_data(e));
        theirs.emplace(OidText(X509_NAME_ENTRY_get_object(e)), std::string(reinterpret_cast<char*>(u), n));
        OPENSSL_free(u);
    }
    EXPECT_EQ(ours, theirs);
    // Country is the first RDN in the DER but comes last in the pairs, showing they run most
    // specific first.
    EXPECT_EQ(pairs.back().sOID, "2.5.4.6");

    // An organisation that string_mask=pkix writes as a BMPString reads as UTF-8.
    Bytes bmp = MakeWithStringMask(*dir, "bmp", key.keyPem, "/C=BG/O=Zoë Ünïcode/CN=Plain", "pkix");
    CertPtr bmpRec = Decode(bmp);
    ASSERT_TRUE(bmpRec);
    CompareWithOpenSsl(bmp, *bmpRec);
    ExpectReencodes(bmp);
    EXPECT_EQ(NameText(bmpRec->Subject), "CN=Plain\nO=Zoë Ünïcode\nC=BG");
}

TEST_F(PellumCerts, DecodingIntoFreshObjects)
{
    // The runtime appends list members when an object is decoded twice; each
    // call must start from a fresh one.
    Bytes der = Read(ca->certDer);
    // Two separate decodes of the same bytes must give equal records; neither may add to the
    // other.
    CertPtr first = Decode(der);
    CertPtr second = Decode(der);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->cExtension, second->cExtension);
    EXPECT_EQ(Hex(first->Subject), Hex(second->Subject));
    std::vector<TOIDValuePair> a, b;
    ASSERT_TRUE(CL_DecodeCertName(&first->Subject, &a));
    // Decoding into `b` twice appends: 3 pairs on the first call, then 3 more on the second, for
    // 6.
    ASSERT_TRUE(CL_DecodeCertName(&first->Subject, &b));
    ASSERT_TRUE(CL_DecodeCertName(&first->Subject, &b));
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(b.size(), 6u);
}

TEST_F(PellumCerts, DecodingFailures)
{
    // Every case below starts from this valid CA certificate, changed or cut.
    Bytes good = Read(ca->certDer);
    Node cert = dertest::Parse(good);
    // Each call copies the parsed tree before changing it, so no case sees another's edit.
    auto with = [&](const std::function<void(Node&)>& change) {
        Node copy = cert;
        change(copy);
        return dertest::Write(copy);
    };
    Bytes trailing = good;
    // Two bytes appended after a complete certificate; the list expects this to decode, so
    // trailing data is not rejected.
    trailing.insert(trailing.end(), {0xDE, 0xAD});

    struct Case {
        const char* what;
        Bytes der;
        const char* prefix;  // "" = must decode
    };
    // Each case expects an error that starts with the given prefix. An empty prefix means the
    // decode must succeed.
    const std::vector<Case> cases = {
        {"truncated", Bytes(good.begin(), good.begin() + good.size() / 2), "Malformed BER at offset "},
        {"cut after the outer header", Bytes(good.begin(), good.begin() + 4), "Malformed BER at offset "},
        {"wrong outer tag", with([](Node& c) { c.tag = 0x31; }), "Tag "},
        {"extra component in the to-be-signed part",
         with([](Node& c) { c[0].children.push_back(dertest::Prim(0x02, {0x01})); }),
         "Length discrepancy on sequence"},
        {"extra component after the signature",
         with([](Node& c) { c.children.push_back(dertest::Prim(0x05, {})); }), "Length discrepancy on sequence"},
        {"bad time tag", with([](Node& c) { c[0][dertest::kValidity][0].tag = 0x04; }),
         "SEQUENCE is missing non-optional root elmt"},
        {"implicit issuer unique identifier",
         with([](Node& c) {
             // A primitive [1] value is inserted just before the extensions. The list expects the
             // certificate to decode with it.
             c[0].children.insert(c[0].children.begin() + dertest::kExtensions,
                                  dertest::Prim(0x81, {0x00, 0x01}));
         }),
         ""},
        {"missing subject",
         with([](Node& c) { c[0].children.erase(c[0].children.begin() + dertest::kSubject); }),
         "Tag "},
        {"public key that is no RSAPublicKey",
         with([](Node& c) { c[0][dertest::kSpki][1].content = {0x00, 0x04, 0x01, 0x00}; }), "Tag "},
        {"signature BIT STRING of -7 bits", with([](Node& c) { c[2].content = {0x07}; }),
         "Malformed BER at offset "},
        {"2 GB length", FromHex("30847FFFFFFF3000"), "Malformed BER at offset "},
        {"8-byte length of an INTEGER", FromHex("30103080A0030201020288000000000000000101"),
         "Malformed BER at offset "},
        {"indefinite length of a primitive", FromHex("3080308002800101000000000000"), "Malformed BER at offset "},
        {"deep nesting", Bytes(400, 0x30), "Malformed BER at offset "},
        // An empty certificate followed by an INTEGER claiming 150 TB: the
        // decoder reads on past the empty SEQUENCE, so those bytes must not
        // be in its buffer.
        {"short SEQUENCE, then a hostile value", FromHex("30820000308202270286" "8D1F0730423A2406"),
         "Read past end of data"},
        {"empty", Bytes(1, 0x00), "Malformed BER at offset "},
        {"GeneralizedTime text too short to read",
         with([](Node& c) { c[0][dertest::kValidity][0] = dertest::Prim(0x18, {'2', '0', '2', '0'}); }), ""},
        {"version INTEGER of nine bytes",
         with([](Node& c) { c[0][dertest::kVersion][0].content.assign(9, 0x01); }),
         "integer is too big"},
        {"negative version", with([](Node& c) { c[0][dertest::kVersion][0].content = {0xFF}; }),
         "Unsupported certificate version"},
        {"bytes after the certificate", trailing, ""},
    };
    for (const Case& c : cases) {
        std::string err = DecodeFailure(c.der);
        // DecodeFailure returns "decoded" on success and otherwise the last error. Only the prefix
        // of an error is compared, since the rest, such as an offset, may vary.
        if (!*c.prefix)
            EXPECT_EQ(err, "decoded") << c.what;
        else
            EXPECT_TRUE(StartsWith(err, c.prefix)) << c.what << ": \"" << err << "\"";
    }
}

TEST_F(PellumCerts, NullArguments)
{
    Bytes der = Read(ca->certDer);
    // A valid blob, to pair with the null arguments below so that only one argument is bad in each
    // call.
    _CPBLOB blob = {der.data(), static_cast<uint32_t>(der.size())};
    // A null data pointer with a non-zero length must be refused, not read.
    _CPBLOB nullData = {nullptr, 10};
    // A pointer value that cannot be valid, used as a sentinel: the failed calls must not
    // overwrite the output.
    CL_CERTIFICATE* untouched = reinterpret_cast<CL_CERTIFICATE*>(8);
    EXPECT_FALSE(CL_DecodeCertificate(nullptr, &untouched));
    EXPECT_FALSE(CL_DecodeCertificate(&nullData, &untouched));
    EXPECT_EQ(untouched, reinterpret_cast<CL_CERTIFICATE*>(8));
    // A null output pointer is refused with the generic parameter message, which names the
    // function.
    EXPECT_FALSE(CL_DecodeCertificate(&blob, nullptr));
    EXPECT_STREQ(CL_GetLastError(), "Invalid parameter passed in call to CL_DecodeCertificate");

    uint32_t len = 0;
    EXPECT_FALSE(CL_CertNameToStr(nullptr, nullptr, &len, ',', ','));
    EXPECT_STREQ(CL_GetLastError(), "Invalid parameter passed in call to CL_CertNameToStr");
    EXPECT_FALSE(CL_CertGetSimpleNameString(nullptr, 0, nullptr, &len));
    EXPECT_STREQ(CL_GetLastError(), "Invalid parameter passed in call to CL_CertGetSimpleNameString");
    EXPECT_FALSE(CL_DecodeCertName(&blob, nullptr));
    EXPECT_STREQ(CL_GetLastError(), "Invalid parameter passed in call to CL_DecodeCertName");
    EXPECT_FALSE(CL_EncodeObject(nullptr, &blob, &blob));
    EXPECT_STREQ(CL_GetLastError(), "Invalid parameter passed in call to CL_EncodeObject");
    EXPECT_FALSE(CL_DecodeObject("2.5.29.15", nullptr, &len, nullptr));
    EXPECT_STREQ(CL_GetLastError(), "Invalid parameter passed in call to CL_DecodeObject");

    // Null pointers passed to the free functions must simply return. initialize and finalize must
    // also run without any certificate loaded.
    CL_FreeCertificate(nullptr);
    CL_FreeBlob(nullptr);
    initialize();
    finalize();
}

TEST(PellumNames, FormattingAndBuffers)
{
    // C=BG, O=Acme, {CN=Alice + 1.2.3.4=xyz123}, and a CN held as a BMPString.
    Bytes name = FromHex(
        "3050"
        "310B3009060355040613024247"
        "310D300B060355040A130441636D65"
        "311D300C06035504030C05416C696365300D06032A03040C0678797A313233"
        "3113301106035504031E0A0042004D0050005A0021");
    _CPBLOB blob = {name.data(), static_cast<uint32_t>(name.size())};
    // The BMPString CN comes first because the RDNs are listed in reverse of their stored order.
    // '+' joins the two parts of the multi-valued RDN and '|' separates the RDNs.
    EXPECT_EQ(NameText(blob, '+', '|'), "CN=BMPZ!|CN=Alice+1.2.3.4=xyz123|O=Acme|C=BG");

    uint32_t needed = 0;
    // A null buffer asks for the size only, and `needed` receives it.
    ASSERT_TRUE(CL_CertNameToStr(&blob, nullptr, &needed, ',', ','));
    // The buffer has exactly `needed` bytes, and the STREQ below reads it as a C string, so the
    // count includes the terminating NUL.
    std::vector<char> buf(needed);
    // One byte short: the call fails, reports the full size in `len` and leaves the last error
    // empty, so too small a buffer is not treated as an error.
    uint32_t len = needed - 1;
    EXPECT_FALSE(CL_CertNameToStr(&blob, buf.data(), &len, ',', ','));
    EXPECT_EQ(len, needed);
    EXPECT_STREQ(CL_GetLastError(), "");
    len = needed;
    EXPECT_TRUE(CL_CertNameToStr(&blob, buf.data(), &len, ',', ','));
    // With ',' used as both separators, the two parts of the multi-valued RDN read as if they were
    // separate RDNs.
    EXPECT_STREQ(buf.data(), "CN=BMPZ!,CN=Alice,1.2.3.4=xyz123,O=Acme,C=BG");

    Bytes empty = FromHex("3000");
    _CPBLOB emptyBlob = {empty.data(), 2};
    // An empty name sequence still needs one byte, for the terminator alone.
    ASSERT_TRUE(CL_CertNameToStr(&emptyBlob, nullptr, &len, ',', ','));
    EXPECT_EQ(len, 1u);

    // GeneralNames of a URI and a directory name: only the name's pairs.
    Bytes gns = FromHex("3022860E687474703A2F2F782E746573742FA410300E310C300A06035504031303426F62");
    _CPBLOB gnsBlob = {gns.data(), static_cast<uint32_t>(gns.size())};
    // The one entry placed in advance shows that the decoder appends, so the single pair from the
    // directory name lands at index 1. The URI entry gives no pair.
    std::vector<TOIDValuePair> pairs(1);
    ASSERT_TRUE(CL_DecodeCertName(&gnsBlob, &pairs)) << CL_GetLastError();
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[1].sOID, "2.5.4.3");
    EXPECT_EQ(pairs[1].sValue, "Bob");
    // Only a URI: false.
    Bytes uriOnly = FromHex("3010860E687474703A2F2F782E746573742F");
    _CPBLOB uriBlob = {uriOnly.data(), static_cast<uint32_t>(uriOnly.size())};
    // GeneralNames that hold no directory name at all yield false, not an empty success.
    EXPECT_FALSE(CL_DecodeCertName(&uriBlob, &pairs));
}

TEST(PellumNames, ValueStringTypes)
{
    // Each value form of a one-attribute CN: the text it gives, or none (the
    // attribute left out). Hostile forms must not leak under the sanitizers.
    struct Case {
        const char* what;
        const char* value;   // hex of the value's own encoding
        bool read;           // false: left out
        std::string text;
        const char* shown = nullptr;  // in the name's text, where it differs (a NUL is written out)
    };
    const Case cases[] = {
        {"PrintableString", "1303414243", true, "ABC"},
        {"PrintableString, constructed", "3307040141040242" "43", true, "ABC"},
        {"IA5String", "1603612E62", true, "a.b"},
        {"IA5String, constructed", "36800401610402" "2E62" "0000", true, "a.b"},
        {"UTF8String", "0C04C3A9C3A9", true, "\xC3\xA9\xC3\xA9"},
        {"UTF8String, constructed (the runtime never reads it)", "2C060C04C3A9C3A9", false, ""},
        {"UTF8String, constructed of octets", "2C0604" "04C3A9C3A9", false, ""},
        {"UTF8String with a NUL", "0C03410042", true, std::string("A\0B", 3), "A\\x00B"},
        {"UTF8String, cut short", "0C0241C3", true, "A\xEF\xBF\xBD"},
        {"UTF8String, three bytes cut short", "0C0341E282", true, "A\xEF\xBF\xBD"},
        {"UTF8String, overlong NUL", "0C02C080", true, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"UTF8String, encoded surrogate", "0C03EDA080", true, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"UTF8String, beyond U+10FFFF", "0C04F4908080", true, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"UTF8String, four bytes", "0C04F09F9880", true, "\xF0\x9F\x98\x80"},
        {"PrintableString with a NUL", "1303410042", true, std::string("A\0B", 3), "A\\x00B"},
        {"BMPString", "1E0400410042", true, "AB"},
        {"BMPString, surrogate pair", "1E04D83DDE00", true, "\xF0\x9F\x98\x80"},
        {"BMPString, lone surrogate", "1E04D8000041", true, "\xEF\xBF\xBD" "A"},
        {"BMPString, odd length", "1E03004100", true, "A\xEF\xBF\xBD"},
        {"BMPString, non-minimal length", "1E8102004A", true, "J"},
        {"TeletexString", "1403414243", true, "ABC"},
        {"TeletexString, Latin-1", "14035AE9FF", true, "Z\xC3\xA9\xC3\xBF"},
        {"TeletexString, constructed", "3407040241420401" "43", true, "ABC"},
        {"UniversalString", "1C0400000041", true, "A"},
        {"UniversalString, beyond BMP", "1C080001F60000000041", true, "\xF0\x9F\x98\x80" "A"},
        {"UniversalString, beyond U+10FFFF", "1C0400110000", true, "\xEF\xBF\xBD"},
        {"UniversalString, surrogate", "1C040000D800", true, "\xEF\xBF\xBD"},
        {"UniversalString, cut short", "1C06000000410000", true, "A\xEF\xBF\xBD"},
        {"BMPString, constructed (the runtime never reads it)", "3E061E0400410042", false, ""},
        {"UniversalString, constructed", "3C061C0400000041", false, ""},
        {"INTEGER", "020105", false, ""},
        {"PrintableString under a high tag number", "1F1303414243", false, ""},
        {"empty PrintableString", "1300", true, ""},
    };
    for (const Case& c : cases) {
        // The attribute is the CN OID followed by the value under test, which goes in as given.
        Bytes attr = FromHex(std::string("0603550403") + c.value);
        // The name's headers are written by hand with short-form lengths, which fit because every
        // attribute here is under 124 bytes. For a 10-byte attribute they are 30 0E 31 0C 30 0A:
        // the outer SEQUENCE, the SET and the attribute SEQUENCE.
        Bytes name = {0x30, static_cast<unsigned char>(attr.size() + 4), 0x31,
                      static_cast<unsigned char>(attr.size() + 2), 0x30, static_cast<unsigned char>(attr.size())};
        name.insert(name.end(), attr.begin(), attr.end());
        _CPBLOB blob = {name.data(), static_cast<uint32_t>(name.size())};
        std::vector<TOIDValuePair> pairs;
        // The outer name must decode even when its one value is skipped; skipping is seen only as
        // an absent pair.
        ASSERT_TRUE(CL_DecodeCertName(&blob, &pairs)) << c.what << ": " << CL_GetLastError();
        if (!c.read) {
            EXPECT_TRUE(pairs.empty()) << c.what;
            // A skipped attribute also leaves the formatted name empty, with no "CN=" and no
            // value.
            EXPECT_EQ(NameText(blob, ',', ','), "") << c.what;
            continue;
        }
        // The size is checked before any indexing, so an unexpected count fails this case and
        // moves on instead of reading out of range.
        if (pairs.size() != 1) {
            ADD_FAILURE() << c.what << ": " << pairs.size() << " pairs";
            continue;
        }
        EXPECT_EQ(pairs[0].sValue, c.text) << c.what;
        // The pair keeps an embedded NUL as a real byte, while the name text writes it out as
        // "\x00" so the C string is not cut short.
        EXPECT_EQ(NameText(blob, ',', ','), std::string("CN=") + (c.shown ? c.shown : c.text)) << c.what;
    }
}

TEST(PellumNames, SimpleNameWithoutCommonName)
{
    // A "CN=" inside a value is no common name; without one the most specific
    // attribute labels the certificate.
    CL_CERTIFICATE rec = {};
    // Both attributes here are plain PrintableStrings: an O whose value text contains "CN=", and
    // an OU.
    Bytes subject = FromHex("301E310F300D060355040A13064142434E3D58310B3009060355040B13024F55");
    rec.Subject = {subject.data(), static_cast<uint32_t>(subject.size())};
    // The issuer is the same name, so flag 0 (the subject) and the issuer flag would give the same
    // answer.
    rec.Issuer = rec.Subject;
    char buf[64];
    uint32_t len = sizeof buf;
    // With no CN present, the label falls to an attribute instead, and the result is "OU".
    ASSERT_TRUE(CL_CertGetSimpleNameString(&rec, 0, buf, &len)) << CL_GetLastError();
    EXPECT_STREQ(buf, "OU");
    // The text "OU" needs 3 bytes with its NUL. With 2 the call fails and reports 3 in `len`.
    len = 2;
    EXPECT_FALSE(CL_CertGetSimpleNameString(&rec, 0, buf, &len));
    EXPECT_EQ(len, 3u);
}

TEST(PellumObjects, KeyUsage)
{
    struct Case {
        const char* hex;
        uint32_t flags;
    };
    const Case cases[] = {
        {"030206C0", 3},        // digitalSignature, nonRepudiation
        {"0303070080", 256},    // decipherOnly
        {"03020186", 0x01 | 0x20 | 0x40},  // digitalSignature, keyCertSign, cRLSign
    };
    for (const Case& c : cases) {
        Bytes der = FromHex(c.hex);
        _CPBLOB blob = {der.data(), static_cast<uint32_t>(der.size())};
        // 99 is a sentinel, so the check below proves the flags were written; `size` reports the
        // 4-byte width.
        uint32_t flags = 99, size = 0;
        ASSERT_TRUE(CL_DecodeObject("2.5.29.15", &blob, &flags, &size)) << c.hex << CL_GetLastError();
        EXPECT_EQ(flags, c.flags) << c.hex;
        EXPECT_EQ(size, 4u);
    }
    Bytes bad = FromHex("0401FF");
    _CPBLOB badBlob = {bad.data(), 3};
    // On failure, flags are reset to 0 but size keeps the caller's 7, so size is written only on
    // success.
    uint32_t flags = 99, size = 7;
    EXPECT_FALSE(CL_DecodeObject("2.5.29.15", &badBlob, &flags, &size));
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(size, 7u);

    // An OID nobody decodes: false, last error left alone.
    CL_DecodeCertificate(nullptr, nullptr);
    EXPECT_FALSE(CL_DecodeObject("1.2.3", &badBlob, &flags, &size));
    EXPECT_STREQ(CL_GetLastError(), "Invalid parameter passed in call to CL_DecodeCertificate");
}

TEST(PellumObjects, DssSignatures)
{
    // r of 21 bytes with a leading zero, s of 19 significant bytes.
    std::string s(38, '1');
    // The hex "0215" + "00" + "8" followed by 39 ones is r: 21 bytes whose sign byte precedes a
    // first byte of 0x81. s is 0x13 = 19 bytes of 0x11.
    Bytes der = FromHex("302C0215008" + std::string(39, '1') + "0213" + s);
    _CPBLOB blob = {der.data(), static_cast<uint32_t>(der.size())};
    _CPBLOB plain = {nullptr, 0};
    uint32_t size = 0;
    ASSERT_TRUE(CL_DecodeObject("1.2.840.10040.4.1", &blob, &plain, &size)) << CL_GetLastError();
    // The plain form is always 40 bytes, two 20-byte halves. r loses its sign byte (21 to 20), and
    // s is padded on the left with one zero byte (19 to 20).
    ASSERT_EQ(plain.cbData, 40u);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(Hex(plain), "8" + std::string(39, '1') + "00" + s);

    // Back to DER: r keeps its sign byte, s is written as its 19 bytes.
    _CPBLOB again = {nullptr, 0};
    // Encoding the 40 bytes must reproduce the original DER exactly. That requires adding r's sign
    // byte back, because its top bit is set, and trimming s's padding zero.
    ASSERT_TRUE(CL_EncodeObject("1.2.840.10040.4.1", &plain, &again)) << CL_GetLastError();
    EXPECT_EQ(Hex(again), Hex(der));
    CL_FreeBlob(&again);
    CL_FreeBlob(&plain);

    // A half longer than 20 bytes would not fit the plain form: refused.
    Bytes longR = FromHex("302F021601" + std::string(42, '1') + "0215" + std::string(42, '2'));
    blob = {longR.data(), static_cast<uint32_t>(longR.size())};
    // A non-null garbage pointer and length, so the failed decode can be seen clearing both to
    // null and 0.
    plain = {reinterpret_cast<unsigned char*>(1), 5};
    EXPECT_FALSE(CL_DecodeObject("1.2.840.10040.4.1", &blob, &plain, &size));
    EXPECT_EQ(plain.pbData, nullptr);
    EXPECT_EQ(plain.cbData, 0u);
    EXPECT_STRNE(CL_GetLastError(), "");

    // The encoder insists on exactly 40 bytes.
    unsigned char shortSig[10] = {1};
    _CPBLOB shortBlob = {shortSig, sizeof shortSig};
    _CPBLOB out = {nullptr, 0};
    EXPECT_FALSE(CL_EncodeObject("1.2.840.10040.4.1", &shortBlob, &out));
    EXPECT_EQ(out.pbData, nullptr);
    EXPECT_STRNE(CL_GetLastError(), "");
}

TEST_F(PellumCerts, DssSignatureFromOpenSsl)
{
    auto key = Key("dsasig", "dsa:1024");
    std::string data = *dir + "/data.txt", sig = *dir + "/data.sig";
    fixture::WriteText(data, "signed text");
    std::string out;
    // The openssl command produces a DER DSA signature over the text with a 1024-bit key, whose
    // halves fit in 20 bytes.
    ASSERT_EQ(fixture::Run("openssl dgst -sha1 -sign " + fixture::Quote(key.keyPem) + " -out " +
                               fixture::Quote(sig) + " " + fixture::Quote(data),
                           &out),
              0)
        << out;
    Bytes der = Read(sig);
    const unsigned char* p = der.data();
    DSA_SIG* ds = d2i_DSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(ds, nullptr);
    const BIGNUM *r = nullptr, *s = nullptr;
    DSA_SIG_get0(ds, &r, &s);
    Bytes expected(40);
    // BN_bn2binpad left-pads each half to 20 bytes, which builds the 40-byte plain form
    // independently of the library.
    BN_bn2binpad(r, expected.data(), 20);
    BN_bn2binpad(s, expected.data() + 20, 20);
    DSA_SIG_free(ds);

    _CPBLOB blob = {der.data(), static_cast<uint32_t>(der.size())};
    _CPBLOB plain = {nullptr, 0};
    // A null size pointer is accepted; only the blob is needed here.
    ASSERT_TRUE(CL_DecodeObject("1.2.840.10040.4.1", &blob, &plain, nullptr)) << CL_GetLastError();
    EXPECT_EQ(Hex(plain), Hex(expected));
    _CPBLOB again = {nullptr, 0};
    ASSERT_TRUE(CL_EncodeObject("1.2.840.10040.4.1", &plain, &again));
    EXPECT_EQ(Hex(again), Hex(der));
    CL_FreeBlob(&again);
    CL_FreeBlob(&plain);
}

TEST(PellumObjects, DigestInfo)
{
    Bytes digest = FromHex("A9993E364706816ABA3E25717850C26C9CD0D89D");  // SHA-1 of "abc"
    CL_DIGEST_INFO info;
    info.sAlgorithmOID = "1.3.14.3.2.26";
    info.Digest = {digest.data(), static_cast<uint32_t>(digest.size())};
    _CPBLOB out = {nullptr, 0};
    ASSERT_TRUE(CL_EncodeObject("1.2.840.113549.1.1.1", &info, &out)) << CL_GetLastError();
    // 35 bytes: the fixed 15-byte DigestInfo header for this algorithm OID plus the 20-byte
    // digest.
    EXPECT_EQ(out.cbData, 35u);
    EXPECT_EQ(Hex(out), "3021300906052B0E03021A05000414" + Hex(digest));
    CL_FreeBlob(&out);

    out = {nullptr, 0};
    // An empty algorithm OID cannot be encoded, and the output blob stays null.
    info.sAlgorithmOID.clear();
    EXPECT_FALSE(CL_EncodeObject("1.2.840.113549.1.1.1", &info, &out));
    EXPECT_EQ(out.pbData, nullptr);
    // Only the RSA OID selects the DigestInfo encoder; another OID gets no encoding for this
    // structure.
    EXPECT_FALSE(CL_EncodeObject("1.2.3.4", &info, &out));
}

TEST(PellumObjects, SubjectKeyIdAndPolicyErrors)
{
    Bytes ski = FromHex("0403010203");
    _CPBLOB blob = {ski.data(), static_cast<uint32_t>(ski.size())};
    _CPBLOB id = {nullptr, 0};
    uint32_t size = 0;
    ASSERT_TRUE(CL_DecodeObject("2.5.29.14", &blob, &id, &size));
    EXPECT_EQ(Hex(id), "010203");
    CL_FreeBlob(&id);

    Bytes notOcts = FromHex("0203010203");
    blob = {notOcts.data(), static_cast<uint32_t>(notOcts.size())};
    // An INTEGER where an OCTET STRING belongs: the error message names the structure that failed.
    EXPECT_FALSE(CL_DecodeObject("2.5.29.14", &blob, &id, &size));
    EXPECT_TRUE(StartsWith(CL_GetLastError(), "Unable to decode SubjKeyID: ")) << CL_GetLastError();
    std::vector<TPolicyInformation> policies;
    // The same bytes, given to the policies decoder, fail with that decoder's own message prefix.
    EXPECT_FALSE(CL_DecodeObject("2.5.29.32", &blob, &policies, &size));
    EXPECT_TRUE(StartsWith(CL_GetLastError(), "Unable to decode CertificatePolicies: ")) << CL_GetLastError();

    // A CPS URI on the first policy, no qualifiers on the second, a BMPString
    // user notice on the third (UTF-8 in the record).
    using dertest::Prim;
    // Builds a SEQUENCE node from child nodes; dertest::Write computes the lengths when it
    // serialises the tree.
    auto seq = [](std::vector<Node> children) {
        Node n;
        n.tag = 0x30;
        n.children = std::move(children);
        return n;
    };
    Bytes cpsText = {'h', 't', 't', 'p', ':', '/', '/', 'c', 'p', 's', '/'};
    // Three PolicyInformation entries. The first has a CPS qualifier holding an IA5String URI. The
    // second has none. The third has a user notice whose explicit text is a BMPString of U+00E9
    // and 'A'.
    Node policyList = seq({
        seq({Prim(0x06, {0x2A, 0x03, 0x04}),
             seq({seq({Prim(0x06, FromHex("2B06010505070201")), Prim(0x16, cpsText)})})}),
        seq({Prim(0x06, {0x2A, 0x03, 0x05})}),
        seq({Prim(0x06, {0x2A, 0x03, 0x06}),
             seq({seq({Prim(0x06, FromHex("2B06010505070202")),
                       seq({Prim(0x1E, {0x00, 0xE9, 0x00, 0x41})})})})}),
    });
    Bytes pol = dertest::Write(policyList);
    blob = {pol.data(), static_cast<uint32_t>(pol.size())};
    // `policies` is empty again here, since the failed decode above left it that way, so the
    // indices start at 0.
    ASSERT_TRUE(CL_DecodeObject("2.5.29.32", &blob, &policies, &size)) << CL_GetLastError();
    ASSERT_EQ(policies.size(), 3u);
    EXPECT_EQ(policies[0].sPolicyOID, "1.2.3.4");
    EXPECT_EQ(policies[0].sCPSURI, "http://cps/");
    EXPECT_EQ(policies[1].sPolicyOID, "1.2.3.5");
    EXPECT_EQ(policies[1].sCPSURI, "");
    EXPECT_EQ(policies[1].sUserNotice, "");
    // The BMPString's two 16-bit units come out as UTF-8: 0xC3 0xA9 for U+00E9, then 'A'.
    EXPECT_EQ(policies[2].sUserNotice, "\xC3\xA9" "A");
    EXPECT_EQ(size, 16u);

    // A user notice in a constructed UTF8String or BMPString (which the runtime
    // never decodes, and leaks on the attempt): that qualifier is skipped, the
    // policy kept, and nothing leaks.
    for (unsigned char tag : {0x2C, 0x3E}) {
        // The string is made constructed by giving it an OCTET STRING child, the form that the
        // loop's comment says the runtime cannot decode.
        Node text;
        text.tag = tag;
        text.children = {Prim(0x04, {0x00, 0x41})};
        Node notice = seq({seq({Prim(0x06, {0x2A, 0x03, 0x07}),
                                seq({seq({Prim(0x06, FromHex("2B06010505070202")), seq({text})})})})});
        Bytes der = dertest::Write(notice);
        blob = {der.data(), static_cast<uint32_t>(der.size())};
        std::vector<TPolicyInformation> skipped;
        ASSERT_TRUE(CL_DecodeObject("2.5.29.32", &blob, &skipped, &size)) << CL_GetLastError();
        ASSERT_EQ(skipped.size(), 1u);
        EXPECT_EQ(skipped[0].sPolicyOID, "1.2.3.7");
        EXPECT_EQ(skipped[0].sUserNotice, "");
        // The decode succeeds, but the skipped qualifier leaves a last error in place.
        EXPECT_NE(std::string(CL_GetLastError()), "");
    }
}

TEST(PellumExports, TheFlatInterfaceTheNameStepsAndTheTypes)
{
    // RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here and not
    // at a later call.
    void* lib = dlopen(PELLUM_LIBRARY_FILE, RTLD_NOW);
    ASSERT_NE(nullptr, lib) << dlerror();
    // Entries in C form are the flat interface. Mangled entries are C++ functions, types and OID
    // constants that must be visible from outside the library.
    const char* const exported[] = {
        "CL_DecodeCertificate", "CL_FreeCertificate", "CL_FreeBlob", "CL_GetLastError", "CL_CertNameToStr",
        "CL_CertGetSimpleNameString", "CL_DecodeCertName", "CL_DecodeObject", "CL_EncodeObject", "initialize",
        "finalize",
        // ConvertDistinguishedNameToString, ...ToOIDValuePairs, AttributeTypeName, ExtractSimpleName
        "_Z32ConvertDistinguishedNameToStringB5cxx11PKN5SNACC11RDNSequenceEcc",
        "_Z39ConvertDistinguishedNameToOIDValuePairsPKN5SNACC11RDNSequenceEPSt6vectorI13TOIDValuePairSaIS4_EE",
        "_Z17AttributeTypeNameB5cxx11RKN5SNACC6AsnOidE", "_Z17ExtractSimpleNameB5cxx11PKc",
        // the generated types and the extension module's OIDs
        "_ZN5SNACC11Certificate4BDecERKNS_6AsnBufERm", "_ZTVN5SNACC11CertificateE", "_ZTVN5SNACC12GeneralNamesE",
        "_ZN5SNACC5id_ceE", "_ZN5SNACC9id_qt_cpsE", "_ZN5SNACC9anyPolicyE",
    };
    // dlsym on the handle searches the library and its dependencies, so a hit shows that the
    // symbol is exported.
    for (const char* name : exported)
        EXPECT_NE(nullptr, dlsym(lib, name)) << name << " is not exported";
    // The library's own helpers and the runtime's classes stay inside.
    const char* const hidden[] = {
        "_ZN6pellum9LastErrorB5cxx11Ev",
        "_ZN6pellum10DecodeBlobEPK7_CPBLOBPN5SNACC7AsnTypeEPNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
        "_ZTVN5SNACC7UTCTimeE",
        "_ZTVN5SNACC6AsnOidE",
    };
    // A hidden symbol can still be found in another loaded object. dladdr reports which file holds
    // the address, and only a hit inside libpellum fails.
    for (const char* name : hidden) {
        Dl_info info = {};
        void* sym = dlsym(lib, name);
        // Found elsewhere (the runtime, this program) is fine; found in libpellum is not.
        if (sym && dladdr(sym, &info)) {
            EXPECT_EQ(std::string(info.dli_fname).find("libpellum"), std::string::npos) << name;
        }
    }
    // The handle from dlopen is released once the checks are done.
    dlclose(lib);
}
