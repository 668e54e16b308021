#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "Settings.h"

class QSettings;

// Two runs on one settings file: a save writes what its run changed since it last read or wrote
// the file, and keeps what another run wrote since. Keys as Qt reads them; the provider table
// entry by entry, by description.
namespace settingsmerge {

typedef QMap<QString, QVariant> TKeys;

// The keys outside the provider table that the settings object writes, as the file holds them
// (a key the file lacks is left out).
TKeys FileKeys(const QMap<QString, QVariant>& values);

// Of the run's own keys, the ones a save sets: those the run changed since it last read or wrote
// the file, and those neither run changed, unless the file holds another run's value for them
// (kept: left at the last save for another run's); not those only another run changed since.
QStringList KeysToSet(const TKeys& baseFile, const TKeys& baseOwn, const QStringList& kept, const TKeys& file,
                      const TKeys& own);

// The provider table a save writes.
struct TTable {
    CSettings::TModules modules;
    CSettings::TWarningFlags flags;
    // Both this run and another changed the table's entries since this run last saw the file.
    bool bBothChanged = false;
    // Entries both changed in different ways: this run's is kept.
    QStringList overridden;
};

// Each entry as this run holds it where the run changed it since base, else as the file holds it;
// an entry both changed in different ways is this run's. A flag likewise (no flag reads as shown).
TTable MergeTable(const CSettings::TModules& baseModules, const CSettings::TWarningFlags& baseFlags,
                  const CSettings::TModules& ownModules, const CSettings::TWarningFlags& ownFlags,
                  const CSettings::TModules& fileModules, const CSettings::TWarningFlags& fileFlags);

} // namespace settingsmerge
