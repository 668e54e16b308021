#include "SettingsRead.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QResource>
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

void PutBigEndian(QByteArray& out, quint32 value, int bytes)
{
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xff));
}

// Qt's INI reader over bytes held in memory: the bytes as the one file of a resource in Qt's
// resource format, registered under a root of its own while it is read. No file, no /proc.
class CBytesSettings
{
public:
    CBytesSettings(const QByteArray& bytes, bool bUtf8)
    {
        // Each read gets a root of its own: Qt keeps what it parsed of a path.
        static std::atomic<unsigned long> s_nRead(0);
        m_root = QStringLiteral("/tessaly-settings-%1").arg(++s_nRead);
        const QString name = QStringLiteral("ini");
        // Header: magic, format version 1, where the tree, the data and the names start.
        const int names = 20, data = names + 2 + 4 + 2 * name.size(), tree = data + 4 + bytes.size();
        m_resource.reserve(tree + 28);
        m_resource.append("qres", 4);
        PutBigEndian(m_resource, 1, 4);
        PutBigEndian(m_resource, quint32(tree), 4);
        PutBigEndian(m_resource, quint32(data), 4);
        PutBigEndian(m_resource, quint32(names), 4);
        // The file's name: its length, its hash as Qt finds names by, the UTF-16 text.
        quint32 hash = 0;
        for (const QChar c : name) {
            hash = (hash << 4) + c.unicode();
            hash ^= (hash & 0xf0000000) >> 23;
            hash &= 0x0fffffff;
        }
        PutBigEndian(m_resource, quint32(name.size()), 2);
        PutBigEndian(m_resource, hash, 4);
        for (const QChar c : name)
            PutBigEndian(m_resource, c.unicode(), 2);
        PutBigEndian(m_resource, quint32(bytes.size()), 4);
        m_resource.append(bytes);
        // The tree: the root folder with one child, then the file (any country, the C language).
        PutBigEndian(m_resource, 0, 4);
        PutBigEndian(m_resource, 0x02, 2);
        PutBigEndian(m_resource, 1, 4);
        PutBigEndian(m_resource, 1, 4);
        PutBigEndian(m_resource, 0, 4);
        PutBigEndian(m_resource, 0, 2);
        PutBigEndian(m_resource, 0, 2);
        PutBigEndian(m_resource, 1, 2);
        PutBigEndian(m_resource, 0, 4);
        m_bRegistered =
            QResource::registerResource(reinterpret_cast<const uchar*>(m_resource.constData()), m_root);
        if (!m_bRegistered)
            return;
        m_pSettings.reset(new QSettings(QLatin1Char(':') + m_root + QLatin1Char('/') + name, QSettings::IniFormat));
        if (bUtf8)
            m_pSettings->setIniCodec("UTF-8");
        // Qt parses a section when it is first asked for, and only then tells a format error in it.
        m_pSettings->allKeys();
    }
    ~CBytesSettings()
    {
        m_pSettings.reset();
        if (m_bRegistered)
            QResource::unregisterResource(reinterpret_cast<const uchar*>(m_resource.constData()), m_root);
    }
    CBytesSettings(const CBytesSettings&) = delete;
    CBytesSettings& operator=(const CBytesSettings&) = delete;

    // Null only when Qt refused the resource.
    QSettings* Settings() const { return m_pSettings.get(); }

private:
    QByteArray m_resource;
    QString m_root;
    bool m_bRegistered = false;
    std::unique_ptr<QSettings> m_pSettings;
};

// Every key Qt reads with its value. A line "=value" gives Qt a key without a name ("Section/"),
// which its own calls can neither hand back nor write: it holds no value to keep.
QMap<QString, QVariant> AllValues(QSettings& settings)
{
    QMap<QString, QVariant> values;
    for (const QString& key : settings.allKeys())
        if (!key.isEmpty() && !key.startsWith(QLatin1Char('/')) && !key.endsWith(QLatin1Char('/')) &&
            !key.contains(QLatin1String("//")))
            values.insert(key, settings.value(key));
    return values;
}

// What Qt reads of the file where it lies. Qt hands back what it parsed of a path before while the
// size and the time to the millisecond stay, and the file may be replaced between two opens: the
// reading is taken where it matches Qt's reading of the bytes read here, else that one is (the
// same reader over what the damage and the repair are judged on). A file too large to read whole
// is read only up to the limit.
QMap<QString, QVariant> QtReading(const QString& path, const QByteArray& bytes, bool bTooLarge, bool& bQtError)
{
    QMap<QString, QVariant> fromBytes;
    {
        CBytesSettings parsed(bytes, false);
        if (parsed.Settings()) {
            fromBytes = AllValues(*parsed.Settings());
            bQtError = parsed.Settings()->status() != QSettings::NoError;
        }
    }
    if (!bTooLarge) {
        QSettings file(path, QSettings::IniFormat);
        QMap<QString, QVariant> fromFile = AllValues(file);
        if (file.status() != QSettings::AccessError && fromFile == fromBytes)
            return fromFile;
    }
    return fromBytes;
}

// The bytes with every comment line begun with `#` begun with `;`, the comment Qt knows: a person's
// comment is no damage. Whether there was one.
bool CommentsAsQtKnowsThem(QByteArray& bytes)
{
    bool bFound = false;
    bool bLineStart = true;
    for (int i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c == '\n' || c == '\r') {
            bLineStart = true;
        } else if (bLineStart && c == '#') {
            bytes[i] = ';';
            bFound = true;
            bLineStart = false;
        } else if (c != ' ' && c != '\t') {
            bLineStart = false;
        }
    }
    return bFound;
}

// --- Repair, only where Qt reports a line it cannot read ---

// In a damaged file: a section or key name as Qt reads one, without control characters and without
// what would make Qt read on past the line (a quote) or end it early (a `;`).
bool IsPlainName(const QByteArray& name)
{
    if (name.trimmed().isEmpty())
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f || c == '"' || c == ';';
    });
}

// In a damaged file: no control characters, quotes that close (Qt reads on past a line end until
// the quote closes; a backslash takes the character after it). Bytes beyond ASCII stay: Qt reads
// them as Latin-1 or, with a mark, UTF-8.
bool IsPlainValue(const QByteArray& value)
{
    bool bInQuotes = false;
    for (int i = 0; i < value.size(); ++i) {
        const unsigned char u = static_cast<unsigned char>(value.at(i));
        if ((u < 0x20 && u != '\t') || u == 0x7f)
            return false;
        if (u == '\\')
            ++i;
        else if (u == '"')
            bInQuotes = !bInQuotes;
    }
    return !bInQuotes;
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
// short is completed when it begins one of our sections, else it and its lines are left out, as
// are the lines after junk that begins with a bracket; lines that are no settings (junk a disk
// left) are left out, and so is a line that looks like a setting between two junk lines (junk
// makes some). Comment lines stay. Lines end at CR, LF or
// both, as for Qt. What Qt reads of these lines is only ever added to what it read of the file.
QByteArray RepairLines(const QByteArray& bytes, CSettings::TDamage& damage)
{
    enum TKind { Keep, Junk, Setting };
    struct TLine {
        QByteArray text;
        TKind kind;
    };
    std::vector<TLine> lines;
    bool bSkipSection = false;
    // The last setting kept ends in a "\\": Qt reads the next line as the rest of its value. Where
    // that setting's lines began.
    bool bContinued = false;
    size_t chainStart = 0;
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
            // A value that goes on into junk is junk, every line of it: kept in part, Qt would join
            // its first line to whatever line is kept next.
            if (!bPlain)
                for (size_t i = chainStart; i < lines.size(); ++i)
                    lines[i].kind = Junk;
            lines.push_back({line, bPlain ? Keep : Junk});
            bContinued = bPlain && EndsContinued(line);
            continue;
        }
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (trimmed.startsWith(';') || trimmed.startsWith('#')) {
            lines.push_back({';' + trimmed.mid(1), Keep});
            continue;
        }
        if (trimmed.startsWith('[')) {
            const int close = trimmed.indexOf(']');
            QByteArray name = trimmed.mid(1, close < 0 ? -1 : close - 1).trimmed();
            if (!IsPlainName(name) && !(close < 0 && name.isEmpty())) {
                // Junk that begins with a bracket: Qt reads what follows in a section of that name,
                // so none of it is Qt's to miss.
                lines.push_back({line, Junk});
                bSkipSection = true;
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
        chainStart = lines.size() - 1;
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

// "Providers/<n>/" for a key of a provider entry, else empty.
QString EntryOf(const QString& key)
{
    const QString table = QLatin1String(kProviders) + QLatin1Char('/');
    const int slash = key.indexOf(QLatin1Char('/'), table.size());
    return key.startsWith(table) && slash > table.size() ? key.left(slash + 1) : QString();
}

QString Text(const QMap<QString, QVariant>& values, const QString& key)
{
    return values.value(key).toString();
}

// The provider table as the file holds it: its entries with a description and a module (an entry
// without them is no provider). Its size names its entries; where the size is missing or is no
// number (a table an editor left without one, or a file cut short), the table is every entry
// present. Entries beyond the size are of an older, longer table; a negative size is an empty
// table. Empty optional: the file holds no table.
std::optional<std::vector<int>> TableEntries(const QMap<QString, QVariant>& values)
{
    const QString table = QLatin1String(kProviders) + QLatin1Char('/');
    const QString sizeKey = table + QStringLiteral("size");
    const bool bHasSize = values.contains(sizeKey);
    bool bSizeOk = false;
    const int size = Text(values, sizeKey).trimmed().toInt(&bSizeOk);
    std::vector<int> present;
    for (auto it = values.lowerBound(table); it != values.end() && it.key().startsWith(table); ++it) {
        const QString rest = it.key().mid(table.size());
        const int slash = rest.indexOf(QLatin1Char('/'));
        bool ok = false;
        const int number = slash > 0 ? rest.left(slash).toInt(&ok) : 0;
        if (ok && number > 0 && (present.empty() || present.back() != number))
            present.push_back(number);
    }
    std::sort(present.begin(), present.end());
    present.erase(std::unique(present.begin(), present.end()), present.end());
    if (!bHasSize && present.empty())
        return std::nullopt;
    std::vector<int> entries;
    if (bSizeOk && size < 0)
        return entries;
    for (int number : present) {
        if (bSizeOk && number > size)
            break;
        const QString entry = table + QString::number(number) + QLatin1Char('/');
        if (!Text(values, entry + QStringLiteral("Description")).isEmpty() &&
            !Text(values, entry + QStringLiteral("Module")).isEmpty())
            entries.push_back(number);
    }
    // Without a size, entries none of which is a provider make no table.
    if (!bSizeOk && entries.empty())
        return std::nullopt;
    return entries;
}
}

CSettingsRead::CSettingsRead(const QString& path)
{
    QByteArray bytes;
    m_state = ReadSettingsFile(path, bytes, m_damage.bTooLarge, m_nError);
    if (m_state != TSettingsFileState::Read)
        return;
    m_bEmpty = bytes.isEmpty();
    bool bQtError = false;
    m_values = QtReading(path, bytes, m_damage.bTooLarge, bQtError);
    // Qt reads every key of a file with a byte-order mark (as UTF-8), yet calls it a format error
    // and reads a key before the first section head with the mark in its name: the mark is no
    // damage; the bytes after it are read with the codec it names. Nor is a `#` comment.
    const bool bUtf8 = bytes.startsWith(kByteOrderMark);
    if (bUtf8)
        bytes.remove(0, kByteOrderMark.size());
    QByteArray commented = bytes;
    if (bQtError && (CommentsAsQtKnowsThem(commented) || bUtf8)) {
        CBytesSettings check(commented, bUtf8);
        bQtError = check.Settings() && check.Settings()->status() != QSettings::NoError;
    }
    if (bQtError || bUtf8) {
        // With only a mark, the bytes after it as they are; with an error, repaired.
        CSettings::TDamage found;
        CBytesSettings repaired(bQtError ? RepairLines(bytes, found) : bytes, bUtf8);
        if (bQtError) {
            m_damage.bTornHead = found.bTornHead;
            m_damage.bTornEnd = found.bTornEnd;
            m_damage.nDroppedLines = found.nDroppedLines;
            m_damage.bUnparsed = !found.bTornHead && found.nDroppedLines == 0;
        }
        // Only what Qt could not read is added; what it read stays as it read it. A provider entry
        // Qt read a key of is Qt's: none is added to it, so no entry mixes the two readings.
        const QMap<QString, QVariant> qtValues = m_values;
        if (QSettings* pRepaired = repaired.Settings()) {
            for (const QString& key : pRepaired->allKeys()) {
                const QString entry = EntryOf(key);
                const auto qtEntry = entry.isEmpty() ? qtValues.end() : qtValues.lowerBound(entry);
                const bool bQtsEntry = qtEntry != qtValues.end() && qtEntry.key().startsWith(entry);
                if (!m_values.contains(key) && !bQtsEntry)
                    m_values.insert(key, pRepaired->value(key));
            }
        }
        m_entries = TableEntries(m_values);
        // A size the repair recovered drops no provider Qt read.
        const QString sizeKey = QLatin1String(kProviders) + QStringLiteral("/size");
        if (m_entries && m_values.contains(sizeKey) && !qtValues.contains(sizeKey)) {
            QMap<QString, QVariant> withoutSize = qtValues;
            withoutSize.remove(sizeKey);
            if (const auto read = TableEntries(withoutSize)) {
                m_entries->insert(m_entries->end(), read->begin(), read->end());
                std::sort(m_entries->begin(), m_entries->end());
                m_entries->erase(std::unique(m_entries->begin(), m_entries->end()), m_entries->end());
            }
        }
        return;
    }
    m_entries = TableEntries(m_values);
}
