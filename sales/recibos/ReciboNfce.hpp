#pragma once
// The consumer receipt (DANFE NFC-e) of a stored document: one model of every field and rule of
// the receipt, filled from the document read back, and its ESC/POS rendering on the POS's
// receipt printer.
#include <string>
#include <vector>

#include "sales/fiscal/LeituraNfce.hpp"

namespace vorzo {
struct TDanfeEscPos;
namespace plataforma {
class TImpressoraPos;
}
}  // namespace vorzo

namespace vorzo::fiscal {

// The logo of the graphic receipt, under the station root through the path mapping.
inline constexpr const char* kArquivoLogoNfce = "C:\\MIRTELO\\NFCE\\LOGO_UNIDADE_NEGOCIO.PNG";

// One row of the items table.
struct TItemRecibo {
  int Item = 0;
  std::string Linha, codigo, descricao, unidade, linha_direita;
  double quantidade = 0, valorunitario = 0, valortotal = 0;
};

// One row of the payments table.
struct TPagamentoRecibo {
  std::string Pagamento;
  double Valor = 0;
};

struct TOpcoesRecibo {
  std::string protocolo;         // given by the caller; empty: the document's own
  bool detalharCartao = true;    // card brand and authorisation after the payment's name
  bool logoExiste = false;       // whether the logo file is there
  std::string urlConsulta;       // empty: the document's urlChave
  std::string qrCode;            // empty: the document's qrCode
  std::string portalNacional = "www.nfe.fazenda.gov.br/portal";  // printed by the NF-e variant
};

struct TReciboNfce {
  bool nfe = false;  // model 55
  std::string protocolo;
  std::vector<TItemRecibo> itens;
  std::vector<TPagamentoRecibo> pagamentos;

  // Totals, "###,###,#0.00" (change "#0.00"); the hidden ones keep their text.
  int quantidadeItens = 0;
  std::string valorTotal, desconto, acrescimos, valorPagar, troco;
  bool mostraDesconto = false, mostraAcrescimos = false, mostraTroco = false;

  // Header: with the logo the issuer labels start at 16 and are 56 wide (millimetres), else 0/72.
  bool mostraLogo = false;
  int esquerdaCabecalho = 0, larguraCabecalho = 72;
  std::string nomeFantasia, razaoSocial;
  int fonteNomeFantasia = 7, fonteRazaoSocial = 7;
  std::string cnpjIe, endereco1, endereco2, endereco3;

  std::string titulo;
  std::string danfeSimplificado;
  bool mostraContingencia = false;  // "EMITIDA EM CONTINGÊNCIA" and "Pendente de autorização"

  std::string textoConsulta = "Consulte pela Chave de Acesso em";
  std::string urlConsulta;
  std::string chave;  // in groups of four
  std::string qrCode;
  bool mostraQrCode = true, mostraCodigoBarras = false;
  std::string codigoBarras;  // the access key, model 55

  std::string consumidor, consumidor1, consumidor2, consumidor3;
  std::string numeroSerie;  // "NFC-e nº 000001234 Série 001"
  std::string dataEmissao;
  std::string tipoOperacao;
  bool mostraProtocolo = false, mostraDataAutorizacao = false;
  std::string textoProtocolo, dataAutorizacao;

  std::string tributos;       // starts with a line break; ";" already turned into line breaks
  std::string nomeDocumento;  // "NFC-e 000001234 série 001"
};

// The layout's description of a payment means ("01" "Dinheiro", "03" "Cartão de Crédito", ...);
// for "99" the payment's own xPag when given.
std::string DescricaoFormaPagamento(const std::string& tPag, const std::string& xPag = {});
// The card brand of the layout's table ("01" "Visa", "02" "Mastercard", ...; "99" "Outros").
std::string DescricaoBandeira(const std::string& tBand);
// The digits in groups of four, separated by a blank.
std::string ChaveEmGrupos(const std::string& chave);

TReciboNfce MontarReciboNfce(const TNfceLida& lida, const TOpcoesRecibo& opcoes);

// The receipt as printer text with the receipt markup tags, for `colunas` columns of the normal
// font: the divisions of the graphic receipt, one line per item, payment lines by type, brand and
// authorisation as the settings describe them, the QR code by the printer's QR command and the
// system's name at the foot.
std::string TextoReciboEscPos(const TReciboNfce& recibo, const TDanfeEscPos& danfe, int colunas);

// Prints the receipt on the settings' printer (which must be active) and cuts the paper when
// the printer's settings say so. Throws vorzo::Erro when the printer fails.
void ImprimirReciboEscPos(const TReciboNfce& recibo, const TDanfeEscPos& danfe);

// The cancellation event of an NFC-e as its receipt shows it.
struct TEventoCancelamento {
  std::string chave;   // 44 digits
  std::string nProt;   // the event's protocol
  TDateTime dhRegEvento;
  std::string xJust;
};

// The cancellation receipt: title, the key in groups of four, the event's protocol and
// registration date and the justification.
std::string TextoReciboCancelamento(const TEventoCancelamento& evento, int colunas);
// Prints it on the (active) printer and cuts the paper when the printer's settings say so.
void ImprimirReciboCancelamento(const TEventoCancelamento& evento, plataforma::TImpressoraPos& impressora);

}  // namespace vorzo::fiscal
