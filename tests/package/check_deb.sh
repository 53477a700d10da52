#!/usr/bin/env bash
# The Debian package that scripts/package-deb made: exactly the program's
# files, owned by root; the control fields; a stripped release binary that
# answers --version and reads no test setting.
# Usage: check_deb.sh <package.deb>
set -uo pipefail
cd "$(dirname "$0")/../.."
package="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0 failed=0
check() {
  local name=$1
  shift
  if "$@"; then passed=$((passed + 1)); echo "ok - $name"; else failed=$((failed + 1)); echo "not ok - $name"; fi
}

version=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["version"])' config/app.json)

expected_files() {
  cat <<'FILES'
./usr/bin/morvantix
./usr/lib/morvantix/web-extensions/libmorvantix-web-extension.so
./usr/share/applications/morvantix.desktop
./usr/share/doc/morvantix/changelog.gz
./usr/share/doc/morvantix/copyright
./usr/share/icons/hicolor/128x128/apps/morvantix.png
./usr/share/icons/hicolor/256x256/apps/morvantix.png
./usr/share/icons/hicolor/32x32/apps/morvantix.png
./usr/share/icons/hicolor/scalable/apps/morvantix.svg
./usr/share/man/man1/morvantix.1.gz
./usr/share/metainfo/com.quendarro.morvantix.metainfo.xml
./usr/share/morvantix/icons/tray.png
FILES
}
dpkg-deb -c "$package" >"$work/contents"
only_the_program() {
  awk '$1 !~ /^d/ {print $6}' "$work/contents" | sort | diff -u <(expected_files) -
}
check "the package holds the program's files and nothing of the build or test tree" only_the_program
owned_by_root() { ! awk '{print $2}' "$work/contents" | grep -qv '^root/root$'; }
check "every file is root's" owned_by_root

field() { dpkg-deb -f "$package" "$1"; }
fields_set() {
  [[ "$(field Package)" == morvantix && "$(field Version)" == "${version/-/\~}" && "$(field Architecture)" == amd64 ]] \
    && [[ "$(field Maintainer)" == *"<"*"@"*">" && -n "$(field Description)" ]]
}
check "Package, Version ($version), Architecture, Maintainer and Description" fields_set
depends_computed() {
  local depends
  depends=$(field Depends)
  for library in libc6 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0 libsqlite3-0 libsecret-1-0 libcurl4 ca-certificates; do
    [[ ", $depends" == *", $library "* || ", $depends" == *", $library," || ", $depends" == *", $library" ]] \
      || { echo "# Depends lacks $library: $depends"; return 1; }
  done
}
check "Depends names the libraries the program links and loads, and the certificates" depends_computed

dpkg-deb -x "$package" "$work/root"
program="$work/root/usr/bin/morvantix"
answers_version() { [[ "$("$program" --version)" == "Morvantix $version" ]]; }
check "the packaged program answers --version" answers_version
# Every option --help names has its entry in the manual page.
manual_names_options() {
  local manual options option
  manual=$(zcat "$work/root/usr/share/man/man1/morvantix.1.gz" | sed 's/\\-/-/g') || return 1
  options=$("$program" --help | grep -oE '^  (-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+')
  [[ -n "$options" ]] || { echo "# --help names no option"; return 1; }
  for option in $options; do
    grep -qE "^\.[A-Z]+ .*$option" <<<"$manual" || { echo "# the manual page lacks $option"; return 1; }
  done
}
check "the manual page has an entry for every option --help names" manual_names_options
stripped() {
  for binary in "$program" "$work/root/usr/lib/morvantix/web-extensions/libmorvantix-web-extension.so"; do
    ! readelf -S "$binary" | grep -qE '\.(symtab|debug_info)\b' || { echo "# not stripped: $binary"; return 1; }
  done
}
check "the program and its web extension are stripped" stripped
# Test builds read their model, update and contact origins from these variables.
release_build() { ! grep -q MORVANTIX_TEST_ "$program"; }
check "the program is a release build: it reads no test setting" release_build

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
