#!/usr/bin/env bash
# Keeps the documentation true where a machine can tell:
# - the layout table of docs/architecture.md names every unit of every
#   source folder (read from the folders now, so a new file needs its row);
# - the options: the usage line of `tonkari --help` is the README's and the
#   manual page's, and every option --help lists is in the README, in the
#   manual page's OPTIONS and in the bash completion, and the other way round;
# - the installed files: what `cmake --install` puts in place is what the
#   README's table of the Debian package lists.
#
# Usage: tst_docs.sh SOURCE_DIR BUILD_DIR TONKARI
set -euo pipefail

source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
tonkari=$3

failures=()
fail() { failures+=("$*"); }
step() { echo "== $*"; }

readme=$source/README.md
architecture=$source/docs/architecture.md
manpage=$source/packaging/tonkari.1.in
completion=$source/packaging/tonkari.bash-completion

step "the layout table of docs/architecture.md"
# A unit is a file's name without its extension and without the platform
# part (_posix, _win): outputfolder for outputfolder.h, outputfolder_posix.cpp
# and outputfolder_win.cpp. Its row must name it in backquotes.
for folder in app batch output tagwriter inputs common process tagreader ui; do
    row=$(grep -F "| \`$folder/\` |" "$architecture" || true)
    if [ -z "$row" ]; then
        fail "docs/architecture.md: the layout table has no row for $folder/"
        continue
    fi
    declare -A named=()
    for file in "$source/$folder"/*.cpp "$source/$folder"/*.h; do
        [ -e "$file" ] || continue
        name=$(basename "$file")
        unit=${name%.*}
        unit=${unit%_posix}
        unit=${unit%_win}
        [ -z "${named[$unit]:-}" ] || continue
        named[$unit]=1
        grep -qF "\`$unit\`" <<<"$row" ||
            fail "docs/architecture.md: the layout table's row for $folder/ does not name \`$unit\` ($folder/$name)"
    done
    unset named
done
# Every folder of the source tree has a row.
for dir in "$source"/*/; do
    folder=$(basename "$dir")
    [[ $folder == build* ]] && continue
    grep -qF "| \`$folder/\` |" "$architecture" ||
        fail "docs/architecture.md: the layout table has no row for the folder $folder/"
done

step "the options: --help, README, manual page, completion"
status=0
help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$tonkari" --help) || status=$?
((status == 0)) || fail "tonkari --help exited with $status"
usage=$(head -n 1 <<<"$help")
usage=${usage#Usage: }
echo "usage: $usage"
grep -qxF "    $usage" "$readme" ||
    fail "README.md: no line \"    $usage\" (the usage line of tonkari --help)"
if command -v nroff >/dev/null; then
    synopsis=$(nroff -man -rLL=300n "$manpage" 2>/dev/null | col -b | sed 's/^ *//')
    grep -qxF "$usage" <<<"$synopsis" ||
        fail "packaging/tonkari.1.in: its SYNOPSIS has no line \"$usage\" (the usage line of tonkari --help)"
else
    echo "nroff is missing: the manual page's synopsis is not compared"
fi
help_options=$(grep -oE '^ +(-[a-z], )?--[a-z]+' <<<"$help" | grep -oE -- '--[a-z]+' | LC_ALL=C sort -u || true)
[ -n "$help_options" ] || fail "tonkari --help lists no option"
# The manual page's OPTIONS section: each .TP entry's long option.
man_options=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$manpage" | grep -A1 '^\.TP' | grep -oE '\\-\\-[a-z]+' |
              sed 's/\\//g' | LC_ALL=C sort -u || true)
readme_options=$(grep -oE -- '--[a-z]+' "$readme" | LC_ALL=C sort -u || true)
completion_options=$(grep -oE -- '--[a-z]+' "$completion" | LC_ALL=C sort -u || true)
for option in $help_options; do
    grep -qxF -- "$option" <<<"$man_options" || fail "packaging/tonkari.1.in: OPTIONS lacks $option (tonkari --help has it)"
    grep -qxF -- "$option" <<<"$readme_options" || fail "README.md: does not mention $option (tonkari --help has it)"
    grep -qxF -- "$option" <<<"$completion_options" ||
        fail "packaging/tonkari.bash-completion: does not offer $option (tonkari --help has it)"
done
for option in $man_options; do
    grep -qxF -- "$option" <<<"$help_options" || fail "packaging/tonkari.1.in: OPTIONS has $option, which tonkari --help lacks"
done
# The README names cmake's and cpack's options too; those are not Tonkari's.
for option in $readme_options; do
    case $option in --config | --install) continue ;; esac
    grep -qxF -- "$option" <<<"$help_options" || fail "README.md: mentions $option, which tonkari --help lacks"
done

step "the installed files against the README's table"
if [ -f "$build/CPackConfig.cmake" ] && grep -q 'CPACK_GENERATOR "DEB"' "$build/CPackConfig.cmake"; then
    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
    cmake --install "$build" --prefix "$root/usr" >/dev/null
    installed=$(cd "$root" && find . -type f | sed 's|^\.||' | LC_ALL=C sort)
    # The table's rows: | `/usr/...` | what |; a * in a row stands for any name.
    # shellcheck disable=SC2016 # the backquotes are the table's own
    rows=$(grep -oE '^\| `/usr/[^`]+` \|' "$readme" | sed 's/^| `//; s/` |$//' || true)
    for file in $installed; do
        listed=0
        for row in $rows; do
            # shellcheck disable=SC2053 # the row is a pattern
            [[ $file == $row ]] && listed=1 && break
        done
        ((listed)) || fail "README.md: the table of what the package puts in place has no row for $file"
    done
    for row in $rows; do
        found=0
        for file in $installed; do
            # shellcheck disable=SC2053
            [[ $file == $row ]] && found=1 && break
        done
        ((found)) || fail "README.md: the table of what the package puts in place lists $row, which is not installed"
    done
else
    echo "no Debian package is configured here: the README's table is not compared"
fi

if ((${#failures[@]})); then
    printf 'FAIL: %s\n' "${failures[@]}" >&2
    exit 1
fi
echo "PASS"
