// The rings behind the PortAudio buffers, driven the way the PortAudio
// callbacks drive them: whole frames in callbacks of uneven sizes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "audio/events.h"
#include "audio/portaudio/rings.h"
#include "dsp/samples.h"

namespace zelvane::audio::portaudio {
namespace {

constexpr std::uint32_t captureframe = 6;
constexpr std::uint32_t ringframes = 8;
constexpr std::uint32_t ringbytes = ringframes * captureframe;  // 48: halves of 24 bytes

// Captured byte k of the whole stream is k modulo 251, so every position of a
// pass differs from the same position of the previous pass.
std::vector<std::byte> streambytes(std::uint64_t from, std::uint32_t count)
{
    std::vector<std::byte> bytes(count);
    for (std::uint32_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::byte>((from + i) % 251);
    return bytes;
}

struct capturecase {
    const char* name;
    std::vector<std::uint32_t> callbackframes;
};

void PrintTo(const capturecase& c, std::ostream* os)
{
    *os << c.name;
}

class capturesequences : public testing::TestWithParam<capturecase> {};

// After every callback: the events whose offset (the last byte of a half) lies
// in the bytes just written are signalled, the others not, and the ring holds
// the latest pass of the stream at every position.
TEST_P(capturesequences, writeatpositionandsignalpassedoffsets)
{
    eventgroup group;
    autoresetevent firsthalf(group), secondhalf(group);
    capturering ring(ringbytes, captureframe);
    const std::array<notifyposition, 2> positions{{{ringbytes / 2 - 1, &firsthalf}, {ringbytes - 1, &secondhalf}}};
    ASSERT_EQ(ring.setnotifications(positions), resultok);
    ring.arm(true);

    std::uint64_t written = 0;
    while (written < 3 * ringbytes) {  // several passes, whatever the callback sizes
        for (const std::uint32_t frames : GetParam().callbackframes) {
            const std::uint32_t count = frames * captureframe;
            const auto bytes = streambytes(written, count);
            ASSERT_TRUE(ring.capture(bytes.data(), frames, driverformat::packed24));

            const auto passes = [&](std::uint32_t offset) {
                return (offset + ringbytes - written % ringbytes) % ringbytes < count;
            };
            EXPECT_EQ(firsthalf.trywait(), passes(positions[0].offset)) << "after byte " << written;
            EXPECT_EQ(secondhalf.trywait(), passes(positions[1].offset)) << "after byte " << written;
            written += count;
            EXPECT_EQ(ring.position(), written % ringbytes);
        }
    }
    lockedregions regions;
    ASSERT_EQ(ring.Lock(0, ringbytes, regions), resultok);
    ASSERT_EQ(regions.first.size(), ringbytes);
    for (std::uint32_t i = 0; i < ringbytes; ++i) {
        // The byte last written at ring position i.
        const std::uint64_t last = written - 1 - (written - 1 - i + ringbytes) % ringbytes;
        EXPECT_EQ(regions.first[i], static_cast<std::byte>(last % 251)) << "ring byte " << i;
    }
    EXPECT_EQ(ring.Unlock(regions), resultok);
}

INSTANTIATE_TEST_SUITE_P(callbacksizes, capturesequences,
                         testing::Values(capturecase{"oneframe", {1}}, capturecase{"threeframes", {3}},
                                         capturecase{"wholering", {8}}, capturecase{"uneven", {5, 2, 7, 1, 4}},
                                         capturecase{"halfplusone", {5}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(capturering, callbacklongerthanringsignalseverypassandkeepsthelatestbytes)
{
    autoresetevent half;
    capturering ring(ringbytes, captureframe);
    const std::array<notifyposition, 1> positions{{{ringbytes / 2 - 1, &half}}};
    ASSERT_EQ(ring.setnotifications(positions), resultok);
    ring.arm(true);
    const auto bytes = streambytes(0, 20 * captureframe);  // two and a half passes
    ASSERT_TRUE(ring.capture(bytes.data(), 20, driverformat::packed24));
    EXPECT_TRUE(half.trywait());
    EXPECT_EQ(ring.position(), 24u);
    lockedregions regions;
    ASSERT_EQ(ring.Lock(0, ringbytes, regions), resultok);
    EXPECT_EQ(regions.first[0], bytes[96]);
    EXPECT_EQ(regions.first[47], bytes[47 + 48]);
}

TEST(capturering, withoutloopingstopsatitsend)
{
    capturering ring(ringbytes, captureframe);
    ring.arm(false);
    const auto bytes = streambytes(0, 10 * captureframe);
    EXPECT_FALSE(ring.capture(bytes.data(), 10, driverformat::packed24));
    EXPECT_EQ(ring.position(), 0u);
    lockedregions regions;
    ASSERT_EQ(ring.Lock(0, ringbytes, regions), resultok);
    EXPECT_EQ(regions.first[0], bytes[0]);  // not overwritten by the frames past the end
    EXPECT_FALSE(ring.capture(bytes.data(), 1, driverformat::packed24));
}

TEST(capturering, rejectsnotificationsoutsidetheringortoomany)
{
    autoresetevent event;
    capturering ring(ringbytes, captureframe);
    const std::array<notifyposition, 1> outside{{{ringbytes, &event}}};
    EXPECT_NE(ring.setnotifications(outside), resultok);
    const std::array<notifyposition, 1> noevent{{{0, nullptr}}};
    EXPECT_NE(ring.setnotifications(noevent), resultok);
    std::vector<notifyposition> many(capturering::maxnotifications + 1, notifyposition{0, &event});
    EXPECT_NE(ring.setnotifications(many), resultok);
}

// Devices that refuse packed 24-bit run in 32-bit words whose top three bytes
// are the sample; the rings hold packed 24-bit either way.
TEST(rings, thirtytwobitdriversamplescarrythe24bitsampleintheirtopbytes)
{
    const std::array<std::int32_t, 4> words{0x12345678, -256, std::int32_t(0x80000000u), 0x7FFFFF00};
    const std::array<std::uint8_t, 12> packed{0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F};

    capturering capture(12, 6);
    capture.arm(true);
    ASSERT_TRUE(capture.capture(words.data(), 2, driverformat::int32));
    lockedregions regions;
    ASSERT_EQ(capture.Lock(0, 12, regions), resultok);
    EXPECT_EQ(std::memcmp(regions.first.data(), packed.data(), 12), 0);

    playbackring playback(12, 12);
    ASSERT_EQ(playback.Lock(0, 12, regions), resultok);
    std::memcpy(regions.first.data(), packed.data(), 12);
    ASSERT_EQ(playback.Unlock(regions), resultok);
    playback.arm(true);
    std::array<std::int32_t, 4> out{};
    ASSERT_TRUE(playback.play(out.data(), 1, driverformat::int32));
    EXPECT_EQ(out, (std::array<std::int32_t, 4>{0x12345600, -256, std::int32_t(0x80000000u), 0x7FFFFF00}));
}

// JACK runs on floats. Every 24-bit sample, the extremes included, must pass
// the float stage unchanged both ways; a float that no sample maps to lands
// on the nearest sample (halves to even) and beyond full scale is clipped.
TEST(rings, floatdriversamplespass24bitsamplesunchangedbothways)
{
    const std::array<std::int32_t, 8> samples{-8388608, 8388607, 0, 1, -1, 5, 4194304, -4194305};
    std::array<std::byte, 24> packed{};
    for (std::size_t i = 0; i < samples.size(); ++i)
        pack24(wrapshl(samples[i], 8), packed.data() + 3 * i);

    playbackring playback(24, 12);
    lockedregions regions;
    ASSERT_EQ(playback.Lock(0, 24, regions), resultok);
    std::memcpy(regions.first.data(), packed.data(), 24);
    ASSERT_EQ(playback.Unlock(regions), resultok);
    playback.arm(true);
    std::array<float, 8> floats{};
    ASSERT_TRUE(playback.play(floats.data(), 2, driverformat::float32));
    EXPECT_EQ(floats[0], -1.0f);
    EXPECT_EQ(floats[1], 8388607.0f / 8388608.0f);

    capturering capture(24, 6);
    capture.arm(true);
    ASSERT_TRUE(capture.capture(floats.data(), 4, driverformat::float32));
    ASSERT_EQ(capture.Lock(0, 24, regions), resultok);
    EXPECT_EQ(std::memcmp(regions.first.data(), packed.data(), 24), 0);

    struct floatcase {
        float x;
        std::int32_t sample;
    };
    constexpr float step = 1.0f / 8388608.0f;
    const floatcase cases[] = {
        {1.0f, 8388607},   {2.0f, 8388607},  {-1.0f, -8388608}, {-1.5f, -8388608}, {0.5f * step, 0},
        {1.5f * step, 2},  {2.5f * step, 2}, {0.49f * step, 0}, {-0.51f * step, -1}, {std::nanf(""), 0},
        {1.0f / 3.0f, 2796203},
    };
    for (const floatcase& c : cases)
        EXPECT_EQ(fromfloat(c.x), c.sample) << c.x;
}

TEST(playbackring, startsassilenceandplaysfromthepositionwithwraparound)
{
    constexpr std::uint32_t frame = 12, frames = 4;
    playbackring ring(frames * frame, frame);
    ring.arm(true);
    std::vector<std::byte> out(3 * frame, std::byte{0x55});
    ASSERT_TRUE(ring.play(out.data(), 3, driverformat::packed24));
    EXPECT_EQ(out, std::vector<std::byte>(3 * frame, std::byte{0}));

    lockedregions regions;
    ASSERT_EQ(ring.Lock(0, frames * frame, regions), resultok);
    for (std::uint32_t i = 0; i < frames * frame; ++i)
        regions.first[i] = static_cast<std::byte>(i);
    ASSERT_EQ(ring.Unlock(regions), resultok);

    // Position 3 frames in: frame 3, then frames 0 and 1 of the next pass.
    ASSERT_TRUE(ring.play(out.data(), 3, driverformat::packed24));
    for (std::uint32_t i = 0; i < 3 * frame; ++i)
        EXPECT_EQ(out[i], static_cast<std::byte>((3 * frame + i) % (frames * frame))) << "byte " << i;
    EXPECT_EQ(ring.position(), 2 * frame);
}

// The engine keeps playback in step by moving the position: forward skips
// frames, backward plays them again, with wrap-around both ways, and the
// frame count includes the moves at once.
TEST(playbackring, shiftsmovethepositionbeforethenextframes)
{
    constexpr std::uint32_t frame = 12, frames = 4;
    playbackring ring(frames * frame, frame);
    lockedregions regions;
    ASSERT_EQ(ring.Lock(0, frames * frame, regions), resultok);
    for (std::uint32_t i = 0; i < frames * frame; ++i)
        regions.first[i] = static_cast<std::byte>(i / frame);  // every byte names its frame
    ASSERT_EQ(ring.Unlock(regions), resultok);
    ring.arm(true);

    struct shiftcase {
        std::int64_t shift;
        std::uint8_t played;  // the frame played next
        std::uint64_t moved;  // the count after that frame
    };
    const shiftcase cases[] = {{0, 0, 1}, {2, 3, 4}, {-3, 1, 2}, {-2, 0, 1}, {9, 2, 11}};
    std::array<std::byte, frame> out{};
    for (const shiftcase& c : cases) {
        SCOPED_TRACE(c.shift);
        ring.shiftposition(c.shift);
        ASSERT_TRUE(ring.play(out.data(), 1, driverformat::packed24));
        EXPECT_EQ(out[0], static_cast<std::byte>(c.played));
        EXPECT_EQ(ring.framesmoved(), c.moved);
    }
}

TEST(playbackring, withoutloopingplayssilencepastitsend)
{
    constexpr std::uint32_t frame = 12;
    playbackring ring(2 * frame, frame);
    lockedregions regions;
    ASSERT_EQ(ring.Lock(0, 2 * frame, regions), resultok);
    std::memset(regions.first.data(), 0x7F, 2 * frame);
    ASSERT_EQ(ring.Unlock(regions), resultok);
    ring.arm(false);
    std::vector<std::byte> out(3 * frame, std::byte{0x55});
    EXPECT_FALSE(ring.play(out.data(), 3, driverformat::packed24));
    EXPECT_EQ(out[2 * frame - 1], std::byte{0x7F});
    EXPECT_EQ(out[2 * frame], std::byte{0});
    EXPECT_EQ(out[3 * frame - 1], std::byte{0});
}

struct lockcase {
    std::uint32_t offset, bytes;
    result expected;
    std::uint32_t first, second;
};

TEST(ring, lockgivesoneregionuptotheendandasecondfromthestart)
{
    const lockcase cases[] = {
        {0, 24, resultok, 24, 0},  {24, 24, resultok, 24, 0}, {30, 24, resultok, 18, 6},
        {0, 48, resultok, 48, 0},  {47, 1, resultok, 1, 0},   {47, 2, resultok, 1, 1},
        {48, 1, resultfail, 0, 0}, {0, 49, resultfail, 0, 0},
    };
    capturering ring(ringbytes, captureframe);
    lockedregions whole;
    ASSERT_EQ(ring.Lock(0, ringbytes, whole), resultok);
    const std::byte* base = whole.first.data();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.bytes);
        lockedregions regions;
        EXPECT_EQ(ring.Lock(c.offset, c.bytes, regions), c.expected);
        EXPECT_EQ(regions.first.size(), c.first);
        EXPECT_EQ(regions.second.size(), c.second);
        if (c.first > 0) {
            EXPECT_EQ(regions.first.data(), base + c.offset);
        }
        if (c.second > 0) {
            EXPECT_EQ(regions.second.data(), base);
        }
    }
}

}  // namespace
}  // namespace zelvane::audio::portaudio
