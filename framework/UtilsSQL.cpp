#include "framework/UtilsSQL.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "framework/Entidade.hpp"
#include "framework/Texto.hpp"

namespace vorzo {

namespace {

// Words up to and including the next blank; only the blank separates.
std::vector<std::string_view> Palavras(std::string_view texto) {
  std::vector<std::string_view> palavras;
  std::size_t inicio = 0;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] == ' ') {
      palavras.push_back(texto.substr(inicio, i + 1 - inicio));
      inicio = i + 1;
    }
  }
  if (inicio < texto.size()) palavras.push_back(texto.substr(inicio));
  return palavras;
}

bool ComecaCom(std::string_view texto, std::string_view prefixo) {
  return texto.substr(0, prefixo.size()) == prefixo;
}

bool Contem(std::string_view texto, std::string_view parte) {
  return texto.find(parte) != std::string_view::npos;
}

// Tracks single-quoted literals across words ('' inside a literal toggles twice, so it stays
// inside). A literal's text is data: a value such as 'TVenda.x' or 'SET' must reach the database
// as written, never as a table name or a keyword.
class Literais {
 public:
  // True when the word starts inside a literal; then updates the state with the word's quotes.
  bool Dentro(std::string_view palavra, bool& temAspas) {
    const bool dentro = dentro_;
    const auto aspas = std::count(palavra.begin(), palavra.end(), '\'');
    temAspas = aspas > 0;
    if (aspas % 2 != 0) dentro_ = !dentro_;
    return dentro;
  }

 private:
  bool dentro_ = false;
};

// The text with the content of its literals blanked, for keyword searches over the whole text.
std::string SemLiterais(std::string_view texto) {
  std::string r(texto);
  bool dentro = false;
  for (char& c : r) {
    if (c == '\'') {
      dentro = !dentro;
    } else if (dentro) {
      c = ' ';
    }
  }
  return r;
}

// The word loop of both converters below: a word inside a literal (or the literal's own words)
// passes unchanged; every other word is what `converter` makes of it, told whether it carried
// quotes. The two differ only in which words they convert and how they tell an UPDATE's SET list.
std::string PorPalavras(std::string_view sql,
                        const std::function<std::string(std::string_view palavra, bool temAspas)>& converter) {
  std::string texto(sql);
  texto += ' ';
  std::string saida;
  saida.reserve(texto.size() + 32);
  Literais literais;
  for (std::string_view palavra : Palavras(texto)) {
    bool temAspas = false;
    if (literais.Dentro(palavra, temAspas)) {
      saida += palavra;
      continue;
    }
    saida += converter(palavra, temAspas);
  }
  return saida;
}

}  // namespace

// Every "T..." word outside quotes; SET ... WHERE of an UPDATE names columns in update form.
std::string UtilsSQL::ConverteClasseToSQL(std::string_view sql) {
  bool update = false, depoisSet = false, depoisWhere = false;
  return PorPalavras(sql, [&](std::string_view palavra, bool temAspas) {
    std::string atual(palavra);
    const std::string aparada = Trim(palavra);
    if (!temAspas && ComecaCom(aparada, "T")) {
      atual = BuscaCampoBD(palavra, update && depoisSet && !depoisWhere);
    } else {
      if (ComecaCom(aparada, "UPDATE")) update = true;
      if (ComecaCom(aparada, "SET")) {
        depoisSet = true;
        depoisWhere = false;
      }
    }
    if (ComecaCom(Trim(atual), "WHERE")) {
      depoisWhere = true;
      depoisSet = false;
    }
    return atual;
  });
}

std::string UtilsSQL::ConverteClasseToSQL(std::string_view sql, std::string_view nomeObjeto) {
  const std::string aparadaSql = Trim(sql);
  if (!nomeObjeto.empty() && !Contem(aparadaSql, nomeObjeto)) return std::string(sql);
  // Only the words naming the object; update form until a FROM (none: the whole statement).
  bool modoUpdate = !Contem(MaiusculasAscii(SemLiterais(aparadaSql)), "FROM");
  return PorPalavras(sql, [&](std::string_view palavra, bool temAspas) {
    const std::string aparada = Trim(palavra);
    if (MaiusculasAscii(aparada) == "FROM") {
      modoUpdate = false;
    } else if (!temAspas && ComecaCom(aparada, "T") && (nomeObjeto.empty() || Contem(palavra, nomeObjeto))) {
      return BuscaCampoBD(palavra, modoUpdate);
    }
    return std::string(palavra);
  });
}

std::string UtilsSQL::BuscaCampoBD(std::string_view palavra, bool modoUpdate) {
  const std::string aparada = Trim(palavra);
  std::string classe, campo;
  bool temCampo = false, virgula = false;
  if (const std::size_t ponto = aparada.find('.'); ponto != std::string::npos) {
    classe = aparada.substr(0, ponto);
    campo = Trim(std::string_view(aparada).substr(ponto + 1));
    temCampo = true;
    if (const std::size_t v = campo.find(','); v != std::string::npos) {
      campo.resize(v);
      virgula = true;
    }
  } else {
    classe = aparada;
    if (const std::size_t v = classe.find(','); v != std::string::npos) {
      classe.resize(v);
      virgula = true;
    }
  }
  const TDescricaoEntidade* d =
      classe.empty() ? nullptr : BuscarDescricao("uc" + classe.substr(1) + "." + classe);
  if (d == nullptr) return std::string(palavra);  // TRUE, TO_CHAR(...), any word naming no entity

  std::string r(palavra);
  if (!modoUpdate) r = d->tabela;
  if (temCampo) {
    if (campo == "*") {
      r = d->tabela + ".*";
    } else if (const TPropriedade* p = d->PorNome(campo); p != nullptr && p->Mapeada()) {
      if (modoUpdate) {
        r = p->campo;
      } else {
        r += "." + p->campo;
      }
    }
  }
  r += virgula ? ", " : "  ";
  return r;
}

std::string PadraoLikeContem(std::string_view texto) {
  std::string s = "%";
  for (char c : texto) {
    if (c == '%' || c == '_' || c == '\\') s += '\\';
    s += c;
  }
  s += '%';
  return s;
}

std::unique_ptr<TGenericEntity> UtilsSQL::Instanciar(std::string_view nomeQualificado) {
  try {
    // Only the unit-qualified form names a class; a bare class name is not looked up here.
    const std::size_t ponto = nomeQualificado.find('.');
    if (ponto == std::string_view::npos || ponto == 0 || ponto + 1 == nomeQualificado.size()) return nullptr;
    const TDescricaoEntidade* d = BuscarDescricao(nomeQualificado);
    if (d == nullptr || !d->criar) return nullptr;
    const std::string esperado = d->unidade + "." + d->classe;
    if (MinusculasAscii(esperado) != MinusculasAscii(nomeQualificado)) return nullptr;
    return d->criar();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace vorzo
