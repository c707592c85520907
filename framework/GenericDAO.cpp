#include "framework/GenericDAO.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <regex>
#include <set>

#include "framework/Aplicacao.hpp"
#include "framework/Base64.hpp"
#include "framework/DataHora.hpp"
#include "framework/DataSetMemoria.hpp"
#include "framework/Log.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsDB.hpp"
#include "framework/UtilsSQL.hpp"
#include "framework/UtilsXE.hpp"

namespace vorzo {

namespace detalhe {

std::vector<std::string> SepararNomes(std::string_view lista) {
  std::vector<std::string> nomes;
  std::string atual;
  for (char c : lista) {
    if (c == ',' || c == ';' || static_cast<unsigned char>(c) <= ' ') {
      if (!atual.empty()) nomes.push_back(std::move(atual));
      atual.clear();
    } else {
      atual += c;
    }
  }
  if (!atual.empty()) nomes.push_back(std::move(atual));
  return nomes;
}

bool ListaContemNome(std::string_view lista, std::string_view nome) {
  if (nome.empty()) return false;
  for (const std::string& n : SepararNomes(lista)) {
    if (IgualSemCaixa(n, nome)) return true;
  }
  return false;
}

std::string TextoDoubleExato(double valor) {
  if (!std::isfinite(valor)) return TextoDecimalPonto(valor);
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, valor);
  return std::string(buf, r.ptr);
}

}  // namespace detalhe

namespace {

// Which columns of a table are double precision, read once per (schema, table) for the whole
// process: a double bound for such a column must be written with every digit it needs, or a
// read-then-update would change the stored value.
struct CacheTipos {
  std::mutex trava;
  std::map<std::pair<std::string, std::string>, std::set<std::string>> colunasDuplas;
};

CacheTipos& Cache() {
  static CacheTipos cache;
  return cache;
}

bool ForaDoSql(const TPropriedade& p) {
  return !p.Mapeada() || p.tipo == TipoDeclarado::TBlobField || p.tipo == TipoDeclarado::Objeto;
}

// A float or double column's text ("NaN" and "Infinity" included).
template <class N>
bool LerReal(std::string_view texto, N& valor) {
  const char* fim = texto.data() + texto.size();
  auto r = std::from_chars(texto.data(), fim, valor);
  return r.ec == std::errc() && r.ptr == fim;
}

// The value of a result column as the data layer reads it: text trimmed, numbers, Booleans,
// dates as day counts, bytes; null as the empty value of the property.
Valor ValorDaColuna(const TResultado& r, int linha, int coluna, TipoColuna tipo) {
  if (r.Nulo(linha, coluna)) return Valor();
  const std::string_view texto = r.Texto(linha, coluna);
  switch (tipo) {
    case TipoColuna::Inteiro16:
    case TipoColuna::Inteiro32:
      if (const auto v = LerInteiro(texto, INT32_MIN, INT32_MAX)) return static_cast<int32_t>(*v);
      break;
    case TipoColuna::Inteiro64:
      if (const auto v = LerInteiro(texto)) return *v;
      break;
    case TipoColuna::Booleano:
      return texto == "t" || texto == "true";
    case TipoColuna::Real4: {
      // The float's own value, so that writing it back to the real column gives the same bits.
      float f = 0;
      if (LerReal(texto, f)) return static_cast<double>(f);
      break;
    }
    case TipoColuna::Real8:
    case TipoColuna::Numerico: {
      double d = 0;
      if (LerReal(texto, d)) return d;
      break;
    }
    case TipoColuna::Dinheiro:
      return Currency::DeTextoMonetario(texto);
    case TipoColuna::Data:
    case TipoColuna::Hora:
    case TipoColuna::DataHora:
      if (auto dias = LerDataHora(texto)) return *dias;
      break;
    case TipoColuna::Binario:
      return r.Bytes(linha, coluna);
    case TipoColuna::Texto:
    case TipoColuna::Outro:
      break;
  }
  return Trim(texto);
}

Valor ValorDoCampo(const TCampoLeitura& campo, const TPropriedade& p) {
  if (campo.IsNull()) return Valor();
  switch (ClasseDoTipo(campo.DataType())) {
    case ClasseCampo::Inteiro:
      return campo.AsLargeInt();
    case ClasseCampo::Booleano:
      return campo.AsBoolean();
    case ClasseCampo::Real:
      return campo.AsFloat();
    case ClasseCampo::DataHora:
      return campo.AsDateTime();
    case ClasseCampo::Binario: {
      std::vector<unsigned char> bytes = campo.AsBytes();
      if (p.tipo == TipoDeclarado::Bytes) return bytes;
      if (bytes.empty()) return Valor();
      return CodificarBase64(bytes);
    }
    case ClasseCampo::Texto:
    case ClasseCampo::Aninhado:
      break;
  }
  return Trim(campo.AsString());
}

// Items of a column or value list: a byte literal is followed by a blank before its comma.
struct ItemLista {
  std::string texto;
  bool bytes = false;
};

std::string Juntar(const std::vector<ItemLista>& itens) {
  std::string s;
  for (std::size_t i = 0; i < itens.size(); ++i) {
    if (i > 0) s += itens[i - 1].bytes ? " ," : ",";
    s += itens[i].texto;
  }
  return s;
}

}  // namespace

struct TDaoBase::Literal {
  std::string texto;
  bool presente = true;  // false: the column is left out (an empty byte array)
  bool nulo = false;
  bool bytes = false;
};

TValorChave::TValorChave(double valor) : texto_(detalhe::TextoDoubleExato(valor)) {}
TValorChave::TValorChave(const Currency& valor) : texto_(valor.TextoPonto()) {}

TDaoBase::TDaoBase(TConexao& conexao_, const TDescricaoEntidade& descricao, bool valorZeradoComoNull)
    : conexao(conexao_), descricao_(descricao), FValorZeradoComoNull(valorZeradoComoNull) {}

// ---------------------------------------------------------------------------------------------
// Literals

bool TDaoBase::ColunaDupla(TConexao& c, std::string_view tabela, const std::string& campo) const {
  CacheTipos& cache = Cache();
  const auto chave = std::make_pair(c.Esquema(), std::string(tabela));
  {
    std::lock_guard<std::mutex> trava(cache.trava);
    auto it = cache.colunasDuplas.find(chave);
    if (it != cache.colunasDuplas.end()) return it->second.count(campo) > 0;
  }
  TResultado r = c.ExecutarComParametros(
      "SELECT a.attname, a.atttypid = 'float8'::regtype FROM pg_attribute a "
      "WHERE a.attrelid = to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped",
      {std::string(tabela)});
  std::set<std::string> duplas;
  for (int i = 0; i < r.Linhas(); ++i) {
    if (r.Texto(i, 1) == "t") duplas.insert(MinusculasAscii(r.Texto(i, 0)));
  }
  const bool achou = duplas.count(campo) > 0;
  // A table that does not exist (yet) is looked up again next time.
  if (r.Linhas() > 0) {
    std::lock_guard<std::mutex> trava(cache.trava);
    cache.colunasDuplas.emplace(chave, std::move(duplas));
  }
  return achou;
}

TDaoBase::Literal TDaoBase::LiteralSql(const TPropriedade& p, const Valor& valor, int truncar,
                                       bool zeroComoNull, bool foreingKey, TConexao& c,
                                       std::string_view tabela) const {
  Literal l;
  auto nulo = [&l]() -> Literal& {
    l.texto = "null";
    l.nulo = true;
    return l;
  };
  auto dias = [&valor]() {
    double d = 0;
    detalhe::DeValor(valor, d);
    return d;
  };
  switch (p.tipo) {
    case TipoDeclarado::TDateTime: {
      const double d = dias();
      if (d == 0) return nulo();
      l.texto = "'" + FormatarDataHoraBr(d) + "'";
      return l;
    }
    case TipoDeclarado::TTime: {
      const double d = dias();
      if (d == 0) return nulo();
      l.texto = "'" + FormatarHora(d) + "'";
      return l;
    }
    case TipoDeclarado::TDate: {
      const double d = dias();
      if (d == 0) return nulo();
      l.texto = "'" + FormatarDataIso(d) + "'";
      return l;
    }
    case TipoDeclarado::TBlobField:
    case TipoDeclarado::Objeto:
      l.presente = false;
      return l;
    default:
      break;
  }
  if (const auto* b = std::get_if<bool>(&valor)) {
    l.texto = *b ? "true" : "false";
    return l;
  }
  if (p.tipo == TipoDeclarado::Enumeracao) {
    // An ordinal: its first value is a value like any other, never "no value".
    int64_t n = 0;
    detalhe::DeValor(valor, n);
    l.texto = std::to_string(n);
    return l;
  }
  if (std::holds_alternative<int32_t>(valor) || std::holds_alternative<int64_t>(valor)) {
    int64_t n = 0;
    detalhe::DeValor(valor, n);
    if (n == 0 && (foreingKey || zeroComoNull)) return nulo();
    l.texto = std::to_string(n);
    return l;
  }
  if (const auto* s = std::get_if<std::string>(&valor)) {
    if (s->empty()) {
      if (!p.vazioComoTexto) return nulo();
      l.texto = "''";
      return l;
    }
    l.texto = c.Literal(*s);
    return l;
  }
  if (const auto* m = std::get_if<Currency>(&valor)) {
    l.texto = truncar > 0 ? TextoDecimalPonto(ArredondarCasas(m->ParaDouble(), truncar, true)) : m->TextoPonto();
    return l;
  }
  if (const auto* d = std::get_if<double>(&valor)) {
    const double v = truncar > 0 ? ArredondarCasas(*d, truncar, true) : *d;
    l.texto = ColunaDupla(c, tabela, p.campo) ? detalhe::TextoDoubleExato(v) : TextoDecimalPonto(v);
    return l;
  }
  if (const auto* bytes = std::get_if<std::vector<unsigned char>>(&valor)) {
    if (bytes->empty()) {
      l.presente = false;
      return l;
    }
    l.texto = "decode('" + CodificarBase64(*bytes) + "', 'base64')";
    l.bytes = true;
    return l;
  }
  throw Erro("Type not Supported");
}

std::string TDaoBase::Condicao(const TGenericEntity& entidade, TConexao& c, std::string_view tabela,
                               std::string* copiaLog) const {
  std::string cond, log;
  for (const TPropriedade& p : descricao_.propriedades) {
    if (ForaDoSql(p) || !descricao_.EChave(p.campo)) continue;
    const Literal l = LiteralSql(p, entidade.LerValor(p), 0, false, false, c, tabela);
    if (!l.presente) continue;
    const std::string prefixo = (cond.empty() ? "WHERE " : " AND ") + p.campo + " = ";
    cond += prefixo + l.texto;
    log += prefixo + (p.secreto && !l.nulo ? std::string(kMascara) : l.texto);
  }
  if (copiaLog) *copiaLog = std::move(log);
  return cond;
}

void TDaoBase::GravarChaveGerada(TGenericEntity& entidade, const TPropriedade& p, const std::string& valor,
                                 std::string& literal) const {
  const std::string t = Trim(valor);
  auto gravarInteiro = [&](auto n) {
    using N = decltype(n);
    const auto lido = LerInteiro(t, std::numeric_limits<N>::min(), std::numeric_limits<N>::max());
    if (!lido) throw ErroConversao("'" + t + "' não é um valor inteiro válido");
    n = static_cast<N>(*lido);
    entidade.GravarValor(p, Valor(n));
    literal = std::to_string(n);
  };
  switch (p.tipo) {
    case TipoDeclarado::Integer:
      gravarInteiro(int32_t{0});
      return;
    case TipoDeclarado::Int64:
      gravarInteiro(int64_t{0});
      return;
    case TipoDeclarado::String:
    case TipoDeclarado::Char:
      entidade.GravarValor(p, Valor(valor));
      // A text key is quoted like any text: unquoted it would not even parse.
      literal = conexao.Literal(valor);
      return;
    default:
      throw Erro("Type not Supported");
  }
}

// ---------------------------------------------------------------------------------------------
// INSERT, UPDATE, DELETE

std::string TDaoBase::MontarInsert(TGenericEntity& entidade, bool zeroComoNull, std::string_view naoGerar,
                                   std::string* copiaLog) {
  // Runs on every insert of a class that has one, also when the key is then taken from the entity.
  const std::string gerado = GetKeyGenerateValue();
  return MontarInsertEm(entidade, descricao_.tabela, gerado, naoGerar, {}, true,
                        zeroComoNull || FValorZeradoComoNull, copiaLog);
}

std::string TDaoBase::MontarInsertEm(TGenericEntity& entidade, const std::string& tabela, const std::string& gerado,
                                     std::string_view naoGerar, std::string_view naoIncluir, bool truncar,
                                     bool zeroComoNull, std::string* copiaLog, const std::string* chaveNoInsert) {
  const std::string& chave = descricao_.PrimeiraChave();
  std::vector<ItemLista> colunas, literais, literaisLog;
  for (const TPropriedade& p : descricao_.propriedades) {
    if (ForaDoSql(p) || detalhe::ListaContemNome(naoIncluir, p.campo)) continue;
    if ((chaveNoInsert || !gerado.empty()) && p.campo == chave && !detalhe::ListaContemNome(naoGerar, p.campo)) {
      std::string literal;
      if (chaveNoInsert) {
        literal = *chaveNoInsert;
      } else {
        GravarChaveGerada(entidade, p, gerado, literal);
      }
      colunas.push_back({p.campo});
      literais.push_back({literal});
      literaisLog.push_back({p.secreto ? std::string(kMascara) : literal});
      continue;
    }
    const Literal l = LiteralSql(p, entidade.LerValor(p), truncar ? p.truncar : 0, zeroComoNull, p.foreingKey,
                                 conexao, tabela);
    if (!l.presente) continue;
    colunas.push_back({p.campo});
    literais.push_back({l.texto, l.bytes});
    literaisLog.push_back({p.secreto && !l.nulo ? std::string(kMascara) : l.texto, l.bytes});
  }
  const std::string inicio = "INSERT INTO " + tabela + " ( " + Juntar(colunas) + " ) VALUES ( ";
  if (copiaLog) *copiaLog = inicio + Juntar(literaisLog) + " ) ";
  return inicio + Juntar(literais) + " ) ";
}

namespace {

// The sequence of a key query that does nothing but draw its next value, or empty.
std::string SequenciaDoNextval(const std::string& consulta) {
  static const std::regex so(R"(^\s*select\s+nextval\s*\(\s*'([^']+)'\s*\)\s*;?\s*$)", std::regex::icase);
  std::smatch m;
  return std::regex_match(consulta, m, so) ? m[1].str() : std::string();
}

// Whether the table has a rule on INSERT, which RETURNING cannot pass through. Asked once per
// process for each schema and table (the station's rules come with its schema, not at run time).
bool RespostaDoCatalogo(TConexao& conexao, const std::string& tabela, const char* pergunta, const std::string& sql) {
  static std::mutex m;
  static std::map<std::string, bool> respostas;
  const std::string chave = std::string(pergunta) + "\n" + conexao.Esquema() + "\n" + tabela;
  {
    std::lock_guard l(m);
    if (auto it = respostas.find(chave); it != respostas.end()) return it->second;
  }
  const TResultado r = conexao.ExecutarComParametros(sql, {tabela});
  const bool tem = r.Linhas() == 1 && r.Texto(0, 0) == "t";
  std::lock_guard l(m);
  respostas[chave] = tem;
  return tem;
}

bool TemRegraDeInsert(TConexao& conexao, const std::string& tabela) {
  return RespostaDoCatalogo(conexao, tabela, "regra",
                            "SELECT EXISTS (SELECT 1 FROM pg_rewrite WHERE ev_class = to_regclass($1) AND ev_type = '3')");
}

// A BEFORE INSERT row trigger may drop a row (by returning null): the keys a multi-row INSERT
// hands back would then no longer line up with the rows sent.
bool TemGatilhoAntesDoInsert(TConexao& conexao, const std::string& tabela) {
  // tgtype bits: 1 row, 2 before, 4 insert.
  return RespostaDoCatalogo(conexao, tabela, "gatilho",
                            "SELECT EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = to_regclass($1) AND NOT tgisinternal "
                            "AND tgenabled <> 'D' AND (tgtype & 7) = 7)");
}

}  // namespace

const TPropriedade* TDaoBase::ChaveTiradaNoInsert(std::string_view naoGerar, std::string& sequencia) const {
  if (descricao_.geradaQry.empty()) return nullptr;
  sequencia = SequenciaDoNextval(descricao_.geradaQry);
  if (sequencia.empty()) return nullptr;
  const std::string& chave = descricao_.PrimeiraChave();
  // A key left to the entity still draws its number first, as it always has: the sequence moves
  // the same.
  if (chave.empty() || detalhe::ListaContemNome(naoGerar, chave)) return nullptr;
  for (const TPropriedade& p : descricao_.propriedades) {
    if (ForaDoSql(p) || p.campo != chave) continue;
    if (p.tipo != TipoDeclarado::Integer && p.tipo != TipoDeclarado::Int64) return nullptr;
    return TemRegraDeInsert(conexao, descricao_.tabela) ? nullptr : &p;
  }
  return nullptr;
}

bool TDaoBase::Incluir(TGenericEntity& entidade, bool zeroComoNull, std::string_view naoGerar) {
  std::string log;
  std::string sequencia;
  const TPropriedade* chave = ChaveTiradaNoInsert(naoGerar, sequencia);
  if (!chave) {
    const std::string sql = MontarInsert(entidade, zeroComoNull, naoGerar, &log);
    GravarLog("SQL-INSERT: " + log);
    return conexao.Executar(sql).LinhasAfetadas() > 0;
  }
  // The key drawn by the INSERT itself and handed back with it: one statement where the key
  // query took two. The line is logged with the key once it is known.
  const std::string tirada = "nextval(" + conexao.Literal(sequencia) + ")";
  const std::string sql = MontarInsertEm(entidade, descricao_.tabela, {}, naoGerar, {}, true,
                                         zeroComoNull || FValorZeradoComoNull, &log, &tirada) +
                          "RETURNING " + chave->campo;
  TResultado r;
  try {
    r = conexao.Executar(sql);
  } catch (...) {
    GravarLog("SQL-INSERT: " + log);
    throw;
  }
  if (r.Linhas() > 0 && !r.Nulo(0, 0)) {
    std::string literal;
    GravarChaveGerada(entidade, *chave, std::string(r.Texto(0, 0)), literal);
    if (const size_t pos = log.find(tirada); pos != std::string::npos) log.replace(pos, tirada.size(), literal);
  }
  GravarLog("SQL-INSERT: " + log);
  return r.LinhasAfetadas() > 0;
}

size_t TDaoBase::IncluirVarios(const std::vector<TGenericEntity*>& entidades, bool zeroComoNull) {
  std::string sequencia;
  const TPropriedade* chave = entidades.size() > 1 ? ChaveTiradaNoInsert({}, sequencia) : nullptr;
  const auto umAUm = [&] {
    size_t escritas = 0;
    for (TGenericEntity* e : entidades) escritas += Incluir(*e, zeroComoNull, {}) ? 1 : 0;
    return escritas;
  };
  if (!chave || TemGatilhoAntesDoInsert(conexao, descricao_.tabela)) return umAUm();
  const std::string tirada = "nextval(" + conexao.Literal(sequencia) + ")";
  std::string inicio, sql;
  std::vector<std::string> logs;
  for (TGenericEntity* e : entidades) {
    std::string log;
    const std::string linha = MontarInsertEm(*e, descricao_.tabela, {}, {}, {}, true,
                                             zeroComoNull || FValorZeradoComoNull, &log, &tirada);
    // "INSERT INTO t ( columns ) VALUES ( values ) ": rows that leave out different columns
    // cannot share the statement.
    const size_t valores = linha.find(" ) VALUES ( ");
    if (valores == std::string::npos) return umAUm();
    const std::string cabeca = linha.substr(0, valores + 10);
    if (inicio.empty()) {
      inicio = cabeca;
      sql = cabeca;
    } else if (cabeca != inicio) {
      return umAUm();
    } else {
      sql += ", ";
    }
    sql += linha.substr(valores + 10);
    logs.push_back(std::move(log));
  }
  sql += "RETURNING " + chave->campo;
  TResultado r;
  try {
    r = conexao.Executar(sql);
  } catch (...) {
    for (const std::string& log : logs) GravarLog("SQL-INSERT: " + log);
    throw;
  }
  // The rows come back in the order of the VALUES list, which is the order the keys were drawn in.
  if (static_cast<size_t>(r.Linhas()) != entidades.size()) {
    throw Erro("Inclusão de " + std::to_string(entidades.size()) + " linhas em " + descricao_.tabela + " devolveu " +
               std::to_string(r.Linhas()) + " chaves.");
  }
  for (size_t i = 0; i < entidades.size(); ++i) {
    if (!r.Nulo(static_cast<int>(i), 0)) {
      std::string literal;
      GravarChaveGerada(*entidades[i], *chave, std::string(r.Texto(static_cast<int>(i), 0)), literal);
      if (const size_t pos = logs[i].find(tirada); pos != std::string::npos) logs[i].replace(pos, tirada.size(), literal);
    }
    GravarLog("SQL-INSERT: " + logs[i]);
  }
  return static_cast<size_t>(r.LinhasAfetadas());
}

bool TDaoBase::Alterar(TGenericEntity& entidade, bool zeroComoNull) {
  const bool zero = zeroComoNull || FValorZeradoComoNull;
  std::string condLog;
  const std::string cond = Condicao(entidade, conexao, descricao_.tabela, &condLog);
  std::vector<ItemLista> sets, setsLog;
  for (const TPropriedade& p : descricao_.propriedades) {
    if (ForaDoSql(p) || descricao_.EChave(p.campo) || p.readOnly) continue;
    const Literal l = LiteralSql(p, entidade.LerValor(p), 0, zero, p.foreingKey, conexao, descricao_.tabela);
    if (!l.presente) continue;
    sets.push_back({p.campo + " = " + l.texto, l.bytes});
    setsLog.push_back({p.campo + " = " + (p.secreto && !l.nulo ? std::string(kMascara) : l.texto), l.bytes});
  }
  const std::string inicio = "UPDATE " + descricao_.tabela + " SET " + " ";
  GravarLog("SQL-UPDATE: " + inicio + Juntar(setsLog) + " " + condLog);
  return conexao.Executar(inicio + Juntar(sets) + " " + cond).LinhasAfetadas() > 0;
}

void TDaoBase::ComoLida(TGenericEntity& entidade) const {
  for (const TPropriedade& p : descricao_.propriedades) {
    if (ForaDoSql(p)) continue;
    const Valor valor = entidade.LerValor(p);
    switch (p.tipo) {
      case TipoDeclarado::TDateTime:
      case TipoDeclarado::TTime:
      case TipoDeclarado::TDate: {
        double dias = 0;
        detalhe::DeValor(valor, dias);
        if (dias == 0) continue;  // written as null, read as no date
        PartesDataHora partes = DecodificarDataHora(dias);
        partes.milissegundo = 0;
        if (p.tipo == TipoDeclarado::TDate) partes.hora = partes.minuto = partes.segundo = 0;
        if (p.tipo == TipoDeclarado::TTime) partes.ano = 1899, partes.mes = 12, partes.dia = 30;
        entidade.GravarValor(p, Valor(CodificarDataHora(partes)));
        continue;
      }
      case TipoDeclarado::String:
      case TipoDeclarado::Char:
        if (const auto* texto = std::get_if<std::string>(&valor)) entidade.GravarValor(p, Valor(Trim(*texto)));
        continue;
      default:
        continue;
    }
  }
}

bool TDaoBase::Excluir(const TGenericEntity& entidade) {
  std::string condLog;
  const std::string cond = Condicao(entidade, conexao, descricao_.tabela, &condLog);
  if (cond.empty()) {
    // Without a condition the statement would empty the whole table.
    throw Erro("Exclusão recusada: " + descricao_.classe + " não tem coluna chave; nenhuma linha de " +
               descricao_.tabela + " foi excluída.");
  }
  const std::string inicio = "DELETE  FROM " + descricao_.tabela + " ";
  GravarLog("SQL-DELETE: " + inicio + condLog);
  return conexao.Executar(inicio + cond).LinhasAfetadas() > 0;
}

// ---------------------------------------------------------------------------------------------
// Reading

std::string TDaoBase::SqlRead(std::string_view coluna, const TValorChave& chave) const {
  std::vector<ItemLista> colunas;
  for (const TPropriedade& p : descricao_.propriedades) {
    if (!ForaDoSql(p)) colunas.push_back({p.campo});
  }
  std::string sql = "SELECT " + Juntar(colunas) + " FROM " + descricao_.tabela;
  if (!coluna.empty()) sql += " WHERE " + std::string(coluna) + " = " + conexao.Literal(chave.Texto());
  return sql;
}

void TDaoBase::LerPorColuna(TGenericEntity& entidade, std::string_view coluna, const TValorChave& chave) {
  TResultado r = conexao.Executar(SqlRead(coluna, chave));
  if (r.Linhas() > 0) MapearLinha(r, 0, entidade, true);
}

namespace {

struct ColunaMapeada {
  const TPropriedade* p;
  int coluna;
  TipoColuna tipo;
};

std::vector<ColunaMapeada> MapaDeColunas(const TDescricaoEntidade& d, const TResultado& r) {
  std::vector<ColunaMapeada> mapa;
  for (const TPropriedade& p : d.propriedades) {
    if (ForaDoSql(p)) continue;
    const int c = r.Coluna(p.campo);
    if (c >= 0) mapa.push_back({&p, c, r.Tipo(c)});
  }
  return mapa;
}

void GravarComRecurso(TGenericEntity& e, const TPropriedade& p, const Valor& v, std::string_view coluna,
                      const std::function<std::string()>& textoAparado, bool logarFalha) {
  try {
    e.GravarValor(p, v);
  } catch (const std::exception& ex) {
    if (logarFalha) {
      GravarLogErro(NomeClasseErro(ex) + " - ConversaoField: " + std::string(coluna) + " Erro: " + ex.what());
    }
    try {
      e.GravarValor(p, Valor(textoAparado()));
    } catch (const std::exception&) {
      // Neither form fits the property: it keeps the value it had.
    }
  }
}

void MapearComMapa(const std::vector<ColunaMapeada>& mapa, const TResultado& r, int linha, TGenericEntity& e,
                   bool logarFalha) {
  for (const ColunaMapeada& m : mapa) {
    GravarComRecurso(
        e, *m.p, ValorDaColuna(r, linha, m.coluna, m.tipo), m.p->campo,
        [&] { return Trim(r.Texto(linha, m.coluna)); }, logarFalha);
  }
}

}  // namespace

void TDaoBase::MapearLinha(const TResultado& resultado, int linha, TGenericEntity& entidade, bool logarFalha) {
  MapearComMapa(MapaDeColunas(descricao_, resultado), resultado, linha, entidade, logarFalha);
}

void TDaoBase::MapearLinhas(const TResultado& resultado, bool logarFalha,
                            const std::function<TGenericEntity&()>& nova) {
  const auto mapa = MapaDeColunas(descricao_, resultado);
  for (int i = 0; i < resultado.Linhas(); ++i) MapearComMapa(mapa, resultado, i, nova(), logarFalha);
}

void TDaoBase::MapearCds(const TDataSetMemoria& ds, TGenericEntity& entidade) {
  if (ds.IsEmpty() || ds.RecNo() == 0) return;
  // A column written "expr) as alias" is known by its alias.
  std::vector<std::string> nomes;
  for (const TDefinicaoCampo& c : ds.Campos()) {
    const auto p = c.nome.find(") as ");
    nomes.push_back(p == std::string::npos ? c.nome : Trim(std::string_view(c.nome).substr(p + 5)));
  }
  for (const TPropriedade& p : descricao_.propriedades) {
    if (ForaDoSql(p)) continue;
    for (std::size_t i = 0; i < nomes.size(); ++i) {
      if (!IgualSemCaixa(nomes[i], p.campo)) continue;
      const TCampoLeitura campo = ds.Fields(static_cast<int>(i));
      Valor v;
      try {
        v = ValorDoCampo(campo, p);
      } catch (const std::exception&) {
        v = Trim(campo.AsString());
      }
      GravarComRecurso(
          entidade, p, v, p.campo, [&] { return Trim(TextoDoValor(campo.Value(), campo.DataType())); }, false);
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Statements given as text

std::string TDaoBase::ConverterPrimeiraForma(std::string_view sql) const { return UtilsSQL::ConverteClasseToSQL(sql); }

std::string TDaoBase::Converter(std::string_view sql, bool sqlDireto, bool considerarNomeObjeto) const {
  if (sqlDireto) return std::string(sql);
  return UtilsSQL::ConverteClasseToSQL(sql, considerarNomeObjeto ? std::string_view(descricao_.classe)
                                                                 : std::string_view());
}

TResultado TDaoBase::executaSql(std::string_view sql, bool log) {
  const std::string convertido = ConverterPrimeiraForma(sql);
  if (log) GravarLog(convertido);
  return conexao.Executar(convertido);
}

TResultado TDaoBase::executaNativa(std::string_view sql) { return conexao.Executar(sql); }

Valor TDaoBase::getConteudoCampo(std::string_view sql) {
  TResultado r = executaSql(sql);
  if (r.Linhas() == 0 || r.Colunas() == 0) return Valor();
  return ValorDaColuna(r, 0, 0, r.Tipo(0));
}

std::string TDaoBase::GetFieldSql(std::string_view sql) {
  TResultado r = conexao.Executar(sql);
  if (r.Linhas() == 0 || r.Colunas() == 0) return {};
  return std::string(r.Texto(0, 0));
}

std::string TDaoBase::GetKeyGenerateValue() {
  if (descricao_.geradaQry.empty()) return {};
  if (ModoDebug()) GravarLog("SQL-GETKEY: " + descricao_.geradaQry);
  return GetFieldSql(descricao_.geradaQry);
}

bool TDaoBase::executaInsertUpdate(std::string_view sql) {
  return conexao.Executar(ConverterPrimeiraForma(sql)).LinhasAfetadas() > 0;
}

bool TDaoBase::executaInsertUpdateSqlNativo(std::string_view sql) { return conexao.Executar(sql).LinhasAfetadas() > 0; }

void TDaoBase::executaUpdateInsert(std::string_view sql) {
  const std::string convertido = ConverterPrimeiraForma(sql);
  GravarLog("SQL-UPDATE-INSERT: " + convertido);
  conexao.Executar(convertido);
}

void TDaoBase::IniciaTransacao() { UtilsDB::beginTransacao(conexao); }
void TDaoBase::ConfirmaTransacao() { UtilsDB::commit(conexao); }
void TDaoBase::CancelaTransacao() { UtilsDB::RollBack(conexao); }

// ---------------------------------------------------------------------------------------------
// In-memory tables

int64_t TDaoBase::ExecutarDireto(std::string_view sql) { return conexao.Executar(sql).LinhasAfetadas(); }

std::unique_ptr<TDataSetMemoria> TDaoBase::CriaCdsSql(std::string_view sql) {
  return std::make_unique<TDataSetMemoria>(TDataSetMemoria::DeResultado(conexao.Executar(sql)));
}

void TDaoBase::CdsSql(std::string_view sql, TDataSetMemoria& destino, std::string_view /*nomeFuncao*/) {
  destino.CarregarResultado(conexao.Executar(sql));
}

std::unique_ptr<TDataSetMemoria> TDaoBase::CdsSql(std::string_view sql, std::string_view /*nomeFuncao*/) {
  return CriaCdsSql(sql);
}

std::string TDaoBase::ConsultarSql(TDataSetMemoria& destino, std::string_view sql, bool sqlDireto,
                                   bool considerarNomeObjeto) {
  CdsSql(Converter(sql, sqlDireto, considerarNomeObjeto), destino, "sqlConsultar");
  return destino.XMLData();
}

std::string TDaoBase::ConsultarSql(std::string_view sql, bool considerarNomeObjeto, bool sqlDireto) {
  return CriaCdsSql(Converter(sql, sqlDireto, considerarNomeObjeto))->XMLData();
}

std::string TDaoBase::ConsultarSqlComExecute(std::string_view sql, bool considerarNomeObjeto) {
  return CdsSql(Converter(sql, false, considerarNomeObjeto), "sqlExecutar")->XMLData();
}

std::string TDaoBase::ConsultarSqlJson(std::string_view sql, bool considerarNomeObjeto) {
  auto ds = CriaCdsSql(Converter(sql, false, considerarNomeObjeto));
  return UtilsXE::CdsToJson(*ds, "OBJ", false);
}

void TDaoBase::ConsultarSqlFdQuery(TResultado& query, std::string_view sql, bool sqlDireto,
                                   bool considerarNomeObjeto) {
  query = TResultado();
  query = conexao.Executar(Converter(sql, sqlDireto, considerarNomeObjeto));
}

TResultado TDaoBase::ConsultarSqlFdQuery(std::string_view sql, bool considerarNomeObjeto, bool sqlDireto) {
  return conexao.Executar(Converter(sql, sqlDireto, considerarNomeObjeto));
}

std::string TDaoBase::ReadCdsXml(const TValorChave& chave) {
  return CriaCdsSql(SqlRead(descricao_.PrimeiraChave(), chave))->XMLData();
}

std::string TDaoBase::SqlReadDados(const TValorChave& chave, std::string_view tabela, std::string_view coluna) const {
  std::vector<ItemLista> colunas;
  for (const TPropriedade& p : descricao_.propriedades) {
    if (!ForaDoSql(p)) colunas.push_back({p.campo});
  }
  std::string sql = "SELECT " + Juntar(colunas) + " FROM " + std::string(tabela.empty() ? descricao_.tabela : tabela);
  const std::string_view col = coluna.empty() ? std::string_view(descricao_.PrimeiraChave()) : coluna;
  if (!col.empty()) {
    sql += " WHERE " + Trim(UtilsSQL::BuscaCampoBD(col, false)) + " = " + conexao.Literal(chave.Texto());
  }
  return UtilsSQL::ConverteClasseToSQL(sql, descricao_.classe);
}

std::string TDaoBase::GetKeyGenerateValueDados() {
  if (descricao_.geradaQry.empty()) return {};
  auto ds = CriaCdsSql(UtilsSQL::ConverteClasseToSQL(descricao_.geradaQry, descricao_.classe));
  if (ds->IsEmpty() || ds->FieldCount() == 0) return {};
  ds->First();
  return ds->Fields(0).AsString();
}

bool TDaoBase::IncluirDadosBase(TGenericEntity& entidade, bool gerarChave, std::string_view naoIncluir,
                                bool zeroComoNull, std::string_view tabela) {
  const std::string destino(tabela.empty() ? std::string_view(descricao_.tabela) : tabela);
  const std::string gerado = gerarChave ? GetKeyGenerateValueDados() : std::string();
  std::string log;
  const std::string sql = MontarInsertEm(entidade, destino, gerado, {}, naoIncluir, false, zeroComoNull, &log);
  GravarLog("SQL-INSERT: " + log);
  return ExecutarDireto(sql) > 0;
}

bool TDaoBase::AlterarDadosBase(TGenericEntity& entidade, std::string_view campos, TConexao& outra,
                                bool zeroComoNull, std::string_view tabela) {
  const std::string destino(tabela.empty() ? std::string_view(descricao_.tabela) : tabela);
  std::string condLog;
  const std::string cond = Condicao(entidade, outra, destino, &condLog);
  const bool todos = detalhe::SepararNomes(campos).empty();
  std::vector<ItemLista> sets, setsLog;
  for (const TPropriedade& p : descricao_.propriedades) {
    if (ForaDoSql(p) || descricao_.EChave(p.campo)) continue;
    if (!todos && !detalhe::ListaContemNome(campos, p.campo) && !detalhe::ListaContemNome(campos, p.nome)) continue;
    const Literal l = LiteralSql(p, entidade.LerValor(p), 0, zeroComoNull, p.foreingKey, outra, destino);
    if (!l.presente) continue;
    sets.push_back({p.campo + " = " + l.texto, l.bytes});
    setsLog.push_back({p.campo + " = " + (p.secreto && !l.nulo ? std::string(kMascara) : l.texto), l.bytes});
  }
  const std::string inicio = "UPDATE " + destino + " SET " + " ";
  // Logged here, masked, so the direct-execution routine runs with its own log line off.
  GravarLog("SQL-UPDATE: " + inicio + Juntar(setsLog) + " " + condLog);
  return UtilsDB::ExecutarSqlDireto(ConverterPrimeiraForma(inicio + Juntar(sets) + " " + cond), outra, false) > 0;
}

bool TDaoBase::ExcluirDadosBase(const TGenericEntity& entidade, std::string_view tabela) {
  const std::string destino(tabela.empty() ? std::string_view(descricao_.tabela) : tabela);
  std::string condLog;
  const std::string cond = Condicao(entidade, conexao, destino, &condLog);
  if (cond.empty()) {
    throw Erro("Exclusão recusada: " + descricao_.classe + " não tem coluna chave; nenhuma linha de " + destino +
               " foi excluída.");
  }
  const std::string inicio = "DELETE  FROM " + destino + " ";
  GravarLog("SQL-DELETE: " + inicio + condLog);
  return ExecutarDireto(inicio + cond) > 0;
}

std::string TDaoBase::ListarFieldsTabela(bool somenteCampos, bool semAlias) const {
  std::string s = somenteCampos ? "" : "SELECT ";
  for (const TPropriedade& p : descricao_.propriedades) {
    if (ForaDoSql(p)) continue;
    s += descricao_.tabela + "." + p.campo;
    if (!semAlias) s += " as " + p.nome;
    s += ", ";
  }
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, ", ") == 0) s.resize(s.size() - 2);
  s = Trim(s);
  if (!s.empty() && s.back() == ',') s = Trim(std::string_view(s).substr(0, s.size() - 1));
  s += " ";
  if (!somenteCampos) s += " FROM " + descricao_.tabela;
  return s;
}

std::string TDaoBase::getCampoJsonString(std::string_view json, std::string_view campo,
                                         std::string_view propriedade) const {
  return UtilsXE::getCampoJsonString(json, campo, propriedade);
}

std::string TDaoBase::StringJson() const {
  const std::unique_ptr<TGenericEntity> padrao = descricao_.criar();
  return UtilsXE::ObjetoToJson(*padrao, false);
}

std::string TDaoBase::GetNameFieldAtributo(std::string_view /*atributo*/) const { return {}; }

namespace detalhe {
void EsquecerTiposDeColuna() {
  CacheTipos& cache = Cache();
  std::lock_guard<std::mutex> trava(cache.trava);
  cache.colunasDuplas.clear();
}
}  // namespace detalhe

}  // namespace vorzo
