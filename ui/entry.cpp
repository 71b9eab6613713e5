#include "entry.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QWidget>

namespace zelvane::ui {

namespace {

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
    if (isset("DISPLAY") || isset("WAYLAND_DISPLAY") || isset("QT_QPA_PLATFORM"))
        return {};
    return "zelvane: no display (DISPLAY and WAYLAND_DISPLAY are not set), so the window cannot open; "
           "the command-line tools need none: ./run decode, ./run live, ./run demo";
}

void describeapplication()
{
    QApplication::setApplicationName(QStringLiteral("Zelvane"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0.0"));
    // Lets the desktop match the window to zelvane.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("zelvane"));
}

int runwindow(const windowfactory& makewindow)
{
    try {
        const std::unique_ptr<QWidget> window = makewindow();
        QApplication::setWindowIcon(window->windowIcon());
        window->show();
        return QApplication::exec();
    } catch (const std::exception& failure) {
        showerror(QString::fromUtf8(failure.what()));
    } catch (...) {
        showerror(QString());
    }
    return 1;
}

int runapplication(int argc, char** argv, const windowfactory& makewindow)
{
    if (const std::string why = nodisplaymessage(); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 2;
    }
    QApplication application(argc, argv);
    describeapplication();
    return runwindow(makewindow);
}

}  // namespace zelvane::ui
