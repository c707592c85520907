/*
 * Turns entity descriptions into PostgreSQL DDL for the test and local-run schema. GerarDdl folds
 * the descriptions into one Tabela per table name through Acrescentar and renders each with
 * CreateTable, its sequences first. It then appends every table's overlay and, after all of those,
 * every foreign-key overlay, each read by OverlayDe from PastaDb()/overlay. GerarDdlEstacao adds
 * the overlays of tables no description maps. The folder override is process-wide state behind one
 * mutex, and a registered restoration step clears it.
 */
#include "support/EsquemaTeste.hpp"

#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "framework/Banco.hpp"
#include "framework/Texto.hpp"
#include "platform/Padroes.hpp"

namespace vorzo {

namespace {

// Function-local statics, so the lock and the override exist before any caller, including the
// static registration at the end of the file.
std::mutex& TravaPasta() {
  static std::mutex trava;
  return trava;
}

std::filesystem::path& PastaDefinida() {
  static std::filesystem::path pasta;
  return pasta;
}

struct Coluna {
  std::string nome;
  std::string tipo;
};

struct Tabela {
  std::string nome;
  std::vector<Coluna> colunas;
  std::vector<std::string> chaves;
  std::vector<std::string> sequencias;
};

// Each mapped property with a column type becomes a column unless one of that name exists, so the
// first type seen wins. Keys are taken only while the table has none, and only those naming a
// column already added, so a later entity sharing the table cannot change them. The entity's
// sequence is listed once.
void Acrescentar(Tabela& t, const TDescricaoEntidade& d) {
  for (const TPropriedade& p : d.propriedades) {
    if (!p.Mapeada()) continue;
    const std::string tipo = TipoSqlDe(p.tipo);
    if (tipo.empty()) continue;
    bool existe = false;
    for (const Coluna& c : t.colunas) existe = existe || c.nome == p.campo;
    if (!existe) t.colunas.push_back({p.campo, tipo});
  }
  if (t.chaves.empty()) {
    for (const std::string& k : d.chaves) {
      for (const Coluna& c : t.colunas) {
        if (c.nome == k) {
          t.chaves.push_back(k);
          break;
        }
      }
    }
  }
  const std::string seq = SequenciaDe(d);
  if (!seq.empty()) {
    bool existe = false;
    for (const std::string& s : t.sequencias) existe = existe || s == seq;
    if (!existe) t.sequencias.push_back(seq);
  }
}

// Columns a integer and b varchar keyed on a render as CREATE TABLE x (a integer, b varchar,
// PRIMARY KEY (a)), one column per line. IF NOT EXISTS on the sequences lets two tables drawing
// from one sequence both be created.
std::string CreateTable(const Tabela& t) {
  std::string s;
  for (const std::string& seq : t.sequencias) s += "CREATE SEQUENCE IF NOT EXISTS " + seq + ";\n";
  s += "CREATE TABLE " + t.nome + " (";
  for (std::size_t i = 0; i < t.colunas.size(); ++i) {
    s += (i ? ",\n  " : "\n  ") + t.colunas[i].nome + " " + t.colunas[i].tipo;
  }
  if (!t.chaves.empty()) {
    s += ",\n  PRIMARY KEY (";
    for (std::size_t i = 0; i < t.chaves.size(); ++i) s += (i ? ", " : "") + t.chaves[i];
    s += ")";
  }
  s += "\n);\n";
  return s;
}

// A missing overlay comes back empty and stays empty, adding nothing; any other text is made to
// end its line before the next is appended.
std::string ComFimDeLinha(std::string texto) {
  if (!texto.empty() && texto.back() != '\n') texto += '\n';
  return texto;
}

}  // namespace

// Precedence is the DefinirPastaDb folder, then a non-empty VORZO_DB_DIR (an empty one counts as
// unset), then the source tree's db/. The lock covers only the read of the override.
std::filesystem::path PastaDb() {
  {
    std::lock_guard<std::mutex> trava(TravaPasta());
    if (!PastaDefinida().empty()) return PastaDefinida();
  }
  if (const char* env = std::getenv("VORZO_DB_DIR"); env && *env) return env;
  // This file lives in tests/support/ of the source tree; db/ stands at the tree's top.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "db";
}

void DefinirPastaDb(std::filesystem::path pasta) {
  std::lock_guard<std::mutex> trava(TravaPasta());
  PastaDefinida() = std::move(pasta);
}

// Objeto, and any kind without a case here, gives the empty string, which Acrescentar takes as no
// column.
std::string TipoSqlDe(TipoDeclarado tipo) {
  switch (tipo) {
    case TipoDeclarado::Integer:
    case TipoDeclarado::Enumeracao:
      return "integer";
    case TipoDeclarado::Int64:
      return "bigint";
    case TipoDeclarado::Real:
    case TipoDeclarado::Double:
    case TipoDeclarado::Extended:
      return "double precision";
    case TipoDeclarado::Currency:
      return "numeric(18,4)";
    case TipoDeclarado::String:
    case TipoDeclarado::Char:
      return "varchar";
    case TipoDeclarado::Boolean:
      return "boolean";
    case TipoDeclarado::TDate:
      return "date";
    case TipoDeclarado::TTime:
      return "time";
    case TipoDeclarado::TDateTime:
      return "timestamp";
    case TipoDeclarado::Bytes:
    case TipoDeclarado::TBlobField:
      return "bytea";
    case TipoDeclarado::Objeto:
      break;
  }
  return {};
}

// Takes the text from just after the first "nextval('" (nine characters) up to the next quote,
// trimmed: "select nextval('venda_seq')" gives "venda_seq". With no closing quote the result is
// empty.
std::string SequenciaDe(const TDescricaoEntidade& descricao) {
  const std::string& q = descricao.geradaQry;  // already lower case
  const auto inicio = q.find("nextval('");
  if (inicio == std::string::npos) return {};
  const auto nome = inicio + 9;
  const auto fim = q.find('\'', nome);
  if (fim == std::string::npos) return {};
  return Trim(std::string_view(q).substr(nome, fim - nome));
}

// An empty table name, or a file that cannot be opened, gives an empty text. The file is read
// whole in binary, so its bytes pass unchanged.
std::string OverlayDe(std::string_view tabela, bool chavesEstrangeiras) {
  if (tabela.empty()) return {};
  const std::filesystem::path arquivo =
      PastaDb() / "overlay" / (std::string(tabela) + (chavesEstrangeiras ? ".fk.sql" : ".sql"));
  std::ifstream f(arquivo, std::ios::binary);
  if (!f) return {};
  std::ostringstream conteudo;
  conteudo << f.rdbuf();
  return conteudo.str();
}

std::string GerarCreateTable(const TDescricaoEntidade& descricao) {
  return GerarDdl({&descricao});
}

// Null descriptions and those without a table are skipped. Tables keep the order in which their
// names first appear, and every CREATE TABLE comes before any overlay, so an overlay may refer to
// any table.
std::string GerarDdl(const std::vector<const TDescricaoEntidade*>& descricoes) {
  std::vector<Tabela> tabelas;
  for (const TDescricaoEntidade* d : descricoes) {
    if (!d || d->tabela.empty()) continue;
    Tabela* t = nullptr;
    for (Tabela& existente : tabelas) {
      if (existente.nome == d->tabela) t = &existente;
    }
    if (!t) {
      tabelas.push_back({d->tabela, {}, {}, {}});
      t = &tabelas.back();
    }
    Acrescentar(*t, *d);
  }
  std::string ddl;
  for (const Tabela& t : tabelas) ddl += CreateTable(t);
  for (const Tabela& t : tabelas) ddl += ComFimDeLinha(OverlayDe(t.nome, false));
  for (const Tabela& t : tabelas) ddl += ComFimDeLinha(OverlayDe(t.nome, true));
  return ddl;
}

// Loose tables are the .sql files, other than .fk.sql, whose stem no description names. They are
// sorted so the order does not depend on directory listing. A missing folder or a listing error
// ends the scan quietly.
std::string GerarDdlEstacao(const std::vector<const TDescricaoEntidade*>& descricoes) {
  std::string ddl = GerarDdl(descricoes);
  std::vector<std::string> mapeadas;
  for (const TDescricaoEntidade* d : descricoes)
    if (d && !d->tabela.empty()) mapeadas.push_back(d->tabela);
  std::vector<std::string> avulsas;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(PastaDb() / "overlay", ec), fim; !ec && it != fim;
       it.increment(ec)) {
    const std::string nome = it->path().filename().string();
    const std::string sufixo = ".sql";
    if (nome.size() <= sufixo.size() || nome.compare(nome.size() - sufixo.size(), sufixo.size(), sufixo) != 0)
      continue;
    std::string tabela = nome.substr(0, nome.size() - sufixo.size());
    if (tabela.size() > 3 && tabela.compare(tabela.size() - 3, 3, ".fk") == 0) continue;
    if (std::find(mapeadas.begin(), mapeadas.end(), tabela) == mapeadas.end()) avulsas.push_back(tabela);
  }
  std::sort(avulsas.begin(), avulsas.end());
  for (const std::string& t : avulsas) ddl += ComFimDeLinha(OverlayDe(t, false));
  for (const std::string& t : avulsas) ddl += ComFimDeLinha(OverlayDe(t, true));
  return ddl;
}

void CriarTabelas(TConexao& conexao, const std::vector<const TDescricaoEntidade*>& descricoes) {
  const std::string ddl = GerarDdl(descricoes);
  if (ddl.empty()) return;
  // One simple query: its statements run as one transaction unless the caller holds one open.
  conexao.Executar(ddl);
}

namespace {
// Passes plataforma::RegistrarRestauracao, for its Ajustes phase, a step that clears the override
// so PastaDb falls back to the environment or the source tree. The flag only makes the
// registration run during dynamic initialisation.
[[maybe_unused]] const bool kRestauravel =
    plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Ajustes, [] { DefinirPastaDb({}); });
}  // namespace

}  // namespace vorzo
