#pragma once
// Schema validation of the fiscal messages against the authority's published package (layout
// 4.00; the copy carried here is PL_010_V1.30, which has the tax reform's groups), or the one kept
// in the station's schema folder C:\MIRTELO\Schemas\. Each schema file is parsed once per process
// and shared by every validation.
//
// The parsed schemas and the folder (DefinirPastaEsquemas, tests) are under one lock; each
// validation has a context of its own, so validations may run on any thread.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// libxml2's document type, declared as libxml/tree.h declares it: the header stays out of every
// unit that only passes documents along.
typedef struct _xmlDoc xmlDoc;

namespace vorzo::fiscal {

// The folder that holds nfe_v4.00.xsd: the mapped C:\MIRTELO\Schemas\ itself, else its
// PL_010_V1.30 subfolder, else its PL_009_V4 subfolder, else the copy carried in the source tree.
// An older package in the station's folder wins over the copy: it refuses the reform's groups.
// Tests may point it elsewhere; an empty path goes back to that search.
std::filesystem::path PastaEsquemas();
void DefinirPastaEsquemas(const std::filesystem::path& pasta);
// The package carried unchanged in the source tree (sales/fiscal/Schemas/PL_010_V1.30).
std::filesystem::path PastaEsquemasRepositorio();

// The schema errors of the document against `arquivoXsd` ("nfe_v4.00.xsd") of the folder; empty
// when it validates. A schema file that is missing or does not parse raises ErroFiscal.
std::vector<std::string> ValidarEsquema(xmlDoc* doc, std::string_view arquivoXsd,
                                        const std::filesystem::path& pasta = PastaEsquemas());

// One schema error and where it lies in the document.
struct TAlertaEsquema {
  std::string nivel;      // the element's ancestors below infNFe, "det/prod" (empty right under it)
  std::string tag;        // the element's name in angle brackets, "<NCM>"
  std::string descricao;  // the element's documentation in the schema; empty when it has none
  std::string mensagem;   // libxml2's message
  int nItem = 0;          // nItem of the det the element lies in; 0 outside every det
};

// The schema errors of the document with their elements, as ValidarEsquema finds them. Raises
// ErroFiscal as ValidarEsquema does.
std::vector<TAlertaEsquema> ValidarEsquemaAlertas(xmlDoc* doc, std::string_view arquivoXsd,
                                                  const std::filesystem::path& pasta = PastaEsquemas());
// "%TAGNIVEL% %TAG% (%DESCRICAO%) - %MSG%" filled from the alert, followed by " [nItem:N]" inside a
// det; always one line.
std::string FormatarAlertaEsquema(const TAlertaEsquema& alerta);

}  // namespace vorzo::fiscal
