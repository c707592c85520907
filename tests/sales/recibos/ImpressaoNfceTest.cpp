/*
 * Drives `ImprimirNfceEscPos` against a fake TCP printer whose status answers are set per case,
 * and checks what the printer receives. Each attempt first sends the status queries in
 * `kConsulta`. A failed reading stops the print with `kMensagemStatusImpressora`. A ready printer
 * then receives the receipt and ends with the cut command. An unreachable port yields
 * `kMensagemEcfDesligada`, and a row without a document throws `ErroFiscal` before any connection.
 * Every path leaves the printer inactive and writes a log line.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "framework/Log.hpp"
#include "platform/ImpressoraPos.hpp"
#include "sales/fiscal/ApoioFiscal.hpp"
#include "sales/fiscal/ApoioImpressao.hpp"
#include "sales/fiscal/ErroFiscal.hpp"
#include "sales/recibos/ImpressaoNfce.hpp"
#include "support/ImpressoraTcpFalsa.hpp"

namespace vorzo::fiscal {
namespace {

using plataforma::ConfiguracaoImpressora;
using plataforma::ModeloImpressora;
using plataforma::TImpressoraPos;

// Three status queries as one byte run, one per reading, in the order they are sent. The length is
// given explicitly so the exact bytes are kept.
const std::string kConsulta("\x10\x04\x01\x10\x04\x02\x10\x04\x04", 9);

// Lines of the log holding `trecho`, from the trecho on.
std::vector<std::string> LinhasLog(const std::string& trecho) { return teste::LinhasDoLogDesde(trecho); }

class ImpressaoNfceTest : public teste::ImpressaoNfceTest {
 protected:
  // Builds a fresh `proc_` for each test from the signed example document. The short transport
  // time-outs let the unreachable port fail quickly.
  void SetUp() override {
    teste::ImpressaoNfceTest::SetUp();
    proc_ = teste::NfeProc(Assinado(teste::DocumentoExemplo()));
    transportes_.pastaArquivos = pasta_ / "impressoes";
    transportes_.tempoConexaoMs = 500;
    transportes_.tempoLeituraMs = 300;
    transportes_.esperaPortaMs = 100;
  }

  // Each call creates a new printer on `porta`, carrying the fixture's transport settings.
  std::unique_ptr<TImpressoraPos> Impressora(const std::string& porta) {
    ConfiguracaoImpressora cfg;
    cfg.modelo = ModeloImpressora::EpsonEscPos;
    cfg.porta = porta;
    auto imp = std::make_unique<TImpressoraPos>(cfg);
    imp->DefinirConfiguracaoTransportes(transportes_);
    return imp;
  }

  std::string proc_;
  plataforma::ConfiguracaoTransportes transportes_;
  teste::RaizTemporaria raiz_;
};

// Each condition stops at the reading that tests it; nothing but the status queries is sent.
TEST_F(ImpressaoNfceTest, ImpressoraImpedidaNaoRecebeORecibo) {
  const struct {
    const char* nome;
    std::map<int, unsigned char> respostas;
    int leituras;
  } casos[] = {
      {"sem papel", {{1, 0x12}, {2, 0x12}, {4, 0x72}}, 1},
      {"fora de linha", {{1, 0x1A}, {2, 0x12}, {4, 0x12}}, 2},
      {"tampa aberta", {{1, 0x12}, {2, 0x16}, {4, 0x12}}, 3},
  };
  // Each case gets its own fake, so `Recebido` holds only that case's bytes.
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    teste::ImpressoraTcpFalsa rede(caso.respostas);
    auto imp = Impressora(rede.Porta());
    std::string mensagem;
    EXPECT_FALSE(ImprimirNfceEscPos(*imp, {"A", proc_}, {}, mensagem));
    EXPECT_EQ(mensagem, kMensagemStatusImpressora);
    EXPECT_FALSE(imp->Ativo());
    std::string esperado;
    // Expects one query run per reading made. For example, "fora de linha" fails at the second
    // reading, so 2 × 9 = 18 bytes are expected.
    for (int i = 0; i < caso.leituras; ++i) esperado += kConsulta;
    // Asking for one byte more than expected lets any byte sent after the queries, such as a
    // receipt, show up in the comparison.
    EXPECT_EQ(rede.Recebido(esperado.size() + 1), esperado);
  }
  const auto log = LinhasLog("Erro - verifique");
  ASSERT_FALSE(log.empty());
  // The log holds the message's line break as the two characters backslash and r.
  EXPECT_NE(log.back().find("encaixados \\rCaso n"), std::string::npos) << log.back();
}

// A ready printer gets the receipt after the three readings; an "N" row is printed too, with its
// message; an offline document ("O") is printed with the contingency memo.
TEST_F(ImpressaoNfceTest, ImpressoraProntaRecebeORecibo) {
  TDocumentoNfce offline = teste::DocumentoExemplo();
  offline.ide.tpEmis = 9;
  offline.ide.dhCont = offline.ide.dhEmi;
  offline.ide.xJust = "SEM COMUNICACAO COM A SEFAZ AUTORIZADORA";
  // Signed but not wrapped with `NfeProc`, so the document has no protocol. Its receipt shows the
  // contingency memo and no authorisation protocol.
  const std::string xmlOffline = Assinado(offline).Xml();
  const struct {
    std::string status, xml, mensagem;
    bool contingencia;
  } casos[] = {
      {"A", proc_, "", false},
      {"N", proc_, kMensagemNotaNaoEmitida, false},
      {"O", xmlOffline, "", true},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.status);
    teste::ImpressoraTcpFalsa rede({{1, 0x12}, {2, 0x12}, {4, 0x12}});
    auto imp = Impressora(rede.Porta());
    std::string mensagem;
    EXPECT_TRUE(ImprimirNfceEscPos(*imp, {caso.status, caso.xml}, {}, mensagem));
    EXPECT_EQ(mensagem, caso.mensagem);
    EXPECT_FALSE(imp->Ativo());
    // A receipt's length varies. The test reads the queries plus 2000 bytes, then one byte more
    // each time, at most 20 times, until the tail equals the cut command.
    const std::string corte = imp->ComandoCorte();
    std::string bytes = rede.Recebido(3 * kConsulta.size() + 2000);
    for (int espera = 0; espera < 20 && bytes.substr(bytes.size() - corte.size()) != corte; ++espera)
      bytes = rede.Recebido(bytes.size() + 1);
    // The three readings precede the receipt.
    EXPECT_EQ(bytes.substr(0, 3 * kConsulta.size()), kConsulta + kConsulta + kConsulta);
    EXPECT_EQ(bytes.substr(bytes.size() - corte.size()), corte);
    EXPECT_EQ(bytes.find("EMITIDA EM CONTING") != std::string::npos, caso.contingencia);
    EXPECT_EQ(bytes.find("Protocolo de Autoriza") != std::string::npos, !caso.contingencia);
  }
  EXPECT_FALSE(LinhasLog("Nota fiscal nao Emitida!").empty());
}

TEST_F(ImpressaoNfceTest, ImpressoraInalcancavelOuDocumentoInvalido) {
  // Nobody listens on the port: the connection fails within its time-out.
  auto imp = Impressora("TCP:127.0.0.1:1");
  std::string mensagem;
  EXPECT_FALSE(ImprimirNfceEscPos(*imp, {"A", proc_}, {}, mensagem));
  EXPECT_EQ(mensagem, kMensagemEcfDesligada);
  EXPECT_FALSE(imp->Ativo());
  EXPECT_FALSE(LinhasLog("ECF desligada ou nao conectada!").empty());

  // A reserved row holds no document: the printer is never reached.
  teste::ImpressoraTcpFalsa rede({{1, 0x12}, {2, 0x12}, {4, 0x12}});
  auto pronta = Impressora(rede.Porta());
  mensagem.clear();
  // "NÃO ENVIADA" is not XML, so the document cannot be read. The throw happens before the printer
  // is reached, which leaves `Conexoes` at 0.
  EXPECT_THROW(ImprimirNfceEscPos(*pronta, {"N", "NÃO ENVIADA"}, {}, mensagem), ErroFiscal);
  EXPECT_EQ(rede.Conexoes(), 0);
}

}  // namespace
}  // namespace vorzo::fiscal
