// Card acquirers on the database: the brand lookups, the rule tables and the pay-out date.
#include "sales/Administradora.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/Calendario.hpp"
#include "framework/DataSetMemoria.hpp"
#include "records/Empresa.hpp"
#include "framework/Erro.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "framework/FiltroTabela.hpp"
#include "sales/RegistroEntidades.hpp"
#include "support/TesteEntidades.hpp"

namespace vorzo {
namespace {

// Shorthand for the encoded day count of a calendar date, the value a TDate holds in dias.
double D(int ano, int mes, int dia) { return CodificarData(ano, mes, dia); }

// The TEF-configured flag reads "N" on a new object, after create(), and after an empty string is
// set into it. The weekend booleans follow only an uppercase "S": the lowercase "s" below clears
// them.
TEST(AdministradoraEntidade, FlagsENovaAdministradora) {
  TAdministradora a;
  EXPECT_EQ(a.adm_fl_bandeira_tef_configurada(), "N");
  EXPECT_EQ(TAdministradora::create().adm_fl_bandeira_tef_configurada(), "N");
  a.adm_fl_bandeira_tef_configurada("S");
  EXPECT_EQ(a.adm_fl_bandeira_tef_configurada(), "S");
  a.adm_fl_bandeira_tef_configurada("");
  EXPECT_EQ(a.adm_fl_bandeira_tef_configurada(), "N");

  a.adm_fl_venc_fim_de_semana("S");
  a.adm_fl_contabilizar_fds("S");
  EXPECT_TRUE(a.adm_bl_venc_fim_de_semana);
  EXPECT_TRUE(a.adm_bl_contabilizar_fds);
  a.adm_fl_venc_fim_de_semana("s");
  a.adm_fl_contabilizar_fds("N");
  EXPECT_FALSE(a.adm_bl_venc_fim_de_semana);
  EXPECT_FALSE(a.adm_bl_contabilizar_fds);

  // Building from JSON goes through the same setters, so the booleans come out true and the empty
  // TEF flag still reads "N".
  const TAdministradora j = TAdministradora::create(
      R"({"adm_fl_venc_fim_de_semana":"S","adm_fl_contabilizar_fds":"S","adm_fl_bandeira_tef_configurada":""})");
  EXPECT_TRUE(j.adm_bl_venc_fim_de_semana);
  EXPECT_TRUE(j.adm_bl_contabilizar_fds);
  EXPECT_EQ(j.adm_fl_bandeira_tef_configurada(), "N");
}

// Each test gets the acquirer, programmed-band, installment and company tables on its own schema.
// If the base SetUp skipped the test, the rest of the setup is not run.
class AdministradoraBancoTest : public teste::TesteEntidadeComBanco {
 protected:
  void SetUp() override {
    TesteEntidadeComBanco::SetUp();
    if (IsSkipped()) return;
    RegistrarEntidadesVendas();
    CriarTabelas(Banco(), {&DescricaoDe<TAdministradora>(), &DescricaoDe<TAdministradoraProgramado>(),
                           &DescricaoDe<TAdministradoraParcelamento>(), &DescricaoDe<TEmpresa>()});
  }

  // Inserts one acquirer through the DAO. idq is the key and codadm is the reference the lookups
  // return. lio is the brand description the LIO lookups match, gestora is the managing acquirer
  // and tef is the TEF brand. An empty nome becomes "ADM " plus the key, so Adm(20, ...) is named
  // "ADM 20". A failing ASSERT_TRUE ends only this helper, not the calling test.
  void Adm(int idq, std::string codadm, std::string tipo, std::string lio, int gestora, std::string tef = {},
           std::string ativo = "S", std::string nome = {}) {
    TAdministradora a;
    a.adm_cd_administradora = idq;
    a.adm_ds_referencia = std::move(codadm);
    a.adm_fl_tipo = std::move(tipo);
    a.adm_tx_descricao_lio = std::move(lio);
    a.adm_cd_gestora = gestora;
    a.adm_ds_bandeira_tef = std::move(tef);
    a.adm_fl_ativo = std::move(ativo);
    a.adm_ds_administradora = nome.empty() ? "ADM " + std::to_string(idq) : nome;
    ASSERT_TRUE(TAdministradoraDao(Banco()).incluir(a));
  }
};

// The LIO lookup tries four steps: (a) kind, brand and managing acquirer; (b) kind and brand; (c)
// a row whose brand is the kind letter itself; (d) a description containing the text. If none
// matches it returns "001". Where a step finds several rows the lowest idq answers, which is why
// the higher keys go in first.
TEST_F(AdministradoraBancoTest, CascataDaBandeiraMovel) {
  // Rows inserted out of key order: two acquirers match every step, the lower key wins.
  Adm(20, "B20", "C", "VISA", 5);
  Adm(10, "B10", "C", "VISA", 5);
  Adm(31, "B31", "C", "VISA", 6);
  Adm(30, "B30", "C", "VISA", 6);
  Adm(41, "B41", "C", "C", 0);
  Adm(40, "B40", "C", "C", 0);
  Adm(51, "B51", "D", "MASTER DEBITO", 0);
  Adm(50, "B50", "D", "ELO DEBITO", 0);
  Adm(60, "B60", "V", "VALE 100% CARD", 0);
  Adm(61, "B61", "V", "VALE 1000 CARD", 0);
  Adm(62, "B62", "V", "VALEX_CARD", 0);

  TAdministradoraDao dao(Banco());
  struct Caso {
    const char* nome;
    std::string tipo, bandeira;
    int gestora;
    std::string esperado;
  };
  // Traced: "C","VISA",9 finds no VISA row with acquirer 9, so step (b) takes rows 10, 20, 30 and
  // 31 and answers B10. "1%0" is not a substring of "VALE 100% CARD", though as a LIKE pattern it
  // would match, so "001" shows the text is taken literally.
  const std::vector<Caso> casos = {
      {"(a) kind, brand and managing acquirer", "C", "VISA", 6, "B30"},
      {"(a) the lower key of two", "C", "VISA", 5, "B10"},
      {"(b) kind and brand, other managing acquirer", "C", "VISA", 9, "B10"},
      {"(c) the kind as brand", "C", "AMEX", 0, "B40"},
      {"(d) contains, lower key", "D", "DEBITO", 0, "B50"},
      {"(d) contains, the other one", "D", "MASTER", 0, "B51"},
      {"(d) a % in the brand matches only itself", "V", "100%", 0, "B60"},
      {"(d) a _ in the brand matches only itself", "V", "X_C", 0, "B62"},
      {"(d) a % that would match anything", "V", "%", 0, "B60"},
      {"(d) a % between digits is no wildcard: 001", "V", "1%0", 0, "001"},
      {"(d) a _ is no wildcard: 001", "V", "E_1", 0, "001"},
      {"no acquirer of that kind: 001", "L", "VISA", 5, "001"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(dao.getCodigoBandeiraAdministradoraLio(c.tipo, c.bandeira, c.gestora), c.esperado) << c.nome;
  }

  // The second form: equal description by key, else containing by code, else 001.
  EXPECT_EQ(dao.getCodigoBandeiraAdministradoraLio("VISA"), "B10");
  // With one argument, "VISA" equals four descriptions and the lowest key gives B10. "DEBITO"
  // equals no description but is contained in B50's and B51's, so the lower key wins.
  EXPECT_EQ(dao.getCodigoBandeiraAdministradoraLio("DEBITO"), "B50");
  EXPECT_EQ(dao.getCodigoBandeiraAdministradoraLio("1000"), "B61");
  EXPECT_EQ(dao.getCodigoBandeiraAdministradoraLio("HIPER"), "001");
  // Existence needs the whole description: "ELO" is inside "ELO DEBITO" and still gives false.
  EXPECT_TRUE(dao.existeBandeiraAdministradoraLio("ELO DEBITO"));
  EXPECT_FALSE(dao.existeBandeiraAdministradoraLio("ELO"));
}

// The TEF lookup takes the lowest key among equal TEF brands (T1 over T2). It then falls back to a
// row whose TEF brand is the kind letter, so T3 answers MAESTRO. Unlike the LIO lookup it has no
// "001" default and throws Erro instead.
TEST_F(AdministradoraBancoTest, BandeiraTefOuFalha) {
  Adm(2, "T2", "C", "", 0, "MASTERCARD");
  Adm(1, "T1", "C", "", 0, "MASTERCARD");
  Adm(3, "T3", "D", "", 0, "D");
  TAdministradoraDao dao(Banco());
  EXPECT_EQ(dao.getCodigoBandeiraAdministradoraTef("C", "MASTERCARD"), "T1");
  EXPECT_EQ(dao.getCodigoBandeiraAdministradoraTef("D", "MAESTRO"), "T3");
  try {
    dao.getCodigoBandeiraAdministradoraTef("C", "ELO");
    ADD_FAILURE() << "no failure";
  } catch (const Erro& e) {
    EXPECT_EQ(std::string(e.what()), "{RESULT:1,TEXTO:\"Administradora não encontrada, finalize pelo PDV\"}");
  }
}

// Rows 1 and 2 are marked TEF-configured, rows 2 and 3 share code EXT, and term '011' is tied to
// acquirer 3. An unknown reference or code returns a default object with key 0 and TEF flag "N".
// Of the two EXT rows, key 2 comes back.
TEST_F(AdministradoraBancoTest, LeiturasSimples) {
  Adm(1, "A1", "C", "", 0, "VISA");
  Adm(2, "A2", "D", "", 0, "");
  Adm(3, "A3", "C", "", 0, "ELO");
  Banco().Executar("UPDATE administradora SET bandeira_tef_configurada = 'S' WHERE idq IN ( 1 , 2 ) ;"
                   "UPDATE administradora SET adm_ds_codigo_externo = 'EXT' WHERE idq IN ( 3 , 2 ) ;"
                   "INSERT INTO prazo_administradora VALUES ( '011' , 3 ) ");
  TAdministradoraDao dao(Banco());
  EXPECT_EQ(dao.readReferencia("A2").adm_cd_administradora, 2);
  EXPECT_EQ(dao.readReferencia("A9").adm_cd_administradora, 0);
  EXPECT_EQ(dao.readReferencia("A9").adm_fl_bandeira_tef_configurada(), "N");
  EXPECT_EQ(dao.getPorCodigoExterno("EXT").adm_cd_administradora, 2);
  EXPECT_EQ(dao.getPorCodigoExterno("NADA").adm_cd_administradora, 0);
  std::vector<int> tef;
  // Row 2 is configured but has an empty TEF brand, so only row 1 is listed.
  for (const TAdministradora& a : dao.getBandeiraTefConfigurada()) tef.push_back(a.adm_cd_administradora);
  EXPECT_EQ(tef, std::vector<int>{1}) << "configured, with a brand";
  EXPECT_TRUE(dao.TemPrazoVinculado("011"));
  EXPECT_FALSE(dao.TemPrazoVinculado("001"));
  EXPECT_TRUE(dao.PrazoAdministradoraVinculado("011", 3));
  EXPECT_FALSE(dao.PrazoAdministradoraVinculado("011", 1));
}

// The '010' bands, inserted with sequence 2 first, come back as 1 then 2. The '020' band is left
// out, and an unknown reference gives an empty list. The installment reads return 0 for an
// installment or acquirer without a row.
TEST_F(AdministradoraBancoTest, TabelasDeRegras) {
  Banco().Executar(
      "INSERT INTO subprazoadm ( codadm , sequen , vendasde , vendasate , vence , fator ) VALUES "
      " ( '010' , 2 , '16' , '31' , '10' , 0 ) , ( '010' , 1 , '1' , '15' , '25' , 0 ) , ( '020' , 1 , '1' , '31' , '5' , 0 ) ;"
      "INSERT INTO administradora_parcelamento ( apa_cd_adm_parcelamento , apa_cd_administradora , apa_cd_parcela , "
      " apa_cd_qtd_dias , apa_vl_taxa_troca_valores ) VALUES ( 1 , 7 , 1 , 30 , 1.5 ) , ( 2 , 7 , 2 , 60 , 2.25 ) ");
  std::vector<int> bandas;
  for (const auto& b : TAdministradoraProgramadoDao(Banco()).getProgramadoPorAdministradora("010")) {
    bandas.push_back(b.adp_cd_administradora_programad);
  }
  EXPECT_EQ(bandas, (std::vector<int>{1, 2}));
  EXPECT_TRUE(TAdministradoraProgramadoDao(Banco()).getProgramadoPorAdministradora("099").empty());

  TAdministradoraParcelamentoDao p(Banco());
  EXPECT_EQ(p.RetornaPrazoVencimentoParcela(7, 2), 60);
  EXPECT_EQ(p.RetornaPrazoVencimentoParcela(7, 3), 0);
  EXPECT_EQ(p.ParcelasCadastradas(7), 2);
  EXPECT_EQ(p.ParcelasCadastradas(8), 0);
  EXPECT_DOUBLE_EQ(p.RetornaTaxaTrocaValoresParcela(7, 2), 2.25);
  EXPECT_DOUBLE_EQ(p.RetornaTaxaTrocaValoresParcela(7, 9), 0);
}

// With company flag 'M', acquirer 7 adds its own 30 days to 1 Jan for a sale of one installment,
// giving 31 Jan. In a sale of two, the installment rows' 5 and 10 days give 6 Jan and 11 Jan.
TEST_F(AdministradoraBancoTest, BomParaLidoDoBanco) {
  Banco().Executar(
      "INSERT INTO empresa ( idq , unn_fl_data_base_bom_para ) VALUES ( 1 , 'M' ) ;"
      "INSERT INTO subprazoadm ( codadm , sequen , vendasde , vendasate , vence , fator ) VALUES "
      " ( '010' , 2 , '16' , '31' , '10' , 0 ) , ( '010' , 1 , '1' , '15' , '25' , 0 ) ;"
      "INSERT INTO administradora_parcelamento ( apa_cd_adm_parcelamento , apa_cd_administradora , apa_cd_parcela , "
      " apa_cd_qtd_dias ) VALUES ( 1 , 7 , 1 , 5 ) , ( 2 , 7 , 2 , 10 ) ");
  TAdministradora corrido;
  corrido.adm_cd_administradora = 7;
  corrido.adm_fl_tipo_recebimento = "C";
  corrido.adm_cd_qtd_dias = 30;
  corrido.adm_fl_venc_fim_de_semana("S");
  corrido.adm_fl_contabilizar_fds("S");
  // One of one takes the acquirer's days although installment 1 has a row.
  EXPECT_EQ(FormatarDataBr(corrido.getBomPara(TDate{D(2024, 1, 1)}, Banco(), 1, 1).dias), "31/01/2024");
  EXPECT_EQ(FormatarDataBr(corrido.getBomPara(TDate{D(2024, 1, 1)}, Banco(), 1, 2).dias), "06/01/2024");
  EXPECT_EQ(FormatarDataBr(corrido.getBomPara(TDate{D(2024, 1, 1)}, Banco(), 2, 2).dias), "11/01/2024");

  TAdministradora bandas;
  bandas.adm_cd_administradora = 8;
  bandas.adm_ds_referencia = "010";
  bandas.adm_fl_venc_fim_de_semana("S");
  // Acquirer 8 uses the '010' bands. 20 Mar lies in sales days 16 to 31, whose due day 10 falls in
  // the next month: 10 Apr. 5 Mar lies in days 1 to 15 and is due on the 25th of the same month.
  EXPECT_EQ(FormatarDataBr(bandas.getBomPara(TDate{D(2024, 3, 20)}, Banco(), 1, 1).dias), "10/04/2024");
  EXPECT_EQ(FormatarDataBr(bandas.getBomPara(TDate{D(2024, 3, 5)}, Banco(), 1, 1).dias), "25/03/2024");
  bandas.adm_ds_referencia = "099";  // no bands
  // With no band the base date returns unchanged, here a Saturday with the weekend flag set.
  EXPECT_EQ(FormatarDataBr(bandas.getBomPara(TDate{D(2024, 3, 23)}, Banco(), 1, 1).dias), "23/03/2024");

  // The company's flag "F" takes the clock's day for the first installment only.
  Banco().Executar("UPDATE empresa SET unn_fl_data_base_bom_para = 'F'");
  // With flag 'F' and the clock held at 10 Jan 2024, installment 1 of 1 counts 30 days from 10 Jan
  // and gives 9 Feb. Installment 2 of 2 still counts from the given 1 Jan. Both results are taken
  // while the clock is held.
  std::string primeira, segunda;
  {
    teste::RelogioParado relogio(2024, 1, 10, 9);
    primeira = FormatarDataBr(corrido.getBomPara(TDate{D(2024, 1, 1)}, Banco(), 1, 1).dias);
    segunda = FormatarDataBr(corrido.getBomPara(TDate{D(2024, 1, 1)}, Banco(), 2, 2).dias);
  }
  EXPECT_EQ(primeira, "09/02/2024");
  EXPECT_EQ(segunda, "11/01/2024");
}

// Inside a sale's transaction a failing read gives the base date and leaves the transaction
// usable: what the sale wrote before and after it commits.
TEST_F(AdministradoraBancoTest, BomParaComLeituraFalhaDentroDaTransacao) {
  // Each case removes a table or column, then inside one transaction inserts, calls getBomPara and
  // inserts again. The call returns the base date, not 31 Jan. On PostgreSQL a failed statement
  // leaves the transaction aborted, so the second insert and the commit succeeding shows the
  // failure stayed inside the call.
  Banco().Executar("INSERT INTO empresa ( idq ) VALUES ( 1 )");
  TAdministradora corrido;
  corrido.adm_cd_administradora = 7;
  corrido.adm_fl_tipo_recebimento = "C";
  corrido.adm_cd_qtd_dias = 30;
  corrido.adm_fl_venc_fim_de_semana("S");
  corrido.adm_fl_contabilizar_fds("S");
  struct Caso {
    const char* nome;
    const char* tira;  // the station's missing table or column
    const char* volta;
  } casos[] = {
      {"sem parcelamento", "ALTER TABLE administradora_parcelamento RENAME TO fora_parcelamento",
       "ALTER TABLE fora_parcelamento RENAME TO administradora_parcelamento"},
      {"sem data base na empresa", "ALTER TABLE empresa RENAME COLUMN unn_fl_data_base_bom_para TO fora_data_base",
       "ALTER TABLE empresa RENAME COLUMN fora_data_base TO unn_fl_data_base_bom_para"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Banco().Executar(c.tira);
    {
      TTransacao transacao(Banco());
      Banco().Executar("INSERT INTO administradora ( idq , codadm ) VALUES ( 50 , 'ANTES' )");
      EXPECT_EQ(FormatarDataBr(corrido.getBomPara(TDate{D(2024, 1, 1)}, Banco(), 1, 1).dias), "01/01/2024");
      Banco().Executar("INSERT INTO administradora ( idq , codadm ) VALUES ( 51 , 'DEPOIS' )");
      transacao.Commit();
    }
    const TResultado gravadas = Banco().Executar("SELECT string_agg ( codadm , ',' ORDER BY idq ) FROM administradora");
    EXPECT_EQ(std::string(gravadas.Texto(0, 0)), "ANTES,DEPOIS");
    // Emptying the table and renaming back leaves the next case, and the final call, with the
    // schema whole.
    Banco().Executar("DELETE FROM administradora");
    Banco().Executar(c.volta);
  }
  // With the station whole again the same call reads its days.
  EXPECT_EQ(FormatarDataBr(corrido.getBomPara(TDate{D(2024, 1, 1)}, Banco(), 1, 1).dias), "31/01/2024");
}

// Only active acquirers are listed, ordered by name, and acquirer 1 appears once despite its two
// term rows. OrdemSQL is ignored. Filters may use property names or the table's own column names
// such as TIPOCARTAO.
TEST_F(AdministradoraBancoTest, ConsultarTabelaFiltraAsAtivas) {
  Adm(1, "A1", "C", "", 0, "", "S", "ZETA");
  Adm(2, "A2", "D", "", 0, "", "S", "ALFA");
  Adm(3, "A3", "C", "", 0, "", "N", "BETA");
  Banco().Executar("INSERT INTO prazo_administradora VALUES ( '011' , 1 ) , ( '001' , 1 )");
  TAdministradoraDao dao(Banco());
  auto nomes = [&](const std::string& filtro) {
    nlohmann::json j;
    j["FiltroSQL"] = filtro;
    j["OrdemSQL"] = "adm_cd_administradora DESC";  // read and not used
    TDataSetMemoria ds = TDataSetMemoria::DeXml(dao.ConsultarTabela(j.dump()));
    std::vector<std::string> r;
    for (ds.First(); !ds.Eof(); ds.Next()) r.push_back(ds.FieldByName("adm_ds_administradora").AsString());
    return r;
  };
  EXPECT_EQ(nomes(""), (std::vector<std::string>{"ALFA", "ZETA"})) << "active, by name, once each";
  EXPECT_EQ(nomes("adm_fl_tipo = 'C'"), std::vector<std::string>{"ZETA"});
  // ALFA went in with an empty TEF brand and is matched by IS NULL.
  EXPECT_EQ(nomes("TIPOCARTAO = 'D' AND adm_ds_bandeira_tef IS NULL"), std::vector<std::string>{"ALFA"});
  EXPECT_EQ(nomes("adm_cd_administradora > 5"), std::vector<std::string>{});

  struct Recusa {
    std::string filtro, mensagem;
  };
  // A column of another table, an OR and a trailing ORDER BY are each refused. The Erro names the
  // reason and repeats the filter.
  for (const Recusa& r : std::vector<Recusa>{
           {"pad_cd_prazo = '011'", "Filtro de administradoras não aceito (coluna pad_cd_prazo): pad_cd_prazo = '011'"},
           {"ativo = 'N' OR ativo = 'S'",
            "Filtro de administradoras não aceito (só condições ligadas por AND): ativo = 'N' OR ativo = 'S'"},
           {"ativo = 'S' ORDER BY idq",
            "Filtro de administradoras não aceito (só condições ligadas por AND): ativo = 'S' ORDER BY idq"},
       }) {
    try {
      nomes(r.filtro);
      ADD_FAILURE() << "accepted: " << r.filtro;
    } catch (const Erro& e) {
      EXPECT_EQ(std::string(e.what()), r.mensagem);
    }
  }
  // The condition as the statement gets it.
  const TFiltroTabela f =
      FiltroDaTabela(R"({"FiltroSQL":"adm_fl_tipo <= 'C' and nomadm like 'Z%'","OrdemSQL":"idq"})", dao.Descricao(),
                     Banco(), "administradoras", false);
  EXPECT_EQ(f.condicao, "administradora.tipocartao <= 'C' AND administradora.nomadm LIKE 'Z%'");
  EXPECT_EQ(f.ordem, "");
}

}  // namespace
}  // namespace vorzo
