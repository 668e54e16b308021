#ifndef TSY_FIELD_LIST_H
#define TSY_FIELD_LIST_H

#include <QString>
#include <QVector>

#include <string>

// A text the module wrote (token label, manufacturer, model, serial number, slot description, object
// label): PKCS#11 gives them as UTF-8. Every place that shows one converts it here, and gets it as
// every widget shows it: one line, written out as OneLineText does, so the tree, the pane, a tool
// tip and a box show the same. The bytes form reads up to its length: a NUL inside is written out,
// not an end.
QString Pkcs11Text(const char* pszText);
QString Pkcs11Text(const std::string& sBytes);

// A text of a certificate's name, UTF-8 with its length as libpellum gives it (which writes what must
// not be shown inside values as \xNN or \uNNNN already), as it may be shown: libpellum's ShownText,
// the one escaper of both sides, so that nothing after a control character (a NUL that would end a C
// string, a tab, an escape) is cut, hidden or reordered and nothing that draws nothing hides in it;
// LF stays, as it parts a name's attributes.
QString CertificateNameText(const std::string& sUtf8);

// A text shown on one line (a label in a tree row): the same escaper, line breaks written out too.
QString OneLineText(const QString& qsText);

// Ordered name/value lines through which slots, tokens and objects describe themselves.
class CFieldList
{
public:
    CFieldList() = default;
    ~CFieldList();

    int GetCount() const { return m_names.size(); }
    const QString* GetName(unsigned long nIndex) const;
    const QString* GetValue(unsigned long nIndex) const;
    int IndexOf(const QString& qsName) const;
    // Appends unless the name or the value is empty or the name is already listed.
    void Add(const QString& qsName, const QString& qsValue);
    // The value of that line; a new name is appended first with an empty value.
    QString& operator[](const QString& qsName);
    void Remove(unsigned long nIndex);
    void Clear();

private:
    QVector<QString> m_names;
    QVector<QString> m_values;
};

#endif
