// The smaller members around entities: the IDQ attribute, the reference value, the entity's JSON
// and table forms, the object marshaller, creation by class name and the data-access helpers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/DataSetMemoria.hpp"
#include "framework/Entidade.hpp"
#include "framework/Erro.hpp"
#include "framework/GenericDAO.hpp"
#include "framework/UtilsJson.hpp"
#include "framework/UtilsSQL.hpp"
#include "support/BancoTeste.hpp"

namespace vorzo {
namespace {



class TMembro : public TEntidade<TMembro> {
 public:
  int32_t mem_cd_membro = 0;
  std::string mem_ds_referencia;
  int32_t mem_cd_idq = 0;
  double mem_vl_saldo = 0;
  Currency mem_vl_preco;
  bool mem_bl_ativo = false;
  TDateTime mem_ts_cadastro;
  TDate mem_dt_nascimento;
  std::shared_ptr<TGenericEntity> Nested;  // an object reference: neither JSON nor SQL
  static TDescricaoEntidade Descrever() {
    using T = TMembro;
    return Descricao<T>("TMembro")
        .TableName("membros")
        .KeyField("MEM_CD_MEMBRO")
        .ReferenceField("Codigo_Ref")
        .Prop("mem_cd_membro", &T::mem_cd_membro, {.FieldName = "mem_cd_membro"})
        .Prop("mem_ds_referencia", &T::mem_ds_referencia, {.FieldName = "CODIGO_REF"})
        .Prop("mem_cd_idq", &T::mem_cd_idq, {.FieldName = "idq", .IdqField = "IDQ"})
        .Prop("mem_vl_saldo", &T::mem_vl_saldo, {.FieldName = "mem_vl_saldo"})
        .Prop("mem_vl_preco", &T::mem_vl_preco, {.FieldName = "mem_vl_preco"})
        .Prop("mem_bl_ativo", &T::mem_bl_ativo, {.FieldName = "mem_bl_ativo"})
        .Prop("mem_ts_cadastro", &T::mem_ts_cadastro, {.FieldName = "mem_ts_cadastro"})
        .Prop("mem_dt_nascimento", &T::mem_dt_nascimento, {.FieldName = "mem_dt_nascimento"})
        .Prop("Nested", &T::Nested);
  }
};

// A key and no reference; a reference column that no property maps.
class TSoChave : public TEntidade<TSoChave> {
 public:
  std::string sch_ds_codigo;
  int32_t sch_cd_outro = 0;
  static TDescricaoEntidade Descrever() {
    return Descricao<TSoChave>("TSoChave")
        .TableName("so_chave")
        .KeyField("sch_ds_codigo")
        .ReferenceField("coluna_sem_propriedade")
        .Prop("sch_ds_codigo", &TSoChave::sch_ds_codigo, {.FieldName = "sch_ds_codigo"})
        .Prop("sch_cd_outro", &TSoChave::sch_cd_outro, {.FieldName = "sch_cd_outro", .IdqField = "sch_cd_outro"});
  }
};

// No key at all; an IDQ column without a FieldName.
class TSemChave : public TEntidade<TSemChave> {
 public:
  int32_t sem_cd_valor = 0;
  int32_t sem_cd_idq = 0;
  static TDescricaoEntidade Descrever() {
    return Descricao<TSemChave>("TSemChave")
        .TableName("sem_chave")
        .Prop("sem_cd_valor", &TSemChave::sem_cd_valor, {.FieldName = "sem_cd_valor"})
        .Prop("sem_cd_idq", &TSemChave::sem_cd_idq, {.IdqField = "Sem_Cd_Idq"});
  }
};

// Bytes, which the entity's own JSON writer refuses.
class TComBytes : public TEntidade<TComBytes> {
 public:
  std::vector<unsigned char> cby_bt_dados;
  static TDescricaoEntidade Descrever() {
    return Descricao<TComBytes>("TComBytes").TableName("com_bytes").Prop("cby_bt_dados", &TComBytes::cby_bt_dados);
  }
};

// Its construction fails.
class TFalhaAoCriar : public TEntidade<TFalhaAoCriar> {
 public:
  TFalhaAoCriar() {
    if (falhar) throw Erro("falha ao criar");
  }
  static inline bool falhar = false;
  int32_t fac_cd = 0;
  static TDescricaoEntidade Descrever() {
    return Descricao<TFalhaAoCriar>("TFalhaAoCriar").TableName("falha").Prop("fac_cd", &TFalhaAoCriar::fac_cd);
  }
};

// Described but never registered.
class TNaoRegistrada : public TEntidade<TNaoRegistrada> {
 public:
  int32_t nr_cd = 0;
  static TDescricaoEntidade Descrever() {
    return Descricao<TNaoRegistrada>("TNaoRegistrada").TableName("nao_registrada").Prop("nr_cd", &TNaoRegistrada::nr_cd);
  }
};

class MembrosEntidadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegistrarEntidade<TMembro>();
    RegistrarEntidade<TSoChave>();
    RegistrarEntidade<TSemChave>();
    RegistrarEntidade<TFalhaAoCriar>();
  }
  void TearDown() override { TFalhaAoCriar::falhar = false; }
};

TEST_F(MembrosEntidadeTest, IdqFieldGuardaONomeSemMapearAPropriedade) {
  const TPropriedade* mapeada = DescricaoDe<TMembro>().PorNome("mem_cd_idq");
  ASSERT_NE(mapeada, nullptr);
  EXPECT_EQ(mapeada->idq, "idq");
  EXPECT_EQ(mapeada->campo, "idq");
  const TPropriedade* soIdq = DescricaoDe<TSemChave>().PorNome("sem_cd_idq");
  ASSERT_NE(soIdq, nullptr);
  EXPECT_EQ(soIdq->idq, "sem_cd_idq");
  EXPECT_FALSE(soIdq->Mapeada());
  EXPECT_EQ(DescricaoDe<TMembro>().PorNome("mem_vl_saldo")->idq, "");
}

TEST_F(MembrosEntidadeTest, ValorDaReferenciaSenaoDaChave) {
  TMembro m;
  m.mem_cd_membro = 42;
  m.mem_ds_referencia = "00042";
  TMembro semReferencia;
  semReferencia.mem_cd_membro = 7;
  TSoChave k;
  k.sch_ds_codigo = "AB";
  k.sch_cd_outro = 9;
  TSemChave s;
  s.sem_cd_valor = 3;
  struct Caso {
    const char* nome;
    const TGenericEntity& entidade;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {"reference column of a property", m, "00042"},
      // The reference property is empty: its empty value is still the answer.
      {"empty reference", semReferencia, ""},
      {"reference column without a property: the key", k, "AB"},
      {"neither reference nor key", s, ""},
  };
  for (const Caso& c : casos) EXPECT_EQ(c.entidade.GetValueReferenceFieldTable(), c.esperado) << c.nome;
}

TEST_F(MembrosEntidadeTest, StringJsonEEstruturaCdsXml) {
  TMembro m;
  m.mem_cd_membro = 5;
  m.mem_ds_referencia = "R5";
  m.mem_vl_saldo = 2.5;
  EXPECT_EQ(m.StringJson(false), m.ToString());
  EXPECT_EQ(m.StringJson(true), "{\"OBJ\":" + m.ToString() + "}");

  TDataSetMemoria vazia;
  m.EstruturaCdsXml(vazia);
  ASSERT_EQ(vazia.RecordCount(), 1);
  EXPECT_EQ(vazia.FieldCount(), static_cast<int>(DescricaoDe<TMembro>().propriedades.size()));
  EXPECT_EQ(vazia.FieldByName("MEM_CD_MEMBRO").AsInteger(), 5);
  EXPECT_EQ(vazia.FieldByName("MEM_DS_REFERENCIA").AsString(), "R5");
  EXPECT_DOUBLE_EQ(vazia.FieldByName("MEM_VL_SALDO").AsFloat(), 2.5);

  // A table that already has fields keeps them and gets one more row.
  TDataSetMemoria propria;
  propria.AdicionarCampo("mem_ds_referencia", TFieldType::ftString, 20);
  propria.CreateDataSet();
  m.EstruturaCdsXml(propria);
  m.mem_ds_referencia = "R6";
  m.EstruturaCdsXml(propria);
  EXPECT_EQ(propria.FieldCount(), 1);
  ASSERT_EQ(propria.RecordCount(), 2);
  EXPECT_EQ(propria.FieldByName("mem_ds_referencia").AsString(), "R6");
}

TEST_F(MembrosEntidadeTest, ObjectToJSONEscreveTodosOsCampos) {
  TMembro m;
  m.mem_ds_referencia = "";
  m.mem_vl_preco = Currency::DeTexto("1,5");
  m.mem_ts_cadastro.dias = CodificarDataHora({2024, 3, 5, 14, 7, 9, 250});
  EXPECT_EQ(TextoJson(UtilsJson::ObjectToJSON(m)),
            R"({"mem_cd_membro":0,"mem_ds_referencia":"","mem_cd_idq":0,"mem_vl_saldo":0,"mem_vl_preco":1.5,)"
            R"("mem_bl_ativo":false,"mem_ts_cadastro":"2024-03-05T14:07:09.250Z",)"
            R"("mem_dt_nascimento":"1899-12-30T00:00:00.000Z"})");
  // Where AsJsonObject leaves the zero, the empty text and the zero date out.
  EXPECT_FALSE(m.AsJsonObject().contains("MEM_CD_MEMBRO"));

  TComBytes b;
  b.cby_bt_dados = {1, 255};
  EXPECT_EQ(TextoJson(UtilsJson::ObjectToJSON(b)), R"({"cby_bt_dados":[1,255]})");
  EXPECT_THROW(b.AsJsonObject(), Erro);
}

TEST_F(MembrosEntidadeTest, InstanciarPeloNomeQualificado) {
  struct Caso {
    std::string nome;
    const char* classe;  // nullptr: no instance
  };
  const std::vector<Caso> casos = {
      {"ucMembro.TMembro", "TMembro"},
      {"UCMEMBRO.tmembro", "TMembro"},
      {"ucSoChave.TSoChave", "TSoChave"},
      {"TMembro", nullptr},
      {"ucOutro.TMembro", nullptr},
      {"ucMembro.", nullptr},
      {".TMembro", nullptr},
      {"ucNaoRegistrada.TNaoRegistrada", nullptr},
      {"", nullptr},
  };
  for (const Caso& c : casos) {
    const std::unique_ptr<TGenericEntity> e = UtilsSQL::Instanciar(c.nome);
    if (c.classe == nullptr) {
      EXPECT_EQ(e, nullptr) << c.nome;
    } else {
      ASSERT_NE(e, nullptr) << c.nome;
      EXPECT_EQ(e->Descricao().classe, c.classe) << c.nome;
    }
  }
  const auto membro = UtilsSQL::Instanciar<TMembro>();
  ASSERT_NE(membro, nullptr);
  EXPECT_EQ(dynamic_cast<TMembro&>(*membro).mem_cd_membro, 0);
  EXPECT_EQ(UtilsSQL::Instanciar<TNaoRegistrada>(), nullptr);

  TFalhaAoCriar::falhar = true;
  EXPECT_EQ(UtilsSQL::Instanciar("ucFalhaAoCriar.TFalhaAoCriar"), nullptr);
  TFalhaAoCriar::falhar = false;
  EXPECT_NE(UtilsSQL::Instanciar("ucFalhaAoCriar.TFalhaAoCriar"), nullptr);
}

class MembrosDaoTest : public teste::TesteComBanco {};

TEST_F(MembrosDaoTest, StringJsonDoTipoEGetNameFieldAtributo) {
  RegistrarEntidade<TMembro>();
  TGenericDAO<TMembro> dao(Banco());
  EXPECT_EQ(dao.StringJson(), TMembro().ToString());
  // Columns are attached to properties, never to the class.
  for (const char* atributo : {"FieldName", "TableName", "KeyField", "mem_cd_membro"}) {
    EXPECT_EQ(dao.GetNameFieldAtributo(atributo), "") << atributo;
  }
}

}  // namespace
}  // namespace vorzo
