#include "framework/JsonLeitor.hpp"

#include <charconv>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "framework/Erro.hpp"
#include "platform/Ascii.hpp"
#include "platform/Utf8.hpp"

namespace vorzo {

namespace {

void EscreverTexto(std::string& saida, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string reparado;
  if (!plataforma::Utf8Valido(s)) {
    reparado = plataforma::Utf8Reparado(s);
    s = reparado;
  }
  saida += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': saida += "\\\""; break;
      case '\\': saida += "\\\\"; break;
      case '\b': saida += "\\b"; break;
      case '\f': saida += "\\f"; break;
      case '\n': saida += "\\n"; break;
      case '\r': saida += "\\r"; break;
      case '\t': saida += "\\t"; break;
      default:
        if (c < 0x20) {
          saida += "\\u00";
          saida += hex[c >> 4];
          saida += hex[c & 0xF];
        } else {
          saida += ch;
        }
    }
  }
  saida += '"';
}

[[noreturn]] void ErroTipo(const char* esperado) {
  throw Erro(std::string("O valor JSON não é ") + esperado + ".");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// JsonNo

JsonNo JsonNo::Booleano(bool valor) {
  JsonNo n;
  n.tipo_ = Tipo::Booleano;
  n.booleano_ = valor;
  return n;
}

JsonNo JsonNo::Texto(std::string valor) {
  JsonNo n;
  n.tipo_ = Tipo::Texto;
  n.texto_ = std::move(valor);
  return n;
}

JsonNo JsonNo::Objeto() {
  JsonNo n;
  n.tipo_ = Tipo::Objeto;
  return n;
}

JsonNo JsonNo::Lista() {
  JsonNo n;
  n.tipo_ = Tipo::Lista;
  return n;
}

bool JsonNo::booleano() const {
  if (!isBooleano()) ErroTipo("um booleano");
  return booleano_;
}

const std::string& JsonNo::texto() const {
  if (!isTexto()) ErroTipo("um texto");
  return texto_;
}

const std::string& JsonNo::lexema() const {
  if (!isNumero()) ErroTipo("um número");
  return texto_;
}

double JsonNo::numero() const {
  if (!isNumero()) ErroTipo("um número");
  return real_;
}

JsonNo::FormaNumero JsonNo::formaNumero() const {
  if (!isNumero()) ErroTipo("um número");
  return forma_;
}

std::optional<std::int64_t> JsonNo::inteiro() const {
  if (!isNumero()) ErroTipo("um número");
  if (forma_ == FormaNumero::Inteiro) return inteiro_;
  return std::nullopt;
}

const JsonNo* JsonNo::membro(std::string_view nome) const {
  for (const auto& m : membros_) {
    if (m.nome == nome) return &m.valor;
  }
  return nullptr;
}

const JsonNo* JsonNo::membroSemCaixa(std::string_view nome) const {
  for (const auto& m : membros_) {
    if (plataforma::IgualSemCaixa(m.nome, nome)) return &m.valor;
  }
  return nullptr;
}

bool JsonNo::adicionarMembro(std::string nome, JsonNo valor) {
  if (!isObjeto()) ErroTipo("um objeto");
  if (membro(nome) != nullptr) return false;
  membros_.push_back(JsonMembro{std::move(nome), std::move(valor)});
  return true;
}

void JsonNo::adicionarItem(JsonNo valor) {
  if (!isLista()) ErroTipo("uma lista");
  itens_.push_back(std::move(valor));
}

std::string JsonNo::valorTexto() const {
  switch (tipo_) {
    case Tipo::Texto:
    case Tipo::Numero: return texto_;
    case Tipo::Booleano: return booleano_ ? "true" : "false";
    default: return {};
  }
}

void JsonNo::escrever(std::string& saida) const {
  switch (tipo_) {
    case Tipo::Nulo: saida += "null"; break;
    case Tipo::Booleano: saida += booleano_ ? "true" : "false"; break;
    case Tipo::Numero: saida += texto_; break;
    case Tipo::Texto: EscreverTexto(saida, texto_); break;
    case Tipo::Objeto: {
      saida += '{';
      bool primeiro = true;
      for (const auto& m : membros_) {
        if (!primeiro) saida += ',';
        primeiro = false;
        EscreverTexto(saida, m.nome);
        saida += ':';
        m.valor.escrever(saida);
      }
      saida += '}';
      break;
    }
    case Tipo::Lista: {
      saida += '[';
      bool primeiro = true;
      for (const auto& item : itens_) {
        if (!primeiro) saida += ',';
        primeiro = false;
        item.escrever(saida);
      }
      saida += ']';
      break;
    }
  }
}

std::string JsonNo::paraTexto() const {
  std::string saida;
  escrever(saida);
  return saida;
}

nlohmann::ordered_json JsonNo::paraJson() const {
  switch (tipo_) {
    case Tipo::Nulo: return nullptr;
    case Tipo::Booleano: return booleano_;
    case Tipo::Numero:
      switch (forma_) {
        case FormaNumero::Inteiro: return inteiro_;
        case FormaNumero::SemSinal: return semSinal_;
        case FormaNumero::Real: return real_;
      }
      break;
    case Tipo::Texto: return texto_;
    case Tipo::Objeto: {
      auto j = nlohmann::ordered_json::object();
      for (const auto& m : membros_) j.emplace(m.nome, m.valor.paraJson());
      return j;
    }
    case Tipo::Lista: {
      auto j = nlohmann::ordered_json::array();
      for (const auto& item : itens_) j.push_back(item.paraJson());
      return j;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// SAX handler that builds the tree

class ConstrutorJsonNo {
 public:
  using json = nlohmann::ordered_json;

  bool null() { return valor(JsonNo()); }
  bool boolean(bool b) { return valor(JsonNo::Booleano(b)); }

  bool number_integer(json::number_integer_t v) {
    JsonNo n = numero(static_cast<double>(v), std::to_string(v), JsonNo::FormaNumero::Inteiro);
    n.inteiro_ = v;
    return valor(std::move(n));
  }

  bool number_unsigned(json::number_unsigned_t v) {
    // nlohmann reports every non-negative integer as unsigned; keep the signed form when it fits.
    if (v <= static_cast<json::number_unsigned_t>(INT64_MAX)) {
      return number_integer(static_cast<json::number_integer_t>(v));
    }
    JsonNo n = numero(static_cast<double>(v), std::to_string(v), JsonNo::FormaNumero::SemSinal);
    n.semSinal_ = v;
    return valor(std::move(n));
  }

  bool number_float(json::number_float_t v, const json::string_t& lexema) {
    return valor(numero(v, lexema, JsonNo::FormaNumero::Real));
  }

  bool string(json::string_t& s) { return valor(JsonNo::Texto(std::move(s))); }
  bool binary(json::binary_t&) { return false; }  // never produced by JSON text

  bool start_object(std::size_t) { return abrir(JsonNo::Objeto()); }
  bool end_object() { return fechar(); }
  bool start_array(std::size_t) { return abrir(JsonNo::Lista()); }
  bool end_array() { return fechar(); }

  bool key(json::string_t& chave) {
    if (descartando_ > 0) return true;
    Quadro& q = pilha_.back();
    if (jaExiste(q, chave)) {
      q.descartarProximo = true;
    } else {
      if (q.vistas) q.vistas->insert(chave);
      q.chave = std::move(chave);
      q.descartarProximo = false;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string& ultimo, const json::exception& e) {
    erro_ = e.what();
    // nlohmann's "number overflow": the token is the number as written.
    constexpr int kNumeroForaDoAlcance = 406;
    if (e.id == kNumeroForaDoAlcance && descartando_ == 0) {
      // The member of the innermost object that holds the number (an array's numbers are its
      // member's); none when that is a repeated member, which is not read anyway.
      for (auto q = pilha_.rbegin(); q != pilha_.rend(); ++q) {
        if (!q->no.isObjeto()) continue;
        if (!q->descartarProximo) foraDoAlcance_ = Estouro{q->chave, ultimo, pilha_.size() == 1};
        break;
      }
    }
    return false;
  }

  std::optional<JsonNo> resultado() {
    if (!completo_) return std::nullopt;
    return std::move(raiz_);
  }
  const std::string& erro() const { return erro_; }
  // The top-level member whose number stopped the parse, and that number.
  struct Estouro {
    std::string membro;
    std::string lexema;
    bool topo = false;  // a member of the top-level object itself
  };
  const std::optional<Estouro>& foraDoAlcance() const { return foraDoAlcance_; }

 private:
  struct Quadro {
    JsonNo no;
    std::string chave;
    bool descartarProximo = false;
    // Big objects switch from a linear scan to a set of the names seen so far.
    std::optional<std::unordered_set<std::string>> vistas;
  };
  static constexpr std::size_t LimiteBuscaLinear = 16;

  static JsonNo numero(double v, std::string lexema, JsonNo::FormaNumero forma) {
    JsonNo n;
    n.tipo_ = JsonNo::Tipo::Numero;
    n.forma_ = forma;
    n.real_ = v;
    n.texto_ = std::move(lexema);
    return n;
  }

  static bool jaExiste(Quadro& q, const std::string& chave) {
    auto& membros = q.no.membros_;
    if (!q.vistas && membros.size() >= LimiteBuscaLinear) {
      q.vistas.emplace();
      for (const auto& m : membros) q.vistas->insert(m.nome);
    }
    if (q.vistas) return q.vistas->count(chave) != 0;
    for (const auto& m : membros) {
      if (m.nome == chave) return true;
    }
    return false;
  }

  // A value is complete: store it in the open container, or it is the whole document.
  bool valor(JsonNo v) {
    if (descartando_ > 0) return true;
    if (pilha_.empty()) {
      raiz_ = std::move(v);
      completo_ = true;
      return true;
    }
    Quadro& q = pilha_.back();
    if (q.no.isLista()) {
      q.no.itens_.push_back(std::move(v));
    } else if (q.descartarProximo) {
      q.descartarProximo = false;  // the value of a repeated key: the first one stays
    } else {
      q.no.membros_.push_back(JsonMembro{std::move(q.chave), std::move(v)});
    }
    return true;
  }

  bool abrir(JsonNo no) {
    if (++profundidade_ > JsonLeitor::ProfundidadeMaxima) {
      erro_ = "JSON aninhado além de " + std::to_string(JsonLeitor::ProfundidadeMaxima) + " níveis.";
      return false;
    }
    if (descartando_ > 0) {
      ++descartando_;
      return true;
    }
    if (!pilha_.empty() && pilha_.back().descartarProximo) {
      pilha_.back().descartarProximo = false;
      descartando_ = 1;
      return true;
    }
    pilha_.push_back(Quadro{std::move(no), {}, false, std::nullopt});
    return true;
  }

  bool fechar() {
    --profundidade_;
    if (descartando_ > 0) {
      --descartando_;
      return true;
    }
    JsonNo no = std::move(pilha_.back().no);
    pilha_.pop_back();
    return valor(std::move(no));
  }

  std::vector<Quadro> pilha_;
  std::size_t profundidade_ = 0;
  std::size_t descartando_ = 0;  // depth inside the value of a repeated key
  JsonNo raiz_;
  bool completo_ = false;
  std::string erro_;
  std::optional<Estouro> foraDoAlcance_;
};

namespace {

// Each byte that is no UTF-8 becomes U+FFFD first: what is left is exactly what nlohmann's lexer
// accepts, so a text never fails on its encoding.
bool Analisar(std::string_view texto, ConstrutorJsonNo& construtor) {
  std::string reparado;
  if (!plataforma::Utf8Valido(texto)) {
    reparado = plataforma::Utf8Reparado(texto);
    texto = reparado;
  }
  return nlohmann::ordered_json::sax_parse(texto.begin(), texto.end(), &construtor);
}

}  // namespace

std::optional<std::string> JsonLeitor::NumeroForaDoAlcance(std::string_view texto, std::string_view membro) {
  ConstrutorJsonNo construtor;
  if (Analisar(texto, construtor)) return std::nullopt;
  const auto& estouro = construtor.foraDoAlcance();
  if (!estouro || !estouro->topo || estouro->membro != membro) return std::nullopt;
  return estouro->lexema;
}

std::optional<JsonLeitor::NumeroEstourado> JsonLeitor::NumeroForaDoAlcance(std::string_view texto) {
  ConstrutorJsonNo construtor;
  if (Analisar(texto, construtor)) return std::nullopt;
  const auto& estouro = construtor.foraDoAlcance();
  if (!estouro) return std::nullopt;
  return NumeroEstourado{estouro->membro, estouro->lexema};
}

std::optional<JsonNo> JsonLeitor::parse(std::string_view texto, std::string* erro) {
  ConstrutorJsonNo construtor;
  const bool ok = Analisar(texto, construtor);
  std::optional<JsonNo> resultado;
  if (ok) resultado = construtor.resultado();
  if (!resultado && erro != nullptr) {
    *erro = construtor.erro().empty() ? std::string("JSON inválido.") : construtor.erro();
  }
  return resultado;
}

}  // namespace vorzo
