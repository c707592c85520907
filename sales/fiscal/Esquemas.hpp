#pragma once
// Schema validation of the fiscal messages against the authority's published package (layout
// 4.00): the one the project carries (PL_010_V1.30, with the tax reform's groups), built into the
// executable, or one the station keeps in its schema folder C:\MIRTELO\Schemas\ that covers it
// (PastaEsquemas). Each schema file is parsed once per process and shared by every validation.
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

// The folder of the package in use, chosen once per process (at the start's line, or at the first
// use): of the station's packages (the mapped C:\MIRTELO\Schemas\ itself when it holds
// nfe_v4.00.xsd, and each of its folders that does) and the carried one, a station's package is
// chosen only when it declares every element of a document that the carried one declares, and
// then by what its types hold (the reform's groups, then the alphanumeric CNPJ). Of packages
// placed alike the station's folder comes first, then its folders by name, the carried one last; a
// package missing a schema the sending reads (EsquemasDoEnvio), or where one does not parse, is
// passed over. Tests may point it elsewhere; an empty path forgets that and the choice made, so
// that the next use searches again as a new process would.
std::filesystem::path PastaEsquemas();
void DefinirPastaEsquemas(const std::filesystem::path& pasta);
// The carried package inside the executable, under a folder name only this module opens
// ("vorzo-esquemas:/PL_010_V1.30"); every function here takes it as a folder.
std::filesystem::path PastaEsquemasRepositorio();
// The start's line on the package the documents will be checked against (PastaEsquemas); when it
// cannot be used, an error line (which the start's mirror also tells on standard error).
void AnunciarPacoteEsquemas();

// The schema files the sending of a document reads: the document's, and the request's and the
// answer's of the authorisation, of the receipt's consultation and of the consultation by key.
const std::vector<std::string>& EsquemasDoEnvio();
// Parses each of them in the folder; the first that is missing or does not parse raises ErroFiscal
// ("Arquivo de esquema não encontrado: ...", "Esquema inválido: ...").
void ConferirEsquemasDoEnvio(const std::filesystem::path& pasta = PastaEsquemas());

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
