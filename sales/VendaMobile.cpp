/*
 * Maps three staged-sale tables (sale header, items and payment transactions) onto entity
 * descriptions, and provides DAO queries over them. Each Descrever names the table and key column,
 * gets new keys from a sequence through nextval, and binds members to columns. Each DAO method
 * builds its SQL by splicing in integer text from Inteiro, or text quoted by the connection. It
 * then hands the SQL to readList, ReadObject, getConteudoCampo or executaSql. Items and
 * transactions belong to a sale through its vmo_cd_venda_mobile code, and the situation flag picks
 * out 'A' sales or 'C' sales.
 */
#include "sales/VendaMobile.hpp"

#include <string>
#include <vector>

#include "framework/Erro.hpp"
#include "framework/Numeros.hpp"

namespace vorzo {

namespace {

using TD = TipoDeclarado;

// Every integer value spliced into the SQL below passes through here, so it reaches the query as
// bare digits and never needs quoting.
std::string Inteiro(int64_t valor) { return std::to_string(valor); }

// The data layer's literal of a date (the same form an insert writes).
std::string LiteralData(TDate data) { return "'" + FormatarDataIso(data.dias) + "'"; }

}  // namespace

// ---- Entities ------------------------------------------------------------------------------

TDescricaoEntidade TVendaMobile::Descrever() {
  using V = TVendaMobile;
  // New keys come from the sequence query rather than from the caller. Money is declared Real, and
  // the reference to the generated sale is flagged as a foreign key. The last four properties
  // carry no FieldName, unlike the column-mapped ones above them.
  return Descricao<V>("TVendaMobile")
      .TableName("venda_mobile")
      .KeyField("vmo_cd_venda_mobile")
      .GeneratedQry("select nextval('venda_mobile_vmo_cd_venda_mobile_seq' ) ")
      .Prop("vmo_cd_venda_mobile", &V::vmo_cd_venda_mobile, {.FieldName = "vmo_cd_venda_mobile"})
      .Prop("vmo_cd_funcionario", &V::vmo_cd_funcionario, {.FieldName = "vmo_cd_funcionario"})
      .Prop("vmo_vl_venda", &V::vmo_vl_venda, TD::Real, {.FieldName = "vmo_vl_venda"})
      .Prop("vmo_ds_placa", &V::vmo_ds_placa, {.FieldName = "vmo_ds_placa"})
      .Prop("vmo_dt_venda", &V::vmo_dt_venda, {.FieldName = "vmo_dt_venda"})
      .Prop("vmo_cd_caixa", &V::vmo_cd_caixa, {.FieldName = "vmo_cd_caixa"})
      .Prop("vmo_cd_km", &V::vmo_cd_km, {.FieldName = "vmo_cd_km"})
      .Prop("vmo_fl_situacao", &V::vmo_fl_situacao, {.FieldName = "vmo_fl_situacao"})
      .Prop("vmo_cd_pdv", &V::vmo_cd_pdv, {.FieldName = "vmo_cd_pdv"})
      .Prop("vmo_cd_venda_referencia", &V::vmo_cd_venda_referencia,
            {.FieldName = "vmo_cd_venda_referencia", .ForeingKey = true})
      .Prop("vmo_bl_venda_gerada", &V::vmo_bl_venda_gerada, {.FieldName = "vmo_bl_venda_gerada"})
      .Prop("vmo_ts_evento", &V::vmo_ts_evento, {.FieldName = "vmo_ts_evento"})
      .Prop("vmo_ds_cliente_referencia", &V::vmo_ds_cliente_referencia, {.FieldName = "vmo_ds_cliente_referencia"})
      .Prop("vmo_ds_prazo", &V::vmo_ds_prazo)
      .Prop("vmo_cd_nDiasPrazo", &V::vmo_cd_nDiasPrazo)
      .Prop("saldoPagar", &V::saldoPagar, TD::Real)
      .Prop("valorPagoCartao", &V::valorPagoCartao, TD::Real);
}

// Quantity and money fields are declared Real. The fuelling code is the only property flagged as a
// foreign key.
TDescricaoEntidade TVendaMobileItem::Descrever() {
  using I = TVendaMobileItem;
  return Descricao<I>("TVendaMobileItem")
      .TableName("venda_mobile_item")
      .KeyField("vmi_cd_venda_mobile_item")
      .GeneratedQry("select nextval('venda_mobile_item_vmi_cd_venda_mobile_item_seq') ")
      .Prop("vmi_cd_venda_mobile_item", &I::vmi_cd_venda_mobile_item, {.FieldName = "vmi_cd_venda_mobile_item"})
      .Prop("vmi_cd_venda_mobile", &I::vmi_cd_venda_mobile, {.FieldName = "vmi_cd_venda_mobile"})
      .Prop("vmi_cd_sequencia", &I::vmi_cd_sequencia, {.FieldName = "vmi_cd_sequencia"})
      .Prop("vmi_cd_produto", &I::vmi_cd_produto, {.FieldName = "vmi_cd_produto"})
      .Prop("vmi_vl_quantidade", &I::vmi_vl_quantidade, TD::Real, {.FieldName = "vmi_vl_quantidade"})
      .Prop("vmi_vl_unitario", &I::vmi_vl_unitario, TD::Real, {.FieldName = "vmi_vl_unitario"})
      .Prop("vmi_vl_item", &I::vmi_vl_item, TD::Real, {.FieldName = "vmi_vl_item"})
      .Prop("vmi_vl_acrescimo", &I::vmi_vl_acrescimo, TD::Real, {.FieldName = "vmi_vl_acrescimo"})
      .Prop("vmi_vl_desconto", &I::vmi_vl_desconto, TD::Real, {.FieldName = "vmi_vl_desconto"})
      .Prop("vmi_cd_abastecimento", &I::vmi_cd_abastecimento,
            {.FieldName = "vmi_cd_abastecimento", .ForeingKey = true});
}

// The four receipt-text columns get their attributes from the texto helper. Every other column
// gets plain attributes, and the last three properties carry no FieldName.
TDescricaoEntidade TVendaMobileTransacao::Descrever() {
  using T = TVendaMobileTransacao;
  // The receipt texts refuse null, and a payment may come with an empty brand (which they carry).
  const Atributos semNulo = {.VazioComoTexto = true};
  // semNulo is captured by reference, which holds because the lambda is only called inside the
  // return expression below, while semNulo is still alive.
  auto texto = [&semNulo](const char* campo) {
    // Each call copies the shared base, so one field's name never leaks into the next field's
    // attributes.
    Atributos a = semNulo;
    a.FieldName = campo;
    return a;
  };
  return Descricao<T>("TVendaMobileTransacao")
      .TableName("venda_mobile_transacao")
      .KeyField("vmc_cd_venda_mobile_transacao")
      .GeneratedQry("select nextval('venda_mobile_transacao_vmc_cd_venda_mobile_transacao_seq') ")
      .Prop("vmc_cd_venda_mobile_transacao", &T::vmc_cd_venda_mobile_transacao,
            {.FieldName = "vmc_cd_venda_mobile_transacao"})
      .Prop("vmc_cd_venda_mobile", &T::vmc_cd_venda_mobile, {.FieldName = "vmc_cd_venda_mobile"})
      .Prop("vmc_cd_parcela", &T::vmc_cd_parcela, {.FieldName = "vmc_cd_parcela"})
      .Prop("vmc_cd_tipo_transacao", &T::vmc_cd_tipo_transacao, {.FieldName = "vmc_cd_tipo_transacao"})
      .Prop("vmc_fl_status", &T::vmc_fl_status, {.FieldName = "vmc_fl_status"})
      .Prop("vmc_cd_bandeira", &T::vmc_cd_bandeira, {.FieldName = "vmc_cd_bandeira"})
      .Prop("vmc_tx_cupom_cliente", &T::vmc_tx_cupom_cliente, texto("vmc_tx_cupom_cliente"))
      .Prop("vmc_tx_cupom_reduzido", &T::vmc_tx_cupom_reduzido, texto("vmc_tx_cupom_reduzido"))
      .Prop("vmc_tx_cupom_estabelecimento", &T::vmc_tx_cupom_estabelecimento, texto("vmc_tx_cupom_estabelecimento"))
      .Prop("vmc_tx_retorno_operadora", &T::vmc_tx_retorno_operadora, texto("vmc_tx_retorno_operadora"))
      .Prop("vmc_ts_transacao", &T::vmc_ts_transacao, {.FieldName = "vmc_ts_transacao"})
      .Prop("vmc_fl_status_operadora", &T::vmc_fl_status_operadora, {.FieldName = "vmc_fl_status_operadora"})
      .Prop("vmc_tx_menssagem", &T::vmc_tx_menssagem, {.FieldName = "vmc_tx_menssagem"})
      .Prop("vmc_tx_cartao", &T::vmc_tx_cartao, {.FieldName = "vmc_tx_cartao"})
      .Prop("vmc_cd_nsu", &T::vmc_cd_nsu, {.FieldName = "vmc_cd_nsu"})
      .Prop("vmc_cd_nsu_autorizadora", &T::vmc_cd_nsu_autorizadora, {.FieldName = "vmc_cd_nsu_autorizadora"})
      .Prop("vmc_vl_transacao", &T::vmc_vl_transacao, TD::Real, {.FieldName = "vmc_vl_transacao"})
      .Prop("vmc_fl_tipo", &T::vmc_fl_tipo, {.FieldName = "vmc_fl_tipo"})
      .Prop("vmc_tx_bandeira", &T::vmc_tx_bandeira, {.FieldName = "vmc_tx_bandeira"})
      .Prop("vmc_bl_impresso", &T::vmc_bl_impresso, {.FieldName = "vmc_bl_impresso"})
      .Prop("vmc_bl_pago_lio", &T::vmc_bl_pago_lio, {.FieldName = "vmc_bl_pago_lio"})
      .Prop("adm_cd_gestora", &T::adm_cd_gestora, {.FieldName = "adm_cd_gestora"})
      .Prop("vmc_bl_gerada_api", &T::vmc_bl_gerada_api, {.FieldName = "vmc_bl_gerada_api"})
      .Prop("vmo_ds_prazo", &T::vmo_ds_prazo)
      .Prop("vmo_ds_cliente_referencia", &T::vmo_ds_cliente_referencia)
      .Prop("vmo_cd_nDiasPrazo", &T::vmo_cd_nDiasPrazo);
}

// ---- Staged sales --------------------------------------------------------------------------

std::vector<TVendaMobile> TVendaMobileDao::getVendasAbertas() {
  // Open sales are those with situation 'A', returned in ascending code order, which is also their
  // creation order through the sequence.
  return readList("SELECT TVendaMobile.* FROM TVendaMobile WHERE TVendaMobile.vmo_fl_situacao = 'A' "
                  "ORDER BY TVendaMobile.vmo_cd_venda_mobile");
}

std::vector<TVendaMobile> TVendaMobileDao::getVendasAbertasMin() {
  // AgoraDias counts in days, so 5 / (24 * 60) is five minutes as a fraction of a day (1440
  // minutes a day, about 0.00347 days). Only open sales whose event is older than five minutes are
  // returned.
  const double limite = AgoraDias() - 5.0 / (24.0 * 60.0);
  // The cutoff is formatted as day-first date-time text and quoted by the connection, not spliced
  // in raw.
  return readList("SELECT TVendaMobile.* FROM TVendaMobile WHERE TVendaMobile.vmo_fl_situacao = 'A' "
                  "AND TVendaMobile.vmo_ts_evento < " +
                  Conexao().Literal(FormatarDataHoraBr(limite)) + " ORDER BY TVendaMobile.vmo_cd_venda_mobile");
}

// Same as getVendasAbertas, narrowed to a single PDV.
std::vector<TVendaMobile> TVendaMobileDao::getVendasAbertasPDV(int32_t pPdvCdPdv) {
  return readList("SELECT TVendaMobile.* FROM TVendaMobile WHERE TVendaMobile.vmo_fl_situacao = 'A' "
                  "AND TVendaMobile.vmo_cd_pdv = " +
                  Inteiro(pPdvCdPdv) + " ORDER BY TVendaMobile.vmo_cd_venda_mobile");
}

TVendaMobile TVendaMobileDao::getUltimaVendaMobilePDV(int32_t pPdvCdPdv) {
  // Descending order with LIMIT 1 picks the highest-coded 'C' sale of the PDV that has a reference
  // set and its generated flag true.
  return ReadObject("SELECT TVendaMobile.* FROM TVendaMobile WHERE TVendaMobile.vmo_fl_situacao = 'C' "
                    "AND TVendaMobile.vmo_cd_pdv = " +
                    Inteiro(pPdvCdPdv) +
                    " AND TVendaMobile.vmo_cd_venda_referencia IS NOT NULL "
                    "AND TVendaMobile.vmo_bl_venda_gerada = true "
                    "ORDER BY TVendaMobile.vmo_cd_venda_mobile DESC LIMIT 1");
}

int32_t TVendaMobileDao::getCodigoPedido(std::string_view codi) {
  // Text that is not a number, or that falls outside int32, gives 0 without running any query.
  const auto chave = LerInteiro(codi, INT32_MIN, INT32_MAX);
  if (!chave) return 0;
  const Valor v = getConteudoCampo(
      "SELECT TVendaMobile.vmo_cd_venda_referencia FROM TVendaMobile WHERE TVendaMobile.vmo_cd_venda_mobile = " +
      Inteiro(*chave));
  // A null or absent reference (monostate) leaves the result at 0, so callers get 0 both for a
  // missing sale and for bad input.
  int32_t codigo = 0;
  if (!std::holds_alternative<std::monostate>(v)) detalhe::DeValor(v, codigo);
  return codigo;
}

TResultado TVendaMobileDao::readVendaMobile(int32_t vmo_cd_venda_mobile) {
  // The reference is cast to char(8) so it can be compared with TVenda's text column. Both joins
  // are inner, so if the TVenda row or the employee is missing, the result has no row.
  return executaSql(
      "SELECT TVendaMobile.* , TVenda.ven_ds_cupom , TVenda.ven_ds_turno , TFuncionario.fun_ds_funcionario "
      "FROM TVendaMobile "
      "INNER JOIN TVenda ON TVenda.ven_ds_referencia = CAST( TVendaMobile.vmo_cd_venda_referencia AS char(8)) "
      "INNER JOIN TFuncionario ON TFuncionario.fun_cd_funcionario = TVendaMobile.vmo_cd_funcionario "
      "WHERE TVendaMobile.vmo_cd_venda_mobile = " +
      Inteiro(vmo_cd_venda_mobile));
}

std::vector<TVendaMobile> TVendaMobileDao::getHistoricoVendas(std::string_view codigoPdv, TDate data1, TDate data2,
                                                             const std::vector<int32_t>& cdFuncionario) {
  // The PDV arrives as text and is converted to an integer before it is spliced in. Only 'C' sales
  // are searched.
  std::string sql = "SELECT TVendaMobile.* FROM TVendaMobile WHERE TVendaMobile.vmo_cd_pdv = " +
                    Inteiro(TextoParaInteiro(codigoPdv, INT32_MIN, INT32_MAX)) +
                    " AND TVendaMobile.vmo_fl_situacao = 'C' ";
  // A zero date (dias == 0) means no bound, so either end of the range can be left open.
  if (data1.dias != 0) sql += " AND TVendaMobile.vmo_dt_venda >= " + LiteralData(data1) + " ";
  if (data2.dias != 0) sql += " AND TVendaMobile.vmo_dt_venda <= " + LiteralData(data2) + " ";
  // An empty employee list adds no filter at all, rather than an empty IN list.
  if (!cdFuncionario.empty()) {
    sql += " AND TVendaMobile.vmo_cd_funcionario IN (";
    // The separator goes before every element but the first, so for example {3, 7} becomes "IN (3,
    // 7) ".
    for (std::size_t i = 0; i < cdFuncionario.size(); ++i) sql += (i ? ", " : "") + Inteiro(cdFuncionario[i]);
    sql += ") ";
  }
  // Newest event first, unlike the open-sale queries, which order by code.
  sql += " ORDER BY TVendaMobile.vmo_ts_evento DESC";
  return readList(sql);
}

// ---- Staged items --------------------------------------------------------------------------

TVendaMobileItem TVendaMobileItemDao::getItemPorAbastecimento(int32_t pvmi_cd_venda_mobile,
                                                              int32_t pvmi_cd_abastecimento) {
  // If several items share the fuelling code, the one with the lowest item code wins.
  return ReadObject("SELECT TVendaMobileItem.* FROM TVendaMobileItem WHERE TVendaMobileItem.vmi_cd_venda_mobile = " +
                    Inteiro(pvmi_cd_venda_mobile) +
                    " AND TVendaMobileItem.vmi_cd_abastecimento = " + Inteiro(pvmi_cd_abastecimento) +
                    " ORDER BY TVendaMobileItem.vmi_cd_venda_mobile_item LIMIT 1");
}

TVendaMobileItem TVendaMobileItemDao::getItemPorProduto(int32_t pvmi_cd_venda_mobile, int32_t pvmi_cd_produto) {
  // LIMIT 2 is enough to tell "one" from "more than one" without reading every match.
  std::vector<TVendaMobileItem> itens =
      readList("SELECT TVendaMobileItem.* FROM TVendaMobileItem WHERE TVendaMobileItem.vmi_cd_venda_mobile = " +
               Inteiro(pvmi_cd_venda_mobile) + " AND TVendaMobileItem.vmi_cd_produto = " + Inteiro(pvmi_cd_produto) +
               " ORDER BY TVendaMobileItem.vmi_cd_venda_mobile_item LIMIT 2");
  // Duplicates are refused, unlike the other lookups, which quietly take the first match.
  if (itens.size() > 1) throw Erro("Mais de um VendaMobileItem para essa venda e esse produto");
  // No match yields a default-constructed item rather than an error.
  return itens.empty() ? TVendaMobileItem() : std::move(itens.front());
}

// Looks up an item by its sequence number within the sale, taking the lowest item code if several
// match.
TVendaMobileItem TVendaMobileItemDao::getItemSequencia(int32_t pvmi_cd_venda_mobile, int32_t pvmi_cd_sequencia) {
  return ReadObject("SELECT TVendaMobileItem.* FROM TVendaMobileItem WHERE TVendaMobileItem.vmi_cd_venda_mobile = " +
                    Inteiro(pvmi_cd_venda_mobile) + " AND TVendaMobileItem.vmi_cd_sequencia = " +
                    Inteiro(pvmi_cd_sequencia) + " ORDER BY TVendaMobileItem.vmi_cd_venda_mobile_item LIMIT 1");
}

std::vector<TVendaMobileItem> TVendaMobileItemDao::getItens(int32_t pvmi_cd_venda_mobile) {
  return readList("SELECT TVendaMobileItem.* FROM TVendaMobileItem WHERE TVendaMobileItem.vmi_cd_venda_mobile = " +
                  Inteiro(pvmi_cd_venda_mobile) + " ORDER BY TVendaMobileItem.vmi_cd_venda_mobile_item");
}

// Returns only each item's value and product description. The inner join drops items whose product
// row is missing.
TResultado TVendaMobileItemDao::getItensSql(std::string_view pvmi_cd_venda_mobile) {
  return executaSql(
      "SELECT TVendaMobileItem.vmi_vl_item , TProduto.pro_ds_produto FROM TVendaMobileItem "
      "INNER JOIN TProduto ON TProduto.pro_cd_produto = TVendaMobileItem.vmi_cd_produto "
      "WHERE TVendaMobileItem.vmi_cd_venda_mobile = " +
      Inteiro(TextoParaInteiro(pvmi_cd_venda_mobile, INT32_MIN, INT32_MAX)) +
      " ORDER BY TVendaMobileItem.vmi_cd_venda_mobile_item");
}

// ---- Staged payments -----------------------------------------------------------------------

std::vector<TVendaMobileTransacao> TVendaMobileTransacaoDao::getItens(int32_t pvmi_cd_venda_mobile) {
  // Returns the same rows as getTransacoes, but as typed entities instead of a raw result.
  return readList(
      "SELECT TVendaMobileTransacao.* FROM TVendaMobileTransacao WHERE TVendaMobileTransacao.vmc_cd_venda_mobile = " +
      Inteiro(pvmi_cd_venda_mobile) + " ORDER BY TVendaMobileTransacao.vmc_cd_venda_mobile_transacao");
}

TResultado TVendaMobileTransacaoDao::getTransacoes(int32_t pvmi_cd_venda_mobile) {
  return executaSql(
      "SELECT TVendaMobileTransacao.* FROM TVendaMobileTransacao WHERE TVendaMobileTransacao.vmc_cd_venda_mobile = " +
      Inteiro(pvmi_cd_venda_mobile) + " ORDER BY TVendaMobileTransacao.vmc_cd_venda_mobile_transacao");
}

bool TVendaMobileTransacaoDao::verificaTransacaoDuplicada(const TVendaMobileTransacao& vendaTransacao) {
  // An empty NSU is the null literal, which equals nothing.
  const std::string nsu =
      vendaTransacao.vmc_cd_nsu.empty() ? std::string("null") : Conexao().Literal(vendaTransacao.vmc_cd_nsu);
  // A payment counts as a duplicate when the sale, transaction type, NSU and exact value all
  // match. The value is rendered through ValorParaSql so it compares against the stored number.
  TResultado r = executaSql(
      "SELECT count(*) > 0 FROM TVendaMobileTransacao WHERE TVendaMobileTransacao.vmc_cd_venda_mobile = " +
      Inteiro(vendaTransacao.vmc_cd_venda_mobile) + " AND TVendaMobileTransacao.vmc_cd_tipo_transacao = " +
      Inteiro(vendaTransacao.vmc_cd_tipo_transacao) + " AND TVendaMobileTransacao.vmc_cd_nsu = " + nsu +
      " AND TVendaMobileTransacao.vmc_vl_transacao = " + ValorParaSql(vendaTransacao.vmc_vl_transacao));
  // The query returns one boolean cell, which comes back as text. Only "t" counts as true, so an
  // empty result or any other text reads as not duplicated.
  return r.Linhas() > 0 && r.Texto(0, 0) == "t";
}

}  // namespace vorzo
