#include "framework/GenericDAO.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/Aplicacao.hpp"
#include "framework/DataSetMemoria.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "framework/Texto.hpp"
#include "support/BancoTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

enum class TSituacaoTeste { Aberta, Fechada, Cancelada };

// Every declared type and every attribute the data layer reads.
class TDaoTudo : public TEntidade<TDaoTudo> {
 public:
  int32_t tud_cd_tudo = 0;
  int32_t tud_cd_loja = 0;
  std::string tud_ds_referencia;
  int32_t tud_qt_quantidade = 0;
  int64_t tud_cd_grande = 0;
  double tud_vl_real = 0;
  double tud_vl_double = 0;
  double tud_vl_extended = 0;
  Currency tud_vl_moeda;
  double tud_vl_total = 0;
  std::string tud_ds_nome;
  std::string tud_ch_tipo;
  bool tud_bl_ativo = false;
  TDate tud_dt_data;
  TTime tud_hr_hora;
  TDateTime tud_dh_momento;
  std::vector<unsigned char> tud_by_dados;
  int32_t tud_cd_pai = 0;
  std::string tud_ds_criado;
  std::string tud_ds_senha;
  std::string tud_ds_chave_banco;
  TSituacaoTeste tud_en_situacao = TSituacaoTeste::Aberta;
  std::string Apelido;
  std::string calculado;
  std::vector<TDaoTudo> itens;

  static TDescricaoEntidade Descrever() {
    return Descricao<TDaoTudo>("TDaoTudo")
        .TableName("dao_tudo")
        .KeyField("tud_cd_tudo")
        .KeyField("tud_cd_loja")
        .ReferenceField("tud_ds_referencia")
        .GeneratedQry("select nextval('dao_tudo_seq')")
        .Prop("tud_cd_tudo", &TDaoTudo::tud_cd_tudo, {.FieldName = "tud_cd_tudo"})
        .Prop("tud_cd_loja", &TDaoTudo::tud_cd_loja, {.FieldName = "tud_cd_loja"})
        .Prop("tud_ds_referencia", &TDaoTudo::tud_ds_referencia, {.FieldName = "tud_ds_referencia"})
        .Prop("tud_qt_quantidade", &TDaoTudo::tud_qt_quantidade, {.FieldName = "tud_qt_quantidade"})
        .Prop("tud_cd_grande", &TDaoTudo::tud_cd_grande, {.FieldName = "tud_cd_grande"})
        .Prop("tud_vl_real", &TDaoTudo::tud_vl_real, TipoDeclarado::Real, {.FieldName = "tud_vl_real"})
        .Prop("tud_vl_double", &TDaoTudo::tud_vl_double, {.FieldName = "tud_vl_double"})
        .Prop("tud_vl_extended", &TDaoTudo::tud_vl_extended, TipoDeclarado::Extended,
              {.FieldName = "tud_vl_extended"})
        .Prop("tud_vl_moeda", &TDaoTudo::tud_vl_moeda, {.FieldName = "tud_vl_moeda"})
        .Prop("tud_vl_total", &TDaoTudo::tud_vl_total, {.FieldName = "tud_vl_total", .Truncar = 2})
        .Prop("tud_ds_nome", &TDaoTudo::tud_ds_nome, {.FieldName = "TUD_DS_NOME"})
        .Prop("tud_ch_tipo", &TDaoTudo::tud_ch_tipo, TipoDeclarado::Char, {.FieldName = "tud_ch_tipo"})
        .Prop("tud_bl_ativo", &TDaoTudo::tud_bl_ativo, {.FieldName = "tud_bl_ativo"})
        .Prop("tud_dt_data", &TDaoTudo::tud_dt_data, {.FieldName = "tud_dt_data"})
        .Prop("tud_hr_hora", &TDaoTudo::tud_hr_hora, {.FieldName = "tud_hr_hora"})
        .Prop("tud_dh_momento", &TDaoTudo::tud_dh_momento, {.FieldName = "tud_dh_momento"})
        .Prop("tud_by_dados", &TDaoTudo::tud_by_dados, {.FieldName = "tud_by_dados"})
        .Prop("tud_cd_pai", &TDaoTudo::tud_cd_pai, {.FieldName = "tud_cd_pai", .ForeingKey = true})
        .Prop("tud_ds_criado", &TDaoTudo::tud_ds_criado, {.FieldName = "tud_ds_criado", .ReadOnly = true})
        .Prop("tud_ds_senha", &TDaoTudo::tud_ds_senha, {.FieldName = "tud_ds_senha"})
        .Prop("tud_ds_chave_banco", &TDaoTudo::tud_ds_chave_banco,
              {.FieldName = "tud_ds_chave_banco", .Secreto = true})
        .Prop("tud_en_situacao", &TDaoTudo::tud_en_situacao, {.FieldName = "tud_en_situacao"})
        .Prop("Apelido", &TDaoTudo::Apelido, {.FieldName = "tud_ds_apelido"})
        .Prop("calculado", &TDaoTudo::calculado)
        .Prop("itens", &TDaoTudo::itens, {.FieldName = "tud_ob_itens"})
        .Blob("tud_im_foto", {.FieldName = "tud_im_foto"});
  }
};

// float4, uuid and money columns, which the generator never makes (the fixture changes them).
class TDaoOutros : public TEntidade<TDaoOutros> {
 public:
  int32_t out_cd = 0;
  double out_vl_real4 = 0;
  std::string out_ds_uuid;
  Currency out_vl_dinheiro;
  static TDescricaoEntidade Descrever() {
    return Descricao<TDaoOutros>("TDaoOutros")
        .TableName("dao_outros")
        .KeyField("out_cd")
        .Prop("out_cd", &TDaoOutros::out_cd, {.FieldName = "out_cd"})
        .Prop("out_vl_real4", &TDaoOutros::out_vl_real4, TipoDeclarado::Real, {.FieldName = "out_vl_real4"})
        .Prop("out_ds_uuid", &TDaoOutros::out_ds_uuid, {.FieldName = "out_ds_uuid"})
        .Prop("out_vl_dinheiro", &TDaoOutros::out_vl_dinheiro, {.FieldName = "out_vl_dinheiro"});
  }
};

// Two mapped columns, no generated key: the statement texts can be compared whole.
class TDaoDois : public TEntidade<TDaoDois> {
 public:
  int32_t Codigo = 0;
  std::string Nome;
  static TDescricaoEntidade Descrever() {
    return Descricao<TDaoDois>("TDaoDois")
        .TableName("dao_dois")
        .KeyField("doi_cd")
        .Prop("Codigo", &TDaoDois::Codigo, {.FieldName = "doi_cd"})
        .Prop("Nome", &TDaoDois::Nome, {.FieldName = "doi_ds"});
  }
};

// No key column, like the company record.
class TDaoSemChave : public TEntidade<TDaoSemChave> {
 public:
  std::string sem_ds_nome;
  int32_t sem_qt = 0;
  static TDescricaoEntidade Descrever() {
    return Descricao<TDaoSemChave>("TDaoSemChave")
        .TableName("dao_sem_chave")
        .Prop("sem_ds_nome", &TDaoSemChave::sem_ds_nome, {.FieldName = "sem_ds_nome"})
        .Prop("sem_qt", &TDaoSemChave::sem_qt, {.FieldName = "sem_qt"});
  }
};

// Only a key column and a ReadOnly one: an update has nothing to assign.
class TDaoSoChave : public TEntidade<TDaoSoChave> {
 public:
  int32_t sch_cd = 0;
  std::string sch_ds;
  static TDescricaoEntidade Descrever() {
    return Descricao<TDaoSoChave>("TDaoSoChave")
        .TableName("dao_so_chave")
        .KeyField("sch_cd")
        .Prop("sch_cd", &TDaoSoChave::sch_cd, {.FieldName = "sch_cd"})
        .Prop("sch_ds", &TDaoSoChave::sch_ds, {.FieldName = "sch_ds", .ReadOnly = true});
  }
};

double Dia(int ano, int mes, int dia, int hora = 0, int minuto = 0, int segundo = 0) {
  return CodificarDataHora(PartesDataHora{ano, mes, dia, hora, minuto, segundo, 0});
}

// Column -> literal of an INSERT text (commas inside quotes or parentheses do not split).
std::map<std::string, std::string> ValoresDoInsert(const std::string& sql) {
  auto separar = [](std::string_view s) {
    std::vector<std::string> partes;
    std::string atual;
    bool aspas = false;
    int nivel = 0;
    for (char c : s) {
      if (c == '\'') aspas = !aspas;
      if (!aspas && c == '(') ++nivel;
      if (!aspas && c == ')') --nivel;
      if (!aspas && nivel == 0 && c == ',') {
        partes.push_back(Trim(atual));
        atual.clear();
      } else {
        atual += c;
      }
    }
    partes.push_back(Trim(atual));
    return partes;
  };
  const auto abre = sql.find(" ( ");
  const auto meio = sql.find(" ) VALUES ( ");
  const auto fim = sql.rfind(" ) ");
  const auto colunas = separar(std::string_view(sql).substr(abre + 3, meio - abre - 3));
  const auto valores = separar(std::string_view(sql).substr(meio + 12, fim - meio - 12));
  std::map<std::string, std::string> mapa;
  for (std::size_t i = 0; i < colunas.size() && i < valores.size(); ++i) mapa[colunas[i]] = valores[i];
  return mapa;
}

std::string Campo(TConexao& c, const std::string& sql) {
  TResultado r = c.Executar(sql);
  return r.Linhas() > 0 && !r.Nulo(0, 0) ? std::string(r.Texto(0, 0)) : "<null>";
}

class GenericDAOTest : public teste::TesteComBanco {
 protected:
  void SetUp() override {
    TesteComBanco::SetUp();
    if (IsSkipped()) return;
    RegistrarEntidade<TDaoTudo>();
    RegistrarEntidade<TDaoOutros>();
    RegistrarEntidade<TDaoDois>();
    RegistrarEntidade<TDaoSemChave>();
    RegistrarEntidade<TDaoSoChave>();
    CriarTabelas(Banco(), {&DescricaoDe<TDaoTudo>(), &DescricaoDe<TDaoOutros>(), &DescricaoDe<TDaoDois>(),
                           &DescricaoDe<TDaoSemChave>(), &DescricaoDe<TDaoSoChave>()});
    // Columns of other types than the generated ones, as station tables have them.
    Banco().Executar(
        "ALTER TABLE dao_tudo ALTER COLUMN tud_vl_extended TYPE numeric(30,15);"
        "ALTER TABLE dao_outros ALTER COLUMN out_vl_real4 TYPE real;"
        "ALTER TABLE dao_outros ALTER COLUMN out_ds_uuid TYPE uuid USING out_ds_uuid::uuid;"
        "ALTER TABLE dao_outros ALTER COLUMN out_vl_dinheiro TYPE money;");
  }

  static TDaoTudo Completo() {
    TDaoTudo e;
    e.tud_cd_loja = 1;
    e.tud_ds_referencia = "REF-1";
    e.tud_qt_quantidade = -3;
    e.tud_cd_grande = 9000000000LL;
    e.tud_vl_real = 1.25;
    e.tud_vl_double = 5.7;
    e.tud_vl_extended = 3.125;
    e.tud_vl_moeda = Currency::DeTextoPonto("12.3456");
    e.tud_vl_total = 2.5;
    e.tud_ds_nome = "caixa d'água \\ ok";
    e.tud_ch_tipo = "A";
    e.tud_bl_ativo = true;
    e.tud_dt_data.dias = Dia(2024, 3, 5);
    e.tud_hr_hora.dias = Dia(1899, 12, 30, 14, 7, 9);
    e.tud_dh_momento.dias = Dia(2024, 3, 13, 23, 59, 58);
    e.tud_by_dados = {0, 1, 2, 255};
    e.tud_cd_pai = 7;
    e.tud_ds_criado = "criado";
    e.tud_ds_senha = "s3nha";
    e.tud_ds_chave_banco = "chave";
    e.tud_en_situacao = TSituacaoTeste::Cancelada;
    e.Apelido = "apelido";
    return e;
  }
};

// ---- Literals ---------------------------------------------------------------------------------

TEST_F(GenericDAOTest, LiteraisDeCadaTipoNoInsert) {
  struct Caso {
    std::string nome;
    std::function<void(TDaoTudo&)> preparar;
    bool zeroComoNull;
    bool daoZeroComoNull;
    std::string coluna;
    std::string esperado;  // "<ausente>": the column is not in the statement
  };
  const std::vector<Caso> casos = {
      {"inteiro zero", [](TDaoTudo& e) { e.tud_qt_quantidade = 0; }, false, false, "tud_qt_quantidade", "0"},
      {"inteiro zero como null (chamada)", [](TDaoTudo& e) { e.tud_qt_quantidade = 0; }, true, false,
       "tud_qt_quantidade", "null"},
      {"inteiro zero como null (dao)", [](TDaoTudo& e) { e.tud_qt_quantidade = 0; }, false, true,
       "tud_qt_quantidade", "null"},
      {"inteiro negativo", [](TDaoTudo& e) { e.tud_qt_quantidade = -5; }, true, false, "tud_qt_quantidade", "-5"},
      {"int64 grande", [](TDaoTudo& e) { e.tud_cd_grande = 9000000000LL; }, false, false, "tud_cd_grande",
       "9000000000"},
      {"int64 zero como null", [](TDaoTudo&) {}, true, false, "tud_cd_grande", "null"},
      {"chave estrangeira zero", [](TDaoTudo& e) { e.tud_cd_pai = 0; }, false, false, "tud_cd_pai", "null"},
      {"chave estrangeira preenchida", [](TDaoTudo& e) { e.tud_cd_pai = 7; }, false, false, "tud_cd_pai", "7"},
      {"texto vazio", [](TDaoTudo&) {}, false, false, "tud_ds_nome", "null"},
      {"aspas dobradas", [](TDaoTudo& e) { e.tud_ds_nome = "caixa d'água"; }, false, false, "tud_ds_nome",
       "'caixa d''água'"},
      {"barra invertida", [](TDaoTudo& e) { e.tud_ds_nome = "C:\\Mirtelo\\"; }, false, false, "tud_ds_nome",
       "'C:\\Mirtelo\\'"},
      {"char", [](TDaoTudo& e) { e.tud_ch_tipo = "S"; }, false, false, "tud_ch_tipo", "'S'"},
      {"booleano verdadeiro", [](TDaoTudo& e) { e.tud_bl_ativo = true; }, false, false, "tud_bl_ativo", "true"},
      {"booleano falso", [](TDaoTudo&) {}, true, false, "tud_bl_ativo", "false"},
      {"data zero", [](TDaoTudo&) {}, false, false, "tud_dt_data", "null"},
      {"data", [](TDaoTudo& e) { e.tud_dt_data.dias = Dia(2024, 3, 5); }, false, false, "tud_dt_data",
       "'2024-03-05'"},
      {"hora meia-noite", [](TDaoTudo&) {}, false, false, "tud_hr_hora", "null"},
      {"hora", [](TDaoTudo& e) { e.tud_hr_hora.dias = Dia(1899, 12, 30, 14, 7, 9); }, false, false,
       "tud_hr_hora", "'14:07:09'"},
      {"data e hora zero", [](TDaoTudo&) {}, false, false, "tud_dh_momento", "null"},
      {"data e hora dia primeiro", [](TDaoTudo& e) { e.tud_dh_momento.dias = Dia(2024, 3, 5, 14, 7, 9); },
       false, false, "tud_dh_momento", "'05/03/2024 14:07:09'"},
      {"currency", [](TDaoTudo& e) { e.tud_vl_moeda = Currency(12.5); }, false, false, "tud_vl_moeda", "12.5"},
      {"currency zero", [](TDaoTudo&) {}, true, false, "tud_vl_moeda", "0"},
      {"truncar no insert", [](TDaoTudo& e) { e.tud_vl_total = 2.999; }, false, false, "tud_vl_total", "2.99"},
      {"double precision exato", [](TDaoTudo& e) { e.tud_vl_double = 0.1 + 0.2; }, false, false,
       "tud_vl_double", "0.30000000000000004"},
      {"double precision pequeno", [](TDaoTudo& e) { e.tud_vl_double = 1e-6; }, false, false, "tud_vl_double",
       "1e-06"},
      {"real em double precision", [](TDaoTudo& e) { e.tud_vl_real = 5.7; }, false, false, "tud_vl_real", "5.7"},
      {"numeric com 15 digitos", [](TDaoTudo& e) { e.tud_vl_extended = 0.1 + 0.2; }, false, false,
       "tud_vl_extended", "0.3"},
      {"numeric pequeno em expoente", [](TDaoTudo& e) { e.tud_vl_extended = 1e-6; }, false, false,
       "tud_vl_extended", "1E-6"},
      {"bytes", [](TDaoTudo& e) { e.tud_by_dados = {1, 2, 3}; }, false, false, "tud_by_dados",
       "decode('AQID', 'base64')"},
      {"bytes vazios", [](TDaoTudo&) {}, false, false, "tud_by_dados", "<ausente>"},
      {"enumeracao", [](TDaoTudo& e) { e.tud_en_situacao = TSituacaoTeste::Fechada; }, false, false,
       "tud_en_situacao", "1"},
      {"enumeracao primeira nao vira null", [](TDaoTudo&) {}, true, false, "tud_en_situacao", "0"},
      {"somente leitura entra no insert", [](TDaoTudo& e) { e.tud_ds_criado = "x"; }, false, false,
       "tud_ds_criado", "'x'"},
      {"blob fica fora", [](TDaoTudo&) {}, false, false, "tud_im_foto", "<ausente>"},
      {"objeto fica fora", [](TDaoTudo& e) { e.itens.resize(1); }, false, false, "tud_ob_itens", "<ausente>"},
      {"propriedade sem coluna", [](TDaoTudo& e) { e.calculado = "x"; }, false, false, "calculado", "<ausente>"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TGenericDAO<TDaoTudo> dao(Banco(), c.daoZeroComoNull);
    TDaoTudo e;
    c.preparar(e);
    const auto valores = ValoresDoInsert(dao.getSqlInsert(e, c.zeroComoNull));
    const auto it = valores.find(c.coluna);
    EXPECT_EQ(it == valores.end() ? "<ausente>" : it->second, c.esperado);
  }
}

TEST_F(GenericDAOTest, TextoDoInsertSemChaveGerada) {
  TGenericDAO<TDaoDois> dao(Banco());
  TDaoDois e;
  e.Codigo = 1;
  e.Nome = "a";
  EXPECT_EQ(dao.getSqlInsert(e), "INSERT INTO dao_dois ( doi_cd,doi_ds ) VALUES ( 1,'a' ) ");
}

TEST_F(GenericDAOTest, BytesSeguidosDeOutraColunaLevamBrancoAntesDaVirgula) {
  TGenericDAO<TDaoTudo> dao(Banco());
  TDaoTudo e;
  e.tud_by_dados = {1, 2, 3};
  const std::string sql = dao.getSqlInsert(e);
  EXPECT_NE(sql.find("decode('AQID', 'base64') ,"), std::string::npos) << sql;
}

// ---- Insert, read, update, delete -------------------------------------------------------------

TEST_F(GenericDAOTest, CicloCompletoComTodosOsTipos) {
  TGenericDAO<TDaoTudo> dao(Banco());
  TDaoTudo e = Completo();
  ASSERT_TRUE(dao.incluir(e));
  ASSERT_GT(e.tud_cd_tudo, 0);
  EXPECT_EQ(Campo(Banco(), "SELECT last_value FROM dao_tudo_seq"), std::to_string(e.tud_cd_tudo));

  auto conferir = [&](const TDaoTudo& lido, const std::string& nome, const std::string& criado) {
    EXPECT_EQ(lido.tud_cd_tudo, e.tud_cd_tudo);
    EXPECT_EQ(lido.tud_cd_loja, 1);
    EXPECT_EQ(lido.tud_ds_referencia, "REF-1");
    EXPECT_EQ(lido.tud_qt_quantidade, -3);
    EXPECT_EQ(lido.tud_cd_grande, 9000000000LL);
    EXPECT_EQ(lido.tud_vl_real, 1.25);
    EXPECT_EQ(lido.tud_vl_double, 5.7);
    EXPECT_EQ(lido.tud_vl_extended, 3.125);
    EXPECT_EQ(lido.tud_vl_moeda, Currency::DeTextoPonto("12.3456"));
    EXPECT_EQ(lido.tud_vl_total, 2.5);
    EXPECT_EQ(lido.tud_ds_nome, nome);
    EXPECT_EQ(lido.tud_ch_tipo, "A");
    EXPECT_TRUE(lido.tud_bl_ativo);
    EXPECT_EQ(FormatarDataBr(lido.tud_dt_data.dias), "05/03/2024");
    EXPECT_EQ(FormatarHora(lido.tud_hr_hora.dias), "14:07:09");
    EXPECT_EQ(FormatarDataHoraBr(lido.tud_dh_momento.dias), "13/03/2024 23:59:58");
    EXPECT_EQ(lido.tud_by_dados, (std::vector<unsigned char>{0, 1, 2, 255}));
    EXPECT_EQ(lido.tud_cd_pai, 7);
    EXPECT_EQ(lido.tud_ds_criado, criado);
    EXPECT_EQ(lido.tud_ds_senha, "s3nha");
    EXPECT_EQ(lido.tud_ds_chave_banco, "chave");
    EXPECT_EQ(lido.tud_en_situacao, TSituacaoTeste::Cancelada);
    EXPECT_EQ(lido.Apelido, "apelido");
  };
  {
    SCOPED_TRACE("Read");
    conferir(dao.Read(e.tud_cd_tudo), e.tud_ds_nome, "criado");
  }
  {
    SCOPED_TRACE("ReadReference");
    conferir(dao.ReadReference("REF-1"), e.tud_ds_nome, "criado");
  }

  // The ReadOnly column keeps what the insert wrote.
  e.tud_ds_nome = "outro nome";
  e.tud_ds_criado = "mudado";
  ASSERT_TRUE(dao.alterar(e));
  {
    SCOPED_TRACE("depois de alterar");
    conferir(dao.Read(e.tud_cd_tudo), "outro nome", "criado");
  }

  ASSERT_TRUE(dao.excluir(e));
  EXPECT_EQ(dao.Read(e.tud_cd_tudo).tud_cd_tudo, 0);
  EXPECT_FALSE(dao.excluir(e));
  EXPECT_FALSE(dao.alterar(e));
}

TEST_F(GenericDAOTest, ChaveCompostaEnderecaAAlteracaoEAExclusao) {
  TGenericDAO<TDaoTudo> dao(Banco());
  TDaoTudo a;
  a.tud_cd_tudo = 10;
  a.tud_cd_loja = 1;
  a.tud_ds_nome = "loja 1";
  TDaoTudo b = a;
  b.tud_cd_loja = 2;
  b.tud_ds_nome = "loja 2";
  ASSERT_TRUE(dao.incluir(a, false, "tud_cd_tudo"));
  ASSERT_TRUE(dao.incluir(b, false, "tud_cd_tudo"));
  a.tud_ds_nome = "loja 1 alterada";
  ASSERT_TRUE(dao.alterar(a));
  EXPECT_EQ(Campo(Banco(), "SELECT string_agg(tud_ds_nome, '|' ORDER BY tud_cd_loja) FROM dao_tudo"),
            "loja 1 alterada|loja 2");
  ASSERT_TRUE(dao.excluir(b));
  EXPECT_EQ(Campo(Banco(), "SELECT string_agg(tud_cd_loja::text, '|') FROM dao_tudo"), "1");
}

TEST_F(GenericDAOTest, LinhaInexistenteDaEntidadeVazia) {
  TGenericDAO<TDaoTudo> dao(Banco());
  const TDaoTudo porChave = dao.Read(424242);
  EXPECT_EQ(porChave.tud_cd_tudo, 0);
  EXPECT_EQ(porChave.tud_ds_nome, "");
  const TDaoTudo porReferencia = dao.ReadReference("nao existe");
  EXPECT_EQ(porReferencia.tud_cd_tudo, 0);
  EXPECT_EQ(dao.ReadObject("SELECT TDaoTudo.* FROM TDaoTudo WHERE TDaoTudo.tud_cd_tudo = -1").tud_cd_tudo, 0);
  EXPECT_TRUE(dao.readList("SELECT * FROM dao_tudo", false).empty());
}

TEST_F(GenericDAOTest, TruncarCortaSoNoInsert) {
  TGenericDAO<TDaoTudo> dao(Banco());
  TDaoTudo e;
  e.tud_cd_loja = 1;
  e.tud_vl_total = 2.999;
  ASSERT_TRUE(dao.incluir(e));
  EXPECT_EQ(dao.Read(e.tud_cd_tudo).tud_vl_total, 2.99);
  e.tud_vl_total = 2.999;
  ASSERT_TRUE(dao.alterar(e));
  EXPECT_EQ(dao.Read(e.tud_cd_tudo).tud_vl_total, 2.999);
}

TEST_F(GenericDAOTest, DatasPertoDoLimiteDiaMesSobrevivem) {
  TGenericDAO<TDaoTudo> dao(Banco());
  struct Caso {
    double data;
    double momento;
  };
  const std::vector<Caso> casos = {
      {Dia(2024, 3, 5), Dia(2024, 3, 5, 14, 7, 9)},
      {Dia(2024, 3, 13), Dia(2024, 3, 13, 0, 0, 1)},
      {Dia(2024, 12, 31), Dia(2023, 12, 31, 23, 59, 59)},
      {Dia(2024, 1, 12), Dia(2024, 12, 1, 12, 0, 0)},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(FormatarDataHoraBr(c.momento));
    TDaoTudo e;
    e.tud_cd_loja = 1;
    e.tud_dt_data.dias = c.data;
    e.tud_dh_momento.dias = c.momento;
    ASSERT_TRUE(dao.incluir(e));
    const TDaoTudo lido = dao.Read(e.tud_cd_tudo);
    EXPECT_EQ(FormatarDataBr(lido.tud_dt_data.dias), FormatarDataBr(c.data));
    EXPECT_EQ(FormatarDataHoraBr(lido.tud_dh_momento.dias), FormatarDataHoraBr(c.momento));
    EXPECT_EQ(Campo(Banco(), "SELECT to_char(tud_dh_momento, 'DD/MM/YYYY HH24:MI:SS') FROM dao_tudo WHERE tud_cd_tudo = " +
                                 std::to_string(e.tud_cd_tudo)),
              FormatarDataHoraBr(c.momento));
  }
}

TEST_F(GenericDAOTest, TextosComAspasEBarrasIdaEVolta) {
  TGenericDAO<TDaoTudo> dao(Banco());
  const std::vector<std::string> textos = {"caixa d'água", "''", "\\", "a\\'b", "'; DROP TABLE dao_tudo; --",
                                           "JOSÉ ação ü"};
  for (const std::string& t : textos) {
    SCOPED_TRACE(t);
    TDaoTudo e;
    e.tud_cd_loja = 1;
    e.tud_ds_nome = t;
    e.tud_ds_referencia = t;
    ASSERT_TRUE(dao.incluir(e));
    EXPECT_EQ(dao.Read(e.tud_cd_tudo).tud_ds_nome, t);
    EXPECT_EQ(dao.ReadReference(t).tud_cd_tudo, e.tud_cd_tudo);
  }
}

TEST_F(GenericDAOTest, TextoLidoEAparado) {
  Banco().Executar("INSERT INTO dao_dois VALUES (1, '  com brancos  ')");
  TGenericDAO<TDaoDois> dao(Banco());
  EXPECT_EQ(dao.Read(1).Nome, "com brancos");
}

// What a caller that has just written a row holds, made as a read of that row gives it: so that it
// can go on without reading the row again.
TEST_F(GenericDAOTest, ComoLidaDaOQueALeituraDaLinhaDevolve) {
  TGenericDAO<TDaoTudo> dao(Banco());
  const double segundo = 1.0 / 86400;
  struct Caso {
    const char* nome;
    std::function<void(TDaoTudo&)> preparar;
  };
  const std::vector<Caso> casos = {
      {"texts with blanks and line ends",
       [](TDaoTudo& e) {
         e.tud_ds_nome = "  nome com fim de linha   \r\n";
         e.tud_ch_tipo = "A ";
         e.tud_ds_referencia = "\tREF-2 ";
       }},
      {"an empty text", [](TDaoTudo& e) { e.tud_ds_nome.clear(); }},
      {"fractions of a second and a date with a time",
       [&](TDaoTudo& e) {
         e.tud_dh_momento.dias = Dia(2024, 3, 13, 10, 30, 0) + 0.4 * segundo;
         e.tud_hr_hora.dias = Dia(1899, 12, 30, 14, 7, 9) + 0.6 * segundo;
         e.tud_dt_data.dias = Dia(2024, 3, 5) + 0.75;
       }},
      {"a time with a date", [](TDaoTudo& e) { e.tud_hr_hora.dias = Dia(2024, 3, 5, 14, 7, 9); }},
      {"the last instant of a day, which the literal takes to the next",
       [&](TDaoTudo& e) {
         e.tud_dh_momento.dias = Dia(2024, 3, 13, 23, 59, 59) + 0.9996 * segundo;
         e.tud_hr_hora.dias = Dia(1899, 12, 30, 23, 59, 59) + 0.9996 * segundo;
         e.tud_dt_data.dias = Dia(2024, 3, 13, 23, 59, 59) + 0.9996 * segundo;
       }},
      {"no dates", [](TDaoTudo& e) { e.tud_dh_momento = {}, e.tud_hr_hora = {}, e.tud_dt_data = {}; }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TDaoTudo e = Completo();
    c.preparar(e);
    ASSERT_TRUE(dao.incluir(e));
    const TDaoTudo lida = dao.Read(e.tud_cd_tudo);
    TDaoTudo comoLida = e;
    dao.ComoLida(comoLida);
    EXPECT_EQ(comoLida.tud_ds_nome, lida.tud_ds_nome);
    EXPECT_EQ(comoLida.tud_ch_tipo, lida.tud_ch_tipo);
    EXPECT_EQ(comoLida.tud_ds_referencia, lida.tud_ds_referencia);
    EXPECT_EQ(comoLida.tud_dh_momento.dias, lida.tud_dh_momento.dias);
    EXPECT_EQ(comoLida.tud_hr_hora.dias, lida.tud_hr_hora.dias);
    EXPECT_EQ(comoLida.tud_dt_data.dias, lida.tud_dt_data.dias);
    // What it leaves alone a read gives back as it was.
    EXPECT_EQ(comoLida.tud_vl_double, lida.tud_vl_double);
    EXPECT_EQ(comoLida.tud_vl_moeda, lida.tud_vl_moeda);
    EXPECT_EQ(comoLida.tud_en_situacao, lida.tud_en_situacao);
  }
}

TEST_F(GenericDAOTest, ListaDeExclusaoDaChaveGerada) {
  struct Caso {
    std::string lista;
    bool usaChavePropria;
  };
  const std::vector<Caso> casos = {
      {"", false},
      {"tud_cd_tudo", true},
      {"TUD_CD_TUDO", true},
      {"tud_cd_tudo,outra", true},
      {"outra;tud_cd_tudo", true},  // last in the list, no separator after it
      {"outra, Tud_Cd_Tudo", true},
      {"outra tud_cd_tudo", true},
      {"tud_cd_tud", false},        // a prefix is not the name
      {"xtud_cd_tudo", false},      // nor a name that contains it
      {"tud_cd_tudo_velho", false},
  };
  TGenericDAO<TDaoTudo> dao(Banco());
  int propria = 5000;
  for (const Caso& c : casos) {
    SCOPED_TRACE("lista '" + c.lista + "'");
    const std::string antes = Campo(Banco(), "SELECT nextval('dao_tudo_seq')");
    TDaoTudo e;
    e.tud_cd_tudo = ++propria;
    e.tud_cd_loja = 1;
    ASSERT_TRUE(dao.incluir(e, false, c.lista));
    // The sequence advances on every insert, also when the entity's own key is written.
    EXPECT_EQ(Campo(Banco(), "SELECT last_value FROM dao_tudo_seq"), std::to_string(std::stoi(antes) + 1));
    if (c.usaChavePropria) {
      EXPECT_EQ(e.tud_cd_tudo, propria);
    } else {
      EXPECT_EQ(e.tud_cd_tudo, std::stoi(antes) + 1);
    }
    EXPECT_EQ(Campo(Banco(), "SELECT count(*) FROM dao_tudo WHERE tud_cd_tudo = " + std::to_string(e.tud_cd_tudo)),
              "1");
  }
}

TEST_F(GenericDAOTest, DoublePrecisionLidoEAlteradoFicaIdenticoBitABit) {
  TGenericDAO<TDaoTudo> dao(Banco());
  const std::vector<double> valores = {0.1 + 0.2, 5.7, 1.0 / 3.0, 123456789.12345678, -2.5e-300};
  for (double v : valores) {
    SCOPED_TRACE(detalhe::TextoDoubleExato(v));
    Banco().Executar("DELETE FROM dao_tudo");
    Banco().ExecutarComParametros(
        "INSERT INTO dao_tudo (tud_cd_tudo, tud_cd_loja, tud_vl_double, tud_vl_real) VALUES (1, 1, $1, $1)",
        {detalhe::TextoDoubleExato(v)});
    TDaoTudo e = dao.Read(1);
    EXPECT_EQ(e.tud_vl_double, v);
    ASSERT_TRUE(dao.alterar(e));
    EXPECT_EQ(Campo(Banco(), "SELECT (tud_vl_double = '" + detalhe::TextoDoubleExato(v) +
                                 "'::float8 AND tud_vl_real = tud_vl_double)::text FROM dao_tudo"),
              "true");
    EXPECT_EQ(dao.Read(1).tud_vl_double, v);
  }
}

TEST_F(GenericDAOTest, Float4UuidEMoneySobrevivemALeituraEAlteracao) {
  Banco().Executar(
      "INSERT INTO dao_outros VALUES (1, 1.1::real, 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', 1234.56),"
      " (2, -0.3::real, '00000000-0000-0000-0000-000000000001', -5.07)");
  TGenericDAO<TDaoOutros> dao(Banco());
  TDaoOutros um = dao.Read(1);
  EXPECT_EQ(um.out_vl_real4, static_cast<double>(1.1f));
  EXPECT_EQ(um.out_ds_uuid, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11");
  EXPECT_EQ(um.out_vl_dinheiro, Currency::DeTextoPonto("1234.56"));
  TDaoOutros dois = dao.Read(2);
  EXPECT_EQ(dois.out_vl_dinheiro, Currency::DeTextoPonto("-5.07"));
  ASSERT_TRUE(dao.alterar(um));
  ASSERT_TRUE(dao.alterar(dois));
  EXPECT_EQ(Campo(Banco(),
                  "SELECT string_agg((out_vl_real4 = CASE out_cd WHEN 1 THEN 1.1::real ELSE -0.3::real END)::text"
                  " || '/' || out_ds_uuid::text || '/' || (out_vl_dinheiro::numeric)::text, '|' ORDER BY out_cd)"
                  " FROM dao_outros"),
            "true/a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11/1234.56|true/00000000-0000-0000-0000-000000000001/-5.07");
}

TEST_F(GenericDAOTest, ReadListSegueAOrdemDaConsulta) {
  TGenericDAO<TDaoTudo> dao(Banco());
  for (const char* nome : {"banana", "abacaxi", "caju"}) {
    TDaoTudo e;
    e.tud_cd_loja = 1;
    e.tud_ds_nome = nome;
    ASSERT_TRUE(dao.incluir(e));
  }
  const auto lista = dao.readList(
      "SELECT TDaoTudo.* FROM TDaoTudo WHERE TDaoTudo.tud_cd_loja = 1 ORDER BY TDaoTudo.tud_ds_nome DESC");
  ASSERT_EQ(lista.size(), 3u);
  EXPECT_EQ(lista[0].tud_ds_nome, "caju");
  EXPECT_EQ(lista[1].tud_ds_nome, "banana");
  EXPECT_EQ(lista[2].tud_ds_nome, "abacaxi");
  EXPECT_NE(lista[0].tud_cd_tudo, lista[1].tud_cd_tudo);
}

TEST_F(GenericDAOTest, ConsultaSemAlgumaColunaMapeiaAsOutras) {
  TGenericDAO<TDaoTudo> dao(Banco());
  TDaoTudo e = Completo();
  ASSERT_TRUE(dao.incluir(e));
  const TDaoTudo lido = dao.ReadObject("SELECT tud_cd_tudo, tud_ds_referencia FROM dao_tudo", false);
  EXPECT_EQ(lido.tud_cd_tudo, e.tud_cd_tudo);
  EXPECT_EQ(lido.tud_ds_referencia, "REF-1");
  EXPECT_EQ(lido.tud_ds_nome, "");
  EXPECT_EQ(lido.tud_cd_loja, 0);

  TDaoTudo alvo;
  alvo.tud_ds_nome = "fica";
  dao.atualizaObj("SELECT TDaoTudo.tud_cd_grande FROM TDaoTudo", alvo);
  EXPECT_EQ(alvo.tud_cd_grande, 9000000000LL);
  EXPECT_EQ(alvo.tud_ds_nome, "fica");
}

TEST_F(GenericDAOTest, AlteracaoSemAtribuicoesFalhaNoBanco) {
  Banco().Executar("INSERT INTO dao_so_chave VALUES (1, 'x')");
  TGenericDAO<TDaoSoChave> dao(Banco());
  TDaoSoChave e = dao.Read(1);
  EXPECT_THROW(dao.alterar(e), ErroBanco);
}

TEST_F(GenericDAOTest, EntidadeSemChave) {
  Banco().Executar("INSERT INTO dao_sem_chave VALUES ('primeira', 1), ('segunda', 2)");
  TGenericDAO<TDaoSemChave> dao(Banco());
  TDaoSemChave e = dao.Read(0);
  EXPECT_FALSE(e.sem_ds_nome.empty());
  // Without key columns the update reaches every row (the company record is kept this way).
  e.sem_qt = 9;
  EXPECT_TRUE(dao.alterar(e));
  EXPECT_EQ(Campo(Banco(), "SELECT count(*) FROM dao_sem_chave WHERE sem_qt = 9"), "2");
  // ... but a delete without a condition would empty the table: it is refused.
  EXPECT_THROW(dao.excluir(e), Erro);
  EXPECT_THROW(dao.ExcluirDados(e), Erro);
  EXPECT_EQ(Campo(Banco(), "SELECT count(*) FROM dao_sem_chave"), "2");
}

TEST_F(GenericDAOTest, ConsultasPorTexto) {
  Banco().Executar("INSERT INTO dao_dois VALUES (1, 'um'), (2, 'dois')");
  TGenericDAO<TDaoDois> dao(Banco());
  EXPECT_EQ(dao.GetFieldSql("SELECT doi_ds FROM dao_dois WHERE doi_cd = 2"), "dois");
  const Valor contagem = dao.getConteudoCampo("SELECT count(*) FROM TDaoDois");
  ASSERT_TRUE(std::holds_alternative<int64_t>(contagem));
  EXPECT_EQ(std::get<int64_t>(contagem), 2);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(dao.getConteudoCampo("SELECT doi_ds FROM dao_dois WHERE false")));
  EXPECT_TRUE(dao.executaInsertUpdate("UPDATE TDaoDois SET TDaoDois.Nome = 'UM' WHERE TDaoDois.Codigo = 1"));
  EXPECT_FALSE(dao.executaInsertUpdateSqlNativo("UPDATE dao_dois SET doi_ds = 'x' WHERE doi_cd = 99"));
  EXPECT_EQ(dao.Read(1).Nome, "UM");
  TResultado r = dao.executaSql("SELECT TDaoDois.Nome FROM TDaoDois ORDER BY TDaoDois.Codigo");
  ASSERT_EQ(r.Linhas(), 2);
  EXPECT_EQ(r.Texto(1, 0), "dois");
  EXPECT_EQ(dao.executaNativa("SELECT 1").Linhas(), 1);
}

TEST_F(GenericDAOTest, TransacaoCanceladaDesfazOInsert) {
  TGenericDAO<TDaoDois> dao(Banco());
  TDaoDois e;
  e.Codigo = 3;
  e.Nome = "tres";
  dao.IniciaTransacao();
  ASSERT_TRUE(dao.incluir(e));
  dao.CancelaTransacao();
  EXPECT_EQ(dao.Read(3).Codigo, 0);
  dao.IniciaTransacao();
  ASSERT_TRUE(dao.incluir(e));
  dao.ConfirmaTransacao();
  EXPECT_EQ(dao.Read(3).Codigo, 3);
}

// ---- In-memory tables and field lists ---------------------------------------------------------

TEST_F(GenericDAOTest, AlterarDadosComListaDeCampos) {
  TGenericDAO<TDaoTudo> dao(Banco());
  TDaoTudo e = Completo();
  ASSERT_TRUE(dao.incluir(e));
  e.tud_ds_nome = "novo nome";
  e.tud_ds_referencia = "NOVA-REF";
  e.Apelido = "novo apelido";
  e.tud_ds_criado = "novo criado";

  struct Caso {
    std::string lista;
    std::string esperado;  // nome|referencia|apelido|criado after the update
  };
  const std::vector<Caso> casos = {
      // A whole column name; "tud_ds_nome_completo" only contains it and writes nothing more.
      {"TUD_DS_NOME", "novo nome|REF-1|apelido|criado"},
      {"tud_ds_nome_completo;tud_ds_referencia", "caixa d'água \\ ok|NOVA-REF|apelido|criado"},
      // The property name counts as well as the column name.
      {"x, apelido", "caixa d'água \\ ok|REF-1|novo apelido|criado"},
      // An empty list writes every non-key column, ReadOnly ones included.
      {"", "novo nome|NOVA-REF|novo apelido|novo criado"},
  };
  const std::string consulta =
      "SELECT tud_ds_nome || '|' || tud_ds_referencia || '|' || tud_ds_apelido || '|' || tud_ds_criado FROM dao_tudo";
  for (const Caso& c : casos) {
    SCOPED_TRACE("lista '" + c.lista + "'");
    Banco().Executar(
        "UPDATE dao_tudo SET tud_ds_nome = 'caixa d''água \\ ok', tud_ds_referencia = 'REF-1', "
        "tud_ds_apelido = 'apelido', tud_ds_criado = 'criado'");
    ASSERT_TRUE(dao.AlterarDados(e, c.lista, Banco()));
    EXPECT_EQ(Campo(Banco(), consulta), c.esperado);
  }
}

TEST_F(GenericDAOTest, AlterarDadosUsaAConexaoDada) {
  TGenericDAO<TDaoDois> dao(Banco());
  Banco().Executar("INSERT INTO dao_dois VALUES (1, 'antes')");
  auto outra = NovaConexao();
  outra->Begin();
  TDaoDois e;
  e.Codigo = 1;
  e.Nome = "depois";
  ASSERT_TRUE(dao.AlterarDados(e, "doi_ds", *outra));
  // Not committed on the other connection: this one still sees the old value.
  EXPECT_EQ(dao.Read(1).Nome, "antes");
  outra->Rollback();
  EXPECT_EQ(dao.Read(1).Nome, "antes");
  e.Codigo = 2;
  EXPECT_FALSE(dao.AlterarDados(e, "doi_ds", *outra));
}

TEST_F(GenericDAOTest, IncluirDadosComListaDeColunasDeixadasDeFora) {
  TGenericDAO<TDaoTudo> dao(Banco());
  struct Caso {
    std::string lista;
    bool gerarChave;
    std::string esperado;  // nome|ativo of the stored row
  };
  const std::vector<Caso> casos = {
      {"", false, "nome|true"},
      {"tud_ds_nome;TUD_BL_ATIVO", false, "<null>|<null>"},
      {"tud_ds", false, "nome|true"},  // a prefix leaves nothing out
      {"tud_bl_ativo", true, "nome|<null>"},
  };
  int chave = 100;
  for (const Caso& c : casos) {
    SCOPED_TRACE("lista '" + c.lista + "'");
    TDaoTudo e;
    e.tud_cd_tudo = ++chave;
    e.tud_cd_loja = 1;
    e.tud_ds_nome = "nome";
    e.tud_bl_ativo = true;
    ASSERT_TRUE(dao.IncluirDados(e, c.gerarChave, c.lista));
    if (c.gerarChave) {
      EXPECT_EQ(std::to_string(e.tud_cd_tudo), Campo(Banco(), "SELECT last_value FROM dao_tudo_seq"));
    } else {
      EXPECT_EQ(e.tud_cd_tudo, chave);
    }
    const std::string onde = " FROM dao_tudo WHERE tud_cd_tudo = " + std::to_string(e.tud_cd_tudo);
    EXPECT_EQ(Campo(Banco(), "SELECT tud_ds_nome" + onde) + "|" + Campo(Banco(), "SELECT tud_bl_ativo::text" + onde),
              c.esperado);
    EXPECT_TRUE(dao.ExcluirDados(e));
    EXPECT_EQ(Campo(Banco(), "SELECT count(*)" + onde), "0");
  }
}

TEST_F(GenericDAOTest, GetKeyGenerateValueDadosDaOProximoValor) {
  TGenericDAO<TDaoTudo> dao(Banco());
  const std::string primeiro = dao.GetKeyGenerateValueDados();
  const std::string segundo = dao.GetKeyGenerateValue();
  EXPECT_EQ(std::stoi(segundo), std::stoi(primeiro) + 1);
  TGenericDAO<TDaoDois> semGerador(Banco());
  EXPECT_EQ(semGerador.GetKeyGenerateValueDados(), "");
  EXPECT_EQ(semGerador.GetKeyGenerateValue(), "");
}

TEST_F(GenericDAOTest, ListarFieldsTabela) {
  TGenericDAO<TDaoDois> dao(Banco());
  struct Caso {
    bool somenteCampos, semAlias;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {false, false, "SELECT dao_dois.doi_cd as Codigo, dao_dois.doi_ds as Nome  FROM dao_dois"},
      {true, true, "dao_dois.doi_cd, dao_dois.doi_ds "},
      {true, false, "dao_dois.doi_cd as Codigo, dao_dois.doi_ds as Nome "},
      {false, true, "SELECT dao_dois.doi_cd, dao_dois.doi_ds  FROM dao_dois"},
  };
  for (const Caso& c : casos) EXPECT_EQ(dao.ListarFieldsTabela(c.somenteCampos, c.semAlias), c.esperado);
  // The blob and the nested object stay out, as in every statement.
  TGenericDAO<TDaoTudo> tudo(Banco());
  const std::string campos = tudo.ListarFieldsTabela(true, true);
  EXPECT_EQ(campos.find("tud_im_foto"), std::string::npos);
  EXPECT_EQ(campos.find("tud_ob_itens"), std::string::npos);
  EXPECT_NE(campos.find("dao_tudo.tud_ds_apelido"), std::string::npos);
}

TEST_F(GenericDAOTest, ConsultarSqlJsonEXml) {
  Banco().Executar("INSERT INTO dao_dois VALUES (2, 'dois'), (1, 'um')");
  TGenericDAO<TDaoDois> dao(Banco());
  const auto json = nlohmann::ordered_json::parse(
      dao.ConsultarSqlJson("SELECT TDaoDois.Codigo, TDaoDois.Nome FROM TDaoDois ORDER BY TDaoDois.Codigo", true));
  ASSERT_TRUE(json.contains("OBJ")) << json.dump();
  ASSERT_EQ(json["OBJ"].size(), 2u);
  EXPECT_EQ(json["OBJ"][0]["doi_cd"], 1);
  EXPECT_EQ(json["OBJ"][1]["doi_ds"], "dois");

  const std::string xml = dao.ConsultarSql("SELECT doi_cd, doi_ds FROM dao_dois ORDER BY doi_cd", false, true);
  TDataSetMemoria ds = TDataSetMemoria::DeXml(xml);
  ASSERT_EQ(ds.RecordCount(), 2);
  ds.First();
  EXPECT_EQ(ds.FieldByName("doi_ds").AsString(), "um");
  TDataSetMemoria destino;
  const std::string xmlDestino = dao.ConsultarSql(destino, "SELECT * FROM TDaoDois");
  EXPECT_EQ(xmlDestino, destino.XMLData());
  EXPECT_EQ(destino.RecordCount(), 2);
  EXPECT_EQ(TDataSetMemoria::DeXml(dao.ConsultarSqlComExecute("SELECT * FROM dao_dois")).RecordCount(), 2);

  TDataSetMemoria linha = TDataSetMemoria::DeXml(dao.ReadCdsXml(2));
  ASSERT_EQ(linha.RecordCount(), 1);
  EXPECT_EQ(linha.FieldByName("doi_ds").AsString(), "dois");
  EXPECT_EQ(dao.ReadDados(2).Nome, "dois");
  EXPECT_EQ(dao.ReadDados("um", "", "doi_ds").Codigo, 1);
  EXPECT_EQ(dao.ReadDados(3).Codigo, 0);

  TResultado r = dao.ConsultarSqlFdQuery("SELECT TDaoDois.Nome FROM TDaoDois WHERE TDaoDois.Codigo = 1", true);
  ASSERT_EQ(r.Linhas(), 1);
  EXPECT_EQ(r.Texto(0, 0), "um");
  dao.ConsultarSqlFdQuery(r, "SELECT doi_ds FROM dao_dois", true);
  EXPECT_EQ(r.Linhas(), 2);
}

TEST_F(GenericDAOTest, DesmontaObjCdsPorAliasEBlob) {
  TGenericDAO<TDaoTudo> dao(Banco());
  TDataSetMemoria ds;
  ds.AdicionarCampo("upper(x) as tud_ds_nome", TFieldType::ftString, 20);
  ds.AdicionarCampo("tud_ds_referencia", TFieldType::ftBlob);
  ds.AdicionarCampo("tud_by_dados", TFieldType::ftBlob);
  ds.AdicionarCampo("tud_qt_quantidade", TFieldType::ftInteger);
  ds.AdicionarCampo("tud_dh_momento", TFieldType::ftDateTime);
  ds.CreateDataSet();
  ds.Append();
  ds.FieldByName("upper(x) as tud_ds_nome").SetAsString("  NOME  ");
  ds.FieldByName("tud_ds_referencia").SetAsBytes({1, 2, 3});
  ds.FieldByName("tud_by_dados").SetAsBytes({9, 8});
  ds.FieldByName("tud_qt_quantidade").SetAsInteger(42);
  ds.FieldByName("tud_dh_momento").SetAsDateTime(Dia(2024, 3, 13, 8, 0, 0));
  ds.Post();
  ds.First();
  const TDaoTudo e = dao.desmontaObjCds(ds);
  EXPECT_EQ(e.tud_ds_nome, "NOME");
  EXPECT_EQ(e.tud_ds_referencia, "AQID");
  EXPECT_EQ(e.tud_by_dados, (std::vector<unsigned char>{9, 8}));
  EXPECT_EQ(e.tud_qt_quantidade, 42);
  EXPECT_EQ(FormatarDataHoraBr(e.tud_dh_momento.dias), "13/03/2024 08:00:00");
}

// ---- Log lines ----------------------------------------------------------------------------------

class GenericDAOLogTest : public GenericDAOTest {
 protected:
  void SetUp() override {
    GenericDAOTest::SetUp();
  }
  void TearDown() override {
    DefinirLinhaComando(std::vector<std::string>{"tests_framework"});
    GenericDAOTest::TearDown();
  }
  std::vector<std::string> Linhas(std::string_view contendo) const { return teste::LinhasDoLog(contendo); }
  static std::string Depois(const std::string& linha, std::string_view marca) {
    const auto p = linha.find(marca);
    return p == std::string::npos ? std::string() : linha.substr(p);
  }
  teste::RaizTemporaria raiz_;
};

// A key drawn from a sequence comes back with the INSERT; a table with an INSERT rule (which
// RETURNING cannot pass) and a key left to the entity keep the key query before it. Either way
// the key is the sequence's, the row is stored and the logged line names the key.
TEST_F(GenericDAOLogTest, ChaveDaSequenciaComOInsertOuAntesDele) {
  struct Caso {
    const char* nome;
    bool regra;
    bool chaveDaEntidade;
  };
  for (const Caso& c : {Caso{"sem regra", false, false}, Caso{"com regra de INSERT", true, false},
                        Caso{"chave da entidade", false, true}}) {
    SCOPED_TRACE(c.nome);
    teste::EsquemaDeTeste esquema;
    auto conexao = esquema.Conectar();
    CriarTabelas(*conexao, {&DescricaoDe<TDaoTudo>()});
    if (c.regra) {
      conexao->Executar("CREATE TABLE copia (cd integer); CREATE RULE copia_tudo AS ON INSERT TO dao_tudo DO ALSO "
                        "INSERT INTO copia VALUES (NEW.tud_cd_tudo)");
    }
    TGenericDAO<TDaoTudo> dao(*conexao);
    teste::ApagarLog();
    std::vector<int32_t> chaves;
    for (int i = 0; i < 2; ++i) {
      TDaoTudo e = Completo();
      e.tud_cd_tudo = c.chaveDaEntidade ? 500 + i : 0;
      ASSERT_TRUE(dao.incluir(e, false, c.chaveDaEntidade ? "tud_cd_tudo" : ""));
      chaves.push_back(e.tud_cd_tudo);
    }
    // The key query runs also when the key is the entity's: the sequence moves as it always has.
    EXPECT_EQ(Campo(*conexao, "SELECT last_value FROM dao_tudo_seq"), "2");
    const std::vector<int32_t> esperadas = c.chaveDaEntidade ? std::vector<int32_t>{500, 501} : std::vector<int32_t>{1, 2};
    EXPECT_EQ(chaves, esperadas);
    EXPECT_EQ(Campo(*conexao, "SELECT string_agg(tud_cd_tudo::text, ',' ORDER BY 1) FROM dao_tudo"),
              std::to_string(esperadas[0]) + "," + std::to_string(esperadas[1]));
    if (c.regra) {
      EXPECT_EQ(Campo(*conexao, "SELECT string_agg(cd::text, ',' ORDER BY 1) FROM copia"), "1,2");
    }
    const std::string log = teste::LerLog();
    EXPECT_NE(log.find("SQL-INSERT: INSERT INTO dao_tudo ( tud_cd_tudo,tud_cd_loja,tud_ds_referencia,"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(") VALUES ( " + std::to_string(esperadas[1]) + ",1,'REF-1'"), std::string::npos) << log;
    EXPECT_EQ(log.find("nextval"), std::string::npos) << log;
  }
}

// Several rows in one INSERT: each entity gets the key of its own row, and each row's line is
// logged with its key and its values. A table with an INSERT rule or with a BEFORE INSERT row
// trigger (which may drop a row, so that the keys handed back would not line up) goes row by row.
TEST_F(GenericDAOLogTest, VariasLinhasNumInsertComAChaveDeCadaUma) {
  struct Caso {
    const char* nome;
    const char* preparo;
    bool juntas;          // one statement (one transaction for the three rows)
    const char* largada;  // the row the trigger drops
  };
  for (const Caso& c :
       {Caso{"tabela simples", "", true, ""},
        Caso{"regra de INSERT",
             "CREATE TABLE copia (cd integer); CREATE RULE copia_tudo AS ON INSERT TO dao_tudo DO ALSO "
             "INSERT INTO copia VALUES (NEW.tud_cd_tudo)",
             false, ""},
        Caso{"gatilho que larga uma linha",
             "CREATE FUNCTION larga() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
             "IF NEW.tud_ds_nome = 'linha-1' THEN RETURN NULL; END IF; RETURN NEW; END $$; "
             "CREATE TRIGGER larga BEFORE INSERT ON dao_tudo FOR EACH ROW EXECUTE FUNCTION larga()",
             false, "linha-1"}}) {
    SCOPED_TRACE(c.nome);
    teste::EsquemaDeTeste esquema;
    auto conexao = esquema.Conectar();
    CriarTabelas(*conexao, {&DescricaoDe<TDaoTudo>()});
    // Keys that do not follow the rows' order: a key handed to the wrong row shows.
    conexao->Executar("SELECT setval('dao_tudo_seq', 40)");
    if (*c.preparo) conexao->Executar(c.preparo);
    TGenericDAO<TDaoTudo> dao(*conexao);
    teste::ApagarLog();
    std::vector<TDaoTudo> linhas;
    for (int i = 0; i < 3; ++i) {
      TDaoTudo e = Completo();
      e.tud_ds_nome = "linha-" + std::to_string(i);
      e.tud_qt_quantidade = 10 + i;
      linhas.push_back(e);
    }
    const size_t escritas = dao.incluirVarios(linhas);
    const bool larga = *c.largada != 0;
    EXPECT_EQ(escritas, larga ? 2u : 3u);
    for (const TDaoTudo& e : linhas) {
      SCOPED_TRACE(e.tud_ds_nome);
      if (e.tud_ds_nome == c.largada) {
        EXPECT_EQ(e.tud_cd_tudo, 0);
        continue;
      }
      ASSERT_GT(e.tud_cd_tudo, 40);
      EXPECT_EQ(Campo(*conexao, "SELECT tud_ds_nome || '/' || tud_qt_quantidade FROM dao_tudo WHERE tud_cd_tudo = " +
                                    std::to_string(e.tud_cd_tudo)),
                e.tud_ds_nome + "/" + std::to_string(e.tud_qt_quantidade));
      const std::vector<std::string> linhaLog = Linhas("'" + e.tud_ds_nome + "'");
      ASSERT_EQ(linhaLog.size(), 1u);
      EXPECT_NE(linhaLog[0].find("SQL-INSERT: INSERT INTO dao_tudo ( tud_cd_tudo,"), std::string::npos) << linhaLog[0];
      EXPECT_NE(linhaLog[0].find("VALUES ( " + std::to_string(e.tud_cd_tudo) + ","), std::string::npos) << linhaLog[0];
    }
    // The keys in the rows' order, as one insert after the other gives them.
    EXPECT_LT(linhas[0].tud_cd_tudo, linhas[2].tud_cd_tudo);
    EXPECT_EQ(Campo(*conexao, "SELECT count(DISTINCT xmin::text) FROM dao_tudo"), c.juntas ? "1" : (larga ? "2" : "3"));
    // Only a dropped row has no key to log (its line shows the key's expression).
    if (!larga) {
      EXPECT_EQ(teste::LerLog().find("nextval"), std::string::npos);
    }
  }
}

TEST_F(GenericDAOLogTest, TextosExatosDosComandos) {
  TGenericDAO<TDaoDois> dao(Banco());
  TDaoDois e;
  e.Codigo = 1;
  e.Nome = "a";
  ASSERT_TRUE(dao.incluir(e));
  e.Nome = "b";
  ASSERT_TRUE(dao.alterar(e));
  ASSERT_TRUE(dao.excluir(e));
  ASSERT_EQ(Linhas("SQL-INSERT: ").size(), 1u);
  EXPECT_EQ(Depois(Linhas("SQL-INSERT: ")[0], "SQL-INSERT: "),
            "SQL-INSERT: INSERT INTO dao_dois ( doi_cd,doi_ds ) VALUES ( 1,'a' ) ");
  EXPECT_EQ(Depois(Linhas("SQL-UPDATE: ").at(0), "SQL-UPDATE: "),
            "SQL-UPDATE: UPDATE dao_dois SET  doi_ds = 'b' WHERE doi_cd = 1");
  EXPECT_EQ(Depois(Linhas("SQL-DELETE: ").at(0), "SQL-DELETE: "),
            "SQL-DELETE: DELETE  FROM dao_dois WHERE doi_cd = 1");

  // Text passed in is logged as given (after the class notation is converted).
  dao.executaUpdateInsert("UPDATE dao_dois SET doi_ds = 'livre' WHERE doi_cd = 7");
  EXPECT_EQ(Depois(Linhas("SQL-UPDATE-INSERT: ").at(0), "SQL-UPDATE-INSERT: "),
            "SQL-UPDATE-INSERT: UPDATE dao_dois SET doi_ds = 'livre' WHERE doi_cd = 7 ");
  dao.executaSql("SELECT TDaoDois.Nome FROM TDaoDois WHERE 'marca-do-log' <> ''", true);
  ASSERT_EQ(Linhas("marca-do-log").size(), 1u);
  EXPECT_NE(Linhas("marca-do-log")[0].find("SELECT dao_dois.doi_ds"), std::string::npos);
  dao.executaSql("SELECT 'sem-log'");
  EXPECT_TRUE(Linhas("sem-log").empty());
}

TEST_F(GenericDAOLogTest, ColunasSecretasMascaradasEmTodoComandoMontado) {
  TGenericDAO<TDaoTudo> dao(Banco());
  TDaoTudo e = Completo();
  e.tud_ds_nome = "visivel";
  e.tud_ds_senha = "segredo-1";
  e.tud_ds_chave_banco = "chave-2";
  ASSERT_TRUE(dao.incluir(e));
  // The statement executed is not masked.
  EXPECT_EQ(Campo(Banco(), "SELECT tud_ds_senha || '/' || tud_ds_chave_banco FROM dao_tudo"), "segredo-1/chave-2");

  e.tud_ds_senha = "";  // null stays null in the log
  ASSERT_TRUE(dao.alterar(e));
  TDaoTudo copia = e;
  copia.tud_cd_tudo = e.tud_cd_tudo + 1000;
  copia.tud_ds_senha = "segredo-3";
  ASSERT_TRUE(dao.IncluirDados(copia));
  copia.tud_ds_chave_banco = "chave-4";
  ASSERT_TRUE(dao.AlterarDados(copia, "tud_ds_chave_banco tud_ds_senha", Banco()));
  ASSERT_TRUE(dao.ExcluirDados(copia));

  const std::string log = teste::LerLog();
  for (const char* segredo : {"segredo-1", "chave-2", "segredo-3", "chave-4"}) {
    EXPECT_EQ(log.find(segredo), std::string::npos) << segredo;
  }
  const auto inserts = Linhas("SQL-INSERT: INSERT INTO dao_tudo");
  ASSERT_EQ(inserts.size(), 2u);
  for (const std::string& l : inserts) {
    const auto valores = ValoresDoInsert(Depois(l, "INSERT INTO"));
    EXPECT_EQ(valores.at("tud_ds_senha"), "'***'");
    EXPECT_EQ(valores.at("tud_ds_chave_banco"), "'***'");
    EXPECT_EQ(valores.at("tud_ds_nome"), "'visivel'");
  }
  const auto updates = Linhas("SQL-UPDATE: UPDATE dao_tudo");
  ASSERT_EQ(updates.size(), 2u);  // AlterarDados logs its statement once
  EXPECT_NE(updates[0].find("tud_ds_senha = null"), std::string::npos) << updates[0];
  EXPECT_NE(updates[0].find("tud_ds_chave_banco = '***'"), std::string::npos) << updates[0];
  EXPECT_NE(updates[0].find("tud_ds_nome = 'visivel'"), std::string::npos) << updates[0];
  EXPECT_NE(updates[1].find("SET  tud_ds_senha = '***',tud_ds_chave_banco = '***' WHERE"), std::string::npos)
      << updates[1];
  EXPECT_EQ(Linhas("SQL-DELETE: DELETE  FROM dao_tudo WHERE tud_cd_tudo = " + std::to_string(copia.tud_cd_tudo) +
                   " AND tud_cd_loja = 1")
                .size(),
            1u);
}

TEST_F(GenericDAOLogTest, FalhaDeConversaoRegistradaECaiNoTexto) {
  TGenericDAO<TDaoTudo> dao(Banco());
  const TDaoTudo e =
      dao.ReadObject("SELECT 'abc'::text AS tud_qt_quantidade, ' 12 '::text AS tud_cd_loja, 'ok' AS tud_ds_nome", false);
  EXPECT_EQ(e.tud_qt_quantidade, 0);
  EXPECT_EQ(e.tud_cd_loja, 12);
  EXPECT_EQ(e.tud_ds_nome, "ok");
  const auto linhas = Linhas(" - ConversaoField: tud_qt_quantidade Erro: ");
  ASSERT_EQ(linhas.size(), 1u);
  // The exception's class name leads the line.
  EXPECT_NE(linhas[0].find("Erro - ConversaoField: "), std::string::npos) << linhas[0];

  TDaoTudo alvo;
  dao.atualizaObj("SELECT 'xyz'::text AS tud_cd_grande", alvo);
  EXPECT_EQ(alvo.tud_cd_grande, 0);
  EXPECT_TRUE(Linhas("ConversaoField: tud_cd_grande").empty());
}

TEST_F(GenericDAOLogTest, SqlDaChaveGeradaSoEmModoDebug) {
  TGenericDAO<TDaoTudo> dao(Banco());
  dao.GetKeyGenerateValue();
  EXPECT_TRUE(Linhas("SQL-GETKEY: ").empty());
  DefinirLinhaComando(std::vector<std::string>{"tests_framework", "DEBUG"});
  dao.GetKeyGenerateValue();
  const auto linhas = Linhas("SQL-GETKEY: ");
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_EQ(Depois(linhas[0], "SQL-GETKEY: "), "SQL-GETKEY: select nextval('dao_tudo_seq')");
}

}  // namespace
}  // namespace vorzo
