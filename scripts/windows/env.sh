# Sourced by the Windows scripts: the versions built for Windows and the
# cache folder they are kept in. A new version means a new folder, so an old
# cache is never taken for a new one.
TONKARI_QT_VERSION=6.4.2
TONKARI_FFMPEG_VERSION=5.1.9
TONKARI_TAGLIB_VERSION=1.13
TONKARI_OGG_VERSION=1.3.5
TONKARI_VORBIS_VERSION=1.3.7
TONKARI_OPUS_VERSION=1.3.1
TONKARI_THEORA_VERSION=1.1.1
TONKARI_ZLIB_VERSION=1.2.13
TONKARI_SPEEX_VERSION=1.2.1
# Raised whenever what is built changes (options, parts), so that a cache
# built by an older script is never taken for the new one.
TONKARI_WINDOWS_RECIPE=5
TONKARI_WINDOWS_PREFIX="${XDG_CACHE_HOME:-$HOME/.cache}/tonkari/windows-qt${TONKARI_QT_VERSION}-ffmpeg${TONKARI_FFMPEG_VERSION}-taglib${TONKARI_TAGLIB_VERSION}-vorbis${TONKARI_VORBIS_VERSION}-r${TONKARI_WINDOWS_RECIPE}"
export TONKARI_WINDOWS_PREFIX
