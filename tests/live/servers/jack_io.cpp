// zelvane-jack-io: the test's own JACK client. Plays a raw 24-bit little-endian
// file into JACK ports and records JACK ports into one, converting exactly
// (a 24-bit sample s is the float s / 2^23 and back, rounded and clipped), so
// that what it records can be compared bit for bit with what it played.
//
//   zelvane-jack-io PLAY.raw DST1,DST2,.. REC.raw SRC1,SRC2,.. SECONDS DELAY
//
// Either side may be "-" to leave it out. Recording runs from activation for
// SECONDS; playback starts DELAY seconds after activation. Exit status 0 when
// done, 1 on any failure (one line on stderr says which).
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// A float's 24-bit significand holds every 24-bit sample, and dividing by a power of two changes
// only the exponent, so the conversion to float loses nothing.
constexpr double fullscale = 8388608.0;  // 2^23

// Index c ties a pair together: own[c] is this client's port, names[c] the port main() connects it
// to, and c is also the channel within an interleaved frame.
struct ports {
    std::vector<std::string> names;
    std::vector<jack_port_t*> own;
};

// An empty result switches that side off. Empty fields are kept, so "a,,b" gives three names, the
// middle one empty.
std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> out;
    if (text.empty() || text == "-")
        return out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // On the last field comma is npos; the count is then larger than what remains and substr()
        // stops at the end of the text.
        out.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            return out;
        start = comma + 1;
    }
}

// main() fills this before activation. From then on process() reads play, writes rec and advances
// position, while main() only polls position until the client is deactivated.
struct state {
    ports out, in;
    std::vector<std::int32_t> play;  // interleaved, out.names.size() channels
    std::vector<std::int32_t> rec;   // interleaved, in.names.size() channels
    std::int64_t playframes = 0, recframes = 0, delay = 0;
    std::atomic<std::int64_t> position{0};  // frames since activation
};

std::int32_t tosample(float value)
{
    // In the default rounding mode halves go to even. Clipping comes before the cast because
    // converting an out-of-range double to an integer is undefined: 1.0f scales to 8388608 and
    // becomes 8388607.
    const double scaled = std::nearbyint(static_cast<double>(value) * fullscale);
    if (scaled >= fullscale - 1)
        return 8388607;
    if (scaled <= -fullscale)
        return -8388608;
    return static_cast<std::int32_t>(scaled);
}

// JACK calls this on its real-time thread, so it works only in buffers sized beforehand and
// neither allocates nor locks.
int process(jack_nframes_t frames, void* arg)
{
    auto& s = *static_cast<state*>(arg);
    const std::size_t nout = s.out.own.size(), nin = s.in.own.size();
    // Eight entries suffice because main() refuses more than eight names on either side.
    float* o[8]{};
    const float* i[8]{};
    for (std::size_t c = 0; c < nout; ++c)
        o[c] = static_cast<float*>(jack_port_get_buffer(s.out.own[c], frames));
    for (std::size_t c = 0; c < nin; ++c)
        i[c] = static_cast<const float*>(jack_port_get_buffer(s.in.own[c], frames));
    // Relaxed is enough here, as this callback is the only writer of position.
    const std::int64_t first = s.position.load(std::memory_order_relaxed);
    for (jack_nframes_t f = 0; f < frames; ++f) {
        const std::int64_t now = first + f;
        const std::int64_t p = now - s.delay;
        // Silence has to be written explicitly, since an output buffer may hold old data. With a
        // delay of 48000, frame 47999 gives p = -1 and is silent; frame 48000 plays sample frame
        // 0.
        for (std::size_t c = 0; c < nout; ++c)
            o[c][f] = p >= 0 && p < s.playframes
                          ? static_cast<float>(s.play[static_cast<std::size_t>(p) * nout + c] / fullscale)
                          : 0.0f;
        if (now < s.recframes)
            for (std::size_t c = 0; c < nin; ++c)
                s.rec[static_cast<std::size_t>(now) * nin + c] = tosample(i[c][f]);
    }
    // The release store publishes the samples written to rec above to the acquire load in main().
    s.position.store(first + frames, std::memory_order_release);
    return 0;
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "zelvane-jack-io: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: zelvane-jack-io PLAY.raw DST,.. REC.raw SRC,.. SECONDS DELAY\n");
        return 2;
    }
    static state s;
    s.out.names = split(argv[2]);
    s.in.names = split(argv[4]);
    if (s.out.names.size() > 8 || s.in.names.size() > 8)
        return fail("at most 8 ports each way");

    jack_client_t* client = jack_client_open("zelvane-jack-io", JackNoStartServer, nullptr);
    if (client == nullptr)
        return fail("no JACK server");
    const double rate = jack_get_sample_rate(client);
    // Both times need the server's rate, hence the client is opened first: 0.5 seconds at 48000 Hz
    // is 24000 frames.
    s.delay = std::llround(std::atof(argv[6]) * rate);
    s.recframes = std::llround(std::atof(argv[5]) * rate);

    if (!s.out.names.empty()) {
        std::ifstream file(argv[1], std::ios::binary);
        if (!file)
            return fail(std::string("cannot read ") + argv[1]);
        const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), {}};
        const std::size_t frame = 3 * s.out.names.size();
        // Only whole frames count: 20 bytes in two channels make 3 frames, and the 2 bytes left
        // over are ignored.
        s.playframes = static_cast<std::int64_t>(bytes.size() / frame);
        for (std::size_t k = 0; k + 3 <= bytes.size(); k += 3) {
            const std::uint32_t u = bytes[k] | bytes[k + 1] << 8 | static_cast<std::uint32_t>(bytes[k + 2]) << 16;
            // Sign extension from 24 bits: 0xFFFFFF becomes 0x7FFFFF - 0x800000 = -1, and 0x800000
            // becomes -8388608.
            s.play.push_back(static_cast<std::int32_t>(u ^ 0x800000u) - 0x800000);
        }
    }
    // Sized in full before activation, so the callback can store by index without growing the
    // vector.
    s.rec.assign(static_cast<std::size_t>(s.recframes) * s.in.names.size(), 0);

    for (std::size_t c = 0; c < s.out.names.size(); ++c)
        s.out.own.push_back(jack_port_register(client, ("out_" + std::to_string(c + 1)).c_str(),
                                               JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
    for (std::size_t c = 0; c < s.in.names.size(); ++c)
        s.in.own.push_back(jack_port_register(client, ("in_" + std::to_string(c + 1)).c_str(),
                                              JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    jack_set_process_callback(client, process, &s);
    if (jack_activate(client) != 0)
        return fail("cannot activate the client");
    // JACK connects ports only for an active client, so position is already counting here and the
    // first recorded frames may precede the connections.
    for (std::size_t c = 0; c < s.out.own.size(); ++c)
        if (jack_connect(client, jack_port_name(s.out.own[c]), s.out.names[c].c_str()) != 0)
            return fail("cannot connect to " + s.out.names[c]);
    for (std::size_t c = 0; c < s.in.own.size(); ++c)
        if (jack_connect(client, s.in.names[c].c_str(), jack_port_name(s.in.own[c])) != 0)
            return fail("cannot connect from " + s.in.names[c]);
    std::printf("zelvane-jack-io: server at %.0f Hz, %u-frame periods; playing %lld frames after %lld, "
                "recording %lld\n",
                rate, jack_get_buffer_size(client), static_cast<long long>(s.playframes),
                static_cast<long long>(s.delay), static_cast<long long>(s.recframes));
    std::fflush(stdout);
    // Waits for the longer side: recording 96000 frames while playing 72000 after 48000 ends at
    // 120000 or at the first period boundary beyond.
    while (s.position.load(std::memory_order_acquire) < std::max(s.recframes, s.delay + s.playframes))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // No callback runs after this, which leaves rec to this thread alone.
    jack_deactivate(client);
    jack_client_close(client);

    if (!s.in.names.empty()) {
        std::ofstream file(argv[3], std::ios::binary);
        std::vector<char> bytes;
        bytes.reserve(s.rec.size() * 3);
        for (const std::int32_t v : s.rec) {
            const auto u = static_cast<std::uint32_t>(v);
            // The low three bytes go out least significant first; the dropped top byte only
            // repeats the sign.
            bytes.insert(bytes.end(), {static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16)});
        }
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!file)
            return fail(std::string("cannot write ") + argv[3]);
    }
    return 0;
}
