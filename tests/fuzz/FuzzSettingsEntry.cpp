// Fuzz entry for the settings file: the input is the file. The settings object reads it, saves it,
// reads and saves it again, and these properties must hold (an abort names the one broken):
// - every key a plain QSettings read of the input finds is there after read, save and read, with
//   its value (the provider table, which the program writes whole, at the level of its providers;
//   the program's own keys, which it writes from what it read, by their presence);
// - the saved file reads cleanly and gives the same providers; saving it again writes the same
//   bytes (the defaults aside, which gain their flags once read back), and so does a second save;
// - no provider is made that the file did not hold: each has a description and a module the file
//   holds, every provider of the file's table is kept, and the defaults come only where the file
//   has no table.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSettings>
#include <QString>
#include <QVariant>

#include "FuzzApplication.h"
#include "Settings.h"

namespace {

QString g_folder;

void Fail(const char* pszProperty, const QString& detail)
{
    std::fprintf(stderr, "settings property broken: %s: %s\n", pszProperty, qPrintable(detail.left(400)));
    std::abort();
}

void Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        Fail("set-up", QStringLiteral("cannot write ") + path);
}

QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a plain QSettings read finds in bytes. Each read gets a path of its own: Qt keeps what it
// parsed of a path while its size and time stay.
QMap<QString, QVariant> PlainRead(const QByteArray& bytes)
{
    static unsigned long s_nRead = 0;
    const QString path = g_folder + QStringLiteral("/plain-%1.ini").arg(++s_nRead);
    Write(path, bytes);
    QMap<QString, QVariant> values;
    {
        QSettings file(path, QSettings::IniFormat);
        for (const QString& key : file.allKeys())
            values.insert(key, file.value(key));
    }
    QFile::remove(path);
    return values;
}

bool Same(const QVariant& a, const QVariant& b)
{
    if (a == b)
        return true;
    QByteArray sa, sb;
    QDataStream streamA(&sa, QIODevice::WriteOnly), streamB(&sb, QIODevice::WriteOnly);
    streamA << a;
    streamB << b;
    return sa == sb;
}

bool IsTableKey(const QString& key)
{
    return key == QLatin1String("Providers") || key.startsWith(QLatin1String("Providers/"));
}

// Qt reads a key without a name (a line "=value") as its section's name with a slash, a name its
// writer cannot write (it writes the section's name): no program can keep it.
bool IsNamedKey(const QString& key)
{
    return !key.isEmpty() && !key.startsWith(QLatin1Char('/')) && !key.endsWith(QLatin1Char('/')) &&
           !key.contains(QLatin1String("//"));
}

bool IsOwnKey(const QString& key)
{
    return key == QLatin1String("WindowGeometry") || key == QLatin1String("MainWindowState") ||
           key == QLatin1String("SkinEnabled") || key == QLatin1String("Language");
}

// The providers of the table a plain read finds (entries with a description and a module, within
// a size that is a number), as the program keys them; empty optional when it finds none.
std::map<std::string, std::string> TableOf(const QMap<QString, QVariant>& values)
{
    std::map<std::string, std::string> table;
    bool bSizeOk = false;
    const int size = values.value(QStringLiteral("Providers/size")).toString().trimmed().toInt(&bSizeOk);
    std::map<int, std::pair<QString, QString>> entries;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QStringList parts = it.key().split(QLatin1Char('/'));
        bool ok = false;
        const int number = parts.size() == 3 && parts[0] == QLatin1String("Providers") ? parts[1].toInt(&ok) : 0;
        if (!ok || number <= 0 || QString::number(number) != parts[1] || (bSizeOk && number > size))
            continue;
        if (parts[2] == QLatin1String("Description"))
            entries[number].first = it.value().toString();
        else if (parts[2] == QLatin1String("Module"))
            entries[number].second = it.value().toString();
    }
    for (const auto& entry : entries)
        if (!entry.second.first.isEmpty() && !entry.second.second.isEmpty())
            table[CSettings::ToMapText(entry.second.first)] = CSettings::ToMapText(entry.second.second);
    return table;
}

// The values Qt reads of each line of bytes read alone (a line that would run on into the next, by
// an open quote or a last backslash, aside): what a repair may recover from.
QStringList LineValues(const QByteArray& bytes, const QLatin1String& name)
{
    // With a byte-order mark, read as UTF-8, as the program reads such a file.
    QByteArray lines = bytes.startsWith("\xEF\xBB\xBF") ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    int number = 0;
    auto oddTail = [](const QByteArray& line) {
        int run = 0;
        for (int i = line.size() - 1; i >= 0 && line.at(i) == '\\'; --i)
            ++run;
        return run % 2 == 1;
    };
    QByteArray line;
    // A line that ends in a backslash goes on with the next, as for Qt (the last one ends the file).
    QList<QByteArray> parts = QByteArray(bytes).replace("\r\n", "\n").replace('\r', '\n').split('\n');
    for (int at = 0; at < parts.size(); ++at) {
        line = line.isNull() ? parts.at(at) : line + '\n' + parts.at(at);
        if (oddTail(line) && at + 1 < parts.size())
            continue;
        bool bInQuotes = false;
        for (int i = 0; i < line.size(); ++i) {
            if (line.at(i) == '\\')
                ++i;
            else if (line.at(i) == '"')
                bInQuotes = !bInQuotes;
        }
        if (line.contains(name.data()) && !bInQuotes)
            lines += "[l" + QByteArray::number(++number) + "]\n" + line + "\n";
        line = QByteArray();
    }
    QStringList values;
    const QMap<QString, QVariant> read = PlainRead(lines);
    for (auto it = read.begin(); it != read.end(); ++it)
        if (it.key().endsWith(name))
            values << it.value().toString();
    return values;
}

// Whether the file holds a description with its module: as a plain read finds them, or, for what a
// repair recovered, on lines of the file.
bool Holds(const QByteArray& bytes, const QMap<QString, QVariant>& plain, const QString& description,
           const QString& module)
{
    for (auto it = plain.begin(); it != plain.end(); ++it) {
        if (!it.key().endsWith(QLatin1String("/Description")) || it.value().toString() != description)
            continue;
        const QString moduleKey = it.key().left(it.key().size() - 11) + QStringLiteral("Module");
        if (plain.value(moduleKey).toString() == module)
            return true;
    }
    return LineValues(bytes, QLatin1String("Description")).contains(description) &&
           LineValues(bytes, QLatin1String("Module")).contains(module);
}

QString Describe(const CSettings::TModules& modules)
{
    QStringList rows;
    for (const auto& m : modules)
        rows << CSettings::FromMapText(m.first) + "=" + CSettings::FromMapText(m.second);
    return rows.join(QStringLiteral(", "));
}

void SameBytes(const char* pszProperty, const QByteArray& first, const QByteArray& second)
{
    if (first == second)
        return;
    int at = 0;
    while (at < first.size() && at < second.size() && first.at(at) == second.at(at))
        ++at;
    const int from = std::max(0, at - 40);
    Fail(pszProperty, QString::fromLatin1(first.mid(from, 120).toPercentEncoding(" =\\/[]")) + " / " +
                          QString::fromLatin1(second.mid(from, 120).toPercentEncoding(" =\\/[]")));
}

struct TState {
    CSettings::TModules modules;
    std::map<std::string, bool> flags;
};

TState StateOf(const CSettings& settings)
{
    TState state;
    state.modules = settings.GetProviders();
    for (const auto& m : state.modules)
        state.flags[m.first] = settings.GetShowSEWarning(m.first);
    return state;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::StartApplication();
    // Beside the scratch folder that libFuzzer may take as its corpus, not in it.
    QString root = qEnvironmentVariable("TESSALY_TEST_SCRATCH");
    if (root.isEmpty())
        root = QDir::tempPath() + QStringLiteral("/tessaly");
    g_folder = root + QStringLiteral("-settings-fuzz-%1").arg(QCoreApplication::applicationPid());
    QDir(g_folder).removeRecursively();
    if (!QDir().mkpath(g_folder))
        Fail("set-up", QStringLiteral("cannot make ") + g_folder);
    std::atexit([] { QDir(g_folder).removeRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    const QString path = g_folder + QStringLiteral("/tessaly.ini");
    for (const QString& name : QDir(g_folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(g_folder + QLatin1Char('/') + name);
    Write(path, input);
    const QMap<QString, QVariant> plain = PlainRead(input);

    CSettings& settings = CSettings::Instance();
    settings.LoadDefaultProviders();
    const CSettings::TModules defaults = settings.GetProviders();
    settings.Load(path);
    const TState read = StateOf(settings);

    // No provider the file did not hold; the file's table whole; the defaults only without one.
    const std::map<std::string, std::string> table = TableOf(plain);
    const bool bDefaults = read.modules == defaults;
    for (const auto& m : read.modules) {
        const QString description = CSettings::FromMapText(m.first), module = CSettings::FromMapText(m.second);
        if (description.isEmpty() || module.isEmpty())
            Fail("a provider without a description or a module", Describe(read.modules));
        if (!Holds(input, plain, description, module) && !(bDefaults && table.empty()))
            Fail("a provider the file does not hold", description + "=" + module);
    }
    for (const auto& m : table)
        if (read.modules.count(m.first) == 0)
            Fail("a provider of the file's table lost", CSettings::FromMapText(m.first));

    if (!settings.Save(path))
        Fail("the save failed", settings.GetWriteError());
    const QByteArray saved = Read(path);
    // Where the seed corpus gets its files the program wrote.
    const QString keep = qEnvironmentVariable("TESSALY_FUZZ_KEEP_SAVED");
    if (!keep.isEmpty())
        Write(keep + QStringLiteral("/saved-%1").arg(qHash(saved), 8, 16, QLatin1Char('0')), saved);
    const QMap<QString, QVariant> after = PlainRead(saved);
    for (auto it = plain.begin(); it != plain.end(); ++it) {
        if (IsTableKey(it.key()) || !IsNamedKey(it.key()))
            continue;
        if (!after.contains(it.key()))
            Fail("a key Qt reads is lost", it.key());
        if (!IsOwnKey(it.key()) && !Same(after.value(it.key()), it.value()))
            Fail("a key Qt reads changed its value", it.key() + "=" + it.value().toString());
    }

    settings.Load(path);
    if (settings.IsDamaged())
        Fail("the saved file reads as damaged", settings.GetDamage().Describe());
    const TState again = StateOf(settings);
    if (again.modules != read.modules)
        Fail("the providers changed over a save", Describe(read.modules) + " / " + Describe(again.modules));
    // The defaults have no flags; read back from a file they have one each (true).
    if (!(bDefaults && table.empty()) && again.flags != read.flags)
        Fail("the flags changed over a save", Describe(read.modules));
    if (!settings.Save(path))
        Fail("the second save failed", settings.GetWriteError());
    const QByteArray second = Read(path);
    if (!(bDefaults && table.empty()))
        SameBytes("a save of the saved file wrote other bytes", saved, second);
    if (!settings.Save(path))
        Fail("the third save failed", settings.GetWriteError());
    SameBytes("a second save wrote other bytes", second, Read(path));
    return 0;
}
