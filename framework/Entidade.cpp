#include "framework/Entidade.hpp"

#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "framework/DataSetMemoria.hpp"
#include "framework/JsonLeitor.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsJson.hpp"
#include "framework/UtilsXE.hpp"

namespace vorzo {

using nlohmann::ordered_json;

const char* NomeTipoDeclarado(TipoDeclarado tipo) {
  switch (tipo) {
    case TipoDeclarado::Integer: return "Integer";
    case TipoDeclarado::Int64: return "Int64";
    case TipoDeclarado::Real: return "Real";
    case TipoDeclarado::Double: return "Double";
    case TipoDeclarado::Extended: return "Extended";
    case TipoDeclarado::Currency: return "Currency";
    case TipoDeclarado::String: return "string";
    case TipoDeclarado::Char: return "Char";
    case TipoDeclarado::Boolean: return "Boolean";
    case TipoDeclarado::TDate: return "TDate";
    case TipoDeclarado::TTime: return "TTime";
    case TipoDeclarado::TDateTime: return "TDateTime";
    case TipoDeclarado::Enumeracao: return "Enumeration";
    case TipoDeclarado::Bytes: return "TBytes";
    case TipoDeclarado::TBlobField: return "TBlobField";
    case TipoDeclarado::Objeto: return "TObject";
  }
  return "";
}

// ---------------------------------------------------------------------------------------------
// Description lookups

const TPropriedade* TDescricaoEntidade::PorNome(std::string_view nome) const {
  for (const auto& p : propriedades) {
    if (IgualSemCaixa(p.nome, nome)) return &p;
  }
  return nullptr;
}

const TPropriedade* TDescricaoEntidade::PorCampo(std::string_view campo) const {
  if (campo.empty()) return nullptr;
  for (const auto& p : propriedades) {
    if (p.Mapeada() && IgualSemCaixa(p.campo, campo)) return &p;
  }
  return nullptr;
}

bool TDescricaoEntidade::EChave(std::string_view campoMinusculo) const {
  for (const auto& c : chaves) {
    if (c == campoMinusculo) return true;
  }
  return false;
}

const std::string& TDescricaoEntidade::PrimeiraChave() const {
  static const std::string vazio;
  return chaves.empty() ? vazio : chaves.front();
}

bool CampoSecretoPorNome(std::string_view campo) {
  const std::string minusculo = MinusculasAscii(campo);
  for (const char* parte : {"senha", "pin", "token", "secret", "certificado", "csrt"}) {
    if (minusculo.find(parte) != std::string::npos) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Registry

namespace {

struct Registro {
  std::shared_mutex trava;
  std::vector<std::unique_ptr<TDescricaoEntidade>> descricoes;  // in registration order
  std::unordered_map<std::string, const TDescricaoEntidade*> porNome;  // lower-case keys
};

Registro& RegistroGlobal() {
  static Registro r;
  return r;
}

std::string NomeQualificado(const TDescricaoEntidade& d) { return d.unidade + "." + d.classe; }

}  // namespace

void RegistrarDescricao(const TDescricaoEntidade& descricao) {
  Registro& r = RegistroGlobal();
  std::unique_lock trava(r.trava);
  const std::string chave = MinusculasAscii(descricao.classe);
  // A class registered again (two subsystems listing it) keeps its first description, so the
  // pointers already handed out stay valid.
  if (r.porNome.count(chave) != 0) return;
  r.descricoes.push_back(std::make_unique<TDescricaoEntidade>(descricao));
  const TDescricaoEntidade* d = r.descricoes.back().get();
  r.porNome.emplace(chave, d);
  r.porNome.emplace(MinusculasAscii(NomeQualificado(*d)), d);
}

const TDescricaoEntidade* BuscarDescricao(std::string_view nomeClasseOuQualificado) {
  Registro& r = RegistroGlobal();
  std::shared_lock trava(r.trava);
  const auto it = r.porNome.find(MinusculasAscii(nomeClasseOuQualificado));
  return it == r.porNome.end() ? nullptr : it->second;
}

std::vector<const TDescricaoEntidade*> DescricoesRegistradas() {
  Registro& r = RegistroGlobal();
  std::shared_lock trava(r.trava);
  std::vector<const TDescricaoEntidade*> lista;
  lista.reserve(r.descricoes.size());
  for (const auto& d : r.descricoes) lista.push_back(d.get());
  return lista;
}

// ---------------------------------------------------------------------------------------------
// Member <-> Valor

namespace detalhe {

std::string Minusculo(std::string_view s) { return MinusculasAscii(s); }

namespace {

std::string TextoParaErro(const Valor& v) {
  struct Visitante {
    std::string operator()(std::monostate) const { return "nulo"; }
    std::string operator()(int32_t x) const { return std::to_string(x); }
    std::string operator()(int64_t x) const { return std::to_string(x); }
    std::string operator()(double x) const { return TextoDecimal(x); }
    std::string operator()(const Currency& x) const { return x.Texto(); }
    std::string operator()(const std::string& x) const { return "\"" + x + "\""; }
    std::string operator()(bool x) const { return x ? "True" : "False"; }
    std::string operator()(const std::vector<unsigned char>& x) const {
      return "(" + std::to_string(x.size()) + " bytes)";
    }
  };
  return std::visit(Visitante{}, v);
}

[[noreturn]] void NaoConverte(const Valor& v, const char* destino) {
  throw Erro("O valor " + TextoParaErro(v) + " não pode ser convertido para " + destino + ".");
}

// An integral double within [minimo, maximo]; nothing when it has a fraction or lies outside.
std::optional<int64_t> InteiroDeDouble(double d, int64_t minimo, int64_t maximo) {
  if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
  // Beyond 2^53 a double no longer holds every integer: refuse rather than guess.
  if (std::fabs(d) > 9007199254740992.0) return std::nullopt;
  const auto i = static_cast<int64_t>(d);
  if (i < minimo || i > maximo) return std::nullopt;
  return i;
}

int64_t InteiroDeValor(const Valor& v, int64_t minimo, int64_t maximo, const char* destino) {
  std::optional<int64_t> r;
  if (std::holds_alternative<std::monostate>(v)) {
    r = 0;
  } else if (const auto* a = std::get_if<int32_t>(&v)) {
    r = *a;
  } else if (const auto* b = std::get_if<int64_t>(&v)) {
    r = *b;
  } else if (const auto* c = std::get_if<double>(&v)) {
    r = InteiroDeDouble(*c, minimo, maximo);
  } else if (const auto* m = std::get_if<Currency>(&v)) {
    if (m->DezMilesimos() % Currency::kEscala == 0) r = m->DezMilesimos() / Currency::kEscala;
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    r = LerInteiro(*s);
  }
  if (!r || *r < minimo || *r > maximo) NaoConverte(v, destino);
  return *r;
}

double DoubleDeValor(const Valor& v, const char* destino) {
  if (std::holds_alternative<std::monostate>(v)) return 0;
  if (const auto* a = std::get_if<int32_t>(&v)) return *a;
  if (const auto* b = std::get_if<int64_t>(&v)) return static_cast<double>(*b);
  if (const auto* c = std::get_if<double>(&v)) return *c;
  if (const auto* m = std::get_if<Currency>(&v)) return m->ParaDouble();
  if (const auto* s = std::get_if<std::string>(&v)) {
    try {
      return TextoPontoParaDouble(*s);
    } catch (const Erro&) {
      NaoConverte(v, destino);
    }
  }
  NaoConverte(v, destino);
}

// Day count of a date value: a number, or date text (empty and "0" are "no date").
double DiasDeValor(const Valor& v, const char* destino) {
  if (const auto* s = std::get_if<std::string>(&v)) {
    const std::string t = Trim(*s);
    if (t.empty() || t == "0") return 0;
    const auto d = LerDataHora(t);
    if (!d) throw Erro("'" + *s + "' não é uma data e hora válida.");
    return *d;
  }
  if (std::holds_alternative<bool>(v) || std::holds_alternative<std::vector<unsigned char>>(v)) {
    NaoConverte(v, destino);
  }
  return DoubleDeValor(v, destino);
}

}  // namespace

Valor ParaValor(int32_t v) { return v; }
Valor ParaValor(int64_t v) { return v; }
Valor ParaValor(double v) { return v; }
Valor ParaValor(const Currency& v) { return v; }
Valor ParaValor(const std::string& v) { return v; }
Valor ParaValor(bool v) { return v; }
Valor ParaValor(TDate v) { return v.dias; }
Valor ParaValor(TTime v) { return v.dias; }
Valor ParaValor(TDateTime v) { return v.dias; }
Valor ParaValor(const std::vector<unsigned char>& v) { return v; }

void DeValor(const Valor& v, int32_t& m) {
  m = static_cast<int32_t>(InteiroDeValor(v, std::numeric_limits<int32_t>::min(),
                                          std::numeric_limits<int32_t>::max(), "Integer"));
}

void DeValor(const Valor& v, int64_t& m) {
  m = InteiroDeValor(v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                     "Int64");
}

void DeValor(const Valor& v, double& m) {
  if (std::holds_alternative<bool>(v) || std::holds_alternative<std::vector<unsigned char>>(v)) {
    NaoConverte(v, "Double");
  }
  m = DoubleDeValor(v, "Double");
}

void DeValor(const Valor& v, Currency& m) {
  if (std::holds_alternative<std::monostate>(v)) {
    m = Currency();
  } else if (const auto* c = std::get_if<Currency>(&v)) {
    m = *c;
  } else if (const auto* a = std::get_if<int32_t>(&v)) {
    m = Currency::DeDezMilesimos(static_cast<int64_t>(*a) * Currency::kEscala);
  } else if (const auto* b = std::get_if<int64_t>(&v)) {
    if (*b > std::numeric_limits<int64_t>::max() / Currency::kEscala ||
        *b < std::numeric_limits<int64_t>::min() / Currency::kEscala) {
      NaoConverte(v, "Currency");
    }
    m = Currency::DeDezMilesimos(*b * Currency::kEscala);
  } else if (const auto* d = std::get_if<double>(&v)) {
    try {
      m = Currency(*d);
    } catch (const Erro&) {
      NaoConverte(v, "Currency");
    }
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    try {
      m = Currency::DeTextoPonto(*s);
    } catch (const Erro&) {
      NaoConverte(v, "Currency");
    }
  } else {
    NaoConverte(v, "Currency");
  }
}

void DeValor(const Valor& v, std::string& m) {
  struct Visitante {
    const Valor& v;
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(int32_t x) const { return std::to_string(x); }
    std::string operator()(int64_t x) const { return std::to_string(x); }
    std::string operator()(double x) const { return TextoDecimal(x); }
    std::string operator()(const Currency& x) const { return x.Texto(); }
    std::string operator()(const std::string& x) const { return x; }
    std::string operator()(bool x) const { return x ? "True" : "False"; }
    std::string operator()(const std::vector<unsigned char>&) const { NaoConverte(v, "string"); }
  };
  m = std::visit(Visitante{v}, v);
}

void DeValor(const Valor& v, bool& m) {
  if (std::holds_alternative<std::monostate>(v)) {
    m = false;
  } else if (const auto* b = std::get_if<bool>(&v)) {
    m = *b;
  } else if (const auto* i = std::get_if<int32_t>(&v)) {
    m = *i != 0;
  } else if (const auto* l = std::get_if<int64_t>(&v)) {
    m = *l != 0;
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    // The database's t/f, the station's S/N flags and the usual words.
    const std::string t = MinusculasAscii(Trim(*s));
    if (t == "true" || t == "t" || t == "1" || t == "s") {
      m = true;
    } else if (t.empty() || t == "false" || t == "f" || t == "0" || t == "n") {
      m = false;
    } else {
      NaoConverte(v, "Boolean");
    }
  } else {
    NaoConverte(v, "Boolean");
  }
}

void DeValor(const Valor& v, TDate& m) { m.dias = DiasDeValor(v, "TDate"); }
void DeValor(const Valor& v, TTime& m) { m.dias = DiasDeValor(v, "TTime"); }
void DeValor(const Valor& v, TDateTime& m) { m.dias = DiasDeValor(v, "TDateTime"); }

void DeValor(const Valor& v, std::vector<unsigned char>& m) {
  if (std::holds_alternative<std::monostate>(v)) {
    m.clear();
  } else if (const auto* b = std::get_if<std::vector<unsigned char>>(&v)) {
    m = *b;
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    m.assign(s->begin(), s->end());
  } else {
    NaoConverte(v, "TBytes");
  }
}

}  // namespace detalhe

// ---------------------------------------------------------------------------------------------
// JSON writer

namespace {

double DiasDe(const Valor& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  double dias = 0;
  detalhe::DeValor(v, dias);
  return dias;
}

}  // namespace

ordered_json TGenericEntity::AsJsonObject() const {
  const TDescricaoEntidade& d = Descricao();
  ordered_json j = ordered_json::object();
  for (const TPropriedade& p : d.propriedades) {
    if (p.tipo == TipoDeclarado::Objeto || p.tipo == TipoDeclarado::TBlobField) continue;
    const std::string chave = MaiusculasAscii(p.nome);
    const Valor v = LerValor(p);
    switch (p.tipo) {
      case TipoDeclarado::TDateTime: j[chave] = FormatarDataHoraBr(DiasDe(v)); continue;
      case TipoDeclarado::TTime: j[chave] = FormatarHora(DiasDe(v)); continue;
      case TipoDeclarado::TDate: {
        const std::string data = FormatarDataBr(DiasDe(v));
        if (data != "30/12/1899") j[chave] = data;
        continue;
      }
      case TipoDeclarado::Boolean: {
        bool b = false;
        detalhe::DeValor(v, b);
        j[chave] = b;
        continue;
      }
      case TipoDeclarado::Enumeracao: {
        int32_t ordinal = 0;
        detalhe::DeValor(v, ordinal);
        j[chave] = ordinal;
        continue;
      }
      default: break;
    }
    if (const auto* i = std::get_if<int32_t>(&v)) {
      if (*i >= 1) j[chave] = *i;
    } else if (const auto* l = std::get_if<int64_t>(&v)) {
      if (*l > 0) j[chave] = *l;
    } else if (const auto* f = std::get_if<double>(&v)) {
      j[chave] = NumeroJson(*f);
    } else if (const auto* c = std::get_if<Currency>(&v)) {
      j[chave] = NumeroJson(c->ParaDouble());
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      if (!s->empty()) j[chave] = *s;
    } else if (const auto* b = std::get_if<bool>(&v)) {
      j[chave] = *b;
    } else if (std::holds_alternative<std::vector<unsigned char>>(v)) {
      throw Erro("Type not Supported");
    }
  }
  return j;
}

std::string TGenericEntity::ToString() const { return TextoJson(AsJsonObject()); }

std::string TGenericEntity::StringJson(bool padrao) const { return UtilsXE::ObjetoToJson(*this, padrao); }

void TGenericEntity::EstruturaCdsXml(TDataSetMemoria& ds) const { UtilsXE::ObjetoToCds(ds, *this, false, false); }

std::string TGenericEntity::GetValueReferenceFieldTable() const {
  const TDescricaoEntidade& d = Descricao();
  for (const std::string* coluna : {&d.referencia, d.chaves.empty() ? nullptr : &d.chaves.front()}) {
    if (coluna == nullptr || coluna->empty()) continue;
    if (const TPropriedade* p = d.PorCampo(*coluna)) {
      std::string texto;
      detalhe::DeValor(LerValor(*p), texto);
      return texto;
    }
  }
  return {};
}

void TGenericEntity::Clear() {
  for (const TPropriedade& p : Descricao().propriedades) GravarValor(p, Valor());
}

// ---------------------------------------------------------------------------------------------
// JSON reader

namespace {

// How a package gave the value: the column form's failure text lacks one blank.
enum class FormaPacote { Objeto, Colunas };

[[noreturn]] void PacoteInvalido(const TDescricaoEntidade& d) {
  throw Erro("O pacote JSON é inválido.  Classe: " + d.classe);
}

// Integer properties: a JSON number by its value (an integral value only: 5.7 is refused, not
// cut), anything else from its text as a decimal integer (an empty text fails).
int64_t InteiroDoJson(const JsonNo& v, int64_t minimo, int64_t maximo) {
  std::optional<int64_t> r;
  if (v.isNumero()) {
    if (auto i = v.inteiro()) {
      r = *i;
    } else {
      r = detalhe::InteiroDeDouble(v.numero(), minimo, maximo);
    }
  } else {
    r = LerInteiro(v.valorTexto());
  }
  if (!r || *r < minimo || *r > maximo) {
    throw Erro("'" + v.valorTexto() + "' não é um número inteiro válido.");
  }
  return *r;
}

// A text in the station's form: every "." is a thousands separator, the comma the decimal one.
std::string SemPontos(const std::string& t) {
  std::string r;
  r.reserve(t.size());
  for (char c : t) {
    if (c != '.') r.push_back(c);
  }
  return r;
}

}  // namespace

double detalhe::DoubleDoJson(const JsonNo& v) {
  if (v.isNumero()) return v.numero();
  try {
    return TextoParaDouble(SemPontos(v.valorTexto()));
  } catch (const Erro&) {
    return 0;
  }
}

Currency detalhe::CurrencyDoJson(const JsonNo& v) {
  if (v.isNumero()) {
    try {
      return Currency::DeTextoPonto(v.lexema());
    } catch (const Erro&) {
      return Currency(v.numero());  // raises for a value beyond the range
    }
  }
  try {
    return Currency::DeTexto(SemPontos(v.valorTexto()));
  } catch (const Erro&) {
    return Currency();
  }
}

namespace {

enum class FormaData { DataHora, Data, Hora };

// The day-first forms only: a date, with its time for a date-time; a time of day alone.
double DiasDoTexto(const std::string& original, FormaData forma) {
  const std::string t = Trim(original);
  std::size_t i = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  const char separador = i < t.size() ? t[i] : '\0';
  bool formaCerta = false;
  switch (forma) {
    case FormaData::DataHora: formaCerta = separador == '/'; break;
    case FormaData::Data: formaCerta = separador == '/' && t.find(' ') == std::string::npos; break;
    case FormaData::Hora: formaCerta = separador == ':'; break;
  }
  const std::optional<double> dias = formaCerta ? LerDataHora(t) : std::nullopt;
  if (!dias) {
    const char* oQue = forma == FormaData::DataHora ? "uma data e hora" : forma == FormaData::Data ? "uma data" : "uma hora";
    throw Erro("'" + original + "' não é " + oQue + " válida.");
  }
  return *dias;
}

}  // namespace

// Where the rules differ: dates (the entity's reader lets GravarValor parse the text, where "" and
// "0" are no date; the list's takes only the day-first form of the declared kind and fails on
// anything else), integers (the entity's reads a JSON number by its value within the property's
// range; the list's hands the text to GravarValor) and enumerations, objects and blobs (the
// entity's reads an enumeration as an integer and skips objects and blobs; the list's refuses all
// three).
void detalhe::DefinirValorJson(TGenericEntity& e, const TPropriedade& p, const JsonNo& v, RegraJson regra) {
  const bool lista = regra == RegraJson::Lista;
  const std::string texto = v.valorTexto();  // null, objects and lists give the empty text
  switch (p.tipo) {
    case TipoDeclarado::TDateTime:
    case TipoDeclarado::TTime:
    case TipoDeclarado::TDate:
      if (!lista) {
        e.GravarValor(p, Valor(texto));
      } else {
        const FormaData forma = p.tipo == TipoDeclarado::TDateTime ? FormaData::DataHora
                                : p.tipo == TipoDeclarado::TDate   ? FormaData::Data
                                                                   : FormaData::Hora;
        e.GravarValor(p, Valor(DiasDoTexto(texto, forma)));
      }
      return;
    case TipoDeclarado::Boolean:
      e.GravarValor(p, Valor(v.isBooleano() && v.booleano()));
      return;
    case TipoDeclarado::Integer:
    case TipoDeclarado::Enumeracao:
      if (lista) {
        if (p.tipo == TipoDeclarado::Enumeracao) break;
        // From the text, so 7 and "7" read alike, while 7.5, "" and null fail.
        e.GravarValor(p, Valor(texto));
        return;
      }
      e.GravarValor(p, Valor(static_cast<int32_t>(InteiroDoJson(
                           v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()))));
      return;
    case TipoDeclarado::Int64:
      if (lista) {
        e.GravarValor(p, Valor(texto));
        return;
      }
      e.GravarValor(p, Valor(InteiroDoJson(v, std::numeric_limits<int64_t>::min(),
                                           std::numeric_limits<int64_t>::max())));
      return;
    case TipoDeclarado::String:
    case TipoDeclarado::Char:
      if (!texto.empty()) e.GravarValor(p, Valor(texto));
      return;
    case TipoDeclarado::Real:
    case TipoDeclarado::Double:
    case TipoDeclarado::Extended:
      e.GravarValor(p, Valor(detalhe::DoubleDoJson(v)));
      return;
    case TipoDeclarado::Currency:
      e.GravarValor(p, Valor(detalhe::CurrencyDoJson(v)));
      return;
    case TipoDeclarado::Objeto:
    case TipoDeclarado::TBlobField:
      if (lista) break;
      return;
    case TipoDeclarado::Bytes:
      break;
  }
  throw Erro("Tipo não suportado");
}

namespace {

void DefinirPropriedade(TGenericEntity& e, const TPropriedade& p, const JsonNo& v, FormaPacote forma) {
  try {
    detalhe::DefinirValorJson(e, p, v, detalhe::RegraJson::Entidade);
  } catch (const std::exception&) {
    // A secret's value is not echoed: the message reaches the log and the terminal's answer.
    const std::string valor = p.secreto ? "***" : v.valorTexto();
    throw Erro("Erro ao carregar JSON Não foi possivel carregar o objeto " + e.Descricao().classe +
               (forma == FormaPacote::Objeto ? " " : "") + "Erro ao preencher atributo \"" + p.nome +
               "\".\rValor: " + valor);
  }
}

void PreencherMembros(TGenericEntity& e, const JsonNo& objeto) {
  const TDescricaoEntidade& d = e.Descricao();
  for (const JsonMembro& m : objeto.membros()) {
    if (const TPropriedade* p = d.PorNome(m.nome)) DefinirPropriedade(e, *p, m.valor, FormaPacote::Objeto);
  }
}

}  // namespace

void detalhe::PreencherDeObjetoJson(TGenericEntity& entidade, const JsonNo& objeto) {
  PreencherMembros(entidade, objeto);
}

void TGenericEntity::loadJSONString(std::string_view json) {
  const TDescricaoEntidade& d = Descricao();
  std::optional<JsonNo> raiz = JsonLeitor::parse(json);
  if (!raiz || !raiz->isObjeto()) PacoteInvalido(d);

  // "MES" (an object) and "DET" (a list) may come along; nothing here reads them.
  const JsonNo* obj = raiz->membro("OBJ");
  const JsonNo* cam = raiz->membro("CAM");

  if (cam != nullptr) {
    if (!cam->isLista()) PacoteInvalido(d);
    const JsonNo* dad = raiz->membro("DAD");
    std::vector<const JsonNo*> valores;
    if (dad != nullptr && dad->isLista()) {
      for (const auto& v : dad->itens()) valores.push_back(&v);
    } else if (dad != nullptr && cam->itens().size() == 1) {
      valores.push_back(dad);  // one name, one bare value
    }
    // A name without its value is a malformed package, not a value to make up.
    if (valores.size() < cam->itens().size()) PacoteInvalido(d);
    for (std::size_t i = 0; i < cam->itens().size(); ++i) {
      if (const TPropriedade* p = d.PorNome(cam->itens()[i].valorTexto())) {
        DefinirPropriedade(*this, *p, *valores[i], FormaPacote::Colunas);
      }
    }
  }

  if (obj == nullptr && cam == nullptr) {
    const std::string padrao = UtilsXE::JsonToJsonPadraoOBJ(json, true);
    raiz = JsonLeitor::parse(padrao);
    if (!raiz || !raiz->isObjeto()) PacoteInvalido(d);
    obj = raiz->membro("OBJ");
    if (obj == nullptr) {
      UtilsXE::JsonToObjeto(*this, padrao, "OBJ");
      return;
    }
  }

  if (obj == nullptr) return;
  if (obj->isLista()) {
    if (obj->itens().size() > 1) {
      throw Erro("Esse pacote Json precisa ser desmontado em uma lista de " + d.classe);
    }
    if (obj->itens().empty()) return;
    obj = &obj->itens().front();
  }
  if (!obj->isObjeto()) PacoteInvalido(d);
  PreencherMembros(*this, *obj);
}

// ---------------------------------------------------------------------------------------------
// Packages

namespace {

bool ComecaComXml(std::string_view texto) { return texto.substr(0, 5) == "<?xml"; }

}  // namespace

void TGenericEntity::loadXMLData(std::string_view xml) {
  if (ComecaComXml(xml)) CarregarDeXmlCds(*this, xml);
}

void TGenericEntity::CarregarPacote(std::string_view pacote) {
  if (pacote.empty()) return;
  if (ComecaComXml(pacote)) {
    loadXMLData(pacote);
  } else {
    loadJSONString(pacote);
  }
}

}  // namespace vorzo
