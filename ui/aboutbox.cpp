/*
 * Builds and shows the About box, and works out where an installed README lies. showabout starts
 * from the running program's directory, asks installedreadme for the path, and names that file
 * only if it exists; otherwise the text points to the source tree. The box is returned already
 * visible, without waiting for an answer.
 */
#include "aboutbox.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include "version/version.h"

namespace zelvane::ui {

namespace {

// A string_view need not end in a null character, so the length is passed along.
QString fromview(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QString installedreadme(const QString& programdir)
{
    // cleanPath resolves any ".." in the text alone, without touching the disk, so the result need
    // not exist.
    return QDir::cleanPath(programdir + QStringLiteral("/" ZELVANE_README_FROM_BINDIR));
}

QMessageBox* showabout(QWidget* parent)
{
    const QString readme = installedreadme(QApplication::applicationDirPath());
    const QString manual = QFileInfo::exists(readme)
                               ? QStringLiteral("The manual: %1").arg(readme.toHtmlEscaped())
                               : QStringLiteral("The manual is README.md in Zelvane's source tree (this copy "
                                                "runs from its build tree, not installed).");
    const QString text =
        QStringLiteral("<h3>Zelvane %1</h3>"
                       "<p>Decodes CD-4 quadraphonic records in real time.</p>"
                       "<p>Licence: %2, the GNU General Public License, version 3 or later. "
                       "Zelvane is free software: you may redistribute and change it under its terms. "
                       "There is no warranty.</p>"
                       "<p>%3</p>"
                       "<p>Built with Qt %4.</p>")
            .arg(fromview(version), fromview(licence), manual, QStringLiteral(QT_VERSION_STR));

    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("About Zelvane"), text, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("aboutbox"));
    box->setTextFormat(Qt::RichText);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);  // the path can be copied
    box->setIconPixmap(QPixmap(QStringLiteral(":/icons/zelvane.png")).scaled(64, 64, Qt::KeepAspectRatio,
                                                                            Qt::SmoothTransformation));
    // Closing deletes the box, so a caller must not keep the returned pointer beyond that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    return box;
}

}  // namespace zelvane::ui
