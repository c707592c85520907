#pragma once
// The indexes the server's statements need on the station tables that grow. The tables belong to
// the POS program, so the server creates none of them; at its start it looks for each (by table
// and leading columns, whatever the index is called) and logs one warning line per missing one.
#include <string>
#include <vector>

#include "framework/Banco.hpp"

namespace vorzo {

struct IndiceEstacao {
  std::string tabela;
  std::vector<std::string> colunas;  // leading columns, in order
};

const std::vector<IndiceEstacao>& IndicesEstacao();

// The column list of an index definition as pg_indexes gives it ("CREATE INDEX ... USING btree
// (a, b) WHERE ..."), lower case, quotes removed; empty when it is not one.
std::vector<std::string> ColunasDaDefinicao(const std::string& definicao);

// The indexes missing on the tables the connection's unqualified names reach (a table that does
// not exist is skipped), each with its warning line in the log.
std::vector<IndiceEstacao> VerificarIndicesEstacao(TConexao& conexao);

}  // namespace vorzo
