// The application entry: its exit codes and the error boxes for exceptions
// that reach it.
#include <memory>
#include <stdexcept>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "audio/sim/simplatform.h"
#include "testplatforms.h"
#include "ui/entry.h"
#include "ui/zelvaneform.h"
#include "version/version.h"

namespace {

// Closes the first message box that appears and remembers what it said.
class boxwatcher : public QObject {
public:
    bool seen = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;

    boxwatcher()
    {
        // The poll runs on a timer because a modal box blocks its caller in a nested event loop,
        // which still delivers timeouts. Without it, a test that raises a box would wait for a
        // click.
        connect(&timer, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                // The cast gives null for other kinds of top-level widget, so a main window is
                // passed over.
                auto* box = qobject_cast<QMessageBox*>(w);
                if (box == nullptr || !box->isVisible())
                    continue;
                seen = true;
                title = box->windowTitle();
                text = box->text();
                icon = box->icon();
                // Polling ends with the first box, so a later one would not overwrite the
                // remembered fields.
                timer.stop();
                box->done(QMessageBox::Ok);
                return;
            }
        });
        timer.start(10);
    }

private:
    QTimer timer;
};

}  // namespace

class entrytest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other slots, so identity() sees the application as this
    // call leaves it.
    void initTestCase() { zelvane::ui::describeapplication(); }

    void identity()
    {
        QCOMPARE(QApplication::applicationName(), QStringLiteral("Zelvane"));
        // The length is passed explicitly, so the comparison does not depend on a terminating
        // zero.
        QCOMPARE(QApplication::applicationVersion(),
                 QString::fromLatin1(zelvane::version.data(), static_cast<qsizetype>(zelvane::version.size())));
    }

    // A normal close ends the loop with exit code 0, and shows no box.
    void normalclose()
    {
        zelvane::audio::sim::simplatform sim;
        boxwatcher watcher;
        TZelvaneform* shown = nullptr;
        // Queued before runwindow(), which returns only after its event loop ends. The lambda
        // captures by reference, so it sees the pointer the factory stores later.
        QTimer::singleShot(50, [&] {
            QVERIFY(shown != nullptr && shown->isVisible());
            shown->close();
        });
        const int code = zelvane::ui::runwindow([&]() -> std::unique_ptr<QWidget> {
            auto window = std::make_unique<TZelvaneform>(zelvane::ui::test::borrow(sim));
            // Only a raw pointer is kept, as ownership leaves with the return value; it is not
            // used once runwindow() has returned.
            shown = window.get();
            return window;
        });
        QCOMPARE(code, 0);
        QVERIFY(!watcher.seen);
        QCOMPARE(Zelvaneform, nullptr);
        QVERIFY(!QApplication::windowIcon().isNull());
    }

    void exceptions_data()
    {
        QTest::addColumn<bool>("standard");
        QTest::addColumn<QString>("message");
        QTest::newRow("std::exception from the window") << true << QStringLiteral("no sound system: try again");
        // The thrown int carries no text, so the expected message is empty.
        QTest::newRow("anything else") << false << QString();
    }

    // The window's constructor fails: an error box under the application's
    // name, with the message of a std::exception or none, then exit code 1.
    void exceptions()
    {
        QFETCH(bool, standard);
        QFETCH(QString, message);
        // Must exist before runwindow() is called, since the box opens inside that call.
        boxwatcher watcher;
        const int code = zelvane::ui::runwindow([&]() -> std::unique_ptr<QWidget> {
            return std::make_unique<TZelvaneform>(std::make_unique<zelvane::ui::test::probeplatform>([&] {
                if (standard)
                    throw std::runtime_error(message.toStdString());
                throw 42;
            }));
        });
        QCOMPARE(code, 1);
        QVERIFY(watcher.seen);
        QCOMPARE(watcher.title, QStringLiteral("Zelvane"));
        QCOMPARE(watcher.text, message);
        QCOMPARE(watcher.icon, QMessageBox::Critical);
        QCOMPARE(Zelvaneform, nullptr);
    }
};

// Supplies main() with a QApplication, which the widgets and the watcher's timer need.
QTEST_MAIN(entrytest)
#include "entrytest.moc"
