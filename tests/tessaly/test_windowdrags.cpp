// The skinned window dragged with a real pointer on a real desktop: under Wayland (weston), under
// X11 with a window manager (openbox) and under a bare X server. The title bar moves the window
// and each border resizes it as far as the pointer went, also from the body's outermost frame
// pixels; after the window manager restores a window maximised by the title bar's button, the
// title bar and borders work at once. Runs through the desktop-session fixture; where the window
// is, only the screen can tell under Wayland, so every geometry is read from a screenshot.
#include <functional>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include <xcb/xcb.h>

#include "MainWindow.h"
#include "ResizeCentralWidget.h"

namespace {

// The desktop's size, where a window is maximised: the X screen's, or under Wayland that of
// weston's output, at the top left of a larger screen (the rest of the screen is no window's).
const QSize kScreen(1280, 800);

// The whole screen through xwd, which takes no grab (ImageMagick's import waits for the pointer
// while a press holds it). An X window dump: a header of 32-bit big-endian fields, the colour
// map, then the rows of pixels (0x00RRGGBB) in the byte order the header names.
QImage Screenshot()
{
    QProcess xwd;
    xwd.start(QStringLiteral("xwd"), {QStringLiteral("-root"), QStringLiteral("-silent")});
    if (!xwd.waitForFinished(10000))
        return QImage();
    const QByteArray dump = xwd.readAllStandardOutput();
    QDataStream header(dump);
    quint32 fields[25] = {};
    for (quint32& field : fields)
        header >> field;
    if (header.status() != QDataStream::Ok)
        return QImage();
    const quint32 headerSize = fields[0];
    const quint32 width = fields[4];
    const quint32 height = fields[5];
    const bool msbFirst = fields[7] == 1;
    const quint32 bytesPerLine = fields[12];
    const quint32 colours = fields[19];
    const quint64 start = quint64(headerSize) + quint64(colours) * 12;
    // 24 bits (packed) or 32 a pixel, as the server hands them out.
    const quint32 bytesPerPixel = fields[11] / 8;
    if (bytesPerPixel < 3 || bytesPerPixel > 4 || quint64(bytesPerPixel) * width > bytesPerLine || start + quint64(bytesPerLine) * height > quint64(dump.size()))
        return QImage();
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (quint32 y = 0; y < height; ++y) {
        const uchar* row = reinterpret_cast<const uchar*>(dump.constData() + start + quint64(y) * bytesPerLine);
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (quint32 x = 0; x < width; ++x) {
            const uchar* p = row + x * bytesPerPixel;
            quint32 pixel = 0;
            for (quint32 i = 0; i < bytesPerPixel; ++i)
                pixel |= quint32(p[msbFirst ? bytesPerPixel - 1 - i : i]) << (8 * i);
            line[x] = pixel | 0xFF000000u;
        }
    }
    return image;
}

// The window as drawn: its title row is the only red on the screen and its content the only
// pure green; the title row starts below the 2-pixel frame, the content ends above the bottom
// border (5 pixels) and the frame.
QRect WindowOnScreen()
{
    const QImage shot = Screenshot();
    QRect red;
    QRect green;
    for (int y = 0; y < shot.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x) {
            const int r = qRed(line[x]);
            const int g = qGreen(line[x]);
            const int b = qBlue(line[x]);
            if (r >= 80 && g < 16 && b < 16)
                red |= QRect(x, y, 1, 1);
            else if (r < 16 && g > 240 && b < 16)
                green |= QRect(x, y, 1, 1);
        }
    }
    if (red.isEmpty() || green.isEmpty())
        return QRect();
    return QRect(QPoint(red.left() - 2, red.top() - 2), QPoint(red.right() + 2, green.bottom() + 7));
}

// The window on the screen once it is as wanted, or as it was when the time ran out; the
// screenshots take their time, so the time-out counts time, not tries.
QRect WaitForWindow(const std::function<bool(const QRect&)>& wanted, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    QRect seen = WindowOnScreen();
    while (!wanted(seen) && timer.elapsed() < timeoutMs) {
        QTest::qWait(50);
        seen = WindowOnScreen();
    }
    return seen;
}

// Runs xdotool while the window goes on answering the window manager (which waits for each
// resize to be drawn before it sends the next).
void Pointer(const QStringList& steps)
{
    QProcess xdotool;
    QEventLoop loop;
    QObject::connect(&xdotool, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, &QEventLoop::quit);
    xdotool.start(QStringLiteral("xdotool"), steps);
    QVERIFY(xdotool.waitForStarted());
    loop.exec();
    QCOMPARE(xdotool.exitCode(), 0);
}

QStringList At(const QPoint& p)
{
    return {QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())};
}

// Towards the middle of the screen, so that nothing that moves leaves it.
int Inwards(int at, int middle, int distance)
{
    return at < middle ? distance : -distance;
}

// Sees what of the pointer reaches the window's widgets: any pointer event at all, the presses,
// and the moments the desktop takes the pointer over for a move or resize of its own. A
// compositor then puts the pointer's focus on a surface of its own (Qt's Leave); an X window
// manager grabs the pointer, which X tells the window as a LeaveNotify of the grab's mode (a
// crossing Qt itself ignores, so it is read from the X events).
class CPressSpy : public QObject, public QAbstractNativeEventFilter
{
public:
    int pointerEvents = 0;
    int presses = 0;
    int takenOver = 0;
    bool eventFilter(QObject* object, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            ++presses;
            ++pointerEvents;
            break;
        case QEvent::Enter:
        case QEvent::MouseMove:
        case QEvent::HoverMove:
            ++pointerEvents;
            break;
        case QEvent::Leave:
            // The window itself, not a widget the pointer left for another.
            if (object->isWindowType() && QGuiApplication::platformName() == QLatin1String("wayland"))
                ++takenOver;
            break;
        default:
            break;
        }
        return false;
    }
    bool nativeEventFilter(const QByteArray& eventType, void* message, long*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_LEAVE_NOTIFY &&
            static_cast<const xcb_leave_notify_event_t*>(message)->mode == XCB_NOTIFY_MODE_GRAB)
            ++takenOver;
        return false;
    }
};

// A frameless window with the skin's body around a pure green content, as the skinned main
// window has.
struct TSkinnedWindow {
    QWidget window;
    QResizeCentralWidget* body;
    CPressSpy spy;
    TSkinnedWindow()
    {
        window.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
        window.setMinimumSize(200, 150);
        QVBoxLayout* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        QLabel* content = new QLabel;
        content->setStyleSheet(QStringLiteral("QLabel { background: rgb(0, 255, 0); }"));
        body = new QResizeCentralWidget(&window, content);
        layout->addWidget(body);
        window.setGeometry(300, 200, 460, 340);
        qApp->installEventFilter(&spy);
        qApp->installNativeEventFilter(&spy);
    }
    ~TSkinnedWindow()
    {
        qApp->removeNativeEventFilter(&spy);
        qApp->removeEventFilter(&spy);
    }
};

// Where a drag is taken over by the desktop: a border's at its press (the window asks for a
// resize there), the title bar's once the pointer has moved past the drag distance, and only
// under Wayland (under X11 the window follows the pointer itself). A maximised window's title
// restores the window at that step, and the compositor takes the move over once the window is
// restored.
enum class TDragFrom { Border, TitleBar, MaximisedTitleBar };

// Presses at from, moves by drag in steps as a hand does, releases. Where the desktop moves and
// resizes windows, the steps wait until it has taken the pointer over: it does so only once it
// has read the request the window made, and a pointer that moved before that moved for nothing.
// The button is let go also when a check fails, so the next case does not start with it held.
// takenOverAt, where given, gets the window as on the screen once the desktop has taken the drag
// over after the first step (where it does), out of the maximised state where it was in it.
void DragOnScreen(CPressSpy& spy, const QPoint& from, const QPoint& drag, TDragFrom part = TDragFrom::Border,
                  QRect* takenOverAt = nullptr)
{
    const int before = spy.presses;
    const int takenBefore = spy.takenOver;
    const QByteArray desktop = qgetenv("TESSALY_DESKTOP");
    const bool takenAtPress = part == TDragFrom::Border && desktop != "x11";
    const bool takenAfterStep = part != TDragFrom::Border && desktop == "wayland";
    struct TRelease {
        bool held = true;
        ~TRelease()
        {
            if (held)
                Pointer({QStringLiteral("mouseup"), QStringLiteral("1")});
        }
    } release;
    QStringList press = At(from);
    press << QStringLiteral("mousedown") << QStringLiteral("1");
    Pointer(press);
    QTRY_VERIFY_WITH_TIMEOUT(spy.presses > before, 5000);
    if (takenAtPress)
        QTRY_VERIFY2_WITH_TIMEOUT(spy.takenOver > takenBefore, "the desktop did not take the pointer over after the press", 10000);
    int step = 1;
    if (takenAfterStep) {
        Pointer(At(from + drag / 5));
        QTRY_VERIFY2_WITH_TIMEOUT(spy.takenOver > takenBefore, "the desktop did not take the pointer over once it moved", 10000);
        if (takenOverAt)
            *takenOverAt = WaitForWindow([](const QRect& r) { return !r.isEmpty() && r.size() != kScreen; });
        step = 2;
    }
    QStringList steps;
    for (int i = step; i <= 5; ++i)
        steps << At(from + drag * i / 5) << QStringLiteral("sleep") << QStringLiteral("0.05");
    steps << QStringLiteral("mouseup") << QStringLiteral("1");
    release.held = false;
    Pointer(steps);
}

} // namespace

class WindowDragsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("TESSALY_DESKTOP"), "run through desktop-session.sh");
        qApp->setStyleSheet(MainWindow::SkinStyleSheet(QString::fromLatin1(qVersion())));
        // A desktop that hands the program no pointer event at all fails here, at once and
        // saying so, not in every case after its time-outs.
        TSkinnedWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        const QRect shown = WaitForWindow([&w](const QRect& r) { return r.size() == w.window.size(); });
        QCOMPARE(shown.size(), w.window.size());
        // A click on the content, which does nothing there.
        QStringList click = At(shown.center() - QPoint(20, 20));
        click << At(shown.center()) << QStringLiteral("click") << QStringLiteral("1");
        Pointer(click);
        QVERIFY2(QTest::qWaitFor([&w] { return w.spy.presses > 0; }, 10000),
                 qPrintable(QStringLiteral("the desktop hands no pointer event to its programs: the pointer went over the "
                                           "window and clicked, and %1 in 10 s (under Wayland: the compositor takes no "
                                           "pointer input)")
                                .arg(w.spy.pointerEvents > 0 ? QStringLiteral("no press reached it")
                                                             : QStringLiteral("nothing reached it"))));
    }

    void dragsMoveAndResizeAsFarAsThePointerWent_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("change");
        QTest::newRow("title bar") << "title" << "move";
        QTest::newRow("left border") << "left" << "left";
        QTest::newRow("left frame line") << "left frame" << "left";
        QTest::newRow("top border") << "top" << "top";
        QTest::newRow("right border") << "right" << "right";
        QTest::newRow("bottom-right corner") << "bottom-right" << "bottom-right";
        QTest::newRow("bottom-right frame pixel") << "bottom-right frame" << "bottom-right";
    }

    void dragsMoveAndResizeAsFarAsThePointerWent()
    {
        QFETCH(QString, where);
        QFETCH(QString, change);
        TSkinnedWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        // The window drawn at its full size, then resized once from its bottom-right corner:
        // weston 10 knows no width of a surface before its first resize and puts a surface whose
        // first resize is from the left or the top a whole width or height away (any program's).
        const QRect shown = WaitForWindow([&w](const QRect& r) { return r.size() == w.window.size(); });
        QCOMPARE(shown.size(), w.window.size());
        DragOnScreen(w.spy, shown.bottomRight() - QPoint(3, 3), QPoint(-20, -20));
        const QRect before = WaitForWindow([&shown](const QRect& r) { return r.size() == shown.size() - QSize(20, 20); });
        QCOMPARE(before.size(), shown.size() - QSize(20, 20));

        const QPoint middle(kScreen.width() / 2, kScreen.height() / 2);
        const QPoint drag(Inwards(before.center().x(), middle.x(), 60), Inwards(before.center().y(), middle.y(), 40));
        const int contentY = before.top() + 2 + 5 + 60 + 40;
        QPoint from;
        if (where == "title")
            from = QPoint(before.center().x(), before.top() + 2 + 5 + 30);
        else if (where == "left")
            from = QPoint(before.left() + 4, contentY);
        else if (where == "left frame")
            from = QPoint(before.left(), contentY);
        else if (where == "top")
            from = QPoint(before.center().x(), before.top() + 4);
        else if (where == "right")
            from = QPoint(before.right() - 4, contentY);
        else if (where == "bottom-right")
            from = QPoint(before.right() - 3, before.bottom() - 3);
        else
            from = before.bottomRight();

        // A side moves only across itself, and a left or top side only inwards.
        QPoint moved = drag;
        if (change == "left" || change == "right")
            moved.setY(0);
        if (change == "top")
            moved = QPoint(0, std::abs(drag.y()));
        if (change == "left")
            moved.setX(std::abs(drag.x()));
        // A window manager keeps the edge where it was from the pointer; without one, the skin's
        // own rule puts a left or top edge at the pointer itself.
        const bool bOwnRule = qgetenv("TESSALY_DESKTOP") == "x11";
        QRect expected = before;
        if (change == "move")
            expected.translate(moved);
        else if (change == "left")
            expected.setLeft((bOwnRule ? from.x() : before.left()) + moved.x());
        else if (change == "top")
            expected.setTop((bOwnRule ? from.y() : before.top()) + moved.y());
        else if (change == "right")
            expected.setRight(before.right() + moved.x());
        else
            expected.setBottomRight(before.bottomRight() + moved);

        DragOnScreen(w.spy, from, moved, where == "title" ? TDragFrom::TitleBar : TDragFrom::Border);
        if (qgetenv("TESSALY_DESKTOP") == "wayland" && (change == "left" || change == "top")) {
            // Where the window goes when its left or top edge moves is the compositor's: weston 10
            // puts it a little off (any program's window, a plain QWindow's too). The size is ours.
            QCOMPARE(WaitForWindow([&expected](const QRect& r) { return r.size() == expected.size(); }).size(),
                     expected.size());
        } else {
            QCOMPARE(WaitForWindow([&expected](const QRect& r) { return r == expected; }), expected);
        }
        QTRY_COMPARE(w.window.size(), expected.size());
    }
};

// Only a desktop with a window manager restores a window by a shortcut of its own (openbox's
// Super+Down); main runs this class in that desktop only.
class WindowRestoreTest : public QObject
{
    Q_OBJECT
private slots:
    // Maximised by the title bar's button, restored by the window manager's shortcut: the
    // window is back where it was, and its title bar and borders answer the next drag.
    void restoreByTheWindowManagerRevivesTheFrame()
    {
        TSkinnedWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        const QRect before = WaitForWindow([&w](const QRect& r) { return r.size() == w.window.size(); });
        QCOMPARE(before.size(), w.window.size());
        QTitleBarWidget* title = w.body->titleBar();

        w.body->findChild<QPushButton*>("TitleMaximizeButton")->click();
        QCOMPARE(WaitForWindow([](const QRect& r) { return r.size() == kScreen; }).size(), kScreen);
        QVERIFY(title->IsMaximized());

        Pointer({QStringLiteral("key"), QStringLiteral("super+Down")});
        QCOMPARE(WaitForWindow([&before](const QRect& r) { return r == before; }), before);
        QTRY_VERIFY(!w.window.isMaximized());
        QVERIFY(!title->IsMaximized());
        for (QResizeWidget* border : w.body->findChildren<QResizeWidget*>())
            QVERIFY(!border->IsDisabled());

        const QRect moved = before.translated(50, 30);
        DragOnScreen(w.spy, QPoint(before.center().x(), before.top() + 2 + 5 + 30), QPoint(50, 30), TDragFrom::TitleBar);
        QCOMPARE(WaitForWindow([&moved](const QRect& r) { return r == moved; }), moved);
        const QRect grown = moved.adjusted(0, 0, 30, 20);
        DragOnScreen(w.spy, QPoint(moved.right() - 3, moved.bottom() - 3), QPoint(30, 20));
        QCOMPARE(WaitForWindow([&grown](const QRect& r) { return r == grown; }), grown);
    }
};

// The title bar as every desktop's: a double click maximises and restores, a drag from a
// maximised window restores it under the pointer, and the maximise button's picture follows.
// Only a desktop that maximises windows (a window manager, a compositor) runs this class.
class TitleBarTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { qApp->setStyleSheet(MainWindow::SkinStyleSheet(QString::fromLatin1(qVersion()))); }

    void doubleClickMaximisesAndRestores()
    {
        TSkinnedWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        const QRect before = WaitForWindow([&w](const QRect& r) { return r.size() == w.window.size(); });
        QCOMPARE(before.size(), w.window.size());
        QTitleBarWidget* title = w.body->titleBar();
        QPushButton* maximize = w.body->findChild<QPushButton*>("TitleMaximizeButton");
        const QImage picture = maximize->grab().toImage();
        const QPoint at(before.center().x(), before.top() + 2 + 5 + 30);

        QStringList twice = At(at);
        twice << QStringLiteral("click") << QStringLiteral("--repeat") << QStringLiteral("2") << QStringLiteral("--delay")
              << QStringLiteral("80") << QStringLiteral("1");
        Pointer(twice);
        QCOMPARE(WaitForWindow([](const QRect& r) { return r.size() == kScreen; }).size(), kScreen);
        QTRY_VERIFY(title->IsMaximized());
        QVERIFY(maximize->grab().toImage() != picture);

        Pointer(twice);
        const QRect restored = WaitForWindow([&before](const QRect& r) { return r.size() == before.size(); });
        QCOMPARE(restored.size(), before.size());
        QTRY_VERIFY(!title->IsMaximized());
        QCOMPARE(maximize->grab().toImage(), picture);
    }

    // Pressed three quarters along the maximised title and dragged: the restored window is
    // under the pointer, three quarters along its own title, and went where the pointer went;
    // under Wayland it goes with the pointer from where the compositor restored it.
    void dragFromMaximisedRestoresUnderThePointer()
    {
        TSkinnedWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        const QRect before = WaitForWindow([&w](const QRect& r) { return r.size() == w.window.size(); });
        QCOMPARE(before.size(), w.window.size());
        QTitleBarWidget* title = w.body->titleBar();
        w.body->findChild<QPushButton*>("TitleMaximizeButton")->click();
        QCOMPARE(WaitForWindow([](const QRect& r) { return r.size() == kScreen; }).size(), kScreen);
        QTRY_VERIFY(title->IsMaximized());

        const QPoint from(kScreen.width() * 3 / 4, 2 + 5 + 30);
        const QPoint drag(-200, 250);
        QRect restored;
        DragOnScreen(w.spy, from, drag, TDragFrom::MaximisedTitleBar, &restored);
        if (QTest::currentTestFailed())
            return;
        const QPoint pointer = from + drag;
        if (qgetenv("TESSALY_DESKTOP") == "wayland") {
            // Where the restored window goes is the compositor's (weston puts it back where it was
            // before the maximise, and a client cannot place its window); from there the window
            // goes as far as the pointer went from the press, as the compositor's own move does.
            QCOMPARE(restored.size(), before.size());
            const QRect expected = restored.translated(drag);
            const QRect after = WaitForWindow([&expected](const QRect& r) { return r == expected; });
            const QString seen = QStringLiteral("pointer from %1,%2 to %3,%4; window restored at %5,%6, after the drag at %7,%8")
                                     .arg(from.x()).arg(from.y()).arg(pointer.x()).arg(pointer.y())
                                     .arg(restored.x()).arg(restored.y()).arg(after.x()).arg(after.y());
            qInfo("%s", qPrintable(seen));
            QVERIFY2(after == expected, qPrintable(seen));
            QTRY_VERIFY(!title->IsMaximized());
            return;
        }
        const QRect after = WaitForWindow([&before](const QRect& r) { return r.size() == before.size(); });
        QCOMPARE(after.size(), before.size());
        QTRY_VERIFY(!title->IsMaximized());
        const QString seen = QStringLiteral("pointer at %1,%2, window at %3,%4")
                                 .arg(pointer.x()).arg(pointer.y()).arg(after.x()).arg(after.y());
        QVERIFY2(after.contains(pointer), qPrintable(seen));
        // In the title row, about three quarters along (the window manager takes over the drag
        // a step of the pointer after the restore).
        QVERIFY2(pointer.y() - after.top() >= 2 + 5 && pointer.y() - after.top() < 2 + 5 + 60, qPrintable(seen));
        const double share = double(pointer.x() - after.left()) / after.width();
        QVERIFY2(qAbs(share - 0.75) <= 0.1, qPrintable(seen));
        for (QResizeWidget* border : w.body->findChildren<QResizeWidget*>())
            QVERIFY(!border->IsDisabled());
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    WindowDragsTest drags;
    int status = QTest::qExec(&drags, argc, argv);
    if (qgetenv("TESSALY_DESKTOP") == "x11-wm") {
        WindowRestoreTest restore;
        status |= QTest::qExec(&restore, argc, argv);
    }
    if (qgetenv("TESSALY_DESKTOP") != "x11") {
        TitleBarTest titleBar;
        status |= QTest::qExec(&titleBar, argc, argv);
    }
    return status;
}
#include "test_windowdrags.moc"
