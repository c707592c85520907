/*
 * Converts between JSON package texts, in-memory tables and their client-dataset XML, and
 * entities. getStringJson cuts one member's text out of a package (XML rows are first turned into
 * JSON), and JsonToObjeto parses that text and fills an entity; getCampoJsonString and
 * getCampoJson read a single member through streaming JSON handlers, so a text that is not valid
 * JSON can still give an answer. CdsToJson writes a table's rows by hand with its own string
 * escape, while JsonToCds builds fields from the first value seen under each name and appends one
 * row per object. The older answer forms wrap results as {"RET":0,...} or
 * {"SERVIDOR_MENSAGEM"/"SERVIDOR_AVISO"/"SERVIDOR_DADOS":...}, and RetornoOk reads those same
 * members back.
 */
#include "framework/UtilsXE.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "framework/Aplicacao.hpp"
#include "framework/DataHora.hpp"
#include "framework/Log.hpp"
#include "framework/Mascara.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsDS.hpp"

#include "framework/Entidade.hpp"
#include "framework/Erro.hpp"

namespace vorzo {

namespace {

bool Contem(std::string_view texto, std::string_view parte) {
  return texto.find(parte) != std::string_view::npos;
}

// The four whitespace characters JSON allows between tokens, skipped around the colon when
// repairing a text.
bool Branco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text of the member's value: a string's content (a package written inside a string is then
// plain JSON again), any other value as JSON; the whole object when there is no such member.
std::string TextoDoMembro(const JsonNo& objeto, std::string_view propriedade) {
  const JsonNo* m = objeto.membro(propriedade);
  if (m == nullptr) return objeto.paraTexto();
  // A string's content is taken raw, so {"OBJ":"[{\"a\":1}]"} gives [{"a":1}], which parses again
  // as JSON.
  return m->isTexto() ? m->texto() : m->paraTexto();
}

// A text that is not JSON: the member's value is taken up to the first "}]" that closes a list of
// objects and wrapped again as {"member": value}; a list written between double quotes loses the
// opening one (the closing one lies past the cut). Empty when nothing can be cut out.
std::string Reparar(const std::string& texto, const std::string& chave) {
  // The key carries its quotes ("\"OBJ\""), and its first occurrence anywhere in the text is
  // taken, even a nested one.
  const std::size_t pos = texto.find(chave);
  if (pos == std::string::npos) return {};
  std::size_t i = pos + chave.size();
  while (i < texto.size() && Branco(texto[i])) ++i;
  // A match not followed by a colon, such as the name used as a string value, gives nothing.
  if (i >= texto.size() || texto[i] != ':') return {};
  ++i;
  while (i < texto.size() && Branco(texto[i])) ++i;
  // Trace: for {"OBJ":[{"a":"b"}] trailing, the value starts at '[', "}]" closes it, and the
  // result is {"OBJ":[{"a":"b"}]}.
  const std::size_t fim = texto.find("}]", i);
  if (fim == std::string::npos) return {};
  std::string parte = texto.substr(i, fim + 2 - i);
  // "[{...}]" arrives as "[{...}]" with its opening quote; dropping that quote leaves a bare list.
  if (parte.size() > 1 && parte[0] == '"' && parte[1] == '[') parte.erase(0, 1);
  return "{" + chave + ":" + parte + "}";
}

// Raw control characters inside strings make a text invalid JSON; written as escapes the text
// may read. The quotation mark is left alone: it delimits the strings.
std::string Escapar(std::string_view texto) {
  std::string r;
  r.reserve(texto.size() + 16);
  // Only these five control characters, '/' and the backslash change; every other byte, the
  // quotation mark included, is copied as it is.
  for (char c : texto) {
    switch (c) {
      case '\b': r += "\\b"; break;
      case '\t': r += "\\t"; break;
      case '\n': r += "\\n"; break;
      case '\f': r += "\\f"; break;
      case '\r': r += "\\r"; break;
      case '/': r += "\\/"; break;
      case '\\': r += "\\\\"; break;
      default: r.push_back(c);
    }
  }
  return r;
}

}  // namespace

// With padrao false the text is returned untouched, whatever it holds.
std::string UtilsXE::JsonToJsonPadraoOBJ(std::string_view json, bool padrao) {
  if (!padrao) return std::string(json);
  // The test is textual: an opener anywhere in the text, written plainly or escaped inside a
  // string ({\"OBJ\":), counts as already wrapped. A blank after the brace ({ "OBJ":) does not
  // match.
  if (Contem(json, "{\"OBJ\":") || Contem(json, "{\"CAM\":") || Contem(json, "{\\\"OBJ\\\":") ||
      Contem(json, "{\\\"CAM\\\":")) {
    return std::string(json);
  }
  // Example: [1,2] becomes {"OBJ":[1,2]}.
  std::string r = "{\"OBJ\":";
  r += json;
  r += '}';
  return r;
}

std::string UtilsXE::getStringJson(std::string_view texto, std::string_view propriedade) {
  // Client-dataset XML is first turned into the JSON of its rows.
  std::string r = IsXml(texto) ? VariantXmlParaJson(texto, propriedade) : std::string(texto);
  std::string chave;
  chave.reserve(propriedade.size() + 2);
  // The name in quotes, so "OBJ" is matched only as a quoted member name and not inside other
  // words.
  chave.append(1, '"').append(propriedade).append(1, '"');
  // When the quoted name does not appear, the text goes straight to the bracket stripping below.
  if (Contem(r, chave)) {
    const std::optional<JsonNo> no = JsonLeitor::parse(r);
    if (no && no->isObjeto()) {
      // A valid object lacking the member at top level comes back whole, as its JSON text.
      r = TextoDoMembro(*no, propriedade);
    } else if (std::string reparado = Reparar(r, chave); !reparado.empty()) {
      const std::optional<JsonNo> de = JsonLeitor::parse(reparado);
      // When even the repaired text does not parse, the repaired text itself is the result.
      r = de && de->isObjeto() ? TextoDoMembro(*de, propriedade) : reparado;
    }
  }
  // Example: "[{"a":1}]" loses two characters at each end and gives {"a":1}.
  if (r.size() >= 4 && r.compare(0, 2, "\"[") == 0 && r.compare(r.size() - 2, 2, "]\"") == 0) {
    r = r.substr(2, r.size() - 4);
  } else if (r.size() >= 2 && r.front() == '[' && r.back() == ']') {
    r = r.substr(1, r.size() - 2);
  }
  return r;
}

std::optional<JsonNo> UtilsXE::JsonToJSONObject(std::string_view json, std::string_view propriedade) {
  std::optional<JsonNo> no = JsonLeitor::parse(json);
  // Anything but an object at the root, or an unreadable text, gives nothing.
  if (!no || !no->isObjeto()) return std::nullopt;
  if (const JsonNo* m = no->membro(propriedade)) {
    // A member that exists but holds a list or a scalar gives nothing; a missing member gives the
    // whole object.
    if (!m->isObjeto()) return std::nullopt;
    return *m;
  }
  return no;
}

void UtilsXE::JsonToObjeto(TGenericEntity& objeto, std::string_view json, std::string_view propriedade) {
  // Brackets stripped here let {"OBJ":[{...}]} with one element fill the entity from that element.
  const std::string texto = getStringJson(json, propriedade);
  std::optional<JsonNo> no = JsonToJSONObject(texto, propriedade);
  // The second try escapes raw control characters, which the first parse rejects inside strings.
  if (!no) no = JsonToJSONObject(Escapar(texto), propriedade);
  // Both attempts failed: the failure names the entity's class.
  if (!no) throw Erro("O pacote JSON é inválido.  Classe: " + objeto.Descricao().classe);
  detalhe::PreencherDeObjetoJson(objeto, *no);
}


// ---------------------------------------------------------------------------------------------
// Dataset members: tables, their XML, entities and the older answer forms

namespace {
namespace cds {

using nlohmann::ordered_json;

bool Contem(std::string_view texto, std::string_view parte) {
  return texto.find(parte) != std::string_view::npos;
}

// Bytes that are not UTF-8 read as the Latin-1 letters they are in old station texts, so that a
// stray byte never stops a reader.
std::string Utf8(std::string_view texto) {
  // A pure ASCII text needs no conversion and is returned as given.
  bool ascii = true;
  for (char c : texto) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(texto);
  std::string r;
  r.reserve(texto.size());
  std::size_t p = 0;
  while (p < texto.size()) AcrescentarCodigo(r, LerCodigo(texto, p));
  return r;
}

// The escape of CdsToJson: the quotation mark, the backslash and "/" with a backslash, the
// usual control characters by letter and any other control character as \u00XX (it cannot stand
// raw in a JSON string).
void EscreverStringJson(std::string& saida, std::string_view texto) {
  static constexpr char hex[] = "0123456789ABCDEF";
  saida += '"';
  std::size_t p = 0;
  while (p < texto.size()) {
    const unsigned char b = static_cast<unsigned char>(texto[p]);
    // Bytes of 0x80 and above are read as a whole code and written unescaped, so multibyte
    // characters stay intact.
    if (b >= 0x80) {
      AcrescentarCodigo(saida, LerCodigo(texto, p));
      continue;
    }
    ++p;
    switch (b) {
      case '"': saida += "\\\""; break;
      case '\\': saida += "\\\\"; break;
      case '/': saida += "\\/"; break;
      case '\b': saida += "\\b"; break;
      case '\t': saida += "\\t"; break;
      case '\n': saida += "\\n"; break;
      case '\f': saida += "\\f"; break;
      case '\r': saida += "\\r"; break;
      default:
        if (b < 0x20) {
          saida += "\\u00";
          saida += hex[b >> 4];
          saida += hex[b & 15];
        } else {
          saida += static_cast<char>(b);
        }
    }
  }
  saida += '"';
}

// The text as a quoted, escaped JSON string, used to put a whole list inside "OBJ".
std::string StringJson(std::string_view texto) {
  std::string s;
  EscreverStringJson(s, texto);
  return s;
}

std::string TextoNumero(double v) { return TextoJson(NumeroJson(v)); }

// One field of one row, as CdsToJson writes it.
void EscreverCampoJson(std::string& s, const ValorCampo& v, TFieldType tipo) {
  // A null field writes 0 for integers and floats and false for Booleans, never a JSON null.
  const bool nulo = std::holds_alternative<std::monostate>(v);
  switch (ClasseDoTipo(tipo)) {
    case ClasseCampo::Inteiro:
      s += nulo ? "0" : std::to_string(std::get<int64_t>(ConverterParaTipo(v, tipo)));
      return;
    case ClasseCampo::Booleano:
      s += !nulo && std::get<bool>(ConverterParaTipo(v, tipo)) ? "true" : "false";
      return;
    case ClasseCampo::Real:
      // ftBCD fields skip the number form and are written as their text in quotes, like every
      // other non-numeric type.
      if (tipo != TFieldType::ftBCD) {
        s += nulo ? "0" : TextoNumero(std::get<double>(ConverterParaTipo(v, tipo)));
        return;
      }
      break;
    default:
      break;
  }
  EscreverStringJson(s, TextoDoValor(v, tipo));
}

// ---- Top-level members of a JSON object, in order, repeated names kept ----

class ColetorMembros : public nlohmann::json_sax<ordered_json> {
 public:
  using S = ordered_json::string_t;
  // Set when the top-level value is a scalar or a list; the caller then reports that the text is
  // not an object.
  bool naoObjeto = false;
  // Each top-level member as name and text: strings by their content, everything else as compact
  // JSON rebuilt from the tokens.
  std::vector<std::pair<std::string, std::string>> membros;

  // A null member's text is empty at top level but "null" inside a nested value.
  bool null() override { return Escalar("null", ""); }
  bool boolean(bool v) override { return Escalar(v ? "true" : "false", v ? "true" : "false"); }
  bool number_integer(ordered_json::number_integer_t v) override {
    const std::string t = std::to_string(v);
    return Escalar(t, t);
  }
  bool number_unsigned(ordered_json::number_unsigned_t v) override {
    const std::string t = std::to_string(v);
    return Escalar(t, t);
  }
  // Floats keep their lexeme, so 1.50 stays "1.50" rather than the library's own rendering.
  bool number_float(ordered_json::number_float_t, const S& lexema) override {
    return Escalar(lexema, lexema);
  }
  // Nested strings are re-quoted and escaped; at top level only the content is kept.
  bool string(S& v) override { return Escalar(ordered_json(v).dump(), v); }
  // A binary value stops the parse, which then reports the text as not an object.
  bool binary(ordered_json::binary_t&) override { return false; }
  bool start_object(std::size_t) override { return Abrir('{', true); }
  bool end_object() override { return Fechar('}'); }
  bool start_array(std::size_t) override { return Abrir('[', false); }
  bool end_array() override { return Fechar(']'); }
  bool key(S& k) override {
    // Top-level keys are only remembered; the pair is recorded when the value arrives.
    if (niveis_.size() == 1) {
      nome_ = k;
      return true;
    }
    Nivel& n = niveis_.back();
    // Inside objects the comma is written before each key, so Separar adds commas only inside
    // lists.
    if (!n.primeiro) buf_ += ',';
    n.primeiro = false;
    buf_ += ordered_json(k).dump();
    buf_ += ':';
    return true;
  }
  // Returning false makes sax_parse report failure, which MembrosTopo turns into nothing.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // One entry per open container; the outermost is the root object, whose members are collected
  // rather than written.
  struct Nivel {
    bool objeto;
    bool primeiro = true;
  };

  void Separar() {
    Nivel& n = niveis_.back();
    if (!n.objeto) {
      if (!n.primeiro) buf_ += ',';
      n.primeiro = false;
    }
  }
  bool Escalar(const std::string& json, const std::string& texto) {
    if (niveis_.empty()) {
      naoObjeto = true;
      return false;
    }
    // A scalar directly under the root is a complete member.
    if (niveis_.size() == 1) {
      membros.emplace_back(nome_, texto);
      return true;
    }
    Separar();
    buf_ += json;
    return true;
  }
  bool Abrir(char c, bool objeto) {
    if (niveis_.empty()) {
      if (!objeto) {
        naoObjeto = true;
        return false;
      }
      niveis_.push_back({true});
      return true;
    }
    // A compound value directly under the root starts a new buffer; deeper ones append to it.
    if (niveis_.size() == 1) buf_.clear();
    else Separar();
    buf_ += c;
    niveis_.push_back({objeto});
    return true;
  }
  bool Fechar(char c) {
    niveis_.pop_back();
    if (niveis_.empty()) return true;
    buf_ += c;
    // Back at root level the compound value is complete. Trace: {"a":{"b":[1,2]},"c":"x"} gives
    // ("a", "{\"b\":[1,2]}") and ("c", "x").
    if (niveis_.size() == 1) membros.emplace_back(nome_, buf_);
    return true;
  }

  std::vector<Nivel> niveis_;
  std::string nome_;
  std::string buf_;
};

// The members, or nothing when the text is not a JSON object.
std::optional<std::vector<std::pair<std::string, std::string>>> MembrosTopo(const std::string& json) {
  ColetorMembros c;
  const bool ok = ordered_json::sax_parse(json, &c);
  // sax_parse also returns false when a handler stopped it, so any of those stops gives nothing.
  if (!ok || c.naoObjeto) return std::nullopt;
  return std::move(c.membros);
}

// ---- getCampoJson: the value after the first member of that name, token by token ----

class LeitorCampo : public nlohmann::json_sax<ordered_json> {
 public:
  using S = ordered_json::string_t;
  // Only a view is kept: the caller's text must outlive the reader.
  explicit LeitorCampo(std::string_view campo) : campo_(campo) {}
  bool achou = false;      // the member was reached
  bool composto = false;   // its value is an object or a list
  // Stays an empty string when the member is never reached.
  Valor resultado{std::string()};

  // A null value reads as the text "null".
  bool null() override { return Valor_(Valor(std::string("null"))); }
  bool boolean(bool v) override { return Valor_(Valor(v)); }
  bool number_integer(ordered_json::number_integer_t v) override { return Valor_(Valor(int64_t{v})); }
  bool number_unsigned(ordered_json::number_unsigned_t v) override {
    // Beyond int64 the integer does not convert: 0.
    return Valor_(Valor(v <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(v) : int64_t{0}));
  }
  // A non-finite float reads as 0.
  bool number_float(ordered_json::number_float_t v, const S&) override {
    return Valor_(Valor(std::isfinite(v) ? v : 0.0));
  }
  bool string(S& v) override { return Valor_(Valor(v)); }
  bool binary(ordered_json::binary_t&) override { return false; }
  bool start_object(std::size_t) override { return Composto(); }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return Composto(); }
  bool end_array() override { return true; }
  bool key(S& k) override {
    // Exact case, at any depth; the next value event then belongs to that member.
    if (k == campo_) esperando_ = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool Valor_(Valor v) {
    if (!esperando_) return true;
    achou = true;
    resultado = std::move(v);
    // Stopping makes sax_parse return false even on success, so getCampoJson ignores its result.
    return false;  // done: the rest of the text is not read
  }
  // Only flags the compound value; its text is fetched afterwards from a full parse.
  bool Composto() {
    if (!esperando_) return true;
    achou = true;
    composto = true;
    return false;
  }
  std::string_view campo_;
  bool esperando_ = false;
};

// Searches in document order, checking each member's name before descending into its value, so it
// finds the same member the streaming reader stopped at.
const JsonNo* PrimeiroMembro(const JsonNo& no, std::string_view nome) {
  for (const JsonMembro& m : no.membros()) {
    if (m.nome == nome) return &m.valor;
    if (const JsonNo* r = PrimeiroMembro(m.valor, nome)) return r;
  }
  for (const JsonNo& i : no.itens()) {
    if (const JsonNo* r = PrimeiroMembro(i, nome)) return r;
  }
  return nullptr;
}

// ---- Entities ----

bool EhData(TipoDeclarado t) {
  return t == TipoDeclarado::TDate || t == TipoDeclarado::TTime || t == TipoDeclarado::TDateTime;
}

// Object references and blob fields are never copied between a table row and an entity.
bool ForaDosDados(const TPropriedade& p) {
  return p.tipo == TipoDeclarado::Objeto || p.tipo == TipoDeclarado::TBlobField;
}

// The value of a field as the property takes it.
Valor ValorParaPropriedade(const TCampoLeitura& f, const TPropriedade& p) {
  if (f.IsNull()) return Valor();
  const ClasseCampo classe = ClasseDoTipo(f.DataType());
  // A text field bound to a date property: trimmed, empty gives 0, and any other unreadable text
  // fails with ErroConversao.
  if (classe == ClasseCampo::Texto && EhData(p.tipo)) {
    const std::string t = Trim(f.AsString());
    if (t.empty()) return Valor(0.0);
    const auto d = LerDataHora(t);
    if (!d) throw ErroConversao("'" + t + "' não é uma data e hora válida.");
    return Valor(*d);
  }
  switch (classe) {
    case ClasseCampo::Texto:
      return Valor(f.AsString());
    case ClasseCampo::Inteiro:
      return Valor(f.AsLargeInt());
    case ClasseCampo::DataHora:
    case ClasseCampo::Real:
      return Valor(f.AsFloat());
    case ClasseCampo::Booleano:
      return Valor(f.AsBoolean());
    case ClasseCampo::Binario:
      // Binary fields give bytes only to a Bytes property; any other property gets their text.
      if (p.tipo == TipoDeclarado::Bytes) return Valor(f.AsBytes());
      return Valor(f.AsString());
    case ClasseCampo::Aninhado:
      // Nested fields fall through to their text below.
      break;
  }
  return Valor(f.AsString());
}

// The value of a property as a field of that type takes it.
ValorCampo ValorParaCampo(const Valor& v, const TPropriedade& p, TFieldType tipo) {
  const bool texto = ClasseDoTipo(tipo) == ClasseCampo::Texto;
  return std::visit(
      [&](const auto& x) -> ValorCampo {
        using V = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<V, int32_t> || std::is_same_v<V, int64_t>) {
          // Both integer widths are stored as int64.
          return int64_t{x};
        } else if constexpr (std::is_same_v<V, double>) {
          // Into a text field a date property is formatted by its declared kind: date only, time
          // only, or both.
          if (texto && EhData(p.tipo)) {
            if (p.tipo == TipoDeclarado::TDate) return FormatarDataBr(x);
            if (p.tipo == TipoDeclarado::TTime) return FormatarHora(x);
            return FormatarDataHoraBr(x);
          }
          return x;
        } else if constexpr (std::is_same_v<V, Currency>) {
          // Currency becomes its text in text fields and a double elsewhere.
          if (texto) return x.Texto();
          return x.ParaDouble();
        } else {
          return x;
        }
      },
      v);
}

// Integer and enumeration properties become ftInteger, and every undated, non-numeric kind becomes
// a 250-character string.
TFieldType TipoCampoDaPropriedade(TipoDeclarado t, int& tamanho) {
  tamanho = 0;
  switch (t) {
    case TipoDeclarado::TDate:
    case TipoDeclarado::TTime:
    case TipoDeclarado::TDateTime:
      return TFieldType::ftDateTime;
    case TipoDeclarado::Boolean:
      return TFieldType::ftBoolean;
    case TipoDeclarado::Integer:
    case TipoDeclarado::Enumeracao:
      return TFieldType::ftInteger;
    case TipoDeclarado::Int64:
      return TFieldType::ftLargeint;
    case TipoDeclarado::Real:
    case TipoDeclarado::Double:
    case TipoDeclarado::Extended:
    case TipoDeclarado::Currency:
      return TFieldType::ftFloat;
    default:
      tamanho = 250;
      return TFieldType::ftString;
  }
}

// Every property under its declared name, for an entity whose JSON writer refuses a value.
ordered_json JsonPorPropriedades(const TGenericEntity& e) {
  ordered_json j = ordered_json::object();
  for (const TPropriedade& p : e.Descricao().propriedades) {
    if (ForaDosDados(p)) continue;
    const Valor v = e.LerValor(p);
    // Dates always come out as ISO text; a stored value that is not a double writes the zero date.
    if (EhData(p.tipo)) {
      double dias = 0;
      if (const auto* d = std::get_if<double>(&v)) dias = *d;
      j[p.nome] = FormatarDataHoraIso(dias);
      continue;
    }
    std::visit(
        [&](const auto& x) {
          using V = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<V, std::monostate>) {
            j[p.nome] = nullptr;
          } else if constexpr (std::is_same_v<V, double>) {
            j[p.nome] = NumeroJson(x);
          } else if constexpr (std::is_same_v<V, Currency>) {
            j[p.nome] = NumeroJson(x.ParaDouble());
          } else if constexpr (std::is_same_v<V, std::vector<unsigned char>>) {
            // Bytes are written as a string of those same bytes.
            j[p.nome] = std::string(x.begin(), x.end());
          } else {
            j[p.nome] = x;
          }
        },
        v);
  }
  return j;
}

// ---- JsonToCds ----

bool PareceData(const std::string& t) {
  const std::size_t n = t.size();
  // The lengths allowed are 8, 10, 17 and 19, with slashes at positions 2 and 5; a bare "hh:mm:ss"
  // fails the slash test and stays a string.
  if (n != 8 && n != 10 && n != 17 && n != 19) return false;
  return t[2] == '/' && t[5] == '/' && LerDataHora(t).has_value();
}

TDefinicaoCampo CampoDoValor(const std::string& nome, const JsonNo& v) {
  TDefinicaoCampo d;
  d.nome = nome;
  switch (v.tipo()) {
    case JsonNo::Tipo::Numero:
      if (const auto i = v.inteiro()) {
        // Example: 3000000000 is above INT32_MAX and gets ftLargeint; 42 gets ftInteger.
        d.tipo = (*i >= INT32_MIN && *i <= INT32_MAX) ? TFieldType::ftInteger : TFieldType::ftLargeint;
      } else {
        d.tipo = TFieldType::ftFloat;
      }
      return d;
    case JsonNo::Tipo::Booleano:
      d.tipo = TFieldType::ftBoolean;
      return d;
    case JsonNo::Tipo::Texto:
      if (PareceData(v.texto())) {
        d.tipo = TFieldType::ftDateTime;
        return d;
      }
      d.tipo = TFieldType::ftString;
      // At least 255 characters, counted as characters rather than bytes, and longer when the
      // first value needs it.
      d.tamanho = std::max<int>(255, static_cast<int>(ContarCaracteres(v.texto())));
      return d;
    default:
      d.tipo = TFieldType::ftString;
      // Null, objects and lists get a string field sized from their JSON text.
      d.tamanho = std::max<int>(255, static_cast<int>(ContarCaracteres(v.paraTexto())));
      return d;
  }
}

// A JSON value into a field: numbers by value, strings through the field's own text rules
// (a float written as text in the station form, "1.234,5").
void GravarJsonNoCampo(TCampo f, const JsonNo& v) {
  const ClasseCampo classe = ClasseDoTipo(f.DataType());
  switch (v.tipo()) {
    case JsonNo::Tipo::Nulo:
      // A JSON null clears the field rather than writing a text.
      f.Clear();
      return;
    case JsonNo::Tipo::Booleano:
      if (classe == ClasseCampo::Texto) f.SetAsString(v.booleano() ? "true" : "false");
      else f.SetAsBoolean(v.booleano());
      return;
    case JsonNo::Tipo::Numero:
      if (classe == ClasseCampo::Texto) {
        // A number into a text field keeps its lexeme as written.
        f.SetAsString(v.lexema());
      } else if (const auto i = v.inteiro()) {
        f.SetAsInteger(*i);
      } else {
        f.SetAsFloat(v.numero());
      }
      return;
    case JsonNo::Tipo::Texto:
      if (classe == ClasseCampo::Real) {
        // Thousands dots are removed before the field reads the text: "1.234,5" becomes "1234,5".
        f.SetAsString(SubstituirTexto(v.texto(), ".", ""));
      } else {
        f.SetAsString(v.texto());
      }
      return;
    default:
      // Objects and lists are stored as their JSON text.
      f.SetAsString(v.paraTexto());
  }
}

std::string TextoDoJson(const JsonNo& v) { return v.isTexto() ? v.texto() : v.paraTexto(); }

}  // namespace cds
}  // namespace

// ---- Members of a package ----

std::string UtilsXE::getCampoJsonString(std::string_view json, std::string_view campo,
                                        std::string_view propriedade) {
  // Any std::exception ends in an empty result.
  try {
    std::string j(json);
    // XML first: its rows come back under "OBJ", which the member lookup then opens.
    if (IsXml(j)) j = VariantXmlParaJson(j, "OBJ");
    // The member is opened only when its quoted name appears in the text.
    if (!propriedade.empty() && cds::Contem(j, "\"" + std::string(propriedade) + "\"")) {
      j = getStringJson(j, propriedade);
    }
    if (j.empty() || campo.empty()) return {};
    const std::string maiusculo = MaiusculasAscii(campo);
    // A quick textual test, in the given case and in upper case, before any parse.
    if (!cds::Contem(j, campo) && !cds::Contem(j, maiusculo)) return {};
    // The library parser rejects invalid UTF-8, so stray bytes are converted first.
    j = cds::Utf8(j);

    if (const auto membros = cds::MembrosTopo(j)) {
      std::string resultado;
      for (const auto& [nome, valor] : *membros) {
        const std::string n = Trim(nome);
        // The name is trimmed and compared in ASCII upper case; later matches overwrite earlier
        // ones, so with "valor" and "VALOR" the last one wins.
        if (n == campo || MaiusculasAscii(n) == maiusculo) resultado = valor;
      }
      // A valid object without that member at top level gives empty, even if a nested member has
      // the name.
      return resultado;
    }

    // Not a JSON object: the text after "field":" up to the first quote that closes an object.
    std::size_t pos = j.find(campo);
    if (pos == std::string::npos) pos = j.find(maiusculo);
    // Skips the name plus the three characters "\":\"", so "nome":"abc"} gives abc; blanks around
    // the colon are not expected.
    const std::size_t inicio = pos + campo.size() + 3;
    // Upper-casing ASCII keeps the length, so the skip holds for either match.
    if (inicio > j.size()) return {};
    const std::size_t fim = j.find("\"}", inicio);
    if (fim == std::string::npos) return {};
    return j.substr(inicio, fim - inicio);
  } catch (const std::exception&) {
    return {};
  }
}

Valor UtilsXE::getCampoJson(std::string_view json, std::string_view campo) {
  try {
    const std::string texto = cds::Utf8(json);
    cds::LeitorCampo leitor(campo);
    nlohmann::ordered_json::sax_parse(texto, &leitor);
    // No member of that name anywhere gives an empty string.
    if (!leitor.achou) return Valor(std::string());
    if (!leitor.composto) return leitor.resultado;
    // A compound value needs a full parse; its first same-named member in document order is
    // returned as JSON text.
    const std::optional<JsonNo> raiz = JsonLeitor::parse(texto);
    if (!raiz) return Valor(std::string());
    const JsonNo* v = cds::PrimeiroMembro(*raiz, campo);
    return Valor(v ? v->paraTexto() : std::string());
  } catch (const std::exception&) {
    return Valor(std::string());
  }
}

// ---- Tables, their XML and entities ----

std::string UtilsXE::CdsToJson(const TDataSetMemoria& ds, std::string_view membro, bool padrao) {
  std::string lista = "[";
  // Rows are read by index, not through the cursor, so the table's position is left alone.
  for (int l = 0; l < ds.RecordCount(); ++l) {
    if (l > 0) lista += ',';
    lista += '{';
    for (int c = 0; c < ds.FieldCount(); ++c) {
      const TDefinicaoCampo& def = ds.Campos()[static_cast<std::size_t>(c)];
      if (c > 0) lista += ',';
      cds::EscreverStringJson(lista, def.nome);
      lista += ':';
      try {
        cds::EscreverCampoJson(lista, ds.ValorLinha(l, c), def.tipo);
      } catch (const std::exception& e) {
        // Half a list is not an answer: the caller gets the failure, not truncated JSON.
        const std::string mensagem = "CdsToJson " + def.nome + ": " + e.what();
        GravarLogErro(mensagem);
        throw Erro(mensagem);
      }
    }
    lista += '}';
  }
  lista += ']';
  // Example: one row {"a":1} gives {"RET":0,"OBJ":"[{\"a\":1}]"}, the list escaped inside a
  // string; the member name is not used then.
  if (padrao) return "{\"RET\":0,\"OBJ\":" + cds::StringJson(lista) + "}";
  if (membro.empty()) return lista;
  return "{" + cds::StringJson(membro) + ":" + lista + "}";
}

void UtilsXE::CdsToObjeto(const TDataSetMemoria& ds, TGenericEntity& objeto) {
  // RecNo 0 outside insertion means no current row, and the entity is left as it is.
  if (ds.RecNo() == 0 && ds.State() != EstadoDataSet::Insercao) return;  // no current row
  const TDescricaoEntidade& d = objeto.Descricao();
  for (int c = 0; c < ds.FieldCount(); ++c) {
    const TCampoLeitura f = ds.Fields(c);
    const TPropriedade* p = d.PorNome(f.FieldName());
    if (p == nullptr || cds::ForaDosDados(*p)) continue;
    try {
      // A failure leaves the fields before it already written to the entity.
      objeto.GravarValor(*p, cds::ValorParaPropriedade(f, *p));
    } catch (const std::exception&) {
      // A secret property's value is masked in the failure text.
      const std::string texto = p->secreto ? "***" : f.AsString();
      throw Erro("Erro ao carregar XMLData. Não foi possivel carregar o objeto " + d.classe +
                 " Erro ao preencher atributo " + f.FieldName() + " Valor: " + texto);
    }
  }
}

std::string UtilsXE::EnvolverPadrao(std::string texto, bool padrao) {
  if (!padrao) return texto;
  return "{\"OBJ\":" + texto + "}";
}

std::string UtilsXE::ObjetoToJson(const TGenericEntity& objeto, bool padrao) {
  std::string texto;
  try {
    texto = TextoJson(objeto.AsJsonObject());
  } catch (const std::exception&) {
    // When the entity's own JSON writer throws, every data property is written under its declared
    // name instead.
    texto = TextoJson(cds::JsonPorPropriedades(objeto));
  }
  return EnvolverPadrao(std::move(texto), padrao);
}

std::string UtilsXE::ListaDeTextos(const std::vector<std::string>& textos, bool padrao) {
  nlohmann::ordered_json lista = nlohmann::ordered_json::array();
  for (const auto& t : textos) lista.push_back(t);
  // Example: {"a","b"} with padrao gives {"OBJ":["a","b"]}.
  return EnvolverPadrao(TextoJson(lista), padrao);
}

void UtilsXE::ObjetoToCds(TDataSetMemoria& ds, const TGenericEntity& objeto, bool somenteEstrutura,
                          bool editar) {
  const TDescricaoEntidade& d = objeto.Descricao();
  // Fields are created only on an empty table outside editing: one per property, object references
  // included, named in upper case.
  if (!editar && ds.FieldCount() == 0) {
    for (const TPropriedade& p : d.propriedades) {
      int tamanho = 0;
      const TFieldType tipo = cds::TipoCampoDaPropriedade(p.tipo, tamanho);
      ds.AdicionarCampo(MaiusculasAscii(p.nome), tipo, tamanho);
    }
  }
  if (!ds.Active() && ds.FieldCount() > 0) ds.CreateDataSet();
  // With somenteEstrutura, or with no field at all, no row is written.
  if (somenteEstrutura || ds.FieldCount() == 0) return;
  // editar changes the current row; otherwise a new row is appended.
  if (editar) ds.Edit();
  else ds.Append();
  try {
    for (int c = 0; c < ds.FieldCount(); ++c) {
      TCampo f = ds.Fields(c);
      const TPropriedade* p = d.PorNome(f.FieldName());
      if (p == nullptr || cds::ForaDosDados(*p)) continue;
      f.SetValue(cds::ValorParaCampo(objeto.LerValor(*p), *p, f.DataType()));
    }
  } catch (...) {
    // The row is cancelled on any failure so the table does not stay in edit or insert state.
    ds.Cancel();
    throw;
  }
  ds.Post();
}

std::string UtilsXE::CdsXmlToJson(std::string_view xml, std::string_view membro) {
  // The XML is loaded into a temporary table, and its rows come out as a bare list or
  // {"member":[...]}.
  return CdsToJson(TDataSetMemoria::DeXml(xml), membro, false);
}

void UtilsXE::CdsXmlToObjeto(TGenericEntity& objeto, std::string_view xml) {
  CdsToObjeto(TDataSetMemoria::DeXml(xml), objeto);
}

void CarregarDeXmlCds(TGenericEntity& entidade, std::string_view xml) {
  UtilsXE::CdsXmlToObjeto(entidade, xml);
}

std::string UtilsXE::CdsXmlToJsonWRITER(const TDataSetMemoria& ds, std::string_view membro) {
  nlohmann::ordered_json linhas = nlohmann::ordered_json::array();
  for (int l = 0; l < ds.RecordCount(); ++l) {
    nlohmann::ordered_json linha = nlohmann::ordered_json::object();
    for (int c = 0; c < ds.FieldCount(); ++c) {
      const TDefinicaoCampo& def = ds.Campos()[static_cast<std::size_t>(c)];
      // Every value is written as text, numbers included, and escaped by the library, which does
      // not add the "\/" that CdsToJson writes.
      linha[def.nome] = TextoDoValor(ds.ValorLinha(l, c), def.tipo);
    }
    linhas.push_back(std::move(linha));
  }
  nlohmann::ordered_json r = nlohmann::ordered_json::object();
  r[std::string(membro)] = std::move(linhas);
  return TextoJson(r);
}

void UtilsXE::JsonToCds(std::unique_ptr<TDataSetMemoria>& ds, std::string_view json,
                        std::string_view propriedade, bool podeAdicionar) {
  // A null table is created here, so the caller always gets one back.
  if (!ds) ds = std::make_unique<TDataSetMemoria>();
  std::string erro;
  const std::optional<JsonNo> raiz = JsonLeitor::parse(json, &erro);
  // The parser's own message goes into the failure.
  if (!raiz) throw Erro("JSON inválido: " + erro);
  const JsonNo* dados = propriedade.empty() ? &*raiz : cds::PrimeiroMembro(*raiz, propriedade);
  // A missing member leaves the table as it was.
  if (dados == nullptr) return;
  std::vector<const JsonNo*> objetos;
  // An object gives one row; in a list only the object elements give rows.
  if (dados->isObjeto()) objetos.push_back(dados);
  for (const JsonNo& i : dados->itens()) {
    if (i.isObjeto()) objetos.push_back(&i);
  }
  TDataSetMemoria& t = *ds;
  // Any pending edit or insertion is dropped before rows are appended.
  t.Cancel();
  for (const JsonNo* o : objetos) {
    if (podeAdicionar) {
      for (const JsonMembro& m : o->membros()) {
        // A field is created the first time its name appears, typed by that first value.
        if (!t.CampoExiste(m.nome)) t.AdicionarCampo(cds::CampoDoValor(m.nome, m.valor));
      }
    }
    // Without field creation and with no fields yet, the object is skipped.
    if (t.FieldCount() == 0) continue;
    if (!t.Active()) t.CreateDataSet();
    t.Append();
    for (const JsonMembro& m : o->membros()) {
      const auto f = t.FindField(m.nome);
      if (!f) continue;
      try {
        // A member that does not convert is logged and skipped; the row is still posted with the
        // other values.
        cds::GravarJsonNoCampo(*f, m.valor);
      } catch (const std::exception& e) {
        // A secret member's value (and the message that quotes it) stays out of the log.
        if (NomeSecreto(m.nome)) GravarLogErro("JsonToCds " + m.nome + " - ***");
        else GravarLogErro("JsonToCds " + m.nome + " - " + cds::TextoDoJson(m.valor) + ": " + e.what());
      }
    }
    t.Post();
  }
  // The cursor is left on the first row.
  if (t.Active()) t.First();
}

std::string UtilsXE::JsonToXml(std::string_view json, std::string_view propriedade) {
  std::unique_ptr<TDataSetMemoria> ds;
  JsonToCds(ds, json, propriedade, true);
  // JsonToCds always creates the table, so it is never null here.
  return ds->XMLData();
}

// ---- Older answer forms ----

std::string UtilsXE::RetornaObjeto(std::string_view texto, std::string_view propriedade) {
  nlohmann::ordered_json r = nlohmann::ordered_json::object();
  r["RET"] = 0;
  // Example: ("abc", "OBJ") gives {"RET":0,"OBJ":"abc"}; the text is stored as a string even when
  // it holds JSON.
  r[std::string(propriedade)] = std::string(texto);
  return TextoJson(r);
}

std::string UtilsXE::MontaConteudoJson(std::string_view nome, const ValorCampo& valor,
                                       nlohmann::ordered_json* objeto, TFieldType tipo) {
  nlohmann::ordered_json proprio = nlohmann::ordered_json::object();
  // With an object given, the member is added to it and the whole object is returned as text.
  nlohmann::ordered_json& o = objeto ? *objeto : proprio;
  const std::string n(nome);
  const ClasseCampo classe = ClasseDoTipo(tipo);
  const ValorCampo v =
      classe == ClasseCampo::Inteiro || classe == ClasseCampo::Real ? ConverterParaTipo(valor, tipo) : valor;
  // A null value of a non-text type is written as JSON null.
  if (std::holds_alternative<std::monostate>(v) && classe != ClasseCampo::Texto) {
    o[n] = nullptr;
  } else if (const auto* i = std::get_if<int64_t>(&v); i && classe == ClasseCampo::Inteiro) {
    o[n] = *i;
  } else if (const auto* d = std::get_if<double>(&v); d && classe == ClasseCampo::Real) {
    o[n] = NumeroJson(*d);
  } else {
    o[n] = TextoDoValor(v, tipo);
  }
  return TextoJson(o);
}

std::string UtilsXE::MontaConteudoJsonParametros(std::string_view nome1, std::string_view valor1,
                                                 std::string_view nome2, std::string_view valor2,
                                                 std::string_view nome3, std::string_view valor3,
                                                 std::string_view nome4, std::string_view valor4,
                                                 std::string_view nome5, std::string_view valor5) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  const std::pair<std::string_view, std::string_view> pares[] = {
      {nome1, valor1}, {nome2, valor2}, {nome3, valor3}, {nome4, valor4}, {nome5, valor5}};
  for (const auto& [n, v] : pares) {
    // Pairs with an empty name are skipped, and a repeated name keeps its last value.
    if (!n.empty()) o[std::string(n)] = std::string(v);
  }
  return TextoJson(o);
}

std::string UtilsXE::MensagemRetorno(std::string_view mensagem, std::string_view padrao,
                                     std::string_view dados) {
  // Without a message the default answer is returned exactly as given.
  if (mensagem.empty()) return std::string(padrao);
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["SERVIDOR_MENSAGEM"] = std::string(mensagem);
  if (!dados.empty()) o["SERVIDOR_DADOS"] = std::string(dados);
  return TextoJson(o);
}

std::string UtilsXE::AvisoRetorno(std::string_view mensagem, std::string_view padrao,
                                  std::string_view dados) {
  // Without a message: the data when present, otherwise the default answer.
  if (mensagem.empty()) return std::string(dados.empty() ? padrao : dados);
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["SERVIDOR_AVISO"] = std::string(mensagem);
  if (!dados.empty()) o["SERVIDOR_DADOS"] = std::string(dados);
  return TextoJson(o);
}

bool UtilsXE::RetornoOk(std::string_view resposta, TGenericEntity* entidade) {
  // A table answer is judged by its own message field (read as JSON it would lose its rows).
  const std::string inteira = Trim(resposta);
  // A whole XML answer is judged by its own message field.
  if (IsXml(inteira)) return UtilsDS::RetornoOk(TDataSetMemoria::DeXml(inteira));
  // Without an "OBJ" member the answer's own text is used.
  const std::string obj = Trim(getStringJson(resposta, "OBJ"));
  if (obj.empty()) {
    // An empty "OBJ" counts as failure and clears the entity.
    if (entidade) entidade->Clear();
    return false;
  }
  if (IsXml(obj)) return UtilsDS::RetornoOk(TDataSetMemoria::DeXml(obj));

  const std::optional<JsonNo> raiz = JsonLeitor::parse(obj);
  const JsonNo* mensagem = raiz ? raiz->membro("SERVIDOR_MENSAGEM") : nullptr;
  const JsonNo* aviso = raiz ? raiz->membro("SERVIDOR_AVISO") : nullptr;
  const JsonNo* dados = raiz ? raiz->membro("SERVIDOR_DADOS") : nullptr;
  // A non-blank server message means failure: it is logged with secrets masked and shown, and the
  // entity is not loaded.
  if (mensagem && !Trim(mensagem->valorTexto()).empty()) {
    GravarLog("Mensagem-Retorno: " + mensagem->valorTexto() + " - " + MascararSegredosJson(resposta));
    TMensagens::MensagemAviso(mensagem->valorTexto());
    return false;
  }
  // A warning is shown, but the answer still counts as success.
  if (aviso && !Trim(aviso->valorTexto()).empty()) TMensagens::MensagemAviso(aviso->valorTexto());
  if (entidade) {
    // SERVIDOR_DADOS, when present, fills the entity; otherwise the "OBJ" text, wrapped as a
    // package when it is not one already.
    if (dados) entidade->loadJSONString(cds::TextoDoJson(*dados));
    else entidade->loadJSONString(JsonToJsonPadraoOBJ(obj, true));
  }
  return true;
}

std::vector<std::unique_ptr<TGenericEntity>> UtilsXE::JsonListObjeto(std::string_view json,
                                                                     std::string_view classe) {
  const TDescricaoEntidade* d = BuscarDescricao(classe);
  // The class is checked first, so an unregistered class fails even for an empty list.
  if (d == nullptr || !d->criar) throw Erro("Classe não registrada: " + std::string(classe) + ".");
  std::vector<std::unique_ptr<TGenericEntity>> lista;
  const std::optional<JsonNo> raiz = JsonLeitor::parse(json);
  // Anything but a JSON list gives the empty list.
  if (!raiz || !raiz->isLista()) return lista;
  for (const JsonNo& item : raiz->itens()) {
    auto e = d->criar();
    e->loadJSONString(item.paraTexto());
    lista.push_back(std::move(e));
  }
  return lista;
}

std::vector<std::unique_ptr<TGenericEntity>> UtilsXE::JsonListObjetoDefinido(
    std::string_view json, const TGenericEntity& modelo) {
  std::vector<std::unique_ptr<TGenericEntity>> lista;
  const std::optional<JsonNo> raiz = JsonLeitor::parse(json);
  if (!raiz || !raiz->isLista()) return lista;
  const TDescricaoEntidade& d = modelo.Descricao();
  for (const JsonNo& item : raiz->itens()) {
    // A list of one object N times would hold the last element N times (and free it N times).
    auto e = d.criar();
    for (const TPropriedade& p : d.propriedades) {
      if (!cds::ForaDosDados(p)) e->GravarValor(p, modelo.LerValor(p));
    }
    // An element without an "OBJ" member is loaded as the whole object.
    JsonToObjeto(*e, item.paraTexto(), "OBJ");
    lista.push_back(std::move(e));
  }
  return lista;
}

std::vector<std::unique_ptr<TGenericEntity>> UtilsXE::JsonToListaObjeto(
    std::string_view, std::vector<std::unique_ptr<TGenericEntity>>&, std::string_view) {
  return {};
}

// Only a text starting exactly with "<?xml" counts; a leading blank fails, so callers trim first.
bool IsXml(std::string_view texto) { return texto.substr(0, 5) == "<?xml"; }

std::string VariantXmlParaJson(std::string_view texto, std::string_view membro) {
  // Any non-XML text is returned unchanged.
  if (!IsXml(texto)) return std::string(texto);
  return UtilsXE::CdsXmlToJson(texto, membro);
}

}  // namespace vorzo
