/*
 * Three-way merge for a save, comparing what this run last read or wrote (base), what it holds now
 * (own) and what the file holds now. FileKeys picks the window, skin and language keys from a
 * file's values. KeysToSet names which of those keys this run writes over the file's. MergeTable
 * joins the provider tables entry by entry, flags included.
 */
#include "SettingsMerge.h"

#include <optional>
#include <set>

#include <QSettings>

namespace settingsmerge {

namespace {

// Only these keys take part in the key merge; FileKeys and KeysToSet ignore every other key.
const char* const kOwnKeys[] = {"WindowGeometry", "MainWindowState", "SkinEnabled", "Language"};

template <typename TMap>
std::optional<typename TMap::mapped_type> Find(const TMap& map, const typename TMap::key_type& key)
{
    const auto found = map.find(key);
    if (found == map.end())
        return std::nullopt;
    return found->second;
}

bool Flag(const CSettings::TWarningFlags& flags, const std::string& description)
{
    // An entry without a flag counts as shown (true), so a missing flag and a true one compare
    // equal.
    return Find(flags, description).value_or(true);
}

} // namespace

TKeys FileKeys(const QMap<QString, QVariant>& values)
{
    TKeys keys;
    for (const char* pszKey : kOwnKeys) {
        const QString key = QLatin1String(pszKey);
        if (values.contains(key))
            keys.insert(key, values.value(key));
    }
    return keys;
}

QStringList KeysToSet(const TKeys& baseFile, const TKeys& baseOwn, const QStringList& kept, const TKeys& file,
                      const TKeys& own)
{
    QStringList set;
    for (const char* pszKey : kOwnKeys) {
        const QString key = QLatin1String(pszKey);
        const bool bOwnChanged = own.value(key) != baseOwn.value(key) || own.contains(key) != baseOwn.contains(key);
        const bool bFileChanged =
            file.value(key) != baseFile.value(key) || file.contains(key) != baseFile.contains(key);
        // A key is written when this run changed it, or when neither side changed it and no other
        // run's value was kept for it; otherwise the file's value stays.
        if (bOwnChanged || (!bFileChanged && !kept.contains(key)))
            set << key;
    }
    return set;
}

TTable MergeTable(const CSettings::TModules& baseModules, const CSettings::TWarningFlags& baseFlags,
                  const CSettings::TModules& ownModules, const CSettings::TWarningFlags& ownFlags,
                  const CSettings::TModules& fileModules, const CSettings::TWarningFlags& fileFlags)
{
    TTable table;
    std::set<std::string> descriptions;
    for (const auto* pModules : {&baseModules, &ownModules, &fileModules})
        for (const auto& entry : *pModules)
            descriptions.insert(entry.first);
    bool bOwnChanged = false;
    bool bFileChanged = false;
    for (const std::string& description : descriptions) {
        const auto base = Find(baseModules, description);
        const auto own = Find(ownModules, description);
        const auto file = Find(fileModules, description);
        bOwnChanged = bOwnChanged || own != base;
        bFileChanged = bFileChanged || file != base;
        std::optional<std::string> result = own;
        // When this run left an entry alone, the file's side wins, removal included. Example: base
        // "a", own removed, file "b": the entry is listed as overridden and, own being empty,
        // dropped.
        if (own == base) {
            result = file;
        } else if (file != base && file != own) {
            table.overridden << CSettings::FromMapText(description);
        }
        if (!result)
            continue;
        table.modules[description] = *result;
        const bool baseFlag = Flag(baseFlags, description);
        const bool bOwnFlagChanged = Flag(ownFlags, description) != baseFlag;
        // A flag changed only in the file takes the file's value; otherwise this run's entry, else
        // the file's when this run left the flag alone.
        if (!bOwnFlagChanged && Flag(fileFlags, description) != baseFlag)
            table.flags[description] = Flag(fileFlags, description);
        else if (const auto ownFlag = Find(ownFlags, description))
            table.flags[description] = *ownFlag;
        else if (const auto fileFlag = Find(fileFlags, description); fileFlag && !bOwnFlagChanged)
            table.flags[description] = *fileFlag;
    }
    // True when each side changed some entry, even different ones.
    table.bBothChanged = bOwnChanged && bFileChanged;
    return table;
}

} // namespace settingsmerge
