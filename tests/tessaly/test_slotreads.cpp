// A read of a watched provider's slots that hangs inside the module: Reload, Preferences' OK and
// the window's close wait for it (nothing finalises or initialises the module under it) within
// the limit of C_Finalize; the window says in both looks that the provider does not answer, and
// stops saying so once it answers. And what a module leaves unwritten of the token information.
#include <QApplication>
#include <QMessageBox>
#include <QTabWidget>
#include <QtTest>

#include <cstring>

#include "Fixture.h"
#include "MemoryLogger.h"
#include "ModalDriver.h"
#include "PKCS11Slot.h"
#include "PKCS11Token.h"
#include "SlotEventThread.h"
#include "TestModuleControl.h"
#include "TestTokenInfo.h"
#include "TokenOpsSupport.h"
#include "WindowSupport.h"

namespace {
const char* const kSoftHsm = "A SoftHSM2";
const char* const kModule = "Test Module";
const QStringList kBothEmpty = {"Reader One [0]", "Reader Two [0]"};

QStringList Dump(MainWindow& window, const char* provider)
{
    CProviderTreeWidget* tree = TreeOf(window, provider);
    return tree ? DumpTree(tree) : QStringList() << "(no tree)";
}

QTabWidget* Tabs(MainWindow& window)
{
    return window.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
}

// What the person sees of the module's state: its tab's title and the line at the top of its
// tree, with whether both are on screen.
struct TSeen {
    QString tab;
    QString notice;
    bool onScreen = false;
};

TSeen Seen(MainWindow& window)
{
    TSeen seen;
    CProviderTreeWidget* tree = TreeOf(window, kModule);
    QTabWidget* tabs = Tabs(window);
    for (int i = 0; tree && i < tabs->count(); ++i)
        if (tabs->widget(i)->isAncestorOf(tree)) {
            seen.tab = tabs->tabText(i);
            seen.onScreen = tabs->tabBar()->isVisible() && tabs->currentIndex() == i && tree->isVisible();
        }
    seen.notice = tree ? tree->GetNotice() : QString();
    return seen;
}

// The C_Finalize and C_Initialize calls that began while a slot read (C_GetSlotInfo or
// C_GetTokenInfo) was inside the module.
QStringList BegunDuringRead(const std::string& log)
{
    QStringList begun;
    int inside = 0;
    for (const QString& entry : QString::fromStdString(log).split('\n', Qt::SkipEmptyParts)) {
        const QString name = entry.mid(1);
        const bool bRead = name == "C_GetSlotInfo" || name == "C_GetTokenInfo";
        if (entry.startsWith('>') && inside > 0 && (name == "C_Finalize" || name == "C_Initialize"))
            begun << name;
        if (bRead)
            inside += entry.startsWith('>') ? 1 : -1;
    }
    return begun;
}

// The log without the slot-event thread's waits and the calls of the window's own reads of a
// token, one line.
QString Order(const std::string& log)
{
    QStringList kept;
    for (const QString& entry : QString::fromStdString(log).split('\n', Qt::SkipEmptyParts))
        if (!entry.endsWith("C_WaitForSlotEvent"))
            kept << entry;
    return kept.join(' ');
}
} // namespace

class SlotReadTest : public QObject
{
    Q_OBJECT
private:
    QString m_home;
    std::unique_ptr<testmodule::Control> m_tm;

private slots:
    void initTestCase()
    {
        CSlotEventThread::SetRetryPolicy(10, 50, 5);
        // Watched slots read every 50 ms; a read that takes 300 ms is a module that does not answer.
        MainWindow::SetSlotWatchTiming(50, 1000, 200, 300);
        CPKCS11Provider::SetFinalizeTimeout(1500);
        CPKCS11Provider::SetCloseTimeout(1500);
        const std::string store = fixture::ScratchDir("tokens");
        fixture::SoftHsm hsm(store);
        QVERIFY(hsm.InitToken("Soft"));
    }

    void init()
    {
        m_home = FreshHome(QString::fromLatin1(QTest::currentTestFunction()));
        m_tm.reset(new testmodule::Control);
        m_tm->add_slot(1, "Reader One", "Tessaly");
        m_tm->add_slot(2, "Reader Two", "Tessaly");
        WriteSoftHsmAndModuleSettings(m_home, kSoftHsm, kModule, testmodule::ModulePath(), false);
    }

    void cleanup()
    {
        if (m_tm)
            m_tm->unblock_slot_info();
        m_tm.reset();
    }

    // Token information of a module that leaves the memory figures (and the read-write session
    // count) unwritten: no memory line, whatever the module holds; figures it writes are shown.
    void memoryFiguresLeftUnwrittenAreNotShown_data()
    {
        QTest::addColumn<bool>("unwritten");
        QTest::addColumn<qulonglong>("freeMemory");
        QTest::addColumn<qulonglong>("totalMemory");
        QTest::addColumn<QString>("line");  // empty: no memory line
        const qulonglong unavailable = CK_UNAVAILABLE_INFORMATION;
        const qulonglong figures[][2] = {{0, 0}, {1000, 2000}, {2000, 2000}, {unavailable, unavailable},
                                         {0xBEBEBEBEBEBEBEBEull, 0xBEBEBEBEBEBEBEBEull}};
        for (const auto& f : figures) {
            QTest::addRow("left unwritten, the module holding %llu of %llu", f[0], f[1])
                << true << f[0] << f[1] << QString();
            const bool shown = f[0] != unavailable && f[0] <= f[1];
            QTest::addRow("written, %llu of %llu", f[0], f[1])
                << false << f[0] << f[1]
                << (shown ? QStringLiteral("%1 of %2 bytes free").arg(f[0]).arg(f[1]) : QString());
        }
    }

    void memoryFiguresLeftUnwrittenAreNotShown()
    {
        QFETCH(bool, unwritten);
        QFETCH(qulonglong, freeMemory);
        QFETCH(qulonglong, totalMemory);
        QFETCH(QString, line);
        CK_TOKEN_INFO info = testmodule::TokenInfo("Test token", "0001", CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED);
        info.ulFreePublicMemory = info.ulFreePrivateMemory = CK_ULONG(freeMemory);
        info.ulTotalPublicMemory = info.ulTotalPrivateMemory = CK_ULONG(totalMemory);
        m_tm->insert_token(1, &info, "12345678", "1234", 0);
        m_tm->leave_token_memory_unwritten(unwritten ? 1 : 0);
        fixture::ModalDriver modals;
        modals.RejectUnexpected();
        MainWindow window;
        window.show();
        QVERIFY(SelectToken(window, kModule, "Test token"));
        QStringList memory;
        for (const QString& entry : PaneLines(TreeOf(window, kModule)))
            if (entry.contains("memory"))
                memory << entry;
        const QStringList expected = line.isEmpty() ? QStringList()
                                                    : QStringList{"Public memory=" + line, "Private memory=" + line};
        QCOMPARE(memory, expected);
        QVERIFY2(modals.Unexpected().isEmpty(), qPrintable(modals.Unexpected().join("; ")));
    }

    void readThatHangsHoldsTheModule_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("answers");  // the read ends while the window waits for it
        QTest::addColumn<bool>("skin");
        for (const char* action : {"reload", "preferences", "close"})
            for (bool answers : {true, false})
                for (bool skin : {true, false}) {
                    // A close past its limit leaves the module loaded for the rest of the process:
                    // once, last.
                    if (!strcmp(action, "close") && !answers && !skin)
                        continue;
                    QTest::addRow("%s, %s, %s", action, answers ? "answers in time" : "does not answer",
                                  skin ? "skinned" : "plain")
                        << QString::fromLatin1(action) << answers << skin;
                }
    }

    void readThatHangsHoldsTheModule()
    {
        QFETCH(QString, action);
        QFETCH(bool, answers);
        QFETCH(bool, skin);
        fixture::ModalDriver driver(20000);
        QStringList boxes;
        if (action == "preferences") {
            // A change: SoftHSM2 taken out of the table; every provider is freed and loaded again.
            driver.Expect([](QWidget* prefs) {
                QTreeWidget* list = prefs->findChild<QTreeWidget*>("treeWidget");
                for (int i = 0; i < list->topLevelItemCount(); ++i)
                    list->topLevelItem(i)->setSelected(list->topLevelItem(i)->text(0) == kSoftHsm);
                QTimer::singleShot(0, [prefs] { fixture::ModalDriver::Click(prefs, "removeButton"); });
            }, "ProvidersDialog");
            driver.Expect([](QWidget* question) { fixture::ModalDriver::Click(question, "OK"); }, "QMessageBox");
            driver.Expect([](QWidget* prefs) { fixture::ModalDriver::Click(prefs, "closeButton"); },
                          "ProvidersDialog");
        }
        if (!answers && action != "close")
            driver.Expect(fixture::ModalDriver::AcceptAndNote(boxes));
        driver.RejectUnexpected();

        std::unique_ptr<MainWindow> window(new MainWindow);
        MemoryLogger logger(0xFF);
        window->show();
        if (skin)
            window->ApplySkin(true);
        QCOMPARE(window->IsSkinOn(), skin);
        QCOMPARE(m_tm->wait_for_waiters(1, 5000), 1);
        // A failed wait after working ones: the window reads the slots itself.
        m_tm->script_hiccup(0, 1);
        m_tm->queue_event(1);
        QTRY_VERIFY(window->IsWatchingSlots(ProviderNamed(*window, kModule)));
        ShowProvider(*window, kModule);
        const uint64_t load = ProviderNamed(*window, kModule)->GetContext()->GetGeneration();
        const int initialized = m_tm->call_count("C_Initialize");
        const int finalized = m_tm->call_count("C_Finalize");

        m_tm->keep_call_log(1);
        m_tm->block_slot_info(2, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(m_tm->hanging(), 1, 10000);
        // Said where the person looks, in this look.
        QTRY_VERIFY_WITH_TIMEOUT(Seen(*window).notice.contains("does not answer", Qt::CaseInsensitive), 10000);
        const TSeen during = Seen(*window);
        QCOMPARE(during.tab, QStringLiteral("Test Module (does not answer)"));
        QVERIFY(during.onScreen);

        // Released while the window waits for the read, when this row answers.
        QTimer release;
        bool released = false;
        connect(&release, &QTimer::timeout, [&] {
            if (answers && !released && window->IsWaitingForSlotRead()) {
                released = true;
                m_tm->unblock_slot_info();
            }
        });
        release.start(5);
        QElapsedTimer took;
        took.start();
        if (action == "reload")
            Action(*window, "actionReload")->trigger();
        else if (action == "preferences")
            Action(*window, "actionPreferences")->trigger();
        else
            window->close();
        const qint64 ms = took.elapsed();
        release.stop();
        QCOMPARE(released, answers);
        QVERIFY2(driver.WaitFinished(10000), qPrintable(Problems(driver)));
        const std::string during_log = m_tm->CallLog();
        QVERIFY2(BegunDuringRead(during_log).isEmpty(),
                 qPrintable(BegunDuringRead(during_log).join(", ") + " | " + Order(during_log)));

        if (!answers) {
            QCOMPARE(m_tm->hanging(), 1);
            QCOMPARE(m_tm->call_count("C_Finalize"), finalized);
            QCOMPARE(m_tm->call_count("C_Initialize"), initialized);
        }
        if (action == "reload" && answers) {
            // Loaded again, its tab filled, nothing said.
            QVERIFY(ProviderNamed(*window, kModule)->GetContext()->GetGeneration() != load);
            QCOMPARE(Dump(*window, "Test Module"), kBothEmpty);
            QCOMPARE(Seen(*window).tab, QString(kModule));
        } else if (action == "reload") {
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes[0].startsWith("The provider Test Module does not answer") &&
                         boxes[0].contains("Edit->Reload again"),
                     qPrintable(boxes[0]));
            // Kept as it was, its rows and its word still there.
            QCOMPARE(ProviderNamed(*window, kModule)->GetContext()->GetGeneration(), load);
            QCOMPARE(Dump(*window, kModule).mid(1), kBothEmpty);
            QVERIFY(Seen(*window).onScreen && Seen(*window).notice.contains("does not answer", Qt::CaseInsensitive));
            // Once it answers the word goes; a Reload then loads it again.
            m_tm->unblock_slot_info();
            QTRY_COMPARE(Seen(*window).tab, QString(kModule));
            QCOMPARE(Seen(*window).notice, QString());
            QCOMPARE(Dump(*window, kModule), kBothEmpty);
            Action(*window, "actionReload")->trigger();
            QVERIFY(ProviderNamed(*window, kModule)->GetContext()->GetGeneration() != load);
            QCOMPARE(Dump(*window, kModule), kBothEmpty);
            QCOMPARE(m_tm->call_count("C_Finalize"), finalized + 1);
        } else if (action == "preferences" && answers) {
            QCOMPARE(TabLabels(*window), QStringList{kModule});
            QCOMPARE(Dump(*window, kModule), kBothEmpty);
            QCOMPARE(Seen(*window).notice, QString());
        } else if (action == "preferences") {
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes[0].contains("The provider Test Module did not answer"), qPrintable(boxes[0]));
            QVERIFY(!ProviderNamed(*window, kModule));
        } else {
            QVERIFY(!window->isVisible());
            if (answers)
                QCOMPARE(m_tm->call_count("C_Finalize"), finalized + 1);
        }
        if (!answers && action == "preferences") {
            // The module is finalised once the read has left it, not before.
            m_tm->unblock_slot_info();
            QTRY_COMPARE_WITH_TIMEOUT(m_tm->call_count("C_Finalize"), finalized + 1, 10000);
        } else if (!answers && action == "close") {
            // Past the close's limit it is left loaded for the rest of the process, not finalised;
            // its slot-event thread is let go here so that this process can end.
            m_tm->unblock_slot_info();
            QTRY_COMPARE(m_tm->hanging(), 0);
            m_tm->release_waiters();
            QTRY_COMPARE(m_tm->waiters(), 0);
        }
        const std::string log = m_tm->CallLog();
        QVERIFY2(BegunDuringRead(log).isEmpty(), qPrintable(BegunDuringRead(log).join(", ") + " | " + Order(log)));
        qInfo("%s in %lld ms; the module saw: %s", qPrintable(action), ms, qPrintable(Order(log)));
        window.reset();
        QVERIFY2(driver.Unexpected().isEmpty(), qPrintable(driver.Unexpected().join("; ")));
    }
};

QTEST_MAIN(SlotReadTest)
#include "test_slotreads.moc"
