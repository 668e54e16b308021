#include "SettingsWrite.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>

namespace settingsfile {

namespace {

std::atomic<unsigned> g_nScratch(0);

// What every file a save makes beside file begins with.
QByteArray ScratchPrefix(const QByteArray& file)
{
    return file + ".saving-";
}

// A new file beside file, named as a save names its own ("<file>.saving-<pid>-<n><suffix>").
QByteArray ScratchName(const QByteArray& file, const char* pszSuffix)
{
    return ScratchPrefix(file) + QByteArray::number(qulonglong(::getpid())) + '-' +
           QByteArray::number(++g_nScratch) + pszSuffix;
}

// Creates such a file, open for writing; -1 with error set when the folder takes none.
int MakeScratch(const QByteArray& file, const char* pszSuffix, mode_t mode, QByteArray& name, int& error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = ScratchName(file, pszSuffix);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST) {
            error = errno;
            return -1;
        }
    }
    error = EEXIST;
    return -1;
}

bool WriteAt(int fd, const QByteArray& bytes, int& error)
{
    for (qint64 done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            return false;
        }
        done += n;
    }
    return true;
}

// Whether an extended attribute of the old file belongs to the file's content as the person set
// it: its ACL and the user's own attributes (the system's and the security module's are set by
// the system for each file).
bool IsCarried(const char* pszName)
{
    return std::strcmp(pszName, "system.posix_acl_access") == 0 || std::strncmp(pszName, "user.", 5) == 0;
}

// Gives the new file what the old one has beside its content: owner, group, rights, ACL and the
// user's extended attributes. False where the system refuses any of it.
bool TakeOver(int fd, const QByteArray& old, const struct stat& info)
{
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return false;
    // Owner and group before the rights: a change of owner clears set-id bits.
    if ((now.st_uid != info.st_uid || now.st_gid != info.st_gid) &&
        ::fchown(fd, now.st_uid != info.st_uid ? info.st_uid : uid_t(-1),
                 now.st_gid != info.st_gid ? info.st_gid : gid_t(-1)) != 0)
        return false;
    // The rights before the ACL: the ACL's mask is the group bits, and setting the ACL sets them.
    if (::fchmod(fd, info.st_mode & 07777) != 0)
        return false;
    ssize_t size = ::llistxattr(old.constData(), nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP;
    QByteArray names(int(size), '\0');
    size = ::llistxattr(old.constData(), names.data(), size_t(names.size()));
    if (size < 0)
        return false;
    for (const char* pszName = names.constData(); pszName < names.constData() + size;
         pszName += std::strlen(pszName) + 1) {
        if (!IsCarried(pszName))
            continue;
        const ssize_t length = ::lgetxattr(old.constData(), pszName, nullptr, 0);
        if (length < 0)
            return false;
        QByteArray value(int(length), '\0');
        const ssize_t got = ::lgetxattr(old.constData(), pszName, value.data(), size_t(value.size()));
        if (got < 0 || ::fsetxattr(fd, pszName, value.constData(), size_t(got), 0) != 0)
            return false;
    }
    return true;
}

// Writes bytes over the file itself, which keeps everything but its content. Room is taken first,
// so that a full file system leaves the file as it was.
bool WriteInPlace(const QByteArray& target, const QByteArray& bytes, CSettings::TOpenFile openForWriting,
                  int& error)
{
    const int fd = openForWriting ? openForWriting(target.constData())
                                  : ::open(target.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = errno;
        return false;
    }
    bool ok = true;
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(bytes.size())) != 0 && (errno == ENOSPC || errno == EDQUOT)) {
        error = errno;
        ok = false;
    }
    ok = ok && WriteAt(fd, bytes, error);
    if (ok && ::ftruncate(fd, off_t(bytes.size())) != 0) {
        error = errno;
        ok = false;
    }
    if (ok && ::fsync(fd) != 0) {
        error = errno;
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    return ok;
}

} // namespace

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

CSaveLock::CSaveLock(const QString& file, bool bWait) : m_lock(file + QStringLiteral(".lock"))
{
    // Waits while a live run holds it; Qt takes over a lock whose holder is gone, or one older
    // than Qt's stale time.
    m_bHeld = bWait ? m_lock.lock() : m_lock.tryLock(0);
}

void TidyLeftovers(const QString& file)
{
    const QFileInfo info(file);
    const QString prefix = QFile::decodeName(ScratchPrefix(QFile::encodeName(info.fileName())));
    // "<pid>-<n>", then what the save or Qt's writer put after it.
    static const QRegularExpression own(QStringLiteral("^[0-9]+-[0-9]+(\\..*)?$"));
    const QDir folder(info.absolutePath());
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!name.startsWith(prefix) || !own.match(name.mid(prefix.size())).hasMatch())
            continue;
        const QByteArray path = QFile::encodeName(folder.absoluteFilePath(name));
        struct stat entry;
        if (::lstat(path.constData(), &entry) == 0 && S_ISREG(entry.st_mode))
            ::unlink(path.constData());
    }
}

bool MakeContent(const QString& file, const std::function<void(QSettings&)>& fill, QByteArray& content,
                 QString& reason)
{
    QByteArray name;
    int error = 0;
    const int fd = MakeScratch(QFile::encodeName(file), ".ini", 0600, name, error);
    if (fd < 0) {
        reason = SystemReason(error);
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
    const QByteArray target = QFile::encodeName(file);
    struct stat old;
    const bool bOld = ::stat(target.constData(), &old) == 0;
    QByteArray temp;
    int error = 0;
    // A new file follows the umask; one in an old file's place gets that file's rights below.
    int fd = MakeScratch(target, "", bOld ? 0600 : 0666, temp, error);
    if (fd < 0) {
        reason = SystemReason(error);
        return false;
    }
    if (openForWriting) {
        const int made = fd;
        fd = openForWriting(temp.constData());
        ::close(made);
    }
    bool ok = fd >= 0;
    error = ok ? 0 : errno;
    ok = ok && WriteAt(fd, bytes, error);
    // Where the new file cannot be made the old one's equal, the old one is written in place.
    bool bInPlace = ok && bOld && !TakeOver(fd, target, old);
    if (ok && !bInPlace && ::fsync(fd) != 0) {
        error = errno;
        ok = false;
    }
    if (fd >= 0 && ::close(fd) != 0 && ok && !bInPlace) {
        error = errno;
        ok = false;
    }
    if (ok && !bInPlace && ::rename(temp.constData(), target.constData()) != 0) {
        // A file mounted in its place cannot be renamed over.
        if (errno == EBUSY || errno == EXDEV) {
            bInPlace = true;
        } else {
            error = errno;
            ok = false;
        }
    }
    if (!ok || bInPlace)
        ::unlink(temp.constData());
    if (ok && bInPlace)
        ok = WriteInPlace(target, bytes, openForWriting, error);
    if (!ok)
        reason = SystemReason(error);
    return ok;
}

bool KeepBeside(const QString& file, const QString& kept, QString& reason)
{
    const QByteArray from = QFile::encodeName(file);
    const QByteArray to = QFile::encodeName(kept);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray temp = ScratchName(from, ".damaged");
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
