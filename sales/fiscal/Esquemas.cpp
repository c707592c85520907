#include "sales/fiscal/Esquemas.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlschemas.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "framework/Log.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Padroes.hpp"
#include "sales/fiscal/ErroFiscal.hpp"
#include "sales/fiscal/PacoteEmbutido.hpp"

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

// ---- The package inside the executable, opened by libxml2 under a scheme of its own ----

// "vorzo-esquemas:/PL_010_V1.30/nfe_v4.00.xsd": libxml2 resolves the package's includes against
// it as against a folder, and only the reader below opens it.
constexpr std::string_view kEsquemaEmbutido = "vorzo-esquemas:/";

const TArquivoEmbutido* ArquivoEmbutido(std::string_view uri) {
  if (!uri.starts_with(kEsquemaEmbutido)) return nullptr;
  uri.remove_prefix(kEsquemaEmbutido.size());
  const std::string_view pacote = NomePacoteEmbutido();
  if (!uri.starts_with(pacote) || uri.size() <= pacote.size() || uri[pacote.size()] != '/') return nullptr;
  uri.remove_prefix(pacote.size() + 1);
  // A name libxml2 escaped while resolving it ("%20") is the file's own.
  char* nome = xmlURIUnescapeString(uri.data(), static_cast<int>(uri.size()), nullptr);
  const std::string_view procurado = nome ? std::string_view(nome) : uri;
  const auto arquivos = ArquivosPacoteEmbutido();
  const auto it = std::find_if(arquivos.begin(), arquivos.end(),
                               [&](const TArquivoEmbutido& a) { return a.nome == procurado; });
  xmlFree(nome);
  return it == arquivos.end() ? nullptr : &*it;
}

int CasaEmbutido(const char* uri) { return uri && ArquivoEmbutido(uri) ? 1 : 0; }
void* AbrirEmbutido(const char* uri) {
  const TArquivoEmbutido* a = uri ? ArquivoEmbutido(uri) : nullptr;
  return a ? new std::string_view(a->conteudo) : nullptr;
}
int LerEmbutido(void* contexto, char* destino, int tamanho) {
  auto* resto = static_cast<std::string_view*>(contexto);
  const std::size_t n = std::min(resto->size(), static_cast<std::size_t>(std::max(tamanho, 0)));
  std::memcpy(destino, resto->data(), n);
  resto->remove_prefix(n);
  return static_cast<int>(n);
}
int FecharEmbutido(void* contexto) {
  delete static_cast<std::string_view*>(contexto);
  return 0;
}

// Once per process, before the first schema is read. libxml2's own readers go first: registering
// ahead of its initialisation would leave it without them.
void RegistrarLeitorEmbutido() {
  static std::once_flag feito;
  std::call_once(feito, [] {
    xmlInitParser();
    xmlRegisterInputCallbacks(CasaEmbutido, AbrirEmbutido, LerEmbutido, FecharEmbutido);
  });
}

bool ArquivoExiste(const std::filesystem::path& arquivo) {
  if (ArquivoEmbutido(arquivo.string())) return true;
  std::error_code e;
  return std::filesystem::is_regular_file(arquivo, e);
}

bool TemPacote(const std::filesystem::path& pasta) { return ArquivoExiste(pasta / "nfe_v4.00.xsd"); }

void ColetarErro(void* dados, const xmlError* erro) {
  auto* erros = static_cast<std::vector<std::string>*>(dados);
  std::string texto = erro->message ? erro->message : "erro de esquema";
  while (!texto.empty() && (texto.back() == '\n' || texto.back() == ' ')) texto.pop_back();
  if (erro->line > 0) texto = "linha " + std::to_string(erro->line) + ": " + texto;
  erros->push_back(texto);
}

xmlSchema* Esquema(const std::filesystem::path& arquivo) {
  RegistrarLeitorEmbutido();
  std::lock_guard<std::mutex> trava(Trava());
  auto& cache = Cache();
  const std::string chave = arquivo.string();
  if (auto it = cache.find(chave); it != cache.end()) return it->second.get();
  if (!ArquivoExiste(arquivo)) throw ErroFiscal("Arquivo de esquema não encontrado: " + chave);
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

// The first documentation of a declaration's own annotation; empty when it has none.
std::string DocumentacaoPropria(const xmlNode* decl) {
  for (const xmlNode* a = decl ? decl->children : nullptr; a; a = a->next) {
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

// The named types and top-level elements of a schema file and of the files it includes, so that
// an element of the document is found by its path from the root.
class IndiceDocumentacao {
 public:
  explicit IndiceDocumentacao(const std::filesystem::path& arquivo) { Ler(arquivo); }

  // The element's documentation, else its named type's (an element declared only by its type,
  // as cClassTrib is, is documented there).
  std::string Documentacao(const std::vector<std::string>& caminho) const {
    const xmlNode* decl = Declaracao(caminho);
    if (!decl) return {};
    std::string texto = DocumentacaoPropria(decl);
    if (texto.empty()) texto = DocumentacaoPropria(Tipo(SemPrefixo(Atributo(decl, "type"))));
    return texto;
  }

  // The declaration of the element at that path from the root; null when the schema has none.
  const xmlNode* Declaracao(const std::vector<std::string>& caminho) const {
    if (caminho.empty()) return nullptr;
    auto it = elementos_.find(caminho.front());
    if (it == elementos_.end()) return nullptr;
    const xmlNode* decl = it->second;
    for (std::size_t i = 1; i < caminho.size() && decl; ++i) decl = Filho(decl, caminho[i], 0);
    return decl;
  }

  // The patterns of a named simple type's restriction.
  std::vector<std::string> Padroes(const std::string& tipo) const {
    std::vector<std::string> padroes;
    auto it = simples_.find(tipo);
    for (const xmlNode* r = it == simples_.end() ? nullptr : it->second->children; r; r = r->next) {
      if (!EhXsd(r, "restriction")) continue;
      for (const xmlNode* f = r->children; f; f = f->next)
        if (EhXsd(f, "pattern")) padroes.push_back(Atributo(f, "value"));
    }
    return padroes;
  }

  // Every file the schema includes or imports was read.
  bool Completo() const { return completo_; }

  // The path from the root of every element the schema declares below `raiz` ("NFe/infNFe/ide/cUF"),
  // through named and inline types, extensions and references.
  std::set<std::string> Caminhos(const std::string& raiz) const {
    std::set<std::string> caminhos;
    auto it = elementos_.find(raiz);
    if (it == elementos_.end()) return caminhos;
    caminhos.insert(raiz);
    std::vector<const xmlNode*> tipos;
    ColetarCaminhos(it->second, raiz, tipos, caminhos);
    return caminhos;
  }

 private:
  void Ler(const std::filesystem::path& arquivo) {
    const std::string chave = arquivo.lexically_normal().string();
    if (lidos_.count(chave)) return;
    lidos_.insert({chave, true});
    xmlDoc* doc = xmlReadFile(chave.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
      completo_ = false;
      return;
    }
    docs_.emplace_back(doc, &xmlFreeDoc);
    const xmlNode* raiz = xmlDocGetRootElement(doc);
    for (const xmlNode* n = raiz ? raiz->children : nullptr; n; n = n->next) {
      if (EhXsd(n, "include") || EhXsd(n, "import")) {
        const std::string local = Atributo(n, "schemaLocation");
        if (!local.empty()) Ler(arquivo.parent_path() / local);
      } else if (EhXsd(n, "complexType")) tipos_.emplace(Atributo(n, "name"), n);
      else if (EhXsd(n, "simpleType")) simples_.emplace(Atributo(n, "name"), n);
      else if (EhXsd(n, "element")) elementos_.emplace(Atributo(n, "name"), n);
    }
  }

  const xmlNode* Tipo(const std::string& nome) const {
    if (auto it = tipos_.find(nome); it != tipos_.end()) return it->second;
    if (auto it = simples_.find(nome); it != simples_.end()) return it->second;
    return nullptr;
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

  // `tipos`: the named types being walked on the way down, so that a type that holds itself ends there.
  void ColetarCaminhos(const xmlNode* decl, const std::string& caminho, std::vector<const xmlNode*>& tipos,
                       std::set<std::string>& caminhos) const {
    for (const xmlNode* n = decl->children; n; n = n->next)
      if (EhXsd(n, "complexType")) ColetarConteudo(n, caminho, tipos, caminhos);
    if (auto it = tipos_.find(SemPrefixo(Atributo(decl, "type"))); it != tipos_.end())
      ColetarTipo(it->second, caminho, tipos, caminhos);
  }

  void ColetarTipo(const xmlNode* tipo, const std::string& caminho, std::vector<const xmlNode*>& tipos,
                   std::set<std::string>& caminhos) const {
    if (std::find(tipos.begin(), tipos.end(), tipo) != tipos.end()) return;
    tipos.push_back(tipo);
    ColetarConteudo(tipo, caminho, tipos, caminhos);
    tipos.pop_back();
  }

  void ColetarConteudo(const xmlNode* pai, const std::string& caminho, std::vector<const xmlNode*>& tipos,
                       std::set<std::string>& caminhos) const {
    for (const xmlNode* n = pai->children; n; n = n->next) {
      if (n->type != XML_ELEMENT_NODE) continue;
      if (EhXsd(n, "element")) {
        std::string nome = Atributo(n, "name");
        const xmlNode* decl = n;
        if (nome.empty()) {
          nome = SemPrefixo(Atributo(n, "ref"));
          auto it = elementos_.find(nome);
          decl = it == elementos_.end() ? nullptr : it->second;
        }
        if (nome.empty()) continue;
        const std::string filho = caminho + "/" + nome;
        caminhos.insert(filho);
        if (decl) ColetarCaminhos(decl, filho, tipos, caminhos);
        continue;
      }
      if (EhXsd(n, "annotation") || EhXsd(n, "attribute") || EhXsd(n, "attributeGroup")) continue;
      if (EhXsd(n, "extension"))
        if (auto it = tipos_.find(SemPrefixo(Atributo(n, "base"))); it != tipos_.end())
          ColetarTipo(it->second, caminho, tipos, caminhos);
      ColetarConteudo(n, caminho, tipos, caminhos);
    }
  }

  std::vector<std::unique_ptr<xmlDoc, void (*)(xmlDoc*)>> docs_;
  std::map<std::string, bool> lidos_;
  std::map<std::string, const xmlNode*> tipos_, simples_, elementos_;
  bool completo_ = true;
};

std::map<std::string, std::unique_ptr<IndiceDocumentacao>>& Indices() {
  static std::map<std::string, std::unique_ptr<IndiceDocumentacao>> i;
  return i;
}

// The index of a schema file, read once per process; the caller holds Trava().
const IndiceDocumentacao& IndiceDe(const std::filesystem::path& arquivo) {
  auto& indices = Indices();
  auto it = indices.find(arquivo.string());
  if (it == indices.end())
    it = indices.emplace(arquivo.string(), std::make_unique<IndiceDocumentacao>(arquivo)).first;
  return *it->second;
}

std::string DocumentacaoDe(const std::filesystem::path& arquivo, const std::vector<std::string>& caminho) {
  RegistrarLeitorEmbutido();
  std::lock_guard<std::mutex> trava(Trava());
  return IndiceDe(arquivo).Documentacao(caminho);
}

// ---- Which package is the newest ----

// Where a package stands against the others. `cobreEmbutido`: it declares every element the
// carried package declares in a document, so nothing the writer puts in one (built and tested
// against the carried package) is refused by it; a revision that lacks one of them (an earlier
// PL_010 without vItem, say) is never chosen over the carried package, however new its types look.
// `nivel`: 0 the layout 4.00 alone, 1 with the tax reform's groups (an item's IBSCBS), 2 with the
// alphanumeric CNPJ as well; -1 no package (nfe_v4.00.xsd, or a file it includes, cannot be read).
struct TPosicaoPacote {
  bool cobreEmbutido = false;
  int nivel = -1;
  bool operator>(const TPosicaoPacote& o) const {
    return cobreEmbutido != o.cobreEmbutido ? cobreEmbutido : nivel > o.nivel;
  }
};

// The elements the carried package declares in a document; read once. The caller holds Trava().
const std::set<std::string>& CaminhosEmbutido() {
  static const std::set<std::string> caminhos = IndiceDe(PastaEsquemasRepositorio() / "nfe_v4.00.xsd").Caminhos("NFe");
  return caminhos;
}

TPosicaoPacote PosicaoPacote(const std::filesystem::path& pasta) {
  RegistrarLeitorEmbutido();
  std::lock_guard<std::mutex> trava(Trava());
  TPosicaoPacote posicao;
  const IndiceDocumentacao& indice = IndiceDe(pasta / "nfe_v4.00.xsd");
  if (!indice.Completo() || !indice.Declaracao({"NFe"})) return posicao;
  const std::set<std::string> caminhos = indice.Caminhos("NFe");
  const std::set<std::string>& embutido = CaminhosEmbutido();
  posicao.cobreEmbutido = std::includes(caminhos.begin(), caminhos.end(), embutido.begin(), embutido.end());
  posicao.nivel = 0;
  if (!indice.Declaracao({"NFe", "infNFe", "det", "imposto", "IBSCBS"})) return posicao;
  posicao.nivel = 1;
  for (const std::string& padrao : indice.Padroes("TCnpj"))
    if (padrao.find("A-Z") != std::string::npos) posicao.nivel = 2;
  return posicao;
}

// Whether every schema the sending reads is in the package and parses; a refusal is remembered as
// a parse is.
bool PacoteUtilizavel(const std::filesystem::path& pasta) {
  static std::set<std::string> recusados;
  {
    std::lock_guard<std::mutex> trava(Trava());
    if (recusados.count(pasta.string())) return false;
  }
  try {
    ConferirEsquemasDoEnvio(pasta);
    return true;
  } catch (const ErroFiscal&) {
    std::lock_guard<std::mutex> trava(Trava());
    recusados.insert(pasta.string());
    return false;
  }
}

// The package chosen for this process (empty until the first use), under its own lock: the search
// takes Trava() as it goes, never the other way round.
std::mutex& TravaEscolha() {
  static std::mutex m;
  return m;
}
std::filesystem::path& PastaEscolhida() {
  static std::filesystem::path p;
  return p;
}

std::filesystem::path EscolherPacote() {
  // The station's packages first (its folder itself, then its folders by name), the one carried
  // last: the best placed wins, and of packages equally placed the first.
  const std::filesystem::path estacao = plataforma::MapearCaminho("C:\\MIRTELO\\Schemas\\");
  std::vector<std::filesystem::path> candidatos;
  if (TemPacote(estacao)) candidatos.push_back(estacao);
  std::vector<std::filesystem::path> subpastas;
  std::error_code e;
  for (std::filesystem::directory_iterator it(estacao, e), fim; !e && it != fim; it.increment(e)) {
    std::error_code tipo;
    if (it->is_directory(tipo) && TemPacote(it->path())) subpastas.push_back(it->path());
  }
  std::sort(subpastas.begin(), subpastas.end());
  candidatos.insert(candidatos.end(), subpastas.begin(), subpastas.end());
  const std::filesystem::path carregado = PastaEsquemasRepositorio();
  candidatos.push_back(carregado);

  std::vector<std::pair<TPosicaoPacote, std::filesystem::path>> ordem;
  for (const std::filesystem::path& c : candidatos) ordem.emplace_back(PosicaoPacote(c), c);
  std::stable_sort(ordem.begin(), ordem.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [posicao, pasta] : ordem)
    if (posicao.nivel >= 0 && PacoteUtilizavel(pasta)) return pasta;
  return carregado;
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
  // Once per process: a package put in the station's folder while the service runs would otherwise
  // check the next document against what the start's line does not name.
  std::lock_guard<std::mutex> escolha(TravaEscolha());
  if (PastaEscolhida().empty()) PastaEscolhida() = EscolherPacote();
  return PastaEscolhida();
}

std::filesystem::path PastaEsquemasRepositorio() {
  return std::string(kEsquemaEmbutido) + std::string(NomePacoteEmbutido());
}

void AnunciarPacoteEsquemas() {
  const std::filesystem::path pasta = PastaEsquemas();
  if (PacoteUtilizavel(pasta)) {
    // The station's folder, or the carried package by its name.
    GravarLog("NFC-e - pacote de esquemas em uso: " +
              (pasta == PastaEsquemasRepositorio() ? std::string(NomePacoteEmbutido()) + ", embutido no executável"
                                                   : pasta.string()));
    return;
  }
  std::string causa;
  try {
    ConferirEsquemasDoEnvio(pasta);
  } catch (const ErroFiscal& erro) {
    causa = erro.what();
  }
  GravarLogErro("NFC-e - nenhum pacote de esquemas utilizável (" + causa +
                "): nenhuma NFC-e pode ser conferida nem enviada");
}

void DefinirPastaEsquemas(const std::filesystem::path& pasta) {
  std::lock_guard<std::mutex> escolha(TravaEscolha());
  std::lock_guard<std::mutex> trava(Trava());
  PastaDefinida() = pasta;
  if (pasta.empty()) PastaEscolhida().clear();
}

const std::vector<std::string>& EsquemasDoEnvio() {
  static const std::vector<std::string> arquivos = {
      "nfe_v4.00.xsd",         "enviNFe_v4.00.xsd",      "retEnviNFe_v4.00.xsd", "consReciNFe_v4.00.xsd",
      "retConsReciNFe_v4.00.xsd", "consSitNFe_v4.00.xsd", "retConsSitNFe_v4.00.xsd"};
  return arquivos;
}

void ConferirEsquemasDoEnvio(const std::filesystem::path& pasta) {
  for (const std::string& arquivo : EsquemasDoEnvio()) Esquema(pasta / arquivo);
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
