#include "framework/UtilsSQL.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/Entidade.hpp"

namespace vorzo {
namespace {

// The sale as the maker's table names it: pedido, with codi and valortotal.
class TVenda : public TEntidade<TVenda> {
 public:
  std::string ven_ds_referencia;
  double ven_vl_venda = 0;
  std::string ven_fl_integracao_marka;
  std::string ven_ds_calculado;
  static TDescricaoEntidade Descrever() {
    return Descricao<TVenda>("TVenda")
        .TableName("PEDIDO")
        .KeyField("codi")
        .Prop("ven_ds_referencia", &TVenda::ven_ds_referencia, {.FieldName = "CODI"})
        .Prop("ven_vl_venda", &TVenda::ven_vl_venda, {.FieldName = "valortotal"})
        .Prop("ven_fl_integracao_marka", &TVenda::ven_fl_integracao_marka,
              {.FieldName = "ven_fl_integracao_marka"})
        .Prop("ven_ds_calculado", &TVenda::ven_ds_calculado);
  }
};

class TCliente : public TEntidade<TCliente> {
 public:
  int32_t cli_cd_cliente = 0;
  static TDescricaoEntidade Descrever() {
    return Descricao<TCliente>("TCliente")
        .TableName("clientes")
        .Prop("cli_cd_cliente", &TCliente::cli_cd_cliente, {.FieldName = "cli_cd_cliente"});
  }
};

class UtilsSQLTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegistrarEntidade<TVenda>();
    RegistrarEntidade<TCliente>();
  }
  void SetUp() override {
    ASSERT_EQ(BuscarDescricao("ucVenda.TVenda"), BuscarDescricao("TVenda"));
    ASSERT_NE(BuscarDescricao("TVenda"), nullptr);
    ASSERT_EQ(BuscarDescricao("TVenda")->tabela, "pedido");
  }
};

struct Caso {
  const char* caso;
  const char* sql;
  const char* esperado;
};

TEST_F(UtilsSQLTest, PrimeiraForma) {
  const std::vector<Caso> casos = {
      {"lista de colunas", "SELECT TVenda.ven_ds_referencia, TVenda.ven_vl_venda FROM TVenda",
       "SELECT pedido.codi, pedido.valortotal  FROM pedido  "},
      {"update", "UPDATE TVenda SET TVenda.ven_fl_integracao_marka = 'S' WHERE TVenda.ven_ds_referencia = '10'",
       "UPDATE pedido  SET ven_fl_integracao_marka  = 'S' WHERE pedido.codi  = '10' "},
      // Keywords count in upper case only: after a lower-case set the column keeps its table.
      {"update em minúsculas",
       "update TVenda set TVenda.ven_fl_integracao_marka = 'S' where TVenda.ven_ds_referencia = '10'",
       "update pedido  set pedido.ven_fl_integracao_marka  = 'S' where pedido.codi  = '10' "},
      {"sem palavra de classe", "SELECT codi FROM pedido WHERE codi = 1",
       "SELECT codi FROM pedido WHERE codi = 1 "},
      {"palavras com T que não são classes", "SELECT TRIM(x), TO_CHAR(y) FROM TFoo WHERE a = TRUE",
       "SELECT TRIM(x), TO_CHAR(y) FROM TFoo WHERE a = TRUE "},
      {"SETTINGS conta como SET", "UPDATE TVenda SETTINGS TVenda.ven_vl_venda = 1",
       "UPDATE pedido  SETTINGS valortotal  = 1 "},
      {"WHERE encerra o SET", "UPDATE TVenda SET TVenda.ven_vl_venda = 1 WHERE TVenda.ven_vl_venda > 2",
       "UPDATE pedido  SET valortotal  = 1 WHERE pedido.valortotal  > 2 "},
      {"asterisco", "SELECT TVenda.* FROM TVenda", "SELECT pedido.*  FROM pedido  "},
      {"nome de classe com vírgula", "SELECT 1 FROM TVenda, TCliente",
       "SELECT 1 FROM pedido, clientes  "},
      {"busca sem caixa", "SELECT TVENDA.VEN_DS_REFERENCIA FROM TVENDA",
       "SELECT pedido.codi  FROM pedido  "},
      {"propriedade desconhecida", "SELECT TVenda.nao_existe FROM TVenda", "SELECT pedido  FROM pedido  "},
      {"propriedade sem coluna", "SELECT TVenda.ven_ds_calculado FROM TVenda",
       "SELECT pedido  FROM pedido  "},
      {"propriedade desconhecida no SET", "UPDATE TVenda SET TVenda.nao_existe = 1",
       "UPDATE pedido  SET TVenda.nao_existe   = 1 "},
      {"vírgula colada", "SELECT TVenda.ven_ds_referencia,TVenda.ven_vl_venda FROM TVenda",
       "SELECT pedido.codi, FROM pedido  "},
      {"parêntese colado", "SELECT MAX(TVenda.ven_vl_venda) FROM TVenda",
       "SELECT MAX(TVenda.ven_vl_venda) FROM pedido  "},
      {"parêntese de fechamento colado", "SELECT SUM( TVenda.ven_vl_venda) FROM TVenda",
       "SELECT SUM( pedido  FROM pedido  "},
      // Only the blank separates words.
      {"quebra de linha", "SELECT TVenda.ven_vl_venda\nFROM TVenda", "SELECT pedido  pedido  "},
      {"blancos repetidos", "SELECT  TVenda.ven_vl_venda  FROM TVenda",
       "SELECT  pedido.valortotal   FROM pedido  "},
      {"texto vazio", "", " "},
  };
  for (const auto& c : casos) EXPECT_EQ(UtilsSQL::ConverteClasseToSQL(c.sql), c.esperado) << c.caso;
}

TEST_F(UtilsSQLTest, LiteraisFicamComoEscritos) {
  const std::vector<Caso> casos = {
      {"classe dentro do literal",
       "SELECT TVenda.ven_vl_venda FROM TVenda WHERE TVenda.ven_ds_referencia = 'TVenda.ven_vl_venda'",
       "SELECT pedido.valortotal  FROM pedido  WHERE pedido.codi  = 'TVenda.ven_vl_venda' "},
      {"literal com blancos e palavras-chave",
       "UPDATE TVenda SET TVenda.ven_ds_referencia = 'a WHERE TVenda b', TVenda.ven_vl_venda = 1",
       "UPDATE pedido  SET codi  = 'a WHERE TVenda b', valortotal  = 1 "},
      {"literal com SET não liga o modo de update",
       "UPDATE TVenda SET TVenda.ven_vl_venda = 1 WHERE TVenda.ven_ds_referencia = 'x SET y' AND TVenda.ven_vl_venda > 0",
       "UPDATE pedido  SET valortotal  = 1 WHERE pedido.codi  = 'x SET y' AND pedido.valortotal  > 0 "},
      {"aspas dobradas dentro do literal",
       "SELECT 1 FROM TVenda WHERE TVenda.ven_ds_referencia = 'it''s TVenda ok' AND TVenda.ven_vl_venda > 0",
       "SELECT 1 FROM pedido  WHERE pedido.codi  = 'it''s TVenda ok' AND pedido.valortotal  > 0 "},
      {"palavra com aspas não é convertida", "SELECT 1 FROM TVenda WHERE TVenda.ven_ds_referencia='10'",
       "SELECT 1 FROM pedido  WHERE TVenda.ven_ds_referencia='10' "},
  };
  for (const auto& c : casos) EXPECT_EQ(UtilsSQL::ConverteClasseToSQL(c.sql), c.esperado) << c.caso;
}

TEST_F(UtilsSQLTest, SegundaForma) {
  struct CasoObjeto {
    const char* caso;
    const char* sql;
    const char* objeto;
    const char* esperado;
  };
  const std::vector<CasoObjeto> casos = {
      {"objeto não mencionado", "SELECT * FROM clientes", "TVenda", "SELECT * FROM clientes"},
      {"com FROM: colunas com tabela",
       "SELECT TVenda.ven_ds_referencia FROM TVenda WHERE TVenda.ven_vl_venda > 1", "TVenda",
       "SELECT pedido.codi  FROM pedido  WHERE pedido.valortotal  > 1 "},
      {"from em minúsculas", "select TVenda.ven_vl_venda from TVenda", "",
       "select pedido.valortotal  from pedido  "},
      {"sem FROM: colunas sem tabela", "TVenda.ven_vl_venda > 1 AND TVenda.ven_ds_referencia = 'A'", "",
       "valortotal  > 1 AND codi  = 'A' "},
      {"sem FROM: nome de classe fica", "UPDATE TVenda SET TVenda.ven_vl_venda = 1", "TVenda",
       "UPDATE TVenda   SET valortotal  = 1 "},
      {"só as palavras do objeto", "SELECT TVenda.ven_vl_venda, TCliente.cli_cd_cliente FROM TVenda",
       "TVenda", "SELECT pedido.valortotal, TCliente.cli_cd_cliente FROM pedido  "},
      {"sem objeto: todas", "SELECT TVenda.ven_vl_venda, TCliente.cli_cd_cliente FROM TVenda", "",
       "SELECT pedido.valortotal, clientes.cli_cd_cliente  FROM pedido  "},
      {"FROM num literal não é FROM", "TVenda.ven_ds_referencia = 'FROM'", "",
       "codi  = 'FROM' "},
      {"literal", "SELECT 1 FROM TVenda WHERE TVenda.ven_ds_referencia = 'TVenda'", "TVenda",
       "SELECT 1 FROM pedido  WHERE pedido.codi  = 'TVenda' "},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(UtilsSQL::ConverteClasseToSQL(c.sql, c.objeto), c.esperado) << c.caso;
  }
}

TEST_F(UtilsSQLTest, BuscaCampoBD) {
  struct CasoPalavra {
    const char* palavra;
    bool update;
    const char* esperado;
  };
  const std::vector<CasoPalavra> casos = {
      {"TVenda ", false, "pedido  "},
      {"TVenda.ven_ds_referencia, ", false, "pedido.codi, "},
      {"TVenda.* ", false, "pedido.*  "},
      {"TVenda.* ", true, "pedido.*  "},
      {"TVenda.ven_ds_referencia ", true, "codi  "},
      {"TVenda.ven_ds_referencia, ", true, "codi, "},
      {"TVenda ", true, "TVenda   "},
      {"TVenda.nao_existe ", true, "TVenda.nao_existe   "},
      {"TVenda.nao_existe ", false, "pedido  "},
      {"TRUE ", false, "TRUE "},
      {"TNaoExiste.campo ", false, "TNaoExiste.campo "},
      {"T ", false, "T "},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(UtilsSQL::BuscaCampoBD(c.palavra, c.update), c.esperado)
        << c.palavra << (c.update ? " (update)" : "");
  }
}

}  // namespace
}  // namespace vorzo
