#pragma once
// The operation dispatcher: one object per webchamada call.
//
// The table of operations is process-wide: filled with the built-in operations at the first lookup,
// extended by RegistrarOperacao, read and written under a lock from any thread; the management step
// and the token that tests set are likewise. A dispatcher object serves one call on one thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "forecourt/AmbientePista.hpp"
#include "framework/Banco.hpp"

namespace vorzo {

class TVorzoBusiness;
// An operation: takes the package text, answers the envelope text, over the call's connection.
using TOperacao = std::function<std::string(TVorzoBusiness&, std::string_view pacote)>;

class TVorzoBusiness {
 public:
  TVorzoBusiness() = default;
  // The pump preset drives the controller in that environment; without one it builds the
  // process's own for each call.
  explicit TVorzoBusiness(PAmbientePista ambientePista) : ambientePista_(std::move(ambientePista)) {}
  // Checks the token (unless replaying), runs the system-management step (unless replaying), logs
  // the call, opens the call's connection, dispatches by exact name, logs the answer and closes
  // the connection on every path.
  std::string ExecutaFuncao(std::string_view pFuncao, std::string_view pParametro, std::string_view pToken,
                            bool replay = false);
  void SetConect(std::unique_ptr<TConexao> conexao) { Fconect = std::move(conexao); }
  TConexao& Conexao() { return *Fconect; }

  // ---- Queries (package text in, answer text out, over the call's connection) ----
  // {"RET": 0, "OBJ": [active nozzles by code]}.
  std::string ConsultarBicos();
  // "CPF" with or without its mask: {"RET": 0, "OBJ": employee}, or the answer
  // "Funcionario não encontrado".
  std::string ConsultarFuncionario(std::string_view pacote);
  // "CNPJ", "BICO", "TP_VENDA" ("N" notes, "P" prepaid): {"OBJ":{"NOME_PRODUTO":...,
  // "PRECO_DA_BOMBA":...[,"PRECO_ESPECIAL":...]}}, the special price only when above 0.
  std::string ConsultarPrecoProduto(std::string_view pacote);
  // "ID_VENDA": {"RET": 0, "OBJ": NFC-e} of an authorised one, else the answer "Nfce não autorizada".
  std::string ConsultarDadosNfce(std::string_view pacote);
  // "BICO": {"RET":0,"OBJ": newest unsold, free fueling of the nozzle}; with none, every column
  // with its empty value.
  std::string ConsultarAbastecimento(std::string_view pacote);
  // "ID_PRESET": {"RET":0,"OBJ": the fueling the identified preset produced}.
  std::string ConsultarAbastecimentoV2(std::string_view pacote);
  // "CNPJ": {"OBJ":{"LIMITE_PRE_PAGO":...,"LIMITE_LITROS":...,"LIMITE_REAIS":...}}.
  std::string ConsultarLimites(std::string_view pacote);
  // {"RET":0,"OBJ":[products of type PRODUTO with their group]}.
  std::string ConsultarProduto();

  // ---- Sales (package text in, answer text out; every failure answered {"RET":1,"MEN":...}) ----
  // One recorded fueling ("ABT_CD_ABASTECIMENTO") sold to a customer ("CNPJ", else the final
  // consumer) on notes, prepaid or card ("TP_VENDA" N, P, C): {"RET":0}.
  std::string GerarVenda(std::string_view pacote);
  // Fuelings by controller record number, shop products and payments, sold to the final consumer
  // by the employee of "CPF_FUNCIONARIO": {"RET": 0, "OBJ": {"id_venda":"<sale>"}}.
  std::string GerarVendaCompleta(std::string_view pacote);
  // One fueling by controller record number ("ID_ABASTECIMENTO") paid through the wallet service,
  // sold to the final consumer: {"RET": 0, "OBJ": {"id_venda":"<sale>"}}.
  std::string GerarVendaIdAbastecimento(std::string_view pacote);

  // ---- Pump preset ----
  // "BICO", "FUNCIONARIO" (reference, zero-padded to 5), "VOLUME" (litres): records an
  // identified preset and sends it to the nozzle's controller, releasing the pump for the
  // attendant: {"OBJ":{"ID_PRESET": n}}.
  std::string PresetBomba(std::string_view pacote);

 private:
  std::unique_ptr<TConexao> Fconect;
  PAmbientePista ambientePista_;
};

// The operation table: every module registers its operations here (names matched exactly, in
// registration order).
void RegistrarOperacao(std::string nome, TOperacao operacao);
// The query operations' entries (the table enters them itself).
void RegistrarOperacoesConsulta();
// The sale operations' entries.
void RegistrarOperacoesVenda();
// The pump preset's entry.
void RegistrarOperacoesPreset();

// An integer member of a package (a key, a number): its text as UtilsJson::getValueTag gives it,
// with blanks around it and a sign allowed; nothing when it is not a whole 32-bit number.
std::optional<int32_t> InteiroDoPacote(std::string_view texto);

// The per-call step of system management (operation counter, device report, update check).
// With none set a call runs no step. Returns false to end the call with an empty answer; an
// exception ends it as a SOAP fault.
using TPassoGerenciamento = std::function<bool()>;
void DefinirPassoGerenciamento(TPassoGerenciamento passo);

// The access token the terminals must send (key TOKEN_ACESSO of section SEGURANCA of the database
// settings file). Tests may set it directly.
// An empty optional goes back to the settings file.
void DefinirTokenAcesso(std::optional<std::string> token);
// A non-blank access token is configured (without one every call is refused; the service warns
// at start).
bool TokenAcessoConfigurado();

// A fault from which the process does not recover inside the call (the counterpart of an access
// violation): the dispatcher restarts the process instead of answering.
class ErroFatal : public Erro {
 public:
  using Erro::Erro;
};

}  // namespace vorzo
