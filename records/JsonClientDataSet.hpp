#pragma once
// An in-memory table that fills itself from the maker's cloud JSON service and sends its rows back.
//
// Requests: with a key field (ChavePrimaria) or RESTful the table speaks the REST forms
// ("{rotina}/{funcao}", "{rotina}", "{rotina}/{id}", every part a percent-encoded URL segment);
// otherwise it posts a package to route and function through TJsonConnection::Requisitar.
//
// Names: a field or parameter name without "_" travels in lower case, one with "_" in camel case
// (PRO_CD_PRODUTO -> proCdProduto) in the REST forms, and in upper case in the package form. An
// answer's member that names no field is tried again split at its capitals (cliCdCliente ->
// cli_cd_cliente); field names ignore letter case.
//
// Answers loaded: {"OBJ": [{...}, ...] | {...} | "<text of either>"}, {"CAM": [names], "DAD":
// [[values], ...]} (with one name a row may be a bare value), {"MES": {...}} (one row of this table)
// and {"DET": [{...}, ...]} (the rows of the detail table, emptied first); a bare array of objects
// or an object without any of those members (and without "RET") are rows themselves.
//
// A JSON number is taken by its value; only JSON strings go through the station's "remove the
// dots, decimal comma" rule (12.5 stays 12.5, "1.234,5" is 1234.5).
//
// Timestamps travel as ISO 8601 text, "yyyy-mm-ddThh:nn:ss.zzzZ": the station's wall-clock time
// marked as UTC without conversion, as the maker's programs write it. A text with an explicit
// offset is brought to UTC when read.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "records/ClienteCloud.hpp"
#include "framework/DataSetMemoria.hpp"
#include "framework/Erro.hpp"

namespace vorzo {

class JsonNo;
class TJsonClientDataSet;

// ---- Request parameters ----

struct TParam {
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  ValorCampo Value;  // held in the kind of its type (see TDataSetMemoria); null when not set
};

class TParams {
 public:
  // A parameter of that name and type (replacing one of the same name, letter case ignored); the
  // value is converted to the type's kind (ErroConversao when it does not fit).
  TParam& CreateParam(TFieldType tipo, std::string nome, const ValorCampo& valor = {});
  TParam* FindParam(std::string_view nome);
  const TParam* FindParam(std::string_view nome) const;
  // Raises Erro "Parâmetro 'NOME' não encontrado." when absent.
  TParam& ParamByName(std::string_view nome);
  const std::vector<TParam>& Itens() const { return itens_; }
  int Count() const { return static_cast<int>(itens_.size()); }
  void Clear() { itens_.clear(); }

 private:
  std::vector<TParam> itens_;
};

// ---- A wide-text field that holds a JSON value ----

// A handle on a field declared with TJsonClientDataSet::AdicionarCampoJson. Writing needs the
// table in edit or insert state, as for any field.
class TJSONValueField {
 public:
  const std::string& FieldName() const;
  int Size() const;
  bool Required() const;
  bool IsNull() const;

  // The stored JSON text.
  std::string AsString() const;
  // The empty text clears the field; a text that is not JSON raises Erro
  // "Valor informado não é um JSON válido.".
  void SetAsString(std::string_view texto);
  // Stores the value's compact JSON text.
  void AsJSONValue(const nlohmann::ordered_json& valor);
  void AsJSONValueAndFree(nlohmann::ordered_json&& valor);

  // Hands the parsed value to the procedure; nothing when the stored text does not parse (or,
  // for the object and array forms, is JSON of another kind).
  void UseAsJSONValue(const std::function<void(const nlohmann::ordered_json&)>& procedimento) const;
  void UseAsJSONObject(const std::function<void(const nlohmann::ordered_json&)>& procedimento) const;
  void UseAsJSONArray(const std::function<void(const nlohmann::ordered_json&)>& procedimento) const;

  // The same field (name, size, required flag) added to another table.
  TJSONValueField Clone(TJsonClientDataSet& destino) const;

 private:
  friend class TJsonClientDataSet;
  TJSONValueField(TJsonClientDataSet& ds, int indice) : ds_(&ds), indice_(indice) {}
  TJsonClientDataSet* ds_;
  int indice_;
};

// ---- The controls an asynchronous request holds ----

// The part of a window whose controls wait while an asynchronous request runs.
class TComponenteControles {
 public:
  virtual ~TComponenteControles() = default;
  // The enabled controls inside are disabled and the activity indicators switched on.
  virtual void DesabilitarControles() = 0;
  // Undoes exactly what DesabilitarControles did.
  virtual void HabilitarControles() = 0;
};

struct TLocateOptions {
  bool loCaseInsensitive = false;
  bool loPartialKey = false;
};

class TJsonClientDataSet : public TDataSetMemoria {
 public:
  // Consecutive end-of-data tests on a row that does not change (neither position nor row count)
  // after which a caller's loop is taken as one that never advances.
  static constexpr int64_t LimiteTestesMesmaPosicao = int64_t{1} << 24;
  // Consecutive end-of-data tests without reaching the end, however the rows move.
  static constexpr int64_t LimiteTestesSemFim = int64_t{1} << 31;

  explicit TJsonClientDataSet(std::string name = "JsonClientDataSet");
  ~TJsonClientDataSet();
  TJsonClientDataSet(const TJsonClientDataSet&) = delete;
  TJsonClientDataSet& operator=(const TJsonClientDataSet&) = delete;

  std::string Name;
  TJsonConnection* JsonConnection = nullptr;
  std::string Rotina;
  std::string Funcao;
  std::string Pacote;
  TParams Params;
  // The key field's name; when set the table speaks the keyed REST forms.
  std::string ChavePrimaria;
  bool RESTful = false;
  bool EnviarArray = false;
  bool InicializarCampos = true;
  TJsonClientDataSet* DetailSource = nullptr;
  int Timeout = 0;  // ms, for OpenAsync; 0 keeps the connection's own
  std::function<void(TJsonClientDataSet&)> OnAntesCarregarDados;
  std::function<void(TJsonClientDataSet&)> OnDadosCarregados;

  // The text of the last successful answer.
  const std::string& Retorno() const { return retorno_; }

  // ---- Name forms ----
  // "PRO_CD_PRODUTO" -> "proCdProduto", "Codigo" -> "codigo".
  static std::string NomeJson(std::string_view nome);
  // "cliCdCliente" -> "cli_cd_cliente".
  static std::string NomeSeparado(std::string_view membro);

  // ---- Fields ----
  // A wide-text (ftWideMemo) field that holds JSON.
  TJSONValueField AdicionarCampoJson(std::string nome, int tamanho = 0, bool obrigatorio = false);
  bool CampoJson(std::string_view nome) const;
  // Raises Erro when the table has no JSON field of that name.
  TJSONValueField JSONValueField(std::string_view nome);

  // ---- Requests ----
  // Closes, creates and empties the table (and the detail table), sends the request and loads a
  // successful answer. False when the service refused it (the table stays open and empty).
  bool Open(bool UsaPacote = false, TMetodoHttp Metodo = TMetodoHttp::rmGET);
  // The REST request on a thread of its own (Erro "Apenas RESTful suportado." otherwise). The
  // answer is loaded and AoCompletar runs (with the result) through the main-thread hand-off of
  // DefinirEntregaPrincipal; `Componente`, when given, holds its controls meanwhile. A table
  // destroyed before the answer comes drops it.
  void OpenAsync(std::function<void(bool)> AoCompletar, TComponenteControles* Componente = nullptr,
                 TMetodoHttp Metodo = TMetodoHttp::rmGET);
  // Sends the current row. The answer's row, when it carries one, goes into the current row (a key
  // the service assigned comes back this way) and its "DET" rows replace the detail table's.
  bool ApplyUpdates(const std::string& pFuncao = "");
  // Sends every row; the answer's rows, when it carries any, replace the table's.
  bool ApplyUpdatesAll(const std::string& pFuncao = "");
  bool Remove(bool Refresh = false);
  void RemoveAsync(bool Refresh = false, std::function<void(bool)> AoCompletar = {});
  // Asynchronous requests of this table still under way.
  int RequisicoesEmAndamento() const { return emAndamento_.load(); }

  // ---- Loading ----
  void LoadFromJson(std::string_view json, bool LimparJCDS = false);
  void LoadFromDataJson(std::string_view json, bool LimparJCDS = false);
  void LoadFromJSONByTag(std::string_view JSONPacote, std::string_view Tag, bool LimparJCDS = false);

  // ---- Rows as JSON ----
  // The current row: an object, names upper-case or (Converter) in the JSON name form, with dates
  // and timestamps in ISO forms when converting. Integers of 0, zero dates and null fields are
  // left out unless EnviarNulos (then 0 and null are sent).
  nlohmann::ordered_json getDataJSON(bool Converter = false, bool EnviarNulos = false);
  // Every row, with the detail table's array appended as one more element.
  nlohmann::ordered_json getJSON(bool Converter = false, bool EnviarNulos = false);
  // {"RET":0,"CAM":[names],"DAD":[[values], ...]}.
  nlohmann::ordered_json GetRetorno();
  // The chosen fields in the "CAM"/"DAD" form, over the rows the filter keeps (see
  // TDataSetMemoria::Filtrado).
  nlohmann::ordered_json getCAMDAD(const std::vector<std::string>& campos, std::string_view filtro = {});

  // ---- Editing ----
  // Create the table when needed and start a new row; with InicializarCampos texts are empty,
  // Booleans false and numbers 0 (Insert also puts now into dates and timestamps). Insert empties
  // the detail table.
  void Append();
  void Insert();
  // One row per object of the array.
  void Append(std::string_view jsonArray);
  using TDataSetMemoria::Edit;
  // The object's members into the current row.
  void Edit(std::string_view jsonObjeto);

  // Only when the table has rows.
  void Delete();
  void First();
  void EmptyDataSet();
  bool Locate(std::string_view campos, const std::vector<ValorCampo>& valores, TLocateOptions opcoes = {});

  // The end-of-data test. A loop that keeps testing without ever advancing fails with
  // "Loop infinito detectado em NAME. Entre em contato com o suporte." instead of hanging.
  bool Eof() const;

  // ---- Controls and the loop bookmark ----
  void DisableControls() { ++controlesDesabilitados_; }
  void EnableControls() {
    if (controlesDesabilitados_ > 0) --controlesDesabilitados_;
  }
  bool ControlsDisabled() const { return controlesDesabilitados_ > 0; }
  // Reading: controls disabled, the current row kept as the bookmark, the first row current.
  int Loop();
  // Writing: back to the bookmark (when it still names a row) and controls enabled.
  void Loop(int marcador);

  // ---- Copies ----
  // Fields of the same name into a new row of the destination. With Verificar a field the
  // destination lacks is skipped; without, it raises Erro.
  void CopyRow(TDataSetMemoria& Destino, bool Verificar = true);
  void CopyRows(TDataSetMemoria& Destino, bool Verificar = true, bool Limpar = false);
  void TransferRow(TDataSetMemoria& Destino, bool Verificar = true);
  void TransferRows(TDataSetMemoria& Destino, bool Verificar = true, bool Limpar = false);
  // Same fields, connection, route, function, array, detail, package, REST, initialisation and key
  // settings; the rows too when Dados.
  std::unique_ptr<TJsonClientDataSet> Clone(bool Dados = false) const;

  // ---- Helpers ----
  // A copy of a top-level member of an answer text; nothing when absent or not JSON.
  static std::optional<nlohmann::ordered_json> GetJsonValue(std::string_view Key, std::string_view Retorno);
  static std::string EncodeStreamToBase64(const std::string& Filename);
  static void Decode64StringToStream(std::string_view Input, const std::string& Caminho);
  // The station's text of a number with its dots removed ("1.234,5" -> 1234.5); 0 when unreadable.
  static double ConverteStrToNumero(std::string_view valor);
  void Versao97() {}

 private:
  friend class TJSONValueField;
  struct Vida {
    std::recursive_mutex m;
    TJsonClientDataSet* ds = nullptr;
  };
  enum class ModoCarga { Acrescentar, LinhaAtual, Substituir };
  using Membros = std::vector<std::pair<std::string, const JsonNo*>>;

  void VerificarOpen() const;
  void AbrirVazio();
  bool FormaRest() const { return RESTful || !ChavePrimaria.empty(); }
  std::shared_ptr<TRestRequest> MontarRequisicaoRest(bool UsaPacote, TMetodoHttp Metodo) const;
  std::string CorpoParametros() const;
  void VerificarEnvio() const;
  int64_t ValorChave() const;
  std::string PacoteLinhaAtual(bool converter);
  // The request of Apply/Remove: REST with the key field, else the package form.
  bool Enviar(TMetodoHttp metodo, const std::string& recurso, const std::optional<std::string>& id,
              const std::string& corpo, const std::string& funcao, std::string& resposta);
  void CarregarTexto(std::string_view texto, ModoCarga modo);
  void Carregar(const JsonNo& raiz, ModoCarga modo);
  void GravarMembros(const Membros& membros);
  void AtribuirJson(TCampo campo, const JsonNo& valor);
  void Inicializar(bool datasAgora);
  std::optional<nlohmann::ordered_json> ValorSaida(int campo, const ValorCampo& valor, bool converter,
                                                   bool enviarNulos, bool completo) const;
  nlohmann::ordered_json ObjetoLinha(const std::function<const ValorCampo&(int)>& valor, bool converter,
                                     bool enviarNulos) const;
  void CopiarValores(const std::function<const ValorCampo&(int)>& valor, TDataSetMemoria& destino,
                     bool verificar) const;

  std::string retorno_;
  std::vector<std::string> camposJson_;    // names of the fields that hold JSON
  std::vector<std::string> obrigatorios_;  // JSON fields flagged as required
  mutable int64_t testesSemFim_ = 0;
  mutable int64_t testesMesmaPosicao_ = 0;
  mutable std::pair<int, int> ultimaPosicao_{-1, -1};
  std::atomic<int> emAndamento_{0};
  int controlesDesabilitados_ = 0;
  std::shared_ptr<Vida> vida_;
};

}  // namespace vorzo
