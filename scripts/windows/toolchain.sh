#!/usr/bin/env bash
# Installs the Windows cross tools from Debian (mingw-w64, Wine, NSIS, Ninja)
# and builds, once, what Tonkari for Windows needs and Debian does not ship
# for Windows: qtbase, libogg and libvorbis, ffmpeg and TagLib (and the
# libraries of the tests' ffmpeg encoders), from Debian's source packages,
# into the cache folder named in env.sh. Each part is built only when its
# stamp is missing, so a second run takes seconds.
#
# qtbase, the longest part, builds while the other parts build one after
# another beside it, so that the single-threaded steps of either (configure
# scripts, linking, installing) leave no core idle.
#
# TONKARI_WINDOWS_JOBS sets each build's parallelism (the number of cores
# plus one by default).
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
. scripts/windows/env.sh
. scripts/lib/packages.sh
prefix=$TONKARI_WINDOWS_PREFIX
jobs=${TONKARI_WINDOWS_JOBS:-$(($(nproc) + 1))}
triplet=x86_64-w64-mingw32
toolchain=$repo/cmake/mingw-w64.cmake

step() { echo "== toolchain: $* ($(date +%T))" >&2; }

# --- Debian packages ---------------------------------------------------------
# The posix-thread flavour of mingw-w64 is the one Qt needs (std::thread);
# ffmpeg is built with the win32 one. The window tests' offscreen platform
# takes the DejaVu fonts (cmake/windows-runtime.cmake). Wine's preloader
# (only suggested by Debian's wine64) reserves the address ranges a Windows
# process needs before anything of Linux is mapped; without it Wine places
# them after the fact, and a new process can die in Wine's own start-up
# ("Internal error" from CreateProcess, nothing of the program run).
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64
          mingw-w64-x86-64-dev wine wine64 wine64-preloader nsis ninja-build cmake make pkg-config perl python3
          dpkg-dev qt6-base-dev qt6-base-dev-tools xz-utils libutfcpp-dev autotools-dev fonts-dejavu-core)
parts=(qtbase ogg vorbis zlib opus theora speex ffmpeg taglib)
# A part's own revision, raised when its recipe changes so that it alone is
# built again into the same prefix (ffmpeg 2: the filters that measure the
# decoded audio's peak). A new prefix, and with it every part, comes only
# with new upstream versions.
declare -A revision=([ffmpeg]=2)
stamp() { echo "$prefix/.$1-done${revision[$1]:+-r${revision[$1]}}"; }

have_deb_src() {
    grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/
}
need_sources=0
for name in "${parts[@]}"; do
    [ -f "$(stamp "$name")" ] || need_sources=1
done
if ((need_sources)) && ! have_deb_src; then
    step "adding deb-src entries"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && as_root sed -i 's/^Types: deb$/Types: deb deb-src/' "$f"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list | as_root tee /etc/apt/sources.list.d/tonkari-deb-src.list >/dev/null
    fi
    apt_update
fi
install_packages "${packages[@]}"

((need_sources)) || { step "ready in $prefix"; exit 0; }
# The sources and build folders, kept after a failed run so that the next
# one goes on from there; named after the prefix, so they always belong to
# this recipe.
work=$prefix.build
mkdir -p "$prefix" "$work"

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

# part NAME SOURCE UPSTREAM_VERSION: builds NAME unless its stamp is there.
# Unpacks Debian's SOURCE package and, in its folder, runs configure_NAME,
# then build_NAME (by default make, then make install), which install into
# the prefix; then removes the folder and leaves the stamp. The output goes
# to NAME.log in the work folder; when a step fails, its end is shown.
part() {
    local name=$1 source=$2 version=$3 log=$work/$1.log src
    [ -f "$(stamp "$name")" ] && return 0
    local start=$SECONDS
    src=$(fetch "$source" "$version" 2>"$log")
    step "building $name $version"
    # Started apart and waited for, so that the first failing command stops
    # it (set -e holds in it).
    (
        cd "$src"
        "configure_$name"
        if declare -F "build_$name" >/dev/null; then
            "build_$name"
        else
            make -j"$jobs"
            make install
        fi
    ) >>"$log" 2>&1 &
    if ! wait $!; then
        tail -n 40 "$log" >&2
        echo "== toolchain: building $name failed; its output is in $log" >&2
        return 1
    fi
    rm -rf "$src"
    touch "$(stamp "$name")"
    step "$name built in $(((SECONDS - start) / 60)) min $(((SECONDS - start) % 60)) s"
}

# Static libraries for the mingw-w64 compiler with posix threads.
autotools_configure() {  # autotools_configure [configure options...]
    ./configure --host=$triplet --prefix="$prefix" CC=$triplet-gcc-posix --enable-static --disable-shared "$@"
}

# --- libogg and libvorbis (static, linked into avcodec.dll) -------------------
configure_ogg() { autotools_configure; }
configure_vorbis() {
    autotools_configure --with-ogg="$prefix" --disable-docs --disable-examples --disable-oggtest
}

# --- libraries only the tests' ffmpeg encoders need (static) -----------------
# The tests make their inputs with the shipped ffmpeg: covers as PNG (zlib),
# Opus and Theora streams in Ogg. Linked into avcodec.dll like libvorbis.
configure_zlib() { CHOST=$triplet CC=$triplet-gcc-posix ./configure --static --prefix="$prefix"; }
build_zlib() {
    make -j"$jobs" libz.a
    make install
}
# mingw-w64's stack protector and fortified calls need libssp, which nothing
# else here links.
configure_opus() {
    autotools_configure --disable-doc --disable-extra-programs --disable-stack-protector \
        CFLAGS="-O2 -D_FORTIFY_SOURCE=0"
}
configure_theora() {
    # The 2009 release's config.sub predates the x86_64-w64-mingw32 triplet.
    cp /usr/share/misc/config.sub .
    autotools_configure --with-ogg="$prefix" --disable-examples --disable-oggtest --disable-vorbistest \
        --disable-sdltest --disable-asm
}
# Debian's source drops documents that doc/ builds, so only the library, its
# headers and its pkg-config files are made.
build_theora() {
    make -C lib -j"$jobs"
    make -C lib install
    make -C include install
    make install-pkgconfigDATA
}

# --- libspeex (static, linked into avcodec.dll) ------------------------------
# ffmpeg has no Speex decoder of its own; an Ogg file may hold Speex.
configure_speex() { autotools_configure --disable-binaries; }

# --- ffmpeg --------------------------------------------------------------------
# Built with the win32-thread compiler and Windows threads, so that ffmpeg.exe
# and its libraries need no DLL besides each other and the system's.
# Only what Tonkari's argument lists and its tests use: the file protocol,
# ASF and Ogg in and out, every WMA flavour (v1, v2, Pro, Lossless, Voice,
# and the MP3 an ASF file may hold instead) and Vorbis (plus the Opus, FLAC
# and Speex that an Ogg file may hold), the filters ffmpeg inserts and those
# the argument lists name (asetpts, apad; asplit, aselect, astats and anullsink, which measure the decoded audio's peak), and what the tests make their inputs with: lavfi's
# generators (aevalsrc for click trains), adelay, the FLAC, Opus, Theora and
# MS-MPEG4 encoders for other streams in the two containers, PNG and JPEG
# pictures for covers, tags read from a file (longer than a command line may
# be), the md5 muxer that fingerprints packets and raw float samples on a
# pipe to find clicks in.
configure_ffmpeg() {
    PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" ./configure \
        --prefix="$prefix" --enable-cross-compile --target-os=mingw32 --arch=x86_64 \
        --cross-prefix=$triplet- --cc=$triplet-gcc-win32 --pkg-config=pkg-config \
        --pkg-config-flags=--static --enable-shared --disable-static \
        --disable-debug --disable-doc --disable-x86asm --disable-autodetect \
        --disable-network --disable-everything --disable-ffplay \
        --enable-ffmpeg --enable-ffprobe \
        --enable-avdevice --enable-avfilter --enable-swresample --enable-swscale \
        --enable-w32threads --disable-pthreads \
        --enable-libvorbis --enable-libopus --enable-libtheora --enable-libspeex --enable-zlib \
        --extra-cflags="-I$prefix/include" --extra-ldflags="-L$prefix/lib" \
        --enable-protocol=file,pipe \
        --enable-demuxer=asf,ogg,ffmetadata --enable-muxer=asf,ogg,md5,image2,pcm_f32le \
        --enable-decoder=wmav1,wmav2,wmapro,wmalossless,wmavoice,mp3float,vorbis,libvorbis,opus,flac,libspeex,pcm_s16le,pcm_f32le,pcm_f64le,png,mjpeg,rawvideo,wrapped_avframe \
        --enable-encoder=wmav2,libvorbis,flac,libopus,libtheora,msmpeg4v3,png,mjpeg,pcm_f32le \
        --enable-parser=vorbis,opus,flac,mpegaudio,png,mjpeg \
        --enable-filter=aformat,aresample,asetpts,apad,adelay,aevalsrc,anull,abuffer,abuffersink,atrim,sine,anoisesrc,asplit,aselect,astats,anullsink,volume,buffer,buffersink,format,scale,null,testsrc,smptebars,nullsrc,geq \
        --enable-indev=lavfi
    # Windows builds name the libraries avcodec-59.dll and so on; Tonkari
    # checks for, and ships, avcodec.dll, so the major number is left out.
    sed -i 's/^SLIBNAME_WITH_MAJOR=.*/SLIBNAME_WITH_MAJOR=$(SLIBNAME)/; s/^SLIBNAME_WITH_VERSION=.*/SLIBNAME_WITH_VERSION=$(SLIBNAME)/' ffbuild/config.mak
}

# --- TagLib ----------------------------------------------------------------------
# Debian's source takes UTF8-CPP, a header-only library, from the system.
configure_taglib() {
    cmake -G Ninja -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=ON \
        -DCMAKE_CXX_FLAGS="-isystem /usr/include/utf8cpp" \
        -DBUILD_TESTING=OFF -DBUILD_EXAMPLES=OFF -DBUILD_BINDINGS=OFF
}
build_taglib() {
    cmake --build build-windows -j"$jobs"
    cmake --install build-windows
}

# --- qtbase ------------------------------------------------------------------
# Core, Gui, Widgets, Test, the Windows and offscreen platform plugins and
# the Windows style, with Qt's tools taken from the Linux Qt of the same
# version. Off is what neither Tonkari nor its tests use: the other modules,
# and in Gui and Widgets the classes and formats never included (the
# graphics view, MDI, the calendar, date and time editors, dials and LCD
# numbers, the font, colour, progress and error dialogs, wizards, splash
# screens, undo, style sheets, PDF, ODF and Markdown, animated images, the
# Direct2D platform). Main windows and the input dialog stay: Widgets' and
# the Windows style's own sources use them unconditionally.
# Debian's source drops the Wacom tablet headers, so tablet events are off;
# -DINPUT_opengl=no turns OpenGL off completely (the feature switch alone
# leaves dynamic OpenGL on, which does not compile here).
qt_targets=(Core Gui Widgets Test EntryPointImplementation
            QWindowsIntegrationPlugin QOffscreenIntegrationPlugin QWindowsVistaStylePlugin)
# The folders of what Qt configures beyond those targets (the minimal
# platform and the static helpers only it links), left out of the install.
qt_not_built=(src/plugins/platforms/minimal src/platformsupport/devicediscovery src/platformsupport/fbconvenience)
configure_qtbase() {
    local off=(network sql dbus icu xml concurrent printsupport vulkan zstd jpeg gif ico tabletevent
               direct2d1_1 graphicsview mdiarea calendarwidget datetimeedit
               lcdnumber dial fontcombobox fontdialog colordialog progressdialog errormessage
               wizard splashscreen keysequenceedit toolbox columnview tablewidget syntaxhighlighter
               undoview undogroup undostack undocommand style_stylesheet
               pdf textodfwriter textmarkdownreader textmarkdownwriter movie)
    local feature switches=()
    for feature in "${off[@]}"; do
        switches+=("-DFEATURE_$feature=OFF")
    done
    cmake -G Ninja -S . -B build-windows \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DQT_QMAKE_TARGET_MKSPEC=win32-g++ -DBUILD_SHARED_LIBS=ON \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        "${switches[@]}" -DINPUT_opengl=no
}
# Only the targets above are built; each folder's install rules then run on
# their own (CMAKE_INSTALL_LOCAL_ONLY), except those of what was not built.
build_qtbase() {
    cmake --build build-windows -j"$jobs" --target "${qt_targets[@]}"
    local script dir
    while IFS= read -r script; do
        dir=${script#build-windows/}
        dir=${dir%cmake_install.cmake}
        for skip in "${qt_not_built[@]}"; do
            [[ $dir != "$skip"/* ]] || continue 2
        done
        cmake -DCMAKE_INSTALL_LOCAL_ONLY=ON -P "$script"
    done < <(find build-windows -name cmake_install.cmake | sort)
}

libraries() {
    part ogg libogg "$TONKARI_OGG_VERSION"
    part vorbis libvorbis "$TONKARI_VORBIS_VERSION"
    part zlib zlib "$TONKARI_ZLIB_VERSION"
    part opus opus "$TONKARI_OPUS_VERSION"
    part theora libtheora "$TONKARI_THEORA_VERSION"
    part speex speex "$TONKARI_SPEEX_VERSION"
    part ffmpeg ffmpeg "$TONKARI_FFMPEG_VERSION"
    part taglib taglib "$TONKARI_TAGLIB_VERSION"
}

# qtbase takes the cores first; the other parts, which are done well before
# it, fill in where it leaves one idle.
part qtbase qt6-base "$TONKARI_QT_VERSION" &
qt=$!
(
    renice -n 5 $BASHPID >/dev/null
    libraries
) &
libs=$!
status=0
wait $qt || status=1
wait $libs || status=1
((status == 0)) || exit 1

rm -rf "$work"
step "ready in $prefix"
