#include "tagcopy.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <asffile.h>
#include <flacpicture.h>
#include <oggflacfile.h>
#include <opusfile.h>
#include <speexfile.h>
#include <tbytevectorstream.h>
#include <tfilestream.h>
#include <tpropertymap.h>
#include <vorbisfile.h>
#include <xiphcomment.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A picture as both families hold it: ASF's and FLAC's picture types share
// their numbering (the ID3v2 picture types).
struct Picture {
    int type = 0;
    TagLib::String mimeType;
    TagLib::String description;
    TagLib::ByteVector data;
};

// A picture type as both families number them; what lies outside their
// list is Other.
int knownPictureType(int type)
{
    return type >= TagLib::FLAC::Picture::Other && type <= TagLib::FLAC::Picture::PublisherLogo
               ? type
               : int(TagLib::FLAC::Picture::Other);
}

// The fields of WMA's content description object hold one value each.
const char *const singleValueKeys[] = {"TITLE", "ARTIST", "COMMENT", "COPYRIGHT"};

// True when head begins like an ASF file or an Ogg stream.
bool looksLikeAsfOrOgg(const QByteArray &head)
{
    static const QByteArray asfHeader("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
    return head.startsWith(asfHeader) || head.startsWith("OggS");
}

// A file of either family, told apart by its content; null when it is
// neither (an Ogg stream of another codec included).
std::unique_ptr<TagLib::File> openByContent(TagLib::IOStream *stream)
{
    if (TagLib::ASF::File::isSupported(stream))
        return std::make_unique<TagLib::ASF::File>(stream, false);
    if (TagLib::Ogg::Vorbis::File::isSupported(stream))
        return std::make_unique<TagLib::Ogg::Vorbis::File>(stream, false);
    if (TagLib::Ogg::Opus::File::isSupported(stream))
        return std::make_unique<TagLib::Ogg::Opus::File>(stream, false);
    if (TagLib::Ogg::FLAC::File::isSupported(stream))
        return std::make_unique<TagLib::Ogg::FLAC::File>(stream, false);
    if (TagLib::Ogg::Speex::File::isSupported(stream))
        return std::make_unique<TagLib::Ogg::Speex::File>(stream, false);
    return nullptr;
}

// The image type of data, read from its first bytes; empty when unknown.
TagLib::String sniffImageType(const TagLib::ByteVector &data)
{
    if (data.startsWith("\xFF\xD8\xFF"))
        return "image/jpeg";
    if (data.startsWith("\x89PNG\r\n\x1A\n"))
        return "image/png";
    if (data.startsWith("GIF8"))
        return "image/gif";
    if (data.startsWith("RIFF") && data.mid(8, 4) == "WEBP")
        return "image/webp";
    if (data.startsWith("BM"))
        return "image/bmp";
    return {};
}

// The pictures of file. An old-style COVERART comment, which TagLib reads as
// a picture of type Other and MIME type "image/", becomes a front cover of
// the type its data shows (else of the type its COVERARTMIME comment names);
// that comment is then taken out of props.
std::vector<Picture> readPictures(TagLib::File &file, TagLib::PropertyMap &props)
{
    std::vector<Picture> pictures;
    if (auto *asf = dynamic_cast<TagLib::ASF::File *>(&file)) {
        for (const TagLib::ASF::Attribute &attribute : asf->tag()->attribute("WM/Picture")) {
            const TagLib::ASF::Picture picture = attribute.toPicture();
            if (picture.isValid())
                pictures.push_back({knownPictureType(picture.type()), picture.mimeType(), picture.description(), picture.picture()});
        }
        return pictures;
    }
    auto *xiph = dynamic_cast<TagLib::Ogg::XiphComment *>(file.tag());
    if (!xiph)
        return pictures;
    const TagLib::StringList oldMimeType = props["COVERARTMIME"];
    props.erase("COVERARTMIME");
    for (const TagLib::FLAC::Picture *picture : xiph->pictureList()) {
        Picture copy{knownPictureType(picture->type()), picture->mimeType(), picture->description(), picture->data()};
        if (copy.type == TagLib::FLAC::Picture::Other && copy.mimeType == "image/") {
            copy.type = TagLib::FLAC::Picture::FrontCover;
            copy.mimeType = sniffImageType(copy.data);
            if (copy.mimeType.isEmpty())
                copy.mimeType = oldMimeType.isEmpty() ? TagLib::String("image/") : oldMimeType.front();
        }
        pictures.push_back(copy);
    }
    return pictures;
}

// Replaces the tags and pictures of file with props and pictures. Tags that
// the properties do not cover are dropped from a WMA output: there they are
// only what the converter wrote about itself.
void writeTags(TagLib::File &file, TagLib::PropertyMap props, const std::vector<Picture> &pictures)
{
    if (auto *asf = dynamic_cast<TagLib::ASF::File *>(&file)) {
        TagLib::ASF::Tag *tag = asf->tag();
        tag->removeUnsupportedProperties(tag->properties().unsupportedData());
        for (const char *key : singleValueKeys) {
            if (props[key].size() > 1)
                props.replace(key, TagLib::StringList(props[key].toString("; ")));
        }
        tag->setProperties(props);
        tag->removeItem("WM/Picture");
        for (const Picture &picture : pictures) {
            TagLib::ASF::Picture asfPicture;
            asfPicture.setType(static_cast<TagLib::ASF::Picture::Type>(picture.type));
            asfPicture.setMimeType(picture.mimeType);
            asfPicture.setDescription(picture.description);
            asfPicture.setPicture(picture.data);
            tag->addAttribute("WM/Picture", TagLib::ASF::Attribute(asfPicture));
        }
        return;
    }
    auto *xiph = dynamic_cast<TagLib::Ogg::XiphComment *>(file.tag());
    xiph->setProperties(props);
    xiph->removeAllPictures();
    for (const Picture &picture : pictures) {
        auto *flacPicture = new TagLib::FLAC::Picture;
        flacPicture->setType(static_cast<TagLib::FLAC::Picture::Type>(picture.type));
        flacPicture->setMimeType(picture.mimeType);
        flacPicture->setDescription(picture.description);
        flacPicture->setData(picture.data);
        xiph->addPicture(flacPicture);
    }
}

#ifdef Q_OS_WIN
using NativeName = std::wstring;
NativeName nativeName(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}
#else
using NativeName = QByteArray;
NativeName nativeName(const QString &path)
{
    return QFile::encodeName(path);
}
#endif

} // namespace

bool copyTags(const QString &inputPath, const QString &outputPath, QString *reason)
{
    const auto fail = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };

    QFile inputFile(inputPath);
    if (!inputFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("the input cannot be read: %1").arg(inputFile.errorString()));
    // What is neither ASF nor Ogg is no audio file TagLib could carry tags
    // from, so there is nothing to carry.
    if (!looksLikeAsfOrOgg(inputFile.read(16)))
        return true;
    inputFile.close();

    const NativeName inputName = nativeName(inputPath);
    TagLib::FileStream inputStream(inputName.data(), true);
    const std::unique_ptr<TagLib::File> input = openByContent(&inputStream);
    if (!input || !input->isValid())
        return fail(QStringLiteral("the input's tags cannot be read"));
    TagLib::PropertyMap props = input->properties();
    const std::vector<Picture> pictures = readPictures(*input, props);
    if (props.isEmpty() && pictures.empty())
        return true;

    // The output is rewritten in memory and then saved aside and renamed over
    // itself, so no failure part way (a full disk, say) damages the audio.
    QFile outputFile(outputPath);
    if (!outputFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("the output cannot be read: %1").arg(outputFile.errorString()));
    const qint64 size = outputFile.size();
    if (size > qint64(0xFFFFFFFFu))
        return fail(QStringLiteral("the output is too large to rewrite"));
    TagLib::ByteVector bytes(static_cast<unsigned int>(size));
    if (outputFile.read(bytes.data(), size) != size)
        return fail(QStringLiteral("the output cannot be read: %1").arg(outputFile.errorString()));
    outputFile.close();
    TagLib::ByteVectorStream outputStream(bytes);
    bytes.clear();
    const std::unique_ptr<TagLib::File> output = openByContent(&outputStream);
    if (!output || !output->isValid())
        return fail(QStringLiteral("the output's tags cannot be read"));
    writeTags(*output, props, pictures);
    if (!output->save())
        return fail(QStringLiteral("the tags cannot be written"));

    const TagLib::ByteVector &written = *outputStream.data();
    QSaveFile saved(outputPath);
    if (!saved.open(QIODevice::WriteOnly) || saved.write(written.data(), written.size()) != written.size()
        || !saved.commit())
        return fail(QStringLiteral("the output cannot be replaced: %1").arg(saved.errorString()));
    return true;
}
