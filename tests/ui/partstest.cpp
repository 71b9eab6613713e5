// The window's parts on their own: the needle meter, and the link that carries
// block results from a worker thread to the window thread.
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

#include <QImage>
#include <QTest>

#include "ui/enginelink.h"
#include "ui/needlemeter.h"

using zelvane::ui::shownblock;
using zelvane::ui::enginelink;
using zelvane::ui::needlemeter;

namespace {

// Counts the paint events a widget receives.
class paintcounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

bool dark(const QImage& image, QPointF at)
{
    return qGray(image.pixel(int(std::floor(at.x())), int(std::floor(at.y())))) < 128;
}

// The block a test worker sends as number i.
shownblock numbered(int i)
{
    return {{i, i + 1000, i + 2000, i + 3000}, true, i % 3 == 0};
}

void sendblock(enginelink& link, int i)
{
    const shownblock block = numbered(i);
    link.showlevels(block.levels);
    link.ShowCarrier(block.carrier);
}

}  // namespace

class partstest : public QObject {
    Q_OBJECT

private slots:
    void meterclamps()
    {
        needlemeter meter;
        QCOMPARE(meter.progress(), 0);
        const struct {
            int given, shown;
        } cases[] = {{57, 57}, {100, 100}, {101, 100}, {624, 100}, {0, 0}, {-5, 0}, {1, 1}, {-2147483647 - 1, 0}};
        for (const auto& c : cases) {
            meter.setprogress(c.given);
            QCOMPARE(meter.progress(), c.shown);
        }
    }

    void meterrepaintsonlyonchange()
    {
        needlemeter meter;
        meter.resize(81, 49);
        meter.show();
        QVERIFY(QTest::qWaitForWindowExposed(&meter));
        paintcounter counter;
        meter.installEventFilter(&counter);
        QTest::qWait(20);
        counter.paints = 0;

        const struct {
            int given;
            bool repaint;
        } steps[] = {{40, true}, {40, false}, {150, true}, {624, false}, {100, false}, {-3, true}, {0, false}};
        for (const auto& step : steps) {
            meter.setprogress(step.given);
            if (step.repaint)
                QTRY_COMPARE(counter.paints, 1);
            else
                QTest::qWait(20);
            QCOMPARE(counter.paints, step.repaint ? 1 : 0);
            counter.paints = 0;
        }
    }

    // The needle turns from the left end (0) over the top (50) to the right
    // end (100).
    void meterneedle()
    {
        needlemeter meter;
        meter.resize(81, 49);
        const QPointF centre(40.5, 47.5);
        const double reach = 0.8 * 39.0;
        auto along = [&](int value) {
            const double angle = std::numbers::pi * (1.0 - value / 100.0);
            return centre + QPointF(reach * std::cos(angle), -reach * std::sin(angle));
        };
        const int values[] = {10, 25, 50, 75, 90};
        for (int value : values) {
            meter.setprogress(value);
            const QImage image = meter.grab().toImage();
            for (int other : values)
                QCOMPARE(dark(image, along(other)), other == value);
            QCOMPARE(image.pixelColor(2, 2), QColor(Qt::white));
        }
    }

    // Every block a worker hands over reaches the window thread, in order;
    // the closing word (lamp off, no levels) comes last. The window thread
    // drains as fast as it can here, so the two threads really meet in the
    // ring. (This worker keeps within the ring's size by itself.)
    void linkdeliversinorder()
    {
        QWidget window;
        std::vector<shownblock> shown;
        shown.reserve(1001);
        std::atomic<std::size_t> taken{0};
        enginelink link(window, [](bool) {}, [&](const shownblock& b) {
            shown.push_back(b);
            taken.store(shown.size(), std::memory_order_release);
        });

        constexpr int blocks = 1000;
        std::thread worker([&] {
            for (int i = 0; i < blocks; ++i) {
                while (i - taken.load(std::memory_order_acquire) >= 200)
                    std::this_thread::yield();
                sendblock(link, i);
            }
            link.ShowCarrier(false);
        });
        while (taken.load() < blocks + 1)
            link.drain();
        worker.join();

        QCOMPARE(link.dropped(), std::uint64_t{0});
        QCOMPARE(shown.size(), std::size_t{blocks + 1});
        for (int i = 0; i < blocks; ++i) {
            QVERIFY(shown[i].haslevels);
            QCOMPARE(shown[i].levels, numbered(i).levels);
            QCOMPARE(shown[i].carrier, numbered(i).carrier);
        }
        QVERIFY(!shown.back().haslevels);
        QVERIFY(!shown.back().carrier);
    }

    // A block handed over wakes the window thread's event loop by itself.
    void linkwakeswindowthread()
    {
        QWidget window;
        std::vector<shownblock> shown;
        enginelink link(window, [](bool) {}, [&](const shownblock& b) { shown.push_back(b); });
        std::thread worker([&] { sendblock(link, 5); });
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), std::size_t{1}, 20000);
        worker.join();
        QCOMPARE(shown[0].levels, numbered(5).levels);
    }

    // A window thread that does not drain never makes the worker wait: the
    // ring refuses what does not fit and counts it, and the next drain still
    // ends on the worker's newest word, here its closing one.
    void linkneverblocksworker()
    {
        QWidget window;
        std::vector<shownblock> shown;
        enginelink link(window, [](bool) {}, [&](const shownblock& b) { shown.push_back(b); });

        std::thread worker([&] {
            for (int i = 0; i < 300; ++i)
                sendblock(link, i);
            link.ShowCarrier(true);
            link.ShowCarrier(false);
        });
        worker.join();
        link.drain();
        QCOMPARE(link.dropped(), std::uint64_t{46});
        QCOMPARE(shown.size(), std::size_t{257});
        QCOMPARE(shown[255].levels, numbered(255).levels);
        QCOMPARE(shown.back().levels, numbered(299).levels);
        QVERIFY(!shown.back().carrier);

        std::thread later([&] { sendblock(link, 6); });
        later.join();
        link.drain();
        QCOMPARE(shown.size(), std::size_t{258});
        QCOMPARE(shown.back().levels, numbered(6).levels);
        QVERIFY(shown.back().carrier);
    }

    // The slider positions the worker reads are the last ones set.
    void linkpositions()
    {
        QWidget window;
        enginelink link(window, [](bool) {}, [](const shownblock&) {});
        link.setposition(zelvane::ui::slider::lev30k, 12);
        link.setposition(zelvane::ui::slider::levgain, 8);
        link.setposition(zelvane::ui::slider::levsepL, 100);
        link.setposition(zelvane::ui::slider::levsepR, 3);
        std::array<std::int32_t, 4> seen{};
        std::thread worker([&] { seen = {link.lev30k(), link.levgain(), link.levsepL(), link.levsepR()}; });
        worker.join();
        QCOMPARE(seen, (std::array<std::int32_t, 4>{12, 8, 100, 3}));
    }

    // The decoder settings the worker reads: the initial set before any,
    // then always one whole set the window published, never older than one
    // it saw before and never half of one and half of the next, while the
    // window publishes as fast as it can (ThreadSanitizer watches this too).
    void linksettings()
    {
        QWidget window;
        enginelink link(window, [](bool) {}, [](const shownblock&) {});
        QCOMPARE(link.settings(), zelvane::chainsettings{});
        // Set n: every field that varies derived from n.
        auto numberedset = [](int n) {
            zelvane::chainsettings s;
            s.threshold = n;
            s.pregain = n % 9;
            s.trim[0].gain = n;
            s.trim[1].delayseconds = -n * 1e-9;
            s.profile[1].shelfcount = static_cast<std::uint8_t>(n % 4);
            s.declick = n % 2 == 0;
            s.kind = n % 3 == 0 ? zelvane::chainkind::standard : zelvane::chainkind::cd4;
            return s;
        };
        constexpr int sets = 20000;
        std::atomic<bool> done{false};
        int torn = 0, older = 0, last = 0;
        std::thread worker([&] {
            while (!done.load()) {
                const zelvane::chainsettings s = link.settings();
                const int n = s.threshold;
                torn += s == (n == 0 ? zelvane::chainsettings{} : numberedset(n)) ? 0 : 1;
                older += n < last ? 1 : 0;
                last = n;
            }
        });
        for (int n = 1; n <= sets; ++n)
            link.setsettings(numberedset(n));
        done = true;
        worker.join();
        QCOMPARE(torn, 0);
        QCOMPARE(older, 0);
        QCOMPARE(link.settings(), numberedset(sets));
    }
};

QTEST_MAIN(partstest)
#include "partstest.moc"
