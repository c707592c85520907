#include "records/JsonClientDataSet.hpp"

#include <cctype>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "framework/Base64.hpp"
#include "framework/DataHora.hpp"
#include "framework/JsonLeitor.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsJson.hpp"

namespace vorzo {

using nlohmann::ordered_json;

namespace {

const char* const kJsonInvalido = "Valor informado não é um JSON válido.";
const char* const kPacoteInvalido = "Pacote JSON inválido.";

bool EhMaiuscula(char c) { return c >= 'A' && c <= 'Z'; }
char Minuscula(char c) { return EhMaiuscula(c) ? static_cast<char>(c - 'A' + 'a') : c; }
char Maiuscula(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool TipoInteiro32(TFieldType t) {
  return t == TFieldType::ftSmallint || t == TFieldType::ftInteger || t == TFieldType::ftWord ||
         t == TFieldType::ftAutoInc;
}
bool TipoTextoLargo(TFieldType t) {
  return t == TFieldType::ftWideString || t == TFieldType::ftFixedWideChar || t == TFieldType::ftWideMemo;
}
bool TipoString(TFieldType t) {
  return t == TFieldType::ftString || t == TFieldType::ftFixedChar || t == TFieldType::ftGuid;
}
bool TipoCarimbo(TFieldType t) { return t == TFieldType::ftDateTime || t == TFieldType::ftTimeStamp; }

// ---- ISO 8601 ----

std::string Iso8601(double dias) { return FormatarDataHoraIso8601(dias); }

bool Digitos(std::string_view s, std::size_t& pos, std::size_t n, int& v) {
  if (pos + n > s.size()) return false;
  v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  return true;
}

// "yyyy-mm-dd[(T| )hh:mm[:ss[.fff]]][Z|(+|-)hh[:mm]]"; an explicit offset is brought to UTC.
std::optional<double> LerIso8601(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  PartesDataHora p;
  std::size_t pos = 0;
  if (!Digitos(s, pos, 4, p.ano) || pos >= s.size() || s[pos++] != '-' || !Digitos(s, pos, 2, p.mes) ||
      pos >= s.size() || s[pos++] != '-' || !Digitos(s, pos, 2, p.dia))
    return std::nullopt;
  p.hora = p.minuto = p.segundo = p.milissegundo = 0;
  int deslocamentoMin = 0;
  if (pos < s.size() && (s[pos] == 'T' || s[pos] == ' ')) {
    ++pos;
    if (!Digitos(s, pos, 2, p.hora) || pos >= s.size() || s[pos++] != ':' || !Digitos(s, pos, 2, p.minuto))
      return std::nullopt;
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!Digitos(s, pos, 2, p.segundo)) return std::nullopt;
      if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        int casas = 0, ms = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
          if (casas < 3) ms = ms * 10 + (s[pos] - '0');
          ++casas;
          ++pos;
        }
        if (casas == 0) return std::nullopt;
        for (int c = casas; c < 3; ++c) ms *= 10;
        p.milissegundo = ms;
      }
    }
    if (pos < s.size() && s[pos] == 'Z') {
      ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
      const int sinal = s[pos++] == '-' ? -1 : 1;
      int hh = 0, mm = 0;
      if (!Digitos(s, pos, 2, hh)) return std::nullopt;
      if (pos < s.size() && s[pos] == ':') ++pos;
      if (pos < s.size() && !Digitos(s, pos, 2, mm)) return std::nullopt;
      deslocamentoMin = sinal * (hh * 60 + mm);
    }
  }
  if (pos != s.size()) return std::nullopt;
  if (p.mes < 1 || p.mes > 12 || p.dia < 1 || p.hora > 23 || p.minuto > 59 || p.segundo > 59) return std::nullopt;
  const double dias = CodificarDataHora(p);
  const PartesDataHora volta = DecodificarDataHora(dias);
  if (volta.ano != p.ano || volta.mes != p.mes || volta.dia != p.dia) return std::nullopt;  // 31/02
  return dias - static_cast<double>(deslocamentoMin) / (24.0 * 60.0);
}

// ---- Parameters ----

ordered_json ValorParametro(const TParam& p, bool converter) {
  const ValorCampo& v = p.Value;
  if (std::holds_alternative<std::monostate>(v)) return nullptr;
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  if (const auto* d = std::get_if<double>(&v)) {
    if (ClasseDoTipo(p.DataType) != ClasseCampo::DataHora) return NumeroJson(*d);
    if (!converter) return TextoDoValor(v, p.DataType);
    if (p.DataType == TFieldType::ftDate) return FormatarDataIso(*d);
    if (p.DataType == TFieldType::ftTime) return FormatarHora(*d);
    return Iso8601(*d);
  }
  if (const auto* y = std::get_if<std::vector<unsigned char>>(&v)) return CodificarBase64(*y);
  return TextoDoValor(v, p.DataType);
}

std::string TextoParametroRest(const TParam& p) {
  const ordered_json j = ValorParametro(p, true);
  if (j.is_string()) return j.get<std::string>();
  if (j.is_boolean()) return j.get<bool>() ? "true" : "false";
  if (j.is_number_integer()) return std::to_string(j.get<int64_t>());
  if (j.is_number()) return TextoDecimalPonto(j.get<double>());
  return TextoJson(j);
}

std::vector<std::string> SepararCampos(std::string_view lista) {
  std::vector<std::string> nomes;
  std::size_t inicio = 0;
  while (inicio <= lista.size()) {
    const std::size_t fim = lista.find(';', inicio);
    const std::string nome = Trim(lista.substr(inicio, fim == std::string_view::npos ? lista.npos : fim - inicio));
    if (!nome.empty()) nomes.push_back(nome);
    if (fim == std::string_view::npos) break;
    inicio = fim + 1;
  }
  return nomes;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Parameters

TParam& TParams::CreateParam(TFieldType tipo, std::string nome, const ValorCampo& valor) {
  ValorCampo convertido = ConverterParaTipo(valor, tipo);
  if (TParam* existente = FindParam(nome)) {
    existente->DataType = tipo;
    existente->Value = std::move(convertido);
    return *existente;
  }
  itens_.push_back(TParam{std::move(nome), tipo, std::move(convertido)});
  return itens_.back();
}

TParam* TParams::FindParam(std::string_view nome) {
  for (auto& p : itens_)
    if (IgualSemCaixa(p.Name, nome)) return &p;
  return nullptr;
}

const TParam* TParams::FindParam(std::string_view nome) const {
  return const_cast<TParams*>(this)->FindParam(nome);
}

TParam& TParams::ParamByName(std::string_view nome) {
  if (TParam* p = FindParam(nome)) return *p;
  throw Erro("Parâmetro '" + std::string(nome) + "' não encontrado.");
}

// ---------------------------------------------------------------------------------------------
// The JSON value field

const std::string& TJSONValueField::FieldName() const { return ds_->Campos().at(indice_).nome; }
int TJSONValueField::Size() const { return ds_->Campos().at(indice_).tamanho; }
bool TJSONValueField::Required() const {
  for (const auto& n : ds_->obrigatorios_)
    if (IgualSemCaixa(n, FieldName())) return true;
  return false;
}
bool TJSONValueField::IsNull() const { return ds_->Fields(indice_).IsNull(); }
std::string TJSONValueField::AsString() const { return ds_->Fields(indice_).AsString(); }

void TJSONValueField::SetAsString(std::string_view texto) {
  if (texto.empty()) {
    ds_->Fields(indice_).Clear();
    return;
  }
  if (!JsonLeitor::parse(texto)) throw Erro(kJsonInvalido);
  ds_->Fields(indice_).SetAsString(texto);
}

void TJSONValueField::AsJSONValue(const ordered_json& valor) { ds_->Fields(indice_).SetAsString(TextoJson(valor)); }

void TJSONValueField::AsJSONValueAndFree(ordered_json&& valor) {
  const ordered_json proprio = std::move(valor);
  AsJSONValue(proprio);
}

void TJSONValueField::UseAsJSONValue(const std::function<void(const ordered_json&)>& procedimento) const {
  const auto no = JsonLeitor::parse(AsString());
  if (no && procedimento) procedimento(no->paraJson());
}

void TJSONValueField::UseAsJSONObject(const std::function<void(const ordered_json&)>& procedimento) const {
  const auto no = JsonLeitor::parse(AsString());
  if (no && no->isObjeto() && procedimento) procedimento(no->paraJson());
}

void TJSONValueField::UseAsJSONArray(const std::function<void(const ordered_json&)>& procedimento) const {
  const auto no = JsonLeitor::parse(AsString());
  if (no && no->isLista() && procedimento) procedimento(no->paraJson());
}

TJSONValueField TJSONValueField::Clone(TJsonClientDataSet& destino) const {
  return destino.AdicionarCampoJson(FieldName(), Size(), Required());
}

// ---------------------------------------------------------------------------------------------
// The dataset

TJsonClientDataSet::TJsonClientDataSet(std::string name) : Name(std::move(name)), vida_(std::make_shared<Vida>()) {
  vida_->ds = this;
}

TJsonClientDataSet::~TJsonClientDataSet() {
  // An answer still on its way finds the table gone and drops itself; one being loaded right now
  // finishes first.
  std::lock_guard l(vida_->m);
  vida_->ds = nullptr;
}

std::string TJsonClientDataSet::NomeJson(std::string_view nome) {
  std::string r;
  r.reserve(nome.size());
  if (nome.find('_') == std::string_view::npos) {
    for (char c : nome) r += Minuscula(c);
    return r;
  }
  bool proxMaiuscula = false;
  for (char c : nome) {
    if (c == '_') {
      proxMaiuscula = true;
    } else if (proxMaiuscula) {
      r += Maiuscula(c);
      proxMaiuscula = false;
    } else {
      r += Minuscula(c);
    }
  }
  return r;
}

std::string TJsonClientDataSet::NomeSeparado(std::string_view membro) {
  std::string r;
  r.reserve(membro.size() + 4);
  for (char c : membro) {
    if (EhMaiuscula(c)) {
      r += '_';
      r += Minuscula(c);
    } else {
      r += c;
    }
  }
  return r;
}

TJSONValueField TJsonClientDataSet::AdicionarCampoJson(std::string nome, int tamanho, bool obrigatorio) {
  AdicionarCampo(nome, TFieldType::ftWideMemo, tamanho);
  if (obrigatorio) obrigatorios_.push_back(nome);
  camposJson_.push_back(std::move(nome));
  return TJSONValueField(*this, FieldCount() - 1);
}

bool TJsonClientDataSet::CampoJson(std::string_view nome) const {
  for (const auto& n : camposJson_)
    if (IgualSemCaixa(n, nome)) return true;
  return false;
}

TJSONValueField TJsonClientDataSet::JSONValueField(std::string_view nome) {
  const int i = IndiceCampo(nome);
  if (i < 0 || !CampoJson(nome)) throw Erro("Campo '" + std::string(nome) + "' não é um campo JSON.");
  return TJSONValueField(*this, i);
}

// ---- Requests ----

void TJsonClientDataSet::VerificarOpen() const {
  if (Rotina.empty()) throw Erro("Não existe rotina configurada para o componente " + Name);
  // The keyed form addresses the route alone.
  if (Funcao.empty() && ChavePrimaria.empty())
    throw Erro("Não existe função configurada para o componente " + Name);
  if (FieldCount() == 0) throw Erro("Não existem campos definidos para o componente " + Name);
  if (!JsonConnection) throw Erro("Não existe JsonConnection configurada para o componente " + Name);
}

void TJsonClientDataSet::VerificarEnvio() const {
  if (Rotina.empty()) throw Erro("Não há rotina configurada");
  if (!JsonConnection) throw Erro("Não há JSONConnection configurado");
}

void TJsonClientDataSet::AbrirVazio() {
  Close();
  CreateDataSet();
  if (DetailSource && DetailSource->FieldCount() > 0) {
    DetailSource->Close();
    DetailSource->CreateDataSet();
  }
}

std::string TJsonClientDataSet::CorpoParametros() const {
  ordered_json objeto = ordered_json::object();
  for (const auto& p : Params.Itens()) objeto[MaiusculasAscii(p.Name)] = ValorParametro(p, false);
  return TextoJson(objeto);
}

std::shared_ptr<TRestRequest> TJsonClientDataSet::MontarRequisicaoRest(bool UsaPacote, TMetodoHttp Metodo) const {
  auto r = std::make_shared<TRestRequest>();
  r->Method = Metodo;
  r->Accept = "application/json";
  r->ContentType = "application/json";
  if (!ChavePrimaria.empty()) {
    const TParam* id = nullptr;
    if (Metodo != TMetodoHttp::rmGET) {
      const TParam* p = Params.FindParam(ChavePrimaria);
      if (p && ClasseDoTipo(p->DataType) == ClasseCampo::Inteiro && std::holds_alternative<int64_t>(p->Value))
        id = p;
    }
    r->AdicionarSegmento("rotina", Rotina);
    if (id) {
      r->Resource = "{rotina}/{id}";
      r->AdicionarSegmento("id", std::to_string(std::get<int64_t>(id->Value)));
    } else {
      r->Resource = "{rotina}";
    }
  } else {
    r->Resource = "{rotina}/{funcao}";
    r->AdicionarSegmento("rotina", Rotina);
    r->AdicionarSegmento("funcao", Funcao);
  }
  if (Metodo == TMetodoHttp::rmGET) {
    if (UsaPacote) {
      if (!Trim(Pacote).empty()) {
        const auto no = JsonLeitor::parse(Pacote);
        if (!no || !no->isObjeto()) throw Erro(kPacoteInvalido);
        for (const auto& m : no->membros()) {
          if (m.valor.isNulo()) continue;
          r->AdicionarParametro(m.nome, m.valor.isObjeto() || m.valor.isLista() ? m.valor.paraTexto()
                                                                                : m.valor.valorTexto());
        }
      }
    } else {
      for (const auto& p : Params.Itens()) {
        if (std::holds_alternative<std::monostate>(p.Value)) continue;
        r->AdicionarParametro(NomeJson(p.Name), TextoParametroRest(p));
      }
    }
  } else if (UsaPacote) {
    r->Body = Pacote;
  } else {
    ordered_json objeto = ordered_json::object();
    for (const auto& p : Params.Itens()) objeto[NomeJson(p.Name)] = ValorParametro(p, true);
    r->Body = TextoJson(objeto);
  }
  return r;
}

bool TJsonClientDataSet::Open(bool UsaPacote, TMetodoHttp Metodo) {
  VerificarOpen();
  AbrirVazio();
  std::shared_ptr<TRestRequest> requisicao;
  if (FormaRest()) {
    requisicao = MontarRequisicaoRest(UsaPacote, Metodo);
  } else {
    requisicao = std::make_shared<TRestRequest>();
    requisicao->Method = TMetodoHttp::rmPOST;
    requisicao->Resource = "{rotina}/{funcao}";
    requisicao->AdicionarSegmento("rotina", Rotina);
    requisicao->AdicionarSegmento("funcao", Funcao);
    requisicao->Body = UsaPacote ? Pacote : CorpoParametros();
    requisicao->ContentType = "application/json";
    requisicao->Accept = "application/json";
  }
  if (!JsonConnection->Requisitar(*requisicao)) return false;
  retorno_ = requisicao->Response ? requisicao->Response->Content : std::string();
  CarregarTexto(retorno_, ModoCarga::Acrescentar);
  return true;
}

void TJsonClientDataSet::OpenAsync(std::function<void(bool)> AoCompletar, TComponenteControles* Componente,
                                   TMetodoHttp Metodo) {
  if (!FormaRest()) throw Erro("Apenas RESTful suportado.");
  VerificarOpen();
  auto requisicao = MontarRequisicaoRest(false, Metodo);
  if (Timeout > 0) requisicao->Timeout = Timeout;
  if (Componente) Componente->DesabilitarControles();
  ++emAndamento_;
  auto vida = vida_;
  auto concluir = [vida, requisicao, AoCompletar, Componente](bool ok) {
    std::lock_guard l(vida->m);
    TJsonClientDataSet* ds = vida->ds;
    if (!ds) return;
    --ds->emAndamento_;
    bool resultado = ok;
    if (ok) {
      try {
        const std::string conteudo = requisicao->Response ? requisicao->Response->Content : std::string();
        if (!Trim(conteudo).empty()) {
          ds->retorno_ = conteudo;
          if (!ds->Active()) ds->CreateDataSet();
          ds->CarregarTexto(conteudo, ModoCarga::Substituir);
        }
      } catch (const std::exception& e) {
        GravarLogErro("Falha ao carregar a resposta de " + ds->Name + ": " + e.what());
        resultado = false;
      }
    }
    if (Componente) Componente->HabilitarControles();
    if (AoCompletar) AoCompletar(resultado);
  };
  try {
    JsonConnection->RequisitarAsync(requisicao, concluir);
  } catch (...) {
    --emAndamento_;
    if (Componente) Componente->HabilitarControles();
    throw;
  }
}

int64_t TJsonClientDataSet::ValorChave() const {
  const auto campo = FindField(ChavePrimaria);
  if (!campo) throw Erro("Campo '" + ChavePrimaria + "' não encontrado.");
  return campo->IsNull() ? 0 : campo->AsLargeInt();
}

bool TJsonClientDataSet::Enviar(TMetodoHttp metodo, const std::string& recurso, const std::optional<std::string>& id,
                                const std::string& corpo, const std::string& funcao, std::string& resposta) {
  TRestRequest r;
  r.Method = metodo;
  r.Accept = "application/json";
  r.ContentType = "application/json";
  r.AdicionarSegmento("rotina", Rotina);
  if (!ChavePrimaria.empty()) {
    r.Resource = recurso;
    if (id) r.AdicionarSegmento("id", *id);
    if (metodo != TMetodoHttp::rmDELETE) r.Body = corpo;
  } else {
    r.Method = TMetodoHttp::rmPOST;
    r.Resource = "{rotina}/{funcao}";
    r.AdicionarSegmento("funcao", funcao);
    r.Body = corpo;
  }
  const bool ok = JsonConnection->Requisitar(r);
  resposta = r.Response ? r.Response->Content : std::string();
  return ok;
}

std::string TJsonClientDataSet::PacoteLinhaAtual(bool converter) {
  ordered_json linha = getDataJSON(converter);
  if (DetailSource) {
    ordered_json lista = ordered_json::array();
    lista.push_back(std::move(linha));
    if (DetailSource->State() == EstadoDataSet::Edicao || DetailSource->State() == EstadoDataSet::Insercao)
      DetailSource->Post();
    for (int r = 0; r < DetailSource->RecordCount(); ++r) {
      lista.push_back(DetailSource->ObjetoLinha(
          [&](int c) -> const ValorCampo& { return DetailSource->ValorLinha(r, c); }, converter, false));
    }
    return TextoJson(lista);
  }
  if (EnviarArray) return TextoJson(ordered_json::array({std::move(linha)}));
  return TextoJson(linha);
}

bool TJsonClientDataSet::ApplyUpdates(const std::string& pFuncao) {
  VerificarEnvio();
  const bool chave = !ChavePrimaria.empty();
  const std::string corpo = PacoteLinhaAtual(chave);
  std::string resposta;
  bool ok = false;
  if (chave) {
    const int64_t id = ValorChave();
    if (id != 0)
      ok = Enviar(TMetodoHttp::rmPUT, "{rotina}/{id}", std::to_string(id), corpo, "", resposta);
    else
      ok = Enviar(TMetodoHttp::rmPOST, "{rotina}", std::nullopt, corpo, "", resposta);
  } else {
    ok = Enviar(TMetodoHttp::rmPOST, "", std::nullopt, corpo, pFuncao.empty() ? Funcao : pFuncao, resposta);
  }
  if (ok && !Trim(resposta).empty()) {
    retorno_ = resposta;
    CarregarTexto(resposta, ModoCarga::LinhaAtual);
  }
  return ok;
}

bool TJsonClientDataSet::ApplyUpdatesAll(const std::string& pFuncao) {
  VerificarEnvio();
  const bool chave = !ChavePrimaria.empty();
  const std::string corpo = TextoJson(getJSON(chave));
  std::string resposta;
  const bool ok = chave ? Enviar(TMetodoHttp::rmPOST, "{rotina}", std::nullopt, corpo, "", resposta)
                        : Enviar(TMetodoHttp::rmPOST, "", std::nullopt, corpo, pFuncao.empty() ? Funcao : pFuncao,
                                 resposta);
  if (ok && !Trim(resposta).empty()) {
    retorno_ = resposta;
    CarregarTexto(resposta, ModoCarga::Substituir);
  }
  return ok;
}

bool TJsonClientDataSet::Remove(bool Refresh) {
  VerificarEnvio();
  std::string resposta;
  bool ok = false;
  if (!ChavePrimaria.empty())
    ok = Enviar(TMetodoHttp::rmDELETE, "{rotina}/{id}", std::to_string(ValorChave()), "", "", resposta);
  else
    ok = Enviar(TMetodoHttp::rmPOST, "", std::nullopt, TextoJson(getDataJSON()), "EXCLUIR", resposta);
  if (ok && Refresh) Open(false, TMetodoHttp::rmGET);
  return ok;
}

void TJsonClientDataSet::RemoveAsync(bool Refresh, std::function<void(bool)> AoCompletar) {
  VerificarEnvio();
  auto r = std::make_shared<TRestRequest>();
  r->Accept = "application/json";
  r->ContentType = "application/json";
  r->AdicionarSegmento("rotina", Rotina);
  if (!ChavePrimaria.empty()) {
    r->Method = TMetodoHttp::rmDELETE;
    r->Resource = "{rotina}/{id}";
    r->AdicionarSegmento("id", std::to_string(ValorChave()));
  } else {
    r->Method = TMetodoHttp::rmPOST;
    r->Resource = "{rotina}/{funcao}";
    r->AdicionarSegmento("funcao", "EXCLUIR");
    r->Body = TextoJson(getDataJSON());
  }
  ++emAndamento_;
  auto vida = vida_;
  auto concluir = [vida, AoCompletar, Refresh](bool ok) {
    std::lock_guard l(vida->m);
    TJsonClientDataSet* ds = vida->ds;
    if (!ds) return;
    --ds->emAndamento_;
    bool resultado = ok;
    if (ok && Refresh) {
      try {
        resultado = ds->Open(false, TMetodoHttp::rmGET);
      } catch (const std::exception& e) {
        GravarLogErro("Falha ao recarregar " + ds->Name + ": " + e.what());
        resultado = false;
      }
    }
    if (AoCompletar) AoCompletar(resultado);
  };
  try {
    JsonConnection->RequisitarAsync(r, concluir);
  } catch (...) {
    --emAndamento_;
    throw;
  }
}

// ---- Loading ----

void TJsonClientDataSet::LoadFromJson(std::string_view json, bool LimparJCDS) {
  if (json.empty()) throw Erro("Pacote JSON vazio");
  if (LimparJCDS) EmptyDataSet();
  CarregarTexto(json, ModoCarga::Acrescentar);
}

void TJsonClientDataSet::LoadFromDataJson(std::string_view json, bool LimparJCDS) {
  if (json.empty()) throw Erro("Pacote JSON vazio.");
  auto dados = JsonLeitor::parse(json);
  if (!dados) throw Erro(kPacoteInvalido);
  JsonNo pacote = JsonNo::Objeto();
  pacote.adicionarMembro("RET", JsonNo::Texto("0"));
  pacote.adicionarMembro("OBJ", std::move(*dados));
  if (LimparJCDS) EmptyDataSet();
  Carregar(pacote, ModoCarga::Acrescentar);
}

void TJsonClientDataSet::LoadFromJSONByTag(std::string_view JSONPacote, std::string_view Tag, bool LimparJCDS) {
  if (JSONPacote.empty()) throw Erro("O pacote JSON vazio.");
  if (Tag.empty()) throw Erro("Tag a ser lida no pacote JSON não foi informada.");
  const auto no = JsonLeitor::parse(JSONPacote);
  if (!no || !no->isObjeto()) throw Erro(kPacoteInvalido);
  const JsonNo* valor = no->membro(Tag);
  if (!valor) return;
  if (LimparJCDS) EmptyDataSet();
  Carregar(*valor, ModoCarga::Acrescentar);
}

void TJsonClientDataSet::CarregarTexto(std::string_view texto, ModoCarga modo) {
  if (Trim(texto).empty()) return;
  const auto no = JsonLeitor::parse(texto);
  if (!no) throw Erro(kPacoteInvalido);
  Carregar(*no, modo);
}

namespace {

using MembrosLinha = std::vector<std::pair<std::string, const JsonNo*>>;

MembrosLinha MembrosDe(const JsonNo& objeto) {
  MembrosLinha m;
  for (const auto& membro : objeto.membros()) m.emplace_back(membro.nome, &membro.valor);
  return m;
}

void LinhasDeLista(const JsonNo& lista, std::vector<MembrosLinha>& linhas) {
  for (const auto& item : lista.itens()) {
    if (!item.isObjeto()) throw Erro("Pacote JSON inválido: linha que não é um objeto.");
    linhas.push_back(MembrosDe(item));
  }
}

void LinhasDeCamDad(const JsonNo& pacote, std::vector<MembrosLinha>& linhas) {
  const JsonNo* cam = pacote.membro("CAM");
  if (!cam->isLista()) throw Erro("Pacote JSON inválido: \"CAM\" não é uma lista.");
  std::vector<std::string> nomes;
  for (const auto& n : cam->itens()) {
    if (!n.isTexto()) throw Erro("Pacote JSON inválido: \"CAM\" não é uma lista de nomes.");
    nomes.push_back(n.texto());
  }
  const JsonNo* dad = pacote.membro("DAD");
  if (!dad || dad->isNulo() || nomes.empty()) return;
  auto linhaDeValores = [&](const JsonNo& valores) {
    MembrosLinha m;
    for (std::size_t k = 0; k < nomes.size() && k < valores.itens().size(); ++k)
      m.emplace_back(nomes[k], &valores.itens()[k]);
    linhas.push_back(std::move(m));
  };
  if (!dad->isLista()) {
    if (nomes.size() != 1) throw Erro("Pacote JSON inválido: \"DAD\" não corresponde a \"CAM\".");
    linhas.push_back({{nomes[0], dad}});
    return;
  }
  bool todasListas = true, nenhumaLista = true;
  for (const auto& item : dad->itens()) {
    if (item.isLista())
      nenhumaLista = false;
    else
      todasListas = false;
  }
  if (todasListas) {
    for (const auto& item : dad->itens()) linhaDeValores(item);
  } else if (nomes.size() == 1) {
    for (const auto& item : dad->itens()) {
      if (item.isLista())
        linhaDeValores(item);
      else
        linhas.push_back({{nomes[0], &item}});
    }
  } else if (nenhumaLista && dad->itens().size() == nomes.size()) {
    linhaDeValores(*dad);  // the values of a single row
  } else {
    throw Erro("Pacote JSON inválido: \"DAD\" não corresponde a \"CAM\".");
  }
}

}  // namespace

void TJsonClientDataSet::Carregar(const JsonNo& raiz, ModoCarga modo) {
  std::vector<MembrosLinha> linhas;
  std::vector<MembrosLinha> detalhe;
  bool temDetalhe = false;
  std::deque<JsonNo> guarda;  // texts of "OBJ" parsed here live as long as their rows

  if (raiz.isLista()) {
    LinhasDeLista(raiz, linhas);
  } else if (raiz.isObjeto()) {
    const bool envelope = raiz.membro("OBJ") || raiz.membro("CAM") || raiz.membro("MES") || raiz.membro("DET") ||
                          raiz.membro("RET");
    if (!envelope) {
      linhas.push_back(MembrosDe(raiz));
    } else {
      if (const JsonNo* obj = raiz.membro("OBJ")) {
        const JsonNo* valor = obj;
        if (obj->isTexto()) {
          auto interno = JsonLeitor::parse(obj->texto());
          valor = nullptr;
          if (interno && (interno->isObjeto() || interno->isLista())) {
            guarda.push_back(std::move(*interno));
            valor = &guarda.back();
          }
        }
        if (valor && valor->isObjeto()) linhas.push_back(MembrosDe(*valor));
        if (valor && valor->isLista()) LinhasDeLista(*valor, linhas);
      }
      if (raiz.membro("CAM")) LinhasDeCamDad(raiz, linhas);
      if (const JsonNo* mes = raiz.membro("MES"); mes && mes->isObjeto()) linhas.push_back(MembrosDe(*mes));
      if (const JsonNo* det = raiz.membro("DET"); det && det->isLista()) {
        // "DET" also carries the details of a failure (texts); only a list of rows is loaded.
        bool linhasDet = true;
        for (const auto& item : det->itens()) linhasDet = linhasDet && item.isObjeto();
        if (linhasDet) {
          temDetalhe = true;
          for (const auto& item : det->itens()) detalhe.push_back(MembrosDe(item));
        }
      }
    }
  } else if (!raiz.isNulo()) {
    throw Erro(kPacoteInvalido);
  }

  if (OnAntesCarregarDados) OnAntesCarregarDados(*this);
  if (!Active()) CreateDataSet();
  auto acrescentar = [](TJsonClientDataSet& ds, const MembrosLinha& membros) {
    ds.TDataSetMemoria::Append();
    try {
      ds.GravarMembros(membros);
      ds.Post();
    } catch (...) {
      ds.Cancel();
      throw;
    }
  };
  switch (modo) {
    case ModoCarga::Substituir:
      if (!linhas.empty()) TDataSetMemoria::EmptyDataSet();
      [[fallthrough]];
    case ModoCarga::Acrescentar:
      for (const auto& l : linhas) acrescentar(*this, l);
      First();
      break;
    case ModoCarga::LinhaAtual:
      if (!linhas.empty()) {
        if (IsEmpty()) {
          acrescentar(*this, linhas.front());
        } else {
          TDataSetMemoria::Edit();
          try {
            GravarMembros(linhas.front());
            Post();
          } catch (...) {
            Cancel();
            throw;
          }
        }
      }
      break;
  }
  if (temDetalhe && DetailSource && DetailSource->FieldCount() > 0) {
    if (!DetailSource->Active()) DetailSource->CreateDataSet();
    DetailSource->TDataSetMemoria::EmptyDataSet();
    for (const auto& l : detalhe) acrescentar(*DetailSource, l);
    DetailSource->First();
  }
  if (OnDadosCarregados) OnDadosCarregados(*this);
}

void TJsonClientDataSet::GravarMembros(const Membros& membros) {
  for (const auto& [nome, valor] : membros) {
    int i = IndiceCampo(nome);
    if (i < 0) i = IndiceCampo(NomeSeparado(nome));
    if (i < 0) continue;
    AtribuirJson(Fields(i), *valor);
  }
}

void TJsonClientDataSet::AtribuirJson(TCampo campo, const JsonNo& v) {
  if (v.isNulo()) {
    campo.Clear();
    return;
  }
  const TFieldType tipo = campo.DataType();
  // A field that holds JSON keeps the value's JSON text, so that it always reads back as JSON.
  if (CampoJson(campo.FieldName())) {
    campo.SetAsString(v.paraTexto());
    return;
  }
  const std::string textoValor = v.isObjeto() || v.isLista() ? v.paraTexto() : v.valorTexto();
  switch (ClasseDoTipo(tipo)) {
    case ClasseCampo::Real:
      if (v.isNumero())
        campo.SetAsFloat(v.numero());
      else if (v.isTexto())
        campo.SetAsFloat(ConverteStrToNumero(v.texto()));
      else
        campo.SetAsFloat(0);
      return;
    case ClasseCampo::Inteiro:
      if (v.isNumero()) {
        if (auto i = v.inteiro())
          campo.SetAsInteger(*i);
        else
          campo.SetValue(v.numero());
      } else if (v.isBooleano()) {
        campo.SetAsInteger(v.booleano() ? 1 : 0);
      } else {
        campo.SetAsString(textoValor);
      }
      return;
    case ClasseCampo::Booleano:
      campo.SetAsBoolean(v.isBooleano() && v.booleano());
      return;
    case ClasseCampo::DataHora:
      if (v.isNumero()) {
        campo.SetAsDateTime(v.numero());
        return;
      }
      if (v.isTexto()) {
        const std::string& t = v.texto();
        const bool iso = TipoCarimbo(tipo) ? t.find('-') != std::string::npos
                                           : (tipo == TFieldType::ftDate && t.size() == 10 && t[4] == '-' && t[7] == '-');
        if (iso) {
          const auto d = LerIso8601(t);
          if (!d) throw ErroConversao("'" + t + "' não é uma data e hora válida.");
          campo.SetAsDateTime(*d);
          return;
        }
      }
      campo.SetAsString(textoValor);
      return;
    default:
      break;
  }
  if (TipoTextoLargo(tipo)) {
    campo.SetAsString(v.isTexto() ? v.texto() : v.paraTexto());
  } else if (TipoString(tipo)) {
    if (v.isLista()) {
      const std::string t = v.paraTexto();
      campo.SetAsString(std::string_view(t).substr(1, t.size() - 2));
    } else if (v.isTexto() && v.texto().empty()) {
      campo.Clear();
    } else {
      campo.SetAsString(textoValor);
    }
  } else {
    campo.SetAsString(textoValor);
  }
}

// ---- Rows as JSON ----

std::optional<ordered_json> TJsonClientDataSet::ValorSaida(int campo, const ValorCampo& valor, bool converter,
                                                           bool enviarNulos, bool completo) const {
  const TDefinicaoCampo& def = Campos().at(static_cast<std::size_t>(campo));
  const TFieldType tipo = def.tipo;
  const bool incluirNulo = enviarNulos || completo;
  if (std::holds_alternative<std::monostate>(valor)) return incluirNulo ? std::optional<ordered_json>(nullptr) : std::nullopt;
  if (CampoJson(def.nome)) {
    const std::string& texto = std::get<std::string>(valor);
    if (texto.empty()) return incluirNulo ? std::optional<ordered_json>(nullptr) : std::nullopt;
    const auto no = JsonLeitor::parse(texto);
    if (!no) throw Erro(kJsonInvalido);
    return no->paraJson();
  }
  switch (ClasseDoTipo(tipo)) {
    case ClasseCampo::Inteiro: {
      const int64_t i = std::get<int64_t>(valor);
      if (i == 0 && TipoInteiro32(tipo) && !incluirNulo) return std::nullopt;
      return ordered_json(i);
    }
    case ClasseCampo::Real:
      return NumeroJson(std::get<double>(valor));
    case ClasseCampo::Booleano:
      return ordered_json(std::get<bool>(valor));
    case ClasseCampo::DataHora: {
      const double d = std::get<double>(valor);
      if (tipo == TFieldType::ftTime) return ordered_json(FormatarHora(d));
      if (d == 0) return completo ? std::optional<ordered_json>(nullptr) : std::nullopt;
      if (!converter) return ordered_json(TextoDoValor(valor, tipo));
      if (tipo == TFieldType::ftDate) return ordered_json(FormatarDataIso(d));
      return ordered_json(Iso8601(d));
    }
    case ClasseCampo::Binario:
      return ordered_json(CodificarBase64(std::get<std::vector<unsigned char>>(valor)));
    default:
      return ordered_json(TextoDoValor(valor, tipo));
  }
}

ordered_json TJsonClientDataSet::ObjetoLinha(const std::function<const ValorCampo&(int)>& valor, bool converter,
                                             bool enviarNulos) const {
  ordered_json objeto = ordered_json::object();
  for (int i = 0; i < FieldCount(); ++i) {
    const std::string& nome = Campos()[static_cast<std::size_t>(i)].nome;
    auto v = ValorSaida(i, valor(i), converter, enviarNulos, false);
    if (v) objeto[converter ? NomeJson(nome) : MaiusculasAscii(nome)] = std::move(*v);
  }
  return objeto;
}

ordered_json TJsonClientDataSet::getDataJSON(bool Converter, bool EnviarNulos) {
  return ObjetoLinha([this](int i) -> const ValorCampo& { return Fields(i).Value(); }, Converter, EnviarNulos);
}

ordered_json TJsonClientDataSet::getJSON(bool Converter, bool EnviarNulos) {
  if (State() == EstadoDataSet::Edicao || State() == EstadoDataSet::Insercao) Post();
  auto linhas = [Converter, EnviarNulos](TJsonClientDataSet& ds) {
    ordered_json lista = ordered_json::array();
    for (int r = 0; r < ds.RecordCount(); ++r)
      lista.push_back(ds.ObjetoLinha([&](int c) -> const ValorCampo& { return ds.ValorLinha(r, c); }, Converter,
                                     EnviarNulos));
    return lista;
  };
  ordered_json lista = linhas(*this);
  // Only the detail's own rows: a detail that names this table again must not recurse.
  if (DetailSource) lista.push_back(linhas(*DetailSource));
  return lista;
}

ordered_json TJsonClientDataSet::GetRetorno() {
  if (State() == EstadoDataSet::Edicao || State() == EstadoDataSet::Insercao) Post();
  ordered_json cam = ordered_json::array();
  for (const auto& c : Campos()) cam.push_back(MaiusculasAscii(c.nome));
  ordered_json dad = ordered_json::array();
  for (int r = 0; r < RecordCount(); ++r) {
    ordered_json linha = ordered_json::array();
    for (int c = 0; c < FieldCount(); ++c) linha.push_back(*ValorSaida(c, ValorLinha(r, c), false, true, true));
    dad.push_back(std::move(linha));
  }
  ordered_json r = ordered_json::object();
  r["RET"] = 0;
  r["CAM"] = std::move(cam);
  r["DAD"] = std::move(dad);
  return r;
}

ordered_json TJsonClientDataSet::getCAMDAD(const std::vector<std::string>& campos, std::string_view filtro) {
  if (State() == EstadoDataSet::Edicao || State() == EstadoDataSet::Insercao) Post();
  const TDataSetMemoria copia = Trim(filtro).empty() ? static_cast<const TDataSetMemoria&>(*this) : Filtrado(filtro);
  std::vector<int> indices;
  ordered_json cam = ordered_json::array();
  for (const auto& nome : campos) {
    indices.push_back(copia.FieldByName(nome).Index());
    cam.push_back(MaiusculasAscii(nome));
  }
  ordered_json dad = ordered_json::array();
  for (int r = 0; r < copia.RecordCount(); ++r) {
    ordered_json linha = ordered_json::array();
    for (int c : indices) linha.push_back(*ValorSaida(c, copia.ValorLinha(r, c), false, true, true));
    dad.push_back(std::move(linha));
  }
  ordered_json r = ordered_json::object();
  r["CAM"] = std::move(cam);
  r["DAD"] = std::move(dad);
  return r;
}

// ---- Editing ----

void TJsonClientDataSet::Inicializar(bool datasAgora) {
  for (int i = 0; i < FieldCount(); ++i) {
    TCampo campo = Fields(i);
    switch (ClasseDoTipo(campo.DataType())) {
      case ClasseCampo::Texto:
        campo.SetAsString("");
        break;
      case ClasseCampo::Booleano:
        campo.SetAsBoolean(false);
        break;
      case ClasseCampo::Inteiro:
        campo.SetAsInteger(0);
        break;
      case ClasseCampo::Real:
        campo.SetAsFloat(0);
        break;
      case ClasseCampo::DataHora:
        if (datasAgora && campo.DataType() != TFieldType::ftTime) campo.SetAsDateTime(AgoraDias());
        break;
      default:
        break;
    }
  }
}

void TJsonClientDataSet::Append() {
  if (!Active()) CreateDataSet();
  TDataSetMemoria::Append();
  if (InicializarCampos) Inicializar(false);
}

void TJsonClientDataSet::Insert() {
  if (!Active()) CreateDataSet();
  TDataSetMemoria::Insert();
  if (InicializarCampos) Inicializar(true);
  if (DetailSource && DetailSource->Active()) DetailSource->TDataSetMemoria::EmptyDataSet();
}

void TJsonClientDataSet::Append(std::string_view jsonArray) {
  const auto no = JsonLeitor::parse(jsonArray);
  if (!no || !no->isLista()) throw Erro(kPacoteInvalido);
  for (const auto& item : no->itens()) {
    if (!item.isObjeto()) throw Erro("Pacote JSON inválido: linha que não é um objeto.");
    Append();
    try {
      GravarMembros(MembrosDe(item));
      Post();
    } catch (...) {
      Cancel();
      throw;
    }
  }
}

void TJsonClientDataSet::Edit(std::string_view jsonObjeto) {
  const auto no = JsonLeitor::parse(jsonObjeto);
  if (!no || !no->isObjeto()) throw Erro(kPacoteInvalido);
  if (!Active() || IsEmpty())
    Append();
  else
    TDataSetMemoria::Edit();
  try {
    GravarMembros(MembrosDe(*no));
    Post();
  } catch (...) {
    Cancel();
    throw;
  }
}

void TJsonClientDataSet::Delete() {
  if (State() == EstadoDataSet::Insercao) {
    Cancel();
    return;
  }
  if (Active() && !IsEmpty()) TDataSetMemoria::Delete();
}

void TJsonClientDataSet::First() {
  if (Active() && (!IsEmpty() || State() == EstadoDataSet::Insercao)) TDataSetMemoria::First();
}

void TJsonClientDataSet::EmptyDataSet() {
  if (Active() && (!IsEmpty() || State() == EstadoDataSet::Insercao)) TDataSetMemoria::EmptyDataSet();
}

bool TJsonClientDataSet::Locate(std::string_view campos, const std::vector<ValorCampo>& valores,
                                TLocateOptions opcoes) {
  if (!Active() || IsEmpty()) return false;
  const auto nomes = SepararCampos(campos);
  if (nomes.empty() || nomes.size() != valores.size())
    throw Erro("Número de valores diferente do número de campos da busca.");
  if (State() == EstadoDataSet::Edicao || State() == EstadoDataSet::Insercao) Post();
  std::vector<int> indices;
  std::vector<std::optional<ValorCampo>> procurados;
  for (std::size_t k = 0; k < nomes.size(); ++k) {
    const int i = FieldByName(nomes[k]).Index();
    indices.push_back(i);
    try {
      procurados.emplace_back(ConverterParaTipo(valores[k], Campos()[static_cast<std::size_t>(i)].tipo));
    } catch (const ErroConversao&) {
      procurados.emplace_back(std::nullopt);  // a value the field cannot hold matches no row
    }
  }
  auto igual = [&](const ValorCampo& linha, const ValorCampo& procurado) {
    const auto* a = std::get_if<std::string>(&linha);
    const auto* b = std::get_if<std::string>(&procurado);
    if (a && b) {
      std::string x = opcoes.loCaseInsensitive ? MinusculasAscii(*a) : *a;
      std::string y = opcoes.loCaseInsensitive ? MinusculasAscii(*b) : *b;
      return opcoes.loPartialKey ? x.compare(0, y.size(), y) == 0 : x == y;
    }
    return linha == procurado;
  };
  for (int r = 0; r < RecordCount(); ++r) {
    bool todos = true;
    for (std::size_t k = 0; k < indices.size() && todos; ++k)
      todos = procurados[k] && igual(ValorLinha(r, indices[k]), *procurados[k]);
    if (todos) {
      SetRecNo(r + 1);
      return true;
    }
  }
  return false;
}

bool TJsonClientDataSet::Eof() const {
  if (TDataSetMemoria::Eof()) {
    testesSemFim_ = 0;
    testesMesmaPosicao_ = 0;
    ultimaPosicao_ = {-1, -1};
    return true;
  }
  const std::pair<int, int> posicao{RecNo(), RecordCount()};
  if (posicao == ultimaPosicao_) {
    ++testesMesmaPosicao_;
  } else {
    ultimaPosicao_ = posicao;
    testesMesmaPosicao_ = 1;
  }
  ++testesSemFim_;
  if (testesMesmaPosicao_ >= LimiteTestesMesmaPosicao || testesSemFim_ >= LimiteTestesSemFim) {
    testesSemFim_ = 0;
    testesMesmaPosicao_ = 0;
    throw Erro("Loop infinito detectado em " + Name + ". Entre em contato com o suporte.");
  }
  return false;
}

int TJsonClientDataSet::Loop() {
  DisableControls();
  const int marcador = RecNo();
  try {
    First();
  } catch (...) {
    EnableControls();
    throw;
  }
  return marcador;
}

void TJsonClientDataSet::Loop(int marcador) {
  try {
    if (marcador >= 1 && marcador <= RecordCount()) SetRecNo(marcador);
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

// ---- Copies ----

void TJsonClientDataSet::CopiarValores(const std::function<const ValorCampo&(int)>& valor, TDataSetMemoria& destino,
                                       bool verificar) const {
  if (!destino.Active()) destino.CreateDataSet();
  destino.Append();
  try {
    for (int i = 0; i < FieldCount(); ++i) {
      const std::string& nome = Campos()[static_cast<std::size_t>(i)].nome;
      auto campo = destino.FindField(nome);
      if (!campo) {
        if (verificar) continue;
        throw Erro("Campo '" + nome + "' não encontrado.");
      }
      campo->SetValue(valor(i));
    }
    destino.Post();
  } catch (...) {
    destino.Cancel();
    throw;
  }
}

void TJsonClientDataSet::CopyRow(TDataSetMemoria& Destino, bool Verificar) {
  if (IsEmpty() && State() != EstadoDataSet::Insercao) return;
  CopiarValores([this](int i) -> const ValorCampo& { return Fields(i).Value(); }, Destino, Verificar);
}

void TJsonClientDataSet::CopyRows(TDataSetMemoria& Destino, bool Verificar, bool Limpar) {
  if (State() == EstadoDataSet::Edicao || State() == EstadoDataSet::Insercao) Post();
  if (Limpar && Destino.Active()) Destino.EmptyDataSet();
  for (int r = 0; r < RecordCount(); ++r)
    CopiarValores([this, r](int i) -> const ValorCampo& { return ValorLinha(r, i); }, Destino, Verificar);
}

void TJsonClientDataSet::TransferRow(TDataSetMemoria& Destino, bool Verificar) {
  if (IsEmpty()) return;
  CopyRow(Destino, Verificar);
  Delete();
}

void TJsonClientDataSet::TransferRows(TDataSetMemoria& Destino, bool Verificar, bool Limpar) {
  CopyRows(Destino, Verificar, Limpar);
  EmptyDataSet();
}

std::unique_ptr<TJsonClientDataSet> TJsonClientDataSet::Clone(bool Dados) const {
  auto c = std::make_unique<TJsonClientDataSet>(Name);
  static_cast<TDataSetMemoria&>(*c) = static_cast<const TDataSetMemoria&>(*this);
  if (!Dados && c->Active()) {
    c->Cancel();
    c->TDataSetMemoria::EmptyDataSet();
  }
  c->camposJson_ = camposJson_;
  c->obrigatorios_ = obrigatorios_;
  c->JsonConnection = JsonConnection;
  c->Rotina = Rotina;
  c->Funcao = Funcao;
  c->EnviarArray = EnviarArray;
  c->DetailSource = DetailSource;
  c->Pacote = Pacote;
  c->RESTful = RESTful;
  c->InicializarCampos = InicializarCampos;
  c->ChavePrimaria = ChavePrimaria;
  return c;
}

// ---- Helpers ----

std::optional<ordered_json> TJsonClientDataSet::GetJsonValue(std::string_view Key, std::string_view Retorno) {
  const auto no = JsonLeitor::parse(Retorno);
  if (!no || !no->isObjeto()) return std::nullopt;
  const JsonNo* membro = no->membro(Key);
  if (!membro) return std::nullopt;
  return membro->paraJson();
}

std::string TJsonClientDataSet::EncodeStreamToBase64(const std::string& Filename) {
  std::ifstream arquivo(Filename, std::ios::binary);
  if (!arquivo) throw Erro("Não foi possível abrir o arquivo " + Filename + ".");
  const std::string bytes((std::istreambuf_iterator<char>(arquivo)), std::istreambuf_iterator<char>());
  if (arquivo.bad()) throw Erro("Não foi possível ler o arquivo " + Filename + ".");
  return CodificarBase64(bytes);
}

void TJsonClientDataSet::Decode64StringToStream(std::string_view Input, const std::string& Caminho) {
  const auto bytes = DecodificarBase64(Input);
  if (!bytes) throw Erro("Texto Base64 inválido.");
  std::ofstream arquivo(Caminho, std::ios::binary | std::ios::trunc);
  if (!arquivo) throw Erro("Não foi possível gravar o arquivo " + Caminho + ".");
  arquivo.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  arquivo.close();
  if (!arquivo) throw Erro("Não foi possível gravar o arquivo " + Caminho + ".");
}

double TJsonClientDataSet::ConverteStrToNumero(std::string_view valor) {
  std::string semPontos;
  for (char c : valor)
    if (c != '.') semPontos += c;
  try {
    return TextoParaDouble(semPontos);
  } catch (const ErroConversao&) {
    return 0;
  }
}

// UtilsJson's routine over this dataset lives here, with the dataset, so that framework's JSON
// routines need no cloud client.
std::optional<ordered_json> UtilsJson::JCDSparaJArray(TJsonClientDataSet& ds, ordered_json* destino) {
  if (destino && !destino->is_array()) return std::nullopt;
  bool emLoop = false;
  int marcador = 0;
  try {
    ordered_json linhas = ordered_json::array();
    marcador = ds.Loop();
    emLoop = true;
    while (!ds.Eof()) {
      linhas.push_back(ds.getDataJSON());
      ds.Next();
    }
    emLoop = false;
    ds.Loop(marcador);
    if (!destino) return linhas;
    for (auto& linha : linhas) destino->push_back(std::move(linha));
    return *destino;
  } catch (...) {
    if (emLoop) {
      try {
        ds.Loop(marcador);
      } catch (...) {
      }
    }
    return std::nullopt;
  }
}

}  // namespace vorzo
