#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What the output's encoder is asked for. The default asks for nothing, so
// ffmpeg's own settings hold: Vorbis at the encoder's default, WMA at
// 128 kbit/s.
struct OutputQuality {
    enum class Kind {
        Default,
        Vorbis,   // Vorbis quality level, -1 to 10 as oggenc's -q (fractions allowed)
        WmaRate,  // WMA bit rate in kbit/s, kWmaMinKbps to kWmaMaxKbps
        Lossless  // FLAC in Ogg, for a lossless WMA input
    };
    Kind kind = Kind::Default;
    double value = 0;

    bool operator==(const OutputQuality &) const = default;
};

// The bit rates ffmpeg's WMA encoder is asked for: it refuses less than 24
// and makes no better use of more than 192.
inline constexpr int kWmaMinKbps = 32;
inline constexpr int kWmaMaxKbps = 192;

// Arguments for one conversion: the input's format is fixed by the direction,
// both paths go through ffmpeg's "file:" protocol so no name is read as an
// option or another protocol, only audio is converted (video and cover
// picture streams are dropped), audio for WMA is shaped into what its encoder
// takes and framed so that libavcodec's decoder gives back every sample from
// the first, in place; the Ogg's samples are numbered from 0; and ffmpeg
// writes no tags: they are carried over afterwards (writeTagSet). quality
// adds the encoder's setting (the Vorbis level as -q:a sets it, -b:a, or FLAC
// as the codec) just before the output.
QStringList converterArguments(const QString &inputPath, const QString &outputPath, bool wmaToOgg,
                               const OutputQuality &quality = {});

// What shapes an output, as the record keeps it: the direction and the
// quality asked for ("ogg default", "ogg vorbis 3.5", "wma kbps 128", "ogg
// lossless").
QByteArray outputSettingsText(bool wmaToOgg, const OutputQuality &quality);
