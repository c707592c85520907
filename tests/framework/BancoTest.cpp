// The libpq layer, qryToJson and the two database probes, against the throwaway PostgreSQL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/Aplicacao.hpp"
#include "framework/Banco.hpp"
#include "framework/UtilsJson.hpp"
#include "support/BancoTeste.hpp"

namespace vorzo {
namespace {

using teste::TesteComBanco;

class BancoTest : public TesteComBanco {};

TEST_F(BancoTest, LiteraisVoltamIntactosDoServidor) {
  const std::vector<std::string> textos = {
      "",          "simples",         "it's",       "''",          "back\\slash", "\\'",
      "a\\nb",     "E'x' OR 1=1 --",  "ação ç Ü €", "linha\r\nnova", "$$ dolar $$", "\"aspas\"",
  };
  for (const auto& texto : textos) {
    SCOPED_TRACE(texto);
    const std::string literal = Banco().Literal(texto);
    const TResultado r = Banco().Executar("SELECT " + literal + "::text AS v");
    ASSERT_EQ(r.Linhas(), 1);
    EXPECT_EQ(r.Texto(0, 0), texto);
    // The same text as a bound parameter.
    const TResultado p = Banco().ExecutarComParametros("SELECT $1::text = " + literal, {texto});
    EXPECT_EQ(p.Texto(0, 0), "t");
  }
}

TEST_F(BancoTest, LiteralEIdentificadorRecusamTextoInvalido) {
  EXPECT_THROW(Banco().Literal(std::string("a\0b", 3)), ErroBanco);
  EXPECT_THROW(Banco().Literal("\xC3"), ErroBanco);  // cut UTF-8 sequence
  EXPECT_THROW(Banco().Identificador(std::string("a\0b", 3)), ErroBanco);
  EXPECT_THROW(Banco().ExecutarComParametros("SELECT $1::text", {std::string("a\0b", 3)}), ErroBanco);
  EXPECT_THROW(Banco().Executar(std::string("SELECT 1\0; DROP TABLE x", 23)), ErroBanco);
}

TEST_F(BancoTest, IdentificadorComAspasCriaATabelaDeNomeExato) {
  const std::string nome = "tab\"ela 'x'";
  Banco().Executar("CREATE TABLE " + Banco().Identificador(nome) + " (id int)");
  const TResultado r = Banco().ExecutarComParametros(
      "SELECT count(*) FROM information_schema.tables WHERE table_schema = $1 AND table_name = $2",
      {Esquema(), nome});
  EXPECT_EQ(r.Texto(0, 0), "1");
}

TEST_F(BancoTest, SessaoTemOsAjustesDaCamadaDeDados) {
  struct Caso {
    std::string sql, esperado;
  };
  const std::vector<Caso> casos = {
      {"SELECT '05/03/2024'::date::text", "2024-03-05"},
      {"SELECT '25/03/2024 14:07:09'::timestamp::text", "2024-03-25 14:07:09"},
      {"SHOW DateStyle", "ISO, DMY"},
      {"SHOW standard_conforming_strings", "on"},
      {"SHOW client_encoding", "UTF8"},
      {"SHOW extra_float_digits", "1"},
      {"SELECT 0.1::float8::text", "0.1"},
      {"SHOW application_name", "vorzo-testes"},
  };
  TParametrosConexao p = Parametros();
  p.aplicacao = "vorzo-testes";
  auto conexao = TConexao::Conectar(p);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(conexao->Executar(c.sql).Texto(0, 0), c.esperado);
  }
}

// The settings travel as startup options, which replace libpq's PGOPTIONS: a connection without a
// configured schema must still take the environment's search path, and our settings still win.
TEST_F(BancoTest, SemEsquemaConfiguradoOAmbienteAindaValeEOsAjustesVencem) {
  const char* antes = std::getenv("PGOPTIONS");
  const std::string guardado = antes ? antes : "";
  ::setenv("PGOPTIONS", ("-c search_path=" + Esquema() + ",public -c DateStyle=German").c_str(), 1);
  TParametrosConexao p = Parametros();
  p.esquema.clear();
  auto conexao = TConexao::Conectar(p);
  if (antes) {
    ::setenv("PGOPTIONS", guardado.c_str(), 1);
  } else {
    ::unsetenv("PGOPTIONS");
  }
  EXPECT_EQ(conexao->Executar("SELECT current_schema()").Texto(0, 0), Esquema());
  EXPECT_EQ(conexao->Esquema(), Esquema());
  EXPECT_EQ(conexao->Executar("SHOW DateStyle").Texto(0, 0), "ISO, DMY");
}

TEST_F(BancoTest, EsquemaProprioVemAntesDePublic) {
  EXPECT_EQ(Banco().Esquema(), Esquema());
  Banco().Executar("CREATE TABLE t_local (id int)");
  const TResultado r = Banco().Executar("SELECT table_schema FROM information_schema.tables WHERE table_name = 't_local'");
  ASSERT_EQ(r.Linhas(), 1);
  EXPECT_EQ(r.Texto(0, 0), Esquema());
  // uuid-ossp lives in public and is reached through the path.
  EXPECT_EQ(Banco().Executar("SELECT length(uuid_generate_v4()::text)").Texto(0, 0), "36");
}

TEST_F(BancoTest, ParametrosTextoNaOrdemDoDriver) {
  TParametrosConexao p = Parametros();
  p.senha = "s3nha";
  p.aplicacao = "ZelvanoVorzo";
  auto conexao = TConexao::Conectar(p);
  const std::vector<std::string> esperado = {
      "Server=" + p.servidor, "Database=" + p.base,          "Password=s3nha", "User_Name=" + p.usuario,
      "DriverID=PG",          "ApplicationName=ZelvanoVorzo", "Port=" + p.porta,
  };
  EXPECT_EQ(conexao->ParametrosTexto(), esperado);
  EXPECT_GE(conexao->Id(), 0);
  EXPECT_LE(conexao->Id(), 999998);
}

TEST(BancoIdTest, IdsFicamEntreZeroE999998) {
  std::set<int> vistos;
  for (int i = 0; i < 2000; ++i) {
    const int id = TConexao::NovoId();
    ASSERT_GE(id, 0);
    ASSERT_LE(id, 999998);
    vistos.insert(id);
  }
  EXPECT_GT(vistos.size(), 1900u);  // drawn, not a counter stuck on one value
}

TEST_F(BancoTest, ErrosTrazemAMensagemPrimariaEOSqlState) {
  struct Caso {
    std::string sql, mensagem, sqlstate;
  };
  const std::vector<Caso> casos = {
      {"SELECT * FROM nao_existe", "relation \"nao_existe\" does not exist", "42P01"},
      {"SELEC 1", "syntax error at or near \"SELEC\"", "42601"},
      {"SELECT 1/0", "division by zero", "22012"},
      {"CREATE TABLE u (id int primary key); INSERT INTO u VALUES (1); INSERT INTO u VALUES (1)",
       "duplicate key value violates unique constraint \"u_pkey\"", "23505"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.sql);
    try {
      Banco().Executar(c.sql);
      ADD_FAILURE() << "no error";
    } catch (const ErroBanco& e) {
      EXPECT_EQ(std::string(e.what()), c.mensagem);
      EXPECT_EQ(e.SqlState(), c.sqlstate);
    }
  }
  // The connection is still good after the failures.
  EXPECT_EQ(Banco().Executar("SELECT 2").Texto(0, 0), "2");
}

TEST_F(BancoTest, ConexaoRecusadaViraErroBancoNumaLinha) {
  TParametrosConexao p = Parametros();
  p.base = "base_que_nao_existe";
  try {
    TConexao::Conectar(p);
    FAIL() << "connected";
  } catch (const ErroBanco& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("database \"base_que_nao_existe\" does not exist"), std::string::npos) << m;
    EXPECT_EQ(m.find('\n'), std::string::npos) << m;
  }
}

TEST_F(BancoTest, ExecutarAceitaVariosComandosEDevolveOUltimo) {
  const TResultado r = Banco().Executar(
      "CREATE TABLE m (id int, nome text); INSERT INTO m VALUES (1,'a'),(2,'b'),(3,'c'); "
      "UPDATE m SET nome = 'z' WHERE id >= 2");
  EXPECT_EQ(r.LinhasAfetadas(), 2);
  EXPECT_EQ(r.Colunas(), 0);
  const TResultado s = Banco().Executar("SELECT id, nome AS \"NomeMisto\" FROM m ORDER BY id");
  EXPECT_EQ(s.Linhas(), 3);
  EXPECT_EQ(s.Coluna("nomemisto"), 1);
  EXPECT_EQ(s.Coluna("ID"), 0);
  EXPECT_EQ(s.Coluna("outra"), -1);
  EXPECT_EQ(s.Texto(2, 1), "z");
  EXPECT_THROW(s.Texto(3, 0), Erro);
  EXPECT_THROW(s.Texto(0, 2), Erro);
  EXPECT_EQ(Banco().Executar("").Linhas(), 0);
}

TEST_F(BancoTest, ParametrosLigadosENulos) {
  Banco().Executar("CREATE TABLE p (a text, b int)");
  const TResultado ins =
      Banco().ExecutarComParametros("INSERT INTO p VALUES ($1, $2), ($3, $4)", {"x'; DROP TABLE p; --", "5", std::nullopt, "7"});
  EXPECT_EQ(ins.LinhasAfetadas(), 2);
  const TResultado r = Banco().Executar("SELECT a, b FROM p ORDER BY b");
  ASSERT_EQ(r.Linhas(), 2);
  EXPECT_EQ(r.Texto(0, 0), "x'; DROP TABLE p; --");
  EXPECT_TRUE(r.Nulo(1, 0));
  EXPECT_EQ(r.Texto(1, 0), "");
  EXPECT_FALSE(r.Nulo(1, 1));
  // A parameter statement is one statement.
  EXPECT_THROW(Banco().ExecutarComParametros("SELECT 1; SELECT 2", {}), ErroBanco);
}

TEST_F(BancoTest, TipoDasColunasPeloOid) {
  struct Caso {
    std::string expressao;
    TipoColuna tipo;
  };
  const std::vector<Caso> casos = {
      {"'a'::text", TipoColuna::Texto},          {"'a'::varchar(3)", TipoColuna::Texto},
      {"'a'::char(3)", TipoColuna::Texto},       {"'a'::name", TipoColuna::Texto},
      {"'{}'::jsonb", TipoColuna::Texto},        {"uuid_generate_v4()", TipoColuna::Texto},
      {"1::int2", TipoColuna::Inteiro16},        {"1::int4", TipoColuna::Inteiro32},
      {"1::oid", TipoColuna::Inteiro32},         {"count(*)", TipoColuna::Inteiro64},
      {"true", TipoColuna::Booleano},            {"1::float4", TipoColuna::Real4},
      {"1::float8", TipoColuna::Real8},          {"1::numeric", TipoColuna::Numerico},
      {"1::money", TipoColuna::Dinheiro},        {"current_date", TipoColuna::Data},
      {"'10:00'::time", TipoColuna::Hora},       {"'10:00'::timetz", TipoColuna::Hora},
      {"now()::timestamp", TipoColuna::DataHora}, {"now()", TipoColuna::DataHora},
      {"'\\x00ff'::bytea", TipoColuna::Binario}, {"'1 day'::interval", TipoColuna::Outro},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.expressao);
    const TResultado r = Banco().Executar("SELECT " + c.expressao);
    EXPECT_EQ(r.Tipo(0), c.tipo);
  }
}

TEST_F(BancoTest, BytesDecodificaBytea) {
  const TResultado r = Banco().Executar("SELECT '\\x00ff27'::bytea, null::bytea");
  EXPECT_EQ(r.Bytes(0, 0), (std::vector<unsigned char>{0x00, 0xff, 0x27}));
  EXPECT_TRUE(r.Bytes(0, 1).empty());
}

TEST_F(BancoTest, CopyERecusadoEAConexaoContinuaUtil) {
  Banco().Executar("CREATE TABLE c (id int); INSERT INTO c VALUES (1)");
  EXPECT_THROW(Banco().Executar("COPY c FROM STDIN"), ErroBanco);
  EXPECT_THROW(Banco().Executar("COPY c TO STDOUT"), ErroBanco);
  EXPECT_EQ(Banco().Executar("SELECT count(*) FROM c").Texto(0, 0), "1");
}

// A session the server ends is found at the next statement, which fails; from then on the
// connection says it is not open.
TEST_F(BancoTest, SessaoEncerradaPeloServidorDeixaDeEstarAberta) {
  auto conexao = TConexao::Conectar(Parametros());
  EXPECT_TRUE(conexao->Aberta());
  const std::string pid(conexao->Executar("SELECT pg_backend_pid()").Texto(0, 0));
  EXPECT_EQ(Banco().Executar("SELECT pg_terminate_backend(" + pid + ", 5000)").Texto(0, 0), "t");
  EXPECT_THROW(conexao->Executar("SELECT 1"), ErroBanco);
  EXPECT_FALSE(conexao->Aberta());
  EXPECT_TRUE(Banco().Aberta());
}

// ---- Transactions ----

int ContarLinhas(TConexao& conexao, const std::string& tabela) {
  return std::stoi(std::string(conexao.Executar("SELECT count(*) FROM " + tabela).Texto(0, 0)));
}

TEST_F(BancoTest, TransacaoGravaNoCommitEDesfazSemEle) {
  Banco().Executar("CREATE TABLE tr (id int)");
  auto outra = NovaConexao();
  {
    TTransacao t(Banco());
    EXPECT_TRUE(Banco().EmTransacao());
    Banco().Executar("INSERT INTO tr VALUES (1)");
    EXPECT_EQ(ContarLinhas(*outra, "tr"), 0);  // not visible before the commit
    t.Commit();
  }
  EXPECT_FALSE(Banco().EmTransacao());
  EXPECT_EQ(ContarLinhas(*outra, "tr"), 1);
  {
    TTransacao t(Banco());
    Banco().Executar("INSERT INTO tr VALUES (2)");
  }  // no commit: rolled back
  EXPECT_FALSE(Banco().EmTransacao());
  EXPECT_EQ(ContarLinhas(*outra, "tr"), 1);
  // An exception leaving the block rolls back too.
  try {
    TTransacao t(Banco());
    Banco().Executar("INSERT INTO tr VALUES (3)");
    Banco().Executar("INSERT INTO tr VALUES ('x')");
  } catch (const ErroBanco&) {
  }
  EXPECT_FALSE(Banco().EmTransacao());
  EXPECT_EQ(ContarLinhas(*outra, "tr"), 1);
}

TEST_F(BancoTest, CommitDeTransacaoComErroNaoFingeSucesso) {
  Banco().Executar("CREATE TABLE tf (id int)");
  Banco().Begin();
  Banco().Executar("INSERT INTO tf VALUES (1)");
  EXPECT_THROW(Banco().Executar("SELECT * FROM nao_existe"), ErroBanco);
  try {
    Banco().Commit();
    FAIL() << "commit of a failed transaction reported success";
  } catch (const ErroBanco& e) {
    EXPECT_EQ(e.SqlState(), "25P02");
  }
  EXPECT_FALSE(Banco().EmTransacao());
  EXPECT_EQ(ContarLinhas(Banco(), "tf"), 0);
}

TEST_F(BancoTest, BeginCommitRollbackExplicitos) {
  Banco().Executar("CREATE TABLE te (id int)");
  Banco().Begin();
  Banco().Executar("INSERT INTO te VALUES (1)");
  Banco().Rollback();
  Banco().Begin();
  Banco().Executar("INSERT INTO te VALUES (2)");
  Banco().Commit();
  EXPECT_EQ(Banco().Executar("SELECT string_agg(id::text, ',') FROM te").Texto(0, 0), "2");
}

// ---- qryToJson ----

class qryToJsonTest : public TesteComBanco {};

TEST_F(qryToJsonTest, TiposDoPacoteDeResposta) {
  const TResultado r = Banco().Executar(
      "SELECT 0::int4 AS zero, 5::int4 AS cinco, null::int4 AS nulo, 1.5::numeric AS num, count(*) AS n, "
      "true AS sim, 'x '::char(3) AS ch, -7::int4 AS neg, 7::int2 AS pequeno, 9000000000::int8 AS grande, "
      "0.1::float8 AS f8, 2.5::float4 AS f4, null::float8 AS fnulo, null::bool AS bnulo, false AS nao, "
      "'  a b  '::text AS txt, null::text AS tnulo, '05/03/2024'::date AS dia, "
      "'05/03/2024 14:07:09'::timestamp AS instante, '14:07:09'::time AS hora, 'NaN'::numeric AS nan, "
      "1e400::numeric AS enorme");
  const auto json = UtilsJson::qryToJson(r, 0);
  EXPECT_EQ(TextoJson(json),
            "{\"ZERO\":\"0\",\"CINCO\":5,\"NULO\":\"\",\"NUM\":1.5,\"N\":\"1\",\"SIM\":true,\"CH\":\"x\","
            "\"NEG\":-7,\"PEQUENO\":\"7\",\"GRANDE\":\"9000000000\",\"F8\":0.1,\"F4\":2.5,\"FNULO\":0,"
            "\"BNULO\":false,\"NAO\":false,\"TXT\":\"a b\",\"TNULO\":\"\",\"DIA\":\"05/03/2024\","
            "\"INSTANTE\":\"05/03/2024 14:07:09\",\"HORA\":\"14:07:09\",\"NAN\":null,\"ENORME\":null}");
}

// Terminals read the day-first forms a field's text always had: no fraction of a second (cut,
// never rounded up into the next second), no time zone, and a timestamp at midnight exactly shows
// its date alone.
TEST_F(qryToJsonTest, DatasEHorasNaFormaDosTerminais) {
  Banco().Executar("SET TIME ZONE 'America/Sao_Paulo'");
  struct Caso {
    std::string expressao;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {"'2024-03-05'::date", "05/03/2024"},
      {"'0099-01-02'::date", "02/01/0099"},
      {"null::date", ""},
      {"'infinity'::date", "infinity"},
      {"'14:07:09'::time", "14:07:09"},
      {"'00:00:00'::time", "00:00:00"},
      {"'14:07:09.999999'::time", "14:07:09"},
      {"'14:07:09-03'::timetz", "14:07:09"},
      {"null::time", ""},
      {"'2024-03-05 14:07:09'::timestamp", "05/03/2024 14:07:09"},
      {"'2024-03-05 14:07:09.999'::timestamp", "05/03/2024 14:07:09"},
      {"'2024-12-31 23:59:59.999999'::timestamp", "31/12/2024 23:59:59"},
      {"'2024-03-05 00:00:00'::timestamp", "05/03/2024"},
      {"'2024-03-05 00:00:00.5'::timestamp", "05/03/2024 00:00:00"},
      {"'2024-03-05 00:00:01'::timestamp", "05/03/2024 00:00:01"},
      {"'2024-03-05 14:07:09-03'::timestamptz", "05/03/2024 14:07:09"},
      {"'2024-03-05 17:07:09+00'::timestamptz", "05/03/2024 14:07:09"},
      {"null::timestamp", ""},
      {"'-infinity'::timestamp", "-infinity"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.expressao);
    const TResultado r = Banco().Executar("SELECT " + c.expressao + " AS v");
    EXPECT_EQ(UtilsJson::qryToJson(r, 0)["V"], c.esperado);
  }
}

TEST_F(qryToJsonTest, NomesRepetidosFicamComAPrimeiraColuna) {
  const TResultado r = Banco().Executar("select 0::int4, 5::int4, null::int4, 1.5::numeric, count(*), true, 'x '::char(3)");
  EXPECT_EQ(TextoJson(UtilsJson::qryToJson(r, 0)),
            "{\"INT4\":\"0\",\"NUMERIC\":1.5,\"COUNT\":\"1\",\"?COLUMN?\":true,\"BPCHAR\":\"x\"}");
}

TEST_F(qryToJsonTest, ArrayTemUmaEntradaPorLinha) {
  const TResultado vazio = Banco().Executar("SELECT 1 AS a WHERE false");
  EXPECT_EQ(TextoJson(UtilsJson::qryToJsonArray(vazio)), "[]");
  const TResultado r = Banco().Executar("SELECT g AS id, 'n' || g AS \"Nome\" FROM generate_series(0, 2) g");
  EXPECT_EQ(TextoJson(UtilsJson::qryToJsonArray(r)),
            "[{\"ID\":\"0\",\"NOME\":\"n0\"},{\"ID\":1,\"NOME\":\"n1\"},{\"ID\":2,\"NOME\":\"n2\"}]");
}

TEST_F(qryToJsonTest, SemLinhaCadaColunaComSeuValorVazio) {
  const std::string colunas =
      "SELECT 7::int4 AS i4, 7::int2 AS i2, 7::int8 AS i8, 1.5::numeric AS num, 0.5::float8 AS f8, "
      "2.5::float4 AS f4, true AS b, 'x'::text AS t, '05/03/2024'::date AS d, '14:07:09'::time AS h, "
      "'05/03/2024 14:07:09'::timestamp AS ts, 3::int4 AS i4 ";
  const TResultado vazio = Banco().Executar(colunas + "WHERE false");
  EXPECT_EQ(TextoJson(UtilsJson::qryToJson(vazio)),
            R"({"I4":"","I2":"","I8":"","NUM":0,"F8":0,"F4":0,"B":false,"T":"","D":"","H":"","TS":""})");
  // With rows, the first one, as the row form writes it.
  const TResultado r = Banco().Executar(colunas + "UNION ALL SELECT 0, 0, 0, 0, 0, 0, false, '', null, null, null, 0");
  EXPECT_EQ(UtilsJson::qryToJson(r), UtilsJson::qryToJson(r, 0));
  EXPECT_EQ(UtilsJson::qryToJson(r).at("I4"), 7);
  // The row form still refuses a row the result does not have.
  EXPECT_THROW(UtilsJson::qryToJson(vazio, 0), Erro);
  EXPECT_THROW(UtilsJson::qryToJson(r, 2), Erro);
}

// ---- ExisteTabela / ParametroConexao ----

class BancoSondasTest : public TesteComBanco {};

TEST_F(BancoSondasTest, ExisteTabela) {
  // information_schema spans every schema, so names carry the test's own schema to stay unique.
  const std::string tabela = "sonda_" + Esquema();
  const std::string comAspa = "son'da_" + Esquema();
  Banco().Executar("CREATE TABLE " + Banco().Identificador(tabela) + " (id int)");
  Banco().Executar("CREATE TABLE " + Banco().Identificador(comAspa) + " (id int)");
  struct Caso {
    std::string nome;
    bool existe;
  };
  const std::vector<Caso> casos = {
      {tabela, true},
      {comAspa, true},
      {"x' OR '1'='1", false},
      {"nao_existe_" + Esquema(), false},
      {"SONDA_" + Esquema(), false},  // the name is compared as stored
      {"", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(ExisteTabela(Banco(), c.nome), c.existe);
  }
}

TEST_F(BancoSondasTest, ExisteTabelaEFalsoQuandoOBancoFalha) {
  const std::string tabela = "sonda2_" + Esquema();
  Banco().Executar("CREATE TABLE " + Banco().Identificador(tabela) + " (id int)");
  Banco().Begin();
  EXPECT_THROW(Banco().Executar("SELECT * FROM nao_existe"), ErroBanco);
  EXPECT_FALSE(ExisteTabela(Banco(), tabela));  // the aborted transaction refuses every statement
  Banco().Rollback();
  EXPECT_TRUE(ExisteTabela(Banco(), tabela));
}

TEST_F(BancoSondasTest, ParametroConexaoPeloNomeDoParametro) {
  TParametrosConexao p = Parametros();
  p.senha = "segredo";
  p.aplicacao = std::string(150, 'a');
  auto conexao = TConexao::Conectar(p);
  struct Caso {
    std::string nome, valor;
  };
  const std::vector<Caso> casos = {
      {"DataBase", p.base},
      {"server", p.servidor},
      {"PORT", p.porta},
      {"User_Name", p.usuario},
      {"DriverID", "PG"},
      {"ApplicationName", std::string(100, 'a')},
      {"Password", ""},  // never answered
      {"Name", ""},      // a part of a name is not the name
      {"base", ""},
      {"", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(ParametroConexao(*conexao, c.nome), c.valor);
  }
}

}  // namespace
}  // namespace vorzo
