// The application entry, cut into pieces that tests can run on their own: the
// no-display check, the application's name and icon, and the protected block
// that makes the main window and runs the event loop.
//
// All of it runs on the main thread, which becomes the window thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace zelvane::ui {

// Makes the main window; may throw.
using windowfactory = std::function<std::unique_ptr<QWidget>()>;

// One line saying that there is no display and naming the command-line tools,
// when neither DISPLAY nor WAYLAND_DISPLAY nor QT_QPA_PLATFORM is set; empty
// otherwise.
std::string nodisplaymessage();

// Names the running QApplication: "Zelvane", the project's version, its icon
// and desktop entry.
void describeapplication();

// What to print on stdout for a --version or -h/--help among the arguments
// (the caller then exits 0); empty when the window should open. Neither needs
// a display. Other arguments are left to Qt (such as -platform offscreen).
std::string commandlineanswer(int argc, char** argv);

// Needs a QApplication. Makes the window, shows it and runs the event loop
// until it closes: returns the loop's result, 0 after a normal close. An
// exception from the factory or the loop shows a critical error box under the
// application's name, with the message of a std::exception and empty for any
// other, and returns 1.
int runwindow(const windowfactory& makewindow);

// The whole entry: --version and --help (exit code 0, or 1 when stdout
// cannot take the answer), the no-display check (message on stderr, exit
// code 2), then QApplication, describeapplication and runwindow.
int runapplication(int argc, char** argv, const windowfactory& makewindow);

}  // namespace zelvane::ui
