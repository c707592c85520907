// The read-only operations of the terminals: nozzles, an employee, a pump price, a sale's NFC-e,
// the fuelings of a nozzle or of a preset, a customer's limits and the product list. Each works
// over the call's connection; what it cannot answer it raises, and the dispatcher answers
// {"RET":1,"MEN": message}.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "forecourt/AbastecimentoDao.hpp"
#include "forecourt/Bico.hpp"
#include "forecourt/Preset.hpp"
#include "framework/Erro.hpp"
#include "framework/Numeros.hpp"
#include "framework/UtilsJson.hpp"
#include "framework/UtilsList.hpp"
#include "records/Cliente.hpp"
#include "records/Funcionario.hpp"
#include "records/Produto.hpp"
#include "sales/Nfce.hpp"
#include "server/VorzoBusiness.hpp"

namespace vorzo {

using nlohmann::ordered_json;

namespace {

// The employee members a terminal receives, in declaration order. The password, the safe code,
// the identification tags (they release fuel at the pump) with their controller registration, and
// the digests stay on the server: the answer travels over plain HTTP to any holder of the shared
// token and into the log. A property added to the employee later is not sent until it is listed.
constexpr const char* kMembrosFuncionario[] = {
    "FUN_CD_FUNCIONARIO",     "FUN_DS_FUNCIONARIO",  "FUN_FL_INATIVO",
    "FUN_DS_REFERENCIA",      "FUN_DS_CPF",          "FUN_DS_ROTINASPDV",
    "FUN_FL_EXPIRA_SENHA",    "FUN_DT_EXPIRA_SENHA", "FUN_CD_DIAS_EXPIRA_SENHA",
    "FUN_VL_DESCONTO_MAXIMO", "FUN_TM_INICIO_TURNO", "FUN_TM_FINAL_TURNO",
    "FUN_VL_DESCONTO_CARGO",  "FUN_FL_LIMITE_VALE",  "FUN_VL_LIMITE_REAIS_DISPONIVEL",
    "FUN_FL_INTEGRACAOWEB",
};

// The employee's entity JSON reduced to the members above; what the entity writer leaves out
// (a zero code, an empty text, an empty date) stays out.
ordered_json FuncionarioParaTerminal(const TFuncionario& funcionario) {
  const ordered_json completo = funcionario.AsJsonObject();
  ordered_json r = ordered_json::object();
  for (const char* membro : kMembrosFuncionario) {
    if (const auto it = completo.find(membro); it != completo.end()) r[membro] = *it;
  }
  return r;
}

// The customer of the CNPJ or CPF, or the failure the terminals show for an unknown one.
TCliente ClienteDoDocumento(TConexao& conexao, const std::string& documento) {
  TCliente cliente = TClienteDao(conexao).RetornaObjClienteCgcCpf(documento);
  if (cliente.cli_cd_cliente == 0) {
    throw Erro("CNPJ " + documento + " não encontrado. Verifique no cadastro de clientes do Zelvano.");
  }
  return cliente;
}

}  // namespace

std::string TVorzoBusiness::ConsultarBicos() {
  const std::vector<TBico> bicos = TBicoDao(Conexao()).getListBicos("S", 0, false);
  return UtilsJson::retObj(TextoJson(TUtilsList<TBico>::listToJsonArray(bicos)));
}

std::string TVorzoBusiness::ConsultarFuncionario(std::string_view pacote) {
  const std::string cpf = UtilsJson::getValueTag(pacote, "CPF");
  const TFuncionario funcionario = TFuncionarioDao(Conexao()).ReadPorCPF(cpf);
  if (funcionario.fun_cd_funcionario == 0) return UtilsJson::retMen("Funcionario não encontrado");
  return UtilsJson::retObj(TextoJson(FuncionarioParaTerminal(funcionario)));
}

std::string TVorzoBusiness::ConsultarPrecoProduto(std::string_view pacote) {
  const std::string documento = UtilsJson::getValueTag(pacote, "CNPJ");
  const std::string codigoBico = UtilsJson::getValueTag(pacote, "BICO");
  const std::string tipoVenda = UtilsJson::getValueTag(pacote, "TP_VENDA");

  const TCliente cliente = ClienteDoDocumento(Conexao(), documento);
  const TBico bico = TBicoDao(Conexao()).Read(codigoBico);
  if (bico.bic_cd_bico == 0) throw Erro("BICO não encontrado.");
  if (tipoVenda.empty()) throw Erro("Tipo Prazo não informado.");
  if (tipoVenda != "N" && tipoVenda != "P") throw Erro("Tipo Prazo não é aceito. Favor informar N ou P.");

  // A missing product would answer an empty name and a pump price of 0, a price a terminal may
  // sell at.
  const TProduto produto = TProdutoDao(Conexao()).ReadReferencia(bico.bic_ds_produto_referencia);
  if (produto.pro_cd_produto == 0) throw Erro("Produto do bico não encontrado.");

  const std::string tipoPrazo = tipoVenda == "N" ? "NOTAS" : "PRE";
  TPrecoEspecialDao precos(Conexao());
  const double especial = precos.temPrecoEspecial(cliente.cli_codigo, produto.pro_ds_referencia(), tipoPrazo)
                              ? precos.consultaPrecoEspecial(cliente.cli_codigo, produto.pro_ds_referencia(), tipoPrazo)
                              : 0.0;

  ordered_json obj = ordered_json::object();
  obj["NOME_PRODUTO"] = produto.pro_ds_produto();
  obj["PRECO_DA_BOMBA"] = NumeroJson(produto.pun_vl_preco_venda);
  if (especial > 0) obj["PRECO_ESPECIAL"] = NumeroJson(especial);
  return UtilsJson::montaOBJ(TextoJson(obj));
}

std::string TVorzoBusiness::ConsultarDadosNfce(std::string_view pacote) {
  const std::string venda = UtilsJson::getValueTag(pacote, "ID_VENDA");
  const TNfce nfce = TNfceDao(Conexao()).ReadNfcCdPedido(venda);
  if (nfce.nfc_fl_status != "A") return UtilsJson::retMen("Nfce não autorizada");
  return UtilsJson::retObj(nfce.ToString());
}

std::string TVorzoBusiness::ConsultarAbastecimento(std::string_view pacote) {
  const std::string bico = UtilsJson::getValueTag(pacote, "BICO");
  if (bico.empty()) throw Erro("BICO não informado.");
  const TResultado abastecimentos = TAbastecimentoDao(Conexao()).ConsultarAbastecimentosDoBico(bico);
  return UtilsJson::retObj(UtilsJson::qryToJson(abastecimentos));
}

std::string TVorzoBusiness::ConsultarAbastecimentoV2(std::string_view pacote) {
  // Nothing that is not a whole 32-bit number can be a preset's (the database would answer a
  // cast error instead).
  const std::optional<int32_t> numero = InteiroDoPacote(UtilsJson::getValueTag(pacote, "ID_PRESET"));
  if (!numero) throw Erro("Preset não encontrado.");
  const TPresetIdentificado preset = TPresetIdentificadoDao(Conexao()).Read(*numero);
  if (preset.pri_cd_preset == 0) throw Erro("Preset não encontrado.");

  TAbastecimentoDao abastecimentos(Conexao());
  const std::optional<TAbastecimento> abastecimento =
      abastecimentos.ConsultaAbastecimentoPorCartao2(preset.pri_ds_string_preset);
  if (!abastecimento) throw Erro("Abastecimento não finalizado.");
  const TResultado linha = abastecimentos.ConsultarAbastecimentosPorId(abastecimento->abt_cd_abastecimento);
  return UtilsJson::retObj(UtilsJson::qryToJson(linha));
}

std::string TVorzoBusiness::ConsultarLimites(std::string_view pacote) {
  const TCliente cliente = ClienteDoDocumento(Conexao(), UtilsJson::getValueTag(pacote, "CNPJ"));
  ordered_json obj = ordered_json::object();
  obj["LIMITE_PRE_PAGO"] = NumeroJson(cliente.cun_vl_saldo_pre_pago);
  obj["LIMITE_LITROS"] = NumeroJson(cliente.cli_vl_limite_disponivel_litro);
  obj["LIMITE_REAIS"] = NumeroJson(cliente.cli_vl_limite_disponivel);
  return UtilsJson::montaOBJ(TextoJson(obj));
}

std::string TVorzoBusiness::ConsultarProduto() {
  const TResultado produtos = TProdutoDao(Conexao()).ConsultarProdutos();
  return UtilsJson::retObj(UtilsJson::qryToJsonArray(produtos));
}

void RegistrarOperacoesConsulta() {
  RegistrarOperacao("CONSULTA_BICOS", [](TVorzoBusiness& n, std::string_view) { return n.ConsultarBicos(); });
  RegistrarOperacao("CONSULTA_FUNCIONARIO",
                    [](TVorzoBusiness& n, std::string_view p) { return n.ConsultarFuncionario(p); });
  RegistrarOperacao("CONSULTA_PRECO_PRODUTO",
                    [](TVorzoBusiness& n, std::string_view p) { return n.ConsultarPrecoProduto(p); });
  RegistrarOperacao("CONSULTA_DADOS_NFCE", [](TVorzoBusiness& n, std::string_view p) { return n.ConsultarDadosNfce(p); });
  RegistrarOperacao("CONSULTA_ABASTECIMENTO",
                    [](TVorzoBusiness& n, std::string_view p) { return n.ConsultarAbastecimento(p); });
  RegistrarOperacao("CONSULTA_ABASTECIMENTO_V2",
                    [](TVorzoBusiness& n, std::string_view p) { return n.ConsultarAbastecimentoV2(p); });
  RegistrarOperacao("CONSULTA_LIMITES", [](TVorzoBusiness& n, std::string_view p) { return n.ConsultarLimites(p); });
  RegistrarOperacao("CONSULTA_PRODUTO", [](TVorzoBusiness& n, std::string_view) { return n.ConsultarProduto(); });
}

}  // namespace vorzo
