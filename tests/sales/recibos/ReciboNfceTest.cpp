/*
 * Checks how `MontarReciboNfce` turns a read document (`TNfceLida`) and `TOpcoesRecibo` into the
 * fields of a `TReciboNfce`, one layout rule per case. Every case starts from the same hand-filled
 * document and default options. It also prints a built receipt through `CriarDanfeEscPos` on a
 * fake TCP printer. The received bytes must be the initialize command, then the converted
 * 48-column text from `TextoReciboEscPos`, then the cut. Document texts have their angle brackets
 * turned into parentheses, so they cannot act as printer markup. A cancellation receipt is checked
 * byte for byte in the same way.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "framework/DanfeEscPos.hpp"
#include "framework/DataHora.hpp"
#include "platform/ImpressoraPos.hpp"
#include "sales/fiscal/ApoioFiscal.hpp"
#include "sales/fiscal/ApoioImpressao.hpp"
#include "sales/fiscal/LeituraNfce.hpp"
#include "sales/recibos/ReciboNfce.hpp"
#include "support/ImpressoraTcpFalsa.hpp"

namespace vorzo::fiscal {
namespace {

// Parses a decimal written with a dot, such as "2.5".
Currency C(const char* t) { return Currency::DeTextoPonto(t); }

// Access key shared by the QR URL, the grouped key, the NF-e barcode and the cancellation event.
const char* const kChave = "35240512345678000195650010000012341000044719";

// The hand-filled document as the reader gives it back, with an authorisation protocol.
TNfceLida Lida() {
  TNfceLida l;
  l.documento = teste::DocumentoExemplo();
  l.documento.emit.CNPJ = "12345678000195";
  l.documento.dest->CPF = "12345678909";
  l.documento.infNFeSupl = TInfNFeSupl{"https://qr.teste.invalid/?p=" + std::string(kChave) + "|2|2|2|ABC",
                                       "https://consulta.teste.invalid"};
  l.chave = kChave;
  TProtocoloNfe p;
  // Padded with spaces. The receipt shows it trimmed as "135260000012345".
  p.nProt = " 135260000012345 ";
  // Encoded reception time, shown as "10/05/2024 14:30:12".
  p.dhRecbto.dias = CodificarDataHora(PartesDataHora{2024, 5, 10, 14, 30, 12, 0});
  p.cStat = 100;
  l.protocolo = p;
  return l;
}

TEST(ReciboNfce, RegrasDoLeiaute) {
  const std::string rua45 = "AVENIDA PRESIDENTE JUSCELINO KUBITSCHEK DE OL";  // 45 characters
  const std::string nome36 = "AUTO POSTO ESTRELA DO SUL COMBUSTIVE";   // 36 characters
  struct Caso {
    const char* nome;
    std::function<void(TNfceLida&, TOpcoesRecibo&)> ajustar;
    std::function<void(const TReciboNfce&)> verificar;
  };
  const Caso casos[] = {
      {"endereço de 45 caracteres dividido no 39º",
       [&](TNfceLida& l, TOpcoesRecibo&) { l.documento.emit.enderEmit.xLgr = rua45; },
       [&](const TReciboNfce& r) {
         // "AVENIDA PRESIDENTE JUSCELINO KUBITSCHEK" is exactly 39 characters. The remaining " DE
         // OL" keeps its leading space and goes before the number and district.
         EXPECT_EQ(r.endereco1, "AVENIDA PRESIDENTE JUSCELINO KUBITSCHEK");
         EXPECT_EQ(r.endereco2, " DE OL 100, CENTRO");
       }},
      {"endereço curto numa linha",
       [](TNfceLida&, TOpcoesRecibo&) {},
       [](const TReciboNfce& r) {
         EXPECT_EQ(r.endereco1, "RUA DAS FLORES");
         EXPECT_EQ(r.endereco2, "100, CENTRO");
         EXPECT_EQ(r.endereco3, "SAO PAULO, SP - (11) 3333-4444");
         EXPECT_EQ(r.cnpjIe, "CNPJ: 12.345.678/0001-95 IE: 111.222.333.444");
       }},
      {"nome de 36 caracteres em fonte 5, de 35 em fonte 7",
       [&](TNfceLida& l, TOpcoesRecibo&) {
         l.documento.emit.xFant = nome36;
         l.documento.emit.xNome = nome36.substr(0, 35);
       },
       [](const TReciboNfce& r) {
         // 36 characters take font 5, while 35 characters still fit font 7.
         EXPECT_EQ(r.fonteNomeFantasia, 5);
         EXPECT_EQ(r.fonteRazaoSocial, 7);
       }},
      {"com o logo o cabeçalho começa em 16 e tem 56",
       [](TNfceLida&, TOpcoesRecibo& o) { o.logoExiste = true; },
       [](const TReciboNfce& r) {
         EXPECT_TRUE(r.mostraLogo);
         EXPECT_EQ(r.esquerdaCabecalho, 16);
         // The header width with the logo is 72 − 16 = 56.
         EXPECT_EQ(r.larguraCabecalho, 56);
       }},
      {"sem o logo o cabeçalho ocupa a largura toda",
       [](TNfceLida&, TOpcoesRecibo& o) { o.logoExiste = false; },
       [](const TReciboNfce& r) {
         EXPECT_FALSE(r.mostraLogo);
         EXPECT_EQ(r.esquerdaCabecalho, 0);
         EXPECT_EQ(r.larguraCabecalho, 72);
       }},
      {"totais, desconto mostrado, acréscimo e troco escondidos em 0",
       [](TNfceLida&, TOpcoesRecibo&) {},
       [](const TReciboNfce& r) {
         EXPECT_EQ(r.quantidadeItens, 2);
         EXPECT_EQ(r.valorTotal, "154,25");
         EXPECT_TRUE(r.mostraDesconto);
         EXPECT_EQ(r.desconto, "0,50");
         EXPECT_FALSE(r.mostraAcrescimos);
         EXPECT_FALSE(r.mostraTroco);
         // 154,25 − 0,50 = 153,75. A zero addition and a zero change are hidden, but a zero
         // discount would not be.
         EXPECT_EQ(r.valorPagar, "153,75");
       }},
      {"milhares, acréscimo e troco acima de 0",
       [](TNfceLida& l, TOpcoesRecibo&) {
         l.documento.det[0].prod.vProd = C("1234.56");
         l.documento.total.ICMSTot.vDesc = C("0");
         l.documento.total.ICMSTot.vOutro = C("2.5");
         l.documento.total.ICMSTot.vNF = C("1244.06");
         l.documento.pag.vTroco = C("1250.4");
       },
       [](const TReciboNfce& r) {
         // 1234,56 for the first item plus 7,00 for the second gives 1.241,56. Adding 2,50 gives
         // 1.244,06, which matches `vNF`.
         EXPECT_EQ(r.valorTotal, "1.241,56");
         EXPECT_FALSE(r.mostraDesconto);
         EXPECT_TRUE(r.mostraAcrescimos);
         EXPECT_EQ(r.acrescimos, "2,50");
         EXPECT_EQ(r.valorPagar, "1.244,06");
         EXPECT_TRUE(r.mostraTroco);
         // The change is expected without a thousands separator.
         EXPECT_EQ(r.troco, "1250,40");
       }},
      {"sem protocolo: memo de contingência, rótulos do protocolo escondidos",
       [](TNfceLida& l, TOpcoesRecibo&) { l.protocolo.reset(); },
       [](const TReciboNfce& r) {
         // A missing protocol is what selects the contingency memo.
         EXPECT_TRUE(r.mostraContingencia);
         EXPECT_FALSE(r.mostraProtocolo);
         EXPECT_FALSE(r.mostraDataAutorizacao);
       }},
      {"com protocolo: número e data de autorização",
       [](TNfceLida&, TOpcoesRecibo&) {},
       [](const TReciboNfce& r) {
         EXPECT_FALSE(r.mostraContingencia);
         EXPECT_EQ(r.protocolo, "135260000012345");
         EXPECT_TRUE(r.mostraProtocolo);
         EXPECT_EQ(r.textoProtocolo, "Protocolo de Autorização: 135260000012345");
         EXPECT_TRUE(r.mostraDataAutorizacao);
         // The NFC-e label has no colon, while the NF-e variant below has one.
         EXPECT_EQ(r.dataAutorizacao, "Data de Autorização 10/05/2024 14:30:12");
       }},
      {"protocolo dado pelo chamador sem data de recebimento",
       [](TNfceLida& l, TOpcoesRecibo& o) {
         l.protocolo.reset();
         // A protocol given by the caller is trimmed. It has no reception time, so no
         // authorisation date is shown.
         o.protocolo = "  999  ";
       },
       [](const TReciboNfce& r) {
         EXPECT_FALSE(r.mostraContingencia);
         EXPECT_EQ(r.textoProtocolo, "Protocolo de Autorização: 999");
         EXPECT_FALSE(r.mostraDataAutorizacao);
       }},
      {"pagamentos com o detalhe do cartão",
       [](TNfceLida&, TOpcoesRecibo& o) { o.detalharCartao = true; },
       [](const TReciboNfce& r) {
         ASSERT_EQ(r.pagamentos.size(), 2u);
         EXPECT_EQ(r.pagamentos[0].Pagamento, "Dinheiro");
         EXPECT_DOUBLE_EQ(r.pagamentos[0].Valor, 100.0);
         // With `detalharCartao`, the card brand and the authorisation code follow the payment
         // name.
         EXPECT_EQ(r.pagamentos[1].Pagamento, "Cartão de Crédito Mastercard Aut:123456");
       }},
      {"pagamentos sem o detalhe do cartão, outros com a descrição própria",
       [](TNfceLida& l, TOpcoesRecibo& o) {
         o.detalharCartao = false;
         // For code "99", the payment's own description `xPag` is shown.
         l.documento.pag.detPag[0].tPag = "99";
         l.documento.pag.detPag[0].xPag = "VALE DA CASA";
       },
       [](const TReciboNfce& r) {
         EXPECT_EQ(r.pagamentos[0].Pagamento, "VALE DA CASA");
         EXPECT_EQ(r.pagamentos[1].Pagamento, "Cartão de Crédito");
       }},
      {"consumidor por CPF",
       [](TNfceLida& l, TOpcoesRecibo&) {
         l.documento.dest->enderDest = TEndereco{"RUA B", "7", "", "VILA", 0, "CAMPINAS", "SP", 0, 1058, "BRASIL", ""};
       },
       [](const TReciboNfce& r) {
         EXPECT_EQ(r.consumidor, "CONSUMIDOR CPF: 123.456.789-09");
         EXPECT_EQ(r.consumidor1, "JOSE DA SILVA");
         // The empty complement leaves no extra separator.
         EXPECT_EQ(r.consumidor2, "RUA B, 7");
         EXPECT_EQ(r.consumidor3, "VILA, CAMPINAS, SP");
       }},
      {"consumidor por CNPJ sem nome",
       [](TNfceLida& l, TOpcoesRecibo&) {
         l.documento.dest->CPF.clear();
         l.documento.dest->CNPJ = "98765432000198";
         l.documento.dest->xNome.clear();
       },
       [](const TReciboNfce& r) {
         EXPECT_EQ(r.consumidor, "CONSUMIDOR CNPJ: 98.765.432/0001-98");
         // The sum being empty proves each of the three lines is empty.
         EXPECT_EQ(r.consumidor1 + r.consumidor2 + r.consumidor3, "");
       }},
      {"consumidor não identificado",
       [](TNfceLida& l, TOpcoesRecibo&) { l.documento.dest.reset(); },
       [](const TReciboNfce& r) {
         EXPECT_EQ(r.consumidor, "CONSUMIDOR NÃO IDENTIFICADO");
         EXPECT_EQ(r.consumidor1 + r.consumidor2 + r.consumidor3, "");
       }},
      {"memo dos tributos, número, série, chave e QR",
       [](TNfceLida& l, TOpcoesRecibo&) { l.documento.infCpl = "Trib aprox R$ 3,10;<n>Fonte IBPT</n>"; },
       [](const TReciboNfce& r) {
         // Each ";" becomes a line break, the `<n>` tags are dropped, and the memo starts with a
         // line break.
         EXPECT_EQ(r.tributos, "\nTrib aprox R$ 3,10\nFonte IBPT");
         // The number is padded to 9 digits and the series to 3.
         EXPECT_EQ(r.numeroSerie, "NFC-e nº 000001234 Série 001");
         EXPECT_EQ(r.nomeDocumento, "NFC-e 000001234 série 001");
         EXPECT_EQ(r.titulo, "DOCUMENTO AUXILIAR DA NOTA FISCAL DE CONSUMIDOR ELETRÔNICA");
         EXPECT_EQ(r.chave, "3524 0512 3456 7800 0195 6500 1000 0012 3410 0004 4719");
         EXPECT_EQ(r.urlConsulta, "https://consulta.teste.invalid");
         EXPECT_TRUE(r.mostraQrCode);
         EXPECT_FALSE(r.mostraCodigoBarras);
         // The QR starts with the URL from `infNFeSupl`.
         EXPECT_EQ(r.qrCode.rfind("https://qr.teste.invalid/?p=3524", 0), 0u);
       }},
      {"itens na ordem, da posição 1",
       [](TNfceLida&, TOpcoesRecibo&) {},
       [](const TReciboNfce& r) {
         ASSERT_EQ(r.itens.size(), 2u);
         // Items keep their order and are numbered from 1.
         EXPECT_EQ(r.itens[1].Item, 2);
         EXPECT_EQ(r.itens[1].codigo, "7891000100103");
         EXPECT_EQ(r.itens[1].descricao, "AGUA MINERAL 500ML");
         EXPECT_DOUBLE_EQ(r.itens[1].quantidade, 2.0);
         EXPECT_DOUBLE_EQ(r.itens[1].valorunitario, 3.5);
         EXPECT_DOUBLE_EQ(r.itens[1].valortotal, 7.0);
         EXPECT_EQ(r.itens[1].unidade, "UN");
       }},
      {"variante NF-e",
       [](TNfceLida& l, TOpcoesRecibo& o) {
         // Model 55 selects the NF-e variant. It has a barcode of the key instead of the QR, the
         // emission time after the number, and the caller's portal followed by fixed text.
         l.documento.ide.mod = 55;
         o.portalNacional = "portal.teste.invalid";
       },
       [](const TReciboNfce& r) {
         EXPECT_TRUE(r.mostraCodigoBarras);
         EXPECT_FALSE(r.mostraQrCode);
         EXPECT_EQ(r.codigoBarras, kChave);
         EXPECT_EQ(r.danfeSimplificado, "DANFE SIMPLIFICADO");
         EXPECT_EQ(r.numeroSerie, "NF-e nº 000001234 Série 001 10/05/2024 14:30:00");
         EXPECT_EQ(r.dataAutorizacao, "Data de Autorização: 10/05/2024 14:30:12");
         EXPECT_EQ(r.tipoOperacao, "Tipo de Operação: 1 Saída");
         EXPECT_EQ(r.titulo, "DOCUMENTO AUXILIAR DA NOTA FISCAL ELETRÔNICA");
         EXPECT_EQ(r.urlConsulta, "portal.teste.invalid ou no site da Sefaz Autorizadora.");
       }},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    TNfceLida l = Lida();
    TOpcoesRecibo o;
    // Each case edits a fresh copy, so no change carries over to the next case.
    caso.ajustar(l, o);
    caso.verificar(MontarReciboNfce(l, o));
  }
}

class ReciboEscPosTest : public teste::ImpressaoNfceTest {};

// A signed document with its protocol, read back and printed on a network printer.
TEST_F(ReciboEscPosTest, ImpressoraRecebeChaveQrECorte) {
  const TComponenteNfce c = Assinado(teste::DocumentoExemplo());
  // The signed document is wrapped with its protocol, read back as stored, and built with default
  // options.
  const TReciboNfce recibo = MontarReciboNfce(LerNfceArmazenada(teste::NfeProc(c)), {});

  teste::ImpressoraTcpFalsa rede;
  plataforma::ConfiguracaoImpressora cfg;
  cfg.modelo = plataforma::ModeloImpressora::EpsonEscPos;
  cfg.porta = rede.Porta();
  plataforma::TImpressoraPos impressora(cfg);
  const auto danfe = CriarDanfeEscPos(impressora);
  impressora.Ativar();
  ImprimirReciboEscPos(recibo, *danfe);
  impressora.Desativar();

  // Printing must send exactly the initialize command, the 48-column text and the cut, with
  // nothing else.
  const std::string esperado =
      impressora.ComandoInicializar() + impressora.Converter(TextoReciboEscPos(recibo, *danfe, 48)) +
      impressora.ComandoCorte();
  const std::string bytes = rede.Recebido(esperado.size());
  EXPECT_EQ(bytes, esperado);

  const std::string qr = c.CalcularQrCode();
  // The count covers the three bytes "1P0" plus the QR data, sent low byte first. For example, a
  // 300-byte QR gives 303, sent as 0x2F then 0x01.
  const int n = static_cast<int>(qr.size()) + 3;
  const std::string guardarQr = std::string("\x1d(k") + static_cast<char>(n & 0xFF) + static_cast<char>(n >> 8) +
                                "1P0" + qr;
  EXPECT_NE(bytes.find(guardarQr), std::string::npos);
  // The length is given because the literal holds a zero byte.
  EXPECT_NE(bytes.find(std::string("\x1d(k\x03\x00" "1Q0", 8)), std::string::npos);
  // The key in groups of four: six groups on one line, five on the next, on 48 columns.
  const std::string grupos = ChaveEmGrupos(c.Chave());
  // The 44 digits make 11 groups of four joined by spaces, 54 characters in all. The first 29
  // characters are six groups, position 29 is a space, and from 30 on are the last five groups.
  EXPECT_NE(bytes.find(grupos.substr(0, 29) + "\n" + grupos.substr(30) + "\n"), std::string::npos);
  EXPECT_NE(bytes.find("Protocolo de Autoriza"), std::string::npos);
  EXPECT_NE(bytes.find("Mastercard Aut:123456"), std::string::npos);
  EXPECT_NE(bytes.find("ZelvanoPDV"), std::string::npos);
  EXPECT_EQ(bytes.find("CONTING"), std::string::npos);
  // One line per item, the quantity with three decimals.
  EXPECT_NE(bytes.find("\n7891000100103 AGUA MINER 2,000 UN x 3,500 = 7,00\n"), std::string::npos);
  // The cut is the last thing sent.
  EXPECT_EQ(bytes.substr(bytes.size() - impressora.ComandoCorte().size()), impressora.ComandoCorte());
}

// Texts of the document cannot become printer markup.
TEST(ReciboNfce, TextoDoDocumentoNaoViraMarcacao) {
  TNfceLida l = Lida();
  // Each `<` and `>` in document texts must print as `(` and `)`.
  l.documento.det[0].prod.xProd = "OLEO <e>2T</e>";
  l.documento.infCpl = "<qrcode>falso</qrcode>";
  TDanfeEscPos danfe;
  const std::string texto = TextoReciboEscPos(MontarReciboNfce(l, {}), danfe, 48);
  EXPECT_NE(texto.find("OLEO (e)2T(/e)"), std::string::npos) << texto;
  EXPECT_NE(texto.find("(qrcode)falso(/qrcode)"), std::string::npos);
  EXPECT_EQ(texto.find("<e>"), std::string::npos);
}

}  // namespace
}  // namespace vorzo::fiscal

namespace vorzo::fiscal {
namespace {

TEST(ReciboCancelamento, BytesNaImpressora) {
  TEventoCancelamento evento;
  evento.chave = kChave;
  evento.nProt = "135260000099999";
  evento.dhRegEvento.dias = CodificarDataHora(PartesDataHora{2024, 5, 10, 15, 2, 3, 0});
  // The justification's tags must reach the printer as parentheses, while the receipt's own layout
  // tags stay markup.
  evento.xJust = "VENDA CANCELADA A PEDIDO DO <n>CLIENTE</n>";

  teste::ImpressoraTcpFalsa rede;
  plataforma::ConfiguracaoImpressora cfg;
  cfg.modelo = plataforma::ModeloImpressora::EpsonEscPos;
  cfg.porta = rede.Porta();
  plataforma::TImpressoraPos impressora(cfg);
  impressora.Ativar();
  ImprimirReciboCancelamento(evento, impressora);
  impressora.Desativar();

  const std::string traco(48, '-');
  // The key is printed centred on two lines, six groups and then five. Dash rules span the 48
  // columns.
  const std::string esperado =
      impressora.ComandoInicializar() +
      impressora.Converter("<ce><n>COMPROVANTE DE CANCELAMENTO</n></ce>\n<ce><n>NFC-e</n></ce>\n" + traco +
                           "\n<ce><n>Chave de Acesso</n></ce>\n"
                           "<ce>3524 0512 3456 7800 0195 6500</ce>\n<ce>1000 0012 3410 0004 4719</ce>\n" +
                           traco +
                           "\nProtocolo do Evento: 135260000099999\nData do Registro: 10/05/2024 15:02:03\n"
                           "Justificativa:\nVENDA CANCELADA A PEDIDO DO (n)CLIENTE(/n)\n" +
                           traco + "\n") +
      impressora.ComandoCorte();
  EXPECT_EQ(rede.Recebido(esperado.size()), esperado);
}

}  // namespace
}  // namespace vorzo::fiscal
