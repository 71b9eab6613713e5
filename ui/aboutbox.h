// Help, About Zelvane: the version, the licence, and where the manual (the
// README) is installed.
#pragma once

#include <QString>

class QMessageBox;
class QWidget;

namespace zelvane::ui {

// Where the README is installed for a program in `programdir`: the install
// rules put the programs in <prefix>/bin and the README in
// <prefix>/share/doc/zelvane, whatever the prefix (/usr for the package,
// ~/.local for a cmake --install).
QString installedreadme(const QString& programdir);

// Opens the About box over `parent` and returns it: not modal, deleted when
// closed, object name "aboutbox". It names the README where it is installed
// beside the running program, or, for a program run from its build tree,
// says that the README is in the source tree.
QMessageBox* showabout(QWidget* parent);

}  // namespace zelvane::ui
