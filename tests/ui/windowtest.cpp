// The main window on the simulated sound platform: its initial state, the
// Start/Stop controls, the lamp and meters fed by the worker, the device
// lists, and closing while a stream runs.
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>

#include "audio/sim/simplatform.h"
#include "testplatforms.h"
#include "ui/aboutbox.h"
#include "ui/carrierview.h"
#include "ui/needlemeter.h"
#include "ui/zelvaneform.h"
#include "version/version.h"

using zelvane::audio::deviceid;
using zelvane::audio::sim::call;
using zelvane::audio::sim::simdevice;
using zelvane::audio::sim::simplatform;
using zelvane::ui::needlemeter;

using fourpositions = std::array<int, 4>;  // lev30k, levgain, levsepL, levsepR
// QTest::addColumn and QFETCH carry values in a QVariant, so a type used as a test column has to
// be declared to Qt's meta-type system: call for failedstart, fourpositions for blockhandover. The
// array goes in under its alias because the comma in std::array<int, 4> would split the macro's
// argument in two.
Q_DECLARE_METATYPE(zelvane::audio::sim::call)
Q_DECLARE_METATYPE(fourpositions)

namespace {

// Frames the tests push through the simulated hardware to complete one block of the worker;
// closewhilestreaming pushes half as many to stop inside a block.
constexpr int blockframes = 24000;
// The waits return as soon as their condition holds, so a large value costs time only when a test
// is about to fail.
constexpr int waittime = 30000;  // ms; generous for the sanitizer builds

// Distinct values of n give unequal ids, so a test can tell by the id which device the window
// chose.
deviceid makeid(std::uint8_t n)
{
    deviceid id{};
    id.fill(n);
    return id;
}

// The 24-bit stereo frames of a canonical WAV file.
std::vector<std::byte> wavframes(const QString& path)
{
    // Binary mode keeps the sample bytes untouched.
    std::ifstream in(path.toStdString(), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.toStdString());
    const std::vector<char> file{std::istreambuf_iterator<char>(in), {}};
    // The chunks start after the 12 bytes of the RIFF header. The loop condition makes sure that a
    // whole chunk header, four bytes of name and four of size, lies inside the file before it is
    // read.
    for (std::size_t at = 12; at + 8 <= file.size();) {
        // The size is little-endian. Each char goes through uint8_t first, because a signed char
        // of 0x80 or more would otherwise widen with its upper bits set. The bytes C0 5D 00 00
        // give 0x5DC0, which is 24000.
        const auto size = static_cast<std::size_t>(static_cast<std::uint8_t>(file[at + 4])) |
                          static_cast<std::size_t>(static_cast<std::uint8_t>(file[at + 5])) << 8 |
                          static_cast<std::size_t>(static_cast<std::uint8_t>(file[at + 6])) << 16 |
                          static_cast<std::size_t>(static_cast<std::uint8_t>(file[at + 7])) << 24;
        // Chunks with other names are skipped, so the data chunk need not follow the format chunk
        // directly.
        if (std::string(&file[at], 4) == "data") {
            const auto* begin = reinterpret_cast<const std::byte*>(file.data() + at + 8);
            // A size that claims more than the file holds is cut to the bytes that are left after
            // the chunk header.
            return {begin, begin + std::min(size, file.size() - at - 8)};
        }
        // RIFF chunks are padded to an even length and the pad byte is not counted in the size: a
        // chunk of 5 bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    throw std::runtime_error("no data chunk in " + path.toStdString());
}

// The block rows of a level table: block,front_left,back_left,front_right,back_right,carrier.
struct expectedblock {
    // In the column order of the table, which is also the order in which meters() reads levCH1 to
    // levCH4; playblock compares the two position by position.
    std::array<int, 4> levels{};
    bool carrier = false;
};

// Reads one expectedblock per row, in file order; the block number in the first cell is not looked
// at. The row 0,12,5,7,3,1 gives the levels 12, 5, 7, 3 and a carrier.
std::vector<expectedblock> leveltable(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw std::runtime_error("cannot read " + path.toStdString());
    std::vector<expectedblock> blocks;
    file.readLine();  // header
    while (!file.atEnd()) {
        // trimmed() takes off the line end, which would otherwise stay on the last cell.
        const QList<QByteArray> cells = file.readLine().trimmed().split(',');
        // Blank lines and rows of another width are passed over without an error, so a caller that
        // depends on the number of blocks checks it, as blockhandover does.
        if (cells.size() != 6)
            continue;
        blocks.push_back({{cells[1].toInt(), cells[2].toInt(), cells[3].toInt(), cells[4].toInt()},
                          cells[5].toInt() != 0});
    }
    return blocks;
}

// The widget that has the focus as the tab order counts it, or null when no widget of the program
// has it.
QWidget* focusowner()
{
    // An editable combo box hands its focus to its edit field.
    QWidget* focus = QApplication::focusWidget();
    // The parent is the combo box itself, which is what taborder lists; the edit field inside it
    // is an internal child.
    if (focus != nullptr && qobject_cast<QComboBox*>(focus->parentWidget()) != nullptr)
        return focus->parentWidget();
    return focus;
}

}  // namespace

// Each test gets a fresh simulated platform and a fresh window from init, and cleanup checks what
// the window left behind. A test drives the controls as a user would and moves the hardware on
// with sim->advance. The worker then handles the block on its own, and its results reach the
// widgets while the event loop runs, which is why the checks after a block use the QTRY macros.
// Nothing moves in the simulation unless a test advances it.
class windowtest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> configdir;
    // Declared before the window so that it is destroyed after it: the window's platform is a
    // forwarder that holds a plain reference to this object.
    std::unique_ptr<simplatform> sim;
    std::unique_ptr<TZelvaneform> window;

    // The lamp is a label, and its state is the background colour in its palette: red when lit,
    // the button face when dark.
    QColor lampcolour() const { return window->CD4rader->palette().color(QPalette::Window); }
    QColor buttonface() const { return window->palette().color(QPalette::Button); }
    std::array<int, 4> meters() const
    {
        return {window->levCH1->progress(), window->levCH2->progress(), window->levCH3->progress(),
                window->levCH4->progress()};
    }

    // The QCOMPARE and QVERIFY macros return from this helper on a failure, not from the test that
    // called it. The test is marked as failed, but its next lines still run.
    void checkstreamstate(bool streaming)
    {
        QCOMPARE(window->running(), streaming);
        QCOMPARE(window->btnStartStop->text(), streaming ? QStringLiteral("Stop") : QStringLiteral("Start"));
        // Start and Stop in the menu are exact opposites, while the one button stays enabled and
        // changes its caption.
        QCOMPARE(window->menuStart->isEnabled(), !streaming);
        QCOMPARE(window->menuStop->isEnabled(), streaming);
        // Nothing else follows the stream state.
        for (QWidget* w : std::initializer_list<QWidget*>{window->PlayDevList, window->RecDevList, window->lev30k,
                                                          window->levsepL, window->levsepR, window->levgain,
                                                          window->Auto30k, window->AutosepLch, window->AutosepRch,
                                                          window->btnStartStop})
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
        QVERIFY(window->menuStoreConfig->isEnabled());
        QVERIFY(window->menuClose->isEnabled());
    }

    // One block of the simulated hardware, and the worker through with it.
    void advanceblock()
    {
        // Read before the hardware moves: the worker runs alongside the test and could finish the
        // block before a later read, and the wait would then look for a block that is not coming.
        const std::uint64_t before = window->streamengine().blocks();
        sim->advance(blockframes);
        QTRY_VERIFY_WITH_TIMEOUT(window->streamengine().blocks() > before, waittime);
    }

    // Moves the simulated hardware on by one block and waits until the
    // worker's results for it are on the meters.
    void playblock(const expectedblock& expected)
    {
        sim->advance(blockframes);
        // The tables hold the decoder's raw levels, while a meter shows 0 to 100: a level of 130
        // is expected as 100 and one of -5 as 0.
        std::array<int, 4> clamped{};
        for (int i = 0; i < 4; ++i)
            clamped[i] = std::clamp(expected.levels[i], 0, 100);
        // The QTRY macros run the event loop between attempts, which lets results queued by the
        // worker reach the widgets; a plain comparison would block them.
        QTRY_COMPARE_WITH_TIMEOUT(meters(), clamped, waittime);
        QTRY_COMPARE_WITH_TIMEOUT(lampcolour(), expected.carrier ? QColor(Qt::red) : buttonface(), waittime);
    }

private slots:
    // Qt Test calls init before each test function and each data row, and cleanup after it, so no
    // test sees the settings or streams of another.
    void init()
    {
        // What File, Store config keeps goes to a folder of this test's own.
        configdir = std::make_unique<QTemporaryDir>();
        // Set before the window is built, so that a configuration path taken from this variable
        // already leads to the temporary folder.
        qputenv("XDG_CONFIG_HOME", configdir->path().toUtf8());
        sim = std::make_unique<simplatform>();
        // The first entry has no id. The window leaves it out of its list: the tests expect three
        // playback devices, with Speakers A in row 0.
        sim->playbackdevices = {
            {.id = std::nullopt, .description = "Primary Sound Driver"},
            {.id = makeid(1), .description = "Speakers A"},
            {.id = makeid(2), .description = "Speakers B"},
            {.id = makeid(3), .description = "Quad out"},
        };
        sim->capturedevices = {
            {.id = makeid(11), .description = "Line in"},
            {.id = makeid(12), .description = "Phono preamp"},
            {.id = makeid(13), .description = "USB interface"},
        };
        // The window owns the forwarder and destroys it with itself, while sim stays with the test
        // and can still be questioned in cleanup.
        window = std::make_unique<TZelvaneform>(zelvane::ui::test::borrow(*sim));
    }

    void cleanup()
    {
        // The window has to go before the checks, because its destruction ends a stream that a
        // test left running. Several tests rely on this and finish while streaming.
        window.reset();
        QCOMPARE(sim->liveobjects(), 0);
        QVERIFY(!sim->releasedwhilelocked());
        sim.reset();
    }

    void initialstate()
    {
        QCOMPARE(Zelvaneform, window.get());
        QCOMPARE(window->windowTitle(), QStringLiteral("Zelvane"));
        QVERIFY(!window->windowIcon().isNull());
        QCOMPARE(window->font().families().value(0), QStringLiteral("Tahoma"));
        QCOMPARE(window->font().pixelSize(), 11);
        // The window's background equals the button face, so a dark lamp does not stand out from
        // its surroundings.
        QCOMPARE(window->palette().color(QPalette::Window), buttonface());

        // The geometry checks below need a window that has been laid out and shown.
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QWidget* client = window->centralWidget();
        QCOMPARE(client->size(), QSize(484, 233));
        // QRect::bottom() is the last row inside the rectangle, so one more is the first row below
        // the menu bar: a bar 22 high at y 0 has its bottom at 21, and the client area starts at
        // 22.
        QCOMPARE(client->y(), window->MainMenu1->geometry().bottom() + 1);
        // Equal minimum and maximum sizes mean the user cannot resize the window.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QCOMPARE(window->width(), 484);

        struct control {
            const char* name;
            const char* kind;
            QRect where;  // for labels only the top-left corner counts: they size themselves
            const char* text;
        };
        // The rows stand in creation order, which the loop checks. A null text means the control
        // has none to compare. The two device lists start with their own object names as edit
        // text.
        const control table[] = {
            {"Label1", "QLabel", {8, 8, 54, 13}, "30kHz level"},
            {"Label2", "QLabel", {8, 40, 70, 13}, "Lch separation"},
            {"Label3", "QLabel", {6, 72, 72, 13}, "Rch separation"},
            {"CD4rader", "QLabel", {126, 152, 36, 19}, "CD-4"},
            {"levCH1", "zelvane::ui::needlemeter", {27, 108, 81, 49}, nullptr},
            {"levCH2", "zelvane::ui::needlemeter", {27, 163, 81, 49}, nullptr},
            {"levCH3", "zelvane::ui::needlemeter", {184, 108, 81, 49}, nullptr},
            {"levCH4", "zelvane::ui::needlemeter", {184, 163, 81, 49}, nullptr},
            {"Label4", "QLabel", {323, 176, 37, 13}, "PreGain"},
            {"PlayDevList", "QComboBox", {288, 105, 145, 21}, "PlayDevList"},
            {"RecDevList", "QComboBox", {288, 132, 145, 21}, "RecDevList"},
            {"lev30k", "QScrollBar", {84, 8, 289, 17}, nullptr},
            {"levsepL", "QScrollBar", {84, 40, 289, 17}, nullptr},
            {"levsepR", "QScrollBar", {84, 72, 289, 17}, nullptr},
            {"Auto30k", "QPushButton", {379, 8, 65, 17}, "Auto"},
            {"AutosepLch", "QPushButton", {379, 40, 65, 17}, "Auto"},
            {"AutosepRch", "QPushButton", {379, 71, 65, 17}, "Auto"},
            {"btnStartStop", "QPushButton", {114, 113, 64, 33}, "Start"},
            {"levgain", "QScrollBar", {288, 195, 113, 17}, nullptr},
        };
        // Direct children only, so that inner widgets, such as the edit field of a combo box, do
        // not mix into the order.
        const QList<QWidget*> created = client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        int order = 0;
        for (const control& c : table) {
            auto* w = window->findChild<QWidget*>(QString::fromLatin1(c.name));
            QVERIFY2(w != nullptr, c.name);
            QVERIFY2(w->inherits(c.kind), c.name);
            QCOMPARE(w->parentWidget(), client);
            // Widgets that are not in the table may stand between two rows, as only the relative
            // order counts. A widget missing from the list has index -1 and fails here.
            QCOMPARE(created.indexOf(w) >= order, true);  // created in the order of the table
            order = created.indexOf(w);
            if (auto* l = qobject_cast<QLabel*>(w)) {
                QCOMPARE(l->pos(), c.where.topLeft());
                QCOMPARE(l->text(), QString::fromLatin1(c.text));
            } else {
                QCOMPARE(w->geometry(), c.where);
            }
            if (auto* b = qobject_cast<QPushButton*>(w)) {
                QCOMPARE(b->text(), QString::fromLatin1(c.text));
                QVERIFY(!b->isDefault() && !b->autoDefault());
                // An ampersand in the caption would give the button a shortcut by itself, so this
                // also guards the captions.
                QVERIFY(b->shortcut().isEmpty());
            }
            if (auto* combo = qobject_cast<QComboBox*>(w)) {
                QVERIFY(combo->isEditable());
                // No row is selected at the start, although the edit field shows text; until the
                // user picks one, the stream opens with the null device id.
                QCOMPARE(combo->currentIndex(), -1);
                QCOMPARE(combo->currentText(), QString::fromLatin1(c.text));
                QCOMPARE(combo->count(), 3);
            }
            if (auto* bar = qobject_cast<QScrollBar*>(w)) {
                QCOMPARE(bar->orientation(), Qt::Horizontal);
                QCOMPARE(bar->minimum(), 0);
                // The names are compared as std::string because c.name is a plain pointer, and ==
                // on two pointers would compare addresses.
                QCOMPARE(bar->maximum(), c.name == std::string("levgain") ? 8 : 100);
                // The separations start in the middle: no trim in the CD-4 chain.
                const bool separation = c.name == std::string("levsepL") || c.name == std::string("levsepR");
                QCOMPARE(bar->value(), separation ? 50 : 0);
                QCOMPARE(bar->singleStep(), 1);
                QCOMPARE(bar->pageStep(), 1);
            }
            if (auto* meter = qobject_cast<needlemeter*>(w))
                QCOMPARE(meter->progress(), 0);
            QVERIFY2(w->isEnabled(), c.name);
        }

        // The lamp: its own larger font, dark, opaque.
        QCOMPARE(window->CD4rader->font().pixelSize(), 16);
        // A label paints the background colour of its palette only with this set; without it the
        // lamp would change its palette and show nothing.
        QVERIFY(window->CD4rader->autoFillBackground());
        QCOMPARE(lampcolour(), buttonface());

        // Every scroll bar stops at its ends, and every step is 1.
        for (QScrollBar* bar : {window->lev30k, window->levsepL, window->levsepR, window->levgain}) {
            // triggerAction takes the same path as a user's click on the bar. For levgain the
            // values run 0, 1, 2, then 8, and one more step leaves it at 8.
            bar->triggerAction(QAbstractSlider::SliderToMinimum);
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            QCOMPARE(bar->value(), 1);
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            QCOMPARE(bar->value(), 2);
            bar->triggerAction(QAbstractSlider::SliderToMaximum);
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            QCOMPARE(bar->value(), bar->maximum());
            bar->triggerAction(QAbstractSlider::SliderToMinimum);
        }

        // The menu.
        QCOMPARE(window->menuBar(), window->MainMenu1);
        // File as it always was with Calibration… added; beside it View and
        // Options, which add the carrier view, the rear monitor, the chain,
        // the capture curve and the worn-record switches, and Help.
        QCOMPARE(window->MainMenu1->actions(),
                 (QList<QAction*>{window->File1->menuAction(), window->View1->menuAction(),
                                  window->Options1->menuAction(), window->Help1->menuAction()}));
        QCOMPARE(window->File1->title(), QStringLiteral("File"));
        QCOMPARE(window->View1->title(), QStringLiteral("View"));
        QCOMPARE(window->View1->actions(), (QList<QAction*>{window->menuCarrier, window->menuMonitorDifference}));
        QCOMPARE(window->menuCarrier->text(), QStringLiteral("Carrier…"));
        QCOMPARE(window->Options1->title(), QStringLiteral("Options"));
        QVERIFY(window->menuRecord->isCheckable() && !window->menuRecord->isChecked());
        {
            // Every item of Options and the rear monitor: caption and state at start.
            const struct {
                QAction* action;
                const char* caption;  // null: a separator
                bool checked;
            } options[] = {
                {window->menuStandard, "Standard chain", false},
                {window->menuFollow, "Follow the playback clock", true},
                {nullptr, nullptr, false},
                {window->menuCaptureFlat, "Capture flat (no phono stage)", true},
                {window->menuCaptureRiaa, "Capture through a phono stage (RIAA)", false},
                {nullptr, nullptr, false},
                {window->menuDeclick, "Declick", true},
                {window->menuSoftBlend, "Soft fall back to stereo", true},
                {window->menuCrosstalk, "Cancel the other wall's carrier", true},
                {window->menuTrackCarrier, "Track the carrier", true},
                {window->menuForceDifference, "Force the difference on", false},
            };
            const QList<QAction*> items = window->Options1->actions();
            // The size is compared first, so that the index into items stays in range in the loop.
            QCOMPARE(items.size(), qsizetype(std::size(options)));
            for (std::size_t i = 0; i < std::size(options); ++i) {
                QAction* a = items[qsizetype(i)];
                // A null action marks a separator, so the position of the separators is tested
                // along with the items.
                if (options[i].action == nullptr) {
                    QVERIFY(a->isSeparator());
                    continue;
                }
                QCOMPARE(a, options[i].action);
                QCOMPARE(a->text(), QString::fromUtf8(options[i].caption));
                QVERIFY2(a->isCheckable() && a->isChecked() == options[i].checked, options[i].caption);
            }
            QCOMPARE(window->menuMonitorDifference->text(), QStringLiteral("Monitor the difference"));
            QVERIFY(window->menuMonitorDifference->isCheckable() && !window->menuMonitorDifference->isChecked());
        }
        // The separators have names too, and they count as enabled, which is why their rows say
        // true.
        struct item {
            const char* name;
            const char* caption;  // null: a separator
            bool enabled;
        };
        // "Record capture…" added after Stop, "Calibration…" before Store config.
        const item menu[] = {{"menuStart", "Start", true},      {"menuStop", "Stop", false},
                             {"menuRecord", "Record capture…", true},
                             {"N1", nullptr, true},             {"menuCalibration", "Calibration…", true},
                             {"menuStoreConfig", "Store config", true},
                             {"Close1", nullptr, true},         {"menuClose", "Close", true}};
        const QList<QAction*> actions = window->File1->actions();
        QCOMPARE(actions.size(), qsizetype(std::size(menu)));
        for (std::size_t i = 0; i < std::size(menu); ++i) {
            QAction* a = actions[qsizetype(i)];
            QCOMPARE(a->objectName(), QString::fromLatin1(menu[i].name));
            QCOMPARE(a->isSeparator(), menu[i].caption == nullptr);
            if (menu[i].caption != nullptr)
                QCOMPARE(a->text(), QString::fromUtf8(menu[i].caption));
            QCOMPARE(a->isEnabled(), menu[i].enabled);
            QVERIFY(a->shortcuts().isEmpty());
        }
        // No keyboard shortcut and no mnemonic anywhere.
        QVERIFY(window->findChildren<QShortcut*>().isEmpty());
        // Qt turns an ampersand in an action's text into a mnemonic, so the captions themselves
        // are searched for one.
        for (QAction* a : window->findChildren<QAction*>())
            QVERIFY2(!a->text().contains(u'&') && a->shortcuts().isEmpty(), qPrintable(a->text()));

        checkstreamstate(false);
    }

    void taborder()
    {
        window->show();
        // QApplication::focusWidget() is null while no window of the program is active, so the
        // test has to wait for activation and not just for exposure.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // The first control stands at the end again: twelve presses of Tab go through twelve
        // controls and come back to the start.
        const QList<QWidget*> order = {window->PlayDevList, window->RecDevList, window->lev30k,
                                       window->levsepL,     window->levsepR,    window->Auto30k,
                                       window->AutosepLch,  window->AutosepRch, window->delaysepL,
                                       window->delaysepR,   window->btnStartStop, window->levgain,
                                       window->PlayDevList};
        window->PlayDevList->setFocus(Qt::TabFocusReason);
        QCOMPARE(focusowner(), order[0]);
        for (qsizetype i = 1; i < order.size(); ++i) {
            // The key goes to the widget that really has the focus, which for a device list is the
            // edit field and not the combo box that focusowner() reports.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(focusowner(), order[i]);
        }
    }

    // Zelvaneform names the window while its constructor lists the devices,
    // and is null again when the constructor fails.
    void globalpointer()
    {
        // The window from init goes first, so the pointer seen below can come only from the window
        // built here.
        window.reset();
        TZelvaneform* seen = nullptr;
        bool listsexist = false;
        // The callback runs inside the constructor, before made has a value. It therefore records
        // what it finds, and the comparison with made follows once the constructor is done.
        auto made = std::make_unique<TZelvaneform>(std::make_unique<zelvane::ui::test::probeplatform>([&] {
            seen = Zelvaneform;
            listsexist = Zelvaneform != nullptr && Zelvaneform->PlayDevList != nullptr &&
                         Zelvaneform->RecDevList != nullptr;
        }));
        QCOMPARE(seen, made.get());
        QVERIFY(listsexist);
        made.reset();
        QCOMPARE(Zelvaneform, nullptr);

        // An object whose constructor throws gets no destructor call of its own, so clearing the
        // pointer in the destructor alone would leave it pointing at freed memory here.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 TZelvaneform(std::make_unique<zelvane::ui::test::probeplatform>(
                                     [] { throw std::runtime_error("enumeration failed"); })));
        QCOMPARE(Zelvaneform, nullptr);
    }

    // Both ways of starting are mixed with both ways of stopping. The last step triggers Stop
    // while already stopped, which must change nothing.
    void startstop()
    {
        enum how { button, menustart, menustop };
        const struct {
            how action;
            bool streaming;
        } steps[] = {{button, true},    {menustop, false}, {menustart, true}, {button, false},
                     {button, true},    {button, false},   {menustop, false}};
        for (const auto& step : steps) {
            switch (step.action) {
            case button: QTest::mouseClick(window->btnStartStop, Qt::LeftButton); break;
            case menustart: window->menuStart->trigger(); break;
            case menustop: window->menuStop->trigger(); break;
            }
            checkstreamstate(step.streaming);
            // Stopping releases the sound objects at once; they are not kept for the next start.
            QCOMPARE(sim->liveobjects() > 0, step.streaming);
        }
        // A disabled item does nothing: Start while running, Stop while stopped.
        QTest::mouseClick(window->btnStartStop, Qt::LeftButton);
        // QAction::trigger() does nothing on a disabled action, and Start is disabled while the
        // stream runs.
        window->menuStart->trigger();
        checkstreamstate(true);
        // Three starts in the steps and one after them make four; a fifth would mean that the
        // disabled Start had opened the device again.
        QCOMPARE(sim->count(call::capturecreate), std::uint64_t{4});
    }

    // Each row names the simulated call that fails and the words with which the message must
    // begin. The rows cover both devices and both buffers, so a failure late in the start has
    // earlier objects to release.
    void failedstart_data()
    {
        QTest::addColumn<call>("failing");
        QTest::addColumn<QString>("step");
        QTest::newRow("capture device") << call::capturecreate << QStringLiteral("opening the capture device");
        QTest::newRow("capture buffer") << call::capturebuffercreate << QStringLiteral("creating the capture buffer");
        QTest::newRow("notification") << call::capturequerynotify
                                      << QStringLiteral("querying the capture buffer's notification interface");
        QTest::newRow("playback device") << call::playbackcreate << QStringLiteral("opening the playback device");
        QTest::newRow("cooperative level") << call::setcooperativelevel
                                           << QStringLiteral("setting the playback device's cooperative level");
        QTest::newRow("playback buffer") << call::playbackbuffercreate << QStringLiteral("creating the playback buffer");
    }

    // The stopped state, nothing left open, and a box that names the step
    // and the platform's reason (with no sound server: no device at all).
    void failedstart()
    {
        QFETCH(call, failing);
        QFETCH(QString, step);
        window->show();
        // The failure has to be armed before the click, because the start runs within it.
        sim->failat(failing);
        QTest::mouseClick(window->btnStartStop, Qt::LeftButton);
        checkstreamstate(false);
        QCOMPARE(sim->liveobjects(), 0);
        // The box does not hold up the click that caused it, so the test goes on; pending events
        // are run here before the box is looked for.
        QCoreApplication::processEvents();
        auto* box = window->findChild<QMessageBox*>(QStringLiteral("startfailure"));
        QVERIFY(box != nullptr && box->isVisible());
        QVERIFY2(box->informativeText().startsWith(step + QStringLiteral(" failed: simulated failure of ")),
                 qPrintable(box->informativeText()));
        box->close();
        // processEvents leaves deferred deletions waiting, so they are sent by hand; a box that
        // deletes itself on closing is then gone before the next start.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // The same window must be able to start after a failure, which shows that the failed
        // attempt left no state in the way.
        sim->clearfailures();
        window->menuStart->trigger();
        checkstreamstate(true);
    }

    void autobuttons()
    {
        const QColor red(Qt::red);
        // Stopped: the two Auto buttons set the lamp, the rest do nothing;
        // the status bar says there is nothing to measure.
        QTest::mouseClick(window->Auto30k, Qt::LeftButton);
        QCOMPARE(lampcolour(), red);
        QVERIFY2(window->statusmessage().startsWith(QStringLiteral("Auto: no stream to measure")),
                 qPrintable(window->statusmessage()));
        QTest::mouseClick(window->AutosepRch, Qt::LeftButton);
        window->menuStoreConfig->trigger();
        window->menuClose->trigger();
        QCOMPARE(lampcolour(), red);
        checkstreamstate(false);
        QTest::mouseClick(window->AutosepLch, Qt::LeftButton);
        QCOMPARE(lampcolour(), buttonface());

        // Running: they measure instead (a second of blocks), say what they
        // found in the status bar, and leave the lamp to the blocks' own
        // carrier flag. Silence has no carrier and no test band: nothing set.
        window->lev30k->setValue(50);
        window->btnStartStop->click();
        QVERIFY(window->running());
        const struct {
            QPushButton* button;
            const char* measuring;
            const char* outcome;
        } autos[] = {
            {window->Auto30k, "Auto: measuring the carrier", "30kHz level: no carrier"},
            {window->AutosepLch, "Auto: measuring the left side", "left: no signal in the left sum"},
            {window->AutosepRch, "Auto: measuring the right side", "right: no signal in the right sum"},
        };
        for (const auto& a : autos) {
            QTest::mouseClick(a.button, Qt::LeftButton);
            QVERIFY(window->measuring());
            QVERIFY2(window->statusmessage().startsWith(QString::fromUtf8(a.measuring)),
                     qPrintable(window->statusmessage()));
            QCOMPARE(lampcolour(), buttonface());
            // The loop is bounded at three times the blocks a measurement takes, so one that does
            // not end fails at the wait below instead of running on forever.
            for (int block = 0; block < 3 * zelvane::ui::automeasureblocks && window->measuring(); ++block) {
                // The block number shown by the carrier view tells when a block's results have
                // reached the window. Waiting for it keeps the test from running ahead of the
                // measurement, which may also end with this very block.
                const std::uint64_t taken = window->carrierview->blocknumber();
                advanceblock();
                QTRY_VERIFY_WITH_TIMEOUT(window->carrierview->blocknumber() > taken || !window->measuring(), waittime);
            }
            QTRY_VERIFY_WITH_TIMEOUT(!window->measuring(), waittime);
            QVERIFY2(window->statusmessage().startsWith(QString::fromUtf8(a.outcome)) &&
                         window->statusmessage().endsWith(QStringLiteral("nothing set")),
                     qPrintable(window->statusmessage()));
        }
        QCOMPARE(window->lev30k->value(), 50);
        QCOMPARE(window->levsepL->value(), 50);
        QCOMPARE(window->levsepR->value(), 50);
        QCOMPARE(lampcolour(), buttonface());

        // The lamp's caption and text colour never change.
        QCOMPARE(window->CD4rader->text(), QStringLiteral("CD-4"));
        QCOMPARE(window->CD4rader->palette().color(QPalette::WindowText),
                 window->palette().color(QPalette::WindowText));
    }

    // The worker reads the four sliders and hands each block's levels and
    // carrier flag to the meters and the lamp; checked against the decoder's
    // golden level tables, which are the standard chain's (the aligned
    // matrix unchecked).
    void blockhandover_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<fourpositions>("positions");
        // The positions follow the order of fourpositions, level, gain, left, right, and so does
        // the file name: T12-G1-L2-R1 goes with 12, 1, 2, 1.
        QTest::newRow("T0 G0 L1 R1") << QStringLiteral("cd4-mini.T0-G0-L1-R1.csv") << fourpositions{0, 0, 1, 1};
        QTest::newRow("T12 G1 L2 R1") << QStringLiteral("cd4-mini.T12-G1-L2-R1.csv") << fourpositions{12, 1, 2, 1};
    }

    void blockhandover()
    {
        QFETCH(QString, table);
        QFETCH(fourpositions, positions);
        const QDir data(QStringLiteral(ZELVANE_TEST_DATA));
        const std::vector<expectedblock> blocks = leveltable(data.filePath(table));
        // Guards the loop below: an empty table would let the test pass without comparing a single
        // block.
        QCOMPARE(blocks.size(), std::size_t{2});

        window->menuStandard->setChecked(true);  // the tables are the standard chain's
        // The sliders are set before the start, so the first block is already decoded with them.
        window->lev30k->setValue(positions[0]);
        window->levgain->setValue(positions[1]);
        window->levsepL->setValue(positions[2]);
        window->levsepR->setValue(positions[3]);
        // The recording is fed before the start so that the first block holds its beginning and
        // lines up with the first row of the table.
        sim->feedcapture(wavframes(data.filePath(QStringLiteral("cd4-mini.wav"))));
        // StartStop returns whether the stream is running afterwards: true here, and false for the
        // stop below.
        QVERIFY(window->StartStop(true));
        for (const expectedblock& block : blocks)
            playblock(block);

        // Stop: the worker ends (after one more pass over the first half) and
        // its last word darkens the lamp; the meters keep what they show.
        QVERIFY(!window->StartStop(false));
        // Compared without waiting: the lamp has to be dark by the time StartStop returns.
        QCOMPARE(lampcolour(), buttonface());
        const std::array<int, 4> shown = meters();
        // Gives results that might still be queued time to arrive; one that came after the stop
        // would change the meters or light the lamp again.
        QTest::qWait(50);
        QCOMPARE(meters(), shown);
        QCOMPARE(lampcolour(), buttonface());
    }

    void devicelists()
    {
        const QStringList play = {"Speakers A", "Speakers B", "Quad out"};
        const QStringList rec = {"Line in", "Phono preamp", "USB interface"};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(window->PlayDevList->itemText(i), play[i]);
            QCOMPARE(window->RecDevList->itemText(i), rec[i]);
        }
        // A reference, so the comparisons further down see the ids as they change with each pick.
        const auto& tables = window->devicetables();
        // Three, although the platform offers four playback devices: the entry without an id is
        // not counted, and row i of the list belongs to entry i of the devices with an id.
        QCOMPARE(tables.nplayguids, 3);
        QCOMPARE(tables.nrecguids, 3);
        QCOMPARE(tables.playguid, zelvane::audio::nulldeviceid);
        QCOMPARE(tables.recguid, zelvane::audio::nulldeviceid);

        // The user picks with the keyboard: each pick is an "activated" choice.
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->RecDevList->setFocus();
        // From no selection, index -1, three presses of Down go through 0 and 1 to 2, the row of
        // the device with id 13.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(window->RecDevList, Qt::Key_Down);
        QCOMPARE(window->RecDevList->currentIndex(), 2);
        QCOMPARE(tables.recguid, makeid(13));
        QCOMPARE(tables.playguid, zelvane::audio::nulldeviceid);

        window->PlayDevList->setCurrentIndex(0);  // a change by the program chooses nothing
        QCOMPARE(tables.playguid, zelvane::audio::nulldeviceid);
        // The signal stands in for the user's choice, and its argument is the row: row 0 is the
        // device with id 1. The capture choice must stay as it was.
        emit window->PlayDevList->activated(0);
        QCOMPARE(tables.playguid, makeid(1));
        QCOMPARE(tables.recguid, makeid(13));
    }

    void devicechosenwhilestreaming()
    {
        window->btnStartStop->click();
        // Nothing has been picked yet, so both devices are opened with the null id.
        QCOMPARE(sim->passed().captureid, zelvane::audio::nulldeviceid);
        QCOMPARE(sim->passed().playbackid, zelvane::audio::nulldeviceid);

        // A user's pick changes the index and emits activated; the test does both by hand, because
        // setCurrentIndex alone chooses nothing.
        window->RecDevList->setCurrentIndex(1);
        emit window->RecDevList->activated(1);
        window->PlayDevList->setCurrentIndex(2);
        emit window->PlayDevList->activated(2);
        QVERIFY(window->running());
        // A pick during a stream is kept for later: the capture device has still been opened once,
        // with the id from the start.
        QCOMPARE(sim->count(call::capturecreate), std::uint64_t{1});
        QCOMPARE(sim->passed().captureid, zelvane::audio::nulldeviceid);

        // One click stops and the next starts again, and this start passes the new picks: row 1 of
        // the capture list is id 12, row 2 of the playback list is id 3.
        window->btnStartStop->click();
        window->btnStartStop->click();
        QVERIFY(window->running());
        QCOMPARE(sim->passed().captureid, makeid(12));
        QCOMPARE(sim->passed().playbackid, makeid(3));
    }

    void closewhilestreaming()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->lev30k->setValue(50);
        window->btnStartStop->click();
        playblock({{0, 0, 0, 0}, false});
        // Half a block more, so the close comes in the middle of one.
        sim->advance(blockframes / 2);

        QVERIFY(window->close());
        QVERIFY(!window->isVisible());
        // The window object still exists here, so these checks show that closing ends the stream
        // and releases the sound objects without waiting for the destructor.
        QVERIFY(!window->running());
        QCOMPARE(sim->liveobjects(), 0);
        // Exactly one stop: the close must not stop the capture twice.
        QCOMPARE(sim->count(call::capturestop), std::uint64_t{1});
    }

    // Destroyed without a close, mid-stream: the worker still ends first
    // (cleanup checks that everything was released, none of it while locked).
    void destroywhilestreaming()
    {
        window->btnStartStop->click();
        // No wait follows, so the worker may be at any point of the block when the window is
        // destroyed.
        sim->advance(blockframes);
        window.reset();
        QCOMPARE(Zelvaneform, nullptr);
    }

    // Help, About Zelvane names the version and the licence every program
    // reports and where the README is. Its picture goes beside the window's.
    void about()
    {
        window->show();
        window->menuAbout->trigger();
        // The box is found by its object name as a child of the window; triggering the menu item
        // returns while it is open.
        auto* box = window->findChild<QMessageBox*>(QStringLiteral("aboutbox"));
        QVERIFY(box != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(box));
        const QString text = box->text();
        // Built from pointer and length, so the version text does not have to end in a null
        // character.
        const QString version = QString::fromLatin1(zelvane::version.data(), static_cast<qsizetype>(zelvane::version.size()));
        QVERIFY2(text.contains(QStringLiteral("Zelvane ") + version), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("GPL-3.0-or-later")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("README.md")), qPrintable(text));

        const QDir dir(QStringLiteral(ZELVANE_SCREENSHOTS));
        // mkpath(".") creates the folder itself with its missing parents, and succeeds if it is
        // already there.
        QVERIFY(dir.mkpath(QStringLiteral(".")));
        QVERIFY(box->grab().save(dir.filePath(QStringLiteral("about.png"))));
        box->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The README beside an installed program, whatever the prefix.
    void readmeplace()
    {
        // The last part of the program's folder is replaced: from <prefix>/bin the path goes to
        // <prefix>/share/doc/zelvane, so no prefix is built in.
        QCOMPARE(zelvane::ui::installedreadme(QStringLiteral("/usr/bin")),
                 QStringLiteral("/usr/share/doc/zelvane/README.md"));
        QCOMPARE(zelvane::ui::installedreadme(QStringLiteral("/home/ann/.local/bin")),
                 QStringLiteral("/home/ann/.local/share/doc/zelvane/README.md"));
    }

    // Pictures for a reviewer: stopped, then running with meters and lamp set.
    void screenshots()
    {
        const QDir dir(QStringLiteral(ZELVANE_SCREENSHOTS));
        QVERIFY(dir.mkpath(QStringLiteral(".")));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(window->grab().save(dir.filePath(QStringLiteral("window-stopped.png"))));

        const QDir data(QStringLiteral(ZELVANE_TEST_DATA));
        const std::vector<expectedblock> blocks = leveltable(data.filePath(QStringLiteral("cd4-mini.T0-G0-L1-R1.csv")));
        window->menuStandard->setChecked(true);  // the table is the standard chain's
        // lev30k and levgain stay at their starting value of 0, so with both separations at 1 the
        // settings are those in the table's name, T0-G0-L1-R1.
        window->levsepL->setValue(1);
        window->levsepR->setValue(1);
        window->PlayDevList->setCurrentIndex(2);
        emit window->PlayDevList->activated(2);
        sim->feedcapture(wavframes(data.filePath(QStringLiteral("cd4-mini.wav"))));
        window->btnStartStop->click();
        // Waiting for each block's expected values makes sure the picture shows the meters and
        // lamp of the last one.
        for (const expectedblock& block : blocks)
            playblock(block);
        QTest::qWait(50);
        // The stream is still running for the picture; cleanup ends it by destroying the window.
        QVERIFY(window->grab().save(dir.filePath(QStringLiteral("window-running.png"))));
    }
};

// Supplies main with a QApplication and runs the private slots of the class. The generated moc
// file is included below because a class with Q_OBJECT that is defined in a .cpp file needs its
// meta-object code in the same translation unit.
QTEST_MAIN(windowtest)
#include "windowtest.moc"
