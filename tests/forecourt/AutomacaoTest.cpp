// The reading cycle on the test database, in an environment of each test's own: the CBC06 driver
// against the simulated controller for the fuelings, scriptable fakes in the driver table for the
// other steps, the machine identity, the waits and the connection factory its own, and a restart
// that fails the test when reached. The clock is stopped.
#include "forecourt/Automacao.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EquipamentoFalso.hpp"
#include "PistaTeste.hpp"
#include "SubstitutoTeste.hpp"
#include "forecourt/CompanyTech.hpp"
#include "forecourt/Preset.hpp"
#include "forecourt/drivers/Eztech.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/DataHora.hpp"
#include "framework/Relogio.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsDB.hpp"
#include "records/Empresa.hpp"
#include "records/Funcionario.hpp"
#include "substitutos/ez/ModeloEz.hpp"
#include "support/ConcentradorSimulado.hpp"
#include "support/PostgresSemParametro.hpp"

namespace vorzo {
namespace {

using namespace std::chrono_literals;
using namespace equipamento;
using teste::RegistroCbc;
using teste::RespostaSimulada;

constexpr const char* kMaquina = "MAQUINA-A";

// A CBC command as the drivers frame it, its checksum added.
std::string ComandoCbc(const std::string& corpo) { return "(" + AdicionaChecksum(corpo) + ")"; }

// The CBC04 record of RegistroCbc: the same fields without the CBC06 record's leading digit and
// card.
std::string RegistroCbc04(const std::string& bico, int reg, long long encerrante) {
  return "(" + RegistroCbc(bico, reg, encerrante).substr(2, 48) + ")";
}

// A Horustech fueling record on nozzle 0A: 120,00 (2 decimals) / 20,000 L (3) at `preco` (six
// digits, 3 decimals), 16/12 at `hora`, intact, no cards, the totalizer's ten characters as given,
// with its checksum.
std::string RegistroHorustech(const std::string& preco, const std::string& hora, const std::string& encerrante) {
  const std::string corpo = "A1XXXXXXX0AABCD" "00012000" "00020000" + preco + "233" "0312" "1612" "00" + hora +
                            std::string(20, 'Z') + std::string(32, '0') + encerrante;
  EXPECT_EQ(corpo.size(), 118u);
  return AdicionaChecksum(">!0076" + corpo, true);
}
// The same with the totalizer in whole litres.
std::string RegistroHorustech(const std::string& preco, const std::string& hora, long long encerrante) {
  return RegistroHorustech(preco, hora, ZerosEsquerda(std::to_string(encerrante), 10));
}

std::string ComX(std::string registro, std::size_t indice) {
  registro[indice] = 'X';
  return registro;
}

// Forwards to a real driver; runs a check before each confirmation reaches it.
class DriverObservado : public IEquipamento {
 public:
  DriverObservado(PEquipamento real, std::function<void()> antesDeConfirmar)
      : real_(std::move(real)), antes_(std::move(antesDeConfirmar)) {}
  std::vector<TBico>& GetBicos() override { return real_->GetBicos(); }
  void updateBicos(std::vector<TBico> b) override { real_->updateBicos(std::move(b)); }
  bool Conectar(TEquipamentoProtocolo p, TTipoStringFull t, const std::string& porta, const std::string& ip) override {
    return real_->Conectar(p, t, porta, ip);
  }
  bool Conectar(TModeloEquipamento m, TEquipamentoProtocolo p, TTipoStringFull t, const std::string& porta,
                const std::string& ip) override {
    return real_->Conectar(m, p, t, porta, ip);
  }
  std::unique_ptr<TAbastecimento> LerAbastecimento(int32_t r) override { return real_->LerAbastecimento(r); }
  bool IncrementarPonteiroAbastecimento(const TAbastecimento& a) override {
    if (antes_) antes_();
    return real_->IncrementarPonteiroAbastecimento(a);
  }
  std::string LerStatus() override { return real_->LerStatus(); }
  bool Preset(const std::string& c, double p) override { return real_->Preset(c, p); }
  bool PresetIdentificado(const std::string& c, double p, const std::string& id, TIdentificadorPreset i, TTipoPreset t,
                          bool a) override {
    return real_->PresetIdentificado(c, p, id, i, t, a);
  }
  bool AlteraEstadoBico(const std::string& c, TEquipamentoModoBomba m) override { return real_->AlteraEstadoBico(c, m); }
  retornoTotaisBico LeituraTotaisBico(const std::string& c) override { return real_->LeituraTotaisBico(c); }
  std::vector<equipamento::TCartaoNaoCadastrado> LerCartaoNaoCadastrado() override {
    return real_->LerCartaoNaoCadastrado();
  }
  retornoTrocaPreco AlteraPreco(const std::string& c, double p, TNivelPreco n) override {
    return real_->AlteraPreco(c, p, n);
  }
  TRetornoCadastroCartao CadastrarCartaoIdentificacao(const CadastroCartaoFuncionario& c) override {
    return real_->CadastrarCartaoIdentificacao(c);
  }
  bool CadastrarCartaoVeiculo(const CadastroCartaoVeiculo& c) override { return real_->CadastrarCartaoVeiculo(c); }
  bool ExcluirCartaoIdentificacao(const TCartaoIdenficacao& c) override { return real_->ExcluirCartaoIdentificacao(c); }
  ListaCartoesIdentificacao ConsultarListaCartoesIdentificacao() override {
    return real_->ConsultarListaCartoesIdentificacao();
  }

 private:
  PEquipamento real_;
  std::function<void()> antes_;
};

// A fake whose answers the test scripts and whose calls it records.
class DriverRoteirizado : public teste::EquipamentoFalso {
 public:
  using EquipamentoFalso::EquipamentoFalso;

  struct Troca {
    std::string codigo;
    double preco;
    TNivelPreco nivel;
  };
  std::deque<bool> respostasTroca;  // in order; when empty: trocaPadrao
  bool trocaPadrao = true;
  std::set<std::string> recusados;  // nozzle codes whose price is refused before sending
  double precoLido = -1;  // LeituraTotaisBico's price; below 0: the last price sent
  std::vector<Troca> trocas;
  std::vector<std::string> presets;
  bool resultadoPreset = true;
  std::vector<equipamento::TCartaoNaoCadastrado> cartoesLidos;
  ListaCartoesIdentificacao lista{{}, true};
  std::vector<std::string> cadastrados;
  std::vector<std::string> excluidos;
  std::function<void()> aoLer;
  std::function<void()> aoTrocar;  // after each price change is recorded

  std::unique_ptr<TAbastecimento> LerAbastecimento(int32_t) override {
    if (aoLer) aoLer();
    return nullptr;
  }
  retornoTrocaPreco AlteraPreco(const std::string& c, double p, TNivelPreco n) override {
    trocas.push_back({c, p, n});
    if (aoTrocar) aoTrocar();
    if (recusados.contains(c)) return TrocaRecusada();
    bool ok = trocaPadrao;
    if (!respostasTroca.empty()) {
      ok = respostasTroca.front();
      respostasTroca.pop_front();
    }
    return {ok, p};
  }
  retornoTotaisBico LeituraTotaisBico(const std::string& c) override {
    retornoTotaisBico r;
    r.BicDsCodigoConcentrador = c;
    r.Preco = precoLido >= 0 ? precoLido : (trocas.empty() ? 0 : trocas.back().preco);
    return r;
  }
  bool PresetIdentificado(const std::string& c, double p, const std::string& id, TIdentificadorPreset, TTipoPreset,
                          bool) override {
    presets.push_back(c + "|" + TextoDecimal(p) + "|" + id);
    return resultadoPreset;
  }
  std::vector<equipamento::TCartaoNaoCadastrado> LerCartaoNaoCadastrado() override {
    return std::exchange(cartoesLidos, {});
  }
  ListaCartoesIdentificacao ConsultarListaCartoesIdentificacao() override { return lista; }
  TRetornoCadastroCartao CadastrarCartaoIdentificacao(const CadastroCartaoFuncionario& c) override {
    cadastrados.push_back(c.Cartao);
    return TRetornoCadastroCartao::Cadastrado;
  }
  bool ExcluirCartaoIdentificacao(const TCartaoIdenficacao& c) override {
    excluidos.push_back(c.Cartao);
    return true;
  }
};

class AutomacaoTest : public teste::PistaTeste {
 protected:
  void SetUp() override {
    PistaTeste::SetUp();
    if (IsSkipped()) return;
    relogio_ = std::make_unique<teste::RelogioParado>(2026, 12, 16, 10, 30);
    ambiente_->esperar = [this](std::chrono::milliseconds d) {
      {
        std::lock_guard l(m_);
        esperas_.push_back(d);
      }
      std::this_thread::sleep_for(d >= 100ms ? d / 50 : 1ms);
    };
    ambiente_->maquina = [] { return std::string(kMaquina); };
    ambiente_->conectar = [this] { return TConexao::Conectar(Parametros()); };
    // A cycle must never restart the process; a test that expects it says how often.
    ambiente_->reiniciar = [this] { ++reinicios_; };
    Sql(OverlayDe("configpista"));

    const std::string real = std::to_string(concentrador_);
    Sql("UPDATE concentrador SET con_ds_protocolo = 'IDENTFID2', con_ds_modelo = 'CBC06', con_fl_usa_rede = 'S', "
        "con_ds_ip = '127.0.0.1', con_cd_porta_tcp = " + std::to_string(sim_.PortaPrincipal()) +
        ", con_cd_limite_descontinuidade = 2000, con_cd_ultimo_reg = 1 WHERE con_cd_concentrador = " + real);
    Sql("UPDATE bombas SET bic_ds_cod_virgula = '2E', bic_vl_preco_automacao = 6");
    // The CBC06 driver, observed at each confirmation.
    const FabricaEquipamento cbc06 = ambiente_->LinhaDoProtocolo("IDENTFID2")->fabrica;
    ambiente_->SubstituirFabrica("IDENTFID2", [this, cbc06](const CriacaoDriver& c) -> PEquipamento {
      return std::make_shared<DriverObservado>(cbc06(c), [this] {
        if (antesDeConfirmar_) antesDeConfirmar_();
      });
    });
    ambiente_->SubstituirFabrica("CTECH", [this](const CriacaoDriver& c) -> PEquipamento {
      auto d = std::make_shared<DriverRoteirizado>("CTECH", c);
      falsos_.push_back(d);
      return d;
    });
  }
  void TearDown() override {
    if (!IsSkipped()) {
      EXPECT_EQ(reinicios_.load(), chamadasEsperadas_) << "the cycle restarted the process";
    }
    relogio_.reset();
    PistaTeste::TearDown();
  }

  // A controller driven by a fake at that (never opened) port; its id.
  int32_t ConcentradorFalso(int porta, const std::string& mac = kMaquina) {
    TConcentrador c;
    c.con_ds_protocolo = "CTECH";
    c.con_ds_modelo = "CBC06";
    c.con_fl_usa_rede = "S";
    c.con_ds_ip = "127.0.0.1";
    c.con_cd_porta_tcp = porta;
    c.con_cd_limite_descontinuidade = 2000;
    c.con_ds_mac = mac;
    EXPECT_TRUE(TConcentradorDao(Banco()).incluir(c));
    return c.con_cd_concentrador;
  }
  // The simulator-driven controller becomes a fake one.
  void PrimeiroFalso(int porta = 9001) {
    Sql("UPDATE concentrador SET con_ds_protocolo = 'CTECH', con_cd_porta_tcp = " + std::to_string(porta) +
        " WHERE con_cd_concentrador = " + std::to_string(concentrador_));
  }
  DriverRoteirizado& Falso(int porta) {
    for (auto& f : falsos_)
      for (const auto& c : f->Conexoes())
        if (c.porta == std::to_string(porta)) return *f;
    ADD_FAILURE() << "no fake at port " << porta;
    static DriverRoteirizado nenhum("CTECH", CriacaoDriver{std::make_shared<TListaBicos>(), false, {}, nullptr});
    return nenhum;
  }
  void NovoBico(const std::string& codigo, const std::string& codCb, int32_t concentrador, const std::string& produto = "00001") {
    Sql("INSERT INTO bombas (codbom, codpro, codpdv, codtan, codcb, ilha, bic_fl_ativo, bic_fl_abastecimento_manual, "
        "bic_fl_tabela_preco, bic_ds_cod_virgula, preco, bic_vl_preco_automacao, bic_vl_encerrante_automacao, "
        "bic_cd_concentrador) VALUES ('" + codigo + "', '" + produto + "', '001', 'T9', '" + codCb +
        "', 9, 'S', 'N', 'A', '2E', 6, 6, 1000, " + (concentrador ? std::to_string(concentrador) : "NULL") + ")");
  }
  // An authorised scheduled change of product 00001, pending.
  void TrocaProgramada(int32_t id, double preco, double precoB = 0) {
    TTrocaPreco troca;
    troca.prp_cd_troca_preco = id;
    troca.prp_cd_produto = "00001";
    troca.prp_vl_preco = preco;
    troca.app_vl_tabela_preco = precoB;
    troca.prp_fl_situacao = "N";
    troca.prp_fl_autorizada = "S";
    ASSERT_TRUE(TTrocaPrecoDao(Banco()).incluir(troca));
  }
  void Funcionario(const std::string& referencia, const std::string& tags, const std::string& inativo,
                   const std::string& md5) {
    TFuncionario f;
    f.fun_cd_funcionario = 1;
    f.fun_ds_funcionario = "ANA";
    f.fun_ds_referencia = referencia;
    f.fup_ds_identfid = tags;
    f.fun_fl_inativo = inativo;
    f.fun_ds_md5 = md5;
    EXPECT_TRUE(TFuncionarioDao(Banco()).incluir(f, false, "IDQ"));
  }
  std::string Col(const std::string& coluna, int32_t concentrador) {
    return Consultar("SELECT coalesce(" + coluna + "::text, '<null>') FROM concentrador WHERE con_cd_concentrador = " +
                     std::to_string(concentrador));
  }
  int Contar(const std::string& onde) { return std::stoi(Consultar("SELECT count(*) FROM abastecimentos WHERE " + onde)); }
  int Pedidos(teste::ConcentradorSimulado& sim, const std::string& pedido) {
    int n = 0;
    for (const auto& p : sim.Pedidos()) n += p.bytes == pedido;
    return n;
  }
  bool NoLog(const std::string& trecho) { return Log().find(RemoverAcentos(trecho)) != std::string::npos; }
  int VezesNoLog(const std::string& trecho) { return static_cast<int>(teste::LinhasDoLog(RemoverAcentos(trecho)).size()); }
  std::vector<std::chrono::milliseconds> Esperas(std::chrono::milliseconds d) {
    std::lock_guard l(m_);
    std::vector<std::chrono::milliseconds> r;
    for (auto e : esperas_)
      if (e == d) r.push_back(e);
    return r;
  }
  void LimparEsperas() {
    std::lock_guard l(m_);
    esperas_.clear();
  }

  teste::ConcentradorSimulado sim_;
  std::unique_ptr<teste::RelogioParado> relogio_;
  std::shared_ptr<TAmbientePista> ambiente_ = std::make_shared<TAmbientePista>(AmbientePistaPadrao());
  std::atomic<int> reinicios_{0};
  int chamadasEsperadas_ = 0;
  std::function<void()> antesDeConfirmar_;
  std::vector<std::shared_ptr<DriverRoteirizado>> falsos_;
  std::mutex m_;
  std::vector<std::chrono::milliseconds> esperas_;
};

// ---- Creation ----------------------------------------------------------------------------------

TEST_F(AutomacaoTest, SemBancoReiniciaOProcesso) {
  ambiente_->conectar = []() -> std::unique_ptr<TConexao> { throw ErroBanco("servidor fora"); };
  EXPECT_ANY_THROW(TAutomacao{ambiente_});
  EXPECT_TRUE(NoLog("Erro ao conectar no banco de dados:")) << Log();
  chamadasEsperadas_ = 1;
}

// A machine without identity would claim every free controller with an empty one, as would any
// other such machine: it does not start, and touches nothing before it says so.
TEST_F(AutomacaoTest, SemIdentidadeDaMaquinaNaoComeca) {
  Sql("UPDATE concentrador SET con_ds_mac = NULL");
  Sql("INSERT INTO configpista (codpdv, grupo, chave_configuracao, valor_configuracao) VALUES "
      "('001', 'PDV', 'CONCENTRADOR_LIGADO_SERVICO', 'NÃO')");
  for (const char* identidade : {"", " \t "}) {
    SCOPED_TRACE(std::string("'") + identidade + "'");
    teste::ApagarLog();
    ambiente_->maquina = [identidade] { return std::string(identidade); };
    try {
      TAutomacao a(ambiente_);
      ADD_FAILURE() << "the cycle started without a machine identity";
    } catch (const Erro& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("Esta máquina não tem identidade")) << e.what();
    }
    EXPECT_TRUE(NoLog("Esta máquina não tem identidade (/etc/machine-id ausente ou inválido")) << Log();
    EXPECT_FALSE(NoLog("getConexao")) << Log();
  }
  EXPECT_EQ(Col("con_ds_mac", concentrador_), "<null>");
  EXPECT_EQ(Consultar("SELECT valor_configuracao FROM configpista"), "NÃO");
}

TEST_F(AutomacaoTest, ConfiguraOsPdvsParaOServicoEVinculaBicos) {
  Sql("INSERT INTO configpista (codpdv, grupo, chave_configuracao, valor_configuracao) VALUES "
      "('001', 'PDV', 'CONCENTRADOR_LIGADO_SERVICO', 'NÃO'), ('002', 'PDV', 'CONCENTRADOR_REMOTO', 'SIM'), "
      "('001', 'PDV', 'IP_CBC', '10.0.0.5'), ('001', 'PDV', 'PORTA_CONCENTRADOR', ''), "
      "('001', 'PDV', 'OUTRA', 'NÃO')");
  NovoBico("09", "0E", 0);
  TAutomacao a(ambiente_);
  EXPECT_EQ(Consultar("SELECT string_agg(chave_configuracao || '=' || coalesce(valor_configuracao, '') || '/' || "
                      "coalesce(integracaoweb, '-'), ',' ORDER BY chave_configuracao) FROM configpista"),
            "CONCENTRADOR_LIGADO_SERVICO=SIM/N,CONCENTRADOR_REMOTO=SIM/-,IP_CBC=/N,OUTRA=NÃO/-,PORTA_CONCENTRADOR=/-");
  EXPECT_TRUE(NoLog("CONCENTRADOR_LIGADO_SERVICO do PDV 001: 'NÃO' -> 'SIM'")) << Log();
  EXPECT_TRUE(NoLog("IP_CBC do PDV 001: '10.0.0.5' -> ''")) << Log();
  // The only controller takes the nozzle without one.
  EXPECT_EQ(Consultar("SELECT bic_cd_concentrador FROM bombas WHERE codbom = '09'"), std::to_string(concentrador_));
}

// ---- Claims, limit, connection -------------------------------------------------------------------

TEST_F(AutomacaoTest, Reivindicacao) {
  struct Caso {
    const char* nome;
    const char* mac;  // nullptr: null
    int limite;
    bool travadoPorOutro;  // another session holds the controller's lock
    bool processado;
    const char* macDepois;
    const char* log;
  };
  const std::vector<Caso> casos = {
      {"livre", nullptr, 2000, false, true, kMaquina, ""},
      {"vazio", "", 2000, false, true, kMaquina, ""},
      {"desta maquina", kMaquina, 2000, false, true, kMaquina, ""},
      {"de outra maquina", "MAQUINA-B", 2000, false, false, "MAQUINA-B",
       "Serviço já instalado em outro PC - Mac atual:MAQUINA-A"},
      {"limite zero", kMaquina, 0, false, false, kMaquina,
       "Valor de Limite para descontinuidade esta igual a 0. Valor padrão e esperado são 2000 L."},
      // Another process of this machine, or of one with a copy of its identity, reads it.
      {"desta maquina, lido por outro processo", kMaquina, 2000, true, false, kMaquina,
       "já é lido por outro processo (sessão "},
      {"livre, lido por outro processo", nullptr, 2000, true, false, kMaquina, "já é lido por outro processo"},
  };
  PrimeiroFalso(9001);
  const std::string trava =
      "(" + std::to_string(kChaveTravaConcentrador) + ", " + std::to_string(concentrador_) + ")";
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::ApagarLog();
    falsos_.clear();
    Sql(std::string("UPDATE concentrador SET con_ds_mac = ") + (c.mac ? "'" + std::string(c.mac) + "'" : "NULL") +
        ", con_cd_limite_descontinuidade = " + std::to_string(c.limite));
    auto outra = NovaConexao();
    if (c.travadoPorOutro) outra->Executar("SELECT pg_advisory_lock" + trava);
    TAutomacao a(ambiente_);
    a.ProcessoLeitura();
    EXPECT_EQ(!falsos_.empty() && !falsos_[0]->Conexoes().empty(), c.processado);
    EXPECT_EQ(Col("con_ds_mac", concentrador_), c.macDepois);
    if (*c.log) {
      EXPECT_TRUE(NoLog(c.log)) << Log();
    }
    EXPECT_EQ(a.ConcentradoresComOutroProcesso(), c.travadoPorOutro);
  }
}

// Two cycles of one identity (two hosts on this machine, or on two with a copy of its identity)
// over two controllers: the first to reach a controller reads it, the other skips it with a line
// a minute and sees every controller of its own read by another process. The lock goes with the
// session and is taken again with a new one; a controller given to another machine is let go.
TEST_F(AutomacaoTest, UmProcessoLeCadaConcentrador) {
  PrimeiroFalso(9001);
  const int32_t segundo = ConcentradorFalso(9002);
  const auto donoDa = [this](int32_t concentrador) {
    return Consultar("SELECT coalesce(string_agg(pid::text, ','), '-') FROM pg_locks WHERE locktype = 'advisory' "
                     " AND classid = " + std::to_string(kChaveTravaConcentrador) + " AND objid = " +
                     std::to_string(concentrador) + " AND objsubid = 2 AND granted");
  };
  const auto pid = [](TAutomacao& a) { return std::string(a.Conexao().Executar("SELECT pg_backend_pid()").Texto(0, 0)); };

  TAutomacao primeiro(ambiente_);
  primeiro.ProcessoLeitura();
  EXPECT_FALSE(primeiro.ConcentradoresComOutroProcesso());
  EXPECT_EQ(donoDa(concentrador_), pid(primeiro));
  EXPECT_EQ(donoDa(segundo), pid(primeiro));

  teste::ApagarLog();
  TAutomacao outro(ambiente_);
  for (int i = 0; i < 3; ++i) outro.ProcessoLeitura();
  EXPECT_TRUE(outro.ConcentradoresComOutroProcesso());
  EXPECT_EQ(falsos_.size(), 2u) << "the second cycle made a driver";
  for (int32_t c : {concentrador_, segundo})
    EXPECT_EQ(VezesNoLog("Concentrador " + std::to_string(c) + " já é lido por outro processo (sessão " + pid(primeiro)),
              1)
        << Log();
  // A minute later it says so again.
  teste::RelogioParado depois(2026, 12, 16, 10, 32);
  outro.ProcessoLeitura();
  EXPECT_EQ(VezesNoLog("Concentrador " + std::to_string(concentrador_) + " já é lido por outro processo"), 2) << Log();

  // The server ends the first cycle's session: its next passes open a new one and take the locks
  // again before the other cycle gets to them.
  ASSERT_EQ(Consultar("SELECT pg_terminate_backend(" + pid(primeiro) + ", 5000)"), "t");
  primeiro.ProcessoLeitura();
  primeiro.ProcessoLeitura();
  ASSERT_TRUE(primeiro.Conexao().Aberta());
  EXPECT_EQ(donoDa(concentrador_), pid(primeiro));
  outro.ProcessoLeitura();
  EXPECT_TRUE(outro.ConcentradoresComOutroProcesso());
  EXPECT_EQ(falsos_.size(), 2u);

  // The second controller is given to another machine while the first cycle runs: the cycle lets
  // it go, and that machine's cycle reads it beside the first.
  Sql("UPDATE concentrador SET con_ds_mac = 'MAQUINA-B' WHERE con_cd_concentrador = " + std::to_string(segundo));
  primeiro.ProcessoLeitura();
  EXPECT_EQ(donoDa(segundo), "-");
  auto ambienteB = std::make_shared<TAmbientePista>(*ambiente_);
  ambienteB->maquina = [] { return std::string("MAQUINA-B"); };
  TAutomacao maquinaB(ambienteB);
  maquinaB.ProcessoLeitura();
  EXPECT_FALSE(maquinaB.ConcentradoresComOutroProcesso());
  EXPECT_EQ(donoDa(segundo), pid(maquinaB));
  EXPECT_EQ(Col("con_ds_mac", segundo), "MAQUINA-B");
  EXPECT_EQ(falsos_.size(), 3u);
}

// A controller given to another machine while this cycle reads it: the cycle closes its
// connection (the controller sees it closed, once), lets its lock go and says so once, however
// many passes follow; given back, it is connected and read again.
TEST_F(AutomacaoTest, ConcentradorPassadoAOutraMaquinaTemAConexaoFechada) {
  const auto travas = [this] {
    return Consultar("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND classid = " +
                     std::to_string(kChaveTravaConcentrador) + " AND objid = " + std::to_string(concentrador_) +
                     " AND objsubid = 2");
  };
  TAutomacao a(ambiente_);
  a.ProcessoLeitura();
  a.ProcessoLeitura();
  ASSERT_TRUE(a.Concentradores()[0].Conectado()) << Log();
  ASSERT_EQ(travas(), "1");
  ASSERT_EQ(sim_.FechadasPeloCliente(teste::CanalSimulado::Principal), 0);

  Sql("UPDATE concentrador SET con_ds_mac = 'MAQUINA-B'");
  for (int i = 0; i < 3; ++i) a.ProcessoLeitura();
  EXPECT_EQ(sim_.FechadasPeloCliente(teste::CanalSimulado::Principal, 1), 1);
  EXPECT_FALSE(a.Concentradores()[0].Conectado());
  EXPECT_EQ(travas(), "0");
  EXPECT_EQ(VezesNoLog("Concentrador " + std::to_string(concentrador_) +
                       " passado a outra máquina (MAQUINA-B): conexão com o concentrador fechada e leitura liberada"),
            1)
      << Log();
  EXPECT_EQ(VezesNoLog("Serviço já instalado em outro PC - Mac atual:MAQUINA-A"), 1) << Log();
  const std::size_t pedidos = sim_.Pedidos().size();
  a.ProcessoLeitura();
  EXPECT_EQ(sim_.Pedidos().size(), pedidos) << "nothing more reaches the controller";

  Sql("UPDATE concentrador SET con_ds_mac = '" + std::string(kMaquina) + "'");
  a.ProcessoLeitura();
  a.ProcessoLeitura();
  for (int i = 0; i < 200 && sim_.Conexoes(teste::CanalSimulado::Principal) < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sim_.Conexoes(teste::CanalSimulado::Principal), 2);
  EXPECT_TRUE(a.Concentradores()[0].Conectado());
  EXPECT_EQ(travas(), "1");
  // Given away again, it is said again.
  Sql("UPDATE concentrador SET con_ds_mac = 'MAQUINA-B'");
  a.ProcessoLeitura();
  EXPECT_EQ(VezesNoLog("Serviço já instalado em outro PC"), 2) << Log();
  EXPECT_EQ(sim_.FechadasPeloCliente(teste::CanalSimulado::Principal, 2), 2);
}

// The bounds a limit gives: probes from half of it, the rest of it spent on at most six of them,
// data unacknowledged for the whole of it.
TEST(KeepaliveDoLimite, ProbesDentroDoLimite) {
  struct Caso {
    int limite, ocioso, intervalo, sondagens;
  };
  for (const Caso& c : {Caso{60, 30, 5, 6}, Caso{4, 2, 1, 2}, Caso{2, 1, 1, 1}, Caso{1, 1, 1, 1}, Caso{7200, 3600, 600, 6}}) {
    SCOPED_TRACE(c.limite);
    const TKeepaliveConexao k = KeepaliveDoLimite(std::chrono::seconds(c.limite));
    EXPECT_EQ(k.ociosoSegundos, c.ocioso);
    EXPECT_EQ(k.intervaloSegundos, c.intervalo);
    EXPECT_EQ(k.sondagens, c.sondagens);
    EXPECT_EQ(k.semRespostaMs, std::max(c.limite, 2) * 1000);
    EXPECT_LE(k.ociosoSegundos + k.intervaloSegundos * k.sondagens, std::max(c.limite, 2));
  }
}

// The socket of the cycle's connection found by the port its client end has, as the server sees it.
int SoqueteDaConexao(TConexao& conexao) {
  const int porta = std::stoi(std::string(conexao.Executar("SELECT inet_client_port()").Texto(0, 0)));
  for (const auto& entrada : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entrada.path().filename().string());
    sockaddr_in local{};
    socklen_t tamanho = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &tamanho) == 0 && local.sin_family == AF_INET &&
        ntohs(local.sin_port) == porta)
      return fd;
  }
  return -1;
}

// The cycle's connection, made by the process's factory from the settings, gives up on a silent
// server or link within the limit (keepalive and user time-out on its socket), and the server
// gives up on a silent host within it too (set on the session): a host that dies with its
// machine holds its controllers no longer than that, not the system's two hours.
TEST_F(AutomacaoTest, ConexaoDoCicloComLimitesNasDuasPontas) {
  if (Parametros().servidor.find('/') != std::string::npos) GTEST_SKIP() << "the test server is not reached over TCP";
  const TParametrosConexao parametros = Parametros();
  DefinirConectorBanco([parametros](const TParametrosConexao& lidos, int id) {
    TParametrosConexao p = parametros;
    p.keepalive = lidos.keepalive;
    return TConexao::Conectar(p, id);
  });
  struct Restaurar {
    ~Restaurar() { DefinirConectorBanco({}); }
  } restaurar;
  const TAmbientePista padrao = AmbientePistaPadrao(std::chrono::seconds(40));
  ambiente_->conectar = padrao.conectar;
  ambiente_->limiteSessaoCiclo = padrao.limiteSessaoCiclo;
  TAutomacao a(ambiente_);

  const auto servidor = [&a](const char* nome) {
    return std::string(
        a.Conexao().Executar(std::string("SELECT setting FROM pg_settings WHERE name = '") + nome + "'").Texto(0, 0));
  };
  EXPECT_EQ(servidor("tcp_keepalives_idle"), "20");
  EXPECT_EQ(servidor("tcp_keepalives_interval"), "3");
  EXPECT_EQ(servidor("tcp_keepalives_count"), "6");
  EXPECT_EQ(servidor("tcp_user_timeout"), "40000");

  const int fd = SoqueteDaConexao(a.Conexao());
  ASSERT_GE(fd, 0);
  const auto opcao = [fd](int nivel, int nome) {
    int valor = -1;
    socklen_t tamanho = sizeof valor;
    return ::getsockopt(fd, nivel, nome, &valor, &tamanho) == 0 ? valor : -1;
  };
  EXPECT_EQ(opcao(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(opcao(IPPROTO_TCP, TCP_KEEPIDLE), 20);
  EXPECT_EQ(opcao(IPPROTO_TCP, TCP_KEEPINTVL), 3);
  EXPECT_EQ(opcao(IPPROTO_TCP, TCP_KEEPCNT), 6);
  EXPECT_EQ(opcao(IPPROTO_TCP, TCP_USER_TIMEOUT), 40000);
}

// A server before PostgreSQL 12, played by a stand-in that refuses tcp_user_timeout as such a
// server does: the cycle's connection takes its other bounds, goes on without that one and says
// so once (its new connection after the server ended the session as well), and the cycle stores
// what the controller holds.
TEST_F(AutomacaoTest, ServidorSemTcpUserTimeoutLeEGrava) {
  const TParametrosConexao real = Parametros();
  if (real.servidor.find('/') != std::string::npos) GTEST_SKIP() << "the test server is not reached over TCP";
  teste::PostgresSemParametro antigo(real.servidor, static_cast<std::uint16_t>(std::stoi(real.porta)),
                                     "tcp_user_timeout");
  ambiente_->conectar = [&] {
    TParametrosConexao p = real;
    p.servidor = "127.0.0.1";
    p.porta = std::to_string(antigo.Porta());
    return TConexao::Conectar(p);
  };
  sim_.GuardarAbastecimento(RegistroCbc("0A", 42, 102000));
  TAutomacao a(ambiente_);
  a.ProcessoLeitura();  // connects to the controller
  a.ProcessoLeitura();
  EXPECT_EQ(Contar("regcbc = 42 AND imprimiu IS NULL"), 1) << Log();
  EXPECT_EQ(sim_.AbastecimentosGuardados(), 0u);
  const auto sessao = [&a](const char* nome) {
    return std::string(
        a.Conexao().Executar(std::string("SELECT setting FROM pg_settings WHERE name = '") + nome + "'").Texto(0, 0));
  };
  const TKeepaliveConexao k = KeepaliveDoLimite(ambiente_->limiteSessaoCiclo);
  EXPECT_EQ(sessao("lock_timeout"), std::to_string(ambiente_->esperaBloqueioCiclo.count()));
  EXPECT_EQ(sessao("statement_timeout"), std::to_string(ambiente_->limiteComandoCiclo.count()));
  EXPECT_EQ(sessao("tcp_keepalives_idle"), std::to_string(k.ociosoSegundos));
  EXPECT_EQ(sessao("tcp_keepalives_count"), std::to_string(k.sondagens));

  const std::string pid(a.Conexao().Executar("SELECT pg_backend_pid()").Texto(0, 0));
  ASSERT_EQ(Consultar("SELECT pg_terminate_backend(" + pid + ", 5000)"), "t");
  sim_.GuardarAbastecimento(RegistroCbc("0A", 43, 104000));
  a.ProcessoLeitura();  // finds the session gone
  a.ProcessoLeitura();
  EXPECT_EQ(Contar("regcbc = 43"), 1) << Log();
  EXPECT_EQ(antigo.Recusas(), 2);
  EXPECT_EQ(VezesNoLog("O servidor do banco de dados não conhece tcp_user_timeout"), 1) << Log();
  EXPECT_TRUE(NoLog("unrecognized configuration parameter \"tcp_user_timeout\"")) << Log();
}

// The session named as the holder of a controller's lock is one of this database: another
// database of the same server (a second station, a copy) holds a lock of its own under the same
// keys. Eight controllers, each a lock of its own, so that the server's order of its locks does
// not name the right session by chance.
TEST_F(AutomacaoTest, DonoDaTravaProcuradoSoNesteBanco) {
  PrimeiroFalso(9001);
  std::vector<int32_t> concentradores = {concentrador_};
  for (int porta = 9002; porta <= 9008; ++porta) concentradores.push_back(ConcentradorFalso(porta));
  const std::string base = "vorzo_outra_" + std::to_string(::getpid());
  auto admin = NovaConexao();
  admin->Executar("DROP DATABASE IF EXISTS " + base);
  admin->Executar("CREATE DATABASE " + base + " TEMPLATE template0");
  struct Apagar {
    TConexao& admin;
    std::string base;
    ~Apagar() { admin.Executar("DROP DATABASE IF EXISTS " + base + " WITH (FORCE)"); }
  };
  std::unique_ptr<TConexao> daOutra;
  Apagar apagar{*admin, base};
  TParametrosConexao p = Parametros();
  p.base = base;
  p.esquema.clear();
  daOutra = TConexao::Conectar(p);
  auto dono = NovaConexao();
  for (int32_t c : concentradores) {
    const std::string chave = std::to_string(kChaveTravaConcentrador) + ", " + std::to_string(c);
    daOutra->Executar("SELECT pg_advisory_lock(" + chave + ")");
    dono->Executar("SELECT pg_advisory_lock(" + chave + ")");
  }
  const std::string pid(dono->Executar("SELECT pg_backend_pid()").Texto(0, 0));
  TAutomacao a(ambiente_);
  a.ProcessoLeitura();
  EXPECT_TRUE(a.ConcentradoresComOutroProcesso());
  for (int32_t c : concentradores)
    EXPECT_EQ(VezesNoLog("Concentrador " + std::to_string(c) + " já é lido por outro processo (sessão " + pid + " "), 1)
        << Log();
  daOutra.reset();
}

// Two machines find the controller free at once: the one whose claim lands first owns it.
TEST_F(AutomacaoTest, ReivindicacaoDisputada) {
  PrimeiroFalso(9001);
  Sql("UPDATE concentrador SET con_ds_mac = NULL");
  TAutomacao a(ambiente_);
  auto outra = NovaConexao();
  outra->Begin();
  outra->Executar("UPDATE concentrador SET con_ds_mac = 'MAQUINA-B' WHERE coalesce(btrim(con_ds_mac), '') = ''");
  std::thread ciclo([&] { a.ProcessoLeitura(); });
  std::this_thread::sleep_for(300ms);
  outra->Commit();
  ciclo.join();
  EXPECT_EQ(Col("con_ds_mac", concentrador_), "MAQUINA-B");
  EXPECT_TRUE(falsos_.empty() || falsos_[0]->Conexoes().empty());
  EXPECT_TRUE(NoLog("Serviço já instalado em outro PC")) << Log();
}

TEST_F(AutomacaoTest, FalhaDeConexaoMarcaBicosETentaDeNovo) {
  PrimeiroFalso(9001);
  TAutomacao a(ambiente_);
  a.ProcessoLeitura();
  Falso(9001).resultadoConectar = false;
  a.Concentradores()[0].SetConectado(false);
  a.ProcessoLeitura();
  a.ProcessoLeitura();
  EXPECT_EQ(Falso(9001).Conexoes().size(), 3u);
  EXPECT_EQ(Consultar("SELECT string_agg(DISTINCT bic_fl_status, ',') FROM bombas"), "F");
  EXPECT_EQ(VezesNoLog("Equipamento Nao Conectado"), 2);
  EXPECT_EQ(Col("con_ts_ultimaleitura", concentrador_), "<null>");  // no pass stored it
}

TEST_F(AutomacaoTest, LigacaoPerdidaReconectaNaPassagemSeguinte) {
  TAutomacao a(ambiente_);
  a.ProcessoLeitura();
  sim_.Responder("(&A67)", RespostaSimulada::Fechando());
  a.ProcessoLeitura();
  EXPECT_FALSE(a.Concentradores()[0].Conectado());
  a.ProcessoLeitura();
  // The simulator's thread accepts the new connection on its own time.
  for (int i = 0; i < 200 && sim_.Conexoes(teste::CanalSimulado::Principal) < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sim_.Conexoes(teste::CanalSimulado::Principal), 2);
  EXPECT_TRUE(a.Concentradores()[0].Conectado());
}

// The server ends the cycle's session (a restart, a terminated backend): the pass that finds it
// fails, the next one opens a new session and stores what the controller holds. While no new
// session can be made, each pass is skipped.
TEST_F(AutomacaoTest, SessaoEncerradaPeloServidorReabreNaPassagemSeguinte) {
  for (bool servidorVolta : {true, false}) {
    SCOPED_TRACE(servidorVolta ? "servidor de volta" : "servidor fora por uma passagem");
    teste::ApagarLog();
    Sql("DELETE FROM abastecimentos; DELETE FROM cripto; "
        "UPDATE bombas SET bic_vl_encerrante_automacao = 1000 WHERE codbom = '01'");
    teste::ConcentradorSimulado sim;
    Sql("UPDATE concentrador SET con_cd_ultimo_reg = 1, con_cd_porta_tcp = " + std::to_string(sim.PortaPrincipal()));
    TAutomacao a(ambiente_);
    a.ProcessoLeitura();  // connects to the controller
    const std::string pid(a.Conexao().Executar("SELECT pg_backend_pid()").Texto(0, 0));
    ASSERT_EQ(Consultar("SELECT pg_terminate_backend(" + pid + ", 5000)"), "t");
    sim.GuardarAbastecimento(RegistroCbc("0A", 42, 102000));
    if (!servidorVolta) {
      ambiente_->conectar = []() -> std::unique_ptr<TConexao> {
        throw ErroBanco("could not connect to server: Connection refused");
      };
    }
    a.ProcessoLeitura();  // finds the session gone
    a.ProcessoLeitura();
    if (!servidorVolta) {
      EXPECT_EQ(Contar("true"), 0);
      EXPECT_TRUE(NoLog("Passagem ignorada: sem conexão com o banco de dados")) << Log();
      ambiente_->conectar = [this] { return TConexao::Conectar(Parametros()); };
      a.ProcessoLeitura();
    }
    EXPECT_EQ(Contar("regcbc = 42 AND imprimiu IS NULL"), 1) << Log();
    EXPECT_EQ(sim.AbastecimentosGuardados(), 0u);
    EXPECT_TRUE(NoLog("Conexão com o banco de dados perdida; reabrindo")) << Log();
    EXPECT_EQ(VezesNoLog("Conexão com o banco de dados reaberta"), 1);
    EXPECT_TRUE(a.Conexao().Aberta());
  }
}

// ---- Fuelings ------------------------------------------------------------------------------------

TEST_F(AutomacaoTest, AbastecimentoValidoGravadoSeladoEConfirmadoDepoisDoCommit) {
  const std::string registro = RegistroCbc("0A", 42, 102000);
  sim_.GuardarAbastecimento(registro);
  auto outra = NovaConexao();
  int visiveis = -1;
  std::string registroGravado;
  antesDeConfirmar_ = [&] {
    visiveis = std::stoi(std::string(outra->Executar("SELECT count(*) FROM abastecimentos").Texto(0, 0)));
    // Committed with the fueling, not at the end of the pass.
    registroGravado = std::string(outra->Executar("SELECT con_cd_ultimo_reg FROM concentrador WHERE "
                                                  "con_cd_concentrador = " + std::to_string(concentrador_))
                                      .Texto(0, 0));
  };
  TAutomacao a(ambiente_);
  a.ProcessoLeitura();
  a.ProcessoLeitura();
  EXPECT_EQ(visiveis, 1);
  EXPECT_EQ(registroGravado, "42");
  EXPECT_EQ(Pedidos(sim_, "(&I)"), 1);
  EXPECT_EQ(sim_.AbastecimentosGuardados(), 0u);
  const int32_t id = std::stoi(Consultar("SELECT controle FROM abastecimentos"));
  EXPECT_TRUE(Selado(id));
  EXPECT_EQ(Consultar("SELECT bomba || '|' || litros || '|' || total || '|' || regcbc || '|' || coalesce(imprimiu, '-') "
                      "FROM abastecimentos"),
            "01|20|120|42|-");
  EXPECT_EQ(Col("con_cd_ultimo_reg", concentrador_), "42");
  EXPECT_NE(Col("con_ts_ultimaleitura", concentrador_), "<null>");
  EXPECT_FALSE(a.Conexao().EmTransacao());
}

// What keeps a fueling from being stored keeps it from being confirmed: a seal the database
// refuses, a row a station trigger drops, a nozzle or tank row another session holds past the
// cycle's lock bound, a statement past its time bound. The pass ends, nothing is stored, the
// record stays in the controller with the register as it was, and once the cause is gone the next
// pass stores it once.
TEST_F(AutomacaoTest, AbastecimentoNaoGravadoNaoEConfirmadoEGravaDepois) {
  ambiente_->esperaBloqueioCiclo = 300ms;
  ambiente_->limiteComandoCiclo = 2s;
  struct Caso {
    const char* nome;
    std::string preparo;  // on the test's connection
    std::string trava;    // run by another session in a transaction left open during the pass
    std::string desfazer;
    const char* log;
  };
  const std::vector<Caso> casos = {
      {"selo recusado",
       "CREATE FUNCTION recusa() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'disco cheio'; END $$; "
       "CREATE TRIGGER recusa BEFORE INSERT ON cripto FOR EACH ROW EXECUTE FUNCTION recusa()",
       "", "DROP TRIGGER recusa ON cripto; DROP FUNCTION recusa()", "disco cheio"},
      {"linha descartada por um gatilho da estacao",
       "CREATE FUNCTION descarta() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NULL; END $$; "
       "CREATE TRIGGER descarta BEFORE INSERT ON abastecimentos FOR EACH ROW EXECUTE FUNCTION descarta()",
       "", "DROP TRIGGER descarta ON abastecimentos; DROP FUNCTION descarta()",
       "o registro 42 nao foi gravado (o banco nao incluiu a linha); fica sem confirmacao"},
      {"bico preso por outra sessao", "", "SELECT 1 FROM bombas WHERE codbom = '01' FOR UPDATE", "", "lock timeout"},
      {"tanque preso por outra sessao", "", "SELECT 1 FROM tanques WHERE codtan = 'T1' FOR UPDATE", "",
       "lock timeout"},
      {"comando alem do limite",
       "CREATE FUNCTION lenta() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(10); RETURN NEW; END $$; "
       "CREATE TRIGGER lenta BEFORE INSERT ON abastecimentos FOR EACH ROW EXECUTE FUNCTION lenta()",
       "", "DROP TRIGGER lenta ON abastecimentos; DROP FUNCTION lenta()", "statement timeout"},
  };
  Sql("INSERT INTO tanques (codtan, qtdeat, vendasturno) VALUES ('T1', 1000, 0)");
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::ApagarLog();
    teste::ConcentradorSimulado sim;
    Sql("DELETE FROM abastecimentos; DELETE FROM cripto; "
        "UPDATE bombas SET bic_vl_encerrante_automacao = 1000 WHERE codbom = '01'");
    Sql("UPDATE concentrador SET con_cd_ultimo_reg = 1, con_cd_porta_tcp = " + std::to_string(sim.PortaPrincipal()));
    sim.GuardarAbastecimento(RegistroCbc("0A", 42, 102000));
    TAutomacao a(ambiente_);
    a.ProcessoLeitura();  // connects
    if (!c.preparo.empty()) Sql(c.preparo);
    auto outra = NovaConexao();
    if (!c.trava.empty()) {
      outra->Begin();
      outra->Executar(c.trava);
    }
    auto passagem = std::async(std::launch::async, [&a] { a.ProcessoLeitura(); });
    if (passagem.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the pass waits on the held row";
      if (outra->EmTransacao()) outra->Rollback();
    }
    passagem.get();
    EXPECT_EQ(Contar("true"), 0);
    EXPECT_EQ(Pedidos(sim, "(&I)"), 0);
    EXPECT_EQ(sim.AbastecimentosGuardados(), 1u);
    EXPECT_EQ(Col("con_cd_ultimo_reg", concentrador_), "1");
    EXPECT_FALSE(a.Conexao().EmTransacao());
    EXPECT_TRUE(NoLog(c.log)) << Log();

    if (outra->EmTransacao()) outra->Rollback();
    if (!c.desfazer.empty()) Sql(c.desfazer);
    a.ProcessoLeitura();
    EXPECT_EQ(Contar("regcbc = 42 AND imprimiu IS NULL"), 1) << Log();
    EXPECT_EQ(Pedidos(sim, "(&I)"), 1);
    EXPECT_EQ(sim.AbastecimentosGuardados(), 0u);
  }
}

TEST_F(AutomacaoTest, DuplicadoGravadoUmaVezDepoisSoConfirmado) {
  const std::string registro = RegistroCbc("0A", 42, 102000);
  for (int i = 0; i < 3; ++i) sim_.GuardarAbastecimento(registro);
  TAutomacao a(ambiente_);
  for (int i = 0; i < 4; ++i) a.ProcessoLeitura();
  EXPECT_EQ(Contar("imprimiu IS NULL"), 1);
  EXPECT_EQ(Contar("imprimiu = 'X' AND motivo_erro LIKE 'ABASTECIMENTO DUPLICADO STRING FULL%'"), 1);
  EXPECT_EQ(Pedidos(sim_, "(&I)"), 3);
  EXPECT_EQ(sim_.AbastecimentosGuardados(), 0u);
  EXPECT_EQ(VezesNoLog("ja gravado como duplicado; apenas confirmado ao concentrador"), 1);
}

// The Horustech register is read from the field that overlaps the unit price and the total's
// decimals digit, so every fueling at one price carries the same register: two fuelings in a row
// at 6,000 on nozzle 0A are both stored, and neither duplicate rule takes the second for the first.
TEST_F(AutomacaoTest, HorustechDoisAbastecimentosNoMesmoPrecoGravados) {
  Sql("UPDATE concentrador SET con_ds_protocolo = 'HORUSTECH', con_ds_modelo = 'HORUSTECH' WHERE con_cd_concentrador = " +
      std::to_string(concentrador_));
  Sql("UPDATE bombas SET bic_ds_cod_virgula = '3'");
  sim_.Responder(">?000402A1D7", RespostaSimulada::Imediata(RegistroHorustech("006000", "094530", 1020)));
  sim_.Responder(">?000402A1D7", RespostaSimulada::Imediata(RegistroHorustech("006000", "095530", 1040)));
  TAutomacao a(ambiente_);
  for (int i = 0; i < 3; ++i) a.ProcessoLeitura();
  EXPECT_EQ(Contar("imprimiu IS NULL AND regcbc = 2"), 2) << Log();
  EXPECT_EQ(Contar("imprimiu = 'X'"), 0);
  EXPECT_EQ(Pedidos(sim_, ">?00020667"), 2);
}

// A Horustech record's decimal codes are one digit each, and the cycle writes the record's onto
// the nozzle (2E becomes 3). The registered 6,00 then still goes with its decimals: sent when the
// code changed, and sent back after a fueling at 5,99. Nozzle 01's two-character reference gives
// the frame one character of it.
TEST_F(AutomacaoTest, HorustechPrecoDepoisQueORegistroMudouOCodigoDeVirgula) {
  Sql("UPDATE concentrador SET con_ds_protocolo = 'HORUSTECH', con_ds_modelo = 'HORUSTECH' WHERE con_cd_concentrador = " +
      std::to_string(concentrador_));
  const std::string a6 = RegistroHorustech("006000", "094530", 1020);
  sim_.Responder(">?000402A1D7", RespostaSimulada::Imediata(a6));  // the code changes: not stored yet
  sim_.Responder(">?000402A1D7", RespostaSimulada::Imediata(a6));
  sim_.Responder(">?000402A1D7", RespostaSimulada::Imediata(RegistroHorustech("005990", "095530", 1040)));
  TAutomacao a(ambiente_);
  for (int i = 0; i < 5; ++i) a.ProcessoLeitura();
  EXPECT_EQ(Consultar("SELECT bic_ds_cod_virgula FROM bombas WHERE codbom = '01'"), "3");
  EXPECT_EQ(Consultar("SELECT string_agg(pu::text, ',' ORDER BY controle) FROM abastecimentos WHERE imprimiu IS NULL"),
            "6,5.99")
      << Log();
  EXPECT_TRUE(NoLog("COD VIRGULA ALTERADO."));
  EXPECT_EQ(Pedidos(sim_, ">?000B3210006000FD"), 2) << Log();
  EXPECT_EQ(Pedidos(sim_, ">?000B3210000006FD"), 0);
}

// At a decimal code whose price field has one decimal (1E) the registered 5,99 is held as 6,0: a
// fueling at 6,0 is at the registered price, and no price change follows it.
TEST_F(AutomacaoTest, PrecoNoCampoDeUmaCasaNaoReenviadoAposCadaAbastecimento) {
  Sql("UPDATE produtos SET valvenda = 5.99 WHERE codpro = '00001'");
  Sql("UPDATE bombas SET bic_ds_cod_virgula = '1E' WHERE codbom = '01'");
  for (int i = 0; i < 2; ++i) {
    std::string registro = RegistroCbc("0A", 42 + i, 102000 + 2000 * i, "1E");
    registro.replace(14, 4, "0060");
    sim_.GuardarAbastecimento(registro);
  }
  TAutomacao a(ambiente_);
  for (int i = 0; i < 4; ++i) a.ProcessoLeitura();
  EXPECT_EQ(Consultar("SELECT string_agg(regcbc || '|' || pu, ',' ORDER BY regcbc) FROM abastecimentos "
                      "WHERE imprimiu IS NULL"),
            "42|6,43|6")
      << Log();
  EXPECT_EQ(Pedidos(sim_, "(" + equipamento::AdicionaChecksum("&U0A000060") + ")"), 0);
  EXPECT_FALSE(NoLog("Preço do Bico diferente do Cadastro!"));
}

// The nozzle's totalizer rolls over at a million litres: the fueling that crosses it and the
// nozzle's next one are both read with the new multiplier, without a discontinuity.
TEST_F(AutomacaoTest, ViradaDoEncerranteGuardaOMultiplicadorDoBico) {
  Sql("UPDATE concentrador SET con_bl_encerrante_fiscal = false");
  Sql("UPDATE bombas SET bic_fl_gera_multiplicador = 'S', multiplicador = 0, bic_vl_encerrante_automacao = 999990 "
      " WHERE codbom = '01'");
  sim_.GuardarAbastecimento(RegistroCbc("0A", 42, 1000));  // 10.00 after the roll-over
  sim_.GuardarAbastecimento(RegistroCbc("0A", 43, 3000));  // 30.00
  TAutomacao a(ambiente_);
  for (int i = 0; i < 3; ++i) a.ProcessoLeitura();
  EXPECT_EQ(Consultar("SELECT string_agg(regcbc || ':' || encerrante_automacao || '|' || encerrante || '|' || ei || "
                      "'|' || coalesce(motivo_erro, '-'), ',' ORDER BY regcbc) FROM abastecimentos"),
            "42:1000010|1000010|999990|-,43:1000030|1000030|1000010|-");
  EXPECT_EQ(Consultar("SELECT multiplicador || '|' || bic_fl_multiplicador_atualizado || '|' || "
                      "bic_vl_encerrante_automacao FROM bombas WHERE codbom = '01'"),
            "1|S|1000030");
  EXPECT_EQ(Consultar("SELECT count(*) FROM descontinuidade_encerrante"), "0");
  EXPECT_EQ(sim_.AbastecimentosGuardados(), 0u);
}

// A fueling of a nozzle the controller does not know is left unread (or dropped with the discard
// option) while the other controller is served in the same pass.
TEST_F(AutomacaoTest, BicoDesconhecido) {
  for (bool descartar : {false, true}) {
    SCOPED_TRACE(descartar ? "descartando" : "sem descartar");
    teste::ApagarLog();
    teste::ConcentradorSimulado sim1;
    teste::ConcentradorSimulado sim2;
    Sql("DELETE FROM abastecimentos; DELETE FROM cripto; DELETE FROM bombas WHERE codbom = '04'; "
        "DELETE FROM concentrador WHERE con_cd_concentrador <> " + std::to_string(concentrador_));
    Sql(std::string("UPDATE concentrador SET con_bl_descartar_abast_bico = ") + (descartar ? "true" : "false") +
        ", con_cd_ultimo_reg = 1, con_cd_porta_tcp = " + std::to_string(sim1.PortaPrincipal()));
    TConcentrador c2 = ConcentradorCbc06(sim2.PortaPrincipal(), kMaquina);
    ASSERT_TRUE(TConcentradorDao(Banco()).incluir(c2));
    NovoBico("04", "0A", c2.con_cd_concentrador);

    sim1.GuardarAbastecimento(RegistroCbc("0Z", 77, 500000));
    sim2.GuardarAbastecimento(RegistroCbc("0A", 43, 102000));
    TAutomacao a(ambiente_);
    a.ProcessoLeitura();
    a.ProcessoLeitura();
    EXPECT_EQ(Contar("bomba = '04' AND regcbc = 43"), 1);
    EXPECT_EQ(Contar("regcbc = 77"), 0);
    EXPECT_EQ(sim1.AbastecimentosGuardados(), descartar ? 0u : 1u);
    EXPECT_EQ(Pedidos(sim1, "(&I)"), descartar ? 1 : 0);
    EXPECT_EQ(Col("con_cd_ultimo_reg", concentrador_), descartar ? "77" : "1");
    EXPECT_TRUE(NoLog("NÃO FOI ENCONTRADO NENHUM BICO COM O CODIGO AUTOMAÇÃO:0Z")) << Log();
    EXPECT_EQ(NoLog("MEMORIA INCREMENTADA POIS ESTA HABILITADA"), descartar);
    // The next pass reloads and reads the record again, unless it was dropped.
    a.ProcessoLeitura();
    EXPECT_TRUE(NoLog("Recarregando bicos e concentradores"));
    EXPECT_EQ(Contar("regcbc = 77"), 0);
  }
}

TEST_F(AutomacaoTest, BicoIncluidoSemConcentradorDuranteOCiclo) {
  TAutomacao a(ambiente_);
  a.ProcessoLeitura();
  NovoBico("05", "0D", 0);
  sim_.GuardarAbastecimento(RegistroCbc("0D", 50, 102000));
  a.ProcessoLeitura();
  EXPECT_EQ(Contar("true"), 0);
  a.ProcessoLeitura();
  EXPECT_EQ(Contar("bomba = '05' AND regcbc = 50"), 1);
  EXPECT_EQ(Consultar("SELECT bic_cd_concentrador FROM bombas WHERE codbom = '05'"), std::to_string(concentrador_));
}

TEST_F(AutomacaoTest, SemCaixaAbertoGravaDepoisQueUmAbre) {
  Sql("UPDATE fechacaixa SET fechado = 'S'");  // no open shift at all
  sim_.GuardarAbastecimento(RegistroCbc("0A", 42, 102000));
  TAutomacao a(ambiente_);
  a.ProcessoLeitura();
  a.ProcessoLeitura();
  a.ProcessoLeitura();
  EXPECT_EQ(Contar("true"), 0);
  EXPECT_EQ(sim_.AbastecimentosGuardados(), 1u);
  EXPECT_TRUE(NoLog("Não existe caixa aberto para esse bico.")) << Log();
  Sql("UPDATE fechacaixa SET fechado = 'N' WHERE cai_cd_caixa = " + std::to_string(kCaixaAberto));
  a.ProcessoLeitura();
  EXPECT_EQ(Contar("regcbc = 42 AND imprimiu IS NULL"), 1);
  EXPECT_EQ(sim_.AbastecimentosGuardados(), 0u);
}

TEST_F(AutomacaoTest, CodigoDeVirgulaAlteradoGravaNaPassagemSeguinte) {
  Sql("UPDATE bombas SET bic_ds_cod_virgula = '3E' WHERE codbom = '01'");
  sim_.GuardarAbastecimento(RegistroCbc("0A", 42, 102000));
  TAutomacao a(ambiente_);
  a.ProcessoLeitura();
  a.ProcessoLeitura();
  EXPECT_EQ(Contar("true"), 0);
  EXPECT_EQ(Consultar("SELECT bic_ds_cod_virgula FROM bombas WHERE codbom = '01'"), "2E");
  EXPECT_TRUE(NoLog("COD VIRGULA ALTERADO.")) << Log();
  a.ProcessoLeitura();
  EXPECT_EQ(Contar("regcbc = 42 AND imprimiu IS NULL"), 1);
}

// With the cash date check and the last open forecourt shift of another day no fueling is read,
// while the other steps run.
TEST_F(AutomacaoTest, LeituraBloqueadaPelaDataDoCaixa) {
  Sql("UPDATE fechacaixa SET dtmov = dtmov - 1");
  Sql("UPDATE concentrador SET con_bl_verificar_data_caixa = true, con_bl_ler_status = true");
  sim_.GuardarAbastecimento(RegistroCbc("0A", 42, 102000));
  TAutomacao a(ambiente_);
  a.ProcessoLeitura();
  a.ProcessoLeitura();
  EXPECT_EQ(Pedidos(sim_, "(&A67)"), 0);
  EXPECT_EQ(Pedidos(sim_, "(&S)"), 1);
  EXPECT_EQ(Col("con_bl_leitura_abast_bloq_caixa", concentrador_), "true");
  EXPECT_TRUE(NoLog("Leitura de Abastecimento Bloqueada pelo PDV.")) << Log();
  Sql("UPDATE fechacaixa SET dtmov = dtmov + 1");
  a.ProcessoLeitura();
  EXPECT_EQ(Contar("regcbc = 42"), 1);
  EXPECT_EQ(Col("con_bl_leitura_abast_bloq_caixa", concentrador_), "false");
}

// A record the driver cannot convert (an 'X' in its totalizer) or a nozzle code the CBC04 status
// cannot place ends only its own step: the record stays unconfirmed, logged once a pass, while the
// status is read and a scheduled change of another product goes out in the same passes. The
// controller gives its oldest record until it is confirmed, so the good one behind a record that
// stays bad waits in its memory, neither lost nor stored; a record read wrong once (a line fault)
// is stored once it reads right.
TEST_F(AutomacaoTest, RegistroQueODriverNaoConverteNaoParaOsOutrosPassos) {
  enum class Ruim { Sempre, UmaVez, Nenhum };
  const std::string statusHorustech = AdicionaChecksum(">?000201", true);
  struct Caso {
    const char* nome;
    const char* protocolo;
    const char* modelo;
    const char* virgula;
    std::string leitura;
    std::string confirmacao;
    std::string status;
    std::string troca;  // how the scheduled change of nozzle 0C begins
    std::string bom;
    std::string ruim;
    Ruim quando;
    const char* preparo;
    const char* falha;  // the line each pass with the fault logs
    int gravados;
  };
  const std::string cbc06 = RegistroCbc("0A", 42, 102000);
  const std::string cbc04 = RegistroCbc04("0A", 42, 102000);
  const std::string horus = RegistroHorustech("006000", "094530", "0000001020");
  const std::vector<Caso> casos = {
      {"CBC06 sempre ruim", "IDENTFID2", "CBC06", "2E", "(&A67)", "(&I)", "(&S)", "(&U0C00", cbc06, ComX(cbc06, 45),
       Ruim::Sempre, "", "nao convertido", 0},
      {"CBC06 lido errado uma vez", "IDENTFID2", "CBC06", "2E", "(&A67)", "(&I)", "(&S)", "(&U0C00", cbc06,
       ComX(cbc06, 45), Ruim::UmaVez, "", "nao convertido", 1},
      {"CBC04 sempre ruim", "CBCPROTOCOLO", "CBC04", "2E", "(&A)", "(&I)", "(&S)", "(&U0C00", cbc04, ComX(cbc04, 44),
       Ruim::Sempre, "", "nao convertido", 0},
      {"Horustech sempre ruim", "HORUSTECH", "HORUSTECH", "3", ">?000402A1D7", ">?00020667", statusHorustech,
       ">?000B3230", horus, RegistroHorustech("006000", "094530", "00000010X0"), Ruim::Sempre, "", "nao convertido", 0},
      {"Horustech lido errado uma vez", "HORUSTECH", "HORUSTECH", "3", ">?000402A1D7", ">?00020667", statusHorustech,
       ">?000B3230", horus, RegistroHorustech("006000", "094530", "00000010X0"), Ruim::UmaVez, "", "nao convertido", 1},
      {"CBC04 com codigo de bico que nao e hexadecimal", "CBCPROTOCOLO", "CBC04", "2E", "(&A)", "(&I)", "(&S)",
       "(&U0C00", cbc04, "", Ruim::Nenhum, "UPDATE bombas SET codcb = '0G' WHERE codbom = '02'",
       "lerStatus: erro no concentrador", 1},
  };
  constexpr int kPassagens = 3;  // after the one that connects
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::ApagarLog();
    teste::ConcentradorSimulado sim;
    Sql("DELETE FROM abastecimentos; DELETE FROM cripto; DELETE FROM preco_programado; DELETE FROM troca_preco_bico; "
        "UPDATE bombas SET preco = 6, bic_vl_encerrante_automacao = CASE codbom WHEN '01' THEN 1000 ELSE "
        " bic_vl_encerrante_automacao END; UPDATE bombas SET codcb = '0B' WHERE codbom = '02'; "
        "UPDATE produtos SET valvenda = 5 WHERE codpro = '00002'; "
        "UPDATE bombas SET preco_b = 5.9, preco_c = 5.8 WHERE codpro = '00001'; "
        "UPDATE bombas SET preco_b = 4.9, preco_c = 4.8 WHERE codpro = '00002'");
    Sql(std::string("UPDATE bombas SET bic_ds_cod_virgula = '") + c.virgula + "'");
    Sql(std::string("UPDATE concentrador SET con_ds_protocolo = '") + c.protocolo + "', con_ds_modelo = '" + c.modelo +
        "', con_bl_ler_status = true, con_cd_ultimo_reg = 1, con_cd_porta_tcp = " + std::to_string(sim.PortaPrincipal()));
    if (*c.preparo) Sql(c.preparo);
    Sql("INSERT INTO preco_programado (controle, codpro, preco_previsto, situ, autorizada) "
        " VALUES (1, '00002', 5.19, 'N', 'S')");
    const bool memoria = c.leitura.starts_with("(");  // the simulator keeps CBC records itself
    const int ruins = c.quando == Ruim::Sempre ? kPassagens : c.quando == Ruim::UmaVez ? 1 : 0;
    if (memoria && c.quando == Ruim::Sempre) {
      sim.GuardarAbastecimento(c.ruim);
    } else {
      for (int i = 0; i < ruins; ++i) sim.Responder(c.leitura, RespostaSimulada::Imediata(c.ruim));
    }
    if (memoria)
      sim.GuardarAbastecimento(c.bom);
    else
      sim.Responder(c.leitura, RespostaSimulada::Imediata(c.bom));
    sim.ResponderDemais(RespostaSimulada::Imediata("(0)"));

    TAutomacao a(ambiente_);
    a.ProcessoLeitura();  // connects
    a.ProcessoLeitura();
    // The change went out in the pass whose record could not be read.
    const std::vector<teste::PedidoRecebido> pedidos = sim.Pedidos();
    EXPECT_GE(std::count_if(pedidos.begin(), pedidos.end(),
                            [&](const teste::PedidoRecebido& p) { return p.bytes.starts_with(c.troca); }),
              1)
        << Log();
    for (int i = 1; i < kPassagens; ++i) a.ProcessoLeitura();
    EXPECT_EQ(Contar("bomba = '01' AND imprimiu IS NULL"), c.gravados) << Log();
    EXPECT_EQ(Contar("true"), c.gravados);
    EXPECT_EQ(Pedidos(sim, c.confirmacao), c.gravados);
    EXPECT_EQ(Pedidos(sim, c.status), kPassagens);
    EXPECT_EQ(VezesNoLog(c.falha), c.quando == Ruim::Nenhum ? kPassagens : ruins) << Log();
    if (memoria) {
      EXPECT_EQ(sim.AbastecimentosGuardados(), c.quando == Ruim::Sempre ? 2u : 0u);
    }
    EXPECT_EQ(Consultar("SELECT situ FROM preco_programado"), "S");
    EXPECT_FALSE(a.Conexao().EmTransacao());
  }
}

// ---- Prices --------------------------------------------------------------------------------------

TEST_F(AutomacaoTest, TrocaProgramadaRegistradaAposAsTentativas) {
  struct Caso {
    const char* nome;
    std::deque<bool> respostas;  // the rest refused
    std::size_t tentativas;
    bool erro;
  };
  const std::vector<Caso> casos = {
      {"doze recusas", {}, 12, true},
      {"aceita na terceira", {false, false, true}, 3, false},
  };
  PrimeiroFalso(9001);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::ApagarLog();
    falsos_.clear();
    Sql("DELETE FROM preco_programado; DELETE FROM troca_preco_bico; UPDATE bombas SET preco = 6");
    Sql("UPDATE bombas SET bic_fl_ativo = 'N' WHERE codbom <> '01'");
    ASSERT_NO_FATAL_FAILURE(TrocaProgramada(1, 6.19));
    TAutomacao a(ambiente_);
    a.ProcessoLeitura();
    DriverRoteirizado& f = Falso(9001);
    f.trocaPadrao = false;
    f.respostasTroca = c.respostas;
    LimparEsperas();
    a.ProcessoLeitura();
    std::size_t nivelA = 0;
    for (const auto& t : f.trocas) nivelA += t.nivel == TNivelPreco::PRECO_A && t.codigo == "0A";
    EXPECT_EQ(nivelA, c.tentativas);
    EXPECT_EQ(Esperas(1000ms).size(), c.tentativas - 1);
    EXPECT_TRUE(NoLog("Retentar Troca 0/10")) << Log();
    EXPECT_EQ(NoLog("Retentar Troca 11/10"), c.erro);
    EXPECT_EQ(NoLog("ERRO->trocarPreco: o bico 01 recusou o preço 6,19"), c.erro) << Log();
    EXPECT_EQ(Consultar("SELECT preco FROM bombas WHERE codbom = '01'"), "6.19");
    EXPECT_EQ(Consultar("SELECT situ FROM preco_programado"), "S");
  }
}

// A scheduled 10,49 on a Horustech nozzle of one-digit decimal code: the controller gets it in
// the six digits of its price field, three of them decimals. A price the field cannot hold
// (1000,00) is sent nowhere, logged once however many passes follow, and not booked: the nozzle
// and the product keep the price the pump still sells at.
TEST_F(AutomacaoTest, HorustechTrocaProgramadaNoCampoDeSeisDigitos) {
  Sql("UPDATE concentrador SET con_ds_protocolo = 'HORUSTECH', con_ds_modelo = 'HORUSTECH' WHERE con_cd_concentrador = " +
      std::to_string(concentrador_));
  Sql("UPDATE bombas SET bic_ds_cod_virgula = '3', bic_cd_fusion_bico = 12 WHERE codbom = '01'");
  Sql("UPDATE bombas SET bic_fl_ativo = 'N' WHERE codbom <> '01'");
  // Reference 12, level A, 010,490.
  const std::string quadro = ">?000B32120010490" "37";
  sim_.Responder(quadro, RespostaSimulada::Imediata(AdicionaChecksum(">!000B3212A000000", true)));
  struct Caso {
    const char* nome;
    int32_t troca;
    double preco;
    const char* precoDepois;  // of nozzle 01
    const char* situacao;     // of the change
  };
  const Caso casos[] = {
      {"10,49", 1, 10.49, "10.49", "S"},
      {"1000,00", 2, 1000, "10.49", "N"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::ApagarLog();
    Sql("DELETE FROM preco_programado; DELETE FROM troca_preco_bico");
    ASSERT_NO_FATAL_FAILURE(TrocaProgramada(c.troca, c.preco));
    const std::size_t antes = sim_.Pedidos().size();
    TAutomacao a(ambiente_);
    LimparEsperas();
    for (int i = 0; i < 3; ++i) a.ProcessoLeitura();
    int trocas = 0;
    const auto pedidos = sim_.Pedidos();
    for (std::size_t i = antes; i < pedidos.size(); ++i) trocas += pedidos[i].bytes.starts_with(">?000B32120");
    EXPECT_EQ(trocas, c.preco < 1000 ? 1 : 0) << Log();
    EXPECT_EQ(Esperas(1000ms).size(), 0u) << "no retry";
    EXPECT_FALSE(NoLog("Retentar Troca"));
    EXPECT_EQ(Consultar("SELECT preco FROM bombas WHERE codbom = '01'"), c.precoDepois);
    EXPECT_EQ(Consultar("SELECT situ FROM preco_programado"), c.situacao);
    if (c.preco >= 1000) {
      EXPECT_EQ(VezesNoLog("Preço não enviado ao bico 0A: 1000 fora do campo de 6 dígitos"), 1) << Log();
      EXPECT_EQ(VezesNoLog("trocarPreco: o preço 1000 não pode ser enviado ao bico 01; a troca não foi registrada"), 1)
          << Log();
    }
  }
  EXPECT_EQ(Pedidos(sim_, quadro), 1);
}

// A scheduled change one nozzle of the product refuses before anything is sent (no decimal code;
// a CBC field of four digits, three of them decimals, for 10,49) ends for the other: it is sent
// to that nozzle and booked once, over as many passes as follow (a table B nozzle sent its level
// B price too, which its booked level A price does not show), the change done at once; after
// that pass no totalizer row is written and the product's card-price processes stay. The
// refusal is logged once, and the refusing nozzle keeps its price.
TEST_F(AutomacaoTest, TrocaProgramadaRecusadaPorUmBicoTerminaParaOsOutros) {
  struct Caso {
    const char* nome;
    const char* recusado;  // the nozzle that cannot take it (01 at table A, 02 at table B)
    const char* virgula;   // its decimal code
    double preco;
    double precoB;
    std::string quadro;  // the change as the other nozzle is sent it
    const char* resposta;
    const char* recusaDoDriver;
    const char* precos;  // of the product's nozzles afterwards
  };
  const Caso casos[] = {
      {"bico sem codigo de virgula", "02", "", 5.99, 0, ComandoCbc("&U0A000599"), "(U0A)",
       "Cod Virgula  bico 0B não configurado", "01=5.99,02=6"},
      {"bico de tres casas", "02", "3E", 10.49, 0, ComandoCbc("&U0A001049"), "(U0A)",
       "Preço não enviado ao bico 0B: 10,49 fora do campo de 4 dígitos", "01=10.49,02=6"},
      {"o outro na tabela B", "01", "", 5.99, 5.89, ComandoCbc("&U0B000589"), "(U0B)",
       "Cod Virgula  bico 0A não configurado", "01=6,02=5.99"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::ApagarLog();
    Sql("DELETE FROM preco_programado; DELETE FROM troca_preco_bico; DELETE FROM fechabomba; "
        "DELETE FROM alteracao_preco_cartao; "
        "UPDATE bombas SET preco = 6, bic_ds_cod_virgula = '2E'; UPDATE produtos SET valvenda = 6");
    Sql(std::string("UPDATE bombas SET bic_ds_cod_virgula = '") + c.virgula + "' WHERE codbom = '" + c.recusado + "'");
    // The pumps already hold the B and C prices: the pass sends no other price.
    Sql("UPDATE bombas SET preco_b = 5.9, preco_c = 5.8 WHERE codpro = '00001'; "
        "UPDATE bombas SET preco_b = 4.9, preco_c = 4.8 WHERE codpro = '00002'");
    teste::ConcentradorSimulado sim;
    Sql("UPDATE concentrador SET con_cd_porta_tcp = " + std::to_string(sim.PortaPrincipal()));
    for (int i = 0; i < 4; ++i) sim.Responder(c.quadro, RespostaSimulada::Imediata(c.resposta));
    sim.ResponderDemais(RespostaSimulada::Imediata("(0)"));
    ASSERT_NO_FATAL_FAILURE(TrocaProgramada(7, c.preco, c.precoB));
    const std::string linhas = "SELECT count(*) FROM fechabomba";
    TAutomacao a(ambiente_);
    a.ProcessoLeitura();  // connects to the controller
    a.ProcessoLeitura();
    const std::string linhasDaTroca = Consultar(linhas);
    EXPECT_NE(linhasDaTroca, "0") << "booked on the other nozzle";
    // A card read at the product's reader after the change: its process must outlive later passes.
    Sql("INSERT INTO alteracao_preco_cartao (apc_cd_alteracao_preco_cartao, apc_ts_evento, apc_ds_sensor, "
        " apc_ds_cod_concentrador, apc_ds_cartao, apc_bl_processo_concluido, apc_vl_preco_alterado, "
        " apc_cd_concentrador) VALUES (1, '2026-12-16 10:30', 'S1', '0A', 'CARD1', false, 5.5, " +
        std::to_string(concentrador_) + ")");
    LimparEsperas();
    for (int i = 0; i < 3; ++i) a.ProcessoLeitura();
    EXPECT_EQ(Pedidos(sim, c.quadro), 1) << Log();
    int trocasNivelA = 0;
    for (const auto& p : sim.Pedidos()) trocasNivelA += p.bytes.starts_with("(&U") && p.bytes.size() > 5 && p.bytes[5] == '0';
    EXPECT_EQ(trocasNivelA, 1) << "the refusing nozzle is sent nothing";
    EXPECT_EQ(Consultar(linhas), linhasDaTroca) << "booked again";
    EXPECT_EQ(Consultar("SELECT count(*) FROM alteracao_preco_cartao"), "1");
    EXPECT_EQ(Consultar("SELECT situ FROM preco_programado"), "S");
    EXPECT_EQ(Consultar("SELECT string_agg(codbom || '=' || preco, ',' ORDER BY codbom) FROM bombas WHERE codpro = "
                        "'00001'"),
              c.precos);
    EXPECT_EQ(Esperas(1000ms).size(), 0u) << "no retry";
    EXPECT_EQ(VezesNoLog("trocarPreco: o preço " + TextoDecimal(c.preco) + " não pode ser enviado ao bico " +
                         c.recusado + "; a troca não foi registrada para ele"),
              1)
        << Log();
    EXPECT_EQ(VezesNoLog(c.recusaDoDriver), 1) << Log();
  }
}

// One process reads two controllers with nozzles of the product, and a nozzle of each refuses the
// change: the change is done once the nozzle that took it carries it, each refusal tried once.
TEST_F(AutomacaoTest, TrocaProgramadaRecusadaEmDoisConcentradoresTermina) {
  PrimeiroFalso(9001);
  const int32_t segundo = ConcentradorFalso(9002);
  NovoBico("04", "0D", segundo);
  ASSERT_NO_FATAL_FAILURE(TrocaProgramada(8, 6.19));
  TAutomacao a(ambiente_);
  a.ProcessoLeitura();  // connects to both
  Falso(9001).recusados = {"0B"};
  Falso(9002).recusados = {"0D"};
  for (int i = 0; i < 3; ++i) a.ProcessoLeitura();
  EXPECT_EQ(Consultar("SELECT situ FROM preco_programado"), "S");
  EXPECT_EQ(Consultar("SELECT string_agg(codbom || '=' || preco, ',' ORDER BY codbom) FROM bombas WHERE codpro = "
                      "'00001'"),
            "01=6.19,02=6,04=6");
  const auto nivelA = [](const DriverRoteirizado& f, const char* codigo) {
    int n = 0;
    for (const auto& t : f.trocas) n += t.nivel == TNivelPreco::PRECO_A && t.codigo == codigo;
    return n;
  };
  EXPECT_EQ(nivelA(Falso(9001), "0A"), 1);
  EXPECT_EQ(nivelA(Falso(9001), "0B"), 1);
  EXPECT_EQ(nivelA(Falso(9002), "0D"), 1);
}

// Change 1 waits for a nozzle of the product (on a controller no host reads; or refused by a
// nozzle of each of two hosts, each host knowing only its own refusal) when change 2 of the
// product is authorised. Over the passes that follow, each nozzle that takes prices, on the CBC06
// and on the Horustech controller, is sent and booked change 2 once and change 1 never again, and
// change 1 ends, said once.
TEST_F(AutomacaoTest, TrocaMaisNovaEncerraAsPendentesDoProduto) {
  const std::string real = std::to_string(concentrador_);
  const std::string c1 = ComandoCbc("&U0A000619"), c2 = ComandoCbc("&U0A000629");
  const std::string h1 = AdicionaChecksum(">?000B32120006190", true), h2 = AdicionaChecksum(">?000B32120006290", true);
  const auto linhas = [this](const char* bico) {
    return std::stoi(Consultar(std::string("SELECT count(*) FROM fechabomba WHERE codbom = '") + bico + "'"));
  };
  for (const bool doisHosts : {false, true}) {
    SCOPED_TRACE(doisHosts ? "dois hosts, cada um com um bico que recusa" : "um concentrador sem leitura");
    teste::ApagarLog();
    Sql("DELETE FROM preco_programado; DELETE FROM fechabomba; DROP TABLE IF EXISTS troca_preco_bico; "
        "DELETE FROM bombas WHERE codbom IN ('04', '05'); DELETE FROM concentrador WHERE con_cd_concentrador <> " +
        real + "; UPDATE bombas SET preco = 6, bic_ds_cod_virgula = '2E', bic_fl_ativo = 'S'; "
        "UPDATE produtos SET valvenda = 6");
    Sql("UPDATE bombas SET preco_b = 5.9, preco_c = 5.8 WHERE codpro = '00001'; "
        "UPDATE bombas SET preco_b = 4.9, preco_c = 4.8 WHERE codpro = '00002'");
    teste::ConcentradorSimulado cbc, horus;
    Sql("UPDATE concentrador SET con_cd_porta_tcp = " + std::to_string(cbc.PortaPrincipal()));
    TConcentrador h = ConcentradorCbc06(horus.PortaPrincipal(), doisHosts ? "MAQUINA-B" : kMaquina);
    h.con_ds_protocolo = "HORUSTECH";
    h.con_ds_modelo = "HORUSTECH";
    ASSERT_TRUE(TConcentradorDao(Banco()).incluir(h));
    NovoBico("04", "0D", h.con_cd_concentrador);
    Sql("UPDATE bombas SET bic_ds_cod_virgula = '3', bic_cd_fusion_bico = 12, preco_b = 5.9, preco_c = 5.8 "
        " WHERE codbom = '04'");
    if (doisHosts) {
      // No decimal code: 02 of the first host and 05 of the second refuse every price.
      NovoBico("05", "0E", h.con_cd_concentrador);
      Sql("UPDATE bombas SET bic_ds_cod_virgula = '' WHERE codbom IN ('02', '05')");
    } else {
      const int32_t semLeitura = ConcentradorFalso(9009, "MAQUINA-C");
      NovoBico("05", "0E", semLeitura);
      Sql("UPDATE bombas SET bic_fl_ativo = 'N' WHERE codbom = '02'");
    }
    Sql("UPDATE bombas SET preco_b = 5.9, preco_c = 5.8 WHERE codbom = '05'");
    for (int i = 0; i < 4; ++i) {
      cbc.Responder(c1, RespostaSimulada::Imediata("(U0A)"));
      cbc.Responder(c2, RespostaSimulada::Imediata("(U0A)"));
      horus.Responder(h1, RespostaSimulada::Imediata(AdicionaChecksum(">!000B3212A000000", true)));
      horus.Responder(h2, RespostaSimulada::Imediata(AdicionaChecksum(">!000B3212A000000", true)));
    }
    cbc.ResponderDemais(RespostaSimulada::Imediata("(0)"));
    horus.ResponderDemais(RespostaSimulada::Imediata("(0)"));

    auto ambienteB = std::make_shared<TAmbientePista>(*ambiente_);
    ambienteB->maquina = [] { return std::string("MAQUINA-B"); };
    TAutomacao a(ambiente_);
    std::optional<TAutomacao> b;
    if (doisHosts) b.emplace(ambienteB);
    const auto passar = [&] {
      a.ProcessoLeitura();
      if (b) b->ProcessoLeitura();
    };
    ASSERT_NO_FATAL_FAILURE(TrocaProgramada(1, 6.19));
    passar();  // connects
    passar();
    ASSERT_EQ(Pedidos(cbc, c1), 1) << Log();
    ASSERT_EQ(Pedidos(horus, h1), 1) << Log();
    ASSERT_EQ(Consultar("SELECT situ FROM preco_programado WHERE controle = 1"), "N") << "change 1 waits";
    const int linhas01 = linhas("01"), linhas04 = linhas("04");

    ASSERT_NO_FATAL_FAILURE(TrocaProgramada(2, 6.29));
    for (int i = 0; i < 3; ++i) passar();
    EXPECT_EQ(Pedidos(cbc, c1), 1) << "change 1 sent again";
    EXPECT_EQ(Pedidos(horus, h1), 1) << "change 1 sent again";
    EXPECT_EQ(Pedidos(cbc, c2), 1) << Log();
    EXPECT_EQ(Pedidos(horus, h2), 1) << Log();
    EXPECT_EQ(linhas("01"), linhas01 + 1);
    EXPECT_EQ(linhas("04"), linhas04 + 1);
    EXPECT_EQ(Consultar("SELECT situ FROM preco_programado WHERE controle = 1"), "S");
    EXPECT_EQ(VezesNoLog("trocarPreco: a troca 1 do produto 00001 foi substituída pela troca 2: encerrada, não é "
                         "mais enviada a nenhum bico"),
              1)
        << Log();
    EXPECT_EQ(Consultar("SELECT string_agg(codbom || '=' || preco, ',' ORDER BY codbom) FROM bombas WHERE codpro = "
                        "'00001'"),
              "01=6.29,02=6,04=6.29,05=6");
    EXPECT_EQ(Consultar("SELECT valvenda FROM produtos WHERE codpro = '00001'"), "6.29");
  }
}

// A newer change of the product authorised while the older one is being sent to the first nozzle:
// the next nozzle is not sent the older one, and the next pass sends the newer one to both.
TEST_F(AutomacaoTest, TrocaSubstituidaDuranteOEnvioNaoVaiAoProximoBico) {
  PrimeiroFalso(9001);
  Sql("UPDATE bombas SET preco_b = 5.9, preco_c = 5.8 WHERE codpro = '00001'; "
      "UPDATE bombas SET preco_b = 4.9, preco_c = 4.8 WHERE codpro = '00002'");
  ASSERT_NO_FATAL_FAILURE(TrocaProgramada(1, 6.19));
  TAutomacao a(ambiente_);
  a.ProcessoLeitura();  // connects
  DriverRoteirizado& f = Falso(9001);
  f.aoTrocar = [&] {
    if (f.trocas.size() == 1) TrocaProgramada(2, 6.29);
  };
  a.ProcessoLeitura();
  a.ProcessoLeitura();
  std::string enviadas;
  for (const auto& t : f.trocas)
    if (t.nivel == TNivelPreco::PRECO_A) enviadas += t.codigo + "=" + TextoDecimal(t.preco) + ";";
  EXPECT_EQ(enviadas, "0A=6,19;0A=6,29;0B=6,29;") << Log();
  EXPECT_EQ(Consultar("SELECT string_agg(controle || '=' || situ, ',' ORDER BY controle) FROM preco_programado"),
            "1=S,2=S");
  EXPECT_EQ(VezesNoLog("trocarPreco: a troca 1 do produto 00001 foi substituída pela troca 2"), 1) << Log();
}

// A change every nozzle refused (10,49 in a field of four digits, three of them decimals) waits;
// the station sets 5,99 instead, and it is booked. The nozzles' decimal code is mended and the
// host restarted: the older change is sent to no nozzle, and pumps and product stay at 5,99.
TEST_F(AutomacaoTest, TrocaQueNenhumBicoAceitouNaoVoltaSobreAMaisNova) {
  Sql("UPDATE bombas SET bic_ds_cod_virgula = '3E', preco_b = 5.9, preco_c = 5.8 WHERE codpro = '00001'; "
      "UPDATE bombas SET preco_b = 4.9, preco_c = 4.8 WHERE codpro = '00002'");
  sim_.Responder(ComandoCbc("&U0A005990"), RespostaSimulada::Imediata("(U0A)"));
  sim_.Responder(ComandoCbc("&U0B005990"), RespostaSimulada::Imediata("(U0B)"));
  sim_.ResponderDemais(RespostaSimulada::Imediata("(0)"));
  const auto trocasEnviadas = [this] {
    int n = 0;
    for (const auto& p : sim_.Pedidos()) n += p.bytes.starts_with("(&U");
    return n;
  };
  {
    TAutomacao a(ambiente_);
    ASSERT_NO_FATAL_FAILURE(TrocaProgramada(1, 10.49));
    for (int i = 0; i < 3; ++i) a.ProcessoLeitura();
    ASSERT_EQ(trocasEnviadas(), 0);
    ASSERT_EQ(Consultar("SELECT situ FROM preco_programado WHERE controle = 1"), "N");
    ASSERT_NO_FATAL_FAILURE(TrocaProgramada(2, 5.99));
    for (int i = 0; i < 2; ++i) a.ProcessoLeitura();
    ASSERT_EQ(trocasEnviadas(), 2) << Log();
    ASSERT_EQ(Consultar("SELECT situ FROM preco_programado WHERE controle = 2"), "S");
  }
  Sql("UPDATE bombas SET bic_ds_cod_virgula = '2E' WHERE codpro = '00001'");
  TAutomacao depois(ambiente_);
  for (int i = 0; i < 3; ++i) depois.ProcessoLeitura();
  EXPECT_EQ(trocasEnviadas(), 2) << Log();
  EXPECT_EQ(Consultar("SELECT string_agg(codbom || '=' || preco, ',' ORDER BY codbom) FROM bombas WHERE codpro = "
                      "'00001'"),
            "01=5.99,02=5.99");
  EXPECT_EQ(Consultar("SELECT valvenda FROM produtos WHERE codpro = '00001'"), "5.99");
  EXPECT_EQ(Consultar("SELECT situ FROM preco_programado WHERE controle = 1"), "S");
}

// A change waits for a nozzle on a controller no host reads; on this one it was sent and booked on
// the table A nozzle and on the table B one (its level B price sent, which the level A price it
// was booked at does not show). After a restart of the host neither is sent it or booked again.
TEST_F(AutomacaoTest, ReinicioNaoEnviaNemRegistraDeNovoUmaTrocaRegistrada) {
  Sql("UPDATE bombas SET preco_b = 5.9, preco_c = 5.8 WHERE codpro = '00001'; "
      "UPDATE bombas SET preco_b = 4.9, preco_c = 4.8 WHERE codpro = '00002'");
  NovoBico("05", "0E", ConcentradorFalso(9009, "MAQUINA-C"));
  const std::string a1 = ComandoCbc("&U0A000619"), b1 = ComandoCbc("&U0B000609");
  for (int i = 0; i < 2; ++i) {
    sim_.Responder(a1, RespostaSimulada::Imediata("(U0A)"));
    sim_.Responder(b1, RespostaSimulada::Imediata("(U0B)"));
  }
  sim_.ResponderDemais(RespostaSimulada::Imediata("(0)"));
  ASSERT_NO_FATAL_FAILURE(TrocaProgramada(1, 6.19, 6.09));
  const std::string linhas = "SELECT count(*) FROM fechabomba";
  std::string linhasDaTroca;
  {
    TAutomacao a(ambiente_);
    for (int i = 0; i < 3; ++i) a.ProcessoLeitura();
    ASSERT_EQ(Pedidos(sim_, a1), 1) << Log();
    ASSERT_EQ(Pedidos(sim_, b1), 1) << Log();
    linhasDaTroca = Consultar(linhas);
  }
  TAutomacao depois(ambiente_);
  for (int i = 0; i < 3; ++i) depois.ProcessoLeitura();
  EXPECT_EQ(Pedidos(sim_, a1), 1);
  EXPECT_EQ(Pedidos(sim_, b1), 1) << "the table B nozzle sent it again";
  EXPECT_EQ(Consultar(linhas), linhasDaTroca) << "booked again";
  EXPECT_EQ(Consultar("SELECT situ FROM preco_programado"), "N");
}

// The Horustech status replies whose body covers two of the controller's three nozzles, alone or
// followed by bytes of no frame, as the cycle stores them: no nozzle's status comes from outside
// the body.
TEST_F(AutomacaoTest, HorustechStatusSoDoCorpoDoQuadro) {
  Sql("UPDATE concentrador SET con_ds_protocolo = 'HORUSTECH', con_ds_modelo = 'HORUSTECH', con_bl_ler_status = true "
      " WHERE con_cd_concentrador = " + std::to_string(concentrador_));
  Sql("UPDATE bombas SET codcb = CASE codbom WHEN '01' THEN '1' WHEN '02' THEN '2' ELSE '3' END, "
      " preco_b = 5.9, preco_c = 5.8 WHERE codpro = '00001'; UPDATE bombas SET codcb = '3', preco_b = 4.9, "
      " preco_c = 4.8 WHERE codpro = '00002'");
  sim_.ResponderDemais(RespostaSimulada::Imediata("(0)"));
  struct Caso {
    const char* resposta;
    const char* status;
  };
  const Caso casos[] = {
      {">!000401AAC8", "01=A,02=A,03= "},
      {">!00020144ABL", "01= ,02= ,03= "},
      {">!000401AAC8BA", "01=A,02=A,03= "},
  };
  TAutomacao a(ambiente_);
  a.ProcessoLeitura();  // connects
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.resposta);
    sim_.Responder(">?00020162", RespostaSimulada::Imediata(c.resposta));
    a.ProcessoLeitura();
    EXPECT_EQ(Consultar("SELECT string_agg(codbom || '=' || coalesce(bic_fl_status, '<null>'), ',' ORDER BY codbom) "
                        " FROM bombas"),
              c.status)
        << Log();
  }
}

// A card price, or the return to the normal price, that the Horustech nozzle's six-digit field
// cannot hold (1000,00) is sent nowhere and tried once: logged once however often it comes again,
// no retry, and no process recorded for a card price the pump never took; a return refused so
// leaves the process open, the nozzle still at the card price.
TEST_F(AutomacaoTest, PrecoDeCartaoRecusadoLogadoUmaVezSemNovasTentativas) {
  Sql("UPDATE concentrador SET con_ds_protocolo = 'HORUSTECH', con_ds_modelo = 'HORUSTECH', "
      " con_bl_usa_cartao_preco = true, con_cd_tempo_retorno = 5 WHERE con_cd_concentrador = " +
      std::to_string(concentrador_));
  Sql("UPDATE bombas SET bic_ds_cod_virgula = '3', bic_cd_fusion_bico = 12 WHERE codbom = '01'");
  // Nozzle 01 alone at its reader; its normal price 1000,00.
  Sql("UPDATE bombas SET bic_ds_sensor_idf = 'S2' WHERE codbom <> '01'; UPDATE bombas SET bic_ds_sensor_idf = 'B2' "
      " WHERE codbom = '01'; UPDATE produtos SET valvenda = 1000 WHERE codpro = '00001'");
  Sql("UPDATE bombas SET preco_b = 5.9, preco_c = 5.8 WHERE codpro = '00001'; "
      "UPDATE bombas SET preco_b = 4.9, preco_c = 4.8 WHERE codpro = '00002'");
  const std::string processo =
      "INSERT INTO alteracao_preco_cartao (apc_cd_alteracao_preco_cartao, apc_ts_evento, apc_ds_sensor, "
      " apc_ds_cod_concentrador, apc_ds_cartao, apc_bl_processo_concluido, apc_vl_preco_alterado, "
      " apc_cd_concentrador) VALUES (1, '2026-12-16 ";
  const std::string concentrador = std::to_string(concentrador_);
  struct Caso {
    const char* nome;
    std::string preparo;
    bool cartaoLido;
    bool voltaAposAbastecimento;
    const char* recusa;
    const char* processos;  // open processes afterwards
  };
  const Caso casos[] = {
      {"volta por tempo", processo + "10:20', 'B2', '0A', 'CARD1', false, 5.5, " + concentrador + ")", false, false,
       "Volta Preco por Tempo: o preço 1000 não pode ser enviado ao bico 01; ele fica no preço do cartão", "1"},
      {"volta depois do abastecimento", processo + "10:29', 'B2', '0A', 'CARD1', false, 5.5, " + concentrador + ")",
       false, true, "VoltaPrecoNormal: o preço 1000 não pode ser enviado ao bico 01; ele fica no preço do cartão",
       "1"},
      {"cartao lido",
       "INSERT INTO cartao_preco (crp_cd_cartao_preco, crp_ds_cartao, crp_ds_produto_referencia, crp_fl_tipo_preco, "
       " crp_vl_preco, cpp_fl_bc_preco_venda) VALUES (90, '1234567890ABCDEF', '00001', 'V', 1000, 'A')",
       true, false, "lerCartaoTrocaPreco: o preço 1000 não pode ser enviado ao bico 01; o preço do cartão não foi aplicado",
       "0"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::ApagarLog();
    Sql("DELETE FROM alteracao_preco_cartao; DELETE FROM cartao_preco WHERE crp_cd_cartao_preco = 90");
    Sql(c.preparo);
    teste::ConcentradorSimulado sim;
    Sql("UPDATE concentrador SET con_cd_porta_tcp = " + std::to_string(sim.PortaPrincipal()));
    for (int i = 0; i < 4 && c.cartaoLido; ++i)
      sim.Responder(">?00020C74", RespostaSimulada::Imediata(">!00200C0000000000B2ZZ1234567890ABCDEF00"));
    sim.ResponderDemais(RespostaSimulada::Imediata("(0)"));
    TAutomacao a(ambiente_);
    LimparEsperas();
    for (int i = 0; i < 4; ++i) a.ProcessoLeitura();
    if (c.voltaAposAbastecimento)
      for (int i = 0; i < 3; ++i) a.VoltaPrecoNormal(a.Concentradores()[0], "0A", "");
    int trocas = 0;
    for (const auto& p : sim.Pedidos()) trocas += p.bytes.starts_with(">?000B32120");
    EXPECT_EQ(trocas, 0);
    EXPECT_EQ(Esperas(1000ms).size(), 0u) << "no retry";
    EXPECT_FALSE(NoLog("Retentar Troca")) << Log();
    EXPECT_EQ(VezesNoLog("Preço não enviado ao bico 0A: 1000 fora do campo de 6 dígitos"), 1) << Log();
    EXPECT_EQ(VezesNoLog(c.recusa), 1) << Log();
    EXPECT_EQ(Consultar("SELECT count(*) FROM alteracao_preco_cartao WHERE apc_bl_processo_concluido IS NOT TRUE"),
              c.processos);
  }
}

// The pump took the card price but its read-back never matched: the process is still recorded, so
// the price returns after its time-out.
TEST_F(AutomacaoTest, PrecoDeCartaoSemConferenciaVoltaPorTempo) {
  PrimeiroFalso(9001);
  Sql("UPDATE concentrador SET con_bl_usa_cartao_preco = true, con_cd_tempo_retorno = 5");
  TAutomacao a(ambiente_);
  a.ProcessoLeitura();
  DriverRoteirizado& f = Falso(9001);
  f.precoLido = 5.4;
  equipamento::TCartaoNaoCadastrado lido;
  lido.Cartao = "CARD1";
  lido.Sensor = "S1";
  lido.DataHora = TDateTime{AgoraDias()};
  f.cartoesLidos = {lido};
  a.ProcessoLeitura();
  EXPECT_EQ(Consultar("SELECT string_agg(apc_ds_cod_concentrador || '=' || apc_vl_preco_alterado, ',' ORDER BY "
                      "apc_ds_cod_concentrador) FROM alteracao_preco_cartao WHERE apc_bl_processo_concluido = false"),
            "0A=5.5,0B=5.5");
  EXPECT_TRUE(NoLog("Retentar Troca 6/5")) << Log();
  EXPECT_TRUE(NoLog("sem que a leitura o confirmasse")) << Log();
  EXPECT_EQ(Consultar("SELECT count(*) FROM cartao_nao_cadastrado"), "1");

  f.trocas.clear();
  relogio_.reset();
  relogio_ = std::make_unique<teste::RelogioParado>(2026, 12, 16, 10, 36);
  a.ProcessoLeitura();
  ASSERT_FALSE(f.trocas.empty());
  EXPECT_EQ(f.trocas[0].codigo, "0A");
  EXPECT_DOUBLE_EQ(f.trocas[0].preco, 6.0);
  EXPECT_EQ(Consultar("SELECT count(*) FROM alteracao_preco_cartao WHERE apc_bl_processo_concluido = false"), "0");
}

// A price the listings give as 0 (a card rule they do not know, a level without a price, a null
// normal price, a scheduled change to 0) never reaches the CBC06 controller, and what waited for
// it stays pending: no card-price process, the open process kept for the timed return, the
// scheduled change not done and not booked.
TEST_F(AutomacaoTest, PrecoZeroNaoChegaAoConcentradorEFicaPendente) {
  const std::string concentrador = std::to_string(concentrador_);
  const std::string cartao =
      "INSERT INTO cartao_preco (crp_cd_cartao_preco, crp_ds_cartao, crp_ds_produto_referencia, crp_fl_tipo_preco, "
      " crp_vl_preco, cpp_fl_bc_preco_venda) VALUES (90, '1234567890ABCDEF', '00001', ";
  const std::string semPreco =
      "UPDATE produtos SET valvenda = NULL, pun_vl_tabela_preco = NULL, pun_vl_preco_venda_c = NULL "
      " WHERE codpro = '00001'; ";
  const std::string processo =
      "INSERT INTO alteracao_preco_cartao (apc_cd_alteracao_preco_cartao, apc_ts_evento, apc_ds_sensor, "
      " apc_ds_cod_concentrador, apc_ds_cartao, apc_bl_processo_concluido, apc_vl_preco_alterado, "
      " apc_cd_concentrador) VALUES (1, '2026-12-16 ";
  const std::string abertos =
      "SELECT count(*) FROM alteracao_preco_cartao WHERE apc_bl_processo_concluido IS NOT TRUE";
  struct Caso {
    const char* nome;
    std::string preparo;
    bool cartaoLido;
    bool voltaAposAbastecimento;  // the return a fueling at another price asks for
    std::string pendente;         // what shows the change still waiting
    const char* esperado;
    int enviadas;  // level A price changes that reached the controller
    int recusas;   // log lines of a price not sent, over the passes
  };
  const std::vector<Caso> casos = {
      {"regra de cartao desconhecida", cartao + "'X', 5, 'A')", true, false, "SELECT count(*) FROM alteracao_preco_cartao",
       "0", 0, 2},
      {"percentual sobre o nivel B sem preco B",
       "UPDATE produtos SET pun_vl_tabela_preco = NULL WHERE codpro = '00001'; " + cartao + "'P', 5, 'P')", true, false,
       "SELECT count(*) FROM alteracao_preco_cartao", "0", 0, 2},
      {"volta por tempo a um preco nulo",
       semPreco + processo + "10:20', 'S1', '0A', 'CARD1', false, 5.5, " + concentrador + ")", false, false, abertos,
       "1", 0, 4},
      // Nozzle 03 reads at reader S2 here, its product without a price: reader S1's processes end.
      {"volta por tempo em dois leitores, um sem preco",
       "UPDATE produtos SET valvenda = NULL WHERE codpro = '00002'; " + processo + "10:20', 'S1', '0A', 'CARD1', "
       "false, 5.5, " + concentrador + "); INSERT INTO alteracao_preco_cartao (apc_cd_alteracao_preco_cartao, "
       " apc_ts_evento, apc_ds_sensor, apc_ds_cod_concentrador, apc_ds_cartao, apc_bl_processo_concluido, "
       " apc_vl_preco_alterado, apc_cd_concentrador) VALUES (2, '2026-12-16 10:20', 'S2', '0C', 'CARD1', false, 4.5, " +
       concentrador + ")",
       false, false,
       "SELECT string_agg(apc_ds_sensor, ',') FROM alteracao_preco_cartao WHERE apc_bl_processo_concluido IS NOT TRUE",
       "S2", 2, 2},
      {"volta depois do abastecimento a um preco nulo",
       semPreco + processo + "10:29', 'S1', '0A', 'CARD1', false, 5.5, " + concentrador + ")", false, true, abertos,
       "1", 0, 2},
      // Nozzle 01 takes its level A price back, nozzle 02 has none at its level B: the reader's
      // process stays open, or nozzle 02 would keep the card price for good.
      {"volta depois do abastecimento com um bico sem preco no seu nivel",
       "UPDATE produtos SET pun_vl_tabela_preco = NULL WHERE codpro = '00001'; " + processo + "10:29', 'S1', '0A', "
       "'CARD1', false, 5.5, " + concentrador + ")",
       false, true, abertos, "1", 1, 1},
      // The open card-price process of the product is not cleared by a change that moved nothing.
      {"troca programada para zero",
       "INSERT INTO preco_programado (controle, codpro, preco_previsto, situ, autorizada) "
       " VALUES (1, '00001', 0, 'N', 'S'); " + processo + "10:29', 'S1', '0A', 'CARD1', false, 5.5, " +
       concentrador + ")",
       false, false,
       "SELECT situ || '|' || (SELECT preco FROM bombas WHERE codbom = '01') || '|' || (SELECT valvenda FROM produtos "
       " WHERE codpro = '00001') || '|' || (SELECT count(*) FROM alteracao_preco_cartao) FROM preco_programado",
       "N|6|6|1", 0, 4},
      // Only the level B price is given: the booking would write 0 as the level A price.
      {"troca programada so do nivel B",
       "INSERT INTO preco_programado (controle, codpro, preco_previsto, situ, autorizada, app_vl_tabela_preco) "
       " VALUES (1, '00001', 0, 'N', 'S', 5.95)",
       false, false,
       "SELECT situ || '|' || (SELECT preco FROM bombas WHERE codbom = '02') || '|' || (SELECT valvenda FROM produtos "
       " WHERE codpro = '00001') FROM preco_programado",
       "N|6|6", 0, 4},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::ApagarLog();
    Sql("DELETE FROM cartao_preco WHERE crp_cd_cartao_preco = 90; DELETE FROM alteracao_preco_cartao; "
        "DELETE FROM preco_programado; DELETE FROM troca_preco_bico; DELETE FROM cartao_nao_cadastrado; "
        "UPDATE produtos SET valvenda = 6, pun_vl_tabela_preco = 5.9, pun_vl_preco_venda_c = 5.8 "
        " WHERE codpro = '00001'");
    teste::ConcentradorSimulado sim;
    // Nozzle 03 reads cards elsewhere; the nozzles already carry the level B and C prices.
    Sql("UPDATE bombas SET bic_ds_sensor_idf = 'S2' WHERE codbom = '03'; UPDATE bombas SET preco_b = 5.9, "
        " preco_c = 5.8");
    Sql("UPDATE concentrador SET con_bl_usa_cartao_preco = true, con_cd_tempo_retorno = 5, con_cd_porta_tcp = " +
        std::to_string(sim.PortaPrincipal()));
    Sql(c.preparo);
    if (c.cartaoLido) sim.Responder("(?A80)", RespostaSimulada::Imediata("(?1234567890ABCDEFS1)"));
    // 6,00 on nozzles 01 and 02.
    sim.Responder("(&U0A00060012)", RespostaSimulada::Imediata("(U0A)"));
    sim.Responder("(&U0B00060013)", RespostaSimulada::Imediata("(U0B)"));
    sim.Responder(ComandoCbc("&U0B000590"), RespostaSimulada::Imediata("(U0B)"));  // its level B
    sim.ResponderDemais(RespostaSimulada::Imediata("(0)"));
    TAutomacao a(ambiente_);
    for (int i = 0; i < 3; ++i) a.ProcessoLeitura();
    if (c.voltaAposAbastecimento) a.VoltaPrecoNormal(a.Concentradores()[0], "0A", "");
    int trocasNivelA = 0;
    for (const auto& p : sim.Pedidos()) trocasNivelA += p.bytes.starts_with("(&U") && p.bytes.size() > 5 && p.bytes[5] == '0';
    EXPECT_EQ(trocasNivelA, c.enviadas);
    EXPECT_EQ(Consultar(c.pendente), c.esperado);
    EXPECT_EQ(VezesNoLog("nao tem preco a enviar (0,000); fica pendente"), c.recusas) << Log();
    EXPECT_FALSE(NoLog("Retentar Troca")) << Log();
  }
}

// Levels B and C go to a controller whose protocol carries them (the CBC06 level digits 1 and 2)
// and the nozzle row keeps them once taken. The CBC04 price command has no level: a B or C price
// sent would become the price its pump sells at, so nothing is sent and the row stays.
TEST_F(AutomacaoTest, PrecosBeCSoParaProtocoloComNiveis) {
  struct Caso {
    const char* nome;
    const char* protocolo;
    const char* modelo;
    std::vector<std::string> enviados;
    const char* precos;  // preco_b|preco_c of nozzle 01 after the pass
  };
  const std::vector<Caso> casos = {
      {"CBC06", "IDENTFID2", "CBC06", {ComandoCbc("&U0A100590"), ComandoCbc("&U0A200580")}, "5.9|5.8"},
      {"CBC04", "CBCPROTOCOLO", "CBC04", {}, "5|5"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::ConcentradorSimulado sim;
    Sql("UPDATE bombas SET bic_fl_ativo = 'N' WHERE codbom <> '01'; UPDATE bombas SET preco_b = 5, preco_c = 5");
    Sql(std::string("UPDATE concentrador SET con_ds_protocolo = '") + c.protocolo + "', con_ds_modelo = '" + c.modelo +
        "', con_cd_porta_tcp = " + std::to_string(sim.PortaPrincipal()));
    for (const char* corpo : {"&U0A100590", "&U0A200580", "&U0A000590", "&U0A000580"})
      sim.Responder(ComandoCbc(corpo), RespostaSimulada::Imediata("(U0A)"));
    sim.ResponderDemais(RespostaSimulada::Imediata("(0)"));
    TAutomacao a(ambiente_);
    a.ProcessoLeitura();
    a.ProcessoLeitura();
    std::vector<std::string> precos;
    for (const auto& p : sim.Pedidos())
      if (p.bytes.starts_with("(&U")) precos.push_back(p.bytes);
    EXPECT_EQ(precos, c.enviados);
    EXPECT_EQ(Consultar("SELECT preco_b || '|' || preco_c FROM bombas WHERE codbom = '01'"), c.precos);
  }
}

// The block flag says what the pump holds: it is written once the CBC06 controller took the
// commands ("(&M0AI2D)", then "(&M0AB26)", each answered "(M0A)"), so one left unanswered is sent
// again on the next pass; the unblock ("(&M0AH2C)") alike. Without the company's blocking by
// command no block is sent and the flag alone blocks.
TEST_F(AutomacaoTest, BloqueioGravadoDepoisQueOConcentradorAceita) {
  struct Caso {
    const char* nome;
    bool porComando;
    bool bloqueado;                    // before: a nozzle to unblock, else one to block
    std::vector<std::string> semResposta;  // the pass the controller does not answer
    const char* depoisSemResposta;     // the flag after it
    std::vector<std::string> comResposta;  // the next pass, answered
    const char* depois;
  };
  const std::vector<Caso> casos = {
      {"bloqueio", true, false, {"(&M0AI2D)"}, "false", {"(&M0AI2D)", "(&M0AB26)"}, "true"},
      {"desbloqueio", true, true, {"(&M0AH2C)"}, "true", {"(&M0AH2C)"}, "false"},
      {"bloqueio so pelo indicador", false, false, {}, "true", {}, "true"},
      {"desbloqueio so pelo indicador", false, true, {"(&M0AH2C)"}, "false", {}, "false"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::ApagarLog();
    teste::ConcentradorSimulado sim;
    Sql("DELETE FROM empresa; DELETE FROM abastecimentos");
    Sql(std::string("INSERT INTO empresa (estado, pcx_bl_bloq_bico_qtd_aberto) VALUES ('PR', ") +
        (c.porComando ? "true" : "false") + ")");
    Sql(std::string("UPDATE bombas SET bic_cd_max_abastecimentos = CASE codbom WHEN '01' THEN 1 ELSE 0 END, "
                    "bic_bl_bloq_num_abast = ") + (c.bloqueado ? "true" : "false"));
    // One unsold fueling reaches the limit of 1.
    if (!c.bloqueado) Sql("INSERT INTO abastecimentos (controle, bomba) VALUES (900, '01')");
    Sql("UPDATE concentrador SET con_cd_porta_tcp = " + std::to_string(sim.PortaPrincipal()));
    sim.ResponderDemais(RespostaSimulada::Imediata("(0)"));
    auto comandos = [&sim] {
      std::vector<std::string> r;
      for (const auto& p : sim.Pedidos())
        if (p.bytes.starts_with("(&M")) r.push_back(p.bytes);
      return r;
    };
    TAutomacao a(ambiente_);
    a.ProcessoLeitura();
    a.ProcessoLeitura();
    EXPECT_EQ(comandos(), c.semResposta);
    EXPECT_EQ(Consultar("SELECT bic_bl_bloq_num_abast::text FROM bombas WHERE codbom = '01'"), c.depoisSemResposta);
    EXPECT_EQ(NoLog("o concentrador nao confirmou o"), c.porComando) << Log();
    for (const char* comando : {"(&M0AI2D)", "(&M0AB26)", "(&M0AH2C)"})
      sim.Responder(comando, RespostaSimulada::Imediata("(M0A)"));
    a.ProcessoLeitura();
    std::vector<std::string> todos = c.semResposta;
    todos.insert(todos.end(), c.comResposta.begin(), c.comResposta.end());
    EXPECT_EQ(comandos(), todos);
    EXPECT_EQ(Consultar("SELECT bic_bl_bloq_num_abast::text FROM bombas WHERE codbom = '01'"), c.depois);
  }
}

// The timed return of a card price puts back each nozzle's own level, as the return after a
// fueling does: 6,00 on nozzle 01 (table A), 5,90 on 02 (table B), 5,00 on 03 (table A, another
// product) at the same reader; then the reader's process ends.
TEST_F(AutomacaoTest, VoltaDoPrecoDeCartaoPorTempoNoNivelDoBico) {
  Sql("UPDATE bombas SET preco_b = 5.9, preco_c = 5.8 WHERE codpro = '00001'; "
      "UPDATE bombas SET preco_b = 4.9, preco_c = 4.8 WHERE codpro = '00002'");
  Sql("UPDATE concentrador SET con_bl_usa_cartao_preco = true, con_cd_tempo_retorno = 5");
  Sql("INSERT INTO alteracao_preco_cartao (apc_cd_alteracao_preco_cartao, apc_ts_evento, apc_ds_sensor, "
      " apc_ds_cod_concentrador, apc_ds_cartao, apc_bl_processo_concluido, apc_vl_preco_alterado, "
      " apc_cd_concentrador) VALUES (1, '2026-12-16 10:20', 'S1', '0A', 'CARD1', false, 5.5, " +
      std::to_string(concentrador_) + ")");
  const std::vector<std::string> voltas = {ComandoCbc("&U0A000600"), ComandoCbc("&U0B000590"),
                                           ComandoCbc("&U0C000500")};
  for (const std::string& v : voltas) sim_.Responder(v, RespostaSimulada::Imediata("(U" + v.substr(3, 2) + ")"));
  sim_.ResponderDemais(RespostaSimulada::Imediata("(0)"));
  TAutomacao a(ambiente_);
  a.ProcessoLeitura();
  a.ProcessoLeitura();
  std::vector<std::string> precos;
  for (const auto& p : sim_.Pedidos())
    if (p.bytes.starts_with("(&U")) precos.push_back(p.bytes);
  EXPECT_EQ(precos, voltas);
  EXPECT_EQ(Consultar("SELECT count(*) FROM alteracao_preco_cartao WHERE apc_bl_processo_concluido IS NOT TRUE"), "0");
}

// ---- Presets -------------------------------------------------------------------------------------

TEST_F(AutomacaoTest, Presets) {
  PrimeiroFalso(9001);
  const int32_t outro = ConcentradorFalso(9002, "MAQUINA-B");
  NovoBico("04", "0A", outro);
  Funcionario("00007", "TAGFRENTISTA0001;OUTRA", "N", "");
  Sql("UPDATE bombas SET bic_fl_status = 'L' WHERE codbom = '01'");
  Sql("UPDATE bombas SET bic_fl_status = 'A' WHERE codbom = '02'");
  Sql("INSERT INTO preset_bico_bomba (idpreset, codcb, matfuncionario, valor, situacao, pbb_cd_tipo_preset, datapreset) "
      "VALUES (1, '02', '00007', 30, 'P', 0, '2026-12-16 10:00'), (2, '01', '00007', 20, 'P', 0, '2026-12-16 10:10'), "
      "(3, '04', '00007', 50, 'P', 0, '2026-12-16 10:20')");
  TAutomacao a(ambiente_);
  a.ProcessoLeitura();
  a.ProcessoLeitura();  // the newest of this controller: 01, free, sent
  a.ProcessoLeitura();  // then 02, busy: not sent
  EXPECT_EQ(Falso(9001).presets, std::vector<std::string>{"0A|20|TAGFRENTISTA0001"});
  EXPECT_EQ(Consultar("SELECT string_agg(idpreset || situacao, ',' ORDER BY idpreset) FROM preset_bico_bomba"),
            "1N,2E,3P");
}

// ---- Identification tags -------------------------------------------------------------------------

TEST_F(AutomacaoTest, SincronizacaoDeTags) {
  PrimeiroFalso(9001);
  ConcentradorFalso(9002);
  Sql("UPDATE concentrador SET con_bl_sincronizar_idf = true");
  Funcionario("00007", "TAGNOVA000000001", "N", "md5-novo");
  for (bool completa : {false, true}) {
    SCOPED_TRACE(completa ? "listas completas" : "uma lista incompleta");
    teste::ApagarLog();
    falsos_.clear();
    TAutomacao a(ambiente_);
    a.ProcessoLeitura();
    TCartaoIdenficacao antiga;
    antiga.Cartao = "TAGANTIGA0000001";
    Falso(9001).lista = {{antiga}, true};
    Falso(9002).lista = {{antiga}, completa};
    a.ProcessoLeitura();
    EXPECT_EQ(Falso(9001).cadastrados, std::vector<std::string>{"TAGNOVA000000001"});
    EXPECT_EQ(Falso(9001).excluidos, std::vector<std::string>{"TAGANTIGA0000001"});
    EXPECT_EQ(Falso(9002).cadastrados.size(), completa ? 1u : 0u);
    EXPECT_EQ(Falso(9002).excluidos.size(), completa ? 1u : 0u);
    EXPECT_EQ(Consultar("SELECT coalesce(fun_ds_md5_cartao_idf, '-') FROM funcionarios"), completa ? "md5-novo" : "-");
    EXPECT_EQ(NoLog("incompleta; sincronização adiada"), !completa);
  }
}

// ---- The controller's row written back after its pass (last reading stamped) ---------------------

TEST_F(AutomacaoTest, ColunaAlteradaDuranteAPassagemSobrevive) {
  PrimeiroFalso(9001);
  TAutomacao a(ambiente_);
  a.ProcessoLeitura();
  auto outra = NovaConexao();
  // The controller given to another machine meanwhile among them.
  Falso(9001).aoLer = [&] {
    outra->Executar("UPDATE concentrador SET con_bl_ler_status = true, con_ds_ip = '10.1.1.1', "
                    "con_ds_mac = 'MAQUINA-B'");
  };
  a.ProcessoLeitura();
  EXPECT_EQ(Col("con_ds_mac", concentrador_), "MAQUINA-B");
  EXPECT_EQ(Col("con_ds_ip", concentrador_), "10.1.1.1");
  EXPECT_EQ(Col("con_bl_ler_status", concentrador_), "true");
  EXPECT_NE(Col("con_ts_ultimaleitura", concentrador_), "<null>");
}

// ---- Nozzles handed afresh to a live driver ------------------------------------------------------

// An EZForecourt controller (the stand-in library's server) through a pass without an open cash
// shift, after which the cycle hands its live driver the nozzles afresh: the delivery still finds
// its nozzle once a shift opens, and is stored and cleared on the server.
TEST_F(AutomacaoTest, EztechDepoisDeRecarregarOsBicosGravaAEntrega) {
  teste::Substituto ez(VORZO_SUBSTITUTO_EZ);
  ez.Reiniciar();
  ez.Controle<void()>("sub_ez_modelo_reiniciar")();
  ez.Controle<void(const char*, const char*)>("sub_ez_definir_versoes")(nullptr, "EZServer 3,0,0,2573");
  ez.Controle<decltype(sub_ez_bomba)>("sub_ez_bomba")(101, 4, 0, 0);
  ez.Controle<decltype(sub_ez_bomba)>("sub_ez_bomba")(102, 4, 0, 0);
  const SubEzMangueira mangueiras[] = {{11, 1, 101, 1, 1, 6, 5.9, 5.8, 0, 1000, 1},
                                       {12, 2, 101, 1, 2, 6, 5.9, 5.8, 0, 2000, 1},
                                       {13, 1, 102, 1, 3, 5, 4.9, 4.8, 0, 3000, 1}};
  for (const SubEzMangueira& m : mangueiras) ez.Controle<decltype(sub_ez_mangueira)>("sub_ez_mangueira")(&m);
  SubEzEntrega e{};
  e.id = 77;
  e.mangueira = 11;
  e.estado = 2;
  e.tipo = 1;
  e.volume = 20;
  e.nivelPreco = 1;
  e.preco = 6;
  e.valor = 120;
  e.concluida = CodificarDataHora({2026, 12, 16, 9, 45, 0, 0});
  e.volumeAntigo = 1000;
  e.valorAntigo = 6000;
  e.volumeNovo = 1020;
  e.valorNovo = 6120;
  ez.Controle<decltype(sub_ez_entrega)>("sub_ez_entrega")(&e);
  ambiente_->SubstituirFabrica("EZTECH", [](const CriacaoDriver& c) -> PEquipamento {
    return std::make_shared<TEztech>(c, std::make_unique<TEZClient>(VORZO_SUBSTITUTO_EZ, ""));
  });
  // The server matches a nozzle's code, as a number, with its hoses' physical numbers; its
  // deliveries carry no decimal code.
  Sql("UPDATE bombas SET codcb = codbom, bic_ds_cod_virgula = NULL");
  Sql("UPDATE concentrador SET con_ds_protocolo = 'EZTECH', con_ds_modelo = 'EZTECH', con_cd_porta_tcp = 7001, "
      "con_bl_descartar_abast_bico = true WHERE con_cd_concentrador = " + std::to_string(concentrador_));
  Sql("UPDATE fechacaixa SET fechado = 'S'");

  TAutomacao a(ambiente_);
  a.ProcessoLeitura();
  a.ProcessoLeitura();
  EXPECT_EQ(Contar("true"), 0);
  EXPECT_TRUE(NoLog("Não existe caixa aberto para esse bico.")) << Log();
  Sql("UPDATE fechacaixa SET fechado = 'N' WHERE cai_cd_caixa = " + std::to_string(kCaixaAberto));
  a.ProcessoLeitura();
  EXPECT_EQ(Contar("regcbc = 77 AND bomba = '01' AND imprimiu IS NULL"), 1) << Log();
  EXPECT_FALSE(NoLog("NAO FOI ENCONTRADO NENHUM BICO")) << Log();
  std::string estado(1 << 16, '\0');
  ez.Controle<decltype(sub_ez_estado)>("sub_ez_estado")(estado.data(), static_cast<int32_t>(estado.size()));
  EXPECT_EQ(estado.find("D 77"), std::string::npos) << "cleared on the server once stored";
  EXPECT_EQ(ez.ArgumentosDe("ClientLogonEx").size(), 1u) << "one session through the passes";
}

}  // namespace
}  // namespace vorzo
