#!/usr/bin/python3
"""Calls webchamada through python3-zeep, a SOAP stack generated from the server's own WSDL.

usage: zeep_webchamada.py WSDL_URL FUNCAO PARAMETRO
The token is read from the environment variable VORZO_TOKEN (empty when unset), so that it never
shows on a command line. Prints the answer text on standard output; a SOAP fault prints
"FAULT <code> <text>" and exits 3.
"""
import os
import sys

import zeep
import zeep.exceptions


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    wsdl, funcao, parametro = sys.argv[1:]
    token = os.environ.get("VORZO_TOKEN", "")
    transporte = zeep.Transport(timeout=60, operation_timeout=60)
    cliente = zeep.Client(wsdl, transport=transporte)
    try:
        resposta = cliente.service.webchamada(funcao, parametro, token)
    except zeep.exceptions.Fault as falha:
        print("FAULT %s %s" % (falha.code, falha.message))
        return 3
    sys.stdout.write(str(resposta))
    return 0


if __name__ == "__main__":
    sys.exit(main())
