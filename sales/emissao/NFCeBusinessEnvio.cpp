// Sending the sale's NFC-e, its outcome in the nfce row, the offline issue while the authority
// blocks the company for excessive use, and the consultations that find an authorisation a failed
// send hid.
#include <algorithm>
#include <chrono>
#include <optional>
#include <set>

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
#include "sales/recibos/ComprovanteCancelamento.hpp"
#include "sales/fiscal/ErroFiscal.hpp"
#include "sales/fiscal/MensagensNfe.hpp"
#include "sales/emissao/NFCeBusiness.hpp"
#include "sales/fiscal/WebServicesNfe.hpp"
#include "sales/fiscal/XmlNfce.hpp"

namespace vorzo::fiscal {

namespace {

constexpr const char* kChavePrazoEnvio = "PRAZO_ENVIO_SEGUNDOS";
constexpr int kPrazoEnvioPadrao = 60;
constexpr const char* kChaveReservaConsulta = "RESERVA_CONSULTA_SEGUNDOS";
constexpr int kReservaConsultaPadrao = 15;
constexpr const char* kChaveContingenciaOffline = "CONTINGENCIA_OFFLINE";
constexpr double kMinutoEmDias = 1.0 / (24 * 60);
constexpr const char* kJustificativaOffline = "Perda de comunicacao com a Internet";

std::string MotivoPrazo() {
  return "Sefaz não respondeu dentro do prazo de envio (" + std::to_string(PrazoEnvioNfceSegundos()) + " s).";
}

bool ConsumoIndevido(const std::string& mensagem) {
  const std::string m = MinusculasAscii(mensagem);
  return m.find("consumo indevido") != std::string::npos || m.find("2018.002") != std::string::npos;
}

int InteiroDoIni(const char* chave, int padrao, int minimo) {
  const std::string texto = TIniArquivo::Abrir(ArquivoConfiguracaoBanco()).Ler(kSecaoNfce, chave);
  const std::optional<std::int64_t> n = LerInteiro(Trim(texto));
  return n && *n >= minimo && *n <= 3600 ? static_cast<int>(*n) : padrao;
}

// A send that ended without any answer of the authority: it may or may not hold the document.
bool SemRespostaDaSefaz(const std::exception& e) {
  const auto* envio = dynamic_cast<const ErroEnvioNfe*>(&e);
  return envio && (envio->Tipo() == FalhaEnvioNfe::Transporte || envio->Tipo() == FalhaEnvioNfe::TempoEsgotado ||
                   envio->Tipo() == FalhaEnvioNfe::Prazo);
}

// The key an answer of duplicity names: "[chNFe:3524...]" (blanks allowed after the colon).
std::string ChaveNomeada(const std::string& texto) {
  const std::size_t i = MinusculasAscii(texto).find("chnfe:");
  if (i == std::string::npos) return {};
  std::size_t p = i + 6;
  while (p < texto.size() && texto[p] == ' ') ++p;
  std::string chave;
  while (p < texto.size() && chave.size() < 44 && texto[p] >= '0' && texto[p] <= '9') chave += texto[p++];
  return chave.size() == 44 && ChaveAcessoValida(chave) ? chave : std::string();
}

}  // namespace

int PrazoEnvioNfceSegundos() { return InteiroDoIni(kChavePrazoEnvio, kPrazoEnvioPadrao, 1); }

int ReservaConsultaNfceSegundos() { return InteiroDoIni(kChaveReservaConsulta, kReservaConsultaPadrao, 0); }

bool ContingenciaOfflineNfce() {
  const std::string texto =
      MaiusculasAscii(Trim(TIniArquivo::Abrir(ArquivoConfiguracaoBanco()).Ler(kSecaoNfce, kChaveContingenciaOffline)));
  // "NAO", "NÃO", "não", "N": anything that starts with N; on otherwise.
  return texto.empty() || (texto[0] != 'N' && texto != "0");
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
  const int prazoMs = PrazoEnvioNfceSegundos() * 1000;
  FLimiteEnvio = std::chrono::steady_clock::now() + std::chrono::milliseconds(prazoMs);
  // The send itself ends early enough to leave consultation 1 and the offline issue their time.
  const int reservaMs = std::min(ReservaConsultaNfceSegundos() * 1000, prazoMs / 2);
  const auto limiteAutorizacao = FLimiteEnvio - std::chrono::milliseconds(reservaMs);
  FXmlAntesDoEnvio = FNfce.nfc_ds_xml();

  const double agora = DiasDeInstante(Agora());
  const bool bloqueado = agora < FEmpresa->unn_ts_bloqueio_consumo_indevido.dias;
  if (EmiteEmContigencia || bloqueado)
    return CaminhoContingencia(EmiteEmContigencia ? MotivoContingencia::Pedida : MotivoContingencia::ConsumoIndevido,
                               {});
  GravarAntesDoEnvio();
  FXmlAntesDoEnvio = FNfce.nfc_ds_xml();

  std::string mensagemFalha;
  GravarLog("Enviou Sefaz");
  try {
    const bool sincrono = TDocumentosFiscaisBusiness::EnvioSincrono(*FAcbrNFCE, *Conexao, true);
    TClienteWebServicesNfe ws(ConfiguracaoWebServices(FAcbrNFCE->Configuracoes));
    ws.DefinirPrazo(limiteAutorizacao);
    const TRetornoAutorizacao r = ws.Autorizar(FAcbrNFCE->Xml(), sincrono);
    FMotivoEnvio = r.xMotivo;
    FProtocolo = TResultadoEnvio{r.protocolo.xml,     r.protocolo.nProt, r.protocolo.chNFe, r.protocolo.xMotivo,
                                 r.nfeProc,            r.protocolo.cStat, r.protocolo.Denegado()};
  } catch (const LoteForaDoEsquema& e) {
    // Refused by the check before sending: the authority never had it, so nothing is looked up
    // there and nothing is issued offline; the row keeps the schema's reason.
    mensagemFalha = e.what();
    GravarLog("Retorno  Exception:" + mensagemFalha);
  } catch (const std::exception& e) {
    mensagemFalha = e.what();
    // Nothing came back from the authority: it may hold the document or not.
    const bool semResposta = SemRespostaDaSefaz(e);
    GravarLog("Retorno  Exception:" + mensagemFalha);
    if (ConsumoIndevido(mensagemFalha)) {
      // A one-column update: the company row may be changing elsewhere.
      FEmpresa = std::make_unique<TEmpresa>(TEmpresaDao(*Conexao).Read(0));
      FEmpresa->unn_ts_bloqueio_consumo_indevido.dias = DiasDeInstante(Agora()) + 60 * kMinutoEmDias;
      TEmpresaDao(*Conexao).AlterarDados(*FEmpresa, "unn_ts_bloqueio_consumo_indevido", *Conexao);
      if (FContexto) FContexto->DefinirEmpresa(*FEmpresa);
      GravarLog("Consumo indevido. Envio bloqueado ate:" +
                FormatarDataHoraBr(FEmpresa->unn_ts_bloqueio_consumo_indevido.dias));
      // The authority refuses a normal document this late, so this one is issued offline now.
      FMotivoEnvio = Trim(mensagemFalha);
      return CaminhoContingencia(MotivoContingencia::ConsumoIndevido, mensagemFalha);
    }
    const auto* rejeicao = dynamic_cast<const RejeicaoNfe*>(&e);
    if (rejeicao && rejeicao->CStat() == 539 && FAcbrNFCE->Documento.ide.tpEmis == 9 &&
        DuplicidadeAutorizada(rejeicao->XMotivo()))
      return true;
    ResultadoConsulta achado = ResultadoConsulta::Nada;
    try {
      achado = Recuperar(mensagemFalha);
    } catch (const std::exception& e2) {
      mensagemFalha = e2.what();
      NotarPrazo(e2);
    }
    if (achado == ResultadoConsulta::OutroConteudo) {
      // The key is spent on another document: neither a resend nor an offline issue of this key can
      // be authorised, so the row waits, with its reason, for someone to look at it.
      FNfce.nfc_cd_tentativas_envio += 1;
      TNfceDao(*Conexao).AlterarDados(FNfce, "nfc_cd_tentativas_envio", *Conexao);
      return EtapaResultado(mensagemFalha);
    }
    if (achado != ResultadoConsulta::Nada) {
      // Found by consultation: this send counts as an attempt that reached the authority.
      FNfce.nfc_cd_tentativas_envio += 1;
      TNfceDao(*Conexao).AlterarDados(FNfce, "nfc_cd_tentativas_envio", *Conexao);
      if (achado == ResultadoConsulta::Denegado) throw ErroFiscal(FNfce.nfc_tx_motivo);
      CopiarQrParaVenda();
      return true;
    }
    // Nobody knows whether the authority holds it, and a normal document is refused once it is
    // five minutes old: the sale's receipt goes out offline instead, valid for a later send.
    if (semResposta && FAcbrNFCE->Documento.ide.tpEmis != 9 && FNfce.nfc_fl_status != "O") {
      if (ContingenciaOfflineNfce()) return CaminhoContingencia(MotivoContingencia::SemResposta, mensagemFalha);
      GravarLog("NFCE - sem resposta da Sefaz e " + std::string(kChaveContingenciaOffline) +
                " desligada: a nota fica sem emissão offline");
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
    FNfce.nfc_tx_motivo = !FMotivoEnvio.empty() ? FMotivoEnvio : semPrazo ? MotivoPrazo() : Trim(mensagemFalha);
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
    // Only that column is written, by the sale's key: the issuer's copy of the sale serves.
    vVenda.ven_tx_url_qrcode = FNfce.nfc_tx_url_qrcode;
    TVendaDao(*Conexao).AlterarDados(vVenda, "ven_tx_url_qrcode", *Conexao);
  }
}

// ---- Offline issue -----------------------------------------------------------------------------

bool TNFCeBusiness::CaminhoContingencia(MotivoContingencia motivo, const std::string& falha) {
  switch (motivo) {
    case MotivoContingencia::Pedida:
      GravarLog("Contigencia");
      break;
    case MotivoContingencia::ConsumoIndevido:
      GravarLog("Gerando em Contigencia por Consumo indevido. Envio bloqueado ate:" +
                FormatarDataHoraBr(FEmpresa->unn_ts_bloqueio_consumo_indevido.dias));
      break;
    case MotivoContingencia::SemResposta:
      GravarLog("Gerando em Contigencia por falta de resposta da Sefaz: " + falha);
      break;
  }
  // Only an offline document may be issued without the authority: a normal one is rebuilt as an
  // offline row is, which later rebuilds give the same key.
  const std::string anterior = FNfce.nfc_fl_status;
  if (FAcbrNFCE->Documento.ide.tpEmis != 9) {
    FNfce.nfc_fl_status = "O";
    try {
      Gerar(false);
    } catch (...) {
      FNfce.nfc_fl_status = anterior;
      throw;
    }
  }
  bool resultado = false;
  if (!GerarContigencia(false, true)) {
    // Refused by its schema (or no schema to check it against): the authority would refuse this
    // document when the row is sent, so it is not issued offline, nor sent, nor printed. The row
    // stays as it was, with the schema's reason and the alerts in the log.
    FNfce.nfc_fl_status = anterior;
    FProtocolo.reset();
    FResultadoEnvio = false;
    EtapaResultado(falha);
    return false;
  }
  const TDocumentoNfce& d = FAcbrNFCE->Documento;
  TNfce linha = FNfce;
  linha.nfc_fl_status = "O";
  linha.nfc_ds_protocolo = "CONTIGENCIA";
  linha.nfc_ds_chave = FAcbrNFCE->Chave();
  linha.nfc_tx_motivo = d.ide.xJust;
  linha.nfc_dt_recibo = TDate{static_cast<double>(static_cast<std::int64_t>(d.ide.dhEmi.dias))};
  linha.setNfc_ds_xml(FAcbrNFCE->Xml());
  linha.nfc_cd_nota = static_cast<int32_t>(d.ide.nNF);
  std::swap(FNfce, linha);
  Atualizar(false);
  try {
    resultado = TNfceDao(*Conexao).alterar(FNfce);
  } catch (const std::exception& e) {
    GravarLog(std::string("Erro Ao grava NFCE: ") + e.what());
  }
  if (!resultado) {
    GravarLog("Erro Ao grava NFCE");
    // The row holds what it held: the issuer's copy follows it.
    std::swap(FNfce, linha);
  }
  GravarLog("Contigencia 2");
  FProtocolo.reset();
  FResultadoEnvio = resultado;
  if (resultado && motivo == MotivoContingencia::SemResposta)
    FMotivoEnvio = std::string(kJustificativaOffline) + ": " + Trim(falha);
  EtapaResultado(falha);
  return resultado;
}

bool TNFCeBusiness::GerarContigencia(bool Imprimir, bool /*Sincrono*/) {
  SalvarDadosDebug(nullptr, "xml_nfce.xml", FAcbrNFCE->Xml());
  // An offline document goes to the authority only later, when nobody can mend it before the
  // receipt is out: one its schema refuses is not issued, and the reason goes to the row as a
  // refusal before sending does.
  std::string motivo;
  try {
    if (FAcbrNFCE->Xml().empty()) FAcbrNFCE->GerarXML();
    std::string erros;
    const std::vector<std::string> alertas = FAcbrNFCE->Validar();
    for (const std::string& e : alertas) erros += e + "\r\n";
    if (!alertas.empty()) {
      GravarLogErro("Erro ao Emitir, verifique os dados do cliente\r" + erros);
      motivo = "NFe fora do esquema nfe_v4.00.xsd: " + alertas.front();
    }
  } catch (const std::exception& e) {
    GravarLogErro(std::string("Erro ao Emitir, verifique os dados do cliente\r") + e.what());
    motivo = e.what();
  }
  if (!motivo.empty()) {
    FMotivoEnvio = motivo;
    return false;
  }
  // The receipt printer is not attached to the component here: printing is the sale operation's.
  return !Imprimir;
}

// ---- Consultation after a failed send ----------------------------------------------------------

TNFCeBusiness::ResultadoConsulta TNFCeBusiness::Recuperar(const std::string& /*mensagem*/) {
  TClienteWebServicesNfe ws(ConfiguracaoWebServices(FAcbrNFCE->Configuracoes));
  ws.DefinirPrazo(FLimiteEnvio);
  const TDocumentoNfce original = FAcbrNFCE->Documento;
  struct Variante {
    int tpEmis;  // 0: unchanged
    bool dataFiscal;
  };
  static constexpr Variante kVariantes[7] = {{0, false}, {0, false}, {2, false}, {9, false},
                                            {1, true},  {2, true},  {9, true}};
  // Every request counts toward the authority's excessive-use block: a key is asked once, and a
  // consumer document is never asked under the emission type its model does not allow.
  std::set<std::string> perguntadas;
  bool reconstruido = false;
  ResultadoConsulta achado = ResultadoConsulta::Nada;
  auto restaurar = [&] {
    if (!reconstruido) return;
    FAcbrNFCE->Documento = original;
    FAcbrNFCE->GerarXML();
  };
  try {
    for (const Variante& v : kVariantes) {
      if (v.tpEmis == 2 && original.ide.mod == 65) continue;
      TDocumentoNfce candidato = original;
      TIdeNfce& ide = candidato.ide;
      if (v.tpEmis != 0) {
        ide.tpEmis = v.tpEmis;
        ide.dhEmi = v.dataFiscal ? TDateTime{vVenda.ven_dt_fiscal.dias} : original.ide.dhEmi;
        if (v.tpEmis != 1) {
          ide.dhCont = ide.dhEmi;
          if (ide.xJust.empty()) ide.xJust = kJustificativaOffline;
        } else {
          ide.dhCont = {};
          ide.xJust.clear();
        }
      }
      if (!perguntadas.insert(ChaveDoDocumento(candidato)).second) continue;
      if (v.tpEmis != 0) {
        // Signed again: an authorisation found under this key is checked against its digest.
        FAcbrNFCE->Documento = std::move(candidato);
        FAcbrNFCE->GerarXML();
        reconstruido = true;
      }
      const TRetornoConsultaNfe c = ws.ConsultarProtocolo(FAcbrNFCE->Chave());
      if (c.protocolo && (c.protocolo->Autorizado() || c.protocolo->Denegado())) {
        const bool denegado = c.protocolo->Denegado();
        const bool gravado = GravarProtocoloConsultado(c.protocolo->xml, c.protocolo->nProt, c.protocolo->chNFe,
                                                       c.protocolo->xMotivo, c.protocolo->digVal, denegado ? "D" : "A");
        if (gravado && !denegado) FResultadoEnvio = true;
        achado = !gravado  ? ResultadoConsulta::OutroConteudo
                 : denegado ? ResultadoConsulta::Denegado
                            : ResultadoConsulta::Autorizado;
        break;
      }
    }
  } catch (...) {
    restaurar();
    throw;
  }
  // Nothing of ours found: the document in hand is again the one that was sent.
  if (achado == ResultadoConsulta::Nada || achado == ResultadoConsulta::OutroConteudo) restaurar();
  return achado;
}

bool TNFCeBusiness::DuplicidadeAutorizada(const std::string& xMotivo) {
  // The authority holds this number under another key: the normal document reached it after all.
  const std::string chave = ChaveNomeada(xMotivo);
  if (chave.empty() || chave == FAcbrNFCE->Chave()) return false;
  try {
    TClienteWebServicesNfe ws(ConfiguracaoWebServices(FAcbrNFCE->Configuracoes));
    ws.DefinirPrazo(FLimiteEnvio);
    const TRetornoConsultaNfe c = ws.ConsultarProtocolo(chave);
    if (!c.protocolo || !c.protocolo->Autorizado() || c.protocolo->chNFe != chave) return false;
    GravarLog("NFCE - número já autorizado sob a chave " + chave + ", protocolo " + c.protocolo->nProt);
    FNfce.nfc_fl_status = "A";
    FNfce.nfc_ds_protocolo = c.protocolo->nProt;
    FNfce.nfc_ds_chave = chave;
    // The authorised bytes are not in hand: the offline document stays stored beside the reason.
    FNfce.nfc_tx_motivo = c.protocolo->xMotivo + " (chave " + chave + "; XML guardado: a emissão offline " +
                          FAcbrNFCE->Chave() + ", recusada por duplicidade)";
    FNfce.nfc_cd_tentativas_envio += 1;
    TNfceDao(*Conexao).alterar(FNfce);
    return true;
  } catch (const std::exception& e) {
    GravarLog(std::string("NFCE - consulta da chave da duplicidade: ") + e.what());
    return false;
  }
}

bool TNFCeBusiness::atualizarDadosNfce(const std::string& protNFe, const std::string& nProt, const std::string& chNFe,
                                       const std::string& xMotivo, const std::string& digVal) {
  return GravarProtocoloConsultado(protNFe, nProt, chNFe, xMotivo, digVal, "A");
}

bool TNFCeBusiness::GravarProtocoloConsultado(const std::string& protNFe, const std::string& nProt,
                                              const std::string& chNFe, const std::string& xMotivo,
                                              const std::string& digVal, const std::string& status) {
  const TDocumentoNfce& d = FAcbrNFCE->Documento;
  const bool esteDocumento = !FAcbrNFCE->DigestValue().empty() && digVal == FAcbrNFCE->DigestValue();
  if (status == "A" && !esteDocumento) {
    // Another document holds the key at the authority (a restored backup, a series begun again):
    // booked as this sale's, its receipt and QR code would lead to another total. The row stays as
    // it was before the send, and the reason goes out with the outcome step.
    FMotivoEnvio = "Chave " + chNFe + " autorizada na Sefaz com outro conteúdo (protocolo " + nProt +
                   "): o documento desta venda não é o autorizado";
    GravarLogErro("NFCE - " + FMotivoEnvio + "; digVal da Sefaz " + digVal + ", do documento " +
                  FAcbrNFCE->DigestValue());
    return false;
  }
  FNfce.nfc_ds_protocolo = nProt;
  FNfce.nfc_ds_chave = chNFe;
  FNfce.nfc_tx_motivo = xMotivo;
  FNfce.nfc_fl_status = status;
  if (!FAcbrNFCE->DigestValue().empty() && digVal == FAcbrNFCE->DigestValue()) {
    FNfce.nfc_dt_recibo = TDate{static_cast<double>(static_cast<std::int64_t>(d.ide.dhEmi.dias))};
    FNfce.setNfc_ds_xml(MontarNfeProc(NfeDoXml(FAcbrNFCE->Xml()), protNFe));
    FNfce.nfc_cd_nota = static_cast<int32_t>(d.ide.nNF);
    Atualizar(false);
  } else {
    // The authorised bytes are not the document in hand: keep what was stored before the send.
    FNfce.setNfc_ds_xml(FXmlAntesDoEnvio);
    GravarLogErro("NFCE - denegação encontrada por consulta com digVal diferente do documento; chave " + chNFe +
                  ", protocolo " + nProt + ": conferir o XML armazenado");
  }
  TNfceDao(*Conexao).alterar(FNfce);
  return true;
}

}  // namespace vorzo::fiscal

// ---- Cancellation, voiding, service status -----------------------------------------------------

namespace vorzo::fiscal {

namespace {

struct TLinhaPorChave {
  std::string xml, protocolo, status;
};

std::optional<TLinhaPorChave> LinhaPorChave(TConexao& conexao, const std::string& chave) {
  TResultado r = conexao.ExecutarComParametros(
      "Select NFC_DS_XML, NFC_DS_PROTOCOLO,NFC_FL_STATUS from nfce where NFC_DS_CHAVE = $1", {chave});
  if (r.Linhas() == 0) return std::nullopt;
  auto texto = [&](int c) { return r.Nulo(0, c) ? std::string() : std::string(r.Texto(0, c)); };
  return TLinhaPorChave{texto(0), texto(1), texto(2)};
}

}  // namespace

int TNFCeBusiness::Cancelar(const std::string& pChave, const std::string& pMotivo) {
  std::unique_ptr<plataforma::TImpressoraPos> impressora = FConfigPistaNaoFiscal.getDevice();
  if (impressora) impressora->Desativar();
  const std::optional<TLinhaPorChave> linha = LinhaPorChave(*Conexao, pChave);
  if (!linha) return 0;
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
    if (r.cStat != 128) falha = r.xMotivo;
  } catch (const RejeicaoNfe& e) {
    r.cStat = e.CStat();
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
  if (ret.cStat != 135 && ret.cStat != 573)
    throw ErroFiscal("Ocorreu o seguinte erro ao cancelar a nota fiscal eletrônica:\r\nCódigo:" +
                     std::to_string(ret.cStat) + "\r\n" + ret.xMotivo);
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
  FNfce.nfc_ds_chave = ret.chNFe.empty() ? pChave : ret.chNFe;
  FNfce.nfc_ds_protocolo_cancelamento = ret.nProt;
  return 1;
}

bool TNFCeBusiness::Inutilizar(int piAno, int piNumero, int piSerie, const std::string& psChave,
                               const std::string& pMotivo) {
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
  if (r.cStat == 563) {
    TMensagens::MensagemAviso("Número de documento já inutilizado na SEFAZ. Motivo: " + r.xMotivo);
    if (!TMensagens::MensagemConfirmacao("Processeguir com a inutilização do documento no sistema?", false)) return false;
  }
  Conexao->ExecutarComParametros(
      "UPDATE NFCE SET NFC_DS_PROTOCOLO= $1, NFC_TX_MOTIVO= $2, NFC_FL_STATUS=$3 , NFC_FL_TOLVANI = $4 "
      "WHERE NFCE.NFC_DS_CHAVE =$5 AND NFC_CD_NOTA = " + std::to_string(piNumero),
      {r.nProt, pMotivo, "I", "N", psChave});
  TMensagens::MensagemAviso("Operação concluída.\r\rO número de documento: " + std::to_string(piNumero) +
                            " foi inutilizado.");
  return true;
}

bool TNFCeBusiness::VerificaStatusServico() {
  if (Trim(FConfigPistaNfce.NFCE_CONSULTAR_STATUS_EMISSAO) != "SIM") {
    GravarLog("NFCE_CONSULTAR_STATUS_EMISSAO = NÃO");
    return true;
  }
  GravarLog("VerificarStatus");
  TConfiguracaoNfce& c = FAcbrNFCE->Configuracoes;
  c.timeoutMs = 13000;
  c.intervaloTentativasMs = 3000;
  c.tentativas = 2;
  bool resultado = false;
  std::string motivo;
  try {
    TClienteWebServicesNfe ws(ConfiguracaoWebServices(c));
    const TRetornoStatusServico r = ws.StatusServico();
    motivo = r.xMotivo;
    resultado = r.cStat == 107;
  } catch (const std::exception& e) {
    GravarLog(std::string("Exception - Consultar Servico:") + e.what());
  }
  GravarLog("VerificarStatus-Fim");
  c.timeoutMs = 60000;
  c.intervaloTentativasMs = 3000;
  c.tentativas = 10;
  FMsgStatus = "Emissão de NFC-e\r\nStatus Serviço:" + motivo + "      Ambiente: " +
               (c.tpAmb == 1 ? "Produção" : "Homologação");
  GravarLog(FMsgStatus);
  return resultado;
}

}  // namespace vorzo::fiscal
