#!/usr/bin/env bash
# Builds the Debian package and checks it as a user would: its file list and
# control fields, lintian, then an install into a throw-away root (never the
# machine's own package database) and a real conversion by the installed
# program.
#
# Usage: tst_package.sh BUILD_DIR CPACK VERSION
# Exit status 77 (skipped) where no Debian package can be built at all.
set -euo pipefail

build=$(cd "$1" && pwd)
cpack=$2
version=$3

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

for tool in dpkg dpkg-deb dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || skip "$tool is missing: this is no Debian system"
done
for tool in lintian ffmpeg ffprobe; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

step "cpack -G DEB"
(cd "$work" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" >cpack.log) ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$work/tonkari_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(cd "$work" && ls ./*.deb 2>/dev/null)"

step "dpkg-deb --contents"
dpkg-deb --contents "$deb"
expected="./usr/bin/tonkari
./usr/libexec/tonkari/tonkari-tagreader
./usr/share/applications/tonkari.desktop
./usr/share/doc/tonkari/changelog.gz
./usr/share/doc/tonkari/copyright
./usr/share/icons/hicolor/scalable/apps/tonkari.svg
./usr/share/man/man1/tonkari.1.gz"
files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
[ "$files" = "$expected" ] || fail "the package holds other files than expected:
$(diff <(echo "$expected") <(echo "$files") || true)"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = tonkari ] || fail "Package is \"$(field Package)\""
[ "$(field Version)" = "$version" ] || fail "Version is \"$(field Version)\", the build's is $version"
depends=$(field Depends)
echo "Depends: $depends"
# ffmpeg is named by hand; the Qt libraries come from the binary's own links.
for dep in ffmpeg libqt6widgets6 libqt6core6 libc6; do
    [[ ", $depends," == *", $dep"[\ ,]* ]] || fail "Depends lacks $dep"
done

step "lintian"
lintian_args=(--fail-on error)
[ "$(id -u)" -ne 0 ] || lintian_args+=(--allow-root)
lintian "${lintian_args[@]}" "$deb" || fail "lintian reports errors"
echo "lintian: no errors"

step "apt-get install --simulate"
# What `apt install ./tonkari_*.deb` would do: every dependency resolves.
apt-get install --simulate "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt cannot install it"; }
grep '^Inst tonkari ' "$work/apt.log"

step "dpkg --root"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The dependencies are the host's own and are absent from the empty database.
dpkg_args=(--root="$root" --force-depends --install "$deb")
if [ "$(id -u)" -eq 0 ]; then
    dpkg "${dpkg_args[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --root failed"; }
elif command -v fakeroot >/dev/null; then
    fakeroot dpkg --force-not-root "${dpkg_args[@]}" >"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log"; fail "dpkg --root failed"; }
else
    echo "SKIPPED installing: not root and no fakeroot, so dpkg cannot install into a throw-away root"
    exit 0
fi
dpkg --root="$root" --status tonkari | grep -q '^Status: install ok installed' || fail "dpkg does not list tonkari"
tonkari=$root/usr/bin/tonkari

# The installed program runs on the host's libraries and needs no display.
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
reported=$(run "$tonkari" --version)
echo "$reported"
[ "$reported" = "tonkari $version" ] || fail "installed tonkari --version says \"$reported\""

step "a conversion by the installed program"
ffmpeg -v error -f lavfi -i sine=frequency=440:duration=2:sample_rate=44100 -ac 2 -c:a wmav2 "$work/in put.wma"
mkdir "$work/out"
status=0
out=$(run "$tonkari" --to ogg --output "$work/out" "$work/in put.wma") || status=$?
echo "$out"
[ "$status" -eq 0 ] || fail "installed tonkari exited with $status"
[ "$out" = "$work/in put.wma -> $work/out/in put.ogg" ] || fail "unexpected report line"
codec=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$work/out/in put.ogg")
[ "$codec" = vorbis ] || fail "the output's codec is \"$codec\", not vorbis"
echo "PASS"
