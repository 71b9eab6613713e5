// The window's settings beyond its original sliders, on the simulated sound
// hardware: every control reaches the worker as the chain settings it means,
// File, Store config keeps them for the next start (and a stored file that
// cannot be read is said and ignored), File, Calibration… loads a profile or
// names the file and line it cannot read, and the "Auto" buttons measure a
// test band and the carrier from the record model.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "audio/captureanalysis.h"
#include "audio/sim/simplatform.h"
#include "dsp/cd4/carrierquality.h"
#include "dsp/chain.h"
#include "dsp/procbuf.h"
#include "testplatforms.h"
#include "testrecord/recordmaker.h"
#include "ui/carrierhistory.h"
#include "ui/carrierview.h"
#include "ui/storedconfig.h"
#include "ui/windowsettings.h"
#include "ui/zelvaneform.h"

using zelvane::audio::sim::simplatform;
using zelvane::ui::windowsettings;

namespace {

constexpr int blockframes = 24000;
constexpr int waittime = 30000;  // ms; generous for the sanitizer builds

zelvane::audio::deviceid makeid(std::uint8_t n)
{
    zelvane::audio::deviceid id{};
    id.fill(n);
    return id;
}

QMessageBox* messagebox(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible())
            return qobject_cast<QMessageBox*>(w);
    return nullptr;
}

void closeboxes()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) != nullptr)
            w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool writefile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readfile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A record from the model: one channel (0 FL, 1 FR, 2 BL, 3 BR; -1 none)
// playing a 1 kHz tone at -12 dBFS alone, the carrier at -25 dBFS, through a
// pickup whose 40 kHz resonance delays the carrier against the sum (what the
// trims are for), with surface noise at the given carrier-to-noise ratio.
std::vector<std::byte> bandrecord(int blocks, int channel, double cnrdb = 60.0, double carrierdbfs = -25.0)
{
    zelvane::recordsettings settings;
    settings.pickup.resonancehz = 40000.0;
    settings.pickup.resonanceq = 1.5;
    settings.wear.noisecnrdb = cnrdb;
    zelvane::programme p;
    p.frames = std::int64_t{blocks} * blockframes;
    const double tone = std::pow(10.0, -12.0 / 20.0), carrier = std::pow(10.0, carrierdbfs / 20.0);
    p.next = [=, n = 0](zelvane::quadsample& f, double& c) mutable {
        const double v = tone * std::sin(2 * std::numbers::pi * 1000.0 * n++ / 96000.0);
        f = {.frontleft = channel == 0 ? v : 0.0, .frontright = channel == 1 ? v : 0.0,
             .backleft = channel == 2 ? v : 0.0, .backright = channel == 3 ? v : 0.0};
        c = carrier;
    };
    std::vector<std::byte> bytes;
    zelvane::appendcapture(zelvane::makerecord(settings, p), bytes);
    return bytes;
}

// The level of 1 kHz in one output channel (0..3) of decoded frames, from
// `first` on, as the amplitude of a sine.
double tonelevel(const std::vector<std::byte>& decoded, int channel, std::size_t first)
{
    std::complex<double> acc = 0;
    const std::size_t frames = decoded.size() / zelvane::playbackframebytes;
    for (std::size_t i = first; i < frames; ++i) {
        const double v = zelvane::unpack24(&decoded[i * zelvane::playbackframebytes + 3 * std::size_t(channel)]) /
                         2147483648.0;
        acc += v * std::polar(1.0, -2 * std::numbers::pi * 1000.0 * double(i) / 96000.0);
    }
    return 2 * std::abs(acc) / double(frames - first);
}

std::vector<std::byte> decode(std::span<const std::byte> capture, const zelvane::chainsettings& settings)
{
    zelvane::decoderchain chain;
    chain.configure(settings);
    std::vector<std::byte> out(capture.size() / zelvane::captureframebytes * zelvane::playbackframebytes);
    chain.process(capture, out);
    return out;
}

const char* goodprofile = "# a cartridge measured with its test record\n"
                          "zelvane-calibration 1\n"
                          "left gain 1.05 delay-us -3.5\n"
                          "left shelf 812 790\n"
                          "right gain 0.95 delay-us 2.25\n";

}  // namespace

class settingstest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> configdir;
    std::unique_ptr<simplatform> sim;
    std::unique_ptr<TZelvaneform> window;

    void makewindow()
    {
        window.reset();
        window = std::make_unique<TZelvaneform>(zelvane::ui::test::borrow(*sim));
    }

    void advanceblock()
    {
        const std::uint64_t before = window->streamengine().blocks();
        sim->advance(blockframes);
        QTRY_VERIFY_WITH_TIMEOUT(window->streamengine().blocks() > before, waittime);
    }

    // Presses an Auto button with a stream running and feeds blocks until it
    // has measured.
    void runauto(QPushButton* button)
    {
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(window->measuring());
        // One block at a time, each taken by the view before the next comes,
        // as a real stream's quarter second leaves it time to.
        for (int block = 0; block < 3 * zelvane::ui::automeasureblocks && window->measuring(); ++block) {
            const std::uint64_t taken = window->carrierview->blocknumber();
            advanceblock();
            QTRY_VERIFY_WITH_TIMEOUT(window->carrierview->blocknumber() > taken || !window->measuring(), waittime);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!window->measuring(), waittime);
    }

    // Every setting away from its initial value, as a listener would set them.
    void setall()
    {
        window->lev30k->setValue(20);
        window->levgain->setValue(1);
        window->levsepL->setValue(58);
        window->levsepR->setValue(45);
        window->delaysepL->setValue(3.5);
        window->delaysepR->setValue(-2.0);
        window->menuCaptureRiaa->trigger();
        window->menuDeclick->trigger();
        window->menuSoftBlend->trigger();
        window->menuCrosstalk->trigger();
        window->menuTrackCarrier->trigger();
        window->menuForceDifference->trigger();
        window->menuMonitorDifference->trigger();
        window->menuFollow->trigger();
    }

    // What setall() means for the chain, written out by hand.
    static zelvane::chainsettings setallmeans()
    {
        zelvane::chainsettings s;
        s.kind = zelvane::chainkind::cd4;
        s.threshold = 20;
        s.pregain = 1;
        s.sepleft = 0;  // the standard chain's own positions, untouched
        s.sepright = 0;
        s.capture = zelvane::capturecurve::riaa;
        s.trim[0].gain = std::pow(10.0, 8 * 0.12 / 20);
        s.trim[0].delayseconds = 3.5e-6;
        s.trim[1].gain = std::pow(10.0, -5 * 0.12 / 20);
        s.trim[1].delayseconds = -2.0e-6;
        s.declick = false;
        s.softblend = false;
        s.crosstalkcancel = false;
        s.trackcarrier = false;
        s.forcedifference = true;
        s.monitor = zelvane::rearmonitor::difference;
        return s;
    }

    static void comparechain(const zelvane::chainsettings& have, const zelvane::chainsettings& want)
    {
        zelvane::chainsettings a = have, b = want;
        for (std::size_t side = 0; side < 2; ++side) {
            QVERIFY2(std::abs(a.trim[side].gain - b.trim[side].gain) < 1e-12, "trim gain");
            QVERIFY2(std::abs(a.trim[side].delayseconds - b.trim[side].delayseconds) < 1e-12, "trim delay");
            a.trim[side] = b.trim[side] = {};
        }
        QVERIFY(a == b);
    }

private slots:
    void init()
    {
        configdir = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", configdir->path().toUtf8());
        sim = std::make_unique<simplatform>();
        sim->playbackdevices = {{.id = std::nullopt, .description = "Primary Sound Driver"},
                                {.id = makeid(1), .description = "Speakers A"},
                                {.id = makeid(3), .description = "Quad out"}};
        sim->capturedevices = {{.id = makeid(11), .description = "Line in"},
                               {.id = makeid(12), .description = "Phono preamp"}};
        makewindow();
    }

    void cleanup()
    {
        closeboxes();
        window.reset();
        QCOMPARE(sim->liveobjects(), 0);
        sim.reset();
    }

    // The mapping of the separation sliders in the CD-4 chain.
    void separationtrim_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<double>("db");
        QTest::newRow("left end") << 0 << -6.0;
        QTest::newRow("middle") << 50 << 0.0;
        QTest::newRow("one step up") << 51 << 0.12;
        QTest::newRow("right end") << 100 << 6.0;
    }

    void separationtrim()
    {
        QFETCH(int, position);
        QFETCH(double, db);
        QCOMPARE(zelvane::ui::separationtrimdb(position), db);
        QCOMPARE(zelvane::ui::separationposition(db), position);
        QCOMPARE(zelvane::ui::separationposition(db + 0.05), position);
        windowsettings w;
        w.cd4separation = {position, position};
        QVERIFY(std::abs(20 * std::log10(zelvane::ui::decodersettings(w).trim[0].gain) - db) < 1e-9);
        // Beyond the slider's reach: held at its end.
        QCOMPARE(zelvane::ui::separationposition(-20), 0);
        QCOMPARE(zelvane::ui::separationposition(20), 100);
    }

    // Every control as the chain settings it means, and those are what the
    // worker decodes with: the played output is the decode of the capture
    // with the settings written out by hand.
    void settingsreachworker()
    {
        comparechain(zelvane::ui::decodersettings(window->settings()), [] {
            zelvane::chainsettings s;
            s.sepleft = 0;
            s.sepright = 0;
            return s;
        }());
        setall();
        comparechain(zelvane::ui::decodersettings(window->settings()), setallmeans());
        QVERIFY(!window->settings().follow);

        const std::vector<std::byte> input = bandrecord(3, 0);
        sim->feedcapture(input);
        QVERIFY(window->StartStop(true));
        for (int block = 0; block < 5; ++block)
            advanceblock();
        window->StartStop(false);
        const std::vector<std::byte> expected = decode(input, setallmeans());
        const std::vector<std::byte>& played = sim->played();
        QVERIFY2(std::search(played.begin(), played.end(), expected.begin(), expected.end()) != played.end(),
                 "the played output is not the decode with the settings set");

        // The standard chain: its own separation positions, no trims, the
        // switches kept for when the CD-4 chain comes back.
        window->menuStandard->trigger();
        QCOMPARE(window->levsepL->value(), 0);
        QVERIFY(!window->delaysepL->isEnabled() && !window->delaysepR->isEnabled());
        window->levsepL->setValue(2);
        window->levsepR->setValue(1);
        const zelvane::chainsettings standard = zelvane::ui::decodersettings(window->settings());
        QCOMPARE(standard.kind, zelvane::chainkind::standard);
        QCOMPARE(standard.sepleft, 2);
        QCOMPARE(standard.sepright, 1);
        QVERIFY(!standard.alignsum);
        window->menuStandard->trigger();
        QCOMPARE(window->levsepL->value(), 58);
        QCOMPARE(window->levsepR->value(), 45);
        QVERIFY(window->delaysepL->isEnabled());
        zelvane::chainsettings back = setallmeans();
        back.sepleft = 2;
        back.sepright = 1;
        comparechain(zelvane::ui::decodersettings(window->settings()), back);
    }

    // Store config, then the next start: everything as it was, devices too;
    // the file is where a desktop program keeps it.
    void storeconfig()
    {
        QTemporaryDir profiles;
        const QString profile = profiles.filePath(QStringLiteral("x1.profile"));
        QVERIFY(writefile(profile, goodprofile));
        QVERIFY(window->loadprofile(profile));
        setall();
        window->PlayDevList->setCurrentIndex(0);
        emit window->PlayDevList->activated(0);
        window->RecDevList->setCurrentIndex(1);
        emit window->RecDevList->activated(1);
        window->menuStoreConfig->trigger();
        const QString path = configdir->filePath(QStringLiteral("zelvane/zelvane.conf"));
        QCOMPARE(zelvane::ui::configpath(), path);
        QVERIFY(QFile::exists(path));
        QCOMPARE(window->statusmessage(), QStringLiteral("Settings stored in %1").arg(path));
        const windowsettings stored = window->settings();

        // The profile's file goes away: the stored copy still holds it.
        QVERIFY(QFile::remove(profile));
        makewindow();
        const windowsettings& restored = window->settings();
        comparechain(zelvane::ui::decodersettings(restored), zelvane::ui::decodersettings(stored));
        QCOMPARE(restored.chain.profile, stored.chain.profile);
        QCOMPARE(restored.cd4separation, stored.cd4separation);
        QCOMPARE(restored.standardseparation, stored.standardseparation);
        QCOMPARE(restored.delayus, stored.delayus);
        QCOMPARE(restored.follow, false);
        QCOMPARE(restored.playdevice, std::string("Speakers A"));
        QCOMPARE(restored.recdevice, std::string("Phono preamp"));
        QCOMPARE(restored.profilepath, stored.profilepath);
        // ... and the controls show it.
        QCOMPARE(window->levsepL->value(), 58);
        QCOMPARE(window->delaysepR->value(), -2.0);
        QVERIFY(window->menuCaptureRiaa->isChecked() && !window->menuCaptureFlat->isChecked());
        QVERIFY(window->menuMonitorDifference->isChecked() && !window->menuFollow->isChecked());
        QCOMPARE(window->PlayDevList->currentText(), QStringLiteral("Speakers A"));
        QCOMPARE(window->devicetables().playguid, makeid(1));
        QCOMPARE(window->devicetables().recguid, makeid(12));
        QCOMPARE(window->profilestatus->text(), QStringLiteral("Profile: x1.profile"));
        QCOMPARE(window->statusmessage(), QStringLiteral("Settings from %1").arg(path));

        // A stored device that is not there now: the default, and said.
        sim->playbackdevices.pop_back();
        sim->playbackdevices[1].description = "Speakers C";
        makewindow();
        QCOMPARE(window->devicetables().playguid, zelvane::audio::nulldeviceid);
        QCOMPARE(window->devicetables().recguid, makeid(12));
        QVERIFY2(window->statusmessage().contains(QStringLiteral("the default used instead: Speakers A")),
                 qPrintable(window->statusmessage()));
    }

    // A stored file that cannot be read: the initial settings, the file and
    // line named in the status bar, and the file left as it was.
    void damagedconfig_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("problem");
        QTest::newRow("empty") << QByteArray() << 0 << QStringLiteral("the file is empty");
        QTest::newRow("another program's") << QByteArray("[General]\nvolume=3\n") << 1
                                           << QStringLiteral("not a Zelvane configuration");
        QTest::newRow("a later version") << QByteArray("zelvane-config 2\n") << 1 << QStringLiteral("version \"2\"");
        QTest::newRow("out of range") << QByteArray("zelvane-config 1\nchain cd4\nthreshold 101\n") << 3
                                      << QStringLiteral("threshold must be a whole number from 0 to 100");
        QTest::newRow("unknown key") << QByteArray("zelvane-config 1\n# kept\nloudness on\n") << 3
                                     << QStringLiteral("\"loudness\" is no setting");
        QTest::newRow("a retired switch, damaged") << QByteArray("zelvane-config 1\ndeclicksum maybe\n") << 2
                                                   << QStringLiteral("declicksum must be on or off");
        QTest::newRow("damaged profile") << QByteArray("zelvane-config 1\nprofile zelvane-calibration 1\n"
                                                       "profile left gain x delay-us 0\n")
                                         << 3 << QStringLiteral("the stored calibration profile");
        QTest::newRow("too large") << QByteArray(2 << 20, 'x') << 0 << QStringLiteral("is no Zelvane configuration");
        static const char binary[] = "zelvane-config 1\nchain \0\x01\xff";
        QTest::newRow("binary") << QByteArray(binary, sizeof binary - 1) << 2
                                << QStringLiteral("damaged");
    }

    void damagedconfig()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, line);
        QFETCH(QString, problem);
        const QString path = configdir->filePath(QStringLiteral("zelvane/zelvane.conf"));
        QVERIFY(QDir().mkpath(configdir->filePath(QStringLiteral("zelvane"))));
        QVERIFY(writefile(path, text));
        makewindow();
        const QString where = line > 0 ? QStringLiteral("%1:%2: ").arg(path).arg(line) : path + QStringLiteral(": ");
        const QString said = window->statusmessage();
        QVERIFY2(said.startsWith(QStringLiteral("The stored settings could not be read (") + where) &&
                     said.contains(problem) && said.endsWith(QStringLiteral("the initial settings are in force")),
                 qPrintable(said));
        comparechain(zelvane::ui::decodersettings(window->settings()), zelvane::ui::decodersettings(windowsettings{}));
        QCOMPARE(window->levsepL->value(), 50);
        QCOMPARE(readfile(path), text);
    }

    // A file an earlier version stored, with a switch this one no longer has
    // (the sum's declicker): the rest of the file is in force, as before.
    void earlierconfig()
    {
        const QByteArray text("zelvane-config 1\nchain cd4\nthreshold 20\ndeclick off\ndeclicksum on\n"
                              "forcedifference on\n");
        const QString path = configdir->filePath(QStringLiteral("zelvane/zelvane.conf"));
        QVERIFY(QDir().mkpath(configdir->filePath(QStringLiteral("zelvane"))));
        QVERIFY(writefile(path, text));
        makewindow();
        QCOMPARE(window->statusmessage(), QStringLiteral("Settings from %1").arg(path));
        zelvane::chainsettings want = zelvane::ui::decodersettings(windowsettings{});
        want.threshold = 20;
        want.declick = false;
        want.forcedifference = true;
        comparechain(zelvane::ui::decodersettings(window->settings()), want);
        QVERIFY(!window->menuDeclick->isChecked() && window->menuForceDifference->isChecked());
        QCOMPARE(readfile(path), text);
    }

    // A folder that cannot be made: a message naming it, nothing else changed.
    void storefailure()
    {
        const QString blocked = configdir->filePath(QStringLiteral("file"));
        QVERIFY(writefile(blocked, "not a folder"));
        qputenv("XDG_CONFIG_HOME", blocked.toUtf8());
        QVERIFY(!window->storeconfig());
        QTRY_VERIFY_WITH_TIMEOUT(messagebox("storefailure") != nullptr, waittime);
        QVERIFY2(messagebox("storefailure")->informativeText().contains(blocked),
                 qPrintable(messagebox("storefailure")->informativeText()));
        QCOMPARE(readfile(blocked), QByteArray("not a folder"));
    }

    // File, Calibration…: a good profile is in force and named; a bad one
    // brings a message naming the file and line and changes nothing.
    void calibration_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("line");  // -1: the profile is good
        QTest::newRow("good") << QByteArray(goodprofile) << -1;
        QTest::newRow("a later version") << QByteArray("zelvane-calibration 9\n") << 1;
        QTest::newRow("a gain that is no number") << QByteArray("# c\nzelvane-calibration 1\nleft gain one delay-us 0\n")
                                                  << 3;
        QTest::newRow("empty") << QByteArray() << 0;
    }

    void calibration()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, line);
        QTemporaryDir dir;
        const QString before = dir.filePath(QStringLiteral("before.profile"));
        QVERIFY(writefile(before, "zelvane-calibration 1\nleft gain 2 delay-us 0\n"));
        QVERIFY(window->loadprofile(before));
        const windowsettings kept = window->settings();
        QCOMPARE(kept.chain.profile[0].gain, 2.0);

        const QString path = dir.filePath(QStringLiteral("cartridge.profile"));
        QVERIFY(writefile(path, text));
        window->setprofilechooser([&] { return path; });
        window->menuCalibration->trigger();
        if (line < 0) {
            const zelvane::chainsettings s = zelvane::ui::decodersettings(window->settings());
            QCOMPARE(s.profile[0].gain, 1.05);
            QCOMPARE(s.profile[0].delayseconds, -3.5e-6);
            QCOMPARE(int(s.profile[0].shelfcount), 1);
            QCOMPARE(s.profile[1].gain, 0.95);
            QCOMPARE(window->profilestatus->text(), QStringLiteral("Profile: cartridge.profile"));
            QCOMPARE(window->statusmessage(), QStringLiteral("Calibration profile cartridge.profile in force"));
            QVERIFY(!messagebox("calibrationfailure"));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(messagebox("calibrationfailure") != nullptr, waittime);
        const QString details = messagebox("calibrationfailure")->informativeText();
        const QString where = line > 0 ? QStringLiteral("%1:%2: ").arg(path).arg(line) : path + QStringLiteral(": ");
        QVERIFY2(details.startsWith(where), qPrintable(details));
        QCOMPARE(window->settings().chain.profile, kept.chain.profile);
        QCOMPARE(window->settings().profilepath, kept.profilepath);
        QCOMPARE(window->profilestatus->text(), QStringLiteral("Profile: before.profile"));

        // No file at all: named too.
        closeboxes();
        QVERIFY(!window->loadprofile(dir.filePath(QStringLiteral("missing.profile"))));
        QTRY_VERIFY_WITH_TIMEOUT(messagebox("calibrationfailure") != nullptr, waittime);
        QVERIFY(messagebox("calibrationfailure")->informativeText().startsWith(dir.filePath(QStringLiteral("missing.profile"))));
    }

    // Auto beside a separation slider while a test band plays in front-left:
    // the trim it sets separates front from back better than none; the same
    // band measured for the right side, where nothing plays, sets nothing.
    void autoseparation_data()
    {
        QTest::addColumn<int>("channel");
        QTest::newRow("front-left") << 0;
        QTest::newRow("back-left") << 2;
    }

    void autoseparation()
    {
        QFETCH(int, channel);
        const std::vector<std::byte> input = bandrecord(12, channel);
        zelvane::chainsettings neutral = zelvane::ui::decodersettings(window->settings());
        {
            // Whether the CD-4 chain applies trims at all yet.
            zelvane::chainsettings doubled = neutral;
            doubled.trim[0].gain = 2;
            const auto part = std::span(input).first(std::size_t{blockframes} * zelvane::captureframebytes);
            if (decode(part, doubled) == decode(part, neutral))
                QSKIP("the CD-4 chain applies no separation trim yet");
        }
        sim->feedcapture(input);
        QVERIFY(window->StartStop(true));
        advanceblock();
        runauto(window->AutosepLch);
        const QString said = window->statusmessage();
        QVERIFY2(said.startsWith(QStringLiteral("left: ")) &&
                     said.contains(channel == 0 ? QStringLiteral("from a band in front-left")
                                                : QStringLiteral("from a band in back-left")),
                 qPrintable(said));
        if (channel == 0) {
            // A picture of the window with the trim Auto set and what it said.
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            const QDir dir(QStringLiteral(ZELVANE_SCREENSHOTS));
            QVERIFY(dir.mkpath(QStringLiteral(".")));
            QVERIFY(window->grab().save(dir.filePath(QStringLiteral("window-auto.png"))));
        }
        runauto(window->AutosepRch);
        QVERIFY2(window->statusmessage().startsWith(QStringLiteral("right: ")) &&
                     window->statusmessage().endsWith(QStringLiteral("nothing set")),
                 qPrintable(window->statusmessage()));
        QCOMPARE(window->levsepR->value(), 50);
        QCOMPARE(window->delaysepR->value(), 0.0);
        window->StartStop(false);

        // Silent channel against playing one at 1 kHz, without and with the trim.
        const int playing = channel, silent = channel == 0 ? 2 : 0;
        const zelvane::chainsettings trimmed = zelvane::ui::decodersettings(window->settings());
        auto separation = [&](const zelvane::chainsettings& s) {
            const std::vector<std::byte> out = decode(input, s);
            return 20 * std::log10(tonelevel(out, silent, 48000) / tonelevel(out, playing, 48000));
        };
        const double before = separation(neutral), after = separation(trimmed);
        qInfo("separation at 1 kHz: %.1f dB without the trim, %.1f dB with it (%s)", -before, -after, qPrintable(said));
        QVERIFY2(after < before - 6.0, qPrintable(QStringLiteral("%1 dB -> %2 dB").arg(before).arg(after)));
        QVERIFY2(after < -30.0, qPrintable(QStringLiteral("%1 dB").arg(after)));
    }

    // Auto beside "30kHz level": the blend starts a margin below the carrier
    // to noise the meter reads; with no carrier it sets nothing.
    void autothreshold_data()
    {
        QTest::addColumn<double>("carrierdbfs");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("a carrier 30 dB over the noise") << -25.0 << QStringLiteral("30kHz level: carrier to noise");
        QTest::newRow("no carrier") << -200.0 << QStringLiteral("30kHz level: no carrier");
    }

    // In the standard chain, whose gate opens on the carrier's level: the
    // gate goes the margin below the weaker carrier the spectrum reads.
    void autothresholdstandard()
    {
        window->menuStandard->setChecked(true);
        window->levgain->setValue(1);
        sim->feedcapture(bandrecord(12, 0, 60.0, -50.0));
        QVERIFY(window->StartStop(true));
        advanceblock();
        runauto(window->Auto30k);
        const QString said = window->statusmessage();
        QVERIFY2(said.startsWith(QStringLiteral("30kHz level: carrier at")), qPrintable(said));
        const auto& spectra = window->carrierview->spectra();
        const double weaker = std::min(spectra[0].carrierdbfs, spectra[1].carrierdbfs);
        const int t = window->lev30k->value();
        QVERIFY2(t > 0 && t < 100, qPrintable(said));
        QVERIFY2(zelvane::audio::carriergatedbfs(t, 1) <= weaker - zelvane::ui::gatemargindb + 0.5, qPrintable(said));
        QVERIFY2(zelvane::audio::carriergatedbfs(t + 1, 1) > weaker - zelvane::ui::gatemargindb - 0.5, qPrintable(said));
    }

    void autothreshold()
    {
        QFETCH(double, carrierdbfs);
        QFETCH(QString, outcome);
        // The model sets the hiss against the record's nominal carrier
        // (-25 dBFS), so it is the same in both rows.
        sim->feedcapture(bandrecord(12, 0, 30.0, carrierdbfs));
        window->lev30k->setValue(33);
        QVERIFY(window->StartStop(true));
        advanceblock();
        runauto(window->Auto30k);
        const QString said = window->statusmessage();
        QVERIFY2(said.startsWith(outcome), qPrintable(said));
        if (carrierdbfs < -100) {
            QVERIFY2(said.endsWith(QStringLiteral("nothing set")), qPrintable(said));
            QCOMPARE(window->lev30k->value(), 33);
            return;
        }
        // Against the meter's own readings of the blocks measured: the
        // weaker wall's typical (median) carrier to noise.
        const zelvane::ui::carrierhistory& history = window->carrierview->readings();
        QVERIFY(history.size() >= std::size_t{zelvane::ui::automeasureblocks});
        double weaker = 1e9;
        for (std::size_t side = 0; side < 2; ++side) {
            std::vector<double> wall;
            for (std::size_t i = history.size() - zelvane::ui::automeasureblocks; i < history.size(); ++i)
                wall.push_back(history.at(i).sides[side].cnrdb);
            std::sort(wall.begin(), wall.end());
            weaker = std::min(weaker, wall[wall.size() / 2]);
        }
        const double start = zelvane::thresholdcnrdb(window->lev30k->value());
        qInfo("%s", qPrintable(said));
        QVERIFY2(start <= weaker - zelvane::ui::thresholdmargindb + 0.25 && window->lev30k->value() < 100, qPrintable(said));
        QVERIFY2(start > weaker - zelvane::ui::thresholdmargindb - 6.0 || window->lev30k->value() == 0, qPrintable(said));
    }
};

QTEST_MAIN(settingstest)
#include "settingstest.moc"
