// The issuer's receipt print over the sale's stored NFC-e row and the POS's settings in the
// station database: ESC/POS on the loopback printer, the graphic receipt to an image, concurrent
// jobs on one port and the class-level print's failures.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "forecourt/NaoFiscal.hpp"
#include "framework/Log.hpp"
#include "platform/Caminhos.hpp"
#include "platform/ImpressoraPos.hpp"
#include "platform/TransportesImpressora.hpp"
#include "records/ConfigPista.hpp"
#include "sales/Nfce.hpp"
#include "sales/BancoVendas.hpp"
#include "sales/recibos/AmbienteGrafico.hpp"
#include "sales/fiscal/ApoioFiscal.hpp"
#include "sales/fiscal/ApoioImpressao.hpp"
#include "sales/recibos/DmAcbr.hpp"
#include "sales/fiscal/ErroFiscal.hpp"
#include "sales/recibos/ImpressaoNfce.hpp"
#include "support/ImpressoraTcpFalsa.hpp"
#include "support/Suporte.hpp"

namespace vorzo::fiscal {
namespace {

namespace fs = std::filesystem;

const std::string kConsultas("\x10\x04\x01\x10\x04\x02\x10\x04\x04", 9);
const std::map<int, unsigned char> kPronta = {{1, 0x12}, {2, 0x12}, {4, 0x12}};
const std::map<int, unsigned char> kSemPapel = {{1, 0x12}, {2, 0x12}, {4, 0x72}};

// The log's lines holding `trecho`, from the trecho on.
std::vector<std::string> LinhasLog(const std::string& trecho) { return teste::LinhasDoLogDesde(trecho); }

// The text of the QR code in a PNG, read by zbarimg; empty when none is found.
std::string LerQrDaImagem(const fs::path& png) {
  std::string saida;
  teste::Executar("(zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + png.string() + "' 2>/dev/null)", &saida);
  while (!saida.empty() && (saida.back() == '\n' || saida.back() == '\r')) saida.pop_back();
  return saida;
}

class GerarImprimessaoTest : public teste::TesteVendas {
 protected:
  void SetUp() override {
    TesteVendas::SetUp();
    if (IsSkipped()) return;
    ambiente_.emplace(pasta_.caminho());
    transportesAntes_ = plataforma::ConfiguracaoTransportesAtual();
    plataforma::ConfiguracaoTransportes t = transportesAntes_;
    t.pastaArquivos = pasta_ / "impressoes";
    t.tempoConexaoMs = 500;
    t.tempoLeituraMs = 300;
    t.esperaPortaMs = 30000;
    fs::create_directories(t.pastaArquivos);
    plataforma::DefinirConfiguracaoTransportes(t);
    IniciarAmbienteGrafico();
    CriarDmAcbr().DefinirSaidaImagem(pasta_ / "recibo.png");
    Sql("INSERT INTO pdv (idq, codpdv) VALUES (1, '001')");
    Configurar("NAO_FISCAL_MODELO", "EPSON");
    Configurar("NAO_FISCAL_CORTA_PAPEL", "SIM");
    assinado_ = std::make_unique<TComponenteNfce>(teste::Assinar(teste::DocumentoExemplo()));
  }
  void TearDown() override {
    if (ambiente_) {
      CriarDmAcbr().DefinirSaidaImagem({});
      DefinirPinturaNaThreadPrincipal(false);
      plataforma::DefinirConfiguracaoTransportes(transportesAntes_);
      ambiente_.reset();
    }
    TesteVendas::TearDown();
  }

  void Configurar(const std::string& chave, const std::string& valor, const std::string& grupo = "NAO_FISCAL") {
    Sql("DELETE FROM configpista WHERE chave_configuracao = " + Db().Literal(chave));
    Sql("INSERT INTO configpista (codpdv, grupo, chave_configuracao, valor_configuracao, valor_padrao) VALUES "
        "('001', " + Db().Literal(grupo) + ", " + Db().Literal(chave) + ", " + Db().Literal(valor) + ", NULL)");
  }
  TConfigPistaNaoFiscal NaoFiscal() { return TConfigPistaNaoFiscalDao(Db()).Read(1); }
  TConfigPistaNfce Nfce() { return TConfigPistaNfceDao(Db()).Read(1); }

  // The sale's row as stored and read back.
  TNfce Linha(const std::string& pedido, const std::string& status, const std::string& xml) {
    TNfce n;
    n.nfc_cd_pedido = pedido;
    n.nfc_cd_serie = 1;
    n.nfc_cd_nota = 1234;
    n.nfc_fl_status = status;
    n.setNfc_ds_xml(xml);
    TNfceDao dao(Db());
    EXPECT_TRUE(dao.incluir(n));
    return dao.ReadNfcCdPedido(pedido);
  }
  std::string Offline() {
    TDocumentoNfce d = teste::DocumentoExemplo();
    d.ide.tpEmis = 9;
    d.ide.dhCont = d.ide.dhEmi;
    d.ide.xJust = "SEM COMUNICACAO COM A SEFAZ AUTORIZADORA";
    return teste::Assinar(d).Xml();
  }

  teste::PastaTemporaria pasta_;
  std::unique_ptr<TComponenteNfce> assinado_;

 private:
  std::optional<teste::AmbienteRecibo> ambiente_;
  plataforma::ConfiguracaoTransportes transportesAntes_;
};

// "A" rows hold the nfeProc, "O" rows the offline document, "N" rows the document not issued:
// each is printed on a ready printer after the three readings, with the key in groups of four,
// the printer's QR command carrying the QR text and the cut at the end.
TEST_F(GerarImprimessaoTest, LinhasArmazenadasNaImpressoraPronta) {
  const std::string proc = teste::NfeProc(*assinado_);
  const std::string offline = Offline();
  const struct {
    std::string status, xml, mensagem;
    bool contingencia;
  } casos[] = {
      {"A", proc, "", false},
      {"O", offline, "", true},
      {"N", assinado_->Xml(), kMensagemNotaNaoEmitida, true},
  };
  int pedido = 0;
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.status);
    teste::ImpressoraTcpFalsa rede(kPronta);
    Configurar("NAO_FISCAL_CAMINHO", rede.Porta());
    const TNfce linha = Linha("PED" + std::to_string(++pedido), caso.status, caso.xml);
    TComponenteNfce componente;
    std::string mensagem;
    EXPECT_TRUE(GerarImprimessao(componente, mensagem, false, "", NaoFiscal(), linha, ""));
    EXPECT_EQ(mensagem, caso.mensagem);

    const TNfceLida lida = LerNfceArmazenada(caso.xml);
    EXPECT_EQ(componente.Documento.ide.nNF, lida.documento.ide.nNF);
    const std::string qr = lida.documento.infNFeSupl->qrCode;
    const std::string comandoQr = std::string("\x1D(k", 3) + static_cast<char>((qr.size() + 3) & 0xFF) +
                                  static_cast<char>((qr.size() + 3) >> 8) + "1P0" + qr;
    const std::string corte("\x1DV\x00", 3);
    std::string bytes = rede.Recebido(3 * kConsultas.size() + 1500);
    for (int espera = 0; espera < 20 && (bytes.size() < corte.size() || bytes.substr(bytes.size() - 3) != corte); ++espera)
      bytes = rede.Recebido(bytes.size() + 1);
    EXPECT_EQ(bytes.substr(0, 3 * kConsultas.size()), kConsultas + kConsultas + kConsultas);
    EXPECT_NE(bytes.find(ChaveEmGrupos(lida.chave).substr(0, 24)), std::string::npos);
    EXPECT_NE(bytes.find(comandoQr), std::string::npos);
    EXPECT_EQ(bytes.substr(bytes.size() - 3), corte);
    EXPECT_EQ(bytes.find("EMITIDA EM CONTING") != std::string::npos, caso.contingencia);
  }
  EXPECT_EQ(LinhasLog("Nota fiscal nao Emitida!").size(), 1u);
}

// With NFCE_DANFE_GRAFICO "SIM" the printer is not asked for its status: out of paper, it still
// gets the graphic receipt, whose QR code reads back as the document's QR text; the queue is the
// port without "RAW:". The paint runs on the request's thread, or is handed to the main thread.
TEST_F(GerarImprimessaoTest, ReciboGraficoMesmoSemPapel) {
  const std::string proc = teste::NfeProc(*assinado_);
  const std::string qr = LerNfceArmazenada(proc).documento.infNFeSupl->qrCode;
  const TNfce linha = Linha("PED1", "A", proc);
  for (bool naPrincipal : {false, true}) {
    SCOPED_TRACE(naPrincipal ? "entregue à thread principal" : "na thread do pedido");
    teste::ImpressoraTcpFalsa semPapel(kSemPapel);
    fs::remove(pasta_ / "recibo.png");
    DefinirPinturaNaThreadPrincipal(naPrincipal);
    Configurar("NAO_FISCAL_CAMINHO", "RAW:termica-caixa");
    Configurar("NFCE_DANFE_GRAFICO", "SIM", "NFCE");
    const TConfigPistaNaoFiscal cfg = NaoFiscal();
    const TConfigPistaNfce nfce = Nfce();
    bool impresso = false;
    std::string mensagem;
    std::thread pedido([&] {
      TComponenteNfce componente;
      impresso = GerarImprimessao(componente, mensagem, false, "", cfg, linha, nfce);
    });
    bool terminou = false;
    std::thread vigia([&] {
      pedido.join();
      terminou = true;
    });
    while (!terminou) AtenderPinturas(std::chrono::milliseconds(20));
    vigia.join();
    EXPECT_TRUE(impresso);
    EXPECT_EQ(mensagem, "");
    EXPECT_EQ(dmAcbr()->UltimaImpressora(), "termica-caixa");
    EXPECT_EQ(dmAcbr()->UltimoDocumento(), "NFC-e 000001234 série 001");
    ASSERT_TRUE(fs::exists(pasta_ / "recibo.png"));
    EXPECT_EQ(LerQrDaImagem(pasta_ / "recibo.png"), qr);
  }

  // The network printer out of paper: the queue takes its port's text, the printer sees nothing.
  teste::ImpressoraTcpFalsa semPapel(kSemPapel);
  Configurar("NAO_FISCAL_CAMINHO", semPapel.Porta());
  TComponenteNfce componente;
  std::string mensagem;
  EXPECT_TRUE(GerarImprimessao(componente, mensagem, false, "", NaoFiscal(), linha, "SIM"));
  EXPECT_EQ(dmAcbr()->UltimaImpressora(), semPapel.Porta());
  EXPECT_EQ(semPapel.Conexoes(), 0);
  // Any other value prints ESC/POS, which stops at the paper.
  EXPECT_FALSE(GerarImprimessao(componente, mensagem, false, "", NaoFiscal(), linha, "sim"));
  EXPECT_EQ(mensagem, kMensagemStatusImpressora);

  // Printed for real, a queue the printing system does not know fails the graphic print.
  dmAcbr()->DefinirSaidaImagem({});
  Configurar("NAO_FISCAL_CAMINHO", "RAW:fila-que-nao-existe");
  EXPECT_FALSE(GerarImprimessao(componente, mensagem, false, "", NaoFiscal(), linha, "SIM"));
  EXPECT_EQ(mensagem, kMensagemEcfDesligada);
}

// The module's tables hold the last receipt's rows with the fields' formats; the logo file under
// the station root moves the issuer's labels aside.
TEST_F(GerarImprimessaoTest, TabelasELogoDoModuloFiscal) {
  TdmAcbr& dm = CriarDmAcbr();
  const TNfceLida lida = LerNfceArmazenada(teste::NfeProc(*assinado_));
  dm.imprimeNfce(lida, true, "RAW:fila", "");
  EXPECT_FALSE(dm.UltimoRecibo().mostraLogo);
  EXPECT_EQ(dm.UltimoRecibo().larguraCabecalho, 72);
  const fs::path logo = raiz_.caminho() / "NFCE" / "LOGO_UNIDADE_NEGOCIO.PNG";
  fs::create_directories(logo.parent_path());
  fs::copy_file(pasta_ / "recibo.png", logo);
  dm.imprimeNfce(lida, false, "RAW:fila", " 777 ");
  const TReciboNfce comLogo = dm.UltimoRecibo();
  EXPECT_TRUE(comLogo.mostraLogo);
  EXPECT_EQ(comLogo.esquerdaCabecalho, 16);
  EXPECT_EQ(comLogo.larguraCabecalho, 56);
  EXPECT_EQ(comLogo.textoProtocolo, "Protocolo de Autorização: 777");
  EXPECT_EQ(LerQrDaImagem(pasta_ / "recibo.png"), lida.documento.infNFeSupl->qrCode);
  EXPECT_EQ(dm.cdsDANFCePgtos.RecordCount(), 2);
  dm.cdsDANFCePgtos.Last();
  EXPECT_EQ(dm.cdsDANFCePgtos.FieldByName("Pagamento").AsString(), "Cartão de Crédito");

  // Refilled from the first receipt again: the rows are that receipt's only.
  dm.imprimeNfce(lida, true, "RAW:fila", "");
  ASSERT_EQ(dm.cdsDANFCeItens.RecordCount(), 2);
  EXPECT_EQ(dm.cdsDANFCeItens.RecNo(), 1);
  EXPECT_EQ(dm.cdsDANFCeItens.FieldByName("Item").AsInteger(), 1);
  EXPECT_EQ(dm.cdsDANFCeItens.FieldByName("Linha").AsString(), "");
  dm.cdsDANFCeItens.Next();
  EXPECT_EQ(dm.cdsDANFCeItens.FieldByName("descricao").AsString(), "AGUA MINERAL 500ML");
  EXPECT_DOUBLE_EQ(dm.cdsDANFCeItens.FieldByName("valortotal").AsFloat(), 7.0);
  const auto& campos = dm.cdsDANFCeItens.Campos();
  EXPECT_EQ(campos[dm.cdsDANFCeItens.IndiceCampo("quantidade")].DisplayFormat, "#0.000");
  EXPECT_EQ(campos[dm.cdsDANFCeItens.IndiceCampo("valortotal")].DisplayFormat, "#0.00");
  ASSERT_EQ(dm.cdsDANFCePgtos.RecordCount(), 2);
  dm.cdsDANFCePgtos.Last();
  EXPECT_EQ(dm.cdsDANFCePgtos.FieldByName("Pagamento").AsString(), "Cartão de Crédito Mastercard Aut:123456");
  EXPECT_EQ(dm.cdsDANFCePgtos.Campos()[1].DisplayFormat, "#,0.00;-#,0.00");
  EXPECT_EQ(dm.UltimaImpressora(), "fila");
}

// Jobs on one port never mix: two receipts printed at once, and a receipt and a promissory note,
// arrive each whole, one after the other. The port is a file written a few lines at a time, so
// jobs without the port's turn would interleave.
TEST_F(GerarImprimessaoTest, TrabalhosSimultaneosNaoSeMisturam) {
  Configurar("NAO_FISCAL_CAMINHO", "FILE:recibos.prn");
  Configurar("NAO_FISCAL_LINHA_BUFFER", "2");
  Sql("INSERT INTO empresa (idq, razao_social, cnpj) VALUES (1, 'POSTO ZELVANO LTDA', '12.345.678/0001-90')");
  teste::GravarArquivo(raiz_.caminho() / "Conf" / "Pdv.ini", "[CONFIGURA\xC7\xC3O]\r\nPDV=1\r\n");
  const fs::path arquivo = pasta_ / "impressoes" / "recibos.prn";
  const TNfce linha = Linha("PED1", "A", teste::NfeProc(*assinado_));
  const std::vector<std::string> nota(30, "NOTA PROMISSORIA - LINHA DE TEXTO");

  // The settings and the company are read before the jobs start: the threads share no connection.
  const TConfigPistaNaoFiscal cfg = NaoFiscal();
  const auto recibo = [&] {
    TComponenteNfce componente;
    std::string mensagem;
    EXPECT_TRUE(GerarImprimessao(componente, mensagem, false, "", cfg, linha, ""));
  };
  std::vector<std::unique_ptr<TNaoFiscalBusiness>> notas;
  for (int i = 0; i < 2; ++i) notas.push_back(std::make_unique<TNaoFiscalBusiness>(Db()));
  const auto promissoria = [&, proxima = std::make_shared<int>(0)] {
    EXPECT_TRUE(notas.at(static_cast<std::size_t>((*proxima)++))->ImprimeTexto(nota, false, false, false));
  };
  const auto sozinho = [&](const std::function<void()>& trabalho) {
    fs::remove(arquivo);
    trabalho();
    return teste::LerArquivoInteiro(arquivo);
  };
  const std::string umRecibo = sozinho(recibo);
  const std::string umaNota = sozinho(promissoria);
  ASSERT_GT(umRecibo.size(), 500u);

  const struct {
    const char* nome;
    std::function<void()> a, b;
    std::string bytesA, bytesB;
  } casos[] = {
      {"dois recibos", recibo, recibo, umRecibo, umRecibo},
      {"recibo e promissória", recibo, promissoria, umRecibo, umaNota},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    fs::remove(arquivo);
    std::thread a(caso.a), b(caso.b);
    a.join();
    b.join();
    const std::string tudo = teste::LerArquivoInteiro(arquivo);
    EXPECT_TRUE(tudo == caso.bytesA + caso.bytesB || tudo == caso.bytesB + caso.bytesA) << tudo.size();
  }
}

// A printer that accepts no connection (its queue of pending connections full) gives the
// "ECF desligada" message and false once the connection's time-out passes.
TEST_F(GerarImprimessaoTest, ImpressoraInalcancavelDentroDoTempo) {
  const int escuta = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(escuta, 0);
  sockaddr_in end{};
  end.sin_family = AF_INET;
  end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(escuta, reinterpret_cast<sockaddr*>(&end), sizeof end), 0);
  ASSERT_EQ(::listen(escuta, 0), 0);
  socklen_t tam = sizeof end;
  ::getsockname(escuta, reinterpret_cast<sockaddr*>(&end), &tam);
  std::vector<int> ocupando;
  for (int i = 0; i < 3; ++i) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&end), sizeof end);
    ocupando.push_back(c);
  }
  Configurar("NAO_FISCAL_CAMINHO", "TCP:127.0.0.1:" + std::to_string(ntohs(end.sin_port)));
  const TNfce linha = Linha("PED1", "A", teste::NfeProc(*assinado_));
  TComponenteNfce componente;
  std::string mensagem;
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_FALSE(GerarImprimessao(componente, mensagem, false, "", NaoFiscal(), linha, ""));
  // Without the time-out the connection would wait for the system's own (minutes).
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(10));
  EXPECT_EQ(mensagem, kMensagemEcfDesligada);
  EXPECT_EQ(LinhasLog("ECF desligada ou nao conectada!").size(), 1u);
  for (int c : ocupando) ::close(c);
  ::close(escuta);
}

// The class-level print: true once the issuer printed (whatever the printer said); a stored text
// that is no document, or any other exception, is logged with its class name and gives false.
TEST_F(GerarImprimessaoTest, ImprimirDaClasse) {
  teste::ImpressoraTcpFalsa semPapel(kSemPapel);
  Configurar("NAO_FISCAL_CAMINHO", semPapel.Porta());
  const TNfce valida = Linha("PED1", "A", teste::NfeProc(*assinado_));
  const TNfce reservada = Linha("PED2", "N", "NÃO ENVIADA");
  const auto imprimir = [this](const TNfce& linha) {
    return [this, &linha] {
      TComponenteNfce componente;
      std::string mensagem;
      GerarImprimessao(componente, mensagem, false, "", NaoFiscal(), linha, "");
    };
  };
  EXPECT_TRUE(ImprimirNfce(imprimir(valida)));
  const int conexoes = semPapel.Conexoes();
  EXPECT_GT(conexoes, 0);
  // The reserved row fails before the printer is reached.
  EXPECT_FALSE(ImprimirNfce(imprimir(reservada)));
  EXPECT_EQ(semPapel.Conexoes(), conexoes);
  const auto linhas = LinhasLog(" Erro: ");
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_EQ(LinhasLog("ErroFiscal Erro: Documento fiscal inv").size(), 1u);
  EXPECT_FALSE(ImprimirNfce([] { throw std::out_of_range("indice fora"); }));
  EXPECT_EQ(LinhasLog("out_of_range Erro: indice fora").size(), 1u);
}

}  // namespace
}  // namespace vorzo::fiscal
