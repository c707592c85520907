// Payment lines, card receivables, transfers, accounts and suppliers.
#include "sales/VendaPrazo.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "framework/Calendario.hpp"
#include "framework/DataSetMemoria.hpp"
#include "framework/Erro.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include <nlohmann/json.hpp>

#include "framework/FiltroTabela.hpp"
#include "sales/Prazo.hpp"
#include "sales/RegistroEntidades.hpp"
#include "support/TesteEntidades.hpp"

namespace vorzo {
namespace {

// Turns a calendar date into the day count used by TDate::dias and the date formatters, so
// expected dates can be written as year, month and day.
double D(int ano, int mes, int dia) { return CodificarData(ano, mes, dia); }

// ---- Entities without a database -------------------------------------------------------------

TEST(VendaPrazoEntidade, ValorAbsolutoEOrigemPadrao) {
  // A negative amount keeps its sign in vep_vl_valor, and ValorAbsoluto holds its magnitude:
  // setting -5.0 reads back as -5.0 with ValorAbsoluto 5.0.
  TVendaPrazo v;
  v.vep_vl_valor(-5.0);
  EXPECT_EQ(v.vep_vl_valor(), -5.0);
  EXPECT_EQ(v.ValorAbsoluto, 5.0);
  // A package sets the amount through the same setter.
  TVendaPrazo j = TVendaPrazo::create(R"({"vep_vl_valor":-12.5})");
  // Only ValorAbsoluto is checked here, showing that the derived field is also refreshed when the
  // amount arrives through create.
  EXPECT_EQ(j.ValorAbsoluto, 12.5);

  // A new line defaults its inclusion origin to "P", and the JSON form exposes it under the
  // upper-case key CAR_FL_TIPO_INCLUSAO; the setter then replaces it with "O".
  EXPECT_EQ(v.car_fl_tipo_inclusao(), "P");
  EXPECT_EQ(v.AsJsonObject()["CAR_FL_TIPO_INCLUSAO"], "P");
  v.car_fl_tipo_inclusao("O");
  EXPECT_EQ(v.car_fl_tipo_inclusao(), "O");
}

// The draw is injected through DefinirSorteio: the stub counts its calls, records the upper bound
// it receives and always answers 4711, so caching and the bound can be checked without randomness.
TEST(VendaPrazoEntidade, ControleInternoSorteadoUmaVez) {
  int chamadas = 0;
  int32_t maximo = 0;
  TVendaPrazo::DefinirSorteio([&](int32_t m) {
    ++chamadas;
    maximo = m;
    return 4711;
  });
  // Two reads of the same object give 4711 and make only one call, so the control number is drawn
  // on the first read and then kept.
  TVendaPrazo v;
  EXPECT_EQ(v.getCdControleInterno(), 4711);
  EXPECT_EQ(v.getCdControleInterno(), 4711);
  EXPECT_EQ(chamadas, 1);
  // The bound handed to the draw function is 999998.
  EXPECT_EQ(maximo, 999998);
  // A negative stored control number counts as unset, so w draws and gets the stub's 4711; a
  // positive stored value such as 12 is returned as it is.
  TVendaPrazo w;
  w.vep_cd_controle_interno(-3);
  EXPECT_EQ(w.getCdControleInterno(), 4711);
  w.vep_cd_controle_interno(12);
  EXPECT_EQ(w.getCdControleInterno(), 12);
  // An empty function puts back the built-in draw, which also keeps the stub from reaching later
  // tests; its value is random, so only the range 0..999998 is checked.
  TVendaPrazo::DefinirSorteio({});
  TVendaPrazo real;
  const int32_t n = real.getCdControleInterno();
  EXPECT_GE(n, 0);
  EXPECT_LE(n, 999998);
}

// The administrator reference can be reached under two names, adm_ds_referencia and
// car_ds_adm_referencia, and both read and write one value; JSON under the adm_ name fills the
// car_ name as well.
TEST(CartaoEntidade, ReferenciaDaAdministradoraNosDoisNomes) {
  TCartao c;
  c.adm_ds_referencia("010");
  EXPECT_EQ(c.car_ds_adm_referencia(), "010");
  c.car_ds_adm_referencia("020");
  EXPECT_EQ(c.adm_ds_referencia(), "020");
  TCartao j = TCartao::create(R"({"adm_ds_referencia":"030"})");
  EXPECT_EQ(j.car_ds_adm_referencia(), "030");
}

// Builds a card payment line whose fields all hold distinct values, so the preencheComVendaPrazo
// test can tell which fields each mode copies and where each one lands.
TVendaPrazo LinhaDeCartao() {
  TVendaPrazo l;
  l.vep_ds_administradora_referencia = "010";
  l.vep_dt_venda_prazo = TDate{D(2024, 3, 5)};
  l.vep_ds_autorizacao = "A77";
  l.cli_ds_referencia = "00042";
  l.vep_vl_valor(120.5);
  l.cd_prepago = 3;
  l.car_ds_codigo_bandeira = "02";
  l.car_ds_bandeira = "VISA";
  l.car_ds_operadora = "REDE";
  l.TipoDeCartaoPagamento = "C";
  l.car_ds_transacao_tef = "T1";
  l.car_ds_numero_controle = "NSU9";
  l.car_ds_bin = "411111";
  l.car_ds_dono_cartao = "FULANO";
  l.car_ds_vencimento_cartao = "12/30";
  l.car_ds_ultimos_quatro_digitos = "1234";
  l.car_cd_id_fila_mfe = 8;
  l.car_ds_rede = "R";
  return l;
}

TEST(CartaoEntidade, PreencheComVendaPrazo) {
  // The clock is frozen at 07/03/2024 15:30, so the fields filled from "now" have known values.
  teste::RelogioParado relogio(2024, 3, 7, 15, 30);
  const TVendaPrazo l = LinhaDeCartao();

  // Without the TEF flag only the basic fields are copied: the good-for date and the movement date
  // both take the sale date 05/03, the origin is "P", and the brand and the TEF timestamp stay
  // empty or zero.
  TCartao sem;
  sem.preencheComVendaPrazo(l, false);
  EXPECT_EQ(sem.car_ds_adm_referencia(), "010");
  EXPECT_EQ(sem.car_dt_bom_para.dias, D(2024, 3, 5));
  EXPECT_EQ(sem.car_dt_movimento.dias, D(2024, 3, 5));
  EXPECT_EQ(sem.car_ds_autorizacao, "A77");
  EXPECT_EQ(sem.car_ds_cli_referencia, "00042");
  EXPECT_EQ(sem.car_vl_cartao, 120.5);
  EXPECT_EQ(sem.car_cd_prepago, 3);
  EXPECT_EQ(sem.car_fl_tipo_inclusao, "P");
  EXPECT_EQ(sem.car_ds_bandeira, "");
  EXPECT_EQ(sem.car_ts_tef.dias, 0);

  struct Caso {
    std::string hora;
    std::string esperado;
  };
  // Each case sets car_ds_data_hora. A parseable day/month/year time is kept as the TEF timestamp,
  // while text that does not parse, or empty text, falls back to the frozen clock, 07/03/2024
  // 15:30:00.
  const std::vector<Caso> casos = {
      {"06/03/2024 09:15:02", "06/03/2024 09:15:02"},
      {"não é hora", "07/03/2024 15:30:00"},
      {"", "07/03/2024 15:30:00"},
  };
  for (const Caso& c : casos) {
    TVendaPrazo linha = l;
    linha.car_ds_data_hora = c.hora;
    TCartao tef;
    // With the TEF flag the good-for date becomes today's date with no time of day (07/03), the
    // movement date keeps the sale date (05/03), the origin becomes "F", TipoDeCartaoPagamento
    // goes into car_ds_tipo and car_ds_numero_controle into car_ds_nsu.
    tef.preencheComVendaPrazo(linha, true);
    EXPECT_EQ(FormatarDataHoraBr(tef.car_ts_tef.dias), c.esperado) << c.hora;
    EXPECT_EQ(FormatarDataBr(tef.car_dt_bom_para.dias), "07/03/2024");
    EXPECT_EQ(tef.car_dt_bom_para.dias, D(2024, 3, 7)) << "a date, no time of day";
    EXPECT_EQ(tef.car_dt_movimento.dias, D(2024, 3, 5));
    EXPECT_EQ(tef.car_fl_tipo_inclusao, "F");
    EXPECT_EQ(tef.car_ds_codigo_bandeira, "02");
    EXPECT_EQ(tef.car_ds_bandeira, "VISA");
    EXPECT_EQ(tef.car_ds_operadora, "REDE");
    EXPECT_EQ(tef.car_ds_tipo, "C");
    EXPECT_EQ(tef.car_ds_transacao_tef, "T1");
    EXPECT_EQ(tef.car_ds_nsu, "NSU9");
    EXPECT_EQ(tef.car_ds_bin, "411111");
    EXPECT_EQ(tef.car_ds_dono_cartao, "FULANO");
    EXPECT_EQ(tef.car_ds_vencimento_cartao, "12/30");
    EXPECT_EQ(tef.car_ds_ultimos_quatro_digitos, "1234");
    EXPECT_EQ(tef.car_cd_id_fila_mfe, 8);
    EXPECT_EQ(tef.car_ds_rede, "R");
  }
}

// ---- On the database -------------------------------------------------------------------------

class PagamentosBancoTest : public teste::TesteEntidadeComBanco {
 protected:
  // The entities are registered before CriarTabelas so that their descriptions exist when the
  // tables are built from them.
  void SetUp() override {
    TesteEntidadeComBanco::SetUp();
    // When the base fixture skipped the test, no tables or seed rows are created, and every later
    // step of SetUp depends on them.
    if (IsSkipped()) return;
    RegistrarEntidadesVendas();
    CriarTabelas(Banco(), {&DescricaoDe<TVendaPrazo>(), &DescricaoDe<TCartao>(),
                           &DescricaoDe<TTransferenciaBancaria>(), &DescricaoDe<TConta>(),
                           &DescricaoDe<TFornecedor>(), &DescricaoDe<TPrazo>()});
    // Only terms 001 and 011 exist, so a line that points at any other code, such as 999, has no
    // matching term.
    Banco().Executar("INSERT INTO prazos ( codpra , nompra , tpprazo ) VALUES "
                     " ( '001' , 'DINHEIRO' , 'DINHEIRO' ) , ( '011' , 'CARTAO' , 'CARTÃO' ) ");
  }

  // Inserts one payment line for a sale, dated 05/03/2024, and returns the key that incluir wrote
  // back into the object.
  int32_t Linha(std::string pedido, std::string prazo, std::string forma, double valor) {
    TVendaPrazoDao dao(Banco());
    TVendaPrazo l;
    l.vep_ds_pedido_referencia = std::move(pedido);
    l.vep_ds_prazo_referencia = std::move(prazo);
    l.vep_ds_tipo = std::move(forma);
    l.vep_vl_valor(valor);
    l.vep_dt_venda_prazo = TDate{D(2024, 3, 5)};
    EXPECT_TRUE(dao.incluir(l));
    return l.vep_cd_venda_prazo_referencia;
  }

  // Reads the whole log file, so a test can search for what the DAO logged while it ran.
  std::string Log() const { return teste::LerArquivoInteiro(CaminhoArquivoLog()); }
};

// Sale 100 gets lines on terms 001, 011 and 999, and sale 101 gets one line on 001; only a and b
// are expected for 100, so the line whose term is missing is left out.
TEST_F(PagamentosBancoTest, LinhasDaVendaComPrazo) {
  const int32_t a = Linha("100", "001", "DINHEIRO", 10);
  const int32_t b = Linha("100", "011", "CARTÃO CREDITO", 20);
  Linha("100", "999", "NOTAS", 30);  // its term does not exist
  Linha("101", "001", "DINHEIRO", 40);
  EXPECT_GT(b, a) << "keys from the sequence";

  TVendaPrazoDao dao(Banco());
  struct Caso {
    std::string codigo;
    std::vector<int32_t> chaves;
  };
  // The code is trimmed before matching, so "  100 " finds the same two lines in insertion order;
  // an unknown sale gives an empty list.
  for (const Caso& c : std::vector<Caso>{{"100", {a, b}}, {"  100 ", {a, b}}, {"102", {}}}) {
    std::vector<int32_t> chaves;
    for (const TVendaPrazo& l : dao.getPrazosCodigoVenda(c.codigo)) chaves.push_back(l.vep_cd_venda_prazo_referencia);
    EXPECT_EQ(chaves, c.chaves) << "'" << c.codigo << "'";
  }
  // The second line read back keeps its form name, signed value, absolute value and date as they
  // were written.
  const auto lidas = dao.getPrazosCodigoVenda("100");
  ASSERT_EQ(lidas.size(), 2u);
  EXPECT_EQ(lidas[1].vep_ds_tipo, "CARTÃO CREDITO");
  EXPECT_EQ(lidas[1].vep_vl_valor(), 20);
  EXPECT_EQ(lidas[1].ValorAbsoluto, 20);
  EXPECT_EQ(lidas[1].vep_dt_venda_prazo.dias, D(2024, 3, 5));

  // The in-memory form compares the code as given.
  EXPECT_EQ(dao.getPrazosCodigoVendaToCds("100")->RecordCount(), 2);
  EXPECT_EQ(dao.getPrazosCodigoVendaToCds(" 100")->RecordCount(), 0);
}

// Change is the sum of the absolute values of the TROCO lines of a sale: 2.0 + 1.5 = 3.5 for sale
// 200, while its DINHEIRO line and sale 201's line add nothing.
TEST_F(PagamentosBancoTest, TrocoDaVenda) {
  Linha("200", "001", "TROCO", -2.0);
  Linha("200", "001", "TROCO", -1.5);
  Linha("200", "001", "DINHEIRO", 50);
  Linha("201", "001", "DINHEIRO", 50);
  // Inserted with no amount, so sale 202 has a TROCO row whose value is null.
  Banco().Executar("INSERT INTO formaspagrecebida ( id , pedido , nomeforma ) VALUES ( 9000 , '202' , 'TROCO' )");
  TVendaPrazoDao dao(Banco());
  EXPECT_DOUBLE_EQ(dao.getTrocoDavenda("200"), 3.5);
  EXPECT_DOUBLE_EQ(dao.getTrocoDavenda("201"), 0);
  EXPECT_DOUBLE_EQ(dao.getTrocoDavenda("202"), 0) << "a null amount counts as 0";
  // A sale with no rows also gives 0.
  EXPECT_DOUBLE_EQ(dao.getTrocoDavenda("999"), 0);
}

TEST_F(PagamentosBancoTest, FilasDeRecebiveis) {
  TCartaoDao dao(Banco());
  struct Linha {
    std::string docu;
    bool envia, resposta;
  };
  const std::vector<Linha> linhas = {
      {"300", false, false}, {"300", true, false}, {"300", false, true}, {"300", true, true}, {"301", false, false}};
  std::vector<int32_t> k;
  for (const Linha& l : linhas) {
    TCartao c;
    c.car_ds_venda_referencia = l.docu;
    c.car_bl_envia_pagamento = l.envia;
    c.car_bl_resposta_fiscal = l.resposta;
    c.car_ds_adm_referencia("010");
    c.car_ds_autorizacao = "AUT" + std::to_string(k.size());
    c.car_dt_movimento = TDate{D(2024, 3, 5)};
    // Only k[0] and k[1] carry the exchange document OP1, so deletePorTrocaValores("OP1") later
    // removes exactly those two.
    c.car_ds_doc_troca_valores = k.size() < 2 ? "OP1" : "";
    ASSERT_TRUE(dao.incluir(c));
    k.push_back(c.car_cd_cartao);
  }
  auto chaves = [](const std::vector<TCartao>& v) {
    std::vector<int32_t> r;
    for (const TCartao& c : v) r.push_back(c.car_cd_cartao);
    return r;
  };
  struct Caso {
    const char* nome;
    std::vector<TCartao> lidas;
    std::vector<int32_t> esperadas;
  };
  // Expected keys: status to send, within sale 300, is the receivable with both flags false
  // (k[0]); payment sent is envia true whatever the answer (k[1], k[3]); pending payment, across
  // all sales, is envia false with resposta true (k[2]); pending fiscal answer is both flags false
  // (k[0], k[4]); by authorisation needs the sale to match too.
  const std::vector<Caso> casos = {
      {"to send status", dao.getCartoesEnviarStatus("300"), {k[0]}},
      {"to send status, no such sale", dao.getCartoesEnviarStatus("399"), {}},
      {"payment sent", dao.getCartoesPagamentoEnviado("300"), {k[1], k[3]}},
      {"pending payment", dao.getCartoesPendenteEnvioPagamento(), {k[2]}},
      {"pending fiscal answer", dao.getCartoesPendenteRespostaFiscal(), {k[0], k[4]}},
      {"by authorisation", dao.getCartaoPorAutorizao("AUT1", "300"), {k[1]}},
      {"by authorisation, other sale", dao.getCartaoPorAutorizao("AUT1", "301"), {}},
  };
  for (const Caso& c : casos) EXPECT_EQ(chaves(c.lidas), c.esperadas) << c.nome;

  // VerificaAutorizacao matches administrator and authorisation; with the last argument true the
  // date must also match (05/03 yes, 06/03 no), and with false the date is ignored; another
  // administrator gives false.
  EXPECT_TRUE(dao.VerificaAutorizacao("010", "AUT2", TDate{D(2024, 3, 5)}, true));
  EXPECT_FALSE(dao.VerificaAutorizacao("010", "AUT2", TDate{D(2024, 3, 6)}, true));
  EXPECT_TRUE(dao.VerificaAutorizacao("010", "AUT2", TDate{D(2024, 3, 6)}, false));
  EXPECT_FALSE(dao.VerificaAutorizacao("020", "AUT2", TDate{D(2024, 3, 5)}, false));
  // With a default date, AUT3 is found for administrator 010, while AUT9, which was never stored,
  // is not.
  EXPECT_TRUE(dao.VerificaNSU("010", "AUT3", TDate{}));
  EXPECT_FALSE(dao.VerificaNSU("010", "AUT9", TDate{}));

  // Removing OP1 drops k[0] and k[1]: the pending-answer list keeps only k[4], and the sent
  // payments for 300 only k[3].
  dao.deletePorTrocaValores("OP1");
  EXPECT_EQ(chaves(dao.getCartoesPendenteRespostaFiscal()), std::vector<int32_t>{k[4]});
  EXPECT_EQ(chaves(dao.getCartoesPagamentoEnviado("300")), std::vector<int32_t>{k[3]});

  // A receivable reads back as written.
  const TCartao lido = dao.Read(k[3]);
  EXPECT_EQ(lido.car_ds_adm_referencia(), "010");
  EXPECT_EQ(lido.adm_ds_referencia(), "010");
  EXPECT_TRUE(lido.car_bl_envia_pagamento);
}

// Two transfers for sale 400 (D1 with service 5, D2 with service 6) and one for 401 (D1, service
// 5), so the queries return one, two or no rows.
TEST_F(PagamentosBancoTest, TransferenciasDaVenda) {
  TTransferenciaBancariaDao dao(Banco());
  std::vector<int32_t> k;
  for (const auto& [venda, doc, servico] : std::vector<std::tuple<std::string, std::string, int>>{
           {"400", "D1", 5}, {"400", "D2", 6}, {"401", "D1", 5}}) {
    TTransferenciaBancaria t;
    t.ven_ds_referencia = venda;
    t.trb_ds_documento = doc;
    t.trb_cd_servico = servico;
    t.trb_vl_transferencia_bancaria = 10;
    ASSERT_TRUE(dao.incluir(t));
    k.push_back(t.trb_cd_transferencia_bancaria);
  }
  auto chaves = [](const std::vector<TTransferenciaBancaria>& v) {
    std::vector<int32_t> r;
    for (const auto& t : v) r.push_back(t.trb_cd_transferencia_bancaria);
    return r;
  };
  // By sale, both 400 transfers come back in insertion order; service 5 spans both sales; document
  // D2 belongs to one transfer; values never stored give empty lists.
  EXPECT_EQ(chaves(dao.consultarPorVenda("400")), (std::vector<int32_t>{k[0], k[1]}));
  EXPECT_EQ(chaves(dao.consultarPorVenda("499")), std::vector<int32_t>{});
  EXPECT_EQ(chaves(dao.consultarPorServico(5)), (std::vector<int32_t>{k[0], k[2]}));
  EXPECT_EQ(chaves(dao.consultarPorServico(7)), std::vector<int32_t>{});
  EXPECT_EQ(chaves(dao.consultarTransfDocumento("D2")), std::vector<int32_t>{k[1]});
  EXPECT_EQ(chaves(dao.consultarTransfDocumento("D9")), std::vector<int32_t>{});
}

TEST_F(PagamentosBancoTest, ContasEChaveBancariaMascarada) {
  TContaDao dao(Banco());
  struct Conta {
    int codigo;
    std::string chave, referencia;
    bool cofre;
  };
  // Codes are inserted out of order (7, 3, 5), two banking keys differ only in case, and so do two
  // references, which tests which row each lookup picks.
  for (const Conta& c : std::vector<Conta>{{7, "abc-Key", "CX", true}, {3, "ABC-KEY", "cx", false},
                                           {5, "outra", "BANCO", true}}) {
    TConta t;
    t.con_cd_conta = c.codigo;
    t.con_ds_conta = "Conta " + std::to_string(c.codigo);
    t.con_ds_chave_mirtelo_bank = c.chave;
    t.con_ds_referencia = c.referencia;
    t.con_bl_sangria_cofre = c.cofre;
    ASSERT_TRUE(dao.incluir(t));
  }
  // The log must hold the INSERT into conta but neither spelling of the banking key, while other
  // values such as the description appear, so only the key column is hidden.
  const std::string log = Log();
  EXPECT_NE(log.find("SQL-INSERT: INSERT INTO conta"), std::string::npos);
  EXPECT_EQ(log.find("abc-Key"), std::string::npos) << "the banking key in clear in the log";
  EXPECT_EQ(log.find("ABC-KEY"), std::string::npos);
  EXPECT_NE(log.find("Conta 7"), std::string::npos) << "the other columns are shown";

  // The key lookup ignores case: of the two keys that are equal apart from case it returns account
  // 3, whose key is stored as "ABC-KEY"; no match gives an account with code 0.
  EXPECT_EQ(dao.contaPorChave("Abc-kEY").con_cd_conta, 3);
  EXPECT_EQ(dao.contaPorChave("Abc-kEY").con_ds_chave_mirtelo_bank, "ABC-KEY");
  EXPECT_EQ(dao.contaPorChave("nenhuma").con_cd_conta, 0);
  // The reference lookup also ignores case and returns account 3 for "Cx", against CX (7) and cx
  // (3); of the two vault accounts, 7 and 5, account 5 is returned.
  EXPECT_EQ(dao.contaPorReferencia("Cx").con_cd_conta, 3);
  EXPECT_EQ(dao.contaSangriaCofre().con_cd_conta, 5);

  // The supply flag is set by raw SQL on accounts 5 and 7; the list comes back as XML, is loaded
  // into an in-memory dataset and is expected in the order Conta 5, Conta 7.
  Banco().Executar("UPDATE conta SET con_bl_suprimento_pdv = true WHERE con_cd_conta IN ( 5 , 7 )");
  TDataSetMemoria ds = TDataSetMemoria::DeXml(dao.ListaContaComSuprimentoAtivo());
  std::vector<std::string> contas;
  for (ds.First(); !ds.Eof(); ds.Next()) contas.push_back(ds.FieldByName("con_ds_conta").AsString());
  EXPECT_EQ(contas, (std::vector<std::string>{"Conta 5", "Conta 7"}));
}

// With no accounts, the vault lookup returns code 0 and the supply list is an empty dataset, not
// an error.
TEST_F(PagamentosBancoTest, ContaSemSangriaNemSuprimento) {
  TContaDao dao(Banco());
  EXPECT_EQ(dao.contaSangriaCofre().con_cd_conta, 0);
  EXPECT_EQ(TDataSetMemoria::DeXml(dao.ListaContaComSuprimentoAtivo()).RecordCount(), 0);
}

// ---- Supplier table query: the filter and ordering readers ---------------------------------

class FornecedoresTest : public PagamentosBancoTest {
 protected:
  // F2 has a null document number and F3's name holds a quote written doubled in SQL, so the cases
  // can test IS NULL and quoted values.
  void SetUp() override {
    PagamentosBancoTest::SetUp();
    if (IsSkipped()) return;
    Banco().Executar("INSERT INTO fornecedor ( for_cd_fornecedor , for_ds_referencia , for_ds_fantasia , "
                     " for_ds_cnpj_cpf ) VALUES ( 1 , 'F1' , 'BANCO ZETA' , '11' ) , ( 2 , 'F2' , 'ALFA PAY' , NULL ) ,"
                     " ( 3 , 'F3' , 'O''HARA' , '33' ) ");
  }
  // Loads query XML and returns the supplier references in row order.
  std::vector<std::string> Referencias(const std::string& xml) {
    TDataSetMemoria ds = TDataSetMemoria::DeXml(xml);
    std::vector<std::string> r;
    for (ds.First(); !ds.Eof(); ds.Next()) r.push_back(ds.FieldByName("for_ds_referencia").AsString());
    return r;
  }
};

// Builds the JSON parameter that ConsultarTabela and FiltroDaTabela read: FiltroSQL holds the
// condition and OrdemSQL the ordering.
std::string Parametro(const std::string& filtro, const std::string& ordem) {
  nlohmann::json j;
  j["FiltroSQL"] = filtro;
  j["OrdemSQL"] = ordem;
  return j.dump();
}

TEST_F(FornecedoresTest, FiltrosEOrdensAceitos) {
  struct Caso {
    std::string filtro, ordem;
    std::string condicao, ordemSql;
    std::vector<std::string> linhas;
  };
  // Each case gives the filter and order as typed and the SQL they must become: columns qualified
  // with the table name, keywords and directions in upper case, != as <>, quotes kept doubled,
  // plus the rows expected.
  const std::vector<Caso> casos = {
      {"", "", "", "", {"F1", "F2", "F3"}},
      {"for_ds_referencia = 'F2'", "", "fornecedor.for_ds_referencia = 'F2'", "", {"F2"}},
      {"FOR_CD_FORNECEDOR >= 2 and for_ds_fantasia like 'A%'", "",
       "fornecedor.for_cd_fornecedor >= 2 AND fornecedor.for_ds_fantasia LIKE 'A%'", "", {"F2"}},
      {"fornecedor.for_cd_fornecedor != 1", "for_ds_fantasia DESC",
       "fornecedor.for_cd_fornecedor <> 1", "fornecedor.for_ds_fantasia DESC", {"F3", "F2"}},
      {"for_ds_cnpj_cpf IS NULL", "", "fornecedor.for_ds_cnpj_cpf IS NULL", "", {"F2"}},
      {"for_ds_cnpj_cpf is not null", "for_ds_fantasia", "fornecedor.for_ds_cnpj_cpf IS NOT NULL",
       "fornecedor.for_ds_fantasia", {"F1", "F3"}},
      {"for_ds_fantasia = 'O''HARA'", "", "fornecedor.for_ds_fantasia = 'O''HARA'", "", {"F3"}},
      {"for_cd_fornecedor < 3 AND for_cd_fornecedor <> 1", "", "fornecedor.for_cd_fornecedor < 3 AND "
       "fornecedor.for_cd_fornecedor <> 1", "", {"F2"}},
      {"", "for_cd_fornecedor desc, for_ds_referencia ASC", "",
       "fornecedor.for_cd_fornecedor DESC, fornecedor.for_ds_referencia ASC", {"F3", "F2", "F1"}},
  };
  TFornecedorDao dao(Banco());
  for (const Caso& c : casos) {
    const std::string p = Parametro(c.filtro, c.ordem);
    // "fornecedores" is the label that the refusal messages of the next test show for this table.
    const TFiltroTabela f = FiltroDaTabela(p, dao.Descricao(), Banco(), "fornecedores", true);
    EXPECT_EQ(f.condicao, c.condicao) << c.filtro;
    EXPECT_EQ(f.ordem, c.ordemSql) << c.ordem;
    const auto linhas = Referencias(dao.ConsultarTabela(p));
    // Without an order the row order is not fixed, so rows compare as sets; with one they must
    // match in sequence.
    if (c.ordemSql.empty()) {
      EXPECT_EQ(std::set<std::string>(linhas.begin(), linhas.end()),
                std::set<std::string>(c.linhas.begin(), c.linhas.end()))
          << c.filtro;
    } else {
      EXPECT_EQ(linhas, c.linhas) << c.filtro << " / " << c.ordem;
    }
  }
  // An empty parameter, not even JSON, lists all three suppliers.
  EXPECT_EQ(Referencias(dao.ConsultarTabela("")).size(), 3u);
}

TEST_F(FornecedoresTest, TextosRecusadosNaoExecutam) {
  struct Caso {
    std::string filtro, ordem;
    std::string mensagem;
  };
  // Each refusal throws Erro with a message that names the table, gives the reason in parentheses
  // and repeats the text; order texts are repeated with ORDER BY in front. A condition must start
  // with an allowed column and compare it with a value, only AND may join conditions, the
  // characters ; ( and - are refused, and extra words after the order list are refused.
  const std::vector<Caso> casos = {
      {"1 = 1", "", "Filtro de fornecedores não aceito (coluna esperada): 1 = 1"},
      {"for_cd_fornecedor = 1; DROP TABLE fornecedor", "",
       "Filtro de fornecedores não aceito (caractere ;): for_cd_fornecedor = 1; DROP TABLE fornecedor"},
      {"for_cd_fornecedor = 1 OR 1 = 1", "",
       "Filtro de fornecedores não aceito (só condições ligadas por AND): for_cd_fornecedor = 1 OR 1 = 1"},
      {"for_cd_fornecedor IN ( SELECT 1 )", "",
       "Filtro de fornecedores não aceito (caractere (): for_cd_fornecedor IN ( SELECT 1 )"},
      {"lower(for_ds_fantasia) = 'a'", "",
       "Filtro de fornecedores não aceito (caractere (): lower(for_ds_fantasia) = 'a'"},
      {"for_ds_fantasia = 'a' -- x", "", "Filtro de fornecedores não aceito (caractere -): for_ds_fantasia = 'a' -- x"},
      {"senha = 'a'", "", "Filtro de fornecedores não aceito (coluna senha): senha = 'a'"},
      {"pg_sleep = 1", "", "Filtro de fornecedores não aceito (coluna pg_sleep): pg_sleep = 1"},
      {"for_ds_fantasia = for_ds_referencia", "",
       "Filtro de fornecedores não aceito (valor esperado): for_ds_fantasia = for_ds_referencia"},
      {"clientes.cli_cod_a = '1'", "", "Filtro de fornecedores não aceito (tabela clientes): clientes.cli_cod_a = '1'"},
      {"", "for_ds_fantasia; DROP TABLE fornecedor",
       "Ordem de fornecedores não aceita (caractere ;): ORDER BY for_ds_fantasia; DROP TABLE fornecedor"},
      {"", "random()", "Ordem de fornecedores não aceita (caractere (): ORDER BY random()"},
      {"", "1", "Ordem de fornecedores não aceita (coluna esperada): ORDER BY 1"},
      {"", "for_ds_fantasia, for_ds_referencia for_cd_fornecedor",
       "Ordem de fornecedores não aceita (texto depois do filtro): ORDER BY for_ds_fantasia, for_ds_referencia "
       "for_cd_fornecedor"},
      {"", "for_ds_fantasia WHERE for_cd_fornecedor = 1",
       "Ordem de fornecedores não aceita (texto depois do filtro): ORDER BY for_ds_fantasia WHERE for_cd_fornecedor = 1"},
  };
  TFornecedorDao dao(Banco());
  // ADD_FAILURE records a case that returned without throwing and lets the loop go on, so every
  // text is checked.
  for (const Caso& c : casos) {
    try {
      dao.ConsultarTabela(Parametro(c.filtro, c.ordem));
      ADD_FAILURE() << "accepted: " << c.filtro << " / " << c.ordem;
    } catch (const Erro& e) {
      EXPECT_EQ(std::string(e.what()), c.mensagem);
    }
  }
  // Nothing ran: the table and its rows are still there, and the transaction state is clean.
  EXPECT_EQ(Referencias(dao.ConsultarTabela("")).size(), 3u);
}

}  // namespace
}  // namespace vorzo
