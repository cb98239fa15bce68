#!/usr/bin/env bash
# Builds the Windows installer and checks it as a user would, under Wine:
# a silent install into a throw-away folder, the files and the Start-menu
# entry it puts in place, a real conversion in each direction by the
# installed program's command-line mode (inputs made and outputs read with
# the Linux ffmpeg and ffprobe), then a silent uninstall.
#
# Usage: tst_installer.sh BUILD_DIR CPACK VERSION
# Runs with the Wine prefix of the environment (WINEPREFIX).
set -euo pipefail

build=$(cd "$1" && pwd)
cpack=$2
version=$3

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

for tool in wine makensis ffmpeg ffprobe; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/windows/toolchain.sh and scripts/setup.sh install it)"
done
# The installed program must find everything in its own folder.
unset WINEPATH

work=$(mktemp -d)
target=$work/Tonkari
# A failed run still uninstalls, so the next install finds no old one.
cleanup() {
    if [ -f "$target/Uninstall.exe" ]; then
        wine "$target/Uninstall.exe" /S "_?=$(winepath -w "$target")" >/dev/null 2>&1 || true
        wineserver --wait
    fi
    rm -rf "$work"
}
trap cleanup EXIT

step "cpack -G NSIS"
(cd "$work" && "$cpack" -G NSIS --config "$build/CPackConfig.cmake" >cpack.log 2>&1) ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
installer=$work/Tonkari-$version-win64.exe
[ -f "$installer" ] || fail "no $(basename "$installer"); cpack made: $(cd "$work" && ls ./*.exe 2>/dev/null)"

step "silent install"
# /D must come last and unquoted; Wine would quote a path with a space.
wine "$installer" /S "/D=$(winepath -w "$target")" || fail "the installer failed with $?"
wineserver --wait
for file in bin/Tonkari.exe bin/ffmpeg.exe bin/avcodec.dll bin/avformat.dll bin/avutil.dll bin/swscale.dll \
            bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll bin/platforms/qwindows.dll \
            bin/libstdc++-6.dll bin/libwinpthread-1.dll LICENSE.txt README.txt Uninstall.exe; do
    [ -f "$target/$file" ] || fail "$file was not installed; installed: $(cd "$target" && find . -type f | sort)"
done
# README.txt in the install root is what the window's "Documentation" link
# opens (bin\..\README.txt).
# It is the installed program's README, not the source tree's: every link
# in it leads to an installed file, and it speaks of nothing a user of the
# installed program does not have.
links=$(grep -o '](\([^)]*\))' "$target/README.txt" | sed 's/^](//; s/)$//' | grep -v '^https\?:' | sed 's/#.*//' | sort -u || true)
[ -n "$links" ] || fail "README.txt links to nothing installed"
while IFS= read -r link; do
    [ -z "$link" ] || [ -f "$target/$link" ] || fail "README.txt links to $link, which was not installed"
done <<<"$links"
for word in 'Debian' 'scripts/' 'sudo' 'apt ' 'build-windows' 'man tonkari'; do
    ! grep -qF -- "$word" "$target/README.txt" || fail "README.txt speaks of \"$word\", which the installed program does not have"
done
grep -qF 'Tonkari.exe --to' "$target/README.txt" || fail "README.txt gives no command line of Tonkari.exe"
for file in bin/Qt6Test.dll bin/ffprobe.exe bin/platforms/qoffscreen.dll; do
    [ ! -e "$target/$file" ] || fail "$file is only for the tests, yet it was installed"
done
start_menu() {  # the Start-menu entries for all users and for this user
    find "$WINEPREFIX/drive_c" -ipath '*/start menu/programs/tonkari/*' 2>/dev/null || true
}
start_menu | grep -qi '/Tonkari.lnk$' || fail "no Start-menu entry; found: $(start_menu)"

step "conversions by the installed program"
mkdir -p "$work/in" "$work/out"
ffmpeg -v error -f lavfi -i sine=frequency=440:duration=3 -ac 2 -c:a wmav2 "$work/in/song one.wma"
ffmpeg -v error -f lavfi -i sine=frequency=660:duration=3 -ac 2 -c:a libvorbis "$work/in/talk.ogg"
convert() {  # convert TO INPUT: runs the installed program, prints its output
    (cd "$work" && wine "$target/bin/Tonkari.exe" --to "$1" --output out "in/$2")
}
out=$(convert ogg "song one.wma") || fail "Tonkari.exe --to ogg exited with $?"
[ "$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$work/out/song one.ogg")" = vorbis ] ||
    fail "no Vorbis output; Tonkari said: $out"
out=$(convert wma talk.ogg) || fail "Tonkari.exe --to wma exited with $?"
[ "$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$work/out/talk.wma")" = wmav2 ] ||
    fail "no WMA output; Tonkari said: $out"
# The exit status reaches the caller: 1 when one of the files failed.
status=0
(cd "$work" && wine "$target/bin/Tonkari.exe" --to ogg --output out "in/song one.wma" in/missing.wma \
    >/dev/null 2>&1) || status=$?
[ "$status" = 1 ] || fail "one missing input of two gave exit status $status, not 1"
[ -s "$work/out/song one-1.ogg" ] || fail "the file beside the missing one was not converted"

step "silent uninstall"
# _?= keeps the uninstaller in place, so it runs to its end before wine returns.
wine "$target/Uninstall.exe" /S "_?=$(winepath -w "$target")" || fail "the uninstaller failed with $?"
wineserver --wait
[ ! -e "$target/bin" ] || fail "left behind: $(cd "$target" && find . | sort)"
[ -z "$(start_menu)" ] || fail "the Start-menu entry is still there: $(start_menu)"
echo "PASS"
