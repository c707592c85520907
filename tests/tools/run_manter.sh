#!/usr/bin/env bash
# tools/run's keeping of the program, with a stand-in executable: the service mode starts again
# after an exit code 0 and stops at any other; a mode that runs once is never started again,
# whatever its code; a stop signal ends the loop.
set -euo pipefail
lib=${1:?usage: run_manter.sh path/to/tools/lib-run.sh}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export RUN_PAUSA=0 MIRTELO_ROOT=$tmp/raiz

# Run N exits with the Nth code of FALSO_CODIGOS (0 past the list); the sixth run stops a loop
# that would otherwise never end. With FALSO_ESPERAR it waits for SIGINT and then exits 0.
cat >"$tmp/falso" <<'FALSO'
#!/usr/bin/env bash
echo "$*" >>"$FALSO_CONTAGEM"
n=$(wc -l <"$FALSO_CONTAGEM")
[ "$n" -ge 6 ] && exit 99
if [ -n "${FALSO_ESPERAR:-}" ]; then
  # A background job starts with SIGINT ignored, which a shell cannot trap again; the service
  # takes it with sigaction, as this does.
  # It says when its handler is in place: a stop sent earlier would find Python's default one.
  exec /usr/bin/python3 -c 'import os, signal, sys, time
signal.signal(signal.SIGINT, lambda *a: sys.exit(0))
open(os.environ["FALSO_PRONTO"], "w").close()
while True: time.sleep(0.05)'
fi
read -r -a codigos <<<"${FALSO_CODIGOS:-}"
exit "${codigos[$((n - 1))]:-0}"
FALSO
chmod +x "$tmp/falso"

falhou=0
# argumentos | códigos das execuções | execuções esperadas | código esperado
while IFS='|' read -r argumentos codigos execucoes esperado; do
  [ -z "$argumentos$codigos" ] && continue
  export FALSO_CONTAGEM="$tmp/contagem" FALSO_CODIGOS="$codigos"
  rm -f "$FALSO_CONTAGEM"
  read -r -a lista <<<"$argumentos"
  codigo=0
  ( source "$lib"; run_manter "$tmp/falso" "${lista[@]}" ) 2>"$tmp/saida" || codigo=$?
  feitas=$(wc -l <"$FALSO_CONTAGEM")
  if [ "$feitas" -ne "$execucoes" ] || [ "$codigo" -ne "$esperado" ]; then
    echo "run_manter: '$argumentos' (codes '$codigos'): $feitas run(s), exit $codigo;" \
      "expected $execucoes run(s), exit $esperado" >&2
    cat "$tmp/saida" >&2
    falhou=1
  fi
done <<'CASOS'
--version|0|1|0
--version --porta=7081|3|1|3
DEBUG MOCADO|0 0 0|1|0
--porta=7081 MOCADO DEBUG|0 0|1|0
DEBUG|0|1|0
CONFIG|2|1|2
/install|0 0|1|0
/UnInstall|1|1|1
--porta=7081|0 0 3|3|3
--porta=7081 DEBUG|0 4|2|4
MOCADO|0 5|2|5
|0 0 0 0 7|5|7
CASOS

# A stop while the service runs: it ends with code 0, and is not started again.
export FALSO_CONTAGEM="$tmp/contagem" FALSO_CODIGOS="" FALSO_ESPERAR=1 FALSO_PRONTO="$tmp/pronto"
rm -f "$FALSO_CONTAGEM" "$FALSO_PRONTO"
( source "$lib"; run_manter "$tmp/falso" --porta=7081 ) 2>"$tmp/saida" &
mantenedor=$!
# However loaded the machine, the stop goes only to a service ready to take it.
for _ in $(seq 600); do [ -e "$FALSO_PRONTO" ] && break; sleep 0.05; done
kill -TERM "$mantenedor"
# A loop that started it again would wait here for ever: ten seconds decide.
for _ in $(seq 200); do kill -0 "$mantenedor" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$mantenedor" 2>/dev/null; then
  echo "run_manter: still running 10 s after the stop signal ($(wc -l <"$FALSO_CONTAGEM") run(s))" >&2
  pkill -INT -P "$mantenedor" 2>/dev/null || true
  kill -KILL "$mantenedor" 2>/dev/null || true
  exit 1
fi
codigo=0
wait "$mantenedor" || codigo=$?
feitas=$(wc -l <"$FALSO_CONTAGEM")
if [ "$feitas" -ne 1 ] || [ "$codigo" -ne 0 ]; then
  echo "run_manter: a stop signal gave $feitas run(s), exit $codigo; expected 1 run, exit 0" >&2
  cat "$tmp/saida" >&2
  falhou=1
fi
exit "$falhou"
