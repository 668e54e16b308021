#pragma once

#include <functional>

#include <QByteArray>
#include <QFileInfo>
#include <QString>

#include "Settings.h"

class QSettings;

// Writing the settings file: the content as Qt's INI writer makes it, put in the file's place in
// one rename, and the folders and copies around it. Every failure comes back with the system's
// reason.
namespace settingsfile {

// The system's text for an error number.
QString SystemReason(int error);

// The file a save writes: a link is followed, so the link stays and its target gets the settings.
QFileInfo WrittenFile(const QString& path);

// The INI text Qt writes for what fill sets, made in a file of its own beside file (the folder
// the person chose; no temporary folder), which is gone again when this returns.
bool MakeContent(const QString& file, const std::function<void(QSettings&)>& fill, QByteArray& content,
                 QString& reason);

// Writes bytes to a new file beside file and puts it in file's place. The new file keeps the
// rights of the file it replaces; where there was none, it follows the umask. On failure the old
// file stays as it was.
bool ReplaceFile(const QString& file, const QByteArray& bytes, CSettings::TOpenFile openForWriting, QString& reason);

// The file as it is, as the one copy beside it (a second link to it, or a copy where the file
// system has no links), in place of an earlier copy.
bool KeepBeside(const QString& file, const QString& kept, QString& reason);

// Creates the folder with its missing parents.
bool MakeFolder(const QString& folder, QString& reason);

} // namespace settingsfile
