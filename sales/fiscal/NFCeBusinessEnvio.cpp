// Sending the sale's NFC-e, its outcome in the nfce row, the offline issue while the authority
// blocks the company for excessive use, and the consultations that find an authorisation a failed
// send hid.
#include <chrono>
#include <optional>

#include "framework/Aplicacao.hpp"
#include "framework/DataHora.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Relogio.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsDB.hpp"
#include "platform/ImpressoraPos.hpp"
#include "sales/fiscal/ChaveAcesso.hpp"
#include "sales/fiscal/ComprovanteCancelamento.hpp"
#include "sales/fiscal/ErroFiscal.hpp"
#include "sales/fiscal/MensagensNfe.hpp"
#include "sales/fiscal/NFCeBusiness.hpp"
#include "sales/fiscal/WebServicesNfe.hpp"

namespace vorzo::fiscal {

namespace {

// Read from the nfce section of the database configuration file.
constexpr const char* kChavePrazoEnvio = "PRAZO_ENVIO_SEGUNDOS";
// Used when the key is missing, not a number, or outside 1 to 3600.
constexpr int kPrazoEnvioPadrao = 60;
// TDateTime counts days, so one minute is 1/1440 of a day; the block after excessive use is 60 of
// these, one hour.
constexpr double kMinutoEmDias = 1.0 / (24 * 60);

// Reads the setting again instead of using the deadline in force, so the text shows whatever the
// file holds now.
std::string MotivoPrazo() {
  return "Sefaz não respondeu dentro do prazo de envio (" + std::to_string(PrazoEnvioNfceSegundos()) + " s).";
}

// Lowercases ASCII only and matches either the phrase or the code anywhere in the message.
bool ConsumoIndevido(const std::string& mensagem) {
  const std::string m = MinusculasAscii(mensagem);
  return m.find("consumo indevido") != std::string::npos || m.find("2018.002") != std::string::npos;
}

}  // namespace

int PrazoEnvioNfceSegundos() {
  const std::string texto = TIniArquivo::Abrir(ArquivoConfiguracaoBanco()).Ler(kSecaoNfce, kChavePrazoEnvio);
  const std::optional<std::int64_t> n = LerInteiro(Trim(texto));
  // Example: " 90 " is trimmed to 90 and kept; "0", "-5", "7200" or "abc" give 60.
  return n && *n > 0 && *n <= 3600 ? static_cast<int>(*n) : kPrazoEnvioPadrao;
}

void TNFCeBusiness::NotarPrazo(const std::exception& e) {
  // Only a send failure of type Prazo raises the flag; any other exception leaves it as it was.
  // The flag is cleared only at the start of Enviar.
  const auto* envio = dynamic_cast<const ErroEnvioNfe*>(&e);
  if (envio && envio->Tipo() == FalhaEnvioNfe::Prazo) FPrazoEsgotado = true;
}

// ---- Sending -----------------------------------------------------------------------------------

void TNFCeBusiness::GravarAntesDoEnvio() {
  // Stores the built document, key, number and emission date before the request, so a lost or
  // failed reply still leaves the row holding the bytes that were sent.
  const TDocumentoNfce& d = FAcbrNFCE->Documento;
  // An offline row keeps its letter: its receipt is printed and its key must reach the authority.
  if (FNfce.nfc_fl_status != "O") {
    FNfce.nfc_fl_status = "N";
    FNfce.nfc_ds_protocolo = "NÃO ENVIADA";
  }
  FNfce.nfc_ds_chave = FAcbrNFCE->Chave();
  FNfce.nfc_tx_motivo = FMotivoEnvio;
  // Keeps only the whole days of the emission time; a day count ending in .75 loses that fraction.
  FNfce.nfc_dt_recibo = TDate{static_cast<double>(static_cast<std::int64_t>(d.ide.dhEmi.dias))};
  FNfce.setNfc_ds_xml(FAcbrNFCE->Xml());
  FNfce.nfc_cd_nota = static_cast<int32_t>(d.ide.nNF);
  // Atualizar(false) only sets the addresses on the row; the single alterar after it stores
  // everything.
  Atualizar(false);
  TNfceDao(*Conexao).alterar(FNfce);
}

bool TNFCeBusiness::Enviar(bool pbReenviar) {
  // "D" is final: the authority holds the number as denied.
  if (FNfce.nfc_fl_status != "N" && FNfce.nfc_fl_status != "O") return true;
  // A resend reloads the stored XML, so the same signed bytes go out again.
  if (pbReenviar) FAcbrNFCE->CarregarXml(FNfce.nfc_ds_xml());
  GravarLog("Enviar");
  FProtocolo.reset();
  FMotivoEnvio.clear();
  FResultadoEnvio = false;
  FPrazoEsgotado = false;
  // One deadline per call, shared with the authorisation and with every consultation in Recuperar
  // through DefinirPrazo, so retries do not extend the total time.
  FLimiteEnvio = std::chrono::steady_clock::now() + std::chrono::seconds(PrazoEnvioNfceSegundos());
  // Kept as the fallback that atualizarDadosNfce restores when a found authorisation does not
  // match the document in hand.
  FXmlAntesDoEnvio = FNfce.nfc_ds_xml();

  const double agora = DiasDeInstante(Agora());
  const bool bloqueado = agora < FEmpresa->unn_ts_bloqueio_consumo_indevido.dias;
  if (EmiteEmContigencia || bloqueado) {
    // The argument is true only when the block, not the setting, forces the offline path. True
    // means the offline row was stored; on false the code goes on to the online send.
    if (CaminhoContingencia(!EmiteEmContigencia)) return true;
  } else {
    GravarAntesDoEnvio();
    // GravarAntesDoEnvio rewrote the row's XML from the component, so the snapshot is taken again.
    FXmlAntesDoEnvio = FNfce.nfc_ds_xml();
  }

  std::string mensagemFalha;
  GravarLog("Enviou Sefaz");
  try {
    const bool sincrono = TDocumentosFiscaisBusiness::EnvioSincrono(*FAcbrNFCE, *Conexao, true);
    TClienteWebServicesNfe ws(ConfiguracaoWebServices(FAcbrNFCE->Configuracoes));
    ws.DefinirPrazo(FLimiteEnvio);
    const TRetornoAutorizacao r = ws.Autorizar(FAcbrNFCE->Xml(), sincrono);
    FMotivoEnvio = r.xMotivo;
    // Filled on any reply, including a rejection; FResultadoEnvio stays false here, and
    // EtapaResultado decides by whether nProt is present.
    FProtocolo = TResultadoEnvio{r.protocolo.xml,     r.protocolo.nProt, r.protocolo.chNFe, r.protocolo.xMotivo,
                                 r.nfeProc,            r.protocolo.cStat, r.protocolo.Denegado()};
  } catch (const std::exception& e) {
    mensagemFalha = e.what();
    NotarPrazo(e);
    GravarLog("Retorno  Exception:" + mensagemFalha);
    if (ConsumoIndevido(mensagemFalha)) {
      // A one-column update: the company row may be changing elsewhere.
      FEmpresa = std::make_unique<TEmpresa>(TEmpresaDao(*Conexao).Read(0));
      // The block ends one hour from now: 60 × 1/1440 of a day.
      FEmpresa->unn_ts_bloqueio_consumo_indevido.dias = DiasDeInstante(Agora()) + 60 * kMinutoEmDias;
      TEmpresaDao(*Conexao).AlterarDados(*FEmpresa, "unn_ts_bloqueio_consumo_indevido", *Conexao);
      GravarLog("Consumo indevido. Envio bloqueado ate:" +
                FormatarDataHoraBr(FEmpresa->unn_ts_bloqueio_consumo_indevido.dias));
      // The authority refuses a normal document this late, so this one is issued offline now.
      FMotivoEnvio = Trim(mensagemFalha);
      if (CaminhoContingencia(true)) return true;
      // On this path no consultation is tried; a failed offline issue goes straight to the result
      // step with the send's error.
      return EtapaResultado(mensagemFalha);
    }
    try {
      // A failure while consulting replaces the send's message and may note that the deadline ran
      // out.
      Recuperar(mensagemFalha);
    } catch (const std::exception& e2) {
      mensagemFalha = e2.what();
      NotarPrazo(e2);
    }
    // Only Recuperar sets this on this path; atualizarDadosNfce has already stored the row, so
    // only the attempt counter is written here and the result step is skipped.
    if (FResultadoEnvio) {
      // Found by consultation: this send counts as an attempt that reached the authority.
      FNfce.nfc_cd_tentativas_envio += 1;
      TNfceDao(*Conexao).AlterarDados(FNfce, "nfc_cd_tentativas_envio", *Conexao);
      CopiarQrParaVenda();
      return true;
    }
  }
  // Reached after any reply, authorised or not, and after a consultation that found nothing.
  const bool resultado = EtapaResultado(mensagemFalha);
  GravarLog("Enviar-Fim");
  return resultado;
}

bool TNFCeBusiness::EtapaResultado(const std::string& mensagemFalha) {
  bool resultado = FResultadoEnvio;
  // A protocol number means the authority decided; with no number the else branch records why the
  // send failed.
  if (FProtocolo && !FProtocolo->nProt.empty()) {
    GravarLog("Retorno  Sucesso:" + FProtocolo->nProt);
    FNfce.nfc_ds_protocolo = FProtocolo->nProt;
    FNfce.nfc_ds_chave = FProtocolo->chNFe;
    FNfce.nfc_tx_motivo = FProtocolo->xMotivo;
    // A denial gets "D", which Enviar later treats as final.
    FNfce.nfc_fl_status = FProtocolo->denegado ? "D" : "A";
    // A denial is stored as an authorisation is: the number is spent at the authority.
    FNfce.setNfc_ds_xml(FProtocolo->nfeProc);
    FNfce.nfc_cd_nota = static_cast<int32_t>(FAcbrNFCE->Documento.ide.nNF);
    FNfce.nfc_cd_tentativas_envio += 1;
    TNfceDao(*Conexao).alterar(FNfce);
    // Thrown only after the row is stored, so the caller sees the failure while the denied number
    // stays recorded.
    if (FProtocolo->denegado) throw ErroFiscal(FProtocolo->xMotivo);
    resultado = true;
  } else {
    const bool semPrazo = FPrazoEsgotado || std::chrono::steady_clock::now() >= FLimiteEnvio;
    // Priority: the deadline text, then the authority's reason, then the exception text. A timeout
    // with a reason in hand still stores the deadline text.
    FNfce.nfc_tx_motivo = semPrazo ? MotivoPrazo() : !FMotivoEnvio.empty() ? FMotivoEnvio : Trim(mensagemFalha);
    GravarLog("Enviar-NfceDao.AlterarDados");
    // Only the motive column is written; the rest of the row keeps what GravarAntesDoEnvio stored.
    TNfceDao(*Conexao).AlterarDados(FNfce, "nfc_tx_motivo", *Conexao);
    std::string erros;
    try {
      // Validation errors go to the log only; if validation itself throws, its message replaces
      // the list.
      for (const std::string& e : FAcbrNFCE->Validar()) erros += e + "\r\n";
    } catch (const std::exception& e) {
      erros = e.what();
    }
    GravarLog("ErroValidacaoCompleto: " + FNfce.nfc_tx_motivo + erros);
    GravarLog(FNfce.nfc_tx_motivo);
  }
  // Runs on both branches, so the sale row gets the QR address even when the send failed.
  CopiarQrParaVenda();
  return resultado;
}

void TNFCeBusiness::CopiarQrParaVenda() {
  // With no QR address nothing is read or written.
  if (!FNfce.nfc_tx_url_qrcode.empty()) {
    TVendaDao vendas(*Conexao);
    // The sale is read again and only its QR column is written, and then the in-memory sale is
    // brought in line.
    TVenda venda = vendas.Read(FNfce.nfc_cd_pedido);
    venda.ven_tx_url_qrcode = FNfce.nfc_tx_url_qrcode;
    vendas.AlterarDados(venda, "ven_tx_url_qrcode", *Conexao);
    vVenda.ven_tx_url_qrcode = venda.ven_tx_url_qrcode;
  }
}

// ---- Offline issue -----------------------------------------------------------------------------

bool TNFCeBusiness::CaminhoContingencia(bool porConsumoIndevido) {
  if (!porConsumoIndevido)
    GravarLog("Contigencia");
  else
    GravarLog("Gerando em Contigencia por Consumo indevido. Envio bloqueado ate:" +
              FormatarDataHoraBr(FEmpresa->unn_ts_bloqueio_consumo_indevido.dias));
  // Only an offline document may be issued without the authority: a normal one is rebuilt as an
  // offline row is, which later rebuilds give the same key.
  if (FAcbrNFCE->Documento.ide.tpEmis != 9) {
    const std::string anterior = FNfce.nfc_fl_status;
    FNfce.nfc_fl_status = "O";
    try {
      Gerar(false);
    } catch (...) {
      FNfce.nfc_fl_status = anterior;
      throw;
    }
  }
  // GerarContigencia returns !Imprimir, so with false passed here it returns true unless it
  // throws.
  if (!GerarContigencia(false, true)) return false;
  const TDocumentoNfce& d = FAcbrNFCE->Documento;
  FNfce.nfc_fl_status = "O";
  FNfce.nfc_ds_protocolo = "CONTIGENCIA";
  FNfce.nfc_ds_chave = FAcbrNFCE->Chave();
  // The offline justification becomes the row's motive; the protocol column marks the row as
  // issued offline.
  FNfce.nfc_tx_motivo = d.ide.xJust;
  FNfce.nfc_dt_recibo = TDate{static_cast<double>(static_cast<std::int64_t>(d.ide.dhEmi.dias))};
  FNfce.setNfc_ds_xml(FAcbrNFCE->Xml());
  FNfce.nfc_cd_nota = static_cast<int32_t>(d.ide.nNF);
  Atualizar(false);
  bool gravou = false;
  try {
    // A thrown exception is logged and treated as not stored, so the caller gets false.
    gravou = TNfceDao(*Conexao).alterar(FNfce);
  } catch (const std::exception& e) {
    GravarLog(std::string("Erro Ao grava NFCE: ") + e.what());
  }
  if (!gravou) {
    GravarLog("Erro Ao grava NFCE");
    return false;
  }
  GravarLog("Contigencia 2");
  FProtocolo.reset();
  FResultadoEnvio = true;
  // With no protocol, EtapaResultado takes its else branch: it rewrites the motive column, logs
  // validation errors and copies the QR address. It returns true because FResultadoEnvio was set
  // just above.
  EtapaResultado({});
  return true;
}

bool TNFCeBusiness::GerarContigencia(bool Imprimir, bool /*Sincrono*/) {
  // The debug copy is written before anything else, even when the XML is still empty.
  SalvarDadosDebug(nullptr, "xml_nfce.xml", FAcbrNFCE->Xml());
  try {
    // The document is built only when none exists yet; validation errors and exceptions are logged
    // and never stop the offline issue.
    if (FAcbrNFCE->Xml().empty()) FAcbrNFCE->GerarXML();
    std::string erros;
    for (const std::string& e : FAcbrNFCE->Validar()) erros += e + "\r\n";
    if (!erros.empty()) GravarLogErro("Erro ao Emitir, verifique os dados do cliente\r" + erros);
  } catch (const std::exception& e) {
    GravarLogErro(std::string("Erro ao Emitir, verifique os dados do cliente\r") + e.what());
  }
  // The receipt printer is not attached to the component here: printing is the sale operation's.
  return !Imprimir;
}

// ---- Consultation after a failed send ----------------------------------------------------------

void TNFCeBusiness::Recuperar(const std::string& /*mensagem*/) {
  // Tries seven forms of the document and consults by each one's key until one comes back
  // authorised. The first two entries consult the unchanged key twice; the others change the
  // emission type and emission time, and each may give a different key.
  TClienteWebServicesNfe ws(ConfiguracaoWebServices(FAcbrNFCE->Configuracoes));
  ws.DefinirPrazo(FLimiteEnvio);
  TIdeNfce& ide = FAcbrNFCE->Documento.ide;
  const TDateTime dhEmiOriginal = ide.dhEmi;
  struct Variante {
    int tpEmis;  // 0: unchanged
    bool dataFiscal;
  };
  static constexpr Variante kVariantes[7] = {{0, false}, {0, false}, {2, false}, {9, false},
                                            {1, true},  {2, true},  {9, true}};
  for (int i = 0; i < 7; ++i) {
    const Variante& v = kVariantes[i];
    if (v.tpEmis != 0) {
      ide.tpEmis = v.tpEmis;
      // The variants with dataFiscal use the sale's fiscal date instead of the original emission
      // time.
      ide.dhEmi = v.dataFiscal ? TDateTime{vVenda.ven_dt_fiscal.dias} : dhEmiOriginal;
      // Types other than 1 carry a contingency time equal to the emission time and a
      // justification, which gets a default only when empty; type 1 clears both.
      if (v.tpEmis != 1) {
        ide.dhCont = ide.dhEmi;
        if (ide.xJust.empty()) ide.xJust = "Perda de comunicacao com a Internet";
      } else {
        ide.dhCont = {};
        ide.xJust.clear();
      }
      // Signed again: an authorisation found under this key is checked against its digest.
      FAcbrNFCE->GerarXML();
    }
    const TRetornoConsultaNfe c = ws.ConsultarProtocolo(FAcbrNFCE->Chave());
    // An answer without an authorised protocol moves to the next variant. A thrown consultation
    // error leaves the loop and reaches Enviar. When nothing is found, the component keeps the
    // last variant tried.
    if (c.protocolo && c.protocolo->Autorizado()) {
      atualizarDadosNfce(c.protocolo->xml, c.protocolo->nProt, c.protocolo->chNFe, c.protocolo->xMotivo,
                         c.protocolo->digVal);
      FResultadoEnvio = true;
      return;
    }
  }
}

// Marks the row authorised with the consulted protocol and stores it in both branches.
void TNFCeBusiness::atualizarDadosNfce(const std::string& protNFe, const std::string& nProt, const std::string& chNFe,
                                       const std::string& xMotivo, const std::string& digVal) {
  const TDocumentoNfce& d = FAcbrNFCE->Documento;
  FNfce.nfc_ds_protocolo = nProt;
  FNfce.nfc_ds_chave = chNFe;
  FNfce.nfc_tx_motivo = xMotivo;
  FNfce.nfc_fl_status = "A";
  // An empty digest never matches. With a match, the nfeProc is built from the variant in hand;
  // number and date are updated only then.
  if (!FAcbrNFCE->DigestValue().empty() && digVal == FAcbrNFCE->DigestValue()) {
    FNfce.nfc_dt_recibo = TDate{static_cast<double>(static_cast<std::int64_t>(d.ide.dhEmi.dias))};
    FNfce.setNfc_ds_xml(MontarNfeProc(NfeDoXml(FAcbrNFCE->Xml()), protNFe));
    FNfce.nfc_cd_nota = static_cast<int32_t>(d.ide.nNF);
    Atualizar(false);
  } else {
    // The authorised bytes are not the document in hand: keep what was stored before the send.
    FNfce.setNfc_ds_xml(FXmlAntesDoEnvio);
    GravarLogErro("NFCE - autorização encontrada por consulta com digVal diferente do documento; chave " + chNFe +
                  ", protocolo " + nProt + ": conferir o XML armazenado");
  }
  TNfceDao(*Conexao).alterar(FNfce);
}

}  // namespace vorzo::fiscal

// ---- Cancellation, voiding, service status -----------------------------------------------------

namespace vorzo::fiscal {

namespace {

struct TLinhaPorChave {
  std::string xml, protocolo, status;
};

std::optional<TLinhaPorChave> LinhaPorChave(TConexao& conexao, const std::string& chave) {
  // The key is passed as a parameter, and only the first returned row is used.
  TResultado r = conexao.ExecutarComParametros(
      "Select NFC_DS_XML, NFC_DS_PROTOCOLO,NFC_FL_STATUS from nfce where NFC_DS_CHAVE = $1", {chave});
  if (r.Linhas() == 0) return std::nullopt;
  // A NULL column becomes an empty string.
  auto texto = [&](int c) { return r.Nulo(0, c) ? std::string() : std::string(r.Texto(0, c)); };
  return TLinhaPorChave{texto(0), texto(1), texto(2)};
}

}  // namespace

int TNFCeBusiness::Cancelar(const std::string& pChave, const std::string& pMotivo) {
  // The printer is turned off for the web service call and turned on again only to print the
  // receipt.
  std::unique_ptr<plataforma::TImpressoraPos> impressora = FConfigPistaNaoFiscal.getDevice();
  if (impressora) impressora->Desativar();
  const std::optional<TLinhaPorChave> linha = LinhaPorChave(*Conexao, pChave);
  // 0 means no row has this key; success returns 1, and any other outcome throws.
  if (!linha) return 0;
  // Only a row in status "A" can be cancelled; every other status gets this message.
  if (linha->status != "A") throw ErroFiscal("Ocorreram erros ao tentar efetuar o cancelamento:\r\nNota em contingencia");
  FAcbrNFCE->CarregarXml(linha->xml);

  TPedidoCancelamento evento;
  evento.idLote = 1;
  evento.cOrgao = CodigoUfIbge(FEmpresa->unn_ds_uf);
  evento.tpAmb = FAcbrNFCE->Configuracoes.tpAmb;
  evento.cnpj = FEmpresa->unn_ds_cnpj_sem_mascara();
  evento.chave = pChave;
  evento.dhEvento = TDateTime{AgoraDias()};
  evento.nProt = linha->protocolo;
  evento.xJust = pMotivo;
  TRetornoEvento r;
  std::string falha;
  try {
    TClienteWebServicesNfe ws(ConfiguracaoWebServices(FAcbrNFCE->Configuracoes));
    r = ws.Cancelar(evento);
    // Any lot status other than 128 is a failure carrying the authority's reason.
    if (r.cStat != 128) falha = r.xMotivo;
  } catch (const RejeicaoNfe& e) {
    r.cStat = e.CStat();
    // A rejection supplies its status and reason; a send failure supplies only its text and leaves
    // the status at its default. Other exceptions are not caught here.
    falha = r.xMotivo = e.XMotivo();
  } catch (const ErroEnvioNfe& e) {
    falha = r.xMotivo = e.what();
  }
  if (!falha.empty() || r.eventos.empty()) {
    throw ErroFiscal("Ocorreram erros ao tentar efetuar o cancelamento:\r\nLote: " + std::to_string(evento.idLote) +
                     "\r\nAmbiente: " + std::to_string(r.tpAmb) + "\r\nOrgao: " + std::to_string(r.cOrgao) +
                     "\r\nStatus: " + std::to_string(r.cStat) + "\r\nMotivo: " + r.xMotivo);
  }
  const TRetEventoNfe& ret = r.eventos.front();
  // Only these two event statuses count as cancelled.
  if (ret.cStat != 135 && ret.cStat != 573)
    throw ErroFiscal("Ocorreu o seguinte erro ao cancelar a nota fiscal eletrônica:\r\nCódigo:" +
                     std::to_string(ret.cStat) + "\r\n" + ret.xMotivo);
  // The cancellation date is the first ten characters of the registration time.
  Conexao->ExecutarComParametros(
      "UPDATE NFCE SET NFC_DT_CANCELAMENTO=$1, NFC_TX_MOTIVO_CANCELAMENTO=$2, NFC_FL_STATUS=$3 , "
      "NFC_TX_XML_CANCELAMENTO=$4, NFC_DS_PROTOCOLO_CANCELAMENTO=$5 WHERE NFC_DS_CHAVE =$6",
      {ret.dhRegEvento.substr(0, 10), pMotivo, "C", r.xmlEvento, ret.nProt, pChave});
  GravarLog("Cancelamento Concluido!");
  GravarLog("Imprimir Comprovante Cancelamento Nfce");
  if (impressora) {
    try {
      impressora->Ativar();
      ImprimirComprovanteCancelamento(pChave, ret.nProt, ret.dhRegEvento, pMotivo, *impressora);
    } catch (const std::exception& e) {
      GravarLog(std::string("Falha ao imprimir!\r\r") + e.what());
    }
    impressora->Desativar();
  }
  // Only the in-memory row is changed here; the database was updated above by key.
  FNfce.nfc_ds_chave = ret.chNFe.empty() ? pChave : ret.chNFe;
  FNfce.nfc_ds_protocolo_cancelamento = ret.nProt;
  return 1;
}

bool TNFCeBusiness::Inutilizar(int piAno, int piNumero, int piSerie, const std::string& psChave,
                               const std::string& pMotivo) {
  // Voiding needs an existing row with this key; the request covers the single number piNumero.
  if (!LinhaPorChave(*Conexao, psChave)) return false;
  TPedidoInutilizacao pedido;
  pedido.tpAmb = FAcbrNFCE->Configuracoes.tpAmb;
  pedido.cUF = CodigoUfIbge(FEmpresa->unn_ds_uf);
  pedido.ano = piAno;
  pedido.cnpj = FEmpresa->unn_ds_cnpj_sem_mascara();
  pedido.modelo = 65;
  pedido.serie = piSerie;
  pedido.nNFIni = pedido.nNFFin = piNumero;
  pedido.xJust = pMotivo;
  TRetornoInutilizacao r;
  try {
    TClienteWebServicesNfe ws(ConfiguracaoWebServices(FAcbrNFCE->Configuracoes));
    r = ws.Inutilizar(pedido);
  } catch (const RejeicaoNfe& e) {
    r.cStat = e.CStat();
    r.xMotivo = e.XMotivo();
  } catch (const std::exception& e) {
    GravarLog(std::string("NFCE - Inutilizar: ") + e.what());
  }
  if (r.cStat != 102 && r.cStat != 563) {
    TMensagens::MensagemAviso("Falha ao inutilizar o documento. Motivo: " + r.xMotivo);
    return false;
  }
  // For this status the user decides whether the row is still marked voided.
  if (r.cStat == 563) {
    TMensagens::MensagemAviso("Número de documento já inutilizado na SEFAZ. Motivo: " + r.xMotivo);
    if (!TMensagens::MensagemConfirmacao("Processeguir com a inutilização do documento no sistema?", false)) return false;
  }
  // The number is joined into the SQL as integer text; the key and values are parameters.
  Conexao->ExecutarComParametros(
      "UPDATE NFCE SET NFC_DS_PROTOCOLO= $1, NFC_TX_MOTIVO= $2, NFC_FL_STATUS=$3 , NFC_FL_TOLVANI = $4 "
      "WHERE NFCE.NFC_DS_CHAVE =$5 AND NFC_CD_NOTA = " + std::to_string(piNumero),
      {r.nProt, pMotivo, "I", "N", psChave});
  TMensagens::MensagemAviso("Operação concluída.\r\rO número de documento: " + std::to_string(piNumero) +
                            " foi inutilizado.");
  return true;
}

bool TNFCeBusiness::VerificaStatusServico() {
  // Unless the trimmed setting is exactly "SIM" the check is skipped and reported as available.
  if (Trim(FConfigPistaNfce.NFCE_CONSULTAR_STATUS_EMISSAO) != "SIM") {
    GravarLog("NFCE_CONSULTAR_STATUS_EMISSAO = NÃO");
    return true;
  }
  GravarLog("VerificarStatus");
  TConfiguracaoNfce& c = FAcbrNFCE->Configuracoes;
  // Short limits for the check alone: 13 s, two tries 3 s apart. They are set on the shared
  // configuration, so they are put back afterwards.
  c.timeoutMs = 13000;
  c.intervaloTentativasMs = 3000;
  c.tentativas = 2;
  bool resultado = false;
  std::string motivo;
  try {
    TClienteWebServicesNfe ws(ConfiguracaoWebServices(c));
    const TRetornoStatusServico r = ws.StatusServico();
    motivo = r.xMotivo;
    // Only status 107 counts as available; an exception leaves false and an empty reason.
    resultado = r.cStat == 107;
  } catch (const std::exception& e) {
    GravarLog(std::string("Exception - Consultar Servico:") + e.what());
  }
  GravarLog("VerificarStatus-Fim");
  // Every later client built from this configuration gets 60 s and ten tries.
  c.timeoutMs = 60000;
  c.intervaloTentativasMs = 3000;
  c.tentativas = 10;
  FMsgStatus = "Emissão de NFC-e\r\nStatus Serviço:" + motivo + "      Ambiente: " +
               (c.tpAmb == 1 ? "Produção" : "Homologação");
  GravarLog(FMsgStatus);
  return resultado;
}

}  // namespace vorzo::fiscal
