// The item tax calculation of a 30-item sale (every read it makes, the computation and the
// write-back of each item's tax columns) against the same statements sent over libpq directly.
// The raw side's statements are built before its clock starts, so it measures the database work
// alone; the calculation pays for building and converting its SQL, mapping the rows it reads,
// computing and logging. The two sides take turns; each side's median round counts.
// Needs the throwaway PostgreSQL of tools/bench (VORZO_TEST_PG* variables).
#include <libpq-fe.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/Banco.hpp"
#include "framework/Empresa.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "framework/RegistroEntidades.hpp"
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

std::string Colunas(const TDescricaoEntidade& d) {
  std::string s;
  for (const TPropriedade& p : d.propriedades) {
    if (!p.Mapeada() || p.tipo == TipoDeclarado::Objeto || p.tipo == TipoDeclarado::TBlobField) continue;
    s += (s.empty() ? "" : ", ") + p.campo;
  }
  return s;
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

double Mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
  if (!std::getenv("VORZO_TEST_PGPORT")) {
    std::fprintf(stderr, "item_imposto: no database; run it through tools/bench item_imposto\n");
    return 1;
  }
  char modelo[] = "/tmp/vorzo-bench-item-imposto-XXXXXX";
  if (!mkdtemp(modelo)) return 1;
  const fs::path pasta = modelo;
  plataforma::DefinirRaizMirtelo(pasta);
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
  std::vector<double> nosso, cru;
  bool erro = false;
  {
    auto admin = TConexao::Conectar(parametros);
    admin->Executar("CREATE SCHEMA " + esquema);
    parametros.esquema = esquema;
    {
      auto preparo = TConexao::Conectar(parametros);
      Preparar(*preparo);
    }
    // Both sides on connections opened after the fixture, so that neither backend is the one
    // that built the tables.
    auto conexao = TConexao::Conectar(parametros);

    TVendaItemDao dao(*conexao);
    const std::vector<TVendaItem> carregados = dao.getItens("B1");
    TProdutoDao produtos(*conexao);
    std::vector<TProduto> produtosDosItens;
    for (const TVendaItem& i : carregados) produtosDosItens.push_back(produtos.ReadReferencia(i.pro_ds_referencia));

    // The raw side: the same reads and the same write-back statements, built beforehand.
    std::vector<std::string> comandos;
    const std::string cEmpresa = Colunas(DescricaoDe<TEmpresa>());
    const std::string cCfop = Colunas(DescricaoDe<TCfop>());
    const std::string cTributo = Colunas(DescricaoDe<TTributoCfop>());
    const std::string cProdutoAliq = Colunas(DescricaoDe<TProdutoAliqEfetiva>());
    const std::string cPerfilAliq = Colunas(DescricaoDe<TTributIcmsAliqEfetiva>());
    const std::string cProduto = Colunas(DescricaoDe<TProduto>());
    const std::string cClassificacao = Colunas(DescricaoDe<TCbsIbsClassificacaoTributaria>());
    for (std::size_t k = 0; k < carregados.size(); ++k) {
      TVendaItem item = carregados[k];
      const TProduto& produto = produtosDosItens[k];
      const TDadosImpostoItem dados = item.LerDadosImposto(produto, *conexao);
      comandos.push_back("SELECT " + cEmpresa + " FROM empresa");
      comandos.push_back("SELECT " + cCfop + " FROM cfop WHERE cfo_ds_cfop = " + conexao->Literal(item.vei_ds_cfop) +
                         " ORDER BY cfo_cd_cfop LIMIT 1");
      comandos.push_back("SELECT " + cTributo + " FROM tributo_cfop WHERE tcf_cd_cfop = " +
                         std::to_string(dados.cdCfop) + " ORDER BY tcf_cd_tributo_cfop LIMIT 1");
      if (dados.leuAliquotaEfetiva) {
        comandos.push_back("SELECT " + cProdutoAliq + " FROM produto_aliq_efetiva WHERE pae_cd_produto = " +
                           std::to_string(produto.pro_cd_produto) +
                           " AND pae_ds_uf = 'SP' ORDER BY pae_cd_produto_aliq_efetiva LIMIT 1");
        if (dados.aliqEfetivaProduto.pae_cd_produto_aliq_efetiva <= 0) {
          comandos.push_back("SELECT " + cPerfilAliq +
                             " FROM tribut_icms_aliq_efetiva WHERE tia_cd_produto_tribut_icms = " +
                             std::to_string(dados.tributoCfop.pti_cd_produto_tribut_icms) +
                             " AND tia_ds_uf = 'SP' ORDER BY tia_cd_produto_tribut_icms LIMIT 1");
        }
      }
      comandos.push_back("SELECT " + cProduto + " FROM produtos WHERE codpro = " +
                         conexao->Literal(item.pro_ds_referencia) + " ORDER BY idq LIMIT 1");
      comandos.push_back("SELECT " + cClassificacao +
                         " FROM cbs_ibs_classificacao_tributaria WHERE cct_cd_cbs_ibs_classi_tributaria = '" +
                         std::to_string(produto.ctp_cd_cbs_ibs_classi_trib) + "'");
      const TValoresCarregados antes = item.CalcularImpostoComDados("SP", false, produto, dados);
      for (const TAtualizacaoItem& a : item.AtualizacoesImposto(antes, true, *conexao)) comandos.push_back(a.sql);
    }

    // The raw connection speaks as the data layer's does (encoding and session settings).
    const std::string opcoes = "-c search_path=" + esquema + ",public";
    const char* chaves[] = {"host", "port", "user", "dbname", "options", "client_encoding", nullptr};
    const char* valores[] = {parametros.servidor.c_str(), parametros.porta.c_str(), parametros.usuario.c_str(),
                             parametros.base.c_str(), opcoes.c_str(), "UTF8", nullptr};
    PGconn* c = PQconnectdbParams(chaves, valores, 0);
    if (PQstatus(c) != CONNECTION_OK) {
      std::fprintf(stderr, "item_imposto: %s\n", PQerrorMessage(c));
      return 1;
    }
    PQclear(PQexec(c, "SET DateStyle = 'ISO, DMY'; SET standard_conforming_strings = on; SET extra_float_digits = 1"));
    // The calculation side must really write: from cleared tax columns, one sale gives every item
    // its CBS amount back.
    conexao->Executar("UPDATE itemped SET vei_vl_cbs = 0");
    for (std::size_t k = 0; k < carregados.size(); ++k) {
      TVendaItem item = carregados[k];
      item.CalcularImposto("", "SP", false, produtosDosItens[k], *conexao, true);
    }
    if (std::string(conexao->Executar("SELECT count(*) FROM itemped WHERE vei_vl_cbs > 0").Texto(0, 0)) !=
        std::to_string(kItens)) {
      std::fprintf(stderr, "item_imposto: the calculation did not write the tax columns\n");
      return 1;
    }
    using Relogio = std::chrono::steady_clock;
    for (int rodada = 0; rodada < kAquecimento + kRodadas; ++rodada) {
      // The sides take turns, each going first in every other round.
      const auto medirNosso = [&] {
        const auto t = Relogio::now();
        for (std::size_t k = 0; k < carregados.size(); ++k) {
          TVendaItem item = carregados[k];
          item.CalcularImposto("", "SP", false, produtosDosItens[k], *conexao, true);
        }
        return std::chrono::duration<double, std::milli>(Relogio::now() - t).count();
      };
      const auto medirCru = [&] {
        const auto t = Relogio::now();
        for (const std::string& sql : comandos) {
          PGresult* r = PQexec(c, sql.c_str());
          const ExecStatusType s = PQresultStatus(r);
          if (s != PGRES_TUPLES_OK && s != PGRES_COMMAND_OK) {
            std::fprintf(stderr, "item_imposto: %s\n", PQerrorMessage(c));
            erro = true;
          }
          PQclear(r);
        }
        return std::chrono::duration<double, std::milli>(Relogio::now() - t).count();
      };
      double tNosso, tCru;
      if (rodada % 2 == 0) {
        tNosso = medirNosso();
        tCru = medirCru();
      } else {
        tCru = medirCru();
        tNosso = medirNosso();
      }
      if (rodada >= kAquecimento) {
        nosso.push_back(tNosso);
        cru.push_back(tCru);
      }
    }
    PQfinish(c);
    std::printf("item_imposto: %zu statements per sale of %d items\n", comandos.size(), kItens);
    conexao.reset();
    admin->Executar("DROP SCHEMA " + esquema + " CASCADE");
  }
  EncerrarLog();
  std::error_code ec;
  fs::remove_all(pasta, ec);
  const double n = Mediana(nosso), r = Mediana(cru);
  std::printf("item_imposto: median %.2f ms per sale through the calculation, %.2f ms raw\n", n, r);
  std::printf("item_imposto: ratio %.2f vs raw_libpq (goal 1.5)\n", r > 0 ? n / r : 0.0);
  return erro ? 1 : 0;
}
