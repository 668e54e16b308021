#include "AboutDialog.h"
#include "ui_AboutDialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QMessageBox>
#include <QPalette>
#include <QTextStream>
#include <QUrl>

#include "LicenseDialog.h"

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui::AboutDialog)
{
    ui->setupUi(this);
    ShowVersion();
    m_link = ui->label_4->text();
}

AboutDialog::~AboutDialog()
{
    delete ui;
}

QString AboutDialog::GetVersion(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    const QString key = QStringLiteral("PRODUCTVERSION ");
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        const int at = line.indexOf(key);
        if (at < 0)
            continue;
        const QStringList parts = line.mid(at + key.size()).split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (parts.size() < 4)
            return QString();
        return QStringLiteral("%1.%2.%3.%4").arg(parts[0].trimmed(), parts[1].trimmed(), parts[2].trimmed(),
                                                  parts[3].trimmed());
    }
    return QString();
}

void AboutDialog::ShowVersion()
{
    ui->lblNameAndVersion->setText(ui->lblNameAndVersion->text().arg(GetVersion()));
}

void AboutDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        // retranslateUi brings back the "%1" placeholder.
        ShowVersion();
        m_link = ui->label_4->text();
        ShowLink();
    } else if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) {
        ShowLink();
    }
}

void AboutDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    ShowLink();
}

void AboutDialog::ShowLink()
{
    // The palette's link colour goes with the palette's background. Where the skin gives the
    // label a text colour of its own (for its light body), the link takes that colour instead
    // (it stays underlined): a dark scheme's light link colour was drawn on the light body.
    if (m_link.isEmpty())
        return; // not set up yet
    ui->label_4->ensurePolished();
    const QColor own = ui->label_4->palette().color(QPalette::WindowText);
    QString text = m_link;
    if (own != QApplication::palette(ui->label_4).color(QPalette::WindowText))
        text.replace(QLatin1String("<a "), QStringLiteral("<a style=\"color:%1\" ").arg(own.name()));
    ui->label_4->setText(text);
}

void AboutDialog::on_pushButton_clicked()
{
    LicenseDialog dialog(this);
    dialog.exec();
}

void AboutDialog::on_pushButton_2_clicked()
{
    close();
}

void AboutDialog::on_label_4_linkActivated(const QString& link)
{
    if (QDesktopServices::openUrl(QUrl(link)))
        return;
    QMessageBox::warning(this, windowTitle(),
                         tr("No web browser could be started. The address is:\n%1").arg(link));
}
