#pragma once

#include <functional>

#include <QByteArray>
#include <QFileInfo>
#include <QLockFile>
#include <QString>

#include "Settings.h"

class QSettings;

// Writing the settings file: the content as Qt's INI writer makes it, put in the file's place in
// one rename (or written in place where the file cannot be replaced), and the folders and copies
// around it. Every failure comes back with the system's reason. Every file a save makes beside the
// settings file is named "<file>.saving-<pid>-<n>..." and made while the save lock is held.
namespace settingsfile {

// The system's text for an error number.
QString SystemReason(int error);

// The file a save writes: a link is followed, so the link stays and its target gets the settings.
QFileInfo WrittenFile(const QString& path);

// One save of a file at a time, across runs: the lock file Qt's own writer takes for the file
// ("<file>.lock"), whose holder Qt tells alive or gone (a lock of a run that was killed is taken
// over). Not held where the folder takes no file; without bWait, not held while a live run holds it.
class CSaveLock
{
public:
    explicit CSaveLock(const QString& file, bool bWait = true);
    bool IsHeld() const { return m_bHeld; }

private:
    QLockFile m_lock;
    bool m_bHeld = false;
};

// Removes what saves that were killed midway left beside file: only files named as a save names
// its own, and only while the save lock is held (no other save is under way then).
void TidyLeftovers(const QString& file);

// The INI text Qt writes for what fill sets, made in a file of its own beside file (the folder
// the person chose; no temporary folder), which is gone again when this returns.
bool MakeContent(const QString& file, const std::function<void(QSettings&)>& fill, QByteArray& content,
                 QString& reason);

// Writes bytes to a new file beside file and puts it in file's place. The new file keeps the
// owner, group, rights, ACL and extended attributes of the file it replaces; where there was none,
// it follows the umask. Where the file cannot be replaced (a file mounted in its place) or the new
// one cannot take its owner, group or ACL, the file is written in place. On failure the old file
// stays as it was (in place: unless the system fails between the first and the last byte).
bool ReplaceFile(const QString& file, const QByteArray& bytes, CSettings::TOpenFile openForWriting, QString& reason);

// The file as it is, as the one copy beside it (a second link to it, or a copy where the file
// system has no links), in place of an earlier copy.
bool KeepBeside(const QString& file, const QString& kept, QString& reason);

// Creates the folder with its missing parents.
bool MakeFolder(const QString& folder, QString& reason);

} // namespace settingsfile
