#include "dsp/cd4/carriertracker.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/cd4/runkernels.h"

namespace zelvane {

namespace {

constexpr std::size_t blockframes = 4096;
constexpr float twopi = 6.28318531f;

// The nearest whole number, by the float format's own rounding (to nearest,
// for |x| < 2^22): two additions where std::nearbyint is a library call on
// the baseline x86-64 target.
inline float nearest(float x) noexcept
{
    constexpr float shift = 12582912.0f;  // 1.5 * 2^23
    return (x + shift) - shift;
}

// An angle's principal value, within [-pi, pi].
inline float principal(float a) noexcept { return a - twopi * nearest(a * (1 / twopi)); }

}  // namespace

carriertracker::carriertracker(double rate, double resthz)
    : hzperradian(static_cast<float>(rate / (2 * std::numbers::pi))),
      rest(static_cast<float>(std::cos(2 * std::numbers::pi * resthz / rate)),
           static_cast<float>(std::sin(2 * std::numbers::pi * resthz / rate))),
      restradians(static_cast<float>(2 * std::numbers::pi * resthz / rate)),
      follow(static_cast<float>(1 - std::exp(-2 * std::numbers::pi * followhz / rate))),
      headingkeep(1 - follow),
      samples(1 + blockframes + cd4::kernelstep, {0.0f, 0.0f}),
      steps(blockframes + cd4::kernelstep, 0.0f)
{
    // The mean power's one-pole step, m + g (min(p, burstlimit m) - m),
    // written as min(k m + g p, b m) (the same for m > 0, g > 0): one
    // multiply-add beside one multiply, so that the loop's chain from one
    // frame to the next is short.
    const double g = 1 - std::exp(-1 / (levelseconds * rate));
    levelgain = static_cast<float>(g);
    levelkeep = static_cast<float>(1 - g);
    levelburst = static_cast<float>(1 - g + burstlimit * g);
}

int carriertracker::delayframes() const noexcept { return 0; }

// In two passes. First, in vector code, the plain demodulator's phase step
// of every frame (the angle of z[n] conj(z[n-1]) against the rest carrier's
// step, cd4::phasesteps). Then frame by frame the loop itself, which needs
// nothing of the phases but those steps: it keeps its phase as its lead on
// the last sample's phase, and while that lead is 0 (every strong frame
// leaves it so) a strong frame's step is the plain step as it stands. The
// chain from one frame to the next is then only the mean power's and the
// heading's one-pole updates; the lead's own arithmetic runs only on the
// weak frames and the one after them.
void carriertracker::process(std::span<const std::complex<float>> z, std::span<float> deviationhz) noexcept
{
    for (std::size_t done = 0; done < z.size(); done += blockframes) {
        const std::size_t count = std::min(blockframes, z.size() - done);
        const std::size_t padded = (count + cd4::kernelstep - 1) / cd4::kernelstep * cd4::kernelstep;
        samples[0] = last;
        std::copy_n(z.begin() + static_cast<std::ptrdiff_t>(done), count, samples.begin() + 1);
        cd4::phasesteps(samples.data() + 1, rest, 1.0f, steps.data(), padded);
        float* out = deviationhz.data() + done;
        const float* plainsteps = steps.data();
        const std::complex<float>* in = samples.data();
        // The state in locals for the loop: the output could alias the
        // members, and the compiler would store and reload them every frame.
        float lead = this->lead, heading = this->heading, meanpower = this->meanpower;
        std::size_t zerorun = this->zerorun;
        float previouspower = std::norm(last);
        for (std::size_t n = 0; n < count; ++n) {
            const std::complex<float> s = in[n + 1];
            const float p = s.real() * s.real() + s.imag() * s.imag();
            // Digital silence: once it has lasted a while the tracker starts
            // again as new and stays so, reading no deviation, until the
            // carrier comes.
            zerorun = p == 0.0f ? std::min(zerorun + 1, silentframes) : 0;
            if (zerorun == silentframes) {
                lead = heading = meanpower = 0;
                previouspower = 0;
                out[n] = 0;
                continue;
            }
            const float weak = weakpower * meanpower;
            float step;  // less the rest carrier's
            if (p >= weak && lead == 0.0f && p != 0.0f && previouspower != 0.0f) {
                // Strong, and the loop where the plain demodulator is: its
                // step, exactly.
                step = plainsteps[n];
            } else {
                // The carrier's step as the plain demodulator reads it from
                // the loop's phase (within half a turn of the rest carrier's
                // step). A zero sample has no step to read against its
                // neighbour: its phase is taken as 0, as from the loop's
                // fresh state.
                const float plainstep = previouspower != 0.0f && p != 0.0f
                                            ? plainsteps[n]
                                            : principal(std::atan2(s.imag(), s.real()) -
                                                        std::atan2(in[n].imag(), in[n].real()) - restradians);
                const float plain = principal(plainstep - lead);
                // Trusted in full while the phasor is nearly as strong as
                // the carrier's mean; a weaker one, noise cancelling the
                // carrier, says less about the carrier's phase the weaker it
                // is, and the step moves from the plain reading towards the
                // heading.
                if (p >= weak) {
                    step = plain;
                    lead = 0;
                } else {
                    const float ratio = p / weak;
                    step = heading + ratio * std::sqrt(ratio) * (plain - heading);
                    lead = principal(lead + step - plainstep);
                }
            }
            heading = headingkeep * heading + follow * step;
            // A click's burst is no carrier: the mean takes at most a few
            // times itself, or one burst would leave every frame after it
            // looking weak for as long as the mean remembers it.
            const float blended = levelkeep * meanpower + levelgain * p;
            meanpower = meanpower > 0 ? std::min(blended, levelburst * meanpower) : blended;
            previouspower = p;
            out[n] = step * hzperradian;
        }
        this->lead = lead;
        this->heading = heading;
        this->meanpower = meanpower;
        this->zerorun = zerorun;
        last = samples[count];
    }
}

void carriertracker::reset() noexcept
{
    lead = 0;
    heading = 0;
    meanpower = 0;
    zerorun = silentframes;
}

}  // namespace zelvane
