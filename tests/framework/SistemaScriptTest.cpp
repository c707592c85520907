// The schema upgrade: the registered list and its registry, the counter lists, the lock that keeps
// two runs apart, the forward-only sequence repairs, the expiry of old pre-sales and the test file.
#include "framework/SistemaScript.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/Aplicacao.hpp"
#include "records/Empresa.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "framework/UtilsDB.hpp"
#include "platform/Caminhos.hpp"
#include "support/BancoTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {
namespace fs = std::filesystem;
using Lista = std::vector<std::string>;

// The station root and the executable folder in temporary folders, the log written synchronously
// there, a command line without DEBUG, an application record with known name and version, and
// the build's own (empty) lists put back at the end.
class Ambiente {
 public:
  Ambiente() {
    RedefinirEstadoLog();
    plataforma::DefinirCaminhoExecutavel(exe_ / "ZelvanoVorzo");
    DefinirLinhaComando(Lista{"ZelvanoVorzo"});
    AplicacaoGlobal = std::make_unique<TAplicacao>();
    AplicacaoGlobal->AppDef.InternalName = "ZelvanoVorzo";
    AplicacaoGlobal->AppDef.FileVersion = "26.03.1.1";
  }
  ~Ambiente() {
    DefinirListasScript(std::nullopt);
    AplicacaoGlobal.reset();
    DefinirLinhaComando(Lista{"ZelvanoVorzo"});
    plataforma::DefinirCaminhoExecutavel({});
    RedefinirEstadoLog();
  }
  fs::path PastaExecutavel() const { return exe_.caminho(); }
  std::string Log() const {
    std::error_code ec;
    return fs::exists(CaminhoArquivoLog(), ec) ? teste::LerLog() : std::string();
  }
  bool NoLog(const std::string& trecho) const { return Log().find(trecho) != std::string::npos; }

 private:
  teste::RaizTemporaria raiz_;
  teste::PastaTemporaria exe_;
};

// A database of its own on the test server: the upgrade writes to fixed schemas (public,
// movimento) and alters the database itself, which no shared database may see.
class BancoProprio {
 public:
  BancoProprio() : parametros_(*teste::ParametrosBancoDeTeste()) {
    static std::atomic<int> contador{0};
    std::random_device rd;
    // Upper case and a blank, so the time-zone statement has to quote the name.
    nome_ = "Vorzo Script-" + std::to_string(::getpid()) + "-" + std::to_string(contador++) + "-" +
            std::to_string(rd() % 100000);
    auto admin = TConexao::Conectar(parametros_);
    admin->Executar("CREATE DATABASE " + admin->Identificador(nome_) + " TEMPLATE template0");
    parametros_.base = nome_;
  }
  ~BancoProprio() {
    try {
      TParametrosConexao p = parametros_;
      p.base = teste::ParametrosBancoDeTeste()->base;
      auto admin = TConexao::Conectar(p);
      admin->Executar("DROP DATABASE IF EXISTS " + admin->Identificador(nome_) + " WITH (FORCE)");
    } catch (...) {
    }
  }
  std::unique_ptr<TConexao> Conectar() const { return TConexao::Conectar(parametros_); }
  const std::string& Nome() const { return nome_; }

 private:
  TParametrosConexao parametros_;
  std::string nome_;
};

class SistemaScriptBanco : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!teste::BancoDeTeste()) GTEST_SKIP() << "no test database (tools/test)";
    NovoBanco();
  }
  void TearDown() override {
    conexao_.reset();
    banco_.reset();
  }

  // A fresh database (the previous one is dropped).
  void NovoBanco() {
    conexao_.reset();
    banco_.reset();
    banco_ = std::make_unique<BancoProprio>();
    conexao_ = banco_->Conectar();
  }

  TConexao& Banco() { return *conexao_; }
  std::unique_ptr<TConexao> NovaConexao() const { return banco_->Conectar(); }

  // The first field of the first row; "<null>" for null, "<nada>" without a row.
  std::string Valor(const std::string& sql) {
    const TResultado r = Banco().Executar(sql);
    if (r.Linhas() == 0) return "<nada>";
    return r.Nulo(0, 0) ? "<null>" : std::string(r.Texto(0, 0));
  }
  Lista Coluna(const std::string& sql) {
    const TResultado r = Banco().Executar(sql);
    Lista valores;
    for (int i = 0; i < r.Linhas(); ++i) valores.push_back(r.Nulo(i, 0) ? "<null>" : std::string(r.Texto(i, 0)));
    return valores;
  }
  bool Existe(const std::string& relacao) { return Valor("SELECT to_regclass('" + relacao + "') IS NOT NULL") == "t"; }

  // Another session can take the upgrade's lock at once.
  bool BloqueioLivre() {
    auto outra = NovaConexao();
    const std::string chave = std::to_string(kChaveBloqueioScript);
    const bool livre = outra->Executar("SELECT pg_try_advisory_lock(" + chave + ")").Texto(0, 0) == "t";
    if (livre) outra->Executar("SELECT pg_advisory_unlock(" + chave + ")");
    return livre;
  }

  // The tables the upgrade reads and repairs, as small stand-ins of the station's, plus a table
  // that the test statements write to, so what ran can be seen.
  void CriarEstacao() {
    CriarTabelas(Banco(), {&DescricaoDe<TEmpresa>()});
    Banco().Executar(
        "INSERT INTO empresa (idq) VALUES (1);"
        "CREATE TABLE marca (texto varchar);"
        "CREATE TABLE descontinuidade_encerrante (id_descontinuidade serial PRIMARY KEY);"
        "CREATE SEQUENCE pedido_codi_seq;"
        "CREATE TABLE pedido (codi varchar PRIMARY KEY);"
        "CREATE TABLE venda_motorista (vmo_cd_venda_motorista serial PRIMARY KEY);"
        "CREATE TABLE sat_equipamento (sae_cd_sat_equipamento serial PRIMARY KEY);"
        "CREATE SCHEMA movimento;"
        "CREATE TABLE movimento.prevenda (pve_cd_venda integer PRIMARY KEY, pve_dt_venda date, "
        "pve_fl_situacao char(1));"
        "CREATE TABLE movimento.prevenda_item (pvi_cd_venda integer PRIMARY KEY, pvi_fl_situacao char(1));");
  }
  Lista Marcas() { return Coluna("SELECT texto FROM marca ORDER BY texto"); }

  Ambiente ambiente_;

 private:
  std::unique_ptr<BancoProprio> banco_;
  std::unique_ptr<TConexao> conexao_;
};

std::string Marcar(const std::string& texto) { return "INSERT INTO marca VALUES ('" + texto + "')"; }

// ---- The lists ---------------------------------------------------------------------------------

TEST(SistemaScriptListas, ProducaoNaoCarregaScriptsEInjetadasSeguemAOrdem) {
  EXPECT_TRUE(ListaScriptsServico().empty());
  EXPECT_TRUE(ListaScriptsPdv().empty());
  EXPECT_TRUE(ListaScriptsRegistrados().empty());

  DefinirListasScript(TListasScript{{"s0"}, {"p0", "p1"}, {"p2"}, {"r0", "r1"}});
  EXPECT_EQ(ListaScriptsServico(), Lista({"s0"}));
  EXPECT_EQ(ListaScriptsPdv(), Lista({"p0", "p1", "p2"}));
  EXPECT_EQ(ListaScriptsRegistrados(), Lista({"r0", "r1"}));
  DefinirListasScript(std::nullopt);
  EXPECT_TRUE(ListaScriptsRegistrados().empty());
}

// ---- The registered list -----------------------------------------------------------------------

// A fresh database: the registry comes with its origin column, every statement runs once and is
// recorded under its position, successes and failures alike; the next run does nothing, and a
// longer list runs only its new positions.
TEST_F(SistemaScriptBanco, RegistroNovoGravaCadaScriptUmaVez) {
  CriarEstacao();
  const Lista lista = {
      Marcar("a"),
      "ALTER TABLE marca ADD extra integer",
      "ALTER TABLE marca ADD extra integer",  // a repeated entry: fails once its twin ran
      "Observação: rodar só no servidor. " + Marcar("nunca"),
      // A function and its trigger in one entry, with a dollar-quoted body.
      "CREATE FUNCTION marca_fc() RETURNS trigger AS $$ BEGIN NEW.texto := upper(NEW.texto); RETURN NEW; END; $$ "
      "LANGUAGE plpgsql; CREATE TRIGGER marca_tr BEFORE INSERT ON marca FOR EACH ROW EXECUTE FUNCTION marca_fc();",
      "INSERT INTO marca VALUES ('it''s')",
  };
  DefinirListasScript(TListasScript{{}, {}, {}, lista});

  TSistemaScriptBusiness::AtualizaEstruturaBanco(Banco());

  EXPECT_TRUE(Existe("public.sistema_script"));
  EXPECT_TRUE(Existe("public.sistema_script_historico"));
  EXPECT_EQ(Marcas(), Lista({"IT'S", "a"}));

  const TResultado r = Banco().Executar(
      "SELECT scr_cd_id, scr_ds_script, scr_ds_app, scr_ds_versao, scr_bl_origem_pdv, scr_ds_md5, "
      "scr_cd_execucoes, scr_ts_execucao IS NOT NULL, scr_ts_falha IS NOT NULL, coalesce(scr_ds_falha, '') "
      "FROM sistema_script ORDER BY scr_cd_registro");
  ASSERT_EQ(r.Linhas(), static_cast<int>(lista.size()));
  const std::vector<bool> falhou = {false, false, true, true, false, false};
  for (int i = 0; i < r.Linhas(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.Texto(i, 0), std::to_string(i));
    EXPECT_EQ(r.Texto(i, 1), lista[static_cast<size_t>(i)]);
    EXPECT_EQ(r.Texto(i, 2), "ZelvanoVorzo");
    EXPECT_EQ(r.Texto(i, 3), "26.03.1.1");
    EXPECT_EQ(r.Texto(i, 4), "t");
    EXPECT_TRUE(r.Nulo(i, 5));
    EXPECT_EQ(r.Texto(i, 6), "1");
    EXPECT_EQ(r.Texto(i, 7), falhou[static_cast<size_t>(i)] ? "f" : "t");
    EXPECT_EQ(r.Texto(i, 8), falhou[static_cast<size_t>(i)] ? "t" : "f");
    EXPECT_EQ(r.Texto(i, 9).empty(), !falhou[static_cast<size_t>(i)]);
  }
  EXPECT_NE(Valor("SELECT scr_ds_falha FROM sistema_script WHERE scr_cd_id = 2").find("extra"), std::string::npos);

  EXPECT_EQ(Coluna("SELECT sch_cd_id || ':' || (sch_ds_falha <> '') FROM sistema_script_historico "
                   "ORDER BY sch_cd_registro"),
            Lista({"0:false", "1:false", "2:true", "3:true", "4:false", "5:false"}));
  EXPECT_EQ(Valor("SELECT count(*) FROM sistema_script_historico WHERE sch_ds_app = 'ZelvanoVorzo' "
                  "AND sch_ds_versao = '26.03.1.1' AND sch_ds_script IS NOT NULL"),
            "6");

  EXPECT_TRUE(ambiente_.NoLog("--> AtualizaEstruturaBanco"));
  EXPECT_TRUE(ambiente_.NoLog("Script executado: 0\r\n"));
  EXPECT_TRUE(ambiente_.NoLog("Script NAO executado: 2 - ALTER TABLE marca ADD extra integer ### VALIDACAO: "));
  EXPECT_TRUE(BloqueioLivre());

  // The next start: nothing runs, nothing is recorded.
  TSistemaScriptBusiness::AtualizaEstruturaBanco(Banco());
  EXPECT_EQ(Marcas(), Lista({"IT'S", "a"}));
  EXPECT_EQ(Valor("SELECT count(*) FROM sistema_script"), "6");
  EXPECT_EQ(Valor("SELECT count(*) FROM sistema_script_historico"), "6");

  // A newer version with a longer list: only the new positions.
  Lista maior = lista;
  maior.push_back(Marcar("b"));
  maior.push_back(Marcar("c"));
  DefinirListasScript(TListasScript{{}, {}, {}, maior});
  TSistemaScriptBusiness::AtualizaEstruturaBanco(Banco());
  EXPECT_EQ(Marcas(), Lista({"B", "C", "IT'S", "a"}));
  EXPECT_EQ(Coluna("SELECT scr_cd_id FROM sistema_script WHERE scr_cd_id >= 5 ORDER BY scr_cd_id"),
            Lista({"5", "6", "7"}));
  EXPECT_EQ(Valor("SELECT count(*) FROM sistema_script"), "8");
}

// A registry left by the POS program resumes after its highest id, also when that statement
// failed; an older registry gets the origin column, rows of the payment application staying null.
TEST_F(SistemaScriptBanco, RegistroExistenteRetomaDepoisDoMaiorId) {
  CriarEstacao();
  Banco().Executar(
      "CREATE TABLE public.sistema_script (scr_cd_registro SERIAL PRIMARY KEY, scr_cd_id INTEGER NOT NULL, "
      "scr_ts_cadastro TIMESTAMP DEFAULT now(), scr_ts_execucao TIMESTAMP, scr_ts_falha TIMESTAMP, "
      "scr_ds_app VARCHAR(50), scr_ds_versao VARCHAR(50), scr_ds_script TEXT, scr_ds_falha TEXT, "
      "scr_ds_md5 VARCHAR(50), scr_cd_execucoes INTEGER, scr_ts_atualizacao TIMESTAMP);"
      "INSERT INTO sistema_script (scr_cd_id, scr_ds_app, scr_ds_falha) VALUES (0, 'MirteloPDV', 'falhou');"
      "INSERT INTO sistema_script (scr_cd_id, scr_ds_app) VALUES (0, 'ZelvanoPay Android');");
  DefinirListasScript(TListasScript{{}, {}, {}, {Marcar("r0"), Marcar("r1"), Marcar("r2")}});

  TSistemaScriptBusiness::AtualizaEstruturaBanco(Banco());

  EXPECT_EQ(Marcas(), Lista({"r1", "r2"}));
  EXPECT_EQ(Coluna("SELECT scr_ds_app || ':' || coalesce(scr_bl_origem_pdv::text, 'null') FROM sistema_script "
                   "ORDER BY scr_cd_registro"),
            Lista({"MirteloPDV:true", "ZelvanoPay Android:null", "ZelvanoVorzo:true", "ZelvanoVorzo:true"}));
  EXPECT_TRUE(Existe("public.sistema_script_historico"));
}

TEST(SistemaScriptInconsistencias, SoNoProgramaDoPdvComVersaoAnterior) {
  struct Caso {
    const char* titulo;
    const char* versao;
    bool passa;
  };
  for (const Caso& c : std::vector<Caso>{{"MirteloPDV", "26.03.0.9", true},
                                         {"MirteloPDV", "25.12.9.9", true},
                                         {"MirteloPDV", "26.03.1.1", false},
                                         {"MirteloPDV", "26.04.0.1", false},
                                         // Text order, not version order: 10 sorts after 1.
                                         {"MirteloPDV", "26.03.10.1", false},
                                         {"MirteloPDV", "", false},
                                         {"mirtelopdv", "26.03.0.9", false},
                                         {"Zelvano Vorzo", "26.03.0.9", false}}) {
    EXPECT_EQ(VerificarInconsistenciasScript(c.titulo, c.versao), c.passa) << c.titulo << " " << c.versao;
  }
}

// In the POS program with an older recorded version, after the list: a position whose row holds
// another text runs again and updates that row (a failure is recorded on it), a position without
// a row runs and is recorded, a position that matches is left alone. This server never runs it.
TEST_F(SistemaScriptBanco, VerificaInconsistenciasRodaDeNovoOQueDivergiu) {
  CriarEstacao();
  Banco().Executar("UPDATE empresa SET versao_mirtelopdv = '26.03.0.9'");
  const Lista lista = {Marcar("r0"), Marcar("r1"), Marcar("r2"), "SELECT * FROM nao_existe", Marcar("r4")};
  DefinirListasScript(TListasScript{{}, {}, {}, lista});
  auto registrar = [&] {
    Banco().Executar(
        "INSERT INTO sistema_script (scr_cd_id, scr_ds_script, scr_ds_app, scr_bl_origem_pdv, scr_cd_execucoes, "
        "scr_ts_execucao) VALUES (0, " + Banco().Literal(lista[0]) + ", 'MirteloPDV', true, 1, now()), "
        "(1, 'texto antigo', 'MirteloPDV', true, 1, now()), (3, 'outro texto', 'MirteloPDV', true, 1, now()), "
        "(4, " + Banco().Literal(lista[4]) + ", 'MirteloPDV', true, 1, now())");
  };

  // This server: the registry is current (highest id 4), nothing runs.
  TSistemaScriptBusiness::AtualizaEstruturaBanco(Banco(), Lista{});
  registrar();
  TSistemaScriptBusiness::AtualizaEstruturaBanco(Banco());
  EXPECT_TRUE(Marcas().empty());
  EXPECT_FALSE(ambiente_.NoLog("VerificaInconsistencias"));

  AplicacaoGlobal->AppDef.ProductName = "MirteloPDV";
  TSistemaScriptBusiness::AtualizaEstruturaBanco(Banco());
  EXPECT_EQ(Marcas(), Lista({"r1", "r2"}));
  EXPECT_EQ(Coluna("SELECT concat_ws('|', scr_cd_id, scr_ds_app, scr_cd_execucoes, scr_ts_atualizacao IS NOT NULL, "
                   "scr_ds_falha IS NOT NULL) || '|' || scr_ds_script FROM sistema_script ORDER BY scr_cd_id"),
            Lista({"0|MirteloPDV|1|f|f|" + lista[0], "1|ZelvanoVorzo|2|t|f|" + lista[1],
                   "2|ZelvanoVorzo|1|f|f|" + lista[2], "3|ZelvanoVorzo|2|t|t|" + lista[3],
                   "4|MirteloPDV|1|f|f|" + lista[4]}));
  EXPECT_EQ(Coluna("SELECT sch_cd_id || ':' || (sch_ds_falha <> '') FROM sistema_script_historico ORDER BY sch_cd_registro"),
            Lista({"1:false", "2:false", "3:true"}));
  EXPECT_TRUE(ambiente_.NoLog("Script - VerificaInconsistencias - INICIO"));
  EXPECT_TRUE(ambiente_.NoLog("Script inconsistente: 1 - " + lista[1]));
  EXPECT_TRUE(ambiente_.NoLog("Script inconsistente (nao encontrado): 2 - " + lista[2]));
  EXPECT_TRUE(ambiente_.NoLog("Script inconsistente: 3 - " + lista[3]));
  EXPECT_FALSE(ambiente_.NoLog("Script inconsistente: 4"));
  EXPECT_TRUE(ambiente_.NoLog("Script - VerificaInconsistencias - FIM"));

  // Once consistent, a second pass runs nothing more.
  TSistemaScriptBusiness::AtualizaEstruturaBanco(Banco());
  EXPECT_EQ(Marcas(), Lista({"r1", "r2"}));
}

// Two processes starting at once (two sessions, two threads): each statement runs once and is
// recorded once.
TEST_F(SistemaScriptBanco, DuasExecucoesSimultaneasRodamCadaScriptUmaVez) {
  CriarEstacao();
  DefinirListasScript(
      TListasScript{{}, {}, {}, {"SELECT pg_sleep(0.3)", Marcar("x"), "SELECT pg_sleep(0.3)", Marcar("y")}});
  auto primeira = NovaConexao();
  auto segunda = NovaConexao();
  std::atomic<int> prontos{0};
  auto rodar = [&prontos](TConexao* conexao) {
    ++prontos;
    while (prontos.load() < 2) std::this_thread::yield();
    TSistemaScriptBusiness::AtualizaEstruturaBanco(*conexao);
  };
  std::thread a(rodar, primeira.get());
  std::thread b(rodar, segunda.get());
  a.join();
  b.join();

  EXPECT_EQ(Marcas(), Lista({"x", "y"}));
  EXPECT_EQ(Coluna("SELECT scr_cd_id FROM sistema_script ORDER BY scr_cd_id"), Lista({"0", "1", "2", "3"}));
  EXPECT_EQ(Valor("SELECT count(*) FROM sistema_script_historico"), "4");
  EXPECT_FALSE(ambiente_.NoLog("ERRO->"));
  EXPECT_TRUE(BloqueioLivre());
}

// What fails around the statements is logged, and the lock is let go on every path.
TEST_F(SistemaScriptBanco, FalhasDoRegistroSaoLogadasEOBloqueioLiberado) {
  CriarEstacao();
  DefinirListasScript(TListasScript{{}, {}, {}, {Marcar("a")}});

  // Recording fails (an application name longer than the registry's column): the statement goes
  // back with its row, so that the registry never misses a statement that stayed; both failed
  // inserts are logged, and a start that can record runs it, once.
  AplicacaoGlobal->AppDef.InternalName = std::string(60, 'N');
  TSistemaScriptBusiness::AtualizaEstruturaBanco(Banco());
  EXPECT_EQ(Marcas(), Lista{});
  EXPECT_EQ(Valor("SELECT count(*) FROM sistema_script"), "0");
  EXPECT_TRUE(ambiente_.NoLog("Script falha ao registra sistema_script: 0 - " + Marcar("a") + " ### VALIDACAO: "));
  EXPECT_TRUE(ambiente_.NoLog("ERRO->Script falha ao registra sistema_script_historico: 0 - "));
  EXPECT_TRUE(BloqueioLivre());
  AplicacaoGlobal->AppDef.InternalName = "ZelvanoVorzo";
  TSistemaScriptBusiness::AtualizaEstruturaBanco(Banco());
  EXPECT_EQ(Marcas(), Lista({"a"}));
  EXPECT_EQ(Valor("SELECT count(*) FROM sistema_script"), "1");

  // A registry that cannot be read: nothing runs, the run ends with a log line, not silently.
  NovoBanco();
  CriarEstacao();
  Banco().Executar("CREATE VIEW public.sistema_script AS SELECT 1 AS qualquer");
  TSistemaScriptBusiness::AtualizaEstruturaBanco(Banco());
  EXPECT_TRUE(Marcas().empty());
  EXPECT_TRUE(ambiente_.NoLog("ERRO->AtualizaEstruturaBanco - ERRO - "));
  EXPECT_TRUE(ambiente_.NoLog("ERRO->Script - falha ao criar a coluna scr_bl_origem_pdv: "));
  EXPECT_TRUE(BloqueioLivre());
}

// Statements the server refuses inside a transaction block run outside one, each recorded as
// started before it runs and completed after, successes and failures alike, as are those whose
// text ends their row's transaction; the others commit with their rows.
TEST_F(SistemaScriptBanco, ScriptQueNaoRodaEmTransacaoEhRegistradoComoOsOutros) {
  CriarEstacao();
  struct Caso {
    std::string texto;
    bool falha;
  };
  const std::vector<Caso> casos = {
      {Marcar("a"), false},
      {"CREATE INDEX CONCURRENTLY marca_idx ON marca (texto)", false},
      {"VACUUM marca", false},
      {"CREATE INDEX CONCURRENTLY nao_existe_idx ON nao_existe (x)", true},
      {"SELECT * FROM nao_existe", true},
      {Marcar("b"), false},
      // Texts that end the transaction of their row: recorded once all the same, and what they
      // left open of their own kept as the rest of them.
      {Marcar("c") + "; commit", false},
      {"COMMIT; " + Marcar("d"), false},
      {Marcar("nunca") + "; rollback; " + Marcar("e"), false},
      {Marcar("f") + "; commit; begin; " + Marcar("g"), false},
      {Marcar("h") + "; commit; SELECT * FROM nao_existe", true},
      {Marcar("i"), false},
  };
  Lista lista;
  for (const Caso& c : casos) lista.push_back(c.texto);
  DefinirListasScript(TListasScript{{}, {}, {}, lista});

  TSistemaScriptBusiness::AtualizaEstruturaBanco(Banco());

  EXPECT_EQ(Marcas(), Lista({"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
  EXPECT_EQ(Valor("SELECT indisvalid FROM pg_index WHERE indexrelid = to_regclass('public.marca_idx')"), "t");
  const TResultado r = Banco().Executar(
      "SELECT scr_cd_id, scr_cd_execucoes, scr_ts_execucao IS NOT NULL, scr_ts_falha IS NOT NULL, "
      "coalesce(scr_ds_falha, '') FROM sistema_script ORDER BY scr_cd_id");
  ASSERT_EQ(r.Linhas(), static_cast<int>(casos.size()));
  for (int i = 0; i < r.Linhas(); ++i) {
    const Caso& c = casos[static_cast<std::size_t>(i)];
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(r.Texto(i, 0), std::to_string(i));
    EXPECT_EQ(r.Texto(i, 1), "1");
    EXPECT_EQ(r.Texto(i, 2), c.falha ? "f" : "t");
    EXPECT_EQ(r.Texto(i, 3), c.falha ? "t" : "f");
    EXPECT_EQ(r.Texto(i, 4).find("nao_existe") != std::string::npos, c.falha) << r.Texto(i, 4);
  }
  EXPECT_EQ(Valor("SELECT count(*) FROM sistema_script_historico"), std::to_string(casos.size()));
  EXPECT_TRUE(ambiente_.NoLog("Script executado: 1\r\n"));
  EXPECT_TRUE(ambiente_.NoLog("Script NAO executado: 3 - " + casos[3].texto + " ### VALIDACAO: "));
  EXPECT_FALSE(ambiente_.NoLog("ERRO->"));
  EXPECT_TRUE(BloqueioLivre());
}

// A start killed in the middle of a statement (systemd's start timeout, a power cut): the next
// start applies a statement that runs in a transaction once in all, and one that cannot (here held
// up by a writer's open transaction) is logged as an error and not run again; so is one whose
// text commits its own transaction, killed as its row is recorded as run.
TEST_F(SistemaScriptBanco, ScriptInterrompidoRodaUmaVezNoTotal) {
  // Holds whoever records a statement as run until this session lets go of the advisory lock.
  const std::string prenderNoRegistro =
      "CREATE FUNCTION prende_fc() RETURNS trigger AS $$ BEGIN PERFORM pg_advisory_xact_lock(7070); RETURN NEW; "
      "END; $$ LANGUAGE plpgsql; CREATE TRIGGER prende_tr BEFORE INSERT OR UPDATE ON sistema_script FOR EACH ROW "
      "WHEN (NEW.scr_ts_execucao IS NOT NULL) EXECUTE FUNCTION prende_fc(); SELECT pg_advisory_lock(7070)";
  struct Caso {
    const char* nome;
    std::string texto;
    // Holds the killed start where it is cut short, from another session.
    std::string prender;
    std::string esperaDoFilho;  // the held session's query, for ILIKE
    Lista marcas;               // after two more starts
    bool interrompido;          // the first of them logs the statement as cut short
  };
  const std::vector<Caso> casos = {
      {"statement and row in one transaction", Marcar("a"), prenderNoRegistro, "%sistema_script%", {"a", "b"},
       false},
      {"statement outside any transaction", "CREATE INDEX CONCURRENTLY marca_idx ON marca (texto)",
       "BEGIN; INSERT INTO marca VALUES ('aberta')", "CREATE INDEX CONCURRENTLY%", {"b"}, true},
      {"statement that commits itself", Marcar("a") + "; commit", prenderNoRegistro, "%sistema_script%",
       {"a", "b"}, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    NovoBanco();
    CriarEstacao();
    TSistemaScriptBusiness::AtualizaEstruturaBanco(Banco(), Lista{});  // the registry
    const Lista lista = {c.texto, Marcar("b")};
    DefinirListasScript(TListasScript{{}, {}, {}, lista});
    auto prende = NovaConexao();
    prende->Executar(c.prender);

    const pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
      try {
        auto propria = NovaConexao();
        TSistemaScriptBusiness::AtualizaEstruturaBanco(*propria);
      } catch (...) {
      }
      ::_exit(0);
    }
    std::string preso;
    for (int i = 0; i < 1000 && preso.empty(); ++i) {
      const TResultado r = Banco().Executar(
          "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock' "
          "AND query ILIKE " + Banco().Literal(c.esperaDoFilho));
      if (r.Linhas() > 0) preso = r.Texto(0, 0);
      if (preso.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(filho, SIGKILL);
    int estado = 0;
    ASSERT_EQ(::waitpid(filho, &estado, 0), filho);
    ASSERT_FALSE(preso.empty()) << "the killed start never reached its statement";
    // The client is gone; its session goes with it, as when the machine loses power.
    Banco().Executar("SELECT pg_terminate_backend(" + preso + ")");
    for (int i = 0; i < 1000 && Valor("SELECT count(*) FROM pg_stat_activity WHERE pid = " + preso) != "0"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    prende.reset();  // its open transaction and its lock go with it

    TSistemaScriptBusiness::AtualizaEstruturaBanco(Banco());
    TSistemaScriptBusiness::AtualizaEstruturaBanco(Banco());

    EXPECT_EQ(Marcas(), c.marcas);
    EXPECT_EQ(Valor("SELECT count(*) FROM sistema_script WHERE scr_cd_id = 0"), "1");
    EXPECT_EQ(Valor("SELECT count(*) FROM sistema_script WHERE scr_cd_id = 1"), "1");
    const std::string log = ambiente_.Log();
    if (!c.interrompido) {
      EXPECT_EQ(Valor("SELECT scr_ts_execucao IS NOT NULL FROM sistema_script WHERE scr_cd_id = 0"), "t");
      EXPECT_FALSE(teste::Contem(log, "Script interrompido"));
    } else {
      EXPECT_EQ(Valor("SELECT scr_cd_execucoes || ' ' || scr_ds_falha FROM sistema_script WHERE scr_cd_id = 0"),
                "1 interrompido antes do fim: não se sabe se foi aplicado, não será executado de novo");
      // Once, by the first start after the kill.
      EXPECT_EQ(teste::Vezes(log, "ERRO->Script interrompido: 0 - " + c.texto + " ### interrompido antes do fim"),
                1u)
          << log;
    }
  }
}

// ---- The test file -----------------------------------------------------------------------------

struct CasoScriptTeste {
  const char* nome;
  bool debug;
  mode_t modo;
  bool deOutroUsuario;  // only where the test may give a file away (as root)
  bool link;            // TESTE_SCRIPT.txt is a symbolic link to the real file
  std::string conteudo;
  std::optional<Lista> esperado;
  const char* motivoNoLog;  // empty: no refusal logged
};

TEST(SistemaScriptTeste, SoEmDebugDeArquivoDoUsuarioQueNinguemMaisAltera) {
  const std::string padrao = "-- só para o teste\nSELECT 1\nSELECT 'dois'\nFIM\nSELECT 3\n";
  // "-- x", "SELECT 'ação'" in Windows-1252, CR LF line ends.
  const std::string ansi = "-- x\r\nSELECT 'a\xE7\xE3o'\r\n\r\nFIM\r\n";
  const std::vector<CasoScriptTeste> casos = {
      {"sem debug", false, 0600, false, false, padrao, std::nullopt, ""},
      {"debug, arquivo do usuario", true, 0644, false, false, padrao, Lista{"SELECT 1", "SELECT 'dois'"}, ""},
      {"debug, Windows-1252 e CR LF", true, 0600, false, false, ansi, Lista{"SELECT 'ação'", ""}, ""},
      {"debug, arquivo vazio", true, 0600, false, false, "", std::nullopt, ""},
      {"debug, grupo pode gravar", true, 0664, false, false, padrao, std::nullopt, "outros usuarios podem altera-lo"},
      {"debug, outros podem gravar", true, 0606, false, false, padrao, std::nullopt, "outros usuarios podem altera-lo"},
      {"debug, link simbolico", true, 0600, false, true, padrao, std::nullopt, "nao foi possivel abri-lo"},
      {"debug, de outro usuario", true, 0644, true, false, padrao, std::nullopt, "nao pertence ao usuario"},
  };
  for (const CasoScriptTeste& c : casos) {
    SCOPED_TRACE(c.nome);
    if (c.deOutroUsuario && ::geteuid() != 0) continue;  // needs root to give the file away
    Ambiente ambiente;
    if (c.debug) DefinirLinhaComando(Lista{"ZelvanoVorzo", "CONFIG", "DEBUG"});
    const fs::path arquivo = ambiente.PastaExecutavel() / "TESTE_SCRIPT.txt";
    const fs::path real = c.link ? ambiente.PastaExecutavel() / "real.txt" : arquivo;
    teste::GravarArquivo(real, c.conteudo);
    ASSERT_EQ(::chmod(real.c_str(), c.modo), 0);
    if (c.link) fs::create_symlink(real, arquivo);
    if (c.deOutroUsuario) {
      ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
    }

    EXPECT_EQ(LerScriptTeste(), c.esperado);
    if (*c.motivoNoLog) {
      EXPECT_TRUE(ambiente.NoLog("TESTE_SCRIPT.txt ignorado: ")) << ambiente.Log();
      EXPECT_TRUE(ambiente.NoLog(c.motivoNoLog)) << ambiente.Log();
    } else {
      EXPECT_FALSE(ambiente.NoLog("ignorado")) << ambiente.Log();
    }
  }
}

// The statements of the test file run in place of the registered list, and the registry is left
// as it was.
TEST_F(SistemaScriptBanco, ScriptTesteRodaForaDoRegistro) {
  CriarEstacao();
  DefinirListasScript(TListasScript{{}, {}, {}, {Marcar("r0")}});
  TSistemaScriptBusiness::AtualizaEstruturaBanco(Banco());
  ASSERT_EQ(Valor("SELECT count(*) FROM sistema_script"), "1");

  DefinirListasScript(TListasScript{{}, {}, {}, {Marcar("r0"), Marcar("r1")}});
  teste::GravarArquivo(ambiente_.PastaExecutavel() / "TESTE_SCRIPT.txt",
                       "-- teste\n" + Marcar("t0") + "\nINSERT INTO inexistente VALUES (1)\nFIM\n" + Marcar("t9") +
                           "\n");
  ASSERT_EQ(::chmod((ambiente_.PastaExecutavel() / "TESTE_SCRIPT.txt").c_str(), 0600), 0);
  DefinirLinhaComando(Lista{"ZelvanoVorzo", "DEBUG"});

  TSistemaScriptBusiness::AtualizaEstruturaBanco(Banco());

  EXPECT_EQ(Marcas(), Lista({"r0", "t0"}));
  EXPECT_EQ(Valor("SELECT count(*) FROM sistema_script"), "1");
  EXPECT_EQ(Valor("SELECT count(*) FROM sistema_script_historico"), "1");
  EXPECT_TRUE(ambiente_.NoLog("Script NAO executado: 1 - INSERT INTO inexistente VALUES (1) ### VALIDACAO: "));
  EXPECT_TRUE(BloqueioLivre());
}

// ---- The counter lists -------------------------------------------------------------------------

// The build's own lists, on a station whose counters stand where the POS program left them:
// nothing is recorded and no counter is written.
TEST_F(SistemaScriptBanco, ListasDeProducaoNaoGravamNadaNemContadores) {
  struct Caso {
    const char* servicos;
    const char* pdv;
  };
  for (const Caso& c : {Caso{"NULL", "NULL"}, Caso{"296", "1996"}, Caso{"0", "-1996"}}) {
    SCOPED_TRACE(std::string(c.servicos) + "/" + c.pdv);
    NovoBanco();
    CriarEstacao();
    Banco().Executar(std::string("UPDATE empresa SET idscriptservicos = ") + c.servicos + ", idscriptpdv = " + c.pdv);

    TSistemaScriptBusiness::AtualizaEstruturaBanco(Banco());
    UtilsDB::AcertaBanco(Banco());

    EXPECT_EQ(Valor("SELECT count(*) FROM sistema_script"), "0");
    EXPECT_EQ(Valor("SELECT count(*) FROM sistema_script_historico"), "0");
    EXPECT_EQ(Valor("SELECT coalesce(idscriptservicos::text, 'NULL') FROM empresa"), c.servicos);
    EXPECT_EQ(Valor("SELECT coalesce(idscriptpdv::text, 'NULL') FROM empresa"), c.pdv);
    EXPECT_FALSE(ambiente_.NoLog("UtilsDB.AcertaBanco - ERRO")) << ambiente_.Log();
    EXPECT_TRUE(BloqueioLivre());
  }
}

struct CasoContadores {
  const char* nome;
  const char* servicos;  // IDSCRIPTSERVICOS before
  const char* pdv;       // IDSCRIPTPDV before
  Lista marcas;          // what ran, sorted
  const char* servicosDepois;
  const char* pdvDepois;
};

// Injected counter lists on a registry without POS-origin rows: each list from its counter, the
// failures logged and skipped, the counters moved to the lists' sizes, the registered list run
// unrecorded inside the POS list and then recorded.
TEST_F(SistemaScriptBanco, ListasDeContadorRodamAPartirDoContador) {
  const TListasScript listas{{Marcar("s0"), "comando invalido", Marcar("s2")},
                             {Marcar("p0")},
                             {Marcar("p1"), "19"},
                             {Marcar("r0")}};
  const std::vector<CasoContadores> casos = {
      {"banco novo", "NULL", "NULL", {"p0", "p1", "r0", "r0", "s0", "s2"}, "3", "4"},
      {"contadores no meio", "2", "2", {"r0", "r0", "s2"}, "3", "4"},
      {"contador negativo do PDV", "3", "-3", {"r0", "r0"}, "3", "4"},
      // A service counter beyond the list starts it over; a POS counter beyond it stays.
      {"contadores alem das listas", "296", "1996", {"r0", "s0", "s2"}, "3", "1996"},
  };
  for (const CasoContadores& c : casos) {
    SCOPED_TRACE(c.nome);
    NovoBanco();
    CriarEstacao();
    Banco().Executar(std::string("UPDATE empresa SET idscriptservicos = ") + c.servicos + ", idscriptpdv = " + c.pdv);
    DefinirListasScript(listas);

    UtilsDB::AcertaBanco(Banco());

    EXPECT_EQ(Marcas(), c.marcas);
    EXPECT_EQ(Valor("SELECT idscriptservicos FROM empresa"), c.servicosDepois);
    EXPECT_EQ(Valor("SELECT idscriptpdv FROM empresa"), c.pdvDepois);
    EXPECT_EQ(Coluna("SELECT scr_cd_id || scr_ds_script FROM sistema_script"), Lista({"0" + Marcar("r0")}));
    EXPECT_FALSE(ambiente_.NoLog("UtilsDB.AcertaBanco - ERRO")) << ambiente_.Log();
    EXPECT_TRUE(BloqueioLivre());
  }
  EXPECT_TRUE(ambiente_.NoLog("Script nao executado: comando invalido ### VALIDACAO: "));
}

// Once the registry holds POS-origin rows the counter lists no longer run here, but the
// registered list, the repairs and the expiry still do.
TEST_F(SistemaScriptBanco, RegistroComOrigemPdvSoRodaAListaRegistrada) {
  CriarEstacao();
  DefinirListasScript(TListasScript{{Marcar("s0")}, {Marcar("p0")}, {}, {Marcar("r0")}});
  UtilsDB::AcertaBanco(Banco());
  ASSERT_EQ(Marcas(), Lista({"p0", "r0", "r0", "s0"}));

  DefinirListasScript(TListasScript{
      {Marcar("s0"), Marcar("s1")}, {Marcar("p0"), Marcar("p1")}, {}, {Marcar("r0"), Marcar("r1")}});
  Banco().Executar(
      "INSERT INTO pedido VALUES ('40'); SELECT setval('pedido_codi_seq', 7);"
      "UPDATE empresa SET unn_cd_pre_venda_dias_aberta = 2;"
      "INSERT INTO movimento.prevenda VALUES (1, CURRENT_DATE - 3, 'A');"
      "INSERT INTO movimento.prevenda_item VALUES (1, 'A');");
  UtilsDB::AcertaBanco(Banco());

  EXPECT_EQ(Marcas(), Lista({"p0", "r0", "r0", "r1", "s0"}));
  EXPECT_EQ(Valor("SELECT idscriptservicos FROM empresa"), "1");
  EXPECT_EQ(Valor("SELECT idscriptpdv FROM empresa"), "2");
  EXPECT_EQ(Valor("SELECT last_value FROM pedido_codi_seq"), "40");
  EXPECT_EQ(Valor("SELECT pve_fl_situacao FROM movimento.prevenda"), "C");
  EXPECT_EQ(Valor("SELECT pvi_fl_situacao FROM movimento.prevenda_item"), "C");
}

// The service step pins the database's time zone to the machine's whole-hour offset; a machine in
// UTC (where no station lies: the configurator started outside the unit's TZ) writes none and
// leaves what was there, saying why and how to mend it.
TEST_F(SistemaScriptBanco, FusoHorarioDoBancoSegueOFusoDaMaquina) {
  CriarEstacao();
  const char* anterior = std::getenv("TZ");
  const std::optional<std::string> tzAnterior = anterior ? std::optional<std::string>(anterior) : std::nullopt;
  struct Caso {
    const char* tz;
    Lista depois;       // the database's settings afterwards
    const char* aviso;  // what the step answers (and logs); empty when it wrote the zone
  };
  const std::vector<Caso> casos = {
      {"UTC", {}, "o fuso deste configurador é UTC (TZ=UTC)"},
      {"America/Sao_Paulo", {"TimeZone=GMT 3"}, ""},
      {"UTC", {"TimeZone=GMT 3"}, "o fuso deste configurador é UTC (TZ=UTC)"},
      {"", {"TimeZone=GMT 3"}, "o fuso deste configurador é UTC (TZ vazio)"},
      {"Asia/Tokyo", {"TimeZone=GMT -9"}, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.tz);
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    std::error_code ec;
    fs::remove(CaminhoArquivoLog(), ec);
    const std::string aviso = UtilsDB::AcertaBanco(Banco());
    EXPECT_EQ(Coluna("SELECT unnest(s.setconfig) FROM pg_db_role_setting s JOIN pg_database d "
                     "ON d.oid = s.setdatabase WHERE d.datname = current_database()"),
              c.depois);
    if (*c.aviso) {
      EXPECT_TRUE(teste::Contem(aviso, c.aviso)) << aviso;
      EXPECT_TRUE(teste::Contem(aviso, "Ajuste o fuso do computador ou TZ.")) << aviso;
      EXPECT_TRUE(ambiente_.NoLog("UtilsDB.AcertaBanco - Fuso horario do banco nao gravado: o fuso deste configurador e UTC"))
          << ambiente_.Log();
      EXPECT_TRUE(ambiente_.NoLog("timedatectl set-timezone America/Sao_Paulo) ou a variavel TZ e abra o configurador de novo"))
          << ambiente_.Log();
    } else {
      EXPECT_EQ(aviso, "");
      EXPECT_FALSE(ambiente_.NoLog("Fuso horario do banco nao gravado"));
    }
  }
  if (tzAnterior) {
    ::setenv("TZ", tzAnterior->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  auto nova = NovaConexao();
  EXPECT_EQ(std::string(nova->Executar("SELECT current_setting('TimeZone')").Texto(0, 0)), "GMT -9");
}

// ---- Sequence repairs --------------------------------------------------------------------------

struct CasoSequencia {
  const char* nome;
  std::optional<int> maximo;  // the table's highest key; nullopt: empty table
  int posicao;
  bool chamada;  // is_called: the position was handed out
  int posicaoDepois;
  bool chamadaDepois;
};

// The four repairs move a sequence up to its table's highest key when the next value would
// collide, and otherwise leave it exactly where it is: never back, never a value drawn.
TEST_F(SistemaScriptBanco, ReparoDeSequenciasSoAvanca) {
  struct Alvo {
    const char* sequencia;
    const char* tabela;
    const char* coluna;
    bool texto;
  };
  const std::vector<Alvo> alvos = {
      {"descontinuidade_encerrante_id_descontinuidade_seq", "descontinuidade_encerrante", "id_descontinuidade", false},
      {"pedido_codi_seq", "pedido", "codi", true},
      {"venda_motorista_vmo_cd_venda_motorista_seq", "venda_motorista", "vmo_cd_venda_motorista", false},
      {"sat_equipamento_sae_cd_sat_equipamento_seq", "sat_equipamento", "sae_cd_sat_equipamento", false},
  };
  const std::vector<CasoSequencia> casos = {
      {"atras da tabela", 10, 5, true, 10, true},
      {"adiante da tabela", 10, 20, true, 20, true},
      {"no maximo", 10, 10, true, 10, true},
      {"proximo valor livre", 10, 11, false, 11, false},
      {"proximo valor ocupado", 10, 10, false, 10, true},
      {"tabela vazia", std::nullopt, 5, true, 5, true},
  };
  CriarEstacao();
  for (const CasoSequencia& c : casos) {
    SCOPED_TRACE(c.nome);
    for (const Alvo& a : alvos) {
      Banco().Executar(std::string("DELETE FROM ") + a.tabela);
      if (c.maximo) {
        for (int chave : {3, *c.maximo}) {
          const std::string valor = a.texto ? "'" + std::to_string(chave) + "'" : std::to_string(chave);
          Banco().Executar(std::string("INSERT INTO ") + a.tabela + " (" + a.coluna + ") VALUES (" + valor + ")");
        }
      }
      Banco().Executar(std::string("SELECT setval('") + a.sequencia + "', " + std::to_string(c.posicao) + ", " +
                       (c.chamada ? "true" : "false") + ")");
    }

    UtilsDB::AcertaBanco(Banco());

    for (const Alvo& a : alvos) {
      SCOPED_TRACE(a.sequencia);
      EXPECT_EQ(Valor(std::string("SELECT last_value || ' ' || is_called FROM ") + a.sequencia),
                std::to_string(c.posicaoDepois) + (c.chamadaDepois ? " true" : " false"));
    }
    EXPECT_FALSE(ambiente_.NoLog("ERRO->")) << ambiente_.Log();
  }
}

// ---- Pre-sale expiry ---------------------------------------------------------------------------

struct CasoPreVenda {
  const char* dias;  // unn_cd_pre_venda_dias_aberta
  // Situation of pre-sales 1..4 (dated 10, 5, 4 and 30 days ago; the last already cancelled) and
  // of their items, afterwards.
  Lista preVendas;
  Lista itens;
};

TEST_F(SistemaScriptBanco, PreVendasAbertasAlemDoPrazoSaoCanceladas) {
  const std::vector<CasoPreVenda> casos = {
      {"NULL", {"A", "A", "A", "C"}, {"A", "A", "A", "A"}},
      {"0", {"A", "A", "A", "C"}, {"A", "A", "A", "A"}},
      {"5", {"C", "C", "A", "C"}, {"C", "C", "A", "A"}},
      {"30", {"A", "A", "A", "C"}, {"A", "A", "A", "A"}},
  };
  CriarEstacao();
  for (const CasoPreVenda& c : casos) {
    SCOPED_TRACE(c.dias);
    Banco().Executar(
        std::string("DELETE FROM movimento.prevenda; DELETE FROM movimento.prevenda_item;"
                    "UPDATE empresa SET unn_cd_pre_venda_dias_aberta = ") +
        c.dias +
        ";"
        "INSERT INTO movimento.prevenda VALUES (1, CURRENT_DATE - 10, 'A'), (2, CURRENT_DATE - 5, 'A'), "
        "(3, CURRENT_DATE - 4, 'A'), (4, CURRENT_DATE - 30, 'C');"
        "INSERT INTO movimento.prevenda_item VALUES (1, 'A'), (2, 'A'), (3, 'A'), (4, 'A');");

    UtilsDB::AcertaBanco(Banco());

    EXPECT_EQ(Coluna("SELECT pve_fl_situacao FROM movimento.prevenda ORDER BY pve_cd_venda"), c.preVendas);
    EXPECT_EQ(Coluna("SELECT pvi_fl_situacao FROM movimento.prevenda_item ORDER BY pvi_cd_venda"), c.itens);
    EXPECT_FALSE(ambiente_.NoLog("ERRO->")) << ambiente_.Log();
  }
}

// ---- Failures of the counter-list run ------------------------------------------------------------

// The discontinuity repair may fail and the run goes on; a failing POS-step repair ends the run
// with its error line before the expiry; either way the lock is let go.
TEST_F(SistemaScriptBanco, FalhaForaDosScriptsEncerraComLinhaDeErro) {
  struct Caso {
    const char* remover;
    const char* linhaDeErro;
    bool expirou;
  };
  for (const Caso& c : {Caso{"DROP TABLE descontinuidade_encerrante",
                             "ERRO->UtilsDB.AcertaBanco - descontinuidade_encerrante - ", true},
                        Caso{"DROP TABLE pedido", "ERRO->UtilsDB.AcertaBanco - ERRO - ", false}}) {
    SCOPED_TRACE(c.remover);
    NovoBanco();
    CriarEstacao();
    Banco().Executar(std::string(c.remover) +
                     "; UPDATE empresa SET unn_cd_pre_venda_dias_aberta = 1;"
                     "INSERT INTO movimento.prevenda VALUES (1, CURRENT_DATE - 3, 'A');");
    UtilsDB::AcertaBanco(Banco());
    EXPECT_TRUE(ambiente_.NoLog(c.linhaDeErro)) << ambiente_.Log();
    EXPECT_EQ(Valor("SELECT pve_fl_situacao FROM movimento.prevenda"), c.expirou ? "C" : "A");
    EXPECT_TRUE(BloqueioLivre());
  }
}

}  // namespace
}  // namespace vorzo
