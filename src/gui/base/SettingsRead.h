#pragma once

#include <optional>
#include <vector>

#include <QMap>
#include <QString>
#include <QVariant>

#include "Settings.h"

// What a settings path holds, found without waiting on it: a FIFO or a device is never opened.
enum class TSettingsFileState { Missing, Read, NotRegular, Unreadable };

// A settings file as Qt reads it. Qt reads the file where it lies, and every key it reads is kept
// with its value. Where Qt reports a line it cannot read (a `#` comment is none), a repair works on
// the bytes in memory and only adds the keys Qt did not get: a section head cut short, lines a
// junk line swallowed, a key behind a byte-order mark. Neither needs /proc, a memory file or a
// temporary folder.
class CSettingsRead
{
public:
    explicit CSettingsRead(const QString& path);

    TSettingsFileState State() const { return m_state; }
    // The system's error number when the file could not be read.
    int Error() const { return m_nError; }
    // A file of 0 bytes.
    bool IsEmpty() const { return m_bEmpty; }
    const CSettings::TDamage& Damage() const { return m_damage; }
    // Every key of the file as Qt reads it, and the keys the repair added; empty unless read.
    const QMap<QString, QVariant>& Values() const { return m_values; }
    QVariant Value(const QString& key, const QVariant& fallback = QVariant()) const
    {
        return m_values.value(key, fallback);
    }
    // The numbers of the provider entries that are providers (a description and a module); none
    // when the file holds no table.
    const std::optional<std::vector<int>>& Entries() const { return m_entries; }

private:
    TSettingsFileState m_state = TSettingsFileState::Missing;
    int m_nError = 0;
    bool m_bEmpty = false;
    CSettings::TDamage m_damage;
    QMap<QString, QVariant> m_values;
    std::optional<std::vector<int>> m_entries;
};
