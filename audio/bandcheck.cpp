/*
 * Passes spectra to judgeband only while armed; the first decided verdict disarms it, so later
 * calls return undecided.
 */
#include "bandcheck.h"

namespace zelvane::audio {

bandverdict bandcheck::judge(const std::array<channelspectrum, 2>& channels) noexcept
{
    if (!deciding)
        return bandverdict::undecided;
    const bandverdict verdict = judgeband(channels);
    if (verdict != bandverdict::undecided)
        deciding = false;
    return verdict;
}

}  // namespace zelvane::audio
