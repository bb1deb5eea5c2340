#!/usr/bin/env bash
# Checks the Debian package and the Windows zips that scripts/package made: the control fields,
# the desktop entry, the metadata, the file type, the icons and the manual pages as installed,
# and the installed zuvimage, which must build the same image of the examples as the build
# folder's. The package is unpacked into a scratch root (dpkg -x); nothing is installed.
#
#   tests/PackageTest.sh DEB REFERENCE_ZUVIMAGE [ZIP...]
set -uo pipefail

if [ $# -lt 2 ]; then
  echo "usage: tests/PackageTest.sh DEB REFERENCE_ZUVIMAGE [ZIP...]" >&2
  exit 2
fi
deb=$(realpath "$1")
reference=$(realpath "$2")
shift 2
zips=("$@")
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
version=$(sed -n 's/^project(ZUVImage VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
id=org.zuvimage.ZUVImage

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root="$scratch/root"
dpkg -x "$deb" "$root" || { echo "FAILED: dpkg -x $deb"; exit 1; }
share="$root/usr/share"

passed=0
failed=0
# Runs one check: its name, then the command; its output is shown only when it fails.
check() {
  local name=$1 output
  shift
  if output=$("$@" 2>&1); then
    passed=$((passed + 1))
    echo "ok      $name"
  else
    failed=$((failed + 1))
    echo "FAILED  $name"
    [ -n "$output" ] && sed 's/^/        /' <<<"$output"
  fi
}

# Whether `text` contains `part`, saying what it got when not.
contains() {
  [[ "$1" == *"$2"* ]] || { echo "expected \"$2\" in: $1"; return 1; }
}
lacks() {
  [[ "$1" != *"$2"* ]] || { echo "expected no \"$2\" in: $1"; return 1; }
}
equals() {
  [ "$1" = "$2" ] || { echo "expected \"$2\", got \"$1\""; return 1; }
}

field() { dpkg-deb -f "$deb" "$1"; }
check "version is the project's" equals "$(field Version)" "$version"
check "libraries computed into Depends" contains "$(field Depends)" "libqt6widgets6"
check "C library in Depends" contains "$(field Depends)" "libc6"
check "bus library in Depends" contains "$(field Depends)" "libsystemd0"
check "UDisks2 recommended" contains "$(field Recommends)" "udisks2"
check "UDisks2 not required" lacks "$(field Depends)" "udisks"
check "the listing's font required" contains "$(field Depends)" "fonts-sixtyfour"

files_present() {
  local missing=0 file
  for file in usr/bin/zuvimage usr/bin/zuvimage-gui \
    usr/share/applications/$id.desktop usr/share/metainfo/$id.metainfo.xml \
    usr/share/mime/packages/zuvimage.xml usr/share/icons/hicolor/scalable/apps/$id.svg \
    usr/share/icons/hicolor/48x48/apps/$id.png usr/share/icons/hicolor/128x128/apps/$id.png \
    usr/share/man/man1/zuvimage.1.gz usr/share/man/man1/zuvimage-gui.1.gz \
    usr/share/doc/zuvimage/copyright usr/share/doc/zuvimage/changelog.gz; do
    [ -f "$root/$file" ] || { echo "missing: /$file"; missing=1; }
  done
  return $missing
}
check "installed files" files_present

desktop="$share/applications/$id.desktop"
check "desktop entry valid" desktop-file-validate "$desktop"
desktop_targets() {
  local exec icon
  exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [ -x "$root/usr/bin/$exec" ] || { echo "Exec names $exec, which is not installed"; return 1; }
  [ "$icon" = "$id" ] || { echo "Icon is $icon, the icons are installed as $id"; return 1; }
  grep -qx "MimeType=application/x-zuv-image;" "$desktop" || { echo "no card image type"; return 1; }
}
check "desktop entry runs the window with its icon and type" desktop_targets
# The entry's command, without its field codes, from the scratch root: still running after two
# seconds means that the window found its libraries and plugins and opened.
window_starts() {
  local command status
  command=$(sed -n 's/^Exec=//p' "$desktop" | sed 's/ *%[fFuU]//g')
  XDG_RUNTIME_DIR="$scratch" QT_QPA_PLATFORM=offscreen timeout 2 "$root/usr/bin/$command"
  status=$?
  [ "$status" -eq 124 ] || { echo "the window ended at once, status $status"; return 1; }
}
check "the desktop entry's command opens the window" window_starts
check "metadata valid" appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml"
check "metadata names the desktop entry" \
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" \
  "$share/metainfo/$id.metainfo.xml"
check "metadata release is the version" \
  grep -q "<release version=\"$version\"" "$share/metainfo/$id.metainfo.xml"

# A PNG's width and height stand big-endian at bytes 16 and 20.
png_size() {
  local size=$1 file="$share/icons/hicolor/$1x$1/apps/$id.png" got
  got=$(od -An -tu1 -j16 -N8 "$file" | awk '{print $3*256+$4 "x" $7*256+$8}')
  equals "$got" "${size}x${size}"
}
check "icon of 48 pixels" png_size 48
check "icon of 128 pixels" png_size 128

# The installed zuvimage, from its installed place, against the build folder's.
zuvimage="$root/usr/bin/zuvimage"
check "installed zuvimage --version" equals "$("$zuvimage" --version 2>&1)" "zuvimage $version"
work="$scratch/work"
mkdir -p "$work"
cp "$ROOT"/examples/*.prg "$work/"
same_image() {
  (cd "$work" && "$zuvimage" build -o installed.zuv ./*.prg && "$reference" build -o built.zuv ./*.prg) &&
    cmp "$work/installed.zuv" "$work/built.zuv"
}
check "installed zuvimage builds the build folder's image of the examples" same_image
check "installed zuvimage verifies it" "$zuvimage" verify "$work/installed.zuv"
no_missing_libraries() {
  local missing
  missing=$(ldd "$root/usr/bin/zuvimage" "$root/usr/bin/zuvimage-gui" | grep "not found")
  [ -z "$missing" ] || { echo "$missing"; return 1; }
}
check "the programs find their libraries" no_missing_libraries

# The file type, as a desktop sees it once the package's trigger has updated the database: by
# name, and by content for an image without the extension.
mime_type() {
  XDG_DATA_HOME="$scratch/nohome" XDG_DATA_DIRS="$share:/usr/share" \
    gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'
}
update-mime-database "$share/mime" >/dev/null 2>&1
cp "$work/installed.zuv" "$work/card-image"
check "a .zuv file is a card image" equals "$(mime_type "$work/installed.zuv")" \
  "application/x-zuv-image"
check "an image without the extension is a card image" equals \
  "$(mime_type "$work/card-image")" "application/x-zuv-image"
check "a program file is no card image" lacks "$(mime_type "$work/hello.prg")" "zuv"

man_found() {
  equals "$(MANPATH="$share/man" man -w "$1")" "$share/man/man1/$1.1.gz"
}
# man prints what groff warns about on standard error: a page must give none.
man_clean() {
  local warnings
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
    "$share/man/man1/$1.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$warnings"; return 1; }
}
for page in zuvimage zuvimage-gui; do
  check "man -w $page" man_found "$page"
  check "manual page $page renders without warnings" man_clean "$page"
done
check "manual page names every command" bash -c \
  'page=$(zcat "$1"); for c in build write list verify extract drives; do
     grep -q "^\.B zuvimage $c" <<<"$page" || { echo "no $c"; exit 1; }; done' _ \
  "$share/man/man1/zuvimage.1.gz"

# A Windows zip holds the README, the font's licence and at least one program, each a Windows
# executable.
zip_sound() {
  local listing dir="$scratch/zip" exe found=0
  listing=$(cmake -E tar tf "$1") || return 1
  contains "$listing" "/README.md" || return 1
  contains "$listing" "/FONT-LICENSE.txt" || return 1
  rm -rf "$dir" && mkdir -p "$dir" && (cd "$dir" && cmake -E tar xf "$1") || return 1
  for exe in "$dir"/*/zuvimage.exe "$dir"/*/zuvimage-gui.exe; do
    [ -f "$exe" ] || continue
    equals "$(head -c2 "$exe")" "MZ" || return 1
    found=1
  done
  [ "$found" = 1 ] || { echo "no program in: $listing"; return 1; }
}
for zip in "${zips[@]}"; do
  check "Windows zip $(basename "$zip")" zip_sound "$(realpath "$zip")"
done

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
