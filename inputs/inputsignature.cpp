#include "inputsignature.h"

#include "container.h"

#include <QFile>

Signature signatureOf(const QByteArray &head)
{
    if (head.isEmpty())
        return Signature::Empty;
    if (head.startsWith(QByteArrayView(asf::kHeader.data(), qsizetype(asf::kHeader.size()))))
        return Signature::Asf;
    if (head.startsWith("OggS"))
        return Signature::Ogg;
    const auto byte = [&head](qsizetype i) { return i < head.size() ? uchar(head.at(i)) : 0; };
    if (head.startsWith("ID3") || (byte(0) == 0xFF && (byte(1) & 0xE0) == 0xE0 && (byte(1) & 0x06) != 0))
        return Signature::Mp3;
    if (head.startsWith("fLaC"))
        return Signature::Flac;
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WAVE")
        return Signature::Wav;
    if (head.mid(4, 4) == "ftyp")
        return Signature::Mp4;
    static const QByteArray notAudio[] = {
        QByteArray("%PDF"),          QByteArray("\x89PNG"),       QByteArray("\xFF\xD8\xFF"),
        QByteArray("GIF8"),          QByteArray("PK\x03\x04"),    QByteArray("\x1F\x8B"),
        QByteArray("\x7F" "ELF"),    QByteArray("MZ"),            QByteArray("Rar!"),
        QByteArray("7z\xBC\xAF\x27\x1C")};
    for (const QByteArray &start : notAudio) {
        if (head.startsWith(start))
            return Signature::NotAudio;
    }
    return Signature::Unknown;
}

std::optional<Signature> fileSignature(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return fileSignature(file);
}

std::optional<Signature> fileSignature(QFile &file)
{
    const QByteArray head = file.read(kSignatureBytes);
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return signatureOf(head);
}

std::optional<QString> signatureMismatch(Signature signature, bool wmaToOgg)
{
    const QString wanted = wmaToOgg ? QStringLiteral("WMA") : QStringLiteral("OGG");
    const auto otherFormat = [&wanted](const char *name) {
        return QStringLiteral("this is %1 file, not %2").arg(QString::fromLatin1(name), wanted);
    };
    switch (signature) {
    case Signature::Empty:
        return QStringLiteral("the file is empty");
    case Signature::Asf:
        return wmaToOgg ? std::nullopt : std::optional(otherFormat("a WMA"));
    case Signature::Ogg:
        return wmaToOgg ? std::optional(otherFormat("an OGG")) : std::nullopt;
    case Signature::Mp3:
        return wmaToOgg ? std::optional(otherFormat("an MP3")) : std::nullopt;
    case Signature::Flac:
        return otherFormat("a FLAC");
    case Signature::Wav:
        return otherFormat("a WAV");
    case Signature::Mp4:
        return otherFormat("an MP4");
    case Signature::NotAudio:
        return QStringLiteral("not an audio file");
    case Signature::Unknown:
        break;
    }
    return std::nullopt;
}
