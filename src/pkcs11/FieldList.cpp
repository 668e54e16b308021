/*
 * Keeps name/value lines in two parallel vectors that every method changes together, so one index
 * names the same line in both. Lookup is a linear search for an exact name. Names stay unique
 * because Add and operator[] both check IndexOf before they append. Also converts module and
 * certificate texts to QString through pellum::ShownText, and OneLineText skips that escaper for
 * plain printable ASCII.
 */
#include "FieldList.h"

#include <pellum/pellum.h>

#include <cstring>

CFieldList::~CFieldList()
{
    Clear();
}

const QString* CFieldList::GetName(unsigned long nIndex) const
{
    // The index is checked as unsigned long before it is narrowed, so a large index is refused
    // instead of wrapping to a negative int.
    if (nIndex >= static_cast<unsigned long>(m_names.size()))
        return nullptr;
    return &m_names[static_cast<int>(nIndex)];
}

const QString* CFieldList::GetValue(unsigned long nIndex) const
{
    if (nIndex >= static_cast<unsigned long>(m_values.size()))
        return nullptr;
    return &m_values[static_cast<int>(nIndex)];
}

int CFieldList::IndexOf(const QString& qsName) const
{
    return m_names.indexOf(qsName);
}

void CFieldList::Add(const QString& qsName, const QString& qsValue)
{
    // An empty name, an empty value or a duplicate name is dropped silently, so the first value
    // given for a name stays.
    if (qsName.isEmpty() || qsValue.isEmpty() || IndexOf(qsName) >= 0)
        return;
    m_names.append(qsName);
    m_values.append(qsValue);
}

QString& CFieldList::operator[](const QString& qsName)
{
    int nIndex = IndexOf(qsName);
    // A name not yet listed is appended, even an empty one. The returned reference may be
    // invalidated by a later append or removal.
    if (nIndex < 0) {
        m_names.append(qsName);
        m_values.append(QString());
        nIndex = m_values.size() - 1;
    }
    return m_values[nIndex];
}

void CFieldList::Remove(unsigned long nIndex)
{
    if (nIndex >= static_cast<unsigned long>(m_names.size()))
        return;
    m_names.remove(static_cast<int>(nIndex));
    m_values.remove(static_cast<int>(nIndex));
}

void CFieldList::Clear()
{
    m_names.clear();
    m_values.clear();
}

QString Pkcs11Text(const char* pszText)
{
    // A null pointer reads as an empty text.
    return Pkcs11Text(std::string(pszText ? pszText : ""));
}

QString Pkcs11Text(const std::string& sBytes)
{
    // Escaped on the module's own bytes: Qt's reader would drop a byte-order mark at the start,
    // which is the module's text too and is written out with the rest.
    const std::string shown = pellum::ShownText(sBytes, false);
    return QString::fromUtf8(shown.data(), int(shown.size()));
}

QString CertificateNameText(const std::string& sUtf8)
{
    const std::string shown = pellum::ShownText(sUtf8, true);
    return QString::fromUtf8(shown.data(), int(shown.size()));
}

QString OneLineText(const QString& qsText)
{
    // Printable ASCII needs no look: nearly every label is that.
    const QChar* p = qsText.constData();
    const QChar* end = p + qsText.size();
    // For example, "Token 1" passes unchanged, while "A\tB" stops at the tab (0x09) and so does
    // any non-ASCII character; both then go through ShownText.
    while (p != end && p->unicode() >= 0x20 && p->unicode() < 0x7F)
        ++p;
    if (p == end)
        return qsText;
    // toStdString gives UTF-8 bytes, which is what ShownText is handed here.
    return QString::fromStdString(pellum::ShownText(qsText.toStdString(), false));
}
