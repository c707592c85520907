#pragma once
// The NFC-e issuer of one sale: reads the sale, its items, fuelings and payments, the company and
// the POS's settings, configures the fiscal component and builds the document (model 65, layout
// 4.00, QR code 2.00). With a certificate loaded the document is signed and carries its QR-code
// group when Gerar returns, so the row stored before a send holds the bytes that are sent.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/Banco.hpp"
#include "records/Empresa.hpp"
#include "framework/Numeros.hpp"
#include "records/Cliente.hpp"
#include "records/ConfigPista.hpp"
#include "records/ContextoPdv.hpp"
#include "sales/Nfce.hpp"
#include "sales/Venda.hpp"
#include "sales/fiscal/ComponenteNfce.hpp"
#include "sales/fiscal/DocumentosFiscaisBusiness.hpp"

namespace vorzo::fiscal {

// The deadline of a whole send on the request thread: key PRAZO_ENVIO_SEGUNDOS of section NFCE of
// the server's settings file, 60 when absent or not a positive number.
int PrazoEnvioNfceSegundos();
// The part of that deadline the authorisation request leaves for consultation 1 and the offline
// issue: key RESERVA_CONSULTA_SEGUNDOS of section NFCE, 15 when absent or not a number from 0 to
// 3600; at most half the deadline.
int ReservaConsultaNfceSegundos();
// Whether a send the authority never answered (and consultation did not resolve) issues the
// document offline: key CONTINGENCIA_OFFLINE of section NFCE, on unless "NAO" (for a state that
// does not accept offline NFC-e).
bool ContingenciaOfflineNfce();

class TNFCeBusiness {
 public:
  // Reads the POS's settings, the company, the sale's nfce row, the sale and its customer, and
  // configures the component (certificate loaded when `pbValidacaoCertificado`). The connection is
  // not owned.
  TNFCeBusiness(TConexao& pConexao, int pcodPdv, std::string_view pnfc_cd_pedido, bool pbValidacaoCertificado);
  static std::unique_ptr<TNFCeBusiness> Create(TConexao& pConexao, int pcodPdv, std::string_view pnfc_cd_pedido,
                                               bool pbValidacaoCertificado);
  // The issuer of the sale the call has just generated (`pVenda`, as the generator answered it), with
  // the certificate validated: the POS's settings and the company come from what the call has
  // already read (TContextoPdv, which must outlive the issuer), and only the sale's nfce row and
  // its customer are read. The company as this issuer leaves it (certificate installed, send
  // blocked) is handed back to the context.
  TNFCeBusiness(TContextoPdv& pContexto, const TVenda& pVenda);
  static std::unique_ptr<TNFCeBusiness> Create(TContextoPdv& pContexto, const TVenda& pVenda);
  TNFCeBusiness(const TNFCeBusiness&) = delete;
  TNFCeBusiness& operator=(const TNFCeBusiness&) = delete;

  // Builds the document (offline when `pCorrigindo` or the row is "O"). Always true; a sale that
  // cannot be built raises the step's failure and nothing is signed.
  bool Gerar(bool pCorrigindo);
  // Sends the document built by Gerar (with `pbReenviar`, the row's stored document, its bytes as
  // stored) and stores the outcome in the row and the QR-code text in the sale. True when the row
  // was not sendable ("N" or "O"), when the document was authorised, or when it was issued offline
  // and stored: while the company is blocked, or when the send got no answer at all and the
  // consultations found nothing (unless ContingenciaOfflineNfce is off). A document its schema
  // refuses is neither sent nor issued offline: false, the row keeps its state and the reason. A denial, answered or
  // found by consultation, is stored "D" and raised with the authority's reason. The whole call
  // ends within the send deadline (PrazoEnvioNfceSegundos).
  bool Enviar(bool pbReenviar);
  // Stores an authorisation found by consultation, "A" with the document in hand, only when the
  // protocol's digest is that document's; true when it did. Otherwise another document holds the
  // key at the authority: the row keeps its state before the send, its reason names the key and the
  // protocol, and an error line asks for review.
  bool atualizarDadosNfce(const std::string& protNFe, const std::string& nProt, const std::string& chNFe,
                          const std::string& xMotivo, const std::string& digVal);
  // Signs and validates the document for offline issue; without printing, true. False when its
  // schema refuses it, or the schema cannot be read: the alerts are logged and the reason kept for
  // the row, and the document is not to be issued.
  bool GerarContigencia(bool Imprimir, bool Sincrono);
  // Cancels the authorised NFC-e of that key with the justification: 1 on success, 0 when no row
  // has the key; the authority's refusal raises with its data. Prints the event's receipt on the
  // POS's receipt printer (a printing failure is only logged).
  int Cancelar(const std::string& pChave, const std::string& pMotivo);
  // Voids number `piNumero` of series `piSerie` of year `piAno` for the row of key `psChave`.
  // The messages and the question go through TMensagens (a service answers no).
  bool Inutilizar(int piAno, int piNumero, int piSerie, const std::string& psChave, const std::string& pMotivo);
  // With NFCE_CONSULTAR_STATUS_EMISSAO "SIM", asks the authority for its service status (short
  // time-outs, restored after) and keeps the text for GetMsgRetorno; true otherwise.
  bool VerificaStatusServico();
  // Prints the sale's receipt through `pAcbrNFCE`: with `pbNfe` the document it last built,
  // otherwise the one stored in the sale's row; ESC/POS on the POS's printer after its status
  // readings, or the graphic receipt when the POS asks for it. The message says what the
  // printer did; false when the printing itself failed.
  bool GerarImprimessao(TComponenteNfce& pAcbrNFCE, std::string& pMenssagemRetorno, bool pbNfe,
                        std::string_view psProtocolo);
  // Creates an issuer for the sale without certificate validation, prints its stored receipt and
  // frees it. True once that ran; any failure is logged with its class name and gives false. A
  // printing failure is only in the log, so a sale is never failed by its printer.
  static bool Imprimir(TConexao& pConexao, int pcodPdv, std::string_view pnfc_cd_pedido);
  // The issuer itself has nothing more to print.
  bool Imprimir() { return true; }
  // Sets the row's consultation and QR-code addresses; with `pbUpdate` also stores the row.
  void Atualizar(bool pbUpdate);
  // The consultation address of the document's state and environment.
  std::string getUrlConsulta() const;
  const std::string& GetMsgRetorno() const { return FMsgStatus; }
  const std::string& getNfcDsChave() const { return FNfce.nfc_ds_chave; }
  const std::string& getNfcTxXml() const { return FNfce.nfc_ds_xml(); }

  // Relieved ICMS of an item of value `ValorItem` at rate `Aliquota` (percent): q / (1 - q) of
  // the value, q the rate over 100 to 4 decimals, rounded to cents.
  static Currency CalcularICMSDesonerado(Currency ValorItem, Currency Aliquota);

  // Published properties.
  TNfce& Nfce() { return FNfce; }
  bool Corrigindo = false;
  bool EmiteEmContigencia = false;
  double vIRRF = 0;
  double vRetCSLL = 0;
  bool cli_bl_descontar_irrf_nfe_saida = false;
  double valorTotalVenda = 0;
  std::string ReferenciaPDV;

  // What the issuer holds.
  TComponenteNfce& AcbrNFCE() { return *FAcbrNFCE; }
  const TConfigPistaNfce& ConfigPistaNfce() const { return FConfigPistaNfce; }
  const TConfigPistaNaoFiscal& ConfigPistaNaoFiscal() const { return FConfigPistaNaoFiscal; }
  const TEmpresa& Empresa() const { return *FEmpresa; }
  const TVenda& Venda() const { return vVenda; }
  const TClienteBean& Cliente() const { return vCliente; }

 private:
  void DadosDoNFCe(bool offline);
  void ProdutosDoNFCe();
  void ServicosDoNFCe() {}
  void TotalizadoresDoNFCe();
  void ObservacoesDoNFCe();
  void PagamentosDoNFCe();
  void GravarCopiaDebug() const;
  enum class MotivoContingencia { Pedida, ConsumoIndevido, SemResposta };
  // OutroConteudo: the key is authorised at the authority for a document that is not this one.
  enum class ResultadoConsulta { Nada, Autorizado, Denegado, OutroConteudo };
  // Issues the document offline and stores it "O", then runs the outcome step; false (and no
  // send) when the row could not be stored, or when the schema refuses the offline document: the
  // row then keeps its state and takes the schema's reason.
  bool CaminhoContingencia(MotivoContingencia motivo, const std::string& falha);
  bool EtapaResultado(const std::string& mensagemFalha);
  ResultadoConsulta Recuperar(const std::string& mensagem);
  bool DuplicidadeAutorizada(const std::string& xMotivo);
  bool GravarProtocoloConsultado(const std::string& protNFe, const std::string& nProt, const std::string& chNFe,
                                 const std::string& xMotivo, const std::string& digVal, const std::string& status);
  void GravarAntesDoEnvio();
  void NotarPrazo(const std::exception& e);
  void CopiarQrParaVenda();

  // `pVenda`, when given, is the sale of `pnfc_cd_pedido` as it stands, so it is not read again.
  TNFCeBusiness(TConexao& pConexao, int pcodPdv, std::string_view pnfc_cd_pedido, bool pbValidacaoCertificado,
                TContextoPdv* pContexto, const TVenda* pVenda);

  TConexao* Conexao;
  int vCodPdv;
  TContextoPdv* FContexto = nullptr;
  bool bValidacaoCertificado;
  std::unique_ptr<TComponenteNfce> FAcbrNFCE;
  TConfigPistaNfce FConfigPistaNfce;
  TConfigPistaNaoFiscal FConfigPistaNaoFiscal;
  TResponsavelTecnico FResponsavelTecnico;
  std::unique_ptr<TEmpresa> FEmpresa;
  TNfce FNfce;
  TVenda vVenda;
  TClienteBean vCliente;
  std::string FMsgStatus;
  // The outcome of the send in progress.
  struct TResultadoEnvio {
    std::string protNFe, nProt, chNFe, xMotivo, nfeProc;
    int cStat = 0;
    bool denegado = false;
  };
  std::optional<TResultadoEnvio> FProtocolo;
  std::string FMotivoEnvio;  // the send service's last reason
  std::string FXmlAntesDoEnvio;
  std::chrono::steady_clock::time_point FLimiteEnvio{};
  bool FResultadoEnvio = false;
  bool FPrazoEsgotado = false;
};

}  // namespace vorzo::fiscal
