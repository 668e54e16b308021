/*
 * Wraps PKCS#11 calls on a module's function list and checks the module's answers against the
 * buffers it was given. The single and multiple attribute reads use two calls: the first passes
 * null buffers to learn the lengths, and the second passes buffers of those sizes.
 * ReadAttributesOnce makes only one call, into slices the caller sized, and files the results in a
 * CAttributeValues whose accessors look entries up by type. FindAllObjects runs Init, FindObjects
 * and Final, and calls Final whenever Init succeeded. ResolveObject uses it to find exactly one
 * object by class and ID.
 */
#include "P11Calls.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace tsy {

CK_RV GetTokenInfo(CK_FUNCTION_LIST_PTR fl, CK_SLOT_ID slotID, CK_TOKEN_INFO* info)
{
    // The struct is zeroed, then the counters are preset to CK_UNAVAILABLE_INFORMATION, so a
    // counter the module leaves unwritten reads as unavailable rather than 0.
    memset(info, 0, sizeof(*info));
    for (CK_ULONG* pField : {&info->ulMaxSessionCount, &info->ulSessionCount, &info->ulMaxRwSessionCount,
                             &info->ulRwSessionCount, &info->ulMaxPinLen, &info->ulMinPinLen,
                             &info->ulTotalPublicMemory, &info->ulFreePublicMemory, &info->ulTotalPrivateMemory,
                             &info->ulFreePrivateMemory})
        *pField = CK_UNAVAILABLE_INFORMATION;
    return fl->C_GetTokenInfo(slotID, info);
}

TAttributeResult ReadAttributeValue(CK_FUNCTION_LIST_PTR fl, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                    CK_ATTRIBUTE_TYPE type, TBytes& value)
{
    CK_ATTRIBUTE attr = {type, nullptr, 0};
    // This first call has a null buffer and only learns the length.
    CK_RV rv = fl->C_GetAttributeValue(session, object, &attr, 1);
    if (rv != CKR_OK)
        return {ATTR_SIZE_FAILED, rv};
    // CKR_OK with an unavailable length is reported as CKR_ATTRIBUTE_SENSITIVE, and a length over
    // kMaxModuleValueSize as CKR_GENERAL_ERROR. Both count as size failures, and no buffer is
    // allocated.
    if (attr.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return {ATTR_SIZE_FAILED, CKR_ATTRIBUTE_SENSITIVE};
    if (attr.ulValueLen > kMaxModuleValueSize)
        return {ATTR_SIZE_FAILED, CKR_GENERAL_ERROR};
    value.assign(attr.ulValueLen, 0);
    // An empty value needs no second call.
    if (attr.ulValueLen == 0)
        return {ATTR_OK, CKR_OK};
    attr.pValue = value.data();
    rv = fl->C_GetAttributeValue(session, object, &attr, 1);
    if (rv != CKR_OK) {
        // A failed second call leaves the caller no partial bytes.
        value.clear();
        return {ATTR_VALUE_FAILED, rv};
    }
    // A module may report fewer bytes on the second call than on the first.
    if (attr.ulValueLen < value.size())
        value.resize(attr.ulValueLen);
    return {ATTR_OK, CKR_OK};
}

TAttributeResult ReadAttributeValues(CK_FUNCTION_LIST_PTR fl, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                     const CK_ATTRIBUTE_TYPE* types, size_t count, std::vector<TBytes>& values)
{
    std::vector<CK_ATTRIBUTE> attrs(count);
    for (size_t i = 0; i < count; ++i)
        attrs[i] = {types[i], nullptr, 0};
    CK_RV rv = fl->C_GetAttributeValue(session, object, attrs.data(), CK_ULONG(count));
    if (rv != CKR_OK)
        return {ATTR_SIZE_FAILED, rv};
    values.assign(count, TBytes());
    for (size_t i = 0; i < count; ++i) {
        // A single unavailable or oversized length fails the whole read before the second call.
        // values then keeps the buffers sized so far.
        if (attrs[i].ulValueLen == CK_UNAVAILABLE_INFORMATION)
            return {ATTR_SIZE_FAILED, CKR_ATTRIBUTE_SENSITIVE};
        if (attrs[i].ulValueLen > kMaxModuleValueSize)
            return {ATTR_SIZE_FAILED, CKR_GENERAL_ERROR};
        values[i].assign(attrs[i].ulValueLen, 0);
        // An empty value is passed as a null buffer with length 0.
        attrs[i].pValue = values[i].empty() ? nullptr : values[i].data();
    }
    rv = fl->C_GetAttributeValue(session, object, attrs.data(), CK_ULONG(count));
    if (rv != CKR_OK) {
        values.clear();
        return {ATTR_VALUE_FAILED, rv};
    }
    // Here too the bytes are trimmed when the second call reports fewer than the first.
    for (size_t i = 0; i < count; ++i)
        if (attrs[i].ulValueLen < values[i].size())
            values[i].resize(attrs[i].ulValueLen);
    return {ATTR_OK, CKR_OK};
}

const CAttributeValues::TEntry* CAttributeValues::Find(CK_ATTRIBUTE_TYPE type) const
{
    // This is a linear search. When two requests share a type, the first entry wins.
    for (const TEntry& e : m_entries)
        if (e.type == type)
            return &e;
    return nullptr;
}

bool CAttributeValues::Has(CK_ATTRIBUTE_TYPE type) const
{
    const TEntry* e = Find(type);
    return e && e->rv == CKR_OK;
}

const unsigned char* CAttributeValues::Data(CK_ATTRIBUTE_TYPE type) const
{
    const TEntry* e = Find(type);
    // A value read with zero length gives null here, even though Has is true for it.
    return e && e->rv == CKR_OK && e->size ? m_bytes.data() + e->offset : nullptr;
}

size_t CAttributeValues::Size(CK_ATTRIBUTE_TYPE type) const
{
    const TEntry* e = Find(type);
    return e && e->rv == CKR_OK ? e->size : 0;
}

bool CAttributeValues::Get(CK_ATTRIBUTE_TYPE type, void* value, size_t size) const
{
    const TEntry* e = Find(type);
    // The copy happens only on an exact size match, so the caller's buffer is never partly filled.
    if (!e || e->rv != CKR_OK || e->size != size)
        return false;
    memcpy(value, m_bytes.data() + e->offset, size);
    return true;
}

bool CAttributeValues::KnownFailure(CK_ATTRIBUTE_TYPE type, CK_RV* pRV) const
{
    const TEntry* e = Find(type);
    // CKR_GENERAL_ERROR marks an unread attribute with no cause of its own: several were unread, a
    // length did not fit, or the answer was CKR_OK. It is therefore not a known failure. *pRV is
    // written only when the result is true.
    if (!e || e->rv == CKR_OK || e->rv == CKR_GENERAL_ERROR)
        return false;
    *pRV = e->rv;
    return true;
}

bool ReadAttributesOnce(CK_FUNCTION_LIST_PTR fl, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                        const TAttributeRequest* requests, size_t count, TBytes& scratch, CAttributeValues& values)
{
    // Both are emptied first, so a false return leaves values empty.
    values.m_entries.clear();
    values.m_bytes.clear();
    size_t total = 0;
    for (size_t i = 0; i < count; ++i)
        total += requests[i].size;
    // scratch only grows, so one buffer serves many objects. Each request gets its own slice at a
    // running offset; for example, sizes 8, 4 and 64 get offsets 0, 8 and 12, and scratch holds at
    // least 76 bytes.
    if (scratch.size() < total)
        scratch.resize(total);
    // Up to 16 attributes use the stack array, and more use the vector.
    CK_ATTRIBUTE local[16];
    std::vector<CK_ATTRIBUTE> many;
    CK_ATTRIBUTE* attrs = local;
    if (count > sizeof local / sizeof local[0]) {
        many.resize(count);
        attrs = many.data();
    }
    size_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        attrs[i] = {requests[i].type, scratch.data() + offset, requests[i].size};
        offset += requests[i].size;
    }
    const CK_RV rv = fl->C_GetAttributeValue(session, object, attrs, CK_ULONG(count));
    // With these answers the module has looked at every attribute, and each one it
    // could not give says so with its length.
    if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL && rv != CKR_ATTRIBUTE_SENSITIVE &&
        rv != CKR_ATTRIBUTE_TYPE_INVALID)
        return false;
    // An attribute counts as read when its length is available, fits its slice and, for a fixed
    // request, matches exactly. For example, a fixed 8-byte request answered with 4 bytes is
    // unread.
    const auto wasRead = [&](size_t i) {
        const CK_ULONG len = attrs[i].ulValueLen;
        return len != CK_UNAVAILABLE_INFORMATION && len <= requests[i].size &&
               (!requests[i].fixed || len == requests[i].size);
    };
    size_t used = 0, notRead = 0;
    for (size_t i = 0; i < count; ++i) {
        if (wasRead(i))
            used += attrs[i].ulValueLen;
        else
            ++notRead;
    }
    // An error answer in which every attribute still reads as read gives no way to tell what
    // failed, so the whole read fails.
    if (rv != CKR_OK && notRead == 0)
        return false;
    // The one attribute an error answer is about has that answer of its own.
    const CK_RV rvNotRead =
        notRead == 1 && (rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_ATTRIBUTE_TYPE_INVALID) ? rv : CKR_GENERAL_ERROR;
    // Read values are packed back to back, with offset walking the scratch slices and used walking
    // m_bytes. Example: sizes 8, 4 and 64 answered with 8, unavailable and 10 give an entry at 0
    // of 8 bytes, a failure entry, and an entry at 8 of 10 bytes, in an m_bytes 18 bytes long.
    values.m_bytes.resize(used);
    values.m_entries.reserve(count);
    offset = 0;
    used = 0;
    for (size_t i = 0; i < count; ++i) {
        if (wasRead(i)) {
            const size_t len = attrs[i].ulValueLen;
            if (len)
                memcpy(values.m_bytes.data() + used, scratch.data() + offset, len);
            values.m_entries.push_back({requests[i].type, CKR_OK, used, len});
            used += len;
        } else {
            values.m_entries.push_back({requests[i].type, rvNotRead, 0, 0});
        }
        offset += requests[i].size;
    }
    return true;
}

CK_RV ReadFixedAttribute(CK_FUNCTION_LIST_PTR fl, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                         CK_ATTRIBUTE_TYPE type, void* value, CK_ULONG size)
{
    CK_ATTRIBUTE attr = {type, value, size};
    CK_RV rv = fl->C_GetAttributeValue(session, object, &attr, 1);
    // One call goes straight into the caller's buffer. CKR_OK with any other length becomes
    // CKR_ATTRIBUTE_VALUE_INVALID, so a short or unavailable value is never taken as read.
    if (rv == CKR_OK && attr.ulValueLen != size)
        rv = CKR_ATTRIBUTE_VALUE_INVALID;
    return rv;
}

CK_RV FindAllObjects(CK_FUNCTION_LIST_PTR fl, CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                     std::vector<CK_OBJECT_HANDLE>& found, size_t maxCount, const char** ppszFailedCall)
{
    const char* pszUnused = nullptr;
    // Without an out-pointer the failed call's name goes to a local, so the code below writes
    // through one reference either way.
    const char*& pszFailed = ppszFailedCall ? *ppszFailedCall : pszUnused;
    pszFailed = nullptr;
    CK_RV rv = fl->C_FindObjectsInit(session, templ, count);
    if (rv != CKR_OK) {
        pszFailed = "C_FindObjectsInit";
        return rv;
    }
    CK_OBJECT_HANDLE batch[64];
    size_t taken = 0;
    // A search gives each object once. A module whose search gives handles again would keep
    // this loop going for ever: a handle given twice is taken once, a batch without a new
    // handle ends the search, and so does the longest list a module is believed.
    std::set<CK_OBJECT_HANDLE> seen;
    // A maxCount of 0 means kMaxSearchCount.
    const size_t limit = maxCount ? maxCount : kMaxSearchCount;
    for (;;) {
        CK_ULONG want = 64;
        // The last batch asks only for what is left; for example, a limit of 2 asks for 2, not 64,
        // on the first call.
        if (limit - taken < want)
            want = CK_ULONG(limit - taken);
        CK_ULONG got = 0;
        // A module may claim more handles than it wrote: what it did not write stays 0, which
        // names no object, never a stale handle read from the stack.
        std::fill(batch, batch + want, CK_OBJECT_HANDLE(CK_INVALID_HANDLE));
        rv = fl->C_FindObjects(session, batch, want, &got);
        if (rv != CKR_OK || got == 0)
            break;
        // A count beyond the buffer is cut down to what was asked for.
        if (got > want)
            got = want;
        // found is appended to and never cleared, so handles from before the call stay at its
        // front.
        size_t fresh = 0;
        for (CK_ULONG i = 0; i < got; ++i) {
            if (batch[i] != CK_INVALID_HANDLE && seen.insert(batch[i]).second) {
                found.push_back(batch[i]);
                ++fresh;
            }
        }
        taken += fresh;
        if (fresh == 0 || taken >= limit)
            break;
    }
    // Final runs however the loop ended, once Init has succeeded. A FindObjects error outranks
    // Final's error, both in the return value and in the reported call name.
    CK_RV rvFinal = fl->C_FindObjectsFinal(session);
    if (rv != CKR_OK)
        pszFailed = "C_FindObjects";
    else if (rvFinal != CKR_OK)
        pszFailed = "C_FindObjectsFinal";
    return rv != CKR_OK ? rv : rvFinal;
}

CK_OBJECT_HANDLE ResolveObject(CK_FUNCTION_LIST_PTR fl, CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls,
                               const TBytes& id, CK_OBJECT_HANDLE hint, const CK_ATTRIBUTE* pNarrow)
{
    // Without a session the result is 0, the invalid handle.
    if (!session)
        return 0;
    // When pNarrow is given, the candidate's attribute is read and must equal pNarrow's value byte
    // for byte and in length.
    const auto narrowed = [&](CK_OBJECT_HANDLE h) {
        if (!pNarrow)
            return true;
        TBytes value;
        const unsigned char* p = static_cast<const unsigned char*>(pNarrow->pValue);
        return ReadAttributeValue(fl, session, h, pNarrow->type, value).ok() && value.size() == pNarrow->ulValueLen &&
               (value.empty() || std::equal(value.begin(), value.end(), p));
    };
    if (hint) {
        CK_OBJECT_CLASS readClass = CK_UNAVAILABLE_INFORMATION;
        // The buffer is one byte longer than the ID, so a longer stored ID fails the length check
        // or the call instead of fitting exactly.
        TBytes readId(id.size() + 1);
        CK_ATTRIBUTE attrs[2] = {{CKA_CLASS, &readClass, sizeof readClass},
                                 {CKA_ID, readId.data(), CK_ULONG(readId.size())}};
        // The hint is kept only while its class, ID and narrowing attribute all still match;
        // otherwise a search runs.
        if (fl->C_GetAttributeValue(session, hint, attrs, 2) == CKR_OK && readClass == cls &&
            attrs[1].ulValueLen == id.size() && std::equal(id.begin(), id.end(), readId.begin()) && narrowed(hint))
            return hint;
    }
    // The third slot is left for the narrowing attribute.
    CK_ATTRIBUTE templ[3] = {{CKA_CLASS, &cls, sizeof cls},
                             {CKA_ID, const_cast<unsigned char*>(id.data()), CK_ULONG(id.size())}};
    CK_ULONG nTempl = 2;
    if (pNarrow)
        templ[nTempl++] = *pNarrow;
    // A limit of 2 is enough to tell a single match from several without listing them all.
    std::vector<CK_OBJECT_HANDLE> found;
    // Two objects that match alike cannot be told apart: use neither.
    if (FindAllObjects(fl, session, templ, nTempl, found, 2) != CKR_OK || found.size() != 1)
        return 0;
    return found.front();
}

} // namespace tsy
