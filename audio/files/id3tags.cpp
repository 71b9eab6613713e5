/*
 * Converts between ID3v2 bytes and a tagset by way of TagLib's own tag object. Reading wraps the
 * bytes in a memory stream and a minimal File, lets TagLib parse them, then copies text properties
 * and pictures out; writing fills an empty tag and renders it. Strings cross the boundary as UTF-8
 * in both directions, and the results own their data, so no TagLib object outlives a call.
 */
#include "audio/files/id3tags.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/id3v2tag.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace zelvane {

namespace {

// TagLib reads an ID3v2 tag only from a File; this one is the bytes alone.
class bytesfile final : public TagLib::File {
public:
    // The stream is not owned: it has to outlive this object. The overrides below exist because
    // File declares them pure virtual.
    explicit bytesfile(TagLib::IOStream* stream) : TagLib::File(stream) {}
    TagLib::Tag* tag() const override { return nullptr; }
    TagLib::AudioProperties* audioProperties() const override { return nullptr; }
    bool save() override { return false; }
};

TagLib::ByteVector bytevector(std::span<const std::byte> bytes)
{
    return TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
}

std::vector<std::byte> bytes(const TagLib::ByteVector& v)
{
    const auto* p = reinterpret_cast<const std::byte*>(v.data());
    return std::vector<std::byte>(p, p + v.size());
}

std::string uppercase(std::string name)
{
    // The lambda takes an unsigned char because toupper is undefined for negative values, which
    // bytes of UTF-8 text can be where char is signed.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

}  // namespace

tagset parseid3(std::span<const std::byte> data)
{
    tagset tags;
    // An ID3v2 header alone is ten bytes, so anything shorter yields an empty set.
    if (data.size() < 10) return tags;
    TagLib::ByteVector copy = bytevector(data);
    // Declaration order matters: the file uses the stream and the tag is read through the file,
    // and destruction runs in reverse.
    TagLib::ByteVectorStream stream(copy);
    bytesfile file(&stream);
    const TagLib::ID3v2::Tag id3(&file, 0);
    for (const auto& [name, values] : id3.properties()) {
        // Each value becomes an entry of its own, so an artist property with two values gives two
        // ARTIST entries.
        for (const auto& value : values) tags.texts.push_back({uppercase(name.to8Bit(true)), value.to8Bit(true)});
    }
    for (const TagLib::ID3v2::Frame* frame : id3.frameList("APIC")) {
        // frameList hands out base class pointers; a frame that TagLib did not parse as a picture
        // is skipped.
        const auto* apic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
        if (!apic) continue;
        picture p;
        p.type = static_cast<std::uint32_t>(apic->type());
        p.mime = apic->mimeType().to8Bit(true);
        p.description = apic->description().to8Bit(true);
        p.data = bytes(apic->picture());
        tags.pictures.push_back(std::move(p));
    }
    return tags;
}

std::vector<std::byte> renderid3(const tagset& tags)
{
    TagLib::ID3v2::Tag id3;
    TagLib::PropertyMap properties;
    for (const tag& t : tags.texts) {
        // Values with the same name gather under one key in their given order, the reverse of the
        // split in parseid3.
        properties[TagLib::String(t.name, TagLib::String::UTF8)].append(TagLib::String(t.value, TagLib::String::UTF8));
    }
    id3.setProperties(properties);
    for (const picture& p : tags.pictures) {
        auto frame = std::make_unique<TagLib::ID3v2::AttachedPictureFrame>();
        // UTF-8 lets the description hold characters outside Latin-1.
        frame->setTextEncoding(TagLib::String::UTF8);
        frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(p.type));
        frame->setMimeType(TagLib::String(p.mime, TagLib::String::UTF8));
        frame->setDescription(TagLib::String(p.description, TagLib::String::UTF8));
        frame->setPicture(bytevector(p.data));
        id3.addFrame(frame.release());  // the tag owns its frames
    }
    return bytes(id3.render());
}

}  // namespace zelvane
