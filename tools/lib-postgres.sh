# Helpers to run a private PostgreSQL 15 cluster (sourced by tools/test, tools/run, tools/bench).
# initdb and postgres refuse to run as root, so as root the cluster belongs to the postgres user.

pg_bindir() {
  local d
  for d in /usr/lib/postgresql/15/bin /usr/lib/postgresql/*/bin; do
    [ -x "$d/initdb" ] && { echo "$d"; return 0; }
  done
  echo "tools: no PostgreSQL server found (install postgresql-15)" >&2
  return 1
}

pg_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

pg_free_port() {
  local p
  for p in $(seq "${1:-55432}" $(( ${1:-55432} + 200 ))); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return 0; fi
  done
  return 1
}

# pg_init_cluster DIR PORT: creates (when missing) and starts a cluster in DIR listening on
# 127.0.0.1:PORT with its socket inside DIR.
pg_init_cluster() {
  local dir=$1 port=$2 bin
  # Tests run without fsync; PG_DURABLE=1 (benchmarks) runs durable, as a station does.
  local durabilidade="-c fsync=off"
  [ "${PG_DURABLE:-0}" = 1 ] && durabilidade="-c fsync=on -c synchronous_commit=on"
  bin=$(pg_bindir)
  mkdir -p "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$dir"
  if [ ! -f "$dir/data/PG_VERSION" ]; then
    pg_as_owner "$bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
      || { cat "$dir/initdb.log" >&2; return 1; }
  fi
  pg_as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-p $port -k $dir -c listen_addresses=127.0.0.1 $durabilidade -c max_connections=300" start >/dev/null \
    || { cat "$dir/server.log" >&2; return 1; }
}

pg_stop_cluster() {
  local dir=$1 bin
  bin=$(pg_bindir) || return 0
  [ -f "$dir/data/postmaster.pid" ] && pg_as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
}

pg_start_throwaway() {
  PG_DIR=$(mktemp -d /tmp/vorzo-pg.XXXXXX)
  chmod 755 "$PG_DIR"
  PG_HOST=127.0.0.1
  PG_USER=postgres
  PG_DATABASE=vorzo_test
  # Another run on this machine may take the same free port between the check and the start:
  # try a few ports from a random place in the range.
  local tentativa
  for tentativa in 1 2 3 4 5; do
    PG_PORT=$(pg_free_port $(( 55432 + RANDOM % 2000 )))
    if pg_init_cluster "$PG_DIR" "$PG_PORT" 2>"$PG_DIR/start-error.log"; then
      "$(pg_bindir)/createdb" -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" "$PG_DATABASE"
      return 0
    fi
  done
  cat "$PG_DIR/start-error.log" >&2
  return 1
}

pg_stop_throwaway() {
  [ -n "${PG_DIR:-}" ] || return 0
  pg_stop_cluster "$PG_DIR"
  rm -rf "$PG_DIR"
}
