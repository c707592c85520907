#include "forecourt/Encerrante.hpp"

#include <string>
#include <variant>

#include "forecourt/Bico.hpp"
#include "records/Caixa.hpp"
#include "records/Produto.hpp"

namespace vorzo {

TDescricaoEntidade TEncerrante::Descrever() {
  using T = TEncerrante;
  constexpr auto Real = TipoDeclarado::Real;
  return Descricao<T>("TEncerrante")
      .TableName("FECHABOMBA")
      .KeyField("CONTROLE")
      .GeneratedQry("select nextval('fechabomba_controle_seq' )")
      .Prop("enc_cd_encerrante", &T::enc_cd_encerrante, {.FieldName = "CONTROLE"})
      .Prop("enc_dt_movimento", &T::enc_dt_movimento, {.FieldName = "DTMOV"})
      .Prop("enc_ds_turno", &T::enc_ds_turno, {.FieldName = "TURNO"})
      .Prop("enc_cd_pdv", &T::enc_cd_pdv, {.FieldName = "CODPDV"})
      .Prop("enc_cd_bico", &T::enc_cd_bico, {.FieldName = "CODBOM"})
      .Prop("enc_cd_tanque", &T::enc_cd_tanque, {.FieldName = "CODTAN"})
      .Prop("enc_cd_produto", &T::enc_cd_produto, {.FieldName = "CODPRO"})
      .Prop("enc_vl_fechamento", &T::enc_vl_fechamento, Real, {.FieldName = "ENCLTS"})
      .Prop("enc_vl_abertura", &T::enc_vl_abertura, Real, {.FieldName = "ENCLTSA"})
      .Prop("enc_cd_produto_lmc", &T::enc_cd_produto_lmc, {.FieldName = "CODLMC"})
      .Prop("enc_cd_bomba", &T::enc_cd_bomba, {.FieldName = "ILHA"})
      .Prop("enc_cd_substituicao", &T::enc_cd_substituicao, {.FieldName = "FEC_CD_ID_DESCONTINUIDADE"})
      .Prop("enc_fl_preco_alterado", &T::enc_fl_preco_alterado, {.FieldName = "ALTERA_PRECO"})
      .Prop("enc_vl_preco_venda", &T::enc_vl_preco_venda, Real, {.FieldName = "PRECO"})
      .Prop("enc_vl_preco_custo", &T::enc_vl_preco_custo, Real, {.FieldName = "PCUSTO"})
      .Prop("enc_cd_caixa", &T::enc_cd_caixa, {.FieldName = "ENC_CD_CAIXA"})
      .Prop("enc_cd_multiplicador", &T::enc_cd_multiplicador, {.FieldName = "MULTIPLICADOR"})
      .Prop("enc_cd_filial", &T::enc_cd_filial, {.FieldName = "FILIAL"});
}

TDescricaoEntidade TDescontinuidade::Descrever() {
  using T = TDescontinuidade;
  constexpr auto Real = TipoDeclarado::Real;
  return Descricao<T>("TDescontinuidade")
      .TableName("DESCONTINUIDADE_ENCERRANTE")
      .KeyField("ID_DESCONTINUIDADE")
      .GeneratedQry("select nextval('descontinuidade_encerrante_id_descontinuidade_seq' )")
      .Prop("des_cd_descontinuidade", &T::des_cd_descontinuidade, {.FieldName = "ID_DESCONTINUIDADE"})
      .Prop("des_cd_bomba", &T::des_cd_bomba, {.FieldName = "NUMERO_BOMBA"})
      .Prop("des_cd_bico", &T::des_cd_bico, {.FieldName = "NUMERO_BICO"})
      .Prop("des_dt_data", &T::des_dt_data, {.FieldName = "DATA"})
      .Prop("des_tm_hora", &T::des_tm_hora, {.FieldName = "HORA"})
      .Prop("des_ds_motivo", &T::des_ds_motivo, {.FieldName = "MOTIVO"})
      .Prop("des_ds_justificatica", &T::des_ds_justificatica, {.FieldName = "JUSTIFICATIVA"})
      .Prop("des_ds_medidas_adotadas", &T::des_ds_medidas_adotadas, {.FieldName = "MEDIDAS_ADOTADAS"})
      .Prop("des_vl_encerrante_inicial", &T::des_vl_encerrante_inicial, Real, {.FieldName = "ENCERRANTE_INICIAL"})
      .Prop("des_vl_encerrante_final", &T::des_vl_encerrante_final, Real, {.FieldName = "ENCERRANTE_FINAL"})
      .Prop("des_fl_situacao", &T::des_fl_situacao, {.FieldName = "SITU"});
}

namespace {

int32_t Inteiro(const Valor& v) {
  if (const int32_t* i = std::get_if<int32_t>(&v)) return *i;
  if (const int64_t* l = std::get_if<int64_t>(&v)) return static_cast<int32_t>(*l);
  return 0;
}

// The cash shift that books a nozzle's totalizer: the open shift of its point of sale, else the
// last open forecourt shift.
TCaixa CaixaDoBico(TConexao& conexao, const TBico& bico) {
  TCaixaDao caixas(conexao);
  TCaixa caixa = caixas.getCaixaAberto(std::string_view(bico.pdv_ds_referencia));
  if (caixa.cai_cd_caixa_referencia == 0) caixa = caixas.getUltimoCaixaAbertoDePista();
  return caixa;
}

}  // namespace

int32_t TDescontinuidade::DescontinuidadeEstouroEncerrante(TConexao& pConexao) {
  TDescontinuidadeDao(pConexao).incluir(*this);
  AlteraEncerrante(pConexao);
  return des_cd_descontinuidade;
}

void TDescontinuidade::AlteraEncerrante(TConexao& pConexao) {
  const TBico bico = TBicoDao(pConexao).Read(des_cd_bico);
  const TCaixa caixa = CaixaDoBico(pConexao, bico);
  TEncerranteDao encerrantes(pConexao);
  TProdutoDao produtos(pConexao);

  TEncerrante aberto = encerrantes.read(caixa.cai_cd_caixa_referencia, bico.bic_ds_referencia);
  if (aberto.enc_cd_encerrante > 0) {
    const TProduto produtoDaLinha = produtos.ReadReferencia(aberto.enc_cd_produto);
    aberto.enc_vl_fechamento = des_vl_encerrante_inicial;
    aberto.enc_fl_preco_alterado = "A";
    aberto.enc_vl_preco_venda = produtoDaLinha.pun_vl_preco_venda;
    aberto.enc_vl_preco_custo = produtoDaLinha.pun_vl_preco_custo;
    encerrantes.alterar(aberto);
  }

  const TProduto produto = produtos.ReadReferencia(bico.bic_ds_produto_referencia);
  TEncerrante novo;
  novo.enc_cd_caixa = caixa.cai_cd_caixa_referencia;
  novo.enc_dt_movimento = caixa.cai_dt_movimento;
  novo.enc_ds_turno = caixa.cai_ds_turno;
  novo.enc_cd_pdv = caixa.cai_ds_pdv;
  novo.enc_cd_bico = bico.bic_ds_referencia;
  novo.enc_cd_tanque = bico.bic_cd_tanque;
  novo.enc_cd_produto = bico.bic_ds_produto_referencia;
  novo.enc_vl_abertura = des_vl_encerrante_final;
  novo.enc_vl_fechamento = des_vl_encerrante_final;
  // The fuel-book code as the product row holds it; the numeric twin is not stored.
  novo.enc_cd_produto_lmc = produto.pro_ds_cod_lmc;
  novo.enc_cd_bomba = bico.bic_cd_bomba;
  // This discontinuity by its own key: the nozzle's highest id may already be another one that
  // the POS program inserted meanwhile.
  novo.enc_cd_substituicao =
      des_cd_descontinuidade > 0 ? des_cd_descontinuidade
                                 : TDescontinuidadeDao(pConexao).GetMaxDescontinuidadeBico(bico.bic_ds_referencia);
  encerrantes.incluir(novo);
}

// ---- TEncerranteDao ----

TEncerrante TEncerranteDao::read(int32_t pEncCdCaixa, std::string_view pBicDsReferencia) {
  return ReadObject("SELECT TEncerrante.* FROM TEncerrante WHERE TEncerrante.enc_cd_caixa = " +
                    std::to_string(pEncCdCaixa) + " AND TEncerrante.enc_cd_bico = " +
                    Conexao().Literal(pBicDsReferencia) +
                    " AND TEncerrante.enc_fl_preco_alterado IS NULL "
                    " ORDER BY TEncerrante.enc_cd_encerrante DESC LIMIT 1 ");
}

TEncerrante TEncerranteDao::getPorUltimoCaixaAberto(std::string_view pBicDsReferencia) {
  // The row stores the shift number, so the shift is joined by its number.
  return ReadObject("SELECT TEncerrante.* FROM TEncerrante "
                    " JOIN TCaixa ON TCaixa.cai_cd_caixa_referencia = TEncerrante.enc_cd_caixa "
                    " WHERE TEncerrante.enc_cd_bico = " + Conexao().Literal(pBicDsReferencia) +
                    " AND TEncerrante.enc_fl_preco_alterado IS NULL "
                    " ORDER BY TCaixa.cai_cd_caixa_referencia DESC , TEncerrante.enc_cd_encerrante DESC LIMIT 1 ");
}

void TEncerranteDao::AberturaDeCaixa(const TCaixa& vCaixa) {
  TProdutoDao produtos(Conexao());
  for (const TBico& bico : TBicoDao(Conexao()).getListBicos("S")) {
    TEncerrante linha = ReadObject("SELECT TEncerrante.* FROM TEncerrante WHERE TEncerrante.enc_cd_bico = " +
                                   Conexao().Literal(bico.bic_ds_referencia) + " AND TEncerrante.enc_cd_pdv = " +
                                   Conexao().Literal(vCaixa.cai_ds_pdv) +
                                   " ORDER BY TEncerrante.enc_cd_encerrante DESC LIMIT 1 ");
    linha.enc_cd_encerrante = 0;
    linha.enc_cd_caixa = vCaixa.cai_cd_caixa_referencia;
    linha.enc_dt_movimento = vCaixa.cai_dt_movimento;
    linha.enc_ds_turno = vCaixa.cai_ds_turno;
    linha.enc_cd_pdv = vCaixa.cai_ds_pdv;
    if (linha.enc_vl_fechamento <= 0) {
      linha.enc_vl_abertura = bico.bic_vl_encerrante_fiscal;
      linha.enc_vl_fechamento = bico.bic_vl_encerrante_fiscal;
    } else {
      linha.enc_vl_abertura = linha.enc_vl_fechamento;
    }
    linha.enc_cd_bico = bico.bic_ds_referencia;
    linha.enc_cd_produto = bico.bic_ds_produto_referencia;
    linha.enc_cd_bomba = bico.bic_cd_bomba;
    linha.enc_cd_tanque = bico.bic_cd_tanque;
    linha.enc_cd_multiplicador = bico.bic_cd_multiplicador;
    linha.enc_cd_filial = bico.bic_cd_filial;
    const TProduto produto = produtos.ReadReferencia(bico.bic_ds_produto_referencia);
    linha.enc_vl_preco_venda = produto.pun_vl_preco_venda;
    linha.enc_cd_produto_lmc = produto.pro_ds_cod_lmc;
    incluir(linha);
  }
}

void TEncerranteDao::FechamentoDeCaixa(const TCaixa& vCaixa) {
  for (const TBico& bico : TBicoDao(Conexao()).getListBicos("S")) {
    TEncerrante linha = read(vCaixa.cai_cd_caixa_referencia, bico.bic_ds_referencia);
    if (linha.enc_cd_encerrante > 0 && bico.bic_vl_encerrante_fiscal > 0) {
      linha.enc_vl_fechamento = bico.bic_vl_encerrante_fiscal;
      alterar(linha);
    }
  }
}

// ---- TDescontinuidadeDao ----

int32_t TDescontinuidadeDao::GetMaxDescontinuidadeBico(std::string_view pBico) {
  return Inteiro(getConteudoCampo(
      "SELECT coalesce( max( TDescontinuidade.des_cd_descontinuidade ), 0) FROM TDescontinuidade "
      " WHERE TDescontinuidade.des_cd_bico = " + Conexao().Literal(pBico) + " "));
}

bool TDescontinuidadeDao::temDescontinuidade(std::string_view pBico) {
  const Valor v = getConteudoCampo(
      "SELECT EXISTS ( SELECT 1 FROM TDescontinuidade WHERE TDescontinuidade.des_cd_bico = " +
      Conexao().Literal(pBico) + " AND TDescontinuidade.des_fl_situacao = 'I' ) ");
  const bool* b = std::get_if<bool>(&v);
  return b && *b;
}

}  // namespace vorzo
