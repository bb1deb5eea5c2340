#!/usr/bin/env bash
# Installs each Windows installer that scripts/package made under Wine, silently, in a private
# prefix and as an ordinary user (cmake/wine-run): the programs in Program Files, the Start-menu
# entry of the window, the .zuv file type opening in it, the tool's folder on the system PATH
# (a feature that may be left out); the installed zuvimage.exe must build the same image of the
# examples as REFERENCE_ZUVIMAGE. Uninstalled, nothing of it may be left.
#
#   tests/InstallerTest.sh PREFIX REFERENCE_ZUVIMAGE MSI...
set -uo pipefail

if [ $# -lt 3 ]; then
  echo "usage: tests/InstallerTest.sh PREFIX REFERENCE_ZUVIMAGE MSI..." >&2
  exit 2
fi
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$ROOT/scripts/lib.sh"
set +e
prefix=$(realpath -m "$1")
reference=$(realpath "$2")
shift 2
ensure_wine_user
# Wine's menu builder would copy the shortcut and the file type into the user's own desktop.
export WINEDLLOVERRIDES="winemenubuilder.exe=d"
wine() { "$ROOT/cmake/wine-run" "$prefix" "$@"; }
scratch=$(mktemp -d)
chmod 777 "$scratch"
trap 'stop_wine "$prefix"; rm -rf "$scratch"' EXIT

source "$ROOT/tests/checks.sh"

# A Linux path as Wine's drive Z: names it.
windows_path() { echo "Z:${1//\//\\}"; }

# What `reg query` says of a key (the 32-bit view for a 32-bit installer), or nothing.
reg_query() {
  local listing
  listing=$(wine reg query "$@" "$view" 2>/dev/null) && tr -d '\r' <<<"$listing"
}

# Whether the key holds the value (name, or "" for the default) with text containing `part`.
reg_has() {
  local key=$1 name=$2 part=$3 listing
  listing=$(reg_query "$key")
  [ -n "$name" ] || name="(Default)"
  [[ "$(grep -F "    $name    REG_" <<<"$listing")" == *"$part"* ]] ||
    { echo "no $name containing $part in $key: $listing"; return 1; }
}
system_path() {
  wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH |
    tr -d '\r' | sed -n 's/.*REG_[A-Z_]*SZ *//p'
}
shortcuts() { find "$prefix/drive_c" -path '*Start Menu/Programs/*' -iname 'ZUVImage*.lnk'; }

keys=('HKLM\Software\Classes\.zuv' 'HKLM\Software\Classes\ZUVImage.CardImage'
      'HKLM\Software\Classes\Applications\zuvimage-gui.exe' 'HKLM\Software\ZUVImage')

installed() {
  local file missing=0
  for file in zuvimage.exe zuvimage-gui.exe README.md FONT-LICENSE.txt LIBARCHIVE-LICENSE.txt \
              SQLITE-LICENSE.txt ZLIB-LICENSE.txt MINGW-W64-LICENSE.txt; do
    [ -f "$folder/$file" ] || { echo "missing: $folder/$file"; missing=1; }
  done
  return $missing
}
file_type() {
  reg_has 'HKLM\Software\Classes\.zuv' "" ZUVImage.CardImage &&
    reg_has 'HKLM\Software\Classes\.zuv\OpenWithProgids' ZUVImage.CardImage "" &&
    reg_has 'HKLM\Software\Classes\ZUVImage.CardImage\shell\open\command' "" \
      "\"$windows_folder\\zuvimage-gui.exe\" \"%1\"" &&
    reg_has 'HKLM\Software\Classes\Applications\zuvimage-gui.exe\SupportedTypes' .zuv ""
}
same_image() {
  local work="$scratch/work"
  rm -rf "$work" && mkdir -p "$work" && cp "$ROOT"/examples/*.prg "$work/" && chmod -R a+rwX "$work"
  (cd "$work" && "$reference" build -o built.zuv ./*.prg >/dev/null 2>&1) || return 1
  (cd "$work" && wine "$windows_folder\\zuvimage.exe" build -o installed.zuv ./*.prg) || return 1
  cmp "$work/installed.zuv" "$work/built.zuv" || { ls -la "$work"; return 1; }
}
on_path() { [[ "$(system_path)" == *"$windows_folder"* ]] || { echo "PATH: $(system_path)"; return 1; }; }
off_path() { [[ "$(system_path)" != *"$windows_folder"* ]] || { echo "PATH: $(system_path)"; return 1; }; }
without_path() { installed && off_path; }
nothing_left() {
  local left=0 key
  [ ! -e "$folder" ] || { echo "left: $folder"; ls -la "$folder"; left=1; }
  [ -z "$(shortcuts)" ] || { echo "left: $(shortcuts)"; left=1; }
  for key in "${keys[@]}"; do
    [ -z "$(reg_query "$key")" ] || { echo "left: $key"; left=1; }
  done
  off_path || left=1
  return $left
}

for msi in "$@"; do
  msi=$(realpath "$msi")
  name=$(basename "$msi")
  # The installer says its architecture in its summary: "x64;1033" or "Intel;1033".
  if [[ "$(msiinfo suminfo "$msi")" == *$'\nTemplate: x64;'* ]]; then
    folder="$prefix/drive_c/Program Files/ZUVImage" windows_folder='C:\Program Files\ZUVImage'
    view=/reg:64 bits=64
  else
    folder="$prefix/drive_c/Program Files (x86)/ZUVImage"
    windows_folder='C:\Program Files (x86)\ZUVImage' view=/reg:32 bits=32
  fi
  # Wine runs as another user, who must be able to read the installer.
  cp "$msi" "$scratch/$name" && chmod a+r "$scratch/$name"
  package=$(windows_path "$scratch/$name")

  check "$name: msiexec /i /qn" wine msiexec /i "$package" /qn
  check "$name: programs in Program Files" installed
  check "$name: Start-menu entry" test -n "$(shortcuts)"
  check "$name: .zuv opens in the window" file_type
  check "$name: the tool's folder on the PATH" on_path
  # Wine without its 32-bit half installs a 32-bit package but runs none of its programs.
  if [ -n "$(wine "$windows_folder\\zuvimage.exe" --version 2>/dev/null)" ]; then
    check "$name: the installed zuvimage.exe builds the Linux tool's image" same_image
  else
    echo "skipped $name: the installed zuvimage.exe builds the Linux tool's image (this Wine" \
      "runs no $bits-bit programs)"
  fi
  check "$name: msiexec /x /qn" wine msiexec /x "$package" /qn
  check "$name: nothing left after uninstalling" nothing_left

  check "$name: installed without the PATH feature" wine msiexec /i "$package" ADDLOCAL=Programs /qn
  check "$name: programs there, the PATH untouched" without_path
  check "$name: msiexec /x /qn once more" wine msiexec /x "$package" /qn
  check "$name: nothing left once more" nothing_left
done

report installer
