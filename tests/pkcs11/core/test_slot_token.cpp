// Slots and tokens over scripted module answers: padded texts, unavailable figures, mechanism
// lists that change under the layer, sessions, login (also through a PIN pad), PINs and labels.
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

#include "CoreSupport.h"
#include "TSYpkcs11.h"
#include "TestModuleControl.h"

namespace {

// Joins n copies of s, so n of zero or less gives an empty string; the label test builds a 32-byte
// label from sixteen copies of a two-byte UTF-8 character.
std::string Repeat(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// Writes text the way PKCS#11 fixed-width fields hold it: the whole field is blanked first, then
// at most width bytes of text are copied, with no terminating NUL. "Renamed" in the 32-byte label
// gives 7 letters and 25 blanks; a text longer than the field is cut at width.
void PadField(unsigned char* field, size_t width, const char* text)
{
    memset(field, ' ', width);
    memcpy(field, text, std::min(width, strlen(text)));
}

// Starts from an all-zero structure, so every field not set here holds zero, then pads the four
// texts. The manufacturer keeps two blanks inside, so tests can see that inner blanks survive
// while the trailing padding goes. All four memory figures are marked unavailable, which is why a
// token built from this has no memory lines unless a test overwrites them.
CK_TOKEN_INFO TokenInfo(const char* label, CK_ULONG minPin, CK_ULONG maxPin, CK_FLAGS flags)
{
    CK_TOKEN_INFO t;
    memset(&t, 0, sizeof(t));
    PadField(t.label, sizeof(t.label), label);
    PadField(t.manufacturerID, sizeof(t.manufacturerID), "Maker  Inc");
    PadField(t.model, sizeof(t.model), "Model 1");
    PadField(t.serialNumber, sizeof(t.serialNumber), "00AB");
    t.flags = flags;
    t.ulMinPinLen = minPin;
    t.ulMaxPinLen = maxPin;
    t.ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    t.ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    t.ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    t.ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    return t;
}

// Lets the object fill a field list and copies each name and value to std::string in the list's
// order; tests index the result by position, so the order in which the object writes its fields is
// part of what they check.
std::vector<std::pair<std::string, std::string>> Lines(CPKCS11Base* object)
{
    CFieldList fields;
    object->PopulateFields(&fields);
    std::vector<std::pair<std::string, std::string>> lines;
    for (int i = 0; i < fields.GetCount(); ++i)
        lines.emplace_back(fields.GetName(i)->toStdString(), fields.GetValue(i)->toStdString());
    return lines;
}

// Each test gets a fresh scripted module with one reader at module slot 3, holding a token with
// the module's default information, SO PIN "87654321" and user PIN "1234"; the context numbers its
// slots from 0, so slot 0 here is that reader.
class ScriptedToken : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Runs of blanks inside the description must come through unchanged.
        tm.add_slot(3, "Card reader   with blanks", "Reader maker");
        tm.insert_token(3, nullptr, "87654321", "1234", 0);
        // The module is scripted before the context is built, so the context's first read already
        // sees the reader and the token; that read is the single C_GetTokenInfo call the
        // once-per-refresh test counts.
        context = std::make_unique<CPKCS11Context>(testmodule::ModulePath(), "Scripted", &sink);
        slot = context->GetSlot(0);
        ASSERT_NE(nullptr, slot);
    }
    // Asked for again each time, because a refresh or FreeToken can put a new token object in the
    // slot.
    CPKCS11Token* Token() { return slot->GetToken(); }

    testmodule::Control tm;
    // The context is given this sink's address, so failures are recorded here and not thrown; it
    // is declared before the context and so outlives it, members being destroyed in reverse order.
    CTSYException sink;
    std::unique_ptr<CPKCS11Context> context;
    CPKCS11Slot* slot = nullptr;
};

TEST_F(ScriptedToken, SlotTextsAndStatus)
{
    EXPECT_STREQ("Card reader   with blanks", slot->GetDescription());
    EXPECT_STREQ("Reader maker", slot->GetManufacturer());
    EXPECT_TRUE(slot->IsTokenPresent());
    EXPECT_TRUE(slot->IsTokenRecognized());
    auto lines = Lines(slot);
    // Three lines: description, manufacturer and a status text.
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(std::make_pair(std::string("Description"), std::string("Card reader   with blanks")), lines[0]);
    EXPECT_EQ("Reader maker", lines[1].second);
    EXPECT_EQ(std::make_pair(std::string("Status"), std::string("Token present.")), lines[2]);

    // Removed, then an unrecognised one (C_GetTokenInfo fails), then unreadable slot information.
    tm.remove_token(3, 0);
    // While a card is present the slot holds a token object; only the refresh below notices the
    // removal.
    CPKCS11Token* before = slot->GetToken();
    ASSERT_NE(nullptr, before);
    slot->Refresh();
    EXPECT_FALSE(slot->IsTokenPresent());
    // An empty reader still counts as recognised: only a token whose information cannot be read is
    // unrecognised.
    EXPECT_TRUE(slot->IsTokenRecognized());
    // The mechanism list goes with the card.
    EXPECT_EQ(0u, slot->GetMechanismCount());
    EXPECT_EQ("The reader is empty.", Lines(slot)[2].second);

    tm.insert_token(3, nullptr, "87654321", "1234", 0);
    // Makes C_GetTokenInfo fail with a device error for the refresh that follows, so a token is
    // present but its information is unknown.
    tm.fail("C_GetTokenInfo", CKR_DEVICE_ERROR, 0, -1);
    slot->Refresh();
    EXPECT_TRUE(slot->IsTokenPresent());
    EXPECT_FALSE(slot->IsTokenRecognized());
    EXPECT_EQ("Unrecognized token present.", Lines(slot)[2].second);
    CPKCS11Token* unread = slot->GetToken();
    ASSERT_NE(nullptr, unread);
    // The unread token has no label, is not taken as initialised, and its first line shows the
    // placeholder instead of a value.
    EXPECT_STREQ("", unread->GetLabel());
    EXPECT_FALSE(unread->IsInitialized());
    EXPECT_EQ("N/A", Lines(unread)[0].second);
    // No memory figure was read either: no memory line (never "0 of 0 bytes free").
    for (const auto& line : Lines(unread))
        EXPECT_EQ(std::string::npos, line.first.find("memory")) << line.first << "=" << line.second;
    // None of the failed reads above reached the sink.
    EXPECT_EQ(nullptr, sink.GetMessage()) << "slot and token reading never record";

    // The placeholder of a missing value is program text: in Bulgarian it is Bulgarian.
    QTranslator bulgarian;
    // The translator is installed only around the one read and removed before the expectation, so
    // a failed check cannot leave later tests translated.
    ASSERT_TRUE(bulgarian.load(QStringLiteral(BULGARIAN_QM)));
    ASSERT_TRUE(QCoreApplication::installTranslator(&bulgarian));
    const std::string shown = Lines(unread)[0].second;
    QCoreApplication::removeTranslator(&bulgarian);
    // The expected text is built from UTF-8 bytes through QString, the same way the shown line was
    // turned into std::string.
    EXPECT_EQ(QString::fromUtf8("\xd0\x9d\xd1\x8f\xd0\xbc\xd0\xb0 \xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd0\xb8").toStdString(), shown);
}

// The uses of a key are listed as the language writes a list: in English as they always were,
// in Bulgarian with a space after each comma (a long word then wraps whole in the pane); never
// with the last separator left over.
TEST_F(ScriptedToken, KeyUsesInEachLanguage)
{
    // Two RSA keys share one ID: the public one can encrypt, verify and wrap, the private one
    // decrypt, sign and unwrap; three uses each, so the separators between them are what is
    // checked.
    CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY, privateClass = CKO_PRIVATE_KEY;
    CK_KEY_TYPE rsa = CKK_RSA;
    CK_BBOOL yes = CK_TRUE;
    unsigned char id = 7;
    CK_ATTRIBUTE publicKey[] = {{CKA_CLASS, &publicClass, sizeof publicClass}, {CKA_KEY_TYPE, &rsa, sizeof rsa},
                                {CKA_ID, &id, 1},                         {CKA_ENCRYPT, &yes, sizeof yes},
                                {CKA_VERIFY, &yes, sizeof yes},           {CKA_WRAP, &yes, sizeof yes}};
    CK_ATTRIBUTE privateKey[] = {{CKA_CLASS, &privateClass, sizeof privateClass}, {CKA_KEY_TYPE, &rsa, sizeof rsa},
                                 {CKA_ID, &id, 1},                           {CKA_DECRYPT, &yes, sizeof yes},
                                 {CKA_SIGN, &yes, sizeof yes},               {CKA_UNWRAP, &yes, sizeof yes}};
    ASSERT_NE(0u, tm.add_object(3, publicKey, 6));
    ASSERT_NE(0u, tm.add_object(3, privateKey, 6));
    // A session and a user login come before reading the objects, so both keys are there to be
    // listed.
    ASSERT_TRUE(Token()->OpenSession(true));
    ASSERT_TRUE(Token()->Login("1234", NormalUser));
    ASSERT_TRUE(Token()->ReadObjects());
    ASSERT_EQ(2u, Token()->GetAsymmetricKeyCount());
    // The second field of a key holds its uses; a key without it yields a marker text, so the
    // comparison fails readably instead of indexing past the end.
    const auto uses = [&](unsigned long index) {
        const auto lines = Lines(Token()->GetAsymmetricKey(index));
        return lines.size() > 1 ? lines[1].second : std::string("(no uses)");
    };
    // English joins the uses with a bare comma, and no separator is left after the last use.
    EXPECT_EQ("Encryption,Verification,Wrapping", uses(0));
    EXPECT_EQ("Decryption,Signing,Unwrapping", uses(1));

    QTranslator bulgarian;
    ASSERT_TRUE(bulgarian.load(QStringLiteral(BULGARIAN_QM)));
    ASSERT_TRUE(QCoreApplication::installTranslator(&bulgarian));
    // Both lists are read while the translator is installed; it is removed before the checks.
    const std::string publicUses = uses(0);
    const std::string privateUses = uses(1);
    QCoreApplication::removeTranslator(&bulgarian);
    EXPECT_EQ("Шифриране, Проверка, Опаковане", publicUses);
    EXPECT_EQ("Дешифриране, Подписване, Разопаковане", privateUses);
}

// The token information that the slot's refresh reads serves the token object built after it:
// one C_GetTokenInfo per read of a token (on some cards each one is a command to the card).
TEST_F(ScriptedToken, TokenInformationIsReadOncePerRefresh)
{
    // The one call comes from building the context in SetUp; asking the token object for its label
    // does not read again.
    EXPECT_EQ(1, tm.call_count("C_GetTokenInfo"));
    EXPECT_STREQ("Test token", Token()->GetLabel());
    EXPECT_EQ(1, tm.call_count("C_GetTokenInfo"));

    // A new label and minimum PIN length that only a fresh read can bring.
    const CK_TOKEN_INFO renamed = TokenInfo("Renamed", 6, 8, CKF_TOKEN_INITIALIZED);
    tm.set_token_info(3, &renamed);
    // One more read, and its information reaches the token object built by the refresh without a
    // further call: the count stays 2 after the label and the PIN length are read.
    slot->Refresh();
    EXPECT_EQ(2, tm.call_count("C_GetTokenInfo"));
    EXPECT_STREQ("Renamed", Token()->GetLabel());
    EXPECT_EQ(6u, Token()->GetMinPINLength());
    EXPECT_EQ(2, tm.call_count("C_GetTokenInfo"));

    // What the refresh read went to that token object; one built later reads for itself.
    const CK_TOKEN_INFO again = TokenInfo("Again", 4, 8, CKF_TOKEN_INITIALIZED);
    tm.set_token_info(3, &again);
    // Dropping the token object makes the next Token() build a new one that reads the information
    // itself: the third call, and the label "Again".
    slot->FreeToken();
    EXPECT_STREQ("Again", Token()->GetLabel());
    EXPECT_EQ(3, tm.call_count("C_GetTokenInfo"));
}

// Whether the token read is still in the slot: the slot's state and the token's session say so
// (only a module without C_GetSessionInfo is judged by the card's texts). A card still there has
// its token information read once more, and what changed in it (a PIN blocked by another
// program, a new label) reaches the token object.
TEST_F(ScriptedToken, TokenRecheck)
{
    // A baseline card and three variants of it: one adds the user-PIN-locked flag, one changes
    // only the label, one changes only the serial number.
    const CK_TOKEN_INFO card = TokenInfo("Card", 4, 8, CKF_TOKEN_INITIALIZED);
    CK_TOKEN_INFO locked = card;
    locked.flags |= CKF_USER_PIN_LOCKED;
    CK_TOKEN_INFO relabelled = card;
    PadField(relabelled.label, sizeof(relabelled.label), "Renamed");
    CK_TOKEN_INFO other = card;
    PadField(other.serialNumber, sizeof(other.serialNumber), "00AC");
    // Makes C_GetSessionInfo answer CKR_FUNCTION_NOT_SUPPORTED, leaving the recheck only the token
    // information to judge by.
    const auto noSessionInfo = [&] { tm.fail("C_GetSessionInfo", CKR_FUNCTION_NOT_SUPPORTED, 0, -1); };
    // One recheck scenario: the change made once a session is open, the verdict expected, how many
    // C_GetTokenInfo calls the recheck itself makes, and the lock state and label the token object
    // shows afterwards.
    struct Case {
        const char* name;
        std::function<void()> change;
        CPKCS11Slot::TTokenCheck eCheck;
        int nTokenInfoCalls;
        bool bLocked;  // what the token object says afterwards
        const char* pszLabel;
    };
    // With C_GetSessionInfo working, a card removed or replaced is judged without reading token
    // information, while an unreadable read counts as a replacement. A different serial number is
    // a replacement either way; without C_GetSessionInfo a new label or lock flag is only changed
    // information. In each TokenReplaced case the token object keeps its old label "Card".
    const Case cases[] = {
        {"nothing changed", [] {}, CPKCS11Slot::TokenUnchanged, 1, false, "Card"},
        {"user PIN blocked meanwhile", [&] { tm.set_token_info(3, &locked); }, CPKCS11Slot::TokenInfoChanged, 1, true,
         "Card"},
        {"another card in its place", [&] { tm.set_token_info(3, &other); }, CPKCS11Slot::TokenReplaced, 0, false,
         "Card"},
        {"removed and put back", [&] { tm.remove_token(3, 0); tm.insert_token(3, &card, "87654321", "1234", 0); },
         CPKCS11Slot::TokenReplaced, 0, false, "Card"},
        {"removed", [&] { tm.remove_token(3, 0); }, CPKCS11Slot::TokenReplaced, 0, false, "Card"},
        {"token information unreadable", [&] { tm.fail("C_GetTokenInfo", CKR_DEVICE_ERROR, 0, -1); },
         CPKCS11Slot::TokenReplaced, 1, false, "Card"},
        {"no C_GetSessionInfo, nothing changed", noSessionInfo, CPKCS11Slot::TokenUnchanged, 1, false, "Card"},
        {"no C_GetSessionInfo, user PIN blocked",
         [&] {
             noSessionInfo();
             tm.set_token_info(3, &locked);
         },
         CPKCS11Slot::TokenInfoChanged, 1, true, "Card"},
        {"no C_GetSessionInfo, label changed",
         [&] {
             noSessionInfo();
             tm.set_token_info(3, &relabelled);
         },
         CPKCS11Slot::TokenInfoChanged, 1, false, "Renamed"},
        {"no C_GetSessionInfo, another serial number",
         [&] {
             noSessionInfo();
             tm.set_token_info(3, &other);
         },
         CPKCS11Slot::TokenReplaced, 1, false, "Card"},
    };
    // Each case starts over: scripted failures taken back, the card put back and the slot
    // refreshed, so a new token object reads the baseline.
    for (const Case& c : cases) {
        // Scripting CKR_OK takes back a failure left by the previous case.
        tm.fail("C_GetSessionInfo", CKR_OK, 0, 0);
        tm.fail("C_GetTokenInfo", CKR_OK, 0, 0);
        tm.insert_token(3, &card, "87654321", "1234", 0);
        slot->Refresh();
        // Without an open session nothing vouches for the card being the same one, so the recheck
        // answers TokenReplaced.
        EXPECT_EQ(CPKCS11Slot::TokenReplaced, slot->RecheckToken()) << c.name << ": no session yet";
        ASSERT_TRUE(Token()->OpenSession(true)) << c.name;
        c.change();
        // Counting from here leaves out the reads made by the refresh and by opening the session,
        // so only the recheck's own calls are compared.
        const int nBefore = tm.call_count("C_GetTokenInfo");
        EXPECT_EQ(c.eCheck, slot->RecheckToken()) << c.name;
        EXPECT_EQ(c.nTokenInfoCalls, tm.call_count("C_GetTokenInfo") - nBefore) << c.name;
        // After TokenInfoChanged the token object carries the new flags and label; after
        // TokenReplaced it keeps what it had.
        EXPECT_EQ(c.bLocked, Token()->IsUserPINLocked()) << c.name;
        EXPECT_STREQ(c.pszLabel, Token()->GetLabel()) << c.name;
    }
}

TEST(ScriptedSlot, UnreadableSlotInformation)
{
    testmodule::Control tm;
    tm.add_slot(1, "Reader", "Maker");
    tm.insert_token(1, nullptr, "87654321", "1234", 0);
    tm.fail("C_GetSlotInfo", CKR_DEVICE_ERROR, 0, -1);
    // No sink: failures would throw, so this test also shows that failed slot reads throw nothing.
    CPKCS11Context context(testmodule::ModulePath(), "Test", nullptr);
    CPKCS11Slot* slot = context.GetSlot(0);
    // With slot information never read, both texts are empty and no token is taken as present.
    EXPECT_STREQ("", slot->GetDescription());
    EXPECT_STREQ("", slot->GetManufacturer());
    EXPECT_FALSE(slot->IsTokenPresent());
    auto lines = Lines(slot);
    // The manufacturer line shows the placeholder, and the status reads as an empty reader.
    EXPECT_EQ("N/A", lines[1].second);
    EXPECT_EQ("The reader is empty.", lines[2].second);

    // Read once, then unreadable: the texts are kept, the token counts as absent.
    tm.fail("C_GetSlotInfo", CKR_OK, 0, 0);
    slot->Refresh();
    EXPECT_STREQ("Reader", slot->GetDescription());
    EXPECT_TRUE(slot->IsTokenPresent());
    // Fails just the next call, which the refresh below makes.
    tm.fail("C_GetSlotInfo", CKR_DEVICE_REMOVED, 0, 1);
    slot->Refresh();
    // The texts read before survive the failed read, while presence and mechanisms are dropped;
    // recognition still holds, since no token information read failed.
    EXPECT_STREQ("Reader", slot->GetDescription());
    EXPECT_STREQ("Maker", slot->GetManufacturer());
    EXPECT_FALSE(slot->IsTokenPresent());
    EXPECT_TRUE(slot->IsTokenRecognized());
    EXPECT_EQ(0u, slot->GetMechanismCount());
}

TEST_F(ScriptedToken, MechanismLists)
{
    // Two mechanisms, RSA with key sizes 512 to 4096 and SHA-1 with none; the list keeps the order
    // they were added in, so SHA-1 is at index 1.
    tm.add_mechanism(3, CKM_RSA_PKCS, 512, 4096);
    tm.add_mechanism(3, CKM_SHA_1, 0, 0);
    slot->Refresh();
    ASSERT_EQ(2u, slot->GetMechanismCount());
    EXPECT_EQ(CKM_SHA_1, slot->GetMechanism(1));
    // An index past the end gives 0 instead of reading past the list.
    EXPECT_EQ(0u, slot->GetMechanism(2));
    EXPECT_TRUE(slot->IsMechanismSupported(CKM_RSA_PKCS));
    EXPECT_FALSE(slot->IsMechanismSupported(CKM_DSA));

    CK_ULONG mn = 0, mx = 0;
    EXPECT_TRUE(slot->GetMechanismInfo(CKM_RSA_PKCS, &mn, &mx));
    EXPECT_EQ(512u, mn);
    EXPECT_EQ(4096u, mx);
    // A null output pointer is refused and nothing is recorded, as the next expectation checks.
    EXPECT_FALSE(slot->GetMechanismInfo(CKM_RSA_PKCS, nullptr, &mx));
    EXPECT_EQ(nullptr, sink.GetMessage());
    // An unsupported mechanism is refused by the module and recorded with the module's code and
    // kind 1, the kind every module refusal in this file carries.
    EXPECT_FALSE(slot->GetMechanismInfo(CKM_DSA, &mn, &mx));
    EXPECT_STREQ("C_GetMechanismInfo failed", sink.GetMessage());
    EXPECT_EQ(CKR_MECHANISM_INVALID, sink.GetCode());
    EXPECT_EQ(1u, sink.GetFlag());

    // The list grows between count and fill: the fill call answers CKR_BUFFER_TOO_SMALL with the
    // larger count; the slot keeps an empty list instead of reading past its array.
    tm.grow_mechanism_list(3, 5);
    slot->Refresh();
    EXPECT_EQ(0u, slot->GetMechanismCount());
    EXPECT_EQ(0u, slot->GetMechanism(0));
    EXPECT_FALSE(slot->IsMechanismSupported(CKM_RSA_PKCS));
    EXPECT_TRUE(slot->IsTokenPresent());

    // The refresh reads the list in two calls, count then fill; failing the second leaves an empty
    // list even though the count succeeded.
    tm.fail("C_GetMechanismList", CKR_DEVICE_ERROR, 1, 1);   // second call fails
    slot->Refresh();
    EXPECT_EQ(0u, slot->GetMechanismCount());
    slot->Refresh();
    // The scripted failure is used up, so this refresh reads the whole list: the two mechanisms
    // added plus the five the list grew by, 7.
    EXPECT_EQ(7u, slot->GetMechanismCount());
}

// Each case builds its own module and context, so nothing carries over between label and flag
// combinations.
TEST(ScriptedTokenInfo, PaddingAndUnavailableFigures)
{
    struct Case {
        const char* label;
        CK_ULONG minPin, maxPin;
        CK_FLAGS flags;
        const char* expectedLabel;
        uint32_t expectedMin, expectedMax;
        // Names of the lines expected after the six fixed ones, in order; each of these message
        // lines has an empty value.
        std::vector<std::string> messageLines;
    } cases[] = {
        {"Personal  card", CK_UNAVAILABLE_INFORMATION, CK_UNAVAILABLE_INFORMATION, CKF_TOKEN_INITIALIZED,
         "Personal  card", 4, 10, {}},
        {"", 6, 8, CKF_TOKEN_INITIALIZED, "(no label)", 6, 8, {}},
        {"Locked", 4, 8, CKF_TOKEN_INITIALIZED | CKF_USER_PIN_LOCKED | CKF_SO_PIN_LOCKED, "Locked", 4, 8,
         {"The user PIN of the card is blocked.", "The administrative PIN of the card is blocked."}},
        // A blank token as SoftHSM2 reports it (flags 0xc00025): not initialised, and no PIN
        // that could be blocked, whatever the lock flags say.
        {"Blank", 4, 8, CKF_RNG | CKF_LOGIN_REQUIRED | CKF_RESTORE_KEY_NOT_NEEDED | CKF_SO_PIN_LOCKED |
                            CKF_SO_PIN_TO_BE_CHANGED,
         "Blank", 4, 8, {"The card is not initialized."}},
        {"Blank user lock", 4, 8, CKF_USER_PIN_LOCKED | CKF_SO_PIN_LOCKED, "Blank user lock", 4, 8,
         {"The card is not initialized."}},
    };
    // PIN lengths the module marks unavailable show as 4 and 10, an empty label as "(no label)",
    // and blanks inside a label stay.
    for (const Case& c : cases) {
        testmodule::Control tm;
        tm.add_slot(1, "Reader", "Maker");
        CK_TOKEN_INFO info = TokenInfo(c.label, c.minPin, c.maxPin, c.flags);
        tm.insert_token(1, &info, "87654321", "1234", 0);
        CPKCS11Context context(testmodule::ModulePath(), "Test", nullptr);
        CPKCS11Token* token = context.GetSlot(0)->GetToken();
        EXPECT_STREQ(c.expectedLabel, token->GetLabel());
        EXPECT_STREQ("Maker  Inc", token->GetManufacturer());
        EXPECT_STREQ("Model 1", token->GetModel());
        EXPECT_STREQ("00AB", token->GetSerialNumber());
        EXPECT_EQ(c.expectedMin, token->GetMinPINLength());
        EXPECT_EQ(c.expectedMax, token->GetMaxPINLength());

        auto lines = Lines(token);
        std::vector<std::string> names;
        for (auto& l : lines)
            names.push_back(l.first);
        // The six fixed lines come first in this order; no memory lines follow, because TokenInfo
        // marks every memory figure unavailable.
        std::vector<std::string> expected = {"Card label",         "Manufacturer",       "Card model",
                                             "Serial number",      "Minimum PIN length", "Maximum PIN length"};
        expected.insert(expected.end(), c.messageLines.begin(), c.messageLines.end());
        ASSERT_EQ(expected, names) << c.label;
        // The PIN lengths are the fifth and sixth lines, written as plain decimal numbers.
        EXPECT_EQ(std::to_string(c.expectedMin), lines[4].second);
        EXPECT_EQ(std::to_string(c.expectedMax), lines[5].second);
        for (size_t i = 6; i < lines.size(); ++i)
            EXPECT_EQ("", lines[i].second);
    }
}

// Memory figures are shown as the module reports them only when they can be true; a figure
// marked unavailable, or more free than there is (CoolKey leaves the fields unset: garbage such
// as 0xBEBE... under AddressSanitizer), is not reported: its line is left out, as for any
// figure the module marks unavailable.
TEST(ScriptedTokenInfo, MemoryLines)
{
    // Public and private memory get the same figures in each case, so both lines appear or neither
    // does.
    const CK_ULONG na = CK_UNAVAILABLE_INFORMATION;
    const CK_ULONG garbage = CK_ULONG(0xBEBEBEBEBEBEBEBEull);
    const struct {
        const char* name;
        CK_ULONG free, total;
        const char* shown;
    } cases[] = {
        {"both reported", 1024, 32768, "1024 of 32768 bytes free"},
        {"all of it free", 32768, 32768, "32768 of 32768 bytes free"},
        {"none at all", 0, 0, "0 of 0 bytes free"},
        {"both unavailable", na, na, nullptr},
        {"free unavailable", na, 4096, nullptr},
        {"total unavailable", 1024, na, nullptr},
        {"more free than there is", 40000, 32768, nullptr},
        {"free left unset", garbage, 32768, nullptr},
    };
    for (const auto& c : cases) {
        testmodule::Control tm;
        tm.add_slot(1, "Reader", "Maker");
        CK_TOKEN_INFO info = TokenInfo("Card", 4, 8, CKF_TOKEN_INITIALIZED);
        info.ulFreePublicMemory = c.free;
        info.ulTotalPublicMemory = c.total;
        info.ulFreePrivateMemory = c.free;
        info.ulTotalPrivateMemory = c.total;
        tm.insert_token(1, &info, "87654321", "1234", 0);
        CPKCS11Context context(testmodule::ModulePath(), "Test", nullptr);
        auto lines = Lines(context.GetSlot(0)->GetToken());
        // A case with no shown text must produce only the six fixed lines; the failure message
        // names the last line, so an extra one is easy to spot.
        if (!c.shown) {
            ASSERT_EQ(6u, lines.size()) << c.name << ": " << lines.back().first << "=" << lines.back().second;
            continue;
        }
        // Shown figures add two lines after the six fixed ones, public memory first; "0 of 0" is
        // shown because zero is a figure that can be true.
        ASSERT_EQ(8u, lines.size()) << c.name;
        EXPECT_EQ(std::make_pair(std::string("Public memory"), std::string(c.shown)), lines[6]) << c.name;
        EXPECT_EQ(std::make_pair(std::string("Private memory"), std::string(c.shown)), lines[7]) << c.name;
    }
}

TEST_F(ScriptedToken, SessionsAndLoginStates)
{
    CPKCS11Token* token = Token();
    // Without a session, Login, ChangePIN and InitPIN fail at once: nothing is recorded and
    // C_Login is never called.
    EXPECT_FALSE(token->Login("1234", NormalUser)) << "no session";
    EXPECT_FALSE(token->ChangePIN("1234", "5678"));
    EXPECT_FALSE(token->InitPIN("5678"));
    EXPECT_EQ(nullptr, sink.GetMessage());
    EXPECT_EQ(0, tm.call_count("C_Login"));

    ASSERT_TRUE(token->OpenSession(true));
    // true asks for a read-only session, which carries only the serial flag; false adds the
    // read-write flag.
    EXPECT_EQ(CKF_SERIAL_SESSION, tm.last_session_flags());
    ASSERT_TRUE(token->OpenSession(false));
    EXPECT_EQ(CKF_SERIAL_SESSION | CKF_RW_SESSION, tm.last_session_flags());
    // Opening a second session closes the first, so the module holds one.
    EXPECT_EQ(1, tm.session_count()) << "opening closes the old session";

    EXPECT_TRUE(token->Login("1234", NormalUser));
    EXPECT_EQ(CKU_USER, tm.last_login_user());
    // 2 stands for a logged-in normal user; an SO login reads 1 and nobody logged in reads 0.
    EXPECT_EQ(2u, token->GetLoggedInUser());

    // Already logged in: a failure that leaves the state at 0.
    EXPECT_FALSE(token->Login("1234", NormalUser));
    // The module refuses a second login, and the token's state goes to 0, yet the Logout below
    // still answers CKR_OK.
    EXPECT_EQ(CKR_USER_ALREADY_LOGGED_IN, sink.GetCode());
    EXPECT_FALSE(token->IsLoggedIn());

    // A user type other than the two counts as the normal user.
    EXPECT_EQ(CKR_OK, token->Logout());
    // A user type other than NormalUser and SecurityOfficer is sent as CKU_USER.
    EXPECT_TRUE(token->Login("1234", static_cast<TUserType>(0)));
    EXPECT_EQ(CKU_USER, tm.last_login_user());
    EXPECT_EQ(2u, token->GetLoggedInUser());

    // Opening a session again drops the login state along with the old session.
    ASSERT_TRUE(token->OpenSession(false));
    EXPECT_FALSE(token->IsLoggedIn()) << "a new session starts with nobody logged in";

    // Once closed, the session handle is 0 and Logout answers CKR_SESSION_HANDLE_INVALID.
    token->CloseSession();
    EXPECT_EQ(0u, token->GetSession());
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, token->Logout()) << "logout without a session";
    EXPECT_FALSE(token->IsLoggedIn());
}

// The session a token allows: read-write, read-only for a token flagged write-protected (the
// module refuses read-write there) or one that refuses read-write as write-protected; any other
// refusal is reported as it is.
TEST(WriteProtectedToken, SessionAsAllowed)
{
    struct {
        const char* name;
        CK_FLAGS extraFlags;
        CK_RV firstOpenRefusal;
        bool opened;
        CK_FLAGS sessionFlags;
        bool writeProtected;
        CK_RV reported;
    } cases[] = {
        {"writable", 0, CKR_OK, true, CKF_SERIAL_SESSION | CKF_RW_SESSION, false, CKR_OK},
        {"flagged", CKF_WRITE_PROTECTED, CKR_OK, true, CKF_SERIAL_SESSION, true, CKR_OK},
        {"refuses read-write", 0, CKR_TOKEN_WRITE_PROTECTED, true, CKF_SERIAL_SESSION, true, CKR_OK},
        {"other refusal", 0, CKR_DEVICE_ERROR, false, 0, false, CKR_DEVICE_ERROR},
    };
    // A fresh module per case, its token without PINs; a scripted refusal applies to the first
    // C_OpenSession only.
    for (const auto& c : cases) {
        testmodule::Control tm;
        tm.add_slot(3, "Reader", "Maker");
        CK_TOKEN_INFO info = TokenInfo("Trust", 0, 0, CKF_TOKEN_INITIALIZED | c.extraFlags);
        tm.insert_token(3, &info, nullptr, nullptr, 0);
        if (c.firstOpenRefusal != CKR_OK)
            tm.fail("C_OpenSession", c.firstOpenRefusal, 0, 1);
        CTSYException sink;
        CPKCS11Context context(testmodule::ModulePath(), "Scripted", &sink);
        CPKCS11Token* token = context.GetSlot(0)->GetToken();
        // A read-write open refused as write-protected is followed by a read-only open that
        // succeeds; any other refusal is not retried and is reported with the module's code.
        EXPECT_EQ(c.opened, token->OpenSessionAsAllowed()) << c.name;
        EXPECT_EQ(c.opened, token->GetSession() != 0) << c.name;
        if (c.opened) {
            EXPECT_EQ(c.sessionFlags, tm.last_session_flags()) << c.name;
        }
        EXPECT_EQ(c.writeProtected, token->IsWriteProtected()) << c.name;
        EXPECT_EQ(c.reported, sink.GetCode()) << c.name;
        if (c.reported != CKR_OK) {
            EXPECT_STREQ("Unable to open session", sink.GetMessage()) << c.name;
        }
        // A token that refused once stays read-only for this object: no second read-write try.
        if (c.writeProtected) {
            const int opens = tm.call_count("C_OpenSession");
            EXPECT_TRUE(token->OpenSessionAsAllowed()) << c.name;
            EXPECT_EQ(opens + 1, tm.call_count("C_OpenSession")) << c.name;
            EXPECT_EQ(CKF_SERIAL_SESSION, tm.last_session_flags()) << c.name;
        }
    }
}

TEST_F(ScriptedToken, PinsAreSentExactlyAndNeverLogged)
{
    // Collects the program's log for the whole test, so it can be searched for PINs at the end.
    coretest::MessageCapture capture;
    CPKCS11Token* token = Token();
    ASSERT_TRUE(token->OpenSession(false));
    // A trailing blank and a two-byte UTF-8 character must reach the module byte for byte, neither
    // trimmed nor recoded.
    const char* wrong = "wr0ng p\xC3\xAEn ";   // blanks and UTF-8 kept as they are
    EXPECT_FALSE(token->Login(wrong, NormalUser));
    EXPECT_EQ(wrong, tm.LastPin());
    EXPECT_EQ(CKR_PIN_INCORRECT, sink.GetCode());

    // The SO PIN logs in as CKU_SO with logged-in state 1, which InitPIN below needs.
    ASSERT_TRUE(token->Login("87654321", SecurityOfficer));
    EXPECT_EQ(CKU_SO, tm.last_login_user());
    EXPECT_EQ(1u, token->GetLoggedInUser());
    // Leading and trailing blanks in the new user PIN are kept.
    EXPECT_TRUE(token->InitPIN(" new user pin "));
    EXPECT_EQ(" new user pin ", tm.LastPin());
    // Logged in as SO, ChangePIN changes the SO PIN; the module sees both the old and the new one.
    EXPECT_TRUE(token->ChangePIN("87654321", "so pin 2"));
    EXPECT_EQ("87654321", tm.LastOldPin());
    EXPECT_EQ("so pin 2", tm.LastPin());
    EXPECT_FALSE(token->ChangePIN("bad old so", "x"));
    // The refused InitializeToken still sent its PIN, so the log check below also covers a PIN the
    // module refused.
    EXPECT_FALSE(token->InitializeToken("secret-so", "Label"));   // wrong SO PIN
    EXPECT_EQ("secret-so", tm.LastPin());

    std::string log = capture.All();
    // No PIN, right or wrong, may appear anywhere in the captured log.
    for (const char* pin : {wrong, "87654321", " new user pin ", "so pin 2", "bad old so", "secret-so"})
        EXPECT_EQ(std::string::npos, log.find(pin)) << "PIN in the log: " << pin << "\n" << log;
    // The failure itself is logged, which shows that the capture caught the program's messages.
    EXPECT_NE(std::string::npos, log.find("Login failed"));
}

TEST_F(ScriptedToken, LabelField)
{
    CPKCS11Token* token = Token();
    // The label field is 32 bytes counted in UTF-8 bytes: a shorter label is padded with blanks
    // (10 plus 22), an exact one is sent as it is, and anything longer is refused whole.
    struct { std::string label; bool ok; std::string field; } cases[] = {
        {"Ten bytes!", true, "Ten bytes!" + std::string(22, ' ')},
        {std::string(32, 'L'), true, std::string(32, 'L')},
        // 16 two-byte characters fill the field exactly; one more byte is refused, never cut.
        {Repeat("\xC3\xA9", 16), true, Repeat("\xC3\xA9", 16)},
        {std::string(31, 'a') + "\xC3\xA9", false, ""},
        {std::string(33, 'L'), false, ""},
    };
    // The SO PIN never changes here, so every case can initialise with it.
    for (const auto& c : cases) {
        int before = tm.call_count("C_InitToken");
        // Clears the sink, so each refusal is checked against its own message only.
        sink.Reset();
        bool ok = token->InitializeToken("87654321", c.label.c_str());
        EXPECT_EQ(c.ok, ok) << c.label;
        if (c.ok) {
            EXPECT_EQ(c.field, tm.LastInitLabel());
        } else {
            // A refused label never reaches C_InitToken, and the refusal is recorded with code 0
            // and kind 0.
            EXPECT_EQ(before, tm.call_count("C_InitToken")) << "refused before reaching the module";
            EXPECT_STREQ("The token label is longer than 32 bytes", sink.GetMessage());
            EXPECT_EQ(0u, sink.GetCode());
            EXPECT_EQ(0u, sink.GetFlag());
        }
    }
}

TEST_F(ScriptedToken, InitializeTokenClosesSessionsAndChecksArguments)
{
    CPKCS11Token* token = Token();
    ASSERT_TRUE(token->OpenSession(false));
    ASSERT_TRUE(token->Login("1234", NormalUser));
    // A successful initialisation closes the token's session and forgets the login; the module has
    // no sessions left.
    EXPECT_TRUE(token->InitializeToken("87654321", "New"));
    EXPECT_EQ(0u, token->GetSession());
    EXPECT_FALSE(token->IsLoggedIn());
    EXPECT_EQ(0, tm.session_count());

    // A null SO PIN or a null label is refused with the invalid-parameter message and kind 0.
    EXPECT_FALSE(token->InitializeToken(nullptr, "New"));
    EXPECT_STREQ("Invalid parameter passed in call to CPKCS11Token::InitializeToken", sink.GetMessage());
    EXPECT_FALSE(token->InitializeToken("87654321", nullptr));
    EXPECT_EQ(0u, sink.GetFlag());

    // The module refuses once as write-protected: recorded with its code and kind 1.
    tm.fail("C_InitToken", CKR_TOKEN_WRITE_PROTECTED, 0, 1);
    EXPECT_FALSE(token->InitializeToken("87654321", "New"));
    EXPECT_STREQ("Unable to initialize the token", sink.GetMessage());
    EXPECT_EQ(CKR_TOKEN_WRITE_PROTECTED, sink.GetCode());
    EXPECT_EQ(1u, sink.GetFlag());
}

// One table of failures, each run with a sink (records, returns false) and without one
// (throws the same message, code and kind).
TEST(FailureTable, SinkAndExceptionAgree)
{
    // One failure: an optional script for the module, the call expected to fail, and the message,
    // code and kind it must bring.
    struct Case {
        const char* name;
        std::function<void(testmodule::Control&)> script;
        std::function<bool(CPKCS11Context&)> call;
        const char* message;
        unsigned long code;
        uint32_t kind;
    };
    // The session helper opens a read-write session without checking whether it opened; the cases
    // that use it fail in the call they name.
    auto token = [](CPKCS11Context& c) { return c.GetSlot(0)->GetToken(); };
    auto session = [token](CPKCS11Context& c) { CPKCS11Token* t = token(c); t->OpenSession(false); return t; };
    // The wrong PIN "0000" is checked against the user PIN "1234"; InitPIN fails because the
    // session has no SO login; the slot-list failure lets the first two C_GetSlotList calls pass,
    // so it falls on RefreshSlotList's read.
    std::vector<Case> cases = {
        {"open session", [](testmodule::Control& tm) { tm.fail("C_OpenSession", CKR_DEVICE_ERROR, 0, 1); },
         [token](CPKCS11Context& c) { return token(c)->OpenSession(true); }, "Unable to open session",
         CKR_DEVICE_ERROR, 1},
        {"wrong PIN", nullptr, [session](CPKCS11Context& c) { return session(c)->Login("0000", NormalUser); },
         "Login failed", CKR_PIN_INCORRECT, 1},
        {"change PIN", nullptr, [session](CPKCS11Context& c) { return session(c)->ChangePIN("0000", "1111"); },
         "Unable to change PIN", CKR_PIN_INCORRECT, 1},
        {"init PIN without SO", nullptr, [session](CPKCS11Context& c) { return session(c)->InitPIN("1111"); },
         "Unable to initialize the normal user's PIN", CKR_USER_NOT_LOGGED_IN, 1},
        {"init token, null label", nullptr,
         [token](CPKCS11Context& c) { return token(c)->InitializeToken("87654321", nullptr); },
         "Invalid parameter passed in call to CPKCS11Token::InitializeToken", 0, 0},
        {"init token, long label", nullptr,
         [token](CPKCS11Context& c) { return token(c)->InitializeToken("87654321", std::string(40, 'x').c_str()); },
         "The token label is longer than 32 bytes", 0, 0},
        {"init token refused", nullptr,
         [token](CPKCS11Context& c) { return token(c)->InitializeToken("wrong", "Label"); },
         "Unable to initialize the token", CKR_PIN_INCORRECT, 1},
        {"mechanism info", nullptr,
         [](CPKCS11Context& c) { CK_ULONG a, b; return c.GetSlot(0)->GetMechanismInfo(CKM_DSA, &a, &b); },
         "C_GetMechanismInfo failed", CKR_MECHANISM_INVALID, 1},
        {"slot list refresh", [](testmodule::Control& tm) { tm.fail("C_GetSlotList", CKR_DEVICE_ERROR, 2, 1); },
         [](CPKCS11Context& c) { return c.RefreshSlotList(); }, "Unable to get slots count", CKR_DEVICE_ERROR, 1},
    };
    for (const Case& c : cases) {
        for (bool withSink : {true, false}) {
            // Each run, with or without a sink, gets its own module and context, so a failure
            // scripted for one run is not used up by the other.
            testmodule::Control tm;
            tm.add_slot(1, "Reader", "Maker");
            tm.insert_token(1, nullptr, "87654321", "1234", 0);
            if (c.script)
                c.script(tm);
            CTSYException sink;
            CPKCS11Context context(testmodule::ModulePath(), "Table", withSink ? &sink : nullptr);
            // With a sink the call returns false, and the sink holds the message, code and kind.
            if (withSink) {
                EXPECT_FALSE(c.call(context)) << c.name;
                EXPECT_STREQ(c.message, sink.GetMessage()) << c.name;
                EXPECT_EQ(c.code, sink.GetCode()) << c.name;
                EXPECT_EQ(c.kind, sink.GetFlag()) << c.name;
            } else {
                // Without a sink the same failure must throw a CTSYException whose text, code and
                // kind match what the sink recorded.
                try {
                    c.call(context);
                    ADD_FAILURE() << c.name << ": no exception";
                } catch (const CTSYException& e) {
                    EXPECT_STREQ(c.message, e.what()) << c.name;
                    EXPECT_EQ(c.code, e.GetCode()) << c.name;
                    EXPECT_EQ(c.kind, e.GetFlag()) << c.name;
                }
            }
        }
    }
}

// A PIN-pad login: Login(null) waits in the module until the device answers.
TEST(PinPad, EachScriptedAnswer)
{
    // Logged-in state after each answer: 2 for a normal user after CKR_OK, 0 after a cancel or a
    // wrong PIN.
    struct { CK_RV answer; bool ok; uint32_t state; } cases[] = {
        {CKR_OK, true, 2},
        {CKR_FUNCTION_CANCELED, false, 0},
        {CKR_PIN_INCORRECT, false, 0},
    };
    for (const auto& c : cases) {
        testmodule::Control tm;
        tm.add_slot(1, "Pin pad reader", "Maker");
        // The protected-authentication-path flag makes the token report a PIN pad.
        CK_TOKEN_INFO info = TokenInfo("Pad card", 4, 8, CKF_TOKEN_INITIALIZED | CKF_PROTECTED_AUTHENTICATION_PATH);
        tm.insert_token(1, &info, "87654321", "1234", 0);
        CTSYException sink;
        CPKCS11Context context(testmodule::ModulePath(), "Pad", &sink);
        CPKCS11Token* token = context.GetSlot(0)->GetToken();
        ASSERT_TRUE(token->HasProtectedAuthenticationPath());
        ASSERT_TRUE(token->OpenSession(false));

        // Starts as the opposite of the expected result, so a thread that never assigned it fails
        // the check.
        bool result = !c.ok;
        // A login with a null PIN blocks inside the module until the pad answers, so it runs on
        // its own thread while the test drives the pad.
        std::thread login([&] { result = token->Login(nullptr, NormalUser); });
        // Waits for the one login to arrive at the pad; the module got a null PIN, which it
        // records as "<null>".
        ASSERT_EQ(1, tm.wait_for_pinpad(10000)) << "the login did not reach the PIN pad";
        EXPECT_EQ("<null>", tm.LastPin());
        tm.pinpad_answer(c.answer);
        // Joined before the result and the token's state are read, since the login thread writes
        // both.
        login.join();
        EXPECT_EQ(c.ok, result);
        EXPECT_EQ(c.state, token->GetLoggedInUser());
        // A refused pad login is recorded as "Login failed" with the pad's code and kind 1; a
        // successful one records nothing.
        if (!c.ok) {
            EXPECT_STREQ("Login failed", sink.GetMessage());
            EXPECT_EQ(c.answer, sink.GetCode());
            EXPECT_EQ(1u, sink.GetFlag());
        } else {
            EXPECT_EQ(nullptr, sink.GetMessage());
        }
    }
}

} // namespace

namespace {

// The test module's objects as the token lists them: private ones only after a user login.
TEST(ScriptedObjects, PrivateObjectsAppearAfterLogin)
{
    testmodule::Control tm;
    tm.add_slot(1, "Reader", "Maker");
    tm.insert_token(1, nullptr, "87654321", "1234", 0);
    CK_OBJECT_CLASS publicKey = CKO_PUBLIC_KEY, privateKey = CKO_PRIVATE_KEY;
    CK_KEY_TYPE rsa = CKK_RSA;
    CK_BBOOL yes = CK_TRUE;
    unsigned char id[] = {0x0A, 0x0B};
    char label[] = "Key";
    // The label is given as three bytes, without the array's terminating NUL; the public key has
    // no CKA_PRIVATE, while the private one sets it true.
    CK_ATTRIBUTE pub[] = {{CKA_CLASS, &publicKey, sizeof(publicKey)}, {CKA_KEY_TYPE, &rsa, sizeof(rsa)},
                          {CKA_ID, id, sizeof(id)}, {CKA_LABEL, label, 3}};
    CK_ATTRIBUTE priv[] = {{CKA_CLASS, &privateKey, sizeof(privateKey)}, {CKA_KEY_TYPE, &rsa, sizeof(rsa)},
                           {CKA_ID, id, sizeof(id)}, {CKA_LABEL, label, 3}, {CKA_PRIVATE, &yes, sizeof(yes)}};
    tm.add_object(1, pub, 4);
    tm.add_object(1, priv, 5);
    // Both objects are in the module; which ones the token lists depends on the login.
    EXPECT_EQ(2, tm.object_count(1));

    CTSYException sink;
    CPKCS11Context context(testmodule::ModulePath(), "Objects", &sink);
    CPKCS11Token* token = context.GetSlot(0)->GetToken();
    ASSERT_TRUE(token->OpenSession(false));
    // Before a login only the public key is listed; the objects are freed before the next read.
    token->ReadObjects();
    EXPECT_EQ(1u, token->GetAsymmetricKeyCount());
    token->FreeObjects();
    // After a user login the private key is listed too.
    ASSERT_TRUE(token->Login("1234", NormalUser));
    token->ReadObjects();
    EXPECT_EQ(2u, token->GetAsymmetricKeyCount());
    token->FreeObjects();

    // Initialising the token clears it.
    ASSERT_TRUE(token->InitializeToken("87654321", "Empty"));
    EXPECT_EQ(0, tm.object_count(1));
}

} // namespace
