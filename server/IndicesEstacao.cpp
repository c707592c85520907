#include "server/IndicesEstacao.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include "framework/Log.hpp"

namespace vorzo {

const std::vector<IndiceEstacao>& IndicesEstacao() {
  static const std::vector<IndiceEstacao> indices = {
      // The open fuelings of a pump, newest first (fueling queries; a partial index on the open
      // ones serves as well as a full one).
      {"abastecimentos", {"bomba", "controle"}},
      // The fueling rules: the sale item, gauging and split rows of a fueling.
      {"itemped", {"idabast"}},
      {"afericao", {"afe_cd_abastecimento"}},
      {"abastecimentos", {"controle_origem"}},
      // The reading cycle's duplicate test: a raw controller record among every stored fueling
      // (an expression index, as pg_indexes writes it).
      {"abastecimentos", {"btrim((string_full)::text)"}},
      // The next NFC-e number of a series, taken under the series' lock.
      {"nfce", {"nfc_cd_serie", "nfc_cd_nota"}},
      // A product by its code (every sale item, the fueling's registered price).
      {"produtos", {"codpro"}},
      // The staged sale of a sale (the product keys of its items, for its documents).
      {"venda_mobile", {"vmo_cd_venda_referencia"}},
  };
  return indices;
}

std::vector<std::string> ColunasDaDefinicao(const std::string& definicao) {
  const std::size_t usando = definicao.find(" USING ");
  if (usando == std::string::npos) return {};
  const std::size_t abre = definicao.find('(', usando);
  if (abre == std::string::npos) return {};
  std::vector<std::string> colunas;
  std::string atual;
  int nivel = 0;
  bool aspas = false;
  for (std::size_t i = abre + 1; i < definicao.size(); ++i) {
    const char c = definicao[i];
    if (c == '"') {
      aspas = !aspas;
      continue;
    }
    if (!aspas && c == '(') ++nivel;
    if (!aspas && c == ')' && nivel-- == 0) {
      colunas.push_back(atual);
      break;
    }
    if (!aspas && c == ',' && nivel == 0) {
      colunas.push_back(atual);
      atual.clear();
      continue;
    }
    atual.push_back(aspas ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  // "a DESC", "a text_pattern_ops": the column is the first word; an expression stays whole and
  // so matches no column.
  for (auto& coluna : colunas) {
    const std::size_t inicio = coluna.find_first_not_of(' ');
    coluna = inicio == std::string::npos ? std::string() : coluna.substr(inicio);
    if (coluna.find('(') == std::string::npos) coluna = coluna.substr(0, coluna.find(' '));
  }
  return colunas;
}

std::vector<IndiceEstacao> VerificarIndicesEstacao(TConexao& conexao) {
  std::vector<IndiceEstacao> faltando;
  try {
    std::string tabelas;
    for (const auto& indice : IndicesEstacao())
      if (tabelas.find(conexao.Literal(indice.tabela)) == std::string::npos)
        tabelas += (tabelas.empty() ? "" : ", ") + conexao.Literal(indice.tabela);
    // Only the table the unqualified name reaches; one of the same name elsewhere says nothing.
    const TResultado r = conexao.Executar(
        "SELECT t.nome, i.indexdef FROM unnest(ARRAY[" + tabelas +
        "]::text[]) AS t(nome) LEFT JOIN pg_indexes i ON i.tablename = t.nome AND "
        "to_regclass(quote_ident(i.schemaname) || '.' || quote_ident(i.tablename)) = to_regclass(quote_ident(t.nome)) "
        "WHERE to_regclass(quote_ident(t.nome)) IS NOT NULL");
    std::map<std::string, std::vector<std::vector<std::string>>> porTabela;
    for (int l = 0; l < r.Linhas(); ++l) {
      auto& lista = porTabela[std::string(r.Texto(l, 0))];
      if (!r.Nulo(l, 1)) lista.push_back(ColunasDaDefinicao(std::string(r.Texto(l, 1))));
    }
    for (const auto& indice : IndicesEstacao()) {
      const auto tabela = porTabela.find(indice.tabela);
      if (tabela == porTabela.end()) continue;
      const bool existe = std::any_of(tabela->second.begin(), tabela->second.end(), [&](const auto& colunas) {
        return colunas.size() >= indice.colunas.size() &&
               std::equal(indice.colunas.begin(), indice.colunas.end(), colunas.begin());
      });
      if (existe) continue;
      faltando.push_back(indice);
      std::string nomes;
      for (const auto& c : indice.colunas) nomes += (nomes.empty() ? "" : ", ") + c;
      GravarLogAviso("Aviso: falta o indice em " + indice.tabela + " (" + nomes +
                "); as consultas que dependem dele ficam lentas com o tempo");
    }
  } catch (const std::exception& e) {
    GravarLogAviso(std::string("Aviso: nao foi possivel verificar os indices das tabelas: ") + e.what());
  }
  return faltando;
}

}  // namespace vorzo
