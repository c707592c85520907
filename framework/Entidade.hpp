#pragma once
// Entities: records mapped to tables. Each entity class describes its properties once (name,
// declared type, column and attributes, in declaration order); that one description drives the
// JSON form, the SQL literals, inserts, updates, reads and the test schema generator.
//
// Declaring an entity:
//
//   class TCidade : public TEntidade<TCidade> {
//    public:
//     int cid_cd_cidade = 0;
//     std::string cid_ds_nome;
//     static TDescricaoEntidade Descrever() {
//       return Descricao<TCidade>("TCidade")
//           .TableName("cidades").KeyField("cid_cd_cidade")
//           .GeneratedQry("select nextval('cidades_seq')")
//           .Prop("cid_cd_cidade", &TCidade::cid_cd_cidade, {.FieldName = "cid_cd_cidade"})
//           .Prop("cid_ds_nome", &TCidade::cid_ds_nome, {.FieldName = "nome"});
//     }
//   };
//
// and registering it once, explicitly, with RegistrarEntidade<TCidade>() from the subsystem's
// registration function (no self-registering statics: a linker may drop them).
//
// The registry of descriptions is process-wide, under a reader-writer lock: registrations and
// lookups may come from any thread, and a registered description never moves nor changes, so the
// pointers handed out stay valid. An entity object is used by one thread at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "framework/DataHora.hpp"
#include "framework/Erro.hpp"
#include "framework/Numeros.hpp"

namespace vorzo {

class TGenericEntity;
class JsonNo;
class TDataSetMemoria;

// The declared type of a property: several rules look at it before the kind of value.
enum class TipoDeclarado {
  Integer,     // 32-bit
  Int64,
  Real,        // 64-bit float declared Real
  Double,
  Extended,
  Currency,    // 4-decimal fixed point
  String,
  Char,
  Boolean,
  TDate,
  TTime,
  TDateTime,
  Enumeracao,  // ordinal
  Bytes,       // byte array
  TBlobField,  // binary field object: never in JSON or SQL
  Objeto,      // nested object or list: left out of JSON and SQL
};

const char* NomeTipoDeclarado(TipoDeclarado tipo);

// A property's value, type-erased. Dates travel as their day count (double).
using Valor = std::variant<std::monostate, int32_t, int64_t, double, Currency, std::string, bool,
                           std::vector<unsigned char>>;

// Attributes of a property. Names are stored lower-cased.
struct Atributos {
  std::string FieldName = {};  // the column; empty: not persisted
  bool ForeingKey = false;  // a zero integer is written as null
  bool ReadOnly = false;    // never written by an update
  int Truncar = 0;          // decimals kept when a row is inserted (cut, not rounded)
  bool Secreto = false;     // masked in every log line (also set from the column name)
  // A column whose name the secret rule matches but that holds no secret (an order-ticket
  // number): shown in the log lines.
  bool NaoSecreto = false;
  // The IDQ identity column of the row, for the record; it does not map the property (only
  // FieldName does) and the data layer never reads it.
  std::string IdqField = {};
  // An empty text is written as '' instead of null: for text columns that refuse null although
  // the value may legitimately be empty.
  bool VazioComoTexto = false;
};

struct TPropriedade {
  std::string nome;  // as declared, e.g. "ven_vl_venda"
  TipoDeclarado tipo;
  std::string campo;  // lower-case column name, empty when not mapped
  bool foreingKey = false;
  bool readOnly = false;
  int truncar = 0;
  bool secreto = false;
  std::string idq;  // IdqField, lower-case
  bool vazioComoTexto = false;
  std::function<Valor(const TGenericEntity&)> ler;
  // Throws when the value does not fit the property (e.g. text into an integer).
  std::function<void(TGenericEntity&, const Valor&)> gravar;

  bool Mapeada() const { return !campo.empty(); }
};

struct TDescricaoEntidade {
  std::string classe;   // "TVenda"
  std::string unidade;  // "ucVenda"
  std::string tabela;   // lower-case
  std::vector<std::string> chaves;  // KeyField, in key order, lower-case
  std::string referencia;           // ReferenceField, lower-case
  std::string geradaQry;            // GeneratedQry, lower-cased as a whole
  std::vector<TPropriedade> propriedades;
  std::function<std::unique_ptr<TGenericEntity>()> criar;

  // By property name, ignoring ASCII case.
  const TPropriedade* PorNome(std::string_view nome) const;
  // By column name, ignoring ASCII case.
  const TPropriedade* PorCampo(std::string_view campo) const;
  bool EChave(std::string_view campoMinusculo) const;
  const std::string& PrimeiraChave() const;
};

// True for the column names whose values the logs never show (senha, pin, token, secret,
// certificado, csrt in the lower-case name).
bool CampoSecretoPorNome(std::string_view campo);

class TGenericEntity {
 public:
  virtual ~TGenericEntity() = default;
  virtual const TDescricaoEntidade& Descricao() const = 0;

  // Fills the properties from a data package (JSON text).
  void loadJSONString(std::string_view json);
  // Fills the properties from client-dataset XML (first row); other text leaves it unchanged.
  void loadXMLData(std::string_view xml);
  // Loads a package text as create() does: empty → nothing, "<?xml" → XML, else JSON.
  void CarregarPacote(std::string_view pacote);

  nlohmann::ordered_json AsJsonObject() const;
  std::string ToString() const;  // compact JSON text of AsJsonObject
  std::string ToJson() const { return ToString(); }
  // UtilsXE::ObjetoToJson of this entity: its JSON, wrapped as {"OBJ": ...} with `padrao`.
  std::string StringJson(bool padrao) const;
  // UtilsXE::ObjetoToCds of this entity: a table without fields first gets one per property,
  // then a row with the values is appended.
  void EstruturaCdsXml(TDataSetMemoria& ds) const;
  // The value, as text, of the property mapped to the ReferenceField column, else of the one
  // mapped to the first KeyField column; empty when the class has neither or no property maps it.
  std::string GetValueReferenceFieldTable() const;
  // Every property back to the empty value of its kind.
  void Clear();

  Valor LerValor(const TPropriedade& p) const { return p.ler(*this); }
  void GravarValor(const TPropriedade& p, const Valor& v) { p.gravar(*this, v); }
};

// Every entity class derives from TEntidade<itself>; it gives the description and create().
template <class T>
const TDescricaoEntidade& DescricaoDe() {
  static const TDescricaoEntidade d = T::Descrever();
  return d;
}

template <class T>
class Descricao;

template <class T>
class TEntidade : public TGenericEntity {
 public:
  const TDescricaoEntidade& Descricao() const override { return DescricaoDe<T>(); }
  // Inside an entity class the name Descricao is this member; this overload lets its Descrever()
  // still start the builder as Descricao<TCidade>("TCidade").
  template <class U>
  static ::vorzo::Descricao<U> Descricao(std::string classe) {
    return ::vorzo::Descricao<U>(std::move(classe));
  }
  // An empty text gives the defaults; "<?xml..." loads client-dataset XML; else JSON.
  static T create(std::string_view pacote = {}) {
    T e;
    e.CarregarPacote(pacote);
    return e;
  }
};

namespace detalhe {
std::string Minusculo(std::string_view s);
// The members a description may leave out of JSON and SQL: nested entities and lists of them.
template <class M>
struct Aninhado : std::is_base_of<TGenericEntity, M> {};
template <class M>
struct Aninhado<std::vector<M>> : Aninhado<M> {};
template <class M>
struct Aninhado<std::unique_ptr<M>> : Aninhado<M> {};
template <class M>
struct Aninhado<std::shared_ptr<M>> : Aninhado<M> {};
template <class M>
struct Aninhado<std::optional<M>> : Aninhado<M> {};
template <class M>
constexpr TipoDeclarado TipoDoMembro() {
  if constexpr (std::is_same_v<M, int32_t>) return TipoDeclarado::Integer;
  else if constexpr (std::is_same_v<M, int64_t>) return TipoDeclarado::Int64;
  else if constexpr (std::is_same_v<M, double>) return TipoDeclarado::Double;
  else if constexpr (std::is_same_v<M, Currency>) return TipoDeclarado::Currency;
  else if constexpr (std::is_same_v<M, std::string>) return TipoDeclarado::String;
  else if constexpr (std::is_same_v<M, bool>) return TipoDeclarado::Boolean;
  else if constexpr (std::is_same_v<M, TDate>) return TipoDeclarado::TDate;
  else if constexpr (std::is_same_v<M, TTime>) return TipoDeclarado::TTime;
  else if constexpr (std::is_same_v<M, TDateTime>) return TipoDeclarado::TDateTime;
  else if constexpr (std::is_same_v<M, std::vector<unsigned char>>) return TipoDeclarado::Bytes;
  else if constexpr (std::is_enum_v<M>) return TipoDeclarado::Enumeracao;
  else return TipoDeclarado::Objeto;
}
// Conversions between a member and a Valor; defined in Entidade.cpp for the member types above.
Valor ParaValor(int32_t v);
Valor ParaValor(int64_t v);
Valor ParaValor(double v);
Valor ParaValor(const Currency& v);
Valor ParaValor(const std::string& v);
Valor ParaValor(bool v);
Valor ParaValor(TDate v);
Valor ParaValor(TTime v);
Valor ParaValor(TDateTime v);
Valor ParaValor(const std::vector<unsigned char>& v);
void DeValor(const Valor& v, int32_t& m);
void DeValor(const Valor& v, int64_t& m);
void DeValor(const Valor& v, double& m);
void DeValor(const Valor& v, Currency& m);
void DeValor(const Valor& v, std::string& m);
void DeValor(const Valor& v, bool& m);
void DeValor(const Valor& v, TDate& m);
void DeValor(const Valor& v, TTime& m);
void DeValor(const Valor& v, TDateTime& m);
void DeValor(const Valor& v, std::vector<unsigned char>& m);
// Sets the properties named by the members of a JSON object (names ignoring ASCII case) with the
// package reader's rules; other members are skipped. Used by the fallback of loadJSONString.
void PreencherDeObjetoJson(TGenericEntity& entidade, const JsonNo& objeto);
// A floating value of a package: a JSON number by its value; any other value from its text in the
// station's form (every "." a thousands separator, the decimal comma), 0 when that does not convert.
double DoubleDoJson(const JsonNo& valor);
// The same for money (a number's text as written, so 0.1 stays exactly 0.1000).
Currency CurrencyDoJson(const JsonNo& valor);
// The two loaders of a package read a member into a property by two rules that differ for dates,
// integers and the kinds they leave out: an entity's own reader (loadJSONString) and the typed
// list's (TUtilsList).
enum class RegraJson { Entidade, Lista };
// Sets the property from a member's value; throws when the value does not convert.
void DefinirValorJson(TGenericEntity& entidade, const TPropriedade& propriedade, const JsonNo& valor,
                      RegraJson regra);
}  // namespace detalhe

// Builder of a description; see the example at the top of this file.
template <class T>
class Descricao {
 public:
  explicit Descricao(std::string classe) {
    d_.classe = std::move(classe);
    d_.unidade = "uc" + d_.classe.substr(d_.classe.empty() ? 0 : 1);
    d_.criar = [] { return std::unique_ptr<TGenericEntity>(new T()); };
  }
  Descricao& TableName(std::string_view nome) { d_.tabela = detalhe::Minusculo(nome); return *this; }
  Descricao& KeyField(std::string_view nome) { d_.chaves.push_back(detalhe::Minusculo(nome)); return *this; }
  Descricao& ReferenceField(std::string_view nome) { d_.referencia = detalhe::Minusculo(nome); return *this; }
  Descricao& GeneratedQry(std::string_view sql) { d_.geradaQry = detalhe::Minusculo(sql); return *this; }

  // The declared type follows from the member's C++ type (int32_t Integer, int64_t Int64,
  // double Double, Currency, std::string String, bool Boolean, TDate, TTime, TDateTime, byte
  // vector Bytes, enums Enumeracao); the second form names it (Real, Extended, Char).
  template <class M>
  Descricao& Prop(std::string nome, M T::*membro, Atributos a = {}) {
    return Prop(std::move(nome), membro, detalhe::TipoDoMembro<M>(), std::move(a));
  }
  template <class M>
  Descricao& Prop(std::string nome, M T::*membro, TipoDeclarado tipo, Atributos a = {}) {
    TPropriedade p;
    p.nome = std::move(nome);
    p.tipo = tipo;
    p.campo = detalhe::Minusculo(a.FieldName);
    p.foreingKey = a.ForeingKey;
    p.readOnly = a.ReadOnly;
    p.truncar = a.Truncar;
    p.secreto = a.Secreto || (!a.NaoSecreto && CampoSecretoPorNome(p.campo));
    p.idq = detalhe::Minusculo(a.IdqField);
    p.vazioComoTexto = a.VazioComoTexto;
    if constexpr (std::is_enum_v<M>) {
      p.ler = [membro](const TGenericEntity& e) {
        return Valor(static_cast<int32_t>(static_cast<const T&>(e).*membro));
      };
      p.gravar = [membro](TGenericEntity& e, const Valor& v) {
        int32_t o = 0;
        detalhe::DeValor(v, o);
        static_cast<T&>(e).*membro = static_cast<M>(o);
      };
    } else if constexpr (detalhe::TipoDoMembro<M>() == TipoDeclarado::Objeto) {
      static_assert(detalhe::Aninhado<M>::value,
                    "Prop: no column or JSON form for this member type (add it to TipoDoMembro, or "
                    "declare a nested entity or a list of them)");
      // Nested objects and lists take part in neither JSON nor SQL.
      p.tipo = TipoDeclarado::Objeto;
      p.ler = [](const TGenericEntity&) { return Valor(); };
      p.gravar = [](TGenericEntity&, const Valor&) {};
    } else {
      p.ler = [membro](const TGenericEntity& e) { return detalhe::ParaValor(static_cast<const T&>(e).*membro); };
      p.gravar = [membro](TGenericEntity& e, const Valor& v) { detalhe::DeValor(v, static_cast<T&>(e).*membro); };
    }
    d_.propriedades.push_back(std::move(p));
    return *this;
  }
  // A binary field object (a photo): declared so the description is complete, never read or written.
  Descricao& Blob(std::string nome, Atributos a = {}) {
    TPropriedade p;
    p.nome = std::move(nome);
    p.tipo = TipoDeclarado::TBlobField;
    p.campo = detalhe::Minusculo(a.FieldName);
    p.ler = [](const TGenericEntity&) { return Valor(); };
    p.gravar = [](TGenericEntity&, const Valor&) {};
    d_.propriedades.push_back(std::move(p));
    return *this;
  }

  operator TDescricaoEntidade() && { return std::move(d_); }
  operator TDescricaoEntidade() & { return d_; }

 private:
  TDescricaoEntidade d_;
};

// The entity description registry: every entity class, looked up by class name ("TVenda") or
// by its qualified name ("ucVenda.TVenda"), ignoring ASCII case.
void RegistrarDescricao(const TDescricaoEntidade& descricao);
template <class T>
void RegistrarEntidade() {
  RegistrarDescricao(DescricaoDe<T>());
}
const TDescricaoEntidade* BuscarDescricao(std::string_view nomeClasseOuQualificado);
std::vector<const TDescricaoEntidade*> DescricoesRegistradas();

}  // namespace vorzo
