#!/usr/bin/env bash
# The servers of a local self-update: nginx on 127.0.0.1 serving a newer
# setup archive through a streaming manifest, and the patch-service stand-in
# announcing that build and the manifest's URL. Both stop when this ends.
#
# usage: forceupdate-servers.sh [--build N] [--gamekey KEY] [--sign KEYFILE]
#                               [--standin PROGRAM] FOLDER [-- COMMAND [ARGUMENTS...]]
#   FOLDER holds the newer setup archive "SetupOSX.vsa"; with --sign, the
#   copy served is signed with the sample signer's key (kv_sample_signer).
#   Prints KV_PATCH_URL=... and KV_MANIFEST_URL=... lines. With a command,
#   runs it with those two in its environment and stops the servers after
#   it; without one, waits until interrupted.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build=999999
gamekey=ald_enus
standin=""
signkey=""

usage() {
  sed -n '6,13p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=${2:?}; shift 2 ;;
    --gamekey) gamekey=${2:?}; shift 2 ;;
    --standin) standin=${2:?}; shift 2 ;;
    --sign) signkey=${2:?}; shift 2 ;;
    -h|--help) usage ;;
    --) usage ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || usage
folder=$1
shift
if [ $# -gt 0 ]; then
  [ "$1" = "--" ] || usage
  shift
fi

case "$build" in ''|*[!0-9]*) echo "--build takes a number" >&2; exit 2 ;; esac
case "$gamekey" in ''|*[!a-z0-9_]*) echo "--gamekey takes letters, digits and _" >&2; exit 2 ;; esac
archive="$folder/SetupOSX.vsa"
if [ ! -f "$archive" ]; then
  echo "no SetupOSX.vsa in $folder" >&2
  exit 1
fi
# A sample program of the first preset that has built it.
sample_program() {
  local preset
  for preset in release test tsan; do
    if [ -x "$here/../build/$preset/sample/$1" ]; then
      echo "$here/../build/$preset/sample/$1"
      return 0
    fi
  done
  return 1
}
[ -n "$standin" ] || standin=$(sample_program patchservice/kv_patch_service_standin) || true
if [ -z "$standin" ] || [ ! -x "$standin" ]; then
  echo "the patch-service stand-in is not built (cmake --build --preset release)" >&2
  exit 1
fi
signer=""
if [ -n "$signkey" ]; then
  signer=$(sample_program signing/kv_sample_signer) || { echo "the sample signer is not built" >&2; exit 1; }
fi
nginx_program=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx_program" ] || { echo "nginx is not installed" >&2; exit 1; }

state=$(mktemp -d "${TMPDIR:-/tmp}/kv-forceupdate.XXXXXX")
nginx_pid=""
standin_pid=""
stop_servers() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$state"
}
trap stop_servers EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$state/www/files" "$state/nginx"
cp "$archive" "$state/www/files/SetupOSX.vsa"
if [ -n "$signer" ]; then
  "$signer" sign "$signkey" "$state/www/files/SetupOSX.vsa"
fi

accepts() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# nginx on a free port: a port taken meanwhile makes nginx exit, and the
# next one is tried.
port=""
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  candidate=$((20000 + RANDOM % 40000))
  accepts "$candidate" && continue
  user_line=""
  [ "$(id -u)" -eq 0 ] && user_line="user root;"
  cat >"$state/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
$user_line
pid $state/nginx/nginx.pid;
error_log $state/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  default_type application/octet-stream;
  client_body_temp_path $state/nginx/client_body;
  proxy_temp_path $state/nginx/proxy;
  fastcgi_temp_path $state/nginx/fastcgi;
  uwsgi_temp_path $state/nginx/uwsgi;
  scgi_temp_path $state/nginx/scgi;
  server {
    listen 127.0.0.1:$candidate;
    root $state/www;
  }
}
EOF
  "$nginx_program" -p "$state/nginx" -c "$state/nginx/nginx.conf" -e "$state/nginx/error.log" &
  nginx_pid=$!
  for _ in $(seq 1 500); do
    if accepts "$candidate"; then
      port=$candidate
      break
    fi
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.02
  done
  [ -n "$port" ] && break
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
done
if [ -z "$port" ]; then
  echo "nginx did not start:" >&2
  tail -n 5 "$state/nginx/error.log" >&2 || true
  exit 1
fi

# The streamed file lies below the service folder at the per-game setup
# archive's place; the manifest's name carries its MD5, which the setup checks.
size=$(stat -c %s "$state/www/files/SetupOSX.vsa")
manifest_text=$(printf 'version=2\r\nserver=local-nginx\r\n\tlocation=http://127.0.0.1:%s/\r\n\tcandeactivate=1\r\n\tmaxretry=2\r\nserverpath=sp\r\n\tpath=files/\r\nfile=Setup/%s/SetupOSX.vsa\r\n\tname=SetupOSX.vsa\r\n\tsize=%s\r\n\tpath=sp\r\n' \
  "$port" "$gamekey" "$size"; printf x)
manifest_text=${manifest_text%x}
printf '%s' "$manifest_text" >"$state/manifest.tmp"
digest=$(md5sum "$state/manifest.tmp" | cut -c1-32)
manifest_name="setup-$digest.mfil"
mv "$state/manifest.tmp" "$state/www/$manifest_name"
manifest_url="http://127.0.0.1:$port/$manifest_name"

"$standin" --manifest "$manifest_url" --build "$build" --url-file "$state/patch-url" >/dev/null &
standin_pid=$!
for _ in $(seq 1 500); do
  [ -s "$state/patch-url" ] && break
  kill -0 "$standin_pid" 2>/dev/null || { echo "the patch-service stand-in did not start" >&2; exit 1; }
  sleep 0.02
done
patch_url=$(cat "$state/patch-url")

echo "KV_PATCH_URL=$patch_url"
echo "KV_MANIFEST_URL=$manifest_url"

if [ $# -gt 0 ]; then
  KV_PATCH_URL=$patch_url KV_MANIFEST_URL=$manifest_url "$@"
  exit $?
fi
echo "Serving build $build; Ctrl-C stops the servers." >&2
while kill -0 "$nginx_pid" 2>/dev/null && kill -0 "$standin_pid" 2>/dev/null; do
  sleep 1
done
echo "a server ended" >&2
exit 1
