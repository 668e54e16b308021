// The window's providers (MainWindow_Providers.cpp): loading failures at start-up, Reload and
// the tab a failed reload leaves behind; the Preferences action: adding, removing and resetting
// providers reloads every provider (tabs, trees and the window's pointers rebuilt) and saves the
// settings; a language chosen there retranslates the window without a reload.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSplashScreen>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <QRandomGenerator>

#include "Fixture.h"
#include "MemoryLogger.h"
#include "ModalDriver.h"
#include "PKCS11Base.h"
#include "TestModuleControl.h"
#include "WindowSupport.h"

namespace {
const char* const kSoftHsm = "A SoftHSM2";
const char* const kModule = "Test Module";

// Queues f to run from the event loop once the current handler has returned. The Preferences
// callbacks use it so that the driver's callback ends before the button click opens the next modal
// dialog; the click then runs from the Preferences dialog's own loop.
void Later(std::function<void()> f)
{
    QTimer::singleShot(0, f);
}

// Looks for a top-level row of the dialog's "treeWidget" whose first column equals description,
// and returns the first match or null. A row's children are not searched. The dialog must have
// that child, since the list pointer is used without a check.
QTreeWidgetItem* ListRow(QWidget* dialog, const QString& description)
{
    QTreeWidget* list = dialog->findChild<QTreeWidget*>("treeWidget");
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == description)
            return list->topLevelItem(i);
    return nullptr;
}

// Every provider has its tab and its tree there; the current provider is one of them.
// What a user sees while a box is open: how many splashes are up, and whether the cursor says
// "wait".
struct TBoxSight {
    // The defaults are the opposite of what the tests expect (0 splashes, no wait cursor). A box
    // that never appears, so that Sight() is never called, therefore still fails the comparisons.
    int splashes = -1;
    bool waitCursor = true;
};

// Counts every visible top-level QSplashScreen at the moment of the call. waitCursor is true only
// when an override cursor is set and its shape is WaitCursor; with no override cursor it is false.
TBoxSight Sight()
{
    TBoxSight sight;
    sight.splashes = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QSplashScreen*>(w) && w->isVisible())
            ++sight.splashes;
    sight.waitCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    return sight;
}

// Returns the first key of the translation manager's languages that is not "English (EN)", or an
// empty string when English is the only one. The "bg" rows of loadFailureTexts expect that
// language's texts, so they hold only while it is the first non-English key.
QString BulgarianName()
{
    for (const QString& name : CSettings::Instance().GetTranslationManager().GetLanguages().keys())
        if (name != QLatin1String("English (EN)"))
            return name;
    return QString();
}

// Checks that the window's provider map, its tabs and its trees agree. There must be one tab per
// provider, each provider's tree must sit inside some tab, and a current provider must be one of
// the mapped ones. A failing QVERIFY or QCOMPARE here returns from this helper only; the failure
// is still recorded for the calling test.
void VerifyConsistent(MainWindow& window)
{
    QTabWidget* tabs = window.findChild<QTabWidget*>("tabWidget");
    // Example: two providers with a third tab left behind by a failed reload gives 2 against 3,
    // and the check fails.
    QCOMPARE(int(window.GetProviders().size()), tabs->count());
    for (const auto& entry : window.GetProviders()) {
        CProviderTreeWidget* tree = entry.second->GetTreeWidget();
        QVERIFY(tree);
        bool inTab = false;
        for (int i = 0; i < tabs->count(); ++i)
            inTab = inTab || tabs->widget(i)->isAncestorOf(tree);
        QVERIFY(inTab);
    }
    if (window.GetCurrentProvider()) {
        bool known = false;
        for (const auto& entry : window.GetProviders())
            known = known || entry.second == window.GetCurrentProvider();
        QVERIFY(known);
    }
    // findChildren searches the whole window. A tree from an earlier load that is still parented
    // to it raises this count above the number of tabs.
    QCOMPARE(int(window.findChildren<CProviderTreeWidget*>().size()), tabs->count());
}
} // namespace

// Each test function gets a fresh home folder and a fresh test-module control from init().
// cleanup() resets the language and drops the control. CSettings::Instance() is one object shared
// by every test, so tests that rely on its provider table reload or clear it themselves.
class ProvidersTest : public QObject
{
    Q_OBJECT
private:
    QString m_home;
    // Drives the test module's slots, tokens and C_Initialize mode. It is recreated for every test
    // function.
    std::unique_ptr<testmodule::Control> m_tm;

    // A second empty reader on the test module, and settings listing SoftHSM2 and the module.
    void SecondReaderAndBothProviders()
    {
        // Slot 2 is added beside the slot 1 that init() creates. The settings then list SoftHSM2
        // before the test module, so tab index 0 is SoftHSM2 and tab index 1 is the module.
        m_tm->add_slot(2, "Reader Two", "Tessaly");
        WriteSoftHsmAndModuleSettings(m_home, kSoftHsm, kModule, testmodule::ModulePath(), true);
    }

private slots:
    void initTestCase()
    {
        // The token labelled "Soft" that later tests select and look for in the SoftHSM2 tree is
        // initialised once here, for the whole run.
        const std::string store = fixture::ScratchDir("tokens");
        fixture::SoftHsm hsm(store);
        QVERIFY(hsm.InitToken("Soft"));
    }

    void init()
    {
        // The home folder is named after the test function, so each test starts from its own
        // settings file.
        m_home = FreshHome(QString::fromLatin1(QTest::currentTestFunction()));
        m_tm.reset(new testmodule::Control);
        // Each test starts with one reader in slot 1 and no token in it. Tests add tokens with
        // insert_token when they need one.
        m_tm->add_slot(1, "Reader One", "Tessaly");
        // The expected box texts are English, so every test begins in English, whatever an earlier
        // test chose.
        CSettings::Instance().GetTranslationManager().SetLanguage(QStringLiteral("English (EN)"));
    }

    void cleanup()
    {
        // languageWithoutReload switches the shared translation manager. Resetting it here keeps
        // that choice from reaching the following tests.
        CSettings::Instance().GetTranslationManager().SetLanguage(QStringLiteral("English (EN)"));
        m_tm.reset();
    }

    // Every provider that cannot be loaded gives one box naming it and saying why, in front of
    // the splash, and no tab (a bare file name the loader does not find, a library this machine
    // lacks, only a log entry); neither a FIFO as module file (the loader would wait in its open()
    // for good) nor a library cut short (the loader would raise SIGBUS) ends or holds the start;
    // a module that refuses every initialisation argument (NSS's softoken of Debian 12) is said to
    // need arguments of its own; the others load, and the first that did becomes current.
    void loadingFailuresAtStartUp()
    {
        // Nine providers, named A to I, load in name order. D loads and G is only logged, so 9 - 2
        // = 7 boxes are expected, one for each of the other providers in that order.
        SecondReaderAndBothProviders();
        // With this mode the test module's C_Initialize fails. The "C Broken" box below shows the
        // module's answer as CKR_GENERAL_ERROR.
        m_tm->set_initialize_mode(2);
        const QString fifo = QString::fromStdString(fixture::ScratchDir("fifo")) + "/libfifo.so";
        // mkfifo returns 0 on success. Opening a FIFO for reading waits for a writer, which is why
        // the loader has to refuse it before any open.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // A real module cut short, as a half-written update leaves it: the loader would end the
        // program with SIGBUS.
        const std::string real = fixture::SoftHsm::ModulePath();
        const QString cut = QString::fromStdString(fixture::ScratchDir("cut") + "/libsofthsm2.so");
        // The copy keeps only the first half of the part of the real module needed to load it. For
        // example, a loadable end of 800 000 bytes gives a 400 000-byte file.
        fixture::WriteCutShort(real, cut.toStdString(), fixture::LoadableEnd(real) / 2);
        WriteProviderSettings(m_home, {{"A Missing", "/nonexistent/libnone.so", true},
                                       {"B Not a library", testmodule::NotALibraryPath(), true},
                                       {"C Broken", testmodule::ModulePath(), true},
                                       {"D SoftHSM2", QString::fromStdString(fixture::SoftHsm::ModulePath()), false},
                                       {"E FIFO", fifo, true},
                                       {"F No entry", testmodule::NoFunctionListPath(), true},
                                       {"G Not installed", "libnot-installed-here.so", true},
                                       {"H Cut short", cut, true},
                                       {"I Needs arguments", TESSALY_SLOWINIT_MODULE_PATH, true}});
        // The variable holds for this window's load only. The scope guard removes it on every way
        // out, including the early return of a failed QVERIFY, so later tests' modules never see
        // it.
        qputenv("TESSALY_INITIALIZE_RV", "0x7");
        const auto unset = qScopeGuard([] { qunsetenv("TESSALY_INITIALIZE_RV"); });
        MainWindow window;
        // The logger is created before show(), so it catches the log entry of "G Not installed"
        // written during the start.
        MemoryLogger logger(0xFF);
        QStringList boxes;
        QList<int> splashesShown;
        fixture::ModalDriver driver(15000);
        // Notes each box's text and how many splashes were visible while that box was up, then
        // accepts the box so the start can go on to the next provider.
        auto answer = [&](QWidget* box) {
            boxes << qobject_cast<QMessageBox*>(box)->text();
            splashesShown << Sight().splashes;
            fixture::ModalDriver::Accept(box);
        };
        // The seven expectations are matched in order, one for each box.
        for (int i = 0; i < 7; ++i)
            driver.Expect(answer, "QMessageBox");
        window.show();
        // The start shows its boxes from the event loop after show(), so the test waits here until
        // all seven have been answered.
        QVERIFY2(driver.WaitFinished(10000), qPrintable(driver.Failures().join("; ")));
        QCOMPARE(boxes.size(), 7);
        // For A and B only the start is compared, since the rest of the text is the system
        // loader's own reason.
        QVERIFY2(boxes.at(0).startsWith("The provider A Missing could not be loaded.\nThe system could not load its "
                                        "module: /nonexistent/libnone.so: "),
                 qPrintable(boxes.at(0)));
        QVERIFY2(boxes.at(1).startsWith("The provider B Not a library could not be loaded.\nThe system could not load "
                                        "its module: "),
                 qPrintable(boxes.at(1)));
        // Which provider, and the module's answer explained.
        QCOMPARE(boxes.at(2), QStringLiteral("C Broken: Unable to initialize the Cryptoki module\nThe module answered "
                                             "CKR_GENERAL_ERROR.\nSome unrecoverable error has occurred."));
        QCOMPARE(boxes.at(3), QStringLiteral("The provider E FIFO could not be loaded.\nIts module file %1 is not a "
                                             "regular file; only regular files are loaded.").arg(fifo));
        QCOMPARE(boxes.at(4), QStringLiteral("The provider F No entry could not be loaded.\nThe file %1 is not a "
                                             "PKCS#11 module.").arg(testmodule::NoFunctionListPath()));
        QCOMPARE(boxes.at(5), QStringLiteral("The provider H Cut short could not be loaded.\nIts module file %1 is "
                                             "cut short: it ends before the parts the system needs to load it (an "
                                             "interrupted update or a full disk leaves such a file). Install the "
                                             "module again.")
                                  .arg(cut));
        QCOMPARE(boxes.at(6), QStringLiteral("The provider I Needs arguments cannot be used.\nThis module needs "
                                             "initialisation arguments of its own, which no general program passes; "
                                             "it cannot be used here."));
        // Each of the seven boxes appeared with no splash visible, so none was hidden behind the
        // start-up splash.
        QCOMPARE(splashesShown, QList<int>({0, 0, 0, 0, 0, 0, 0}));
        // The library this machine lacks is in the log, with the loader's reason.
        QCOMPARE(logger.CountWith(L"The provider G Not installed could not be loaded.\nThe system could not load its "
                                  L"module: libnot-installed-here.so: cannot open shared object file"),
                 size_t(1));
        QCOMPARE(TabLabels(window), QStringList() << "D SoftHSM2");
        // D is the only provider that loaded, so it is both the one tab and the current provider,
        // and its first token gives the selection checked next.
        QCOMPARE(window.GetCurrentProvider(), ProviderNamed(window, "D SoftHSM2"));
        QVERIFY(window.GetSelectedItem());
        // A driver that rejects any dialog, with a 100 ms wait, shows that no late box follows
        // once the start is over.
        fixture::ModalDriver modals;
        modals.RejectUnexpected();
        QTest::qWait(100);
        QVERIFY2(modals.Unexpected().isEmpty(), qPrintable(modals.Unexpected().join("; ")));
        m_tm->set_initialize_mode(0);
    }

    // The load-failure texts in the window's language.
    void loadFailureTexts_data()
    {
        // message and code go into the CTSYException that ProviderFailureText turns into text. The
        // module path and provider name are passed separately, and those arguments, not the
        // message, name them in the text.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<qulonglong>("code");
        QTest::addColumn<uint>("kind");
        QTest::addColumn<QString>("text");
        const QString en = QStringLiteral("English (EN)");
        const QString bg = BulgarianName();
        // The message begins with the provider name and ": ". The text drops that prefix and keeps
        // the loader's part, "/x/lib.so: cannot open shared object file", after its own sentence.
        QTest::newRow("loader, en") << en << QByteArray("Карта: /x/lib.so: cannot open shared object file")
                                    << qulonglong(0) << uint(TSY_KIND_LOAD_FAILED)
                                    << QStringLiteral("The provider Карта could not be loaded.\nThe system could not "
                                                      "load its module: /x/lib.so: cannot open shared object file");
        QTest::newRow("loader, bg") << bg << QByteArray("Карта: /x/lib.so: cannot open shared object file")
                                    << qulonglong(0) << uint(TSY_KIND_LOAD_FAILED)
                                    << QStringLiteral("Доставчикът Карта не можа да бъде зареден.\nСистемата не можа да "
                                                      "зареди модула му: /x/lib.so: cannot open shared object file");
        QTest::newRow("not regular, en") << en << QByteArray("Карта: /x/lib.so: not a regular file")
                                         << qulonglong(TSY_MODULE_NOT_REGULAR) << uint(TSY_KIND_LOAD_FAILED)
                                         << QStringLiteral("The provider Карта could not be loaded.\nIts module file "
                                                           "/x/lib.so is not a regular file; only regular files are "
                                                           "loaded.");
        QTest::newRow("not regular, bg") << bg << QByteArray("Карта: /x/lib.so: not a regular file")
                                         << qulonglong(TSY_MODULE_NOT_REGULAR) << uint(TSY_KIND_LOAD_FAILED)
                                         << QStringLiteral("Доставчикът Карта не можа да бъде зареден.\nФайлът на "
                                                           "модула му /x/lib.so не е обикновен файл; зареждат се само "
                                                           "обикновени файлове.");
        // Here the message holds neither the path nor the name. "/x/lib.so" and "Карта" in the
        // text come from ProviderFailureText's arguments, chosen by the TSY_MODULE_NOT_PKCS11
        // code.
        QTest::newRow("not a module, en") << en << QByteArray("Unable to obtain C_GetFunctionList entry point")
                                          << qulonglong(TSY_MODULE_NOT_PKCS11) << uint(TSY_KIND_PLAIN)
                                          << QStringLiteral("The provider Карта could not be loaded.\nThe file "
                                                            "/x/lib.so is not a PKCS#11 module.");
        QTest::newRow("not a module, bg") << bg << QByteArray("Unable to obtain C_GetFunctionList entry point")
                                          << qulonglong(TSY_MODULE_NOT_PKCS11) << uint(TSY_KIND_PLAIN)
                                          << QStringLiteral("Доставчикът Карта не можа да бъде зареден.\nФайлът "
                                                            "/x/lib.so не е модул PKCS#11.");
        // The byte count in the message ("4096 bytes") does not reach the text. For
        // TSY_MODULE_CUT_SHORT the whole explanation is the translation's own.
        QTest::newRow("cut short, bg") << bg << QByteArray("Карта: /x/lib.so: cut short: the file has 4096 bytes")
                                       << qulonglong(TSY_MODULE_CUT_SHORT) << uint(TSY_KIND_LOAD_FAILED)
                                       << QStringLiteral("Доставчикът Карта не можа да бъде зареден.\nФайлът на "
                                                         "модула му /x/lib.so е скъсен: свършва преди частите, които "
                                                         "системата трябва да зареди (такъв файл остава след "
                                                         "прекъснато обновяване или препълнен диск). Инсталирайте "
                                                         "модула отново.");
        // The module's answer, CKR_ARGUMENTS_BAD, is replaced by the text for
        // TSY_MODULE_NEEDS_ARGUMENTS, which says the provider cannot be used rather than that it
        // could not be loaded.
        QTest::newRow("needs arguments, bg")
            << bg << QByteArray("Unable to initialize the Cryptoki module: it answered CKR_ARGUMENTS_BAD also without "
                                "initialisation arguments")
            << qulonglong(TSY_MODULE_NEEDS_ARGUMENTS) << uint(TSY_KIND_PLAIN)
            << QStringLiteral("Доставчикът Карта не може да се използва.\nТози модул изисква собствени аргументи за "
                              "инициализация, които никоя обща програма не подава; той не може да се използва тук.");
    }
    void loadFailureTexts()
    {
        QFETCH(QString, language);
        QFETCH(QByteArray, message);
        QFETCH(qulonglong, code);
        QFETCH(uint, kind);
        QFETCH(QString, text);
        // The language is set before the call because ProviderFailureText picks the translated
        // sentences when it runs.
        CSettings::Instance().GetTranslationManager().SetLanguage(language);
        const CTSYException error(message.constData(), code, kind);
        // The name goes through ToMapText as the provider table stores names, so the Cyrillic name
        // comes back unchanged in both languages.
        QCOMPARE(MainWindow::ProviderFailureText(error, "/x/lib.so", CSettings::ToMapText(QStringLiteral("Карта"))),
                 text);
    }

    // Without providers the start says so in a box in front of the start-up splash, with the
    // normal cursor; the splash is gone once the start is over.
    void noProvidersAtStartUpSaySoInFront()
    {
        WriteProviderSettings(m_home, {});
        // An empty table in the file keeps the table the settings hold: empty it.
        CSettings::Instance().GetProviders().clear();
        MainWindow window;
        QString info;
        TBoxSight sight;
        fixture::ModalDriver driver(15000);
        driver.Expect([&](QWidget* box) {
            info = qobject_cast<QMessageBox*>(box)->text();
            // Sight() is taken while the box is open, which is when the splash must already be
            // hidden and the wait cursor gone.
            sight = Sight();
            fixture::ModalDriver::Accept(box);
        }, "QMessageBox");
        window.show();
        QVERIFY2(driver.WaitFinished(10000), qPrintable(driver.Failures().join("; ")));
        QVERIFY2(info.startsWith(QStringLiteral("No PKCS#11 modules installed.")), qPrintable(info));
        QCOMPARE(sight.splashes, 0);
        QVERIFY(!sight.waitCursor);
        // After the start has ended, no splash and no override cursor may remain.
        QCOMPARE(Sight().splashes, 0);
        QVERIFY(!QApplication::overrideCursor());
    }

    // A module whose C_Finalize does not return: Reload and close come back to the user within
    // the time limit, each with a box naming the provider; the window goes on without it (its tab
    // stays empty, the other provider works), a new load leaves it out while it hangs, and once
    // it answers it loads again.
    void stuckFinalizeOnReloadAndClose()
    {
        // While this object holds it, the stuck module's C_Finalize does not return. Held() counts
        // the calls held, and Release() and Hold() open and close the hold.
        testmodule::StuckFinalize stuck;
        m_tm->insert_token(1, nullptr, "12345678", "1234", 0);
        // The earlier limit is restored at the end, since the finalize limit is shared by every
        // provider.
        const unsigned long previous = CPKCS11Provider::GetFinalizeTimeout();
        // With a 300 ms limit the box is expected between 250 and 3000 ms after Reload. The lower
        // bound shows the reload waited about the limit; the upper bound shows it did not wait for
        // the module.
        CPKCS11Provider::SetFinalizeTimeout(300);
        const QString stuckModule = QString::fromLatin1(testmodule::StuckFinalizePath());
        WriteProviderSettings(m_home, {{kSoftHsm, QString::fromStdString(fixture::SoftHsm::ModulePath()), false},
                                       {"Stuck", stuckModule, false}});
        const QString box = QStringLiteral("The provider Stuck did not answer when it was closed.\nIt was left as it "
                                           "is; tessaly goes on without it.");
        QStringList boxes;
        QElapsedTimer timer;
        qint64 boxAfterMs = -1;
        auto answer = [&](QWidget* w) {
            boxAfterMs = timer.elapsed();
            boxes << qobject_cast<QMessageBox*>(w)->text();
            fixture::ModalDriver::Accept(w);
        };
        {
            MainWindow window;
            window.show();
            QCOMPARE(TabLabels(window), QStringList() << kSoftHsm << "Stuck");
            // Selecting a token in the Stuck tab makes that provider current, so the reload below
            // must also clear the current provider and the selection.
            QVERIFY(SelectToken(window, "Stuck", "Test token"));
            fixture::ModalDriver driver(15000);
            driver.Expect(answer, "QMessageBox");
            timer.start();
            Action(window, "actionReload")->trigger();
            // driver.Finished() is checked right after trigger() returns: the box was shown and
            // answered while the reload was still running.
            QVERIFY2(driver.Finished(), qPrintable(driver.Failures().join("; ")));
            QCOMPARE(boxes, QStringList() << box);
            QVERIFY2(boxAfterMs >= 250 && boxAfterMs < 3000, qPrintable(QString::number(boxAfterMs)));
            // One C_Finalize call is still inside the module. The provider was given up on, while
            // the call itself goes on.
            QCOMPARE(stuck.Held(), 1);
            // The Stuck tab stays, with nothing behind it, while its provider has left the
            // window's map.
            QCOMPARE(TabLabels(window), QStringList() << kSoftHsm << "Stuck");
            QVERIFY(!ProviderNamed(window, "Stuck"));
            QVERIFY(!window.GetCurrentProvider());
            QVERIFY(!window.GetSelectedItem());
            // The other provider still works: selecting its token shows the Login action.
            QVERIFY(SelectToken(window, kSoftHsm, "Soft"));
            QVERIFY(Action(window, "actionLogin")->isVisible());

            // While it hangs a new load leaves it out, without a box.
            MainWindow other;
            fixture::ModalDriver modals;
            modals.RejectUnexpected();
            other.show();
            QCOMPARE(TabLabels(other), QStringList() << kSoftHsm);
            QVERIFY2(modals.Unexpected().isEmpty(), qPrintable(modals.Unexpected().join("; ")));
            other.close();
        }
        // Polls up to 500 times 10 ms, five seconds in all, for the released call to return before
        // a new load of the module is tried.
        stuck.Release();
        for (int i = 0; i < 500 && CPKCS11Provider::IsFinalizePending(stuckModule.toStdString()); ++i)
            QTest::qWait(10);
        QVERIFY(!CPKCS11Provider::IsFinalizePending(stuckModule.toStdString()));

        // At close nobody can act on it: no box, and the close waits the close limit, not the
        // longer one a reload waits.
        stuck.Hold();
        // The reload limit is raised to 60000 ms. A close that finishes in under 30000 ms
        // therefore used its own limit, not this one.
        CPKCS11Provider::SetFinalizeTimeout(60000);
        {
            MainWindow window;
            window.show();
            QCOMPARE(TabLabels(window), QStringList() << kSoftHsm << "Stuck");
            fixture::ModalDriver modals;
            modals.RejectUnexpected();
            timer.start();
            // No box is allowed during the close, and the time is taken across it.
            window.close();
            const qint64 closeMs = timer.elapsed();
            QVERIFY2(modals.Unexpected().isEmpty(), qPrintable(modals.Unexpected().join("; ")));
            QVERIFY2(closeMs < 30000, qPrintable(QString::number(closeMs)));
            QCOMPARE(stuck.Held(), 1);
            // The closed window drops every provider, the stuck one included, although its
            // C_Finalize is still held.
            QVERIFY(window.GetProviders().empty());
        }
        // The program ends normally once the module has answered.
        stuck.Release();
        for (int i = 0; i < 500 && CPKCS11Provider::IsFinalizePending(stuckModule.toStdString()); ++i)
            QTest::qWait(10);
        QVERIFY(!CPKCS11Provider::IsFinalizePending(stuckModule.toStdString()));
        CPKCS11Provider::SetFinalizeTimeout(previous);
    }

    // A reload whose module no longer initialises reports the failure and leaves the tab with
    // an empty tree and no provider behind it.
    void failedReloadLeavesNoPointerBehind()
    {
        SecondReaderAndBothProviders();
        m_tm->insert_token(2, nullptr, "12345678", "1234", 0);
        // These settings replace those written just before: only the test module is listed, and
        // its slot 2 holds the token.
        WriteProviderSettings(m_home, {{kModule, testmodule::ModulePath(), true}});
        MainWindow window;
        window.show();
        QCOMPARE(TabLabels(window), QStringList() << kModule);
        QVERIFY(window.GetSelectedItem());
        QVERIFY(Action(window, "actionLogin")->isVisible());
        // From here the module's C_Initialize fails, so the reload's new load of it fails.
        m_tm->set_initialize_mode(2);

        QString shown;
        fixture::ModalDriver driver(15000);
        driver.Expect([&](QWidget* box) {
            shown = qobject_cast<QMessageBox*>(box)->text();
            fixture::ModalDriver::Accept(box);
        }, "QMessageBox");
        Action(window, "actionReload")->trigger();
        QVERIFY2(driver.Finished(), qPrintable(driver.Failures().join("; ")));
        QCOMPARE(shown, QStringLiteral("Test Module: Unable to initialize the Cryptoki module\nThe module answered "
                                       "CKR_GENERAL_ERROR.\nSome unrecoverable error has occurred."));
        // The tab survives the failed load with no provider in the map, no current provider and no
        // selection, so the token actions are hidden.
        QCOMPARE(TabLabels(window), QStringList() << kModule);
        QVERIFY(window.GetProviders().empty());
        QVERIFY(!window.GetCurrentProvider());
        QVERIFY(!window.GetSelectedItem());
        QVERIFY(!Action(window, "actionLogin")->isVisible());
        // Only one provider was ever loaded, so the single "ProviderTree" found is the tab's tree.
        // It must be empty both as shown rows and as mapped items.
        CProviderTreeWidget* tree = window.findChild<CProviderTreeWidget*>("ProviderTree");
        QVERIFY(tree);
        QCOMPARE(tree->topLevelItemCount(), 0);
        QCOMPARE(tree->GetMappedCount(), 0);

        // A Reload there tries the module again: the same box while it still fails, then its rows.
        QString again;
        fixture::ModalDriver retry(15000);
        retry.Expect([&](QWidget* box) {
            again = qobject_cast<QMessageBox*>(box)->text();
            fixture::ModalDriver::Accept(box);
        }, "QMessageBox");
        // The only tab is made current. Reload then acts on a tab whose provider is gone and must
        // try its module again.
        window.findChild<QTabWidget*>("tabWidget")->setCurrentIndex(0);
        Action(window, "actionReload")->trigger();
        QVERIFY2(retry.Finished(), qPrintable(retry.Failures().join("; ")));
        QCOMPARE(again, shown);
        QVERIFY(window.GetProviders().empty());
        QCOMPARE(tree->topLevelItemCount(), 0);

        // Once C_Initialize succeeds again, the next Reload rebuilds the provider.
        m_tm->set_initialize_mode(0);
        fixture::ModalDriver modals;
        modals.RejectUnexpected();
        Action(window, "actionReload")->trigger();
        QCOMPARE(TabLabels(window), QStringList() << kModule);
        QCOMPARE(window.GetCurrentProvider(), ProviderNamed(window, kModule));
        // The reloaded provider takes over the tree widget already in the tab instead of adding a
        // second one.
        QCOMPARE(tree, ProviderNamed(window, kModule)->GetTreeWidget());
        QVERIFY(TokenRow(tree, "Test token"));
        QVERIFY2(modals.Unexpected().isEmpty(), qPrintable(modals.Unexpected().join("; ")));
    }

    // The tab left without a provider by a failed reload has no current provider: the actions
    // do not follow the selection of another tab, and Reload there loads only its own module.
    void tabWithoutProviderHasNoCurrentProvider()
    {
        SecondReaderAndBothProviders();
        m_tm->insert_token(2, nullptr, "12345678", "1234", 0);
        MainWindow window;
        window.show();
        QTabWidget* tabs = window.findChild<QTabWidget*>("tabWidget");
        // Tab 1 is the test module, since providers follow name order and "A SoftHSM2" comes
        // first.
        tabs->setCurrentIndex(1);
        QCOMPARE(window.GetCurrentProvider(), ProviderNamed(window, kModule));
        m_tm->set_initialize_mode(2);
        fixture::ModalDriver driver(15000);
        driver.Expect([](QWidget* box) { fixture::ModalDriver::Accept(box); }, "QMessageBox");
        // The reload fails for the module in the current tab and shows one box. Tab 1 is left
        // without a provider.
        Action(window, "actionReload")->trigger();
        QVERIFY2(driver.Finished(), qPrintable(driver.Failures().join("; ")));
        m_tm->set_initialize_mode(0);

        fixture::ModalDriver modals;
        modals.RejectUnexpected();
        tabs->setCurrentIndex(0);
        CPKCS11Provider* soft = ProviderNamed(window, kSoftHsm);
        QCOMPARE(window.GetCurrentProvider(), soft);
        CProviderTreeWidget* tree = soft->GetTreeWidget();
        // The SoftHSM2 token is selected so that moving to tab 1 has a selection and a visible
        // Login action to clear.
        tree->setCurrentItem(TokenRow(tree, "Soft"));
        QVERIFY(window.GetSelectedItem());
        QVERIFY(Action(window, "actionLogin")->isVisible());

        tabs->setCurrentIndex(1);
        // In the tab without a provider nothing is current, so the selection and the actions of
        // tab 0 no longer apply.
        QVERIFY(!window.GetCurrentProvider());
        QVERIFY(!window.GetSelectedItem());
        QVERIFY(!Action(window, "actionLogin")->isVisible());
        CPKCS11Context* softContext = soft->GetContext();
        // Reload from tab 1 loads only the test module. The SoftHSM2 provider keeps its object and
        // its context, which shows it was not reloaded.
        Action(window, "actionReload")->trigger();
        QCOMPARE(ProviderNamed(window, kSoftHsm), soft);
        QCOMPARE(soft->GetContext(), softContext);
        QCOMPARE(int(window.GetProviders().size()), 2);
        QVERIFY(ProviderNamed(window, kModule));
        QCOMPARE(window.GetCurrentProvider(), ProviderNamed(window, kModule));
        // ProviderOfTab(1) confirms the rebuilt provider is bound to the tab it came back into,
        // and that it is now current.
        QCOMPARE(window.ProviderOfTab(1), ProviderNamed(window, kModule));
        QVERIFY2(modals.Unexpected().isEmpty(), qPrintable(modals.Unexpected().join("; ")));
    }

    void addThenReload()
    {
        WriteProviderSettings(m_home, {{kSoftHsm, QString::fromStdString(fixture::SoftHsm::ModulePath()), false}});
        MainWindow window;
        window.show();
        QCOMPARE(TabLabels(window), QStringList() << kSoftHsm);
        CPKCS11Provider* before = window.GetCurrentProvider();
        QVERIFY(before);

        fixture::ModalDriver driver(15000);
        // The first sight of Preferences clicks Add. It is deferred so that the add dialog opens
        // after this callback has returned.
        driver.Expect([](QWidget* prefs) { Later([prefs] { fixture::ModalDriver::Click(prefs, "addButton"); }); },
                      "ProvidersDialog");
        // In the add dialog, the description and module path are filled in and OK is clicked,
        // which closes it and returns to Preferences.
        driver.Expect([](QWidget* add) {
            add->findChild<QLineEdit*>("edtDescription")->setText(kModule);
            add->findChild<QLineEdit*>("edtModule")->setText(testmodule::ModulePath());
            fixture::ModalDriver::Click(add, "OK");
        }, "AddProviderDialog");
        bool added = false;
        // The third expectation handles Preferences after the add dialog closed: it records
        // whether the new row is listed and closes the dialog. Closing is what starts the reload
        // of every provider.
        driver.Expect([&](QWidget* prefs) {
            added = ListRow(prefs, kModule) != nullptr;
            fixture::ModalDriver::Click(prefs, "closeButton");
        }, "ProvidersDialog");
        Action(window, "actionPreferences")->trigger();
        QVERIFY2(driver.Finished(), qPrintable(driver.Failures().join("; ")));

        QVERIFY(added);
        QCOMPARE(TabLabels(window), QStringList() << kSoftHsm << kModule);
        VerifyConsistent(window);
        // The module's reader shows no token yet; a token is inserted below to show that the new
        // provider follows slot events.
        QCOMPARE(DumpTree(TreeOf(window, kModule)), QStringList() << "Reader One [0]");
        // The first recognised token is selected again, in a tree of the new load.
        QVERIFY(window.GetSelectedItem());
        QCOMPARE(window.GetSelectedItem()->GetObjectType(), CryptokiToken);
        // FindItem in the SoftHSM2 tree of the new load proves the selection points into a rebuilt
        // tree, not into one freed by the reload.
        QVERIFY(TreeOf(window, kSoftHsm)->FindItem(window.GetSelectedItem()));

        // Saved at once.
        const QString ini = QString::fromLatin1(ReadFile(HomeSettingsPath(m_home)));
        QVERIFY2(ini.contains(QStringLiteral("Description=") + kModule), qPrintable(ini));
        QVERIFY2(ini.contains(QStringLiteral("Module=") + testmodule::ModulePath()), qPrintable(ini));

        // The new provider follows slot events.
        QCOMPARE(m_tm->wait_for_waiters(1, 5000), 1);
        m_tm->insert_token(1, nullptr, "12345678", "1234", 1);
        // QTRY_COMPARE polls until the event has been applied, because it arrives after this line.
        QTRY_COMPARE(DumpTree(TreeOf(window, kModule)), QStringList({"Reader One [1]", "  Test token [3]"}));
    }

    // A module name the loader cannot find, just entered in Preferences, is said with the
    // loader's reason; one of the table before, as at start, is only logged.
    void nameJustEnteredThatTheLoaderCannotFind()
    {
        WriteProviderSettings(m_home, {{kSoftHsm, QString::fromStdString(fixture::SoftHsm::ModulePath()), false},
                                       {"Old vendor", "libold-vendor-not-here.so", false}});
        MainWindow window;
        MemoryLogger logger(0xFF);
        window.show();
        // "Old vendor" cannot be loaded, so only SoftHSM2 has a tab, and the start has written one
        // log line for it.
        QCOMPARE(TabLabels(window), QStringList() << kSoftHsm);

        QStringList boxes;
        fixture::ModalDriver driver(15000);
        driver.RejectUnexpected();
        driver.Expect([](QWidget* prefs) { Later([prefs] { fixture::ModalDriver::Click(prefs, "addButton"); }); },
                      "ProvidersDialog");
        driver.Expect([](QWidget* add) {
            add->findChild<QLineEdit*>("edtDescription")->setText("New vendor");
            add->findChild<QLineEdit*>("edtModule")->setText("libnew-vendor-not-here.so");
            fixture::ModalDriver::Click(add, "OK");
        }, "AddProviderDialog");
        // Closing Preferences reloads all providers. The box for "New vendor" comes after that, so
        // it is the fourth expectation.
        driver.Expect([](QWidget* prefs) { fixture::ModalDriver::Click(prefs, "closeButton"); }, "ProvidersDialog");
        driver.Expect(fixture::ModalDriver::AcceptAndNote(boxes), "QMessageBox");
        Action(window, "actionPreferences")->trigger();
        QVERIFY2(driver.Finished() && driver.Unexpected().isEmpty(),
                 qPrintable((driver.Failures() + driver.Unexpected()).join("; ")));
        // The name just entered gets a box with the loader's full reason. The old name stays in
        // the log only.
        QCOMPARE(boxes, QStringList{QStringLiteral(
                            "The provider New vendor could not be loaded.\nThe system could not load its module: "
                            "libnew-vendor-not-here.so: cannot open shared object file: No such file or directory")});
        // At start and at the reload of the Preferences.
        QCOMPARE(logger.CountWith(L"The provider Old vendor could not be loaded.\nThe system could not load its "
                                  L"module: libold-vendor-not-here.so: cannot open shared object file"),
                 size_t(2));
        QCOMPARE(TabLabels(window), QStringList() << kSoftHsm);
    }

    // Removing a provider while its card changes: the event held back during the dialog
    // belongs to a freed provider and is dropped.
    void removeThenReload()
    {
        WriteSoftHsmAndModuleSettings(m_home, kSoftHsm, kModule, testmodule::ModulePath(), true);
        MainWindow window;
        window.show();
        QCOMPARE(TabLabels(window), QStringList() << kSoftHsm << kModule);
        // The module's provider must already wait for slot events, or the token inserted during
        // the dialog would raise no event.
        QCOMPARE(m_tm->wait_for_waiters(1, 5000), 1);

        fixture::ModalDriver driver(15000);
        int held = 0;
        bool removed = false;
        driver.Expect([&](QWidget* prefs) {
            // A token is inserted while Preferences is open. The window holds the resulting event
            // back until the action ends; the test waits up to 3000 ms for it to be counted.
            m_tm->insert_token(1, nullptr, "12345678", "1234", 1);
            (void)QTest::qWaitFor([&] { return window.GetHeldBackEventCount() > 0; }, 3000);
            held = window.GetHeldBackEventCount();
            if (QTreeWidgetItem* row = ListRow(prefs, kModule))
                row->setSelected(true);
            // The remove click is deferred so that its confirmation box opens after this callback
            // has returned. The next expectation answers it with OK.
            Later([prefs] { fixture::ModalDriver::Click(prefs, "removeButton"); });
        }, "ProvidersDialog");
        driver.Expect([](QWidget* question) { fixture::ModalDriver::Click(question, "OK"); }, "QMessageBox");
        driver.Expect([&](QWidget* prefs) {
            removed = !ListRow(prefs, kModule);
            fixture::ModalDriver::Click(prefs, "closeButton");
        }, "ProvidersDialog");
        Action(window, "actionPreferences")->trigger();
        QVERIFY2(driver.Finished(), qPrintable(driver.Failures().join("; ")));

        QVERIFY(held > 0);
        QVERIFY(removed);
        QCOMPARE(TabLabels(window), QStringList() << kSoftHsm);
        VerifyConsistent(window);
        // What the new providers reported meanwhile is applied once the action has ended.
        QTRY_COMPARE(window.GetHeldBackEventCount(), 0);
        QTest::qWait(100);
        VerifyConsistent(window);
        // After the held event has been handled, the removed provider has not come back and no
        // stray tree appeared.
        QVERIFY(!ProviderNamed(window, kModule));
        const QString ini = QString::fromLatin1(ReadFile(HomeSettingsPath(m_home)));
        // The removal was saved: the description no longer appears anywhere in the settings file.
        QVERIFY2(!ini.contains(kModule), qPrintable(ini));
    }

    // Removing every provider frees them all: no tab, no tree, no provider, no selection.
    void removeEveryProvider()
    {
        WriteSoftHsmAndModuleSettings(m_home, kSoftHsm, kModule, testmodule::ModulePath(), true);
        MainWindow window;
        window.show();
        QVERIFY(window.GetSelectedItem());
        QString info;
        TBoxSight sight;
        fixture::ModalDriver driver(15000);
        driver.Expect([](QWidget* prefs) {
            QTreeWidget* list = prefs->findChild<QTreeWidget*>("treeWidget");
            // All rows are selected, so one Remove takes every provider. The confirmation box, the
            // close and the "no modules" box follow in order.
            list->selectAll();
            Later([prefs] { fixture::ModalDriver::Click(prefs, "removeButton"); });
        }, "ProvidersDialog");
        driver.Expect([](QWidget* question) { fixture::ModalDriver::Click(question, "OK"); }, "QMessageBox");
        driver.Expect([](QWidget* prefs) { fixture::ModalDriver::Click(prefs, "closeButton"); }, "ProvidersDialog");
        driver.Expect([&](QWidget* box) {
            info = qobject_cast<QMessageBox*>(box)->text();
            sight = Sight();
            fixture::ModalDriver::Accept(box);
        }, "QMessageBox");
        Action(window, "actionPreferences")->trigger();
        QVERIFY2(driver.Finished(), qPrintable(driver.Failures().join("; ")));
        QCOMPARE(info, QStringLiteral("No PKCS#11 modules installed.\nTo install new security device go to "
                                      "Edit->Preferences"));
        // In front of the splash of the reload, with the normal cursor.
        QCOMPARE(sight.splashes, 0);
        QVERIFY(!sight.waitCursor);
        QVERIFY(TabLabels(window).isEmpty());
        QVERIFY(window.GetProviders().empty());
        QVERIFY(!window.GetCurrentProvider());
        QVERIFY(!window.GetSelectedItem());
        QVERIFY(!Action(window, "actionLogin")->isVisible());
        // No tree widget remains as a child of the window, so the old trees were freed, not only
        // hidden.
        QCOMPARE(window.findChildren<CProviderTreeWidget*>().size(), 0);
        // Reload has nothing to act on.
        fixture::ModalDriver modals;
        modals.RejectUnexpected();
        // Reload with no provider and no tab must not raise any dialog.
        Action(window, "actionReload")->trigger();
        QTest::qWait(50);
        QVERIFY2(modals.Unexpected().isEmpty(), qPrintable(modals.Unexpected().join("; ")));
        const QString ini = QString::fromLatin1(ReadFile(HomeSettingsPath(m_home)));
        // The empty table is saved as an array of zero entries.
        QVERIFY2(ini.contains("size=0"), qPrintable(ini));
    }

    void resetThenReload()
    {
        WriteProviderSettings(m_home, {{kModule, testmodule::ModulePath(), true}});
        MainWindow window;
        window.show();
        QCOMPARE(TabLabels(window), QStringList() << kModule);

        fixture::ModalDriver driver(15000);
        bool listed = false;
        // The defaults this machine lacks are only logged, as at start.
        std::unique_ptr<fixture::ModalDriver> failures;
        driver.Expect([&](QWidget* prefs) {
            // Reset replaces the list inside the dialog: the test module's row goes and the
            // default rows, OpenSC among them, appear.
            fixture::ModalDriver::Click(prefs, "resetButton");
            listed = !ListRow(prefs, kModule) && ListRow(prefs, "OpenSC");
            fixture::ModalDriver::Click(prefs, "closeButton");
            // This driver is created before the reload that the close starts, so any box raised
            // while the defaults load is caught as unexpected.
            failures.reset(new fixture::ModalDriver);
            failures->RejectUnexpected();
        }, "ProvidersDialog");
        Action(window, "actionPreferences")->trigger();
        QVERIFY2(driver.Finished(), qPrintable(driver.Failures().join("; ")));
        QVERIFY(failures);
        QVERIFY2(failures->Unexpected().isEmpty(), qPrintable(failures->Unexpected().join("; ")));
        failures.reset();

        QVERIFY(listed);
        const CSettings::TModules& table = CSettings::Instance().GetProviders();
        // After the reset the table holds the four default entries and nothing else.
        QCOMPARE(int(table.size()), 4);
        QVERIFY(table.count("OpenSC"));
        // Only the default modules that this machine has load; the test module is gone.
        for (const QString& label : TabLabels(window))
            QVERIFY2(table.count(label.toStdString()), qPrintable(label));
        QVERIFY(!TabLabels(window).contains(kModule));
        VerifyConsistent(window);
        // If a row is selected after the reload, a current provider must stand behind it.
        QVERIFY(!window.GetSelectedItem() || window.GetCurrentProvider());
    }

    // The language applies on OK and retranslates the window; nothing is reloaded.
    void languageWithoutReload()
    {
        WriteProviderSettings(m_home, {{kModule, testmodule::ModulePath(), true}});
        MainWindow window;
        window.show();
        CPKCS11Provider* before = window.GetCurrentProvider();
        QCOMPARE(window.findChild<QMenu*>("menuFile")->title(), QStringLiteral("File"));

        QString chosen;
        fixture::ModalDriver driver(15000);
        driver.Expect([&](QWidget* prefs) {
            QComboBox* box = prefs->findChild<QComboBox*>("comboBox");
            // The loop selects every non-English entry in turn, so the last one stays chosen. With
            // English, X and Y listed, Y is chosen.
            for (int i = 0; i < box->count(); ++i)
                if (box->itemText(i) != "English (EN)")
                    box->setCurrentIndex(i);
            chosen = box->currentText();
            fixture::ModalDriver::Click(prefs, "closeButton");
        }, "ProvidersDialog");
        Action(window, "actionPreferences")->trigger();
        QVERIFY2(driver.Finished(), qPrintable(driver.Failures().join("; ")));
        QVERIFY(chosen != "English (EN)");
        QCOMPARE(CSettings::Instance().GetTranslationManager().GetCurrentLanguage(), chosen);
        // QTRY_VERIFY polls because the menus may be retranslated only after the dialog's handling
        // returns.
        QTRY_VERIFY(window.findChild<QMenu*>("menuFile")->title() != QStringLiteral("File"));
        // The same provider object is still current, so no reload took place.
        QCOMPARE(window.GetCurrentProvider(), before);
        QCOMPARE(TabLabels(window), QStringList() << kModule);
    }

    // Reload shows the start-up splash and the wait cursor, and the window goes on painting
    // while the module takes its time in C_Initialize.
    void reloadShowsSplashAndKeepsPainting()
    {
        WriteProviderSettings(m_home, {{"Slow", TESSALY_SLOWINIT_MODULE_PATH, false}});
        MainWindow window;
        window.show();
        QCOMPARE(TabLabels(window), QStringList() << "Slow");
        QVERIFY(window.GetCurrentProvider());
        // The delay is set only after the start, so just the reload's C_Initialize takes 1500 ms.
        qputenv("TESSALY_SLOW_INITIALIZE_MS", "1500");
        int ticks = 0;
        int paints = 0;
        bool bWait = false;
        // Looks for a visible splash showing the reload message for "Slow". Ticks and paints are
        // counted only while it is up.
        auto splashUp = [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (QSplashScreen* s = qobject_cast<QSplashScreen*>(w))
                    if (s->isVisible() && s->message() == QStringLiteral("Loading provider Slow..."))
                        return true;
            return false;
        };
        // The timer fires every 20 ms. It can only fire if the event loop runs during the slow
        // C_Initialize; about 1500 / 20 = 75 ticks fit in it.
        QTimer tick;
        tick.setInterval(20);
        connect(&tick, &QTimer::timeout, [&] {
            if (!splashUp())
                return;
            ++ticks;
            bWait = bWait || Sight().waitCursor;
            // Each tick asks for a repaint, so a paint can happen under the splash if the window
            // keeps painting.
            window.update();
        });
        // Counts the window's Paint events while the splash is up. It returns false so every event
        // still reaches the window.
        struct TPaintCounter : QObject {
            std::function<void()> onPaint;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::Paint)
                    onPaint();
                return false;
            }
        } counter;
        counter.onPaint = [&] {
            if (splashUp())
                ++paints;
        };
        window.installEventFilter(&counter);
        tick.start();
        // trigger() returns only when the reload has ended. Every tick and paint counted therefore
        // happened while the module was inside C_Initialize.
        Action(window, "actionReload")->trigger();
        tick.stop();
        window.removeEventFilter(&counter);
        qunsetenv("TESSALY_SLOW_INITIALIZE_MS");
        QVERIFY2(ticks > 0, "no timer ran under the splash during the reload");
        QVERIFY2(paints > 0, "the window did not paint during the reload");
        QVERIFY(bWait);
        // After the reload the splash is gone and the provider is back.
        QVERIFY(!splashUp());
        QVERIFY(ProviderNamed(window, "Slow"));
    }

    // A home that cannot hold the settings folder: the user is told once, at start, with the
    // system's reason; closing says nothing more.
    void settingsThatCannotBeWrittenAreToldOnce()
    {
        const QString notAFolder = m_home + "/plain-file";
        WriteFile(notAFolder, "x");
        // HOME now names a plain file, so the settings folder cannot be made under it. That is the
        // "Not a directory" in the first box.
        qputenv("HOME", QFile::encodeName(notAFolder));
        // With the table emptied, the start also shows the "no modules" box, the second of the two
        // expected.
        CSettings::Instance().GetProviders().clear();
        QStringList boxes;
        fixture::ModalDriver driver(15000);
        auto answer = fixture::ModalDriver::AcceptAndNote(boxes);
        driver.Expect(answer, "QMessageBox");
        driver.Expect(answer, "QMessageBox");
        {
            MainWindow window;
            window.show();
            QVERIFY2(driver.WaitFinished(10000), qPrintable(driver.Failures().join("; ")));
            fixture::ModalDriver modals;
            modals.RejectUnexpected();
            // Closing must not repeat the saving problem already told at start.
            window.close();
            QVERIFY2(modals.Unexpected().isEmpty(), qPrintable(modals.Unexpected().join("; ")));
        }
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes.at(0), QStringLiteral("The settings cannot be saved to %1/.Veskora/tessaly.ini: Not a "
                                             "directory.\nWhat you change now (providers, the language, a message "
                                             "you turn off) is lost when tessaly closes.")
                                  .arg(notAFolder));
        QVERIFY2(boxes.at(1).startsWith("No PKCS#11 modules installed."), qPrintable(boxes.at(1)));
    }

    // The close saves to the file read at start, though HOME and the working folder changed since.
    void theCloseSavesWhereTheStartRead()
    {
        const QString path = HomeSettingsPath(m_home);
        WriteFile(path, "[General]\nSkinEnabled=false\n\n[Providers]\n1\\Description=Test Module\n1\\Module=" +
                            QByteArray(testmodule::ModulePath()) + "\n1\\ShowSEWarning=false\nsize=1\n");
        // The providers are read from the file written just above, so the window starts with only
        // the test module.
        CSettings::Instance().LoadDefaultProviders();
        const QString elsewhere = m_home + "/elsewhere";
        QVERIFY(QDir().mkpath(elsewhere));
        const QString cwd = QDir::currentPath();
        // HOME and the working folder are put back on every way out of the test, including a
        // failed check.
        auto restore = qScopeGuard([&] {
            qputenv("HOME", QFile::encodeName(m_home));
            QDir::setCurrent(cwd);
        });
        {
            MainWindow window;
            fixture::ModalDriver driver(15000);
            driver.RejectUnexpected();
            window.show();
            QCOMPARE(TabLabels(window), QStringList{kModule});
            qputenv("HOME", QFile::encodeName(elsewhere));
            QVERIFY(QDir::setCurrent(elsewhere));
            // Turning the skin on gives the close something to save. SkinEnabled reads true
            // afterwards only if the close wrote to the original file.
            window.ApplySkin(true);
            window.close();
            QVERIFY2(driver.Unexpected().isEmpty(), qPrintable(driver.Unexpected().join("; ")));
        }
        // Nothing was written under the HOME that was set later.
        QVERIFY(!QFileInfo::exists(elsewhere + "/.Veskora/tessaly.ini"));
        QSettings saved(path, QSettings::IniFormat);
        QCOMPARE(saved.value("SkinEnabled").toBool(), true);
        QCOMPARE(saved.value("Providers/1/Description").toString(), QStringLiteral("Test Module"));
    }

    // The close says what its save did where the person should know it: another window saved the
    // providers while this one was open and this one changed them too (both changes are kept, and
    // the providers now saved are named); a save that fails at the close (a full file system).
    void theCloseSaysWhatItsSaveDid()
    {
        const QString path = HomeSettingsPath(m_home);
        const QByteArray table = "[Providers]\n1\\Description=Test Module\n1\\Module=" +
                                 QByteArray(testmodule::ModulePath()) + "\n";
        WriteFile(path, "[General]\nSkinEnabled=false\n\n" + table + "size=1\n");
        CSettings::Instance().LoadDefaultProviders();
        QStringList boxes;
        {
            MainWindow window;
            {
                fixture::ModalDriver start(15000);
                start.RejectUnexpected();
                window.show();
                QCOMPARE(TabLabels(window), QStringList{kModule});
                QVERIFY2(start.Unexpected().isEmpty(), qPrintable(start.Unexpected().join("; ")));
            }
            // The other window's save, and this one's change.
            WriteFile(path, "[General]\nSkinEnabled=false\n\n" + table +
                                "2\\Description=Other\n2\\Module=libother.so\nsize=2\n");
            CSettings::Instance().GetProviders()["Added"] = "libadded.so";
            fixture::ModalDriver close(15000);
            close.Expect(fixture::ModalDriver::AcceptAndNote(boxes), "QMessageBox");
            window.close();
            QVERIFY2(close.WaitFinished(10000), qPrintable(close.Failures().join("; ")));
        }
        // The close merges both changes: Test Module, Other from the file and Added from this
        // window make 3 providers, named in sorted order in the box.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0), QStringLiteral("The providers were also changed in another tessaly window while this "
                                             "one was open. The changes of both are saved; the providers are now: "
                                             "Added, Other, Test Module."));
        QSettings saved(path, QSettings::IniFormat);
        QCOMPARE(saved.value("Providers/size").toInt(), 3);

        boxes.clear();
        {
            MainWindow window;
            {
                fixture::ModalDriver start(15000);
                start.RejectUnexpected();
                window.show();
                QVERIFY2(start.Unexpected().isEmpty(), qPrintable(start.Unexpected().join("; ")));
            }
            // Every settings write now opens /dev/full, so the close's save fails with "No space
            // left on device". The guard resets the hook on leaving the block.
            CSettings::SetOpenForWriting([](const char*) { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); });
            auto restore = qScopeGuard([] { CSettings::SetOpenForWriting(nullptr); });
            fixture::ModalDriver close(15000);
            close.Expect(fixture::ModalDriver::AcceptAndNote(boxes), "QMessageBox");
            // The warning the failed write logs is expected; ignoreMessage keeps it from counting
            // as unexpected output.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be written: No space left on device$"));
            window.close();
            QVERIFY2(close.WaitFinished(10000), qPrintable(close.Failures().join("; ")));
        }
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0), QStringLiteral("The settings cannot be saved to %1: No space left on device.\nWhat you "
                                             "change now (providers, the language, a message you turn off) is lost "
                                             "when tessaly closes.")
                                  .arg(path));
    }

    // A settings file torn by a crash (its last section head cut short): what can be read of it is
    // used, the provider table included, and the user is told once, at start, what was found. The close saves
    // the settings and keeps the damaged file as it was beside the new one; the next start reads
    // the new file without a word.
    void damagedSettingsFileThroughAStartAndAClose()
    {
        const QString path = HomeSettingsPath(m_home);
        // The file ends in "[Brok" without a line break, a section head cut short. The lines
        // before it are intact.
        const QByteArray damaged = "[General]\nSkinEnabled=false\n\n[Providers]\n1\\Description=Test Module\n"
                                   "1\\Module=" + QByteArray(testmodule::ModulePath()) +
                                   "\n1\\ShowSEWarning=false\nsize=1\n[Brok";
        WriteFile(path, damaged);
        CSettings::Instance().LoadDefaultProviders();
        QStringList boxes;
        {
            MainWindow window;
            fixture::ModalDriver driver(15000);
            driver.Expect(fixture::ModalDriver::AcceptAndNote(boxes), "QMessageBox");
            window.show();
            QCOMPARE(TabLabels(window), QStringList{kModule});
            // The skin stays off, as the readable part of the damaged file says.
            QVERIFY(!window.IsSkinOn());
            QVERIFY2(driver.WaitFinished(10000), qPrintable(driver.Failures().join("; ")));
            fixture::ModalDriver modals;
            modals.RejectUnexpected();
            window.close();
            QVERIFY2(modals.Unexpected().isEmpty(), qPrintable(modals.Unexpected().join("; ")));
        }
        QCOMPARE(boxes, QStringList(QStringLiteral("The settings file %1 is damaged: a section head in it is cut "
                                                   "short; it ends inside a line, as a file cut short does.\nWhat "
                                                   "could be read of it is used. When the settings are saved, the "
                                                   "file as it is now is kept as %1.damaged (the one copy of a "
                                                   "damaged settings file: an earlier one is replaced).")
                                        .arg(path)));
        // The damaged file is kept byte for byte beside the rewritten settings.
        QCOMPARE(ReadFile(path + ".damaged"), damaged);
        {
            QSettings saved(path, QSettings::IniFormat);
            // The file the close wrote parses without error and keeps the provider and the skin
            // setting read from the damaged one.
            QCOMPARE(saved.status(), QSettings::NoError);
            QCOMPARE(saved.value("Providers/size").toInt(), 1);
            QCOMPARE(saved.value("Providers/1/Module").toString(), QString::fromLatin1(testmodule::ModulePath()));
            QCOMPARE(saved.value("SkinEnabled").toBool(), false);
        }

        // The second start reads the rewritten file. No box may appear, and the folder keeps
        // exactly the two files.
        CSettings::Instance().LoadDefaultProviders();
        {
            fixture::ModalDriver modals;
            modals.RejectUnexpected();
            MainWindow window;
            window.show();
            QCOMPARE(TabLabels(window), QStringList{kModule});
            window.close();
            QVERIFY2(modals.Unexpected().isEmpty(), qPrintable(modals.Unexpected().join("; ")));
        }
        QCOMPARE(QDir(m_home + "/.Veskora").entryList(QDir::Files),
                 QStringList({"tessaly.ini", "tessaly.ini.damaged"}));
    }

    // Settings files damaged as disks damage them, through a start and a close of the window: what
    // the window then has, what it says (one box at most, or the log), and what lies beside the file.
    void damagedSettingsFilesThroughAStartAndAClose_data()
    {
        QTest::addColumn<QString>("kind");          // "file", "fifo", "empty" (0 bytes), or "full" (the save at the close meets a full disk)
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("starts");
        QTest::addColumn<QStringList>("tabs");      // of a FIFO or an empty file: the providers of the settings
        QTest::addColumn<QString>("said");          // the box, or the log line (%N: any number, %T: any text)
        QTest::addColumn<QStringList>("beside");    // the folder after the close
        QTest::addColumn<QStringList>("table");     // of a file: the saved file's providers
        // The rows are built from these pieces: a general section, one provider entry for the test
        // module, and the damage message with %1 for the path and %2 for the reason.
        const QByteArray module = testmodule::ModulePath();
        const QByteArray general = "[General]\nSkinEnabled=false\n";
        const QByteArray entry = "1\\Description=Test Module\n1\\Module=" + module + "\n1\\ShowSEWarning=false\n";
        const QString damaged = QStringLiteral(
            "The settings file %1 is damaged: %2.\nWhat could be read of it is used. When the settings are saved, "
            "the file as it is now is kept as %1.damaged (the one copy of a damaged settings file: an earlier one is "
            "replaced).");
        const QStringList both = {"tessaly.ini", "tessaly.ini.damaged"};
        const QStringList defaults = {"Bit4id", "Charismathics", "OpenSC", "Siemens"};
        // Qt reads every key of it: no damage. The module cut short cannot be loaded, its path is named,
        // and it stays in the table for the person to mend.
        QTest::newRow("a module path cut short, no size=, no last line break")
            << "file" << general + "[Providers]\n" + entry + "2\\Description=Other\n2\\Module=/opt/oth" << 1
            << QStringList{kModule} << QStringLiteral("The provider Other could not be loaded.\n%T/opt/oth%T")
            << QStringList{"tessaly.ini"} << QStringList{"Other", kModule};
        // The cut head "[Provid" stands on a line of its own here, so the keys under it are still
        // read. The saved table keeps the test module.
        QTest::newRow("cut section head") << "file" << general + "[Provid\n" + entry + "size=1\n" << 1
                                          << QStringList{kModule}
                                          << damaged.arg("%1", "a section head in it is cut short") << both
                                          << QStringList{kModule};
        // Every key Qt reads of the junk is saved.
        QByteArray junk(1024 * 1024, '\0');
        // A fixed seed gives the same junk on every run, so a failure can be repeated.
        QRandomGenerator random(46);
        // 1 048 576 bytes / 4 = 262 144 values of 32 bits fill the whole buffer.
        random.fillRange(reinterpret_cast<quint32*>(junk.data()), junk.size() / 4);
        QTest::newRow("1 MB of junk") << "file" << general + junk + "\n[Providers]\n" + entry + "size=1\n" << 1
                                      << QStringList{kModule}
                                      << damaged.arg("%1", "a section head in it is cut short; lines that are no "
                                                           "settings were left out (%N)")
                                      << both
                                      << QStringList{kModule};
        // The defaults' table: which of them load depends on the machine.
        QTest::newRow("FIFO") << "fifo" << QByteArray() << 1 << defaults
                              << QStringLiteral("The settings file %1 cannot be read: it is not a regular file.\n"
                                                "tessaly starts with the default settings and leaves the file as it "
                                                "is: what you change now is not saved.")
                              << QStringList{"tessaly.ini"} << QStringList();
        QTest::newRow("empty file") << "empty" << QByteArray() << 1 << defaults
                                    << QStringLiteral("The settings file %1 is empty (0 bytes): tessaly starts with "
                                                      "the default settings.")
                                    << QStringList{"tessaly.ini"} << QStringList();
        // For this kind the line in "said" is looked for in the log, and the close shows the box
        // that the check further down compares.
        QTest::newRow("full file system")
            << "full" << general + "[Providers]\n" + entry + "size=1\n" << 1 << QStringList{kModule}
            << "Settings file %1 cannot be written: No space left on device" << QStringList{"tessaly.ini"}
            << QStringList();
        // Twenty starts on the same damage must each give one box and still leave a single
        // .damaged copy, each start's copy replacing the last.
        QTest::newRow("20 damaged starts") << "file" << general + "[Provid\n" + entry + "size=1\n" << 20
                                           << QStringList{kModule}
                                           << damaged.arg("%1", "a section head in it is cut short") << both
                                           << QStringList{kModule};
    }
    void damagedSettingsFilesThroughAStartAndAClose()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(int, starts);
        QFETCH(QStringList, tabs);
        QFETCH(QString, said);
        QFETCH(QStringList, beside);
        QFETCH(QStringList, table);
        const QString path = HomeSettingsPath(m_home);
        // %1 becomes the path before escaping, so the path matches literally. Escaping turns "%N"
        // into "\%N", which is then replaced, so "(%N)" becomes "\([0-9]+\)". "%T" becomes
        // "[\s\S]*", which matches any text, line breaks included.
        const QRegularExpression expected(
            "^" +
            QRegularExpression::escape(QString(said).replace(QStringLiteral("%1"), path)).replace("\\%N", "[0-9]+").replace("\\%T", "[\\s\\S]*") +
            "$");
        QStringList boxes;
        QStringList lines;
        QStringList opened;
        for (int start = 1; start <= starts; ++start) {
            if (kind == "fifo") {
                QDir().mkpath(m_home + "/.Veskora");
                // The FIFO stands where the settings file belongs. mkfifo fails if the path
                // already exists, which is why it is removed after each start.
                QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            } else {
                WriteFile(path, content);
            }
            if (kind == "full")
                CSettings::SetOpenForWriting([](const char*) { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); });
            // The hook is reset at the end of every start, whether or not this kind set it.
            auto restore = qScopeGuard([] { CSettings::SetOpenForWriting(nullptr); });
            // The settings are read here, before the window, from the file just prepared.
            CSettings::Instance().LoadDefaultProviders();
            QStringList thisStart;
            {
                MainWindow window;
                MemoryLogger log(0xFF);
                fixture::ModalDriver driver(15000);
                driver.RejectUnexpected();
                // A box is expected at start for every kind except "full", whose box comes at the
                // close.
                if (kind != "full")
                    driver.Expect(fixture::ModalDriver::AcceptAndNote(thisStart), "QMessageBox");
                window.show();
                // Tab labels for files. For a FIFO or an empty file the default table's names are
                // taken instead, since which of them load depends on the machine.
                opened = TabLabels(window);
                if (kind == "fifo" || kind == "empty") {
                    opened.clear();
                    for (const auto& provider : CSettings::Instance().GetProviders())
                        opened << CSettings::FromMapText(provider.first);
                }
                if (kind != "full")
                    QVERIFY2(driver.WaitFinished(10000), qPrintable(driver.Failures().join("; ")));
                fixture::ModalDriver modals;
                modals.RejectUnexpected();
                // The save that fails at the close is said there.
                if (kind == "full")
                    driver.Expect(fixture::ModalDriver::AcceptAndNote(thisStart), "QMessageBox");
                window.close();
                if (kind == "full")
                    QVERIFY2(driver.WaitFinished(10000), qPrintable(driver.Failures().join("; ")));
                QVERIFY2(modals.Unexpected().isEmpty(), qPrintable(modals.Unexpected().join("; ")));
                QVERIFY2(driver.Unexpected().isEmpty(), qPrintable(driver.Unexpected().join("; ")));
                // The log lines that mention the settings file are kept. The "full" kind is
                // checked against them, and they are printed when no box came.
                for (const MemoryLogger::Entry& entry : log.Entries())
                    if (entry.text.find(L"Settings file") != std::wstring::npos)
                        lines << QString::fromStdWString(entry.text).trimmed();
            }
            // Boxes are gathered over all starts, so boxes.size() == starts below means exactly
            // one box per start.
            boxes << thisStart;
            // After each start the .damaged copy holds that start's content, so each start's copy
            // replaced the previous one.
            if (kind == "file" && beside.contains("tessaly.ini.damaged"))
                QCOMPARE(ReadFile(path + ".damaged"), content);
            if (kind == "fifo") {
                // The FIFO was left as it was: still there and still not a regular file.
                QVERIFY(QFileInfo(path).exists() && !QFileInfo(path).isFile());
                QFile::remove(path);
            }
        }
        // The FIFO is made again so the folder listing, which takes in system entries, shows it as
        // "tessaly.ini".
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        const QStringList listing = QDir(m_home + "/.Veskora").entryList(QDir::Files | QDir::System | QDir::Hidden);
        QStringList saved;
        // A FIFO is not read back: opening it for reading would wait for a writer.
        if (kind != "fifo") {
            QSettings file(path, QSettings::IniFormat);
            const int size = file.value("Providers/size").toInt();
            for (int i = 1; i <= size; ++i)
                saved << file.value(QStringLiteral("Providers/%1/Description").arg(i)).toString();
        }
        // A one-line summary per row, printed whether or not the row passes.
        qInfo().noquote() << QTest::currentDataTag() << "| tabs:" << opened.join(", ") << "| file's table:"
                          << saved.join(", ") << "| boxes:" << boxes.size() << "| said:"
                          << (boxes.isEmpty() ? lines.join(" / ") : boxes.first()).replace('\n', " ")
                          << "| beside:" << listing.join(", ");
        QCOMPARE(opened, tabs);
        QCOMPARE(listing, beside);
        if (kind == "full") {
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes.first().startsWith(QStringLiteral("The settings cannot be saved to %1: No space left on "
                                                             "device.\n")
                                                  .arg(path)),
                     qPrintable(boxes.first()));
            QVERIFY2(std::any_of(lines.begin(), lines.end(),
                                 [&](const QString& line) { return expected.match(line).hasMatch(); }),
                     qPrintable(lines.join("\n")));
            // The failed save left the file with the content written before the start.
            QCOMPARE(ReadFile(path), content);
        } else {
            QCOMPARE(boxes.size(), starts);
            QVERIFY2(expected.match(boxes.first()).hasMatch(), qPrintable(boxes.first()));
        }
        // Only real files have a saved table to compare. A FIFO, an empty file or a failed save
        // keep none.
        if (kind == "file")
            QCOMPARE(saved, table);
    }

    // A description in Cyrillic and a module under a Cyrillic folder: stored, read back and loaded.
    void cyrillicDescriptionAndPathLoad()
    {
        const QString folder = QString::fromStdString(fixture::ScratchDir("providers")) + QStringLiteral("/модули");
        QVERIFY(QDir().mkpath(folder));
        const QString link = folder + QStringLiteral("/libкарта.so");
        // A symbolic link under a Cyrillic folder points at the SoftHSM2 module. Two providers
        // share it under Cyrillic names.
        QVERIFY(QFile::link(QString::fromStdString(fixture::SoftHsm::ModulePath()), link));
        CSettings& settings = CSettings::Instance();
        settings.GetProviders().clear();
        settings.GetProviders()[CSettings::ToMapText(QStringLiteral("Карта"))] = CSettings::ToMapText(link);
        settings.GetProviders()[CSettings::ToMapText(QStringLiteral("Токен"))] = CSettings::ToMapText(link);
        bool portable = false;
        // The table is saved to the path GetSettingsFilePath returns, which also sets portable,
        // then read back from that file before the window starts.
        QVERIFY(settings.Save(CSettings::GetSettingsFilePath(portable)));
        settings.LoadDefaultProviders();
        MainWindow window;
        window.show();
        QCOMPARE(TabLabels(window), QStringList() << QStringLiteral("Карта") << QStringLiteral("Токен"));
        // The "Soft" token appears under the Cyrillic tab, so the module loaded through the
        // Cyrillic path.
        QVERIFY(TokenRow(TreeOf(window, QStringLiteral("Карта")), "Soft"));
    }
};

// QTEST_MAIN creates the application object and runs the test functions in order, each between
// init() and cleanup().
QTEST_MAIN(ProvidersTest)
#include "test_providers.moc"
