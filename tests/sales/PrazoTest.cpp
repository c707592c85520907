// Payment terms, their day bands and the term discounts.
#include "sales/Prazo.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/Aplicacao.hpp"
#include "framework/Calendario.hpp"
#include "framework/DataSetMemoria.hpp"
#include "framework/Erro.hpp"
#include "support/EsquemaTeste.hpp"
#include "records/Cliente.hpp"
#include "records/Produto.hpp"
#include "framework/FiltroTabela.hpp"
#include "sales/RegistroEntidades.hpp"
#include "support/TesteEntidades.hpp"

namespace vorzo {
namespace {

using Textos = std::vector<std::string>;

// Same helper as in the payments test: a calendar date as the day count that TDate holds.
double D(int ano, int mes, int dia) { return CodificarData(ano, mes, dia); }

// Loads query XML into an in-memory dataset and returns one column as text in row order.
Textos Coluna(const std::string& xml, const std::string& campo) {
  TDataSetMemoria ds = TDataSetMemoria::DeXml(xml);
  Textos r;
  for (ds.First(); !ds.Eof(); ds.Next()) r.push_back(ds.FieldByName(campo).AsString());
  return r;
}

// Each of the eleven letters becomes its word, while full words, unknown letters, lower case and
// empty text are kept as given; every case goes through both the setter and JSON create.
TEST(PrazoEntidade, LetraDoTipoViraPalavra) {
  struct Caso {
    std::string valor, esperado;
  };
  const std::vector<Caso> casos = {
      {"D", "DINHEIRO"}, {"N", "NOTAS"}, {"C", "CHEQUE"},     {"R", "CARTÃO"},   {"T", "TEF"},
      {"F", "CARTA"},    {"V", "VALE"},  {"P", "PRE"},        {"I", "DIVERSOS"}, {"O", "CHQTROCO"},
      {"B", "TRANSF"},   {"NOTAS", "NOTAS"}, {"X", "X"},      {"r", "r"},        {"", ""},
  };
  for (const Caso& c : casos) {
    TPrazo p;
    p.pra_fl_tipo(c.valor);
    EXPECT_EQ(p.pra_fl_tipo(), c.esperado) << c.valor;
    EXPECT_EQ(TPrazo::create(nlohmann::json{{"pra_fl_tipo", c.valor}}.dump()).pra_fl_tipo(), c.esperado) << c.valor;
  }
}

// The text flag and its boolean view stay in step: only "S" reads as true, any other text reads as
// false but is kept as written, and setting the boolean writes "S" or "N".
TEST(PrazoEntidade, FimDeSemanaNosDoisSentidos) {
  TPrazo p;
  p.pra_fl_venc_fim_de_semana("S");
  EXPECT_TRUE(p.pra_bl_venc_fim_de_semana());
  p.pra_fl_venc_fim_de_semana("x");
  EXPECT_FALSE(p.pra_bl_venc_fim_de_semana());
  EXPECT_EQ(p.pra_fl_venc_fim_de_semana(), "x");
  p.pra_bl_venc_fim_de_semana(true);
  EXPECT_EQ(p.pra_fl_venc_fim_de_semana(), "S");
  p.pra_bl_venc_fim_de_semana(false);
  EXPECT_EQ(p.pra_fl_venc_fim_de_semana(), "N");
  // JSON can set either side, and the other side follows.
  EXPECT_TRUE(TPrazo::create(R"({"pra_fl_venc_fim_de_semana":"S"})").pra_bl_venc_fim_de_semana());
  EXPECT_EQ(TPrazo::create(R"({"pra_bl_venc_fim_de_semana":true})").pra_fl_venc_fim_de_semana(), "S");
}

class PrazoBancoTest : public teste::TesteEntidadeComBanco {
 protected:
  void SetUp() override {
    TesteEntidadeComBanco::SetUp();
    if (IsSkipped()) return;
    RegistrarEntidadesVendas();
    CriarTabelas(Banco(), {&DescricaoDe<TPrazo>(), &DescricaoDe<TSubPrazo>(), &DescricaoDe<TPrazoDesconto>(),
                           &DescricaoDe<TCliente>(), &DescricaoDe<TProduto>(), &DescricaoDe<TPrecoEspecial>()});
    // Five terms: 001 cash, 011 stored with the letter R and tag TAG1, 050 and 040 notes sharing
    // external code EXT, and 060 inactive. Customer 00002 is linked to 050, 040 and 001, and
    // customer 00003 to 050 and the inactive 060.
    Banco().Executar(
        "INSERT INTO prazos ( idq , codpra , nompra , praven , tpprazo , ativo , pradias , pra_ds_codigo_externo , "
        " pra_ds_cod_sou_tag , pra_fl_venc_fim_de_semana , pra_bl_gerar_cashback ) VALUES "
        " ( 1 , '001' , 'A VISTA' , 'C' , 'DINHEIRO' , 'S' , 0 , NULL , NULL , 'S' , false ) ,"
        " ( 2 , '011' , 'CARTAO' , 'C' , 'R' , 'S' , 0 , 'EXT11' , 'TAG1' , 'S' , true ) ,"
        " ( 3 , '050' , 'NOTA QUINZENA' , 'B' , 'NOTAS' , 'S' , 0 , 'EXT' , NULL , 'S' , false ) ,"
        " ( 4 , '040' , 'NOTA 30' , 'C' , 'NOTAS' , 'S' , 30 , 'EXT' , NULL , 'N' , false ) ,"
        " ( 5 , '060' , 'VELHA' , 'C' , 'NOTAS' , 'N' , 30 , NULL , NULL , 'N' , false ) ;"
        "INSERT INTO clientes_prazo ( cliente , codpra ) VALUES ( '00002' , '050' ) , ( '00002' , '040' ) ,"
        " ( '00002' , '001' ) , ( '00003' , '050' ) , ( '00003' , '060' ) ");
  }
};

TEST_F(PrazoBancoTest, LeiturasDeTermos) {
  TPrazoDao dao(Banco());
  EXPECT_EQ(dao.readReferencia("011").pra_fl_tipo(), "CARTÃO") << "a stored letter reads as its word";
  EXPECT_EQ(dao.readReferencia("050").pra_fl_tipo(), "NOTAS");
  EXPECT_TRUE(dao.readReferencia("050").pra_bl_venc_fim_de_semana());
  EXPECT_FALSE(dao.readReferencia("040").pra_bl_venc_fim_de_semana());
  // An unknown code gives an empty term, not an error.
  EXPECT_EQ(dao.readReferencia("999").pra_ds_referencia, "");

  struct Caso {
    const char* nome;
    std::function<std::string()> ler;
    std::string esperado;
  };
  // For the type NOTAS the first code is 040 with id 4, although 050 has the lower id 3; the term
  // stored as the letter R is found by the word CARTÃO; of the two terms sharing EXT, 040 comes
  // first.
  const std::vector<Caso> casos = {
      {"by tag", [&] { return dao.ConsultarSouTag("TAG1").pra_ds_referencia; }, "011"},
      {"by tag, none", [&] { return dao.ConsultarSouTag("TAG9").pra_ds_referencia; }, ""},
      {"first code of a type", [&] { return dao.RetornaPrazoPorTipo("NOTAS"); }, "040"},
      {"first code of a type, none", [&] { return dao.RetornaPrazoPorTipo("VALE"); }, ""},
      {"id of a type", [&] { return dao.RetornaIDPrazoPorTipo("NOTAS"); }, "4"},
      {"id of a type, none", [&] { return dao.RetornaIDPrazoPorTipo("VALE"); }, ""},
      // A term registered with the kind's letter is of that kind all the same.
      {"first code of a type stored as its letter", [&] { return dao.RetornaPrazoPorTipo("CARTÃO"); }, "011"},
      {"id of a type stored as its letter", [&] { return dao.RetornaIDPrazoPorTipo("CARTÃO"); }, "2"},
      {"external code", [&] { return dao.RetornaCodigoExterno("011"); }, "EXT11"},
      {"external code, none", [&] { return dao.RetornaCodigoExterno("001"); }, ""},
      {"by id", [&] { return dao.ReadCdPrazo(3).pra_ds_referencia; }, "050"},
      {"by id, none", [&] { return dao.ReadCdPrazo(30).pra_ds_referencia; }, ""},
      {"by name", [&] { return dao.readDescricao("NOTA 30").pra_ds_referencia; }, "040"},
      {"by name, none", [&] { return dao.readDescricao("NOTA 90").pra_ds_referencia; }, ""},
      {"first by external code", [&] { return dao.readCodigoExterno("EXT").pra_ds_referencia; }, "040"},
      {"by external code, none", [&] { return dao.readCodigoExterno("EXT9").pra_ds_referencia; }, ""},
  };
  for (const Caso& c : casos) EXPECT_EQ(c.ler(), c.esperado) << c.nome;

  // ReadTipo also returns the inactive 060, and the list runs by code.
  std::vector<std::string> notas;
  for (const TPrazo& p : dao.ReadTipo("NOTAS")) notas.push_back(p.pra_ds_referencia);
  EXPECT_EQ(notas, (Textos{"040", "050", "060"}));
  EXPECT_TRUE(dao.ReadTipo("VALE").empty());
  ASSERT_EQ(dao.ReadTipo("CARTÃO").size(), 1u);
  EXPECT_EQ(dao.ReadTipo("CARTÃO")[0].pra_ds_referencia, "011");
}

TEST_F(PrazoBancoTest, FaixasPorNumeroEVencimento) {
  // Overlapping bands stored out of order: the last covering band by number decides.
  Banco().Executar("INSERT INTO subprazo ( codpra , sequen , vendasde , vendasate , vence , fator , "
                   " prp_cd_venc_estendido_dia ) VALUES ( '050' , 2 , '1' , '15' , '20' , 1 , 2 ) ,"
                   " ( '050' , 1 , '1' , '31' , '10' , 0 , 0 ) , ( '040' , 1 , '1' , '31' , '5' , 0 , 0 ) ");
  // Bands come back ordered by sequence number although sequence 2 was inserted first; a term with
  // no bands gives an empty list.
  TSubPrazoDao sub(Banco());
  std::vector<int> ordem;
  for (const TSubPrazo& f : sub.getSubPrazos("050")) ordem.push_back(f.subpr_cd_id);
  EXPECT_EQ(ordem, (std::vector<int>{1, 2}));
  EXPECT_TRUE(sub.getSubPrazos("001").empty());

  TPrazoDao dao(Banco());
  // Band 1 moves the month on (31 > 10), band 2 gives day 20 and 2 extension days.
  EXPECT_EQ(FormatarDataBr(dao.readReferencia("050").get_data_vencimento(TDate{D(2024, 3, 5)}, Banco()).dias),
            "22/04/2024");
  // Running days need no bands.
  EXPECT_EQ(FormatarDataBr(dao.readReferencia("040").get_data_vencimento(TDate{D(2024, 3, 9)}, Banco()).dias),
            "10/04/2024");
  // The copy of 050 renamed 070 finds no bands under its new code, so the due-date calculation
  // throws Erro; bands are looked up by the term's code.
  TPrazo semFaixas = dao.readReferencia("050");
  semFaixas.pra_ds_referencia = "070";
  EXPECT_THROW(semFaixas.get_data_vencimento(TDate{D(2024, 3, 5)}, Banco()), Erro);
}

TEST_F(PrazoBancoTest, EscritasGenericasRecusadas) {
  Banco().Executar("INSERT INTO subprazo ( codpra , sequen , vendasde , vendasate , vence ) VALUES "
                   " ( '050' , 1 , '1' , '15' , '20' ) , ( '050' , 2 , '16' , '31' , '5' ) ;"
                   "INSERT INTO descontos ( codpra , codcli , percentual , tipo ) VALUES ( '001' , '00002' , 5 , 'D' )");
  TSubPrazoDao sub(Banco());
  // f is band 1, the one with sequence 1, edited in memory only.
  TSubPrazo f = sub.getSubPrazos("050").front();
  f.subpr_ds_vence = "28";
  auto mensagem = [](const std::function<void()>& escrever) {
    try {
      escrever();
    } catch (const Erro& e) {
      return std::string(e.what());
    }
    return std::string("(accepted)");
  };
  // The update is refused because the key CODPRA names every band of the term; the generic update
  // and both deletes are refused with the same kind of message.
  EXPECT_EQ(mensagem([&] { sub.alterar(f); }),
            "Alteração recusada: a chave de TSubPrazo (CODPRA) nomeia todas as faixas do prazo; nenhuma linha de "
            "subprazo foi alterada.");
  EXPECT_EQ(mensagem([&] { sub.AlterarDados(f, "VENCE", Banco()); }).rfind("Alteração recusada", 0), 0u);
  EXPECT_EQ(mensagem([&] { sub.excluir(f); }).rfind("Exclusão recusada", 0), 0u);
  EXPECT_EQ(mensagem([&] { sub.ExcluirDados(f); }).rfind("Exclusão recusada", 0), 0u);
  // Both bands still read 20 and 5, so no refused call wrote anything.
  Textos vence;
  for (const TSubPrazo& b : sub.getSubPrazos("050")) vence.push_back(b.subpr_ds_vence);
  EXPECT_EQ(vence, (Textos{"20", "5"})) << "both bands as they were";

  TPrazoDescontoDao descontos(Banco());
  TPrazoDesconto d;
  d.ppe_ds_prazo = "011";
  // Each write path of the discount DAO, generic ones included, is refused because the entity has
  // no key and maps the column tipo twice; raw SQL then confirms that the single seeded row is
  // unchanged.
  for (const auto& escrever : std::vector<std::function<void()>>{
           [&] { descontos.incluir(d); }, [&] { descontos.alterar(d); }, [&] { descontos.excluir(d); },
           [&] { descontos.IncluirDados(d); }, [&] { descontos.AlterarDados(d, {}, Banco()); },
           [&] { descontos.ExcluirDados(d); }}) {
    const std::string m = mensagem(escrever);
    EXPECT_NE(m.find("recusada: TPrazoDesconto não tem chave e mapeia a coluna tipo duas vezes"), std::string::npos)
        << m;
  }
  EXPECT_EQ(Banco().Executar("SELECT codpra FROM descontos").Texto(0, 0), "001");
  EXPECT_EQ(Banco().Executar("SELECT count(*) FROM descontos").Texto(0, 0), "1");
}

TEST_F(PrazoBancoTest, ConsultarTabelaETiposDoCliente) {
  TPrazoDao dao(Banco());
  auto codigos = [&](const std::string& filtro) {
    return Coluna(dao.ConsultarTabela(nlohmann::json{{"FiltroSQL", filtro}, {"OrdemSQL", "nompra"}}.dump()),
                  "pra_ds_referencia");
  };
  // Only active terms linked to some customer are listed: 060 is linked but inactive and 011 is
  // active but not linked; ordered by name, the codes run 001, 040, 050.
  EXPECT_EQ(codigos(""), (Textos{"001", "040", "050"})) << "active terms some customer has, once each, by code";
  EXPECT_EQ(codigos("pra_fl_tipo = 'NOTAS' AND pradias > 0"), Textos{"040"});
  EXPECT_EQ(codigos("pra_ds_codigo_externo IS NULL"), Textos{"001"});
  // The boolean column is compared with the text 'false', which picks 040 and 050 out of the names
  // starting with NOTA.
  EXPECT_EQ(codigos("nompra LIKE 'NOTA%' AND pra_bl_gerar_cashback = 'false'"), (Textos{"040", "050"}));
  EXPECT_EQ(codigos("codpra = '999'"), Textos{});
  try {
    codigos("cliente = '00002'");
    ADD_FAILURE() << "a column of clientes_prazo accepted";
  } catch (const Erro& e) {
    EXPECT_EQ(std::string(e.what()), "Filtro de prazos não aceito (coluna cliente): cliente = '00002'");
  }
  // The logical name pra_fl_tipo becomes the physical column prazos.tpprazo in the condition.
  const TFiltroTabela f = FiltroDaTabela(R"({"FiltroSQL":"pra_fl_tipo <> 'PRE'"})", dao.Descricao(), Banco(),
                                         "prazos", false);
  EXPECT_EQ(f.condicao, "prazos.tpprazo <> 'PRE'");

  // Customer 00002 has two NOTAS terms, 050 and 040, but each type appears once, with code 040,
  // after DINHEIRO with code 001.
  const std::string tipos = dao.ConsultaTiposPrazoCliente("00002");
  EXPECT_EQ(Coluna(tipos, "pra_fl_tipo"), (Textos{"DINHEIRO", "NOTAS"}));
  EXPECT_EQ(Coluna(tipos, "pra_ds_referencia"), (Textos{"001", "040"}));
  // Customer 00003's inactive 060 is dropped, leaving 050.
  EXPECT_EQ(Coluna(dao.ConsultaTiposPrazoCliente("00003"), "pra_ds_referencia"), Textos{"050"}) << "active only";
  EXPECT_EQ(Coluna(dao.ConsultaTiposPrazoCliente("00009"), "pra_fl_tipo"), Textos{});
}

// Integration 7 lists NOTAS twice, DINHEIRO once; integration 8 lists PRE.
TEST_F(PrazoBancoTest, IntegracoesDePrazo) {
  Banco().Executar("INSERT INTO integracao_prazo VALUES ( 7 , 'NOTAS' ) , ( 7 , 'DINHEIRO' ) , ( 7 , 'NOTAS' ) ,"
                   " ( 8 , 'PRE' )");
  TPrazoDao dao(Banco());
  EXPECT_TRUE(dao.PossuiIntegracaoPrazo(7));
  EXPECT_FALSE(dao.PossuiIntegracaoPrazo(9));
  EXPECT_TRUE(dao.VerificaIntegracaoPrazoPermitido("PRE"));
  EXPECT_FALSE(dao.VerificaIntegracaoPrazoPermitido("VALE"));
  // The terms of integration 7 are joined with commas, each once, DINHEIRO before NOTAS; an
  // integration with no rows gives empty text.
  EXPECT_EQ(dao.RetornaListaPrazosDisponiveis(7), "DINHEIRO,NOTAS");
  EXPECT_EQ(dao.RetornaListaPrazosDisponiveis(9), "");
  // An integration with no rows allows any type, even an empty one; integration 7 allows NOTAS but
  // not PRE, and a type text with quotes inside is not found.
  EXPECT_TRUE(dao.LiberadaIntegracaoPrazo(9, ""));
  EXPECT_TRUE(dao.LiberadaIntegracaoPrazo(7, "NOTAS"));
  EXPECT_FALSE(dao.LiberadaIntegracaoPrazo(7, "PRE"));
  EXPECT_FALSE(dao.LiberadaIntegracaoPrazo(7, "NOTAS' OR 'a' = 'a"));
}

class DescontoBancoTest : public PrazoBancoTest {
 protected:
  void SetUp() override {
    PrazoBancoTest::SetUp();
    if (IsSkipped()) return;
    // Products 100 (P1) and 200 (P2). The rows of term 011 cover customer 00001 with letter C,
    // customer 00000 with no letter, group 4 and subgroup 7, and a row with no customer and letter
    // D.
    Banco().Executar(
        "INSERT INTO produtos ( idq , codpro , codgru ) VALUES ( 100 , 'P1' , 'G1' ) , ( 200 , 'P2' , 'G2' ) ;"
        "INSERT INTO descontos ( codpra , codpro , codcli , percentual , tipo , ppe_fl_tipo_transacao , "
        " ppe_cd_cliente_grupo , ppe_cd_produto_sub_grupo , ppe_cd_tipo_intervalo ) VALUES "
        " ( '001' , 'P1' , '00002' , 5 , 'D' , 'T' , 0 , 0 , 0 ) ,"
        " ( '011' , 'P2' , '00001' , 3 , 'D' , 'C' , 0 , 0 , 0 ) ,"
        " ( '011' , 'P1' , '00000' , 2 , 'A' , NULL , 4 , 7 , 0 ) ,"
        " ( '011' , 'P2' , NULL , 1 , 'D' , 'D' , 0 , 0 , 0 ) ,"
        " ( '050' , 'P1' , '00002' , 9 , 'D' , 'T' , 0 , 0 , 0 ) ");
  }
};

TEST_F(DescontoBancoTest, ConsultarPorCliente) {
  TPrazoDescontoDao dao(Banco());
  auto linhas = [&](const std::string& cliente) {
    TResultado r = dao.Consultar(cliente);
    Textos v;
    for (int i = 0; i < r.Linhas(); ++i) {
      v.push_back(std::string(r.Texto(i, r.Coluna("ppe_cd_prazo"))) + "/" +
                  std::string(r.Texto(i, r.Coluna("pro_cd_produto"))) + "/" +
                  std::string(r.Texto(i, r.Coluna("ppe_fl_fator"))));
    }
    return v;
  };
  // Each row is shown as term, product id and factor; for 00002 the row of term 050 is left out.
  EXPECT_EQ(linhas("00002"), Textos{"1/100/D"}) << "the customer's rows of 001 and 011 only";
  // 00001 is the final consumer, so besides its own row it gets the row of 00000 and the row with
  // no customer.
  EXPECT_EQ(linhas("00001"), (Textos{"11/100/A", "11/200/D", "11/200/D"})) << "final consumer: also no customer";
  EXPECT_EQ(linhas("00009"), Textos{});
  // A fresh global application with six-digit customer codes is swapped in and the previous one is
  // put back before the assertions, so a failing check cannot leave the flag on for other tests.
  auto antes = std::move(AplicacaoGlobal);
  AplicacaoGlobal = std::make_unique<TAplicacao>();
  AplicacaoGlobal->UsaCodigoClienteNovo = true;
  const Textos seisDigitos = linhas("00001");
  const Textos consumidorNovo = linhas("000001");
  AplicacaoGlobal = std::move(antes);
  // With six-digit codes 000001 is the consumer and gets the 00000 row and the row with no
  // customer, but not 00001's own row.
  EXPECT_EQ(seisDigitos, Textos{"11/200/D"}) << "with six-digit codes 00001 is an ordinary customer";
  EXPECT_EQ(consumidorNovo, (Textos{"11/100/A", "11/200/D"}));
}

TEST_F(DescontoBancoTest, SelecionaTipoCartao) {
  // Special prices: 00005 on term 040 with transaction 2, 00006 with no term and transaction 1,
  // 00007 on 001 with transaction 0; the case of 00005 asked about term 050 shows that the price
  // counts whatever its term.
  Banco().Executar("INSERT INTO preco_especial ( codcli , codpro , preco , prazo , transacao ) VALUES "
                   " ( '00005' , 'P1' , 4.5 , '040' , 2 ) , ( '00006' , 'P1' , 4.5 , NULL , 1 ) ,"
                   " ( '00007' , 'P1' , 4.5 , '001' , 0 ) ");
  TPrazoDescontoDao dao(Banco());
  struct Caso {
    const char* nome;
    std::string prazo, cliente, grupo;
    bool esperado;
  };
  const std::vector<Caso> casos = {
      {"discounts with a transaction letter other than T", "011", "00009", "9", true},
      {"only T discounts, no special prices", "050", "00002", "9", false},
      {"special price of the customer for the term", "040", "00005", "9", true},
      {"special price of the customer for another term", "050", "00005", "9", true},
      {"special price without a term, empty term", "", "00006", "9", true},
      {"special prices of transaction 0 do not count", "001", "00007", "9", false},
  };
  for (const Caso& c : casos) EXPECT_EQ(dao.VerificaSelecionaTipoCartao(c.prazo, c.cliente, c.grupo), c.esperado) << c.nome;
}

TEST_F(DescontoBancoTest, PrecoClientePrazoPorTipoDeCartao) {
  // Term 011 is tied to price table 3, open from 08:00 to 18:00, and every row of its query
  // carries that start hour.
  Banco().Executar("INSERT INTO prazo_tabela_preco ( ptp_cd_prazo_tabela_preco , hora_inicial , hora_final ) "
                   " VALUES ( 3 , '08:00' , '18:00' ) ; UPDATE prazos SET pra_cd_prazo_tabela_preco = 3 "
                   " WHERE codpra = '011'");
  TPrazoDescontoDao dao(Banco());
  struct Caso {
    std::string tipoPagamento;
    Textos produtos;
  };
  // 011 holds P2/C (00001), P1 with no letter (00000), P2/D (no customer).
  const std::vector<Caso> casos = {
      {"C", {"P1", "P2"}}, {"D", {"P1", "P2"}}, {"V", {"P1"}}, {"", {"P1"}}, {"?", {"P1"}},
  };
  // With no customer, C and D each return the row with their letter plus the P1 row that has no
  // letter; V, empty or any other type return only the no-letter row.
  for (const Caso& c : casos) {
    const std::string xml = dao.ConsultarPrecoClientePrazo("", "", "011", c.tipoPagamento, "", "", 0);
    EXPECT_EQ(Coluna(xml, "ppe_ds_produto"), c.produtos) << c.tipoPagamento;
    EXPECT_EQ(Coluna(xml, "hora_inicial").front().substr(0, 5), "08:00") << c.tipoPagamento;
  }
  // Narrowing: customer 00001 leaves only its own P2 row, and product P1 leaves P1.
  EXPECT_EQ(Coluna(dao.ConsultarPrecoClientePrazo("00001", "", "011", "C", "", "", 0), "ppe_ds_produto"),
            Textos{"P2"});
  EXPECT_EQ(Coluna(dao.ConsultarPrecoClientePrazo("", "P1", "011", "C", "", "", 0), "ppe_ds_produto"), Textos{"P1"});
  // Group G1 with subgroup 7 matches the P1 row stored with subgroup 7, and subgroup 8 matches
  // nothing; customer group 4 still gives both products, and an unknown term gives nothing.
  EXPECT_EQ(Coluna(dao.ConsultarPrecoClientePrazo("", "", "011", "C", "G1", "", 7), "ppe_ds_produto"), Textos{"P1"});
  EXPECT_EQ(Coluna(dao.ConsultarPrecoClientePrazo("", "", "011", "C", "G1", "", 8), "ppe_ds_produto"), Textos{});
  EXPECT_EQ(Coluna(dao.ConsultarPrecoClientePrazo("", "", "011", "C", "", "4", 0), "ppe_ds_produto"),
            (Textos{"P1", "P2"}));
  EXPECT_EQ(Coluna(dao.ConsultarPrecoClientePrazo("", "", "099", "C", "", "", 0), "ppe_ds_produto"), Textos{});

  // False while every discount row has interval type 0, true once a row of term 050 is set to 2.
  EXPECT_FALSE(dao.VerificaUtilizaPercentualUsoDePrazo());
  Banco().Executar("UPDATE descontos SET ppe_cd_tipo_intervalo = 2 WHERE codpra = '050'");
  EXPECT_TRUE(dao.VerificaUtilizaPercentualUsoDePrazo());
}

}  // namespace
}  // namespace vorzo
