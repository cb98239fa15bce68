#pragma once

// What ffmpeg 5.1.9 (Debian 12) writes to its merged standard output and
// error, captured from real runs with Tonkari's argument lists (other runs
// say so) on files made with ffmpeg's generators: whole, from the banner to
// the last byte, with every \r and \n as written.

#include <QByteArray>

namespace FfmpegOutput {

// The banner every run begins with (its configuration line shortened here).
inline const QByteArray banner =
    "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
    "  built with gcc 12 (Debian 12.2.0-14+deb12u1)\n"
    "  configuration: --prefix=/usr --extra-version=0+deb12u1 --toolchain=hardened --libdir=/usr/lib/x86_64-linux-gnu --incdir=/usr/include/x86_64-linux-gnu --arch=amd64 --enable-gpl ...\n"
    "  libavutil      57. 28.100 / 57. 28.100\n"
    "  libavcodec     59. 37.100 / 59. 37.100\n"
    "  libavformat    59. 27.100 / 59. 27.100\n"
    "  libavdevice    59.  7.100 / 59.  7.100\n"
    "  libavfilter     8. 44.100 /  8. 44.100\n"
    "  libswscale      6.  7.100 /  6.  7.100\n"
    "  libswresample   4.  7.100 /  4.  7.100\n"
    "  libpostproc    56.  6.100 / 56.  6.100\n";

// good.ogg (3 s of stereo Vorbis) to WMA
inline const QByteArray oggToWma = banner +
    "Input #0, ogg, from 'file:good.ogg':\n"
    "  Duration: 00:00:03.00, start: 0.000000, bitrate: 31 kb/s\n"
    "  Stream #0:0: Audio: vorbis, 44100 Hz, stereo, fltp, 112 kb/s\n"
    "    Metadata:\n"
    "      encoder         : Lavc59.37.100 libvorbis\n"
    "Stream mapping:\n"
    "  Stream #0:0 -> #0:0 (vorbis (native) -> wmav2 (native))\n"
    "Press [q] to stop, [?] for help\n"
    "Output #0, asf, to 'file:out1.wma':\n"
    "  Metadata:\n"
    "    WM/EncodingSettings: Lavf59.27.100\n"
    "  Stream #0:0: Audio: wmav2 (a[1][0][0] / 0x0161), 44100 Hz, stereo, fltp, 128 kb/s\n"
    "    Metadata:\n"
    "      encoder         : Lavc59.37.100 wmav2\n"
    "size=       1kB time=00:00:00.00 bitrate=N/A speed=   0x    \r"
    "size=      54kB time=00:00:03.11 bitrate= 141.2kbits/s speed=62.3x    \n"
    "video:0kB audio:49kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 8.748318%\n";

// good.wma (3 s of stereo WMA) to Ogg
inline const QByteArray wmaToOgg = banner +
    "Guessed Channel Layout for Input Stream #0.0 : stereo\n"
    "Input #0, asf, from 'file:good.wma':\n"
    "  Metadata:\n"
    "    encoder         : Lavf59.27.100\n"
    "  Duration: 00:00:03.02, start: 0.000000, bitrate: 145 kb/s\n"
    "  Stream #0:0: Audio: wmav2 (a[1][0][0] / 0x0161), 44100 Hz, stereo, fltp, 128 kb/s\n"
    "Stream mapping:\n"
    "  Stream #0:0 -> #0:0 (wmav2 (native) -> vorbis (libvorbis))\n"
    "Press [q] to stop, [?] for help\n"
    "Output #0, ogg, to 'file:out1.ogg':\n"
    "  Metadata:\n"
    "    encoder         : Lavf59.27.100\n"
    "  Stream #0:0: Audio: vorbis, 44100 Hz, stereo, fltp\n"
    "    Metadata:\n"
    "      encoder         : Lavc59.37.100 libvorbis\n"
    "size=       4kB time=00:00:00.00 bitrate=N/A speed=   0x    \r"
    "size=      12kB time=00:00:02.96 bitrate=  32.5kbits/s speed=10.1x    \n"
    "video:0kB audio:8kB subtitle:0kB other streams:0kB global headers:4kB muxing overhead: 53.857964%\n";

// video.ogg: Theora only
inline const QByteArray videoOnly = banner +
    "Input #0, ogg, from 'file:video.ogg':\n"
    "  Duration: 00:00:02.00, start: 0.000000, bitrate: 231 kb/s\n"
    "  Stream #0:0: Video: theora, yuv444p, 160x120 [SAR 1:1 DAR 4:3], 25 tbr, 25 tbn\n"
    "    Metadata:\n"
    "      encoder         : Lavc59.37.100 libtheora\n"
    "Output #0, asf, to 'file:out2.wma':\n"
    "Output file #0 does not contain any stream\n";

// trunc.wma: the first half of an 8-second WMA
inline const QByteArray cutWma = banner +
    "[asf @ 0x55a03fa7d8c0] Estimating duration from bitrate, this may be inaccurate\n"
    "Guessed Channel Layout for Input Stream #0.0 : stereo\n"
    "Input #0, asf, from 'file:trunc.wma':\n"
    "  Metadata:\n"
    "    encoder         : Lavf59.27.100\n"
    "  Duration: 00:00:04.38, start: 0.000000, bitrate: 128 kb/s\n"
    "  Stream #0:0: Audio: wmav2 (a[1][0][0] / 0x0161), 44100 Hz, stereo, fltp, 128 kb/s\n"
    "Stream mapping:\n"
    "  Stream #0:0 -> #0:0 (wmav2 (native) -> vorbis (libvorbis))\n"
    "Press [q] to stop, [?] for help\n"
    "Output #0, ogg, to 'file:out3.ogg':\n"
    "  Metadata:\n"
    "    encoder         : Lavf59.27.100\n"
    "  Stream #0:0: Audio: vorbis, 44100 Hz, stereo, fltp\n"
    "    Metadata:\n"
    "      encoder         : Lavc59.37.100 libvorbis\n"
    "size=       4kB time=00:00:00.00 bitrate=N/A speed=   0x    \r"
    "[wmav2 @ 0x55a03fa932c0] Input packet size too small (618 < 743)\n"
    "Error while decoding stream #0:0: Invalid data found when processing input\n"
    "size=      14kB time=00:00:03.98 bitrate=  29.4kbits/s speed=17.8x    \n"
    "video:0kB audio:10kB subtitle:0kB other streams:0kB global headers:4kB muxing overhead: 41.225197%\n";

// damaged.wma: 3 s of stereo WMA whose packets went through ffmpeg's noise
// bitstream filter (noise=amount=5000), to Ogg: four packets the decoder
// could not decode, each said by the decoder and then by ffmpeg.
inline const QByteArray damagedWma = banner +
    "Guessed Channel Layout for Input Stream #0.0 : stereo\n"
    "Input #0, asf, from 'file:damaged.wma':\n"
    "  Metadata:\n"
    "    encoder         : Lavf59.27.100\n"
    "  Duration: 00:00:03.03, start: 0.000000, bitrate: 153 kb/s\n"
    "  Stream #0:0: Audio: wmav2 (a[1][0][0] / 0x0161), 48000 Hz, stereo, fltp, 128 kb/s\n"
    "Stream mapping:\n"
    "  Stream #0:0 -> #0:0 (wmav2 (native) -> vorbis (libvorbis))\n"
    "Press [q] to stop, [?] for help\n"
    "Output #0, ogg, to 'file:out8.ogg':\n"
    "  Metadata:\n"
    "    encoder         : Lavf59.27.100\n"
    "  Stream #0:0: Audio: vorbis, 48000 Hz, stereo, fltp\n"
    "    Metadata:\n"
    "      encoder         : Lavc59.37.100 libvorbis\n"
    "size=       4kB time=00:00:00.00 bitrate=N/A speed=   0x    \r"
    "[wmav2 @ 0x558d7f6822c0] overflow (1867 > 1864) in spectral RLE, ignoring\n"
    "Error while decoding stream #0:0: Operation not permitted\n"
    "[wmav2 @ 0x558d7f6822c0] overflow (1865 > 1864) in spectral RLE, ignoring\n"
    "Error while decoding stream #0:0: Operation not permitted\n"
    "[wmav2 @ 0x558d7f6822c0] overflow (1879 > 1864) in spectral RLE, ignoring\n"
    "Error while decoding stream #0:0: Operation not permitted\n"
    "[wmav2 @ 0x558d7f6822c0] overflow (1875 > 1864) in spectral RLE, ignoring\n"
    "Error while decoding stream #0:0: Operation not permitted\n"
    "size=      30kB time=00:00:02.81 bitrate=  87.8kbits/s speed=62.3x    \n"
    "video:0kB audio:26kB subtitle:0kB other streams:0kB global headers:4kB muxing overhead: 15.825447%\n";

// chained.ogg: 3 s of Vorbis, then 5 s of Opus
inline const QByteArray chainedOgg = banner +
    "[ogg @ 0x556afcb218c0] failed to create or replace stream\n"
    "Input #0, ogg, from 'file:chained.ogg':\n"
    "  Duration: 00:00:03.00, start: 0.000000, bitrate: 154 kb/s\n"
    "  Stream #0:0: Audio: vorbis, 44100 Hz, mono, fltp, 80 kb/s\n"
    "    Metadata:\n"
    "      encoder         : Lavc59.37.100 libvorbis\n"
    "Stream mapping:\n"
    "  Stream #0:0 -> #0:0 (vorbis (native) -> wmav2 (native))\n"
    "Press [q] to stop, [?] for help\n"
    "Output #0, asf, to 'file:out4.wma':\n"
    "  Metadata:\n"
    "    WM/EncodingSettings: Lavf59.27.100\n"
    "  Stream #0:0: Audio: wmav2 (a[1][0][0] / 0x0161), 44100 Hz, mono, fltp, 128 kb/s\n"
    "    Metadata:\n"
    "      encoder         : Lavc59.37.100 wmav2\n"
    "size=       1kB time=00:00:00.00 bitrate=N/A speed=   0x    \r"
    "[ogg @ 0x556afcb218c0] failed to create or replace stream\n"
    "file:chained.ogg: Invalid argument\n"
    "size=      54kB time=00:00:03.11 bitrate= 141.2kbits/s speed=82.4x    \n"
    "video:0kB audio:49kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 8.748318%\n";

// missing.ogg: no such file
inline const QByteArray missingInput = banner +
    "file:missing.ogg: No such file or directory\n";

// badguid.wma: one byte of its File Properties object's GUID changed
inline const QByteArray noAudioWritten = banner +
    "[asf @ 0x55c1b04f58c0] invalid packet_length 0 at:550\n"
    "[asf @ 0x55c1b04f58c0] invalid packet_length 0 at:3750\n"
    "[asf @ 0x55c1b04f58c0] invalid packet_length 0 at:6950\n"
    "[asf @ 0x55c1b04f58c0] invalid packet_length 0 at:10150\n"
    "[asf @ 0x55c1b04f58c0] invalid packet_length 0 at:13350\n"
    "[asf @ 0x55c1b04f58c0] invalid packet_length 0 at:16550\n"
    "[asf @ 0x55c1b04f58c0] invalid packet_length 0 at:19750\n"
    "[asf @ 0x55c1b04f58c0] invalid packet_length 0 at:22950\n"
    "[asf @ 0x55c1b04f58c0] invalid packet_length 0 at:26150\n"
    "[asf @ 0x55c1b04f58c0] invalid packet_length 0 at:29350\n"
    "[asf @ 0x55c1b04f58c0] invalid packet_length 0 at:32550\n"
    "[asf @ 0x55c1b04f58c0] invalid packet_length 0 at:35750\n"
    "[asf @ 0x55c1b04f58c0] invalid packet_length 0 at:38950\n"
    "[asf @ 0x55c1b04f58c0] invalid packet_length 0 at:42150\n"
    "[asf @ 0x55c1b04f58c0] invalid packet_length 0 at:45350\n"
    "[asf @ 0x55c1b04f58c0] invalid packet_length 0 at:48550\n"
    "[asf @ 0x55c1b04f58c0] invalid packet_length 0 at:51751\n"
    "[asf @ 0x55c1b04f58c0] invalid packet_length 0 at:54944\n"
    "Guessed Channel Layout for Input Stream #0.0 : stereo\n"
    "Input #0, asf, from 'file:badguid.wma':\n"
    "  Metadata:\n"
    "    encoder         : Lavf59.27.100\n"
    "  Duration: N/A, bitrate: N/A\n"
    "  Stream #0:0: Audio: wmav2 (a[1][0][0] / 0x0161), 44100 Hz, stereo, fltp, 128 kb/s\n"
    "Stream mapping:\n"
    "  Stream #0:0 -> #0:0 (wmav2 (native) -> vorbis (libvorbis))\n"
    "Press [q] to stop, [?] for help\n"
    "Output #0, ogg, to 'file:out7.ogg':\n"
    "  Metadata:\n"
    "    encoder         : Lavf59.27.100\n"
    "  Stream #0:0: Audio: vorbis, 44100 Hz, stereo, fltp\n"
    "    Metadata:\n"
    "      encoder         : Lavc59.37.100 libvorbis\n"
    "size=       4kB time=00:00:00.00 bitrate=N/A speed=   0x    \r"
    "size=       4kB time=00:00:00.00 bitrate=N/A speed=   0x    \n"
    "video:0kB audio:0kB subtitle:0kB other streams:0kB global headers:4kB muxing overhead: unknown\n";

// to file:/nonexistent/dir/x.wma
inline const QByteArray missingFolder = banner +
    "Input #0, ogg, from 'file:good.ogg':\n"
    "  Duration: 00:00:03.00, start: 0.000000, bitrate: 31 kb/s\n"
    "  Stream #0:0: Audio: vorbis, 44100 Hz, stereo, fltp, 112 kb/s\n"
    "    Metadata:\n"
    "      encoder         : Lavc59.37.100 libvorbis\n"
    "file:/nonexistent/dir/x.wma: No such file or directory\n";

// good.ogg read from a pipe (pipe:0)
inline const QByteArray unknownDuration = banner +
    "Input #0, ogg, from 'pipe:0':\n"
    "  Duration: N/A, start: 0.000000, bitrate: 112 kb/s\n"
    "  Stream #0:0: Audio: vorbis, 44100 Hz, stereo, fltp, 112 kb/s\n"
    "    Metadata:\n"
    "      encoder         : Lavc59.37.100 libvorbis\n"
    "Stream mapping:\n"
    "  Stream #0:0 -> #0:0 (vorbis (native) -> wmav2 (native))\n"
    "Output #0, asf, to 'file:o10.wma':\n"
    "  Metadata:\n"
    "    WM/EncodingSettings: Lavf59.27.100\n"
    "  Stream #0:0: Audio: wmav2 (a[1][0][0] / 0x0161), 44100 Hz, stereo, fltp, 128 kb/s\n"
    "    Metadata:\n"
    "      encoder         : Lavc59.37.100 wmav2\n"
    "size=       1kB time=00:00:00.00 bitrate=N/A speed=   0x    \r"
    "size=      54kB time=00:00:03.11 bitrate= 141.2kbits/s speed= 176x    \n"
    "video:0kB audio:49kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 8.748318%\n";

// op.ogg (Opus) copied into another Ogg: its first packet is before 0
inline const QByteArray negativeTime = banner +
    "Input #0, ogg, from 'file:op.ogg':\n"
    "  Duration: 00:00:03.01, start: 0.000000, bitrate: 72 kb/s\n"
    "  Stream #0:0: Audio: opus, 48000 Hz, mono, fltp\n"
    "    Metadata:\n"
    "      encoder         : Lavc59.37.100 libopus\n"
    "Output #0, ogg, to 'file:o9.ogg':\n"
    "  Metadata:\n"
    "    encoder         : Lavf59.27.100\n"
    "  Stream #0:0: Audio: opus, 48000 Hz, mono, fltp\n"
    "    Metadata:\n"
    "      encoder         : Lavc59.37.100 libopus\n"
    "Stream mapping:\n"
    "  Stream #0:0 -> #0:0 (copy)\n"
    "Press [q] to stop, [?] for help\n"
    "size=       0kB time=-00:00:00.00 bitrate=N/A speed=N/A    \r"
    "size=      27kB time=00:00:02.99 bitrate=  73.1kbits/s speed=7.37e+03x    \n"
    "video:0kB audio:26kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 1.476206%\n";

// hi.ogg (96 kHz) to WMA without Tonkari's filters: the encoder refuses the rate
inline const QByteArray encoderRefused = banner +
    "Input #0, ogg, from 'file:hi.ogg':\n"
    "  Duration: 00:00:01.00, start: 0.000000, bitrate: 53 kb/s\n"
    "  Stream #0:0: Audio: vorbis, 96000 Hz, mono, fltp, 4294967 kb/s\n"
    "    Metadata:\n"
    "      encoder         : Lavc59.37.100 libvorbis\n"
    "Stream mapping:\n"
    "  Stream #0:0 -> #0:0 (vorbis (native) -> wmav2 (native))\n"
    "Press [q] to stop, [?] for help\n"
    "[wmav2 @ 0x55addc24b440] sample rate is too high: 96000 > 48kHz\n"
    "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0 - maybe incorrect parameters such as bit_rate, rate, width or height\n"
    "Conversion failed!\n";

} // namespace FfmpegOutput
