/*
 * Turns a run of captured blocks into one setting for the listener: either the position of the
 * 30kHz level threshold, or one wall's gain and delay. The target is fixed at construction, and
 * feed() then takes the blocks one at a time. For the threshold it gathers the readings that come
 * with each block; for a wall it decodes the capture again through a chain of its own and keeps
 * the audio. When automeasureblocks blocks have been seen, one of the two finishing methods fills
 * in the outcome, and later calls return it unchanged.
 */
#include "autotrim.h"

#include <algorithm>
#include <cmath>

#include "../audio/captureanalysis.h"
#include "../dsp/calibrate/autotrim.h"
#include "../dsp/calibrate/banddecoder.h"
#include "../dsp/cd4/carrierquality.h"
#include "../dsp/procbuf.h"
#include "../dsp/samples.h"

namespace zelvane::ui {

namespace {

// After a fresh start of the measurement's chain its filters settle; this
// much of the decode is left out.
constexpr int settleframes = 4800;
// Below this the chain reports no carrier reading at all (the standard chain).
constexpr double unread = -199.0;

double outputsample(const std::byte* p) noexcept
{
    return unpack24(p) / 2147483648.0;
}

const char* sidename(autotarget t)
{
    return t == autotarget::left ? "left" : "right";
}

// Takes its own copy because nth_element reorders it. An even count gives the upper of the two
// middle values: 1, 2, 3, 4 gives 3. An empty list gives -200, just under unread, so callers can
// test it like a missing reading.
double median(std::vector<double> v)
{
    if (v.empty())
        return unread - 1;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

QString signeddb(double db)
{
    // A minus sign comes with the number itself, so only the plus is added: 3 reads "+3.0 dB", 0
    // reads "+0.0 dB".
    return QStringLiteral("%1%2 dB").arg(db >= 0 ? QStringLiteral("+") : QString()).arg(db, 0, 'f', 1);
}

QString signedus(double us)
{
    return QStringLiteral("%1%2 µs").arg(us >= 0 ? QStringLiteral("+") : QString()).arg(us, 0, 'f', 1);
}

}  // namespace

automeasure::automeasure(autotarget target, const chainsettings& current) : what(target), base(current)
{
    // The threshold is worked out from readings alone, so no chain is built; feed() must return
    // for this target before it reaches the decode.
    if (what == autotarget::threshold)
        return;
    chainsettings listener = current;
    // The listener's present trim is cleared, so that the result is a whole trim and not a
    // correction on top of the old one.
    listener.trim = {};
    chain = std::make_unique<decoderchain>(streamrate);
    chain->configure(measuringsettings(listener));
    playback.resize(playbackblockbytes);
}

automeasure::~automeasure() = default;

const automeasurement& automeasure::feed(const audio::capturedblock& block,
                                         const std::array<double, 2>& carrierbanddbfs)
{
    if (outcome.done)
        return outcome;
    // A lastnumber of 0 stands for no block yet, so the first block is never a gap. After block 5,
    // block 7 is one.
    const bool gap = lastnumber != 0 && block.number != lastnumber + 1;
    lastnumber = block.number;
    ++blocks;

    if (what == autotarget::threshold) {
        std::array<double, 2> c{}, l{};
        if (base.kind == chainkind::standard) {
            // The standard chain reads no carrier meter: its gate opens on the
            // carrier band's level, which the capture's spectrum gives.
            l = carrierbanddbfs;
        } else {
            for (std::size_t side = 0; side < 2; ++side) {
                c[side] = block.result.sides[side].cnrdb;
                l[side] = block.result.sides[side].leveldbfs;
            }
        }
        cnr.push_back(c);
        level.push_back(l);
        if (blocks >= automeasureblocks)
            finishthreshold();
        return outcome;
    }

    if (gap) {
        // A block went by unseen: the decode starts afresh after it.
        chain->reset();
        // Emptying sum also makes the block count as fresh below, so the restarted filters get
        // their settling time again. The block count and the carrier readings carry on across the
        // gap.
        sum.clear();
        difference.clear();
    }
    const bool fresh = sum.empty();
    const std::span<const std::byte> capture = block.capture();
    const std::size_t frames = capture.size() / captureframebytes;
    playback.resize(frames * playbackframebytes);
    chain->process(capture.first(frames * captureframebytes), playback);
    const std::size_t side = what == autotarget::left ? 0 : 1;
    for (std::size_t i = fresh ? std::min<std::size_t>(settleframes, frames) : 0; i < frames; ++i) {
        const std::byte* frame = &playback[i * playbackframebytes];
        // A playback frame holds four 3-byte samples, left and right front, then left and right
        // back: the right wall's are at bytes 3 and 9.
        const double front = outputsample(frame + 3 * side);
        const double back = outputsample(frame + 3 * (side + 2));
        sum.push_back(static_cast<float>(front - back));
        difference.push_back(static_cast<float>(back));
    }
    if (const double c = block.result.sides[side].cnrdb; c > unread)
        carriercnr.push_back(c);
    if (blocks >= automeasureblocks)
        finishseparation();
    return outcome;
}

void automeasure::finishthreshold()
{
    // Set before the early returns, so that a measurement that finds no carrier ends too.
    outcome.done = true;
    std::array<double, 2> walls{};
    const bool standard = base.kind == chainkind::standard;
    for (std::size_t side = 0; side < 2; ++side) {
        std::vector<double> v;
        for (std::size_t b = 0; b < cnr.size(); ++b)
            v.push_back(standard ? level[b][side] : cnr[b][side]);
        walls[side] = median(std::move(v));
    }
    // The weaker wall decides, since one threshold serves both.
    const double weaker = std::min(walls[0], walls[1]);
    if (standard) {
        if (weaker <= audio::silencedbfs + 1) {
            outcome.text = QStringLiteral("30kHz level: no carrier in the capture; nothing set");
            return;
        }
        // The largest position whose gate still opens well below the carrier.
        int t = 0;
        while (t < 100 && audio::carriergatedbfs(t + 1, base.pregain) <= weaker - gatemargindb)
            ++t;
        outcome.ok = true;
        outcome.threshold = t;
        outcome.text = QStringLiteral("30kHz level: carrier at %1 / %2 dBFS; the gate opens %3 dB below the weaker")
                           .arg(walls[0], 0, 'f', 1)
                           .arg(walls[1], 0, 'f', 1)
                           .arg(gatemargindb, 0, 'f', 0);
        return;
    }
    if (weaker <= unread) {
        outcome.text = QStringLiteral("30kHz level: no carrier: nothing at all in the carrier band; nothing set");
        return;
    }
    if (weaker < nocarriercnrdb) {
        outcome.text = QStringLiteral("30kHz level: no carrier (carrier to noise %1 dB left, %2 dB right); nothing set")
                           .arg(walls[0], 0, 'f', 1)
                           .arg(walls[1], 0, 'f', 1);
        return;
    }
    // thresholdcnrdb(T) = 12 + 0.24 T is where the blend starts to fall.
    const double top = weaker - thresholdmargindb;
    // With top at 24.1 dB, position 50 (24.0 dB) still fits and 51 (24.24 dB) does not, so t ends
    // at 50. Testing t + 1 keeps t within 0 to 100.
    int t = 0;
    while (t < 100 && thresholdcnrdb(t + 1) <= top)
        ++t;
    outcome.ok = true;
    outcome.threshold = t;
    outcome.text = QStringLiteral("30kHz level: carrier to noise %1 dB left, %2 dB right; the blend starts at %3 dB")
                       .arg(walls[0], 0, 'f', 1)
                       .arg(walls[1], 0, 'f', 1)
                       .arg(thresholdcnrdb(t), 0, 'f', 1);
}

void automeasure::finishseparation()
{
    outcome.done = true;
    const int side = what == autotarget::left ? 0 : 1;
    const QString name = QString::fromLatin1(sidename(what));
    const double carrier = carriercnr.empty() ? unread - 1 : median(carriercnr);
    // Only a carrier that was read and found too weak stops here; with no readings at all the
    // median is -200 and the audio decides.
    if (carrier > unread && carrier < nocarriercnrdb) {
        outcome.text = QStringLiteral("%1: no carrier (carrier to noise %2 dB); nothing set").arg(name).arg(carrier, 0, 'f', 1);
        return;
    }
    const trimresult r = measuretrim(sum, difference, streamrate, std::nullopt, false, side);
    if (!r.check.enough) {
        outcome.text = QStringLiteral("%1: %2; nothing set").arg(name, QString::fromStdString(r.check.reason));
        return;
    }
    outcome.ok = true;
    outcome.back = r.check.playing == playingoutput::back;
    // Only the gain's magnitude is kept: 2 becomes about +6.0 dB, 0.5 about -6.0 dB.
    outcome.gaindb = 20 * std::log10(std::abs(r.trim.gain));
    outcome.delayus = r.trim.delayseconds * 1e6;
    outcome.hz = r.athz;
    outcome.separationbeforedb = r.separationbeforedb;
    outcome.separationafterdb = r.separationafterdb;
    // The four-argument call fills %1 to %4 in one pass, both places of %1 included. Each single
    // call after it takes the lowest marker left, so their order must follow %5, %6, %7.
    outcome.text = QStringLiteral("%1: %2, %3 from a band in %4-%1 (separation at %5 Hz: %6 dB before, %7 dB after)")
                       .arg(name, signeddb(outcome.gaindb), signedus(outcome.delayus),
                            outcome.back ? QStringLiteral("back") : QStringLiteral("front"))
                       .arg(r.athz, 0, 'f', 0)
                       .arg(r.separationbeforedb, 0, 'f', 1)
                       .arg(r.separationafterdb, 0, 'f', 1);
}

}  // namespace zelvane::ui
