// Fuelings stored per second by the forecourt reading cycle, draining a backlog of 200 records
// from the simulated CBC06 controller through ProcessoLeitura (one fueling a pass, every step of
// the pass included), against the same records read through the same driver and stored with the
// fueling data access's sealed insert alone. The fuelings table holds 100,000 rows first, so the
// duplicate test by raw record meets a station's size; the transport's waits are shortened alike
// on both sides through the injected wait, so the ratio is the cycle's own cost. The two sides
// take turns; each side's median round counts. Also times the duplicate lookup on that table with
// and without its index. Needs the throwaway PostgreSQL of tools/bench (VORZO_TEST_PG* variables).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BancoBench.hpp"
#include "forecourt/AbastecimentoDao.hpp"
#include "forecourt/Automacao.hpp"
#include "forecourt/Bico.hpp"
#include "forecourt/Concentrador.hpp"
#include "forecourt/Cripto.hpp"
#include "forecourt/Equipamento.hpp"
#include "forecourt/RegistroEntidades.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "framework/UtilsDB.hpp"
#include "platform/Caminhos.hpp"
#include "records/Caixa.hpp"
#include "records/Pdv.hpp"
#include "records/Produto.hpp"
#include "records/RegistroEntidades.hpp"
#include "support/ConcentradorSimulado.hpp"
#include "support/EsquemaTeste.hpp"

namespace {
namespace fs = std::filesystem;
using namespace vorzo;
using Relogio = std::chrono::steady_clock;

constexpr int kRegistros = 200;
constexpr int kRodadas = 3;
constexpr int kHistorico = 100000;
constexpr int kConsultas = 200;
const std::string kChave = "BenchConstanteDeIntegridade0123456789abcdefghijklmno";

TParametrosConexao g_parametros;
long long g_encerrante = 100000;  // the nozzle's totalizer in hundredths, moved by every record
int g_registro = 0;

std::string Zeros(long long valor, int largura) {
  std::string s = std::to_string(valor);
  return std::string(static_cast<std::size_t>(std::max(0, largura - static_cast<int>(s.size()))), '0') + s;
}

// The next one-card CBC record of nozzle 0A: 20 litres at 6,00.
std::string ProximoRegistro() {
  g_encerrante += 2000;
  ++g_registro;
  return "(1" + Zeros(12000, 6) + Zeros(20000, 6) + Zeros(600, 4) + "2E" + "0312" + "0A" + "160945" + "12" +
         Zeros(g_registro, 4) + Zeros(g_encerrante, 10) + "00" + "0000000000000000" + ")";
}

std::string Env(const char* nome, const char* padrao) {
  const char* v = std::getenv(nome);
  return v && *v ? v : padrao;
}

double Mediana(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Preparar(TConexao& c, std::uint16_t porta) {
  CriarTabelas(c, DescricoesRegistradas());
  c.Executar(OverlayDe("configpista"));
  TProduto p;
  p.pro_cd_produto = 1;
  p.pro_ds_referencia("00001");
  p.pun_vl_preco_venda = 6.00;
  p.pun_vl_tabela_preco = 6.00;
  p.pun_vl_preco_venda_c = 6.00;
  p.prl_fl_tipo = "G";
  TProdutoDao(c).incluir(p);
  TPdv pdv;
  pdv.pdv_cd_pdv = 1;
  pdv.pdv_ds_referencia = "001";
  pdv.pdv_fl_tipo = "P";
  TPdvDao(c).incluir(pdv);
  TCaixa caixa;
  caixa.cai_cd_caixa = 1;
  caixa.cai_cd_caixa_referencia = 42;
  caixa.cai_ds_turno = "1º TURNO";
  caixa.cai_ds_pdv = "001";
  caixa.cai_fl_fechado = "N";
  caixa.cai_dt_movimento = TDate{std::floor(AgoraDias())};
  TCaixaDao(c).incluir(caixa);
  TConcentrador con;
  con.con_ds_protocolo = "IDENTFID2";
  con.con_ds_modelo = "CBC06";
  con.con_fl_usa_rede = "S";
  con.con_ds_ip = "127.0.0.1";
  con.con_cd_porta_tcp = porta;
  con.con_cd_limite_descontinuidade = 2000;
  con.con_cd_ultimo_reg = 1;
  TConcentradorDao(c).incluir(con);
  TBico b;
  b.bic_ds_referencia = "01";
  b.bic_ds_produto_referencia = "00001";
  b.pdv_ds_referencia = "001";
  b.bic_cd_tanque = "T1";
  b.bic_ds_concentrador = "0A";
  b.bic_cd_bomba = 1;
  b.bic_vl_encerrante_automacao = static_cast<double>(g_encerrante) / 100.0;
  b.bic_vl_preco = 6.00;
  b.bic_vl_preco_b = 6.00;
  b.bic_vl_preco_c = 6.00;
  b.bic_vl_preco_automacao = 6.00;
  b.bic_fl_ativo = "S";
  b.bic_fl_abastecimento_manual = "N";
  b.bic_fl_tabela_preco = "A";
  b.bic_ds_cod_virgula = "2E";
  b.bic_cd_bico = 1;
  b.bic_cd_concentrador = con.con_cd_concentrador;
  TBicoDao(c).incluir(b);
  // The fuelings of the station's past, each with its own raw record, and their seals.
  TAbastecimento modelo;
  modelo.abt_cd_bico = "09";
  modelo.pro_ds_referencia = "00001";
  modelo.abt_cd_pdv = "001";
  modelo.abt_vl_abastecimento = 150.37;
  modelo.abt_vl_volume_abastecido = 25.971;
  modelo.abt_vl_preco_unitario = 5.79;
  modelo.abt_fl_imprimiu = "S";
  modelo.abt_ds_string_full = "(HISTORICO)";
  modelo.abt_cd_concentrador = con.con_cd_concentrador;
  TAbastecimentoDao dao(c);
  c.Executar("ALTER TABLE abastecimentos DISABLE TRIGGER USER");
  dao.IncluirDados(modelo, true);
  c.Executar("CREATE TEMP TABLE modelo AS SELECT * FROM abastecimentos");
  const TResultado nomes = c.Executar(
      "SELECT string_agg(column_name, ', ' ORDER BY ordinal_position) FROM information_schema.columns "
      "WHERE table_schema = current_schema() AND table_name = 'abastecimentos' "
      "AND column_name NOT IN ('controle', 'string_full', 'regcbc')");
  const std::string colunas(nomes.Texto(0, 0));
  c.Executar("INSERT INTO abastecimentos (controle, string_full, regcbc, " + colunas +
             ") SELECT nextval('abastecimentos_controle_seq'), '(HISTORICO' || g || ')', g % 10000, " + colunas +
             " FROM modelo, generate_series(1, " + std::to_string(kHistorico - 1) + ") g");
  c.Executar("ALTER TABLE abastecimentos ENABLE TRIGGER USER");
  c.ExecutarComParametros(
      "INSERT INTO cripto (cri_id_cripto, cri_id_registro, cri_ds_md5) "
      "SELECT nextval('cripto_cri_id_cripto_seq'), a.controle, md5(CAST(json_strip_nulls(to_json(a)) AS text) || $1) "
      "FROM abastecimentos a WHERE NOT EXISTS ( SELECT 1 FROM cripto k WHERE k.cri_id_registro = a.controle )",
      {kChave});
  c.Executar("ANALYZE");
}

// The cycle: one pass to connect, then passes until the simulator holds nothing.
double Ciclo(TAutomacao& automacao, teste::ConcentradorSimulado& sim) {
  for (int i = 0; i < kRegistros; ++i) sim.GuardarAbastecimento(ProximoRegistro());
  const auto inicio = Relogio::now();
  int passagens = 0;
  while (sim.AbastecimentosGuardados() > 0 && passagens < 4 * kRegistros) {
    automacao.ProcessoLeitura();
    ++passagens;
  }
  const double s = std::chrono::duration<double>(Relogio::now() - inicio).count();
  if (sim.AbastecimentosGuardados() > 0) throw std::runtime_error("the cycle did not drain the controller");
  return kRegistros / s;
}

// The same records through the same driver, stored with the sealed insert alone.
double Direto(TConexao& c, equipamento::IEquipamento& driver, teste::ConcentradorSimulado& sim, int32_t concentrador) {
  for (int i = 0; i < kRegistros; ++i) sim.GuardarAbastecimento(ProximoRegistro());
  TAbastecimentoDao dao(c);
  const auto inicio = Relogio::now();
  // A read whose answer missed its window is read again, as the cycle reads it on its next pass.
  for (int i = 0, tentativas = 0; i < kRegistros; ++tentativas) {
    if (tentativas > 4 * kRegistros) throw std::runtime_error("the driver did not drain the controller");
    std::unique_ptr<TAbastecimento> a = driver.LerAbastecimento(0);
    if (!a) continue;
    ++i;
    a->abt_cd_concentrador = concentrador;
    a->abt_cd_bico = "01";
    dao.incluir(*a);
    driver.IncrementarPonteiroAbastecimento(*a);
  }
  return kRegistros / std::chrono::duration<double>(Relogio::now() - inicio).count();
}

// Milliseconds of one duplicate lookup of a raw record the table does not hold, and of one it does.
double TempoConsulta(TConexao& c) {
  TAbastecimentoDao dao(c);
  const auto inicio = Relogio::now();
  for (int i = 0; i < kConsultas; ++i) {
    dao.ConsultaAbastecimentoPorString("(NENHUM" + std::to_string(i) + ")");
    dao.ConsultaAbastecimentoPorString("(HISTORICO" + std::to_string(1 + i * 397) + ")");
  }
  return std::chrono::duration<double, std::milli>(Relogio::now() - inicio).count() / (2 * kConsultas);
}

}  // namespace

int main() {
  const fs::path pasta = vorzo::bench::PastaDoBench("automacao");
  if (pasta.empty()) return 1;
  DefinirLogRapido(true);
  IniciarLogger();
  RegistrarEntidadesFramework();
  RegistrarEntidadesForecourt();
  DefinirChaveIntegridade(kChave);
  // The protocol's windows a fiftieth as long, alike on both sides.
  DefinirEspera([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d / 50); });

  g_parametros.servidor = Env("VORZO_TEST_PGHOST", "127.0.0.1");
  g_parametros.porta = Env("VORZO_TEST_PGPORT", "5432");
  g_parametros.usuario = Env("VORZO_TEST_PGUSER", "postgres");
  g_parametros.base = Env("VORZO_TEST_PGDATABASE", "vorzo_test");
  const std::string esquema = "bench_automacao_" + std::to_string(::getpid());
  std::vector<double> ciclo, direto;
  double comIndice = 0, semIndice = 0;
  int codigo = 0;
  {
    auto admin = TConexao::Conectar(g_parametros);
    admin->Executar("CREATE SCHEMA " + esquema);
    g_parametros.esquema = esquema;
    // The process's environment (its waits are the shortened ones above) on the bench's schema.
    auto ambiente = std::make_shared<TAmbientePista>(AmbientePistaPadrao());
    ambiente->conectar = [] { return TConexao::Conectar(g_parametros); };
    ambiente->maquina = [] { return std::string("BENCH-MAQUINA"); };
    try {
      teste::ConcentradorSimulado simCiclo;
      teste::ConcentradorSimulado simDireto;
      auto conexao = TConexao::Conectar(g_parametros);
      Preparar(*conexao, simCiclo.PortaPrincipal());
      const int32_t concentrador = TConcentradorDao(*conexao).lerUnico().con_cd_concentrador;

      equipamento::CriacaoDriver criacao;
      criacao.bicos = std::make_shared<equipamento::TListaBicos>();
      criacao.bicos->Substituir(TBicoDao(*conexao).getListBicos("S"));
      criacao.ambiente = ambiente;
      equipamento::PEquipamento driver = ambiente->LinhaDoProtocolo("IDENTFID2")->fabrica(criacao);
      if (!driver->Conectar(equipamento::TModeloEquipamento::CBC, equipamento::TEquipamentoProtocolo::TCP,
                            equipamento::TTipoStringFull::UMCARTAO, std::to_string(simDireto.PortaPrincipal()),
                            "127.0.0.1"))
        throw std::runtime_error("the driver did not connect");

      TAutomacao automacao(ambiente);
      automacao.ProcessoLeitura();  // connects
      for (int r = 0; r < kRodadas; ++r) {
        direto.push_back(Direto(*conexao, *driver, simDireto, concentrador));
        ciclo.push_back(Ciclo(automacao, simCiclo));
        std::printf("automacao: round %d: cycle %.1f fuelings/s, driver+incluir %.1f fuelings/s\n", r + 1,
                    ciclo.back(), direto.back());
      }
      const int esperados = kRodadas * kRegistros;
      const TResultado gravados = conexao->Executar(
          "SELECT count(*) FILTER (WHERE imprimiu IS NULL AND bomba = '01'), count(*) FROM abastecimentos "
          "WHERE string_full NOT LIKE '(HISTORICO%'");
      std::printf("automacao: stored %s open fuelings of nozzle 01 out of %s new rows (%d expected of each)\n",
                  std::string(gravados.Texto(0, 0)).c_str(), std::string(gravados.Texto(0, 1)).c_str(),
                  2 * esperados);
      comIndice = TempoConsulta(*conexao);
      conexao->Executar("DROP INDEX abastecimentos_string_full_idx");
      semIndice = TempoConsulta(*conexao);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "automacao: %s\n", e.what());
      codigo = 1;
    }
    admin->Executar("DROP SCHEMA " + esquema + " CASCADE");
  }
  DefinirEspera({});
  EncerrarLog();
  std::error_code ec;
  if (!std::getenv("VORZO_BENCH_MANTER")) fs::remove_all(pasta, ec);
  const double nosso = Mediana(ciclo), base = Mediana(direto);
  std::printf("automacao: duplicate lookup by raw record on %d fuelings: %.3f ms with the index on "
              "btrim(string_full), %.3f ms without\n",
              kHistorico, comIndice, semIndice);
  std::printf("automacao: %.1f fuelings/s through ProcessoLeitura, %.1f read by the driver and stored with incluir "
              "(%d records a round, %d rows before)\n",
              nosso, base, kRegistros, kHistorico);
  std::printf("automacao: ratio %.2f vs driver_incluir (goal 0.5)\n", base > 0 ? nosso / base : 0.0);
  return codigo;
}
