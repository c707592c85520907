#include "framework/FiltroSql.hpp"

#include <cstddef>
#include <utility>
#include <vector>

#include "framework/Banco.hpp"
#include "framework/Entidade.hpp"
#include "framework/Erro.hpp"
#include "framework/Texto.hpp"

namespace vorzo {

namespace {

struct Simbolo {
  enum class Tipo { Nome, Texto, Numero, Operador, Virgula, Fim } tipo;
  std::string texto;
};

class Montador {
 public:
  Montador(std::string_view texto, const TDescricaoEntidade& d, const TConexao& c, const TGramaticaFiltro& g)
      : texto_(texto), d_(d), conexao_(c), g_(g) {}

  TFiltroSql Montar() {
    Separar();
    TFiltroSql f;
    if (Atual().tipo == Simbolo::Tipo::Fim) return f;
    if ((g_.andInicial && Palavra("AND")) || (g_.whereEOrdem && Palavra("WHERE"))) {
      const std::string abertura = MaiusculasAscii(s_[i_++].texto);
      if (FimDasCondicoes()) Recusar(abertura + " sem condição");
    }
    while (!FimDasCondicoes()) {
      if (!f.condicao.empty()) f.condicao += " AND ";
      f.condicao += Comparacao();
      if (Palavra("AND")) {
        ++i_;
        if (FimDasCondicoes()) Recusar("AND sem condição");
      } else if (!FimDasCondicoes()) {
        Recusar("só condições ligadas por AND");
      }
    }
    if (g_.whereEOrdem && Palavra("ORDER")) f.ordem = Ordem();
    if (Atual().tipo != Simbolo::Tipo::Fim) Recusar("texto depois do filtro");
    return f;
  }

 private:
  [[noreturn]] void Recusar(std::string_view motivo) const {
    throw Erro(g_.recusa + " (" + std::string(motivo) + "): " + std::string(texto_));
  }

  static bool Letra(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
  static bool Digito(char c) { return c >= '0' && c <= '9'; }
  static bool Espaco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

  void Separar() {
    const std::string_view t = texto_;
    std::size_t i = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (Espaco(c)) {
        ++i;
      } else if (Letra(c)) {
        std::size_t j = i;
        while (j < t.size() && (Letra(t[j]) || Digito(t[j]) || t[j] == '.')) ++j;
        s_.push_back({Simbolo::Tipo::Nome, std::string(t.substr(i, j - i))});
        i = j;
      } else if (c == '\'') {
        std::string valor;
        std::size_t j = i + 1;
        bool fechado = false;
        while (j < t.size()) {
          if (t[j] == '\'') {
            if (j + 1 < t.size() && t[j + 1] == '\'') {
              valor += '\'';
              j += 2;
              continue;
            }
            fechado = true;
            ++j;
            break;
          }
          valor += t[j++];
        }
        if (!fechado) Recusar("texto sem aspas de fechamento");
        s_.push_back({Simbolo::Tipo::Texto, std::move(valor)});
        i = j;
      } else if (Digito(c) || (c == '-' && i + 1 < t.size() && Digito(t[i + 1]))) {
        std::size_t j = i + 1;
        while (j < t.size() && Digito(t[j])) ++j;
        if (j < t.size() && t[j] == '.') {
          ++j;
          if (j >= t.size() || !Digito(t[j])) Recusar("número");
          while (j < t.size() && Digito(t[j])) ++j;
        }
        s_.push_back({Simbolo::Tipo::Numero, std::string(t.substr(i, j - i))});
        i = j;
      } else if (c == '=') {
        s_.push_back({Simbolo::Tipo::Operador, "="});
        ++i;
      } else if (c == '<' || c == '>' || c == '!') {
        std::string op(1, c);
        if (i + 1 < t.size() && (t[i + 1] == '=' || (c == '<' && t[i + 1] == '>'))) op += t[i + 1];
        if (op == "!") Recusar("operador desconhecido");
        i += op.size();
        s_.push_back({Simbolo::Tipo::Operador, op == "!=" ? std::string("<>") : op});
      } else if (c == ',') {
        s_.push_back({Simbolo::Tipo::Virgula, ","});
        ++i;
      } else {
        Recusar(std::string("caractere ") + c);
      }
    }
    s_.push_back({Simbolo::Tipo::Fim, {}});
  }

  const Simbolo& Atual() const { return s_[i_]; }
  bool Palavra(std::string_view palavra) const {
    return Atual().tipo == Simbolo::Tipo::Nome && IgualSemCaixa(Atual().texto, palavra);
  }
  bool FimDasCondicoes() const {
    return Atual().tipo == Simbolo::Tipo::Fim || (g_.whereEOrdem && Palavra("ORDER"));
  }
  bool PalavraLike() const { return Palavra("LIKE") || (g_.ilike && Palavra("ILIKE")); }

  // The table-qualified column that the current name stands for.
  std::string Coluna() {
    if (Atual().tipo != Simbolo::Tipo::Nome) Recusar("coluna esperada");
    const std::string nome = s_[i_++].texto;
    std::string_view campo = nome;
    if (const auto ponto = campo.find('.'); ponto != std::string_view::npos) {
      const std::string_view prefixo = campo.substr(0, ponto);
      if (!IgualSemCaixa(prefixo, d_.tabela) && !IgualSemCaixa(prefixo, d_.classe)) {
        Recusar("tabela " + std::string(prefixo));
      }
      campo = campo.substr(ponto + 1);
    }
    const TPropriedade* p = nullptr;
    if (!campo.empty() && campo.find('.') == std::string_view::npos) {
      p = d_.PorNome(campo);
      if (p == nullptr || !p->Mapeada()) p = d_.PorCampo(campo);
    }
    if (p == nullptr || !p->Mapeada() || p->secreto || p->tipo == TipoDeclarado::TBlobField ||
        p->tipo == TipoDeclarado::Objeto) {
      Recusar("coluna " + nome);
    }
    return d_.tabela + "." + p->campo;
  }

  std::string TextoLiteral(std::string_view motivo) {
    if (Atual().tipo != Simbolo::Tipo::Texto) Recusar(motivo);
    return conexao_.Literal(s_[i_++].texto);
  }

  std::string Comparacao() {
    std::string r = Coluna();
    if (g_.isNull && Palavra("IS")) {
      ++i_;
      const bool negado = Palavra("NOT");
      if (negado) ++i_;
      if (!Palavra("NULL")) Recusar("IS sem NULL");
      ++i_;
      return r + (negado ? " IS NOT NULL" : " IS NULL");
    }
    if (g_.notLike && Palavra("NOT")) {
      ++i_;
      if (!PalavraLike()) Recusar("NOT sem LIKE");
      r += " NOT";
    }
    if (PalavraLike()) {
      r += " " + MaiusculasAscii(s_[i_++].texto) + " ";
      return r + TextoLiteral("LIKE sem texto");
    }
    if (Atual().tipo != Simbolo::Tipo::Operador) Recusar("operador esperado");
    r += " " + s_[i_++].texto + " ";
    const Simbolo& v = Atual();
    if (v.tipo == Simbolo::Tipo::Texto) return r + TextoLiteral("valor esperado");
    if (v.tipo == Simbolo::Tipo::Numero) return r + s_[i_++].texto;
    if (g_.booleanos && (Palavra("TRUE") || Palavra("FALSE"))) return r + MaiusculasAscii(s_[i_++].texto);
    Recusar("valor esperado");
  }

  std::string Ordem() {
    ++i_;
    if (!Palavra("BY")) Recusar("ORDER sem BY");
    ++i_;
    std::string ordem;
    while (true) {
      std::string item = Coluna();
      if (Palavra("ASC") || Palavra("DESC")) item += " " + MaiusculasAscii(s_[i_++].texto);
      if (!ordem.empty()) ordem += ", ";
      ordem += item;
      if (Atual().tipo != Simbolo::Tipo::Virgula) break;
      ++i_;
    }
    return ordem;
  }

  std::string_view texto_;
  const TDescricaoEntidade& d_;
  const TConexao& conexao_;
  const TGramaticaFiltro& g_;
  std::vector<Simbolo> s_;
  std::size_t i_ = 0;
};

}  // namespace

TFiltroSql MontarFiltroSql(std::string_view texto, const TDescricaoEntidade& descricao, const TConexao& conexao,
                           const TGramaticaFiltro& gramatica) {
  return Montador(texto, descricao, conexao, gramatica).Montar();
}

}  // namespace vorzo
