/*
 * Asks for a token PIN and the user type to log in as. After each edit, UpdateState refreshes the
 * warning label and enables OK only while IsInputValid holds. accept checks the PIN again, fixes
 * the user type and copies the PIN into m_pin before closing. A requested SecurityOfficer or
 * NormalUser locks the list; any other value leaves the choice to the user.
 */
#include "LoginDialog.h"
#include "ui_LoginDialog.h"

#include <QEvent>
#include <QPushButton>

LoginDialog::LoginDialog(TUserType eUserType, QWidget* parent)
    : QDialog(parent),
      m_pForm(new Ui::LoginDialog),
      m_eUserType(NormalUser),
      m_eRequested(eUserType),
      m_nMinPINLength(0)
{
    m_pForm->setupUi(this);
    m_pForm->edtPassword->setEchoMode(QLineEdit::Password);
    m_pForm->labelWarning->hide();
    // Typing goes to the PIN at once; Tab follows the form from its top, the user box first.
    m_pForm->edtPassword->setFocus();
    m_pForm->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    if (eUserType == SecurityOfficer || eUserType == NormalUser) {
        // Index 1 is the administrator entry and index 0 the user; accept reads the list with the
        // same mapping.
        m_pForm->cboxUserType->setCurrentIndex(eUserType == SecurityOfficer ? 1 : 0);
        m_pForm->cboxUserType->setEnabled(false);
    }
}

LoginDialog::~LoginDialog()
{
    m_pForm->edtPassword->clear();
    delete m_pForm;
}

void LoginDialog::SetPINLength(int nMinimum, int /*nMaximum*/)
{
    m_nMinPINLength = nMinimum;
}

bool LoginDialog::IsInputValid() const
{
    const QString text = m_pForm->edtPassword->text();
    // QString::size counts UTF-16 code units, so a minimum of 4 with "12" and a surrogate pair
    // (size 4) passes.
    return text.size() >= m_nMinPINLength && tessaly::IsPinTextCarriable(text);
}

void LoginDialog::UpdateState()
{
    tessaly::ShowPinTextWarning(*m_pForm->labelWarning, {m_pForm->edtPassword->text()});
    m_pForm->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(IsInputValid());
}

void LoginDialog::on_edtPassword_textEdited(const QString&)
{
    UpdateState();
}

void LoginDialog::on_buttonBox_rejected()
{
    reject();
}

void LoginDialog::on_buttonBox_accepted()
{
    accept();
}

void LoginDialog::accept()
{
    // The check runs again here because accept can be called without going through the OK button.
    if (!IsInputValid())
        return;
    // A locked choice holds whatever the list shows.
    if (m_eRequested == SecurityOfficer || m_eRequested == NormalUser)
        m_eUserType = m_eRequested;
    else
        m_eUserType = m_pForm->cboxUserType->currentIndex() == 0 ? NormalUser : SecurityOfficer;
    m_pin = tessaly::CPinBytes(m_pForm->edtPassword->text());
    // The PIN text stays in the edit only until it has been copied into m_pin.
    m_pForm->edtPassword->clear();
    QDialog::accept();
}

void LoginDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // The form refills the list, which would show "User" for a locked administrator.
        const int nIndex = m_pForm->cboxUserType->currentIndex();
        m_pForm->retranslateUi(this);
        m_pForm->cboxUserType->setCurrentIndex(nIndex);
        tessaly::RetranslatePinTextWarning(*m_pForm->labelWarning);
    }
}
