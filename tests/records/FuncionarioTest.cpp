/*
 * Tests the employee entity and its DAO. The first two tests need no database: they check the
 * mapping descriptor against kMapaFuncionario and check JSON loading and writing. The rest share
 * FuncionarioBancoTest::SetUp, which registers the entity, creates its table and a small prazos
 * table, and inserts six employees through the DAO. It then uses raw SQL to set some columns to
 * blank rather than null. Some tests apply SQL case by case on top of that state, so the order of
 * their cases matters. The last test reads the log to check that the fixture's inserts and the
 * lookups never wrote a password or safe code.
 */
#include "records/Funcionario.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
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

using teste::PropriedadeEsperada;

// The employee row's properties in declaration order, as the station's table names them.
const std::vector<PropriedadeEsperada> kMapaFuncionario = {
    {"fun_cd_funcionario", "idq", TipoDeclarado::Integer},
    {"fun_ds_funcionario", "nome", TipoDeclarado::String},
    {"fup_ds_identfid", "cartaoidentfid", TipoDeclarado::String},
    {"fup_ds_registro_cartao_identifid", "codigo_externo", TipoDeclarado::String},
    {"fun_fl_inativo", "inativo", TipoDeclarado::String},
    {"fun_ds_referencia", "matr", TipoDeclarado::String},
    {"fun_ds_senha", "senha", TipoDeclarado::String},
    {"fun_ds_cpf", "cpf", TipoDeclarado::String},
    {"fun_ds_rotinaspdv", "rotinaspdv", TipoDeclarado::String},
    {"fun_ds_ref_cofre", "fun_ds_ref_cofre", TipoDeclarado::String},
    {"fun_fl_expira_senha", "fun_fl_expira_senha", TipoDeclarado::String},
    {"fun_dt_expira_senha", "fun_dt_expira_senha", TipoDeclarado::TDate},
    {"fun_cd_dias_expira_senha", "fun_cd_dias_expira_senha", TipoDeclarado::Integer},
    {"fun_vl_desconto_maximo", "fun_vl_desconto_maximo", TipoDeclarado::Real},
    {"fun_ds_md5_cartao_idf", "fun_ds_md5_cartao_idf", TipoDeclarado::String},
    {"fun_ds_md5", "fun_ds_md5", TipoDeclarado::String},
    {"fun_tm_inicio_turno", "fun_tm_inicio_turno", TipoDeclarado::TTime},
    {"fun_tm_final_turno", "fun_tm_final_turno", TipoDeclarado::TTime},
    {"fun_vl_desconto_cargo", "fun_vl_desconto_cargo", TipoDeclarado::Real},
    {"fun_fl_limite_vale", "fun_fl_limite_vale", TipoDeclarado::String},
    {"fun_ds_foto", "foto", TipoDeclarado::TBlobField},
    {"fun_vl_limite_reais_disponivel", "fun_vl_limite_reais_disponivel", TipoDeclarado::Real},
    {"fun_fl_integracaoweb", "fun_ds_integracaoweb", TipoDeclarado::String},
};

// Checks the descriptor entry by entry against kMapaFuncionario, so the order in which properties
// are declared is part of what is tested.
TEST(FuncionarioMapeamento, PropriedadesColunasTiposESegredos) {
  const TDescricaoEntidade& d = DescricaoDe<TFuncionario>();
  EXPECT_EQ(d.classe, "TFuncionario");
  EXPECT_EQ(d.tabela, "funcionarios");
  EXPECT_EQ(d.chaves, std::vector<std::string>{"idq"});
  EXPECT_EQ(d.referencia, "matr");
  // ASSERT stops the test when the counts differ, before the loop indexes d.propriedades with
  // positions taken from the expected table.
  ASSERT_EQ(d.propriedades.size(), kMapaFuncionario.size());
  for (std::size_t i = 0; i < kMapaFuncionario.size(); ++i) {
    const TPropriedade& p = d.propriedades[i];
    // The failure message carries the index here, because the name itself may be the mismatch; the
    // later checks can use the name.
    EXPECT_EQ(p.nome, kMapaFuncionario[i].nome) << i;
    EXPECT_EQ(p.campo, kMapaFuncionario[i].coluna) << p.nome;
    EXPECT_EQ(p.tipo, kMapaFuncionario[i].tipo) << p.nome;
  }
  // The password and the safe code never reach a log line.
  for (const char* nome : {"fun_ds_senha", "fun_ds_ref_cofre"}) EXPECT_TRUE(d.PorNome(nome)->secreto) << nome;
  // These identifying fields are expected not to be marked secret, unlike the password and safe
  // code above.
  for (const char* nome : {"fun_ds_cpf", "fup_ds_identfid", "fun_ds_referencia"}) {
    EXPECT_FALSE(d.PorNome(nome)->secreto) << nome;
  }
}

// A package that carries a photo member still loads; the photo is neither loaded nor written.
TEST(FuncionarioJson, PacoteComFotoCarregaEJsonNaoATraz) {
  // The package's members are the upper-cased property names, not the column names:
  // FUN_DS_FUNCIONARIO fills fun_ds_funcionario, whose column is nome.
  const TFuncionario f = TFuncionario::create(
      R"({"FUN_CD_FUNCIONARIO":7,"FUN_DS_FUNCIONARIO":"JOANA","FUN_DS_FOTO":"iVBORw0KGgo=","FUN_VL_DESCONTO_MAXIMO":2.5})");
  EXPECT_EQ(f.fun_cd_funcionario, 7);
  EXPECT_EQ(f.fun_ds_funcionario, "JOANA");
  EXPECT_DOUBLE_EQ(f.fun_vl_desconto_maximo, 2.5);
  // The output is parsed back so that the absence of the photo member can be checked by key rather
  // than by searching text.
  const auto j = nlohmann::ordered_json::parse(f.ToJson());
  EXPECT_FALSE(j.contains("FUN_DS_FOTO"));
  EXPECT_EQ(j.at("FUN_DS_FUNCIONARIO"), "JOANA");
}

// Database fixture. SetUp returns early when the base fixture has marked the test skipped, so no
// table is created or filled.
class FuncionarioBancoTest : public teste::TesteEntidadeComBanco {
 protected:
  void SetUp() override {
    TesteEntidadeComBanco::SetUp();
    if (IsSkipped()) return;
    RegistrarEntidade<TFuncionario>();
    CriarTabelas(Banco(), {&DescricaoDe<TFuncionario>()});
    // prazos gets only idq and codpra, the two columns that PrazosPermitidos fills.
    Banco().Executar("CREATE TABLE prazos (idq integer, codpra varchar)");

    TFuncionarioDao dao(Banco());
    // key, name, code, tags, inactive, CPF, safe code, digest, digest at registration, register
    Inserir(dao, 1, "ANA", "10", "7F3A;00B1", "N", "123.456.789-09", " cx01 ", "a", "a", "R1");
    Inserir(dao, 2, "BRUNO", "11", "7F3A;DEAD", "S", "98765432100", "", "b", "", "");
    Inserir(dao, 3, "CARLA", "12", "17F3A0", "N", "", "", "c", "c", "");
    Inserir(dao, 4, "DIEGO", "13", "", "N", "11144477735", "", "d", "", "");
    Inserir(dao, 5, "EVA", "14", " 9C9C ; 7F3A ", "N", "", "", "e", "e", "");
    Inserir(dao, 6, "FABIO", "15", "", "N", "98765432100", "", "", "", "");
    // Blank (not null) CPFs, safe code and SOU tag, which an empty argument must not match.
    Banco().Executar("UPDATE funcionarios SET cpf = '' WHERE idq IN (3, 5)");
    // DIEGO's safe code and SOU tag become '' rather than null, so the lookups made with empty
    // arguments must not match him.
    Banco().Executar("UPDATE funcionarios SET fun_ds_ref_cofre = '', fun_ds_cod_sou_tag = '' WHERE idq = 4");
    Banco().Executar("UPDATE funcionarios SET fun_ds_cod_sou_tag = 'ST9' WHERE idq = 3");
    // Gives ANA an eight-byte photo; JsonDeFuncionarioComFoto checks that the stored length is 8.
    Banco().Executar("UPDATE funcionarios SET foto = '\\x89504e470d0a1a0a'::bytea WHERE idq = 1");
  }

  // ANA's password. The login test uses it, and the log test searches the log for it.
  static constexpr const char* kSenhaAna = "s3nh@-ana";

  // Inserts through the DAO, so the insert goes down the DAO's logging path. An ASSERT failing
  // here returns only from this helper, not from SetUp.
  static void Inserir(TFuncionarioDao& dao, int32_t chave, std::string nome, std::string codigo, std::string tags,
                      std::string inativo, std::string cpf, std::string cofre, std::string md5,
                      std::string md5Registro, std::string registro) {
    TFuncionario f;
    f.fun_cd_funcionario = chave;
    f.fun_ds_funcionario = std::move(nome);
    f.fun_ds_referencia = std::move(codigo);
    f.fup_ds_identfid = std::move(tags);
    f.fun_fl_inativo = std::move(inativo);
    f.fun_ds_cpf = std::move(cpf);
    f.fun_ds_ref_cofre = std::move(cofre);
    f.fun_ds_md5 = std::move(md5);
    f.fun_ds_md5_cartao_idf = std::move(md5Registro);
    f.fup_ds_registro_cartao_identifid = std::move(registro);
    // Every other employee gets "outra-" followed by the key, so BRUNO's (key 2) is "outra-2". The
    // log check searches for the shared prefix "outra-".
    f.fun_ds_senha = chave == 1 ? kSenhaAna : "outra-" + std::to_string(chave);
    // The date part is 1899-12-30, which sets only the time of day, 06:00. The reading test
    // formats it back as 06:00:00.
    f.fun_tm_inicio_turno.dias = CodificarDataHora(PartesDataHora{1899, 12, 30, 6, 0, 0, 0});
    f.fun_vl_desconto_maximo = 12.5;
    ASSERT_TRUE(dao.incluir(f));
  }

  // Keeps the keys in the order the DAO returned them, so the comparisons also check ordering.
  static std::vector<int32_t> Chaves(const std::vector<TFuncionario>& lista) {
    std::vector<int32_t> chaves;
    for (const TFuncionario& f : lista) chaves.push_back(f.fun_cd_funcionario);
    return chaves;
  }
};

// Each case's lambda runs one lookup and returns the entity by value. Expected key 0 means nothing
// was found.
TEST_F(FuncionarioBancoTest, LeiturasDeUmFuncionario) {
  TFuncionarioDao dao(Banco());
  struct Caso {
    const char* nome;
    std::function<TFuncionario()> ler;
    int32_t chave;  // 0: none found (the empty entity)
  };
  const std::vector<Caso> casos = {
      {"code", [&] { return dao.ReadReferencia("10"); }, 1},
      {"code of an inactive employee", [&] { return dao.ReadReferencia("11"); }, 2},
      {"unknown code", [&] { return dao.ReadReferencia("99"); }, 0},
      {"empty code", [&] { return dao.ReadReferencia(""); }, 0},
      {"quote cannot widen the condition", [&] { return dao.ReadReferencia("x' or '1'='1"); }, 0},

      {"CPF stored masked, passed masked", [&] { return dao.ReadPorCPF("123.456.789-09"); }, 1},
      {"CPF stored masked, passed bare", [&] { return dao.ReadPorCPF("12345678909"); }, 1},
      {"CPF stored bare, passed masked", [&] { return dao.ReadPorCPF("111.444.777-35"); }, 4},
      {"CPF stored bare, passed bare", [&] { return dao.ReadPorCPF("11144477735"); }, 4},
      {"CPF of an inactive and an active employee: the active one", [&] { return dao.ReadPorCPF("987.654.321-00"); }, 6},
      {"empty CPF finds no blank CPF", [&] { return dao.ReadPorCPF(""); }, 0},
      {"CPF of mask characters only", [&] { return dao.ReadPorCPF(" ..- "); }, 0},
      {"unknown CPF", [&] { return dao.ReadPorCPF("000.000.000-00"); }, 0},

      {"one tag of several", [&] { return dao.ReadIdentifid("7F3A"); }, 1},
      {"the other tag", [&] { return dao.ReadIdentifid("00B1"); }, 1},
      {"tag with blanks around it in the list", [&] { return dao.ReadIdentifid("9C9C"); }, 5},
      {"tag passed with blanks", [&] { return dao.ReadIdentifid(" 00B1 "); }, 1},
      {"tag held only by an inactive employee", [&] { return dao.ReadIdentifid("DEAD"); }, 0},
      {"part of a tag", [&] { return dao.ReadIdentifid("F3A"); }, 0},
      {"a whole tag that contains another", [&] { return dao.ReadIdentifid("17F3A0"); }, 3},
      {"the list is not one tag", [&] { return dao.ReadIdentifid("7F3A;00B1"); }, 0},
      {"empty tag", [&] { return dao.ReadIdentifid(""); }, 0},
      {"blank tag", [&] { return dao.ReadIdentifid("   "); }, 0},
      {"LIKE wildcard", [&] { return dao.ReadIdentifid("%"); }, 0},

      {"name", [&] { return dao.ReadPorNome("CARLA"); }, 3},
      {"name compared exactly", [&] { return dao.ReadPorNome("carla"); }, 0},
      {"empty name", [&] { return dao.ReadPorNome(""); }, 0},

      {"safe code, trimmed and upper-cased", [&] { return dao.ReadReferenciaCofre("CX01"); }, 1},
      {"safe code as stored", [&] { return dao.ReadReferenciaCofre(" cx01 "); }, 1},
      {"part of a safe code", [&] { return dao.ReadReferenciaCofre("CX0"); }, 0},
      {"empty safe code finds no blank one", [&] { return dao.ReadReferenciaCofre(""); }, 0},

      {"SOU tag", [&] { return dao.ConsultarSouTag("ST9"); }, 3},
      {"unknown SOU tag", [&] { return dao.ConsultarSouTag("ST"); }, 0},
      {"empty SOU tag finds no blank one", [&] { return dao.ConsultarSouTag(""); }, 0},
  };
  for (const Caso& c : casos) {
    const TFuncionario f = c.ler();
    EXPECT_EQ(f.fun_cd_funcionario, c.chave) << c.nome;
    // For a miss, the code must also be empty, which shows the whole returned entity is empty and
    // not just its key field.
    if (c.chave == 0) {
      EXPECT_EQ(f.fun_ds_referencia, "") << c.nome;
    }
  }
}

// A lookup by code fills the fields read from the row. The safe code, stored as " cx01 ", comes
// back trimmed.
TEST_F(FuncionarioBancoTest, LeituraTrazOsCamposLidos) {
  TFuncionarioDao dao(Banco());
  const TFuncionario ana = dao.ReadReferencia("10");
  EXPECT_EQ(ana.fun_ds_funcionario, "ANA");
  EXPECT_EQ(ana.fup_ds_identfid, "7F3A;00B1");
  EXPECT_EQ(ana.fun_ds_cpf, "123.456.789-09");
  EXPECT_EQ(ana.fun_ds_senha, kSenhaAna);
  EXPECT_EQ(ana.fun_ds_ref_cofre, "cx01");  // reads trim
  EXPECT_EQ(ana.fup_ds_registro_cartao_identifid, "R1");
  EXPECT_DOUBLE_EQ(ana.fun_vl_desconto_maximo, 12.5);
  EXPECT_EQ(FormatarHora(ana.fun_tm_inicio_turno.dias), "06:00:00");
}

// The row holds a photo: reading it and writing the employee's JSON both work, without the photo.
TEST_F(FuncionarioBancoTest, JsonDeFuncionarioComFoto) {
  // Confirms the photo is really stored before checking that the JSON leaves it out.
  ASSERT_EQ(Banco().Executar("SELECT length(foto) FROM funcionarios WHERE idq = 1").Texto(0, 0), "8");
  TFuncionarioDao dao(Banco());
  // Read by key and the lookups leave the photo out; a query of every column brings it along.
  for (const TFuncionario& f :
       {dao.Read(1), dao.ReadIdentifid("7F3A"),
        dao.ReadObject("SELECT TFuncionario.* FROM TFuncionario WHERE TFuncionario.fun_cd_funcionario = 1")}) {
    // ASSERT ends the test at the first read that returns the wrong employee, because the JSON
    // checks would be meaningless for it.
    ASSERT_EQ(f.fun_cd_funcionario, 1);
    const auto j = nlohmann::ordered_json::parse(f.ToJson());
    EXPECT_EQ(j.at("FUN_DS_FUNCIONARIO"), "ANA");
    EXPECT_EQ(j.at("FUN_DS_REFERENCIA"), "10");
    EXPECT_FALSE(j.contains("FUN_DS_FOTO"));
  }
}

// The sync list holds every tagged employee, active or not: 1, 2, 3, 5. DIEGO and FABIO have no
// tag. The registration list drops BRUNO, who is inactive, and ANA, who has register R1.
TEST_F(FuncionarioBancoTest, ListasDeCartoesDeIdentificacao) {
  TFuncionarioDao dao(Banco());
  EXPECT_EQ(Chaves(dao.getFuncionariosParaSincronizarIDF()), (std::vector<int32_t>{1, 2, 3, 5}));
  // Active, with a tag, not yet registered on the controller.
  EXPECT_EQ(Chaves(dao.getFuncionariosCadastroIdentifid()), (std::vector<int32_t>{3, 5}));

  // Once the tags are null and EVA's is only blanks, both lists must be empty, so a
  // whitespace-only tag counts as no tag.
  Banco().Executar("UPDATE funcionarios SET cartaoidentfid = NULL WHERE idq IN (1, 2, 3)");
  Banco().Executar("UPDATE funcionarios SET cartaoidentfid = '  ' WHERE idq = 5");
  EXPECT_TRUE(dao.getFuncionariosParaSincronizarIDF().empty());
  EXPECT_TRUE(dao.getFuncionariosCadastroIdentifid().empty());
}

// The cases are cumulative. The first changes nothing and expects true, because BRUNO's digest b
// differs from his empty registered one. Copying every digest gives false. A change for untagged
// DIEGO stays false. Null against '' for CARLA counts as equal. BRUNO's new digest gives true, so
// being inactive does not exclude him; removing his tag brings it back to false.
TEST_F(FuncionarioBancoTest, MudancaNosCartoesDeIdentificacao) {
  TFuncionarioDao dao(Banco());
  struct Caso {
    const char* nome;
    const char* sql;  // applied on top of the previous cases
    bool mudou;
  };
  const std::vector<Caso> casos = {
      {"a tagged employee's digest differs from a null one", "SELECT 1", true},
      {"every tagged digest as registered", "UPDATE funcionarios SET fun_ds_md5_cartao_idf = fun_ds_md5", false},
      {"an employee without tag differs", "UPDATE funcionarios SET fun_ds_md5 = 'z' WHERE idq = 4", false},
      {"null against empty counts as equal",
       "UPDATE funcionarios SET fun_ds_md5 = NULL, fun_ds_md5_cartao_idf = '' WHERE idq = 3", false},
      {"an inactive tagged employee differs", "UPDATE funcionarios SET fun_ds_md5 = 'b2' WHERE idq = 2", true},
      {"its tag removed", "UPDATE funcionarios SET cartaoidentfid = NULL WHERE idq = 2", false},
  };
  for (const Caso& c : casos) {
    Banco().Executar(c.sql);
    EXPECT_EQ(dao.temMudancaNosCartoesIdentificao(), c.mudou) << c.nome;
  }
}

// ANA's rows join the terms with idq 1 and 2. BRUNO's row names 99, which has no prazos row, and
// he is treated as unrestricted.
TEST_F(FuncionarioBancoTest, PrazosPermitidos) {
  Banco().Executar("INSERT INTO prazos (idq, codpra) VALUES (1, '001'), (2, '002'), (3, '003')");
  // ANA may use terms 001 and 002; BRUNO's only row names a term that does not exist.
  Banco().Executar("INSERT INTO funcionario_prazo (fpa_cd_funcionario, fpa_cd_prazo) VALUES (1, 1), (1, 2), (2, 99)");
  TFuncionarioDao dao(Banco());
  struct Caso {
    const char* funcionario;
    const char* prazo;
    bool permitido;
  };
  // For a restricted employee an empty term is refused, while any term passes for employees with
  // no joining row and for an unknown code.
  const std::vector<Caso> casos = {
      {"10", "001", true}, {"10", "002", true}, {"10", "003", false}, {"10", "", false},
      {"11", "003", true},   // no row joins a term: no restriction
      {"12", "001", true},   // no rows at all
      {"12", "999", true},
      {"99", "001", true},   // unknown employee
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(dao.VerificaPrazo(c.funcionario, c.prazo), c.permitido) << c.funcionario << " " << c.prazo;
  }
}

// Table 5's waiter code 12 is CARLA's. Code 99 matches no employee, so the waiter name is empty
// but the table name is still found. Table 7 has no row, so both are empty.
TEST_F(FuncionarioBancoTest, MesasDoRestaurante) {
  Banco().Executar(
      "INSERT INTO restaurante (mesa, codigo_garcom, referencia_mesa) VALUES (5, '12', 'VARANDA 5'), "
      "(6, '99', 'SALAO 6')");
  TFuncionarioDao dao(Banco());
  struct Caso {
    int32_t mesa;
    const char* garcom;
    const char* nomeMesa;
  };
  const std::vector<Caso> casos = {{5, "CARLA", "VARANDA 5"}, {6, "", "SALAO 6"}, {7, "", ""}};
  for (const Caso& c : casos) {
    EXPECT_EQ(dao.getNomeFuncioanrioMesa(c.mesa), c.garcom) << c.mesa;
    EXPECT_EQ(dao.getNomeMesa(c.mesa), c.nomeMesa) << c.mesa;
  }
}

TEST_F(FuncionarioBancoTest, ListasDosFuncionariosAtivos) {
  TFuncionarioDao dao(Banco());
  // Renaming FABIO to ALICE moves him to the front of a list sorted by name but not of one sorted
  // by code. This tells the two orders apart.
  Banco().Executar("UPDATE funcionarios SET nome = 'ALICE' WHERE idq = 6");

  // ListaFuncionario returns XML, which is loaded into a memory dataset to walk its rows.
  TDataSetMemoria lista = TDataSetMemoria::DeXml(dao.ListaFuncionario());
  std::vector<std::string> nomes;
  std::vector<std::string> codigos;
  std::vector<int32_t> chaves;
  for (lista.First(); !lista.Eof(); lista.Next()) {
    nomes.push_back(lista.FieldByName("nome").AsString());
    codigos.push_back(lista.FieldByName("matr").AsString());
    chaves.push_back(lista.FieldByName("fun_cd_funcionario").AsInteger());
  }
  // BRUNO, the one inactive employee, appears in neither list.
  EXPECT_EQ(nomes, (std::vector<std::string>{"ALICE", "ANA", "CARLA", "DIEGO", "EVA"}));
  EXPECT_EQ(codigos, (std::vector<std::string>{"15", "10", "12", "13", "14"}));
  EXPECT_EQ(chaves, (std::vector<int32_t>{6, 1, 3, 4, 5}));

  // Consultar returns three columns in fixed order. Its rows come by code, with 15 last, unlike
  // the list above.
  TResultado r = dao.Consultar();
  ASSERT_EQ(r.Colunas(), 3);
  EXPECT_EQ(r.NomeColuna(0), "fun_cd_funcionario");
  EXPECT_EQ(r.NomeColuna(1), "fun_ds_referencia");
  EXPECT_EQ(r.NomeColuna(2), "fun_ds_funcionario");
  std::vector<std::string> porCodigo;
  for (int i = 0; i < r.Linhas(); ++i) porCodigo.emplace_back(r.Texto(i, 1));
  EXPECT_EQ(porCodigo, (std::vector<std::string>{"10", "12", "13", "14", "15"}));

  // With every employee inactive, both queries must return nothing.
  Banco().Executar("UPDATE funcionarios SET inativo = 'S'");
  EXPECT_TRUE(TDataSetMemoria::DeXml(dao.ListaFuncionario()).IsEmpty());
  EXPECT_EQ(dao.Consultar().Linhas(), 0);
}

// efetuaLogin returns the employee's key, or 0. With semSenha true any password is accepted, but
// an unknown code still gives 0. A quoted condition as the password is refused.
TEST_F(FuncionarioBancoTest, LoginSemSegredosNoLog) {
  TFuncionarioDao dao(Banco());
  struct Caso {
    const char* codigo;
    const char* senha;
    bool semSenha;
    int32_t chave;
  };
  const std::vector<Caso> casos = {
      {"10", kSenhaAna, false, 1},
      {"10", "errada", false, 0},
      {"10", "", false, 0},
      {"10", "' or '1'='1", false, 0},
      {"10", "qualquer", true, 1},
      {"11", "outra-2", false, 2},
      {"99", "", true, 0},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(dao.efetuaLogin(c.codigo, c.senha, c.semSenha), c.chave) << c.codigo << " " << c.senha;
  }
  // Runs a safe-code lookup before the log is read, so that its query would show up if it logged
  // the code.
  EXPECT_EQ(dao.ReadReferenciaCofre("CX01").fun_cd_funcionario, 1);

  // The inserts of the fixture were logged with the password and the safe code masked, and no
  // lookup wrote either.
  const std::string log = teste::LerLog();
  // Confirms the log does hold the inserts and a name, so the missing secrets below are not just
  // the result of an empty log.
  EXPECT_NE(log.find("SQL-INSERT"), std::string::npos);
  EXPECT_NE(log.find("ANA"), std::string::npos);
  // "cx01" and "CX01" cover ANA's safe code as stored and upper-cased as passed to the lookup.
  for (const char* segredo : {kSenhaAna, "outra-", "cx01", "CX01"}) {
    EXPECT_EQ(log.find(segredo), std::string::npos) << segredo;
  }
}

}  // namespace
}  // namespace vorzo
