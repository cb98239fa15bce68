#pragma once

#include <QByteArray>
#include <QString>

class QFile;

#include <optional>

// What a file's first bytes say it is, for a reason a person understands
// before the converter runs. Only the bytes are compared with the formats'
// signatures; no structure is read.
enum class Signature {
    Empty,  // no bytes at all
    Asf,    // WMA
    Ogg,
    Mp3,    // an ID3v2 tag or an MPEG audio frame
    Flac,
    Wav,
    Mp4,    // MP4, M4A
    NotAudio, // a picture, a document, an archive or a program
    Unknown
};

// How many first bytes signatureOf() looks at.
inline constexpr int kSignatureBytes = 16;

Signature signatureOf(const QByteArray &head);

// The signature of the file at path, nothing when it cannot be read.
std::optional<Signature> fileSignature(const QString &path);
// The same of a file already open for reading, from where it stands.
std::optional<Signature> fileSignature(QFile &file);

// Why a file of signature cannot be an input of the direction ("the file is
// empty", "this is an OGG file, not WMA", "not an audio file"), or nothing
// when its first bytes do not rule it out. The converter reads a WMA input
// only from its first byte on, and an Ogg input from its first page
// wherever that starts, so a tag of another format put in front of an Ogg
// stream is left for the converter to judge.
std::optional<QString> signatureMismatch(Signature signature, bool wmaToOgg);
