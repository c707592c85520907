#pragma once
// The one data-access class: every INSERT, UPDATE, DELETE and read by key of an entity is derived
// from its description (Entidade.hpp). Concrete data-access classes fix the entity type and add
// query methods written in class notation (UtilsSQL.hpp):
//
//   class TCidadeDao : public TGenericDAO<TCidade> {
//    public:
//     using TGenericDAO::TGenericDAO;
//     TCidade ReadPorNome(std::string_view nome) {
//       return ReadObject("SELECT TCidade.* FROM TCidade WHERE TCidade.cid_ds_nome = " +
//                         Conexao().Literal(nome));
//     }
//   };
//
// The working lives in the non-template TDaoBase, over the description and a TGenericEntity&,
// so that the sixty-odd data-access classes add only thin typed wrappers.
//
// A data-access object works over a connection it is given and does not own; it is used by one
// thread at a time, like its connection.
//
// What the catalog answered about a table (whether an insert rule or trigger stands in the way of
// RETURNING) is kept for the process, under a lock, for every thread.
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/Banco.hpp"
#include "framework/Entidade.hpp"
#include "framework/Numeros.hpp"

namespace vorzo {

class TDataSetMemoria;

// What a statement's log line shows in place of a secret column's value.
inline constexpr std::string_view kMascara = "'***'";

// A key value of any scalar kind; reads quote its text and let the database convert it to the
// column's type.
class TValorChave {
 public:
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  TValorChave(I valor) : texto_(std::to_string(valor)) {}
  TValorChave(double valor);
  TValorChave(const Currency& valor);
  TValorChave(std::string_view valor) : texto_(valor) {}
  TValorChave(const std::string& valor) : texto_(valor) {}
  TValorChave(const char* valor) : texto_(valor ? valor : "") {}
  const std::string& Texto() const { return texto_; }

 private:
  std::string texto_;
};

class TDaoBase {
 public:
  TDaoBase(TConexao& conexao, const TDescricaoEntidade& descricao, bool valorZeradoComoNull = false);
  virtual ~TDaoBase() = default;
  TDaoBase(const TDaoBase&) = delete;
  TDaoBase& operator=(const TDaoBase&) = delete;

  // When set, integer values equal to 0 are written as null by incluir and alterar, as if every
  // call asked for it.
  bool ValorZeradoComoNull() const { return FValorZeradoComoNull; }
  void ValorZeradoComoNull(bool valor) { FValorZeradoComoNull = valor; }

  TConexao& Conexao() const { return conexao; }
  const TDescricaoEntidade& Descricao() const { return descricao_; }

  // ---- Statements given as text ----
  // Converts the class notation; with `log` the converted text is logged as it stands.
  TResultado executaSql(std::string_view sql, bool log = false);
  // The SQL as given.
  TResultado executaNativa(std::string_view sql);
  // First column of the first row of executaSql (not logged); monostate when there is none or it
  // is null.
  Valor getConteudoCampo(std::string_view sql);
  // First column of the first row of the SQL as given, as text (empty when there is none).
  std::string GetFieldSql(std::string_view sql);
  // Runs the entity's GeneratedQry and answers its first column; empty when it has none. In debug
  // mode logs "SQL-GETKEY: " + the SQL first.
  std::string GetKeyGenerateValue();
  // Converted (resp. as given) and executed, not logged; true when a row was affected.
  bool executaInsertUpdate(std::string_view sql);
  bool executaInsertUpdateSqlNativo(std::string_view sql);
  // Converted, logged as "SQL-UPDATE-INSERT: " + the text, executed.
  void executaUpdateInsert(std::string_view sql);

  void IniciaTransacao();
  void ConfirmaTransacao();
  void CancelaTransacao();

  // ---- In-memory tables ----
  // Executes the SQL on the connection and answers the rows affected.
  int64_t ExecutarDireto(std::string_view sql);
  // Every row and column of the SQL in a new table, positioned on the first row.
  std::unique_ptr<TDataSetMemoria> CriaCdsSql(std::string_view sql);
  // The same into the given table (or a new one). `nomeFuncao` ("sqlConsultar", "sqlExecutar")
  // tells which member called; the query runs the same for both.
  void CdsSql(std::string_view sql, TDataSetMemoria& destino, std::string_view nomeFuncao);
  std::unique_ptr<TDataSetMemoria> CdsSql(std::string_view sql, std::string_view nomeFuncao);
  // The client-dataset XML of the query, filling `destino` (first form) or a table of its own.
  // Unless `sqlDireto`, the SQL is converted (second form), considering the entity's class name
  // when `considerarNomeObjeto` is set.
  std::string ConsultarSql(TDataSetMemoria& destino, std::string_view sql, bool sqlDireto = false,
                           bool considerarNomeObjeto = false);
  std::string ConsultarSql(std::string_view sql, bool considerarNomeObjeto = false, bool sqlDireto = false);
  std::string ConsultarSqlComExecute(std::string_view sql, bool considerarNomeObjeto = false);
  // {"OBJ":[rows...]} through UtilsXE::CdsToJson.
  std::string ConsultarSqlJson(std::string_view sql, bool considerarNomeObjeto = false);
  // The query opened into the caller's result (first form) or a new one (second form).
  void ConsultarSqlFdQuery(TResultado& query, std::string_view sql, bool sqlDireto = false,
                           bool considerarNomeObjeto = false);
  TResultado ConsultarSqlFdQuery(std::string_view sql, bool considerarNomeObjeto = false, bool sqlDireto = false);
  // The XML of the row that Read would select.
  std::string ReadCdsXml(const TValorChave& chave);
  // The entity as a read gives back the row it was just written to (by incluir or alterar of this
  // data access), without reading it: texts trimmed, a date to its day, a time and a time stamp to
  // the second, as their literals carry them (a time with no date). Numbers, Booleans, keys and
  // properties outside the SQL stay as they are: a double column gets every digit, and a numeric
  // column's own scale is not known here.
  void ComoLida(TGenericEntity& entidade) const;
  // GeneratedQry converted with the class name, through CriaCdsSql; empty when there is none.
  std::string GetKeyGenerateValueDados();
  // "SELECT tab.col as prop, ... FROM tab " (see the flags).
  std::string ListarFieldsTabela(bool somenteCampos = false, bool semAlias = false) const;
  // UtilsXE::getCampoJsonString.
  std::string getCampoJsonString(std::string_view json, std::string_view campo,
                                 std::string_view propriedade = {}) const;
  // UtilsXE::ObjetoToJson, unwrapped, of a new entity of this type: every property at its default.
  std::string StringJson() const;
  // The first FieldName attached to the class itself. Class descriptions carry TableName,
  // KeyField, ReferenceField and GeneratedQry; FieldName belongs to properties only, so this is
  // empty for every entity, whatever the attribute asked for.
  std::string GetNameFieldAtributo(std::string_view atributo) const;

 protected:
  // The typed members of TGenericDAO<T> forward here.
  std::string MontarInsert(TGenericEntity& entidade, bool zeroComoNull, std::string_view naoGerar,
                           std::string* copiaLog);
  bool Incluir(TGenericEntity& entidade, bool zeroComoNull, std::string_view naoGerar);
  // The rows in one INSERT when the key comes with it and the table lets several rows pass as
  // one (no INSERT rule, no BEFORE INSERT row trigger, which may drop a row); else one by one.
  // The number of rows written.
  size_t IncluirVarios(const std::vector<TGenericEntity*>& entidades, bool zeroComoNull);
  bool Alterar(TGenericEntity& entidade, bool zeroComoNull);
  bool Excluir(const TGenericEntity& entidade);
  // SELECT of every mapped column, by `coluna` = the quoted key when a column is given; the first
  // row mapped onto the entity, which stays as it is when there is none.
  void LerPorColuna(TGenericEntity& entidade, std::string_view coluna, const TValorChave& chave);
  // The rows of a query mapped in order; `nova` gives a fresh entity for each row.
  void MapearLinhas(const TResultado& resultado, bool logarFalha,
                    const std::function<TGenericEntity&()>& nova);
  // One row onto the entity (a column missing from the result is skipped).
  void MapearLinha(const TResultado& resultado, int linha, TGenericEntity& entidade, bool logarFalha);
  void MapearCds(const TDataSetMemoria& ds, TGenericEntity& entidade);
  std::string SqlRead(std::string_view coluna, const TValorChave& chave) const;
  std::string Converter(std::string_view sql, bool sqlDireto, bool considerarNomeObjeto) const;
  std::string ConverterPrimeiraForma(std::string_view sql) const;
  std::string SqlReadDados(const TValorChave& chave, std::string_view tabela, std::string_view coluna) const;
  bool IncluirDadosBase(TGenericEntity& entidade, bool gerarChave, std::string_view naoIncluir,
                        bool zeroComoNull, std::string_view tabela);
  bool AlterarDadosBase(TGenericEntity& entidade, std::string_view campos, TConexao& outra,
                        bool zeroComoNull, std::string_view tabela);
  bool ExcluirDadosBase(const TGenericEntity& entidade, std::string_view tabela);

  TConexao& conexao;

 private:
  // The INSERT of both insert routines; `copiaLog` gets it with secrets masked. They differ in the
  // table, the generated key (`gerado`, empty for none; `naoGerar` names a key left to the
  // entity), the columns left out (`naoIncluir`) and whether numbers are cut to the decimals their
  // property declares. With `chaveNoInsert` the generated key's value is that SQL expression, for
  // the statement to draw it itself (the entity's key is then not touched).
  std::string MontarInsertEm(TGenericEntity& entidade, const std::string& tabela, const std::string& gerado,
                             std::string_view naoGerar, std::string_view naoIncluir, bool truncar,
                             bool zeroComoNull, std::string* copiaLog,
                             const std::string* chaveNoInsert = nullptr);
  // The key property an INSERT of this entity can draw with the statement itself (its
  // GeneratedQry only draws from a sequence, `sequencia` gets the call, the key is an integer not
  // left to the entity, the table has no INSERT rule); null when the key query must run first.
  const TPropriedade* ChaveTiradaNoInsert(std::string_view naoGerar, std::string& sequencia) const;
  struct Literal;
  // One property's value as an SQL literal for a column of `tabela` on connection `c`.
  Literal LiteralSql(const TPropriedade& p, const Valor& valor, int truncar, bool zeroComoNull,
                     bool foreingKey, TConexao& c, std::string_view tabela) const;
  // "WHERE k1 = v1 AND k2 = v2" over the key columns; the masked copy in `copiaLog`.
  std::string Condicao(const TGenericEntity& entidade, TConexao& c, std::string_view tabela,
                       std::string* copiaLog) const;
  void GravarChaveGerada(TGenericEntity& entidade, const TPropriedade& p, const std::string& valor,
                         std::string& literal) const;
  bool ColunaDupla(TConexao& c, std::string_view tabela, const std::string& campo) const;

  const TDescricaoEntidade& descricao_;
  bool FValorZeradoComoNull;
};

template <class T>
class TGenericDAO : public TDaoBase {
 public:
  explicit TGenericDAO(TConexao& conexao, bool valorZeradoComoNull = false)
      : TDaoBase(conexao, DescricaoDe<T>(), valorZeradoComoNull) {}

  // INSERT (logged as "SQL-INSERT: "); true when a row was written. A generated key is stored in
  // the entity unless `naoGerar` names the key column.
  virtual bool incluir(T& entidade, bool valorZeradoComoNull = false, std::string_view naoGerar = {}) {
    return Incluir(entidade, valorZeradoComoNull, naoGerar);
  }
  // The entities inserted together in their order, each one's key stored in it and its own
  // "SQL-INSERT: " line logged as incluir logs it; the number of rows written. Overridden
  // incluir methods are not called: use it for entities whose data access does not override it.
  size_t incluirVarios(std::vector<T>& entidades, bool valorZeradoComoNull = false) {
    std::vector<TGenericEntity*> ponteiros;
    ponteiros.reserve(entidades.size());
    for (T& e : entidades) ponteiros.push_back(&e);
    return IncluirVarios(ponteiros, valorZeradoComoNull);
  }
  std::string getSqlInsert(T& entidade, bool valorZeradoComoNull = false, std::string_view naoGerar = {}) {
    return MontarInsert(entidade, valorZeradoComoNull, naoGerar, nullptr);
  }
  // UPDATE addressed by the key columns (logged as "SQL-UPDATE: "); true when a row changed.
  virtual bool alterar(T& entidade, bool valorZeradoComoNull = false) {
    return Alterar(entidade, valorZeradoComoNull);
  }
  // DELETE addressed by the key columns (logged as "SQL-DELETE: "); refused for an entity
  // without key columns.
  virtual bool excluir(const T& entidade) { return Excluir(entidade); }

  // The row whose first key column equals the value; an empty entity when there is none.
  virtual T Read(const TValorChave& chave) {
    T e;
    LerPorColuna(e, Descricao().PrimeiraChave(), chave);
    return e;
  }
  // By the ReferenceField column, else by the first key column.
  T ReadReference(const TValorChave& chave) {
    T e;
    LerPorColuna(e, Descricao().referencia.empty() ? Descricao().PrimeiraChave() : Descricao().referencia, chave);
    return e;
  }
  // The first row of the query (converted from class notation when `converter`); an empty
  // entity when there is none.
  T ReadObject(std::string_view sql, bool converter = true) {
    TResultado r = converter ? executaSql(sql) : executaNativa(sql);
    T e;
    if (r.Linhas() > 0) MapearLinha(r, 0, e, true);
    return e;
  }
  // Every row, in the query's order.
  std::vector<T> readList(std::string_view sql, bool converter = true) {
    TResultado r = converter ? executaSql(sql) : executaNativa(sql);
    std::vector<T> lista;
    lista.reserve(static_cast<std::size_t>(r.Linhas()));
    MapearLinhas(r, true, [&lista]() -> TGenericEntity& { return lista.emplace_back(); });
    return lista;
  }
  T desmontaObj(const TResultado& query, int linha = 0) {
    T e;
    if (linha >= 0 && linha < query.Linhas()) MapearLinha(query, linha, e, true);
    return e;
  }
  // The first row of the query mapped onto the given entity (a failed conversion is not logged).
  void atualizaObj(std::string_view sql, T& entidade) {
    TResultado r = executaSql(sql);
    if (r.Linhas() > 0) MapearLinha(r, 0, entidade, false);
  }
  std::unique_ptr<T> CreateInstance() const { return std::make_unique<T>(); }

  // ---- In-memory tables ----
  T ReadDados(const TValorChave& chave, std::string_view tabela = {}, std::string_view coluna = {}) {
    auto ds = CriaCdsSql(SqlReadDados(chave, tabela, coluna));
    return desmontaObjCds(*ds);
  }
  T desmontaObjCds(const TDataSetMemoria& ds) {
    T e;
    MapearCds(ds, e);
    return e;
  }
  // INSERT into the entity's table or the one given, leaving out the columns named in
  // `naoIncluir`; logged masked as "SQL-INSERT: ".
  virtual bool IncluirDados(T& entidade, bool gerarChave = false, std::string_view naoIncluir = {},
                            bool valorZeradoComoNull = false, std::string_view tabela = {}) {
    return IncluirDadosBase(entidade, gerarChave, naoIncluir, valorZeradoComoNull, tabela);
  }
  // UPDATE of the fields named in `campos` (every non-key column when empty) on the connection
  // given; logged once, masked, as "SQL-UPDATE: ".
  virtual bool AlterarDados(T& entidade, std::string_view campos, TConexao& conexaoAlteracao,
                            bool valorZeradoComoNull = false, std::string_view tabela = {}) {
    return AlterarDadosBase(entidade, campos, conexaoAlteracao, valorZeradoComoNull, tabela);
  }
  virtual bool ExcluirDados(const T& entidade, std::string_view tabela = {}) {
    return ExcluirDadosBase(entidade, tabela);
  }
};

namespace detalhe {
// The names of a list written with commas, semicolons or blanks between them.
std::vector<std::string> SepararNomes(std::string_view lista);
// Whether the list names `nome` as a whole name, ignoring ASCII case.
bool ListaContemNome(std::string_view lista, std::string_view nome);
// The shortest text that reads back as the same double (for double precision columns).
std::string TextoDoubleExato(double valor);
// Forgets the cached column types (tests that drop and recreate tables under the same name).
void EsquecerTiposDeColuna();
}  // namespace detalhe

}  // namespace vorzo
