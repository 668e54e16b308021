/*
 * Keeps one token's information and its single session. The constructor either takes the
 * information the slot has just read or reads it with C_GetTokenInfo, and TakeTokenInfo turns the
 * fixed-width fields into trimmed texts, PIN lengths and flags. Sessions are opened, closed and
 * forgotten through m_hSession. Every change of session or login advances m_nSessionGeneration, so
 * object handles listed under an earlier count can be told apart as possibly stale. Login,
 * ChangePIN and InitPIN return false without an open session, while InitializeToken first closes
 * every session of the slot.
 */
#include "PKCS11Token.h"

#include <cassert>
#include <cstring>

#include <QObject>

#include "FieldList.h"
#include "P11Calls.h"
#include "Pkcs11Log.h"
#include "PKCS11Slot.h"

namespace {

// The size of CK_TOKEN_INFO's label field, which is padded with blanks rather than ended by a NUL;
// InitializeToken checks the length against it and pads to it.
const size_t kLabelFieldSize = 32;

// Copies a fixed-width field, which need not end in a NUL, cut to the length GetTrimmedLength
// gives for its full width.
std::string Trimmed(const unsigned char* pText, size_t nWidth)
{
    const char* psz = reinterpret_cast<const char*>(pText);
    return std::string(psz, GetTrimmedLength(psz, static_cast<uint32_t>(nWidth)));
}

// A null text counts as zero bytes, so Login can pass a null PIN together with length 0.
CK_ULONG Length(const char* psz)
{
    return psz ? static_cast<CK_ULONG>(strlen(psz)) : 0;
}

CK_UTF8CHAR_PTR Bytes(const char* psz)
{
    // The module takes PINs through non-const pointers but does not write them.
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(psz));
}

QString TextOrNA(const std::string& s)
{
    return s.empty() ? QObject::tr("N/A") : Pkcs11Text(s);
}

// A memory line's text, or empty when there is no figure to show: a figure the module marks
// unavailable, or figures that cannot both be true (more free than there is, as a module that
// leaves the fields unset gives) are not reported, and the line is left out.
QString MemoryText(CK_ULONG nFree, CK_ULONG nTotal)
{
    // For example, 500 free of 1000 gives "500 of 1000 bytes free". Either figure set to
    // CK_UNAVAILABLE_INFORMATION, or 2000 free of 1000, gives an empty string.
    if (nFree == CK_UNAVAILABLE_INFORMATION || nTotal == CK_UNAVAILABLE_INFORMATION || nFree > nTotal)
        return QString();
    return QObject::tr("%1 of %2 bytes free").arg(nFree).arg(nTotal);
}

} // namespace

CPKCS11Token::CPKCS11Token(CK_FUNCTION_LIST_PTR pFunctionList, CPKCS11Slot* pSlot, CTSYException* pErrorSink,
                           const CK_TOKEN_INFO* pTokenInfo)
    : CPKCS11Base(pFunctionList, pSlot, pErrorSink),
      m_nSlotID(pSlot ? pSlot->GetSlotID() : 0),
      m_nMinPINLength(4),
      m_nMaxPINLength(10),
      m_bInitialized(false),
      m_bUserPINLocked(false),
      m_bSOPINLocked(false),
      m_bProtectedAuthenticationPath(false),
      m_nLoginState(0),
      m_hSession(0),
      m_bReadOnlySession(false)
{
    assert(pSlot);
    m_eObjectType = CryptokiToken;
    // Zeroed so that a failed read leaves every flag false, and HasLogin and IsLoginRequired false
    // with it.
    memset(&m_tokenInfo, 0, sizeof(m_tokenInfo));
    if (pTokenInfo)
        TakeTokenInfo(*pTokenInfo);
    else
        ReadTokenInfo();
}

bool CPKCS11Token::ReadTokenInfo()
{
    CK_TOKEN_INFO info;
    // On a failed read it returns before TakeTokenInfo, so texts, lengths and flags from an
    // earlier read stay as they were.
    if (tsy::GetTokenInfo(m_pFunctionList, m_nSlotID, &info) != CKR_OK)
        return false;
    TakeTokenInfo(info);
    return true;
}

void CPKCS11Token::TakeTokenInfo(const CK_TOKEN_INFO& info)
{
    m_tokenInfo = info;
    m_sManufacturer = Trimmed(m_tokenInfo.manufacturerID, sizeof(m_tokenInfo.manufacturerID));
    m_sModel = Trimmed(m_tokenInfo.model, sizeof(m_tokenInfo.model));
    m_sLabel = Trimmed(m_tokenInfo.label, sizeof(m_tokenInfo.label));
    // After this substitution m_sLabel is empty only when no information was ever taken;
    // PopulateFields relies on that.
    if (m_sLabel.empty())
        m_sLabel = "(no label)";
    m_sSerialNumber = Trimmed(m_tokenInfo.serialNumber, sizeof(m_tokenInfo.serialNumber));

    // A module that marks the maximum unavailable gets 10 here, and one that marks the minimum
    // unavailable gets 4 below.
    m_nMaxPINLength = m_tokenInfo.ulMaxPinLen == CK_UNAVAILABLE_INFORMATION
                          ? 10 : static_cast<uint32_t>(m_tokenInfo.ulMaxPinLen);
    m_nMinPINLength = m_tokenInfo.ulMinPinLen == CK_UNAVAILABLE_INFORMATION
                          ? 4 : static_cast<uint32_t>(m_tokenInfo.ulMinPinLen);

    m_bInitialized = (m_tokenInfo.flags & CKF_TOKEN_INITIALIZED) != 0;
    m_bUserPINLocked = (m_tokenInfo.flags & CKF_USER_PIN_LOCKED) != 0;
    m_bSOPINLocked = (m_tokenInfo.flags & CKF_SO_PIN_LOCKED) != 0;
    m_bProtectedAuthenticationPath = (m_tokenInfo.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
    // Once a read-write session was refused as write-protected, the token stays so for this object.
    m_bWriteProtected = m_bWriteProtected || (m_tokenInfo.flags & CKF_WRITE_PROTECTED) != 0;
}

CPKCS11Token::~CPKCS11Token()
{
    FreeObjects();
    if (m_hSession != 0)
        m_pFunctionList->C_CloseSession(m_hSession);
}

// Unlike CloseSession, no C_CloseSession call is made, but the count still advances, so lists read
// through the dropped handle count as stale.
void CPKCS11Token::ForgetSession()
{
    m_hSession = 0;
    m_nLoginState = 0;
    ++m_nSessionGeneration;
}

void CPKCS11Token::CloseSession()
{
    // With no session open nothing changes, and the generation count stays as it is.
    if (m_hSession == 0)
        return;
    m_pFunctionList->C_CloseSession(m_hSession);
    m_hSession = 0;
    m_nLoginState = 0;
    ++m_nSessionGeneration;
}

CK_RV CPKCS11Token::TryOpenSession(bool bReadOnly)
{
    // Only one session is kept at a time: the old one is closed first, which also clears the login
    // state.
    CloseSession();
    CK_FLAGS flags = bReadOnly ? CKF_SERIAL_SESSION : (CKF_SERIAL_SESSION | CKF_RW_SESSION);
    CK_SESSION_HANDLE hSession = 0;
    CK_RV rv = m_pFunctionList->C_OpenSession(m_nSlotID, flags, nullptr, nullptr, &hSession);
    // On failure m_bReadOnlySession keeps its earlier value and the count does not advance beyond
    // what CloseSession did.
    if (rv != CKR_OK) {
        m_hSession = 0;
        return rv;
    }
    m_hSession = hSession;
    m_bReadOnlySession = bReadOnly;
    ++m_nSessionGeneration;
    return CKR_OK;
}

bool CPKCS11Token::OpenSession(bool bReadOnly)
{
    CK_RV rv = TryOpenSession(bReadOnly);
    if (rv != CKR_OK) {
        SetError("Unable to open session", rv, TSY_KIND_PKCS11);
        return false;
    }
    return true;
}

bool CPKCS11Token::OpenSessionAsAllowed()
{
    // Once the token counts as write-protected, read-write is never tried again. A first refusal
    // with CKR_TOKEN_WRITE_PROTECTED sets the flag and falls through to a read-only OpenSession,
    // which reports its own failure.
    if (!m_bWriteProtected) {
        CK_RV rv = TryOpenSession(false);
        if (rv == CKR_OK)
            return true;
        if (rv != CKR_TOKEN_WRITE_PROTECTED) {
            SetError("Unable to open session", rv, TSY_KIND_PKCS11);
            return false;
        }
        m_bWriteProtected = true;
    }
    return OpenSession(true);
}

bool CPKCS11Token::Login(const char* pszPIN, TUserType eUser)
{
    if (m_hSession == 0)
        return false;
    CK_USER_TYPE nUser = eUser == SecurityOfficer ? CKU_SO : CKU_USER;
    CK_RV rv = m_pFunctionList->C_Login(m_hSession, nUser, pszPIN ? Bytes(pszPIN) : nullptr, Length(pszPIN));
    // The count advances whatever the answer, so handles listed before any login attempt are
    // checked again.
    ++m_nSessionGeneration;
    if (rv != CKR_OK) {
        m_nLoginState = 0;
        SetError("Login failed", rv, TSY_KIND_PKCS11);
        return false;
    }
    // m_nLoginState holds the TUserType value; 0 means nobody is logged in.
    m_nLoginState = eUser == SecurityOfficer ? SecurityOfficer : NormalUser;
    return true;
}

CK_RV CPKCS11Token::Logout()
{
    // It is called even with no session open; without a session the module's answer is returned as
    // it is and nothing is reopened.
    CK_RV rv = m_pFunctionList->C_Logout(m_hSession);
    m_nLoginState = 0;
    ++m_nSessionGeneration;
    if (rv == CKR_OK || rv == CKR_USER_NOT_LOGGED_IN || m_hSession == 0)
        return rv;
    // The module did not say that nobody is logged in. A login ends with the application's
    // last session on the token, so a fresh session starts from none.
    m_pFunctionList->C_CloseSession(m_hSession);
    m_hSession = 0;
    // The new session takes the same read-only choice as the one closed. If opening fails,
    // m_hSession stays 0 and the logout answer is still returned.
    CK_FLAGS flags = m_bReadOnlySession ? CKF_SERIAL_SESSION : (CKF_SERIAL_SESSION | CKF_RW_SESSION);
    CK_SESSION_HANDLE hSession = 0;
    if (m_pFunctionList->C_OpenSession(m_nSlotID, flags, nullptr, nullptr, &hSession) == CKR_OK)
        m_hSession = hSession;
    return rv;
}

bool CPKCS11Token::ChangePIN(const char* pszOldPIN, const char* pszNewPIN)
{
    if (m_hSession == 0)
        return false;
    // A null PIN pointer goes through as a null pointer with length 0.
    CK_RV rv = m_pFunctionList->C_SetPIN(m_hSession, Bytes(pszOldPIN), Length(pszOldPIN),
                                         Bytes(pszNewPIN), Length(pszNewPIN));
    if (rv != CKR_OK) {
        SetError("Unable to change PIN", rv, TSY_KIND_PKCS11);
        return false;
    }
    return true;
}

bool CPKCS11Token::InitPIN(const char* pszPIN)
{
    // Unlike Login, a null PIN is refused here, and nothing is reported.
    if (!pszPIN || m_hSession == 0)
        return false;
    CK_RV rv = m_pFunctionList->C_InitPIN(m_hSession, Bytes(pszPIN), Length(pszPIN));
    if (rv != CKR_OK) {
        SetError("Unable to initialize the normal user's PIN", rv, TSY_KIND_PKCS11);
        return false;
    }
    return true;
}

bool CPKCS11Token::InitializeToken(const char* pszSOPIN, const char* pszLabel)
{
    if (!pszSOPIN || !pszLabel) {
        SetError("Invalid parameter passed in call to CPKCS11Token::InitializeToken", 0, TSY_KIND_PLAIN);
        return false;
    }
    // The label field holds 32 bytes; cutting a longer label could split a UTF-8 sequence, so it
    // is refused before anything on the token changes.
    size_t nLabelLength = strlen(pszLabel);
    // A label of exactly 32 bytes fills the field with no padding; 33 bytes is refused.
    if (nLabelLength > kLabelFieldSize) {
        SetError("The token label is longer than 32 bytes", 0, TSY_KIND_PLAIN);
        return false;
    }

    // C_InitToken is refused while sessions are open on the token, so every session of the slot is
    // closed first, and the local handle and login state are cleared to match.
    m_pFunctionList->C_CloseAllSessions(m_nSlotID);
    m_hSession = 0;
    m_nLoginState = 0;
    ++m_nSessionGeneration;

    CK_UTF8CHAR label[kLabelFieldSize];
    // Blank padding without a NUL: "Work" becomes its four bytes followed by 28 spaces.
    memset(label, ' ', sizeof(label));
    memcpy(label, pszLabel, nLabelLength);

    CK_RV rv = m_pFunctionList->C_InitToken(m_nSlotID, Bytes(pszSOPIN), Length(pszSOPIN), label);
    if (rv != CKR_OK) {
        qCDebug(lcPkcs11) << "Unable to initialize the token " << rv;
        SetError("Unable to initialize the token", rv, TSY_KIND_PKCS11);
        return false;
    }
    return true;
}

void CPKCS11Token::PopulateFields(CFieldList* pFields)
{
    assert(pFields);
    CFieldList& fields = *pFields;
    fields[QObject::tr("Card label")] = TextOrNA(m_sLabel);
    fields[QObject::tr("Manufacturer")] = TextOrNA(m_sManufacturer);
    fields[QObject::tr("Card model")] = TextOrNA(m_sModel);
    fields[QObject::tr("Serial number")] = TextOrNA(m_sSerialNumber);
    fields[QObject::tr("Minimum PIN length")] = QObject::tr("%1").arg(m_nMinPINLength);
    fields[QObject::tr("Maximum PIN length")] = QObject::tr("%1").arg(m_nMaxPINLength);
    // The label is empty only when the token information could not be read: no figure then.
    if (!m_sLabel.empty()) {
        const QString qsPublic = MemoryText(m_tokenInfo.ulFreePublicMemory, m_tokenInfo.ulTotalPublicMemory);
        if (!qsPublic.isEmpty())
            fields[QObject::tr("Public memory")] = qsPublic;
        const QString qsPrivate = MemoryText(m_tokenInfo.ulFreePrivateMemory, m_tokenInfo.ulTotalPrivateMemory);
        if (!qsPrivate.isEmpty())
            fields[QObject::tr("Private memory")] = qsPrivate;
    }
    // A card not yet initialised has no PIN that could be blocked: SoftHSM2 reports
    // CKF_SO_PIN_LOCKED on its blank token all the same.
    if (!m_bInitialized) {
        // A key with an empty value is shown as a line of its own. The return leaves out the
        // PIN-blocked lines for a card that is not initialised.
        fields[QObject::tr("The card is not initialized.")] = QString();
        return;
    }
    if (m_bUserPINLocked)
        fields[QObject::tr("The user PIN of the card is blocked.")] = QString();
    if (m_bSOPINLocked)
        fields[QObject::tr("The administrative PIN of the card is blocked.")] = QString();
}

QString CPKCS11Token::GetLabelText() const
{
    return Pkcs11Text(m_sLabel);
}
