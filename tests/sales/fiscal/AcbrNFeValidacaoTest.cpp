// The issuer's check before sending: a small valid NFC-e that passes every rule, and one change to
// it per case, with the rules that must fail (none where the change is allowed).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "framework/DataHora.hpp"
#include "sales/fiscal/AcbrNFeValidacao.hpp"
#include "sales/fiscal/ApoioFiscal.hpp"
#include "sales/fiscal/Certificado.hpp"
#include "sales/fiscal/ChaveAcesso.hpp"
#include "sales/fiscal/EnderecosNfce.hpp"
#include "sales/fiscal/ErroFiscal.hpp"
#include "sales/fiscal/Esquemas.hpp"
#include "support/Suporte.hpp"

namespace vorzo::fiscal {

// gtest finds this printer by argument-dependent lookup in the namespace of TFalhaRegra, which is
// why it sits outside the unnamed namespace. When a vector comparison fails, each failing rule
// then prints as {message #item} and not as raw bytes.
void PrintTo(const TFalhaRegra& f, std::ostream* os) { *os << "{" << f.mensagem << " #" << f.item << "}"; }

namespace {

// Builds a Currency from decimal text with a point, such as "6.00", so every amount in the
// fixtures is written the way the document shows it.
Currency V(const char* texto) { return Currency::DeTextoPonto(texto); }

// The clock of every case: 14/03/2025 10:00 local time.
const double kAgora = CodificarDataHora(PartesDataHora{2025, 3, 14, 10, 0, 0, 0});
// TDateTime counts days, so minutes are turned into a fraction of a day by dividing by 1440. For
// example, Minutos(-1) is kAgora - 1/1440, one minute before the stopped clock.
TDateTime Minutos(double minutos) { return TDateTime{kAgora + minutos / 1440.0}; }
// Whole days are added directly to kAgora. Dias(-31) is the "31 days ago" used by the lateness
// rules 228, 505 and 559.
TDateTime Dias(double dias) { return TDateTime{kAgora + dias}; }

// The messages as the authority publishes them, by code (the two 559 and 769 apart).
const std::map<std::string, std::string> kMensagens = {
    {"701", "701-Rejeição: Versão inválida"},
    {"502", "502-Rejeição: Erro na Chave de Acesso - Campo Id não corresponde à concatenação dos campos correspondentes"},
    {"226", "226-Rejeição: Código da UF do Emitente diverge da UF autorizadora"},
    {"503", "503-Rejeição: Série utilizada fora da faixa permitida no SCAN (900-999)"},
    {"703", "703-Rejeição: Data-Hora de Emissão posterior ao horário de recebimento"},
    {"228", "228-Rejeição: Data de Emissão muito atrasada"},
    {"253", "253-Rejeição: Digito Verificador da chave de acesso composta inválida"},
    {"270", "270-Rejeição: Código Município do Fato Gerador: dígito inválido"},
    {"271", "271-Rejeição: Código Município do Fato Gerador: difere da UF do emitente"},
    {"570", "570-Rejeição: Tipo de Emissão 3, 6 ou 7 só é válido nas contingências SCAN/SVC"},
    {"571", "571-Rejeição: Tipo de Emissão informado diferente de 3 para contingência SCAN"},
    {"713", "713-Rejeição: Tipo de Emissão diferente de 6 ou 7 para contingência da SVC acessada"},
    {"252", "252-Rejeição: Ambiente informado diverge do Ambiente de recebimento (Tipo do ambiente da NF-e difere do "
            "ambiente do Web Service)"},
    {"266", "266-Rejeição: Série utilizada fora da faixa permitida no Web Service (0-889)"},
    {"451", "451-Rejeição: Processo de emissão informado inválido"},
    {"370", "370-Rejeição: Nota Fiscal Avulsa com tipo de emissão inválido"},
    {"556", "556-Justificativa de entrada em contingência não deve ser informada para tipo de emissão normal"},
    {"558", "558-Rejeição: Data de entrada em contingência posterior a data de recebimento"},
    {"559", "559-Rejeição: Data de entrada em contingência muito atrasada"},
    {"207", "207-Rejeição: CNPJ do emitente inválido"},
    {"272", "272-Rejeição: Código Município do Emitente: dígito inválido"},
    {"273", "273-Rejeição: Código Município do Emitente: difere da UF do emitente"},
    {"229", "229-Rejeição: IE do emitente não informada"},
    {"209", "209-Rejeição: IE do emitente inválida "},
    {"208", "208-Rejeição: CNPJ do destinatário inválido"},
    {"513", "513-Rejeição: Código Município do Local de Retirada deve ser 9999999 para UF retirada = \"EX\""},
    {"276", "276-Rejeição: Código Município do Local de Retirada: dígito inválido"},
    {"277", "277-Rejeição: Código Município do Local de Retirada: difere da UF do Local de Retirada"},
    {"515", "515-Rejeição: Código Município do Local de Entrega deve ser 9999999 para UF entrega = \"EX\""},
    {"278", "278-Rejeição: Código Município do Local de Entrega: dígito inválido"},
    {"279", "279-Rejeição: Código Município do Local de Entrega: difere da UF do Local de Entrega"},
    {"542", "542-Rejeição: CNPJ do Transportador inválido"},
    {"543", "543-Rejeição: CPF do Transportador inválido"},
    {"559T", "559-Rejeição: UF do Transportador não informada"},
    {"544", "544-Rejeição: IE do Transportador inválida"},
    {"704", "704-Rejeição: NFC-e com Data-Hora de emissão atrasada"},
    {"706", "706-Rejeição: NFC-e para operação de entrada"},
    {"707", "707-NFC-e para operação interestadual ou com o exterior"},
    {"709", "709-Rejeição: NFC-e com formato de DANFE inválido"},
    {"712", "712-Rejeição: NF-e com contingência off-line"},
    {"782", "782-Rejeição: NFC-e não é autorizada pelo SCAN"},
    {"783", "783-Rejeição: NFC-e não é autorizada pela SVC"},
    {"715", "715-Rejeição: Rejeição: NFC-e com finalidade inválida"},
    {"716", "716-Rejeição: NFC-e em operação não destinada a consumidor final"},
    {"717", "717-Rejeição: NFC-e em operação não presencial"},
    {"785", "785-Rejeição: NFC-e com entrega a domicílio não permitida pela UF"},
    {"708", "708-Rejeição: NFC-e não pode referenciar documento fiscal"},
    {"718", "718-Rejeição: NFC-e não deve informar IE de Substituto Tributário"},
    {"787", "787-Rejeição: NFC-e de entrega a domicílio sem a identificação do destinatário"},
    {"729", "729-Rejeição: NFC-e com informação da IE do destinatário"},
    {"730", "730-Rejeição: NFC-e com Inscrição Suframa"},
    {"753", "753-Rejeição: NFC-e com Frete"},
    {"754", "754-Rejeição: NFC-e com dados do Transportador"},
    {"786", "786-Rejeição: NFC-e de entrega a domicílio sem dados do Transportador"},
    {"755", "755-Rejeição: NFC-e com dados de Retenção do ICMS no Transporte"},
    {"756", "756-Rejeição: NFC-e com dados do veículo de Transporte"},
    {"757", "757-Rejeição: NFC-e com dados de Reboque do veículo de Transporte"},
    {"758", "758-Rejeição: NFC-e com dados do Vagão de Transporte"},
    {"759", "759-Rejeição: NFC-e com dados da Balsa de Transporte"},
    {"760", "760-Rejeição: NFC-e com dados de cobrança (Fatura, Duplicata)"},
    {"769", "769-Rejeição: NFC-e deve possuir o grupo de Formas de Pagamento"},
    {"762", "762-Rejeição: NFC-e com dados de compras (Empenho, Pedido, Contrato)"},
    {"763", "763-Rejeição: NFC-e com dados de aquisição de Cana"},
    {"504", "504-Rejeição: Data de Entrada/Saída posterior ao permitido"},
    {"505", "505-Rejeição: Data de Entrada/Saída anterior ao permitido"},
    {"506", "506-Rejeição: Data de Saída menor que a Data de Emissão"},
    {"710", "710-Rejeição: NF-e com formato de DANFE inválido"},
    {"711", "711-Rejeição: NF-e com contingência off-line"},
    {"254", "254-Rejeição: NF-e complementar não possui NF referenciada"},
    {"255", "255-Rejeição: NF-e complementar possui mais de uma NF referenciada"},
    {"269", "269-Rejeição: CNPJ Emitente da NF Complementar difere do CNPJ da NF Referenciada"},
    {"678", "678-Rejeição: NF referenciada com UF diferente da NF-e complementar"},
    {"321", "321-Rejeição: NF-e devolução não possui NF referenciada"},
    {"794", "794-Rejeição: NF-e com indicativo de NFC-e com entrega a domicílio"},
    {"237", "237-Rejeição: CPF do destinatário inválido"},
    {"721", "721-Rejeição: Operação interestadual deve informar CNPJ ou CPF"},
    {"723", "723-Rejeição: Operação interna com idEstrangeiro informado deve ser para consumidor final"},
    {"724", "724-Rejeição: NF-e sem o nome do destinatário"},
    {"726", "726-Rejeição: NF-e sem a informação de endereço do destinatário"},
    {"509", "509-Rejeição: Informado código de município diferente de \"9999999\" para operação com o exterior"},
    {"727", "727-Rejeição: Operação com Exterior e UF diferente de EX"},
    {"771", "771-Rejeição: Operação Interestadual e UF de destino com EX"},
    {"772", "772-Rejeição: Operação Interestadual e UF de destino igual à UF do emitente"},
    {"773", "773-Rejeição: Operação Interna e UF de destino difere da UF do emitente - não presencial"},
    {"790", "790-Rejeição: Operação com Exterior para destinatário Contribuinte de ICMS"},
    {"769NFE", "769-Rejeição: NF-e deve possuir o grupo de Formas de Pagamento"},
    {"768", "768-Rejeição: NF-e não deve possuir o grupo de Formas de Pagamento"},
    {"325", "325-Rejeição: CPF autorizado para download inválido"},
    {"323", "323-Rejeição: CNPJ autorizado para download inválido"},
    {"777", "777-Rejeição: Obrigatória a informação do NCM completo"},
    {"ANP", "Código ANP inválido. CFOP de Combustivel e nao informado grupo de combustivel"},
    {"COMB", "CFOP de Combustivel e nao informado grupo de combustivel"},
    {"725", "725-Rejeição: NFC-e com CFOP inválido"},
    {"774", "774-Rejeição: NFC-e com indicador de item não participante do total"},
    {"736", "736-Rejeição: NFC-e com grupo de Veículos novos"},
    {"737", "737-Rejeição: NFC-e com grupo de Medicamentos"},
    {"738", "738-Rejeição: NFC-e com grupo de Armamentos"},
    {"348", "348-Rejeição: NFC-e com grupo RECOPI"},
    {"766", "766-Rejeição: NFC-e com CST 50-Suspensão"},
    {"740", "740-Rejeição: NFC-e com CST 51-Diferimento"},
    {"741", "741-Rejeição: NFC-e com Partilha de ICMS entre UF"},
    {"742", "742-Rejeição: NFC-e com grupo do IPI"},
    {"743", "743-Rejeição: NFC-e com grupo do II"},
    {"746", "746-Rejeição: NFC-e com grupo do PIS-ST"},
    {"749", "749-Rejeição: NFC-e com grupo da COFINS-ST"},
    {"528", "528-Rejeição: Valor do ICMS difere do produto BC e Alíquota"},
    {"625", "625-Rejeição: Inscrição SUFRAMA deve ser informada na venda com isenção para ZFM"},
    {"530", "530-Rejeição: Operação com tributação de ISSQN sem informar a Inscrição Municipal"},
    {"287", "287-Rejeição: Código Município do FG - ISSQN: dígito inválido"},
    {"531", "531-Rejeição: Total da BC ICMS difere do somatório dos itens"},
    {"532", "532-Rejeição: Total do ICMS difere do somatório dos itens"},
    {"795", "795-Rejeição: Total do ICMS desonerado difere do somatório dos itens"},
    {"533", "533-Rejeição: Total da BC ICMS-ST difere do somatório dos itens"},
    {"534", "534-Rejeição: Total do ICMS-ST difere do somatório dos itens"},
    {"564", "564-Rejeição: Total do Produto / Serviço difere do somatório dos itens"},
    {"535", "535-Rejeição: Total do Frete difere do somatório dos itens"},
    {"536", "536-Rejeição: Total do Seguro difere do somatório dos itens"},
    {"537", "537-Rejeição: Total do Desconto difere do somatório dos itens"},
    {"601", "601-Rejeição: Total do II difere do somatório dos itens"},
    {"538", "538-Rejeição: Total do IPI difere do somatório dos itens"},
    {"602", "602-Rejeição: Total do PIS difere do somatório dos itens sujeitos ao ICMS"},
    {"603", "603-Rejeição: Total da COFINS difere do somatório dos itens sujeitos ao ICMS"},
    {"604", "604-Rejeição: Total do vOutro difere do somatório dos itens"},
    {"610", "610-Rejeição: Total da NF difere do somatório dos Valores compõe o valor Total da NF."},
    {"685", "685-Rejeição: Total do Valor Aproximado dos Tributos difere do somatório dos itens"},
    {"767", "767-Rejeição: NFC-e com somatório dos pagamentos diferente do total da Nota Fiscal"},
};

// A failing rule by its code; `item` for an item rule.
TFalhaRegra R(const std::string& codigo, int item = 0) { return TFalhaRegra{kMensagens.at(codigo), item}; }

// The company of the station fixture, whose identifiers are the published examples: CNPJ
// 11.222.333/0001-81, IE 110.042.490.114 of SP, city 3550308 (Sao Paulo).
TDocumentoNfce NfceValida() {
  // Every field set below is one that some rule reads. Each case changes exactly one of these
  // values, so the valid document must pass every rule on its own.
  TDocumentoNfce d;
  // The state code must agree with the configured UF "SP" that Base sets. Setting the
  // configuration to RJ makes rule 226 fail.
  d.ide.cUF = 35;
  // This is part of the access key. A negative value leaves the key impossible to build, which is
  // one of the malformed cases.
  d.ide.codigoNumerico = 4471;
  d.ide.serie = 1;
  // The document number is what the report headers show as "documento: 321".
  d.ide.nNF = 321;
  // One minute before the stopped clock. This is inside the lateness margin for NFC-e (4 minutes
  // back passes and 6 minutes back fails 704), and it is not ahead of the clock (rule 703).
  d.ide.dhEmi = Minutos(-1);
  // The same city as the emitter's address. Changing either code to 3550309 or 3500006 breaks the
  // check-digit rules 270 and 272.
  d.ide.cMunFG = 3550308;
  // Must equal Configuracoes.tpAmb from Base. Setting the configuration to 1 gives rule 252.
  d.ide.tpAmb = 2;
  d.ide.verProc = "26.03.1.1";
  // The value is written with its mask. The rules accept the mask, while changing the last check
  // digit to 2 fails rule 207.
  d.emit.CNPJ = "11.222.333/0001-81";
  d.emit.xNome = "POSTO ZELVANO LTDA";
  d.emit.enderEmit = TEndereco{"AV SAO JOAO", "1500", "", "CENTRO", 3550308, "SAO PAULO", "SP",
                               1035100, 1058, "BRASIL", "1133334444"};
  // A valid IE for the emitter's UF. Changing its last digit to 5 fails rule 209, while "ISENTO"
  // passes.
  d.emit.IE = "110.042.490.114";
  d.emit.CRT = 3;

  // A fuel item, which the 5656 CFOP marks. It must carry an ANP group with a nine-digit code and
  // a description that is not empty and not "0", or the ANP and COMB item rules fail.
  TDetNfce comb;
  comb.nItem = 1;
  comb.prod.cProd = "GAS01";
  comb.prod.xProd = "GASOLINA COMUM";
  comb.prod.NCM = "27101259";
  comb.prod.CFOP = "5656";
  comb.prod.uCom = comb.prod.uTrib = "L";
  comb.prod.qCom = comb.prod.qTrib = V("10");
  comb.prod.vUnCom = comb.prod.vUnTrib = V("6.00");
  comb.prod.vProd = V("60.00");
  TComb anp;
  // The code has nine digits. Both 0 and the eight-digit 32010200 are rejected as "ANP".
  anp.cProdANP = 320102001;
  anp.descANP = "GASOLINA C COMUM";
  anp.UFCons = "SP";
  comb.prod.comb = anp;
  // CST 60 carries no base or value, so item 1 adds nothing to the vBC and vICMS totals below.
  TIcms icms60;
  icms60.CST = "60";
  comb.imposto.ICMS = icms60;
  // CST 04 carries no amounts. The Totais case "PIS de CST sem valor não soma" shows that a value
  // placed on this CST does not enter vPIS.
  comb.imposto.PIS.CST = comb.imposto.COFINS.CST = "04";
  d.det.push_back(comb);

  // A shop item with a taxed ICMS group and PIS/COFINS amounts. It is the item most of the item
  // rules and total rules change.
  TDetNfce loja;
  loja.nItem = 2;
  loja.prod.cProd = "7891000100103";
  loja.prod.cEAN = loja.prod.cEANTrib = "7891000100103";
  loja.prod.xProd = "AGUA MINERAL 500ML";
  loja.prod.NCM = "22011000";
  loja.prod.CFOP = "5102";
  loja.prod.uCom = loja.prod.uTrib = "UN";
  loja.prod.qCom = loja.prod.qTrib = V("2");
  loja.prod.vUnCom = loja.prod.vUnTrib = V("3.50");
  loja.prod.vProd = V("7.00");
  // ICMS 00 with a base of 7.00 at 18% gives 7.00 × 0.18 = 1.26. Rule 528 recomputes this, with a
  // tolerance of one cent.
  TIcms icms00;
  icms00.CST = "00";
  icms00.vBC = V("7.00");
  icms00.pICMS = V("18");
  icms00.vICMS = V("1.26");
  loja.imposto.ICMS = icms00;
  // PIS: 7.00 × 1.65% = 0.1155, written as 0.12. COFINS: 7.00 × 7.60% = 0.532, written as 0.53.
  // The totals repeat both values.
  loja.imposto.PIS = TPisCofins{"01", V("7.00"), V("1.65"), V("0.12"), {}, {}};
  loja.imposto.COFINS = TPisCofins{"01", V("7.00"), V("7.60"), V("0.53"), {}, {}};
  d.det.push_back(loja);

  // The totals must equal the sums over the items. vBC and vICMS come only from item 2 (item 1 is
  // CST 60), and vProd is 60.00 + 7.00 = 67.00. With no freight, discount or other amounts, vNF is
  // also 67.00.
  TIcmsTot& t = d.total.ICMSTot;
  t.vBC = V("7.00");
  t.vICMS = V("1.26");
  t.vProd = V("67.00");
  t.vPIS = V("0.12");
  t.vCOFINS = V("0.53");
  t.vNF = V("67.00");
  // A single cash payment of exactly vNF. Rule 767 compares the sum of the payments, less any
  // change, with vNF.
  TDetPag dinheiro;
  dinheiro.indPag = 0;
  dinheiro.tPag = "01";
  dinheiro.vPag = V("67.00");
  d.pag.detPag = {dinheiro};
  return d;
}

// The model-55 variant: a recipient company with its address, the exit date, a paper receipt.
void ComoNfe(TComponenteNfce& c) {
  // This runs after Base has written the NFC-e. Mudado then writes it again as model 55, which
  // builds the key with the new model.
  TDocumentoNfce& d = c.Documento;
  d.ide.mod = 55;
  // A paper receipt. tpImp 4, the NFC-e receipt, fails rule 710 on model 55.
  d.ide.tpImp = 1;
  // The exit date equals the issue date, so rule 506 does not fire. It is copied at the time of
  // the call, so it is one minute before the clock.
  d.ide.dhSaiEnt = d.ide.dhEmi;
  // A recipient with a valid CNPJ and an address in the emitter's own UF. The NF-e rules on
  // recipients need it, and the cases dereference dest and enderDest without checking.
  TDestNfce dest;
  dest.CNPJ = "11.444.777/0001-61";
  dest.xNome = "CLIENTE EXEMPLO LTDA";
  dest.enderDest = TEndereco{"RUA DIREITA", "10", "", "SE", 3550308, "SAO PAULO", "SP", 1002000, 1058, "BRASIL", ""};
  d.dest = dest;
}

using Mudanca = std::function<void(TComponenteNfce&)>;

// One change to the valid document. `esperado` is compared as a whole vector, so it lists the
// failing rules in the order RegrasQueFalham returns them, not as a set.
struct Caso {
  const char* nome;
  Mudanca mudanca;
  std::vector<TFalhaRegra> esperado;
};

class AcbrNFeValidacaoTest : public ::testing::Test {
 protected:
  // The time zone and the stopped clock give the validator the same local instant as kAgora.
  // Otherwise the Minutos and Dias offsets would not line up with "now" inside the rules.
  AcbrNFeValidacaoTest() : fuso_("America/Sao_Paulo"), relogio_(2025, 3, 14, 10, 0) {}

  // The configuration must match the document (UF SP, tpAmb 2), or rules 226 and 252 fire in every
  // case.
  static TComponenteNfce Base() {
    TComponenteNfce c;
    c.Configuracoes.uf = "SP";
    c.Configuracoes.tpAmb = 2;
    c.Documento = NfceValida();
    // Writing the XML is what gives the component its key. Without it, rules 502 and 253 both
    // fail, as the semXml case shows.
    c.GerarXML();
    return c;
  }

  // The valid document with the change. The key is built again for the changed document (so that
  // only the rule the change is about fails); where the changed model cannot be written the key of
  // the valid document stays, and `regenerar` false keeps it always.
  static TComponenteNfce Mudado(const Mudanca& mudanca, bool regenerar = true) {
    // Each case starts from a fresh Base, so no change leaks into the next one.
    TComponenteNfce c = Base();
    mudanca(c);
    // With false, the key stays the one built for the valid document. This is how a key that no
    // longer matches its fields is produced.
    if (!regenerar) return c;
    // The copy is taken before writing, so if GerarXML throws partway through, `c` is still
    // returned whole with its earlier key.
    TComponenteNfce novo = c;
    try {
      novo.GerarXML();
      return novo;
    } catch (const ErroFiscal&) {
      return c;
    }
  }

  // EXPECT rather than ASSERT lets every case run and report. The case name is streamed so a
  // failure says which change broke.
  static void Conferir(const std::vector<Caso>& casos) {
    for (const Caso& caso : casos) {
      const TComponenteNfce c = Mudado(caso.mudanca);
      // The false flag asks for every rule, not only the item rules, which
      // SomenteProdutoDeixaSoAsRegrasDosItens contrasts.
      EXPECT_EQ(RegrasQueFalham(c, false), caso.esperado) << caso.nome;
    }
  }

  // The members are initialised in declaration order, so the zone is set before the clock is
  // stopped.
  teste::FusoHorario fuso_;
  teste::RelogioParado relogio_;
};

// `n` counts from 1, like nItem. at() throws std::out_of_range for an item the document lacks,
// rather than reading past the vector.
TDetNfce& Item(TComponenteNfce& c, int n) { return c.Documento.det.at(n - 1); }
// Dereferences item 2's optional ICMS, which NfceValida always sets.
TIcms& IcmsLoja(TComponenteNfce& c) { return *Item(c, 2).imposto.ICMS; }
// Type 9 with an entry time and a justification. The justification avoids rule 556, and the entry
// time is what rules 558 and 559 judge. In every NFC-e case the offline type adds 712, and in NF-e
// it adds 711.
void Contingencia(TComponenteNfce& c, TDateTime dhCont) {
  c.Documento.ide.tpEmis = 9;
  c.Documento.ide.dhCont = dhCont;
  c.Documento.ide.xJust = "Perda de comunicacao com a Internet";
}
// A transporter with a valid CNPJ. Any transporter in an NFC-e that is not a home delivery adds
// rule 754, which is why it closes every transporter case.
TTransportadora Transportadora() {
  TTransportadora t;
  t.CNPJ = "11.444.777/0001-61";
  t.xNome = "TRANSPORTES EXEMPLO LTDA";
  return t;
}
// A pickup or delivery place with a valid CNPJ. Only its UF and city code vary between cases, and
// xMun has to follow for the exterior code 9999999.
TLocalNfe Local(const char* uf, int cMun, const char* xMun = "SAO PAULO") {
  TLocalNfe l;
  l.CNPJ = "11.444.777/0001-61";
  l.xLgr = "RUA DIREITA";
  l.nro = "10";
  l.xBairro = "SE";
  l.cMun = cMun;
  l.xMun = xMun;
  l.UF = uf;
  return l;
}
// A consumer with a valid CPF and an address in SP. Home delivery needs it (rule 787 without it),
// and its CPF ending in 25 is the valid counterpart of the 26 used in the CPF cases.
TDestNfce Destinatario() {
  TDestNfce dest;
  dest.CPF = "529.982.247-25";
  dest.xNome = "ANA";
  dest.enderDest = TEndereco{"RUA DIREITA", "10", "", "SE", 3550308, "SAO PAULO", "SP", 1002000, 1058, "BRASIL", ""};
  return dest;
}

// All four entry points must agree that the valid document is clean: no failing rules, an empty
// report, a key that matches its fields, and no XML rule lines.
TEST_F(AcbrNFeValidacaoTest, NfceValidaPassaTodasAsRegras) {
  const TComponenteNfce c = Base();
  EXPECT_TRUE(RegrasQueFalham(c, false).empty());
  EXPECT_EQ(TAcbrNFeValidacao::ValidarRegrasdeNegocios(c, false), "");
  EXPECT_TRUE(TAcbrNFeValidacao::ValidarConcatChave(c));
  EXPECT_EQ(TAcbrNFeValidacao::ValidarRegrasNegociosXML(c), "");
}

TEST_F(AcbrNFeValidacaoTest, RegrasDoDocumento) {
  // Generic `auto&` lambdas convert to Mudanca. Several cases trip two rules at once, such as
  // series 900, which is outside both the SCAN range and the normal range.
  Conferir({
      {"versão 3.00", [](auto& c) { c.Documento.versao = "3.00"; }, {R("701")}},
      {"versão 3.10", [](auto& c) { c.Documento.versao = "3.10"; }, {}},
      {"versão ilegível", [](auto& c) { c.Documento.versao = "v4"; }, {R("701")}},
      {"UF configurada RJ", [](auto& c) { c.Configuracoes.uf = "RJ"; }, {R("226")}},
      {"série 900", [](auto& c) { c.Documento.ide.serie = 900; }, {R("503"), R("266")}},
      {"série 890", [](auto& c) { c.Documento.ide.serie = 890; }, {R("266")}},
      {"emitida 6 minutos adiante", [](auto& c) { c.Documento.ide.dhEmi = Minutos(6); }, {R("703")}},
      {"emitida 4 minutos adiante (a tolerância)", [](auto& c) { c.Documento.ide.dhEmi = Minutos(4); }, {}},
      {"emitida há 31 dias", [](auto& c) { c.Documento.ide.dhEmi = Dias(-31); }, {R("228"), R("704")}},
      {"cMunFG com dígito errado", [](auto& c) { c.Documento.ide.cMunFG = 3550309; }, {R("270")}},
      {"cMunFG de número de ordem 0000", [](auto& c) { c.Documento.ide.cMunFG = 3500006; }, {R("270")}},
      {"cMunFG do RJ", [](auto& c) { c.Documento.ide.cMunFG = 3304557; }, {R("271")}},
      {"cMunFG com dígito irregular publicado", [](auto& c) { c.Documento.ide.cMunFG = 3152131; }, {R("271")}},
      {"tpEmis 3 em emissão normal", [](auto& c) { c.Documento.ide.tpEmis = 3; }, {R("570"), R("782")}},
      {"tpEmis 6 em emissão normal", [](auto& c) { c.Documento.ide.tpEmis = 6; }, {R("570"), R("783")}},
      {"forma SCAN, tpEmis 1", [](auto& c) { c.Configuracoes.formaEmissao = FormaEmissao::SCAN; }, {R("571")}},
      {"forma SCAN, tpEmis 3",
       [](auto& c) {
         // With the SCAN form and type 3, rule 571 is satisfied, but rule 782 still fires because
         // SCAN does not take NFC-e.
         c.Configuracoes.formaEmissao = FormaEmissao::SCAN;
         c.Documento.ide.tpEmis = 3;
       },
       {R("782")}},
      {"forma SVC-AN, tpEmis 1", [](auto& c) { c.Configuracoes.formaEmissao = FormaEmissao::SVCAN; }, {R("713")}},
      {"forma SVC-RS, tpEmis 7",
       [](auto& c) {
         // Type 7 agrees with the SVC form, so rule 713 goes away, but SVC does not take NFC-e
         // either, giving 783.
         c.Configuracoes.formaEmissao = FormaEmissao::SVCRS;
         c.Documento.ide.tpEmis = 7;
       },
       {R("783")}},
      {"ambiente de produção configurado", [](auto& c) { c.Configuracoes.tpAmb = 1; }, {R("252")}},
      {"avulsa na série 1", [](auto& c) { c.Documento.ide.procEmi = 1; }, {R("451")}},
      {"avulsa em contingência",
       [](auto& c) {
         // procEmi 1 in series 1 fails 451. Series 890 clears that, and no series rule fires here,
         // so the expected list isolates rule 370 on the emission type, plus 712 for offline.
         c.Documento.ide.procEmi = 1;
         c.Documento.ide.serie = 890;
         // The contingency starts one minute back, so neither 558 (ahead of the clock) nor 559
         // (too late) fires.
         Contingencia(c, Minutos(-1));
       },
       {R("370"), R("712")}},
      {"justificativa em emissão normal", [](auto& c) { c.Documento.ide.xJust = "SEM INTERNET"; }, {R("556")}},
      {"contingência adiante", [](auto& c) { Contingencia(c, Minutos(10)); }, {R("558"), R("712")}},
      {"contingência há 31 dias", [](auto& c) { Contingencia(c, Dias(-31)); }, {R("559"), R("712")}},
      {"CNPJ do emitente", [](auto& c) { c.Documento.emit.CNPJ = "11.222.333/0001-82"; }, {R("207")}},
      {"município do emitente com dígito errado",
       [](auto& c) { c.Documento.emit.enderEmit.cMun = 3550309; }, {R("272")}},
      {"município do emitente de número de ordem 0000",
       [](auto& c) { c.Documento.emit.enderEmit.cMun = 3500006; }, {R("272")}},
      {"município do emitente no RJ", [](auto& c) { c.Documento.emit.enderEmit.cMun = 3304557; },
       {R("226"), R("273")}},
      {"IE vazia", [](auto& c) { c.Documento.emit.IE = ""; }, {R("229")}},
      {"IE com um dígito trocado", [](auto& c) { c.Documento.emit.IE = "110.042.490.115"; }, {R("209")}},
      {"IE da estação de EstacaoNfce", [](auto& c) { c.Documento.emit.IE = "111.222.333.444"; }, {R("209")}},
      {"IE ISENTO", [](auto& c) { c.Documento.emit.IE = "ISENTO"; }, {}},
      {"CNPJ do destinatário",
       [](auto& c) {
         // A recipient holding nothing but a CNPJ, so the CNPJ check is the only rule it can trip.
         c.Documento.dest = TDestNfce{};
         // The valid number ends in 61 (see ComoNfe). Changing the check digit to 62 fails 208.
         c.Documento.dest->CNPJ = "11.444.777/0001-62";
       },
       {R("208")}},
      {"CNPJ do destinatário válido",
       [](auto& c) {
         // An NFC-e recipient with only a valid CNPJ trips nothing, which shows that no NFC-e rule
         // demands more of a recipient outside home delivery.
         c.Documento.dest = TDestNfce{};
         c.Documento.dest->CNPJ = "11.444.777/0001-61";
       },
       {}},
      {"retirada no exterior com município do país", [](auto& c) { c.Documento.retirada = Local("EX", 3550308); },
       {R("513"), R("277")}},
      {"retirada no exterior", [](auto& c) { c.Documento.retirada = Local("EX", 9999999, "EXTERIOR"); }, {}},
      {"retirada com dígito errado", [](auto& c) { c.Documento.retirada = Local("SP", 3550309); }, {R("276")}},
      {"retirada de número de ordem 0000", [](auto& c) { c.Documento.retirada = Local("SP", 3500006); }, {R("276")}},
      {"retirada com dígito irregular publicado",
       [](auto& c) { c.Documento.retirada = Local("MG", 3152131, "POUSO ALEGRE"); }, {}},
      {"retirada noutra UF", [](auto& c) { c.Documento.retirada = Local("RJ", 3550308); }, {R("277")}},
      {"entrega no exterior com município do país", [](auto& c) { c.Documento.entrega = Local("EX", 3550308); },
       {R("515"), R("279")}},
      {"entrega com dígito errado", [](auto& c) { c.Documento.entrega = Local("SP", 3550309); }, {R("278")}},
      {"entrega de número de ordem 0000", [](auto& c) { c.Documento.entrega = Local("SP", 3500006); }, {R("278")}},
      {"entrega noutra UF", [](auto& c) { c.Documento.entrega = Local("RJ", 3550308); }, {R("279")}},
      {"CNPJ do transportador",
       [](auto& c) {
         // Replaced after Transportadora() so only the check digit differs from the valid CNPJ.
         c.Documento.transp.transporta = Transportadora();
         c.Documento.transp.transporta->CNPJ = "11.444.777/0001-62";
       },
       {R("542"), R("754")}},
      {"CPF do transportador",
       [](auto& c) {
         // The CNPJ is emptied so the CPF is the document the rule checks. Its final 26 is the
         // invalid twin of 25.
         c.Documento.transp.transporta = Transportadora();
         c.Documento.transp.transporta->CNPJ = "";
         c.Documento.transp.transporta->CPF = "529.982.247-26";
       },
       {R("543"), R("754")}},
      {"IE do transportador sem UF",
       [](auto& c) {
         // An IE with no UF cannot be checked, so both 559T (UF missing) and 544 fail, even though
         // the IE is valid for SP.
         c.Documento.transp.transporta = Transportadora();
         c.Documento.transp.transporta->IE = "110.042.490.114";
       },
       {R("559T"), R("544"), R("754")}},
      {"IE do transportador com um dígito trocado",
       [](auto& c) {
         // With the UF given, only the changed digit counts, and 544 fires alone besides 754.
         c.Documento.transp.transporta = Transportadora();
         c.Documento.transp.transporta->IE = "110.042.490.115";
         c.Documento.transp.transporta->UF = "SP";
       },
       {R("544"), R("754")}},
      {"transportador ISENTO",
       [](auto& c) {
         // "ISENTO" with a UF passes the IE rule, leaving only 754 for a transporter in an NFC-e.
         c.Documento.transp.transporta = Transportadora();
         c.Documento.transp.transporta->IE = "ISENTO";
         c.Documento.transp.transporta->UF = "SP";
       },
       {R("754")}},
  });
}

TEST_F(AcbrNFeValidacaoTest, ChaveQueNaoCorrespondeOuComDigitoErrado) {
  // The number changed after the key was built: the key no longer matches its fields.
  TComponenteNfce outroNumero = Mudado([](auto& c) { c.Documento.ide.nNF = 322; }, false);
  // Only 502 fails. The check digit is still right for the key as built, so 253 holds.
  EXPECT_EQ(RegrasQueFalham(outroNumero, false), (std::vector<TFalhaRegra>{R("502")}));
  // The same fields under a key whose check digit is another.
  TComponenteNfce base = Base();
  // The key is swapped in the text rather than in the model, because GerarXML always computes a
  // correct digit.
  std::string xml = base.Xml();
  const std::string chave = base.Chave();
  // The first 43 digits are kept and the 44th, the check digit, is advanced by one modulo 10. A
  // final 7 becomes 8, and a final 9 becomes 0. The key therefore always differs only in its
  // digit.
  const std::string errada = chave.substr(0, 43) + static_cast<char>('0' + (chave[43] - '0' + 1) % 10);
  // find() takes the first place the key occurs. The text comes from Base, so the key is present.
  xml.replace(xml.find(chave), chave.size(), errada);
  // The reader keeps only what the receipt reads: the built model goes back under the read key.
  TComponenteNfce lida = base;
  // Loading the edited XML sets the key the component reports.
  lida.CarregarXml(xml);
  // Putting the built model back means the fields are those of the valid document and only the
  // key's digit is wrong.
  lida.Documento = base.Documento;
  // ASSERT stops the test if loading did not take the edited key, since the checks after it would
  // then prove nothing.
  ASSERT_EQ(lida.Chave(), errada);
  // The concatenation check reads the fields against the key and passes. Only the digit rule 253
  // catches the change, so the two checks are independent.
  EXPECT_TRUE(TAcbrNFeValidacao::ValidarConcatChave(lida));
  EXPECT_EQ(RegrasQueFalham(lida, false), (std::vector<TFalhaRegra>{R("253")}));
  // A component that never built its XML has no key to check.
  TComponenteNfce semXml;
  // The configuration and document are copied but GerarXML is never called, so the component has
  // no key at all.
  semXml.Configuracoes = base.Configuracoes;
  semXml.Documento = base.Documento;
  // With no key, both the concatenation rule and the digit rule fail, in that order.
  EXPECT_EQ(RegrasQueFalham(semXml, false), (std::vector<TFalhaRegra>{R("502"), R("253")}));
}

TEST_F(AcbrNFeValidacaoTest, RegrasDaNfce) {
  // NFC-e-only rules, each isolated by the least change that trips it. "Sem pagamento" also fails
  // 767, because a sum of no payments is not vNF.
  Conferir({
      {"emitida há 6 minutos", [](auto& c) { c.Documento.ide.dhEmi = Minutos(-6); }, {R("704")}},
      {"emitida há 4 minutos", [](auto& c) { c.Documento.ide.dhEmi = Minutos(-4); }, {}},
      // Offline is not late; SP does not take offline NFC-e.
      {"emitida há 6 minutos, offline",
       [](auto& c) {
         // Issued 6 minutes back, which alone fails 704, but offline with the contingency started
         // at the same time. Lateness is then not judged, and only SP's refusal of offline (712)
         // remains.
         c.Documento.ide.dhEmi = Minutos(-6);
         Contingencia(c, Minutos(-6));
       },
       {R("712")}},
      {"operação de entrada", [](auto& c) { c.Documento.ide.tpNF = 0; }, {R("706")}},
      {"interestadual", [](auto& c) { c.Documento.ide.idDest = 2; }, {R("707")}},
      {"DANFE retrato", [](auto& c) { c.Documento.ide.tpImp = 1; }, {R("709")}},
      {"DANFE em mensagem eletrônica", [](auto& c) { c.Documento.ide.tpImp = 5; }, {}},
      {"complementar", [](auto& c) { c.Documento.ide.finNFe = 2; }, {R("715")}},
      {"não consumidor final", [](auto& c) { c.Documento.ide.indFinal = 0; }, {R("716")}},
      {"pela internet", [](auto& c) { c.Documento.ide.indPres = 2; }, {R("717")}},
      {"entrega a domicílio numa UF que não a permite",
       [](auto& c) {
         // Home delivery (indPres 4) with an unknown UF "XX" refused by rule 785. The UF also
         // breaks the city-code and IE rules for the emitter, giving 271, 273 and 209 first.
         c.Documento.ide.indPres = 4;
         c.Documento.emit.enderEmit.UF = "XX";
         c.Documento.dest = Destinatario();
         c.Documento.transp.transporta = Transportadora();
       },
       {R("271"), R("273"), R("209"), R("785")}},
      {"entrega a domicílio com destinatário e transportador",
       [](auto& c) {
         // Home delivery with both a recipient and a transporter passes. Rule 754 does not fire
         // for a transporter in this case.
         c.Documento.ide.indPres = 4;
         c.Documento.dest = Destinatario();
         c.Documento.transp.transporta = Transportadora();
       },
       {}},
      {"entrega a domicílio sem endereço",
       [](auto& c) {
         // Home delivery with a transporter but no recipient fails only 787.
         c.Documento.ide.indPres = 4;
         c.Documento.transp.transporta = Transportadora();
       },
       {R("787")}},
      {"entrega a domicílio sem transportador",
       [](auto& c) {
         // Home delivery with a recipient but no transporter fails only 786.
         c.Documento.ide.indPres = 4;
         c.Documento.dest = Destinatario();
       },
       {R("786")}},
      {"documento referenciado",
       [](auto& c) { c.Documento.NFref = {TNfRef{c.Chave(), std::nullopt}}; }, {R("708")}},
      {"IE de substituto", [](auto& c) { c.Documento.emit.IEST = "110042490114"; }, {R("718")}},
      {"IE do destinatário",
       [](auto& c) {
         // A recipient's IE is not allowed in an NFC-e (729), even though this one is valid for
         // SP.
         c.Documento.dest = Destinatario();
         c.Documento.dest->IE = "110042490114";
       },
       {R("729")}},
      {"SUFRAMA do destinatário",
       [](auto& c) {
         // Any SUFRAMA number on the recipient fails 730. The value is not checked.
         c.Documento.dest = Destinatario();
         c.Documento.dest->ISUF = "123456789";
       },
       {R("730")}},
      {"frete por conta do emitente", [](auto& c) { c.Documento.modFrete = 0; }, {R("753")}},
      {"nome do transportador",
       [](auto& c) {
         // A transporter with only a name still counts as transporter data, so 754 fires without
         // any CNPJ or CPF.
         c.Documento.transp.transporta = TTransportadora{};
         c.Documento.transp.transporta->xNome = "TRANSPORTES";
       },
       {R("754")}},
      {"retenção no transporte",
       [](auto& c) {
         // Any field of the retention group trips 755. Here it is the service value, and the next
         // case uses the CFOP.
         c.Documento.transp.retTransp = TRetTransp{};
         c.Documento.transp.retTransp->vServ = V("10.00");
       },
       {R("755")}},
      {"CFOP da retenção no transporte",
       [](auto& c) {
         // The same rule through a different field of the same group.
         c.Documento.transp.retTransp = TRetTransp{};
         c.Documento.transp.retTransp->CFOP = "5353";
       },
       {R("755")}},
      {"veículo", [](auto& c) { c.Documento.transp.veicTransp = TVeiculoNfe{"ABC1D23", "", ""}; }, {R("756")}},
      {"reboque", [](auto& c) { c.Documento.transp.reboque = {TVeiculoNfe{"XYZ9A88", "SP", ""}}; }, {R("757")}},
      {"vagão", [](auto& c) { c.Documento.transp.vagao = "V1"; }, {R("758")}},
      {"balsa", [](auto& c) { c.Documento.transp.balsa = "B1"; }, {R("759")}},
      {"fatura", [](auto& c) { c.Documento.cobr = TCobrNfe{TFatura{"1", {}, {}, {}}, {}}; }, {R("760")}},
      {"duplicata",
       [](auto& c) { c.Documento.cobr = TCobrNfe{std::nullopt, {TDuplicata{"001", {}, V("67.00")}}}; }, {R("760")}},
      {"sem pagamento", [](auto& c) { c.Documento.pag.detPag.clear(); }, {R("769"), R("767")}},
      {"pedido de compra", [](auto& c) { c.Documento.compra = TCompraNfe{"", "PED-1", ""}; }, {R("762")}},
      {"cana", [](auto& c) { c.Documento.cana = TCanaNfe{}; }, {R("763")}},
  });
}

TEST_F(AcbrNFeValidacaoTest, RegrasDaNfe) {
  // Wraps a change so ComoNfe runs first. Every NF-e case then starts from a valid model 55 with a
  // recipient and address, which the changes dereference directly.
  auto nfe = [](Mudanca m) {
    return [m](TComponenteNfce& c) {
      ComoNfe(c);
      m(c);
    };
  };
  // A reference whose CNPJ is the recipient's, not the emitter's, which makes rule 269 fire for a
  // complementary NF-e.
  const std::string outroCnpj = MontarChaveAcesso(CamposChave{35, 2025, 2, "11444777000161", 55, 1, 10, 1, 12345});
  // The same emitter under state code 33 instead of the document's 35, which makes rule 678 fire.
  const std::string outraUf = MontarChaveAcesso(CamposChave{33, 2025, 2, "11222333000181", 55, 1, 10, 1, 12345});
  // The emitter's own state and CNPJ. Referencing it once is accepted, while referencing it twice
  // fails 255.
  const std::string mesma = MontarChaveAcesso(CamposChave{35, 2025, 2, "11222333000181", 55, 1, 10, 1, 12345});
  // A complete foreign address: UF EX together with city 9999999, as rule 509 requires. It
  // dereferences dest and enderDest, so it only works after ComoNfe.
  auto exterior = [](TComponenteNfce& c) {
    c.Documento.dest->enderDest->UF = "EX";
    c.Documento.dest->enderDest->cMun = 9999999;
    c.Documento.dest->enderDest->xMun = "EXTERIOR";
  };
  // An address in RJ with an RJ city code, so the city rules hold and only the UF rules against
  // the operation type can fire.
  auto noRio = [](TComponenteNfce& c) {
    c.Documento.dest->enderDest->UF = "RJ";
    c.Documento.dest->enderDest->cMun = 3304557;
  };
  // All expected lists assume the ComoNfe starting point. A case with the model-55 change alone
  // ("NF-e válida") must fail nothing.
  Conferir({
      {"NF-e válida", nfe([](auto&) {}), {}},
      {"saída em 31 dias", nfe([](auto& c) { c.Documento.ide.dhSaiEnt = Dias(31); }), {R("504")}},
      {"saída há 31 dias", nfe([](auto& c) { c.Documento.ide.dhSaiEnt = Dias(-31); }), {R("505"), R("506")}},
      {"saída antes da emissão", nfe([](auto& c) { c.Documento.ide.dhSaiEnt = Minutos(-61); }), {R("506")}},
      {"DANFE NFC-e", nfe([](auto& c) { c.Documento.ide.tpImp = 4; }), {R("710")}},
      {"offline", nfe([](auto& c) { Contingencia(c, Minutos(-1)); }), {R("711")}},
      {"complementar sem referência", nfe([](auto& c) { c.Documento.ide.finNFe = 2; }), {R("254")}},
      {"complementar com duas",
       nfe([mesma](auto& c) {
         // Two references fail 255 even when each one on its own would be accepted.
         c.Documento.ide.finNFe = 2;
         c.Documento.NFref = {TNfRef{mesma, std::nullopt}, TNfRef{mesma, std::nullopt}};
       }),
       {R("255")}},
      {"complementar de outro CNPJ",
       nfe([outroCnpj](auto& c) {
         // A single reference whose CNPJ is not the emitter's fails 269.
         c.Documento.ide.finNFe = 2;
         c.Documento.NFref = {TNfRef{outroCnpj, std::nullopt}};
       }),
       {R("269")}},
      {"complementar de outra UF",
       nfe([outraUf](auto& c) {
         // A single reference from another state fails 678.
         c.Documento.ide.finNFe = 2;
         c.Documento.NFref = {TNfRef{outraUf, std::nullopt}};
       }),
       {R("678")}},
      {"complementar de nota em papel de outra UF",
       nfe([](auto& c) {
         // A reference to a paper note is judged by its own state field. Code 33 here fails 678
         // just as an electronic key would.
         c.Documento.ide.finNFe = 2;
         c.Documento.NFref = {TNfRef{"", TRefNF{33, "2502", "11.222.333/0001-81", 1, 1, 10}}};
       }),
       {R("678")}},
      {"complementar da própria",
       nfe([mesma](auto& c) {
         // One reference to a note of the same emitter and state passes.
         c.Documento.ide.finNFe = 2;
         c.Documento.NFref = {TNfRef{mesma, std::nullopt}};
       }),
       {}},
      {"devolução sem referência", nfe([](auto& c) { c.Documento.ide.finNFe = 4; }), {R("321")}},
      {"entrega a domicílio", nfe([](auto& c) { c.Documento.ide.indPres = 4; }), {R("794")}},
      {"CPF do destinatário",
       nfe([](auto& c) {
         // The CNPJ is cleared so the CPF is checked. Its check digit 26 is wrong, giving 237.
         c.Documento.dest->CNPJ = "";
         c.Documento.dest->CPF = "529.982.247-26";
       }),
       {R("237")}},
      {"interestadual sem documento",
       nfe([noRio](auto& c) {
         // An interstate operation with a foreign id in place of a CNPJ or CPF fails 721. RJ is
         // used so that rule 772 (same UF) does not also fire.
         c.Documento.ide.idDest = 2;
         c.Documento.dest->CNPJ = "";
         c.Documento.dest->idEstrangeiro = "X1";
         noRio(c);
       }),
       {R("721")}},
      {"estrangeiro fora do consumidor final",
       nfe([](auto& c) {
         // A foreign id is only accepted for a final consumer. indFinal 0 fails 723.
         c.Documento.dest->CNPJ = "";
         c.Documento.dest->idEstrangeiro = "X1";
         c.Documento.ide.indFinal = 0;
       }),
       {R("723")}},
      {"sem nome do destinatário", nfe([](auto& c) { c.Documento.dest->xNome = ""; }), {R("724")}},
      {"sem logradouro do destinatário", nfe([](auto& c) { c.Documento.dest->enderDest->xLgr = ""; }), {R("726")}},
      {"exterior com município do país",
       nfe([](auto& c) {
         // UF EX with the SP city code kept fails 509. The UF and the operation type agree, so 727
         // does not fire.
         c.Documento.ide.idDest = 3;
         c.Documento.dest->enderDest->UF = "EX";
       }),
       {R("509")}},
      {"município do destinatário com dígito errado",
       nfe([](auto& c) { c.Documento.dest->enderDest->cMun = 3550309; }), {R("509")}},
      {"município do destinatário de número de ordem 0000",
       nfe([](auto& c) { c.Documento.dest->enderDest->cMun = 3500006; }), {R("509")}},
      {"exterior",
       nfe([exterior](auto& c) {
         // An exterior operation with the full foreign address passes.
         c.Documento.ide.idDest = 3;
         exterior(c);
       }),
       {}},
      {"exterior para SP", nfe([](auto& c) { c.Documento.ide.idDest = 3; }), {R("727")}},
      {"interestadual para EX",
       nfe([exterior](auto& c) {
         // An interstate operation with UF EX fails 771.
         c.Documento.ide.idDest = 2;
         exterior(c);
       }),
       {R("771")}},
      {"interestadual para SP", nfe([](auto& c) { c.Documento.ide.idDest = 2; }), {R("772")}},
      {"interestadual para RJ",
       nfe([noRio](auto& c) {
         // An interstate operation to a different UF with a valid city passes.
         c.Documento.ide.idDest = 2;
         noRio(c);
       }),
       {}},
      {"interna para RJ não presencial",
       nfe([noRio](auto& c) {
         // An internal operation (idDest left as is) to another UF, not in person, fails 773.
         c.Documento.ide.indPres = 2;
         noRio(c);
       }),
       {R("773")}},
      {"exterior para contribuinte",
       nfe([exterior](auto& c) {
         // Otherwise a valid exterior operation, but the recipient is marked as an ICMS
         // contributor (indIEDest 1), which fails 790.
         c.Documento.ide.idDest = 3;
         exterior(c);
         c.Documento.dest->indIEDest = 1;
       }),
       {R("790")}},
      {"4.00 sem pagamento", nfe([](auto& c) { c.Documento.pag.detPag.clear(); }), {R("769NFE")}},
      {"3.10 com pagamento", nfe([](auto& c) { c.Documento.versao = "3.10"; }), {R("768")}},
      {"3.10 sem pagamento",
       nfe([](auto& c) {
         // In version 3.10 the payment group must be absent (768 when present), so removing it is
         // the valid form. In 4.00 the reverse holds.
         c.Documento.versao = "3.10";
         c.Documento.pag.detPag.clear();
       }),
       {}},
  });
}

TEST_F(AcbrNFeValidacaoTest, AutorizadosAoDownload) {
  // Each entry fills either the CNPJ or the CPF. Failures come out in entry order, and a
  // five-digit value is judged as a CPF and fails 325.
  Conferir({
      {"CPF válido", [](auto& c) { c.Documento.autXML = {TAutXml{"", "529.982.247-25"}}; }, {}},
      {"CPF inválido", [](auto& c) { c.Documento.autXML = {TAutXml{"", "529.982.247-26"}}; }, {R("325")}},
      {"documento curto", [](auto& c) { c.Documento.autXML = {TAutXml{"", "12345"}}; }, {R("325")}},
      {"CNPJ válido", [](auto& c) { c.Documento.autXML = {TAutXml{"11.444.777/0001-61", ""}}; }, {}},
      {"CNPJ inválido e CPF inválido",
       [](auto& c) { c.Documento.autXML = {TAutXml{"11.444.777/0001-62", ""}, TAutXml{"", "11111111111"}}; },
       {R("323"), R("325")}},
  });
}

TEST_F(AcbrNFeValidacaoTest, RegrasDosItens) {
  // Item 2 without ICMS of its own: the totals follow it.
  auto semIcmsProprio = [](TComponenteNfce& c) {
    // Zeroes item 2's own ICMS and the two totals that sum it, so a CST without ICMS values trips
    // only its own rule and not 528, 531 or 532.
    IcmsLoja(c).vBC = IcmsLoja(c).pICMS = IcmsLoja(c).vICMS = Currency();
    c.Documento.total.ICMSTot.vBC = c.Documento.total.ICMSTot.vICMS = Currency();
  };
  // Turns item 2 into a service. ISSQN is 7.00 × 2% = 0.14, in a city with a valid code, so the
  // only gap left is the emitter's municipal registration (rule 530).
  auto servico = [semIcmsProprio](TComponenteNfce& c) {
    semIcmsProprio(c);
    TIssqn s;
    s.vBC = V("7.00");
    s.vAliq = V("2");
    s.vISSQN = V("0.14");
    s.cMunFG = 3550308;
    s.cListServ = "14.01";
    // The ISSQN group is added on top of the zeroed ICMS. Rule 530 only fires while the emitter's
    // IM is empty.
    Item(c, 2).imposto.ISSQN = s;
  };
  // Item rules report the item number (R(code, n)). The totals rules that a change also breaks
  // come after the item ones, as in "fora do total" and "II".
  Conferir({
      {"NCM curto", [](auto& c) { Item(c, 2).prod.NCM = "2201"; }, {R("777", 2)}},
      {"ANP zero", [](auto& c) { Item(c, 1).prod.comb->cProdANP = 0; }, {R("ANP", 1)}},
      {"ANP curto", [](auto& c) { Item(c, 1).prod.comb->cProdANP = 32010200; }, {R("ANP", 1)}},
      {"combustível sem grupo", [](auto& c) { Item(c, 1).prod.comb.reset(); }, {R("ANP", 1)}},
      {"descrição ANP \"0\"", [](auto& c) { Item(c, 1).prod.comb->descANP = "0"; }, {R("COMB", 1)}},
      {"descrição ANP vazia", [](auto& c) { Item(c, 1).prod.comb->descANP = ""; }, {R("COMB", 1)}},
      {"CFOP 5929", [](auto& c) { Item(c, 2).prod.CFOP = "5929"; }, {R("725", 2)}},
      {"CFOP 5405", [](auto& c) { Item(c, 2).prod.CFOP = "5405"; }, {}},
      {"CFOP 5.102 com máscara", [](auto& c) { Item(c, 2).prod.CFOP = "5.102"; }, {}},
      {"CFOP de importação", [](auto& c) { Item(c, 2).prod.CFOP = "3102"; }, {R("725", 2), R("743", 2)}},
      {"fora do total", [](auto& c) { Item(c, 2).prod.indTot = 0; },
       {R("774", 2), R("531"), R("532"), R("564"), R("602"), R("603")}},
      {"veículo novo", [](auto& c) { Item(c, 2).prod.veicProd = TVeicProd{"1", "9BWZZZ377VT004251", "", ""}; },
       {R("736", 2)}},
      {"medicamento", [](auto& c) { Item(c, 2).prod.med = {TMed{"1234567890123", V("10.00")}}; }, {R("737", 2)}},
      {"arma", [](auto& c) { Item(c, 2).prod.arma = {TArma{0, "S1", "C1", "PISTOLA"}}; }, {R("738", 2)}},
      {"RECOPI", [](auto& c) { Item(c, 2).prod.nRECOPI = "20250314100000000001"; }, {R("348", 2)}},
      {"CST 50",
       [semIcmsProprio](auto& c) {
         // With the ICMS values zeroed first, CST 50 trips only 766, not the rule on BC × rate.
         semIcmsProprio(c);
         IcmsLoja(c).CST = "50";
       },
       {R("766", 2)}},
      {"CST 51", [](auto& c) { IcmsLoja(c).CST = "51"; }, {R("740", 2)}},
      {"partilha", [](auto& c) { IcmsLoja(c).partilha = TIcmsPartilha{V("100"), "RJ"}; }, {R("741", 2)}},
      {"IPI", [](auto& c) { Item(c, 2).imposto.IPI = TIpi{"999", "53", {}, {}, {}, {}, {}}; }, {R("742", 2)}},
      {"II", [](auto& c) { Item(c, 2).imposto.II = TImpostoImportacao{{}, {}, V("1.00"), {}}; },
       {R("743", 2), R("601")}},
      {"PIS-ST", [](auto& c) { Item(c, 2).imposto.PISST = TPisCofins{"", {}, {}, V("0.10"), {}, {}}; },
       {R("746", 2)}},
      {"COFINS-ST", [](auto& c) { Item(c, 2).imposto.COFINSST = TPisCofins{"", V("7.00"), {}, {}, {}, {}}; },
       {R("749", 2)}},
      {"ICMS 2 centavos acima de BC x alíquota",
       [](auto& c) {
         // 1.28 against 7.00 × 18% = 1.26 is two cents over and fails 528. The total is raised
         // too, so 532 stays silent.
         IcmsLoja(c).vICMS = V("1.28");
         c.Documento.total.ICMSTot.vICMS = V("1.28");
       },
       {R("528", 2)}},
      {"ICMS 1 centavo acima (a tolerância)",
       [](auto& c) {
         // One cent over (1.27 against 1.26) is inside the tolerance and passes.
         IcmsLoja(c).vICMS = V("1.27");
         c.Documento.total.ICMSTot.vICMS = V("1.27");
       },
       {}},
      {"ICMS diferente numa complementar",
       [](auto& c) {
         // A complementary document is not held to BC × rate. The same two-cent gap then gives
         // only 715, the NFC-e finality rule.
         c.Documento.ide.finNFe = 2;
         IcmsLoja(c).vICMS = V("1.28");
         c.Documento.total.ICMSTot.vICMS = V("1.28");
       },
       {R("715")}},
      {"isenção SUFRAMA sem inscrição", [](auto& c) { IcmsLoja(c).motDesICMS = 7; }, {R("625", 2)}},
      {"ISSQN sem inscrição municipal", servico, {R("530", 2)}},
      {"ISSQN com inscrição municipal",
       [servico](auto& c) {
         // The municipal registration clears rule 530. The ISSQN group then passes.
         servico(c);
         c.Documento.emit.IM = "12345";
       },
       {}},
      {"ISSQN com município de dígito errado",
       [servico](auto& c) {
         // The ISSQN city 3550309 has a wrong check digit and fails 287 for item 2.
         servico(c);
         c.Documento.emit.IM = "12345";
         Item(c, 2).imposto.ISSQN->cMunFG = 3550309;
       },
       {R("287", 2)}},
      {"ISSQN com município de número de ordem 0000",
       [servico](auto& c) {
         // City code 3500006 fails the same digit rule as a wrong digit does.
         servico(c);
         c.Documento.emit.IM = "12345";
         Item(c, 2).imposto.ISSQN->cMunFG = 3500006;
       },
       {R("287", 2)}},
  });
}

TEST_F(AcbrNFeValidacaoTest, Totais) {
  // Takes a pointer to one TIcmsTot field and returns a change that adds one cent to it. For
  // example, vBC goes from 7.00 to 7.01 and fails 531.
  auto centavo = [](Currency TIcmsTot::*campo) {
    return [campo](TComponenteNfce& c) { c.Documento.total.ICMSTot.*campo += V("0.01"); };
  };
  // The relieved ICMS of item 2 (CST 20), in a document whose items deduct it or not.
  auto desonerado = [](const char* vNF) {
    // Item 2 becomes CST 20 with 0.50 of relieved ICMS and reason 9, and the relieved total
    // agrees. vNF and the single payment are both set to the given amount, so 767 never fires and
    // only 610 judges how vNF treats the relief.
    return [vNF](TComponenteNfce& c) {
      TIcms& i = IcmsLoja(c);
      i.CST = "20";
      i.vICMSDeson = V("0.50");
      i.motDesICMS = 9;
      c.Documento.total.ICMSTot.vICMSDeson = V("0.50");
      c.Documento.total.ICMSTot.vNF = V(vNF);
      c.Documento.pag.detPag[0].vPag = V(vNF);
    };
  };
  // 42.30 paid with 50.00 and the change.
  auto troco = [](const char* vTroco) {
    // Item 1 becomes 5 L × 7.06 = 35.30, which with item 2's 7.00 makes 42.30 for both vProd and
    // vNF. The cash payment is 50.00, so the change must be 50.00 - 42.30 = 7.70 for rule 767 to
    // pass.
    return [vTroco](TComponenteNfce& c) {
      TProdNfce& p = Item(c, 1).prod;
      p.qCom = p.qTrib = V("5");
      p.vUnCom = p.vUnTrib = V("7.06");
      p.vProd = V("35.30");
      c.Documento.total.ICMSTot.vProd = c.Documento.total.ICMSTot.vNF = V("42.30");
      c.Documento.pag.detPag[0].vPag = V("50.00");
      c.Documento.pag.vTroco = V(vTroco);
    };
  };
  // A cent on a field that enters vNF (ST, products, freight, insurance, discount, II, IPI, other,
  // FCP-ST) also breaks 610. A cent on vBC, vICMS, vPIS, vCOFINS, vTotTrib or the relieved ICMS
  // breaks only its own sum.
  Conferir({
      {"vBC", centavo(&TIcmsTot::vBC), {R("531")}},
      {"vICMS", centavo(&TIcmsTot::vICMS), {R("532")}},
      {"vICMSDeson", centavo(&TIcmsTot::vICMSDeson), {R("795")}},
      {"vBCST", centavo(&TIcmsTot::vBCST), {R("533")}},
      {"vST", centavo(&TIcmsTot::vST), {R("534"), R("610")}},
      {"vProd", centavo(&TIcmsTot::vProd), {R("564"), R("610")}},
      {"vFrete", centavo(&TIcmsTot::vFrete), {R("535"), R("610")}},
      {"vSeg", centavo(&TIcmsTot::vSeg), {R("536"), R("610")}},
      {"vDesc", centavo(&TIcmsTot::vDesc), {R("537"), R("610")}},
      {"vII", centavo(&TIcmsTot::vII), {R("601"), R("610")}},
      {"vIPI", centavo(&TIcmsTot::vIPI), {R("538"), R("610")}},
      {"vPIS", centavo(&TIcmsTot::vPIS), {R("602")}},
      {"vCOFINS", centavo(&TIcmsTot::vCOFINS), {R("603")}},
      {"vOutro", centavo(&TIcmsTot::vOutro), {R("604"), R("610")}},
      {"vNF", centavo(&TIcmsTot::vNF), {R("610"), R("767")}},
      {"vTotTrib", centavo(&TIcmsTot::vTotTrib), {R("685")}},
      {"vFCPST entra no total", centavo(&TIcmsTot::vFCPST), {R("610")}},
      {"décimos de milésimo que o documento não escreve",
       [](auto& c) { c.Documento.total.ICMSTot.vProd += Currency::DeDezMilesimos(40); }, {}},
      {"desonerado sem dedução", desonerado("67.00"), {}},
      {"desonerado deduzido do total", desonerado("66.50"), {}},
      {"desonerado somado ao total", desonerado("67.50"), {R("610")}},
      {"importação não confere o total",
       [](auto& c) {
         // An import CFOP with vNF and the payment raised to 70.00 fails only the two item rules.
         // No 610 fires, so the total is not checked against the sum for imports.
         Item(c, 2).prod.CFOP = "3102";
         c.Documento.total.ICMSTot.vNF = c.Documento.pag.detPag[0].vPag = V("70.00");
       },
       {R("725", 2), R("743", 2)}},
      {"50.00 com troco de 7.70 sobre 42.30", troco("7.70"), {}},
      {"50.00 com troco de 7.60 sobre 42.30", troco("7.60"), {R("767")}},
      {"pagamento um centavo acima", [](auto& c) { c.Documento.pag.detPag[0].vPag = V("67.01"); }, {R("767")}},
      {"PIS de CST sem valor não soma",
       [](auto& c) { Item(c, 1).imposto.PIS.v = V("1.00"); }, {}},
      {"PIS de CST com valor soma",
       [](auto& c) {
         // Item 1 at CST 01 with 60.00 × 1.65% = 0.99 makes the PIS sum 0.99 + 0.12 = 1.11 against
         // a total of 0.12, which fails 602.
         Item(c, 1).imposto.PIS = TPisCofins{"01", V("60.00"), V("1.65"), V("0.99"), {}, {}};
       },
       {R("602")}},
  });
}

TEST_F(AcbrNFeValidacaoTest, SomenteProdutoDeixaSoAsRegrasDosItens) {
  // Three changes at once: a document rule (CNPJ), an item rule (NCM) and a total (vNF).
  TComponenteNfce c = Mudado([](auto& c) {
    c.Documento.emit.CNPJ = "11.222.333/0001-82";
    Item(c, 2).prod.NCM = "2201";
    // vNF becomes 68.00, which breaks both the total sum (610) and the 67.00 payment (767).
    c.Documento.total.ICMSTot.vNF += V("1.00");
  });
  // true keeps only the item rules, so the NCM rule for item 2 is all that fails.
  EXPECT_EQ(RegrasQueFalham(c, true), (std::vector<TFalhaRegra>{R("777", 2)}));
  // With every rule on, the order is document rules, then item rules, then totals.
  EXPECT_EQ(RegrasQueFalham(c, false), (std::vector<TFalhaRegra>{R("207"), R("777", 2), R("610"), R("767")}));
}

TEST_F(AcbrNFeValidacaoTest, RelatorioDasRegras) {
  // The version 3.00 and the short NCM fail rules 701 and 777. The long name shows how the report
  // cuts item names.
  TComponenteNfce c = Mudado([](auto& c) {
    c.Documento.versao = "3.00";
    Item(c, 2).prod.NCM = "2201";
    Item(c, 2).prod.xProd = "ÁGUA MINERAL SEM GÁS 500ML GARRAFA PET CX 12UN";  // 46 characters, 48 bytes
  });
  // The report drops the "NNN-Rejeição: " prefix of each message. Item lines follow after \r with
  // eight spaces, giving cProd and then xProd. The name is cut to 45 characters, not bytes: the
  // 46-character name loses its final N, and both two-byte letters stay whole.
  EXPECT_EQ(TAcbrNFeValidacao::ValidarRegrasdeNegocios(c, false),
            "Erro(s) nas Regras de negócios do documento: 321\r\n\r\n"
            "Favor corrigir os ítens listados abaixo:\r\n\r\n"
            "Versão inválida\r\n\r\n"
            "Obrigatória a informação do NCM completo"
            "\r        Item: 2 - Código: 7891000100103\r        ÁGUA MINERAL SEM GÁS 500ML GARRAFA PET CX 12U"
            "\r\n\r\n");
  // A message without "-Rejeição:" keeps its code; 715 loses only the first of its two.
  TComponenteNfce d = Mudado([](auto& c) {
    // finNFe 2 trips 715, and xJust in a normal emission trips 556. The report lists 556 first.
    c.Documento.ide.finNFe = 2;
    c.Documento.ide.xJust = "X";
  });
  EXPECT_EQ(TAcbrNFeValidacao::ValidarRegrasdeNegocios(d, false),
            "Erro(s) nas Regras de negócios do documento: 321\r\n\r\n"
            "Favor corrigir os ítens listados abaixo:\r\n\r\n"
            "556-Justificativa de entrada em contingência não deve ser informada para tipo de emissão normal\r\n\r\n"
            "Rejeição: NFC-e com finalidade inválida\r\n\r\n");
}

TEST_F(AcbrNFeValidacaoTest, GrupoDeCombustivelNoXml) {
  TComponenteNfce c = Mudado([](auto& c) {
    // Item 1 is copied whole to make a third item, so both fuel items have the same group.
    c.Documento.det.push_back(c.Documento.det[0]);
    c.Documento.det[2].nItem = 3;
    // An interstate fuel CFOP, which shows the XML check also recognises the 6 series as fuel.
    c.Documento.det[2].prod.CFOP = "6656";
    // A description of "0" on items 1 and 3 counts as no fuel group. Item 2 is not fuel and gives
    // no line.
    c.Documento.det[0].prod.comb->descANP = "0";
    c.Documento.det[2].prod.comb->descANP = "0";
  });
  // One line per failing item, in item order. Each line starts with the item's det and prod tags
  // and ends with \r\n.
  EXPECT_EQ(TAcbrNFeValidacao::ValidarRegrasNegociosXML(c),
            "<det nItem=\"1\"><prod> CFOP de Combustivel e nao informado grupo de combustivel\r\n"
            "<det nItem=\"3\"><prod> CFOP de Combustivel e nao informado grupo de combustivel\r\n");
}

TEST_F(AcbrNFeValidacaoTest, MensagensDoRetornoDaAutoridade) {
  const TComponenteNfce c = Base();
  struct CasoRetorno {
    const char* mensagens;
    std::string esperado;
  };
  // Each non-empty answer starts with this header, which carries the document number 321.
  const std::string cabecalho = "Retorno de envio do documento: 321\r\n";
  // A "[nItem:n]" marker for an item in the document is replaced by that item's number, code and
  // name. \r\n becomes \r. An item beyond the document, item 0 and an unclosed marker are all kept
  // as written, and an empty message gives an empty answer with no header.
  const CasoRetorno casos[] = {
      {"Rejeicao: NCM inexistente [nItem:2]",
       cabecalho + "\rRejeicao: NCM inexistente \rItem: 2 - Código: 7891000100103\rAGUA MINERAL 500ML\r"},
      {"Lote processado\r\nRejeicao: CFOP invalido [nItem:1]\r\n",
       cabecalho + "Lote processado\r\rRejeicao: CFOP invalido \rItem: 1 - Código: GAS01\rGASOLINA COMUM\r"},
      {"Rejeicao: item alem do documento [nItem:3]", cabecalho + "Rejeicao: item alem do documento [nItem:3]\r"},
      {"Rejeicao: item zero [nItem:0]", cabecalho + "Rejeicao: item zero [nItem:0]\r"},
      {"Rejeicao: marca sem fim [nItem:2", cabecalho + "Rejeicao: marca sem fim [nItem:2\r"},
      {"", ""},
  };
  // The message is streamed so a failure shows which return text it came from.
  for (const CasoRetorno& caso : casos)
    EXPECT_EQ(TAcbrNFeValidacao::TratarMensagemRetornoSEFAZ(c, caso.mensagens), caso.esperado) << caso.mensagens;
}

TEST_F(AcbrNFeValidacaoTest, DocumentosMalformadosDaoTextoSemLancar) {
  // Documents the rules were not written for: no items, empty totals, an empty document, an empty
  // emitter and products, and a key that cannot be built.
  const std::vector<Mudanca> mudancas = {
      [](TComponenteNfce& c) { c.Documento.det.clear(); },
      [](TComponenteNfce& c) { c.Documento.total = TTotalNfce{}; },
      [](TComponenteNfce& c) { c.Documento = TDocumentoNfce{}; },
      [](TComponenteNfce& c) {
        // The emitter, the version and every product are emptied together, so every field the
        // report reads is blank at once.
        c.Documento.emit = TEmitNfce{};
        c.Documento.versao = "";
        for (TDetNfce& det : c.Documento.det) det.prod = TProdNfce{};
      },
      [](TComponenteNfce& c) { c.Documento.ide.codigoNumerico = -5; },  // no key can be built
  };
  // The index is streamed in each check so a failure names the change.
  for (std::size_t i = 0; i < mudancas.size(); ++i) {
    // Where GerarXML throws, Mudado keeps the component with the earlier key, so the functions
    // still get a component to read.
    const TComponenteNfce c = Mudado(mudancas[i]);
    std::string regras, dados, retorno;
    // Each entry point must return text and must not throw. A non-empty answer shows the rules
    // still report a problem, and do not pass by default.
    EXPECT_NO_THROW(regras = TAcbrNFeValidacao::ValidarRegrasdeNegocios(c, false)) << i;
    EXPECT_NE(regras, "") << i;
    EXPECT_NO_THROW(dados = TAcbrNFeValidacao::ValidarDadosDaNota(c, false, true, "")) << i;
    EXPECT_NE(dados, "") << i;
    EXPECT_NO_THROW(retorno = TAcbrNFeValidacao::TratarMensagemRetornoSEFAZ(c, "Rejeicao [nItem:1]")) << i;
    EXPECT_NE(retorno, "") << i;
    EXPECT_NO_THROW(TAcbrNFeValidacao::ValidarRegrasNegociosXML(c)) << i;
  }
}

// The schema check runs on the document as it would be sent: signed, with its QR code.
class ValidarDadosDaNotaTest : public AcbrNFeValidacaoTest {
 protected:
  // Writes endpoint settings into the temporary folder, and points the NFC-e endpoints and the
  // schema folder at them before each test.
  void SetUp() override {
    teste::GravarEnderecosTeste(pasta_ / "enderecos.ini");
    DefinirArquivoEnderecosNfce(pasta_ / "enderecos.ini");
    DefinirPastaEsquemas(PastaEsquemasRepositorio());
  }
  // Resets both settings to empty paths so tests outside this fixture do not read a file in a
  // folder that is about to be deleted.
  void TearDown() override {
    DefinirArquivoEnderecosNfce({});
    DefinirPastaEsquemas({});
  }

  // The key from Base is kept (false), and the XML is written again only after the certificate and
  // the CSC are set. The signature needs the certificate and the QR code needs the CSC.
  static TComponenteNfce Assinado(const Mudanca& mudanca) {
    TComponenteNfce c = Mudado(mudanca, false);
    c.Configuracoes.certificado = TCertificadoDigital::DePkcs12(teste::Certificado().bytes, teste::kSenhaCertificado);
    c.Configuracoes.idCsc = teste::kIdCsc;
    c.Configuracoes.csc = teste::kCsc;
    c.GerarXML();
    return c;
  }

  // The member lives as long as the test, so the endpoints file written in SetUp is still there
  // when the document is checked.
  teste::PastaTemporaria pasta_;
};

// The header that starts every schema report. Tests check it with rfind(..., 0) == 0, which is
// true only when the report starts with it.
const std::string kCabecalhoValidacao =
    "Erro(s) na Validação do documento: 321\r\n\r\nFavor corrigir os ítens listados abaixo:\r\n";

TEST_F(ValidarDadosDaNotaTest, DocumentoValidoNaoTemAlertas) {
  const TComponenteNfce c = Assinado([](auto&) {});
  // A signed valid document with the business rules on gives an empty answer, so neither the
  // schema nor the rules raised anything.
  EXPECT_EQ(TAcbrNFeValidacao::ValidarDadosDaNota(c, false, true, ""), "");
}

TEST_F(ValidarDadosDaNotaTest, ErroDeEsquemaNoItemDoisNomeiaOItem) {
  // A four-digit NCM breaks the schema's pattern, while the rest of the document stays valid.
  const TComponenteNfce c = Assinado([](auto& c) { Item(c, 2).prod.NCM = "2201"; });
  // Business rules off (false), so the answer is the schema report alone.
  const std::string r = TAcbrNFeValidacao::ValidarDadosDaNota(c, false, false, "");
  // ASSERT stops the test here, since the searches below assume the schema report layout.
  ASSERT_EQ(r.rfind(kCabecalhoValidacao, 0), 0u) << r;
  // The element's level, its tag and its documentation in the schema, libxml2's message, the item.
  EXPECT_NE(r.find("\rdet/prod <NCM> (Código NCM (8 posições), será permitida"), std::string::npos) << r;
  // libxml2's text is kept as it comes, with the namespace of the element.
  EXPECT_NE(r.find("Element '{http://www.portalfiscal.inf.br/nfe}NCM': [facet 'pattern'] The value '2201'"),
            std::string::npos)
      << r;
  // The item marker is followed by the item's number, code and name, each after \r and eight
  // spaces.
  EXPECT_NE(r.find("[nItem:2]\r        Item: 2 - Código: 7891000100103\r        AGUA MINERAL 500ML\r"),
            std::string::npos)
      << r;
  // Only item 2 is named. Item 1 has no schema error.
  EXPECT_EQ(r.find("Item: 1 "), std::string::npos) << r;
  // With the business rules asked for, the rule that fails is the answer.
  EXPECT_EQ(TAcbrNFeValidacao::ValidarDadosDaNota(c, false, true, ""),
            kCabecalhoValidacao +
                "Erro(s) nas Regras de negócios do documento: 321\r\n\r\n"
                "Favor corrigir os ítens listados abaixo:\r\n\r\n"
                "Obrigatória a informação do NCM completo\r        Item: 2 - Código: 7891000100103\r"
                "        AGUA MINERAL 500ML");
}

// The reform's groups are read from the same package: an alert on one of their fields names its
// level, its documentation (its type's, when the element has none of its own) and its item as any
// other does.
TEST_F(ValidarDadosDaNotaTest, ErroDeEsquemaNosGruposDaReformaNomeiaCampoEItem) {
  // Builds a change that gives item 2 a regular IBS/CBS group with a given CST, state rate and
  // classification. The other amounts are fixed, so each case breaks only the one field it passes
  // in.
  auto comIbsCbs = [](std::string cst, Currency pIBSUF, std::string cClassTrib = "000001") {
    return [cst, pIBSUF, cClassTrib](TComponenteNfce& c) {
      TIbsCbsRegular r;
      r.vBC = V("6.50");
      r.pIBSUF = pIBSUF;
      r.pCBS = V("0.9");
      r.vCBS = V("0.06");
      Item(c, 2).imposto.IBSCBS = TIbsCbs{cst, cClassTrib, r, std::nullopt};
      // vItem is filled in for every item as vProd - vDesc + vOutro. For item 2 that is 7.00 - 0 +
      // 0 = 7.00.
      for (TDetNfce& d : c.Documento.det) d.vItem = d.prod.vProd - d.prod.vDesc + d.prod.vOutro;
    };
  };
  // With CST 000, a state rate of 0.1 and a six-digit classification, the group is valid and
  // produces no alerts.
  const TComponenteNfce valido = Assinado(comIbsCbs("000", V("0.1")));
  // ASSERT proves that the group was written into the XML, so an empty report below means it was
  // checked and not left out.
  ASSERT_NE(valido.Xml().find("<IBSCBS><CST>000</CST>"), std::string::npos);
  EXPECT_EQ(TAcbrNFeValidacao::ValidarDadosDaNota(valido, false, false, ""), "");
  // Each case gives the line that must appear: the level path, the tag, the documentation in
  // parentheses, then libxml2's message.
  const struct {
    const char* nome;
    Mudanca mudanca;
    const char* linha;
  } casos[] = {
      {"a CST of two digits", comIbsCbs("62", V("0.1")),
       "det/imposto/IBSCBS <CST> (Código Situação Tributária do IBS/CBS) - Element "
       "'{http://www.portalfiscal.inf.br/nfe}CST': [facet 'pattern'] The value '62'"},
      {"a state rate of four integer digits", comIbsCbs("000", V("1000")),
       "det/imposto/IBSCBS/gIBSCBS/gIBSUF <pIBSUF> (Aliquota do IBS de competência das UF (em percentual)) - "
       "Element '{http://www.portalfiscal.inf.br/nfe}pIBSUF': [facet 'pattern'] The value '1000.00'"},
      // Declared by its type alone: the type's documentation.
      {"a classification of five digits", comIbsCbs("000", V("0.1"), "00001"),
       "det/imposto/IBSCBS <cClassTrib> (Código de Classificação Tributária do IBS e da CBS) - Element "
       "'{http://www.portalfiscal.inf.br/nfe}cClassTrib': [facet 'pattern'] The value '00001'"},
  };
  // SCOPED_TRACE adds the case name to every failure inside the loop.
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const std::string r = TAcbrNFeValidacao::ValidarDadosDaNota(Assinado(caso.mudanca), false, false, "");
    ASSERT_EQ(r.rfind(kCabecalhoValidacao, 0), 0u) << r;
    // The position of the alert line, so the item search below starts from it.
    const std::size_t linha = r.find(caso.linha);
    EXPECT_NE(linha, std::string::npos) << r;
    // The item marker is searched from the alert's position onward, which ties the item to this
    // alert and not to an earlier one.
    EXPECT_NE(r.find("[nItem:2]\r        Item: 2 - Código: 7891000100103", linha), std::string::npos) << r;
  }
}

TEST_F(ValidarDadosDaNotaTest, LinhaDoGrupoDeCombustivelNomeiaOItem) {
  // Regenerated with a description of "0" on item 1, so the XML rules give exactly one line, for
  // item 1.
  const TComponenteNfce semDescricao = Mudado([](auto& c) { Item(c, 1).prod.comb->descANP = "0"; });
  // These XML-rule lines are passed as the reported text in the call below.
  const std::string reportados = TAcbrNFeValidacao::ValidarRegrasNegociosXML(semDescricao);
  // A signed, clean document, so any line in the answer comes only from the reported text.
  const TComponenteNfce c = Assinado([](auto&) {});
  // The reported line keeps its message, but its det/prod tags give way to a \r. The item's
  // number, code and name then follow.
  EXPECT_EQ(TAcbrNFeValidacao::ValidarDadosDaNota(c, false, true, reportados),
            kCabecalhoValidacao +
                "\r CFOP de Combustivel e nao informado grupo de combustivel\r"
                "        Item: 1 - Código: GAS01\r        GASOLINA COMUM\r");
  // Lines that name no item, or one beyond the document, come as they are.
  EXPECT_EQ(TAcbrNFeValidacao::ValidarDadosDaNota(c, false, false, "Erro geral\r\nOutro [nItem:9]\r\nMais [nItem:x]"),
            kCabecalhoValidacao + "Erro geral\rOutro [nItem:9]\rMais [nItem:x]\r");
}

TEST_F(ValidarDadosDaNotaTest, ValidacaoQueNaoRodaNaoDizValido) {
  // A schema file that is there but is no schema.
  teste::GravarArquivo(pasta_ / "ruim" / "nfe_v4.00.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">");
  // A folder whose nfe_v4.00.xsd is an unclosed schema element, so the file is found but cannot
  // load.
  const std::filesystem::path ruim = pasta_ / "ruim";
  // Each case gives a component that cannot be checked against the schema, and the text that must
  // say why.
  struct CasoFalha {
    const char* nome;
    std::function<TComponenteNfce()> componente;
    const char* causa;
  };
  // The causes differ: the schema file is missing, the schema will not load, the document is
  // unsigned, and the model cannot be written.
  const CasoFalha casos[] = {
      {"pasta de esquemas ausente",
       [] {
         // Signed and valid, so the missing folder is the only problem.
         TComponenteNfce c = Assinado([](auto&) {});
         // A path that does not exist makes the schema file missing.
         c.Configuracoes.pastaSchemas = "/nao/existe/Schemas";
         return c;
       },
       "Arquivo de esquema não encontrado"},
      {"esquema que não carrega",
       [ruim] {
         // The same signed document, with the folder holding the broken schema.
         TComponenteNfce c = Assinado([](auto&) {});
         c.Configuracoes.pastaSchemas = ruim;
         return c;
       },
       "Esquema inválido"},
      {"sem certificado para assinar", [] { return Base(); }, "sem assinatura"},
      {"modelo que não se escreve",
       [] {
         // A certificate is set but GerarXML is never called. Item 2 is given CST 51, which the
         // writer names in its error.
         TComponenteNfce c;
         c.Configuracoes.certificado =
             TCertificadoDigital::DePkcs12(teste::Certificado().bytes, teste::kSenhaCertificado);
         c.Documento = NfceValida();
         c.Documento.det[1].imposto.ICMS->CST = "51";
         return c;
       },
       "CST \"51\""},
  };
  // Each component is built once and then checked with and without reported lines.
  for (const CasoFalha& caso : casos) {
    const TComponenteNfce c = caso.componente();
    // Reported lines must not replace the reason the check did not run.
    for (const char* reportados : {"", "Erro reportado [nItem:2]"}) {
      const std::string r = TAcbrNFeValidacao::ValidarDadosDaNota(c, false, false, reportados);
      // The failure still comes under the validation header, so a caller never sees the empty
      // answer that means valid.
      EXPECT_EQ(r.rfind(kCabecalhoValidacao, 0), 0u) << caso.nome << ": " << r;
      EXPECT_NE(r.find(caso.causa), std::string::npos) << caso.nome << ": " << r;
    }
    // The business rules do not hide that the schema was not checked.
    const std::string comRegras = TAcbrNFeValidacao::ValidarDadosDaNota(c, false, true, "");
    // With the rules on, the answer may be the rules' report, but it must still carry the cause.
    EXPECT_NE(comRegras.find(caso.causa), std::string::npos) << caso.nome << ": " << comRegras;
  }
}

}  // namespace
}  // namespace vorzo::fiscal
