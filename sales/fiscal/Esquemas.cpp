#include "sales/fiscal/Esquemas.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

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
  // The parser's complaints go into the failure's text, not to the process's error output.
  std::vector<std::string> erros;
  if (ctx) xmlSchemaSetParserStructuredErrors(ctx, reinterpret_cast<xmlStructuredErrorFunc>(ColetarErro), &erros);
  xmlSchema* esquema = ctx ? xmlSchemaParse(ctx) : nullptr;
  if (ctx) xmlSchemaFreeParserCtxt(ctx);
  if (!esquema) throw ErroFiscal("Esquema inválido: " + chave + (erros.empty() ? "" : " (" + erros.front() + ")"));
  cache.emplace(chave, std::unique_ptr<xmlSchema, LiberarEsquema>(esquema));
  return esquema;
}

// ---- The documentation of the elements, read from the schema files themselves ----

constexpr const char* kNsXsd = "http://www.w3.org/2001/XMLSchema";

bool EhXsd(const xmlNode* no, const char* nome) {
  return no && no->type == XML_ELEMENT_NODE && no->ns && no->ns->href &&
         std::strcmp(reinterpret_cast<const char*>(no->ns->href), kNsXsd) == 0 &&
         std::strcmp(reinterpret_cast<const char*>(no->name), nome) == 0;
}

std::string Atributo(const xmlNode* no, const char* nome) {
  xmlChar* v = xmlGetProp(no, reinterpret_cast<const xmlChar*>(nome));
  std::string t = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return t;
}

std::string SemPrefixo(const std::string& nome) {
  const auto p = nome.find(':');
  return p == std::string::npos ? nome : nome.substr(p + 1);
}

// Every run of blanks and line ends as one blank: an alert is one line.
std::string UmaLinha(std::string_view texto) {
  std::string saida;
  bool branco = false;
  for (char c : texto) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      branco = !saida.empty();
      continue;
    }
    if (branco) saida += ' ';
    branco = false;
    saida += c;
  }
  return saida;
}

// The named complex types and top-level elements of a schema file and of the files it includes,
// so that an element of the document is found by its path from the root.
class IndiceDocumentacao {
 public:
  explicit IndiceDocumentacao(const std::filesystem::path& arquivo) { Ler(arquivo); }

  std::string Documentacao(const std::vector<std::string>& caminho) const {
    if (caminho.empty()) return {};
    auto it = elementos_.find(caminho.front());
    if (it == elementos_.end()) return {};
    const xmlNode* decl = it->second;
    for (std::size_t i = 1; i < caminho.size() && decl; ++i) decl = Filho(decl, caminho[i], 0);
    if (!decl) return {};
    for (const xmlNode* a = decl->children; a; a = a->next) {
      if (!EhXsd(a, "annotation")) continue;
      for (const xmlNode* d = a->children; d; d = d->next) {
        if (!EhXsd(d, "documentation")) continue;
        xmlChar* c = xmlNodeGetContent(d);
        std::string texto = c ? UmaLinha(reinterpret_cast<const char*>(c)) : "";
        xmlFree(c);
        return texto;
      }
    }
    return {};
  }

 private:
  void Ler(const std::filesystem::path& arquivo) {
    const std::string chave = arquivo.lexically_normal().string();
    if (lidos_.count(chave)) return;
    lidos_.insert({chave, true});
    xmlDoc* doc = xmlReadFile(chave.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return;
    docs_.emplace_back(doc, &xmlFreeDoc);
    const xmlNode* raiz = xmlDocGetRootElement(doc);
    for (const xmlNode* n = raiz ? raiz->children : nullptr; n; n = n->next) {
      if (EhXsd(n, "include")) Ler(arquivo.parent_path() / Atributo(n, "schemaLocation"));
      else if (EhXsd(n, "complexType")) tipos_.emplace(Atributo(n, "name"), n);
      else if (EhXsd(n, "element")) elementos_.emplace(Atributo(n, "name"), n);
    }
  }

  // The declaration of the child `nome` in the content of the element declaration `decl` (its
  // own complex type or the named one it refers to, extensions followed).
  const xmlNode* Filho(const xmlNode* decl, const std::string& nome, int profundidade) const {
    if (profundidade > 8) return nullptr;
    for (const xmlNode* n = decl->children; n; n = n->next)
      if (EhXsd(n, "complexType"))
        if (const xmlNode* achado = NoConteudo(n, nome, profundidade)) return achado;
    const std::string tipo = SemPrefixo(Atributo(decl, "type"));
    if (auto it = tipos_.find(tipo); it != tipos_.end()) return NoConteudo(it->second, nome, profundidade);
    return nullptr;
  }

  const xmlNode* NoConteudo(const xmlNode* pai, const std::string& nome, int profundidade) const {
    for (const xmlNode* n = pai->children; n; n = n->next) {
      if (n->type != XML_ELEMENT_NODE) continue;
      if (EhXsd(n, "element")) {
        if (Atributo(n, "name") == nome) return n;
        continue;  // a sibling's own content is not this element's
      }
      if (EhXsd(n, "extension")) {
        auto it = tipos_.find(SemPrefixo(Atributo(n, "base")));
        if (it != tipos_.end())
          if (const xmlNode* achado = NoConteudo(it->second, nome, profundidade + 1)) return achado;
      }
      if (EhXsd(n, "annotation") || EhXsd(n, "attribute")) continue;
      if (const xmlNode* achado = NoConteudo(n, nome, profundidade)) return achado;
    }
    return nullptr;
  }

  std::vector<std::unique_ptr<xmlDoc, void (*)(xmlDoc*)>> docs_;
  std::map<std::string, bool> lidos_;
  std::map<std::string, const xmlNode*> tipos_, elementos_;
};

std::map<std::string, std::unique_ptr<IndiceDocumentacao>>& Indices() {
  static std::map<std::string, std::unique_ptr<IndiceDocumentacao>> i;
  return i;
}

std::string DocumentacaoDe(const std::filesystem::path& arquivo, const std::vector<std::string>& caminho) {
  std::lock_guard<std::mutex> trava(Trava());
  auto& indices = Indices();
  auto it = indices.find(arquivo.string());
  if (it == indices.end())
    it = indices.emplace(arquivo.string(), std::make_unique<IndiceDocumentacao>(arquivo)).first;
  return it->second->Documentacao(caminho);
}

std::string NomeDe(const xmlNode* no) { return no && no->name ? reinterpret_cast<const char*>(no->name) : ""; }

struct ColetaAlertas {
  std::vector<TAlertaEsquema> alertas;
  std::vector<std::vector<std::string>> caminhos;  // from the root, for the documentation
};

void ColetarAlerta(void* dados, const xmlError* erro) {
  auto* coleta = static_cast<ColetaAlertas*>(dados);
  TAlertaEsquema a;
  a.mensagem = UmaLinha(erro->message ? erro->message : "erro de esquema");
  std::vector<std::string> caminho;
  const xmlNode* no = static_cast<const xmlNode*>(erro->node);
  if (no && no->type == XML_ELEMENT_NODE) {
    for (const xmlNode* n = no; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
      caminho.insert(caminho.begin(), NomeDe(n));
      if (a.nItem == 0 && NomeDe(n) == "det") a.nItem = std::atoi(Atributo(n, "nItem").c_str());
    }
    a.tag = "<" + NomeDe(no) + ">";
    // The levels between infNFe (or the root, outside it) and the element.
    std::size_t inicio = 1;
    for (std::size_t i = 0; i + 1 < caminho.size(); ++i)
      if (caminho[i] == "infNFe") inicio = i + 1;
    for (std::size_t i = inicio; i + 1 < caminho.size(); ++i) a.nivel += (a.nivel.empty() ? "" : "/") + caminho[i];
  }
  coleta->alertas.push_back(std::move(a));
  coleta->caminhos.push_back(std::move(caminho));
}

}  // namespace

std::filesystem::path PastaEsquemas() {
  {
    std::lock_guard<std::mutex> trava(Trava());
    if (!PastaDefinida().empty()) return PastaDefinida();
  }
  const std::filesystem::path estacao = plataforma::MapearCaminho("C:\\MIRTELO\\Schemas\\");
  if (TemPacote(estacao)) return estacao;
  // A station that keeps packages by name: the newer one first, since it also accepts every
  // document of the older.
  for (const char* pacote : {"PL_010_V1.30", "PL_009_V4"})
    if (TemPacote(estacao / pacote)) return estacao / pacote;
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

std::vector<TAlertaEsquema> ValidarEsquemaAlertas(xmlDoc* doc, std::string_view arquivoXsd,
                                                  const std::filesystem::path& pasta) {
  const std::filesystem::path arquivo = pasta / std::string(arquivoXsd);
  xmlSchema* esquema = Esquema(arquivo);
  ColetaAlertas coleta;
  xmlSchemaValidCtxt* ctx = xmlSchemaNewValidCtxt(esquema);
  if (!ctx) throw ErroFiscal("Falha ao criar a validação de esquema");
  xmlSchemaSetValidStructuredErrors(ctx, reinterpret_cast<xmlStructuredErrorFunc>(ColetarAlerta), &coleta);
  const int r = xmlSchemaValidateDoc(ctx, doc);
  xmlSchemaFreeValidCtxt(ctx);
  for (std::size_t i = 0; i < coleta.alertas.size(); ++i)
    coleta.alertas[i].descricao = DocumentacaoDe(arquivo, coleta.caminhos[i]);
  if (r != 0 && coleta.alertas.empty()) {
    TAlertaEsquema a;
    a.mensagem = "documento não confere com " + std::string(arquivoXsd);
    coleta.alertas.push_back(a);
  }
  return coleta.alertas;
}

std::string FormatarAlertaEsquema(const TAlertaEsquema& a) {
  std::string linha = a.nivel + " " + a.tag + " (" + a.descricao + ") - " + a.mensagem;
  if (a.nItem > 0) linha += " [nItem:" + std::to_string(a.nItem) + "]";
  return linha;
}

namespace {
[[maybe_unused]] const bool kRestauravel =
    plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Ajustes, [] { DefinirPastaEsquemas({}); });
}  // namespace

}  // namespace vorzo::fiscal
