/*
 * Translates between the bytes of a RIFF LIST/INFO chunk and named tags, using the infonames table
 * in both directions. Parsing walks the sub-chunks by their declared sizes and names each through
 * infoname; rendering maps names back through infoid, merges values that land on one ID, then lays
 * out the bytes. Sizes are little-endian, and each sub-chunk is padded to an even length that its
 * size field leaves out.
 */
#include "audio/files/infotags.h"

#include <algorithm>
#include <cstring>

#include "audio/files/tagtext.h"

namespace zelvane {

namespace {

std::uint32_t le32(const std::byte* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put(std::vector<std::byte>& out, std::string_view text)
{
    for (const char c : text) out.push_back(static_cast<std::byte>(c));
}

void put32(std::vector<std::byte>& out, std::uint32_t v)
{
    // Lowest byte first: 0x010A goes out as 0A 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>(v >> (8 * i)));
}

bool printableid(std::string_view id)
{
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
    // 0x7E.
    return id.size() == 4 && std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

}  // namespace

std::string infoname(std::string_view id)
{
    for (const auto& [known, name] : infonames) {
        if (known == id) return std::string(name);
    }
    return std::string(unknowninfoprefix) + std::string(id);
}

std::optional<std::string> infoid(std::string_view name)
{
    for (const auto& [id, known] : infonames) {
        // The first match wins, so TRACKNUMBER gives IPRT, and a number read from ITRK moves to
        // IPRT when written.
        if (known == name) return std::string(id);
    }
    // INFO_ABCD gives ABCD, while INFO_ABCDE has no ID because five characters do not fit.
    // INFO_IART gives IART, the same ID as ARTIST.
    if (name.starts_with(unknowninfoprefix) && printableid(name.substr(unknowninfoprefix.size()))) {
        return std::string(name.substr(unknowninfoprefix.size()));
    }
    return std::nullopt;
}

std::vector<tag> parseinfo(std::span<const std::byte> payload, std::vector<std::string>& latin1)
{
    std::vector<tag> tags;
    if (payload.size() < 4 || std::memcmp(payload.data(), "INFO", 4) != 0) return tags;
    // Runs only while a whole eight-byte sub-chunk header is left.
    for (std::size_t at = 4; at + 8 <= payload.size();) {
        const std::string id(reinterpret_cast<const char*>(payload.data() + at), 4);
        const std::size_t size = le32(payload.data() + at + 4);
        const std::size_t start = at + 8;
        // An unprintable ID means the walk has lost its place, so it stops and keeps the tags
        // found so far.
        if (!printableid(id)) break;
        // A sub-chunk cut off at the end of the list keeps what is there.
        const std::size_t length = std::min(size, payload.size() - start);
        const std::string_view raw(reinterpret_cast<const char*>(payload.data() + start), length);
        bool changed = false;
        std::string value = asutf8(beforenul(raw), changed);
        if (changed) latin1.push_back(id);
        // An empty value makes no tag, though its ID may already have been added to latin1.
        if (!value.empty()) tags.push_back({infoname(id), std::move(value)});
        // Steps by the declared size, not the clipped length, so a cut-off sub-chunk ends the
        // loop. A size of 5 advances 8 + 5 + 1 = 14 bytes.
        at = start + size + (size & 1);
    }
    return tags;
}

std::vector<std::byte> renderinfo(const std::vector<tag>& tags, std::vector<std::string>& written)
{
    std::vector<std::pair<std::string, std::string>> entries;  // ID, value
    for (const tag& t : tags) {
        const auto id = infoid(t.name);
        if (!id) continue;
        // Compared by ID rather than by name, so two names for one ID share an entry. Entries keep
        // the order in which their IDs first appear.
        const auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == *id; });
        if (same != entries.end()) {
            same->second += "; " + t.value;
        } else {
            entries.emplace_back(*id, t.value);
            written.push_back(t.name);
        }
    }
    // With nothing to write there is no chunk at all, not an empty LIST.
    if (entries.empty()) return {};
    std::vector<std::byte> body;
    put(body, "INFO");
    for (const auto& [id, value] : entries) {
        const std::size_t size = value.size() + 1;  // with its NUL, as INFO text is written
        put(body, id);
        put32(body, static_cast<std::uint32_t>(size));
        put(body, value);
        body.push_back(std::byte{0});
        // "Rock" has size 5 with its NUL, so one more zero follows that the size does not count.
        if (size & 1) body.push_back(std::byte{0});
    }
    std::vector<std::byte> chunk;
    put(chunk, "LIST");
    // The LIST size does count "INFO" and the inner pads: with "Rock" alone it is 4 + 8 + 5 + 1 =
    // 18, and the chunk is 26 bytes. The body is always even, so LIST needs no pad of its own.
    put32(chunk, static_cast<std::uint32_t>(body.size()));
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

}  // namespace zelvane
