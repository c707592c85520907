#include "sales/fiscal/AcbrNFeValidacao.hpp"

#include <charconv>
#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/DataHora.hpp"
#include "framework/Relogio.hpp"
#include "framework/Texto.hpp"
#include "framework/ValorExato.hpp"
#include "records/Documentos.hpp"
#include "sales/fiscal/ChaveAcesso.hpp"
#include "sales/fiscal/DigitosVerificadores.hpp"
#include "sales/fiscal/ErroFiscal.hpp"
#include "sales/fiscal/Esquemas.hpp"
#include "sales/fiscal/XmlNfce.hpp"

namespace vorzo::fiscal {

namespace {

constexpr std::int64_t kMsMinuto = 60000;
constexpr std::int64_t kMsDia = 86400000;
constexpr std::int64_t kMunicipioExterior = 9999999;
// The authority takes a document's times against its reception time, which runs this far ahead
// of the issuer's clock.
constexpr std::chrono::seconds kTolerancia{300};

constexpr const char* kQuebra = "\r\n";
constexpr const char* kOitoBrancos = "        ";

// ---- What the rules look at --------------------------------------------------------------------

// The sums of the items that count in the total, each item value taken as the document writes it.
struct Somas {
  Currency vTotTrib, vBC, vICMS, vICMSDeson, vBCST, vST, vFrete, vSeg, vDesc, vII, vIPI, vPIS, vCOFINS,
      vOutro, vProd;
  bool importacao = false;  // an item with a CFOP of import (starting with 3)
};

struct Contexto {
  const TComponenteNfce& c;
  const TDocumentoNfce& d;
  std::int64_t agora;      // the clock's local time, in milliseconds
  std::int64_t recepcao;   // agora plus the tolerance: "now" of the rules
  Somas somas;
};

std::int64_t Ms(TDateTime t) { return MilissegundosDe(t.dias); }
bool Definida(TDateTime t) { return t.dias != 0; }
bool Vazio(std::string_view t) { return Trim(t).empty(); }
bool Positivo(Currency v) { return v > Currency(); }
Currency E(Currency v) { return ValorEscrito(v, 2); }

std::string Uf(std::string_view uf) { return MaiusculasAscii(Trim(uf)); }
bool Exterior(std::string_view uf) { return Uf(uf) == "EX"; }
// The state part of a municipality code.
int UfDoMunicipio(std::int64_t cMun) { return static_cast<int>(cMun / 100000); }
// A state's IBGE code; a place abroad ("EX") has 99, as its municipality 9999999 begins.
int CodigoUf(std::string_view uf) { return Exterior(uf) ? 99 : CodigoUfIbge(uf); }

std::size_t Digitos(std::string_view doc) { return SomenteNumeros(doc).size(); }
bool CnpjValido(std::string_view doc) { return Digitos(doc) == 14 && ValidarCpfCnpj(doc); }
bool CpfValido(std::string_view doc) { return Digitos(doc) == 11 && ValidarCpfCnpj(doc); }
std::string Documento(const std::string& cnpj, const std::string& cpf) { return Trim(cnpj).empty() ? cpf : cnpj; }

// The issuer's and the carrier's types of registration take the word "ISENTO".
bool IeValida(std::string_view ie, std::string_view uf) {
  const std::string t = MaiusculasAscii(Trim(ie));
  return t == "ISENTO" || InscricaoEstadualValida(t, Uf(uf));
}

// The layout version in hundredths ("4.00" is 400); -1 for a text that is no version.
int Versao(std::string_view texto) {
  try {
    const Currency v = Currency::DeTextoPonto(Trim(texto));
    return static_cast<int>(v.DezMilesimos() / 100);
  } catch (const std::exception&) {
    return -1;
  }
}

std::string Cfop(const TDetNfce& det) { return SomenteNumeros(det.prod.CFOP); }
bool CfopCombustivel(const TDetNfce& det) {
  const std::string c = Cfop(det);
  return c == "5656" || c == "6656";
}
bool AnpValido(const TDetNfce& det) {
  return det.prod.comb && det.prod.comb->cProdANP > 0 && std::to_string(det.prod.comb->cProdANP).size() >= 9;
}

bool TemEndereco(const TDocumentoNfce& d) { return d.dest && d.dest->enderDest; }
std::string UfDestino(const TDocumentoNfce& d) { return TemEndereco(d) ? Uf(d.dest->enderDest->UF) : std::string(); }

// The CNPJ and the state code of a referenced document.
std::string CnpjReferenciado(const TNfRef& r) {
  if (r.refNF) return SomenteNumeros(r.refNF->CNPJ);
  const std::string chave = SomenteNumeros(r.refNFe);
  return chave.size() == 44 ? chave.substr(6, 14) : std::string();
}
int UfReferenciada(const TNfRef& r) {
  if (r.refNF) return r.refNF->cUF;
  const std::string chave = SomenteNumeros(r.refNFe);
  return chave.size() == 44 ? std::stoi(chave.substr(0, 2)) : 0;
}

// The ICMS amounts the writer puts in the item's group (a group leaves out the tags it has not):
// what the authority adds up.
struct IcmsEscrito {
  Currency vBC, vICMS, vICMSDeson, vBCST, vST;
};

IcmsEscrito IcmsDoItem(const TImpostoNfce& im, int crt) {
  IcmsEscrito e;
  if (im.ISSQN || !im.ICMS) return e;
  const TIcms& i = *im.ICMS;
  bool proprio = false, st = false, deson = false;
  if (crt == 1) {
    const std::string c = Trim(i.CSOSN);
    if (c == "201" || c == "202" || c == "203") st = true;
    else if (c == "900") {
      proprio = Positivo(i.vBC) || Positivo(i.vICMS);
      st = Positivo(i.vBCST) || Positivo(i.vICMSST);
    } else if (c != "101" && c != "102" && c != "103" && c != "300" && c != "400" && c != "500") {
      proprio = st = deson = true;  // no group of the layout: the item's own values stand
    }
  } else {
    const std::string c = Trim(i.CST);
    if (c == "00") proprio = true;
    else if (c == "10") proprio = st = true;
    else if (c == "20") proprio = deson = true;
    else if (c == "30") st = deson = true;
    else if (c == "40" || c == "41" || c == "50") deson = true;
    else if (c == "70") proprio = st = deson = true;
    else if (c == "90") {
      proprio = Positivo(i.vBC) || Positivo(i.vICMS);
      st = Positivo(i.vBCST) || Positivo(i.vICMSST);
      deson = true;
    } else if (c != "60" && c != "61") {
      proprio = st = deson = true;
    }
  }
  if (proprio) {
    e.vBC = E(i.vBC);
    e.vICMS = E(i.vICMS);
  }
  if (st) {
    e.vBCST = E(i.vBCST);
    e.vST = E(i.vICMSST);
  }
  if (deson) e.vICMSDeson = E(i.vICMSDeson);
  return e;
}

// The PIS or COFINS amount the item's group writes: none in the groups without a value (CST 04
// to 09) or without a CST.
Currency PisCofinsDoItem(const TPisCofins& t) {
  const std::string cst = Trim(t.CST);
  if (cst.empty()) return {};
  int codigo = -1;
  std::from_chars(cst.data(), cst.data() + cst.size(), codigo);
  if (codigo >= 4 && codigo <= 9) return {};
  return E(t.v);
}

Somas SomarItens(const TDocumentoNfce& d) {
  Somas s;
  for (const TDetNfce& det : d.det) {
    if (Cfop(det).rfind('3', 0) == 0) s.importacao = true;
    if (det.prod.indTot != 1) continue;
    const TProdNfce& p = det.prod;
    const TImpostoNfce& im = det.imposto;
    const IcmsEscrito icms = IcmsDoItem(im, d.emit.CRT);
    s.vTotTrib += E(im.vTotTrib);
    s.vBC += icms.vBC;
    s.vICMS += icms.vICMS;
    s.vICMSDeson += icms.vICMSDeson;
    s.vBCST += icms.vBCST;
    s.vST += icms.vST;
    s.vFrete += E(p.vFrete);
    s.vSeg += E(p.vSeg);
    s.vDesc += E(p.vDesc);
    if (im.II) s.vII += E(im.II->vII);
    if (im.IPI) s.vIPI += E(im.IPI->vIPI);
    s.vPIS += PisCofinsDoItem(im.PIS);
    s.vCOFINS += PisCofinsDoItem(im.COFINS);
    s.vOutro += E(p.vOutro);
    // A service's value is the services' total, not the products'; an adjustment counts it.
    if (Trim(p.NCM) != "00" || d.ide.finNFe == 3) s.vProd += E(p.vProd);
  }
  return s;
}

// The value of the document the parts of vNF add up to (the layout's formula, the relieved ICMS
// not deducted).
Currency ComponentesDoTotal(const TTotalNfce& t) {
  const TIcmsTot& i = t.ICMSTot;
  Currency soma = E(i.vProd) - E(i.vDesc) + E(i.vST) + E(i.vFCPST) + E(i.vFrete) + E(i.vSeg) + E(i.vOutro) +
                  E(i.vII) + E(i.vIPI) + E(i.vIPIDevol);
  if (t.ISSQNtot) soma += E(t.ISSQNtot->vServ);
  return soma;
}

// ---- The rules --------------------------------------------------------------------------------

using Predicado = bool (*)(const Contexto&);
using PredicadoItem = bool (*)(const Contexto&, const TDetNfce&);

struct Regra {
  const char* mensagem;
  Predicado falha;
};
struct RegraItem {
  const char* mensagem;
  PredicadoItem falha;
};

const Regra kRegrasDocumento[] = {
    {"701-Rejeição: Versão inválida", [](const Contexto& x) { return Versao(x.d.versao) < 310; }},
    {"502-Rejeição: Erro na Chave de Acesso - Campo Id não corresponde à concatenação dos campos correspondentes",
     [](const Contexto& x) { return !TAcbrNFeValidacao::ValidarConcatChave(x.c); }},
    {"226-Rejeição: Código da UF do Emitente diverge da UF autorizadora",
     [](const Contexto& x) { return UfDoMunicipio(x.d.emit.enderEmit.cMun) != CodigoUfIbge(x.c.Configuracoes.uf); }},
    {"503-Rejeição: Série utilizada fora da faixa permitida no SCAN (900-999)",
     [](const Contexto& x) { return x.d.ide.serie > 899 && x.d.ide.tpEmis != 3; }},
    {"703-Rejeição: Data-Hora de Emissão posterior ao horário de recebimento",
     [](const Contexto& x) { return Ms(x.d.ide.dhEmi) > x.recepcao; }},
    {"228-Rejeição: Data de Emissão muito atrasada",
     [](const Contexto& x) { return x.recepcao - Ms(x.d.ide.dhEmi) > 30 * kMsDia; }},
    {"253-Rejeição: Digito Verificador da chave de acesso composta inválida",
     [](const Contexto& x) { return !ChaveAcessoValida(x.c.Chave()); }},
    {"270-Rejeição: Código Município do Fato Gerador: dígito inválido",
     [](const Contexto& x) { return !CodigoMunicipioValido(x.d.ide.cMunFG); }},
    {"271-Rejeição: Código Município do Fato Gerador: difere da UF do emitente",
     [](const Contexto& x) { return UfDoMunicipio(x.d.ide.cMunFG) != CodigoUfIbge(x.d.emit.enderEmit.UF); }},
    {"570-Rejeição: Tipo de Emissão 3, 6 ou 7 só é válido nas contingências SCAN/SVC",
     [](const Contexto& x) {
       const int t = x.d.ide.tpEmis;
       return (t == 3 || t == 6 || t == 7) && x.c.Configuracoes.formaEmissao == FormaEmissao::Normal;
     }},
    {"571-Rejeição: Tipo de Emissão informado diferente de 3 para contingência SCAN",
     [](const Contexto& x) { return x.c.Configuracoes.formaEmissao == FormaEmissao::SCAN && x.d.ide.tpEmis != 3; }},
    {"713-Rejeição: Tipo de Emissão diferente de 6 ou 7 para contingência da SVC acessada",
     [](const Contexto& x) {
       const FormaEmissao f = x.c.Configuracoes.formaEmissao;
       return (f == FormaEmissao::SVCAN || f == FormaEmissao::SVCRS) && x.d.ide.tpEmis != 6 && x.d.ide.tpEmis != 7;
     }},
    {"252-Rejeição: Ambiente informado diverge do Ambiente de recebimento (Tipo do ambiente da NF-e difere do "
     "ambiente do Web Service)",
     [](const Contexto& x) { return x.d.ide.tpAmb != x.c.Configuracoes.tpAmb; }},
    {"266-Rejeição: Série utilizada fora da faixa permitida no Web Service (0-889)",
     [](const Contexto& x) { return x.d.ide.procEmi != 1 && x.d.ide.procEmi != 2 && x.d.ide.serie > 889; }},
    {"451-Rejeição: Processo de emissão informado inválido",
     [](const Contexto& x) {
       return (x.d.ide.procEmi == 1 || x.d.ide.procEmi == 2) && (x.d.ide.serie < 890 || x.d.ide.serie > 899);
     }},
    {"370-Rejeição: Nota Fiscal Avulsa com tipo de emissão inválido",
     [](const Contexto& x) { return (x.d.ide.procEmi == 1 || x.d.ide.procEmi == 2) && x.d.ide.tpEmis != 1; }},
    {"556-Justificativa de entrada em contingência não deve ser informada para tipo de emissão normal",
     [](const Contexto& x) { return x.d.ide.tpEmis == 1 && (!Vazio(x.d.ide.xJust) || Definida(x.d.ide.dhCont)); }},
    {"558-Rejeição: Data de entrada em contingência posterior a data de recebimento",
     [](const Contexto& x) { return Definida(x.d.ide.dhCont) && Ms(x.d.ide.dhCont) > x.recepcao; }},
    {"559-Rejeição: Data de entrada em contingência muito atrasada",
     [](const Contexto& x) { return Definida(x.d.ide.dhCont) && x.recepcao - Ms(x.d.ide.dhCont) > 30 * kMsDia; }},
    {"207-Rejeição: CNPJ do emitente inválido", [](const Contexto& x) { return !CnpjValido(x.d.emit.CNPJ); }},
    {"272-Rejeição: Código Município do Emitente: dígito inválido",
     [](const Contexto& x) { return !CodigoMunicipioValido(x.d.emit.enderEmit.cMun); }},
    {"273-Rejeição: Código Município do Emitente: difere da UF do emitente",
     [](const Contexto& x) {
       return UfDoMunicipio(x.d.emit.enderEmit.cMun) != CodigoUfIbge(x.d.emit.enderEmit.UF);
     }},
    {"229-Rejeição: IE do emitente não informada", [](const Contexto& x) { return Vazio(x.d.emit.IE); }},
    {"209-Rejeição: IE do emitente inválida ",
     [](const Contexto& x) { return !Vazio(x.d.emit.IE) && !IeValida(x.d.emit.IE, x.d.emit.enderEmit.UF); }},
    {"208-Rejeição: CNPJ do destinatário inválido",
     [](const Contexto& x) {
       if (!x.d.dest) return false;
       const std::string doc = Documento(x.d.dest->CNPJ, x.d.dest->CPF);
       return Digitos(doc) > 13 && !CnpjValido(doc);
     }},
    {"513-Rejeição: Código Município do Local de Retirada deve ser 9999999 para UF retirada = \"EX\"",
     [](const Contexto& x) {
       return x.d.retirada && Exterior(x.d.retirada->UF) && x.d.retirada->cMun != kMunicipioExterior;
     }},
    {"276-Rejeição: Código Município do Local de Retirada: dígito inválido",
     [](const Contexto& x) {
       const auto& l = x.d.retirada;
       return l && !Exterior(l->UF) && !Vazio(l->xMun) && !CodigoMunicipioValido(l->cMun);
     }},
    {"277-Rejeição: Código Município do Local de Retirada: difere da UF do Local de Retirada",
     [](const Contexto& x) {
       const auto& l = x.d.retirada;
       return l && !Vazio(l->UF) && l->cMun > 0 && UfDoMunicipio(l->cMun) != CodigoUf(l->UF);
     }},
    {"515-Rejeição: Código Município do Local de Entrega deve ser 9999999 para UF entrega = \"EX\"",
     [](const Contexto& x) {
       return x.d.entrega && Exterior(x.d.entrega->UF) && x.d.entrega->cMun != kMunicipioExterior;
     }},
    {"278-Rejeição: Código Município do Local de Entrega: dígito inválido",
     [](const Contexto& x) {
       const auto& l = x.d.entrega;
       return l && !Exterior(l->UF) && !Vazio(l->xMun) && !CodigoMunicipioValido(l->cMun);
     }},
    {"279-Rejeição: Código Município do Local de Entrega: difere da UF do Local de Entrega",
     [](const Contexto& x) {
       const auto& l = x.d.entrega;
       return l && !Vazio(l->UF) && l->cMun > 0 && UfDoMunicipio(l->cMun) != CodigoUf(l->UF);
     }},
    {"542-Rejeição: CNPJ do Transportador inválido",
     [](const Contexto& x) {
       const auto& t = x.d.transp.transporta;
       if (!t) return false;
       const std::string doc = Documento(t->CNPJ, t->CPF);
       return Digitos(doc) > 13 && !CnpjValido(doc);
     }},
    {"543-Rejeição: CPF do Transportador inválido",
     [](const Contexto& x) {
       const auto& t = x.d.transp.transporta;
       if (!t) return false;
       const std::string doc = Documento(t->CNPJ, t->CPF);
       return !Vazio(doc) && Digitos(doc) < 12 && !CpfValido(doc);
     }},
    {"559-Rejeição: UF do Transportador não informada",
     [](const Contexto& x) {
       const auto& t = x.d.transp.transporta;
       return t && !Vazio(t->IE) && Vazio(t->UF);
     }},
    {"544-Rejeição: IE do Transportador inválida",
     [](const Contexto& x) {
       const auto& t = x.d.transp.transporta;
       return t && !Vazio(t->IE) && !IeValida(t->IE, t->UF);
     }},
};

// The states that do not allow an NFC-e with home delivery.
bool SemEntregaDomicilio(std::string_view uf) { return Uf(uf) == "XX"; }

const Regra kRegrasNfce[] = {
    {"704-Rejeição: NFC-e com Data-Hora de emissão atrasada",
     [](const Contexto& x) {
       // Against the clock itself: with the tolerance added every document would be late.
       const int t = x.d.ide.tpEmis;
       return x.agora - Ms(x.d.ide.dhEmi) > 5 * kMsMinuto && (t == 1 || t == 3 || t == 6 || t == 7);
     }},
    {"706-Rejeição: NFC-e para operação de entrada", [](const Contexto& x) { return x.d.ide.tpNF == 0; }},
    {"707-NFC-e para operação interestadual ou com o exterior", [](const Contexto& x) { return x.d.ide.idDest != 1; }},
    {"709-Rejeição: NFC-e com formato de DANFE inválido",
     [](const Contexto& x) { return x.d.ide.tpImp != 4 && x.d.ide.tpImp != 5; }},
    {"712-Rejeição: NF-e com contingência off-line",
     [](const Contexto& x) { return x.d.ide.tpEmis == 9 && Uf(x.d.emit.enderEmit.UF) == "SP"; }},
    {"782-Rejeição: NFC-e não é autorizada pelo SCAN", [](const Contexto& x) { return x.d.ide.tpEmis == 3; }},
    {"783-Rejeição: NFC-e não é autorizada pela SVC",
     [](const Contexto& x) { return x.d.ide.tpEmis == 6 || x.d.ide.tpEmis == 7; }},
    {"715-Rejeição: Rejeição: NFC-e com finalidade inválida", [](const Contexto& x) { return x.d.ide.finNFe != 1; }},
    {"716-Rejeição: NFC-e em operação não destinada a consumidor final",
     [](const Contexto& x) { return x.d.ide.indFinal == 0; }},
    {"717-Rejeição: NFC-e em operação não presencial",
     [](const Contexto& x) { return x.d.ide.indPres != 1 && x.d.ide.indPres != 4; }},
    {"785-Rejeição: NFC-e com entrega a domicílio não permitida pela UF",
     [](const Contexto& x) { return x.d.ide.indPres == 4 && SemEntregaDomicilio(x.d.emit.enderEmit.UF); }},
    {"708-Rejeição: NFC-e não pode referenciar documento fiscal", [](const Contexto& x) { return !x.d.NFref.empty(); }},
    {"718-Rejeição: NFC-e não deve informar IE de Substituto Tributário",
     [](const Contexto& x) { return !Vazio(x.d.emit.IEST); }},
    {"787-Rejeição: NFC-e de entrega a domicílio sem a identificação do destinatário",
     [](const Contexto& x) { return x.d.ide.indPres == 4 && !x.d.entrega && !TemEndereco(x.d); }},
    {"729-Rejeição: NFC-e com informação da IE do destinatário",
     [](const Contexto& x) { return x.d.dest && !Vazio(x.d.dest->IE); }},
    {"730-Rejeição: NFC-e com Inscrição Suframa", [](const Contexto& x) { return x.d.dest && !Vazio(x.d.dest->ISUF); }},
    {"753-Rejeição: NFC-e com Frete", [](const Contexto& x) { return x.d.modFrete != 9 && x.d.ide.indPres != 4; }},
    {"754-Rejeição: NFC-e com dados do Transportador",
     [](const Contexto& x) {
       const auto& t = x.d.transp.transporta;
       return x.d.ide.indPres != 4 && t &&
              (!Vazio(Documento(t->CNPJ, t->CPF)) || !Vazio(t->xNome) || !Vazio(t->IE) || !Vazio(t->xEnder) ||
               !Vazio(t->xMun) || !Vazio(t->UF));
     }},
    {"786-Rejeição: NFC-e de entrega a domicílio sem dados do Transportador",
     [](const Contexto& x) {
       const auto& t = x.d.transp.transporta;
       return x.d.ide.indPres == 4 && (!t || Vazio(Documento(t->CNPJ, t->CPF)) || Vazio(t->xNome));
     }},
    {"755-Rejeição: NFC-e com dados de Retenção do ICMS no Transporte",
     [](const Contexto& x) {
       const auto& r = x.d.transp.retTransp;
       return r && (Positivo(r->vServ) || Positivo(r->vBCRet) || Positivo(r->pICMSRet) || Positivo(r->vICMSRet) ||
                    !Vazio(r->CFOP) || r->cMunFG > 0);
     }},
    {"756-Rejeição: NFC-e com dados do veículo de Transporte",
     [](const Contexto& x) {
       const auto& v = x.d.transp.veicTransp;
       return v && (!Vazio(v->placa) || !Vazio(v->UF) || !Vazio(v->RNTC));
     }},
    {"757-Rejeição: NFC-e com dados de Reboque do veículo de Transporte",
     [](const Contexto& x) { return !x.d.transp.reboque.empty(); }},
    {"758-Rejeição: NFC-e com dados do Vagão de Transporte", [](const Contexto& x) { return !Vazio(x.d.transp.vagao); }},
    {"759-Rejeição: NFC-e com dados da Balsa de Transporte", [](const Contexto& x) { return !Vazio(x.d.transp.balsa); }},
    {"760-Rejeição: NFC-e com dados de cobrança (Fatura, Duplicata)",
     [](const Contexto& x) {
       if (!x.d.cobr) return false;
       const auto& f = x.d.cobr->fat;
       return (f && (!Vazio(f->nFat) || Positivo(f->vOrig) || Positivo(f->vDesc) || Positivo(f->vLiq))) ||
              !x.d.cobr->dup.empty();
     }},
    {"769-Rejeição: NFC-e deve possuir o grupo de Formas de Pagamento",
     [](const Contexto& x) { return x.d.pag.detPag.empty(); }},
    {"762-Rejeição: NFC-e com dados de compras (Empenho, Pedido, Contrato)",
     [](const Contexto& x) {
       const auto& c = x.d.compra;
       return c && (!Vazio(c->xNEmp) || !Vazio(c->xPed) || !Vazio(c->xCont));
     }},
    {"763-Rejeição: NFC-e com dados de aquisição de Cana", [](const Contexto& x) { return x.d.cana.has_value(); }},
};

const Regra kRegrasNfe[] = {
    {"504-Rejeição: Data de Entrada/Saída posterior ao permitido",
     [](const Contexto& x) { return Definida(x.d.ide.dhSaiEnt) && Ms(x.d.ide.dhSaiEnt) - x.recepcao > 30 * kMsDia; }},
    {"505-Rejeição: Data de Entrada/Saída anterior ao permitido",
     [](const Contexto& x) { return Definida(x.d.ide.dhSaiEnt) && x.recepcao - Ms(x.d.ide.dhSaiEnt) > 30 * kMsDia; }},
    {"506-Rejeição: Data de Saída menor que a Data de Emissão",
     [](const Contexto& x) { return Definida(x.d.ide.dhSaiEnt) && Ms(x.d.ide.dhSaiEnt) < Ms(x.d.ide.dhEmi); }},
    {"710-Rejeição: NF-e com formato de DANFE inválido",
     [](const Contexto& x) { return x.d.ide.tpImp == 4 || x.d.ide.tpImp == 5; }},
    {"711-Rejeição: NF-e com contingência off-line", [](const Contexto& x) { return x.d.ide.tpEmis == 9; }},
    {"254-Rejeição: NF-e complementar não possui NF referenciada",
     [](const Contexto& x) { return x.d.ide.finNFe == 2 && x.d.NFref.empty(); }},
    {"255-Rejeição: NF-e complementar possui mais de uma NF referenciada",
     [](const Contexto& x) { return x.d.ide.finNFe == 2 && x.d.NFref.size() > 1; }},
    {"269-Rejeição: CNPJ Emitente da NF Complementar difere do CNPJ da NF Referenciada",
     [](const Contexto& x) {
       return x.d.ide.finNFe == 2 && x.d.NFref.size() == 1 &&
              CnpjReferenciado(x.d.NFref.front()) != SomenteNumeros(x.d.emit.CNPJ);
     }},
    {"678-Rejeição: NF referenciada com UF diferente da NF-e complementar",
     [](const Contexto& x) {
       return x.d.ide.finNFe == 2 && x.d.NFref.size() == 1 && UfReferenciada(x.d.NFref.front()) != x.d.ide.cUF;
     }},
    {"321-Rejeição: NF-e devolução não possui NF referenciada",
     [](const Contexto& x) { return x.d.ide.finNFe == 4 && x.d.NFref.empty(); }},
    {"794-Rejeição: NF-e com indicativo de NFC-e com entrega a domicílio",
     [](const Contexto& x) { return x.d.ide.indPres == 4; }},
    {"237-Rejeição: CPF do destinatário inválido",
     [](const Contexto& x) {
       if (!x.d.dest) return false;
       const std::string doc = Documento(x.d.dest->CNPJ, x.d.dest->CPF);
       return !Vazio(doc) && Digitos(doc) < 12 && !CpfValido(doc);
     }},
    {"721-Rejeição: Operação interestadual deve informar CNPJ ou CPF",
     [](const Contexto& x) {
       return x.d.ide.idDest == 2 && (!x.d.dest || Vazio(Documento(x.d.dest->CNPJ, x.d.dest->CPF)));
     }},
    {"723-Rejeição: Operação interna com idEstrangeiro informado deve ser para consumidor final",
     [](const Contexto& x) {
       return x.d.ide.idDest == 1 && x.d.dest && !Vazio(x.d.dest->idEstrangeiro) && x.d.ide.indFinal != 1;
     }},
    {"724-Rejeição: NF-e sem o nome do destinatário",
     [](const Contexto& x) { return !x.d.dest || Vazio(x.d.dest->xNome); }},
    {"726-Rejeição: NF-e sem a informação de endereço do destinatário",
     [](const Contexto& x) { return !TemEndereco(x.d) || Vazio(x.d.dest->enderDest->xLgr); }},
    // The message is the foreign case; a domestic code with a wrong digit is refused under it too.
    {"509-Rejeição: Informado código de município diferente de \"9999999\" para operação com o exterior",
     [](const Contexto& x) {
       if (!TemEndereco(x.d)) return false;
       const TEndereco& e = *x.d.dest->enderDest;
       return Exterior(e.UF) ? e.cMun != kMunicipioExterior : !CodigoMunicipioValido(e.cMun);
     }},
    {"727-Rejeição: Operação com Exterior e UF diferente de EX",
     [](const Contexto& x) { return x.d.ide.idDest == 3 && UfDestino(x.d) != "EX"; }},
    {"771-Rejeição: Operação Interestadual e UF de destino com EX",
     [](const Contexto& x) { return x.d.ide.idDest == 2 && UfDestino(x.d) == "EX"; }},
    {"772-Rejeição: Operação Interestadual e UF de destino igual à UF do emitente",
     [](const Contexto& x) { return x.d.ide.idDest == 2 && UfDestino(x.d) == Uf(x.d.emit.enderEmit.UF); }},
    {"773-Rejeição: Operação Interna e UF de destino difere da UF do emitente - não presencial",
     [](const Contexto& x) {
       return x.d.ide.idDest == 1 && UfDestino(x.d) != Uf(x.d.emit.enderEmit.UF) && x.d.ide.indPres != 1;
     }},
    {"790-Rejeição: Operação com Exterior para destinatário Contribuinte de ICMS",
     [](const Contexto& x) { return x.d.ide.idDest == 3 && (!x.d.dest || x.d.dest->indIEDest != 9); }},
    {"769-Rejeição: NF-e deve possuir o grupo de Formas de Pagamento",
     [](const Contexto& x) { return Versao(x.d.versao) >= 400 && x.d.pag.detPag.empty(); }},
    {"768-Rejeição: NF-e não deve possuir o grupo de Formas de Pagamento",
     [](const Contexto& x) { return Versao(x.d.versao) < 400 && !x.d.pag.detPag.empty(); }},
};

bool Nfce(const Contexto& x) { return x.d.ide.mod == 65; }

bool CfopNfce(const std::string& cfop) {
  static const char* const kCfops[] = {"5101", "5102", "5103", "5104", "5115", "5401",
                                       "5403", "5405", "5653", "5656", "5667", "5933"};
  for (const char* c : kCfops)
    if (cfop == c) return true;
  return false;
}

bool AlgumPositivo(const TPisCofins& t) {
  return Positivo(t.vBC) || Positivo(t.p) || Positivo(t.v) || Positivo(t.qBCProd) || Positivo(t.vAliqProd);
}

std::string Cst(const TDetNfce& det) { return det.imposto.ICMS ? Trim(det.imposto.ICMS->CST) : std::string(); }

const RegraItem kRegrasItem[] = {
    {"777-Rejeição: Obrigatória a informação do NCM completo",
     [](const Contexto&, const TDetNfce& i) {
       const std::string ncm = Trim(i.prod.NCM);
       return ncm != "00" && ContarCaracteres(ncm) < 8;
     }},
    {"Código ANP inválido. CFOP de Combustivel e nao informado grupo de combustivel",
     [](const Contexto&, const TDetNfce& i) { return CfopCombustivel(i) && !AnpValido(i); }},
    {"CFOP de Combustivel e nao informado grupo de combustivel",
     [](const Contexto&, const TDetNfce& i) {
       if (!CfopCombustivel(i) || !AnpValido(i)) return false;
       const std::string desc = Trim(i.prod.comb->descANP);
       return desc.empty() || desc == "0";
     }},
    {"725-Rejeição: NFC-e com CFOP inválido",
     [](const Contexto& x, const TDetNfce& i) { return Nfce(x) && !CfopNfce(Cfop(i)); }},
    {"774-Rejeição: NFC-e com indicador de item não participante do total",
     [](const Contexto& x, const TDetNfce& i) { return Nfce(x) && i.prod.indTot == 0; }},
    {"736-Rejeição: NFC-e com grupo de Veículos novos",
     [](const Contexto& x, const TDetNfce& i) { return Nfce(x) && i.prod.veicProd.has_value(); }},
    {"737-Rejeição: NFC-e com grupo de Medicamentos",
     [](const Contexto& x, const TDetNfce& i) { return Nfce(x) && !i.prod.med.empty(); }},
    {"738-Rejeição: NFC-e com grupo de Armamentos",
     [](const Contexto& x, const TDetNfce& i) { return Nfce(x) && !i.prod.arma.empty(); }},
    {"348-Rejeição: NFC-e com grupo RECOPI",
     [](const Contexto& x, const TDetNfce& i) { return Nfce(x) && !Vazio(i.prod.nRECOPI); }},
    {"766-Rejeição: NFC-e com CST 50-Suspensão",
     [](const Contexto& x, const TDetNfce& i) { return Nfce(x) && Cst(i) == "50"; }},
    {"740-Rejeição: NFC-e com CST 51-Diferimento",
     [](const Contexto& x, const TDetNfce& i) { return Nfce(x) && Cst(i) == "51"; }},
    {"741-Rejeição: NFC-e com Partilha de ICMS entre UF",
     [](const Contexto& x, const TDetNfce& i) {
       return Nfce(x) && i.imposto.ICMS && i.imposto.ICMS->partilha.has_value();
     }},
    {"742-Rejeição: NFC-e com grupo do IPI",
     [](const Contexto& x, const TDetNfce& i) { return Nfce(x) && i.imposto.IPI.has_value(); }},
    {"743-Rejeição: NFC-e com grupo do II",
     [](const Contexto& x, const TDetNfce& i) {
       const auto& ii = i.imposto.II;
       return Nfce(x) && ((ii && (Positivo(ii->vBC) || Positivo(ii->vDespAdu) || Positivo(ii->vII) ||
                                  Positivo(ii->vIOF))) ||
                          Cfop(i).rfind('3', 0) == 0);
     }},
    {"746-Rejeição: NFC-e com grupo do PIS-ST",
     [](const Contexto& x, const TDetNfce& i) { return Nfce(x) && i.imposto.PISST && AlgumPositivo(*i.imposto.PISST); }},
    {"749-Rejeição: NFC-e com grupo da COFINS-ST",
     [](const Contexto& x, const TDetNfce& i) {
       return Nfce(x) && i.imposto.COFINSST && AlgumPositivo(*i.imposto.COFINSST);
     }},
    {"528-Rejeição: Valor do ICMS difere do produto BC e Alíquota",
     [](const Contexto& x, const TDetNfce& i) {
       const std::string cst = Cst(i);
       if (x.d.ide.finNFe != 1 || (cst != "00" && cst != "10" && cst != "20" && cst != "70")) return false;
       const TIcms& icms = *i.imposto.ICMS;
       const ValorExato diferenca = ValorExato(E(icms.vBC)) * ValorExato(ValorEscrito(icms.pICMS, 4)) /
                                        ValorExato::DeInteiro(100) -
                                    ValorExato(E(icms.vICMS));
       const ValorExato tolerancia = Currency::DeDezMilesimos(100);
       return diferenca > tolerancia || -diferenca > tolerancia;
     }},
    {"625-Rejeição: Inscrição SUFRAMA deve ser informada na venda com isenção para ZFM",
     [](const Contexto& x, const TDetNfce& i) {
       constexpr int kMotivoSuframa = 7;
       return i.imposto.ICMS && i.imposto.ICMS->motDesICMS == kMotivoSuframa && (!x.d.dest || Vazio(x.d.dest->ISUF));
     }},
    {"530-Rejeição: Operação com tributação de ISSQN sem informar a Inscrição Municipal",
     [](const Contexto& x, const TDetNfce& i) {
       const auto& s = i.imposto.ISSQN;
       return Vazio(x.d.emit.IM) && s &&
              (Positivo(s->vBC) || Positivo(s->vAliq) || Positivo(s->vISSQN) || s->cMunFG > 0 || !Vazio(s->cListServ));
     }},
    {"287-Rejeição: Código Município do FG - ISSQN: dígito inválido",
     [](const Contexto&, const TDetNfce& i) {
       const auto& s = i.imposto.ISSQN;
       if (!s || s->cMunFG <= 0) return false;
       // A service rendered abroad has the foreign municipality.
       const bool exterior = s->cPais > 0 && s->cPais != 1058;
       return !(CodigoMunicipioValido(s->cMunFG) || (exterior && s->cMunFG == kMunicipioExterior));
     }},
};

const Regra kRegrasTotais[] = {
    {"531-Rejeição: Total da BC ICMS difere do somatório dos itens",
     [](const Contexto& x) { return E(x.d.total.ICMSTot.vBC) != x.somas.vBC; }},
    {"532-Rejeição: Total do ICMS difere do somatório dos itens",
     [](const Contexto& x) { return E(x.d.total.ICMSTot.vICMS) != x.somas.vICMS; }},
    {"795-Rejeição: Total do ICMS desonerado difere do somatório dos itens",
     [](const Contexto& x) { return E(x.d.total.ICMSTot.vICMSDeson) != x.somas.vICMSDeson; }},
    {"533-Rejeição: Total da BC ICMS-ST difere do somatório dos itens",
     [](const Contexto& x) { return E(x.d.total.ICMSTot.vBCST) != x.somas.vBCST; }},
    {"534-Rejeição: Total do ICMS-ST difere do somatório dos itens",
     [](const Contexto& x) { return E(x.d.total.ICMSTot.vST) != x.somas.vST; }},
    {"564-Rejeição: Total do Produto / Serviço difere do somatório dos itens",
     [](const Contexto& x) { return E(x.d.total.ICMSTot.vProd) != x.somas.vProd; }},
    {"535-Rejeição: Total do Frete difere do somatório dos itens",
     [](const Contexto& x) { return E(x.d.total.ICMSTot.vFrete) != x.somas.vFrete; }},
    {"536-Rejeição: Total do Seguro difere do somatório dos itens",
     [](const Contexto& x) { return E(x.d.total.ICMSTot.vSeg) != x.somas.vSeg; }},
    {"537-Rejeição: Total do Desconto difere do somatório dos itens",
     [](const Contexto& x) { return E(x.d.total.ICMSTot.vDesc) != x.somas.vDesc; }},
    {"601-Rejeição: Total do II difere do somatório dos itens",
     [](const Contexto& x) { return E(x.d.total.ICMSTot.vII) != x.somas.vII; }},
    {"538-Rejeição: Total do IPI difere do somatório dos itens",
     [](const Contexto& x) { return E(x.d.total.ICMSTot.vIPI) != x.somas.vIPI; }},
    {"602-Rejeição: Total do PIS difere do somatório dos itens sujeitos ao ICMS",
     [](const Contexto& x) { return E(x.d.total.ICMSTot.vPIS) != x.somas.vPIS; }},
    {"603-Rejeição: Total da COFINS difere do somatório dos itens sujeitos ao ICMS",
     [](const Contexto& x) { return E(x.d.total.ICMSTot.vCOFINS) != x.somas.vCOFINS; }},
    {"604-Rejeição: Total do vOutro difere do somatório dos itens",
     [](const Contexto& x) { return E(x.d.total.ICMSTot.vOutro) != x.somas.vOutro; }},
    {"610-Rejeição: Total da NF difere do somatório dos Valores compõe o valor Total da NF.",
     [](const Contexto& x) {
       if (x.somas.importacao) return false;
       const Currency vNF = E(x.d.total.ICMSTot.vNF);
       const Currency soma = ComponentesDoTotal(x.d.total);
       // Or the total of a document whose items deduct their relieved ICMS.
       return vNF != soma && vNF + E(x.d.total.ICMSTot.vICMSDeson) != soma;
     }},
    {"685-Rejeição: Total do Valor Aproximado dos Tributos difere do somatório dos itens",
     [](const Contexto& x) { return E(x.d.total.ICMSTot.vTotTrib) != x.somas.vTotTrib; }},
    {"767-Rejeição: NFC-e com somatório dos pagamentos diferente do total da Nota Fiscal",
     [](const Contexto& x) {
       if (!Nfce(x)) return false;
       Currency pagos;
       for (const TDetPag& p : x.d.pag.detPag) pagos += E(p.vPag);
       const Currency vNF = E(x.d.total.ICMSTot.vNF);
       return pagos != vNF && pagos - E(x.d.pag.vTroco) != vNF;
     }},
};

// A rule that cannot be judged (its predicate failed) is a rule that fails: the document was not
// shown to pass it.
template <typename F>
bool Falha(F&& predicado) {
  try {
    return predicado();
  } catch (...) {
    return true;
  }
}

// The message without its "NNN-Rejeição: " (14 characters), as the report shows it.
std::string SemCodigo(const std::string& mensagem) {
  if (mensagem.find("-Rejeição:") == std::string::npos) return mensagem;
  return Copiar(mensagem, 15, static_cast<int>(ContarCaracteres(mensagem)));
}

// The lines of a text: line breaks "\r\n" or "\n"; a lone "\r" stays inside its line. A break at
// the very end opens no further line.
std::vector<std::string> Linhas(std::string_view texto) {
  std::vector<std::string> linhas;
  std::size_t inicio = 0;
  while (inicio < texto.size()) {
    std::size_t fim = texto.find('\n', inicio);
    if (fim == std::string_view::npos) fim = texto.size();
    std::string linha(texto.substr(inicio, fim - inicio));
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    linhas.push_back(std::move(linha));
    inicio = fim + 1;
  }
  return linhas;
}

// The number that starts at `pos` and ends right before `fim`; -1 when there is none.
int Numero(std::string_view linha, std::size_t pos, char fim) {
  const std::size_t f = linha.find(fim, pos);
  if (f == std::string_view::npos || f == pos) return -1;
  int n = -1;
  const auto r = std::from_chars(linha.data() + pos, linha.data() + f, n);
  return r.ec == std::errc() && r.ptr == linha.data() + f ? n : -1;
}

// The item a line names: "[nItem:N]", or a line `<det nItem="N"...`; -1 for none.
int ItemDaLinha(std::string_view linha) {
  constexpr std::string_view kMarca = "[nItem:", kDet = "<det nItem=\"";
  if (const auto p = linha.find(kMarca); p != std::string_view::npos) return Numero(linha, p + kMarca.size(), ']');
  if (linha.rfind(kDet, 0) == 0) return Numero(linha, kDet.size(), '"');
  return -1;
}

const TDetNfce* Item(const TDocumentoNfce& d, int posicao) {
  if (posicao < 1 || static_cast<std::size_t>(posicao) > d.det.size()) return nullptr;
  return &d.det[static_cast<std::size_t>(posicao) - 1];
}

std::string NumeroNota(const TDocumentoNfce& d) { return std::to_string(d.ide.nNF); }

// The alerts or reported errors line by line, each line that names an item followed by it.
std::string AnotarItens(const TDocumentoNfce& d, std::string_view texto) {
  std::string saida;
  for (const std::string& linha : Linhas(texto)) {
    const TDetNfce* det = Item(d, ItemDaLinha(linha));
    if (!det) {
      saida += linha + "\r";
      continue;
    }
    const auto prod = linha.find("<prod>");
    saida += "\r" + (prod == std::string::npos ? linha : linha.substr(prod + 6)) + "\r";
    saida += std::string(kOitoBrancos) + "Item: " + std::to_string(det->nItem) + " - Código: " + det->prod.cProd + "\r" +
             kOitoBrancos + PrimeirosCaracteres(det->prod.xProd, 45) + "\r";
  }
  return saida;
}

bool Assinado(const std::string& xml) { return xml.find("<Signature") != std::string::npos; }

// The document as it would go to the authority: the component's signed XML, or the model built and
// signed now. Raises when it cannot be had.
std::string XmlParaValidar(const TComponenteNfce& c) {
  if (Assinado(c.Xml())) return c.Xml();
  TComponenteNfce copia = c;
  copia.GerarXML();
  if (!Assinado(copia.Xml()))
    throw ErroFiscal("documento sem assinatura (nenhum certificado carregado para assiná-lo)");
  return copia.Xml();
}

std::filesystem::path PastaDoComponente(const TComponenteNfce& c) {
  return c.Configuracoes.pastaSchemas.empty() ? PastaEsquemas() : c.Configuracoes.pastaSchemas;
}

}  // namespace

std::vector<TFalhaRegra> RegrasQueFalham(const TComponenteNfce& componente, bool somenteProduto) {
  const TDocumentoNfce& d = componente.Documento;
  const Instante agora = Agora();
  Contexto x{componente, d, MilissegundosDe(DiasDeInstante(agora)),
             MilissegundosDe(DiasDeInstante(agora + kTolerancia)), SomarItens(d)};
  std::vector<TFalhaRegra> falhas;
  auto correr = [&](const auto& regras) {
    for (const Regra& r : regras)
      if (Falha([&] { return r.falha(x); })) falhas.push_back({r.mensagem, 0});
  };
  if (!somenteProduto) {
    correr(kRegrasDocumento);
    if (d.ide.mod == 65) correr(kRegrasNfce);
    if (d.ide.mod == 55) correr(kRegrasNfe);
    for (const TAutXml& a : d.autXML) {
      const std::string doc = Documento(a.CNPJ, a.CPF);
      if (Digitos(doc) <= 11) {
        if (!CpfValido(doc)) falhas.push_back({"325-Rejeição: CPF autorizado para download inválido", 0});
      } else if (!CnpjValido(doc)) {
        falhas.push_back({"323-Rejeição: CNPJ autorizado para download inválido", 0});
      }
    }
  }
  for (std::size_t i = 0; i < d.det.size(); ++i)
    for (const RegraItem& r : kRegrasItem)
      if (Falha([&] { return r.falha(x, d.det[i]); })) falhas.push_back({r.mensagem, static_cast<int>(i) + 1});
  if (!somenteProduto) correr(kRegrasTotais);
  return falhas;
}

std::string TAcbrNFeValidacao::ValidarRegrasdeNegocios(const TComponenteNfce& componente, bool somenteProduto) {
  const TDocumentoNfce& d = componente.Documento;
  try {
    std::string coletadas;
    for (const TFalhaRegra& f : RegrasQueFalham(componente, somenteProduto)) {
      coletadas += SemCodigo(f.mensagem);
      if (const TDetNfce* det = Item(d, f.item)) coletadas += MensagemItemDaNota(*det);
      coletadas += std::string(kQuebra) + kQuebra;
    }
    if (coletadas.empty()) return {};
    return "Erro(s) nas Regras de negócios do documento: " + NumeroNota(d) + kQuebra + kQuebra +
           "Favor corrigir os ítens listados abaixo:" + kQuebra + kQuebra + coletadas;
  } catch (const std::exception& e) {
    return "Erro(s) nas Regras de negócios do documento: " + NumeroNota(d) + kQuebra + kQuebra +
           "As regras de negócio não puderam ser verificadas: " + e.what();
  } catch (...) {
    return "Erro(s) nas Regras de negócios do documento: as regras de negócio não puderam ser verificadas";
  }
}

std::string TAcbrNFeValidacao::ValidarRegrasNegociosXML(const TComponenteNfce& componente) {
  try {
    std::string saida;
    const auto& itens = componente.Documento.det;
    for (std::size_t i = 0; i < itens.size(); ++i) {
      const TDetNfce& det = itens[i];
      if (!CfopCombustivel(det) || !det.prod.comb || Trim(det.prod.comb->descANP) != "0") continue;
      saida += "<det nItem=\"" + std::to_string(i + 1) +
               "\"><prod> CFOP de Combustivel e nao informado grupo de combustivel" + kQuebra;
    }
    return saida;
  } catch (const std::exception& e) {
    return std::string("O grupo de combustível não pôde ser verificado: ") + e.what();
  }
}

bool TAcbrNFeValidacao::ValidarConcatChave(const TComponenteNfce& componente) {
  try {
    const TDocumentoNfce& d = componente.Documento;
    const std::string k = "NFe" + componente.Chave();
    if (k.size() < 46) return false;
    auto largura = [](std::int64_t valor, std::size_t casas) {
      std::string t = std::to_string(valor);
      return t.size() < casas ? std::string(casas - t.size(), '0') + t : t;
    };
    const PartesDataHora emissao = DecodificarDataHora(d.ide.dhEmi.dias);
    const std::int64_t cNF = CodigoNumericoNfe(d.ide.codigoNumerico, d.ide.nNF);
    return k.substr(3, 2) == largura(d.ide.cUF, 2) && k.substr(5, 2) == largura(emissao.ano % 100, 2) &&
           k.substr(7, 2) == largura(emissao.mes, 2) && k.substr(9, 14) == ZerosEsquerda(SomenteNumeros(d.emit.CNPJ), 14) &&
           k.substr(23, 2) == largura(d.ide.mod, 2) && k.substr(25, 3) == largura(d.ide.serie, 3) &&
           k.substr(28, 9) == largura(d.ide.nNF, 9) && k.substr(37, 1) == largura(d.ide.tpEmis, 1) &&
           k.substr(38, 8) == largura(cNF, 8);
  } catch (...) {
    return false;
  }
}

std::string TAcbrNFeValidacao::MensagemItemDaNota(const TDetNfce& det) {
  return std::string("\r") + kOitoBrancos + "Item: " + std::to_string(det.nItem) + " - Código: " + det.prod.cProd +
         "\r" + kOitoBrancos + PrimeirosCaracteres(det.prod.xProd, 45);
}

std::string TAcbrNFeValidacao::ValidarDadosDaNota(const TComponenteNfce& componente, bool somenteProduto,
                                                 bool verificarRegrasDeNegocio, std::string_view errosReportados) {
  const TDocumentoNfce& d = componente.Documento;
  try {
    // The schema's alerts of the document in the form it would be sent. A check that cannot run
    // is reported as such: an empty answer would call an unchecked document valid.
    std::string alertas, causa;
    try {
      const std::string xml = XmlParaValidar(componente);
      DocXml doc = LerXml(xml);
      for (const TAlertaEsquema& a : ValidarEsquemaAlertas(doc.get(), "nfe_v4.00.xsd", PastaDoComponente(componente)))
        alertas += FormatarAlertaEsquema(a) + kQuebra;
    } catch (const std::exception& e) {
      causa = std::string("A validação de esquema não pôde ser executada: ") + e.what();
    }
    if (!causa.empty()) alertas += causa + kQuebra;
    alertas = Trim(alertas);
    const std::string reportados = Trim(errosReportados);

    std::string resultado;
    if (!alertas.empty() || !reportados.empty()) {
      const std::string regras =
          verificarRegrasDeNegocio ? Trim(ValidarRegrasdeNegocios(componente, somenteProduto)) : std::string();
      if (!regras.empty()) {
        resultado = regras;
        if (!causa.empty()) resultado += std::string(kQuebra) + kQuebra + causa;
      } else {
        const std::string& texto = !alertas.empty() ? alertas : reportados;
        try {
          resultado = AnotarItens(d, texto);
        } catch (...) {
          resultado = texto;  // the errors as they came rather than none
        }
        if (resultado.empty()) resultado = texto;
      }
      if (!resultado.empty())
        resultado = "Erro(s) na Validação do documento: " + NumeroNota(d) + kQuebra + kQuebra +
                    "Favor corrigir os ítens listados abaixo:" + kQuebra + resultado;
    }
    if (resultado.empty() && !alertas.empty()) resultado = alertas;
    return resultado;
  } catch (const std::exception& e) {
    return std::string("Erro(s) na Validação do documento: a validação falhou: ") + e.what();
  } catch (...) {
    return "Erro(s) na Validação do documento: a validação falhou";
  }
}

std::string TAcbrNFeValidacao::TratarMensagemRetornoSEFAZ(const TComponenteNfce& componente,
                                                          std::string_view mensagens) {
  try {
    const TDocumentoNfce& d = componente.Documento;
    std::string saida;
    for (const std::string& linha : Linhas(mensagens)) {
      constexpr std::string_view kMarca = "[nItem:";
      const auto p = linha.find(kMarca);
      const TDetNfce* det = p == std::string::npos ? nullptr : Item(d, Numero(linha, p + kMarca.size(), ']'));
      if (!det) {
        saida += linha + "\r";
        continue;
      }
      saida += "\r" + linha.substr(0, p) + "\r" + "Item: " + std::to_string(det->nItem) + " - Código: " +
               det->prod.cProd + "\r" + PrimeirosCaracteres(det->prod.xProd, 45) + "\r";
    }
    if (saida.empty()) return saida;
    return "Retorno de envio do documento: " + NumeroNota(d) + kQuebra + saida;
  } catch (...) {
    return std::string(mensagens);
  }
}

}  // namespace vorzo::fiscal
