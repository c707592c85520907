#pragma once
// Reads JSON the way the terminals and the maker's cloud service write it. Two things matter that
// nlohmann's own DOM loses: a number keeps the text its sender wrote ({"V":10.50} reads back as
// "10.50", not 10.5), and when a key repeats inside one object the FIRST occurrence is the one that
// counts (nlohmann keeps the last). So the tree is built here from nlohmann's SAX events.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vorzo {

struct JsonMembro;
class ConstrutorJsonNo;

// One value of a parsed JSON text. Objects keep their members in the order written, without
// repeated names.
class JsonNo {
 public:
  enum class Tipo { Nulo, Booleano, Numero, Texto, Objeto, Lista };
  // How a number was written: an integer that fits int64, a non-negative integer that only fits
  // uint64, or anything else (fraction, exponent, or an integer too large for 64 bits).
  enum class FormaNumero { Inteiro, SemSinal, Real };

  JsonNo() = default;  // null
  static JsonNo Booleano(bool valor);
  static JsonNo Texto(std::string valor);
  static JsonNo Objeto();
  static JsonNo Lista();

  Tipo tipo() const { return tipo_; }
  bool isNulo() const { return tipo_ == Tipo::Nulo; }
  bool isBooleano() const { return tipo_ == Tipo::Booleano; }
  bool isNumero() const { return tipo_ == Tipo::Numero; }
  bool isTexto() const { return tipo_ == Tipo::Texto; }
  bool isObjeto() const { return tipo_ == Tipo::Objeto; }
  bool isLista() const { return tipo_ == Tipo::Lista; }

  // Typed access; each throws vorzo::Erro when the value is of another kind.
  bool booleano() const;
  const std::string& texto() const;   // a string's content
  const std::string& lexema() const;  // a number's text as written
  double numero() const;
  FormaNumero formaNumero() const;
  // The number's exact value when it was written as an integer that fits int64; nothing otherwise.
  std::optional<std::int64_t> inteiro() const;

  // Members of an object / items of a list; empty for every other kind.
  const std::vector<JsonMembro>& membros() const { return membros_; }
  const std::vector<JsonNo>& itens() const { return itens_; }

  // The member of exactly that name, or null when absent (or when this is not an object).
  const JsonNo* membro(std::string_view nome) const;
  // The first member whose name matches ignoring ASCII letter case.
  const JsonNo* membroSemCaixa(std::string_view nome) const;

  // Adds a member to an object; a name already present keeps its first value and false is
  // returned. Throws vorzo::Erro when this is not an object.
  bool adicionarMembro(std::string nome, JsonNo valor);
  // Appends to a list. Throws vorzo::Erro when this is not a list.
  void adicionarItem(JsonNo valor);

  // The member text that argument readers see: a string's content, a number's text as written,
  // "true"/"false"; the empty text for null, objects and lists.
  std::string valorTexto() const;
  // Compact JSON text; numbers are written as they were read.
  std::string paraTexto() const;
  // The same value as an nlohmann tree (numbers by value: the lexeme does not survive).
  nlohmann::ordered_json paraJson() const;

 private:
  friend class ConstrutorJsonNo;
  void escrever(std::string& saida) const;

  Tipo tipo_ = Tipo::Nulo;
  FormaNumero forma_ = FormaNumero::Inteiro;
  bool booleano_ = false;
  std::int64_t inteiro_ = 0;
  std::uint64_t semSinal_ = 0;
  double real_ = 0.0;
  std::string texto_;  // string content, or the number's lexeme
  std::vector<JsonMembro> membros_;
  std::vector<JsonNo> itens_;
};

struct JsonMembro {
  std::string nome;
  JsonNo valor;
};

class JsonLeitor {
 public:
  // Deeper nesting than this is refused as invalid: no client writes it, and it would otherwise
  // let one request exhaust the stack when the tree is walked or freed.
  static constexpr std::size_t ProfundidadeMaxima = 512;

  // Parses a whole JSON text (UTF-8; bytes that are not valid UTF-8 read as U+FFFD). Nothing when
  // the text is not valid JSON; then *erro, when given, receives the reason.
  static std::optional<JsonNo> parse(std::string_view texto, std::string* erro = nullptr);

  // A number a double cannot hold ("1e400", "-1e999") makes the whole text invalid JSON. For a
  // caller that refuses such a member with its own message: the number as written when that is
  // why the text failed and it was the value of the object's top-level member `membro` (the
  // first of that name: a repeated one is not read anyway); nothing otherwise.
  static std::optional<std::string> NumeroForaDoAlcance(std::string_view texto, std::string_view membro);
  // The same at any depth: the member whose value (or, in an array, one of whose elements) is the
  // number, named as written, with the number as written.
  struct NumeroEstourado {
    std::string membro;
    std::string lexema;
  };
  static std::optional<NumeroEstourado> NumeroForaDoAlcance(std::string_view texto);
};

}  // namespace vorzo
