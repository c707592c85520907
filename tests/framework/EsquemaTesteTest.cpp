/*
 * Tests how entity descriptions become PostgreSQL schema text. It covers the column type chosen
 * for each declared type, the CREATE TABLE with its key and sequence, one table shared by two
 * classes, and where overlay SQL files from the db folder go in the output. The fixtures point the
 * db folder at a temporary directory in SetUp and set it back to the default in TearDown, so each
 * test sees only its own overlays. The database tests create the tables on a live connection and
 * check the column types, the key, the sequence, the foreign key and that a failed overlay leaves
 * no table.
 */
#include "support/EsquemaTeste.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/Banco.hpp"
#include "support/BancoTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

// Stored through esq_en_modo, which the tests expect to become an integer column.
enum class TEsqModo { A, B };

// Covers every column type, a two-field key and a NEXTVAL generator. naoMapeada has no FieldName
// and gets no column, the object vector gets none either, and Blob adds a bytea column with no
// member behind it.
class TEsqTipos : public TEntidade<TEsqTipos> {
 public:
  int32_t esq_cd = 0;
  int32_t esq_cd_filial = 0;
  int64_t esq_cd_grande = 0;
  double esq_vl_real = 0, esq_vl_double = 0, esq_vl_extended = 0;
  Currency esq_vl_moeda;
  std::string esq_ds_nome, esq_ch_tipo;
  bool esq_bl_ativo = false;
  TDate esq_dt;
  TTime esq_hr;
  TDateTime esq_dh;
  std::vector<unsigned char> esq_by;
  TEsqModo esq_en_modo = TEsqModo::A;
  std::string naoMapeada;
  std::vector<TEsqTipos> objetos;
  static TDescricaoEntidade Descrever() {
    // Columns come out in Prop order with the Blob after them. The sequence name is the NEXTVAL
    // argument in lower case, so 'Esq_Tipos_Seq' gives esq_tipos_seq.
    return Descricao<TEsqTipos>("TEsqTipos")
        .TableName("esq_tipos")
        .KeyField("esq_cd")
        .KeyField("esq_cd_filial")
        .GeneratedQry("SELECT NEXTVAL('Esq_Tipos_Seq')")
        .Prop("esq_cd", &TEsqTipos::esq_cd, {.FieldName = "esq_cd"})
        .Prop("esq_cd_filial", &TEsqTipos::esq_cd_filial, {.FieldName = "esq_cd_filial"})
        .Prop("esq_cd_grande", &TEsqTipos::esq_cd_grande, {.FieldName = "esq_cd_grande"})
        .Prop("esq_vl_real", &TEsqTipos::esq_vl_real, TipoDeclarado::Real, {.FieldName = "esq_vl_real"})
        .Prop("esq_vl_double", &TEsqTipos::esq_vl_double, {.FieldName = "esq_vl_double"})
        .Prop("esq_vl_extended", &TEsqTipos::esq_vl_extended, TipoDeclarado::Extended,
              {.FieldName = "esq_vl_extended"})
        .Prop("esq_vl_moeda", &TEsqTipos::esq_vl_moeda, {.FieldName = "esq_vl_moeda"})
        .Prop("esq_ds_nome", &TEsqTipos::esq_ds_nome, {.FieldName = "esq_ds_nome"})
        .Prop("esq_ch_tipo", &TEsqTipos::esq_ch_tipo, TipoDeclarado::Char, {.FieldName = "esq_ch_tipo"})
        .Prop("esq_bl_ativo", &TEsqTipos::esq_bl_ativo, {.FieldName = "esq_bl_ativo"})
        .Prop("esq_dt", &TEsqTipos::esq_dt, {.FieldName = "esq_dt"})
        .Prop("esq_hr", &TEsqTipos::esq_hr, {.FieldName = "esq_hr"})
        .Prop("esq_dh", &TEsqTipos::esq_dh, {.FieldName = "esq_dh"})
        .Prop("esq_by", &TEsqTipos::esq_by, {.FieldName = "esq_by"})
        .Prop("esq_en_modo", &TEsqTipos::esq_en_modo, {.FieldName = "esq_en_modo"})
        .Prop("naoMapeada", &TEsqTipos::naoMapeada)
        .Prop("objetos", &TEsqTipos::objetos, {.FieldName = "esq_ob"})
        .Blob("esq_im_foto", {.FieldName = "esq_im_foto"});
  }
};

// A second class over the same table with one more column (and the same one again).
class TEsqTiposResumo : public TEntidade<TEsqTiposResumo> {
 public:
  // Repeats esq_cd, which TEsqTipos also maps, to check that the merged table gets it only once.
  int32_t esq_cd = 0;
  std::string esq_ds_extra;
  static TDescricaoEntidade Descrever() {
    return Descricao<TEsqTiposResumo>("TEsqTiposResumo")
        .TableName("esq_tipos")
        .KeyField("esq_cd")
        .Prop("esq_cd", &TEsqTiposResumo::esq_cd, {.FieldName = "esq_cd"})
        .Prop("esq_ds_extra", &TEsqTiposResumo::esq_ds_extra, {.FieldName = "esq_ds_extra"});
  }
};

// Has no KeyField, and its generator query is not a NEXTVAL call, so it yields neither a PRIMARY
// KEY nor a sequence.
class TEsqSemChave : public TEntidade<TEsqSemChave> {
 public:
  std::string esc_ds;
  static TDescricaoEntidade Descrever() {
    return Descricao<TEsqSemChave>("TEsqSemChave")
        .TableName("esq_sem_chave")
        .GeneratedQry("select max(x) + 1 from y")
        .Prop("esc_ds", &TEsqSemChave::esc_ds, {.FieldName = "esc_ds"});
  }
};

// fil_cd_tipo is marked ForeingKey, but the constraint these tests check comes only from the
// esq_filha.fk overlay file.
class TEsqFilha : public TEntidade<TEsqFilha> {
 public:
  int32_t fil_cd = 0;
  int32_t fil_cd_tipo = 0;
  static TDescricaoEntidade Descrever() {
    return Descricao<TEsqFilha>("TEsqFilha")
        .TableName("esq_filha")
        .KeyField("fil_cd")
        .Prop("fil_cd", &TEsqFilha::fil_cd, {.FieldName = "fil_cd"})
        .Prop("fil_cd_tipo", &TEsqFilha::fil_cd_tipo, {.FieldName = "fil_cd_tipo", .ForeingKey = true});
  }
};

// Overlays in a folder of the test's own.
class EsquemaTesteTest : public ::testing::Test {
 protected:
  void SetUp() override { DefinirPastaDb(pasta_.caminho()); }
  // An empty path restores the default folder; PastaPadraoEODbDoFonte shows that this default
  // holds a README.md.
  void TearDown() override { DefinirPastaDb({}); }
  // Writes <temp>/overlay/<tabela>.sql. A table name ending in ".fk" makes a file whose SQL is
  // placed after every table's own overlay.
  void Overlay(const std::string& tabela, const std::string& texto) {
    teste::GravarArquivo(pasta_ / "overlay" / (tabela + ".sql"), texto);
  }
  teste::PastaTemporaria pasta_;
};

TEST_F(EsquemaTesteTest, TiposDeColunaPeloTipoDeclarado) {
  struct Caso {
    TipoDeclarado tipo;
    std::string sql;
  };
  const std::vector<Caso> casos = {
      {TipoDeclarado::Integer, "integer"},      {TipoDeclarado::Int64, "bigint"},
      {TipoDeclarado::Real, "double precision"}, {TipoDeclarado::Double, "double precision"},
      {TipoDeclarado::Extended, "double precision"}, {TipoDeclarado::Currency, "numeric(18,4)"},
      {TipoDeclarado::String, "varchar"},       {TipoDeclarado::Char, "varchar"},
      {TipoDeclarado::Boolean, "boolean"},      {TipoDeclarado::TDate, "date"},
      {TipoDeclarado::TTime, "time"},           {TipoDeclarado::TDateTime, "timestamp"},
      {TipoDeclarado::Bytes, "bytea"},          {TipoDeclarado::TBlobField, "bytea"},
      {TipoDeclarado::Enumeracao, "integer"},   {TipoDeclarado::Objeto, ""},
  };
  // The declared type's name is streamed into the message, so a failure shows which case broke;
  // Objeto maps to an empty type and gets no column.
  for (const Caso& c : casos) EXPECT_EQ(TipoSqlDe(c.tipo), c.sql) << NomeTipoDeclarado(c.tipo);
}

TEST_F(EsquemaTesteTest, CreateTableComChaveCompostaESequencia) {
  // The sequence statement comes first, so it already exists before anything that uses it.
  EXPECT_EQ(GerarCreateTable(DescricaoDe<TEsqTipos>()),
            "CREATE SEQUENCE IF NOT EXISTS esq_tipos_seq;\n"
            "CREATE TABLE esq_tipos (\n"
            "  esq_cd integer,\n"
            "  esq_cd_filial integer,\n"
            "  esq_cd_grande bigint,\n"
            "  esq_vl_real double precision,\n"
            "  esq_vl_double double precision,\n"
            "  esq_vl_extended double precision,\n"
            "  esq_vl_moeda numeric(18,4),\n"
            "  esq_ds_nome varchar,\n"
            "  esq_ch_tipo varchar,\n"
            "  esq_bl_ativo boolean,\n"
            "  esq_dt date,\n"
            "  esq_hr time,\n"
            "  esq_dh timestamp,\n"
            "  esq_by bytea,\n"
            "  esq_en_modo integer,\n"
            "  esq_im_foto bytea,\n"
            "  PRIMARY KEY (esq_cd, esq_cd_filial)\n"
            ");\n");
}

TEST_F(EsquemaTesteTest, SemChaveNemNextvalNaoHaPrimaryKeyNemSequencia) {
  EXPECT_EQ(SequenciaDe(DescricaoDe<TEsqSemChave>()), "");
  // The single column closes without a trailing comma, because no PRIMARY KEY line follows it.
  EXPECT_EQ(GerarCreateTable(DescricaoDe<TEsqSemChave>()), "CREATE TABLE esq_sem_chave (\n  esc_ds varchar\n);\n");
}

TEST_F(EsquemaTesteTest, OverlayDepoisDeTodasAsTabelas) {
  // Given without a final newline, to check that one is added before the next statement.
  Overlay("esq_filha.fk", "ALTER TABLE esq_filha ADD FOREIGN KEY (fil_cd_tipo) REFERENCES esq_tipos (esq_cd);");
  Overlay("esq_filha", "ALTER TABLE esq_filha ADD COLUMN fil_ds_fora varchar;");
  Overlay("esq_tipos", "ALTER TABLE esq_tipos ADD CONSTRAINT esq_tipos_cd_unico UNIQUE (esq_cd);\n");
  // No description passed to GerarDdl maps sem_entidade, so its CREATE TABLE must not appear.
  Overlay("sem_entidade", "CREATE TABLE nunca ();\n");
  // esq_filha is listed first. Its overlay (coluna) therefore comes before the esq_tipos overlay
  // (unico), even though both come after every CREATE TABLE.
  const std::string ddl = GerarDdl({&DescricaoDe<TEsqFilha>(), &DescricaoDe<TEsqTipos>()});
  const auto filha = ddl.find("CREATE TABLE esq_filha");
  const auto tipos = ddl.find("CREATE TABLE esq_tipos");
  const auto fk = ddl.find("ALTER TABLE esq_filha ADD FOREIGN KEY");
  const auto unico = ddl.find("ALTER TABLE esq_tipos ADD CONSTRAINT");
  const auto coluna = ddl.find("ALTER TABLE esq_filha ADD COLUMN");
  ASSERT_NE(filha, std::string::npos);
  ASSERT_NE(tipos, std::string::npos);
  ASSERT_NE(fk, std::string::npos);
  ASSERT_NE(unico, std::string::npos);
  ASSERT_NE(coluna, std::string::npos);
  // Tables, then overlays (in the order of the tables), then foreign keys.
  EXPECT_LT(tipos, coluna);
  // unico < fk shows that the .fk overlay waits for all plain overlays, so it can reference tables
  // and columns those overlays add.
  EXPECT_LT(filha, unico);
  EXPECT_LT(coluna, unico);
  EXPECT_LT(unico, fk);
  // The overlay of a table that no entity given maps is not part of it.
  EXPECT_EQ(ddl.find("nunca"), std::string::npos);
  // The overlay without a final line end gets one, so the next statement starts on its own line.
  EXPECT_NE(ddl.find("REFERENCES esq_tipos (esq_cd);\n"), std::string::npos);
  // The DDL of one description also appends that table's own overlay and then its .fk overlay
  // after the closing ");\n".
  const std::string so = GerarCreateTable(DescricaoDe<TEsqFilha>());
  EXPECT_EQ(so.substr(so.find(");\n") + 3),
            "ALTER TABLE esq_filha ADD COLUMN fil_ds_fora varchar;\n"
            "ALTER TABLE esq_filha ADD FOREIGN KEY (fil_cd_tipo) REFERENCES esq_tipos (esq_cd);\n");
}

// GerarDdlEstacao also emits overlays no entity maps, which GerarDdl leaves out.
TEST_F(EsquemaTesteTest, EsquemaDaEstacaoIncluiOverlaysSemEntidade) {
  Overlay("esq_tipos", "ALTER TABLE esq_tipos ADD COLUMN tip_ds_fora varchar;");
  Overlay("zz_avulsa", "CREATE TABLE zz_avulsa (x integer);");
  Overlay("aa_avulsa", "CREATE TABLE aa_avulsa (y integer);");
  Overlay("aa_avulsa.fk", "ALTER TABLE aa_avulsa ADD FOREIGN KEY (y) REFERENCES zz_avulsa (x);");
  // Expected order: the mapped table's overlay once, then unmapped overlays sorted by file name
  // (aa before zz whatever order they were written in), then their .fk files last.
  const std::string ddl = GerarDdlEstacao({&DescricaoDe<TEsqTipos>()});
  const auto mapeada = ddl.find("ADD COLUMN tip_ds_fora");
  const auto aa = ddl.find("CREATE TABLE aa_avulsa");
  const auto zz = ddl.find("CREATE TABLE zz_avulsa");
  const auto fk = ddl.find("ADD FOREIGN KEY (y)");
  ASSERT_NE(mapeada, std::string::npos);
  ASSERT_NE(aa, std::string::npos);
  ASSERT_NE(zz, std::string::npos);
  ASSERT_NE(fk, std::string::npos);
  // The mapped table's overlay once, the unmapped ones after it by name, their keys last.
  EXPECT_EQ(mapeada, ddl.rfind("ADD COLUMN tip_ds_fora"));
  EXPECT_LT(mapeada, aa);
  EXPECT_LT(aa, zz);
  EXPECT_LT(zz, fk);
}

TEST_F(EsquemaTesteTest, ClassesDaMesmaTabelaSomamColunas) {
  // Both classes map esq_tipos, so their columns are merged into one CREATE TABLE.
  const std::string ddl = GerarDdl({&DescricaoDe<TEsqTipos>(), &DescricaoDe<TEsqTiposResumo>()});
  EXPECT_EQ(ddl.find("CREATE TABLE esq_tipos"), ddl.rfind("CREATE TABLE esq_tipos"));
  EXPECT_NE(ddl.find("  esq_ds_extra varchar"), std::string::npos);
  // esq_cd, mapped by both classes, appears once, and the two-field key from TEsqTipos survives
  // the merge.
  EXPECT_EQ(ddl.find("esq_cd integer"), ddl.rfind("esq_cd integer"));
  EXPECT_NE(ddl.find("PRIMARY KEY (esq_cd, esq_cd_filial)"), std::string::npos);
}

TEST_F(EsquemaTesteTest, PastaPadraoEODbDoFonte) {
  // With the folder reset, PastaDb() should resolve to the db folder of the source tree; the path
  // goes into the failure message.
  DefinirPastaDb({});
  EXPECT_TRUE(std::filesystem::exists(PastaDb() / "README.md")) << PastaDb();
}

class EsquemaTesteBancoTest : public teste::TesteComBanco {
 protected:
  void SetUp() override {
    TesteComBanco::SetUp();
    // When the base fixture skips for lack of a database, the folder is left alone; TearDown
    // resets it either way.
    if (IsSkipped()) return;
    DefinirPastaDb(pasta_.caminho());
  }
  void TearDown() override {
    DefinirPastaDb({});
    TesteComBanco::TearDown();
  }
  teste::PastaTemporaria pasta_;
};

TEST_F(EsquemaTesteBancoTest, CriarTabelasComOverlay) {
  teste::GravarArquivo(pasta_ / "overlay" / "esq_tipos.sql",
                       "ALTER TABLE esq_tipos ADD COLUMN esq_ds_fora varchar(10) DEFAULT 'x';\n"
                       "ALTER TABLE esq_tipos ALTER COLUMN esq_vl_real TYPE numeric(15,3);\n"
                       "ALTER TABLE esq_tipos ADD CONSTRAINT esq_tipos_cd_unico UNIQUE (esq_cd);\n");
  teste::GravarArquivo(pasta_ / "overlay" / "esq_filha.fk.sql",
                       "ALTER TABLE esq_filha ADD FOREIGN KEY (fil_cd_tipo) REFERENCES esq_tipos (esq_cd);\n");
  // esq_filha comes first yet its foreign key to esq_tipos succeeds, because .fk overlays run
  // after every table is created.
  CriarTabelas(Banco(), {&DescricaoDe<TEsqFilha>(), &DescricaoDe<TEsqTipos>()});

  struct Caso {
    std::string coluna, tipo;
  };
  // information_schema's names for the types: varchar is "character varying", and time and
  // timestamp carry "without time zone".
  const std::vector<Caso> casos = {
      {"esq_cd", "integer"},          {"esq_cd_grande", "bigint"},
      {"esq_vl_real", "numeric"},     {"esq_vl_double", "double precision"},
      {"esq_vl_moeda", "numeric"},    {"esq_ds_nome", "character varying"},
      {"esq_bl_ativo", "boolean"},    {"esq_dt", "date"},
      {"esq_hr", "time without time zone"}, {"esq_dh", "timestamp without time zone"},
      {"esq_by", "bytea"},            {"esq_ds_fora", "character varying"},
  };
  for (const Caso& c : casos) {
    TResultado r = Banco().ExecutarComParametros(
        "SELECT data_type FROM information_schema.columns WHERE table_schema = current_schema() "
        "AND table_name = 'esq_tipos' AND column_name = $1",
        {c.coluna});
    ASSERT_EQ(r.Linhas(), 1) << c.coluna;
    EXPECT_EQ(r.Texto(0, 0), c.tipo) << c.coluna;
  }
  // The key, the sequence and the foreign key are in force.
  Banco().Executar("INSERT INTO esq_tipos (esq_cd, esq_cd_filial) VALUES (nextval('esq_tipos_seq'), 1)");
  EXPECT_THROW(Banco().Executar("INSERT INTO esq_tipos (esq_cd, esq_cd_filial) VALUES (1, 1)"), ErroBanco);
  // No esq_tipos row has esq_cd 999, so the foreign key rejects this row; 1 exists, so the next
  // insert passes.
  EXPECT_THROW(Banco().Executar("INSERT INTO esq_filha VALUES (1, 999)"), ErroBanco);
  Banco().Executar("INSERT INTO esq_filha VALUES (1, 1)");
  // The column added by the overlay takes its DEFAULT 'x' on the row inserted without it.
  EXPECT_EQ(Banco().Executar("SELECT esq_ds_fora FROM esq_tipos").Texto(0, 0), "x");
}

TEST_F(EsquemaTesteBancoTest, OverlayComErroNaoDeixaMetadeDasTabelas) {
  // ADD COLUMN without a name is invalid SQL, so this overlay fails when it runs.
  teste::GravarArquivo(pasta_ / "overlay" / "esq_filha.sql", "ALTER TABLE esq_filha ADD COLUMN;\n");
  EXPECT_THROW(CriarTabelas(Banco(), {&DescricaoDe<TEsqTipos>(), &DescricaoDe<TEsqFilha>()}), ErroBanco);
  // esq_tipos is created before the failing overlay, yet it must not exist afterward, so table
  // creation takes effect all or nothing.
  EXPECT_EQ(Banco().Executar("SELECT to_regclass('esq_tipos') IS NULL").Texto(0, 0), "t");
}

}  // namespace
}  // namespace vorzo
