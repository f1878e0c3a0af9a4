#!/usr/bin/env bash
# Set-up, build and test entry point: installs missing Debian packages,
# then builds a CMake preset and runs the tests or the program.
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  zlib1g-dev libbz2-dev lzma-dev libexpat1-dev libpcre2-dev
  libcurl4-openssl-dev nlohmann-json3-dev libcpp-httplib-dev nginx-light
  libdeflate-dev libssl-dev libgtk-3-dev
  xvfb xauth x11-utils xdotool imagemagick libarchive-tools
)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

jobs=$(nproc 2>/dev/null || echo 4)

build_and_test() {
  local preset=$1
  shift
  install_missing
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" "$@"
}

case "${1:-}" in
  test)
    shift
    build_and_test test "$@"
    ;;
  tsan)
    shift
    build_and_test tsan "$@"
    ;;
  run)
    shift
    install_missing
    cmake --preset release
    cmake --build --preset release -j "$jobs"
    # The sample bundle runs from a folder of its own under the temporary
    # folder, with its service folder inside it: never the machine's
    # /home/Shared. The service folder stays from run to run.
    root=${KV_SAMPLE_ROOT:-${TMPDIR:-/tmp}/korvanta-sample-$(id -u)}
    mkdir -p -m 700 "$root"
    if [ -L "$root" ] || [ ! -O "$root" ]; then
      echo "$root is not a folder of this user's own; set KV_SAMPLE_ROOT to another one." >&2
      exit 1
    fi
    cp -R build/release/sample/disk/. "$root/"
    printf 'tvrkdir=%s\n' "$root/Tovrisk" > "$root/Korvanta Installer.DEBUG"
    echo "Sample service folder: $root/Tovrisk (remove $root to start afresh)"
    program="$root/Korvanta Installer.app/Contents/MacOS/Korvanta Installer"
    forceupdate=0
    for argument in "$@"; do
      [ "$argument" = --forceupdate ] && forceupdate=1
    done
    status=0
    if [ "$forceupdate" -eq 1 ]; then
      # The self-update road: nginx and the patch-service stand-in on
      # 127.0.0.1 serve the newer setup archive signed with the sample's key;
      # they stop when the run (and the newer copy it restarts into) ends.
      restarted="$root/Tovrisk/Setup/ald_enus/Aldermoor Setup.app/Contents/MacOS/Aldermoor Setup"
      sample/forceupdate-servers.sh --build 101 --sign build/release/sample/sample-signing.key \
        build/release/sample/update -- sample/forceupdate-run.sh "$program" "$restarted" "$@" || status=$?
    else
      "$program" "$@" || status=$?
    fi
    pid=$(cat "$root/Tovrisk/Agent/Agent.pid" 2>/dev/null || true)
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      echo "The sample Agent keeps running, as the Agent does: kill $pid stops it."
    fi
    exit "$status"
    ;;
  bench)
    shift
    install_missing
    cmake --preset release -DKV_BENCH=ON
    cmake --build --preset release -j "$jobs" --target kv_bench
    exec build/release/bench/kv_bench "$@"
    ;;
  *)
    echo "usage: $0 test [ctest arguments] | tsan [ctest arguments] | run [program arguments] | bench [hashes|reads|sectors|stored|lookups|writes|extraction|streamed]" >&2
    exit 2
    ;;
esac
