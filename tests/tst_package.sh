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
for tool in lintian hardening-check readelf ffmpeg ffprobe; do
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
# The README's pages and pictures go with it (docs/ as in the source tree).
source=$(cd "$(dirname "$0")/.." && pwd)
docs=$(cd "$source" && ls docs/*.md docs/*.png | sed 's|^|./usr/share/doc/tonkari/|')
expected=$(LC_ALL=C sort <<EOF
./usr/bin/tonkari
./usr/libexec/tonkari/tonkari-tagreader
./usr/share/applications/tonkari.desktop
./usr/share/bash-completion/completions/tonkari
./usr/share/doc/tonkari/README.md
./usr/share/doc/tonkari/changelog.gz
./usr/share/doc/tonkari/copyright
./usr/share/doc/tonkari/tests/hostile/README.md
$docs
./usr/share/icons/hicolor/scalable/apps/tonkari.svg
./usr/share/man/man1/tonkari.1.gz
EOF
)
files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | LC_ALL=C sort)
[ "$files" = "$expected" ] || fail "the package holds other files than expected:
$(diff <(echo "$expected") <(echo "$files") || true)"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = tonkari ] || fail "Package is \"$(field Package)\""
# No public page exists: a Homepage would lead nowhere.
[ -z "$(field Homepage)" ] || fail "the package names a Homepage: $(field Homepage)"
[ "$(field Version)" = "$version" ] || fail "Version is \"$(field Version)\", the build's is $version"
depends=$(field Depends)
echo "Depends: $depends"
# ffmpeg is named by hand; the Qt libraries come from the binary's own links.
for dep in ffmpeg libqt6widgets6 libqt6core6 libc6; do
    [[ ", $depends," == *", $dep"[\ ,]* ]] || fail "Depends lacks $dep"
done

step "lintian"
# Pedantic, and failing on warnings too: what is left are informational
# notes (the .comment section the compiler leaves in the binaries), named
# in docs/architecture.md.
lintian_args=(--pedantic --fail-on "error,warning")
[ "$(id -u)" -ne 0 ] || lintian_args+=(--allow-root)
lintian "${lintian_args[@]}" "$deb" || fail "lintian reports errors or warnings"
echo "lintian --pedantic: no errors, no warnings"

dpkg-deb -x "$deb" "$work/unpacked"

step "the installed documentation's links"
# Every relative link of the installed pages (to a page, a picture or the
# licence) leads to a file the package installs.
doc=$work/unpacked/usr/share/doc/tonkari
broken=$(cd "$doc" && find . -name '*.md' | while read -r page; do
    grep -o '](\([^)#:]*\)[)#]' "$page" | sed 's/^](//; s/[)#]$//' | while read -r link; do
        [ -z "$link" ] || [ -e "$(dirname "$page")/$link" ] || echo "$page -> $link"
    done
done)
[ -z "$broken" ] || fail "installed pages link to what is not installed:
$broken"
echo "every link of the installed pages leads to an installed file"

step "hardening-check"
# The packaged binary, as the package holds it (stripped).
packaged=$work/unpacked/usr/bin/tonkari
report=$(hardening-check "$packaged" 2>&1) || true
echo "$report"
said() { grep -q "^ $1: $2" <<<"$report"; }
for check in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
             "Read-only relocations" "Immediate binding"; do
    said "$check" yes || fail "hardening-check: $check is not yes"
done
# Two checks read what the linked code shows, so the build's own record of
# its compiler options (DWARF producer strings of the unstripped binary)
# is asked where they cannot say yes:
# - stack clash probes show only in a function whose frame needs the probe
#   loop, and tonkari may have none ("unknown");
# - the x86 IBT/SHSTK note is dropped by the linker unless every object
#   carries it, and Debian 12's glibc start files (Scrt1.o, crti.o, crtn.o)
#   do not: no program linked there can show it.
producers=$(readelf --debug-dump=info --dwarf-depth=1 "$build/bin/tonkari" | grep DW_AT_producer | grep -v "GNU AS" || true)
compiled_with() {  # every compilation unit of the program got option $1
    [ -n "$producers" ] && ! grep -qv -e "$1" <<<"$producers"
}
if ! said "Stack clash protection" yes; then
    said "Stack clash protection" "unknown, no -fstack-clash-protection instructions found" ||
        fail "hardening-check: stack clash protection is not yes"
    compiled_with "-fstack-clash-protection" || fail "not every part of tonkari is built with -fstack-clash-protection"
    echo "stack clash protection: every compilation unit built with -fstack-clash-protection (no frame needs probes)"
fi
if [ "$(dpkg --print-architecture)" = amd64 ] && ! said "Control flow integrity" yes; then
    marked=yes
    for startfile in Scrt1.o crti.o crtn.o; do
        readelf -n "$(g++ -print-file-name=$startfile)" | grep -q "x86 feature: IBT, SHSTK" || marked=no
    done
    [ "$marked" = no ] || fail "hardening-check: control flow integrity is not yes, though the start files are marked"
    compiled_with "-fcf-protection=full" || fail "not every part of tonkari is built with -fcf-protection"
    echo "control flow integrity: every compilation unit built with -fcf-protection=full (the C library's start files carry no IBT/SHSTK note)"
fi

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

step "bash completion"
[ -f /usr/share/bash-completion/bash_completion ] || fail "bash-completion is missing (scripts/setup.sh installs it)"
# The candidates the installed completion offers for the last word of a
# command line (a trailing blank starts a new word), sorted, one line.
complete_line() {
    (cd "$work/complete" && bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$1"
        read -ra COMP_WORDS <<<"$2"
        [[ $2 == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE=$2
        COMP_POINT=${#COMP_LINE}
        _tonkari tonkari "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd " "' _ "$root/usr/share/bash-completion/completions/tonkari" "$1")
}
mkdir -p "$work/complete/album" "$work/complete/out"
touch "$work/complete/"{a.wma,b.OGG,c.txt,d.Wma}
check_completion() {
    local got
    got=$(complete_line "$1")
    [ "$got" = "$2" ] || fail "completing \"$1\" offers \"$got\", not \"$2\""
    echo "\"$1\" -> $got"
}
check_completion "tonkari --" "--help --jobs --output --quality --to --update --verbose --version"
check_completion "tonkari --to " "ogg wma"
check_completion "tonkari -t w" "wma"
check_completion "tonkari -o " "album out"
check_completion "tonkari --output=" "album out"
check_completion "tonkari -j " "$(seq 1 "$(getconf _NPROCESSORS_ONLN)" | head -n 64 | paste -sd " ")"
check_completion "tonkari --to ogg -o out " "a.wma album d.Wma out"
check_completion "tonkari --to wma -q 1" "128 160 192"
check_completion "tonkari -t ogg --quality l" "lossless"
check_completion "tonkari --to=wma " "album b.OGG out"
check_completion "tonkari " "a.wma album b.OGG d.Wma out"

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
