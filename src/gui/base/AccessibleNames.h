#pragma once

namespace tessaly {
// What Qt gives assistive technology, mended where it names a control by its content: a combo
// box is named by its label (or its own accessible name), its current entry is its value. Qt's
// own interface on Linux names the box by the entry it shows ("User"), and a person hears
// the choice without the question. A tab bar likewise: named by its accessible name, its
// current tab's text its value (Qt names it by the current tab). Installs once; before or after
// widgets exist.
void InstallAccessibleNames();
}
