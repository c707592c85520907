// Sending the sale's NFC-e, its outcome in the nfce row, the offline issue while the authority
// blocks the company for excessive use, and the consultations that find an authorisation a failed
// send hid.
#include <chrono>

#include "framework/Aplicacao.hpp"
#include "framework/DataHora.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Relogio.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsDB.hpp"
#include "sales/fiscal/ErroFiscal.hpp"
#include "sales/fiscal/MensagensNfe.hpp"
#include "sales/fiscal/NFCeBusiness.hpp"
#include "sales/fiscal/WebServicesNfe.hpp"

namespace vorzo::fiscal {

namespace {

constexpr const char* kChavePrazoEnvio = "PRAZO_ENVIO_SEGUNDOS";
constexpr int kPrazoEnvioPadrao = 60;
constexpr double kMinutoEmDias = 1.0 / (24 * 60);

std::string MotivoPrazo() {
  return "Sefaz não respondeu dentro do prazo de envio (" + std::to_string(PrazoEnvioNfceSegundos()) + " s).";
}

bool ConsumoIndevido(const std::string& mensagem) {
  const std::string m = MinusculasAscii(mensagem);
  return m.find("consumo indevido") != std::string::npos || m.find("2018.002") != std::string::npos;
}

}  // namespace

int PrazoEnvioNfceSegundos() {
  const std::string texto = TIniArquivo::Abrir(ArquivoConfiguracaoBanco()).Ler(kSecaoNfce, kChavePrazoEnvio);
  const std::optional<std::int64_t> n = LerInteiro(Trim(texto));
  return n && *n > 0 && *n <= 3600 ? static_cast<int>(*n) : kPrazoEnvioPadrao;
}

void TNFCeBusiness::NotarPrazo(const std::exception& e) {
  const auto* envio = dynamic_cast<const ErroEnvioNfe*>(&e);
  if (envio && envio->Tipo() == FalhaEnvioNfe::Prazo) FPrazoEsgotado = true;
}

// ---- Sending -----------------------------------------------------------------------------------

void TNFCeBusiness::GravarAntesDoEnvio() {
  const TDocumentoNfce& d = FAcbrNFCE->Documento;
  // An offline row keeps its letter: its receipt is printed and its key must reach the authority.
  if (FNfce.nfc_fl_status != "O") {
    FNfce.nfc_fl_status = "N";
    FNfce.nfc_ds_protocolo = "NÃO ENVIADA";
  }
  FNfce.nfc_ds_chave = FAcbrNFCE->Chave();
  FNfce.nfc_tx_motivo = FMotivoEnvio;
  FNfce.nfc_dt_recibo = TDate{static_cast<double>(static_cast<std::int64_t>(d.ide.dhEmi.dias))};
  FNfce.setNfc_ds_xml(FAcbrNFCE->Xml());
  FNfce.nfc_cd_nota = static_cast<int32_t>(d.ide.nNF);
  Atualizar(false);
  TNfceDao(*Conexao).alterar(FNfce);
}

bool TNFCeBusiness::Enviar(bool pbReenviar) {
  // "D" is final: the authority holds the number as denied.
  if (FNfce.nfc_fl_status != "N" && FNfce.nfc_fl_status != "O") return true;
  if (pbReenviar) FAcbrNFCE->CarregarXml(FNfce.nfc_ds_xml());
  GravarLog("Enviar");
  FProtocolo.reset();
  FMotivoEnvio.clear();
  FResultadoEnvio = false;
  FPrazoEsgotado = false;
  FLimiteEnvio = std::chrono::steady_clock::now() + std::chrono::seconds(PrazoEnvioNfceSegundos());
  FXmlAntesDoEnvio = FNfce.nfc_ds_xml();

  const double agora = DiasDeInstante(Agora());
  const bool bloqueado = agora < FEmpresa->unn_ts_bloqueio_consumo_indevido.dias;
  if (EmiteEmContigencia || bloqueado) {
    if (CaminhoContingencia(!EmiteEmContigencia)) return true;
  } else {
    GravarAntesDoEnvio();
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
    FProtocolo = TResultadoEnvio{r.protocolo.xml,     r.protocolo.nProt, r.protocolo.chNFe, r.protocolo.xMotivo,
                                 r.nfeProc,            r.protocolo.cStat, r.protocolo.Denegado()};
  } catch (const std::exception& e) {
    mensagemFalha = e.what();
    NotarPrazo(e);
    GravarLog("Retorno  Exception:" + mensagemFalha);
    if (ConsumoIndevido(mensagemFalha)) {
      // A one-column update: the company row may be changing elsewhere.
      FEmpresa = std::make_unique<TEmpresa>(TEmpresaDao(*Conexao).Read(0));
      FEmpresa->unn_ts_bloqueio_consumo_indevido.dias = DiasDeInstante(Agora()) + 60 * kMinutoEmDias;
      TEmpresaDao(*Conexao).AlterarDados(*FEmpresa, "unn_ts_bloqueio_consumo_indevido", *Conexao);
      GravarLog("Consumo indevido. Envio bloqueado ate:" +
                FormatarDataHoraBr(FEmpresa->unn_ts_bloqueio_consumo_indevido.dias));
      // The authority refuses a normal document this late, so this one is issued offline now.
      FMotivoEnvio = Trim(mensagemFalha);
      if (CaminhoContingencia(true)) return true;
      return EtapaResultado(mensagemFalha);
    }
    try {
      Recuperar(mensagemFalha);
    } catch (const std::exception& e2) {
      mensagemFalha = e2.what();
      NotarPrazo(e2);
    }
    if (FResultadoEnvio) {
      // Found by consultation: this send counts as an attempt that reached the authority.
      FNfce.nfc_cd_tentativas_envio += 1;
      TNfceDao(*Conexao).AlterarDados(FNfce, "nfc_cd_tentativas_envio", *Conexao);
      CopiarQrParaVenda();
      return true;
    }
  }
  const bool resultado = EtapaResultado(mensagemFalha);
  GravarLog("Enviar-Fim");
  return resultado;
}

bool TNFCeBusiness::EtapaResultado(const std::string& mensagemFalha) {
  bool resultado = FResultadoEnvio;
  if (FProtocolo && !FProtocolo->nProt.empty()) {
    GravarLog("Retorno  Sucesso:" + FProtocolo->nProt);
    FNfce.nfc_ds_protocolo = FProtocolo->nProt;
    FNfce.nfc_ds_chave = FProtocolo->chNFe;
    FNfce.nfc_tx_motivo = FProtocolo->xMotivo;
    FNfce.nfc_fl_status = FProtocolo->denegado ? "D" : "A";
    // A denial is stored as an authorisation is: the number is spent at the authority.
    FNfce.setNfc_ds_xml(FProtocolo->nfeProc);
    FNfce.nfc_cd_nota = static_cast<int32_t>(FAcbrNFCE->Documento.ide.nNF);
    FNfce.nfc_cd_tentativas_envio += 1;
    TNfceDao(*Conexao).alterar(FNfce);
    if (FProtocolo->denegado) throw ErroFiscal(FProtocolo->xMotivo);
    resultado = true;
  } else {
    const bool semPrazo = FPrazoEsgotado || std::chrono::steady_clock::now() >= FLimiteEnvio;
    FNfce.nfc_tx_motivo = semPrazo ? MotivoPrazo() : !FMotivoEnvio.empty() ? FMotivoEnvio : Trim(mensagemFalha);
    GravarLog("Enviar-NfceDao.AlterarDados");
    TNfceDao(*Conexao).AlterarDados(FNfce, "nfc_tx_motivo", *Conexao);
    std::string erros;
    try {
      for (const std::string& e : FAcbrNFCE->Validar()) erros += e + "\r\n";
    } catch (const std::exception& e) {
      erros = e.what();
    }
    GravarLog("ErroValidacaoCompleto: " + FNfce.nfc_tx_motivo + erros);
    GravarLog(FNfce.nfc_tx_motivo);
  }
  CopiarQrParaVenda();
  return resultado;
}

void TNFCeBusiness::CopiarQrParaVenda() {
  if (!FNfce.nfc_tx_url_qrcode.empty()) {
    TVendaDao vendas(*Conexao);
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
  if (!GerarContigencia(false, true)) return false;
  const TDocumentoNfce& d = FAcbrNFCE->Documento;
  FNfce.nfc_fl_status = "O";
  FNfce.nfc_ds_protocolo = "CONTIGENCIA";
  FNfce.nfc_ds_chave = FAcbrNFCE->Chave();
  FNfce.nfc_tx_motivo = d.ide.xJust;
  FNfce.nfc_dt_recibo = TDate{static_cast<double>(static_cast<std::int64_t>(d.ide.dhEmi.dias))};
  FNfce.setNfc_ds_xml(FAcbrNFCE->Xml());
  FNfce.nfc_cd_nota = static_cast<int32_t>(d.ide.nNF);
  Atualizar(false);
  bool gravou = false;
  try {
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
  EtapaResultado({});
  return true;
}

bool TNFCeBusiness::GerarContigencia(bool Imprimir, bool /*Sincrono*/) {
  SalvarDadosDebug(nullptr, "xml_nfce.xml", FAcbrNFCE->Xml());
  try {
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
      ide.dhEmi = v.dataFiscal ? TDateTime{vVenda.ven_dt_fiscal.dias} : dhEmiOriginal;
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
    if (c.protocolo && c.protocolo->Autorizado()) {
      atualizarDadosNfce(c.protocolo->xml, c.protocolo->nProt, c.protocolo->chNFe, c.protocolo->xMotivo,
                         c.protocolo->digVal);
      FResultadoEnvio = true;
      return;
    }
  }
}

void TNFCeBusiness::atualizarDadosNfce(const std::string& protNFe, const std::string& nProt, const std::string& chNFe,
                                       const std::string& xMotivo, const std::string& digVal) {
  const TDocumentoNfce& d = FAcbrNFCE->Documento;
  FNfce.nfc_ds_protocolo = nProt;
  FNfce.nfc_ds_chave = chNFe;
  FNfce.nfc_tx_motivo = xMotivo;
  FNfce.nfc_fl_status = "A";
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
