// Documents built, signed and validated per second for a 10-item NFC-e (model to signed XML with
// its QR-code group, then the schema check) against a baseline that only signs and validates the
// same document's finished XML. The builder should add under half of what signing and validating
// cost, and no schema is read again per document.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/DataHora.hpp"
#include "framework/Numeros.hpp"
#include "sales/fiscal/Assinatura.hpp"
#include "sales/fiscal/ComponenteNfce.hpp"
#include "sales/fiscal/EnderecosNfce.hpp"
#include "sales/fiscal/Esquemas.hpp"
#include "sales/fiscal/XmlNfce.hpp"
#include "support/NfceExemplo.hpp"

namespace {
using namespace vorzo;
using namespace vorzo::fiscal;

// Every item is 2 units at 3.50, so its vProd is 7.00. Ten items total 70.00, which is used as
// vProd, vNF and the single payment. Only item 1 is a fuel item, with CFOP 5656 and its own group.
TDocumentoNfce Documento10Itens() {
  // Reads decimal text written with a point, so "3.50" becomes a Currency of three and a half.
  auto C = [](const char* t) { return Currency::DeTextoPonto(t); };
  TDocumentoNfce d;
  teste::CabecalhoExemplo(d);
  // This one writes the identifiers bare.
  d.emit.CNPJ = "12345678000195";
  d.emit.enderEmit.fone = "1133334444";
  d.emit.IE = "111222333444";
  TDestNfce dest;
  dest.CPF = "12345678909";
  d.dest = dest;
  Currency total;
  for (int i = 1; i <= 10; ++i) {
    TDetNfce det;
    det.nItem = i;
    TProdNfce& p = det.prod;
    p.cProd = "P" + std::to_string(i);
    p.xProd = "PRODUTO DE LOJA NUMERO " + std::to_string(i);
    p.NCM = "22011000";
    p.CFOP = "5102";
    p.uCom = p.uTrib = "UN";
    p.qCom = p.qTrib = C("2");
    p.vUnCom = p.vUnTrib = C("3.50");
    p.vProd = C("7.00");
    if (i == 1) {
      p.CFOP = "5656";
      TComb c;
      c.cProdANP = 320102001;
      c.descANP = "GASOLINA C COMUM";
      c.UFCons = "SP";
      c.encerrante = TEncerrante{3, 2, 1, C("993.000"), C("995.000")};
      p.comb = c;
    }
    TIcms icms;
    icms.CST = "60";
    det.imposto.ICMS = icms;
    det.imposto.PIS.CST = "04";
    det.imposto.COFINS.CST = "04";
    total += p.vProd;
    d.det.push_back(det);
  }
  // No discount or other charge is set, so the note total equals the product total.
  d.total.ICMSTot.vProd = total;
  d.total.ICMSTot.vNF = total;
  TDetPag dinheiro;
  dinheiro.tPag = "01";
  dinheiro.vPag = total;
  d.pag.detPag.push_back(dinheiro);
  // The CR LF pair in the additional text goes through the builder with every measured document.
  d.infCpl = "Obrigado pela preferencia\r\nVolte sempre";
  return d;
}

// Runs f the given number of times in three rounds and returns the lowest seconds per call. For
// example, 200 calls in 0.5 s give 0.0025. Keeping the minimum drops rounds slowed by other load.
template <class F>
double MelhorTempo(int repeticoes, F&& f) {
  // Starts far above any real time, so the first round always replaces it.
  double melhor = 1e100;
  for (int rodada = 0; rodada < 3; ++rodada) {
    const auto inicio = std::chrono::steady_clock::now();
    for (int i = 0; i < repeticoes; ++i) f();
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - inicio;
    melhor = std::min(melhor, d.count() / repeticoes);
  }
  return melhor;
}

}  // namespace

int main() {
  const std::filesystem::path pasta = std::filesystem::temp_directory_path() / "vorzo-bench-nfce";
  std::filesystem::create_directories(pasta);
  {
    // Gives the QR-code and key-lookup entries the builder reads for the document's QR-code group.
    std::ofstream f(pasta / "enderecos.ini");
    f << "[SP-HOMOLOGACAO]\nQRCODE=https://qrcode.bench.invalid/qrcode\n"
         "URLCHAVE=https://consulta.bench.invalid/consulta\n";
  }
  // Must be set before any GerarXML; it is set back to an empty path once both measurements end.
  DefinirArquivoEnderecosNfce(pasta / "enderecos.ini");

  TComponenteNfce componente;
  componente.Configuracoes.certificado = teste::CertificadoEmMemoria("BENCH:12345678000195", 4242, 86400);
  componente.Configuracoes.idCsc = "1";
  componente.Configuracoes.csc = "CSC-BENCH";
  componente.Documento = Documento10Itens();

  // The same document as finished XML, before its signature.
  DocXml semAssinatura = MontarXmlNfce(componente.Documento);
  const std::string xmlPronto = SerializarXml(semAssinatura.get());
  // The signature references the document by this Id, "NFe" followed by its access key.
  const std::string id = "NFe" + ChaveDoDocumento(componente.Documento);

  // Warm-up: the schema is parsed here, once.
  componente.GerarXML();
  if (!componente.Validar().empty()) {
    std::fprintf(stderr, "nfce_documento: the document does not validate\n");
    return 1;
  }

  const int n = 200;
  // Sums result sizes so every call's output is used; only guarda % 10 is printed.
  std::size_t guarda = 0;
  const double camada = MelhorTempo(n, [&] {
    componente.GerarXML();
    guarda += componente.Validar().size() + componente.Xml().size();
  });
  // Parses the ready XML, signs it, serialises it, reads it back and validates it against
  // nfe_v4.00.xsd: the same signing and checking work as the full path, without the builder.
  const double base = MelhorTempo(n, [&] {
    DocXml doc = LerXml(xmlPronto);
    AssinarXml(doc.get(), id, *componente.Configuracoes.certificado);
    const std::string assinado = SerializarXml(doc.get());
    DocXml relido = LerXml(assinado);
    guarda += ValidarEsquema(relido.get(), "nfe_v4.00.xsd").size() + assinado.size();
  });
  DefinirArquivoEnderecosNfce({});
  std::error_code e;
  std::filesystem::remove_all(pasta, e);
  // Per-document seconds turned into documents per second, for example 0.002 s gives 500/s.
  std::printf("built+signed+validated: %.0f docs/s; sign+validate only: %.0f docs/s (%zu)\n", 1 / camada,
              1 / base, guarda % 10);
  // Full-path throughput over the baseline's. For example, 0.0014 s against 0.002 s gives 0.70,
  // which is the goal.
  std::printf("nfce_documento: ratio %.2f vs sign_validate_only (goal 0.7)\n", base / camada);
  return 0;
}
