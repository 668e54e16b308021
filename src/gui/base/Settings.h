#pragma once

#include <map>
#include <string>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "TranslationManager.h"

// A settings file larger than this is read only up to it.
constexpr int kSettingsFileLimitMB = 16;

// The program's one settings object: the provider table with its slot-events
// warning flags, the language, the main window's state and the skin flag, kept in an
// INI file.
class CSettings
{
public:
    typedef std::map<std::string, std::string> TModules;
    typedef std::map<std::string, bool> TWarningFlags;

    static CSettings& Instance();

    // The file beside the program when one exists there (portable), else
    // ~/.Veskora/tessaly.ini; creates the home folder when missing.
    static QString GetSettingsFilePath(bool& portable);

    // What a damaged file showed when it was read.
    struct TDamage {
        bool bTooLarge = false;        // larger than kSettingsFileLimitMB: only its start read
        bool bTornHead = false;        // a section head cut short
        bool bTornEnd = false;         // the last line is a section head cut short
        int nDroppedLines = 0;         // lines that are no settings, left out
        bool bUnparsed = false;        // Qt reports a line it cannot read, and none of the above
        bool Any() const { return bTooLarge || bTornHead || bTornEnd || nDroppedLines > 0 || bUnparsed; }
        // In a line for the log.
        QString Describe() const;
    };

    // Reads the file as Qt reads it, where it lies, and keeps every key Qt reads. Only where Qt
    // reports a line it cannot read (a `#` comment is none) a repair adds what Qt could not read:
    // the keys under a section head cut short ("[Provid"), lines junk swallowed (IsDamaged and
    // GetDamage tell). Nothing is written anywhere to read it; neither /proc nor a memory file is
    // needed. A path that is not a regular file is never opened; it and an
    // unreadable file give the defaults and are never written over (GetReadError tells why). The
    // path is kept for the saves of the run (GetFilePath).
    void Load(const QString& path);
    // The file of the last Load, absolute: the saves of the run go there, whatever the working
    // folder or the environment became.
    const QString& GetFilePath() const { return m_qsPath; }
    // Why the file of the last Load could not be read; empty when it was read or was not there.
    const QString& GetReadError() const { return m_qsReadError; }
    // Whether the file of the last Load was there and empty (0 bytes).
    bool IsEmptyFile() const { return m_bEmptyFile; }
    // Whether the file of the last Load did not read cleanly. Save then keeps it beside the new
    // one, under the name DamagedFileName gives.
    bool IsDamaged() const { return m_bDamaged; }
    const TDamage& GetDamage() const { return m_damage; }
    // Whether the path of the last Load held something other than a regular file (a FIFO, a
    // device): it was not read, and Save leaves it.
    bool IsNotRegular() const { return m_bNotRegular; }
    // The one copy of a damaged file: "tessaly.ini.damaged", the newest damaged file.
    static QString DamagedFileName(const QString& path);
    // Writes the whole file or, when that fails, leaves the old one as it was; the system's
    // reason of a failure is kept for GetWriteError. Every key of the old file is kept as Qt reads
    // it, with its value; an old file that does not read cleanly is kept beside the new one as it
    // is (replacing an earlier copy), and the save goes on when that copy cannot be made. The new
    // file keeps the old one's owner, group, rights and ACL; a file made anew follows the umask; a
    // file that cannot be replaced is written in place. A file that could not be read (at the last
    // Load or now) is never written over. Saving the file this run last read or wrote, it writes
    // what the run changed since and keeps what another run wrote since (WasTableMerged). One save
    // of a file at a time; what killed saves left beside the file is removed.
    bool Save(const QString& path);
    // Whether the last Save found that another run had changed the provider table since this run
    // read the file, while this run changed it too: both changes are in the file and in the table
    // (GetProviders); where both changed one entry, this run's is kept (GetTableOverridden).
    bool WasTableMerged() const { return m_bTableMerged; }
    const QStringList& GetTableOverridden() const { return m_qslTableOverridden; }
    // For tests: opens the new file's descriptor in place of the file at the given temporary path
    // (a descriptor of /dev/full shows a full file system); null for the file itself.
    typedef int (*TOpenFile)(const char* pszPath);
    static void SetOpenForWriting(TOpenFile open);
    void LoadDefaultProviders();
    // The default provider table without any warning flag, saved at path; every other key of
    // the file stays.
    bool ResetProviders(const QString& path);
    // Whether the file at path can be written (it was read at start, its folder exists and can be
    // written, the file can be replaced); else the reason.
    bool CanWrite(const QString& path, QString& reason) const;
    // Why the last Save failed, in the system's words; empty after one that worked.
    const QString& GetWriteError() const { return m_qsWriteError; }

    TModules& GetProviders();
    const TModules& GetProviders() const;
    TranslationManager& GetTranslationManager();

    // The request service address the settings file names ("RequestServiceURL"),
    // empty when it names none.
    const QString& GetRequestServiceURL() const { return m_qsRequestServiceURL; }

    bool GetShowSEWarning(const std::string& description) const;
    void SetShowSEWarning(const std::string& description, bool show);

    // Map text is UTF-8.
    static std::string ToMapText(const QString& text);
    static QString FromMapText(const std::string& text);

private:
    CSettings();
    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;

    TModules m_mapModules;
    TWarningFlags m_mapShowSEWarning;
    TranslationManager m_translationManager;
    QString m_sLanguage;
    QString m_qsRequestServiceURL;
    // Why the home folder could not be made, and why the last Save failed.
    QString m_qsFolderError;
    QString m_qsWriteError;
    QString m_qsPath;
    QString m_qsReadError;
    // The file (a link followed) that was there at the last Load and could not be read.
    QString m_qsUnreadFile;
    bool m_bEmptyFile = false;
    bool m_bDamaged = false;
    bool m_bNotRegular = false;
    TDamage m_damage;
    // What this run last read from or wrote to its file (a link followed; empty: none), for a save
    // that keeps what another run wrote since: the own keys as the file held them, this run's own
    // values then, the own keys the file held another run's value of, and the provider table then.
    struct TSeen {
        QString file;
        QMap<QString, QVariant> fileKeys;
        QMap<QString, QVariant> ownKeys;
        QStringList kept;
        TModules modules;
        TWarningFlags flags;
    };
    TSeen m_seen;
    bool m_bTableMerged = false;
    QStringList m_qslTableOverridden;
    QMap<QString, QVariant> OwnKeys() const;
    void Seen(const QString& file, const QMap<QString, QVariant>& fileKeys, const QStringList& kept);

public:
    QByteArray m_baMainWindowState;
    QByteArray m_baWindowGeometry;
    bool m_bSkinEnabled;
};
