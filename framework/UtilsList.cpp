#include "framework/UtilsList.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include "framework/DataHora.hpp"
#include "framework/DataSetMemoria.hpp"
#include "framework/Texto.hpp"
#include "framework/Trecho.hpp"
#include "framework/UtilsJson.hpp"

namespace vorzo::detalhe {

using nlohmann::ordered_json;

namespace {

// How a load met the value: each way words its failure a little differently, and the texts stay
// exactly so.
enum class FormaFalha {
  Padrao,     // one object, or one column with bare values
  SemEspaco,  // rows given as arrays: no blank before "Erro ao preencher atributo"
  ComCausa,   // elements of an array of objects: the cause follows the value
};

[[noreturn]] void PacoteInvalido() { throw Erro("O pacote JSON é inválido."); }

[[noreturn]] void MembroDeOutroTipo(std::string_view membro, std::string_view esperado) {
  throw Erro("O membro \"" + std::string(membro) + "\" do pacote JSON precisa ser " + std::string(esperado) + ".");
}

void Preencher(TGenericEntity& e, const TPropriedade& p, const JsonNo& v, const std::string& nomeLista,
               FormaFalha forma) {
  try {
    DefinirValorDeLista(e, p, v);
  } catch (const std::exception& causa) {
    // A secret's value is not echoed: the text reaches the log and the terminal's answer. Nor is
    // the package's value whole, nor the cause, which may quote it again.
    const std::string valor = p.secreto ? "***" : TrechoEcoado(v.valorTexto());
    throw Erro("Erro ao carregar JSON Não foi possivel carregar o objeto " + nomeLista +
               (forma == FormaFalha::SemEspaco ? "" : " ") + "Erro ao preencher atributo \"" + p.nome +
               "\".\rValor: " + valor + (forma == FormaFalha::ComCausa ? TrechoEcoado(causa.what()) : ""));
  }
}

void PreencherMembros(TGenericEntity& e, const JsonNo& objeto, const std::string& nomeLista, FormaFalha forma) {
  const TDescricaoEntidade& d = e.Descricao();
  for (const JsonMembro& m : objeto.membros()) {
    if (const TPropriedade* p = d.PorNome(m.nome)) Preencher(e, *p, m.valor, nomeLista, forma);
  }
}

// An object gives one entity, an array of objects one per element.
void CarregarObjetos(const JsonNo& valor, std::string_view membro, const std::string& nomeLista,
                     const NovaEntidade& nova) {
  if (valor.isLista()) {
    for (const JsonNo& elemento : valor.itens()) {
      if (!elemento.isObjeto()) MembroDeOutroTipo(membro, "um objeto ou uma lista de objetos");
      PreencherMembros(nova(), elemento, nomeLista, FormaFalha::ComCausa);
    }
    return;
  }
  if (!valor.isObjeto()) MembroDeOutroTipo(membro, "um objeto ou uma lista de objetos");
  PreencherMembros(nova(), valor, nomeLista, FormaFalha::Padrao);
}

void CarregarColunas(const JsonNo& pacote, const JsonNo& cam, const TDescricaoEntidade& d,
                     const std::string& nomeLista, const NovaEntidade& nova) {
  if (!cam.isLista()) MembroDeOutroTipo("CAM", "uma lista");
  const JsonNo* dad = pacote.membro("DAD");
  if (dad == nullptr || !dad->isLista()) MembroDeOutroTipo("DAD", "uma lista");

  std::vector<const TPropriedade*> colunas;  // null: a column no property takes
  colunas.reserve(cam.itens().size());
  for (const JsonNo& nome : cam.itens()) colunas.push_back(d.PorNome(nome.valorTexto()));

  for (const JsonNo& linha : dad->itens()) {
    TGenericEntity& e = nova();
    if (colunas.size() == 1 && !linha.isLista()) {
      if (colunas.front() != nullptr) Preencher(e, *colunas.front(), linha, nomeLista, FormaFalha::Padrao);
      continue;
    }
    if (!linha.isLista()) MembroDeOutroTipo("DAD", "uma lista de linhas, cada uma uma lista de valores");
    // A row shorter than the columns is a malformed package, not values to make up.
    if (linha.itens().size() < colunas.size()) {
      throw Erro("Uma linha de \"DAD\" do pacote JSON tem menos valores que as colunas de \"CAM\".");
    }
    for (std::size_t i = 0; i < colunas.size(); ++i) {
      if (colunas[i] != nullptr) Preencher(e, *colunas[i], linha.itens()[i], nomeLista, FormaFalha::SemEspaco);
    }
  }
}

}  // namespace

std::string NomeListaDe(const TDescricaoEntidade& descricao) {
  return "TUtilsList<" + descricao.unidade + "." + descricao.classe + ">";
}

void CarregarListaDePacote(const JsonNo& pacote, const TDescricaoEntidade& descricao,
                           const std::string& nomeLista, const NovaEntidade& nova) {
  if (!pacote.isObjeto()) PacoteInvalido();
  // Neither is read here; a package that carries them in another shape is malformed.
  if (const JsonNo* mes = pacote.membro("MES"); mes != nullptr && !mes->isObjeto()) {
    MembroDeOutroTipo("MES", "um objeto");
  }
  if (const JsonNo* det = pacote.membro("DET"); det != nullptr && !det->isLista()) {
    MembroDeOutroTipo("DET", "uma lista");
  }
  if (const JsonNo* cam = pacote.membro("CAM")) {
    CarregarColunas(pacote, *cam, descricao, nomeLista, nova);
  } else if (const JsonNo* obj = pacote.membro("OBJ")) {
    CarregarObjetos(*obj, "OBJ", nomeLista, nova);
  }
}

void CarregarListaDeTexto(std::string_view pacote, const TDescricaoEntidade& descricao,
                          const std::string& nomeLista, const NovaEntidade& nova) {
  const std::optional<JsonNo> raiz = JsonLeitor::parse(pacote);
  if (!raiz) PacoteInvalido();
  CarregarListaDePacote(*raiz, descricao, nomeLista, nova);
}

void CarregarListaDeMembro(const JsonNo& objeto, std::string_view tag, const TDescricaoEntidade&,
                           const std::string& nomeLista, const NovaEntidade& nova) {
  if (!objeto.isObjeto()) PacoteInvalido();
  if (const JsonNo* membro = objeto.membro(tag)) CarregarObjetos(*membro, tag, nomeLista, nova);
}

void CarregarListaPorTag(std::string_view pacote, std::string_view tag, const TDescricaoEntidade& descricao,
                         const std::string& nomeLista, const NovaEntidade& nova) {
  if (pacote.empty()) throw Erro("O pacote JSON vazio.");
  if (tag.empty()) throw Erro("Tag a ser lida no pacote JSON não foi informada.");
  const std::optional<JsonNo> raiz = JsonLeitor::parse(pacote);
  if (!raiz || !raiz->isObjeto()) PacoteInvalido();
  const JsonNo* membro = raiz->membro(tag);
  if (membro == nullptr || membro->isNulo()) return;
  CarregarListaDePacote(*membro, descricao, nomeLista, nova);
}

void DefinirValorDeLista(TGenericEntity& e, const TPropriedade& p, const JsonNo& v) {
  DefinirValorJson(e, p, v, RegraJson::Lista);
}

ordered_json ObjetoDeCampos(const TGenericEntity& e) {
  ordered_json j = ordered_json::object();
  for (const TPropriedade& p : e.Descricao().propriedades) {
    if (p.tipo == TipoDeclarado::Objeto || p.tipo == TipoDeclarado::TBlobField) continue;
    const Valor v = e.LerValor(p);
    if (p.tipo == TipoDeclarado::TDateTime || p.tipo == TipoDeclarado::TDate || p.tipo == TipoDeclarado::TTime) {
      double dias = 0;
      DeValor(v, dias);
      j[p.nome] = FormatarDataHoraIso8601(dias);
      continue;
    }
    if (const auto* i = std::get_if<int32_t>(&v)) {
      j[p.nome] = *i;
    } else if (const auto* l = std::get_if<int64_t>(&v)) {
      j[p.nome] = *l;
    } else if (const auto* d = std::get_if<double>(&v)) {
      j[p.nome] = NumeroJson(*d);
    } else if (const auto* c = std::get_if<Currency>(&v)) {
      j[p.nome] = NumeroJson(c->ParaDouble());
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      j[p.nome] = *s;
    } else if (const auto* b = std::get_if<bool>(&v)) {
      j[p.nome] = *b;
    } else if (const auto* bytes = std::get_if<std::vector<unsigned char>>(&v)) {
      ordered_json lista = ordered_json::array();
      for (unsigned char byte : *bytes) lista.push_back(static_cast<int>(byte));
      j[p.nome] = std::move(lista);
    }
  }
  return j;
}

void PercorrerTabela(TDataSetMemoria& tabela) {
  tabela.First();
  while (!tabela.Eof()) tabela.Next();
}

}  // namespace vorzo::detalhe
