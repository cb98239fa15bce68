#pragma once

// Writing and reading tags and pictures in tests, with TagLib, the way a
// tagging program does it.

#include "ffmpegtools.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <asffile.h>
#include <fileref.h>
#include <flacpicture.h>
#include <tpropertymap.h>
#include <xiphcomment.h>

// Unified property names and their values.
using Tags = QMap<QString, QStringList>;
// Raw Ogg comment fields, name to value.
using Fields = QMap<QString, QString>;

struct TestPicture {
    int type = TagLib::FLAC::Picture::FrontCover;
    QString mimeType;
    QString description;
    QByteArray data;
    bool operator==(const TestPicture &) const = default;
};
Q_DECLARE_METATYPE(TestPicture)

inline char *toString(const TestPicture &picture)
{
    return qstrdup(QStringLiteral("picture type %1, %2, \"%3\", %4 bytes")
                       .arg(picture.type)
                       .arg(picture.mimeType, picture.description)
                       .arg(picture.data.size())
                       .toUtf8()
                       .constData());
}

inline TagLib::String toTagLib(const QString &text)
{
    return TagLib::String(text.toUtf8().constData(), TagLib::String::UTF8);
}

inline QString fromTagLib(const TagLib::String &text)
{
    return QString::fromUtf8(text.toCString(true));
}

inline TagLib::ByteVector toTagLib(const QByteArray &bytes)
{
    return TagLib::ByteVector(bytes.constData(), static_cast<unsigned int>(bytes.size()));
}

inline QByteArray fromTagLib(const TagLib::ByteVector &bytes)
{
    return QByteArray(bytes.data(), bytes.size());
}

// WMA's content description fields hold one value each; further values go in
// attributes of these names, as Windows keeps a second author.
inline const QMap<QString, QString> &wmaDescriptionAttributes()
{
    static const QMap<QString, QString> names{
        {"TITLE", "Title"}, {"ARTIST", "Author"}, {"COPYRIGHT", "Copyright"}, {"COMMENT", "Description"}};
    return names;
}

// Sets the tags and adds the pictures of a WMA or Ogg file; Ogg fields named
// in oggFields are added as they stand (an old-style COVERART, say).
inline bool writeTags(const QString &path, const Tags &tags, const QList<TestPicture> &pictures = {},
                      const Fields &oggFields = {})
{
    TagLib::FileRef file(QFile::encodeName(path).constData());
    if (file.isNull())
        return false;
    auto *asf = dynamic_cast<TagLib::ASF::File *>(file.file());
    TagLib::PropertyMap props;
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        if (asf && wmaDescriptionAttributes().contains(it.key()) && it.value().size() > 1) {
            for (const QString &value : it.value().mid(1))
                asf->tag()->addAttribute(toTagLib(wmaDescriptionAttributes().value(it.key())),
                                         TagLib::ASF::Attribute(toTagLib(value)));
            props.insert(toTagLib(it.key()), toTagLib(it.value().front()));
            continue;
        }
        TagLib::StringList values;
        for (const QString &value : it.value())
            values.append(toTagLib(value));
        props.insert(toTagLib(it.key()), values);
    }
    if (!file.file()->setProperties(props).isEmpty())
        return false;
    if (asf) {
        for (const TestPicture &picture : pictures) {
            TagLib::ASF::Picture asfPicture;
            asfPicture.setType(static_cast<TagLib::ASF::Picture::Type>(picture.type));
            asfPicture.setMimeType(toTagLib(picture.mimeType));
            asfPicture.setDescription(toTagLib(picture.description));
            asfPicture.setPicture(toTagLib(picture.data));
            asf->tag()->addAttribute("WM/Picture", TagLib::ASF::Attribute(asfPicture));
        }
    } else if (auto *xiph = dynamic_cast<TagLib::Ogg::XiphComment *>(file.tag())) {
        for (const TestPicture &picture : pictures) {
            auto *flacPicture = new TagLib::FLAC::Picture;
            flacPicture->setType(static_cast<TagLib::FLAC::Picture::Type>(picture.type));
            flacPicture->setMimeType(toTagLib(picture.mimeType));
            flacPicture->setDescription(toTagLib(picture.description));
            flacPicture->setData(toTagLib(picture.data));
            xiph->addPicture(flacPicture);
        }
        for (auto it = oggFields.begin(); it != oggFields.end(); ++it)
            xiph->addField(toTagLib(it.key()), toTagLib(it.value()), false);
    } else {
        return false;
    }
    return file.save();
}

struct ReadTags {
    bool readable = false;
    Tags tags;
    // Tags that are no unified property: raw attributes in a WMA file.
    QStringList unsupported;
    QList<TestPicture> pictures;
    // The program's record of completion (TONKARI_SOURCE, Tonkari/Source),
    // kept out of tags and unsupported.
    QString record;
};

inline ReadTags readTags(const QString &path)
{
    ReadTags result;
    TagLib::FileRef file(QFile::encodeName(path).constData());
    if (file.isNull() || !file.file()->isValid())
        return result;
    result.readable = true;
    const TagLib::PropertyMap props = file.file()->properties();
    for (const auto &[key, values] : props) {
        QStringList list;
        for (const TagLib::String &value : values)
            list << fromTagLib(value);
        result.tags.insert(fromTagLib(key), list);
    }
    for (const TagLib::String &key : props.unsupportedData())
        result.unsupported << fromTagLib(key);
    if (auto *asf = dynamic_cast<TagLib::ASF::File *>(file.file())) {
        result.unsupported.removeAll(QStringLiteral("WM/Picture"));
        for (auto it = wmaDescriptionAttributes().begin(); it != wmaDescriptionAttributes().end(); ++it) {
            result.unsupported.removeAll(it.value());
            for (const TagLib::ASF::Attribute &attribute : asf->tag()->attribute(toTagLib(it.value())))
                result.tags[it.key()] << fromTagLib(attribute.toString());
        }
        result.unsupported.removeAll(QStringLiteral("Tonkari/Source"));
        for (const TagLib::ASF::Attribute &attribute : asf->tag()->attribute("Tonkari/Source"))
            result.record = fromTagLib(attribute.toString());
        for (const TagLib::ASF::Attribute &attribute : asf->tag()->attribute("WM/Picture")) {
            const TagLib::ASF::Picture picture = attribute.toPicture();
            result.pictures << TestPicture{picture.type(), fromTagLib(picture.mimeType()),
                                           fromTagLib(picture.description()), fromTagLib(picture.picture())};
        }
    } else if (auto *xiph = dynamic_cast<TagLib::Ogg::XiphComment *>(file.tag())) {
        result.record = result.tags.take(QStringLiteral("TONKARI_SOURCE")).value(0);
        for (const TagLib::FLAC::Picture *picture : xiph->pictureList())
            result.pictures << TestPicture{picture->type(), fromTagLib(picture->mimeType()),
                                           fromTagLib(picture->description()), fromTagLib(picture->data())};
    }
    return result;
}

// A three-second stereo WMA tone whose tag block nothing can read: ffmpeg 5.1
// writes one when a value reaches 32,767 characters, here a comment of
// 40,000. The value comes from a metadata file, as Windows cuts a command
// line at 32,767 characters. False unless the result is such a file.
inline bool makeWmaWithUnreadableTags(const QString &path)
{
    const QString meta = path + QStringLiteral(".ffmetadata");
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(meta);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(";FFMETADATA1\ncomment=" + QByteArray(40000, 'x') + "\n") < 0)
        return false;
    file.close();
    const bool made = makeMedia(path, {"-f", "lavfi", "-i", "sine=frequency=440:duration=3:sample_rate=44100", "-f",
                                       "ffmetadata", "-i", "file:" + meta, "-map", "0:a", "-map_metadata", "1", "-ac",
                                       "2", "-c:a", "wmav2"});
    QFile::remove(meta);
    return made && !readTags(path).readable;
}
