// The calibration profile's text: what is written reads back to the same
// correction, and every kind of damage is refused with the line it is on.
#include <gtest/gtest.h>

#include <complex>
#include <string>
#include <string_view>

#include "dsp/calibrationprofile.h"

namespace zelvane {
namespace {

// Fixture for the round trip. Its two sides differ in what the text has to carry: the sign of the
// gain and of the delay, a partly filled and a full shelf array, and a carrier crosstalk that is
// set on one side and left at its default on the other.
calibrationprofile sample()
{
    calibrationprofile p;
    p.sides[0].gain = 1.0234;
    p.sides[0].delayseconds = -3.1e-6;
    p.sides[0].shelfcount = 2;
    p.sides[0].shelves[0] = {812.0, 790.5};
    p.sides[0].shelves[1] = {12345.678, 0.5};
    p.sides[1].gain = -0.981;  // a side cut with the other polarity
    // Just inside the limit: the cases below refuse 200.5 us.
    p.sides[1].delayseconds = 199.5e-6;
    p.sides[1].shelfcount = maxshelves;
    // The added decimals reach down to 1e-9 Hz, finer than the comparison asks for: at
    // 110.123456789 Hz the 1e-8 relative bound allows about 1.1e-6 Hz, so the text may round its
    // last digits.
    for (int k = 0; k < maxshelves; ++k) p.sides[1].shelves[k] = {100.0 * (k + 1), 110.0 * (k + 1) + 0.123456789};
    // Given here as magnitude and radians, while the text holds dB and degrees: 0.0981 is about
    // -20.17 dB and -2.2 rad about -126.05 degrees. The value is therefore converted on the way
    // out and again on the way in.
    p.sides[1].carriercrosstalk = std::polar(0.0981, -2.2);  // the left side's canceller learns its own
    return p;
}

TEST(calibrationprofile, writtenprofilereadsback)
{
    const calibrationprofile p = sample();
    // The note has an empty line in its middle, which must come out as a bare # so that the parser
    // still sees a comment block.
    const std::string text = formatprofile(p, "cartridge: X-1\n\nmeasured 2027-01-02");
    const parsedprofile back = parseprofile(text);
    ASSERT_TRUE(back.profile) << back.error.line << ": " << back.error.problem << "\n" << text;
    for (int side = 0; side < 2; ++side) {
        const sidecorrection& want = p.sides[side];
        const sidecorrection& got = back.profile->sides[side];
        // The bounds scale with the value. A fixed 1e-8 would accept nearly any delay, as -3.1 us
        // is only 3.1e-6 s; the abs keeps the bound positive for negative gains and delays.
        EXPECT_NEAR(got.gain, want.gain, 1e-8 * std::abs(want.gain));
        EXPECT_NEAR(got.delayseconds, want.delayseconds, 1e-8 * std::abs(want.delayseconds));
        // Fatal on a mismatch, because the loop below indexes by the wanted count.
        ASSERT_EQ(got.shelfcount, want.shelfcount);
        for (int k = 0; k < want.shelfcount; ++k) {
            EXPECT_NEAR(got.shelves[k].zerohz, want.shelves[k].zerohz, 1e-8 * want.shelves[k].zerohz);
            EXPECT_NEAR(got.shelves[k].polehz, want.shelves[k].polehz, 1e-8 * want.shelves[k].polehz);
        }
        // The distance between the complex values catches an error in magnitude or phase at once,
        // and an absolute bound still works where the value is zero.
        EXPECT_NEAR(std::abs(got.carriercrosstalk - want.carriercrosstalk), 0.0, 1e-8) << side;
    }
    // Written once more, the text is the same to the byte: nothing drifts
    // through a load and a store.
    EXPECT_EQ(formatprofile(*back.profile, "cartridge: X-1\n\nmeasured 2027-01-02"), text);
    // rfind from position 0 can match only at the very start, so this is a starts-with test.
    EXPECT_EQ(text.rfind("# cartridge: X-1\n#\n# measured 2027-01-02\n", 0), 0u) << text;
}

TEST(calibrationprofile, readsthehandwrittenform)
{
    // Mixes what a text editor may leave: CRLF and LF endings, blank lines, indentation, runs of
    // spaces, a tab and an exponent. The right side comes before the left and its shelf before its
    // gain, so neither order may matter.
    const parsedprofile p = parseprofile(
        "# made by hand\r\n"
        "\n"
        "   zelvane-calibration   1\r\n"
        "right shelf 410.0 455.0\n"
        "right gain 9.81e-1\tdelay-us 1.25\n"
        "  # an indented comment\n"
        "left gain -1 delay-us -200");  // the limit itself, no newline at the end
    ASSERT_TRUE(p.profile) << p.error.line << ": " << p.error.problem;
    EXPECT_DOUBLE_EQ(p.profile->sides[0].gain, -1);
    // The limit is inclusive: -200 us is accepted. The small tolerance covers rounding in the
    // conversion from microseconds.
    EXPECT_NEAR(p.profile->sides[0].delayseconds, -maxcorrectiondelay, 1e-15);
    EXPECT_EQ(p.profile->sides[0].shelfcount, 0);
    EXPECT_DOUBLE_EQ(p.profile->sides[1].gain, 0.981);
    EXPECT_NEAR(p.profile->sides[1].delayseconds, 1.25e-6, 1e-15);
    ASSERT_EQ(p.profile->sides[1].shelfcount, 1);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(p.profile->sides[1].shelves[0], (correctionshelf{410.0, 455.0}));
}

TEST(calibrationprofile, asidenotnamedkeepsnocorrection)
{
    const parsedprofile p = parseprofile("zelvane-calibration 1\nleft gain 2 delay-us 3\n");
    ASSERT_TRUE(p.profile);
    EXPECT_EQ(p.profile->sides[1], sidecorrection{});
}

// One refused text. The line counts from 1, with comments and blank lines included; 0 means the
// text as a whole is at fault. The view doesn't own its characters, so built texts must live in
// the named strings below, not in temporaries.
struct badprofile {
    const char* what;
    std::string_view text;
    int line;
    const char* problem;  // a piece of the message
};

class calibrationprofilebad : public ::testing::TestWithParam<badprofile> {};

TEST_P(calibrationprofilebad, namesthelineandtheproblem)
{
    const badprofile& c = GetParam();
    const parsedprofile p = parseprofile(c.text);
    EXPECT_FALSE(p.profile);
    EXPECT_EQ(p.error.line, c.line) << p.error.problem;
    EXPECT_NE(p.error.problem.find(c.problem), std::string::npos) << p.error.problem;
}

constexpr const char* head = "zelvane-calibration 1\n";
const std::string withhead(const char* body) { return std::string(head) + body; }
const std::string toomany = withhead("left shelf 1 2\nleft shelf 1 2\nleft shelf 1 2\nleft shelf 1 2\nleft shelf 1 2\n");
const std::string badside = withhead("centre gain 1 delay-us 0\n");
// The whole word has to be a number; reading the leading 1 and dropping the rest would silently
// change the gain.
const std::string badnumber = withhead("left gain 1,5 delay-us 0\n");
const std::string hexnumber = withhead("left gain 0x10 delay-us 0\n");
const std::string infinite = withhead("left gain inf delay-us 0\n");
const std::string notanumber = withhead("\nleft gain 1 delay-us nan\n");
const std::string toolate = withhead("right gain 1 delay-us 200.5\n");
// The message must quote the value as written, -1e3, and not a reformatted -1000.
const std::string tooearly = withhead("right gain 1 delay-us -1e3\n");
const std::string zerogain = withhead("left gain 0 delay-us 0\n");
// A repeat is refused even when it agrees with the first line.
const std::string twice = withhead("left gain 1 delay-us 0\nleft gain 1 delay-us 0\n");
const std::string badpole = withhead("left shelf 100 -5\n");
const std::string shortshelf = withhead("left shelf 100\n");
const std::string noitem = withhead("left\n");
const std::string baditem = withhead("left tilt 3\n");
const std::string nodelayword = withhead("left gain 1 delay 3\n");
const std::string trailing = withhead("left gain 1 delay-us 3 extra\n");
// Unlike the delay limit, this bound is exclusive: exactly 0 dB, a magnitude of 1, is already
// refused.
const std::string crosstalkabove = withhead("right carrier-crosstalk 0 30\n");
const std::string crosstalktwice = withhead("left carrier-crosstalk -20 0\nleft carrier-crosstalk -20 0\n");
const std::string crosstalkshort = withhead("left carrier-crosstalk -20\n");
const std::string crosstalkphase = withhead("left gain 1 delay-us 0\nleft carrier-crosstalk -20 north\n");
// Built without withhead, whose const char* parameter would end at the NUL and lose the byte under
// test.
const std::string nul = std::string(head) + "left gain 1 delay-us 0\n" + std::string(1, '\0') + "\n";

// The first field of each case becomes part of the test's name, so it must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    cases, calibrationprofilebad,
    ::testing::Values(
        badprofile{"empty", "", 0, "empty"},
        badprofile{"onlycomments", "# nothing\n\n# here\n", 0, "empty"},
        badprofile{"garbage", "\x89PNG\r\n\x1a\n", 1, "not a calibration profile"},
        badprofile{"newerversion", "# c\nzelvane-calibration 2\n", 2, "version 2 is not one this program reads"},
        badprofile{"versionnotnumber", "zelvane-calibration one\n", 1, "not a whole number"},
        badprofile{"versionfraction", "zelvane-calibration 1.5\n", 1, "not a whole number"},
        badprofile{"noversion", "zelvane-calibration\n", 1, "VERSION"},
        badprofile{"unknownside", badside, 2, "unknown side \"centre\""},
        badprofile{"commadecimal", badnumber, 2, "gain \"1,5\" is not a number"},
        badprofile{"hexnumber", hexnumber, 2, "\"0x10\" is not a number"},
        badprofile{"infinite", infinite, 2, "\"inf\" is not a number"},
        badprofile{"nan", notanumber, 3, "delay \"nan\" is not a number"},
        badprofile{"delaytoolarge", toolate, 2, "200.5 us is beyond"},
        badprofile{"delaytoonegative", tooearly, 2, "-1e3 us is beyond"},
        badprofile{"zerogain", zerogain, 2, "silence"},
        badprofile{"secondgain", twice, 3, "second gain line"},
        badprofile{"toomanyshelves", toomany, 6, "more than 4 shelves"},
        badprofile{"negativepole", badpole, 2, "pole -5 Hz is not positive"},
        badprofile{"shortshelf", shortshelf, 2, "shelf ZEROHZ POLEHZ"},
        badprofile{"noitem", noitem, 2, "nothing after"},
        badprofile{"unknownitem", baditem, 2, "unknown item \"tilt\""},
        badprofile{"delaywordmissing", nodelayword, 2, "delay-us MICROSECONDS"},
        badprofile{"trailingword", trailing, 2, "delay-us MICROSECONDS"},
        badprofile{"crosstalknotbelow0db", crosstalkabove, 2, "0 dB is not below 0 dB"},
        badprofile{"secondcrosstalk", crosstalktwice, 3, "second carrier crosstalk line"},
        badprofile{"crosstalkphasemissing", crosstalkshort, 2, "carrier-crosstalk DB DEGREES"},
        badprofile{"crosstalkphasenotnumber", crosstalkphase, 3, "phase \"north\" is not a number"},
        badprofile{"nulbyte", nul, 3, "NUL"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace zelvane
