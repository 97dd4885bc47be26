#!/usr/bin/env bash
# Makes the Debian package with cpack in a fresh folder and checks it as a user's system and
# Debian's tools would see it: the control fields, every file where it belongs with its mode,
# the program itself, the desktop entry, the AppStream metadata, the manual pages against the
# program's --help, the bash completion, the copyright and changelog, and lintian.
#
# Usage: check_package.sh CPACK CPACK_CONFIG VERSION APP_ID [FIRMWARE_FILE_NAME]
# Exit 0 when every check passes, 1 when one fails, 77 (skipped) when a checking tool is missing.
set -uo pipefail
cpack=$1
cpack_config=$2
version=$3
app_id=$4
firmware=${5:-}

missing=()
for tool in dpkg-deb desktop-file-validate appstreamcli lintian; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]} > 0)); then
    echo "skipped: ${missing[*]} missing (scripts/ensure-deps.sh --with-test-tools installs them)"
    exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! "$cpack" --config "$cpack_config" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    echo "FAIL: cpack could not make the package"
    exit 1
fi
shopt -s nullglob
debs=("$scratch"/out/*.deb)
if ((${#debs[@]} != 1)); then
    echo "FAIL: cpack made ${#debs[@]} packages, not one: ${debs[*]}"
    exit 1
fi
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[[ "$(basename "$deb")" == "keldravost_${version}_${arch}.deb" ]] ||
    fail "package file $(basename "$deb"), not keldravost_${version}_${arch}.deb"

# --- control fields
field() { dpkg-deb --field "$deb" "$1"; }
[[ "$(field Package)" == keldravost ]] || fail "Package: $(field Package)"
[[ "$(field Version)" == "$version" ]] || fail "Version: $(field Version), not $version"
[[ "$(field Architecture)" == "$arch" ]] || fail "Architecture: $(field Architecture)"
[[ "$(field Section)" == electronics ]] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
    fail "Maintainer is not 'Name <address>': $(field Maintainer)"
[[ "$(field Homepage)" == https://* ]] || fail "Homepage: $(field Homepage)"
depends=$(field Depends)
IFS=',' read -r -a dependencies <<<"$depends"
dependencies=("${dependencies[@]# }")
# depends_on PATTERN: one dependency matches the glob PATTERN.
depends_on() {
    local dependency
    for dependency in "${dependencies[@]}"; do
        # shellcheck disable=SC2053
        [[ "$dependency" == $1 ]] && return 0
    done
    return 1
}
# dpkg-shlibdeps found the libraries the program links, with their versions.
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6; do
    depends_on "$library (>= *)" || fail "Depends lacks a versioned $library: $depends"
done
for runtime in qt6-qpa-plugins fonts-liberation; do
    depends_on "$runtime" || fail "Depends lacks $runtime: $depends"
done
description=$(field Description)
[[ $(wc -l <<<"$description") -ge 3 ]] || fail "Description has no extended text: $description"

# --- the files: all root's, all below /usr
dpkg-deb --contents "$deb" >"$scratch/contents"
awk '$2 != "root/root" { print "FAIL: not owned by root: " $0; bad = 1 } END { exit bad }' \
    "$scratch/contents" || failures=$((failures + 1))
awk '$6 !~ /^\.\/usr\// && $6 != "./" { print "FAIL: outside /usr: " $6; bad = 1 } END { exit bad }' \
    "$scratch/contents" || failures=$((failures + 1))

root=$scratch/root
dpkg-deb -x "$deb" "$root"
program=$root/usr/bin/keldravost
help=$(HOME=$scratch "$program" --help)
commands=$(sed -n '/^Commands:/,/^[^ ]/{s/^  \([a-z][a-z-]*\)  .*/\1/p}' <<<"$help")
[[ -n "$commands" ]] || fail "the packaged program's --help lists no commands"

expected_files=(
    "755 usr/bin/keldravost"
    "644 usr/share/applications/$app_id.desktop"
    "644 usr/share/icons/hicolor/scalable/apps/$app_id.svg"
    "644 usr/share/metainfo/$app_id.metainfo.xml"
    "644 usr/share/mime/packages/$app_id.xml"
    "644 usr/share/bash-completion/completions/keldravost"
    "644 usr/share/man/man1/keldravost.1.gz"
    "644 usr/share/doc/keldravost/copyright"
    "644 usr/share/doc/keldravost/changelog.gz"
    "644 usr/share/doc/keldravost/README.md.gz"
    "644 usr/share/lintian/overrides/keldravost"
)
for command in $commands; do
    expected_files+=("644 usr/share/man/man1/keldravost-$command.1.gz")
done
if [[ -n "$firmware" ]]; then
    expected_files+=("644 usr/share/keldravost/firmware/$firmware")
fi
for entry in "${expected_files[@]}"; do
    mode=${entry%% *}
    path=${entry#* }
    if [[ ! -f "$root/$path" ]]; then
        fail "/$path is not in the package"
    elif [[ "$(stat -c %a "$root/$path")" != "$mode" ]]; then
        fail "/$path has mode $(stat -c %a "$root/$path"), not $mode"
    fi
done

# --- the program as installed: its version, and a calculation (nothing saved is read)
[[ "$(HOME=$scratch "$program" --version)" == "KELDRAVOST $version" ]] ||
    fail "the packaged program says '$(HOME=$scratch "$program" --version)', not KELDRAVOST $version"
HOME=$scratch XDG_CONFIG_HOME=$scratch/config "$program" calc --json >"$scratch/calc.json" ||
    fail "the packaged program's calc failed"
grep -q '"can_build":true' "$scratch/calc.json" || fail "calc --json: $(cat "$scratch/calc.json")"

# --- the desktop entry: valid, its icon and its program installed
desktop=$root/usr/share/applications/$app_id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate: $desktop"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ]] ||
    fail "the desktop entry's Icon=$icon is not installed"
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[[ -x "$root/usr/bin/$exec_program" ]] || fail "the desktop entry's Exec=$exec_program is not installed"

# --- the coil recipe's file type: a valid shared-mime-info package whose type the desktop
# entry opens, with the file in its Exec line; the same type in the metadata
mime_xml=$root/usr/share/mime/packages/$app_id.xml
mime_type=$(grep -o '<mime-type type="[^"]*"' "$mime_xml" | cut -d'"' -f2)
mkdir -p "$scratch/mime/packages"
cp "$mime_xml" "$scratch/mime/packages/"
if command -v update-mime-database >/dev/null; then
    # (It notes on stderr that the scratch folder is not where the desktop looks.)
    update-mime-database "$scratch/mime" 2>"$scratch/mime.log" ||
        fail "update-mime-database: $(cat "$scratch/mime.log")"
    grep -qx "[0-9]*:$mime_type:\*\.kcoil" "$scratch/mime/globs2" ||
        fail "the file type does not claim *.kcoil: $(cat "$scratch/mime/globs2")"
fi
grep -qx "MimeType=$mime_type;" "$desktop" || fail "the desktop entry does not open $mime_type"
grep -qE '^Exec=keldravost %[fF]$' "$desktop" || fail "the desktop entry's Exec passes no file"
for word in Arduino stepper coil inductor pickup; do
    grep -q "^Keywords=.*$word" "$desktop" || fail "the desktop entry's Keywords lack $word"
done
field Description >"$scratch/description"
for text in "$desktop" "$root/usr/share/metainfo/$app_id.metainfo.xml" "$scratch/description"; do
    for word in "step box" "simulated machine"; do
        grep -qi "$word" "$text" || fail "$text does not name the $word"
    done
done

# --- the AppStream metadata: valid offline, naming this package's entry, program and version
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate: $metainfo"
grep -q "<id>$app_id</id>" "$metainfo" || fail "the metadata's <id> is not $app_id"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "the metadata does not launch $app_id.desktop"
grep -q "<binary>keldravost</binary>" "$metainfo" || fail "the metadata provides no keldravost"
grep -q "<mediatype>$mime_type</mediatype>" "$metainfo" || fail "the metadata provides no $mime_type"
latest=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1 | cut -d'"' -f2)
[[ "$latest" == "$version" ]] || fail "the metadata's latest release is $latest, not $version"

# --- the manual pages: each command's exit codes as its --help gives them
man_dir=$root/usr/share/man/man1
# exit_codes HELP: the codes of the "Exit status:" block, one a line.
exit_codes() { sed -n '/^Exit status:/,/^$/{s/^  \([0-9][0-9]*\(+[A-Z]\)\{0,1\}\)  .*/\1/p}' <<<"$1"; }
# page_codes PAGE [SUBSECTION]: the codes listed in the EXIT STATUS section (under SUBSECTION).
page_codes() {
    zcat "$1" | awk -v sub_heading="${2:-}" '
        /^\.SH / { in_exit = ($0 ~ /EXIT STATUS/); in_sub = (sub_heading == ""); next }
        in_exit && /^\.SS / { in_sub = ($0 == ".SS \"" sub_heading "\""); next }
        in_exit && in_sub && /^\.B [0-9]+(\+[A-Z])?$/ { print $2 }'
}
[[ "$(exit_codes "$help")" == "$(page_codes "$man_dir/keldravost.1.gz" keldravost)" ]] ||
    fail "keldravost(1) EXIT STATUS of keldravost differs from its --help"
for command in $commands; do
    command_help=$(HOME=$scratch "$program" "$command" --help)
    codes=$(exit_codes "$command_help")
    [[ -n "$codes" ]] || fail "keldravost $command --help has no Exit status block"
    [[ "$codes" == "$(page_codes "$man_dir/keldravost.1.gz" "keldravost $command")" ]] ||
        fail "keldravost(1) EXIT STATUS of keldravost $command differs from its --help"
    [[ "$codes" == "$(page_codes "$man_dir/keldravost-$command.1.gz")" ]] ||
        fail "keldravost-$command(1) EXIT STATUS differs from its --help"
done
# help_rows HELP: each option row and exit status row of a help as "TAG|first line of its
# text" ("--core TEXT|core diameter, inches", "128+N|ended by signal N ..."): the rows help2man
# turns into a page's tagged paragraphs. An option alone on its line has its text on the next.
help_rows() {
    awk '
        function row(line) {
            match(line, /  +/)
            print substr(line, 1, RSTART - 1) "|" substr(line, RSTART + RLENGTH)
        }
        pending != "" { sub(/^ +/, ""); print pending "|" $0; pending = ""; next }
        /^  (-[a-z], )?--[a-z][a-zA-Z-]*( [^ ]+)?  +[^ ]/ { row(substr($0, 3)); next }
        /^  (-[a-z], )?--[a-z][a-zA-Z-]*( [^ ]+)?$/ { pending = substr($0, 3); next }
        /^Exit status:/ { in_exit = 1; next }
        in_exit && /^  [0-9]/ { row(substr($0, 3)); next }
        /^[^ ]/ { in_exit = 0 }' <<<"$1"
}
# page_rows PAGE: each tagged paragraph of a manual page as "TAG|first line of its text", with
# the roff taken out.
page_rows() {
    zcat "$1" | awk '
        function plain(text) {
            gsub(/\\f[BRIP]|\\[,\/&]/, "", text)
            gsub(/\\-/, "-", text)
            sub(/^\.B /, "", text)
            return text
        }
        /^\.TP$/ { want_tag = 1; next }
        want_tag { tag = plain($0); want_tag = 0; want_text = 1; next }
        want_text { print tag "|" plain($0); want_text = 0 }'
}
# Every row of each help is a tagged paragraph of the page made from it, with its own text: an
# option or a code run into the row above it (one space too few) would not be.
check_rows() {
    local help=$1 page=$2 rows row
    rows=$(page_rows "$page")
    while IFS= read -r row; do
        grep -qxF -- "$row" <<<"$rows" ||
            fail "$(basename "$page") lacks the row '${row%%|*}' of its --help as '$row'" \
                "(HACKING.md, \"Adding a command-line option\")"
    done < <(help_rows "$help")
}
check_rows "$help" "$man_dir/keldravost.1.gz"
for command in $commands; do
    command_help=$(HOME=$scratch "$program" "$command" --help)
    check_rows "$command_help" "$man_dir/keldravost-$command.1.gz"
    # The program's page gathers every command's exit codes.
    check_rows "$(sed -n '/^Exit status:/,$p' <<<"$command_help")" "$man_dir/keldravost.1.gz"
done
# Every page and help that says "the README" can be followed to it: each page names the file
# the package holds.
for page in "$man_dir"/*.1.gz; do
    # Read whole before grep: grep -q ends at the first match, and zcat's broken pipe would then
    # fail the pipeline now and then.
    grep -qF "/usr/share/doc/keldravost/README.md.gz" <<<"$(zcat "$page")" ||
        fail "$(basename "$page") does not say where the README is"
done
grep -q '^| DB-25 pin | signal |' <<<"$(zcat "$root/usr/share/doc/keldravost/README.md.gz")" ||
    fail "the packaged README lacks the step box's wiring table"
# keldravost(1)'s synopsis names every option of the entries and every form of each command.
synopsis=$(zcat "$man_dir/keldravost.1.gz" | sed -n '/^\.SH SYNOPSIS/,/^\.SH DESCRIPTION/p')
for option in --recipe --datasheet --resume; do
    grep -qF -- "$option" <<<"$synopsis" || fail "keldravost(1) SYNOPSIS lacks $option"
done

# usage_forms HELP: how many forms of the command its usage shows ("Usage:", "or:" or an indented
# "keldravost ..." line); synopsis_forms PAGE: how many the page's SYNOPSIS shows.
usage_forms() {
    awk 'NR == 1 || /^ *(or: +)?keldravost / { n++; next } /^ +\[/ { next } { exit } END { print n }' \
        <<<"$1"
}
synopsis_forms() {
    zcat "$1" | awk '/^\.SH / { in_synopsis = ($0 ~ /SYNOPSIS/); next }
                     in_synopsis && /^\.B keldravost/ { n++ } END { print n + 0 }'
}
[[ "$(usage_forms "$help")" == "$(synopsis_forms "$man_dir/keldravost.1.gz")" ]] ||
    fail "keldravost(1) SYNOPSIS does not show every form of its --help's usage"
for command in $commands; do
    command_help=$(HOME=$scratch "$program" "$command" --help)
    [[ "$(usage_forms "$command_help")" == "$(synopsis_forms "$man_dir/keldravost-$command.1.gz")" ]] ||
        fail "keldravost-$command(1) SYNOPSIS does not show every form of its --help's usage"
done
if command -v man >/dev/null; then
    for page in "$man_dir"/*.1.gz; do
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
        [[ -z "$warnings" ]] || fail "$(basename "$page") renders with warnings: $warnings"
    done
fi

# --- bash completion, copyright, changelog
completion=$root/usr/share/bash-completion/completions/keldravost
bash -c "source '$completion' && complete -p keldravost" >/dev/null ||
    fail "the completion script does not set up a completion for keldravost"
head -n 1 "$root/usr/share/doc/keldravost/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in Debian's machine-readable format"
zcat "$root/usr/share/doc/keldravost/changelog.gz" | head -n 1 | grep -q "^keldravost ($version) " ||
    fail "the changelog's latest entry is not version $version"

# --- firmware: an Intel HEX file that ends as one should
if [[ -n "$firmware" ]]; then
    hex=$root/usr/share/keldravost/firmware/$firmware
    # avr-objcopy ends its lines with CR LF, and grep's patterns have no escape for CR.
    [[ -f "$hex" ]] && tr -d '\r' <"$hex" | grep -qvE '^:[0-9A-F]+$' && fail "$firmware is not Intel HEX"
    [[ -f "$hex" ]] && ! tail -n 1 "$hex" | tr -d '\r' | grep -qE '^:00000001FF$' &&
        fail "$firmware has no end-of-file record"
fi

# --- lintian: nothing but what the package's own overrides accept
# Errors, warnings and informational tags all fail, except one: an override for a tag that comes
# and goes with the compiler's code layout (see the overrides) is not a fault when this build
# happens not to have it (lintian's own --suppress-tags does not reach unused-override).
lintian_options=(--display-info --fail-on error,warning)
[[ $(id -u) -eq 0 ]] && lintian_options+=(--allow-root)
lintian "${lintian_options[@]}" "$deb" >"$scratch/lintian.log" 2>&1
lintian_status=$?
cat "$scratch/lintian.log"
if ((lintian_status != 0)) || grep -E '^[EWI]: ' "$scratch/lintian.log" | grep -qv ' unused-override '; then
    fail "lintian reports the tags above"
fi

if ((failures > 0)); then
    echo "$failures package check(s) failed"
    exit 1
fi
echo "package $(basename "$deb"): every check passed"
