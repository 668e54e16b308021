#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "Settings.h"

class QSettings;

// What a settings path holds, found without waiting on it: a FIFO or a device is never opened.
enum class TSettingsFileState { Missing, Read, NotRegular, Unreadable };

// Qt's INI reader over bytes held in memory (a memory file the system names under /proc): the
// file is parsed as it was read, and nothing is written to a temporary folder.
class CMemorySettings
{
public:
    // With bUtf8, values are read as UTF-8 (as Qt does for a file with a byte-order mark).
    CMemorySettings(const QByteArray& bytes, bool bUtf8);
    ~CMemorySettings();
    CMemorySettings(const CMemorySettings&) = delete;
    CMemorySettings& operator=(const CMemorySettings&) = delete;

    // Null when the bytes could not be handed to Qt; Error() then says why.
    QSettings* Settings() const { return m_pSettings.get(); }
    int Error() const { return m_nError; }

private:
    int m_fd = -1;
    int m_nError = 0;
    std::unique_ptr<QSettings> m_pSettings;
};

// A settings file as Qt reads it. Qt reads the file as it is; a repair steps in only where Qt
// reports an error (a byte-order mark alone is none) or where the file was plainly cut: a last line
// torn inside the provider table, a section head cut short, a provider table without a size that
// matches its entries, junk lines.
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
    // Null unless the file was read.
    QSettings* Settings() const { return m_pParsed ? m_pParsed->Settings() : nullptr; }
    // The numbers of the provider entries to read; none when the file holds no table.
    const std::optional<std::vector<int>>& Entries() const { return m_entries; }

private:
    TSettingsFileState m_state = TSettingsFileState::Missing;
    int m_nError = 0;
    bool m_bEmpty = false;
    CSettings::TDamage m_damage;
    std::unique_ptr<CMemorySettings> m_pParsed;
    std::optional<std::vector<int>> m_entries;
};
