# Sourced by test.sh: a Firebird server on 127.0.0.1:3050 for the tests that need one, run from
# Debian's server package as user firebird, SYSDBA password "plumtrees", databases in a folder
# the server can write. Its lock folder is its own, apart from the embedded engine's.

KV_FB_LOCK_DIR=/tmp/korvane-fb-lock
export KV_FB_SERVER_DIR=/tmp/korvane-fb-data
KV_FB_PID=""

kv_fb_port_open() {
  (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null
}

fbserver_start() {
  install -d -o firebird -g firebird -m 0770 "$KV_FB_LOCK_DIR" "$KV_FB_SERVER_DIR"
  if kv_fb_port_open; then
    echo "Servidor Firebird já responde em 127.0.0.1:3050; usando-o."
    return 0
  fi
  # The SYSDBA password goes into the security database, embedded, before the server starts.
  echo "create or alter user SYSDBA password 'plumtrees'; commit;" |
    runuser -u firebird -- env FIREBIRD_LOCK="$KV_FB_LOCK_DIR" \
      isql-fb -q -user sysdba /var/lib/firebird/3.0/system/security3.fdb
  runuser -u firebird -- env FIREBIRD_LOCK="$KV_FB_LOCK_DIR" /usr/sbin/firebird \
    >/tmp/korvane-fb-server.log 2>&1 &
  KV_FB_PID=$!
  for _ in $(seq 1 100); do
    kv_fb_port_open && { echo "Servidor Firebird iniciado (pid $KV_FB_PID)."; return 0; }
    sleep 0.1
  done
  echo "O servidor Firebird não respondeu em 127.0.0.1:3050; veja /tmp/korvane-fb-server.log" >&2
  return 1
}

fbserver_stop() {
  if [ -n "$KV_FB_PID" ]; then
    kill "$KV_FB_PID" 2>/dev/null || true
    wait "$KV_FB_PID" 2>/dev/null || true
    KV_FB_PID=""
  fi
}
