#include "FieldList.h"

CFieldList::~CFieldList()
{
    Clear();
}

const QString* CFieldList::GetName(unsigned long nIndex) const
{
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
    if (qsName.isEmpty() || qsValue.isEmpty() || IndexOf(qsName) >= 0)
        return;
    m_names.append(qsName);
    m_values.append(qsValue);
}

QString& CFieldList::operator[](const QString& qsName)
{
    int nIndex = IndexOf(qsName);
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
    return OneLineText(QString::fromUtf8(pszText ? pszText : ""));
}

QString Pkcs11Text(const std::string& sBytes)
{
    return OneLineText(QString::fromUtf8(sBytes.data(), int(sBytes.size())));
}

namespace {

// Characters that would break a line, reorder the text after them or draw nothing: control
// characters, U+2028, U+2029 and the format characters (bidirectional controls, zero-width
// space, joiners, word joiner, soft hyphen, byte-order mark, tags), as libpellum writes them.
bool IsEscapedInName(uint cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
           QChar::category(cp) == QChar::Other_Format;
}

// Each such character as \xNN or \uNNNN (both UTF-16 units of one beyond U+FFFF); keepLf
// leaves line feeds, which part a name's attributes.
QString EscapedText(const QString& text, bool keepLf)
{
    QString shown;
    shown.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const ushort u = text.at(i).unicode();
        uint cp = u;
        int units = 1;
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(u, text.at(i + 1).unicode());
            units = 2;
        }
        if ((cp != '\n' || !keepLf) && IsEscapedInName(cp)) {
            for (int k = 0; k < units; ++k) {
                const ushort unit = text.at(i + k).unicode();
                shown += unit < 0x100 ? QString::fromLatin1("\\x%1").arg(unit, 2, 16, QLatin1Char('0'))
                                      : QString::fromLatin1("\\u%1").arg(unit, 4, 16, QLatin1Char('0'));
            }
        } else {
            shown += text.mid(i, units);
        }
        i += units - 1;
    }
    return shown;
}

} // namespace

QString CertificateNameText(const std::string& sUtf8)
{
    return EscapedText(QString::fromUtf8(sUtf8.data(), int(sUtf8.size())), true);
}

QString OneLineText(const QString& qsText)
{
    return EscapedText(qsText, false);
}
