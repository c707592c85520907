#pragma once
// The host of the reading cycle run as the executable: copied into a root of the test's own with
// the service's settings file beside it, on the forecourt of the test's schema whose controller
// is the simulated CBC06.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "forecourt/Automacao.hpp"
#include "forecourt/PistaTeste.hpp"
#include "forecourt/CicloLeitura.hpp"
#include "support/ConcentradorSimulado.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo::teste {

inline std::filesystem::path ExecutavelHost() { return ExecutavelServidor().parent_path() / kNomeHostLeitura; }

// The machine identity the fixture's hosts claim controllers with (their settings give it, so the
// tests do not depend on the machine's own).
inline constexpr const char* kIdentidadeHost = "MAQUINA-TESTE";

// The host beside the service's settings file (GravarConfiguracao), its root and log, and the
// simulated controller it reads, with the register at 1.
class HostLeituraTeste : public PistaTeste {
 protected:
  void SetUp() override {
    PistaTeste::SetUp();
    if (IsSkipped()) return;
    Sql("UPDATE concentrador SET con_ds_protocolo = 'IDENTFID2', con_ds_modelo = 'CBC06', con_fl_usa_rede = 'S', "
        "con_ds_ip = '127.0.0.1', con_cd_porta_tcp = " + std::to_string(sim_.PortaPrincipal()) +
        ", con_cd_limite_descontinuidade = 2000, con_cd_ultimo_reg = 1");
    Sql("UPDATE bombas SET bic_ds_cod_virgula = '2E', bic_vl_preco_automacao = 6");
    // The pumps already hold the products' B and C prices: a pass sends the controller no price.
    Sql("UPDATE bombas SET preco_b = 5.9, preco_c = 5.8 WHERE codpro = '00001'");
    Sql("UPDATE bombas SET preco_b = 4.9, preco_c = 4.8 WHERE codpro = '00002'");
    std::filesystem::create_directories(bin_ / "Conf");
    std::filesystem::copy_file(ExecutavelHost(), bin_ / kNomeHostLeitura);
  }

  // Where a host runs: the folder of its executable and settings file, and its root (its log).
  struct Lugar {
    std::filesystem::path bin;
    std::filesystem::path raiz;
  };
  Lugar Principal() const { return {bin_, raiz_.caminho()}; }
  // Another host's place beside the fixture's, with its own copy of the executable.
  Lugar OutroLugar(const std::string& nome) {
    const Lugar l{pasta_ / nome / "bin", pasta_ / nome / "mirtelo"};
    std::filesystem::create_directories(l.bin / "Conf");
    std::filesystem::create_directories(l.raiz);
    std::filesystem::copy_file(ExecutavelHost(), l.bin / kNomeHostLeitura);
    return l;
  }

  // The settings file: the station's database, the integrity constant, the machine identity
  // and section SERVICO.
  void GravarConfiguracao(const std::string& servico) { GravarConfiguracao(Principal(), servico, kIdentidadeHost); }
  void GravarConfiguracao(const Lugar& lugar, const std::string& servico, const std::string& identidade) {
    GravarConfiguracao(lugar, servico, identidade, BancoDoHost());
  }
  // The station's database as a host's settings give it: the test server, without the schema
  // (the host's environment sets its search path).
  TParametrosConexao BancoDoHost() const {
    TParametrosConexao p = Parametros();
    p.esquema.clear();
    p.esperaTentativas = std::chrono::milliseconds(0);
    return p;
  }
  void GravarConfiguracao(const Lugar& lugar, const std::string& servico, const std::string& identidade,
                          const TParametrosConexao& p) {
    GravarArquivo(lugar.bin / "Conf" / "ZelvanoVorzo.ini",
                  TextoIniServidor(p, std::nullopt) + "\r\n[SEGURANCA]\r\nCHAVE_INTEGRIDADE=" + kChavePista +
                      "\r\n\r\n[AUTOMACAO]\r\nIDENTIFICADOR_MAQUINA=" + identidade + "\r\n\r\n[SERVICO]\r\n" +
                      servico);
  }
  std::unique_ptr<Processo> Iniciar(const std::string& saida, const std::vector<std::string>& ambiente = {}) {
    return Iniciar(Principal(), saida, "", ambiente);
  }
  // Standard output and error go to `saida`; with `erros`, standard error to that file instead.
  // `ambiente` adds variables to the host's environment.
  std::unique_ptr<Processo> Iniciar(const Lugar& lugar, const std::string& saida, const std::string& erros = "",
                                    const std::vector<std::string>& ambiente = {}) {
    const std::string executavel = (lugar.bin / kNomeHostLeitura).string();
    std::vector<std::string> argumentos{executavel};
    if (!erros.empty()) argumentos = {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", executavel, (pasta_ / erros).string()};
    std::vector<std::string> variaveis{"MIRTELO_ROOT=" + lugar.raiz.string(),
                                       "PGOPTIONS=-c search_path=" + Esquema() + ",public"};
    variaveis.insert(variaveis.end(), ambiente.begin(), ambiente.end());
    return std::make_unique<Processo>(argumentos, variaveis,
                                      pasta_ / saida);
  }
  std::string LogHost() const { return LogHost(Principal()); }
  static std::string LogHost(const Lugar& lugar) {
    return LerArquivoInteiro(lugar.raiz / "LOG" / kNomeHostLeitura / (std::string(kNomeHostLeitura) + ".log"));
  }
  std::string Saida(const std::string& nome) const { return LerArquivoInteiro(pasta_ / nome); }
  int Gravados() { return std::stoi(Consultar("SELECT count(*) FROM abastecimentos")); }
  int Confirmacoes() {
    int n = 0;
    for (const auto& p : sim_.Pedidos()) n += p.bytes == "(&I)";
    return n;
  }
  // Until no session holds the lock of the fixture's controller: a host killed or just ended may
  // keep its session a while, and a host started meanwhile finds the controller read by another.
  void AguardarTravaLivre() {
    ASSERT_TRUE(Aguardar(
        [&] {
          return Consultar("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND classid = " +
                           std::to_string(kChaveTravaConcentrador) + " AND objid = " + std::to_string(concentrador_) +
                           " AND objsubid = 2") == "0";
        },
        std::chrono::seconds(60)))
        << "a host's session still holds the controller";
  }
  // Sends SIGTERM; the host must end within the limit, with code 0.
  void Parar(Processo& host, const std::string& saida, std::chrono::seconds limite) {
    host.Sinal(SIGTERM);
    ASSERT_TRUE(host.Esperar(limite)) << "the host did not end " << limite.count() << " s after SIGTERM\n" << LogHost();
    EXPECT_EQ(host.Codigo(), 0) << Saida(saida) << LogHost();
  }

  PastaTemporaria pasta_;
  std::filesystem::path bin_ = pasta_ / "bin";
  ConcentradorSimulado sim_;
};

}  // namespace vorzo::teste
