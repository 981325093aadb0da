# Shared by the scripts: package installs and the build.

repo_root() { cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd; }

# Installs the Debian packages among "$@" that are not installed yet.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq </dev/null
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}

readonly BUILD_PACKAGES=(cmake ninja-build g++ make pkg-config libxml2-dev libgtest-dev libexpat1-dev)
# What the desktop dialog tests and the screenshots need.
readonly DESKTOP_PACKAGES=(xvfb x11-utils xauth zenity xdotool imagemagick)
# What the man page test needs.
readonly MAN_PACKAGES=(groff-base man-db bsdextrautils)
# What the file-system tests use: setfacl and getfacl.
readonly FILE_SYSTEM_PACKAGES=(acl)
# What the Debian package test needs: cpack's shlibdeps, and lintian to judge the package.
readonly PACKAGE_PACKAGES=(dpkg-dev fakeroot lintian file)
