// The item tax calculation of a 30-item sale as a sale's document build runs it (every read it
// makes, once per sale, the computation and the write-back of each item's tax columns, stored
// together), against two baselines over libpq:
// - the goal's: the fewest statements that read the same rows and write the same columns (one
//   read per table with an IN list, one UPDATE per item with all its columns, in one transaction);
// - beside it: the very statement texts the data layer sent for the sale, as PostgreSQL's
//   statement log recorded them.
// Every round opens fresh connections for all three sides (one long-lived backend per side moved
// the times by itself). The baselines' statements are built before their clocks start, so they
// measure the database work alone; the calculation pays for building and converting its SQL,
// mapping the rows it reads, computing and logging. The sides take turns; each median round counts.
// Needs the throwaway PostgreSQL of tools/bench (VORZO_TEST_PG* variables and its log).
#include <libpq-fe.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BancoBench.hpp"
#include "framework/Banco.hpp"
#include "records/Empresa.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "records/RegistroEntidades.hpp"
#include "platform/Caminhos.hpp"
#include "records/Produto.hpp"
#include "sales/RegistroEntidades.hpp"
#include "sales/Tributos.hpp"
#include "sales/VendaItem.hpp"

namespace {
namespace fs = std::filesystem;
using namespace vorzo;

constexpr int kItens = 30;
constexpr int kRodadas = 15;
constexpr int kAquecimento = 2;

std::string Env(const char* nome, const char* padrao) {
  const char* v = std::getenv(nome);
  return v && *v ? v : padrao;
}

std::string Ref(int i) {
  char b[8];
  std::snprintf(b, sizeof b, "%05d", i);
  return b;
}

void Preparar(TConexao& c) {
  CriarTabelas(c, {&DescricaoDe<TVendaItem>(), &DescricaoDe<TProduto>(), &DescricaoDe<TEmpresa>(),
                   &DescricaoDe<TCfop>(), &DescricaoDe<TTributoCfop>(), &DescricaoDe<TProdutoAliqEfetiva>(),
                   &DescricaoDe<TTributIcmsAliqEfetiva>(), &DescricaoDe<TCbsIbsClassificacaoTributaria>()});
  TEmpresa empresa;
  empresa.unn_ds_uf = "SP";
  empresa.pfi_cd_crt = 3;
  TEmpresaDao empresas(c);
  empresas.incluir(empresa);
  c.Executar("INSERT INTO cfop (cfo_cd_cfop, cfo_ds_cfop) VALUES (1, '5102'), (2, '5656')");
  c.Executar("INSERT INTO tributo_cfop (tcf_cd_tributo_cfop, tcf_cd_cfop, pti_ds_cst_saida, pti_vl_pr_icms_saida, "
             "ptp_ds_cst_pis_saida, ptp_ds_cst_cofins_saida) VALUES (1, 2, '060', 0, '04', '04')");
  c.Executar("INSERT INTO cbs_ibs_classificacao_tributaria (cct_cd_cbs_ibs_classi_tributaria, cct_cd_cbs_ibs, "
             "cct_vl_aliquota_cbs, cct_vl_aliquota_ibs, cct_vl_aliquota_efetiva_cbs, cct_vl_aliquota_efetiva_ibs, "
             "cic_ds_cst, clt_ds_cod_class_tributaria) VALUES (4, 2, 0.9, 0.1, 0.9, 0.1, '000', '000001')");
  TProdutoDao produtos(c);
  TVendaItemDao itens(c);
  for (int i = 1; i <= kItens; ++i) {
    const bool combustivel = i <= 10;
    TProduto p;
    p.pro_cd_produto = i;
    p.pro_ds_referencia(Ref(i));
    p.pro_fl_tipo(combustivel ? "COMBUSTIVEL" : "PRODUTO");
    p.pti_ds_cst_saida = i % 3 == 0 ? "020" : "000";
    p.pti_vl_pr_icms_saida = 18;
    p.pti_vl_pr_red_bc_icms = i % 3 == 0 ? 33.33 : 0;
    p.pti_vl_pr_fcp = 2;
    p.ptp_ds_cst_pis_saida = "01";
    p.ptp_vl_pr_pis_saida = 1.65;
    p.ptp_ds_cst_cofins_saida = "01";
    p.ptp_vl_pr_cofins_saida = 7.6;
    p.ctp_cd_cbs_ibs_classi_trib = 4;
    p.pun_vl_ad_rem_cbs = combustivel ? 0.0133 : 0;
    produtos.incluir(p);
    if (combustivel && i % 2 == 0) {
      c.Executar("INSERT INTO produto_aliq_efetiva (pae_cd_produto_aliq_efetiva, pae_cd_produto, pae_ds_uf, "
                 "pae_vl_pr_aliquota_efetiva, pae_vl_pr_reducao_efetiva) VALUES (" +
                 std::to_string(i) + ", " + std::to_string(i) + ", 'SP', 18, 20)");
    }
    TVendaItem item;
    item.ven_ds_referencia = "B1";
    item.vei_cd_sequencia = i;
    item.pro_ds_referencia = Ref(i);
    item.vei_vl_quantidade = combustivel ? 31.457 : 2;
    item.vei_vl_preco_unitario = combustivel ? 5.899 : 7.5;
    item.vei_vl_item = combustivel ? 185.57 : 15;
    item.vei_vl_subtotal_fiscal = item.vei_vl_item;
    item.vei_ds_cfop = combustivel ? "5656" : "5102";
    itens.incluir(item);
  }
  c.Executar("ANALYZE");
}

// The statements one backend logged (log_statement = 'all') in the cluster's log from `desde` on;
// the stderr log's prefix is '%m [%p] ', later lines of a message start with a tab.
std::vector<std::string> ComandosDoLog(const fs::path& arquivo, std::uintmax_t desde, const std::string& pid) {
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the PostgreSQL log " + arquivo.string());
  in.seekg(static_cast<std::streamoff>(desde));
  static const std::regex inicio(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(?:\.\d+)? \S+ \[(\d+)\] ([A-Z]+):  ([\s\S]*)$)");
  struct Registro {
    std::string pid, nivel, texto;
  };
  std::vector<Registro> registros;
  std::string linha;
  while (std::getline(in, linha)) {
    std::smatch m;
    if (std::regex_match(linha, m, inicio))
      registros.push_back({m[1], m[2], m[3]});
    else if (!registros.empty())
      registros.back().texto += "\n" + (linha.starts_with("\t") ? linha.substr(1) : linha);
  }
  std::vector<std::string> comandos;
  for (const Registro& r : registros) {
    if (r.pid != pid) continue;
    if (r.nivel == "ERROR") throw std::runtime_error("the recorded calculation failed: " + r.texto);
    if (r.nivel != "LOG") continue;
    if (r.texto.starts_with("execute ")) throw std::runtime_error("a bound statement cannot be replayed: " + r.texto);
    if (r.texto.starts_with("statement: ")) comandos.push_back(r.texto.substr(11));
  }
  return comandos;
}

std::string Lista(const std::set<std::string>& valores) {
  std::string s;
  for (const std::string& v : valores) s += (s.empty() ? "" : ", ") + v;
  return s;
}

// "update itemped set  a = 1, b = 2 where vei_cd_itemped =  7" -> {"7", "a = 1, b = 2"}.
std::pair<std::string, std::string> PartesDoUpdate(const std::string& sql) {
  static const std::regex forma(R"(^update itemped set\s+([\s\S]*) where vei_cd_itemped =\s+(\d+)$)");
  std::smatch m;
  if (!std::regex_match(sql, m, forma)) throw std::runtime_error("write-back not understood: " + sql);
  return {m[2], m[1]};
}

double Mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The sale's items calculated as the document build does: the products read together, the
// other rows once for the sale, the write-back stored together at the end.
void CalcularVenda(const std::vector<TVendaItem>& carregados, const std::vector<TProduto>& produtos,
                   TConexao& conexao) {
  TLoteAtualizacoes lote;
  TLeiturasImpostoVenda leituras;
  std::vector<std::string> codigos;
  for (const TVendaItem& item : carregados) codigos.push_back(item.pro_ds_referencia);
  leituras.LerProdutos(conexao, codigos);
  for (std::size_t k = 0; k < carregados.size(); ++k) {
    TVendaItem item = carregados[k];
    item.CalcularImposto("", "SP", false, produtos[k], conexao, true, lote, leituras);
  }
  lote.Gravar(conexao);
}

}  // namespace

int main() {
  if (!std::getenv("VORZO_BENCH_PGLOG")) {
    std::fprintf(stderr, "item_imposto: no database; run it through tools/bench item_imposto\n");
    return 1;
  }
  const fs::path logPg = std::getenv("VORZO_BENCH_PGLOG");
  const fs::path pasta = vorzo::bench::PastaDoBench("item_imposto");
  if (pasta.empty()) return 1;
  // As the server runs once its start-up has switched the queued log writer on.
  DefinirLogRapido(true);
  IniciarLogger();
  RegistrarEntidadesFramework();
  RegistrarEntidadesVendas();

  TParametrosConexao parametros;
  parametros.servidor = Env("VORZO_TEST_PGHOST", "127.0.0.1");
  parametros.porta = Env("VORZO_TEST_PGPORT", "5432");
  parametros.usuario = Env("VORZO_TEST_PGUSER", "postgres");
  parametros.base = Env("VORZO_TEST_PGDATABASE", "vorzo_test");
  const std::string esquema = "bench_item_imposto_" + std::to_string(::getpid());
  std::vector<double> nosso, cru, minimo;
  std::size_t nCru = 0, nMinimo = 0;
  bool erro = false;
  try {
    auto admin = TConexao::Conectar(parametros);
    admin->Executar("CREATE SCHEMA " + esquema);
    parametros.esquema = esquema;
    {
      auto preparo = TConexao::Conectar(parametros);
      Preparar(*preparo);
    }

    std::vector<TVendaItem> carregados;
    std::vector<TProduto> produtosDosItens;
    std::vector<std::string> comandosCamada, comandosMinimos;
    {
      auto conexao = TConexao::Conectar(parametros);
      TVendaItemDao dao(*conexao);
      carregados = dao.getItens("B1");
      TProdutoDao produtos(*conexao);
      for (const TVendaItem& i : carregados) produtosDosItens.push_back(produtos.ReadReferencia(i.pro_ds_referencia));

      // The fewest statements: what the calculation reads, gathered per table, and its write-back
      // merged into one UPDATE per item.
      std::set<std::string> cfops, cdCfops, produtosAliq, perfisAliq, referencias, classificacoes;
      std::vector<std::string> updates;
      for (std::size_t k = 0; k < carregados.size(); ++k) {
        TVendaItem item = carregados[k];
        const TProduto& produto = produtosDosItens[k];
        const TDadosImpostoItem dados = item.LerDadosImposto(produto, *conexao);
        cfops.insert(conexao->Literal(item.vei_ds_cfop));
        if (dados.cdCfop > 0) cdCfops.insert(std::to_string(dados.cdCfop));
        if (dados.leuAliquotaEfetiva) {
          produtosAliq.insert(std::to_string(produto.pro_cd_produto));
          if (dados.aliqEfetivaProduto.pae_cd_produto_aliq_efetiva <= 0)
            perfisAliq.insert(std::to_string(dados.tributoCfop.pti_cd_produto_tribut_icms));
        }
        referencias.insert(conexao->Literal(item.pro_ds_referencia));
        classificacoes.insert("'" + std::to_string(produto.ctp_cd_cbs_ibs_classi_trib) + "'");
        const TValoresCarregados antes = item.CalcularImpostoComDados("SP", false, produto, dados);
        std::string chave, pares;
        for (const TAtualizacaoItem& a : item.AtualizacoesImposto(antes, true, *conexao)) {
          auto [k2, p] = PartesDoUpdate(a.sql);
          chave = k2;
          pares += (pares.empty() ? "" : ", ") + p;
        }
        if (!pares.empty()) updates.push_back("UPDATE itemped SET " + pares + " WHERE vei_cd_itemped = " + chave);
      }
      comandosMinimos.push_back("SELECT * FROM empresa");
      comandosMinimos.push_back("SELECT * FROM cfop WHERE cfo_ds_cfop IN (" + Lista(cfops) + ")");
      if (!cdCfops.empty())
        comandosMinimos.push_back("SELECT * FROM tributo_cfop WHERE tcf_cd_cfop IN (" + Lista(cdCfops) + ")");
      if (!produtosAliq.empty())
        comandosMinimos.push_back("SELECT * FROM produto_aliq_efetiva WHERE pae_cd_produto IN (" + Lista(produtosAliq) +
                                  ") AND pae_ds_uf = 'SP'");
      if (!perfisAliq.empty())
        comandosMinimos.push_back("SELECT * FROM tribut_icms_aliq_efetiva WHERE tia_cd_produto_tribut_icms IN (" +
                                  Lista(perfisAliq) + ") AND tia_ds_uf = 'SP'");
      comandosMinimos.push_back("SELECT * FROM produtos WHERE codpro IN (" + Lista(referencias) + ")");
      comandosMinimos.push_back(
          "SELECT * FROM cbs_ibs_classificacao_tributaria WHERE cct_cd_cbs_ibs_classi_tributaria IN (" +
          Lista(classificacoes) + ")");
      comandosMinimos.push_back("BEGIN");
      comandosMinimos.insert(comandosMinimos.end(), updates.begin(), updates.end());
      comandosMinimos.push_back("COMMIT");

      // The data layer's own texts: one calculation of the sale with this backend's statements
      // logged. It must really write: from cleared tax columns every item gets its CBS back.
      conexao->Executar("UPDATE itemped SET vei_vl_cbs = 0");
      const std::string pid(conexao->Executar("SELECT pg_backend_pid()").Texto(0, 0));
      conexao->Executar("SET log_statement = 'all'");
      const std::uintmax_t desde = fs::file_size(logPg);
      CalcularVenda(carregados, produtosDosItens, *conexao);
      conexao->Executar("RESET log_statement");
      if (std::string(conexao->Executar("SELECT count(*) FROM itemped WHERE vei_vl_cbs > 0").Texto(0, 0)) !=
          std::to_string(kItens))
        throw std::runtime_error("the calculation did not write the tax columns");
      // The server writes its log on its own time.
      for (int espera = 0; espera < 50; ++espera) {
        comandosCamada = ComandosDoLog(logPg, desde, pid);
        if (!comandosCamada.empty() && comandosCamada.back().starts_with("RESET log_statement")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (comandosCamada.empty() || !comandosCamada.back().starts_with("RESET log_statement"))
        throw std::runtime_error("the PostgreSQL log does not show the calculation's statements");
      comandosCamada.pop_back();
    }
    nCru = comandosCamada.size();
    nMinimo = comandosMinimos.size();

    using Relogio = std::chrono::steady_clock;
    const auto enviar = [&](PGconn* c, const std::vector<std::string>& comandos) {
      const auto t = Relogio::now();
      for (const std::string& sql : comandos) {
        PGresult* r = PQexec(c, sql.c_str());
        const ExecStatusType st = PQresultStatus(r);
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
          std::fprintf(stderr, "item_imposto: %s\n", PQerrorMessage(c));
          erro = true;
        }
        PQclear(r);
      }
      return std::chrono::duration<double, std::milli>(Relogio::now() - t).count();
    };
    for (int rodada = 0; rodada < kAquecimento + kRodadas; ++rodada) {
      auto conexao = TConexao::Conectar(parametros);
      PGconn* c1 = vorzo::bench::ConectarCru(parametros, esquema);
      PGconn* c2 = vorzo::bench::ConectarCru(parametros, esquema);
      const auto medirNosso = [&] {
        const auto t = Relogio::now();
        CalcularVenda(carregados, produtosDosItens, *conexao);
        return std::chrono::duration<double, std::milli>(Relogio::now() - t).count();
      };
      // The sides take turns in going first.
      double t[3] = {0, 0, 0};
      for (int lado = 0; lado < 3; ++lado) {
        switch ((lado + rodada) % 3) {
          case 0: t[0] = medirNosso(); break;
          case 1: t[1] = enviar(c1, comandosCamada); break;
          default: t[2] = enviar(c2, comandosMinimos); break;
        }
      }
      PQfinish(c1);
      PQfinish(c2);
      if (rodada >= kAquecimento) {
        nosso.push_back(t[0]);
        cru.push_back(t[1]);
        minimo.push_back(t[2]);
      }
    }
    admin->Executar("DROP SCHEMA " + esquema + " CASCADE");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "item_imposto: %s\n", e.what());
    return 1;
  }
  EncerrarLog();
  std::error_code ec;
  fs::remove_all(pasta, ec);
  const double n = Mediana(nosso), r = Mediana(cru), m = Mediana(minimo);
  std::printf("item_imposto: statements per sale of %d items: data layer %zu, fewest %zu\n", kItens, nCru, nMinimo);
  std::printf("item_imposto: median ms per sale: calculation %.2f, its texts over libpq %.2f, fewest statements %.2f\n",
              n, r, m);
  std::printf("item_imposto: ratio %.2f vs data_layer_texts (no goal)\n", r > 0 ? n / r : 0.0);
  std::printf("item_imposto: ratio %.2f vs fewest_statements (goal 2)\n", m > 0 ? n / m : 0.0);
  return erro ? 1 : 0;
}
