#!/usr/bin/env bash
# Installs the Windows cross tools from Debian (mingw-w64, Wine, NSIS, Ninja)
# and builds, once, what Tonkari for Windows needs and Debian does not ship
# for Windows: qtbase, libogg and libvorbis, ffmpeg and TagLib, from Debian's
# source packages, into the cache folder named in env.sh. Each part is built
# only when its stamp is missing, so a second run takes seconds.
#
# TONKARI_WINDOWS_JOBS sets the build's parallelism (3 by default).
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
. scripts/windows/env.sh
prefix=$TONKARI_WINDOWS_PREFIX
jobs=${TONKARI_WINDOWS_JOBS:-3}
triplet=x86_64-w64-mingw32
toolchain=$repo/cmake/mingw-w64.cmake

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

step() { echo "== toolchain: $* ($(date +%T))" >&2; }

# --- Debian packages ---------------------------------------------------------
# The posix-thread flavour of mingw-w64 is the one Qt needs (std::thread);
# ffmpeg is built with the win32 one. The window tests' offscreen platform
# takes the DejaVu fonts (cmake/windows-runtime.cmake).
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64
          mingw-w64-x86-64-dev wine wine64 nsis ninja-build cmake make pkg-config perl python3
          dpkg-dev qt6-base-dev qt6-base-dev-tools xz-utils libutfcpp-dev autotools-dev fonts-dejavu-core)
missing=()
for pkg in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done

have_deb_src() {
    grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/
}
need_sources=0
for part in qtbase ogg vorbis zlib opus theora ffmpeg taglib; do
    [ -f "$prefix/.$part-done" ] || need_sources=1
done

updated=0
if ((need_sources)) && ! have_deb_src; then
    step "adding deb-src entries"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && "${sudo[@]}" sed -i 's/^Types: deb$/Types: deb deb-src/' "$f"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list | "${sudo[@]}" tee /etc/apt/sources.list.d/tonkari-deb-src.list >/dev/null
    fi
    "${sudo[@]}" apt-get update -q
    updated=1
fi
if ((${#missing[@]})); then
    step "installing ${missing[*]}"
    ((updated)) || "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

mkdir -p "$prefix"
work="$prefix/../windows-build"
mkdir -p "$work"

# fetch SOURCE UPSTREAM_VERSION: unpacks Debian's source package (with
# Debian's patches applied) and prints its folder.
fetch() {
    local source=$1 version=$2 dir
    dir=$(find "$work" -maxdepth 1 -type d -name "$source-$version*" -print -quit 2>/dev/null || true)
    if [ -z "$dir" ]; then
        # The newest version first; a mirror may list a security update
        # whose source it does not serve, so older ones are tried after it.
        local v
        for v in "" $(apt-cache showsrc --only-source "$source" | sed -n 's/^Version: //p' | sort -r -V | tail -n +2); do
            (cd "$work" && apt-get source -q "$source${v:+=$v}" >&2) && break
        done
        dir=$(find "$work" -maxdepth 1 -type d -name "$source-$version*" -print -quit)
        if [ -z "$dir" ]; then
            echo "Debian's $source is not version $version; update scripts/windows/env.sh" >&2
            exit 1
        fi
    fi
    echo "$dir"
}

autotools_configure() {  # autotools_configure SRC [configure options...]
    local src=$1
    shift
    (cd "$src" && ./configure --host=$triplet --prefix="$prefix" CC=$triplet-gcc-posix \
        --enable-static --disable-shared "$@" >&2)
}

autotools_build() {  # autotools_build SRC [configure options...]
    autotools_configure "$@" && (cd "$1" && nice -n 10 make -j"$jobs" >&2 && make install >&2)
}

# --- libogg and libvorbis (static, linked into avcodec.dll) -------------------
if [ ! -f "$prefix/.ogg-done" ]; then
    src=$(fetch libogg "$TONKARI_OGG_VERSION")
    step "building libogg $TONKARI_OGG_VERSION"
    autotools_build "$src"
    touch "$prefix/.ogg-done"
fi
if [ ! -f "$prefix/.vorbis-done" ]; then
    src=$(fetch libvorbis "$TONKARI_VORBIS_VERSION")
    step "building libvorbis $TONKARI_VORBIS_VERSION"
    autotools_build "$src" --with-ogg="$prefix" --disable-docs --disable-examples \
        --disable-oggtest
    touch "$prefix/.vorbis-done"
fi

# --- libraries only the tests' ffmpeg encoders need (static) -----------------
# The tests make their inputs with the shipped ffmpeg: covers as PNG (zlib),
# Opus and Theora streams in Ogg. Linked into avcodec.dll like libvorbis.
if [ ! -f "$prefix/.zlib-done" ]; then
    src=$(fetch zlib "$TONKARI_ZLIB_VERSION")
    step "building zlib $TONKARI_ZLIB_VERSION"
    (cd "$src" && CHOST=$triplet CC=$triplet-gcc-posix ./configure --static --prefix="$prefix" >&2 &&
        nice -n 10 make -j"$jobs" libz.a >&2 && make install >&2)
    touch "$prefix/.zlib-done"
fi
if [ ! -f "$prefix/.opus-done" ]; then
    src=$(fetch opus "$TONKARI_OPUS_VERSION")
    step "building opus $TONKARI_OPUS_VERSION"
    # mingw-w64's stack protector and fortified calls need libssp, which
    # nothing else here links.
    autotools_build "$src" --disable-doc --disable-extra-programs --disable-stack-protector \
        CFLAGS="-O2 -D_FORTIFY_SOURCE=0"
    touch "$prefix/.opus-done"
fi
if [ ! -f "$prefix/.theora-done" ]; then
    src=$(fetch libtheora "$TONKARI_THEORA_VERSION")
    step "building libtheora $TONKARI_THEORA_VERSION"
    # The 2009 release's config.sub predates the x86_64-w64-mingw32 triplet.
    cp /usr/share/misc/config.sub "$src/"
    # Debian's source drops documents that doc/ builds, so only the library,
    # its headers and its pkg-config files are made.
    autotools_configure "$src" --with-ogg="$prefix" --disable-examples --disable-oggtest \
        --disable-vorbistest --disable-sdltest --disable-asm
    (cd "$src" && nice -n 10 make -C lib -j"$jobs" >&2 && make -C lib install >&2 &&
        make -C include install >&2 && make install-pkgconfigDATA >&2)
    touch "$prefix/.theora-done"
fi

# --- ffmpeg --------------------------------------------------------------------
# Built with the win32-thread compiler and Windows threads, so that ffmpeg.exe
# and its libraries need no DLL besides each other and the system's.
# Only what Tonkari's argument lists and its tests use: the file protocol,
# ASF and Ogg in and out, WMA and Vorbis (plus the Opus and FLAC that an Ogg
# file may hold), the filters ffmpeg inserts and those the argument lists
# name (asetpts, apad), and what the tests make their inputs with: lavfi's
# generators (aevalsrc for click trains), adelay, the FLAC, Opus, Theora and
# MS-MPEG4 encoders for other streams in the two containers, PNG and JPEG
# pictures for covers, tags read from a file (longer than a command line may
# be), the md5 muxer that fingerprints packets and raw float samples on a
# pipe to find clicks in.
if [ ! -f "$prefix/.ffmpeg-done" ]; then
    src=$(fetch ffmpeg "$TONKARI_FFMPEG_VERSION")
    step "building ffmpeg $TONKARI_FFMPEG_VERSION"
    (
        cd "$src"
        PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" ./configure \
            --prefix="$prefix" --enable-cross-compile --target-os=mingw32 --arch=x86_64 \
            --cross-prefix=$triplet- --cc=$triplet-gcc-win32 --pkg-config=pkg-config \
            --pkg-config-flags=--static --enable-shared --disable-static \
            --disable-debug --disable-doc --disable-x86asm --disable-autodetect \
            --disable-network --disable-everything --disable-ffplay \
            --enable-ffmpeg --enable-ffprobe \
            --enable-avdevice --enable-avfilter --enable-swresample --enable-swscale \
            --enable-w32threads --disable-pthreads \
            --enable-libvorbis --enable-libopus --enable-libtheora --enable-zlib \
            --extra-cflags="-I$prefix/include" --extra-ldflags="-L$prefix/lib" \
            --enable-protocol=file,pipe \
            --enable-demuxer=asf,ogg,ffmetadata --enable-muxer=asf,ogg,md5,image2,f32le \
            --enable-decoder=wmav1,wmav2,vorbis,libvorbis,opus,flac,pcm_s16le,pcm_f32le,pcm_f64le,png,mjpeg,rawvideo,wrapped_avframe \
            --enable-encoder=wmav2,libvorbis,flac,libopus,libtheora,msmpeg4v3,png,mjpeg,pcm_f32le \
            --enable-parser=vorbis,opus,flac,png,mjpeg \
            --enable-filter=aformat,aresample,asetpts,apad,adelay,aevalsrc,anull,abuffer,abuffersink,atrim,sine,anoisesrc,buffer,buffersink,format,scale,null,testsrc,smptebars,nullsrc,geq \
            --enable-indev=lavfi >&2
        # Windows builds name the libraries avcodec-59.dll and so on; Tonkari
        # checks for, and ships, avcodec.dll, so the major number is left out.
        sed -i 's/^SLIBNAME_WITH_MAJOR=.*/SLIBNAME_WITH_MAJOR=$(SLIBNAME)/; s/^SLIBNAME_WITH_VERSION=.*/SLIBNAME_WITH_VERSION=$(SLIBNAME)/' ffbuild/config.mak
        nice -n 10 make -j"$jobs" >&2
        make install >&2
    )
    touch "$prefix/.ffmpeg-done"
fi

# --- TagLib ----------------------------------------------------------------------
if [ ! -f "$prefix/.taglib-done" ]; then
    src=$(fetch taglib "$TONKARI_TAGLIB_VERSION")
    step "building TagLib $TONKARI_TAGLIB_VERSION"
    rm -rf "$work/taglib-build"
    # Debian's source takes UTF8-CPP, a header-only library, from the system.
    cmake -G Ninja -S "$src" -B "$work/taglib-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=ON \
        -DCMAKE_CXX_FLAGS="-isystem /usr/include/utf8cpp" \
        -DBUILD_TESTING=OFF -DBUILD_EXAMPLES=OFF -DBUILD_BINDINGS=OFF >&2
    nice -n 10 cmake --build "$work/taglib-build" -j"$jobs" >&2
    cmake --install "$work/taglib-build" >&2
    rm -rf "$work/taglib-build"
    touch "$prefix/.taglib-done"
fi

# --- qtbase ------------------------------------------------------------------
# Core, Gui, Widgets, Test and the Windows and offscreen platform plugins,
# with Qt's tools taken from the Linux Qt of the same version.
if [ ! -f "$prefix/.qtbase-done" ]; then
    src=$(fetch qt6-base "$TONKARI_QT_VERSION")
    step "building qtbase $TONKARI_QT_VERSION"
    rm -rf "$work/qtbase-build"
    # Debian's source drops the Wacom tablet headers, so tablet events are
    # off; -DINPUT_opengl=no turns OpenGL off completely (the feature switch
    # alone leaves dynamic OpenGL on, which does not compile here).
    cmake -G Ninja -S "$src" -B "$work/qtbase-build" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DQT_QMAKE_TARGET_MKSPEC=win32-g++ -DBUILD_SHARED_LIBS=ON \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_icu=OFF \
        -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF \
        -DFEATURE_vulkan=OFF -DFEATURE_zstd=OFF -DFEATURE_jpeg=OFF \
        -DFEATURE_tabletevent=OFF -DINPUT_opengl=no >&2
    nice -n 10 cmake --build "$work/qtbase-build" -j"$jobs" >&2
    cmake --install "$work/qtbase-build" >&2
    rm -rf "$work/qtbase-build"
    touch "$prefix/.qtbase-done"
fi

rm -rf "$work"
step "ready in $prefix"
