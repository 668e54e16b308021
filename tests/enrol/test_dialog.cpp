// The request form under the offscreen platform, on a SoftHSM2 token: policies,
// key sizes and fields as the policy files give them, the checks of the fields, the
// key pair it generates, and the request it leaves for the driver.
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "CertRequestDialog.h"
#include "EnrolGuiSupport.h"
#include "EnrolSupport.h"
#include "ModalDriver.h"
#include "PKCS11AsymmetricKey.h"
#include "PKCS11Token.h"
#include "RequestCheck.h"

using namespace enroltest;

namespace {

// The first three ids are the policies of the shipped schema, as the last test runs each of them
// in both languages; kNoCaption is used only by a schema a test writes, and that test expects the
// shipped resource file to have no caption for it.
const char* const kGenerate = "1.3.6.1.4.1.32473.1.1";
const char* const kExistingRsa = "1.3.6.1.4.1.32473.1.2";
const char* const kNoCaption = "1.3.6.1.4.1.32473.9.9";
const char* const kExistingDsa = "1.3.6.1.4.1.32473.1.3";

// Answers a message box with OK, noting its text.
fixture::ModalDriver::Handler Note(QStringList& seen, const char* button = "OK")
{
    // Both the list and the button text are captured for later: seen must outlive the driver's
    // call, as the handler runs only when the box appears during exec.
    return [&seen, button](QWidget* w) {
        // Only a message box adds its text. Any other modal widget is clicked just the same, so it
        // leaves seen unchanged and a count of notes tells how many boxes came.
        if (QMessageBox* box = qobject_cast<QMessageBox*>(w))
            seen << box->text();
        fixture::ModalDriver::Click(w, QLatin1String(button));
    };
}

QPushButton* Button(QWidget* form, const char* name)
{
    // Yields null when the form has no such button; callers use the result at once, so a wrong
    // name ends the test with a crash rather than a failed check.
    return form->findChild<QPushButton*>(QLatin1String(name));
}

void ChoosePolicy(QWidget* form, const char* id)
{
    // findData gives -1 for an id the list lacks, and setCurrentIndex(-1) leaves the box without a
    // current entry. A mistyped id therefore clears the choice instead of failing here.
    QComboBox* types = Combo(form, "comboCertType");
    types->setCurrentIndex(types->findData(QLatin1String(id)));
}

QString Write(const QString& dir, const QString& name, const std::string& text)
{
    // The path is returned so that a test can write a schema and hand it to Form in one
    // expression.
    const QString path = dir + QLatin1Char('/') + name;
    fixture::WriteText(path.toStdString(), text);
    return path;
}

} // namespace

// One SoftHSM token serves the whole case. initTestCase imports two pairs, init opens the token
// and clears what earlier tests generated, and cleanup closes it, so each test starts from the
// same two pairs.
class DialogTest : public QObject
{
    Q_OBJECT
private:
    // Owns the token's directory and module for the whole case; m_token points into it and is
    // valid only between init and cleanup.
    std::unique_ptr<SoftHsmToken> m_hsm;
    CPKCS11Token* m_token = nullptr;
    // The enrolment keys init collects; the forms built by Form offer exactly these.
    TKeysVector m_keys;
    // The token's own directory, reused for the schema files the tests write.
    QString m_scratch;

    // An empty schema selects the shipped Schema.xml, and the language picks the resource file:
    // "bg" gives SchemaResources.bg.xml. The host is both the form's parent and the sink whose
    // errors list the tests compare.
    std::unique_ptr<CertRequestDialog> Form(TestHost& host, const QString& language = QStringLiteral("en"),
                                            const QString& schema = QString())
    {
        return std::unique_ptr<CertRequestDialog>(
            new CertRequestDialog(schema.isEmpty() ? ShippedFolder() + QStringLiteral("/Schema.xml") : schema,
                                  ShippedFolder() + QStringLiteral("/SchemaResources.%1.xml").arg(language), m_keys,
                                  *m_token, host, host.HostWidget()));
    }

private slots:
    // init keeps every pair whose ID is not 16 bytes long and then expects two enrolment keys, so
    // these two imported pairs must survive that sweep.
    void initTestCase()
    {
        m_hsm.reset(new SoftHsmToken("enrol_dialog", "Dialog"));
        m_scratch = QString::fromStdString(m_hsm->Dir());
        ImportKey(*m_hsm, "rsa", "rsa:1024", "0A01", "Existing RSA");
        ImportKey(*m_hsm, "dsa", "dsa:1024", "0B01", "Existing DSA");
    }

    void init()
    {
        // Clears any fault an earlier test injected (generateKeyPair, signInit), so a failure set
        // in one test cannot leak into the next.
        CurrentFaults() = Faults();
        m_token = &m_hsm->Open(true);
        // Pairs an earlier test generated go, so every test sees the two imported ones.
        for (unsigned long i = 0; i < m_token->GetAsymmetricKeyCount(); ++i) {
            // Generated pairs are recognised only by their 16-byte CKA_ID; the imported pairs and
            // the 1-byte pair of failureInsideOk are not removed here.
            CPKCS11AsymmetricKey* key = m_token->GetAsymmetricKey(i);
            if (key->GetIDBytes().size() == 16)
                QVERIFY(key->Destroy());
        }
        // Reads the objects again after the removals, so the keys collected next reflect only what
        // is left on the token.
        m_token->ReadObjects();
        m_keys = CollectEnrolmentKeys(*m_token, KeysForRequest, nullptr);
        // Exactly the two imported pairs must be offered; anything more means a generated pair
        // escaped removal.
        QCOMPARE(int(m_keys.size()), 2);
    }

    // Closed after every test so that the next init opens the token afresh.
    void cleanup() { m_hsm->Close(); }
    void cleanupTestCase() { m_hsm.reset(); }

    // Captions, key sizes, fields and key lists come from the policy files.
    void formFollowsThePolicyFiles()
    {
        TestHost host;
        // Values are captured into locals inside the handler and compared only after exec. A
        // QCOMPARE inside the lambda would return from the lambda alone and leave the modal form
        // open.
        auto form = Form(host);
        fixture::ModalDriver driver;
        QStringList policies, sizes, captions, rsaKeys, dsaKeys, countries;
        bool generateShown = false, selectShown = false;
        QString country;
        // The driver runs this handler once a CertRequestDialog is shown inside exec below. The
        // last line of the handler presses Cancel, which ends exec.
        driver.Expect(
            [&](QWidget* w) {
                policies = Items(Combo(w, "comboCertType"));
                generateShown = w->findChild<QWidget*>("gbGenerateKey")->isVisible();
                sizes = Items(Combo(w, "cbKeyLength"));
                for (QOIDInput* f : Fields(w))
                    captions << f->findChild<QLabel*>()->text();
                // The country list is read before any policy change, so the default BG is that of
                // the first policy shown.
                QComboBox* list = Field(w, "2.5.4.6")->List();
                country = list->currentData().toString();
                // Only the first three entries are compared, so a longer country list in the
                // resource file does not break the test.
                countries = Items(list).mid(0, 3);
                // Switching to an existing-key policy must swap the generation box for the key
                // selection box; both visibilities are read at once, before the next switch.
                ChoosePolicy(w, kExistingRsa);
                selectShown = w->findChild<QWidget*>("gbSelectKey")->isVisible() &&
                              !w->findChild<QWidget*>("gbGenerateKey")->isVisible();
                rsaKeys = Items(Combo(w, "comboKeyPair"));
                ChoosePolicy(w, kExistingDsa);
                dsaKeys = Items(Combo(w, "comboKeyPair"));
                fixture::ModalDriver::Click(w, "btnCancel");
            },
            "CertRequestDialog");
        // Rejected, because the handler ended with Cancel.
        QCOMPARE(form->exec(), int(QDialog::Rejected));
        // Finished is true only when every expected handler has run; the joined failures explain a
        // false.
        QVERIFY2(driver.Finished(), qPrintable(driver.Failures().join("; ")));

        QCOMPARE(policies,
                 (QStringList{"Personal certificate, new RSA key pair", "Personal certificate, existing RSA key pair",
                              "Personal certificate, existing DSA key pair"}));
        QVERIFY(generateShown);
        // The key sizes go from 2048 to 4096 in steps of 512: five entries, the first of which is
        // the default.
        QCOMPARE(sizes, (QStringList{"2048", "2560", "3072", "3584", "4096"}));
        QCOMPARE(captions, (QStringList{"Country", "Organisation", "Name", "E-mail address"}));
        QCOMPARE(country, QStringLiteral("BG"));
        QCOMPARE(countries, (QStringList{"Bulgaria", "Austria", "Belgium"}));
        QVERIFY(selectShown);
        QCOMPARE(rsaKeys, QStringList{"Existing RSA"});
        QCOMPARE(dsaKeys, QStringList{"Existing DSA"});
        // Cancel must leave no generated pair and an empty request.
        QVERIFY(!form->IsNewKeyGenerated());
        QCOMPARE(form->GetRequest().size(), size_t(0));
        QVERIFY(host.errors.isEmpty());
    }

    // Too short, a character the type cannot hold, too long: each its message, and
    // the form stays open until the fields are right.
    void lengthAndTypeMessages()
    {
        TestHost host;
        auto form = Form(host);
        fixture::ModalDriver driver;
        QStringList warnings;
        driver.Expect(
            [&](QWidget* w) {
                // An existing-key policy is chosen so that no key is generated while the fields
                // are checked.
                ChoosePolicy(w, kExistingRsa);
                // With the name empty, this OK raises the first box, which the first Note answers.
                QTest::mouseClick(Button(w, "btnOK"), Qt::LeftButton); // the name is empty
                Type(Field(w, "2.5.4.3"), QStringLiteral("Ivan"));
                // The Cyrillic letters in the address raise the second box; the name now passes,
                // so this is the only complaint.
                Type(Field(w, "1.2.840.113549.1.9.1"), QString::fromUtf8("иван@example.org"));
                QTest::mouseClick(Button(w, "btnOK"), Qt::LeftButton);
                // 65 characters is more than the field accepts, which raises the third box without
                // pressing OK.
                Field(w, "2.5.4.3")->CheckText(QString(65, QLatin1Char('x')));
                QTest::mouseClick(Button(w, "btnCancel"), Qt::LeftButton);
            },
            "CertRequestDialog");
        // Three handlers in a row: the boxes must come in this order, one for each step of the
        // form's handler.
        driver.Expect(Note(warnings), "QMessageBox");
        driver.Expect(Note(warnings), "QMessageBox");
        driver.Expect(Note(warnings), "QMessageBox");
        QCOMPARE(form->exec(), int(QDialog::Rejected));
        QVERIFY2(driver.Finished(), qPrintable(driver.Failures().join("; ")));
        QCOMPARE(warnings, (QStringList{"The text is too short.",
                                        "The e-mail address may hold only Latin letters, digits and the usual signs "
                                        "of an address.",
                                        "The text is too long."}));
        // The form never accepted, so no request was built.
        QCOMPARE(form->GetRequest().size(), size_t(0));
    }

    // Two fields that both fail: each move of the user checks the field left once;
    // the focus that comes back when a warning closes, and the warning itself, check
    // nothing, so the two fields never hand the check back and forth.
    void boundedWarningsWithTwoFailingFields()
    {
        // Both fields accept only PrintableString, so the Cyrillic text typed below fails each of
        // them.
        const QString schema = Write(
            m_scratch, "TwoFields.xml",
            "<schema><policy id=\"" + std::string(kExistingRsa) +
                "\"><key-generation><key-type>RSA</key-type>"
                "<key-generation>existing</key-generation></key-generation><name><ava-block>"
                "<attribute-value-assertion oid=\"2.5.4.3\"><type>PrintableString</type></attribute-value-assertion>"
                "<attribute-value-assertion oid=\"2.5.4.10\"><type>PrintableString</type></attribute-value-assertion>"
                "</ava-block></name></policy></schema>");
        TestHost host;
        auto form = Form(host, QStringLiteral("en"), schema);
        QStringList warnings;
        // -1 marks that the timer never fired; the later comparison with 3 proves that it ran and
        // when.
        int afterwards = -1;
        // Set only when a fourth warning was open at the moment the timer fired.
        bool extra = false;
        // The user goes from one box to the other. The offscreen platform has no window
        // manager to activate the form again when a warning closes, so the test does,
        // and puts the focus into the box the move starts from; neither is a move of
        // the user, and neither checks anything. The check itself runs from the event
        // loop once the move is done, and its warning is the driver's next modal.
        auto move = [](QWidget* w, const char* from, const char* to) {
            // The first setFocus (OtherFocusReason) is not a user move and checks nothing; only
            // the second, with MouseFocusReason, counts as the user leaving the from box, and that
            // box alone is checked.
            QApplication::setActiveWindow(w);
            Field(w, from)->TextBox()->setFocus(Qt::OtherFocusReason);
            Field(w, to)->TextBox()->setFocus(Qt::MouseFocusReason);
        };
        fixture::ModalDriver driver;
        driver.Expect(
            [&](QWidget* w) {
                QApplication::setActiveWindow(w);
                // Focus is put into the name box as a user move before typing, so that leaving it
                // later counts as a move.
                Field(w, "2.5.4.3")->TextBox()->setFocus(Qt::MouseFocusReason);
                Keys(Field(w, "2.5.4.3")->TextBox(), QString::fromUtf8("Жан"));
                move(w, "2.5.4.3", "2.5.4.10"); // warning 1: the name
            },
            "CertRequestDialog");
        driver.Expect(Note(warnings), "QMessageBox");
        // The name is still wrong, so a second move from it raises a second warning: one warning
        // per move, not one per field.
        driver.Expect([&](QWidget* w) { move(w, "2.5.4.3", "2.5.4.10"); }, "CertRequestDialog"); // warning 2
        // The second warning is answered with its Cancel button instead of OK; the later warnings
        // must come just the same.
        driver.Expect(Note(warnings, "Cancel"), "QMessageBox");
        driver.Expect(
            [&](QWidget* w) {
                // The name is still wrong here, but this move leaves the organisation box, so only
                // the organisation is checked: warning 3 names the organisation.
                Keys(Field(w, "2.5.4.10")->TextBox(), QString::fromUtf8("Жоро"));
                move(w, "2.5.4.10", "2.5.4.3"); // warning 3: the organisation
            },
            "CertRequestDialog");
        driver.Expect(Note(warnings), "QMessageBox");
        driver.Expect(
            [&](QWidget* w) {
                QLineEdit* name = Field(w, "2.5.4.3")->TextBox();
                // The whole text is selected first, so the typed Latin text replaces the Cyrillic
                // name instead of adding to it.
                name->selectAll();
                Keys(name, QStringLiteral("Jan"));
                // The organisation is still wrong, but entering its box checks nothing; only the
                // name that is left is checked, and it now passes.
                move(w, "2.5.4.3", "2.5.4.10"); // the name is right now: no warning
                // Runs after the check of that move: inside its warning, if one came.
                QTimer::singleShot(0, w, [&, w] {
                    afterwards = warnings.size();
                    if (QOIDInput::IsWarningOpen()) {
                        extra = true;
                        // A stray warning is closed here so that the form can be cancelled and the
                        // test ends instead of hanging.
                        fixture::ModalDriver::Click(QApplication::activeModalWidget(), "OK");
                    }
                    fixture::ModalDriver::Click(w, "btnCancel");
                });
            },
            "CertRequestDialog");
        QCOMPARE(form->exec(), int(QDialog::Rejected));
        QVERIFY2(driver.Finished(), qPrintable(driver.Failures().join("; ")));
        QVERIFY(!extra);
        // Three warnings: the two for the name and the one for the organisation, none after the
        // last move.
        QCOMPARE(afterwards, 3);
        QCOMPARE(warnings, (QStringList{"The name holds a character that cannot be used.",
                                        "The name holds a character that cannot be used.",
                                        "The organisation name holds a character that cannot be used."}));
    }

    // A generated pair gets 16 random bytes as CKA_ID and their hex text in groups
    // 8-4-4-4-12 as label; the request carries its key and what the fields show.
    void generatedPairAndItsRequest()
    {
        TestHost host;
        // The first policy is kGenerate, so this form generates a new pair on OK.
        auto form = Form(host);
        fixture::ModalDriver driver;
        driver.Expect(
            [&](QWidget* w) {
                Type(Field(w, "2.5.4.3"), QString::fromUtf8("Иван Петров"));
                // A later edit counts at once: the request carries what the box shows.
                Type(Field(w, "2.5.4.10"), QStringLiteral("Old"));
                // The second text must replace the first in the request.
                Type(Field(w, "2.5.4.10"), QString::fromUtf8("R&D <Ново>"));
                // DE is chosen by its data rather than by its caption, in place of the default BG.
                Field(w, "2.5.4.6")->List()->setCurrentIndex(Field(w, "2.5.4.6")->List()->findData("DE"));
                QTest::mouseClick(Button(w, "btnOK"), Qt::LeftButton);
            },
            "CertRequestDialog");
        // Compared with the count after the form: the public and the private key, +2.
        const unsigned long before = m_token->GetAsymmetricKeyCount();
        QCOMPARE(form->exec(), int(QDialog::Accepted));
        QVERIFY2(driver.Finished(), qPrintable(driver.Failures().join("; ")));
        QVERIFY(form->IsNewKeyGenerated());
        QCOMPARE(QString::fromLatin1(form->GetPolicyId()), QLatin1String(kGenerate));

        m_token->ReadObjects();
        QCOMPARE(m_token->GetAsymmetricKeyCount(), before + 2);
        CPKCS11AsymmetricKey* pub = nullptr;
        for (unsigned long i = 0; i < m_token->GetAsymmetricKeyCount(); ++i) {
            CPKCS11AsymmetricKey* k = m_token->GetAsymmetricKey(i);
            // Only the generated pair has a 16-byte ID, because init removed earlier ones; of its
            // two keys the public one is taken.
            if (k->GetIDBytes().size() == 16 && (k->GetKeyFlags() & KEY_CLASS_PUBLIC))
                pub = k;
        }
        QVERIFY(pub);
        const QString id = QString::fromLatin1(pub->GetID());
        const QString label = QString::fromUtf8(pub->GetLabel());
        QVERIFY2(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                     .match(label)
                     .hasMatch(),
                 qPrintable(label));
        // The label without its four dashes must equal the ID's hex text: 32 hex digits for 16
        // bytes, e.g. "0123ABCD-…" with the dashes removed.
        QCOMPARE(QString(label).remove(QLatin1Char('-')), id);
        // No size was chosen, so the first entry of the size list applies.
        QCOMPARE(pub->GetModulusBits(), 2048ul);

        const TByteArrayAutoPtr& request = form->GetRequest();
        // Checked twice: by the helper's own verification and by parsing the request with
        // ReadRequest.
        QVERIFY(VerifyCertificationRequest(request.get(), request.size()));
        const RequestView view = ReadRequest(request.get(), request.size());
        QVERIFY(view.verified);
        // Compared as hex so that a mismatch prints readably; the key in the request must be the
        // one now on the token.
        QCOMPARE(fixture::ToHex(view.publicKeyInfo), fixture::ToHex(m_hsm->PublicKeyInfoFromToken(*pub)));
        QCOMPARE(int(view.subject.size()), 3); // the e-mail address was left empty
        // The entries come in the order country, organisation, name, whatever order the fields
        // were filled in.
        QCOMPARE(view.subject[0].oid, std::string("2.5.4.6"));
        QCOMPARE(view.subject[0].content, Utf8("DE"));
        QCOMPARE(view.subject[1].content, Utf8("R&D <Ново>"));
        QCOMPARE(view.subject[1].tag, 12);
        QCOMPARE(view.subject[2].content, Utf8("Иван Петров"));
        QVERIFY(host.errors.isEmpty());
    }

    // The policy the user chose stays when the form is shown again (minimised and
    // restored); each policy keeps its fields and key length.
    void policyStaysAsChosen()
    {
        TestHost host;
        auto form = Form(host);
        fixture::ModalDriver driver;
        QString afterShow, keptName, keptLength;
        driver.Expect(
            [&](QWidget* w) {
                // Index 2 of 2048, 2560, 3072, … is 3072, set while kGenerate is still the current
                // policy.
                Combo(w, "cbKeyLength")->setCurrentIndex(2);
                ChoosePolicy(w, kExistingRsa);
                Type(Field(w, "2.5.4.3"), QStringLiteral("Kept"));
                // A show event is also sent directly, so the form's handling of being shown runs
                // whatever the platform does with the minimise and restore.
                w->showMinimized();
                w->showNormal();
                QShowEvent show;
                QApplication::sendEvent(w, &show);
                // Read before the next switch: it must still be the existing-RSA policy chosen
                // before the form was shown again.
                afterShow = Combo(w, "comboCertType")->currentData().toString();
                ChoosePolicy(w, kGenerate);
                // Back on kGenerate, the length chosen for it must still be 3072.
                keptLength = Combo(w, "cbKeyLength")->currentText();
                ChoosePolicy(w, kExistingRsa);
                // Back on existing RSA, the name typed under it must still be there.
                keptName = Field(w, "2.5.4.3")->TextBox()->text();
                fixture::ModalDriver::Click(w, "btnCancel");
            },
            "CertRequestDialog");
        form->exec();
        QVERIFY2(driver.Finished(), qPrintable(driver.Failures().join("; ")));
        QCOMPARE(afterShow, QLatin1String(kExistingRsa));
        QCOMPARE(keptLength, QStringLiteral("3072"));
        QCOMPARE(keptName, QStringLiteral("Kept"));
    }

    // A list shows an entry: that entry is what the request carries, also without a
    // default and without the user touching the list.
    void theEntryAListShowsIsChosen()
    {
        // The only field is a country list with no default entry.
        const QString schema =
            Write(m_scratch, "NoDefault.xml",
                  "<schema><policy id=\"" + std::string(kExistingRsa) +
                      "\"><key-generation><key-type>RSA</key-type>"
                      "<key-generation>existing</key-generation></key-generation><name><ava-block>"
                      "<attribute-value-assertion oid=\"2.5.4.6\"><enumeration source=\"countries\"/>"
                      "<type>PrintableString</type></attribute-value-assertion></ava-block></name></policy></schema>");
        TestHost host;
        auto form = Form(host, QStringLiteral("en"), schema);
        fixture::ModalDriver driver;
        // OK is pressed at once, without touching the list.
        driver.Expect([&](QWidget* w) { QTest::mouseClick(Button(w, "btnOK"), Qt::LeftButton); }, "CertRequestDialog");
        QCOMPARE(form->exec(), int(QDialog::Accepted));
        QVERIFY2(driver.Finished(), qPrintable(driver.Failures().join("; ")));
        const RequestView view = ReadRequest(form->GetRequest().get(), form->GetRequest().size());
        QCOMPARE(int(view.subject.size()), 1);
        // Nothing was chosen, yet the entry shown, the first of the list, is what is sent.
        QCOMPARE(view.subject[0].content, Utf8("BG")); // the first entry of the list
        QVERIFY(!form->IsNewKeyGenerated());
    }

    // Enter presses the focused button: on Cancel it cancels the form and never presses OK;
    // once the focus has gone on from Cancel, Enter presses OK again.
    void enterPressesTheFocusedButton_data()
    {
        QTest::addColumn<QString>("focus");   // the widget Enter is pressed on
        QTest::addColumn<bool>("passCancel"); // the focus was on Cancel before
        QTest::addColumn<QString>("pressed");
        QTest::newRow("Cancel") << "btnCancel" << false << "btnCancel";
        QTest::newRow("OK") << "btnOK" << false << "btnOK";
        // Focus goes on from Cancel to the policy list; Enter there must press OK, the default
        // again.
        QTest::newRow("a field, Cancel passed before") << "comboCertType" << true << "btnOK";
    }

    void enterPressesTheFocusedButton()
    {
        QFETCH(QString, focus);
        QFETCH(bool, passCancel);
        QFETCH(QString, pressed);
        TestHost host;
        auto form = Form(host);
        // The policy is set on the form before exec, so the handler can start with focus at once.
        ChoosePolicy(form.get(), kExistingRsa);
        QStringList clicked;
        // Records each press by the button's name, so the joined list shows both which button was
        // pressed and that only one was: "btnOK", not "btnCancel, btnOK".
        for (const char* name : {"btnCancel", "btnOK"})
            connect(Button(form.get(), name), &QPushButton::clicked, [&clicked, name] { clicked << name; });
        QStringList notes;
        fixture::ModalDriver driver;
        driver.Expect(
            [&](QWidget* w) {
                // Tab focus on Cancel first, to show that Cancel keeps no hold on Enter once the
                // focus has gone on.
                if (passCancel)
                    Button(w, "btnCancel")->setFocus(Qt::TabFocusReason);
                QWidget* target = w->findChild<QWidget*>(focus);
                target->setFocus(Qt::TabFocusReason);
                QTest::keyClick(target, Qt::Key_Return);
                // What OK finds missing is said in a box; the form stays open after it.
                if (w->isVisible())
                    QTimer::singleShot(0, w, [w] { static_cast<QDialog*>(w)->reject(); });
            },
            "CertRequestDialog");
        // The box OK raises is not expected by this test; the driver is told to reject such
        // unexpected modals instead of leaving them open.
        driver.RejectUnexpected();
        form->exec();
        QVERIFY2(driver.Finished(), qPrintable(driver.Failures().join("; ")));
        QCOMPARE(clicked.join(", "), pressed);
    }

    // The subject a policy's fields make: a policy without fields sends an empty name, a
    // field without a string type (or of no known type) is asked for but left out.
    void subjectOfFieldsWithoutTypes_data()
    {
        QTest::addColumn<QString>("name");  // the policy's name element
        QTest::addColumn<QString>("typed"); // what is typed into every text field
        QTest::addColumn<QStringList>("subject");
        QTest::newRow("no fields") << QString() << QString() << QStringList();
        QTest::newRow("no name element at all") << QStringLiteral("-") << QString() << QStringList();
        QTest::newRow("field without type")
            << "<ava-block><attribute-value-assertion oid=\"2.5.4.3\"/></ava-block>" << "Nobody" << QStringList();
        QTest::newRow("typed and untyped")
            << "<ava-block><attribute-value-assertion oid=\"2.5.4.10\"><type>teletexstring</type>"
               "</attribute-value-assertion></ava-block><ava-block><attribute-value-assertion oid=\"2.5.4.3\">"
               "<type>UTF8String</type></attribute-value-assertion></ava-block>"
            << "Dora" << QStringList{"Dora"};
    }

    void subjectOfFieldsWithoutTypes()
    {
        QFETCH(QString, name);
        QFETCH(QString, typed);
        QFETCH(QStringList, subject);
        // "-" stands for a policy without a name element, while an empty string gives an empty
        // name element: two rows that must both send an empty subject.
        const QString nameElement = name == QLatin1String("-") ? QString() : "<name>" + name + "</name>";
        const QString schema = Write(m_scratch, "Untyped.xml",
                                     "<schema><policy id=\"" + std::string(kExistingRsa) +
                                         "\"><key-generation><key-type>RSA</key-type><key-generation>existing"
                                         "</key-generation></key-generation>" +
                                         nameElement.toStdString() + "</policy></schema>");
        TestHost host;
        auto form = Form(host, QStringLiteral("en"), schema);
        fixture::ModalDriver driver;
        QList<QMessageBox*> boxes;
        driver.Expect(
            [&](QWidget* w) {
                for (QOIDInput* field : w->findChildren<QOIDInput*>())
                    if (field->TextBox())
                        Type(field, typed);
                QTest::mouseClick(Button(w, "btnOK"), Qt::LeftButton);
            },
            "CertRequestDialog");
        QCOMPARE(form->exec(), int(QDialog::Accepted));
        QVERIFY2(driver.Finished(), qPrintable(driver.Failures().join("; ")));
        // Untyped fields are left out of the subject without any reported error.
        QVERIFY2(host.errors.isEmpty(), qPrintable(host.errors.join("; ")));
        const RequestView view = ReadRequest(form->GetRequest().get(), form->GetRequest().size());
        QVERIFY(view.verified);
        QStringList got;
        for (const auto& value : view.subject)
            got << QString::fromUtf8(reinterpret_cast<const char*>(value.content.data()), int(value.content.size()));
        QCOMPARE(got, subject);
    }

    // Policies that cannot be used are reported when chosen and offer no OK: a DSA
    // pair to generate, key sizes out of range, no caption in the resource file. The
    // others stay usable, among them one whose field has a type of no known name.
    void unusablePoliciesAreReported()
    {
        // The policies come in this order: generating a DSA pair, a size range whose minimum is
        // above its maximum, a usable existing-DSA policy, and one with no caption in the resource
        // file.
        const QString schema =
            Write(m_scratch, "Faulty.xml",
                  "<schema>"
                  "<policy id=\"" +
                      std::string(kGenerate) +
                      "\"><key-generation><key-type>DSA</key-type>"
                      "<key-generation>new</key-generation></key-generation></policy>"
                      "<policy id=\"" +
                      std::string(kExistingRsa) +
                      "\"><key-generation><key-size min=\"4096\" max=\"2048\"/>"
                      "</key-generation></policy>"
                      "<policy id=\"" +
                      std::string(kExistingDsa) +
                      "\"><key-generation><key-type>DSA</key-type>"
                      "<key-generation>existing</key-generation></key-generation><name><ava-block>"
                      "<attribute-value-assertion oid=\"2.5.4.3\"><type>Utf8String</type></attribute-value-assertion>"
                      "</ava-block></name></policy><policy id=\"" +
                      std::string(kNoCaption) + "\"/></schema>");
        TestHost host;
        auto form = Form(host, QStringLiteral("en"), schema);
        fixture::ModalDriver driver;
        QList<bool> okEnabled;
        QStringList captions;
        driver.Expect(
            [&](QWidget* w) {
                // The first policy is shown at start; generating a DSA pair leaves OK disabled.
                okEnabled << Button(w, "btnOK")->isEnabled();
                ChoosePolicy(w, kExistingRsa);
                okEnabled << Button(w, "btnOK")->isEnabled();
                ChoosePolicy(w, kExistingDsa);
                okEnabled << Button(w, "btnOK")->isEnabled();
                // The caption of a usable policy comes from the resource file.
                captions << Combo(w, "comboCertType")->currentText();
                ChoosePolicy(w, kNoCaption);
                okEnabled << Button(w, "btnOK")->isEnabled();
                // Without a caption, the list shows the policy id itself.
                captions << Combo(w, "comboCertType")->currentText();
                // OK is disabled, so this click does nothing and the form stays open for the
                // Cancel that follows.
                QTest::mouseClick(Button(w, "btnOK"), Qt::LeftButton);
                fixture::ModalDriver::Click(w, "btnCancel");
            },
            "CertRequestDialog");
        QCOMPARE(form->exec(), int(QDialog::Rejected));
        QVERIFY2(driver.Finished(), qPrintable(driver.Failures().join("; ")));
        // One entry per policy in the order they were shown: only the existing-DSA one is usable.
        QCOMPARE(okEnabled, (QList<bool>{false, false, true, false}));
        QCOMPARE(captions, (QStringList{"Personal certificate, existing DSA key pair", kNoCaption}));
        // One error for each unusable policy, in the order they were shown, the first one at the
        // start included.
        QCOMPARE(host.errors.size(), 3);
        QVERIFY2(host.errors[0].contains("only RSA key pairs can be generated"), qPrintable(host.errors[0]));
        QVERIFY2(host.errors[1].contains("above the largest"), qPrintable(host.errors[1]));
        QVERIFY2(host.errors[2].contains("no caption for the policy " + QLatin1String(kNoCaption)),
                 qPrintable(host.errors[2]));
        QVERIFY(!form->IsNewKeyGenerated());
        m_token->ReadObjects();
        // Four keys: no pair was generated by any of the policies.
        QCOMPARE(int(m_token->GetAsymmetricKeyCount()), 4);
    }

    // A token that cannot generate: the report, the form stays open for another try.
    void failedGenerationKeepsTheFormOpen()
    {
        TestHost host;
        auto form = Form(host);
        fixture::ModalDriver driver;
        bool stillOpen = false;
        driver.Expect(
            [&](QWidget* w) {
                Type(Field(w, "2.5.4.3"), QStringLiteral("Nobody"));
                // The fault is set after typing, just before OK, so that only the key generation
                // fails.
                CurrentFaults().generateKeyPair = true;
                QTest::mouseClick(Button(w, "btnOK"), Qt::LeftButton);
                // Read inside the handler, after OK returned and before Cancel closes the form.
                stillOpen = w->isVisible();
                fixture::ModalDriver::Click(w, "btnCancel");
            },
            "CertRequestDialog");
        QCOMPARE(form->exec(), int(QDialog::Rejected));
        QVERIFY2(driver.Finished(), qPrintable(driver.Failures().join("; ")));
        QVERIFY(stillOpen);
        // Exactly one error, and no box for the driver.
        QCOMPARE(host.errors, QStringList{"Unable to generate key-pair."});
        QVERIFY(!form->IsNewKeyGenerated());
    }

    // Signing fails after the pair was generated: the form ends rejected, and says that
    // a pair was generated, so the caller shows it.
    void failedSigningAfterGenerationStillReportsTheNewPair()
    {
        TestHost host;
        auto form = Form(host);
        fixture::ModalDriver driver;
        // Any modal other than the form counts as unexpected and is checked below: the failure
        // must reach the host, not a box.
        driver.RejectUnexpected();
        driver.Expect(
            [&](QWidget* w) {
                Type(Field(w, "2.5.4.3"), QStringLiteral("Nobody"));
                CurrentFaults().signInit = true;
                QTest::mouseClick(Button(w, "btnOK"), Qt::LeftButton);
            },
            "CertRequestDialog");
        // Rejected, yet IsNewKeyGenerated must be true, because the pair made before signing stays
        // on the token.
        QCOMPARE(form->exec(), int(QDialog::Rejected));
        QVERIFY2(driver.Finished() && driver.Unexpected().isEmpty(),
                 qPrintable((driver.Failures() + driver.Unexpected()).join("; ")));
        QCOMPARE(host.errors, QStringList{"Unable to generate certificate request."});
        QVERIFY(form->IsNewKeyGenerated());
        QCOMPARE(form->GetRequest().size(), size_t(0));
    }

    // What the token or the encoder throws while OK runs is reported, never left to
    // Qt's event loop: here a listed private key without its public key.
    void failureInsideOkIsReported()
    {
        CPKCS11AsymmetricKey* pub = nullptr;
        CPKCS11AsymmetricKey* priv = nullptr;
        unsigned char id[] = {0x77};
        // A 1-byte ID keeps this pair out of init's sweep of 16-byte IDs. The unique_ptrs below
        // own both key objects for the rest of the test.
        QVERIFY(m_token->GenerateRSAKeyPair(1024, false, id, 1, "Alone", &pub, &priv));
        std::unique_ptr<CPKCS11AsymmetricKey> ownPub(pub), ownPriv(priv);
        // Only the private key is offered, which makes the form fail while building the request.
        TKeysVector alone{priv};
        TestHost host;
        CertRequestDialog form(ShippedFolder() + QStringLiteral("/Schema.xml"),
                               ShippedFolder() + QStringLiteral("/SchemaResources.en.xml"), alone, *m_token, host,
                               host.HostWidget());
        fixture::ModalDriver driver;
        driver.RejectUnexpected();
        driver.Expect(
            [&](QWidget* w) {
                ChoosePolicy(w, kExistingRsa);
                Type(Field(w, "2.5.4.3"), QStringLiteral("Alone"));
                QTest::mouseClick(Button(w, "btnOK"), Qt::LeftButton);
            },
            "CertRequestDialog");
        QCOMPARE(form.exec(), int(QDialog::Rejected));
        QVERIFY2(driver.Finished() && driver.Unexpected().isEmpty(),
                 qPrintable((driver.Failures() + driver.Unexpected()).join("; ")));
        // The general message first, then the reason, on a second line.
        QCOMPARE(host.errors, QStringList{"Unable to generate certificate request.\n"
                                          "The public key of the key pair is not on the token."});
    }

    // A policy that takes an existing key the token lacks.
    void noKeyForThePolicy()
    {
        TestHost host;
        // No keys at all, so the existing-key policy has nothing to offer.
        TKeysVector none;
        CertRequestDialog form(ShippedFolder() + QStringLiteral("/Schema.xml"),
                               ShippedFolder() + QStringLiteral("/SchemaResources.en.xml"), none, *m_token, host,
                               host.HostWidget());
        fixture::ModalDriver driver;
        QStringList boxes;
        bool okEnabled = true;
        driver.Expect(
            [&](QWidget* w) {
                // The box appears while ChoosePolicy runs inside this handler, which the outer
                // driver is still busy with. A second driver, set up before the choice and waited
                // for after it, answers the box.
                fixture::ModalDriver* nested = new fixture::ModalDriver(10000, w);
                nested->Expect(Note(boxes), "QMessageBox");
                ChoosePolicy(w, kExistingRsa);
                nested->WaitFinished();
                okEnabled = Button(w, "btnOK")->isEnabled();
                fixture::ModalDriver::Click(w, "btnCancel");
            },
            "CertRequestDialog");
        form.exec();
        QVERIFY2(driver.Finished(), qPrintable(driver.Failures().join("; ")));
        QCOMPARE(boxes, QStringList{"The active card does not contain proper keys."});
        QVERIFY(!okEnabled);
    }

    // A card whose only key pair is an EC pair: the box says why it is not offered.
    void ecKeyPairIsNotOfferedAndSaysWhy()
    {
        // A 16-byte CKA_ID: the next test's init removes the pair again.
        CK_FUNCTION_LIST_PTR fl = m_token->GetFunctionList();
        const CK_SESSION_HANDLE s = m_token->GetSession();
        // All 16 bytes: the first is 0xEC and the other 15 are zero, so the next init recognises
        // and removes the pair.
        unsigned char id[16] = {0xEC};
        const unsigned char p256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE pub[] = {{CKA_EC_PARAMS, (void*)p256, sizeof p256}, {CKA_TOKEN, &yes, sizeof yes},
                              {CKA_VERIFY, &yes, sizeof yes}, {CKA_ID, id, sizeof id}};
        CK_ATTRIBUTE priv[] = {{CKA_TOKEN, &yes, sizeof yes}, {CKA_PRIVATE, &yes, sizeof yes},
                               {CKA_SIGN, &yes, sizeof yes}, {CKA_ID, id, sizeof id}};
        CK_MECHANISM mechanism = {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
        CK_OBJECT_HANDLE hPub = 0, hPriv = 0;
        // Generated straight through the module's function list with four attributes on each side,
        // as the token's own generation is used for RSA elsewhere.
        QCOMPARE(fl->C_GenerateKeyPair(s, &mechanism, pub, 4, priv, 4, &hPub, &hPriv), CKR_OK);
        QVERIFY(m_token->ReadObjects());
        TKeysVector ec;
        // The collection still lists the EC pair; exactly one must be found, and the form is
        // handed only that one.
        for (CPKCS11AsymmetricKey* key : CollectEnrolmentKeys(*m_token, KeysForRequest, nullptr))
            if (key->GetKeyFlags() & KEY_TYPE_EC)
                ec.push_back(key);
        QCOMPARE(int(ec.size()), 1);

        TestHost host;
        CertRequestDialog form(ShippedFolder() + QStringLiteral("/Schema.xml"),
                               ShippedFolder() + QStringLiteral("/SchemaResources.en.xml"), ec, *m_token, host,
                               host.HostWidget());
        fixture::ModalDriver driver;
        QStringList boxes;
        driver.Expect(
            [&](QWidget* w) {
                fixture::ModalDriver* nested = new fixture::ModalDriver(10000, w);
                nested->Expect(Note(boxes), "QMessageBox");
                ChoosePolicy(w, kExistingRsa);
                nested->WaitFinished();
                fixture::ModalDriver::Click(w, "btnCancel");
            },
            "CertRequestDialog");
        form.exec();
        QVERIFY2(driver.Finished(), qPrintable(driver.Failures().join("; ")));
        // The first line is the same as with no keys; the second says why the EC pair was left
        // out.
        QCOMPARE(boxes, QStringList{"The active card does not contain proper keys.\nIts key pairs of other types, "
                                    "such as EC key pairs, are not supported for a request: only RSA and DSA keys "
                                    "are."});
        QVERIFY(host.errors.isEmpty());
    }

    // Every shipped policy, in both languages, to a request that verifies and whose
    // subject is what was entered.
    void everyShippedPolicyMakesAVerifiedRequest_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("policy");
        // Two languages times three policies: six rows, each named by its language and policy id.
        for (const char* language : {"en", "bg"})
            for (const char* policy : {kGenerate, kExistingRsa, kExistingDsa})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(language, policy))) << language << policy;
    }

    void everyShippedPolicyMakesAVerifiedRequest()
    {
        QFETCH(QString, language);
        QFETCH(QString, policy);
        TestHost host;
        auto form = Form(host, language);
        fixture::ModalDriver driver;
        driver.Expect(
            [&](QWidget* w) {
                ChoosePolicy(w, qPrintable(policy));
                // The same Cyrillic texts are typed in both languages, so the form must accept
                // them under each policy.
                Type(Field(w, "2.5.4.10"), QString::fromUtf8("Тесали ООД"));
                Type(Field(w, "2.5.4.3"), QString::fromUtf8("Мария Иванова"));
                Type(Field(w, "1.2.840.113549.1.9.1"), QStringLiteral("maria@example.org"));
                QTest::mouseClick(Button(w, "btnOK"), Qt::LeftButton);
            },
            "CertRequestDialog");
        QCOMPARE(form->exec(), int(QDialog::Accepted));
        QVERIFY2(driver.Finished(), qPrintable(driver.Failures().join("; ")));
        QVERIFY2(host.errors.isEmpty(), qPrintable(host.errors.join("; ")));
        QCOMPARE(QString::fromLatin1(form->GetPolicyId()), policy);
        const TByteArrayAutoPtr& request = form->GetRequest();
        std::string output;
        // OpenSSL checks the request independently, in the token's directory; its output is shown
        // on failure.
        QVERIFY2(OpenSslVerifies(m_hsm->Dir(), Bytes(request.get(), request.get() + request.size()), &output),
                 output.c_str());
        const RequestView view = ReadRequest(request.get(), request.size());
        QCOMPARE(int(view.subject.size()), 4);
        // Each row holds the oid, the content and the tag as text; the country is the default BG,
        // as no list entry is chosen.
        const char* expected[][3] = {{"2.5.4.6", "BG", "19"},
                                     {"2.5.4.10", "Тесали ООД", "12"},
                                     {"2.5.4.3", "Мария Иванова", "12"},
                                     {"1.2.840.113549.1.9.1", "maria@example.org", "22"}};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(view.subject[size_t(i)].oid, std::string(expected[i][0]));
            QCOMPARE(view.subject[size_t(i)].content, Utf8(expected[i][1]));
            QCOMPARE(view.subject[size_t(i)].tag, std::atoi(expected[i][2]));
            // Each entry must be in its own RDN, numbered from 0 in the order of the rows.
            QCOMPARE(view.subject[size_t(i)].rdn, i);
        }
        // Only kGenerate creates a new pair.
        QCOMPARE(form->IsNewKeyGenerated(), policy == QLatin1String(kGenerate));
    }
};

QTEST_MAIN(DialogTest)
#include "test_dialog.moc"
