#include "tagset.h"

#include "walkers.h"

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <cstring>
#include <exception>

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

// The bytes of a TagSet as they come, and what the parse of them waits for.
// The parse is a coroutine that reads what has come and waits, suspended,
// for more; a text's bytes go into the text as they come.
class Stream
{
public:
    // What the parse waits for.
    struct Wait {
        Stream &stream;
        bool await_ready() { return stream.ready(); }
        void await_suspend(std::coroutine_handle<> parse) { stream.m_parse = parse; }
        void await_resume() const {}
    };

    // size bytes here to read, or the end.
    Wait need(std::size_t size)
    {
        m_wait = {Kind::Bytes, size, nullptr};
        return {*this};
    }
    // A text (its 32-bit length, then its bytes) read into into.
    Wait text(std::string &into)
    {
        m_wait = {Kind::TextLength, 0, &into};
        return {*this};
    }
    // count items of at least itemSize bytes each: a count the bytes to come
    // cannot hold (within the limit) fails, as soon as the limit or the end
    // says so.
    Wait items(std::uint32_t count, std::size_t itemSize)
    {
        const std::size_t size = std::size_t(count) * itemSize;
        if (size > kTagSetLimit - std::min(kTagSetLimit, m_consumed))
            m_failed = true;
        return need(size);
    }
    Wait end()
    {
        m_wait = {Kind::End, 0, nullptr};
        return {*this};
    }

    // Reads of what need() waited for; past what has come, they fail.
    std::uint32_t number()
    {
        char bytes[4];
        return take(bytes, 4) ? std::uint32_t(littleEndian(bytes, 4)) : 0;
    }
    std::uint8_t byte()
    {
        char b = 0;
        take(&b, 1);
        return std::uint8_t(b);
    }
    std::string_view view(std::size_t size)
    {
        if (!has(size))
            return {};
        const std::string_view bytes = std::string_view(m_buffer).substr(m_at, size);
        consume(size);
        return bytes;
    }
    // Whether count items of itemSize bytes had their bytes here.
    bool holds(std::uint32_t count, std::size_t itemSize)
    {
        if (!m_failed && std::size_t(count) * itemSize > available())
            m_failed = true;
        return !m_failed;
    }
    bool failed() const { return m_failed; }
    bool atEnd() const { return m_ended && available() == 0; }
    // The bytes so far are kept, the parse having found no TagSet.
    void keepAll()
    {
        m_at = 0;
        m_consumed = 0;
        m_keep = true;
    }
    void letGo() { m_keep = false; }

    // bytes, the last when last is set.
    void append(std::string_view bytes, bool last = false)
    {
        m_ended = last;
        m_size += bytes.size();
        if (m_size > kTagSetLimit) {
            m_failed = true;
            m_keep = false;
            m_buffer.clear();
            m_at = 0;
        } else {
            if (!m_keep && m_at > 0) {
                m_buffer.erase(0, m_at);
                m_at = 0;
            }
            m_buffer.append(bytes);
        }
        pump();
    }
    std::size_t size() const { return m_size; }
    std::string_view kept() const { return m_keep ? std::string_view(m_buffer) : std::string_view(); }

private:
    enum class Kind { Bytes, TextLength, Text, End };
    struct Waiting {
        Kind kind;
        std::size_t size; // Bytes: how many; Text: how many are still to come
        std::string *into;
    };

    std::size_t available() const { return m_buffer.size() - m_at; }
    bool has(std::size_t size)
    {
        if (m_failed || available() < size)
            m_failed = true;
        return !m_failed;
    }
    void consume(std::size_t size)
    {
        m_at += size;
        m_consumed += size;
    }
    bool take(char *to, std::size_t size)
    {
        if (!has(size))
            return false;
        std::memcpy(to, m_buffer.data() + m_at, size);
        consume(size);
        return true;
    }

    // Whether what the parse waits for is here (or can never come), moving
    // a text's bytes into it as far as they have come.
    bool ready()
    {
        if (m_failed)
            return true;
        switch (m_wait.kind) {
        case Kind::Bytes:
            return m_ended || available() >= m_wait.size;
        case Kind::End:
            return m_ended;
        case Kind::TextLength: {
            if (available() < 4)
                return m_ended ? (m_failed = true) : false;
            const std::uint32_t size = number();
            // A text that the limit, or the end, leaves no room for fails
            // before anything is reserved for it; else its room is made at
            // once (at most the limit), its bytes going into it as they come.
            if (size > kTagSetLimit - std::min(kTagSetLimit, m_consumed) || (m_ended && size > available()))
                return m_failed = true;
            m_wait.into->reserve(size);
            m_wait = {Kind::Text, size, m_wait.into};
            [[fallthrough]];
        }
        case Kind::Text: {
            const std::size_t size = std::min(m_wait.size, available());
            m_wait.into->append(m_buffer, m_at, size);
            consume(size);
            m_wait.size -= size;
            if (m_wait.size == 0)
                return true;
            return m_ended ? (m_failed = true) : false;
        }
        }
        return true;
    }

    void pump()
    {
        while (m_parse && ready())
            std::exchange(m_parse, {}).resume();
    }

    std::string m_buffer;
    std::size_t m_at = 0;       // where the bytes not yet read begin
    std::size_t m_consumed = 0; // bytes read since the TagSet began
    std::size_t m_size = 0;     // bytes appended
    bool m_keep = true;
    bool m_ended = false;
    bool m_failed = false;
    Waiting m_wait{Kind::End, 0, nullptr};
    std::coroutine_handle<> m_parse;
};

// The parse of a TagSet: runs until it waits for bytes, and ends with its
// TagSet or nothing.
struct Parse {
    struct promise_type {
        std::optional<TagSet> result;
        std::exception_ptr error;
        Parse get_return_object() { return Parse{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_value(std::optional<TagSet> tags) { result = std::move(tags); }
        void unhandled_exception() { error = std::current_exception(); }
    };
    std::coroutine_handle<promise_type> handle;
};

Parse parse(Stream &in);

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

struct TagSetReader::State {
    Stream stream;
    Parse parse{nullptr};
    State() : parse(::parse(stream)) {}
    ~State() { parse.handle.destroy(); }
};

TagSetReader::TagSetReader() : m_state(std::make_unique<State>()) {}

TagSetReader::~TagSetReader() = default;

void TagSetReader::append(std::string_view bytes)
{
    m_state->stream.append(bytes);
}

std::optional<TagSet> TagSetReader::finish(std::string_view last)
{
    const std::unique_ptr<State> state = std::exchange(m_state, std::make_unique<State>());
    state->stream.append(last, true);
    auto &promise = state->parse.handle.promise();
    if (promise.error)
        std::rethrow_exception(promise.error);
    if (!state->parse.handle.done() || state->stream.failed())
        return std::nullopt;
    return std::move(promise.result);
}

void TagSetReader::reset()
{
    m_state = std::make_unique<State>();
}

std::size_t TagSetReader::size() const
{
    return m_state->stream.size();
}

std::string_view TagSetReader::unread() const
{
    return m_state->stream.kept();
}

std::optional<TagSet> deserialise(std::string_view bytes)
{
    if (bytes.size() > kTagSetLimit)
        return std::nullopt;
    TagSetReader reader;
    return reader.finish(bytes);
}

namespace {

Parse parse(Stream &in)
{
    co_await in.need(kMagic.size());
    if (in.view(kMagic.size()) != kMagic) {
        in.keepAll();
        co_await in.end();
        co_return std::nullopt;
    }
    in.letGo();
    TagSet tags;
    co_await in.need(1 + 1 + 8);
    const std::uint8_t family = in.byte();
    if (in.failed() || family > std::uint8_t(TagFamily::Ogg))
        co_return std::nullopt;
    tags.family = TagFamily(family);
    const std::uint8_t hasLength = in.byte();
    const std::uint64_t low = in.number();
    const std::uint64_t bits = low | (std::uint64_t(in.number()) << 32);
    if (in.failed() || hasLength > 1 || (hasLength == 0 && bits != 0))
        co_return std::nullopt;
    if (hasLength == 1) {
        double length = 0;
        std::memcpy(&length, &bits, sizeof length);
        if (!std::isfinite(length))
            co_return std::nullopt;
        tags.declaredLength = length;
    }
    // A field is at least a name's length and a value count; a value, a
    // picture's four lengths, at least their 4 bytes each. Nothing is
    // reserved for a count before the bytes that hold it have come.
    co_await in.need(4);
    const std::uint32_t fieldCount = in.number();
    co_await in.items(fieldCount, 8);
    if (!in.holds(fieldCount, 8))
        co_return std::nullopt;
    tags.fields.reserve(fieldCount);
    for (std::uint32_t i = 0; i < fieldCount && !in.failed(); ++i) {
        TagField &field = tags.fields.emplace_back();
        co_await in.text(field.name);
        co_await in.need(4);
        const std::uint32_t valueCount = in.number();
        co_await in.items(valueCount, 4);
        if (!in.holds(valueCount, 4))
            co_return std::nullopt;
        field.values.reserve(valueCount);
        for (std::uint32_t j = 0; j < valueCount && !in.failed(); ++j)
            co_await in.text(field.values.emplace_back());
    }
    co_await in.need(4);
    const std::uint32_t pictureCount = in.number();
    co_await in.items(pictureCount, 16);
    if (!in.holds(pictureCount, 16))
        co_return std::nullopt;
    tags.pictures.reserve(pictureCount);
    for (std::uint32_t i = 0; i < pictureCount && !in.failed(); ++i) {
        TagPicture &picture = tags.pictures.emplace_back();
        co_await in.need(4);
        picture.type = in.number();
        co_await in.text(picture.mimeType);
        co_await in.text(picture.description);
        co_await in.text(picture.data);
    }
    co_await in.need(4 + 4 + 4);
    tags.picturesLeftOut = in.number();
    tags.namesLeftOut = in.number();
    const std::uint32_t noteCount = in.number();
    co_await in.items(noteCount, 8);
    if (!in.holds(noteCount, 8))
        co_return std::nullopt;
    tags.notCarried.reserve(noteCount);
    for (std::uint32_t i = 0; i < noteCount && !in.failed(); ++i) {
        TagNote &note = tags.notCarried.emplace_back();
        co_await in.text(note.name);
        co_await in.text(note.reason);
    }
    co_await in.need(4);
    const std::uint32_t leftOutCount = in.number();
    co_await in.items(leftOutCount, 8);
    if (!in.holds(leftOutCount, 8))
        co_return std::nullopt;
    tags.valuesLeftOut.reserve(leftOutCount);
    for (std::uint32_t i = 0; i < leftOutCount && !in.failed(); ++i) {
        auto &[name, count] = tags.valuesLeftOut.emplace_back();
        co_await in.text(name);
        co_await in.need(4);
        count = in.number();
    }
    co_await in.need(1);
    const std::uint8_t audio = in.byte();
    // Lossless says something only of a header that is there.
    if (in.failed() || audio > 15 || (audio & 12) == 8)
        co_return std::nullopt;
    tags.protectedAudio = audio & 1;
    tags.noAudio = audio & 2;
    if (audio & 4) {
        co_await in.need(8);
        AudioHeader header;
        header.rate = in.number();
        header.channels = in.number();
        header.lossless = audio & 8;
        tags.audio = header;
    }
    co_await in.end();
    if (in.failed() || !in.atEnd())
        co_return std::nullopt;
    co_return tags;
}

} // namespace
