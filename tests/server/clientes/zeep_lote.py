#!/usr/bin/python3
"""Calls webchamada once per entry of a list, through one python3-zeep client built from the
server's own WSDL (one interpreter for a whole table of cases instead of one per call).

usage: zeep_lote.py WSDL_URL CHAMADAS_JSON
CHAMADAS_JSON is a file holding a JSON array of [funcao, parametro] pairs. The token is read from
the environment variable VORZO_TOKEN (empty when unset), so that it never shows on a command
line. Prints a JSON array with one text per call, in order: the answer text, or
"FAULT <code> <text>" for a SOAP fault.
"""
import json
import os
import sys

import zeep
import zeep.exceptions


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    wsdl, arquivo = sys.argv[1:]
    with open(arquivo, encoding="utf-8") as f:
        chamadas = json.load(f)
    token = os.environ.get("VORZO_TOKEN", "")
    transporte = zeep.Transport(timeout=60, operation_timeout=60)
    cliente = zeep.Client(wsdl, transport=transporte)
    respostas = []
    for funcao, parametro in chamadas:
        try:
            respostas.append(str(cliente.service.webchamada(funcao, parametro, token)))
        except zeep.exceptions.Fault as falha:
            respostas.append("FAULT %s %s" % (falha.code, falha.message))
    json.dump(respostas, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
