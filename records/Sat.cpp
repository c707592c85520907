#include "records/Sat.hpp"

#include "framework/DataSetMemoria.hpp"
#include "framework/Texto.hpp"

namespace vorzo {

TDescricaoEntidade TSat::Descrever() {
  return Descricao<TSat>("TSat")
      .TableName("sat")
      .KeyField("sat_cd_sat")
      .GeneratedQry("select nextval('sat_sat_cd_sat_seq' ) ")
      .Prop("sat_cd_sat", &TSat::sat_cd_sat, {.FieldName = "sat_cd_sat"})
      .Prop("sat_ds_pedido", &TSat::sat_ds_pedido, {.FieldName = "sat_ds_pedido"})
      .Prop("sat_cd_pdv", &TSat::sat_cd_pdv, {.FieldName = "sat_cd_pdv"})
      .Prop("sat_cd_sat_equipamento", &TSat::sat_cd_sat_equipamento, {.FieldName = "sat_cd_sat_equipamento"})
      .Prop("sat_cd_numero", &TSat::sat_cd_numero, {.FieldName = "sat_cd_numero"})
      .Prop("sat_cd_numero_serie", &TSat::sat_cd_numero_serie, {.FieldName = "sat_cd_numero_serie"})
      .Prop("sat_cd_numero_sessao", &TSat::sat_cd_numero_sessao, {.FieldName = "sat_cd_numero_sessao"})
      .Prop("sat_ds_chave", &TSat::sat_ds_chave, {.FieldName = "sat_ds_chave"})
      .Prop("sat_dt_recibo", &TSat::sat_dt_recibo, {.FieldName = "sat_dt_recibo"})
      .Prop("sat_fl_status", &TSat::sat_fl_status, {.FieldName = "sat_fl_status"})
      .Prop("sat_tx_xml", &TSat::sat_tx_xml, {.FieldName = "sat_tx_xml"})
      .Prop("sat_fl_tolvani", &TSat::sat_fl_tolvani, {.FieldName = "sat_fl_tolvani"});
}

void TSatEquipamento::setSae_ds_sat_equipamento(std::string_view nome) {
  sae_ds_sat_equipamento = MaiusculasAscii(nome);
}

TDescricaoEntidade TSatEquipamento::Descrever() {
  using T = TSatEquipamento;
  TDescricaoEntidade d =
      Descricao<T>("TSatEquipamento")
          .TableName("sat_equipamento")
          .KeyField("sae_cd_sat_equipamento")
          .GeneratedQry("select nextval('sat_equipamento_sae_cd_sat_equipamento_seq' ) ")
          .Prop("sae_cd_sat_equipamento", &T::sae_cd_sat_equipamento, {.FieldName = "sae_cd_sat_equipamento"})
          .Prop("sae_ds_sat_equipamento", &T::sae_ds_sat_equipamento, {.FieldName = "sae_ds_sat_equipamento"})
          .Prop("sae_ds_tcp_ip", &T::sae_ds_tcp_ip, {.FieldName = "sae_ds_tcp_ip"})
          .Prop("sae_ds_porta_tcp", &T::sae_ds_porta_tcp, {.FieldName = "sae_ds_porta_tcp"})
          .Prop("sae_tx_chave_ac", &T::sae_tx_chave_ac, {.FieldName = "sae_tx_chave_ac", .Secreto = true})
          .Prop("sae_tx_codigo_ativacao", &T::sae_tx_codigo_ativacao,
                {.FieldName = "sae_tx_codigo_ativacao", .Secreto = true})
          .Prop("sae_ds_mfe_chave_requisicao", &T::sae_ds_mfe_chave_requisicao,
                {.FieldName = "sae_ds_mfe_chave_requisicao"})
          .Prop("sae_ds_mfe_chave_acesso_validador", &T::sae_ds_mfe_chave_acesso_validador,
                {.FieldName = "sae_ds_mfe_chave_acesso_validador"})
          .Prop("sae_ds_ver_layout", &T::sae_ds_ver_layout, {.FieldName = "sae_ds_ver_layout"})
          .Prop("sae_bl_destaca_dados_abaste", &T::sae_bl_destaca_dados_abaste,
                {.FieldName = "sae_bl_destaca_dados_abaste"})
          .Prop("sae_fl_integracaoweb", &T::sae_fl_integracaoweb, {.FieldName = "sae_fl_integracaoweb"});
  for (TPropriedade& p : d.propriedades) {
    if (p.nome != "sae_ds_sat_equipamento") continue;
    p.gravar = [](TGenericEntity& e, const Valor& v) {
      std::string texto;
      detalhe::DeValor(v, texto);
      static_cast<TSatEquipamento&>(e).setSae_ds_sat_equipamento(texto);
    };
  }
  return d;
}

TSat TSatDao::ReadSatDsPedido(std::string_view pSatDsPedido) {
  return ReadObject("SELECT TSat.* FROM TSat WHERE TSat.sat_ds_pedido = " + Conexao().Literal(pSatDsPedido) +
                    " ORDER BY TSat.sat_cd_sat LIMIT 1");
}

void TSatEquipamentoDao::consultar(TDataSetMemoria& tabela) {
  struct Campo {
    const char* nome;
    TFieldType tipo;
  };
  static constexpr Campo kCampos[] = {
      {"sae_cd_sat_equipamento", TFieldType::ftInteger},
      {"sae_ds_sat_equipamento", TFieldType::ftString},
      {"sae_ds_tcp_ip", TFieldType::ftString},
      {"sae_ds_porta_tcp", TFieldType::ftString},
      {"sae_tx_chave_ac", TFieldType::ftString},
      {"sae_tx_codigo_ativacao", TFieldType::ftString},
      {"sae_ds_mfe_chave_requisicao", TFieldType::ftString},
      {"sae_ds_mfe_chave_acesso_va", TFieldType::ftString},
      {"sae_ds_ver_layout", TFieldType::ftString},
      {"sae_bl_destaca_dados_abaste", TFieldType::ftBoolean},
  };
  const std::vector<TSatEquipamento> lista =
      readList("select * from TSatEquipamento order by TSatEquipamento.sae_cd_sat_equipamento ");
  for (const Campo& c : kCampos) {
    if (!tabela.CampoExiste(c.nome)) tabela.AdicionarCampo(c.nome, c.tipo);
  }
  if (tabela.Active()) tabela.EmptyDataSet();
  else tabela.CreateDataSet();
  for (const TSatEquipamento& e : lista) {
    tabela.Append();
    tabela.FieldByName("sae_cd_sat_equipamento").SetAsInteger(e.sae_cd_sat_equipamento);
    tabela.FieldByName("sae_ds_sat_equipamento").SetAsString(e.sae_ds_sat_equipamento);
    tabela.FieldByName("sae_ds_tcp_ip").SetAsString(e.sae_ds_tcp_ip);
    tabela.FieldByName("sae_ds_porta_tcp").SetAsString(e.sae_ds_porta_tcp);
    tabela.FieldByName("sae_tx_chave_ac").SetAsString(e.sae_tx_chave_ac);
    tabela.FieldByName("sae_tx_codigo_ativacao").SetAsString(e.sae_tx_codigo_ativacao);
    tabela.FieldByName("sae_ds_mfe_chave_requisicao").SetAsString(e.sae_ds_mfe_chave_requisicao);
    tabela.FieldByName("sae_ds_mfe_chave_acesso_va").SetAsString(e.sae_ds_mfe_chave_acesso_validador);
    tabela.FieldByName("sae_ds_ver_layout").SetAsString(e.sae_ds_ver_layout);
    tabela.FieldByName("sae_bl_destaca_dados_abaste").SetAsBoolean(e.sae_bl_destaca_dados_abaste);
    tabela.Post();
  }
}

}  // namespace vorzo
