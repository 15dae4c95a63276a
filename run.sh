#!/usr/bin/env bash
# Installs what is missing, builds Korvane Update, and opens it against a local Update Server.
#
# The Update Server keeps its configuration, its embedded database and the demo's target database
# in run/ (kept between runs). The first run prepares it with "init" and "demo"; every run starts
# the server, writes Client.Conf beside the client, opens the client and stops the server when the
# client closes. "./run.sh usuarios" opens KorvaneUsuarios (users, profiles and permissions)
# instead of the client, on the same server.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
top="$(pwd)"

scripts/setup.sh

server="$top/build/updateserver/korvane-update-server"
client="$top/build/src/app/KorvaneUpdate"
usuarios="$top/build/src/app/KorvaneUsuarios"
rundir="$top/run"
conf="$rundir/UpdateServer.conf"
# Port 211, the default, needs root; the local server listens here instead.
default_port=2110

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo
  echo "Não há tela gráfica (\$DISPLAY e \$WAYLAND_DISPLAY vazios): o Korvane Update precisa de uma."
  echo "Rode-o numa tela virtual (o xvfb foi instalado por scripts/setup.sh):"
  echo
  echo "    xvfb-run -a ./run.sh"
  exit 1
fi

port_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

mkdir -p "$rundir"
if [ ! -f "$conf" ]; then
  "$server" --config "$conf" init
  sed -i "s/^port=.*/port=$default_port/" "$conf"
fi
port="$(sed -n 's/^[[:space:]]*port[[:space:]]*=[[:space:]]*//Ip' "$conf" | head -n 1)"
port="${port:-211}"

if port_open "$port"; then
  echo "A porta $port já está em uso (outro Update Server em execução?)." >&2
  echo "Encerre-o, ou mude port= em $conf." >&2
  exit 1
fi

"$server" --config "$conf" serve >"$rundir/server.log" 2>&1 &
server_pid=$!
stop_server() {
  if kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    echo "Update Server encerrado."
  fi
}
trap stop_server EXIT

for _ in $(seq 1 300); do
  port_open "$port" && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "O Update Server não iniciou:" >&2
    cat "$rundir/server.log" >&2
    exit 1
  fi
  sleep 0.1
done
if ! port_open "$port"; then
  echo "O Update Server não atendeu na porta $port; veja $rundir/server.log" >&2
  exit 1
fi
echo "Update Server na porta $port (dados em $rundir)."

# The demo system, customer, target database and registration: made once, kept afterwards.
if [ ! -f "$rundir/demo.txt" ]; then
  "$server" --config "$conf" demo >"$rundir/demo.txt.part"
  mv "$rundir/demo.txt.part" "$rundir/demo.txt"
  cat "$rundir/demo.txt"
  rm -f "$(dirname "$client")/Client.Conf" # a new demo starts as a new installation
fi

# Client.Conf beside the client. The first time it names no customer (Clicod=0), as at a new
# customer's site: the user chooses one with CLICOD, and later runs keep that choice. Host and
# port always name this server.
client_conf="$(dirname "$client")/Client.Conf"
clicod=0
if [ -f "$client_conf" ]; then
  clicod="$(sed -n 's/^[Cc][Ll][Ii][Cc][Oo][Dd]=//p' "$client_conf" | head -n 1 | tr -d '\r')"
  case "$clicod" in
    '' | *[!0-9]*) clicod=0 ;;
  esac
fi
printf 'Clicod=%s\nHostName=localhost\nport=%s\n' "$clicod" "$port" >"$client_conf"

if [ "${1:-}" = "usuarios" ]; then
  echo "Abrindo o Korvane Usuários (usuários, perfis e permissões; entre como ADM)."
  "$usuarios" || true
else
  echo "Abrindo o Korvane Update (usuário ADM; no primeiro início a senha é 840917)."
  echo "Usuários, perfis e permissões: com o Korvane Update aberto, rode em outro terminal"
  echo "    $usuarios"
  echo "ou feche-o e rode ./run.sh usuarios."
  "$client" || true
fi
