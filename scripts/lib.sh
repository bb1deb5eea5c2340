# Shared by the scripts: finding the project and installing what a fresh Debian 12 lacks.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# The Debian packages that building needs (the tests are built too, so GoogleTest), and the
# fonts the programs draw with: the window's (Liberation) and the listing's picture (found and
# drawn at run time). The icons are drawn at build time (rsvg-convert).
BUILD_PACKAGES=(cmake g++ make pkg-config libgtest-dev libcli11-dev nlohmann-json3-dev qt6-base-dev
                libsystemd-dev libfreetype-dev libfontconfig-dev libpng-dev librsvg2-bin
                fonts-liberation fonts-sixtyfour)
# The catalogue of cards: SQLite and xxHash's digest.
BUILD_PACKAGES+=(libsqlite3-dev libxxhash-dev)

# What the tests need besides: loop devices, partitions and file systems, a display for the
# window, and a private bus with a fake disk service (or the real one) for the drives.
TEST_PACKAGES=(util-linux fdisk e2fsprogs xvfb xauth dbus-daemon python3-dbusmock udisks2 polkitd
               udev)
# xxHash's own tool, that the catalogue's digest is checked against.
TEST_PACKAGES+=(xxhash)
# What screen readers find in the window, read through AT-SPI (tests/atspi-names).
TEST_PACKAGES+=(at-spi2-core python3-pyatspi)

# The readers of collections read archives through libarchive; their tests' fixtures are written
# by independent tools (disk images by cc1541, PC64 and Lynx files by cbmconvert, which also
# reads tape images back).
BUILD_PACKAGES+=(libarchive-dev)
TEST_PACKAGES+=(cc1541 cbmconvert)
# libarchive is linked statically on Linux (cmake/Libraries.cmake): the libraries its static
# library names, to be linked as needed.
BUILD_PACKAGES+=(libzstd-dev liblz4-dev libacl1-dev libxml2-dev nettle-dev liblzma-dev libbz2-dev
                 zlib1g-dev)

# What scripts/package and its test need: the Debian tools, and debootstrap for the minimal
# root the packages are installed into.
PACKAGING_PACKAGES=(dpkg-dev lintian desktop-file-utils appstream shared-mime-info libglib2.0-bin
                    man-db debootstrap)

# Archives are read with libarchive, the catalogue kept with SQLite.
BUILD_PACKAGES+=(libarchive-dev libsqlite3-dev)

# A file system without unnamed temporary files (a FUSE one, bindfs), for the test of what a
# killed save leaves behind: the kernel may have no vfat to mount.
BUILD_PACKAGES+=(bindfs)

# The cross compilers for both Windows builds, and Wine to run the x86-64 tests.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64)
# libarchive and SQLite for the Windows programs, built from Debian's sources
# (scripts/mingw-libraries): zlib for MinGW, dpkg-source to unpack them, Tcl to make sqlite3.c.
MINGW_LIBRARY_PACKAGES=(libz-mingw-w64-dev dpkg-dev xz-utils tcl)
WINDOWS_PACKAGES+=("${MINGW_LIBRARY_PACKAGES[@]}")
# The programs' icon (icotool), the installer (wixl) and its test (msiinfo).
WINDOWS_PACKAGES+=(icoutils wixl msitools)

# Wine runs the Windows tests as an ordinary user (cmake/wine-run): as root it would ignore
# read-only files. Root makes the user first.
ensure_wine_user() {
  [ "$(id -u)" -eq 0 ] || return 0
  local user=${ZUV_WINE_USER:-zuvtest}
  id "$user" >/dev/null 2>&1 || useradd -m "$user"
}

# Installs every named package that is missing, through sudo when not root.
ensure_packages() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Stops the Wine server that cmake/wine-run leaves running for the prefix PREFIX, if any.
stop_wine() {
  local run=()
  [ "$(id -u)" -ne 0 ] || run=(runuser -u "${ZUV_WINE_USER:-zuvtest}" --)
  [ ! -d "$1" ] || "${run[@]}" env WINEPREFIX="$1" wineserver -k 2>/dev/null || true
}

# Builds the Windows programs, x86-64 and i686, into build/windows-cross*/bin (the zip's files).
build_windows() {
  build_preset windows-cross
  build_preset windows-cross-i686
}

# Configures and builds one preset.
build_preset() {
  cmake --preset "$1" -S "$ROOT" >/dev/null
  cmake --build --preset "$1" -j "$JOBS"
}
