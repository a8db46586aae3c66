#include "prompts.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

namespace quorvel {

namespace {
// The program's texts break their lines with a carriage return, as the family's other tools do; a Qt label
// breaks at line feeds only.
QString displayed(QString text) {
    return text.replace(u'\r', u'\n');
}
} // namespace

void WidgetPrompts::information(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), displayed(text),
                    QMessageBox::Ok, parent);
    // Messages carry names and addresses from the list and the server: never markup, whatever they hold.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

Prompts::Answer WidgetPrompts::confirm(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), displayed(text), QMessageBox::NoButton,
                    parent);
    QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(yes);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == yes)
        return Answer::Yes;
    if (box.clickedButton() == no)
        return Answer::No;
    return Answer::Cancel;
}

QString WidgetPrompts::saveFileName(QWidget* parent, const QString& suggestedName) {
    QFileDialog dialog(parent, QStringLiteral("Saving downloaded file to disk..."));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile); // the folder must exist; the file may not
    dialog.setNameFilter(QStringLiteral("executable files (*.exe)"));
    dialog.setDefaultSuffix(QStringLiteral("EXE"));
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    // Not the working folder, which for a program started from a menu is the home folder.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QDir().mkpath(downloads))
        dialog.setDirectory(downloads);
    dialog.selectFile(suggestedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

} // namespace quorvel
