// Sending a sale's NFC-e to the fake authority on loopback TLS: the stored row, the sale's QR-code
// column and the requests the authority received, per answer; the excessive-use block; the
// consultations after a failed send; the deadline of the whole send.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <sys/stat.h>
#include <set>

#include "framework/Aplicacao.hpp"
#include "framework/DataHora.hpp"
#include "framework/Relogio.hpp"
#include "framework/Texto.hpp"
#include "sales/emissao/EstacaoNfce.hpp"
#include "sales/fiscal/DocumentosFiscaisBusiness.hpp"
#include "sales/fiscal/LeituraNfce.hpp"
#include "sales/fiscal/MensagensNfe.hpp"
#include "sales/recibos/ReciboNfce.hpp"
#include "sales/fiscal/WebServicesNfe.hpp"
#include "support/ImpressoraTcpFalsa.hpp"
#include "support/SefazFalsa.hpp"
#include "support/Suporte.hpp"

namespace vorzo::fiscal {
namespace {

using namespace teste_nfce;
using namespace std::chrono_literals;
using teste::PedidoSefaz;
using teste::RespostaSefaz;
using teste::SefazFalsa;
using teste::ServicoSefaz;
using Forma = RespostaSefaz::Forma;

// 14:31 local on the sale's day (the sale is at 14:30), read with the real clock's zone offset.
Instante MomentoDoTeste() {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 4;
  t.tm_mday = 10;
  t.tm_hour = 14;
  t.tm_min = 31;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

class EnvioNfceTest : public EstacaoNfceTeste {
 protected:
  void SetUp() override {
    EstacaoNfceTeste::SetUp();
    if (IsSkipped()) return;
    DefinirEspera([](std::chrono::milliseconds) {});
    agora_ = MomentoDoTeste();
    DefinirRelogio([this] { return agora_; });
    Ini(60);
    // The company's certificate is one the fake authority trusts.
    TEmpresa e = TEmpresaDao(Banco()).Read(0);
    e.unn_tx_certificado = CodificarBase64(teste::LerBytes(teste::PkiSefaz().clientePfx));
    e.unn_ds_nfe_pin = teste::PkiSefaz().senha;
    ASSERT_TRUE(TEmpresaDao(Banco()).alterar(e));
    NovaSefaz();
  }
  void TearDown() override {
    if (sefaz_) sefaz_->Liberar();
    DefinirEspera({});
    DefinirRelogio({});
    EstacaoNfceTeste::TearDown();
  }

  // The server's settings: the deadline, and what else a test sets in section NFCE.
  void Ini(int prazoSegundos, const std::string& outras = {}) {
    std::filesystem::create_directories(raiz_.caminho() / "Conf");
    teste::GravarArquivo(raiz_.caminho() / "Conf" / "PDVService.ini",
                         "[RESPONSAVEL_TECNICO]\r\nCNPJ=98.765.432/0001-98\r\nCONTATO=SUPORTE FISCAL\r\n"
                         "EMAIL=fiscal@teste.invalid\r\nTELEFONE=(11) 4004-1234\r\n[NFCE]\r\nCERTIFICADOS_CA_SEFAZ=" +
                             teste::PkiSefaz().ca.string() + "\r\nPRAZO_ENVIO_SEGUNDOS=" + std::to_string(prazoSegundos) +
                             "\r\n" + outras);
  }
  void NovaSefaz() {
    if (sefaz_) sefaz_->Liberar();
    sefaz_ = std::make_unique<SefazFalsa>();
    sefaz_->GravarEnderecos(raiz_.caminho() / "enderecos-sefaz.ini");
    DefinirArquivoEnderecosNfce(raiz_.caminho() / "enderecos-sefaz.ini");
  }
  // The row as it was reserved, and the sale without its QR code.
  void LinhaReservada() {
    Sql("UPDATE nfce SET nfc_fl_status = 'N', nfc_ds_protocolo = NULL, nfc_ds_chave = NULL, nfc_tx_motivo = NULL, "
        "nfc_ds_xml = NULL, nfc_cd_tentativas_envio = 0, nfc_tx_url_qrcode = NULL");
    Sql("UPDATE pedido SET ven_tx_url_qrcode = NULL");
  }
  std::unique_ptr<TNFCeBusiness> Gerado() {
    auto emissor = Emissor(true);
    emissor->Gerar(false);
    return emissor;
  }
  TNfce Linha() { return TNfceDao(Banco()).ReadNfcCdPedido(kVenda); }
  std::string QrDaVenda() { return TVendaDao(Banco()).Read(kVenda).ven_tx_url_qrcode; }
  void SincronoNaSefaz(bool sincrono) {
    Sql("CREATE TABLE IF NOT EXISTS parametros_sefaz (psf_ds_uf varchar(2), psf_bl_producao boolean, "
        "psf_bl_nfce_sincrono boolean, psf_bl_nfe_sincrono boolean, psf_cd_id_csrt integer, psf_ds_hash_csrt text)");
    Sql("DELETE FROM parametros_sefaz");
    Sql(std::string("INSERT INTO parametros_sefaz VALUES ('SP', false, ") + (sincrono ? "true" : "false") +
        ", true, 1, '" + teste::kCsrt + "')");
  }
  static std::string TiposDeEmissao(const std::vector<PedidoSefaz>& pedidos) {
    std::string t;
    for (const PedidoSefaz& p : pedidos) t += p.chave.size() == 44 ? p.chave.substr(34, 1) : "?";
    return t;
  }
  // No consultation asks a key twice, and none asks a consumer document as tpEmis 2.
  static void SerieSemRepeticao(const std::vector<PedidoSefaz>& consultas) {
    std::set<std::string> chaves;
    for (const PedidoSefaz& p : consultas) {
      EXPECT_TRUE(chaves.insert(p.chave).second) << "asked twice: " << p.chave;
      EXPECT_NE(p.chave.substr(34, 1), "2") << p.chave;
    }
  }

  std::unique_ptr<SefazFalsa> sefaz_;
  Instante agora_{};
};

// ---- One send per answer of the authority --------------------------------------------------

TEST_F(EnvioNfceTest, ResultadoPorRespostaDaSefaz) {
  struct Caso {
    const char* nome;
    std::vector<RespostaSefaz> autorizacao, recibo;
    bool sincrono;
    const char* status;        // the stored row's
    bool resultado;            // of Enviar
    const char* falha;         // what Enviar raises (part of its text), or nullptr
    const char* motivo;        // part of the stored reason (the row keeps its state otherwise)
    int recibos, consultas;    // requests after the send
  } casos[] = {
      {"100", {RespostaSefaz::Protocolo(100)}, {}, true, "A", true, nullptr, "Autorizado o uso da NF-e", 0, 0},
      {"150", {RespostaSefaz::Protocolo(150)}, {}, true, "A", true, nullptr, "autorizacao fora de prazo", 0, 0},
      {"302 denegada", {RespostaSefaz::Protocolo(302)}, {}, true, "D", false,
       "Uso Denegado: Irregularidade fiscal do destinatario", "Uso Denegado: Irregularidade fiscal do destinatario", 0,
       0},
      {"rejeicao", {RespostaSefaz::Status(225, "Rejeicao: Falha no Schema XML do lote de NFe")}, {}, true, "N", false,
       nullptr, "225 - Rejeicao: Falha no Schema XML do lote de NFe", 0, 2},
      {"falha SOAP", {RespostaSefaz::De(Forma::FalhaSoap, "Servidor em manutencao")}, {}, true, "N", false, nullptr,
       "Servidor em manutencao", 0, 2},
      // The authority recorded the authorisation it answered out of its schema: the failed send is
      // followed by the consultation that finds it.
      {"fora do esquema", {RespostaSefaz::De(Forma::ForaDoEsquema)}, {}, true, "A", true, nullptr,
       "Autorizado o uso da NF-e", 0, 1},
      {"assincrono 103 105 104", {RespostaSefaz::Status(103)}, {RespostaSefaz::Status(105), RespostaSefaz::Protocolo(100)},
       false, "A", true, nullptr, "Autorizado o uso da NF-e", 2, 0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    LinhaReservada();
    SincronoNaSefaz(c.sincrono);
    NovaSefaz();
    sefaz_->Roteiro(ServicoSefaz::Autorizacao, c.autorizacao);
    sefaz_->Roteiro(ServicoSefaz::RetAutorizacao, c.recibo);
    auto emissor = Gerado();
    const std::string chave = emissor->AcbrNFCE().Chave();
    const std::string enviado = emissor->AcbrNFCE().Xml();
    bool resultado = false;
    try {
      resultado = emissor->Enviar(false);
      EXPECT_EQ(c.falha, nullptr) << "no failure";
    } catch (const ErroFiscal& e) {
      ASSERT_NE(c.falha, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.falha), std::string::npos) << e.what();
    }
    EXPECT_EQ(resultado, c.resultado);
    const TNfce n = Linha();
    EXPECT_EQ(n.nfc_fl_status, c.status);
    EXPECT_NE(n.nfc_tx_motivo.find(c.motivo), std::string::npos) << n.nfc_tx_motivo;
    EXPECT_EQ(n.nfc_ds_chave, chave);
    EXPECT_EQ(n.nfc_cd_nota, 1234);
    EXPECT_FALSE(n.nfc_tx_url_qrcode.empty());
    // A denied document gives the sale no QR code.
    EXPECT_EQ(QrDaVenda(), std::string(c.status) == "D" ? "" : n.nfc_tx_url_qrcode);
    const auto autorizacoes = sefaz_->Pedidos(ServicoSefaz::Autorizacao);
    ASSERT_EQ(autorizacoes.size(), 1u);
    EXPECT_EQ(autorizacoes[0].indSinc, c.sincrono ? "1" : "0");
    EXPECT_EQ(autorizacoes[0].nfe, NfeDoXml(enviado)) << "the signed bytes as built";
    EXPECT_EQ(sefaz_->Pedidos(ServicoSefaz::RetAutorizacao).size(), static_cast<std::size_t>(c.recibos));
    const auto consultas = sefaz_->Pedidos(ServicoSefaz::ConsultaProtocolo);
    EXPECT_EQ(consultas.size(), static_cast<std::size_t>(c.consultas));
    if (c.consultas == 2) {
      // The document as sent, then as offline: the other forms repeat these keys or are not allowed.
      EXPECT_EQ(TiposDeEmissao(consultas), "19");
      EXPECT_EQ(consultas[0].chave, chave);
    }
    if (std::string(c.status) == "N") {
      // A failed send changes the reason only: the document and key stored before it stay.
      EXPECT_EQ(n.nfc_ds_protocolo, "NÃO ENVIADA");
      EXPECT_EQ(n.nfc_ds_xml(), enviado);
      EXPECT_EQ(n.nfc_cd_tentativas_envio, 0);
    } else {
      EXPECT_EQ(n.nfc_cd_tentativas_envio, 1);
      EXPECT_EQ(n.nfc_ds_xml().rfind("<nfeProc", 0), 0u) << n.nfc_ds_xml().substr(0, 60);
      EXPECT_NE(n.nfc_ds_xml().find(NfeDoXml(enviado)), std::string::npos);
      EXPECT_NE(n.nfc_ds_xml().find("<nProt>" + n.nfc_ds_protocolo + "</nProt>"), std::string::npos);
    }
    // Authorised and denied rows are final: nothing more is sent.
    if (std::string(c.status) != "N") {
      auto outro = Emissor(true);
      EXPECT_TRUE(outro->Enviar(true));
      EXPECT_EQ(sefaz_->Pedidos().size(), 1u + c.recibos + c.consultas);
      EXPECT_EQ(Linha().nfc_fl_status, c.status);
    }
  }
}

TEST_F(EnvioNfceTest, ReenvioDeLinhaOfflineMandaOsBytesArmazenados) {
  Sql("UPDATE nfce SET nfc_fl_status = 'O'");
  auto offline = Gerado();
  ASSERT_EQ(offline->AcbrNFCE().Chave().substr(34, 1), "9");
  TNfce& n = offline->Nfce();
  n.nfc_ds_protocolo = "CONTIGENCIA";
  n.nfc_ds_chave = offline->AcbrNFCE().Chave();
  n.setNfc_ds_xml(offline->AcbrNFCE().Xml());
  offline->Atualizar(true);
  const std::string armazenado = Linha().nfc_ds_xml();

  auto emissor = Emissor(true);
  EXPECT_TRUE(emissor->Enviar(true));
  const auto pedidos = sefaz_->Pedidos(ServicoSefaz::Autorizacao);
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].nfe, NfeDoXml(armazenado));
  EXPECT_EQ(pedidos[0].tpEmis, 9);
  const TNfce depois = Linha();
  EXPECT_EQ(depois.nfc_fl_status, "A");
  EXPECT_EQ(depois.nfc_ds_chave, n.nfc_ds_chave);
}

TEST_F(EnvioNfceTest, LinhaAutorizadaNaoEnviaNada) {
  Sql("UPDATE nfce SET nfc_fl_status = 'A', nfc_ds_protocolo = '135000000000001'");
  auto emissor = Gerado();
  EXPECT_TRUE(emissor->Enviar(false));
  EXPECT_TRUE(sefaz_->Pedidos().empty());
  EXPECT_EQ(Linha().nfc_ds_protocolo, "135000000000001");
}

// A process of root sends from folders the service's user writes: with that user's links at the
// year of the saved messages and at the certificate's name, both into places of root's, the sale's
// NFC-e is still signed with the company's certificate and authorised, and nothing is read from or
// written into root's places; the log names both links.
TEST_F(EnvioNfceTest, EnviadaSemSeguirAsLigacoesDoUsuario) {
  namespace fs = std::filesystem;
  teste::PastaTemporaria deRoot;
  ::chmod(deRoot.caminho().c_str(), 0700);
  fs::create_directory(deRoot / "mensagens");
  teste::GravarArquivo(deRoot / "certificado.pfx", "de root");
  Gerado();  // installs the company's certificate: from here on the row says it stands in the file
  const fs::path certificado = TDocumentosFiscaisBusiness::ArquivoCertificado();
  ASSERT_EQ(fs::symlink_status(certificado).type(), fs::file_type::regular);
  fs::remove(certificado);
  fs::create_symlink(deRoot / "certificado.pfx", certificado);
  const fs::path ano = plataforma::MapearCaminho("C:\\Mirtelo\\NFCe\\XML\\") / "2024";
  fs::create_directories(ano.parent_path());
  fs::create_symlink(deRoot / "mensagens", ano);
  teste::ApagarLog();

  auto emissor = Gerado();
  EXPECT_TRUE(emissor->Enviar(false));
  EXPECT_EQ(Linha().nfc_fl_status, "A");
  EXPECT_EQ(sefaz_->Pedidos(ServicoSefaz::Autorizacao).size(), 1u);
  EXPECT_TRUE(fs::is_empty(deRoot / "mensagens"));
  EXPECT_EQ(teste::LerArquivoInteiro(deRoot / "certificado.pfx"), "de root");
  const std::string log = teste::LerLog();
  EXPECT_NE(log.find("NFCE - certificado recusado: " + certificado.string() + " e uma ligacao simbolica"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(": " + ano.string() + " e uma ligacao simbolica; a copia da mensagem nao e guardada e o envio segue"),
            std::string::npos)
      << log;
}

// A sale whose items carry IBS and CBS, sent as the station's schema folder stands: the newest
// package there is or the one the executable carries is used, so an older package of the station,
// flat in its folder or in one of its own, never refuses the reform's groups.
TEST_F(EnvioNfceTest, GruposDaReformaComOPacoteMaisNovo) {
  InserirClassificacoes();
  Classificar(10, 3);
  Classificar(20, 1);
  RecalcularItemDaLoja();
  const std::filesystem::path estacao = raiz_.caminho() / "Schemas";
  struct Caso {
    const char* nome;
    std::vector<teste::PacoteNaEstacao> pacotes;
    const char* semArquivo;  // removed from the station's folder (a folder of its own: what was read
                             // at a path stays read for the process's life)
    const char* escolhida;   // in the station's folder, or nullptr: the carried one
  } casos[] = {
      {"no package of its own", {}, nullptr, nullptr},
      {"the older package flat and the newer beside it", {{"PL_009_V4", ""}, {"PL_010_V1.30", "PL_010_V1.30"}},
       nullptr, "PL_010_V1.30"},
      {"the older package flat alone", {{"PL_009_V4", ""}}, nullptr, nullptr},
      {"the older package alone in a folder of its own", {{"PL_009_V4", "PL_009_V4"}}, nullptr, nullptr},
      // Without these the lot could not be checked, or its answer read after the authority took it.
      {"the newer package without the lot's schema", {{"PL_010_V1.30", "SEMLOTE"}}, "SEMLOTE/enviNFe_v4.00.xsd",
       nullptr},
      {"the newer package without the lot answer's schema", {{"PL_010_V1.30", "SEMRETORNO"}},
       "SEMRETORNO/retEnviNFe_v4.00.xsd", nullptr},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::GravarPacotesNaEstacao(estacao, c.pacotes);
    if (c.semArquivo) std::filesystem::remove(estacao / c.semArquivo);
    // The station's own search as a start makes it, not the fixture's fixed folder.
    DefinirPastaEsquemas({});
    teste::ApagarLog();
    AnunciarPacoteEsquemas();
    const std::string emUso =
        "NFC-e - pacote de esquemas em uso: " +
        (c.escolhida ? (estacao / c.escolhida).string() : std::string("PL_010_V1.30, embutido no executavel"));
    EXPECT_EQ(teste::LinhasDoLog("pacote de esquemas").size(), 1u);
    EXPECT_EQ(teste::LinhasDoLog(emUso).size(), 1u) << teste::LerLog();
    LinhaReservada();
    SincronoNaSefaz(true);
    NovaSefaz();
    sefaz_->Roteiro(ServicoSefaz::Autorizacao, {RespostaSefaz::Protocolo(100)});
    auto emissor = Gerado();
    ASSERT_NE(emissor->AcbrNFCE().Xml().find("<IBSCBSTot>"), std::string::npos);
    EXPECT_TRUE(emissor->Enviar(false));
    const TNfce n = Linha();
    EXPECT_EQ(n.nfc_fl_status, "A") << n.nfc_tx_motivo;
    const auto autorizacoes = sefaz_->Pedidos(ServicoSefaz::Autorizacao);
    ASSERT_EQ(autorizacoes.size(), 1u);
    EXPECT_TRUE(autorizacoes[0].errosEsquema.empty()) << autorizacoes[0].errosEsquema.front();
    EXPECT_NE(autorizacoes[0].nfe.find("<gMonoRet>"), std::string::npos);
    EXPECT_EQ(sefaz_->Pedidos().size(), 1u) << "no consultation after the authorisation";
  }
  std::filesystem::remove_all(estacao);
}

// A document the check before sending refuses never reached the authority: nothing is looked up
// there and nothing issued offline, whether the authority answers or cannot be reached; the row
// stays "N" with the schema's reason, and the document waits for a later send. The check refuses
// when the document does not fit the package in use (here one without the reform's groups, set for
// the test), and when a schema the sending reads is not in it.
TEST_F(EnvioNfceTest, RecusadoAntesDoEnvioNaoConsultaNada) {
  InserirClassificacoes();
  Classificar(10, 3);
  RecalcularItemDaLoja();
  SincronoNaSefaz(true);
  teste::PastaTemporaria pacotes;
  struct Caso {
    const char* nome;
    const char* pacote;      // of the source tree, copied
    const char* semArquivo;  // removed from the copy
    std::string motivo;      // the start of the stored reason; empty: the missing file named
  } casos[] = {
      {"the document out of the package", "PL_009_V4", nullptr,
       "enviNFe fora do esquema enviNFe_v4.00.xsd: linha 1: Element '{http://www.portalfiscal.inf.br/nfe}IBSCBS': "
       "This element is not expected."},
      {"no schema of the lot", "PL_010_V1.30", "enviNFe_v4.00.xsd", ""},
      {"no schema of the lot's answer", "PL_010_V1.30", "retEnviNFe_v4.00.xsd", ""},
      {"no schema of the consultation's answer", "PL_010_V1.30", "retConsSitNFe_v4.00.xsd", ""},
  };
  for (const Caso& c : casos) {
    const std::filesystem::path pasta = pacotes / (std::string(c.pacote) + "-" + (c.semArquivo ? c.semArquivo : ""));
    std::filesystem::copy(teste::PacotesEsquemasFonte() / c.pacote, pasta, std::filesystem::copy_options::recursive);
    if (c.semArquivo) std::filesystem::remove(pasta / c.semArquivo);
    const std::string esquema = !c.motivo.empty() ? c.motivo
                                                  : "Arquivo de esquema não encontrado: " + (pasta / c.semArquivo).string();
    for (const bool alcancavel : {true, false}) {
      SCOPED_TRACE(std::string(c.nome) + (alcancavel ? ", the authority answers" : ", the authority cannot be reached"));
      LinhaReservada();
      NovaSefaz();
      auto emissor = Gerado();
      DefinirPastaEsquemas(pasta);
      // Nothing listens at its addresses any more.
      if (!alcancavel) sefaz_.reset();
      teste::ApagarLog();
      EXPECT_FALSE(emissor->Enviar(false));
      DefinirPastaEsquemas(PastaEsquemasRepositorio());
      const TNfce n = Linha();
      EXPECT_EQ(n.nfc_fl_status, "N");
      EXPECT_EQ(n.nfc_tx_motivo.rfind(esquema, 0), 0u) << n.nfc_tx_motivo;
      EXPECT_EQ(n.nfc_ds_xml(), emissor->AcbrNFCE().Xml()) << "the document stays for a later send";
      EXPECT_EQ(n.nfc_cd_tentativas_envio, 0);
      const std::string log = teste::LerLog();
      // Not a request, nor an attempt at one.
      EXPECT_FALSE(teste::Contem(log, "NFCE - NFe")) << log;
      EXPECT_FALSE(teste::Contem(log, "Contigencia")) << log;
      // The validation's alerts, as after any failed send.
      EXPECT_TRUE(teste::Contem(log, "ErroValidacaoCompleto: " + RemoverAcentos(esquema))) << log;
      if (sefaz_) {
        EXPECT_TRUE(sefaz_->Pedidos().empty()) << "no request at all";
      }
    }
  }
}

// The offline issue checks the document as the send does: one its schema refuses (here an item's
// NCM of seven digits) is not issued offline, whether the company is blocked for excessive use or
// the contingency was asked for, nor when there is no schema to check it against. Stored "O", it
// would be refused by the authority when the row is sent, after its receipt had gone out as issued.
TEST_F(EnvioNfceTest, RecusadoNoEsquemaNaoEmiteOffline) {
  const TDescricaoEntidade& dp = DescricaoDe<TProduto>();
  Sql("UPDATE " + dp.tabela + " SET " + dp.PorNome("pro_ds_ncm")->campo + " = '2201100' WHERE " +
      dp.PorNome("pro_cd_produto")->campo + " = 20");
  const TDescricaoEntidade& de = DescricaoDe<TEmpresa>();
  const std::string bloqueio = "UPDATE " + de.tabela + " SET " + de.PorNome("unn_ts_bloqueio_consumo_indevido")->campo;
  teste::ImpressoraTcpFalsa impressora({{1, 0x12}, {2, 0x12}, {4, 0x12}});
  Sql("INSERT INTO configpista (codpdv, grupo, chave_configuracao, valor_configuracao) VALUES ('001', "
      "'NAO_FISCAL', 'NAO_FISCAL_CAMINHO', '" + impressora.Porta() + "'), ('001', 'NAO_FISCAL', 'NAO_FISCAL_MODELO', "
      "'EPSON')");
  teste::PastaTemporaria semEsquemas;
  const struct {
    const char* nome;
    bool pedida;
    bool semEsquema;  // the package in use an empty folder
    std::string motivo, trecho;  // the start of the stored reason, and a part of it
  } casos[] = {
      {"company blocked for excessive use", false, false, "NFe fora do esquema nfe_v4.00.xsd: ", "NCM"},
      {"contingency asked for", true, false, "NFe fora do esquema nfe_v4.00.xsd: ", "NCM"},
      {"company blocked, no schema to check against", false, true,
       "Arquivo de esquema não encontrado: " + (semEsquemas / "nfe_v4.00.xsd").string(), ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    LinhaReservada();
    Sql(bloqueio + (c.pedida ? " = NULL" : " = '2024-05-10 15:31'"));
    NovaSefaz();
    auto emissor = Gerado();
    emissor->EmiteEmContigencia = c.pedida;
    if (c.semEsquema) DefinirPastaEsquemas(semEsquemas.caminho());
    teste::ApagarLog();
    EXPECT_FALSE(emissor->Enviar(false));
    DefinirPastaEsquemas(PastaEsquemasRepositorio());
    EXPECT_TRUE(sefaz_->Pedidos().empty());
    const TNfce n = Linha();
    EXPECT_EQ(n.nfc_fl_status, "N");
    EXPECT_EQ(n.nfc_tx_motivo.rfind(c.motivo, 0), 0u) << n.nfc_tx_motivo;
    EXPECT_TRUE(teste::Contem(n.nfc_tx_motivo, c.trecho)) << n.nfc_tx_motivo;
    EXPECT_TRUE(n.nfc_ds_chave.empty()) << n.nfc_ds_chave;
    EXPECT_TRUE(n.nfc_ds_xml().empty()) << "no offline document stored";
    EXPECT_TRUE(QrDaVenda().empty());
    const std::string log = teste::LerLog();
    EXPECT_TRUE(teste::Contem(log, "Erro ao Emitir, verifique os dados do cliente")) << log;
    EXPECT_TRUE(teste::Contem(log, "ErroValidacaoCompleto: " + RemoverAcentos(n.nfc_tx_motivo))) << log;
    EXPECT_FALSE(teste::Contem(log, "Contigencia 2")) << log;
    // The sale's print step finds no document issued: the printer gets nothing.
    EXPECT_FALSE(TNFCeBusiness::Imprimir(Banco(), 1, kVenda));
    EXPECT_EQ(impressora.Recebido(1), "");
  }
  Sql("DELETE FROM configpista WHERE grupo = 'NAO_FISCAL'");
}

// ---- The deadline -------------------------------------------------------------------------------

// A send no answer of the authority ended (silence, a dropped connection, a time-out) and that
// consultation did not resolve: the sale's document is issued offline and stored "O" before the
// receipt prints, all within the deadline; a state without offline contingency keeps "N".
TEST_F(EnvioNfceTest, SemRespostaDaSefazEmiteOfflineAntesDoRecibo) {
  RespostaSefaz tardia = RespostaSefaz::Status(108, "Servico Paralisado Momentaneamente");
  tardia.atraso = 3000ms;
  struct Caso {
    const char* nome;
    std::vector<RespostaSefaz> autorizacao, consulta;
    const char* outras;  // settings of section NFCE
    const char* status;
  } casos[] = {
      {"silencio", {RespostaSefaz::De(Forma::Silencio)}, {}, "", "O"},
      {"silencio tambem nas consultas", {RespostaSefaz::De(Forma::Silencio)}, {RespostaSefaz::De(Forma::Silencio)}, "",
       "O"},
      {"conexao derrubada", {RespostaSefaz::De(Forma::Queda)}, {}, "", "O"},
      {"tempo esgotado", {tardia}, {}, "", "O"},
      {"estado sem contingencia offline", {RespostaSefaz::De(Forma::Queda)}, {}, "CONTINGENCIA_OFFLINE=NAO\r\n", "N"},
  };
  const int prazo = 4;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    LinhaReservada();
    Ini(prazo, std::string("RESERVA_CONSULTA_SEGUNDOS=2\r\n") + c.outras);
    NovaSefaz();
    sefaz_->Roteiro(ServicoSefaz::Autorizacao, c.autorizacao);
    sefaz_->Roteiro(ServicoSefaz::ConsultaProtocolo, c.consulta);
    auto emissor = Gerado();
    // Each request alone would wait a minute.
    ASSERT_EQ(emissor->AcbrNFCE().Configuracoes.timeoutMs, 60000);
    const std::string normal = emissor->AcbrNFCE().Chave();
    const std::string enviado = emissor->AcbrNFCE().Xml();
    const auto inicio = std::chrono::steady_clock::now();
    const bool resultado = emissor->Enviar(false);
    const auto duracao = std::chrono::steady_clock::now() - inicio;
    EXPECT_LT(duracao, std::chrono::seconds(prazo) + 500ms);
    sefaz_->Liberar();
    const auto consultas = sefaz_->Pedidos(ServicoSefaz::ConsultaProtocolo);
    ASSERT_GE(consultas.size(), 1u) << "consultation 1 is always left its time";
    EXPECT_EQ(consultas[0].chave, normal);
    SerieSemRepeticao(consultas);
    EXPECT_EQ(sefaz_->Pedidos(ServicoSefaz::Autorizacao).size(), 1u) << "the offline document waits for a later send";
    const TNfce n = Linha();
    EXPECT_EQ(n.nfc_fl_status, c.status);
    if (std::string(c.status) == "N") {
      EXPECT_FALSE(resultado);
      EXPECT_EQ(n.nfc_ds_chave, normal);
      EXPECT_EQ(n.nfc_ds_xml(), enviado);
      EXPECT_FALSE(n.nfc_tx_motivo.empty());
      continue;
    }
    EXPECT_TRUE(resultado);
    EXPECT_EQ(n.nfc_ds_protocolo, "CONTIGENCIA");
    ASSERT_EQ(n.nfc_ds_chave.size(), 44u);
    EXPECT_EQ(n.nfc_ds_chave.substr(34, 1), "9");
    EXPECT_EQ(n.nfc_ds_chave.substr(0, 34), normal.substr(0, 34)) << "the same number, offline";
    EXPECT_NE(n.nfc_tx_motivo.find("Perda de comunicacao com a Internet"), std::string::npos) << n.nfc_tx_motivo;
    // The offline document validates and verifies, dated at the sale.
    const std::string xml = n.nfc_ds_xml();
    EXPECT_TRUE(teste::ValidoNoEsquema(xml));
    EXPECT_TRUE(teste::AssinaturaConfere(xml, teste::PkiSefaz().ca));
    EXPECT_EQ(Entre(xml, "tpEmis"), "9");
    EXPECT_EQ(Entre(xml, "dhEmi"), "2024-05-10T14:30:00-03:00");
    EXPECT_EQ(Entre(xml, "dhCont"), "2024-05-10T14:30:00-03:00");
    const TNfceLida lida = LerNfceArmazenada(xml);
    ASSERT_TRUE(lida.documento.infNFeSupl);
    const std::string qr = lida.documento.infNFeSupl->qrCode;
    EXPECT_NE(qr.find(n.nfc_ds_chave + "|2|2|10|160.75|"), std::string::npos) << "the offline QR code: " << qr;
    EXPECT_EQ(n.nfc_tx_url_qrcode, qr);
    EXPECT_EQ(QrDaVenda(), qr);

    // The receipt printed after the send carries that key and that QR code.
    teste::ImpressoraTcpFalsa impressora({{1, 0x12}, {2, 0x12}, {4, 0x12}});
    Sql("INSERT INTO configpista (codpdv, grupo, chave_configuracao, valor_configuracao) VALUES ('001', "
        "'NAO_FISCAL', 'NAO_FISCAL_CAMINHO', '" + impressora.Porta() + "'), ('001', 'NAO_FISCAL', 'NAO_FISCAL_MODELO', "
        "'EPSON')");
    ASSERT_TRUE(TNFCeBusiness::Imprimir(Banco(), 1, kVenda));
    const std::string comandoQr = std::string("\x1D(k", 3) + static_cast<char>((qr.size() + 3) & 0xFF) +
                                  static_cast<char>((qr.size() + 3) >> 8) + "1P0" + qr;
    std::string bytes = impressora.Recebido(1500);
    for (int espera = 0; espera < 20 && bytes.find(comandoQr) == std::string::npos; ++espera)
      bytes = impressora.Recebido(bytes.size() + 1);
    // The key in groups of four, on two lines; the receipt says it was issued offline.
    const std::string grupos = ChaveEmGrupos(n.nfc_ds_chave);
    EXPECT_NE(bytes.find(grupos.substr(0, 29)), std::string::npos);
    EXPECT_NE(bytes.find(grupos.substr(30)), std::string::npos) << "the part with the emission type";
    EXPECT_NE(bytes.find("EMITIDA EM CONTING"), std::string::npos);
    EXPECT_NE(bytes.find(comandoQr), std::string::npos);
    Sql("DELETE FROM configpista WHERE grupo = 'NAO_FISCAL'");
  }
}

// The offline store failing ends the send there: the result is false and nothing is sent while
// the company is blocked.
TEST_F(EnvioNfceTest, ContingenciaQueNaoGravaNaoEnvia) {
  const TDescricaoEntidade& de = DescricaoDe<TEmpresa>();
  Sql("UPDATE " + de.tabela + " SET " + de.PorNome("unn_ts_bloqueio_consumo_indevido")->campo + " = '2024-05-10 15:31'");
  Sql("ALTER TABLE nfce ADD CONSTRAINT nfce_sem_offline CHECK (nfc_fl_status <> 'O')");
  RedefinirEstadoLog();
  auto emissor = Gerado();
  EXPECT_FALSE(emissor->Enviar(false));
  EXPECT_TRUE(sefaz_->Pedidos().empty());
  const TNfce n = Linha();
  EXPECT_EQ(n.nfc_fl_status, "N");
  EXPECT_TRUE(n.nfc_ds_chave.empty());
  EXPECT_TRUE(QrDaVenda().empty()) << "no QR code of a document never stored";
  const std::string log = Log();
  EXPECT_NE(log.find("Erro Ao grava NFCE"), std::string::npos);
  EXPECT_EQ(log.find("Enviou Sefaz"), std::string::npos);
}

// ---- Excessive use --------------------------------------------------------------------------

TEST_F(EnvioNfceTest, ConsumoIndevidoBloqueiaEEmiteOfflineSemNovoPedido) {
  for (const char* texto : {"Rejeicao: CONSUMO INDEVIDO", "Uso bloqueado (2018.002)"}) {
    SCOPED_TRACE(texto);
    LinhaReservada();
    Sql("UPDATE " + DescricaoDe<TEmpresa>().tabela + " SET " +
        DescricaoDe<TEmpresa>().PorNome("unn_ts_bloqueio_consumo_indevido")->campo + " = NULL");
    NovaSefaz();
    sefaz_->Roteiro(ServicoSefaz::Autorizacao, {RespostaSefaz::Status(656, texto)});
    auto emissor = Gerado();
    const std::string qrNormal = emissor->AcbrNFCE().Documento.infNFeSupl->qrCode;
    // Another request changes the company meanwhile; the block must not undo it.
    const TDescricaoEntidade& de = DescricaoDe<TEmpresa>();
    Sql("UPDATE " + de.tabela + " SET " + de.PorNome("unn_ds_fantasia")->campo + " = 'POSTO RENOVADO'");
    EXPECT_TRUE(emissor->Enviar(false));

    const TEmpresa e = TEmpresaDao(Banco()).Read(0);
    EXPECT_NEAR(e.unn_ts_bloqueio_consumo_indevido.dias, DiasDeInstante(agora_) + 1.0 / 24, 1e-6);
    EXPECT_EQ(e.unn_ds_fantasia, "POSTO RENOVADO");
    const TNfce n = Linha();
    EXPECT_EQ(n.nfc_fl_status, "O");
    EXPECT_EQ(n.nfc_ds_protocolo, "CONTIGENCIA");
    ASSERT_EQ(n.nfc_ds_chave.size(), 44u);
    EXPECT_EQ(n.nfc_ds_chave.substr(34, 1), "9");
    EXPECT_NE(n.nfc_tx_url_qrcode, qrNormal);
    EXPECT_EQ(QrDaVenda(), n.nfc_tx_url_qrcode);
    EXPECT_EQ(sefaz_->Pedidos().size(), 1u) << "no consultation, no second send";

    // Within the hour the next send of the station is offline without a request; the document,
    // rebuilt as an offline row is, keeps the key of the receipt.
    const std::string chaveOffline = n.nfc_ds_chave;
    LinhaReservada();
    auto seguinte = Gerado();
    EXPECT_TRUE(seguinte->Enviar(false));
    EXPECT_EQ(Linha().nfc_fl_status, "O");
    EXPECT_EQ(Linha().nfc_ds_chave, chaveOffline);
    EXPECT_EQ(sefaz_->Pedidos().size(), 1u);
    auto reconstruido = Gerado();
    EXPECT_EQ(reconstruido->AcbrNFCE().Chave(), chaveOffline);
  }
}

// ---- Consultations after a failed send ---------------------------------------------------------

// On the default settings (a minute for the whole send, 15 s of it kept back) the send gives up
// early enough for consultation 1 to find what the authority authorised after the time-out.
TEST_F(EnvioNfceTest, AutorizacaoTardiaAchadaNaPrimeiraConsulta) {
  Ini(60);
  ASSERT_EQ(PrazoEnvioNfceSegundos(), 60);
  ASSERT_EQ(ReservaConsultaNfceSegundos(), 15);
  RespostaSefaz tardia = RespostaSefaz::Protocolo(100);
  tardia.atraso = 47000ms;
  sefaz_->Roteiro(ServicoSefaz::Autorizacao, {tardia});
  auto emissor = Gerado();
  ASSERT_EQ(emissor->AcbrNFCE().Configuracoes.timeoutMs, 60000);
  const std::string enviado = emissor->AcbrNFCE().Xml();
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_TRUE(emissor->Enviar(false));
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 50s);
  sefaz_->Liberar();
  const TNfce n = Linha();
  EXPECT_EQ(n.nfc_fl_status, "A");
  EXPECT_EQ(n.nfc_ds_xml().rfind("<nfeProc", 0), 0u);
  EXPECT_NE(n.nfc_ds_xml().find(NfeDoXml(enviado)), std::string::npos);
  EXPECT_EQ(sefaz_->Pedidos(ServicoSefaz::ConsultaProtocolo).size(), 1u);
}

TEST_F(EnvioNfceTest, ChaveOfflineAchadaNaSegundaConsultaConfereODigest) {
  // The document as an offline row builds it: the key and digest the second consultation asks by.
  Sql("UPDATE nfce SET nfc_fl_status = 'O'");
  std::string chave9, digest9;
  {
    auto offline = Gerado();
    chave9 = offline->AcbrNFCE().Chave();
    digest9 = offline->AcbrNFCE().DigestValue();
  }
  struct Caso {
    const char* nome;
    bool digestConfere;
  } casos[] = {{"digest igual", true}, {"digest diferente", false}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    LinhaReservada();
    NovaSefaz();
    sefaz_->Autorizada(chave9, c.digestConfere ? digest9 : "AAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    sefaz_->Roteiro(ServicoSefaz::Autorizacao, {RespostaSefaz::De(Forma::FalhaSoap, "Erro interno")});
    RedefinirEstadoLog();
    auto emissor = Gerado();
    const std::string antes = emissor->AcbrNFCE().Xml();
    const std::string chaveNormal = emissor->AcbrNFCE().Chave();
    EXPECT_EQ(emissor->Enviar(false), c.digestConfere);
    const auto consultas = sefaz_->Pedidos(ServicoSefaz::ConsultaProtocolo);
    ASSERT_EQ(consultas.size(), 2u);
    EXPECT_EQ(TiposDeEmissao(consultas), "19");
    EXPECT_EQ(consultas[1].chave, chave9);
    const TNfce n = Linha();
    const std::string log = Log();
    for (const std::string& segredo : {std::string(teste::kCsc), std::string(teste::kCsrt), teste::PkiSefaz().senha})
      EXPECT_EQ(log.find(segredo), std::string::npos);
    if (!c.digestConfere) {
      // Another document holds the offline key: the row is as the send left it before the answer,
      // and its reason names the key and the protocol that is not this sale's.
      EXPECT_EQ(n.nfc_fl_status, "N");
      EXPECT_EQ(n.nfc_ds_chave, chaveNormal);
      EXPECT_EQ(n.nfc_ds_protocolo, "NÃO ENVIADA");
      EXPECT_EQ(n.nfc_ds_xml(), antes);
      EXPECT_NE(n.nfc_tx_motivo.find("Chave " + chave9 + " autorizada na Sefaz com outro conteúdo (protocolo 1352400000"),
                std::string::npos)
          << n.nfc_tx_motivo;
      EXPECT_NE(log.find("ERRO->NFCE - Chave " + chave9 + " autorizada na Sefaz com outro conteudo"), std::string::npos)
          << log;
      continue;
    }
    EXPECT_EQ(n.nfc_fl_status, "A");
    EXPECT_EQ(n.nfc_ds_chave, chave9);
    EXPECT_FALSE(n.nfc_ds_protocolo.empty());
    // The document stored is the signed offline one the authority holds.
    EXPECT_NE(n.nfc_ds_xml().find("<digVal>" + digest9 + "</digVal>"), std::string::npos);
    EXPECT_NE(n.nfc_ds_xml().find("<DigestValue>" + digest9 + "</DigestValue>"), std::string::npos);
    EXPECT_TRUE(teste::AssinaturaConfere(NfeDoXml(n.nfc_ds_xml()), teste::PkiSefaz().ca));
  }
}

// The series asks each key once: with the fiscal date in the sale's month the other forms give
// the same keys; with it in another month the normal and offline forms of that date are asked too.
TEST_F(EnvioNfceTest, SerieDeConsultasSemTipo2NemChaveRepetida) {
  const TDescricaoEntidade& dv = DescricaoDe<TVenda>();
  const struct {
    const char* dataFiscal;
    const char* tipos;
  } casos[] = {{"2024-05-10", "19"}, {"2024-04-30", "1919"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.dataFiscal);
    LinhaReservada();
    Sql("UPDATE " + dv.tabela + " SET " + dv.PorNome("ven_dt_fiscal")->campo + " = '" + c.dataFiscal + "'");
    NovaSefaz();
    sefaz_->Roteiro(ServicoSefaz::Autorizacao, {RespostaSefaz::De(Forma::FalhaSoap, "Erro interno")});
    auto emissor = Gerado();
    const std::string enviado = emissor->AcbrNFCE().Xml();
    EXPECT_FALSE(emissor->Enviar(false));
    const auto consultas = sefaz_->Pedidos(ServicoSefaz::ConsultaProtocolo);
    EXPECT_EQ(TiposDeEmissao(consultas), c.tipos);
    SerieSemRepeticao(consultas);
    for (const PedidoSefaz& p : consultas) EXPECT_TRUE(p.recusa.empty() && p.errosEsquema.empty()) << p.recusa;
    // A SOAP fault is an answer: the document sent stays, as built.
    EXPECT_EQ(Linha().nfc_fl_status, "N");
    EXPECT_EQ(Linha().nfc_ds_xml(), enviado);
    EXPECT_EQ(emissor->AcbrNFCE().Xml(), enviado) << "the document in hand is the one sent again";
  }
}

// A denial found by consultation is final as a denial answered to the send is.
TEST_F(EnvioNfceTest, DenegacaoAchadaPorConsultaGravaD) {
  auto emissor = Gerado();
  const std::string chave = emissor->AcbrNFCE().Chave();
  const std::string enviado = emissor->AcbrNFCE().Xml();
  sefaz_->Autorizada(chave, emissor->AcbrNFCE().DigestValue(), 302);
  sefaz_->Roteiro(ServicoSefaz::Autorizacao, {RespostaSefaz::De(Forma::Queda)});
  try {
    emissor->Enviar(false);
    ADD_FAILURE() << "a denial raises";
  } catch (const ErroFiscal& e) {
    EXPECT_NE(std::string(e.what()).find("Uso Denegado"), std::string::npos) << e.what();
  }
  const TNfce n = Linha();
  EXPECT_EQ(n.nfc_fl_status, "D");
  EXPECT_EQ(n.nfc_ds_chave, chave);
  EXPECT_FALSE(n.nfc_ds_protocolo.empty());
  EXPECT_NE(n.nfc_tx_motivo.find("Uso Denegado"), std::string::npos);
  EXPECT_EQ(n.nfc_ds_xml().rfind("<nfeProc", 0), 0u);
  EXPECT_NE(n.nfc_ds_xml().find(NfeDoXml(enviado)), std::string::npos);
  EXPECT_EQ(n.nfc_cd_nota, 1234);
  EXPECT_EQ(n.nfc_cd_tentativas_envio, 1);
  EXPECT_EQ(sefaz_->Pedidos(ServicoSefaz::ConsultaProtocolo).size(), 1u);
  // Final: a later send sends nothing.
  EXPECT_TRUE(Emissor(true)->Enviar(true));
  EXPECT_EQ(sefaz_->Pedidos().size(), 2u);
}

// The authority already holds the key: it answers the send with its duplicity (204), and the
// consultation tells whose document it holds. This sale's, sent before and its answer lost: the
// row is authorised with it. Another's (a restored backup, a series begun again): the row stays
// as it was before the send, its reason names the key and the protocol, and nothing is sent again.
TEST_F(EnvioNfceTest, DuplicidadeDaChaveSoAutorizaODocumentoDestaVenda) {
  struct Caso {
    const char* nome;
    bool esteDocumento;
  } casos[] = {{"o mesmo documento", true}, {"outro documento", false}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    LinhaReservada();
    NovaSefaz();
    RedefinirEstadoLog();
    auto emissor = Gerado();
    const std::string chave = emissor->AcbrNFCE().Chave();
    const std::string enviado = emissor->AcbrNFCE().Xml();
    sefaz_->Autorizada(chave, c.esteDocumento ? emissor->AcbrNFCE().DigestValue() : "AAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    EXPECT_EQ(emissor->Enviar(false), c.esteDocumento);
    const auto envios = sefaz_->Pedidos(ServicoSefaz::Autorizacao);
    ASSERT_EQ(envios.size(), 1u);
    const auto consultas = sefaz_->Pedidos(ServicoSefaz::ConsultaProtocolo);
    ASSERT_EQ(consultas.size(), 1u);
    EXPECT_EQ(consultas[0].chave, chave);
    const TNfce n = Linha();
    EXPECT_EQ(n.nfc_cd_tentativas_envio, 1);
    const std::string log = Log();
    EXPECT_NE(log.find("Duplicidade de NF-e [nProt:1352400000"), std::string::npos) << log;
    if (c.esteDocumento) {
      EXPECT_EQ(n.nfc_fl_status, "A");
      EXPECT_EQ(n.nfc_ds_chave, chave);
      EXPECT_EQ(n.nfc_ds_protocolo.rfind("1352400000", 0), 0u) << n.nfc_ds_protocolo;
      EXPECT_EQ(n.nfc_ds_xml().rfind("<nfeProc", 0), 0u);
      EXPECT_NE(n.nfc_ds_xml().find(NfeDoXml(enviado)), std::string::npos);
      EXPECT_FALSE(QrDaVenda().empty());
      continue;
    }
    EXPECT_EQ(n.nfc_fl_status, "N");
    EXPECT_EQ(n.nfc_ds_chave, chave);
    EXPECT_EQ(n.nfc_ds_protocolo, "NÃO ENVIADA");
    EXPECT_EQ(n.nfc_ds_xml(), enviado);
    EXPECT_NE(n.nfc_tx_motivo.find("Chave " + chave + " autorizada na Sefaz com outro conteúdo (protocolo 1352400000"),
              std::string::npos)
        << n.nfc_tx_motivo;
    EXPECT_NE(log.find("ERRO->NFCE - Chave " + chave + " autorizada na Sefaz com outro conteudo"), std::string::npos)
        << log;
    // Not taken offline: an offline document of the same number would meet the same authorisation.
    EXPECT_EQ(log.find("Gerando em Contigencia"), std::string::npos) << log;
  }
}

// The offline document sent later meets the normal one the authority authorised after all: the row
// takes that authorisation, keeping the offline XML beside the reason.
TEST_F(EnvioNfceTest, OfflineDuplicadoTomaAAutorizacaoDaChaveNormal) {
  // The refusal as a lot's status, and as the authority gives it for the document itself.
  for (const bool roteirizada : {true, false}) {
    SCOPED_TRACE(roteirizada ? "lote recusado" : "protocolo do documento");
    LinhaReservada();
    NovaSefaz();
    RedefinirEstadoLog();
    std::string normal, digestNormal;
    {
      auto e = Gerado();
      normal = e->AcbrNFCE().Chave();
      digestNormal = e->AcbrNFCE().DigestValue();
    }
    Sql("UPDATE nfce SET nfc_fl_status = 'O'");
    auto offline = Gerado();
    TNfce& o = offline->Nfce();
    o.nfc_ds_protocolo = "CONTIGENCIA";
    o.nfc_ds_chave = offline->AcbrNFCE().Chave();
    o.setNfc_ds_xml(offline->AcbrNFCE().Xml());
    offline->Atualizar(true);
    const std::string armazenado = Linha().nfc_ds_xml();
    sefaz_->Autorizada(normal, digestNormal);
    if (roteirizada) {
      sefaz_->Roteiro(ServicoSefaz::Autorizacao,
                      {RespostaSefaz::Status(539, "Rejeicao: Duplicidade de NF-e com diferenca na Chave de Acesso [chNFe:" +
                                                      normal + "][nRec:351000000000001]")});
    }
    EXPECT_TRUE(Emissor(true)->Enviar(true));
    ASSERT_EQ(sefaz_->Pedidos(ServicoSefaz::Autorizacao).size(), 1u);
    EXPECT_NE(Log().find("Duplicidade de NF-e"), std::string::npos);
    const TNfce n = Linha();
    EXPECT_EQ(n.nfc_fl_status, "A");
    EXPECT_EQ(n.nfc_ds_chave, normal);
    EXPECT_FALSE(n.nfc_ds_protocolo.empty());
    EXPECT_NE(n.nfc_ds_protocolo, "CONTIGENCIA");
    EXPECT_EQ(n.nfc_ds_xml(), armazenado);
    EXPECT_NE(n.nfc_tx_motivo.find(normal), std::string::npos) << n.nfc_tx_motivo;
    EXPECT_NE(n.nfc_tx_motivo.find(o.nfc_ds_chave), std::string::npos) << n.nfc_tx_motivo;
    const auto consultas = sefaz_->Pedidos(ServicoSefaz::ConsultaProtocolo);
    ASSERT_EQ(consultas.size(), 1u);
    EXPECT_EQ(consultas[0].chave, normal);
  }
}

// ---- Cancellation, voiding and the service status ----------------------------------------------

// Answers the questions as a test says and keeps every text shown.
class CanalRespostas : public ICanalMensagens {
 public:
  explicit CanalRespostas(bool sim) : sim_(sim) {}
  void Mostrar(TipoMensagem, const std::string&, const std::string& texto) override { textos.push_back(texto); }
  bool Confirmar(const std::string&, const std::string& texto, bool) override {
    textos.push_back(texto);
    return sim_;
  }
  std::string Digitar(const std::string&, const std::string&, const std::string& c) override { return c; }
  std::vector<std::string> textos;

 private:
  bool sim_;
};

struct CanalDoTeste {
  explicit CanalDoTeste(std::shared_ptr<ICanalMensagens> canal) { DefinirCanalMensagens(std::move(canal)); }
  ~CanalDoTeste() { DefinirCanalMensagens(nullptr); }
};

class CancelamentoNfceTest : public EnvioNfceTest {
 protected:
  // The row authorised by a send, with the receipt printer on the network.
  std::string Autorizada() {
    Sql("INSERT INTO configpista (codpdv, grupo, chave_configuracao, valor_configuracao) VALUES ('001', "
        "'NAO_FISCAL', 'NAO_FISCAL_CAMINHO', '" + impressora_.Porta() + "')");
    auto emissor = Gerado();
    EXPECT_TRUE(emissor->Enviar(false));
    EXPECT_EQ(Linha().nfc_fl_status, "A");
    return Linha().nfc_ds_chave;
  }
  teste::ImpressoraTcpFalsa impressora_;
};

TEST_F(CancelamentoNfceTest, CancelarPorStatusDaSefaz) {
  const std::string chave = Autorizada();
  EXPECT_EQ(Emissor(true)->Cancelar(std::string(44, '9'), "Cliente desistiu da compra"), 0) << "no row";
  struct Caso {
    const char* nome;
    int cStat;
    const char* falha;  // nullptr: cancelled
  } casos[] = {
      {"135", 135, nullptr},
      {"573", 573, nullptr},
      {"outro", 580, "Ocorreu o seguinte erro ao cancelar a nota fiscal eletrônica:\r\nCódigo:580\r\n"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Sql("UPDATE nfce SET nfc_fl_status = 'A', nfc_tx_xml_cancelamento = NULL, nfc_ds_protocolo_cancelamento = NULL");
    NovaSefaz();
    sefaz_->Roteiro(ServicoSefaz::Evento, {RespostaSefaz::Status(c.cStat)});
    auto emissor = Emissor(true);
    const std::size_t impressoAntes = impressora_.Recebido().size();
    try {
      EXPECT_EQ(emissor->Cancelar(chave, "Cliente desistiu da compra"), 1);
      EXPECT_EQ(c.falha, nullptr);
    } catch (const ErroFiscal& e) {
      ASSERT_NE(c.falha, nullptr) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(c.falha, 0), 0u) << e.what();
    }
    const auto eventos = sefaz_->Pedidos(ServicoSefaz::Evento);
    ASSERT_EQ(eventos.size(), 1u);
    EXPECT_EQ(eventos[0].chave, chave);
    EXPECT_TRUE(eventos[0].assinaturaValida);
    const std::string status = Campo("SELECT nfc_fl_status FROM nfce");
    if (c.falha) {
      EXPECT_EQ(status, "A");
      continue;
    }
    EXPECT_EQ(status, "C");
    EXPECT_EQ(Campo("SELECT nfc_tx_motivo_cancelamento FROM nfce"), "Cliente desistiu da compra");
    const std::string protocolo = Campo("SELECT nfc_ds_protocolo_cancelamento FROM nfce");
    EXPECT_FALSE(protocolo.empty());
    const std::string xml = Campo("SELECT nfc_tx_xml_cancelamento FROM nfce");
    EXPECT_EQ(xml.rfind("<procEventoNFe", 0), 0u) << xml.substr(0, 80);
    EXPECT_NE(xml.find("<nProt>" + protocolo + "</nProt>"), std::string::npos);
    EXPECT_FALSE(Campo("SELECT nfc_dt_cancelamento FROM nfce").empty());
    const std::string impresso = impressora_.Recebido(impressoAntes + 200).substr(impressoAntes);
    EXPECT_NE(impresso.find("COMPROVANTE DE CANCELAMENTO"), std::string::npos);
    EXPECT_NE(impresso.find(protocolo), std::string::npos);
  }
}

TEST_F(CancelamentoNfceTest, NotaOfflineNaoCancela) {
  const std::string chave = Autorizada();
  Sql("UPDATE nfce SET nfc_fl_status = 'O'");
  NovaSefaz();
  try {
    Emissor(true)->Cancelar(chave, "Cliente desistiu da compra");
    ADD_FAILURE() << "no failure";
  } catch (const ErroFiscal& e) {
    EXPECT_STREQ(e.what(), "Ocorreram erros ao tentar efetuar o cancelamento:\r\nNota em contingencia");
  }
  EXPECT_TRUE(sefaz_->Pedidos().empty());
}

TEST_F(CancelamentoNfceTest, InutilizarComRespostaEPergunta) {
  const std::string chave = Autorizada();
  struct Caso {
    const char* nome;
    int cStat;
    bool respostaSim;
    bool resultado;
    std::vector<std::string> textos;
  } casos[] = {
      {"102", 102, false, true, {"Operação concluída.\r\rO número de documento: 1234 foi inutilizado."}},
      {"563 nao", 563, false, false,
       {"Número de documento já inutilizado na SEFAZ. Motivo: Rejeicao: Ja existe pedido de inutilizacao com a mesma faixa",
        "Processeguir com a inutilização do documento no sistema?"}},
      {"563 sim", 563, true, true,
       {"Número de documento já inutilizado na SEFAZ. Motivo: Rejeicao: Ja existe pedido de inutilizacao com a mesma faixa",
        "Processeguir com a inutilização do documento no sistema?",
        "Operação concluída.\r\rO número de documento: 1234 foi inutilizado."}},
      {"rejeitada", 241, false, false, {"Falha ao inutilizar o documento. Motivo: Rejeicao: Um numero da faixa ja foi utilizado"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Sql("UPDATE nfce SET nfc_fl_status = 'A', nfc_fl_tolvani = 'S'");
    NovaSefaz();
    RespostaSefaz r = RespostaSefaz::Status(c.cStat);
    if (c.cStat == 563) r.xMotivo = "Rejeicao: Ja existe pedido de inutilizacao com a mesma faixa";
    if (c.cStat == 241) r.xMotivo = "Rejeicao: Um numero da faixa ja foi utilizado";
    sefaz_->Roteiro(ServicoSefaz::Inutilizacao, {r});
    auto canal = std::make_shared<CanalRespostas>(c.respostaSim);
    CanalDoTeste uso(canal);
    EXPECT_EQ(Emissor(true)->Inutilizar(2024, 1234, 1, chave, "Numero pulado por falha do sistema"), c.resultado);
    EXPECT_EQ(canal->textos, c.textos);
    ASSERT_EQ(sefaz_->Pedidos(ServicoSefaz::Inutilizacao).size(), 1u);
    EXPECT_TRUE(sefaz_->Pedidos(ServicoSefaz::Inutilizacao)[0].chaveConfere);
    EXPECT_EQ(Campo("SELECT nfc_fl_status FROM nfce"), c.resultado ? "I" : "A");
    EXPECT_EQ(Campo("SELECT nfc_fl_tolvani FROM nfce"), c.resultado ? "N" : "S");
    if (c.resultado) {
      EXPECT_EQ(Campo("SELECT nfc_tx_motivo FROM nfce"), "Numero pulado por falha do sistema");
    }
  }
  // The service's own channel answers no.
  Sql("UPDATE nfce SET nfc_fl_status = 'A'");
  NovaSefaz();
  sefaz_->Roteiro(ServicoSefaz::Inutilizacao, {RespostaSefaz::Status(563)});
  EXPECT_FALSE(Emissor(true)->Inutilizar(2024, 1234, 1, chave, "Numero pulado por falha do sistema"));
  EXPECT_EQ(Campo("SELECT nfc_fl_status FROM nfce"), "A");
  EXPECT_FALSE(Emissor(true)->Inutilizar(2024, 1234, 1, std::string(44, '8'), "Numero pulado por falha do sistema"));
}

TEST_F(EnvioNfceTest, StatusDoServicoConformeAConfiguracao) {
  {
    auto emissor = Emissor(true);
    EXPECT_TRUE(emissor->VerificaStatusServico());
    EXPECT_TRUE(sefaz_->Pedidos().empty()) << "the setting is off";
  }
  Config("NFCE_CONSULTAR_STATUS_EMISSAO", "SIM");
  for (const auto& [cStat, resultado] : std::vector<std::pair<int, bool>>{{107, true}, {108, false}}) {
    SCOPED_TRACE(cStat);
    NovaSefaz();
    sefaz_->Roteiro(ServicoSefaz::Status, {RespostaSefaz::Status(cStat, "Servico em teste")});
    auto emissor = Emissor(true);
    EXPECT_EQ(emissor->VerificaStatusServico(), resultado);
    EXPECT_EQ(sefaz_->Pedidos(ServicoSefaz::Status).size(), 1u);
    EXPECT_EQ(emissor->GetMsgRetorno(), "Emissão de NFC-e\r\nStatus Serviço:Servico em teste      Ambiente: Homologação");
    const TConfiguracaoNfce& c = emissor->AcbrNFCE().Configuracoes;
    EXPECT_EQ(c.timeoutMs, 60000);
    EXPECT_EQ(c.intervaloTentativasMs, 3000);
    EXPECT_EQ(c.tentativas, 10);
  }
}

}  // namespace
}  // namespace vorzo::fiscal
