# How tools/run keeps the program running (sourced by tools/run, and by its test with a stand-in
# executable).
#
#   run_modo_unico ARGUMENTS...   true when the arguments choose a mode that runs once and ends
#   run_manter EXECUTAVEL ARGUMENTS...
#
# run_manter runs the executable in the foreground with the arguments. In the service mode, an end
# with exit code 0 is the restart policy's (after 100 calls, an update, a fatal fault) and it
# starts again after RUN_PAUSA seconds (default 0.5), as systemd would; any other code ends it. A
# mode that runs once (--version, the replay, CONFIG, /INSTALL, /UNINSTALL) is never started
# again. It returns the last exit code. SIGINT or SIGTERM reach the program, which ends after its
# calls in flight, and nothing is started again.

run_etapa() { echo "tools/run: $*" >&2; }

# The program's own reading of its command line (ModoDosArgumentos), for the modes that end.
run_modo_unico() {
  local a primeiro=${1:-} debug="" mocado=""
  [ "$primeiro" = "DEBUG" ] && return 0
  [ "$primeiro" = "CONFIG" ] && return 0
  for a in "$@"; do
    case "$a" in
      --version) return 0 ;;
      DEBUG) debug=1 ;;
      MOCADO) mocado=1 ;;
    esac
    case "${a,,}" in
      /install | /uninstall) return 0 ;;
    esac
  done
  [ -n "$debug" ] && [ -n "$mocado" ] && return 0
  return 1
}

run_manter() {
  local exe=$1
  shift
  local unico="" codigo=0
  run_modo_unico "$@" && unico=1
  RUN_PARAR=""
  RUN_PROCESSO=""
  trap 'RUN_PARAR=1; [ -n "$RUN_PROCESSO" ] && kill -INT "$RUN_PROCESSO" 2>/dev/null || true' INT TERM
  while :; do
    "$exe" "$@" &
    RUN_PROCESSO=$!
    # A signal interrupts the wait; the program still finishes its calls before it ends.
    while :; do
      wait "$RUN_PROCESSO" && codigo=0 || codigo=$?
      kill -0 "$RUN_PROCESSO" 2>/dev/null || break
    done
    RUN_PROCESSO=""
    [ -n "$RUN_PARAR" ] && break
    [ -n "$unico" ] && break
    if [ "$codigo" -ne 0 ]; then
      local log="${MIRTELO_ROOT:-/opt/mirtelo}/LOG/ZelvanoVorzo/ZelvanoVorzo.log"
      run_etapa "the service ended with exit code $codigo; the last lines of its log ($log):"
      [ -f "$log" ] && tail -n 15 "$log" | sed 's/^/    /' >&2
      break
    fi
    run_etapa "the service ended to restart (exit code 0); starting it again in ${RUN_PAUSA:-0.5} s"
    sleep "${RUN_PAUSA:-0.5}"
  done
  trap - INT TERM
  return "$codigo"
}
