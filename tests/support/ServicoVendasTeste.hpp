#pragma once
// The station of the sale road behind the real executable, for the tests that sell through the
// running service: the executable copied under a name of its own into a temporary folder (a
// restart ends every service process of the same file and user, so the shared build's
// executable would take parallel tests down with it), serving on a free loopback port against
// the fixture's schema, with the fake tax authority and the loopback receipt printer in this
// process.
//
//   company      its certificate one the fake authority trusts, CSRT id 1; parametros_sefaz for SP,
//                homologation, synchronous sends
//   products     their web reference "WEB" + code (the document's product code)
//   consumer     with a street address (a buyer's document puts it into the document)
//   settings     the server's own file beside the copy (database, token, integrity constant, the
//                authority's CA bundle, the send deadline); the station's PDVService.ini (the
//                responsible technician, and the CA bundle for an issuer run in this process),
//                NfceEnderecos.ini to the fake, Ip.ini to a closed port; the receipt printer on
//                the loopback printer
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "forecourt/Preset.hpp"
#include "support/ChamadaSoap.hpp"
#include "support/EsquemaTeste.hpp"
#include "support/EstacaoTeste.hpp"
#include "support/ImpressoraTcpFalsa.hpp"
#include "support/SefazFalsa.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo::teste {

inline constexpr const char* kCsrtVendas = "CSRT-VENDAS-SEGREDO-5Q2";

class TesteServicoVendas : public TesteEstacao {
 protected:
  void SetUp() override {
    TesteEstacao::SetUp();
    if (IsSkipped()) return;
    nome_ = estacao::CopiarServicoVendas(bin_, "VorzoVendas");
    estacao::PrepararServicoVendas(Banco(), raiz_.caminho(), kCsrtVendas, sefaz_, impressora_);
    GravarIni(10);
    // A buyer's document puts the customer's address into the document, where the street may not
    // be empty.
    Sql("UPDATE clientes SET endereco = 'Rua do Consumidor', numero_endereco = '1', bairro = 'Centro', "
        "cep = '01001-000' WHERE cli_cod_a = '00001'");
  }
  void TearDown() override {
    sefaz_.Liberar();
    Parar();
    if (!IsSkipped()) {
      // No run of any test logs a secret: the token, the certificate's password, the CSC, the CSRT.
      const std::string log = Log();
      for (const std::string& segredo :
           {token_, PkiSefaz().senha, std::string(estacao::kCsc), std::string(kCsrtVendas)}) {
        EXPECT_EQ(log.find(segredo), std::string::npos) << segredo;
      }
    }
    TesteEstacao::TearDown();
  }

  // The server's settings: database, token and integrity constant, the authority's CA bundle and
  // the deadline of a send.
  void GravarIni(int prazoEnvio) {
    GravarArquivo(ArquivoIni(), estacao::TextoIniServicoVendas(Parametros(), token_, prazoEnvio));
  }
  std::filesystem::path ArquivoIni() const { return estacao::ArquivoIniServicoVendas(bin_, nome_); }
  std::vector<std::string> Ambiente() const {
    return estacao::AmbienteServicoVendas(raiz_.caminho(), Esquema());
  }
  std::unique_ptr<Processo> Executar(const std::vector<std::string>& argumentos) {
    std::vector<std::string> linha{(bin_ / nome_).string()};
    linha.insert(linha.end(), argumentos.begin(), argumentos.end());
    return std::make_unique<Processo>(linha, Ambiente(), pasta_ / "saida.txt");
  }
  // A new run of the service (its call counter at zero).
  void Iniciar() {
    Parar();
    porta_ = PortaLivre();
    servidor_ = Executar(estacao::ArgumentosServicoVendas(porta_));
    ASSERT_TRUE(servidor_->Iniciado());
    ASSERT_TRUE(Aguardar([&] { return PortaAceita(porta_) || !servidor_->Vivo(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(servidor_->Vivo()) << LerArquivoInteiro(pasta_ / "saida.txt") << Log();
  }
  void Parar() {
    if (!servidor_) return;
    servidor_->Sinal(SIGTERM);
    EXPECT_TRUE(servidor_->Esperar(std::chrono::seconds(60)));
    servidor_.reset();
  }
  std::filesystem::path ArquivoLog() const { return raiz_.caminho() / "LOG" / nome_ / (nome_ + ".log"); }
  std::string Log() const { return LerArquivoInteiro(ArquivoLog()); }

  // A call with that token, which the service must answer with HTTP 200.
  RespostaWebchamada ChamarCom(const std::string& funcao, const std::string& pacote, const std::string& token) {
    RespostaWebchamada r = ChamarWebchamada(porta_, funcao, pacote, token, std::chrono::seconds(120));
    EXPECT_TRUE(r.ok) << funcao;
    EXPECT_EQ(r.status, 200) << funcao << ": " << r.corpo;
    return r;
  }
  // The call's return package; without one, the body, marked, so that a comparison shows it.
  static std::string Retorno(const RespostaWebchamada& r) { return r.retorno.value_or("<sem retorno> " + r.corpo); }
  std::string Chamar(const std::string& funcao, const std::string& pacote) {
    return Retorno(ChamarCom(funcao, pacote, token_));
  }

  PastaTemporaria pasta_;
  std::filesystem::path bin_ = pasta_ / "bin";
  std::string nome_;
  std::string token_ = TokenAleatorio("tk-vendas-");
  int porta_ = 0;
  std::unique_ptr<Processo> servidor_;
  SefazFalsa sefaz_;
  ImpressoraTcpFalsa impressora_{estacao::ImpressoraPronta()};
};

}  // namespace vorzo::teste
