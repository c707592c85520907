#include "sales/fiscal/Esquemas.hpp"

#include <libxml/xmlschemas.h>

#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/Caminhos.hpp"
#include "platform/Padroes.hpp"
#include "sales/fiscal/ErroFiscal.hpp"

namespace vorzo::fiscal {

namespace {

std::mutex& Trava() {
  static std::mutex m;
  return m;
}
std::filesystem::path& PastaDefinida() {
  static std::filesystem::path p;
  return p;
}

struct LiberarEsquema {
  void operator()(xmlSchema* s) const { xmlSchemaFree(s); }
};

std::map<std::string, std::unique_ptr<xmlSchema, LiberarEsquema>>& Cache() {
  static std::map<std::string, std::unique_ptr<xmlSchema, LiberarEsquema>> c;
  return c;
}

bool TemPacote(const std::filesystem::path& pasta) {
  std::error_code e;
  return std::filesystem::is_regular_file(pasta / "nfe_v4.00.xsd", e);
}

void ColetarErro(void* dados, const xmlError* erro) {
  auto* erros = static_cast<std::vector<std::string>*>(dados);
  std::string texto = erro->message ? erro->message : "erro de esquema";
  while (!texto.empty() && (texto.back() == '\n' || texto.back() == ' ')) texto.pop_back();
  if (erro->line > 0) texto = "linha " + std::to_string(erro->line) + ": " + texto;
  erros->push_back(texto);
}

xmlSchema* Esquema(const std::filesystem::path& arquivo) {
  std::lock_guard<std::mutex> trava(Trava());
  auto& cache = Cache();
  const std::string chave = arquivo.string();
  if (auto it = cache.find(chave); it != cache.end()) return it->second.get();
  std::error_code e;
  if (!std::filesystem::is_regular_file(arquivo, e))
    throw ErroFiscal("Arquivo de esquema não encontrado: " + chave);
  xmlSchemaParserCtxt* ctx = xmlSchemaNewParserCtxt(chave.c_str());
  xmlSchema* esquema = ctx ? xmlSchemaParse(ctx) : nullptr;
  if (ctx) xmlSchemaFreeParserCtxt(ctx);
  if (!esquema) throw ErroFiscal("Esquema inválido: " + chave);
  cache.emplace(chave, std::unique_ptr<xmlSchema, LiberarEsquema>(esquema));
  return esquema;
}

}  // namespace

std::filesystem::path PastaEsquemas() {
  {
    std::lock_guard<std::mutex> trava(Trava());
    if (!PastaDefinida().empty()) return PastaDefinida();
  }
  const std::filesystem::path estacao = plataforma::MapearCaminho("C:\\MIRTELO\\Schemas\\");
  if (TemPacote(estacao)) return estacao;
  if (TemPacote(estacao / "PL_009_V4")) return estacao / "PL_009_V4";
  return PastaEsquemasRepositorio();
}

std::filesystem::path PastaEsquemasRepositorio() { return VORZO_ESQUEMAS_FONTE; }

void DefinirPastaEsquemas(const std::filesystem::path& pasta) {
  std::lock_guard<std::mutex> trava(Trava());
  PastaDefinida() = pasta;
}

std::vector<std::string> ValidarEsquema(xmlDoc* doc, std::string_view arquivoXsd,
                                        const std::filesystem::path& pasta) {
  xmlSchema* esquema = Esquema(pasta / std::string(arquivoXsd));
  std::vector<std::string> erros;
  xmlSchemaValidCtxt* ctx = xmlSchemaNewValidCtxt(esquema);
  if (!ctx) throw ErroFiscal("Falha ao criar a validação de esquema");
  xmlSchemaSetValidStructuredErrors(ctx, reinterpret_cast<xmlStructuredErrorFunc>(ColetarErro), &erros);
  const int r = xmlSchemaValidateDoc(ctx, doc);
  xmlSchemaFreeValidCtxt(ctx);
  if (r != 0 && erros.empty()) erros.push_back("documento não confere com " + std::string(arquivoXsd));
  return erros;
}

namespace {
[[maybe_unused]] const bool kRestauravel =
    plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Ajustes, [] { DefinirPastaEsquemas({}); });
}  // namespace

}  // namespace vorzo::fiscal
