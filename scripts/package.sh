#!/usr/bin/env bash
# Builds the two Debian packages of Korvane Update from one optimised build in build-pkg/:
#   korvane-update-server_<version>-1_<arch>.deb   the Update Server and its system service
#   korvane-update_<version>-1_<arch>.deb          the desktop client and korvane-update-run
# then checks them: their control data and contents, lintian (errors fail), the desktop entries,
# and the packaged programs themselves (the server, unpacked, initialises a storage, serves and
# stops on SIGTERM; every packaged program finds all its libraries).
# Usage: scripts/package.sh [--no-check]
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$top/build-pkg"
check=1
[ "${1:-}" = "--no-check" ] && check=0

"$top/scripts/install-packages.sh" \
  g++ cmake make pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev \
  qt6-httpserver-dev qt6-websockets-dev \
  libfbclient2 firebird-dev firebird3.0-server-core \
  dpkg-dev help2man lintian desktop-file-utils

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)

server_deb=$(ls "$build"/korvane-update-server_*.deb)
client_deb=$(ls "$build"/korvane-update_*.deb)
echo "Pacotes:"
echo "  $server_deb"
echo "  $client_deb"
[ "$check" = 1 ] || exit 0

fail() {
  echo "FALHA: $*" >&2
  exit 1
}

for deb in "$server_deb" "$client_deb"; do
  echo "== $(basename "$deb")"
  dpkg-deb --info "$deb"
  dpkg-deb --contents "$deb"
done

contents() { dpkg-deb --contents "$1" | awk '{print $6 ($7 ? " " $7 " " $8 : "")}'; }
expect() {
  local deb=$1 path=$2
  contents "$deb" | grep -qx -- "$path" || fail "$(basename "$deb") não contém $path"
}
expect "$server_deb" "./usr/bin/korvane-update-server"
expect "$server_deb" "./lib/systemd/system/korvane-update-server.service"
expect "$server_deb" "./usr/share/man/man1/korvane-update-server.1.gz"
expect "$server_deb" "./usr/share/doc/korvane-update-server/copyright"
expect "$client_deb" "./usr/lib/korvane-update/KorvaneUpdate"
expect "$client_deb" "./usr/bin/korvane-update -> ../lib/korvane-update/KorvaneUpdate"
expect "$client_deb" "./usr/lib/korvane-update/korvane-update-run"
expect "$client_deb" "./usr/bin/korvane-update-run -> ../lib/korvane-update/korvane-update-run"
expect "$client_deb" "./usr/share/applications/korvane-update.desktop"
expect "$client_deb" "./usr/share/doc/korvane-update/copyright"
dpkg-deb --field "$server_deb" Depends | grep -q firebird3.0-server-core ||
  fail "korvane-update-server não depende do motor do Firebird"
dpkg-deb --field "$client_deb" Depends | grep -q libqt6widgets6 ||
  fail "korvane-update não depende do Qt"

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$server_deb" "$client_deb"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$server_deb" "$work/root"
dpkg-deb -x "$client_deb" "$work/root"
desktop-file-validate "$work"/root/usr/share/applications/*.desktop

echo "== bibliotecas dos programas"
for program in "$work"/root/usr/bin/korvane-update-server "$work"/root/usr/lib/korvane-update/*; do
  if ldd "$program" | grep -q 'not found'; then
    ldd "$program" >&2
    fail "$program não encontra todas as suas bibliotecas"
  fi
done

echo "== o servidor empacotado"
server="$work/root/usr/bin/korvane-update-server"
"$server" --help >/dev/null
# The command-line update program starts with no display at all.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
  "$work/root/usr/lib/korvane-update/korvane-update-run" --ajuda >/dev/null ||
  fail "korvane-update-run --ajuda falhou"
conf="$work/srv/UpdateServer.conf"
"$server" --config "$conf" init
port=""
for candidate in $(shuf -i 20000-60000 -n 50); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
    port=$candidate
    break
  fi
done
[ -n "$port" ] || fail "nenhuma porta livre encontrada"
"$server" --config "$conf" --port "$port" serve >"$work/serve.log" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/serve.log" >&2; fail "o servidor não iniciou"; }
  sleep 0.1
done
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || fail "o servidor não atendeu na porta $port"
"$server" --config "$conf" --port "$port" system list >/dev/null ||
  fail "o servidor não respondeu a um comando de administração"
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
[ "$rc" = 0 ] || { cat "$work/serve.log" >&2; fail "o servidor terminou com o código $rc"; }
echo "Pacotes verificados."
