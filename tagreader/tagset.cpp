#include "tagset.h"

#include "walkers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr std::string_view kMagic("TNKTAGS3", 8);

// The declared length travels as a flag byte and the double's own 64 bits
// (all zero when there is none), so it comes back exactly as it went.
std::uint64_t bitsOf(double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

void putNumber(std::string &out, std::uint32_t number)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(char((number >> shift) & 0xFF));
}

void putText(std::string &out, std::string_view text)
{
    putNumber(out, std::uint32_t(text.size()));
    out.append(text);
}

// Reads from bytes front to back; any read past the end sets failed.
class Reader
{
public:
    explicit Reader(std::string_view bytes) : m_rest(bytes) {}

    std::uint32_t number()
    {
        if (m_rest.size() < 4) {
            m_failed = true;
            return 0;
        }
        const auto number = std::uint32_t(littleEndian(m_rest.data(), 4));
        m_rest.remove_prefix(4);
        return number;
    }

    std::string text()
    {
        const std::uint32_t size = number();
        if (m_failed || size > m_rest.size()) {
            m_failed = true;
            return {};
        }
        std::string text(m_rest.substr(0, size));
        m_rest.remove_prefix(size);
        return text;
    }

    std::string_view take(std::size_t size)
    {
        if (size > m_rest.size()) {
            m_failed = true;
            return {};
        }
        const std::string_view part = m_rest.substr(0, size);
        m_rest.remove_prefix(size);
        return part;
    }

    // A count of items each at least itemSize bytes long: one that the
    // remaining bytes cannot hold fails.
    std::uint32_t count(std::size_t itemSize)
    {
        const std::uint32_t n = number();
        if (!m_failed && n > m_rest.size() / itemSize)
            m_failed = true;
        return m_failed ? 0 : n;
    }

    bool failed() const { return m_failed; }
    bool atEnd() const { return m_rest.empty(); }

private:
    std::string_view m_rest;
    bool m_failed = false;
};

} // namespace

const std::vector<std::string> &TagSet::values(std::string_view name) const
{
    static const std::vector<std::string> none;
    const auto it = std::find_if(fields.begin(), fields.end(), [name](const TagField &f) { return f.name == name; });
    return it == fields.end() ? none : it->values;
}

void TagSet::dropTags()
{
    fields.clear();
    pictures.clear();
    picturesLeftOut = 0;
    namesLeftOut = 0;
    valuesLeftOut.clear();
    notCarried.clear();
}

std::size_t serialisedSize(const TagSet &tags)
{
    std::size_t size = kMagic.size() + 1 + 1 + 8 + 4 + 4 + 4 + 4 + 4 + 1;
    for (const TagField &field : tags.fields) {
        size += 4 + field.name.size() + 4;
        for (const std::string &value : field.values)
            size += 4 + value.size();
    }
    for (const TagPicture &picture : tags.pictures)
        size += 4 + 4 + picture.mimeType.size() + 4 + picture.description.size() + 4 + picture.data.size();
    for (const TagNote &note : tags.notCarried)
        size += 4 + note.name.size() + 4 + note.reason.size();
    size += 4;
    for (const auto &[name, count] : tags.valuesLeftOut)
        size += 4 + name.size() + 4;
    if (tags.audio)
        size += 8;
    return size;
}

std::string serialise(const TagSet &tags)
{
    std::string out;
    out.reserve(serialisedSize(tags));
    out.append(kMagic);
    out.push_back(char(tags.family));
    const bool hasLength = tags.declaredLength && std::isfinite(*tags.declaredLength);
    const std::uint64_t bits = hasLength ? bitsOf(*tags.declaredLength) : 0;
    out.push_back(char(hasLength));
    putNumber(out, std::uint32_t(bits));
    putNumber(out, std::uint32_t(bits >> 32));
    putNumber(out, std::uint32_t(tags.fields.size()));
    for (const TagField &field : tags.fields) {
        putText(out, field.name);
        putNumber(out, std::uint32_t(field.values.size()));
        for (const std::string &value : field.values)
            putText(out, value);
    }
    putNumber(out, std::uint32_t(tags.pictures.size()));
    for (const TagPicture &picture : tags.pictures) {
        putNumber(out, picture.type);
        putText(out, picture.mimeType);
        putText(out, picture.description);
        putText(out, picture.data);
    }
    putNumber(out, tags.picturesLeftOut);
    putNumber(out, tags.namesLeftOut);
    putNumber(out, std::uint32_t(tags.notCarried.size()));
    for (const TagNote &note : tags.notCarried) {
        putText(out, note.name);
        putText(out, note.reason);
    }
    putNumber(out, std::uint32_t(tags.valuesLeftOut.size()));
    for (const auto &[name, count] : tags.valuesLeftOut) {
        putText(out, name);
        putNumber(out, count);
    }
    const bool lossless = tags.audio && tags.audio->lossless;
    out.push_back(char((tags.protectedAudio ? 1 : 0) | (tags.noAudio ? 2 : 0) | (tags.audio ? 4 : 0) | (lossless ? 8 : 0)));
    if (tags.audio) {
        putNumber(out, tags.audio->rate);
        putNumber(out, tags.audio->channels);
    }
    return out;
}

std::optional<TagSet> deserialise(std::string_view bytes)
{
    if (bytes.size() > kTagSetLimit)
        return std::nullopt;
    Reader in(bytes);
    if (in.take(kMagic.size()) != kMagic)
        return std::nullopt;
    TagSet tags;
    const std::string_view family = in.take(1);
    if (in.failed() || std::uint8_t(family[0]) > std::uint8_t(TagFamily::Ogg))
        return std::nullopt;
    tags.family = TagFamily(family[0]);
    const std::string_view hasLength = in.take(1);
    const std::uint64_t low = in.number();
    const std::uint64_t bits = low | (std::uint64_t(in.number()) << 32);
    if (in.failed() || std::uint8_t(hasLength[0]) > 1 || (hasLength[0] == 0 && bits != 0))
        return std::nullopt;
    if (hasLength[0] == 1) {
        double length = 0;
        std::memcpy(&length, &bits, sizeof length);
        if (!std::isfinite(length))
            return std::nullopt;
        tags.declaredLength = length;
    }
    // A field is at least a name's length and a value count; a value, a
    // picture's four lengths, at least their 4 bytes each.
    const std::uint32_t fieldCount = in.count(8);
    tags.fields.reserve(fieldCount);
    for (std::uint32_t i = 0; i < fieldCount && !in.failed(); ++i) {
        TagField field;
        field.name = in.text();
        const std::uint32_t valueCount = in.count(4);
        field.values.reserve(valueCount);
        for (std::uint32_t j = 0; j < valueCount && !in.failed(); ++j)
            field.values.push_back(in.text());
        tags.fields.push_back(std::move(field));
    }
    const std::uint32_t pictureCount = in.count(16);
    tags.pictures.reserve(pictureCount);
    for (std::uint32_t i = 0; i < pictureCount && !in.failed(); ++i) {
        TagPicture picture;
        picture.type = in.number();
        picture.mimeType = in.text();
        picture.description = in.text();
        picture.data = in.text();
        tags.pictures.push_back(std::move(picture));
    }
    tags.picturesLeftOut = in.number();
    tags.namesLeftOut = in.number();
    const std::uint32_t noteCount = in.count(8);
    tags.notCarried.reserve(noteCount);
    for (std::uint32_t i = 0; i < noteCount && !in.failed(); ++i) {
        TagNote note;
        note.name = in.text();
        note.reason = in.text();
        tags.notCarried.push_back(std::move(note));
    }
    const std::uint32_t leftOutCount = in.count(8);
    tags.valuesLeftOut.reserve(leftOutCount);
    for (std::uint32_t i = 0; i < leftOutCount && !in.failed(); ++i) {
        std::string name = in.text();
        tags.valuesLeftOut.emplace_back(std::move(name), in.number());
    }
    const std::string_view audio = in.take(1);
    // Lossless says something only of a header that is there.
    if (in.failed() || std::uint8_t(audio[0]) > 15 || (audio[0] & 12) == 8)
        return std::nullopt;
    tags.protectedAudio = audio[0] & 1;
    tags.noAudio = audio[0] & 2;
    if (audio[0] & 4) {
        AudioHeader header;
        header.rate = in.number();
        header.channels = in.number();
        header.lossless = audio[0] & 8;
        tags.audio = header;
    }
    if (in.failed() || !in.atEnd())
        return std::nullopt;
    return tags;
}
