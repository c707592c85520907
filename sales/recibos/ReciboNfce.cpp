/*
 * Turns a read NFC-e or NF-e document into the receipt model and the model into ESC/POS text for
 * the POS printer, and prints the cancellation voucher. MontarReciboNfce fills TReciboNfce with
 * formatted values, show flags and ready-made lines, taking protocol, query URL and QR text from
 * the options before the document. TextoReciboEscPos and the graphic painter both read that model.
 * The text builders collect lines wrapped in centre and bold tags from user texts stripped of
 * markup, and join them with newlines. The Imprimir functions send the text to the printer and
 * then cut the paper.
 */
#include "sales/recibos/ReciboNfce.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "framework/DanfeEscPos.hpp"
#include "framework/DataHora.hpp"
#include "records/Documentos.hpp"
#include "framework/Texto.hpp"
#include "forecourt/NaoFiscal.hpp"
#include "platform/Erro.hpp"
#include "platform/ImpressoraPos.hpp"

namespace vorzo::fiscal {

namespace {

std::string Zeros(std::int64_t numero, int digitos) {
  // Pads the number's digits with zeros on the left to `digitos`, through ZerosEsquerda.
  return ZerosEsquerda(std::to_string(numero), digitos);
}

// "###,###,#0.00": thousands separated by a point, decimal comma.
std::string Valor(Currency v) { return FormatarMilhares(v.ParaDouble(), 2); }

// "#0.00": no thousands separator.
std::string ValorSimples(Currency v) {
  // Used for the change, which is shown without thousands separators unlike the other totals.
  std::string t = FormatarMilhares(v.ParaDouble(), 2);
  std::string r;
  for (char c : t)
    if (c != '.') r += c;
  return r;
}

std::string Substituir(std::string texto, const std::string& de, const std::string& para) {
  // Each search resumes after the inserted text, so a replacement is never scanned again.
  for (std::size_t p = texto.find(de); p != std::string::npos; p = texto.find(de, p + para.size()))
    texto.replace(p, de.size(), para);
  return texto;
}

}  // namespace

std::string DescricaoFormaPagamento(const std::string& tPag, const std::string& xPag) {
  static const std::map<std::string, std::string> nomes = {
      {"01", "Dinheiro"},
      {"02", "Cheque"},
      {"03", "Cartão de Crédito"},
      {"04", "Cartão de Débito"},
      {"05", "Crédito Loja"},
      {"10", "Vale Alimentação"},
      {"11", "Vale Refeição"},
      {"12", "Vale Presente"},
      {"13", "Vale Combustível"},
      {"14", "Duplicata Mercantil"},
      {"15", "Boleto Bancário"},
      {"16", "Depósito Bancário"},
      {"17", "Pagamento Instantâneo (PIX)"},
      {"18", "Transferência bancária, Carteira Digital"},
      {"19", "Programa de fidelidade, Cashback, Crédito Virtual"},
      {"20", "Pagamento Instantâneo (PIX) - Estático"},
      {"21", "Crédito em Loja"},
      {"22", "Pagamento Eletrônico não Informado - falha de hardware do sistema emissor"},
      {"90", "Sem pagamento"},
      {"99", "Outros"},
  };
  // Code "99" with a non-blank description uses that description, trimmed; an unknown code is
  // returned as it is.
  if (tPag == "99" && !Trim(xPag).empty()) return Trim(xPag);
  const auto it = nomes.find(tPag);
  return it == nomes.end() ? tPag : it->second;
}

std::string DescricaoBandeira(const std::string& tBand) {
  static const std::map<std::string, std::string> nomes = {
      {"01", "Visa"},        {"02", "Mastercard"}, {"03", "American Express"}, {"04", "Sorocred"},
      {"05", "Diners Club"}, {"06", "Elo"},        {"07", "Hipercard"},        {"08", "Aura"},
      {"09", "Cabal"},       {"10", "Alelo"},      {"11", "Banes Card"},       {"12", "CalCard"},
      {"13", "Credz"},       {"14", "Discover"},   {"15", "GoodCard"},         {"16", "GreenCard"},
      {"17", "Hiper"},       {"18", "JcB"},        {"19", "Mais"},             {"20", "MaxVan"},
      {"21", "Policard"},    {"22", "RedeCompras"}, {"23", "Sodexo"},          {"24", "ValeCard"},
      {"25", "Verocheque"},  {"26", "VR"},         {"27", "Ticket"},           {"99", "Outros"},
  };
  const auto it = nomes.find(tBand);
  // An unknown flag code is returned as it is.
  return it == nomes.end() ? tBand : it->second;
}

std::string ChaveEmGrupos(const std::string& chave) {
  std::string r;
  // Blocks of 4 separated by single spaces; a 44-digit key gives 11 groups, 54 characters, and a
  // last short group stays short.
  for (std::size_t i = 0; i < chave.size(); i += 4) {
    if (!r.empty()) r += ' ';
    r += chave.substr(i, 4);
  }
  return r;
}

TReciboNfce MontarReciboNfce(const TNfceLida& lida, const TOpcoesRecibo& opcoes) {
  const TDocumentoNfce& d = lida.documento;
  TReciboNfce r;
  // Model 55 is the NF-e layout; any other model takes the NFC-e layout.
  r.nfe = d.ide.mod == 55;

  // A protocol from the options overrides the document's own; with neither, the receipt is marked
  // as contingency below.
  r.protocolo = Trim(opcoes.protocolo);
  if (r.protocolo.empty() && lida.protocolo) r.protocolo = Trim(lida.protocolo->nProt);
  const bool temProtocolo = !r.protocolo.empty();

  Currency somaItens;
  int posicao = 0;
  for (const TDetNfce& det : d.det) {
    TItemRecibo item;
    // Item positions count from 1.
    item.Item = ++posicao;
    item.codigo = det.prod.cProd;
    item.descricao = det.prod.xProd;
    item.quantidade = det.prod.qCom.ParaDouble();
    item.unidade = det.prod.uCom;
    item.valorunitario = det.prod.vUnCom.ParaDouble();
    item.valortotal = det.prod.vProd.ParaDouble();
    // The printed total is this sum of the items' vProd, while the amount to pay is the document's
    // vNF.
    somaItens += det.prod.vProd;
    r.itens.push_back(item);
  }

  const TIcmsTot& t = d.total.ICMSTot;
  r.quantidadeItens = static_cast<int>(d.det.size());
  r.valorTotal = Valor(somaItens);
  r.desconto = Valor(t.vDesc);
  // Discount and surcharge lines are shown only for amounts above zero.
  r.mostraDesconto = t.vDesc > Currency();
  r.acrescimos = Valor(t.vOutro);
  r.mostraAcrescimos = t.vOutro > Currency();
  r.valorPagar = Valor(t.vNF);

  for (const TDetPag& p : d.pag.detPag) {
    TPagamentoRecibo pg;
    pg.Pagamento = DescricaoFormaPagamento(p.tPag, p.xPag);
    // Card flag and authorisation are added only for credit or debit, with the option on and a
    // card group present, e.g. "Cartão de Crédito Visa Aut:123456".
    if ((p.tPag == "03" || p.tPag == "04") && opcoes.detalharCartao && p.card)
      pg.Pagamento += " " + DescricaoBandeira(p.card->tBand) + " Aut:" + p.card->cAut;
    pg.Valor = p.vPag.ParaDouble();
    r.pagamentos.push_back(pg);
  }
  r.troco = ValorSimples(d.pag.vTroco);
  r.mostraTroco = d.pag.vTroco > Currency();

  r.mostraLogo = opcoes.logoExiste;
  // With a logo the header column starts at 16 mm and is 56 wide, so it still ends at 72.
  r.esquerdaCabecalho = r.mostraLogo ? 16 : 0;
  r.larguraCabecalho = r.mostraLogo ? 56 : 72;

  const TEmitNfce& e = d.emit;
  r.nomeFantasia = e.xFant;
  // Names longer than 35 characters drop to the small 5-point font.
  r.fonteNomeFantasia = ContarCaracteres(e.xFant) > 35 ? 5 : 7;
  r.razaoSocial = e.xNome;
  r.fonteRazaoSocial = ContarCaracteres(e.xNome) > 35 ? 5 : 7;
  r.cnpjIe = "CNPJ: " + FormatarDocumento(e.CNPJ) + " IE: " + e.IE;
  const TEndereco& a = e.enderEmit;
  // A street longer than 39 characters keeps its first 39 on the first line; the rest (Copiar from
  // position 40) goes before number and district on the second.
  if (ContarCaracteres(a.xLgr) > 39) {
    r.endereco1 = PrimeirosCaracteres(a.xLgr, 39);
    r.endereco2 = Copiar(a.xLgr, 40, static_cast<int>(a.xLgr.size())) + " " + a.nro + ", " + a.xBairro;
  } else {
    r.endereco1 = a.xLgr;
    r.endereco2 = a.nro + ", " + a.xBairro;
  }
  r.endereco3 = a.xMun + ", " + a.UF + " - " + a.fone;

  r.mostraContingencia = !temProtocolo;

  r.urlConsulta = opcoes.urlConsulta;
  // The options' URL and QR text come first; the document's supplementary group fills them only
  // when empty.
  if (r.urlConsulta.empty() && d.infNFeSupl) r.urlConsulta = d.infNFeSupl->urlChave;
  r.chave = ChaveEmGrupos(lida.chave);
  r.qrCode = opcoes.qrCode;
  if (r.qrCode.empty() && d.infNFeSupl) r.qrCode = d.infNFeSupl->qrCode;

  // The consumer counts as identified only with a CPF, CNPJ or foreign id; a name alone still
  // prints "NÃO IDENTIFICADO" and no name lines.
  const bool comDocumento = d.dest && (!d.dest->CPF.empty() || !d.dest->CNPJ.empty() || !d.dest->idEstrangeiro.empty());
  if (!comDocumento) {
    r.consumidor = "CONSUMIDOR NÃO IDENTIFICADO";
  } else {
    const TDestNfce& c = *d.dest;
    // A foreign id wins over a CNPJ, and a CNPJ over a CPF.
    if (!c.idEstrangeiro.empty()) r.consumidor = "CONSUMIDOR Id. Estrangeiro: " + c.idEstrangeiro;
    else if (!c.CNPJ.empty()) r.consumidor = "CONSUMIDOR CNPJ: " + FormatarDocumento(c.CNPJ);
    else r.consumidor = "CONSUMIDOR CPF: " + FormatarDocumento(c.CPF);
    r.consumidor1 = c.xNome;
    if (!c.xNome.empty() && c.enderDest) {
      r.consumidor2 = c.enderDest->xLgr + ", " + c.enderDest->nro;
      r.consumidor3 = c.enderDest->xBairro + ", " + c.enderDest->xMun + ", " + c.enderDest->UF;
    } else if (!c.xNome.empty()) {
      // A named consumer without an address still gets the bare separators ", " and ", , ".
      r.consumidor2 = ", ";
      r.consumidor3 = ", , ";
    }
  }

  // The authorisation date needs a protocol, the document's protocol group and a non-zero receipt
  // day; a protocol given only in the options shows no date.
  const bool temDataAutorizacao = temProtocolo && lida.protocolo && lida.protocolo->dhRecbto.dias != 0;
  r.mostraProtocolo = temProtocolo;
  r.mostraDataAutorizacao = temDataAutorizacao;
  r.textoProtocolo = "Protocolo de Autorização: " + r.protocolo;
  const std::string recebimento = temDataAutorizacao ? FormatarDataHoraBr(lida.protocolo->dhRecbto.dias) : "";
  r.dataEmissao = FormatarDataHoraBr(d.ide.dhEmi.dias);
  // NFC-e shows the QR and a separate emission date; NF-e shows the key as a barcode, the
  // simplified label, the operation type, and the date inside the number line.
  if (!r.nfe) {
    r.mostraCodigoBarras = false;
    r.mostraQrCode = true;
    r.numeroSerie = "NFC-e nº " + Zeros(d.ide.nNF, 9) + " Série " + Zeros(d.ide.serie, 3);
    r.dataAutorizacao = "Data de Autorização " + recebimento;
    r.titulo = "DOCUMENTO AUXILIAR DA NOTA FISCAL DE CONSUMIDOR ELETRÔNICA";
  } else {
    r.mostraCodigoBarras = true;
    r.codigoBarras = lida.chave;
    r.mostraQrCode = false;
    r.danfeSimplificado = "DANFE SIMPLIFICADO";
    r.numeroSerie = "NF-e nº " + Zeros(d.ide.nNF, 9) + " Série " + Zeros(d.ide.serie, 3) + " " + r.dataEmissao;
    r.dataAutorizacao = "Data de Autorização: " + recebimento;
    r.tipoOperacao = "Tipo de Operação: 1 Saída";
    r.titulo = "DOCUMENTO AUXILIAR DA NOTA FISCAL ELETRÔNICA";
    // For NF-e the query line is always replaced by the national portal text, whatever URL was
    // chosen above.
    r.urlConsulta = opcoes.portalNacional + " ou no site da Sefaz Autorizadora.";
  }

  // Semicolons in infCpl become line breaks and the <n> tags are dropped; the leading newline sets
  // the block apart.
  std::string tributos = Substituir(d.infCpl, ";", "\n");
  tributos = Substituir(Substituir(tributos, "<n>", ""), "</n>", "");
  r.tributos = "\n" + tributos;
  // Names the print job on the graphic path.
  r.nomeDocumento = "NFC-e " + Zeros(d.ide.nNF, 9) + " série " + Zeros(d.ide.serie, 3);
  return r;
}

namespace {

// `esquerda` and `direita` on one line of `colunas`, the left side cut when both do not fit.
std::string Linha(const std::string& esquerda, const std::string& direita, int colunas) {
  // With 48 columns and a right text of 5 characters, the left is cut to 42 and padded, so "Troco
  // R$" gets 35 spaces. A right text that leaves no room still keeps one space, and the line then
  // exceeds the width.
  const int livre = colunas - static_cast<int>(ContarCaracteres(direita)) - 1;
  std::string e = PrimeirosCaracteres(esquerda, livre > 0 ? livre : 0);
  const int brancos = colunas - static_cast<int>(ContarCaracteres(e)) - static_cast<int>(ContarCaracteres(direita));
  return e + std::string(brancos > 0 ? brancos : 1, ' ') + direita;
}

// Markup is stripped before tagging, so data text cannot add printer tags of its own.
std::string Centro(const std::string& texto) { return TagCentralizado(SemMarcas(texto)); }
// The key's groups stay whole, spread evenly over as few lines as hold them.
std::vector<std::string> LinhasChave(const std::string& chaveEmGrupos, int colunas) {
  std::vector<std::string> grupos;
  // Splits at every 5 characters, taking each 4-character group of ChaveEmGrupos' output without
  // its space.
  for (std::size_t i = 0; i < chaveEmGrupos.size(); i += 5) grupos.push_back(chaveEmGrupos.substr(i, 4));
  const std::size_t largura = static_cast<std::size_t>(colunas > 6 ? colunas - 2 : 4);
  const std::size_t porLinhaMax = std::max<std::size_t>(1, (largura + 1) / 5);
  // With 48 columns, 46 usable allow 9 groups per line, so 11 groups need 2 lines and are spread 6
  // and 5; up to 6 columns allow one group per line.
  const std::size_t linhas = grupos.empty() ? 0 : (grupos.size() + porLinhaMax - 1) / porLinhaMax;
  const std::size_t porLinha = linhas == 0 ? 1 : (grupos.size() + linhas - 1) / linhas;
  std::vector<std::string> r;
  for (std::size_t i = 0; i < grupos.size(); i += porLinha) {
    std::string linha;
    for (std::size_t j = i; j < std::min(grupos.size(), i + porLinha); ++j) linha += (j == i ? "" : " ") + grupos[j];
    r.push_back(linha);
  }
  return r;
}

std::string CentroNegrito(const std::string& texto) { return TagCentralizado(TagNegrito(SemMarcas(texto))); }

}  // namespace

std::string TextoReciboEscPos(const TReciboNfce& r, const TDanfeEscPos& danfe, int colunas) {
  const std::string traco(static_cast<std::size_t>(colunas), '-');
  std::vector<std::string> l;
  // The trade name is printed only when the settings ask for it and it is not empty.
  if (danfe.ImprimeNomeFantasia && !r.nomeFantasia.empty()) l.push_back(CentroNegrito(r.nomeFantasia));
  l.push_back(Centro(r.razaoSocial));
  l.push_back(Centro(r.cnpjIe));
  l.push_back(Centro(r.endereco1));
  l.push_back(Centro(r.endereco2));
  l.push_back(Centro(r.endereco3));
  l.push_back(traco);
  l.push_back(CentroNegrito(r.titulo));
  if (!r.danfeSimplificado.empty()) l.push_back(Centro(r.danfeSimplificado));
  if (r.mostraContingencia) {
    l.push_back(CentroNegrito("EMITIDA EM CONTINGÊNCIA"));
    l.push_back(Centro("Pendente de autorização"));
  }
  l.push_back(traco);

  // The quantity's decimal places come from the settings, while unit value and total keep 3 and 2,
  // here with thousands separators.
  const int casas = danfe.CasasDecimaisQuantidade;
  l.push_back(Linha("Cód Descrição", "Qtd UN x V Unit = V Total", colunas));
  for (const TItemRecibo& i : r.itens) {
    const std::string direita = FormatarMilhares(i.quantidade, casas) + " " + SemMarcas(i.unidade) + " x " +
                                FormatarMilhares(i.valorunitario, 3) + " = " + FormatarMilhares(i.valortotal, 2);
    const std::string esquerda = SemMarcas(i.codigo) + " " + SemMarcas(i.descricao);
    // In one-line mode the description is cut to fit beside the values; otherwise it takes its own
    // line, cut to the width, with the values right-aligned below.
    if (danfe.ImprimeEmUmaLinha) {
      l.push_back(Linha(esquerda, direita, colunas));
    } else {
      l.push_back(PrimeirosCaracteres(esquerda, colunas));
      l.push_back(Linha("", direita, colunas));
    }
  }
  l.push_back(traco);

  l.push_back(Linha("Qtde. total de itens", std::to_string(r.quantidadeItens), colunas));
  l.push_back(Linha("Valor total R$", r.valorTotal, colunas));
  if (r.mostraDesconto) l.push_back(Linha("Desconto R$", r.desconto, colunas));
  if (r.mostraAcrescimos) l.push_back(Linha("Acréscimos R$", r.acrescimos, colunas));
  // The whole amount-to-pay line is bold.
  l.push_back(TagNegrito(Linha("Valor a Pagar R$", r.valorPagar, colunas)));
  l.push_back(Linha("FORMA PAGAMENTO", "VALOR PAGO R$", colunas));
  for (const TPagamentoRecibo& p : r.pagamentos)
    l.push_back(Linha(SemMarcas(p.Pagamento), FormatarMilhares(p.Valor, 2), colunas));
  if (r.mostraTroco) l.push_back(Linha("Troco R$", r.troco, colunas));
  l.push_back(traco);

  l.push_back(CentroNegrito(r.textoConsulta));
  l.push_back(Centro(r.urlConsulta));
  for (const std::string& linha : LinhasChave(r.chave, colunas)) l.push_back(Centro(linha));
  l.push_back(traco);

  l.push_back(CentroNegrito(r.consumidor));
  // Consumer lines left empty by the model are skipped.
  for (const std::string* c : {&r.consumidor1, &r.consumidor2, &r.consumidor3})
    if (!c->empty()) l.push_back(Centro(*c));
  l.push_back(CentroNegrito(r.numeroSerie));
  if (!r.nfe) l.push_back(Centro(r.dataEmissao));
  if (!r.tipoOperacao.empty()) l.push_back(Centro(r.tipoOperacao));
  if (r.mostraProtocolo) l.push_back(Centro(r.textoProtocolo));
  if (r.mostraDataAutorizacao) l.push_back(Centro(r.dataAutorizacao));
  if (r.mostraContingencia) {
    l.push_back(CentroNegrito("EMITIDA EM CONTINGÊNCIA"));
    l.push_back(Centro("Pendente de autorização"));
  }
  // The QR and barcode are sent as tags for the printer to draw, each only when shown and not
  // empty.
  if (r.mostraQrCode && !r.qrCode.empty()) l.push_back("<qrcode>" + SemMarcas(r.qrCode) + "</qrcode>");
  if (r.mostraCodigoBarras && !r.codigoBarras.empty()) l.push_back(TagCode128(r.codigoBarras));

  std::size_t inicio = 0;
  const std::string& trib = r.tributos;
  // Splits the tributos text at newlines; `inicio <= size` lets the last piece without a newline
  // be taken, and the empty first piece from the leading newline is skipped.
  for (std::size_t fim; inicio <= trib.size(); inicio = fim + 1) {
    fim = trib.find('\n', inicio);
    if (fim == std::string::npos) fim = trib.size();
    const std::string linha = trib.substr(inicio, fim - inicio);
    if (!linha.empty()) l.push_back(SemMarcas(linha));
  }
  l.push_back(traco);
  // Site and system lines from the settings close the receipt when set.
  if (!danfe.Site.empty()) l.push_back(Centro(danfe.Site));
  if (!danfe.Sistema.empty()) l.push_back(Centro(danfe.Sistema));

  std::string texto;
  for (const std::string& linha : l) texto += linha + "\n";
  return texto;
}

void ImprimirReciboEscPos(const TReciboNfce& recibo, const TDanfeEscPos& danfe) {
  // A missing printer throws before any text is built.
  if (!danfe.PosPrinter) throw Erro("Recibo da NFC-e sem impressora");
  plataforma::TImpressoraPos& impressora = *danfe.PosPrinter;
  // The line width follows the printer's column count.
  impressora.Imprimir(TextoReciboEscPos(recibo, danfe, impressora.Colunas()));
  impressora.CortarPapel();
}

std::string TextoReciboCancelamento(const TEventoCancelamento& evento, int colunas) {
  const std::string traco(static_cast<std::size_t>(colunas), '-');
  std::vector<std::string> l;
  l.push_back(CentroNegrito("COMPROVANTE DE CANCELAMENTO"));
  l.push_back(CentroNegrito("NFC-e"));
  l.push_back(traco);
  l.push_back(CentroNegrito("Chave de Acesso"));
  for (const std::string& linha : LinhasChave(ChaveEmGrupos(evento.chave), colunas)) l.push_back(Centro(linha));
  l.push_back(traco);
  l.push_back("Protocolo do Evento: " + SemMarcas(evento.nProt));
  // A zero registration day leaves the date empty.
  l.push_back("Data do Registro: " + (evento.dhRegEvento.dias != 0 ? FormatarDataHoraBr(evento.dhRegEvento.dias) : ""));
  l.push_back("Justificativa:");
  l.push_back(SemMarcas(evento.xJust));
  l.push_back(traco);
  std::string texto;
  for (const std::string& linha : l) texto += linha + "\n";
  return texto;
}

void ImprimirReciboCancelamento(const TEventoCancelamento& evento, plataforma::TImpressoraPos& impressora) {
  // Printed at the printer's own width, then the paper is cut.
  impressora.Imprimir(TextoReciboCancelamento(evento, impressora.Colunas()));
  impressora.CortarPapel();
}

}  // namespace vorzo::fiscal
