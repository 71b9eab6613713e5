// What the window adds beside its original controls, on the simulated sound
// hardware fed with CD-4 test records from the encoder: the carrier view
// (spectrum, carrier level, gate share, dropouts; nothing read while it is
// closed; screenshots), the chain switched mid-run, the band-limit
// warning once per Start, and a stream that dies or drops out.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QLabel>
#include <QMessageBox>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "audio/engine.h"
#include "audio/sim/simplatform.h"
#include "audio/captureanalysis.h"
#include "dsp/chain.h"
#include "dsp/procbuf.h"
#include "dsp/samples.h"
#include "testrecord/recordmaker.h"
#include "testplatforms.h"
#include "ui/carrierreadings.h"
#include "ui/carrierview.h"
#include "ui/windowsettings.h"
#include "ui/zelvaneform.h"

using zelvane::audio::sim::call;
using zelvane::audio::sim::simplatform;

Q_DECLARE_METATYPE(zelvane::audio::sim::call)

namespace {

constexpr int blockframes = 24000;
constexpr int waittime = 30000;  // ms; generous for the sanitizer builds
constexpr double none = -std::numeric_limits<double>::infinity();

// One sample (1.0 = full scale) as a record file holds it.
void put24(std::vector<std::byte>& out, double v)
{
    const std::size_t at = out.size();
    out.resize(at + 3);
    zelvane::pack24(zelvane::recordsample(v), &out[at]);
}

double amplitude(double dbfs)
{
    return std::isfinite(dbfs) ? std::pow(10.0, dbfs / 20.0) : 0.0;
}

// A CD-4 test record of `blocks` blocks from the record model: a 440 Hz
// sum at -20 dBFS on both sides and a 1 kHz difference deviating each side's
// carrier by +-`deviation` Hz (cut with no pre-emphasis, so that the
// deviation is exactly that), the carriers at the given levels (none: no
// carrier on that side), `wear` as the pickup meets it, and the pickup's and
// preamp's own noise at -90 dBFS over the whole band.
std::vector<std::byte> cd4record(int blocks, std::array<double, 2> carrierdbfs, double deviation,
                                 const zelvane::wearsettings& wear = {})
{
    std::vector<std::byte> bytes;
    // One record per side, so that each side has its own carrier level.
    std::array<std::vector<zelvane::stereosample>, 2> sides;
    for (std::size_t side = 0; side < 2; ++side) {
        zelvane::recordsettings settings;
        settings.cut.curve.kind = zelvane::curvekind::none;
        settings.wear = wear;
        settings.cut.carrierdbfs = carrierdbfs[side];
        const double sum = amplitude(-20.0), difference = deviation / settings.cut.deviationperunit;
        int n = 0;
        const zelvane::programme p{blocks * blockframes, [&](zelvane::quadsample& f, double& carrier) {
                                       const double s = sum * std::sin(2 * std::numbers::pi * 440.0 * n / 96000.0);
                                       const double d = difference * std::sin(2 * std::numbers::pi * 1000.0 * n / 96000.0);
                                       f = {.frontleft = (s + d) / 2, .frontright = (s + d) / 2, .backleft = (s - d) / 2,
                                            .backright = (s - d) / 2};
                                       carrier = amplitude(carrierdbfs[side]);
                                       ++n;
                                   }};
        sides[side] = zelvane::makerecord(settings, p);
    }
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, amplitude(-90.0) / std::sqrt(2.0));
    for (std::size_t i = 0; i < sides[0].size(); ++i) {
        put24(bytes, sides[0][i].left + noise(random));
        put24(bytes, sides[1][i].right + noise(random));
    }
    return bytes;
}

// Tones below 20 kHz and nothing above: what a server at 48 kHz delivers.
std::vector<std::byte> bandlimitedrecord(int blocks)
{
    std::vector<std::byte> bytes;
    for (int n = 0; n < blocks * blockframes; ++n) {
        double v = 0;
        for (const double hz : {440.0, 3000.0, 15000.0})
            v += 0.05 * std::sin(2 * std::numbers::pi * hz * n / 96000.0);
        put24(bytes, v);
        put24(bytes, -v);
    }
    return bytes;
}

// The frames of a WAV file's data chunk.
std::vector<std::byte> wavframes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const auto size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        if (bytes.mid(at, 4) == "data") {
            const auto* begin = reinterpret_cast<const std::byte*>(bytes.constData() + at + 8);
            return {begin, begin + std::min<qsizetype>(size, bytes.size() - at - 8)};
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// The chain run block by block on its own state, as the worker runs it.
std::vector<std::byte> decode(std::span<const std::byte> capture, const zelvane::chainsettings& settings)
{
    zelvane::decoderchain chain;
    chain.configure(settings);
    const std::size_t blocks = capture.size() / zelvane::captureblockbytes;
    std::vector<std::byte> out(blocks * zelvane::playbackblockbytes);
    for (std::size_t b = 0; b < blocks; ++b)
        chain.process(capture.subspan(b * zelvane::captureblockbytes, zelvane::captureblockbytes),
                      std::span(out).subspan(b * zelvane::playbackblockbytes, zelvane::playbackblockbytes));
    return out;
}

QMessageBox* messagebox(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible())
            return qobject_cast<QMessageBox*>(w);
    return nullptr;
}

int messageboxes(const char* name)
{
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        count += w->objectName() == QLatin1String(name) && w->isVisible() ? 1 : 0;
    return count;
}

}  // namespace

class carrierviewtest : public QObject {
    Q_OBJECT

    std::unique_ptr<simplatform> sim;
    std::unique_ptr<TZelvaneform> window;
    std::chrono::steady_clock::time_point now{};  // the window's clock, moved by hand
    std::unique_ptr<QTemporaryDir> configdir;

    zelvane::ui::carrierview& view() { return *window->carrierview; }

    // One block of the simulated hardware, and the worker through with it.
    void advanceblock()
    {
        const std::uint64_t before = window->streamengine().blocks();
        sim->advance(blockframes);
        QTRY_VERIFY_WITH_TIMEOUT(window->streamengine().blocks() > before, waittime);
    }

private slots:
    void init()
    {
        // What File, Store config keeps goes to a folder of this test's own.
        configdir = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", configdir->path().toUtf8());
        sim = std::make_unique<simplatform>();
        sim->playbackdevices = {{.id = std::nullopt, .description = "Primary Sound Driver"}};
        sim->capturedevices = {{.id = std::nullopt, .description = "Phono preamp"}};
        window = std::make_unique<TZelvaneform>(zelvane::ui::test::borrow(*sim));
        window->setclock([this] { return now; });
    }

    void cleanup()
    {
        window.reset();
        QCOMPARE(sim->liveobjects(), 0);
        sim.reset();
    }

    // The three cases a listener meets while setting up: carrier on both
    // sides, on one side only (a stylus or channel that loses it), none.
    void carrierview_data()
    {
        QTest::addColumn<double>("leftdbfs");
        QTest::addColumn<double>("rightdbfs");
        QTest::addColumn<QString>("picture");
        QTest::newRow("both sides") << -30.0 << -36.0 << QStringLiteral("carrier-both.png");
        QTest::newRow("left only") << -30.0 << none << QStringLiteral("carrier-left-only.png");
        QTest::newRow("none") << none << none << QStringLiteral("carrier-none.png");
    }

    void carrierview()
    {
        QFETCH(double, leftdbfs);
        QFETCH(double, rightdbfs);
        QFETCH(QString, picture);
        constexpr double deviation = 3000.0;
        // The gate, its mark and the share of frames it was open are the
        // standard chain's; the CD-4 chain's meter has a test of its own.
        window->menuStandard->setChecked(true);
        window->lev30k->setValue(40);
        const double gate = zelvane::audio::carriergatedbfs(40, 0);
        QVERIFY(gate < -40.0 && gate > -60.0);

        window->show();
        window->menuCarrier->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(&view()));
        QVERIFY(view().isWindow() && !view().isModal());
        QVERIFY(view().minimumSize() != view().maximumSize());  // resizable

        sim->feedcapture(cd4record(3, {leftdbfs, rightdbfs}, deviation));
        QVERIFY(window->StartStop(true));
        for (int block = 1; block <= 2; ++block)
            advanceblock();
        QTRY_COMPARE_WITH_TIMEOUT(view().blocknumber(), std::uint64_t{2}, waittime);

        const std::array<double, 2> levels{leftdbfs, rightdbfs};
        for (std::size_t side = 0; side < 2; ++side) {
            const zelvane::audio::channelspectrum& s = view().spectra()[side];
            const QByteArray where = QByteArray("side ") + QByteArray::number(int(side));
            if (std::isfinite(levels[side])) {
                QVERIFY2(std::abs(s.carrierpeakhz - 30000.0) <= deviation + zelvane::audio::binhz(1), where);
                QVERIFY2(std::abs(s.carrierdbfs - levels[side]) <= 1.0,
                         where + " level " + QByteArray::number(s.carrierdbfs));
                QVERIFY2(view().gateshare(int(side)) > 0.99, where);
            } else {
                QVERIFY2(s.carrierdbfs < gate - 20.0, where + " level " + QByteArray::number(s.carrierdbfs));
                QVERIFY2(view().gateshare(int(side)) < 0.01, where);
            }
        }
        QCOMPARE(view().dropouts(), std::uint64_t{0});
        QVERIFY(!messagebox("bandlimitwarning"));

        const QDir dir(QStringLiteral(ZELVANE_SCREENSHOTS));
        QVERIFY(dir.mkpath(QStringLiteral(".")));
        QTest::qWait(100);  // the last repaint
        QVERIFY(view().grab().save(dir.filePath(picture)));
    }

    // The carrier meter's readings per wall, block by block exactly as the
    // chain gave them with the window's settings, on a worn record (clicks,
    // a low carrier to noise) and on one with no carrier at all; "no
    // carrier" only where the ratio says so. The view's "Force the
    // difference on" is the Options item itself.
    void carrierreadings_data()
    {
        QTest::addColumn<double>("carrierdbfs");
        QTest::addColumn<double>("cnrdb");
        QTest::addColumn<double>("clicks");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("picture");
        QTest::newRow("worn") << -30.0 << 15.0 << 10.0 << QStringLiteral("carrier") << QStringLiteral("carrier-worn.png");
        QTest::newRow("no carrier") << none << 60.0 << 0.0 << QStringLiteral("no carrier")
                                    << QStringLiteral("carrier-meter-none.png");
    }

    void carrierreadings()
    {
        QFETCH(double, carrierdbfs);
        QFETCH(double, cnrdb);
        QFETCH(double, clicks);
        QFETCH(QString, verdict);
        QFETCH(QString, picture);
        zelvane::wearsettings wear;
        wear.noisecnrdb = cnrdb;
        wear.clicks.persecond = clicks;
        constexpr int blocks = 6;
        const std::vector<std::byte> input = cd4record(blocks, {carrierdbfs, carrierdbfs}, 3000.0, wear);

        window->show();
        window->menuCarrier->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(&view()));
        sim->feedcapture(input);
        QVERIFY(window->StartStop(true));
        for (int block = 1; block <= blocks; ++block) {
            advanceblock();
            QTRY_COMPARE_WITH_TIMEOUT(view().blocknumber(), std::uint64_t(block), waittime);
        }

        // The reference: the chain over the same blocks with the same settings.
        zelvane::decoderchain chain;
        chain.configure(zelvane::ui::decodersettings(window->settings()));
        std::vector<std::byte> out(zelvane::playbackblockbytes);
        const zelvane::ui::carrierhistory& history = view().readings();
        QCOMPARE(history.size(), std::size_t{blocks});
        std::uint32_t clickcount = 0;
        for (std::size_t b = 0; b < blocks; ++b) {
            const zelvane::blockresult r =
                chain.process(std::span(input).subspan(b * zelvane::captureblockbytes, zelvane::captureblockbytes), out);
            QCOMPARE(history.at(b).number, std::uint64_t(b + 1));
            QVERIFY2(history.at(b).sides == r.sides, qPrintable(QStringLiteral("block %1").arg(b + 1)));
            for (std::size_t side = 0; side < 2; ++side) {
                QCOMPARE(history.at(b).clickspersecond[side], r.sides[side].clicks / 0.25);
                clickcount += r.sides[side].clicks;
            }
        }
        for (std::size_t side = 0; side < 2; ++side)
            QCOMPARE(zelvane::ui::carrierreadings::verdict(history.newest()->sides[side], false), verdict);
        if (clicks > 0)
            QVERIFY2(clickcount > 0, "a record with clicks, none counted");

        const QDir dir(QStringLiteral(ZELVANE_SCREENSHOTS));
        QVERIFY(dir.mkpath(QStringLiteral(".")));
        QTest::qWait(100);  // the last repaint
        QVERIFY(view().grab().save(dir.filePath(picture)));

        auto* force = view().findChild<QToolButton*>(QStringLiteral("forcedifference"));
        QVERIFY(force != nullptr && force->isVisible());
        QCOMPARE(force->text(), QStringLiteral("Force the difference on"));
        QVERIFY(!window->settings().chain.forcedifference);
        force->click();
        QVERIFY(window->menuForceDifference->isChecked() && window->settings().chain.forcedifference);
        window->menuForceDifference->trigger();
        QVERIFY(!force->isChecked());
    }

    // Closed, the view reads nothing: once Start's band check has decided,
    // the worker copies no block, and opening the view shows only blocks
    // that came after.
    void closedviewreadsnothing()
    {
        sim->feedcapture(cd4record(6, {-30.0, -30.0}, 2000.0));
        QVERIFY(window->StartStop(true));
        advanceblock();
        QTRY_VERIFY_WITH_TIMEOUT(!view().bandcheckpending(), waittime);  // a carrier: full band
        QCOMPARE(view().blocknumber(), std::uint64_t{1});
        for (int block = 2; block <= 4; ++block)
            advanceblock();
        QVERIFY(!view().refresh());
        QCOMPARE(view().blocknumber(), std::uint64_t{1});

        window->menuCarrier->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(&view()));
        QVERIFY(!view().refresh());
        advanceblock();
        QTRY_COMPARE_WITH_TIMEOUT(view().blocknumber(), std::uint64_t{5}, waittime);

        view().close();
        advanceblock();
        QTest::qWait(100);
        QVERIFY(!view().refresh());
        QCOMPARE(view().blocknumber(), std::uint64_t{5});
    }

    // A server that resamples from 48 kHz: one message per Start, not one
    // per block; a CD-4 record never gets one.
    void bandlimitwarning()
    {
        window->show();
        sim->feedcapture(bandlimitedrecord(4));  // as many blocks as the two runs take
        QVERIFY(window->StartStop(true));
        advanceblock();
        QTRY_VERIFY_WITH_TIMEOUT(messagebox("bandlimitwarning") != nullptr, waittime);
        QVERIFY(messagebox("bandlimitwarning")->informativeText().contains(QStringLiteral("clock.force-rate 96000")));
        advanceblock();
        advanceblock();
        QTest::qWait(100);
        QCOMPARE(messageboxes("bandlimitwarning"), 1);
        QVERIFY(window->running());  // a warning, not a refusal
        messagebox("bandlimitwarning")->close();

        window->StartStop(false);
        QVERIFY(window->StartStop(true));
        advanceblock();
        QTRY_COMPARE_WITH_TIMEOUT(messageboxes("bandlimitwarning"), 1, waittime);
        messagebox("bandlimitwarning")->close();
        window->StartStop(false);

        sim->feedcapture(cd4record(2, {-40.0, -40.0}, 1000.0));
        QVERIFY(window->StartStop(true));
        advanceblock();
        QTRY_VERIFY_WITH_TIMEOUT(!view().bandcheckpending(), waittime);
        QCOMPARE(messageboxes("bandlimitwarning"), 0);
    }

    // The CD-4 chain at start; the standard chain from the block after
    // Options, Standard chain is checked, and the CD-4 chain again after it
    // is unchecked, each exactly as its chain computes it (the settings of
    // each block as the window held them, through one chain as the worker
    // runs it).
    void chainswitchmidrun()
    {
        const std::vector<std::byte> input = cd4record(3, {-25.0, -25.0}, 4000.0);
        window->lev30k->setValue(5);
        sim->feedcapture(input);
        QVERIFY(window->StartStop(true));
        QVERIFY(!window->menuStandard->isChecked());
        std::array<zelvane::chainsettings, 3> used{};
        used[0] = zelvane::ui::decodersettings(window->settings());
        QCOMPARE(used[0].kind, zelvane::chainkind::cd4);
        advanceblock();
        window->menuStandard->trigger();
        window->levsepL->setValue(1);
        window->levsepR->setValue(1);
        used[1] = zelvane::ui::decodersettings(window->settings());
        QCOMPARE(used[1].kind, zelvane::chainkind::standard);
        QCOMPARE(used[1].sepleft, 1);
        advanceblock();
        window->menuStandard->trigger();
        used[2] = zelvane::ui::decodersettings(window->settings());
        // The CD-4 chain's positions came back with it.
        QCOMPARE(used[2].kind, zelvane::chainkind::cd4);
        QCOMPARE(used[2].trim, used[0].trim);
        advanceblock();
        for (int block = 4; block <= 5; ++block)  // until the third block has played
            advanceblock();
        window->StartStop(false);

        std::vector<std::byte> expected(3 * std::size_t{zelvane::playbackblockbytes});
        {
            zelvane::decoderchain chain;
            for (std::size_t b = 0; b < 3; ++b) {
                chain.configure(used[b]);
                chain.process(std::span(input).subspan(b * zelvane::captureblockbytes, zelvane::captureblockbytes),
                              std::span(expected).subspan(b * zelvane::playbackblockbytes, zelvane::playbackblockbytes));
            }
        }
        // The second block really differs between the two chains.
        {
            zelvane::decoderchain other;
            other.configure(used[0]);
            std::vector<std::byte> cd4throughout(2 * std::size_t{zelvane::playbackblockbytes});
            other.process(std::span(input).first(2 * std::size_t{zelvane::captureblockbytes}), cd4throughout);
            QVERIFY(!std::equal(cd4throughout.begin() + zelvane::playbackblockbytes, cd4throughout.end(),
                                expected.begin() + zelvane::playbackblockbytes));
        }

        // The three blocks are played one after the other, wherever the
        // engine's playback lead puts the first.
        const std::vector<std::byte>& played = sim->played();
        const auto at = std::search(played.begin(), played.end(), expected.begin(), expected.end());
        if (at == played.end()) {
            for (std::size_t b = 0; b < 3; ++b) {
                const auto block = expected.begin() + static_cast<std::ptrdiff_t>(b * zelvane::playbackblockbytes);
                const bool found = std::search(played.begin(), played.end(), block,
                                               block + zelvane::playbackblockbytes) != played.end();
                qWarning("block %zu (%s chain) %s", b, b == 1 ? "standard" : "CD-4", found ? "played" : "never played");
            }
            QFAIL("the played output is not the reference decode of the three blocks");
        }
    }

    // Recording from Start: the file holds exactly the blocks processed, and
    // decoding it gives what was played, bit for bit. The title says so.
    void recordfromstart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("needle-drop.wav"));
        window->setfilechooser([&] { return path; });
        window->lev30k->setValue(8);
        window->levsepL->setValue(1);
        window->levsepR->setValue(2);
        window->menuRecord->trigger();
        QVERIFY(window->menuRecord->isChecked() && window->recording());
        QCOMPARE(window->windowTitle(), QStringLiteral("Zelvane - recording from Start"));

        const std::vector<std::byte> input = cd4record(5, {-28.0, -33.0}, 5000.0);
        sim->feedcapture(input);
        QVERIFY(window->StartStop(true));
        for (int block = 1; block <= 5; ++block)
            advanceblock();
        QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), QStringLiteral("Zelvane - recording 0:01"), waittime);
        QVERIFY(!QFile::exists(path));  // staged until the end
        window->StartStop(false);
        QVERIFY(!window->recording() && !window->menuRecord->isChecked());
        QCOMPARE(window->windowTitle(), QStringLiteral("Zelvane"));

        const std::vector<std::byte> recorded = wavframes(path);
        QCOMPARE(recorded.size(), input.size());
        QVERIFY(recorded == input);
        const std::vector<std::byte> decoded = decode(recorded, zelvane::ui::decodersettings(window->settings()));
        const std::vector<std::byte>& played = sim->played();
        // The first three blocks have been played by the fifth.
        const auto playedpart = std::span(decoded).first(3 * std::size_t{zelvane::playbackblockbytes});
        QVERIFY2(std::search(played.begin(), played.end(), playedpart.begin(), playedpart.end()) != played.end(),
                 "the decoded recording is not what was played");
    }

    // Checked while streaming: from the next block; unchecked: up to the
    // block before. A file type the writer does not know is refused, and a
    // recording given up before it began leaves nothing.
    void recordwhilestreaming()
    {
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("take.mp3"));
        window->setfilechooser([&] { return path; });
        window->menuRecord->trigger();
        QVERIFY(!window->menuRecord->isChecked() && !window->recording());
        QTRY_VERIFY_WITH_TIMEOUT(messagebox("recordfailure") != nullptr, waittime);
        QVERIFY(messagebox("recordfailure")->informativeText().contains(QStringLiteral(".flac")));
        messagebox("recordfailure")->close();
        QVERIFY(!QFile::exists(path));

        // Set up while stopped and given up before any block: nothing, not
        // even the staged file, is left.
        path = dir.filePath(QStringLiteral("take.wav"));
        window->menuRecord->trigger();
        QVERIFY(window->recording());
        window->menuRecord->trigger();
        QVERIFY(!window->recording());
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());

        const std::vector<std::byte> input = cd4record(6, {-30.0, -30.0}, 2000.0);
        sim->feedcapture(input);
        QVERIFY(window->StartStop(true));
        advanceblock();
        window->menuRecord->trigger();
        QVERIFY(window->windowTitle().startsWith(QStringLiteral("Zelvane - recording 0:0")));
        for (int block = 2; block <= 4; ++block)
            advanceblock();
        window->menuRecord->trigger();
        QVERIFY(!window->menuRecord->isChecked());
        advanceblock();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), waittime);
        QVERIFY(window->running());

        const auto blocks = std::span(input).subspan(zelvane::captureblockbytes, 3 * std::size_t{zelvane::captureblockbytes});
        const std::vector<std::byte> recorded = wavframes(path);
        QCOMPARE(recorded.size(), blocks.size());
        QVERIFY(std::equal(recorded.begin(), recorded.end(), blocks.begin()));
    }

    // Dropouts show in the main window (lamp tool tip, title) and in the
    // view; a stream that dies stops the window with a message saying why.
    // A playback device on another clock: with Options, Follow the playback
    // clock checked (as it is at start) the window follows it and says so in
    // the lamp's tool tip and at the bottom of the view.
    void followsaplaybackclock()
    {
        window->show();
        window->menuCarrier->trigger();
        QVERIFY(window->menuFollow->isChecked());
        sim->playbackppm = -87;
        QVERIFY(window->StartStop(true));
        QTRY_VERIFY_WITH_TIMEOUT(window->CD4rader->toolTip().contains(QStringLiteral("Clock: not following")),
                                 waittime);
        for (int block = 0; block < 120; ++block)  // 30 s: following begins after about 10, then locks
            advanceblock();
        // The drift as measured so far ("about" until the rate played is
        // sure): within a few ppm of the clock's.
        const QRegularExpression following(QStringLiteral("Clock: following (about )?-(\\d+(\\.\\d)?) ppm"));
        const auto followed = [&](const QString& text) {
            const QRegularExpressionMatch m = following.match(text);
            return m.hasMatch() && std::abs(m.captured(2).toDouble() - 87) <= 10;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(followed(window->CD4rader->toolTip()), qPrintable(window->CD4rader->toolTip()),
                                  waittime);
        const auto* status = view().findChild<QLabel*>(QStringLiteral("carrierstatus"));
        QVERIFY(status != nullptr);
        QTRY_VERIFY2_WITH_TIMEOUT(followed(status->text()), qPrintable(status->text()), waittime);
        QCOMPARE(window->streamengine().xruns().total(), std::uint64_t{0});
        window->StartStop(false);
    }

    void dropoutsandfaults_data()
    {
        QTest::addColumn<bool>("stall");
        QTest::newRow("stream ends with an error") << false;
        QTest::newRow("capture delivers nothing") << true;
    }

    void dropoutsandfaults()
    {
        QFETCH(bool, stall);
        window->show();
        window->menuCarrier->trigger();
        sim->feedcapture(cd4record(4, {-30.0, -30.0}, 1000.0));
        QVERIFY(window->StartStop(true));
        advanceblock();
        advanceblock();  // the streams run in step from here: dropouts count
        sim->reportdriverxrun(call::capturestart);
        advanceblock();
        QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), QStringLiteral("Zelvane - 1 dropout"), waittime);
        QVERIFY(window->CD4rader->toolTip().contains(QStringLiteral("Dropouts since Start: 1")));
        advanceblock();  // the view's count comes with the next block
        QTRY_COMPARE_WITH_TIMEOUT(view().dropouts(), std::uint64_t{1}, waittime);

        if (stall) {
            sim->capturestalled = true;
            sim->advance(blockframes);
            QTest::qWait(300);
            QVERIFY(window->running());  // not yet: 2 s have not passed
            now += std::chrono::seconds(3);
        } else {
            sim->endstream(call::capturestart, zelvane::audio::streamend::failed);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!window->running(), waittime);
        QCOMPARE(window->btnStartStop->text(), QStringLiteral("Start"));
        QVERIFY(window->menuStart->isEnabled() && !window->menuStop->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(messagebox("streamfault") != nullptr, waittime);
        QVERIFY(messagebox("streamfault")->informativeText().contains(QStringLiteral("simulated capture")));

        // The next Start counts afresh.
        messagebox("streamfault")->close();
        sim->capturestalled = false;
        QVERIFY(window->StartStop(true));
        QCOMPARE(window->windowTitle(), QStringLiteral("Zelvane"));
    }
};

QTEST_MAIN(carrierviewtest)
#include "carrierviewtest.moc"
