/*
 * Tests the records for SAT receipts and SAT equipment against a test database. The fixture
 * registers both entities and creates their tables before each test, unless the database fixture
 * has been skipped. One test stores a receipt and reads it back by order text, including quoted
 * and injection-like keys. The other stores two equipment rows, checks how names are upper-cased,
 * checks how `consultar` fills an in-memory dataset, and checks that secrets stay out of the log.
 */
#include "records/Sat.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/DataHora.hpp"
#include "framework/DataSetMemoria.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "support/BancoTeste.hpp"
#include "support/Suporte.hpp"
#include "support/TesteEntidades.hpp"

namespace vorzo {
namespace {

constexpr const char* kChaveAc = "SIGNAC-CHAVE-7788";
constexpr const char* kAtivacao = "ATIV-445566";

class SatBancoTest : public teste::TesteEntidadeComBanco {
 protected:
  void SetUp() override {
    TesteEntidadeComBanco::SetUp();
    // When the base fixture is skipped, no entities are registered and no tables are created.
    if (IsSkipped()) return;
    RegistrarEntidade<TSat>();
    RegistrarEntidade<TSatEquipamento>();
    CriarTabelas(Banco(), {&DescricaoDe<TSat>(), &DescricaoDe<TSatEquipamento>()});
  }

  // Fills every column with fixed values, so that tests can compare each field. Only the name and
  // the boolean flag vary between calls.
  static TSatEquipamento Equipamento(const std::string& nome, bool destaca) {
    TSatEquipamento e;
    e.setSae_ds_sat_equipamento(nome);
    e.sae_ds_tcp_ip = "10.0.0.7";
    e.sae_ds_porta_tcp = "4000";
    e.sae_tx_chave_ac = kChaveAc;
    e.sae_tx_codigo_ativacao = kAtivacao;
    e.sae_ds_mfe_chave_requisicao = "REQ-1";
    e.sae_ds_mfe_chave_acesso_validador = "VALIDADOR-1";
    e.sae_ds_ver_layout = "0.08";
    e.sae_bl_destaca_dados_abaste = destaca;
    e.sae_fl_integracaoweb = "S";
    return e;
  }
};

TEST_F(SatBancoTest, DocumentoPorPedido) {
  TSatDao dao(Banco());
  TSat s;
  // The apostrophe checks that the order text is quoted correctly when stored and read back.
  s.sat_ds_pedido = "PED'01";
  s.sat_cd_pdv = 3;
  s.sat_cd_sat_equipamento = 1;
  s.sat_cd_numero = 1234;
  s.sat_cd_numero_serie = 900001;
  s.sat_cd_numero_sessao = 55;
  s.sat_ds_chave = "CFe35250612345678000195590009000011234567890";
  s.sat_dt_recibo.dias = CodificarDataHora(PartesDataHora{2025, 6, 7});
  s.sat_fl_status = "E";
  s.sat_tx_xml = "<CFe/>";
  s.sat_fl_tolvani = "N";
  ASSERT_TRUE(dao.incluir(s));
  EXPECT_GT(s.sat_cd_sat, 0);  // drawn from the table's sequence

  const TSat lido = dao.ReadSatDsPedido("PED'01");
  // Comparing `ToString` output checks every field after the round trip, the date included.
  EXPECT_EQ(lido.ToString(), s.ToString());
  // A prefix of the stored order must not match; a miss is shown by a code of 0.
  EXPECT_EQ(dao.ReadSatDsPedido("PED").sat_cd_sat, 0);
  EXPECT_EQ(dao.ReadSatDsPedido("x' OR '1'='1").sat_cd_sat, 0);
}

TEST_F(SatBancoTest, EquipamentosNaTabelaSemSegredoNoLog) {
  // Clears earlier log output, so the checks at the end see only this test's entries.
  RedefinirEstadoLog();
  TSatEquipamentoDao dao(Banco());
  TSatEquipamento a = Equipamento("sat caixa 1", true);
  TSatEquipamento b = Equipamento("Mfe-Balcão", false);
  // The setter upper-cases the name before it is stored.
  EXPECT_EQ(a.sae_ds_sat_equipamento, "SAT CAIXA 1");
  ASSERT_TRUE(dao.incluir(a));
  ASSERT_TRUE(dao.incluir(b));
  // A name written in lower case by someone else reads upper-cased.
  Banco().Executar("UPDATE sat_equipamento SET sae_ds_sat_equipamento = 'mfe-balcão' WHERE sae_cd_sat_equipamento = " +
                   std::to_string(b.sae_cd_sat_equipamento));
  // `Read` upper-cases the stored name, but the expected value leaves `ã` unchanged.
  EXPECT_EQ(dao.Read(b.sae_cd_sat_equipamento).sae_ds_sat_equipamento, "MFE-BALCãO");

  // A table with rows and a field of its own is emptied and gets the fields it lacks.
  TDataSetMemoria t;
  t.AdicionarCampo("sae_ds_tcp_ip", TFieldType::ftString, 40);
  t.AdicionarCampo("outro", TFieldType::ftString, 10);
  t.CreateDataSet();
  t.Append();
  t.FieldByName("outro").SetAsString("velho");
  t.Post();
  // Replaces the old row and adds the missing table columns, while keeping `outro`.
  dao.consultar(t);
  ASSERT_EQ(t.RecordCount(), 2);
  t.First();
  EXPECT_EQ(t.FieldByName("sae_cd_sat_equipamento").AsInteger(), a.sae_cd_sat_equipamento);
  EXPECT_EQ(t.FieldByName("sae_ds_sat_equipamento").AsString(), "SAT CAIXA 1");
  EXPECT_EQ(t.FieldByName("sae_ds_tcp_ip").AsString(), "10.0.0.7");
  EXPECT_EQ(t.FieldByName("sae_ds_porta_tcp").AsString(), "4000");
  EXPECT_EQ(t.FieldByName("sae_tx_chave_ac").AsString(), kChaveAc);
  EXPECT_EQ(t.FieldByName("sae_tx_codigo_ativacao").AsString(), kAtivacao);
  EXPECT_EQ(t.FieldByName("sae_ds_mfe_chave_requisicao").AsString(), "REQ-1");
  // The expected column name is shorter than the member name.
  EXPECT_EQ(t.FieldByName("sae_ds_mfe_chave_acesso_va").AsString(), "VALIDADOR-1");
  EXPECT_EQ(t.FieldByName("sae_ds_ver_layout").AsString(), "0.08");
  EXPECT_EQ(t.FieldByName("sae_bl_destaca_dados_abaste").DataType(), TFieldType::ftBoolean);
  EXPECT_TRUE(t.FieldByName("sae_bl_destaca_dados_abaste").AsBoolean());
  // The field the table lacks is kept, but it is null in the loaded rows.
  EXPECT_TRUE(t.FieldByName("outro").IsNull());
  t.Next();
  EXPECT_EQ(t.FieldByName("sae_ds_sat_equipamento").AsString(), "MFE-BALCãO");
  EXPECT_FALSE(t.FieldByName("sae_bl_destaca_dados_abaste").AsBoolean());

  // No rows: an empty table.
  Banco().Executar("DELETE FROM sat_equipamento");
  dao.consultar(t);
  EXPECT_EQ(t.RecordCount(), 0);

  const std::string log = teste::LerLog();
  // The insert must be logged, while the access key and activation code must never appear.
  EXPECT_NE(log.find("SQL-INSERT"), std::string::npos) << log;
  EXPECT_EQ(log.find(kChaveAc), std::string::npos) << log;
  EXPECT_EQ(log.find(kAtivacao), std::string::npos) << log;
  // Resets the log again so later tests start empty.
  RedefinirEstadoLog();
}

}  // namespace
}  // namespace vorzo
