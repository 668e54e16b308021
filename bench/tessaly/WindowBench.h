#pragma once
// What the window benchmarks share: a count of tree rows, a guard that closes any box that
// shows up, and a message handler that keeps debug lines out of the figures.

#include <QApplication>
#include <QTimer>
#include <QTreeWidgetItem>
#include <QWidget>

#include <cstdio>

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

} // namespace bench
