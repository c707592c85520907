/*
 * Turns a TDocumentoNfce into a libxml2 tree for the consumer fiscal document, writes that tree
 * back out as text, and reads XML text into a tree. The free helpers at the top clean text, format
 * decimals and dates, derive the access key and compute the CSRT hash, and the builders below use
 * them. MontarXmlNfce computes the key first, because Id, cNF, cDV and hashCSRT all come from it.
 * It then calls one builder per group, in the order the tags must appear, and each builder appends
 * children through the No wrapper. InserirInfNFeSupl can run at the end of that build or later on
 * a signed tree, and SerializarXml and LerXml handle the text form.
 */
#include "sales/fiscal/XmlNfce.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "framework/ErrosLibxml.hpp"
#include "framework/Texto.hpp"
#include "sales/fiscal/ChaveAcesso.hpp"
#include "sales/fiscal/ErroFiscal.hpp"

namespace vorzo::fiscal {

// Deleter that frees a whole document with xmlFreeDoc, which also frees every node and attribute
// the builders attached to it.
void LiberarDocXml::operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }

// ---- Texts, numbers, dates -------------------------------------------------------------------

std::string TextoFiscal(std::string_view texto) {
  // Walks the input one code point at a time through LerCodigo. Each line break becomes ';', and a
  // CR LF pair counts as one break. Only code points 0x20 to 0xFF other than 0x7F are kept, so
  // tabs, other controls and anything above 0xFF are dropped. Spaces at both ends are then
  // trimmed. Example: " a\r\nb\tc " gives "a;bc".
  std::string saida;
  saida.reserve(texto.size());
  std::size_t pos = 0;
  while (pos < texto.size()) {
    const char32_t c = LerCodigo(texto, pos);
    // Consumes the LF that follows a CR, so a Windows line end yields one ';' and not two.
    if (c == U'\r') {
      if (pos < texto.size() && texto[pos] == '\n') ++pos;
      saida += ';';
    } else if (c == U'\n') {
      saida += ';';
    } else if (c >= 0x20 && c <= 0xFF && c != 0x7F) {
      // AcrescentarCodigo writes the kept code point back into the output, so accented Latin-1
      // letters survive the filter.
      AcrescentarCodigo(saida, c);
    }
  }
  // Text made only of spaces, or emptied by the filter, returns an empty string; TextoOpc relies
  // on this to leave an optional tag out.
  const auto inicio = saida.find_first_not_of(' ');
  if (inicio == std::string::npos) return {};
  const auto fim = saida.find_last_not_of(' ');
  return saida.substr(inicio, fim - inicio + 1);
}

// Currency counts ten-thousandths, so at most 4 decimals are meaningful. The value is rounded to
// maxCasas, divided down to units of 10^-maxCasas, and split into integer and fraction digits.
// Trailing zeros are then dropped down to minCasas. Example with min 2 and max 4: 1.5 is 15000,
// which gives frac "5000", trimmed to "50", so the result is "1.50".
std::string DecimalFiscal(Currency valor, int minCasas, int maxCasas) {
  if (minCasas < 0 || maxCasas > 4 || minCasas > maxCasas)
    throw ErroFiscal("Casas decimais inválidas para um valor fiscal");
  // Rounded by ValorEscrito, so that a total summed from ValorEscrito's values matches the tags.
  std::int64_t v = ValorEscrito(valor, maxCasas).DezMilesimos();
  // The sign is handled apart and the digits come from the absolute value, so the % and / below
  // never see a negative number.
  const bool negativo = v < 0;
  if (negativo) v = -v;
  std::int64_t divisor = 1;
  // Example with maxCasas 2: divisor is 100. 12.35, already rounded and stored as 123500, becomes
  // 1235, and escala 100 splits it into "12" and "35".
  for (int i = maxCasas; i < 4; ++i) divisor *= 10;
  v /= divisor;
  std::int64_t escala = 1;
  for (int i = 0; i < maxCasas; ++i) escala *= 10;
  // Left-padding the remainder keeps leading fraction zeros. For example, 1.05 with maxCasas 2
  // gives remainder 5, which is padded to "05".
  std::string frac = std::to_string(v % escala);
  frac = std::string(maxCasas - frac.size(), '0') + frac;
  if (maxCasas == 0) frac.clear();
  while (static_cast<int>(frac.size()) > minCasas && frac.back() == '0') frac.pop_back();
  // A value that rounds to zero prints no minus sign. For example, -0.004 at two places gives
  // "0.00".
  std::string texto = (negativo && v != 0 ? "-" : "") + std::to_string(v / escala);
  if (!frac.empty()) texto += "." + frac;
  return texto;
}

// Exact variant for values held as a fraction, allowing up to 10 decimals. The numerator is scaled
// by 10^maxCasas and divided by the denominator. The result rounds half up, away from zero,
// because the sign is taken off first. Example: 2/3 at 10 places gives 6666666666 with remainder
// 2; since 2*2 >= 3 it rounds up to "0.6666666667".
std::string DecimalFiscal(const ValorExato& valor, int minCasas, int maxCasas) {
  if (minCasas < 0 || maxCasas > 10 || minCasas > maxCasas)
    throw ErroFiscal("Casas decimais inválidas para um valor fiscal");
  using Inteiro = ValorExato::Inteiro;
  Inteiro escala = 1;
  for (int i = 0; i < maxCasas; ++i) escala *= 10;
  const Inteiro den = valor.Denominador();
  Inteiro num = valor.Numerador();
  const bool negativo = num < 0;
  if (negativo) num = -num;
  Inteiro escalado = 0;
  // Throws rather than wrapping when numerator times scale leaves the integer type.
  if (__builtin_mul_overflow(num, escala, &escalado)) throw ErroFiscal("Valor fiscal fora do alcance");
  Inteiro v = escalado / den;
  // Comparing twice the remainder against the denominator rounds exact halves upward without using
  // floating point.
  if (2 * (escalado % den) >= den) ++v;
  // Builds the decimal digits by hand because the Inteiro type need not have a std::to_string
  // overload. The do-while still yields "0" for zero.
  auto texto = [](Inteiro n) {
    std::string t;
    do {
      t.insert(t.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
      n /= 10;
    } while (n != 0);
    return t;
  };
  std::string frac = maxCasas == 0 ? std::string() : texto(v % escala);
  // The remainder has at most maxCasas digits, so the count of zeros to insert is never negative
  // here.
  if (maxCasas > 0) frac.insert(frac.begin(), maxCasas - frac.size(), '0');
  while (static_cast<int>(frac.size()) > minCasas && frac.back() == '0') frac.pop_back();
  std::string saida = (negativo && v != 0 ? "-" : "") + texto(v / escala);
  if (!frac.empty()) saida += "." + frac;
  return saida;
}

// Rounds to a given number of decimals but keeps the ten-thousandths scale, so the result can
// still be summed as Currency. Example with 2 places: 1.2345 is 12345, and (12345 + 50) / 100 *
// 100 = 12400, giving 1.24. For -1.2350 the same steps give -1.24.
Currency ValorEscrito(Currency valor, int casas) {
  if (casas < 0 || casas > 4) throw ErroFiscal("Casas decimais inválidas para um valor fiscal");
  std::int64_t v = valor.DezMilesimos();
  const bool negativo = v < 0;
  if (negativo) v = -v;
  std::int64_t divisor = 1;
  for (int i = casas; i < 4; ++i) divisor *= 10;
  v = (v + divisor / 2) / divisor * divisor;  // half up, away from zero
  return Currency::DeDezMilesimos(negativo ? -v : v);
}

// Formats an instant as "YYYY-MM-DDThh:mm:ss±HH:MM". The date and time fields print exactly as
// decoded. mktime and localtime_r are used only to learn the local UTC offset that applies at that
// moment, including daylight saving.
std::string DataHoraFiscal(TDateTime quando) {
  const PartesDataHora p = DecodificarDataHora(quando.dias);
  std::tm tm{};
  tm.tm_year = p.ano - 1900;
  tm.tm_mon = p.mes - 1;
  tm.tm_mday = p.dia;
  tm.tm_hour = p.hora;
  tm.tm_min = p.minuto;
  tm.tm_sec = p.segundo;
  // A value of -1 lets mktime decide whether daylight saving applies, rather than forcing either
  // choice.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  std::tm local{};
  localtime_r(&t, &local);
  // tm_gmtoff is the offset east of UTC in seconds. For example, -10800 prints as "-03:00".
  long deslocamento = local.tm_gmtoff;
  const char sinal = deslocamento < 0 ? '-' : '+';
  if (deslocamento < 0) deslocamento = -deslocamento;
  char texto[40];
  // The buffer is 40 bytes, which holds 25 characters of output for four-digit years plus the
  // terminator.
  std::snprintf(texto, sizeof texto, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", p.ano, p.mes,
                p.dia, p.hora, p.minuto, p.segundo, sinal, deslocamento / 3600,
                (deslocamento % 3600) / 60);
  return texto;
}

// Gathers the access-key fields from the document. The year and month come from the emission date,
// and MontarChaveAcesso composes the key string from them.
std::string ChaveDoDocumento(const TDocumentoNfce& d) {
  const PartesDataHora p = DecodificarDataHora(d.ide.dhEmi.dias);
  CamposChave c;
  c.cUF = d.ide.cUF;
  c.ano = p.ano;
  c.mes = p.mes;
  c.cnpj = d.emit.CNPJ;
  c.modelo = d.ide.mod;
  c.serie = d.ide.serie;
  c.nNF = d.ide.nNF;
  c.tpEmis = d.ide.tpEmis;
  // CodigoNumericoNfe receives both the configured code and nNF, so the numeric code it returns
  // may depend on the document number.
  c.cNF = CodigoNumericoNfe(d.ide.codigoNumerico, d.ide.nNF);
  return MontarChaveAcesso(c);
}

// Appends the access key to the CSRT secret and hashes the result with SHA-1. The 20-byte digest
// is then encoded as Base64 with padding, giving 28 characters.
std::string HashCsrt(std::string_view csrt, std::string_view chave) {
  std::string entrada(csrt);
  entrada += chave;
  unsigned char hash[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(entrada.data()), entrada.size(), hash);
  // Wipes the concatenated copy, because it holds the secret; the caller's views are left
  // untouched.
  OPENSSL_cleanse(entrada.data(), entrada.size());
  // 20 digest bytes need 4 * 7 = 28 Base64 characters, and EVP_EncodeBlock also writes a
  // terminating NUL, hence the +1.
  unsigned char base64[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(base64, hash, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(base64), n);
}

// ---- Building --------------------------------------------------------------------------------

namespace {

// libxml2 takes names and content as unsigned xmlChar; this only reinterprets the pointer.
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Thin handle over a libxml2 element and the namespace that every child created through it
// receives. It owns nothing, because the nodes belong to the document. Each call appends after the
// existing children, so call order is tag order.
class No {
 public:
  No(xmlNode* no, xmlNs* ns) : no_(no), ns_(ns) {}
  xmlNode* get() const { return no_; }

  // The new child is given the same namespace handle, so a whole subtree built through No stays in
  // the root's default namespace.
  No Filho(const char* nome) const { return No(xmlNewChild(no_, ns_, X(nome), nullptr), ns_); }
  // A tag written as given (codes and numbers already in their form).
  void Bruto(const char* nome, const std::string& valor) const {
    // xmlNewTextChild escapes markup characters in the value, so a stray '&' or '<' in data still
    // yields well-formed XML.
    xmlNewTextChild(no_, ns_, X(nome), X(valor.c_str()));
  }
  // A required text: always written, through the text rule.
  void Texto(const char* nome, std::string_view valor) const { Bruto(nome, TextoFiscal(valor)); }
  // An optional text: left out when the rule leaves it empty.
  void TextoOpc(const char* nome, std::string_view valor) const {
    const std::string t = TextoFiscal(valor);
    if (!t.empty()) Bruto(nome, t);
  }
  void Int(const char* nome, std::int64_t valor) const { Bruto(nome, std::to_string(valor)); }
  // Left-pads with zeros to a fixed width. For example, CEP 1001000 at width 8 becomes "01001000".
  // Values that are already wider are written unchanged.
  void IntZeros(const char* nome, std::int64_t valor, int largura) const {
    std::string t = std::to_string(valor);
    if (static_cast<int>(t.size()) < largura) t = std::string(largura - t.size(), '0') + t;
    Bruto(nome, t);
  }
  void Dec(const char* nome, Currency valor, int minCasas = 2, int maxCasas = 2) const {
    Bruto(nome, DecimalFiscal(valor, minCasas, maxCasas));
  }
  // An optional amount: left out at zero.
  void DecOpc(const char* nome, Currency valor, int minCasas = 2, int maxCasas = 2) const {
    // Only an exact zero is skipped, so a negative amount is still written.
    if (valor != Currency()) Dec(nome, valor, minCasas, maxCasas);
  }

 private:
  xmlNode* no_;
  xmlNs* ns_;
};

// Strictly greater than zero; many groups below treat zero and negative the same, as "absent".
bool Positivo(Currency v) { return v > Currency(); }

// Writes an address group under the given tag name. The issuer passes cepObrigatorio as true, so
// CEP is always written there, even when zero. The recipient passes false, so its CEP appears only
// when positive.
void Endereco(const No& pai, const char* nome, const TEndereco& e, bool cepObrigatorio) {
  No end = pai.Filho(nome);
  end.Texto("xLgr", e.xLgr);
  end.Texto("nro", e.nro);
  end.TextoOpc("xCpl", e.xCpl);
  end.Texto("xBairro", e.xBairro);
  end.IntZeros("cMun", e.cMun, 7);
  end.Texto("xMun", e.xMun);
  end.Texto("UF", e.UF);
  if (cepObrigatorio || e.CEP > 0) end.IntZeros("CEP", e.CEP, 8);
  if (e.cPais > 0) end.Int("cPais", e.cPais);
  end.TextoOpc("xPais", e.xPais);
  end.TextoOpc("fone", SomenteNumeros(e.fone));
}

// The cNF and cDV tags are cut from the key rather than recomputed, so they always agree with the
// Id. This relies on the key having the numeric code at offsets 35 to 42 and the check digit at
// offset 43.
void Ide(const No& infNFe, const TDocumentoNfce& d, const std::string& chave) {
  const TIdeNfce& i = d.ide;
  No ide = infNFe.Filho("ide");
  ide.IntZeros("cUF", i.cUF, 2);
  ide.Bruto("cNF", chave.substr(35, 8));
  ide.Texto("natOp", i.natOp);
  ide.Int("mod", i.mod);
  ide.Int("serie", i.serie);
  ide.Int("nNF", i.nNF);
  ide.Bruto("dhEmi", DataHoraFiscal(i.dhEmi));
  // The layout forbids the exit date on a consumer document.
  if (i.mod != 65 && i.dhSaiEnt.dias != 0) ide.Bruto("dhSaiEnt", DataHoraFiscal(i.dhSaiEnt));
  ide.Int("tpNF", i.tpNF);
  ide.Int("idDest", i.idDest);
  ide.IntZeros("cMunFG", i.cMunFG, 7);
  ide.Int("tpImp", i.tpImp);
  ide.Int("tpEmis", i.tpEmis);
  ide.Bruto("cDV", chave.substr(43, 1));
  ide.Int("tpAmb", i.tpAmb);
  ide.Int("finNFe", i.finNFe);
  ide.Int("indFinal", i.indFinal);
  ide.Int("indPres", i.indPres);
  if (i.indIntermed) ide.Int("indIntermed", *i.indIntermed);
  ide.Int("procEmi", i.procEmi);
  ide.Texto("verProc", i.verProc);
  // Any emission type other than 1 is treated as contingency and must carry the contingency time
  // and its justification.
  if (i.tpEmis != 1) {
    ide.Bruto("dhCont", DataHoraFiscal(i.dhCont));
    ide.Texto("xJust", i.xJust);
  }
}

// Writes the issuer group. The IE check trims and upper-cases first, so "isento " is also
// recognised and written as "ISENTO".
void Emit(const No& infNFe, const TEmitNfce& e) {
  No emit = infNFe.Filho("emit");
  emit.Bruto("CNPJ", SomenteNumeros(e.CNPJ));
  emit.Texto("xNome", e.xNome);
  emit.TextoOpc("xFant", e.xFant);
  Endereco(emit, "enderEmit", e.enderEmit, true);
  // An exempt issuer writes the word itself; otherwise the digits only.
  const std::string ie = MaiusculasAscii(Trim(e.IE));
  emit.Texto("IE", ie == "ISENTO" ? ie : SomenteNumeros(e.IE));
  emit.TextoOpc("IEST", e.IEST);
  const std::string im = TextoFiscal(e.IM);
  // CNAE is written only together with IM; an issuer without IM never gets a CNAE tag, even if one
  // is set.
  if (!im.empty()) {
    emit.Bruto("IM", im);
    emit.TextoOpc("CNAE", e.CNAE);
  }
  emit.Int("CRT", e.CRT);
}

// Writes the recipient group. Exactly one identifier is written, chosen in the order CNPJ, then
// CPF, then foreign id. The foreign id is written even when empty.
void Dest(const No& infNFe, const TDestNfce& d, int tpAmb) {
  No dest = infNFe.Filho("dest");
  if (!d.CNPJ.empty()) dest.Bruto("CNPJ", SomenteNumeros(d.CNPJ));
  else if (!d.CPF.empty()) dest.Bruto("CPF", SomenteNumeros(d.CPF));
  else dest.Texto("idEstrangeiro", d.idEstrangeiro);
  // In environment 2 the recipient's name is always replaced by the fixed constant, whatever the
  // document holds.
  if (tpAmb == 2) dest.Bruto("xNome", kTextoHomologacaoDestinatario);
  else dest.TextoOpc("xNome", d.xNome);
  if (d.enderDest) Endereco(dest, "enderDest", *d.enderDest, false);
  dest.Int("indIEDest", d.indIEDest);
  dest.TextoOpc("IE", d.IE);
  dest.TextoOpc("ISUF", d.ISUF);
  dest.TextoOpc("IM", d.IM);
  dest.TextoOpc("email", d.email);
}

// Fuel detail for an item. The optional percentages are written when present, even at zero. qTemp
// and pBio are written only when present and positive. Each origComb entry becomes its own group,
// in list order.
void Comb(const No& prod, const TComb& c) {
  No comb = prod.Filho("comb");
  comb.IntZeros("cProdANP", c.cProdANP, 9);
  comb.Texto("descANP", c.descANP);
  if (c.pGLP) comb.Dec("pGLP", *c.pGLP, 2, 4);
  if (c.pGNn) comb.Dec("pGNn", *c.pGNn, 2, 4);
  if (c.pGNi) comb.Dec("pGNi", *c.pGNi, 2, 4);
  if (c.vPart) comb.Dec("vPart", *c.vPart);
  if (c.qTemp && Positivo(*c.qTemp)) comb.Dec("qTemp", *c.qTemp, 4, 4);
  comb.Texto("UFCons", c.UFCons);
  if (c.encerrante) {
    const TEncerrante& e = *c.encerrante;
    No enc = comb.Filho("encerrante");
    enc.Int("nBico", e.nBico);
    if (e.nBomba > 0) enc.Int("nBomba", e.nBomba);
    enc.Int("nTanque", e.nTanque);
    enc.Dec("vEncIni", e.vEncIni, 3, 3);
    enc.Dec("vEncFin", e.vEncFin, 3, 3);
  }
  if (c.pBio && Positivo(*c.pBio)) comb.Dec("pBio", *c.pBio, 0, 4);
  for (const TOrigComb& o : c.origComb) {
    No orig = comb.Filho("origComb");
    orig.Int("indImport", o.indImport);
    orig.IntZeros("cUFOrig", o.cUFOrig, 2);
    orig.Dec("pOrig", o.pOrig, 0, 4);
  }
}

// Writes the product group of one item. The caller passes primeiro as true only for the first
// item, and in environment 2 that item's description is replaced by kTextoHomologacaoProduto.
void Prod(const No& det, const TProdNfce& p, bool primeiro, int tpAmb) {
  No prod = det.Filho("prod");
  prod.Texto("cProd", p.cProd);
  prod.Texto("cEAN", p.cEAN);
  prod.Texto("xProd", primeiro && tpAmb == 2 ? std::string(kTextoHomologacaoProduto) : p.xProd);
  prod.Texto("NCM", p.NCM);
  prod.TextoOpc("CEST", SomenteNumeros(p.CEST));
  prod.TextoOpc("cBenef", p.cBenef);
  prod.TextoOpc("EXTIPI", p.EXTIPI);
  prod.Texto("CFOP", SomenteNumeros(p.CFOP));
  prod.Texto("uCom", p.uCom);
  prod.Dec("qCom", p.qCom, 4, 4);
  prod.Dec("vUnCom", p.vUnCom, 2, 4);
  prod.Dec("vProd", p.vProd);
  prod.Texto("cEANTrib", p.cEANTrib);
  prod.Texto("uTrib", p.uTrib);
  prod.Dec("qTrib", p.qTrib, 4, 4);
  // An exact unit value, when given, is written with up to 10 decimals; otherwise the Currency
  // value is limited to 4.
  if (p.vUnTribExato)
    prod.Bruto("vUnTrib", DecimalFiscal(*p.vUnTribExato, 2, 10));
  else
    prod.Dec("vUnTrib", p.vUnTrib, 2, 4);
  prod.DecOpc("vFrete", p.vFrete);
  prod.DecOpc("vSeg", p.vSeg);
  prod.DecOpc("vDesc", p.vDesc);
  prod.DecOpc("vOutro", p.vOutro);
  prod.Int("indTot", p.indTot);
  if (p.comb) Comb(prod, *p.comb);
}

// FCP tags are written only when the FCP amount is positive. comBase adds the base tag, which
// group 00 omits and the other groups include.
void Fcp(const No& g, const TIcms& i, bool comBase) {
  if (!Positivo(i.vFCP)) return;
  if (comBase) g.Dec("vBCFCP", i.vBCFCP);
  g.Dec("pFCP", i.pFCP, 2, 4);
  g.Dec("vFCP", i.vFCP);
}

// Substitution-tax block shared by several CST and CSOSN groups. The MVA and reduction percentages
// appear only when positive, and the FCP-ST trio appears only when its amount is positive.
void St(const No& g, const TIcms& i) {
  g.Int("modBCST", i.modBCST);
  if (Positivo(i.pMVAST)) g.Dec("pMVAST", i.pMVAST, 2, 4);
  if (Positivo(i.pRedBCST)) g.Dec("pRedBCST", i.pRedBCST, 2, 4);
  g.Dec("vBCST", i.vBCST);
  g.Dec("pICMSST", i.pICMSST, 2, 4);
  g.Dec("vICMSST", i.vICMSST);
  if (Positivo(i.vFCPST)) {
    g.Dec("vBCFCPST", i.vBCFCPST);
    g.Dec("pFCPST", i.pFCPST, 2, 4);
    g.Dec("vFCPST", i.vFCPST);
  }
}

// The relief amount and its reason travel together and are written only when the amount is
// positive.
void Deson(const No& g, const TIcms& i) {
  if (!Positivo(i.vICMSDeson)) return;
  g.Dec("vICMSDeson", i.vICMSDeson);
  g.Int("motDesICMS", i.motDesICMS);
}

// Block for tax already withheld. It has three independent parts: ST retained, FCP-ST retained and
// the effective values, each written only when one of its gate values is positive.
void Retido(const No& g, const TIcms& i) {
  if (Positivo(i.vBCSTRet) || Positivo(i.vICMSSTRet)) {
    g.Dec("vBCSTRet", i.vBCSTRet);
    g.Dec("pST", i.pST, 2, 4);
    if (Positivo(i.vICMSSubstituto)) g.Dec("vICMSSubstituto", i.vICMSSubstituto);
    g.Dec("vICMSSTRet", i.vICMSSTRet);
  }
  if (Positivo(i.vFCPSTRet)) {
    g.Dec("vBCFCPSTRet", i.vBCFCPSTRet);
    g.Dec("pFCPSTRet", i.pFCPSTRet, 2, 4);
    g.Dec("vFCPSTRet", i.vFCPSTRet);
  }
  if (Positivo(i.vBCEfet) || Positivo(i.pICMSEfet) || Positivo(i.vICMSEfet)) {
    g.Dec("pRedBCEfet", i.pRedBCEfet, 2, 4);
    g.Dec("vBCEfet", i.vBCEfet);
    g.Dec("pICMSEfet", i.pICMSEfet, 2, 4);
    g.Dec("vICMSEfet", i.vICMSEfet);
  }
}

// Own-ICMS block. reducao inserts the base-reduction percentage between modBC and vBC for groups
// 20 and 70.
void Proprio(const No& g, const TIcms& i, bool reducao) {
  g.Int("modBC", i.modBC);
  if (reducao) g.Dec("pRedBC", i.pRedBC, 2, 4);
  g.Dec("vBC", i.vBC);
  g.Dec("pICMS", i.pICMS, 2, 4);
  g.Dec("vICMS", i.vICMS);
}

// Chooses exactly one ICMS subgroup. With CRT 1 the choice is made by CSOSN, and for any other CRT
// by CST. Several codes share one group, as 102, 103, 300 and 400 do. An unknown code throws after
// the empty ICMS element was created, so the document being built is left incomplete.
void Icms(const No& imposto, const TIcms& i, int crt) {
  No icms = imposto.Filho("ICMS");
  // The lambda starts each subgroup with orig followed by the code itself, the common prefix of
  // every group.
  if (crt == 1) {
    const std::string& c = i.CSOSN;
    auto grupo = [&](const char* nome) {
      No g = icms.Filho(nome);
      g.Int("orig", i.orig);
      g.Bruto("CSOSN", c);
      return g;
    };
    if (c == "101") {
      No g = grupo("ICMSSN101");
      g.Dec("pCredSN", i.pCredSN, 2, 4);
      g.Dec("vCredICMSSN", i.vCredICMSSN);
    } else if (c == "102" || c == "103" || c == "300" || c == "400") {
      grupo("ICMSSN102");
    } else if (c == "201") {
      No g = grupo("ICMSSN201");
      St(g, i);
      g.Dec("pCredSN", i.pCredSN, 2, 4);
      g.Dec("vCredICMSSN", i.vCredICMSSN);
    } else if (c == "202" || c == "203") {
      St(grupo("ICMSSN202"), i);
    } else if (c == "500") {
      Retido(grupo("ICMSSN500"), i);
    } else if (c == "900") {
      No g = grupo("ICMSSN900");
      // In 900 every block is optional. Own ICMS appears when its base or value is positive, ST
      // when its base or value is positive, and the credit only when positive.
      if (Positivo(i.vBC) || Positivo(i.vICMS)) {
        g.Int("modBC", i.modBC);
        g.Dec("vBC", i.vBC);
        if (Positivo(i.pRedBC)) g.Dec("pRedBC", i.pRedBC, 2, 4);
        g.Dec("pICMS", i.pICMS, 2, 4);
        g.Dec("vICMS", i.vICMS);
      }
      if (Positivo(i.vBCST) || Positivo(i.vICMSST)) St(g, i);
      if (Positivo(i.vCredICMSSN)) {
        g.Dec("pCredSN", i.pCredSN, 2, 4);
        g.Dec("vCredICMSSN", i.vCredICMSSN);
      }
    } else {
      throw ErroFiscal("CSOSN \"" + c + "\" sem grupo de ICMS no leiaute");
    }
    return;
  }
  // The code is written exactly as held, so it must already be the two-digit string; the
  // comparisons below are exact string matches.
  const std::string& c = i.CST;
  auto grupo = [&](const std::string& nome) {
    No g = icms.Filho(nome.c_str());
    g.Int("orig", i.orig);
    g.Bruto("CST", c);
    return g;
  };
  if (c == "00") {
    No g = grupo("ICMS00");
    Proprio(g, i, false);
    Fcp(g, i, false);
  } else if (c == "10") {
    No g = grupo("ICMS10");
    Proprio(g, i, false);
    Fcp(g, i, true);
    St(g, i);
  } else if (c == "20") {
    No g = grupo("ICMS20");
    Proprio(g, i, true);
    Fcp(g, i, true);
    Deson(g, i);
  } else if (c == "30") {
    No g = grupo("ICMS30");
    St(g, i);
    Deson(g, i);
  } else if (c == "40" || c == "41" || c == "50") {
    Deson(grupo("ICMS40"), i);
  } else if (c == "60") {
    Retido(grupo("ICMS60"), i);
  } else if (c == "61") {
    No g = grupo("ICMS61");
    if (Positivo(i.qBCMonoRet)) g.Dec("qBCMonoRet", i.qBCMonoRet, 2, 4);
    g.Dec("adRemICMSRet", i.adRemICMSRet, 2, 4);
    g.Dec("vICMSMonoRet", i.vICMSMonoRet);
  } else if (c == "70") {
    No g = grupo("ICMS70");
    Proprio(g, i, true);
    Fcp(g, i, true);
    St(g, i);
    Deson(g, i);
  } else if (c == "90") {
    No g = grupo("ICMS90");
    // Same gating as CSOSN 900, with FCP and relief also allowed. Fcp still writes nothing unless
    // vFCP is positive.
    if (Positivo(i.vBC) || Positivo(i.vICMS)) {
      g.Int("modBC", i.modBC);
      g.Dec("vBC", i.vBC);
      if (Positivo(i.pRedBC)) g.Dec("pRedBC", i.pRedBC, 2, 4);
      g.Dec("pICMS", i.pICMS, 2, 4);
      g.Dec("vICMS", i.vICMS);
    }
    Fcp(g, i, true);
    if (Positivo(i.vBCST) || Positivo(i.vICMSST)) St(g, i);
    Deson(g, i);
  } else {
    throw ErroFiscal("CST \"" + c + "\" sem grupo de ICMS no leiaute");
  }
}

// Writes PIS or COFINS, with tag names built from the tax name. For "PIS" that gives pPIS, vPIS,
// PISAliq and so on. A blank CST omits the whole tax.
void PisCofins(const No& imposto, const char* tributo, const TPisCofins& t) {
  const std::string cst = Trim(t.CST);
  if (cst.empty()) return;
  const std::string nome(tributo);
  const std::string aliquota = "p" + nome, valor = "v" + nome;
  No raiz = imposto.Filho(tributo);
  // atoi reads the leading digits, so "01" gives 1. A non-numeric CST gives 0 and falls through to
  // the error.
  const int codigo = std::atoi(cst.c_str());
  // Ranges: 1–2 rate on value, 3 rate per quantity, 4–9 not taxed, 49–99 other. Codes 10 to 48 and
  // 0 throw.
  if (codigo == 1 || codigo == 2) {
    No g = raiz.Filho((nome + "Aliq").c_str());
    g.Bruto("CST", cst);
    g.Dec("vBC", t.vBC);
    g.Dec(aliquota.c_str(), t.p, 2, 4);
    g.Dec(valor.c_str(), t.v);
  } else if (codigo == 3) {
    No g = raiz.Filho((nome + "Qtde").c_str());
    g.Bruto("CST", cst);
    g.Dec("qBCProd", t.qBCProd, 4, 4);
    g.Dec("vAliqProd", t.vAliqProd, 4, 4);
    g.Dec(valor.c_str(), t.v);
  } else if (codigo >= 4 && codigo <= 9) {
    raiz.Filho((nome + "NT").c_str()).Bruto("CST", cst);
  } else if (codigo >= 49 && codigo <= 99) {
    No g = raiz.Filho((nome + "Outr").c_str());
    g.Bruto("CST", cst);
    // In the "other" group a positive quantity base selects the per-quantity form; otherwise the
    // value base and rate are written.
    if (Positivo(t.qBCProd)) {
      g.Dec("qBCProd", t.qBCProd, 4, 4);
      g.Dec("vAliqProd", t.vAliqProd, 4, 4);
    } else {
      g.Dec("vBC", t.vBC);
      g.Dec(aliquota.c_str(), t.p, 2, 4);
    }
    g.Dec(valor.c_str(), t.v);
  } else {
    throw ErroFiscal("CST de " + nome + " \"" + cst + "\" sem grupo no leiaute");
  }
}

// The reform's rates take two to four decimals, its amounts two, its quantities four.
void Reducao(const No& g, const std::optional<TReducaoAliquota>& r) {
  // The gRed group is written only when the optional reduction is present.
  if (!r) return;
  No red = g.Filho("gRed");
  red.Dec("pRedAliq", r->pRedAliq, 2, 4);
  red.Dec("pAliqEfet", r->pAliqEfet, 2, 4);
}

// Writes the IBS/CBS group. CST and cClassTrib are always written, trimmed. At most one of the
// regular or single-phase retained groups follows, and when neither is present only the two codes
// appear.
void IbsCbs(const No& imposto, const TIbsCbs& t) {
  // Checked before any node is created, so a conflicting item adds nothing to the tree.
  if (t.gIBSCBS && t.gIBSCBSMono) throw ErroFiscal("IBSCBS com grupo regular e monofásico no mesmo item");
  No g = imposto.Filho("IBSCBS");
  g.Bruto("CST", Trim(t.CST));
  g.Bruto("cClassTrib", Trim(t.cClassTrib));
  // UF, municipal and CBS subgroups each take rate, optional reduction, then amount, with the IBS
  // sum placed between the municipal and CBS parts.
  if (t.gIBSCBS) {
    const TIbsCbsRegular& r = *t.gIBSCBS;
    No regular = g.Filho("gIBSCBS");
    regular.Dec("vBC", r.vBC);
    No uf = regular.Filho("gIBSUF");
    uf.Dec("pIBSUF", r.pIBSUF, 2, 4);
    Reducao(uf, r.gRedUF);
    uf.Dec("vIBSUF", r.vIBSUF);
    No mun = regular.Filho("gIBSMun");
    mun.Dec("pIBSMun", r.pIBSMun, 2, 4);
    Reducao(mun, r.gRedMun);
    mun.Dec("vIBSMun", r.vIBSMun);
    regular.Dec("vIBS", r.vIBS);
    No cbs = regular.Filho("gCBS");
    cbs.Dec("pCBS", r.pCBS, 2, 4);
    Reducao(cbs, r.gRedCBS);
    cbs.Dec("vCBS", r.vCBS);
  } else if (t.gIBSCBSMono) {
    const TIbsCbsMonofasicaRetida& m = *t.gIBSCBSMono;
    No mono = g.Filho("gIBSCBSMono");
    No ret = mono.Filho("gMonoRet");
    ret.Dec("qBCMonoRet", m.qBCMonoRet, 4, 4);
    ret.Dec("adRemIBSRet", m.adRemIBSRet, 2, 4);
    ret.Dec("vIBSMonoRet", m.vIBSMonoRet);
    ret.Dec("adRemCBSRet", m.adRemCBSRet, 2, 4);
    ret.Dec("vCBSMonoRet", m.vCBSMonoRet);
    mono.Dec("vTotIBSMonoItem", m.vTotIBSMonoItem);
    mono.Dec("vTotCBSMonoItem", m.vTotCBSMonoItem);
  }
}

// Writes the item's tax group. ISSQN takes precedence, so an item that has both ISSQN and ICMS
// gets only ISSQN. An item with neither throws. PIS, COFINS and IBS/CBS follow in that order.
void Imposto(const No& det, const TImpostoNfce& im, int crt) {
  No imposto = det.Filho("imposto");
  imposto.DecOpc("vTotTrib", im.vTotTrib);
  if (im.ISSQN) {
    const TIssqn& s = *im.ISSQN;
    No g = imposto.Filho("ISSQN");
    g.Dec("vBC", s.vBC);
    g.Dec("vAliq", s.vAliq, 2, 4);
    g.Dec("vISSQN", s.vISSQN);
    g.IntZeros("cMunFG", s.cMunFG, 7);
    g.Texto("cListServ", s.cListServ);
    g.Int("indISS", s.indISS);
    g.TextoOpc("cServico", s.cServico);
    if (s.cMun > 0) g.IntZeros("cMun", s.cMun, 7);
    if (s.cPais > 0) g.Int("cPais", s.cPais);
    g.Int("indIncentivo", s.indIncentivo);
  } else if (im.ICMS) {
    Icms(imposto, *im.ICMS, crt);
  } else {
    throw ErroFiscal("Item sem grupo de ICMS nem de ISSQN");
  }
  PisCofins(imposto, "PIS", im.PIS);
  PisCofins(imposto, "COFINS", im.COFINS);
  if (im.IBSCBS) IbsCbs(imposto, *im.IBSCBS);
}

// Document-level IBS/CBS totals, all written even at zero. The single-phase block is added only
// when the monofasia flag is set.
void IbsCbsTot(const No& total, const TIbsCbsTot& t) {
  No g = total.Filho("IBSCBSTot");
  g.Dec("vBCIBSCBS", t.vBCIBSCBS);
  No ibs = g.Filho("gIBS");
  No uf = ibs.Filho("gIBSUF");
  uf.Dec("vDif", t.vDifUF);
  uf.Dec("vDevTrib", t.vDevTribUF);
  uf.Dec("vIBSUF", t.vIBSUF);
  No mun = ibs.Filho("gIBSMun");
  mun.Dec("vDif", t.vDifMun);
  mun.Dec("vDevTrib", t.vDevTribMun);
  mun.Dec("vIBSMun", t.vIBSMun);
  ibs.Dec("vIBS", t.vIBS);
  ibs.Dec("vCredPres", t.vCredPresIBS);
  ibs.Dec("vCredPresCondSus", t.vCredPresCondSusIBS);
  No cbs = g.Filho("gCBS");
  cbs.Dec("vDif", t.vDifCBS);
  cbs.Dec("vDevTrib", t.vDevTribCBS);
  cbs.Dec("vCBS", t.vCBS);
  cbs.Dec("vCredPres", t.vCredPresCBS);
  cbs.Dec("vCredPresCondSus", t.vCredPresCondSusCBS);
  if (t.monofasia) {
    No mono = g.Filho("gMono");
    mono.Dec("vIBSMono", t.vIBSMono);
    mono.Dec("vCBSMono", t.vCBSMono);
    mono.Dec("vIBSMonoReten", t.vIBSMonoReten);
    mono.Dec("vCBSMonoReten", t.vCBSMonoReten);
    mono.Dec("vIBSMonoRet", t.vIBSMonoRet);
    mono.Dec("vCBSMonoRet", t.vCBSMonoRet);
  }
}

// Writes the totals. ICMSTot writes every amount, zeros included, except the single-phase pair and
// vTotTrib. The ISSQN, withholding and IBS/CBS groups are optional.
void Total(const No& infNFe, const TTotalNfce& t) {
  No total = infNFe.Filho("total");
  const TIcmsTot& i = t.ICMSTot;
  No g = total.Filho("ICMSTot");
  g.Dec("vBC", i.vBC);
  g.Dec("vICMS", i.vICMS);
  g.Dec("vICMSDeson", i.vICMSDeson);
  g.Dec("vFCP", i.vFCP);
  g.Dec("vBCST", i.vBCST);
  g.Dec("vST", i.vST);
  g.Dec("vFCPST", i.vFCPST);
  g.Dec("vFCPSTRet", i.vFCPSTRet);
  // The single-phase pair is written only when either value is positive, and both use the default
  // two decimals.
  if (Positivo(i.qBCMonoRet) || Positivo(i.vICMSMonoRet)) {
    g.Dec("qBCMonoRet", i.qBCMonoRet);
    g.Dec("vICMSMonoRet", i.vICMSMonoRet);
  }
  g.Dec("vProd", i.vProd);
  g.Dec("vFrete", i.vFrete);
  g.Dec("vSeg", i.vSeg);
  g.Dec("vDesc", i.vDesc);
  g.Dec("vII", i.vII);
  g.Dec("vIPI", i.vIPI);
  g.Dec("vIPIDevol", i.vIPIDevol);
  g.Dec("vPIS", i.vPIS);
  g.Dec("vCOFINS", i.vCOFINS);
  g.Dec("vOutro", i.vOutro);
  g.Dec("vNF", i.vNF);
  g.DecOpc("vTotTrib", i.vTotTrib);
  // Within ISSQNtot each amount is dropped at zero, but the competence date is always written in
  // ISO form.
  if (t.ISSQNtot) {
    const TIssqnTot& s = *t.ISSQNtot;
    No q = total.Filho("ISSQNtot");
    q.DecOpc("vServ", s.vServ);
    q.DecOpc("vBC", s.vBC);
    q.DecOpc("vISS", s.vISS);
    q.DecOpc("vPIS", s.vPIS);
    q.DecOpc("vCOFINS", s.vCOFINS);
    q.Bruto("dCompet", FormatarDataIso(s.dCompet.dias));
  }
  // A present but all-zero withholding set writes no group at all; any nonzero value, negative
  // included, opens it.
  if (t.retTrib) {
    const TRetTrib& r = *t.retTrib;
    const Currency zero;
    if (r.vRetPIS != zero || r.vRetCOFINS != zero || r.vRetCSLL != zero || r.vBCIRRF != zero ||
        r.vIRRF != zero || r.vBCRetPrev != zero || r.vRetPrev != zero) {
      No q = total.Filho("retTrib");
      q.DecOpc("vRetPIS", r.vRetPIS);
      q.DecOpc("vRetCOFINS", r.vRetCOFINS);
      q.DecOpc("vRetCSLL", r.vRetCSLL);
      q.DecOpc("vBCIRRF", r.vBCIRRF);
      q.DecOpc("vIRRF", r.vIRRF);
      q.DecOpc("vBCRetPrev", r.vBCRetPrev);
      q.DecOpc("vRetPrev", r.vRetPrev);
    }
  }
  if (t.IBSCBSTot) IbsCbsTot(total, *t.IBSCBSTot);
  // TDec_1302Opc has no zero: a document of value 0.00 leaves it out.
  if (t.vNFTot) total.DecOpc("vNFTot", *t.vNFTot);
}

// One detPag per entry in list order. Change (vTroco) is omitted when zero.
void Pag(const No& infNFe, const TPagNfce& p) {
  No pag = infNFe.Filho("pag");
  for (const TDetPag& d : p.detPag) {
    No det = pag.Filho("detPag");
    if (d.indPag) det.Int("indPag", *d.indPag);
    det.Bruto("tPag", d.tPag);
    det.TextoOpc("xPag", d.xPag);
    det.Dec("vPag", d.vPag);
    if (d.card) {
      const TCartaoPag& c = *d.card;
      No card = det.Filho("card");
      card.Int("tpIntegra", c.tpIntegra);
      card.TextoOpc("CNPJ", SomenteNumeros(c.CNPJ));
      card.TextoOpc("tBand", c.tBand);
      card.TextoOpc("cAut", c.cAut);
      card.TextoOpc("CNPJReceb", SomenteNumeros(c.CNPJReceb));
      card.TextoOpc("idTermPag", c.idTermPag);
    }
  }
  pag.DecOpc("vTroco", p.vTroco);
}

}  // namespace

// Builds the full document tree. The returned DocXml holds the document from xmlNewDoc. An
// ErroFiscal thrown by a builder leaves the partly built tree with that holder as it unwinds.
DocXml MontarXmlNfce(const TDocumentoNfce& d) {
  // Rejected before the key or document is created, so no allocation happens for an empty sale.
  if (d.det.empty()) throw ErroFiscal("NFC-e sem itens");
  const std::string chave = ChaveDoDocumento(d);
  DocXml doc(xmlNewDoc(X("1.0")));
  xmlNode* raiz = xmlNewDocNode(doc.get(), nullptr, X("NFe"), nullptr);
  xmlDocSetRootElement(doc.get(), raiz);
  // A namespace with no prefix, set on the root and passed to every No, makes all elements share
  // one default xmlns declared only on NFe.
  xmlNs* ns = xmlNewNs(raiz, X(kNamespaceNfe), nullptr);
  xmlSetNs(raiz, ns);
  No nfe(raiz, ns);
  No infNFe = nfe.Filho("infNFe");
  const std::string id = "NFe" + chave;
  xmlAttr* atributoId = xmlNewProp(infNFe.get(), X("Id"), X(id.c_str()));
  // When the document carries no version, "4.00" is written.
  xmlNewProp(infNFe.get(), X("versao"), X(d.versao.empty() ? "4.00" : d.versao.c_str()));
  // No DTD declares Id: the signature finds its reference through this registration.
  xmlAddID(nullptr, doc.get(), X(id.c_str()), atributoId);

  Ide(infNFe, d, chave);
  Emit(infNFe, d.emit);
  if (d.dest) Dest(infNFe, *d.dest, d.ide.tpAmb);
  // Cleared after the first pass, so only the first item can receive the test-environment
  // description.
  bool primeiro = true;
  for (const TDetNfce& item : d.det) {
    No det = infNFe.Filho("det");
    xmlNewProp(det.get(), X("nItem"), X(std::to_string(item.nItem).c_str()));
    Prod(det, item.prod, primeiro, d.ide.tpAmb);
    Imposto(det, item.imposto, d.emit.CRT);
    det.TextoOpc("infAdProd", item.infAdProd);
    if (item.vItem) det.Dec("vItem", *item.vItem);
    primeiro = false;
  }
  Total(infNFe, d.total);
  // The transport group carries only the freight mode.
  infNFe.Filho("transp").Int("modFrete", d.modFrete);
  Pag(infNFe, d.pag);
  // Both texts are normalised once up front, so infAdic is created only when at least one has
  // content after cleaning.
  const std::string fisco = TextoFiscal(d.infAdFisco), cpl = TextoFiscal(d.infCpl);
  if (!fisco.empty() || !cpl.empty()) {
    No adic = infNFe.Filho("infAdic");
    adic.TextoOpc("infAdFisco", fisco);
    adic.TextoOpc("infCpl", cpl);
  }
  if (d.infRespTec) {
    const TInfRespTec& r = *d.infRespTec;
    No resp = infNFe.Filho("infRespTec");
    resp.Bruto("CNPJ", SomenteNumeros(r.CNPJ));
    resp.Texto("xContato", r.xContato);
    resp.Texto("email", r.email);
    resp.Bruto("fone", SomenteNumeros(r.fone));
    // The CSRT pair is written only when both an id and a secret exist; otherwise the
    // responsible-party group ends after fone.
    if (r.idCSRT > 0 && !r.chaveCsrt.empty()) {
      resp.IntZeros("idCSRT", r.idCSRT, 2);
      resp.Bruto("hashCSRT", HashCsrt(r.chaveCsrt, chave));
    }
  }
  // The supplementary group goes after every other child of NFe, since it is appended to the root
  // once infNFe is done.
  if (d.infNFeSupl) InserirInfNFeSupl(doc.get(), *d.infNFeSupl);
  return doc;
}

// Adds infNFeSupl under the root. On a tree that already has a Signature child, the group is moved
// in front of it. The loop keeps the last Signature found, so the order becomes infNFe,
// infNFeSupl, Signature. The root's own namespace is reused for the new nodes.
void InserirInfNFeSupl(xmlDoc* doc, const TInfNFeSupl& supl) {
  xmlNode* raiz = xmlDocGetRootElement(doc);
  if (!raiz) throw ErroFiscal("Documento sem elemento NFe");
  No nfe(raiz, raiz->ns);
  xmlNode* assinatura = nullptr;
  for (xmlNode* n = raiz->children; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, X("Signature"))) assinatura = n;
  No grupo = nfe.Filho("infNFeSupl");
  grupo.Bruto("qrCode", supl.qrCode);
  grupo.Texto("urlChave", supl.urlChave);
  // The group is first appended at the end and then unlinked and relinked, because No can only
  // append.
  if (assinatura) {
    xmlUnlinkNode(grupo.get());
    xmlAddPrevSibling(assinatura, grupo.get());
  }
}

// ---- Writing and reading ---------------------------------------------------------------------

namespace {

// Escapes the five markup characters, and also CR so that a parser's line-end normalisation cannot
// turn it into LF. All other bytes, including UTF-8 sequences, tabs and LF, are copied unchanged.
// A null pointer writes nothing.
void Escapar(std::string& saida, const xmlChar* texto) {
  if (!texto) return;
  for (const xmlChar* p = texto; *p; ++p) {
    switch (*p) {
      case '<': saida += "&lt;"; break;
      case '>': saida += "&gt;"; break;
      case '&': saida += "&amp;"; break;
      case '"': saida += "&quot;"; break;
      case '\'': saida += "&#39;"; break;
      case '\r': saida += "&#13;"; break;
      default: saida += static_cast<char>(*p);
    }
  }
}

// Hand-written serializer over a sibling chain and its descendants. It adds no XML declaration,
// indentation or whitespace, and writes childless elements as "<x/>". Prefixes come from each
// node's namespace, and declarations come only from nsDef.
void Escrever(std::string& saida, const xmlNode* no) {
  for (; no; no = no->next) {
    // CDATA content is written as escaped text, so the output never contains a CDATA section.
    if (no->type == XML_TEXT_NODE || no->type == XML_CDATA_SECTION_NODE) {
      Escapar(saida, no->content);
      continue;
    }
    // Comments, processing instructions and other node types are skipped silently.
    if (no->type != XML_ELEMENT_NODE) continue;
    saida += '<';
    if (no->ns && no->ns->prefix) {
      saida += reinterpret_cast<const char*>(no->ns->prefix);
      saida += ':';
    }
    saida += reinterpret_cast<const char*>(no->name);
    // Namespace declarations are written before attributes, in the order libxml2 holds them.
    for (const xmlNs* ns = no->nsDef; ns; ns = ns->next) {
      saida += " xmlns";
      if (ns->prefix) {
        saida += ':';
        saida += reinterpret_cast<const char*>(ns->prefix);
      }
      saida += "=\"";
      Escapar(saida, ns->href);
      saida += '"';
    }
    for (const xmlAttr* a = no->properties; a; a = a->next) {
      saida += ' ';
      if (a->ns && a->ns->prefix) {
        saida += reinterpret_cast<const char*>(a->ns->prefix);
        saida += ':';
      }
      saida += reinterpret_cast<const char*>(a->name);
      saida += "=\"";
      // An attribute's value is the concatenation of its text children, escaped like element text.
      for (const xmlNode* t = a->children; t; t = t->next) Escapar(saida, t->content);
      saida += '"';
    }
    // An element is self-closed only when it has no children at all; an empty text child still
    // produces an open and close tag.
    if (!no->children) {
      saida += "/>";
      continue;
    }
    saida += '>';
    Escrever(saida, no->children);
    saida += "</";
    if (no->ns && no->ns->prefix) {
      saida += reinterpret_cast<const char*>(no->ns->prefix);
      saida += ':';
    }
    saida += reinterpret_cast<const char*>(no->name);
    saida += '>';
  }
}

}  // namespace

// Serializes starting at the root element; anything before it, such as a prolog, is never written.
// The 8192 reserve is only an initial capacity.
std::string SerializarXml(xmlDoc* doc) {
  std::string saida;
  saida.reserve(8192);
  Escrever(saida, xmlDocGetRootElement(doc));
  return saida;
}

// Parses UTF-8 XML text into a tree. Any occurrence of "<!DOCTYPE" is refused before parsing, so
// no DTD or entity declarations are ever processed. XML_PARSE_NONET forbids network fetches, and
// errors are silenced.
DocXml LerXml(std::string_view texto) {
  if (texto.find("<!DOCTYPE") != std::string_view::npos)
    throw ErroFiscal("XML com DOCTYPE recusado");
  IniciarLibxml();
  xmlDoc* doc = xmlReadMemory(texto.data(), static_cast<int>(texto.size()), nullptr, "UTF-8",
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  (void)TomarErrosLibxml();
  // Errors gathered by TomarErrosLibxml are discarded just above, so a parse failure surfaces only
  // as this generic message.
  if (!doc) throw ErroFiscal("XML malformado");
  return DocXml(doc);
}

}  // namespace vorzo::fiscal
