#include "forecourt/TrocaPreco.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "forecourt/Abastecimento.hpp"
#include "forecourt/AbastecimentoDao.hpp"
#include "forecourt/Bico.hpp"
#include "forecourt/Encerrante.hpp"
#include "records/Empresa.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "records/Caixa.hpp"
#include "records/Produto.hpp"

namespace vorzo {

TDescricaoEntidade TTrocaPreco::Descrever() {
  using T = TTrocaPreco;
  constexpr auto Real = TipoDeclarado::Real;
  // The prp_ and app_ property names map to the upper-case columns of PRECO_PROGRAMADO. There is
  // no generator query, so this mapping never makes a key.
  return Descricao<T>("TTrocaPreco")
      .TableName("PRECO_PROGRAMADO")
      .KeyField("CONTROLE")
      .Prop("prp_cd_troca_preco", &T::prp_cd_troca_preco, {.FieldName = "CONTROLE"})
      .Prop("prp_cd_produto", &T::prp_cd_produto, {.FieldName = "CODPRO"})
      .Prop("prp_vl_preco", &T::prp_vl_preco, Real, {.FieldName = "PRECO_PREVISTO"})
      .Prop("prp_fl_situacao", &T::prp_fl_situacao, {.FieldName = "SITU"})
      .Prop("prp_fl_autorizada", &T::prp_fl_autorizada, {.FieldName = "AUTORIZADA"})
      .Prop("app_vl_tabela_preco", &T::app_vl_tabela_preco, Real, {.FieldName = "APP_VL_TABELA_PRECO"})
      .Prop("app_vl_preco_venda_c", &T::app_vl_preco_venda_c, Real, {.FieldName = "APP_VL_PRECO_VENDA_C"});
}

TDescricaoEntidade TCartaoPreco::Descrever() {
  using T = TCartaoPreco;
  constexpr auto Real = TipoDeclarado::Real;
  // The last four properties have no FieldName option; Listar fills them from query columns
  // aliased with these names.
  return Descricao<T>("TCartaoPreco")
      .TableName("CARTAO_PRECO")
      .KeyField("crp_cd_cartao_preco")
      .GeneratedQry("select nextval('cartao_preco_crp_cd_cartao_preco_seq' )")
      .Prop("crp_cd_cartao_preco", &T::crp_cd_cartao_preco, {.FieldName = "crp_cd_cartao_preco"})
      .Prop("crp_ds_cartao", &T::crp_ds_cartao, {.FieldName = "crp_ds_cartao"})
      .Prop("crp_ds_prazo_referencia", &T::crp_ds_prazo_referencia, {.FieldName = "crp_ds_prazo_referencia"})
      .Prop("crp_ds_produto_referencia", &T::crp_ds_produto_referencia, {.FieldName = "crp_ds_produto_referencia"})
      .Prop("crp_fl_tipo_preco", &T::crp_fl_tipo_preco, {.FieldName = "crp_fl_tipo_preco"})
      .Prop("crp_fl_tipo_transacao", &T::crp_fl_tipo_transacao, {.FieldName = "crp_fl_tipo_transacao"})
      .Prop("crp_vl_preco", &T::crp_vl_preco, Real, {.FieldName = "crp_vl_preco"})
      .Prop("crp_fl_base_preco", &T::crp_fl_base_preco)
      .Prop("crp_vl_preco_calculado", &T::crp_vl_preco_calculado, Real)
      .Prop("crp_ds_codigo_concentrador", &T::crp_ds_codigo_concentrador)
      .Prop("bic_ds_referencia", &T::bic_ds_referencia);
}

TDescricaoEntidade TAlteracaoPrecoCartao::Descrever() {
  using T = TAlteracaoPrecoCartao;
  // apc_vl_preco_alterado is declared Real; keys come from the table's sequence.
  return Descricao<T>("TAlteracaoPrecoCartao")
      .TableName("ALTERACAO_PRECO_CARTAO")
      .KeyField("apc_cd_alteracao_preco_cartao")
      .GeneratedQry("select nextval('alteracao_preco_cartao_apc_cd_alteracao_preco_cartao_seq' )")
      .Prop("apc_cd_alteracao_preco_cartao", &T::apc_cd_alteracao_preco_cartao,
            {.FieldName = "apc_cd_alteracao_preco_cartao"})
      .Prop("apc_ts_evento", &T::apc_ts_evento, {.FieldName = "apc_ts_evento"})
      .Prop("apc_ds_sensor", &T::apc_ds_sensor, {.FieldName = "apc_ds_sensor"})
      .Prop("apc_ds_cod_concentrador", &T::apc_ds_cod_concentrador, {.FieldName = "apc_ds_cod_concentrador"})
      .Prop("apc_ds_cartao", &T::apc_ds_cartao, {.FieldName = "apc_ds_cartao"})
      .Prop("apc_bl_processo_concluido", &T::apc_bl_processo_concluido, {.FieldName = "apc_bl_processo_concluido"})
      .Prop("apc_vl_preco_alterado", &T::apc_vl_preco_alterado, TipoDeclarado::Real,
            {.FieldName = "apc_vl_preco_alterado"})
      .Prop("apc_cd_concentrador", &T::apc_cd_concentrador, {.FieldName = "apc_cd_concentrador"})
      .Prop("apc_fl_nivel_preco", &T::apc_fl_nivel_preco, {.FieldName = "apc_fl_nivel_preco"});
}

namespace {

// A PostgreSQL array literal of texts, each element quoted: a nozzle code is data, never syntax.
std::string ListaTexto(const std::vector<std::string>& textos) {
  // Codes 01 and 02 give {"01","02"}; a quote or backslash inside a code gets a backslash before
  // it. An empty vector gives "{}", and "<> ALL" of an empty array is true, so nothing is
  // excluded.
  std::string r = "{";
  for (const std::string& t : textos) {
    // The size is above 1 only once an element follows "{", so commas go only between elements.
    if (r.size() > 1) r += ',';
    r += '"';
    for (char ch : t) {
      if (ch == '"' || ch == '\\') r += '\\';
      r += ch;
    }
    r += '"';
  }
  return r + "}";
}

using Parametros = std::vector<std::optional<std::string>>;

std::string Numero(int32_t n) { return std::to_string(n); }

// PostgreSQL sends a true boolean as "t"; no rows, false or null all give false.
bool Verdadeiro(const TResultado& r) { return r.Linhas() > 0 && r.Texto(0, 0) == "t"; }

// A price as SQL compares it: rounded to 3 decimals on its decimal value.
std::string Preco3(const std::string& expressao) { return "round( CAST( " + expressao + " AS numeric), 3)"; }

// The base level of a rule row: its own ("A", "B", "C"), or the product's when it is "P"; "A"
// when none is given.
std::string NivelBase(const std::string& nivelDaLinha) {
  // Trims, treats blank as missing, and upper-cases the result: " p " takes the product's level,
  // so "b" becomes "B". A null or blank level, on the row or on the product, becomes "A".
  return "upper( coalesce( nullif( trim( CASE WHEN upper( trim( " + nivelDaLinha +
         " ) ) = 'P' THEN p.pun_fl_bc_preco_venda ELSE " + nivelDaLinha + " END ), ''), 'A') )";
}

// The price of a product level ("A" valvenda, "B" pun_vl_tabela_preco, "C" pun_vl_preco_venda_c).
std::string PrecoDoNivel(const std::string& nivel) {
  // Any level other than B or C, an unexpected letter included, takes valvenda.
  return "CAST( CASE " + nivel + " WHEN 'B' THEN p.pun_vl_tabela_preco WHEN 'C' THEN p.pun_vl_preco_venda_c "
         "ELSE p.valvenda END AS numeric)";
}

// The rule's price, cut to 3 decimals on the decimal value (5.7 stays 5.700).
std::string PrecoDaRegra(const std::string& regra, const std::string& valor, const std::string& nivel) {
  // Null prices, costs and values count as 0.
  const std::string base = "coalesce( " + PrecoDoNivel(nivel) + ", 0)";
  const std::string custo = "coalesce( CAST( p.custo AS numeric), 0)";
  const std::string v = "coalesce( CAST( " + valor + " AS numeric), 0)";
  // With a base of 5.00 and a value of 10: P gives 5.50, V gives 10, R gives 15.00. C is the cost,
  // T the cost plus the value, and D the cost plus that percent. An unknown rule yields NULL,
  // which Real reads as 0, and trunc cuts 5.5555 to 5.555.
  return "trunc( CASE upper( trim( " + regra + " ) ) "
         " WHEN 'P' THEN " + base + " + " + base + " * " + v + " / 100 "
         " WHEN 'V' THEN " + v +
         " WHEN 'R' THEN " + base + " + " + v +
         " WHEN 'C' THEN " + custo +
         " WHEN 'T' THEN " + custo + " + " + v +
         " WHEN 'D' THEN " + custo + " + " + custo + " * " + v + " / 100 END, 3)";
}

// An absent column gives an empty text, so Listar can read queries that select only some of its
// columns.
std::string Texto(const TResultado& r, int linha, const char* coluna) {
  const int c = r.Coluna(coluna);
  return c < 0 ? std::string() : std::string(r.Texto(linha, c));
}

// Absent or null gives 0; the text is parsed with a dot as the decimal separator.
double Real(const TResultado& r, int linha, const char* coluna) {
  const int c = r.Coluna(coluna);
  if (c < 0 || r.Nulo(linha, c)) return 0;
  return TextoPontoParaDouble(r.Texto(linha, c));
}

// Rows of the nozzle listings: card, controller code, price, nozzle and base level.
std::vector<TCartaoPreco> Listar(TConexao& conexao, const std::string& sql, const Parametros& parametros) {
  // The values travel as statement parameters, apart from the SQL text.
  const TResultado r = conexao.ExecutarComParametros(sql, parametros);
  std::vector<TCartaoPreco> lista;
  for (int i = 0; i < r.Linhas(); ++i) {
    TCartaoPreco& c = lista.emplace_back();
    c.crp_ds_cartao = Texto(r, i, "crp_ds_cartao");
    c.crp_ds_codigo_concentrador = Texto(r, i, "crp_ds_codigo_concentrador");
    c.crp_vl_preco_calculado = Real(r, i, "crp_vl_preco_calculado");
    c.bic_ds_referencia = Texto(r, i, "bic_ds_referencia");
    c.crp_fl_base_preco = Texto(r, i, "crp_fl_base_preco");
  }
  return lista;
}

// The station's tables belong to the POS program, so the record of what each change booked on
// each nozzle is a table of this server's own: a nozzle's price cannot say it (a level B or C
// price sent leaves the level A one, a newer change or the POS replaces it), and a restart of the
// host, or another host, must know it.
//
// A row says which prices of the change the nozzle was booked at: a change the station edits
// while it is pending, or whose key it gives again to another change, is not taken as booked.
constexpr const char* kDdlTrocaPrecoBico =
    "CREATE TABLE IF NOT EXISTS troca_preco_bico ("
    " tpb_cd_troca_preco INTEGER NOT NULL,"
    " tpb_ds_bico VARCHAR NOT NULL,"
    " tpb_ds_produto VARCHAR NOT NULL,"
    " tpb_vl_preco DOUBLE PRECISION NOT NULL,"
    " tpb_vl_preco_b DOUBLE PRECISION NOT NULL,"
    " tpb_vl_preco_c DOUBLE PRECISION NOT NULL,"
    " tpb_ts_registro TIMESTAMP WITHOUT TIME ZONE NOT NULL DEFAULT now(),"
    " CONSTRAINT troca_preco_bico_pkey PRIMARY KEY (tpb_cd_troca_preco, tpb_ds_bico))";

// The booking `r` is of change `t` as the change now stands.
std::string RegistroDaTroca(const std::string& r, const std::string& t) {
  // If a nozzle was booked at 5.799, 0 and 0 and the change is then edited to 5.849, the booking
  // no longer matches, and that nozzle counts as not booked.
  return r + ".tpb_cd_troca_preco = " + t + ".controle AND " + r + ".tpb_ds_produto = " + t + ".codpro AND " +
         Preco3(r + ".tpb_vl_preco") + " = " + Preco3("coalesce( " + t + ".preco_previsto, 0)") + " AND " +
         Preco3(r + ".tpb_vl_preco_b") + " = " + Preco3("coalesce( " + t + ".app_vl_tabela_preco, 0)") + " AND " +
         Preco3(r + ".tpb_vl_preco_c") + " = " + Preco3("coalesce( " + t + ".app_vl_preco_venda_c, 0)");
}

bool ExisteRegistroTrocasBico(TConexao& conexao) {
  // Looked up in the schema a CREATE TABLE would write to, the one unqualified names reach first.
  return conexao
             .Executar("SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = current_schema() "
                       " AND tablename = 'troca_preco_bico'")
             .Linhas() > 0;
}

// A newer change of the product of change `p` that is authorised or was booked on some nozzle:
// the station's last word on that price.
std::string TrocaMaisNova(const std::string& p) {
  // The fragment starts with the table name, so callers put "SELECT 1 FROM" or "max(...) FROM"
  // before it. A newer change that is neither authorised nor booked on any nozzle does not count.
  return " preco_programado q WHERE q.codpro = " + p + ".codpro AND q.controle > " + p + ".controle "
         " AND ( q.autorizada = 'S' OR EXISTS ( SELECT 1 FROM troca_preco_bico r "
         "   WHERE r.tpb_cd_troca_preco = q.controle ) ) ";
}

// Timestamps in the data layer's day-first literal form.
std::string Momento(TConexao& conexao, TDateTime momento) {
  // The day-first text is cast to timestamp in the statement itself.
  return conexao.Literal(FormatarDataHoraBr(momento.dias)) + "::timestamp";
}

}  // namespace

void CriarRegistroTrocasBico(TConexao& pConexao) {
  // The catalog check comes first, so an existing table costs no DDL statement.
  if (ExisteRegistroTrocasBico(pConexao)) return;
  try {
    // Even with IF NOT EXISTS, a concurrent creation can make this fail; the error is rethrown
    // only when the table is still missing afterwards.
    pConexao.Executar(kDdlTrocaPrecoBico);
  } catch (const std::exception&) {
    // Two hosts starting at once: the other one made it.
    if (!ExisteRegistroTrocasBico(pConexao)) throw;
  }
}

// ---- TTrocaPreco ----

void TTrocaPreco::confirmaTroca(TConexao& pConexao, TBico& pBico) {
  // A row of the same key is of the change as it stood before the station edited it.
  pConexao.ExecutarComParametros(
      "INSERT INTO troca_preco_bico (tpb_cd_troca_preco, tpb_ds_bico, tpb_ds_produto, tpb_vl_preco, tpb_vl_preco_b, "
      " tpb_vl_preco_c) VALUES ($1::integer, $2, $3, $4::double precision, $5::double precision, "
      " $6::double precision) ON CONFLICT (tpb_cd_troca_preco, tpb_ds_bico) DO UPDATE SET "
      " tpb_ds_produto = EXCLUDED.tpb_ds_produto, tpb_vl_preco = EXCLUDED.tpb_vl_preco, "
      " tpb_vl_preco_b = EXCLUDED.tpb_vl_preco_b, tpb_vl_preco_c = EXCLUDED.tpb_vl_preco_c, tpb_ts_registro = now()",
      {Numero(prp_cd_troca_preco), pBico.bic_ds_referencia, prp_cd_produto, ValorParaSql(prp_vl_preco),
       ValorParaSql(app_vl_tabela_preco), ValorParaSql(app_vl_preco_venda_c)});
  // The booking row is written before the nozzle, product and encerrante changes that follow.
  pBico.bic_vl_preco = prp_vl_preco;
  TBicoDao(pConexao).alterar(pBico);

  TProdutoDao produtos(pConexao);
  TProduto produto = produtos.ReadReferencia(pBico.bic_ds_produto_referencia);
  TCaixaDao caixas(pConexao);
  // This is the open register of the nozzle's POS; when there is none (key 0), the last open
  // forecourt register is used.
  TCaixa caixa = caixas.getCaixaAberto(std::string_view(pBico.pdv_ds_referencia));
  if (caixa.cai_cd_caixa_referencia == 0) caixa = caixas.getUltimoCaixaAbertoDePista();

  TEncerranteDao encerrantes(pConexao);
  // The open encerrante row of that register and nozzle; key 0 means there is none.
  TEncerrante aberto = encerrantes.read(caixa.cai_cd_caixa_referencia, pBico.bic_ds_referencia);
  TEncerrante novo;
  // With no open row, a new one starts with opening and closing both at the nozzle's fiscal
  // totalizer.
  if (aberto.enc_cd_encerrante == 0) {
    novo.enc_cd_caixa = caixa.cai_cd_caixa_referencia;
    novo.enc_dt_movimento = caixa.cai_dt_movimento;
    novo.enc_ds_turno = caixa.cai_ds_turno;
    novo.enc_cd_pdv = caixa.cai_ds_pdv;
    novo.enc_cd_bico = pBico.bic_ds_referencia;
    novo.enc_cd_tanque = pBico.bic_cd_tanque;
    novo.enc_cd_produto = pBico.bic_ds_produto_referencia;
    novo.enc_vl_abertura = pBico.bic_vl_encerrante_fiscal;
    novo.enc_vl_fechamento = pBico.bic_vl_encerrante_fiscal;
    novo.enc_cd_produto_lmc = produto.pro_ds_cod_lmc;
    novo.enc_cd_bomba = pBico.bic_cd_bomba;
    // The maker's fuel-book reports expect 1 on a shift's first row opened by a price change.
    novo.enc_cd_substituicao = 1;
  } else {
    // The open row is closed at the current totalizer and flagged "A". The product has not been
    // updated yet, so a missing sale price is filled with the old price.
    aberto.enc_vl_fechamento = pBico.bic_vl_encerrante_fiscal;
    aberto.enc_fl_preco_alterado = "A";
    if (aberto.enc_vl_preco_venda == 0) aberto.enc_vl_preco_venda = produto.pun_vl_preco_venda;
    aberto.enc_vl_preco_custo = produto.pun_vl_preco_custo;
    encerrantes.alterar(aberto);
    novo.enc_cd_caixa = aberto.enc_cd_caixa;
    novo.enc_dt_movimento = aberto.enc_dt_movimento;
    novo.enc_ds_turno = aberto.enc_ds_turno;
    novo.enc_cd_pdv = aberto.enc_cd_pdv;
    novo.enc_cd_bico = aberto.enc_cd_bico;
    novo.enc_cd_tanque = aberto.enc_cd_tanque;
    novo.enc_cd_produto = aberto.enc_cd_produto;
    novo.enc_cd_produto_lmc = produto.pro_ds_cod_lmc;
    novo.enc_cd_bomba = aberto.enc_cd_bomba;
    novo.enc_cd_substituicao = aberto.enc_cd_substituicao;
    // The new row continues from the closed one's reading at the new price, keeping the same
    // substitution number.
    novo.enc_vl_abertura = aberto.enc_vl_fechamento;
    novo.enc_vl_fechamento = aberto.enc_vl_fechamento;
    novo.enc_vl_preco_venda = prp_vl_preco;
    novo.enc_vl_preco_custo = produto.pun_vl_preco_custo;
  }
  encerrantes.incluir(novo);

  // The product price changes only after the encerrante rows have read the old one.
  produto.pun_vl_preco_venda = prp_vl_preco;
  produtos.alterar(produto);

  // Checks whether this nozzle was the last one the change was waiting for.
  verificaConclusao(pConexao, pBico.bic_cd_concentrador);
}

bool TTrocaPreco::verificaConclusao(TConexao& pConexao, int32_t pConcentrador, const std::vector<std::string>& pSemTroca) {
  const Valor integra = TEmpresaDao(pConexao).getCampoEmpresa("unn_bl_integra_por_pdv");
  // Only a boolean true restricts the check to this controller's nozzles; false, null or another
  // type passes 0, which covers every controller.
  const bool* porPdv = std::get_if<bool>(&integra);
  TTrocaPrecoDao trocas(pConexao);
  // While any eligible nozzle is unbooked, the change stays pending and the result is false.
  if (!trocas.todosBicosAlterados(prp_cd_troca_preco, porPdv && *porPdv ? pConcentrador : 0, pSemTroca)) return false;
  prp_fl_situacao = "S";
  trocas.alterar(*this);
  return true;
}

// ---- TTrocaPrecoDao ----

std::vector<TTrocaPreco> TTrocaPrecoDao::getTrocas() {
  // Pending ("N") authorised changes, oldest key first.
  return readList("SELECT TTrocaPreco.* FROM TTrocaPreco WHERE TTrocaPreco.prp_fl_situacao = 'N' "
                  " AND TTrocaPreco.prp_fl_autorizada = 'S' ORDER BY TTrocaPreco.prp_cd_troca_preco ");
}

bool TTrocaPrecoDao::todosBicosAlterados(int32_t pControle, int32_t pConcentrador,
                                         const std::vector<std::string>& pExceto) {
  // The active nozzles of the change's product are limited to one controller when $2 is above 0,
  // and the nozzles listed in $3 are left out.
  const std::string bicos =
      " FROM preco_programado t JOIN bombas b ON b.codpro = t.codpro "
      " WHERE t.controle = $1::integer AND b.bic_fl_ativo = 'S' "
      " AND ( $2::integer <= 0 OR b.bic_cd_concentrador = $2::integer ) "
      " AND b.codbom <> ALL ( $3::text[] ) ";
  // A change no nozzle could take is not done.
  return Verdadeiro(Conexao().ExecutarComParametros(
      "SELECT EXISTS ( SELECT 1 " + bicos + " ) AND NOT EXISTS ( SELECT 1 " + bicos +
          " AND NOT EXISTS ( SELECT 1 FROM troca_preco_bico r WHERE r.tpb_ds_bico = b.codbom AND " +
          RegistroDaTroca("r", "t") + " ) )",
      {Numero(pControle), Numero(pConcentrador), ListaTexto(pExceto)}));
}

std::set<std::string> TTrocaPrecoDao::BicosRegistrados(int32_t pControle) {
  // Only bookings that still match the change's current prices are returned, so after an edit the
  // set is empty.
  const TResultado r = Conexao().ExecutarComParametros(
      "SELECT r.tpb_ds_bico FROM troca_preco_bico r JOIN preco_programado t ON " + RegistroDaTroca("r", "t") +
          " WHERE t.controle = $1::integer",
      {Numero(pControle)});
  std::set<std::string> bicos;
  for (int i = 0; i < r.Linhas(); ++i) bicos.emplace(r.Texto(i, 0));
  return bicos;
}

bool TTrocaPrecoDao::Vigente(int32_t pControle) {
  // True while the change is pending, authorised and not overtaken by a newer change of the same
  // product.
  return Verdadeiro(Conexao().ExecutarComParametros(
      "SELECT EXISTS ( SELECT 1 FROM preco_programado p WHERE p.controle = $1::integer AND p.situ = 'N' "
      " AND p.autorizada = 'S' AND NOT EXISTS ( SELECT 1 FROM " + TrocaMaisNova("p") + " ) )",
      {Numero(pControle)}));
}

std::vector<TTrocaPrecoDao::Substituida> TTrocaPrecoDao::EncerrarSubstituidas() {
  // One statement, so that of two hosts at it only one ends a change (the other finds it done
  // once the first commits) and the reason is said once.
  const TResultado r = Conexao().Executar(
      "UPDATE preco_programado p SET situ = 'S' WHERE p.situ = 'N' AND p.autorizada = 'S' "
      " AND EXISTS ( SELECT 1 FROM " + TrocaMaisNova("p") + " ) "
      " RETURNING p.controle, p.codpro, ( SELECT max( q.controle ) FROM " + TrocaMaisNova("p") + " )");
  std::vector<Substituida> lista;
  for (int i = 0; i < r.Linhas(); ++i)
    lista.push_back({static_cast<int32_t>(TextoParaInteiro(r.Texto(i, 0))), std::string(r.Texto(i, 1)),
                     static_cast<int32_t>(TextoParaInteiro(r.Texto(i, 2)))});
  // RETURNING gives no order, so the list is sorted by change key.
  std::sort(lista.begin(), lista.end(), [](const Substituida& a, const Substituida& b) { return a.troca < b.troca; });
  return lista;
}

void TTrocaPrecoDao::LimpaRegistrosCartaoPreco(std::string_view pProduto) {
  // Literal quotes the product code before it is put into both statements.
  const std::string produto = Conexao().Literal(pProduto);
  // Logged as the statement it is; DELETE rather than TRUNCATE, which would lock a table the POS
  // program reads at the same time and drop the processes of every other product.
  executaUpdateInsert("DELETE FROM alteracao_preco_cartao WHERE EXISTS ( SELECT 1 FROM bombas b "
                      " WHERE b.codpro = " + produto +
                      " AND b.codcb = alteracao_preco_cartao.apc_ds_cod_concentrador "
                      " AND b.bic_cd_concentrador = alteracao_preco_cartao.apc_cd_concentrador ) ");
  TAbastecimentoDao abastecimentos(Conexao());
  // These are fuelings not yet printed (abt_fl_imprimiu null) that carry a card price on this
  // product's nozzles. Each one is cleared and written back separately through the DAO.
  std::vector<TAbastecimento> lista = abastecimentos.readList(
      "SELECT TAbastecimento.* FROM TAbastecimento WHERE TAbastecimento.abt_fl_imprimiu IS NULL "
      " AND coalesce( trim( TAbastecimento.abt_ds_cartao_preco ), '') <> '' "
      " AND TAbastecimento.abt_cd_bico IN ( SELECT TBico.bic_ds_referencia FROM TBico "
      " WHERE TBico.bic_ds_produto_referencia = " + produto + " ) "
      " ORDER BY TAbastecimento.abt_cd_abastecimento ");
  for (TAbastecimento& a : lista) {
    a.abt_ds_cartao_preco.clear();
    abastecimentos.alterar(a);
  }
}

// ---- TCartaoPrecoDao ----

bool TCartaoPrecoDao::cartaoJaInformado(std::string_view pCartao, std::string_view pSensor, int32_t pConcentrador,
                                        TDateTime pDataHora) {
  // The card, reader and controller filter is shared by both subqueries below.
  const std::string processos =
      " FROM alteracao_preco_cartao a WHERE a.apc_ds_cartao = $1 AND a.apc_ds_sensor = $2 "
      " AND a.apc_cd_concentrador = $3::integer ";
  // The statement is true when the card is known (in cartao_preco or agregado), has no open
  // process on this reader, and its last finished process, if any, is older than pDataHora. The
  // result is negated: an unknown card, an open process or a newer finished one gives true.
  const TResultado r = Conexao().ExecutarComParametros(
      "SELECT ( EXISTS ( SELECT 1 FROM cartao_preco c WHERE c.crp_ds_cartao = $1 ) "
      "   OR EXISTS ( SELECT 1 FROM agregado g WHERE g.cartao = $1 ) ) "
      " AND NOT EXISTS ( SELECT 1 " + processos + " AND a.apc_bl_processo_concluido IS NOT TRUE ) "
      " AND coalesce( ( SELECT max( a.apc_ts_evento ) " + processos +
      "   AND a.apc_bl_processo_concluido IS TRUE ) < " + Momento(Conexao(), pDataHora) + ", true) ",
      {std::string(pCartao), std::string(pSensor), Numero(pConcentrador)});
  return !Verdadeiro(r);
}

std::vector<TCartaoPreco> TCartaoPrecoDao::getListBicoPrecoCartao(std::string_view pCartao, std::string_view pSensor,
                                                                  int32_t pConcentrador) {
  // The card's own rows and the client special prices each resolve their base level separately.
  const std::string nivelCartao = NivelBase("c.cpp_fl_bc_preco_venda");
  const std::string nivelEspecial = NivelBase("pe.fl_bc_preco_venda");
  // The card's rules come first, then the special prices of the card's client through agregado.
  // UNION drops duplicate rows, and the list is ordered by nozzle, then price.
  const std::string sql =
      "SELECT c.crp_ds_cartao AS crp_ds_cartao, b.codcb AS crp_ds_codigo_concentrador, " +
      PrecoDaRegra("c.crp_fl_tipo_preco", "c.crp_vl_preco", nivelCartao) + " AS crp_vl_preco_calculado, "
      " b.codbom AS bic_ds_referencia, " + nivelCartao + " AS crp_fl_base_preco "
      " FROM bombas b JOIN produtos p ON p.codpro = b.codpro "
      " JOIN cartao_preco c ON c.crp_ds_produto_referencia = b.codpro AND c.crp_ds_cartao = $1 "
      " WHERE b.bic_ds_sensor_idf = $2 AND b.bic_cd_concentrador = $3::integer "
      " UNION "
      "SELECT g.cartao, b.codcb, " + PrecoDaRegra("pe.tipo", "pe.preco", nivelEspecial) + ", b.codbom, " +
      nivelEspecial +
      " FROM bombas b JOIN produtos p ON p.codpro = b.codpro "
      " JOIN preco_especial pe ON pe.codpro = b.codpro "
      " JOIN agregado g ON g.codcf = pe.codcli AND g.cartao = $1 "
      " WHERE b.bic_ds_sensor_idf = $2 AND b.bic_cd_concentrador = $3::integer "
      // The card's own price wins: a nozzle is listed once, or the cycle would set both prices.
      " AND NOT EXISTS ( SELECT 1 FROM cartao_preco c WHERE c.crp_ds_produto_referencia = b.codpro "
      "   AND c.crp_ds_cartao = $1 ) "
      " ORDER BY 4, 3";
  return Listar(Conexao(), sql, {std::string(pCartao), std::string(pSensor), Numero(pConcentrador)});
}

std::vector<TCartaoPreco> TCartaoPrecoDao::getListBicoPrecoNormal(std::string_view pCodigoConcentrador,
                                                                  std::string_view vCodigoCliente,
                                                                  int32_t pConcentrador) {
  // These are the nozzles on the same reader as nozzle code $1 of controller $2; when several
  // nozzles share that code, the reader of the lowest codbom is used.
  const std::string doLeitor =
      " FROM bombas b JOIN produtos p ON p.codpro = b.codpro "
      " WHERE b.bic_cd_concentrador = $2::integer AND b.bic_ds_sensor_idf = ( SELECT o.bic_ds_sensor_idf "
      "   FROM bombas o WHERE o.codcb = $1 AND o.bic_cd_concentrador = $2::integer "
      "   ORDER BY o.codbom LIMIT 1 ) ";
  // Only products that have some card-price rule are listed, at the nozzle's own table level.
  std::string sql =
      "SELECT b.codcb AS crp_ds_codigo_concentrador, " +
      PrecoDoNivel("upper( trim( b.bic_fl_tabela_preco ) )") + " AS crp_vl_preco_calculado, "
      " b.codbom AS bic_ds_referencia " + doLeitor +
      " AND EXISTS ( SELECT 1 FROM cartao_preco c WHERE c.crp_ds_produto_referencia = b.codpro ) ";
  Parametros parametros{std::string(pCodigoConcentrador), Numero(pConcentrador)};
  // $3 is added only together with the part that uses it, so the parameters always match the
  // placeholders.
  if (!Trim(vCodigoCliente).empty()) {
    sql += " UNION SELECT b.codcb, CAST( p.valvenda AS numeric), b.codbom " + doLeitor +
           " AND EXISTS ( SELECT 1 FROM preco_especial pe WHERE pe.codpro = b.codpro AND pe.codcli = $3 ) "
           // A nozzle already listed at its level is not listed again at level A.
           " AND NOT EXISTS ( SELECT 1 FROM cartao_preco c WHERE c.crp_ds_produto_referencia = b.codpro ) ";
    parametros.emplace_back(std::string(vCodigoCliente));
  }
  // Ordered by the nozzle reference, the third column.
  sql += " ORDER BY 3";
  return Listar(Conexao(), sql, parametros);
}

std::vector<TCartaoPreco> TCartaoPrecoDao::getListBicoProcessoInterrompido(int32_t pTempoVolta,
                                                                           int32_t pConcentrador) {
  // The time-out is measured on the program's clock, the one that stamped apc_ts_evento.
  const double limite = AgoraDias() - static_cast<double>(pTempoVolta) / (24.0 * 60.0);
  // These are the nozzles whose reader has an open process older than the limit, with the price of
  // their own table level to send back.
  return Listar(Conexao(),
                "SELECT b.codbom AS bic_ds_referencia, b.codcb AS crp_ds_codigo_concentrador, " +
                    PrecoDoNivel("upper( trim( b.bic_fl_tabela_preco ) )") + " AS crp_vl_preco_calculado "
                " FROM bombas b JOIN produtos p ON p.codpro = b.codpro "
                " WHERE b.bic_cd_concentrador = $1::integer AND EXISTS ( SELECT 1 FROM alteracao_preco_cartao a "
                "   WHERE a.apc_cd_concentrador = b.bic_cd_concentrador AND a.apc_ds_sensor = b.bic_ds_sensor_idf "
                "   AND a.apc_bl_processo_concluido IS NOT TRUE AND a.apc_ts_evento < $2::timestamp ) "
                " ORDER BY b.codbom",
                {Numero(pConcentrador), FormatarDataHoraIso(limite)});
}

void TCartaoPrecoDao::ConfirmaVoltaDoPreco(std::string_view pCodigoConcentrador, int32_t pConcentrador) {
  // Closes every open process of the reader serving that nozzle code on that controller.
  Conexao().ExecutarComParametros(
      "UPDATE alteracao_preco_cartao SET apc_bl_processo_concluido = true "
      " WHERE apc_cd_concentrador = $2::integer AND apc_bl_processo_concluido IS NOT TRUE "
      " AND apc_ds_sensor IN ( SELECT b.bic_ds_sensor_idf FROM bombas b "
      "   WHERE b.codcb = $1 AND b.bic_cd_concentrador = $2::integer )",
      {std::string(pCodigoConcentrador), Numero(pConcentrador)});
}

std::string TCartaoPrecoDao::getCartaoPrecoProcessoAberto(std::string_view pCodCb, int32_t pConcentrador,
                                                          double pPreco) {
  // The newest open process whose changed price equals pPreco at 3 decimals; an empty text when
  // there is none.
  const TResultado r = Conexao().ExecutarComParametros(
      "SELECT a.apc_ds_cartao FROM alteracao_preco_cartao a "
      " WHERE a.apc_ds_cod_concentrador = $1 AND a.apc_cd_concentrador = $2::integer "
      // A finished process is a card long gone: its price may well be the price of today.
      " AND a.apc_bl_processo_concluido IS NOT TRUE "
      " AND " + Preco3("a.apc_vl_preco_alterado") + " = " + Preco3("$3::numeric") +
      " ORDER BY a.apc_cd_alteracao_preco_cartao DESC LIMIT 1",
      {std::string(pCodCb), Numero(pConcentrador), ValorParaSql(pPreco)});
  return r.Linhas() > 0 ? std::string(r.Texto(0, 0)) : std::string();
}

std::string TCartaoPrecoDao::VerificaSelecionaTipoCartao(std::string_view pCartao, std::string_view pPrazo,
                                                         std::string& pTipo, std::string_view pProduto) {
  // Blank or null types count as "T"; exactly one distinct type is used, and zero or several give
  // "T".
  const TResultado r = Conexao().ExecutarComParametros(
      "SELECT DISTINCT coalesce( nullif( trim( c.crp_fl_tipo_transacao ), ''), 'T') FROM cartao_preco c "
      " WHERE c.crp_ds_cartao = $1 AND c.crp_ds_prazo_referencia = $2 AND c.crp_ds_produto_referencia = $3",
      {std::string(pCartao), std::string(pPrazo), std::string(pProduto)});
  // The result is written to pTipo and also returned.
  pTipo = r.Linhas() == 1 ? std::string(r.Texto(0, 0)) : std::string("T");
  return pTipo;
}

// ---- TAlteracaoPrecoCartaoDao ----

std::vector<TAlteracaoPrecoCartao> TAlteracaoPrecoCartaoDao::getCartaoProcessoAbertoDataMenor(
    std::string_view pCodigoSensor, std::string_view pCodigoCartao, int32_t pConcentrador, TDateTime pDataHora) {
  // Open processes of this card, reader and controller stamped before pDataHora, oldest key first.
  return readList("SELECT TAlteracaoPrecoCartao.* FROM TAlteracaoPrecoCartao "
                  " WHERE TAlteracaoPrecoCartao.apc_ds_sensor = " + Conexao().Literal(pCodigoSensor) +
                  " AND TAlteracaoPrecoCartao.apc_ds_cartao = " + Conexao().Literal(pCodigoCartao) +
                  " AND TAlteracaoPrecoCartao.apc_cd_concentrador = " + Numero(pConcentrador) +
                  " AND TAlteracaoPrecoCartao.apc_bl_processo_concluido IS NOT TRUE "
                  " AND TAlteracaoPrecoCartao.apc_ts_evento < " + Momento(Conexao(), pDataHora) +
                  " ORDER BY TAlteracaoPrecoCartao.apc_cd_alteracao_preco_cartao ");
}

}  // namespace vorzo
