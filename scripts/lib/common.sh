# Shared by the scripts: package installs and the build.

repo_root() { cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd; }
# The version that CMakeLists.txt gives the project.
project_version() {
  sed -n 's/^project(tavo-projects VERSION \([0-9.]*\).*/\1/p' "$(repo_root)/CMakeLists.txt"
}

# Whether the Debian package "$1" is installed (a trigger that is still pending counts).
package_installed() {
  case "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" in
    installed | triggers-pending | triggers-awaited) return 0 ;;
    *) return 1 ;;
  esac
}

# Installs the Debian packages among "$@" that are not installed yet: with apt-get as root, through
# sudo where this user may use it. Where neither can be done, prints the one command that installs
# them and ends the script with status 2, before anything is built.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    package_installed "$pkg" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    # sudo may ask for a password on a terminal; without one it must not need to.
    if command -v sudo >/dev/null 2>&1 && { [ -t 0 ] || sudo -n true 2>/dev/null; }; then
      sudo=(sudo)
    else
      cat >&2 <<TEXT
$0 needs Debian packages that are not installed: ${missing[*]}
Installing them takes root, and this user is not root and cannot use sudo. As root, run:

apt-get update && apt-get install --no-install-recommends ${missing[*]}

then run $0 again.
TEXT
      exit 2
    fi
  fi
  echo "Installing: ${missing[*]}" >&2
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq </dev/null
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}

# Lets apt install packages of the architecture "$1" (i386 for wine's 32-bit half).
ensure_architecture() {
  [ "$(dpkg --print-architecture)" = "$1" ] && return 0
  dpkg --print-foreign-architectures | grep -qx "$1" && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" dpkg --add-architecture "$1"
}

# Configures the build folder "$1" with the CMake options that follow: with Ninja, unless the
# folder was configured before with another generator (by hand, as the README's commands do).
configure() {
  local dir=$1
  shift
  local generator=(-G Ninja)
  [ -f "$dir/CMakeCache.txt" ] && generator=()
  cmake -S . -B "$dir" "${generator[@]}" "$@"
}

# Configures and builds the edit fuzzer for configuration "$1": `sanitize` in build-fuzz, under
# AddressSanitizer and UndefinedBehaviorSanitizer, or `fast` in build-fuzz-fast, the same harness
# without them, which runs several times the inputs a second. Further arguments go to the build.
build_fuzzer() {
  local config=$1
  shift
  local dir=build-fuzz sanitize=address,undefined
  if [ "$config" = fast ]; then
    dir=build-fuzz-fast
    sanitize=
  fi
  CC=clang CXX=clang++ configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVO_BUILD_TESTS=OFF -DTAVO_FUZZ=ON -DTAVO_SANITIZE="$sanitize" -DTAVO_WERROR=ON &&
    cmake --build "$dir" --target edit_fuzzer "$@"
}

# What scripts/demo needs: a build of the tool.
readonly DEMO_PACKAGES=(cmake ninja-build g++ make pkg-config libxml2-dev diffutils)
# The tests read XML with expat too, as a second opinion.
readonly BUILD_PACKAGES=(cmake ninja-build g++ make pkg-config libxml2-dev libgtest-dev libexpat1-dev)
# The format check, and clang, which must build everything without a warning too and builds the
# fuzzer.
readonly FORMAT_PACKAGES=(clang-format)
readonly CLANG_PACKAGES=(clang libclang-rt-14-dev)
# What the desktop dialog tests and the screenshots need.
readonly DESKTOP_PACKAGES=(xvfb x11-utils xauth zenity xdotool imagemagick)
# What the man page test needs.
readonly MAN_PACKAGES=(groff-base man-db bsdextrautils)
# What the file-system tests use: setfacl and getfacl.
readonly FILE_SYSTEM_PACKAGES=(acl)
# What the Debian package test needs: cpack's shlibdeps, and lintian to judge the package.
readonly PACKAGE_PACKAGES=(dpkg-dev fakeroot lintian file)
# What scripts/build-windows needs: mingw-w64 (its binutils bring windres, which compiles the
# version resource and the manifest, and objdump, which the Windows tests read them back with),
# Debian's libxml2 source, GoogleTest's source and groff for the manual as text.
readonly WINDOWS_BUILD_PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-x86-64 dpkg-dev libxml2-dev xz-utils googletest groff-base git)
# Everything scripts/test needs, for one install.
readonly TEST_PACKAGES=("${BUILD_PACKAGES[@]}" "${FORMAT_PACKAGES[@]}" "${CLANG_PACKAGES[@]}"
  "${DESKTOP_PACKAGES[@]}" "${MAN_PACKAGES[@]}" "${FILE_SYSTEM_PACKAGES[@]}"
  "${PACKAGE_PACKAGES[@]}")
