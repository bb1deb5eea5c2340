#!/usr/bin/env bash
# Checks the Debian packages and the Windows zips that scripts/package made: the control fields
# (no Qt for the command-line package), what each package holds, the desktop entry, the
# metadata, the file type, the icons and the manual pages as installed, and the installed
# zuvimage, which must build the same image of the examples as the build folder's. The packages
# are unpacked into a scratch root (dpkg -x); then, where the machine can make one (root,
# debootstrap, Debian's archive reachable), each is installed with apt into a minimal Debian
# root, made once in build/package/minimal-root and copied for each run.
#
#   tests/PackageTest.sh CLI_DEB GUI_DEB REFERENCE_ZUVIMAGE [ZIP...]
set -uo pipefail

if [ $# -lt 3 ]; then
  echo "usage: tests/PackageTest.sh CLI_DEB GUI_DEB REFERENCE_ZUVIMAGE [ZIP...]" >&2
  exit 2
fi
cli_deb=$(realpath "$1")
gui_deb=$(realpath "$2")
reference=$(realpath "$3")
shift 3
zips=("$@")
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
version=$(sed -n 's/^project(ZUVImage VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
id=org.zuvimage.ZUVImage

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root="$scratch/root"
for deb in "$cli_deb" "$gui_deb"; do
  dpkg -x "$deb" "$root" || { echo "FAILED: dpkg -x $deb"; exit 1; }
done
share="$root/usr/share"

source "$ROOT/tests/checks.sh"

field() { dpkg-deb -f "$1" "$2"; }
for deb in "$cli_deb" "$gui_deb"; do
  name=$(field "$deb" Package)
  check "$name: version is the project's" equals "$(field "$deb" Version)" "$version"
  check "$name: C library in Depends" contains "$(field "$deb" Depends)" "libc6"
  check "$name: bus library in Depends" contains "$(field "$deb" Depends)" "libsystemd0"
  check "$name: the listing's font required" contains "$(field "$deb" Depends)" "fonts-sixtyfour"
  check "$name: UDisks2 recommended" contains "$(field "$deb" Recommends)" "udisks2"
  check "$name: UDisks2 not required" lacks "$(field "$deb" Depends)" "udisks"
done
check "zuvimage: the drawing library in Depends" contains "$(field "$cli_deb" Depends)" \
  "libpng16-16"
check "the packages are zuvimage and zuvimage-gui" equals \
  "$(field "$cli_deb" Package) $(field "$gui_deb" Package)" "zuvimage zuvimage-gui"
no_qt() {
  local depends
  depends=$(dpkg-deb -f "$cli_deb" Pre-Depends Depends | tr 'A-Z' 'a-z')
  lacks "$depends" "qt"
}
check "zuvimage: no Qt library in its dependencies" no_qt
check "zuvimage-gui: Qt computed into Depends" contains "$(field "$gui_deb" Depends)" \
  "libqt6widgets6"
check "zuvimage-gui: the platform plugins and the fonts in Depends" bash -c \
  'for p in qt6-qpa-plugins fonts-liberation; do grep -q "$p" <<<"$1" || { echo "no $p: $1"; exit 1; }; done' \
  _ "$(field "$gui_deb" Depends)"
check "zuvimage-gui: depends on the tool of its version" contains "$(field "$gui_deb" Depends)" \
  "zuvimage (= $version)"

# Each file in the package it belongs to.
in_package() {
  local deb=$1 listing missing=0 file
  shift
  listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for file in "$@"; do
    grep -qx "./$file" <<<"$listing" || { echo "missing: /$file"; missing=1; }
  done
  return $missing
}
check "zuvimage: the tool, its manual page and documents" in_package "$cli_deb" \
  usr/bin/zuvimage usr/share/man/man1/zuvimage.1.gz usr/share/doc/zuvimage/copyright \
  usr/share/doc/zuvimage/changelog.gz usr/share/doc/zuvimage/README.md
check "zuvimage-gui: the window and what a desktop shows of it" in_package "$gui_deb" \
  usr/bin/zuvimage-gui usr/share/applications/$id.desktop usr/share/metainfo/$id.metainfo.xml \
  usr/share/mime/packages/zuvimage.xml usr/share/icons/hicolor/scalable/apps/$id.svg \
  usr/share/icons/hicolor/48x48/apps/$id.png usr/share/icons/hicolor/128x128/apps/$id.png \
  usr/share/man/man1/zuvimage-gui.1.gz usr/share/doc/zuvimage-gui/copyright \
  usr/share/doc/zuvimage-gui/changelog.gz
check "zuvimage holds nothing of the window" bash -c \
  '! dpkg-deb -c "$1" | grep -E "zuvimage-gui|applications|icons|metainfo|mime"' _ "$cli_deb"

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

# A Windows program carries its resources: the icon, the version, the manifest with the rights
# it asks for (both their user's: the window starts the tool as an administrator only to write a
# card) and per-monitor DPI.
resources_sound() {
  local exe=$1 level=asInvoker
  local text wide
  # Whole outputs first: grep -q would end the pipe early, a failure under pipefail.
  text=$(strings -a "$exe") wide=$(strings -a -el "$exe")
  objdump -h "$exe" | grep -F ".rsrc" >/dev/null || { echo "no resources in $exe"; return 1; }
  grep -qF "requestedExecutionLevel level=\"$level\"" <<<"$text" ||
    { echo "no $level manifest in $exe"; return 1; }
  ! grep -qF "requireAdministrator" <<<"$text" ||
    { echo "$exe asks for an administrator at every start"; return 1; }
  grep -qF "PerMonitorV2" <<<"$text" || { echo "not DPI aware: $exe"; return 1; }
  grep -qx "$version" <<<"$wide" || { echo "no version $version in $exe"; return 1; }
  # The icon's directory: a count at byte 4, then 14 bytes an image, its width first (0: 256).
  local widths
  widths=$(wrestool -x --raw -t14 -n1 "$exe" | od -An -tu1 -v | tr -s ' \n' ' ' |
    awk '{ for (i = 0; i < $5; ++i) printf "%d ", $(7 + 14 * i) ? $(7 + 14 * i) : 256 }')
  equals "$widths" "16 32 48 256 " || { echo "the icon of $exe"; return 1; }
}

# The DLLs a Windows program imports: Windows' own alone, none that would have to ship beside it
# (zlib1, libwinpthread-1, libstdc++-6, libsqlite3-0, libarchive...).
system_imports_only() {
  local imports dll
  imports=$(objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p') || return 1
  [ -n "$imports" ] || { echo "no imports read from $1"; return 1; }
  for dll in $imports; do
    case "${dll,,}" in
      kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | shell32.dll | ole32.dll | \
        oleaut32.dll | comctl32.dll | comdlg32.dll | msvcrt.dll | windowscodecs.dll | \
        setupapi.dll | cfgmgr32.dll | shlwapi.dll | uxtheme.dll | ws2_32.dll | bcrypt.dll | \
        crypt32.dll | version.dll | dwmapi.dll) ;;
      *) echo "$1 imports $dll, which Windows doesn't have"; return 1 ;;
    esac
  done
}

# A Windows zip holds the README, the licences of the font and of the linked libraries, and at
# least one program, each a Windows executable that needs no DLL beside it.
zip_sound() {
  local listing dir="$scratch/zip" exe found=0 file
  listing=$(cmake -E tar tf "$1") || return 1
  for file in README.md FONT-LICENSE.txt LIBARCHIVE-LICENSE.txt SQLITE-LICENSE.txt \
              ZLIB-LICENSE.txt MINGW-W64-LICENSE.txt; do
    contains "$listing" "/$file" || return 1
  done
  rm -rf "$dir" && mkdir -p "$dir" && (cd "$dir" && cmake -E tar xf "$1") || return 1
  for exe in "$dir"/*/zuvimage.exe "$dir"/*/zuvimage-gui.exe; do
    [ -f "$exe" ] || continue
    equals "$(head -c2 "$exe")" "MZ" || return 1
    ! objdump -h "$exe" | grep -F ".debug_" || { echo "not stripped: $exe"; return 1; }
    resources_sound "$exe" || return 1
    system_imports_only "$exe" || return 1
    found=1
  done
  [ "$found" = 1 ] || { echo "no program in: $listing"; return 1; }
}
for zip in "${zips[@]}"; do
  check "Windows zip $(basename "$zip")" zip_sound "$(realpath "$zip")"
done

# The packages installed by apt into a minimal Debian root, which pulls in what they depend on:
# the tool alone must bring no Qt, and each program must start there.
minimal_root() {
  local pristine="$ROOT/build/package/minimal-root"
  [ "$(id -u)" -eq 0 ] && command -v debootstrap >/dev/null || return 1
  if [ ! -f "$pristine/.complete" ]; then
    rm -rf "$pristine"
    debootstrap --variant=minbase bookworm "$pristine" http://deb.debian.org/debian \
      >"$scratch/debootstrap.log" 2>&1 || return 1
    touch "$pristine/.complete"
  fi
  cp -a "$pristine" "$scratch/minimal" && cp "$cli_deb" "$gui_deb" "$scratch/minimal/tmp/" &&
    in_root apt-get update -qq >/dev/null 2>&1
}
in_root() { chroot "$scratch/minimal" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
apt_install() {
  in_root apt-get install -y -qq --no-install-recommends "$@" >"$scratch/apt.log" 2>&1 ||
    { cat "$scratch/apt.log"; return 1; }
}
installed_qt() { in_root dpkg-query -W -f '${Package}\n' | grep -i qt; }
no_qt_installed() {
  local qt
  qt=$(installed_qt)
  [ -z "$qt" ] || { echo "installed: $qt"; return 1; }
}
root_window_starts() {
  local status
  in_root sh -c 'mkdir -m 700 -p /tmp/run && XDG_RUNTIME_DIR=/tmp/run QT_QPA_PLATFORM=offscreen timeout 2 zuvimage-gui'
  status=$?
  [ "$status" -eq 124 ] || { echo "the window ended at once, status $status"; return 1; }
}
if minimal_root; then
  check "minimal root: apt installs zuvimage" apt_install "/tmp/$(basename "$cli_deb")"
  check "minimal root: zuvimage runs" equals "$(in_root zuvimage --version 2>&1)" "zuvimage $version"
  check "minimal root: no Qt came with zuvimage" no_qt_installed
  check "minimal root: apt installs zuvimage-gui" apt_install "/tmp/$(basename "$gui_deb")"
  check "minimal root: zuvimage-gui opens its window" root_window_starts
else
  echo "skipped minimal root: it needs root, debootstrap and Debian's archive"
fi

report package
