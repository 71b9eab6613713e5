// Tag text and INFO chunks byte by byte: what is UTF-8 and what is read as
// Latin-1, and the LIST/INFO chunk read back as written, its odd sizes
// padded, a sub-chunk cut off at the list's end kept as far as it goes, and
// every ID under its name or as INFO_<ID>.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "audio/files/infotags.h"
#include "audio/files/tagtext.h"

namespace zelvane::testing {
namespace {

// Each case goes through both functions: valid UTF-8 must come back unchanged, and in other text
// each byte is taken as one Latin-1 character, with changed set exactly when validutf8 says no.
TEST(tagtext, textThatIsNotUtf8IsReadAsLatin1)
{
    struct textcase {
        std::string bytes;
        bool utf8;
        std::string read;  // as UTF-8
    };
    // A byte from 0x80 up becomes two in UTF-8: 0xE9 gives C3 A9 and 0x80 gives C2 80, so the
    // three surrogate bytes ED A0 80 come back as six.
    const textcase cases[] = {
        {"plain", true, "plain"},
        {"Caf\xC3\xA9", true, "Caf\xC3\xA9"},
        {"\xE6\x9D\xB1\xE4\xBA\xAC", true, "\xE6\x9D\xB1\xE4\xBA\xAC"},
        {"\xF0\x9F\x8E\xB5", true, "\xF0\x9F\x8E\xB5"},
        {"Caf\xE9", false, "Caf\xC3\xA9"},
        {"\xE9", false, "\xC3\xA9"},
        {"\xC3", false, "\xC3\x83"},                              // cut off
        {"\xC0\xAF", false, "\xC3\x80\xC2\xAF"},                  // overlong
        {"\xED\xA0\x80", false, "\xC3\xAD\xC2\xA0\xC2\x80"},      // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", false, "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},  // past U+10FFFF
        {"\xFF", false, "\xC3\xBF"},
    };
    for (const textcase& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(validutf8(c.bytes), c.utf8);
        bool changed = false;
        EXPECT_EQ(asutf8(c.bytes, changed), c.read);
        EXPECT_EQ(changed, !c.utf8);
    }
}

// Copies by the string's size, not up to a NUL, so payloads with zero bytes inside arrive whole.
std::vector<std::byte> bytes(const std::string& text)
{
    const auto* p = reinterpret_cast<const std::byte*>(text.data());
    return {p, p + text.size()};
}

TEST(infotags, everyIdIsReadUnderItsNameAndWrittenBack)
{
    // The two ARTIST values share one ID, so they come back joined and are named once in written;
    // DISCNUMBER has no ID and is missing from both results.
    const std::vector<tag> tags = {{"TITLE", "Side A"}, {"TRACKNUMBER", "3"}, {"ARCHIVALLOCATION", "shelf 4"},
                                   {"INFO_IXYZ", "odd"}, {"ARTIST", "one"},  {"ARTIST", "two"},
                                   {"DISCNUMBER", "2"}};
    std::vector<std::string> written;
    const std::vector<std::byte> chunk = renderinfo(tags, written);
    EXPECT_EQ(written, (std::vector<std::string>{"TITLE", "TRACKNUMBER", "ARCHIVALLOCATION", "INFO_IXYZ", "ARTIST"}));
    // The subspan below skips the 8 bytes of LIST ID and size, so a shorter chunk must stop the
    // test here; parseinfo's input starts at "INFO".
    ASSERT_GT(chunk.size(), 8u);
    EXPECT_EQ(chunk.size() % 2, 0u);
    std::vector<std::string> latin1;
    const std::vector<tag> read = parseinfo(std::span(chunk).subspan(8), latin1);
    std::vector<std::pair<std::string, std::string>> got;
    for (const tag& t : read) got.emplace_back(t.name, t.value);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"TITLE", "Side A"},
                                                                     {"TRACKNUMBER", "3"},
                                                                     {"ARCHIVALLOCATION", "shelf 4"},
                                                                     {"INFO_IXYZ", "odd"},
                                                                     {"ARTIST", "one; two"}}));
    EXPECT_TRUE(latin1.empty());
}

TEST(infotags, odditiesOfRealChunksAreReadAsFarAsTheyGo)
{
    struct chunkcase {
        const char* name;
        std::string payload;
        std::vector<std::pair<std::string, std::string>> read;
        // The chunk IDs, not the tag names, of texts read as Latin-1.
        std::vector<std::string> latin1;
    };
    // Lengths are given because the payloads hold NULs, which would end a plain literal; the "7"
    // is split off since \0 followed by 7 would read as one octal escape. In the padded case, size
    // 3 covers "ab" and its NUL, the fourth byte is padding, and IART starts after it. The cut-off
    // case claims 0x64 = 100 bytes but has 4.
    const chunkcase cases[] = {
        {"ITRK read as the track", std::string("INFOITRK\x02\0\0\0" "7\0", 14), {{"TRACKNUMBER", "7"}}, {}},
        {"odd size, padded", std::string("INFOINAM\x03\0\0\0" "ab\0\0IART\x02\0\0\0" "c\0", 26),
         {{"TITLE", "ab"}, {"ARTIST", "c"}}, {}},
        {"no NUL", std::string("INFOINAM\x02\0\0\0" "ab", 14), {{"TITLE", "ab"}}, {}},
        {"cut off", std::string("INFOICMT\x64\0\0\0" "long", 16), {{"COMMENT", "long"}}, {}},
        {"Latin-1", std::string("INFOINAM\x02\0\0\0" "\xE9\0", 14), {{"TITLE", "\xC3\xA9"}}, {"INAM"}},
        {"not INFO", std::string("adtlINAM\x02\0\0\0" "x\0", 14), {}, {}},
        {"empty text", std::string("INFOINAM\x01\0\0\0\0\0", 14), {}, {}},
    };
    for (const chunkcase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> latin1;
        std::vector<std::pair<std::string, std::string>> got;
        for (const tag& t : parseinfo(bytes(c.payload), latin1)) got.emplace_back(t.name, t.value);
        EXPECT_EQ(got, c.read);
        EXPECT_EQ(latin1, c.latin1);
    }
}

// An ID without a name of its own travels behind the INFO_ prefix, which infoid strips again;
// TOOLONG is not four characters long, so it gives no ID.
TEST(infotags, aNameWithoutAnIdHasNoPlaceInInfo)
{
    EXPECT_EQ(infoid("TITLE"), "INAM");
    // Tracks are written as IPRT, though ITRK is read as TRACKNUMBER too.
    EXPECT_EQ(infoid("TRACKNUMBER"), "IPRT");
    EXPECT_EQ(infoid("INFO_IXYZ"), "IXYZ");
    EXPECT_FALSE(infoid("INFO_TOOLONG"));
    EXPECT_FALSE(infoid("DISCNUMBER"));
    EXPECT_EQ(infoname("ISRC"), "SOURCE");
    EXPECT_EQ(infoname("IQQQ"), "INFO_IQQQ");
}

}  // namespace
}  // namespace zelvane::testing
