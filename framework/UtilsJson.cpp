#include "framework/UtilsJson.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "framework/DataSetMemoria.hpp"
#include "framework/Entidade.hpp"
#include "framework/Erro.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsList.hpp"

namespace vorzo {

using nlohmann::ordered_json;

namespace {

const char* const ErroPacoteNaoObjeto = "O pacote JSON não é um objeto.";

bool Digitos(std::string_view s, std::size_t inicio, std::size_t n) {
  if (inicio + n > s.size()) return false;
  for (std::size_t i = inicio; i < inicio + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// "YYYY-MM-DD" at the start of the server's ISO text (four-digit years only).
bool DataIso(std::string_view s) {
  return Digitos(s, 0, 4) && s.size() >= 10 && s[4] == '-' && Digitos(s, 5, 2) && s[7] == '-' && Digitos(s, 8, 2);
}

// "hh:mm:ss" at `inicio`.
bool HoraIso(std::string_view s, std::size_t inicio) {
  return Digitos(s, inicio, 2) && s.size() >= inicio + 8 && s[inicio + 2] == ':' && Digitos(s, inicio + 3, 2) &&
         s[inicio + 5] == ':' && Digitos(s, inicio + 6, 2);
}

std::string DataBr(std::string_view iso) {
  return std::string(iso.substr(8, 2)) + "/" + std::string(iso.substr(5, 2)) + "/" + std::string(iso.substr(0, 4));
}

// The text the terminals have always read for a date, time or timestamp column: "DD/MM/YYYY",
// "hh:mm:ss" and "DD/MM/YYYY hh:mm:ss", without fractions of a second (cut, not rounded) or time
// zone. A timestamp at midnight exactly carries its date alone, as a field's text always did.
// Texts of another shape (infinity, dates before Christ, years past 9999) pass as they are.
std::string TextoDataHoraBr(TipoColuna tipo, std::string_view iso) {
  switch (tipo) {
    case TipoColuna::Data:
      if (DataIso(iso) && iso.size() == 10) return DataBr(iso);
      break;
    case TipoColuna::Hora:
      if (HoraIso(iso, 0)) return std::string(iso.substr(0, 8));
      break;
    case TipoColuna::DataHora:
      if (DataIso(iso) && iso.size() >= 19 && iso[10] == ' ' && HoraIso(iso, 11)) {
        const std::string_view hora = iso.substr(11, 8);
        std::string_view resto = iso.substr(19);
        bool fracao = false;
        if (!resto.empty() && resto.front() == '.') {
          resto.remove_prefix(1);
          while (!resto.empty() && resto.front() >= '0' && resto.front() <= '9') {
            fracao = fracao || resto.front() != '0';
            resto.remove_prefix(1);
          }
        }
        if (!resto.empty() && resto.front() != '+' && resto.front() != '-') break;
        if (hora == "00:00:00" && !fracao) return DataBr(iso);
        return DataBr(iso) + " " + std::string(hora);
      }
      break;
    default:
      break;
  }
  return std::string(iso);
}

}  // namespace

std::string TextoJson(const ordered_json& valor) {
  return valor.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json NumeroJson(double valor) {
  if (!std::isfinite(valor)) return nullptr;
  // 15 significant digits is what a double holds reliably; the noise past it (0.30000000000000004)
  // is not part of the amount.
  char buf[64];
  const auto fim = std::to_chars(buf, buf + sizeof buf, valor, std::chars_format::general, 15).ptr;
  double arredondado = valor;
  std::from_chars(buf, fim, arredondado);
  if (arredondado == std::trunc(arredondado)) {
    if (arredondado >= -9223372036854775808.0 && arredondado < 9223372036854775808.0) {
      return static_cast<std::int64_t>(arredondado);
    }
    if (arredondado > 0 && arredondado < 18446744073709551616.0) {
      return static_cast<std::uint64_t>(arredondado);
    }
  }
  return arredondado;
}

std::vector<JsonNo> LinhasPacoteDados(const JsonNo& pacote) {
  if (!pacote.isObjeto()) throw Erro("O pacote de dados não é um objeto JSON.");
  std::vector<JsonNo> linhas;

  if (const JsonNo* obj = pacote.membro("OBJ")) {
    if (obj->isObjeto()) {
      linhas.push_back(*obj);
    } else if (obj->isLista()) {
      linhas.reserve(obj->itens().size());
      for (std::size_t i = 0; i < obj->itens().size(); ++i) {
        const JsonNo& item = obj->itens()[i];
        if (!item.isObjeto()) {
          throw Erro("O item " + std::to_string(i + 1) +
                     " de \"OBJ\" do pacote de dados não é um objeto.");
        }
        linhas.push_back(item);
      }
    } else {
      throw Erro("O membro \"OBJ\" do pacote de dados não é objeto nem lista.");
    }
    return linhas;
  }

  if (const JsonNo* cam = pacote.membro("CAM")) {
    if (!cam->isLista()) throw Erro("O membro \"CAM\" do pacote de dados não é uma lista de nomes.");
    for (const auto& nome : cam->itens()) {
      if (!nome.isTexto()) {
        throw Erro("O membro \"CAM\" do pacote de dados não é uma lista de nomes.");
      }
    }
    const JsonNo* dad = pacote.membro("DAD");
    if (dad == nullptr) throw Erro("O pacote de dados tem \"CAM\" sem \"DAD\".");
    std::vector<const JsonNo*> valores;
    if (dad->isLista()) {
      for (const auto& v : dad->itens()) valores.push_back(&v);
    } else if (cam->itens().size() == 1) {
      valores.push_back(dad);  // one name, one bare value
    }
    if (valores.size() != cam->itens().size()) {
      throw Erro("O pacote de dados tem " + std::to_string(cam->itens().size()) +
                 " nome(s) em \"CAM\" e " + std::to_string(dad->isLista() ? valores.size() : 1) +
                 " valor(es) em \"DAD\".");
    }
    JsonNo linha = JsonNo::Objeto();
    for (std::size_t i = 0; i < valores.size(); ++i) {
      linha.adicionarMembro(cam->itens()[i].texto(), *valores[i]);
    }
    linhas.push_back(std::move(linha));
    return linhas;
  }

  linhas.push_back(pacote);
  return linhas;
}

// ---------------------------------------------------------------------------------------------
// UtilsJson

std::string UtilsJson::retOk() { return "{\"RET\":0}"; }

std::string UtilsJson::retMen(std::string_view mensagem) {
  ordered_json r = ordered_json::object();
  r["RET"] = 1;
  r["MEN"] = std::string(mensagem);
  return TextoJson(r);
}

std::string UtilsJson::retObjValor(const ordered_json& objeto) {
  return "{\"RET\":0,\"OBJ\":" + TextoJson(objeto) + "}";
}

std::string UtilsJson::retObj(std::string_view textoJson) {
  std::string r = "{\"RET\": 0, \"OBJ\": ";
  r += textoJson;
  r += '}';
  return r;
}

std::string UtilsJson::montaOBJ(std::string_view textoJson) { return montaOBJ(JsonLeitor::parse(textoJson)); }

std::string UtilsJson::montaOBJ(const std::optional<JsonNo>& no) {
  if (!no) return "{}";
  if (!no->isObjeto()) throw Erro(ErroPacoteNaoObjeto);
  return "{\"OBJ\":" + no->paraTexto() + "}";
}

std::string UtilsJson::getValueTag(std::string_view pacote, std::string_view nome) {
  if (pacote.find(nome) == std::string_view::npos) return {};
  return getValueTag(JsonLeitor::parse(pacote), pacote, nome);
}

std::string UtilsJson::getValueTag(const std::optional<JsonNo>& no, std::string_view pacote, std::string_view nome) {
  // A name the text does not hold is no member, whatever the text is.
  if (pacote.find(nome) == std::string_view::npos) return {};
  if (!no) return {};
  if (!no->isObjeto()) throw Erro(ErroPacoteNaoObjeto);
  const JsonNo* membro = no->membro(nome);
  return membro != nullptr ? membro->valorTexto() : std::string();
}

std::string UtilsJson::getValueTagObjeto(const ordered_json& objeto, std::string_view nome) {
  if (!objeto.is_object()) return {};
  const auto it = objeto.find(std::string(nome));
  if (it == objeto.end()) return {};
  switch (it->type()) {
    case ordered_json::value_t::string: return it->get_ref<const std::string&>();
    case ordered_json::value_t::boolean: return it->get<bool>() ? "true" : "false";
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
    case ordered_json::value_t::number_float: return TextoJson(*it);
    default: return {};
  }
}

const JsonNo* UtilsJson::getValuePath(const JsonNo& raiz, std::string_view caminho) {
  const JsonNo* atual = &raiz;
  while (true) {
    const std::size_t ponto = caminho.find('.');
    if (!atual->isObjeto()) return nullptr;
    atual = atual->membro(caminho.substr(0, ponto));
    if (atual == nullptr || atual->isNulo()) return nullptr;
    if (ponto == std::string_view::npos) return atual;
    caminho.remove_prefix(ponto + 1);
  }
}

const JsonNo& UtilsJson::getValuePathObrigatorio(const JsonNo& raiz, std::string_view caminho) {
  const JsonNo* valor = getValuePath(raiz, caminho);
  if (valor == nullptr) throw Erro("Value '" + std::string(caminho) + "' not found");
  return *valor;
}

std::string UtilsJson::getMen(std::string_view pacote) { return getValueTag(pacote, "MEN"); }

bool UtilsJson::isRetObjOK(std::string_view pacote) { return getValueTag(pacote, "RET") == "0"; }

std::optional<ordered_json> UtilsJson::getJsonObjetctByTag(std::string_view nome,
                                                           std::string_view pacote) {
  if (pacote.empty()) throw Erro("O pacote JSON vazio.");
  if (nome.empty()) throw Erro("Tag a ser lida no pacote JSON não foi informada.");
  const auto no = JsonLeitor::parse(pacote);
  if (!no) return std::nullopt;
  if (!no->isObjeto()) throw Erro(ErroPacoteNaoObjeto);
  const JsonNo* membro = no->membro(nome);
  if (membro == nullptr) return std::nullopt;
  if (!membro->isObjeto()) {
    throw Erro("O membro \"" + std::string(nome) + "\" do pacote JSON não é um objeto.");
  }
  return membro->paraJson();
}

std::optional<ordered_json> UtilsJson::newJsonObject(std::string_view textoJson) {
  const auto no = JsonLeitor::parse(textoJson);
  if (!no) return std::nullopt;
  if (!no->isObjeto()) throw Erro("O texto JSON não é um objeto.");
  return no->paraJson();
}

std::optional<ordered_json> UtilsJson::newJsonArray(std::string_view textoJson) {
  const auto no = JsonLeitor::parse(textoJson);
  if (!no) return std::nullopt;
  if (!no->isLista()) throw Erro("O texto JSON não é uma lista.");
  return no->paraJson();
}

ordered_json UtilsJson::jsonBoolean(bool valor) { return valor; }

ordered_json UtilsJson::ObjectToJSON(const TGenericEntity& objeto) { return detalhe::ObjetoDeCampos(objeto); }

namespace {

// One column's member; without a row, the column's empty value (what a null gives).
ordered_json ValorColuna(const TResultado& consulta, std::optional<int> linha, int c) {
  const bool nulo = !linha || consulta.Nulo(*linha, c);
  const std::string_view texto = linha ? consulta.Texto(*linha, c) : std::string_view();
  switch (consulta.Tipo(c)) {
    case TipoColuna::Inteiro32: {
      const auto valor = nulo ? std::nullopt : LerInteiro(texto);
      if (valor && *valor != 0) return *valor;
      return Trim(texto);
    }
    case TipoColuna::Real4:
    case TipoColuna::Real8:
    case TipoColuna::Numerico: {
      double valor = 0;
      // "NaN" and "Infinity" parse too; JSON has no such numbers and they go out as null.
      if (!nulo) {
        const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
        (void)fim;
        if (erro == std::errc::result_out_of_range) valor = HUGE_VAL;
      }
      return NumeroJson(valor);
    }
    case TipoColuna::Booleano:
      return !nulo && texto == "t";
    case TipoColuna::Data:
    case TipoColuna::Hora:
    case TipoColuna::DataHora:
      return TextoDataHoraBr(consulta.Tipo(c), Trim(texto));
    default:
      return Trim(texto);
  }
}

ordered_json ObjetoLinha(const TResultado& consulta, std::optional<int> linha) {
  ordered_json objeto = ordered_json::object();
  for (int c = 0; c < consulta.Colunas(); ++c) {
    const std::string nome = MaiusculasAscii(consulta.NomeColuna(c));
    if (objeto.contains(nome)) continue;
    objeto[nome] = ValorColuna(consulta, linha, c);
  }
  return objeto;
}

}  // namespace

ordered_json UtilsJson::qryToJson(const TResultado& consulta, int linha) { return ObjetoLinha(consulta, linha); }

ordered_json UtilsJson::qryToJson(const TResultado& consulta) {
  return ObjetoLinha(consulta, consulta.Linhas() > 0 ? std::optional<int>(0) : std::nullopt);
}

ordered_json UtilsJson::qryToJsonArray(const TResultado& consulta) {
  ordered_json lista = ordered_json::array();
  for (int linha = 0; linha < consulta.Linhas(); ++linha) lista.push_back(qryToJson(consulta, linha));
  return lista;
}

ordered_json UtilsJson::GetJSONArray(const TDataSetMemoria& ds, std::string_view campo,
                                    std::string_view filtro) {
  ordered_json lista = ordered_json::array();
  const TDataSetMemoria copia = Trim(filtro).empty() ? ds : ds.Filtrado(filtro);
  if (copia.IsEmpty()) return lista;
  const int indice = copia.FieldByName(campo).Index();
  const TFieldType tipo = copia.Campos()[static_cast<std::size_t>(indice)].tipo;
  for (int l = 0; l < copia.RecordCount(); ++l) {
    const ValorCampo& v = copia.ValorLinha(l, indice);
    switch (ClasseDoTipo(tipo)) {
      case ClasseCampo::Inteiro: {
        const ValorCampo i = ConverterParaTipo(v, tipo);
        lista.push_back(std::holds_alternative<int64_t>(i) ? std::get<int64_t>(i) : int64_t{0});
        break;
      }
      case ClasseCampo::Real: {
        const ValorCampo d = ConverterParaTipo(v, tipo);
        lista.push_back(NumeroJson(std::holds_alternative<double>(d) ? std::get<double>(d) : 0.0));
        break;
      }
      default:
        lista.push_back(TextoDoValor(v, tipo));
    }
  }
  return lista;
}

}  // namespace vorzo
