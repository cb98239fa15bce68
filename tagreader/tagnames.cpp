#include "tagnames.h"

#include <algorithm>
#include <array>
#include <functional>
#include <cmath>
#include <cstdio>
#include <map>
#include <type_traits>
#include <cstdint>
#include <utility>

namespace {

struct AsfName {
    std::string_view attribute;
    std::string_view tagName;
    bool guid = false;
    // Its place in the content description object, or -1.
    int descriptionSlot = -1;
};

// WMA attributes and the TagSet names they go by, which are Ogg's names too.
// TagLib's ASF property map, with Picard's names where TagLib has none
// (WM/Work, WM/ComposerSortOrder, WM/IsCompilation, ...) and where the
// taggers disagree, the majority (docs/formats.md).
constexpr AsfName kAsfNames[] = {
    {"Title", "TITLE", false, 0},
    {"Author", "ARTIST", false, 1},
    {"Copyright", "COPYRIGHT", false, 2},
    {"Description", "COMMENT", false, 3},
    {"WM/AlbumTitle", "ALBUM"},
    {"WM/AlbumArtist", "ALBUMARTIST"},
    {"WM/AuthorURL", "ARTISTWEBPAGE"},
    {"WM/Composer", "COMPOSER"},
    {"WM/Writer", "LYRICIST"},
    {"WM/Conductor", "CONDUCTOR"},
    {"WM/ModifiedBy", "REMIXER"},
    {"WM/Year", "DATE"},
    {"WM/OriginalAlbumTitle", "ORIGINALALBUM"},
    {"WM/OriginalArtist", "ORIGINALARTIST"},
    {"WM/OriginalFilename", "ORIGINALFILENAME"},
    {"WM/OriginalLyricist", "ORIGINALLYRICIST"},
    {"WM/OriginalReleaseYear", "ORIGINALDATE"},
    {"WM/Producer", "PRODUCER"},
    {"WM/ContentGroupDescription", "GROUPING"},
    {"WM/Work", "WORK"},
    {"WM/SubTitle", "SUBTITLE"},
    {"WM/SetSubTitle", "DISCSUBTITLE"},
    {"WM/TrackNumber", "TRACKNUMBER"},
    {"WM/PartOfSet", "DISCNUMBER"},
    {"WM/Genre", "GENRE"},
    {"WM/BeatsPerMinute", "BPM"},
    {"WM/Mood", "MOOD"},
    {"WM/InitialKey", "INITIALKEY"},
    {"WM/ISRC", "ISRC"},
    {"WM/Lyrics", "LYRICS"},
    {"WM/Media", "MEDIA"},
    {"WM/Publisher", "LABEL"},
    {"WM/CatalogNo", "CATALOGNUMBER"},
    {"WM/Barcode", "BARCODE"},
    {"WM/EncodedBy", "ENCODEDBY"},
    {"WM/AudioFileURL", "FILEWEBPAGE"},
    {"WM/AlbumSortOrder", "ALBUMSORT"},
    {"WM/AlbumArtistSortOrder", "ALBUMARTISTSORT"},
    {"WM/ArtistSortOrder", "ARTISTSORT"},
    {"WM/TitleSortOrder", "TITLESORT"},
    {"WM/ComposerSortOrder", "COMPOSERSORT"},
    {"WM/Script", "SCRIPT"},
    {"WM/Language", "LANGUAGE"},
    {"WM/ARTISTS", "ARTISTS"},
    {"WM/IsCompilation", "COMPILATION"},
    {"WM/Engineer", "ENGINEER"},
    {"WM/DJMixer", "DJMIXER"},
    {"WM/Mixer", "MIXER"},
    {"WM/SharedUserRating", "RATING"},
    {"WM/Director", "DIRECTOR"},
    {"ASIN", "ASIN"},
    {"MusicBrainz/Track Id", "MUSICBRAINZ_TRACKID"},
    {"MusicBrainz/Artist Id", "MUSICBRAINZ_ARTISTID"},
    {"MusicBrainz/Album Id", "MUSICBRAINZ_ALBUMID"},
    {"MusicBrainz/Album Artist Id", "MUSICBRAINZ_ALBUMARTISTID"},
    {"MusicBrainz/Album Release Country", "RELEASECOUNTRY"},
    {"MusicBrainz/Album Status", "RELEASESTATUS"},
    {"MusicBrainz/Album Type", "RELEASETYPE"},
    {"MusicBrainz/Release Group Id", "MUSICBRAINZ_RELEASEGROUPID"},
    {"MusicBrainz/Release Track Id", "MUSICBRAINZ_RELEASETRACKID"},
    {"MusicBrainz/Work Id", "MUSICBRAINZ_WORKID"},
    {"MusicBrainz/Disc Id", "MUSICBRAINZ_DISCID"},
    {"MusicIP/PUID", "MUSICIP_PUID"},
    {"Acoustid/Id", "ACOUSTID_ID"},
    {"Acoustid/Fingerprint", "ACOUSTID_FINGERPRINT"},
    {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_GAIN"},
    {"REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_TRACK_PEAK"},
    {"REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_GAIN"},
    {"REPLAYGAIN_ALBUM_PEAK", "REPLAYGAIN_ALBUM_PEAK"},
    {"WM/MediaClassPrimaryID", "MEDIACLASSPRIMARYID", true},
    {"WM/MediaClassSecondaryID", "MEDIACLASSSECONDARYID", true},
    {"WM/WMCollectionGroupID", "COLLECTIONGROUPID", true},
    {"WM/WMCollectionID", "COLLECTIONID", true},
    {"WM/WMContentID", "CONTENTID", true},
    {"WM/ContentDistributor", "CONTENTDISTRIBUTOR"},
    {"WM/ParentalRating", "PARENTALRATING"},
    {"WM/Period", "PERIOD"},
    {"WM/PromotionURL", "PROMOTIONURL"},
    {"WM/Provider", "PROVIDER"},
    {"WM/UniqueFileIdentifier", "UNIQUEFILEIDENTIFIER"},
};

// What describes how the input was encoded, not the music: a new encoder
// writes its own, or nothing. ASF spellings first, then Ogg's.
const std::vector<std::string_view> kEncodingNames{
    "WMFSDKVersion", "WMFSDKNeeded", "IsVBR", "DeviceConformanceTemplate", "MediaFoundationVersion",
    "PeakValue", "AverageLevel", "VBR Peak", "Buffer Average", "WM/WMADRC*", "WM/EncodingSettings",
    "WM/EncodingTime", "WM/ToolName", "WM/ToolVersion",
    "ENCODER", "ENCODER_OPTIONS", "ENCODERSETTINGS", "ENCODING", "ENCODINGTIME",
    "WAVEFORMATEXTENSIBLE_CHANNEL_MASK",
};

char upperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = upperAscii(c);
    return out;
}

bool equalNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && upper(a) == upper(b);
}

// Vorbis comment names hold ASCII 0x20 to 0x7D, "=" excepted.
bool vorbisCanSpell(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return c >= 0x20 && c <= 0x7D && c != '=';
    });
}

const AsfName *byAttribute(std::string_view attribute)
{
    static const std::map<std::string, const AsfName *> map = [] {
        std::map<std::string, const AsfName *> m;
        for (const AsfName &name : kAsfNames)
            m.emplace(upper(name.attribute), &name);
        return m;
    }();
    const auto it = map.find(upper(attribute));
    return it == map.end() ? nullptr : it->second;
}

const AsfName *byTagName(std::string_view tagName)
{
    static const std::map<std::string_view, const AsfName *> map = [] {
        std::map<std::string_view, const AsfName *> m;
        for (const AsfName &name : kAsfNames)
            m.emplace(name.tagName, &name);
        return m;
    }();
    const auto it = map.find(tagName);
    return it == map.end() ? nullptr : it->second;
}

// A whole number from text, if that is all the text holds.
bool wholeNumber(const std::string &text, long *number)
{
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    *number = std::stol(text);
    return true;
}

// Ratings by stars, 0 to 5: Windows shows WM/SharedUserRating's 1, 25, 50,
// 75 and 99 as one to five stars (and what lies between by the nearest);
// the Vorbis RATING taggers write (Kid3, foobar2000) runs 0 to 100, 20 a star.
constexpr long kWmaStars[6] = {0, 1, 25, 50, 75, 99};

bool convertRating(std::string &value, bool toWma)
{
    long n = 0;
    if (!wholeNumber(value, &n))
        return false;
    long stars = 0;
    if (toWma) {
        if (n > 100)
            return false;
        stars = (n + 19) / 20;
        value = std::to_string(kWmaStars[stars]);
    } else {
        if (n > 99)
            return false;
        stars = n == 0 ? 0 : n < 13 ? 1 : n < 38 ? 2 : n < 63 ? 3 : n < 87 ? 4 : 5;
        value = std::to_string(stars * 20);
    }
    return true;
}

// Whether value is an R128 gain: a signed 16-bit whole number (Q7.8 dB).
bool validR128Gain(const std::string &value)
{
    const bool negative = !value.empty() && value[0] == '-';
    long n = 0;
    return wholeNumber(negative ? value.substr(1) : value, &n) && n <= (negative ? 32768 : 32767);
}

bool isR128Name(std::string_view name)
{
    return name == "R128_TRACK_GAIN" || name == "R128_ALBUM_GAIN";
}

// An R128 gain (a Q7.8 number of dB against EBU R128's -23 LUFS) as a
// ReplayGain value (against ReplayGain 2's -18 LUFS).
bool r128AsReplayGain(const std::string &value, std::string *out)
{
    const std::string digits = !value.empty() && value[0] == '-' ? value.substr(1) : value;
    long n = 0;
    if (!validR128Gain(value) || !wholeNumber(digits, &n))
        return false;
    const double db = (value[0] == '-' ? -double(n) : double(n)) / 256.0 + 5.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f dB", std::abs(db) < 0.005 ? 0.0 : db);
    *out = text;
    return true;
}

using Fields = std::vector<TagField>;

Fields::iterator findField(Fields &fields, std::string_view name)
{
    return std::find_if(fields.begin(), fields.end(), [name](const TagField &f) { return f.name == name; });
}

// "1" and "2" as "1/2" for WMA, and back, for a number with its total.
void joinTotal(Fields &fields, std::string_view numberName, std::string_view totalName)
{
    const auto number = findField(fields, numberName);
    const auto total = findField(fields, totalName);
    if (number == fields.end() || total == fields.end() || number->values.size() != 1
        || number->values.front().find('/') != std::string::npos)
        return;
    std::vector<std::string> totals = total->values;
    totals.erase(std::unique(totals.begin(), totals.end()), totals.end());
    if (totals.size() != 1)
        return;
    number->values.front() += '/' + totals.front();
    fields.erase(total);
}

void splitTotal(Fields &fields, std::string_view numberName, std::string_view totalName)
{
    const auto number = findField(fields, numberName);
    if (number == fields.end() || number->values.size() != 1 || findField(fields, totalName) != fields.end())
        return;
    std::string &value = number->values.front();
    const std::size_t slash = value.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == value.size())
        return;
    std::string total = value.substr(slash + 1);
    value.resize(slash);
    fields.push_back({std::string(totalName), std::vector<std::string>{std::move(total)}});
}

std::string joined(const std::vector<std::string> &names)
{
    std::string out;
    for (const std::string &name : names)
        out += (out.empty() ? "" : ", ") + name;
    return out;
}

} // namespace

std::string outputName(std::string_view name, TagFamily output)
{
    if (output != TagFamily::Asf)
        return upper(name);
    const AsfName *entry = byTagName(name);
    return std::string(entry ? entry->attribute : name);
}

std::string tagNameOfAsfAttribute(std::string_view attribute)
{
    if (describesEncoding(attribute))
        return {};
    if (const AsfName *name = byAttribute(attribute))
        return std::string(name->tagName);
    return std::string(attribute);
}

const AsfDescriptionField &asfDescriptionField(int slot)
{
    // Derived from the table's rows that name a slot, in slot order.
    static const auto fields = [] {
        std::array<AsfDescriptionField, kAsfDescriptionFields> made{};
        for (const AsfName &name : kAsfNames)
            if (name.descriptionSlot >= 0)
                made[std::size_t(name.descriptionSlot)] = {name.attribute, name.tagName};
        return made;
    }();
    return fields.at(std::size_t(slot));
}

int asfDescriptionSlot(std::string_view tagName)
{
    for (int slot = 0; slot < kAsfDescriptionFields; ++slot)
        if (asfDescriptionField(slot).tagName == tagName)
            return slot;
    return -1;
}

std::string tagNameOfVorbisField(std::string_view field)
{
    if (describesEncoding(field))
        return {};
    std::string name = upper(field);
    // Picard's names for what the others call INITIALKEY, DISCTOTAL and
    // TRACKTOTAL.
    if (name == "KEY")
        return "INITIALKEY";
    if (name == "TOTALDISCS")
        return "DISCTOTAL";
    if (name == "TOTALTRACKS")
        return "TRACKTOTAL";
    return name;
}

bool isGuidTagName(std::string_view name)
{
    const AsfName *entry = byTagName(name);
    return entry && entry->guid;
}

bool describesEncoding(std::string_view name)
{
    return std::any_of(kEncodingNames.begin(), kEncodingNames.end(), [name](std::string_view entry) {
        if (entry.back() == '*')
            return name.size() >= entry.size() - 1 && equalNoCase(name.substr(0, entry.size() - 1), entry.substr(0, entry.size() - 1));
        return equalNoCase(name, entry);
    });
}

const std::vector<std::string_view> &encodingNames()
{
    return kEncodingNames;
}

namespace {

// The fields of one input that an output of family output can spell.
// Calls step, when given, every so many fields: often enough that a caller
// that ends its work from it ends within milliseconds.
void pace(const std::function<void()> &step, std::size_t &count)
{
    if (step && ++count % 1024 == 0)
        step();
}

// The TagSet's fields, less the names the output cannot spell (named by
// notCarried()): taken, not copied, from a TagSet given as an rvalue.
Fields spelledFields(const TagSet &tags, TagFamily output)
{
    Fields fields;
    for (const TagField &field : tags.fields)
        if (output == TagFamily::Asf || vorbisCanSpell(field.name))
            fields.push_back(field);
    return fields;
}

Fields spelledFields(TagSet &&tags, TagFamily output)
{
    Fields fields = std::move(tags.fields);
    tags.fields.clear();
    if (output != TagFamily::Asf)
        fields.erase(std::remove_if(fields.begin(), fields.end(), [](const TagField &f) { return !vorbisCanSpell(f.name); }),
                     fields.end());
    return fields;
}

OutputTags outputFields(Fields fields, TagFamily input, TagFamily output, const std::function<void()> &step);

} // namespace

OutputTags outputTags(const TagSet &tags, TagFamily output)
{
    return outputFields(spelledFields(tags, output), tags.family, output, {});
}

OutputTags outputTags(TagSet &&tags, TagFamily output, const std::function<void()> &step)
{
    const TagFamily input = tags.family;
    return outputFields(spelledFields(std::move(tags), output), input, output, step);
}

namespace {

OutputTags outputFields(Fields fields, TagFamily input, TagFamily output, const std::function<void()> &step)
{
    const bool toWma = output == TagFamily::Asf;
    OutputTags out;
    const bool crossing = input != output && input != TagFamily::None;
    if (toWma) {
        joinTotal(fields, "DISCNUMBER", "DISCTOTAL");
        // Opus's own gains, where the input has no ReplayGain of its own.
        for (const auto &[r128, replayGain] : {std::pair<std::string_view, std::string_view>{"R128_TRACK_GAIN", "REPLAYGAIN_TRACK_GAIN"},
                                               {"R128_ALBUM_GAIN", "REPLAYGAIN_ALBUM_GAIN"}}) {
            const auto gain = findField(fields, r128);
            if (gain == fields.end())
                continue;
            std::string converted;
            if (findField(fields, replayGain) == fields.end() && r128AsReplayGain(gain->values.front(), &converted))
                fields.push_back({std::string(replayGain), std::vector<std::string>{converted}});
            fields.erase(findField(fields, r128));
        }
    } else {
        splitTotal(fields, "DISCNUMBER", "DISCTOTAL");
        splitTotal(fields, "TRACKNUMBER", "TRACKTOTAL");
    }
    if (crossing && !toWma) {
        // A gain no R128 field can hold (named by notCarried()).
        for (auto &[name, values] : fields) {
            if (isR128Name(name))
                values.erase(std::remove_if(values.begin(), values.end(), [](const std::string &v) { return !validR128Gain(v); }),
                             values.end());
        }
    }
    if (crossing) {
        if (const auto rating = findField(fields, "RATING"); rating != fields.end()) {
            auto &values = rating->values;
            const auto kept = std::remove_if(values.begin(), values.end(), [toWma](std::string &v) { return !convertRating(v, toWma); });
            if (kept != values.end()) {
                out.cuts.push_back(std::string("RATING (a value that is no rating from 0 to ") + (toWma ? "100" : "99") + " left out)");
                values.erase(kept, values.end());
            }
        }
    }

    std::size_t count = 0;
    for (auto &[name, values] : fields) {
        pace(step, count);
        bool cut = false;
        for (std::string &value : values) {
            if (const std::size_t nul = value.find('\0'); nul != std::string::npos) {
                value.resize(nul);
                cut = true;
            }
        }
        if (cut)
            out.cuts.push_back(name + " (a value cut at a NUL character)");
        values.erase(std::remove(values.begin(), values.end(), std::string()), values.end());
    }
    // Names the output spells alike (Ogg compares names without case; two
    // names may map to one ASF attribute) become one, at the first one's
    // place, their values in order. Found by sorting the places by the
    // output's name (an input may have a million names; a sorted list of
    // places costs far less than a table of the names).
    std::vector<std::uint32_t> byName(fields.size());
    for (std::uint32_t i = 0; i < byName.size(); ++i)
        byName[i] = i;
    // A WMA's attribute names, looked up once (an Ogg's are its names).
    std::vector<std::string_view> attributes;
    if (toWma) {
        attributes.reserve(fields.size());
        for (const TagField &field : fields) {
            const AsfName *entry = byTagName(field.name);
            attributes.push_back(entry ? entry->attribute : std::string_view(field.name));
        }
    }
    const auto spelled = [&](std::uint32_t i) -> std::string_view { return toWma ? attributes[i] : fields[i].name; };
    const auto before = [toWma](std::string_view a, std::string_view b) {
        if (toWma)
            return a < b;
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return upperAscii(x) < upperAscii(y); });
    };
    std::stable_sort(byName.begin(), byName.end(), [&](std::uint32_t a, std::uint32_t b) { return before(spelled(a), spelled(b)); });
    for (std::size_t i = 0; i < byName.size();) {
        std::size_t j = i + 1;
        for (; j < byName.size() && !before(spelled(byName[i]), spelled(byName[j])); ++j) {
            pace(step, count);
            auto &from = fields[byName[j]].values;
            auto &into = fields[byName[i]].values;
            into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
            std::vector<std::string>().swap(from);
        }
        i = j;
    }
    std::vector<std::uint32_t>().swap(byName);
    std::vector<std::string_view>().swap(attributes);
    fields.erase(std::remove_if(fields.begin(), fields.end(), [](const TagField &field) { return field.values.empty(); }),
                 fields.end());
    out.fields = std::move(fields);
    return out;
}

} // namespace

std::vector<std::string> notCarried(const TagSet &tags, TagFamily output)
{
    // Grouped by reason, in the order the reasons come.
    std::vector<std::pair<std::string, std::vector<std::string>>> byReason;
    const auto add = [&byReason](const std::string &reason, const std::string &name) {
        auto it = std::find_if(byReason.begin(), byReason.end(), [&](const auto &r) { return r.first == reason; });
        if (it == byReason.end())
            it = byReason.insert(byReason.end(), {reason, {}});
        it->second.push_back(name);
    };
    for (const TagNote &note : tags.notCarried)
        add(note.reason, note.name);
    if (output == TagFamily::Ogg) {
        for (const TagField &field : tags.fields) {
            if (!vorbisCanSpell(field.name))
                add("Ogg tag names hold only ASCII letters, digits and signs, without \"=\" or \"~\"", field.name);
        }
    }
    if (tags.family != output && tags.family != TagFamily::None) {
        for (const TagField &field : tags.fields) {
            if (isR128Name(field.name)
                && !std::all_of(field.values.begin(), field.values.end(), validR128Gain))
                add("a gain out of range", field.name);
        }
    }
    std::vector<std::string> lines;
    for (const auto &[reason, names] : byReason)
        lines.push_back(joined(names) + " (" + reason + ")");
    return lines;
}

std::string_view pictureText(std::string_view text, bool *cut)
{
    const std::size_t nul = text.find('\0');
    if (nul == std::string_view::npos)
        return text;
    *cut = true;
    return text.substr(0, nul);
}
