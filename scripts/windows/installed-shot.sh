#!/usr/bin/env bash
# Looks at Tonkari for Windows as a user gets it, and takes the README's
# picture of it: on a virtual X display (Xvfb) with a small window manager
# (Openbox) drawing the title bar, installs the NSIS installer into a fresh
# Wine prefix, starts Tonkari from its Start-menu entry, adds two WMA files
# through the Add File dialog, converts them, and saves the window, title
# bar included, as docs/window-wine.png.
#
# Needs the Windows build (scripts/test-windows.sh), from which it makes
# the installer into build-windows/installer/, or an installer named by
# TONKARI_INSTALLER; installs what it uses besides (Xvfb, Openbox, xdotool,
# ImageMagick), which nothing else needs.
#
#   scripts/windows/installed-shot.sh [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
out=$(realpath -m "${1:-docs/window-wine.png}")
. scripts/lib/packages.sh
install_packages xvfb xauth openbox xdotool imagemagick x11-utils ffmpeg
. scripts/windows/env.sh
build=$repo/${TONKARI_WINDOWS_BUILD_DIR:-build-windows}

say() { echo "== installed-shot: $*" >&2; }

# wait_for SECONDS COMMAND...: runs the command once a second until it
# succeeds; fails when it has not within the time given.
wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || { say "gave up waiting for: $*"; return 1; }
        sleep 1
    done
}

work=$(mktemp -d)
display=:57
xvfb_pid= wm_pid=
cleanup() {
    local status=$?
    if ((status)) && [ -n "$xvfb_pid" ]; then
        import -display "$display" -window root "${out%.png}-failed.png" 2>/dev/null &&
            say "the screen as it was: ${out%.png}-failed.png"
    fi
    WINEPREFIX=$work/wine wineserver --kill 2>/dev/null || true
    [ -z "$wm_pid" ] || kill "$wm_pid" 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

installer=${TONKARI_INSTALLER:-}
if [ -z "$installer" ]; then
    say "making the installer"
    (cd "$build" && cpack -G NSIS --config CPackConfig.cmake -B "$build/installer" >/dev/null)
    installer=$(ls "$build"/installer/Tonkari-*-win64.exe)
fi

Xvfb "$display" -screen 0 800x640x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
wait_for 20 xdpyinfo
openbox >/dev/null 2>&1 &
wm_pid=$!
xsetroot -solid '#3a6ea5' 2>/dev/null || true

export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
say "installing into a fresh Wine prefix"
wineboot --init >/dev/null 2>&1
wine "$installer" /S >/dev/null 2>&1
wineserver --wait

# The entry CPack's installer makes in the Start menu (for all users, or
# for the one who installed when that fails).
menu=$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/Tonkari/Tonkari.lnk' -print -quit)
[ -n "$menu" ] || { say "no Start-menu entry"; exit 1; }
say "Start-menu entry: ${menu#$WINEPREFIX/drive_c/}"

# Two WMA files to convert, with titles, in C:\Music.
inputs=$WINEPREFIX/drive_c/Music
mkdir -p "$inputs"
for song in "Morning Walk:330" "Evening Rain:523"; do
    title=${song%:*}
    ffmpeg -v error -f lavfi -i "sine=frequency=${song#*:}:duration=20" -ac 2 -c:a wmav2 \
        -metadata title="$title" "$inputs/${title// /-}.wma"
done

say "starting Tonkari from its Start-menu entry"
(cd "$work" && wine start /unix "$menu" >/dev/null 2>&1)
wait_for 60 xdotool search --name '^Tonkari 1\.0$'
window=$(xdotool search --name '^Tonkari 1\.0$' | head -n 1)
xdotool windowactivate --sync "$window" windowmove --sync "$window" 40 30

# focused_is_tonkari: whether the window with the focus is Tonkari's (and
# not the file dialog).
focused_is_tonkari() {
    [ "$(xdotool getactivewindow getwindowname 2>/dev/null)" = "Tonkari 1.0" ]
}
# add_file NAME: Add File (Alt+A), the file's Windows path typed into the
# name box of the dialog that opens, Enter; done when the dialog is gone.
add_file() {
    xdotool windowactivate --sync "$window" key alt+a
    wait_for 30 eval '! focused_is_tonkari'
    local dialog
    dialog=$(xdotool getactivewindow)
    xdotool type --delay 20 "C:\\Music\\$1"
    xdotool key Return
    wait_for 30 eval "! xwininfo -id $dialog | grep -q IsViewable"
}
say "adding two files through the Add File dialog"
add_file Morning-Walk.wma
add_file Evening-Rain.wma

say "converting"
xdotool windowactivate --sync "$window" key alt+c
# converted: whether both outputs are there and no converter of this Wine
# prefix runs any more (the window fills in the Output File column as each
# ends).
converted() {
    [ -s "$inputs/Morning-Walk.ogg" ] && [ -s "$inputs/Evening-Rain.ogg" ] || return 1
    local pid
    for pid in $(pgrep -f '[f]fmpeg\.exe'); do
        ! tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || return 1
    done
}
wait_for 120 converted
sleep 1
xdotool mousemove 0 0
# The window with the frame Openbox draws around it (its parent).
frame=$(xwininfo -children -id "$window" | awk '/Parent window id:/ {print $4}')
import -window "$frame" "$out"
say "saved $out"
