#include "SettingsRead.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSettings>
#include <QStringList>

namespace {
const char* const kProviders = "Providers";
const QByteArray kByteOrderMark("\xEF\xBB\xBF");
// Far more than any settings file holds; what lies beyond is not read.
const qint64 kMaxFileBytes = qint64(kSettingsFileLimitMB) * 1024 * 1024;

TSettingsFileState ReadSettingsFile(const QString& path, QByteArray& bytes, bool& bTooLarge, int& error)
{
    bytes.clear();
    bTooLarge = false;
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    if (::stat(name.constData(), &info) != 0) {
        error = errno;
        // Not there (a folder of its path that is none holds no file either).
        return error == ENOENT || error == ENOTDIR ? TSettingsFileState::Missing : TSettingsFileState::Unreadable;
    }
    if (!S_ISREG(info.st_mode))
        return TSettingsFileState::NotRegular;
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = errno;
        return error == ENOENT ? TSettingsFileState::Missing : TSettingsFileState::Unreadable;
    }
    TSettingsFileState state = TSettingsFileState::Read;
    // The path may have been replaced between the two looks.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        state = TSettingsFileState::NotRegular;
    } else {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof(buffer));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                error = errno;
                state = TSettingsFileState::Unreadable;
                break;
            }
            if (got == 0)
                break;
            const qint64 room = kMaxFileBytes - bytes.size();
            bytes.append(buffer, int(std::min<qint64>(got, room)));
            if (got > room) {
                bTooLarge = true;
                break;
            }
        }
    }
    ::close(fd);
    return state;
}

// --- Repair, only for what Qt reports or a file plainly cut ---

bool IsNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("_-.%\\/ +", c));
}

// In a damaged file: a section or key name as Qt writes one or a person types one.
bool IsPlainName(const QByteArray& name)
{
    if (name.trimmed().isEmpty())
        return false;
    return std::all_of(name.begin(), name.end(), IsNameChar);
}

// In a damaged file: no control characters, quotes that close (Qt reads on past a line end until
// the quote closes). Bytes beyond ASCII stay: Qt reads them as Latin-1 or, with a mark, UTF-8.
bool IsPlainValue(const QByteArray& value)
{
    int quotes = 0;
    for (int i = 0; i < value.size(); ++i) {
        const unsigned char u = static_cast<unsigned char>(value.at(i));
        if ((u < 0x20 && u != '\t') || u == 0x7f)
            return false;
        if (u == '"' && (i == 0 || value.at(i - 1) != '\\'))
            ++quotes;
    }
    return quotes % 2 == 0;
}

// Whether a line ends in an odd run of backslashes, which Qt reads as a line continued.
bool EndsContinued(const QByteArray& line)
{
    int run = 0;
    for (int i = line.size() - 1; i >= 0 && line.at(i) == '\\'; --i)
        ++run;
    return run % 2 == 1;
}

// The section a head cut short belongs to: the one of ours whose name it begins; empty when none
// or more than one does.
QByteArray CompletedSection(const QByteArray& torn)
{
    QByteArray found;
    for (const char* pszKnown : {"General", kProviders}) {
        const QByteArray known(pszKnown);
        if (!torn.isEmpty() && known.toLower().startsWith(torn.toLower())) {
            if (!found.isEmpty())
                return QByteArray();
            found = known;
        }
    }
    return found;
}

// The lines of a file Qt reported an error in, without what made the error: a section head cut
// short is completed when it begins one of our sections, else it and its lines are left out;
// lines that are no settings (junk a disk left) are left out, and so is a line that looks like a
// setting between two junk lines (junk makes some). Lines end at CR, LF or both, as for Qt.
QByteArray RepairLines(const QByteArray& bytes, CSettings::TDamage& damage)
{
    enum TKind { Keep, Junk, Setting };
    struct TLine {
        QByteArray text;
        TKind kind;
    };
    std::vector<TLine> lines;
    bool bSkipSection = false;
    // The last setting kept ends in a "\\": Qt reads the next line as the rest of its value.
    bool bContinued = false;
    int start = 0;
    const int total = bytes.size();
    while (start < total) {
        int end = start;
        while (end < total && bytes.at(end) != '\n' && bytes.at(end) != '\r')
            ++end;
        const bool bTerminated = end < total;
        const QByteArray line = bytes.mid(start, end - start);
        start = end + 1;
        if (bTerminated && bytes.at(end) == '\r' && start < total && bytes.at(start) == '\n')
            ++start;
        if (bContinued) {
            const bool bPlain = IsPlainValue(line);
            if (!bPlain)
                lines.back().kind = Junk;
            lines.push_back({line, bPlain ? Keep : Junk});
            bContinued = bPlain && EndsContinued(line);
            continue;
        }
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (trimmed.startsWith(';')) {
            lines.push_back({line, Keep});
            continue;
        }
        if (trimmed.startsWith('[')) {
            const int close = trimmed.indexOf(']');
            QByteArray name = trimmed.mid(1, close < 0 ? -1 : close - 1).trimmed();
            if (!IsPlainName(name) && !(close < 0 && name.isEmpty())) {
                lines.push_back({line, Junk});  // junk that begins with a bracket: the section goes on
                continue;
            }
            if (close < 0) {
                damage.bTornHead = true;
                damage.bTornEnd = damage.bTornEnd || !bTerminated;
                name = CompletedSection(name);
                bSkipSection = name.isEmpty();
                if (!bSkipSection)
                    lines.push_back({'[' + name + ']', Keep});
                continue;
            }
            bSkipSection = false;
            lines.push_back({line, Keep});
            continue;
        }
        const int equals = line.indexOf('=');
        const bool bSetting = !bSkipSection && equals > 0 && IsPlainName(line.left(equals).trimmed()) &&
                              IsPlainValue(line.mid(equals + 1));
        lines.push_back({line, bSetting ? Setting : Junk});
        bContinued = bSetting && EndsContinued(line);
    }
    QByteArray kept;
    kept.reserve(total < (1 << 20) ? total : (1 << 20));
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool bAmidJunk = lines[i].kind == Setting && i > 0 && lines[i - 1].kind == Junk &&
                               i + 1 < lines.size() && lines[i + 1].kind == Junk;
        if (lines[i].kind == Junk || bAmidJunk)
            ++damage.nDroppedLines;
        else
            kept += lines[i].text + '\n';
    }
    return kept;
}

// The provider table as the file holds it. Its size names its entries; where the size is missing,
// is no number or names entries that are not there (a file cut short or torn), the table is the
// entries present, each with its description and module. Entries beyond the size are of an
// older, longer table. Empty optional: the file holds no table.
std::optional<std::vector<int>> TableEntries(QSettings& file, CSettings::TDamage& damage)
{
    file.beginGroup(QLatin1String(kProviders));
    const bool bHasSize = file.contains(QStringLiteral("size"));
    bool bSizeOk = false;
    const int size = file.value(QStringLiteral("size")).toString().trimmed().toInt(&bSizeOk);
    std::vector<int> present;
    for (const QString& group : file.childGroups()) {
        bool ok = false;
        const int number = group.toInt(&ok);
        if (ok && number > 0)
            present.push_back(number);
    }
    std::sort(present.begin(), present.end());
    if (!bHasSize && present.empty()) {
        file.endGroup();
        return std::nullopt;
    }
    std::vector<int> entries;
    if (bSizeOk && size < 0) {
        file.endGroup();
        return entries;
    }
    if (bSizeOk) {
        const auto within = std::upper_bound(present.begin(), present.end(), size);
        // Numbers are unique and start at 1: all of 1..size are there exactly when size of them are.
        if (within - present.begin() == size) {
            file.endGroup();
            return std::vector<int>(present.begin(), within);
        }
        present.erase(within, present.end());
    }
    for (int number : present) {
        const QString entry = QString::number(number) + QLatin1Char('/');
        if (!file.value(entry + QStringLiteral("Description")).toString().isEmpty() &&
            !file.value(entry + QStringLiteral("Module")).toString().isEmpty())
            entries.push_back(number);
    }
    file.endGroup();
    damage.nRecoveredProviders = int(entries.size());
    if (entries.empty())
        return std::nullopt;
    return entries;
}

// Whether the last line, which has no line break, was torn off inside the provider table: Qt
// reads it there (the keys it sets are the table's), and the table read with it has no size that
// matches its entries (the size line itself torn, or the line of an entry after which the size
// never came). A whole last line that merely lacks its line break is no damage.
bool IsTornTableLine(QSettings& whole, QSettings& shorter)
{
    const QString table = QLatin1String(kProviders) + QLatin1Char('/');
    bool bChanged = false;
    for (const QString& key : whole.allKeys()) {
        if (shorter.contains(key) && shorter.value(key) == whole.value(key))
            continue;
        if (!key.startsWith(table))
            return false;
        bChanged = true;
    }
    if (!bChanged)
        return false;
    CSettings::TDamage scratch;
    TableEntries(whole, scratch);
    return scratch.nRecoveredProviders >= 0;
}

int LastLineStart(const QByteArray& bytes)
{
    return std::max(bytes.lastIndexOf('\n'), bytes.lastIndexOf('\r')) + 1;
}
}

CMemorySettings::CMemorySettings(const QByteArray& bytes, bool bUtf8)
{
    // Qt keeps a file it has parsed until its size or time changes; each memory file gets a time
    // of its own, as the same name (the descriptor's number) comes back.
    static std::atomic<long> s_nRead(0);
    m_fd = ::memfd_create("tessaly-settings", MFD_CLOEXEC);
    if (m_fd < 0) {
        m_nError = errno;
        return;
    }
    for (int done = 0; done < bytes.size();) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_nError = n < 0 ? errno : EIO;
            return;
        }
        done += int(n);
    }
    const long nRead = ++s_nRead;
    const struct timespec times[2] = {{nRead, 0}, {nRead, 0}};
    const QByteArray name = "/proc/self/fd/" + QByteArray::number(m_fd);
    struct stat info;
    // Without /proc Qt would read nothing and call it a good, empty file.
    if (::futimens(m_fd, times) != 0 || ::stat(name.constData(), &info) != 0) {
        m_nError = errno;
        return;
    }
    if (info.st_size != bytes.size() || info.st_mtim.tv_sec != nRead) {
        m_nError = EIO;
        return;
    }
    m_pSettings.reset(new QSettings(QFile::decodeName(name), QSettings::IniFormat));
    if (bUtf8)
        m_pSettings->setIniCodec("UTF-8");
    // Qt parses a section when it is first asked for, and only then tells a format error in it.
    m_pSettings->allKeys();
}

CMemorySettings::~CMemorySettings()
{
    m_pSettings.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

CSettingsRead::CSettingsRead(const QString& path)
{
    QByteArray bytes;
    m_state = ReadSettingsFile(path, bytes, m_damage.bTooLarge, m_nError);
    if (m_state != TSettingsFileState::Read)
        return;
    m_bEmpty = bytes.isEmpty();
    // Qt reads every key of a file with a byte-order mark (as UTF-8), yet calls it a format error
    // and reads a key before the first section head with the mark in its name: the mark is no
    // damage, so it is set aside and the codec it names used.
    const bool bUtf8 = bytes.startsWith(kByteOrderMark);
    if (bUtf8)
        bytes.remove(0, kByteOrderMark.size());
    auto parse = [&](const QByteArray& content) -> bool {
        m_pParsed.reset(new CMemorySettings(content, bUtf8));
        if (m_pParsed->Settings())
            return true;
        m_nError = m_pParsed->Error();
        m_state = TSettingsFileState::Unreadable;
        m_pParsed.reset();
        return false;
    };
    if (!parse(bytes))
        return;
    const bool bQtError = Settings()->status() != QSettings::NoError;
    if (!bytes.isEmpty() && !bytes.endsWith('\n') && !bytes.endsWith('\r')) {
        const QByteArray shorter = bytes.left(LastLineStart(bytes));
        CMemorySettings withoutLast(shorter, bUtf8);
        if (withoutLast.Settings() && IsTornTableLine(*Settings(), *withoutLast.Settings())) {
            m_damage.bTornEnd = true;
            ++m_damage.nDroppedLines;
            bytes = shorter;
            if (!bQtError && !parse(bytes))
                return;
        }
    }
    if (bQtError) {
        if (!parse(RepairLines(bytes, m_damage)))
            return;
        m_damage.bUnparsed = Settings()->status() != QSettings::NoError;
    }
    m_entries = TableEntries(*Settings(), m_damage);
}
