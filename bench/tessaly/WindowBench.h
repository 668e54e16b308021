#pragma once
// What the window benchmarks share: the set-up of a window run on one provider, a count of tree
// rows, a guard that closes any box that shows up, and a message handler that keeps debug lines
// out of the figures.

#include <dlfcn.h>

#include <QApplication>
#include <QTimer>
#include <QTreeWidgetItem>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace bench {

inline int CountRows(const QTreeWidgetItem* row)
{
    int n = 1;
    for (int i = 0; i < row->childCount(); ++i)
        n += CountRows(row->child(i));
    return n;
}

// Closes every modal widget that shows up (an error box would stop the run for good)
// and remembers that one did.
class ModalGuard : public QObject
{
public:
    ModalGuard()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                m_seen = true;
                modal->close();
            }
        });
        m_timer.start(10);
    }
    bool Seen() const { return m_seen; }

private:
    QTimer m_timer;
    bool m_seen = false;
};

inline void DropDebugOutput(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg)
        fprintf(stderr, "%s\n", qPrintable(text));
}

// Before the QApplication: the window, drawn offscreen, reads one provider from the settings
// file in home (whose .Veskora folder exists), without the slot-event warning; the module stays
// mapped between the loads of the rounds.
inline void PrepareWindowRun(const std::string& home, const char* provider, const std::string& module)
{
    if (!dlopen(module.c_str(), RTLD_NOW))
        throw std::runtime_error("cannot keep the module loaded");
    setenv("HOME", home.c_str(), 1);
    std::ofstream(home + "/.Veskora/tessaly.ini")
        << "[General]\nSkinEnabled=false\n\n[Providers]\n1\\Description=" << provider << "\n1\\Module="
        << module << "\n1\\ShowSEWarning=false\nsize=1\n";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler(DropDebugOutput);
}

} // namespace bench
