#include "SettingsWrite.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStringList>

namespace settingsfile {

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QFileInfo WrittenFile(const QString& path)
{
    QFileInfo target(path);
    if (target.isSymLink())
        target.setFile(target.exists() ? target.canonicalFilePath() : target.symLinkTarget());
    return target;
}

bool MakeContent(const QString& file, const std::function<void(QSettings&)>& fill, QByteArray& content,
                 QString& reason)
{
    QByteArray name = QFile::encodeName(file) + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        reason = SystemReason(errno);
        return false;
    }
    ::close(fd);
    const QString written = QFile::decodeName(name);
    bool ok = false;
    {
        QSettings out(written, QSettings::IniFormat);
        fill(out);
        out.sync();
        ok = out.status() == QSettings::NoError;
    }
    if (ok) {
        QFile read(written);
        ok = read.open(QIODevice::ReadOnly);
        if (ok)
            content = read.readAll();
        ok = ok && !content.isEmpty();
    }
    ::unlink(name.constData());
    if (!ok) {
        // Qt tells no reason; a full file system is the one to name.
        struct statvfs space;
        const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
        reason = SystemReason(::statvfs(folder.constData(), &space) == 0 && space.f_bavail == 0 ? ENOSPC : EIO);
    }
    return ok;
}

bool ReplaceFile(const QString& file, const QByteArray& bytes, CSettings::TOpenFile openForWriting, QString& reason)
{
    static std::atomic<unsigned> s_nAttempt(0);
    const QByteArray target = QFile::encodeName(file);
    struct stat old;
    const bool bOld = ::stat(target.constData(), &old) == 0;
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + '.' + QByteArray::number(qulonglong(::getpid())) + '.' + QByteArray::number(++s_nAttempt);
        // A new file follows the umask; one in an old file's place gets that file's rights below.
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bOld ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) {
            reason = SystemReason(errno);
            return false;
        }
    }
    if (fd < 0) {
        reason = SystemReason(EEXIST);
        return false;
    }
    if (openForWriting) {
        const int made = fd;
        fd = openForWriting(temp.constData());
        ::close(made);
    }
    bool ok = fd >= 0;
    int error = ok ? 0 : errno;
    for (int done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            ok = false;
        } else {
            done += int(n);
        }
    }
    if (ok && bOld && ::fchmod(fd, old.st_mode & 07777) != 0) {
        error = errno;
        ok = false;
    }
    if (ok && ::fsync(fd) != 0) {
        error = errno;
        ok = false;
    }
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (ok && ::rename(temp.constData(), target.constData()) != 0) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.constData());
        reason = SystemReason(error);
    }
    return ok;
}

bool KeepBeside(const QString& file, const QString& kept, QString& reason)
{
    const QByteArray from = QFile::encodeName(file);
    const QByteArray to = QFile::encodeName(kept);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray temp = to + '.' + QByteArray::number(qulonglong(::getpid())) + '.' +
                                QByteArray::number(attempt);
        int error = 0;
        if (::link(from.constData(), temp.constData()) != 0) {
            error = errno;
            if (error == EEXIST)
                continue;
            if (!QFile::copy(file, QFile::decodeName(temp))) {
                reason = SystemReason(error);
                return false;
            }
        }
        if (::rename(temp.constData(), to.constData()) != 0) {
            reason = SystemReason(errno);
            ::unlink(temp.constData());
            return false;
        }
        return true;
    }
    reason = SystemReason(EEXIST);
    return false;
}

bool MakeFolder(const QString& folder, QString& reason)
{
    QStringList missing;
    QDir dir(folder);
    while (!dir.exists()) {
        missing.prepend(dir.absolutePath());
        if (!dir.cdUp())
            break;
    }
    for (const QString& path : missing) {
        if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0 && errno != EEXIST) {
            reason = SystemReason(errno);
            return false;
        }
    }
    if (!QDir(folder).exists()) {
        reason = SystemReason(ENOTDIR);
        return false;
    }
    return true;
}

} // namespace settingsfile
