/*
 * Takes the program from its arguments to its exit status: it answers help and version requests,
 * refuses to start without a display, and otherwise creates the Qt application and runs the window
 * that the caller's factory makes. The order in runapplication() matters, since the first two
 * steps have to work where Qt could not start.
 */
#include "entry.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QWidget>

#include "version/version.h"

namespace zelvane::ui {

namespace {

// A variable that is set but empty counts as not set.
bool isset(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

void showerror(const QString& message)
{
    QMessageBox::critical(nullptr, QApplication::applicationName(), message);
}

}  // namespace

std::string nodisplaymessage()
{
    // Any one of the three is enough: QT_QPA_PLATFORM can name a platform that needs no display,
    // such as offscreen.
    if (isset("DISPLAY") || isset("WAYLAND_DISPLAY") || isset("QT_QPA_PLATFORM"))
        return {};
    return "zelvane: no display (DISPLAY and WAYLAND_DISPLAY are not set), so the window cannot open; "
           "the command-line tools need none: ./run decode, ./run live, ./run demo";
}

void describeapplication()
{
    QApplication::setApplicationName(QStringLiteral("Zelvane"));
    QApplication::setApplicationVersion(QString::fromUtf8(version.data(), static_cast<qsizetype>(version.size())));
    // Lets the desktop match the window to zelvane.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("zelvane"));
}

std::string commandlineanswer(int argc, char** argv)
{
    // The first match wins, so "--version --help" prints the version. Other arguments are passed
    // over here and reach QApplication.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--version")
            return versiontext("zelvane") + "\n";
        if (argument == "-h" || argument == "--help")
            return "Usage: zelvane [OPTIONS]\n"
                   "Opens the Zelvane window, which decodes CD-4 quadraphonic records in real time: it captures 2\n"
                   "channels at 96000 Hz, 24-bit, from a sound card or sound server and plays 4 (front-left,\n"
                   "front-right, back-left, back-right). Devices and decoder settings are chosen in the window.\n"
                   "\n"
                   "Options:\n"
                   "  -h, --help         Print this help and exit\n"
                   "  --version          Print the version and licence and exit\n"
                   "  -platform NAME     Qt's display platform: xcb, wayland or offscreen (Qt's other standard\n"
                   "                     options are accepted too)\n"
                   "\n"
                   "Without a display (neither DISPLAY nor WAYLAND_DISPLAY set) it says so and exits with status 2;\n"
                   "the command-line tools zelvane-decode and zelvane-live need none.\n";
    }
    return {};
}

int runwindow(const windowfactory& makewindow)
{
    try {
        // The window belongs to this block and is destroyed on leaving it, while the QApplication
        // in runapplication() still exists.
        const std::unique_ptr<QWidget> window = makewindow();
        QApplication::setWindowIcon(window->windowIcon());
        window->show();
        return QApplication::exec();
    } catch (const std::exception& failure) {
        // An exception from the factory ends up in a message box, which also needs that
        // QApplication.
        showerror(QString::fromUtf8(failure.what()));
    } catch (...) {
        showerror(QString());
    }
    return 1;
}

int runapplication(int argc, char** argv, const windowfactory& makewindow)
{
    // Output is buffered, so a full disk may show only at the flush; either failure gives status
    // 1.
    if (const std::string answer = commandlineanswer(argc, argv); !answer.empty())
        return std::fputs(answer.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
    // Checked before QApplication is constructed, because Qt aborts the process when it cannot
    // open a platform.
    if (const std::string why = nodisplaymessage(); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 2;
    }
    QApplication application(argc, argv);
    describeapplication();
    return runwindow(makewindow);
}

}  // namespace zelvane::ui
