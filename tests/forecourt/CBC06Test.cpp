/*
 * Checks the CBC06 driver (protocol IDENTFID2) against the simulated controller `sim_`. It covers
 * the frames and wait times of each operation for the CBC and HORUSTECH models, and the refusal of
 * values that do not fit their field before anything is sent. It parses one-card (67-byte) and
 * two-card (121-byte) fueling records, including a record delivered in pieces over a serial line,
 * and covers the date and time fallbacks. It also covers status and in-progress values, nozzle
 * totals, reading an unregistered card with its confirmation, and scanning the card list slot by
 * slot until it ends or stops. Each test builds its driver through `Cbc06` and gives `sim_` the
 * reply to each exact request.
 */
#include "forecourt/drivers/CBC06.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "forecourt/CompanyTech.hpp"
#include "forecourt/DriverTextoTeste.hpp"
#include "forecourt/drivers/RotinasDriver.hpp"
#include "framework/DataHora.hpp"
#include "framework/Erro.hpp"

namespace vorzo::equipamento {
namespace {

using namespace std::chrono_literals;
using teste::RespostaSimulada;

// A framed CBC command with its checksum.
std::string Cs(const std::string& comando) { return "(" + AdicionaChecksum(comando) + ")"; }

// One-card record: 123,45 / 20,123 L at 5,99 (comma code 2E), 03:12, nozzle 0A, 15/12 09:45,
// register 42, totalizer 12345,67, card ABCDEF0123456789.
const std::string kUmCartao = "(101234502012305992E03120A150945120042000123456700ABCDEF0123456789)";
// Two-card record: the same values on nozzle 0B, 14/11/26 18:07, register 1234, totalizer
// 76543,21, km 123456, cards 1111... and 5555...
const std::string kDoisCartoes =
    "(AAAAAAAAAAA01234502012305992E03120B141807112600123400076543210000000000000000001234561111222233334444"
    "555566667777888800)";

class CBC06Test : public DriverTextoTeste {
 protected:
  PEquipamento Cbc06(TModeloEquipamento modelo = TModeloEquipamento::CBC,
                     TTipoStringFull tipo = TTipoStringFull::UMCARTAO, bool serial = false) {
    // Nozzle 0A uses comma code 2E and 0B uses 3E. The status test reads them at rows 7 and 8.
    return Conectado("IDENTFID2", modelo, tipo, {Bico("0A", "2E", 0, "07"), Bico("0B", "3E", 12, "08")}, serial);
  }
};

// Each operation sends these bytes with this time-out, and its reply decides the result.
TEST_F(CBC06Test, Comandos) {
  // `enviados` and `respostas` are parallel: `respostas[i]` answers `enviados[i]`, and an empty
  // reply means silence.
  struct Caso {
    const char* nome;
    TModeloEquipamento modelo;
    std::function<bool(IEquipamento&)> operacao;
    std::vector<std::string> enviados;
    std::vector<std::string> respostas;  // one per request; "" none
    int tempo;                           // of the first request
    bool resultado;
  };
  // Only the shift times vary between the registration rows; card, control and permission stay
  // fixed.
  auto funcionario = [](TTime inicio, TTime fim) {
    CadastroCartaoFuncionario c;
    c.Cartao = "1234567890ABCDEF";
    c.Controle = "1";
    c.Permissao = "1";
    c.TurnoInicio = inicio;
    c.TurnoFim = fim;
    return c;
  };
  // Builds a time of day at hour h with zero minutes. For example, `hora(22)` appears as 2200 in
  // the registration frame.
  auto hora = [](int h) { return TTime{CodificarDataHora({1899, 12, 30, h, 0, 0, 0})}; };
  const auto CBC = TModeloEquipamento::CBC;
  const auto HORUS = TModeloEquipamento::HORUSTECH;
  const std::vector<Caso> casos = {
      {"preset identificado", CBC,
       [](IEquipamento& d) {
         return d.PresetIdentificado("0A", 20, "0000000000000123", TIdentificadorPreset::Cliente, TTipoPreset::Volume,
                                     false);
       },
       {"(?F0AP00000000000001231N00200099V00000A5)"}, {"(F0A)"}, 1000, true},
      {"preset identificado, resposta de outro bico", CBC,
       [](IEquipamento& d) {
         return d.PresetIdentificado("0A", 20, "0000000000000123", TIdentificadorPreset::Cliente, TTipoPreset::Volume,
                                     false);
       },
       {"(?F0AP00000000000001231N00200099V00000A5)"}, {"(F0B)"}, 1000, false},
      {"preset identificado do frentista, dinheiro, libera", CBC,
       [](IEquipamento& d) {
         // A `Dinheiro` preset for an attendant tag is built through `Cs`, with the amount 12.5
         // framed as 00125.
         return d.PresetIdentificado("0A", 12.5, "TAGFRENTISTA0001", TIdentificadorPreset::Frentista,
                                     TTipoPreset::Dinheiro, true);
       },
       {Cs("?F0APTAGFRENTISTA00010S00125099$00000")}, {"(F0A)"}, 1000, true},
      {"preset", CBC, [](IEquipamento& d) { return d.Preset("0A", 12.5); }, {Cs("&P0A001250")}, {"(P0A)"}, 1000,
       true},
      {"preset arredonda pela metade", CBC, [](IEquipamento& d) { return d.Preset("0A", 2.675); },
       {Cs("&P0A000268")}, {"(P0A)"}, 1000, true},
      {"modo libera", CBC, [](IEquipamento& d) { return d.AlteraEstadoBico("0A", TEquipamentoModoBomba::Libera); },
       {Cs("&M0AL")}, {"(M0A)"}, 1000, true},
      {"modo bloqueia sem resposta", CBC,
       [](IEquipamento& d) { return d.AlteraEstadoBico("0A", TEquipamentoModoBomba::Bloqueia); }, {Cs("&M0AB")},
       {""}, 1000, false},
      {"modo sensor", CBC,
       [](IEquipamento& d) { return d.AlteraEstadoBico("0A", TEquipamentoModoBomba::DesabilitarSensor); },
       {Cs("&M0AI")}, {"(M0A)"}, 1000, true},
      {"troca de preco CBC, nivel C", CBC,
       [](IEquipamento& d) { return d.AlteraPreco("0A", 5.99, TNivelPreco::PRECO_C).sucesso; },
       {Cs("&U0A200599")}, {"(U0A)"}, 1000, true},
      {"troca de preco com tres casas", CBC,
       [](IEquipamento& d) { return d.AlteraPreco("0B", 5.999, TNivelPreco::PRECO_A).sucesso; },
       {Cs("&U0B005999")}, {"(U0B)"}, 1000, true},
      // Decimal code 15: a divisor of 10, one decimal; the price framed is the price reported.
      {"troca de preco com uma casa", CBC,
       [](IEquipamento& d) {
         // Each row gets a fresh driver, so this nozzle lives only inside this row.
         d.GetBicos().push_back(Bico("0D", "15", 0, "B15"));
         const retornoTrocaPreco r = d.AlteraPreco("0D", 5.99, TNivelPreco::PRECO_A);
         return r.sucesso && r.precoFormatado == 6.0;
       },
       {Cs("&U0D000060")}, {"(U0D)"}, 1000, true},
      // A Horustech field has three decimals unless the divisor is 100, whatever the code.
      {"troca de preco Horustech, codigo 15", HORUS,
       [](IEquipamento& d) {
         // On HORUSTECH the price keeps three decimals even with code 15: 5.99 goes out as 005990,
         // and `precoFormatado` stays 5.99.
         d.GetBicos().push_back(Bico("0D", "15", 0, "B15"));
         const retornoTrocaPreco r = d.AlteraPreco("0D", 5.99, TNivelPreco::PRECO_A);
         return r.sucesso && r.precoFormatado == 5.99;
       },
       {AdicionaChecksum(">?000B3215" "0" "005990", true)}, {AdicionaChecksum(">!000B3215A000000", true)}, 1000,
       true},
      // The one-digit code a Horustech record leaves on the nozzle.
      {"troca de preco Horustech, codigo de um digito", HORUS,
       [](IEquipamento& d) {
         d.GetBicos().push_back(Bico("0E", "3", 0, "B12"));
         const retornoTrocaPreco r = d.AlteraPreco("0E", 5.99, TNivelPreco::PRECO_A);
         return r.sucesso && r.precoFormatado == 5.99;
       },
       {">?000B3212000599040"}, {AdicionaChecksum(">!000B3212A000000", true)}, 1000, true},
      {"troca de preco Horustech", HORUS,
       [](IEquipamento& d) { return d.AlteraPreco("0B", 5.99, TNivelPreco::PRECO_B).sucesso; },
       {AdicionaChecksum(">?000B3212" "1" "005990", true)}, {AdicionaChecksum(">!000B3212A000000", true)}, 1000,
       true},
      {"cartao nao cadastrado, nenhum", CBC,
       [](IEquipamento& d) { return d.LerCartaoNaoCadastrado().empty(); }, {"(?A80)"}, {"(0)"}, 500, true},
      {"cartao nao cadastrado Horustech, nenhum", HORUS,
       [](IEquipamento& d) { return d.LerCartaoNaoCadastrado().empty(); }, {">?00020C74"}, {">!00020C56"}, 500,
       true},
      {"cadastro de cartao, turno noturno", CBC,
       [&](IEquipamento& d) {
         // An overnight shift from 22 to 6 goes into the frame differently from a daytime one. The
         // reply "(FG)" counts as registered.
         return d.CadastrarCartaoIdentificacao(funcionario(hora(22), hora(6))) == TRetornoCadastroCartao::Cadastrado;
       },
       {Cs("?F21G1234567890ABCDEF0000220006002359")}, {"(FG)"}, 2000, true},
      {"cadastro de cartao, turno diurno", CBC,
       [&](IEquipamento& d) {
         // The reply "(FX)" is not "(FG)", so the registration reports that it was not done.
         return d.CadastrarCartaoIdentificacao(funcionario(hora(6), hora(14))) == TRetornoCadastroCartao::Cadastrado;
       },
       {Cs("?F21G1234567890ABCDEF0600140000000000")}, {"(FX)"}, 2000, false},
      {"cadastro de cartao sem turno", CBC,
       [&](IEquipamento& d) {
         // An empty shift is framed as all zeros in the time fields and with header F11 instead of
         // F21.
         return d.CadastrarCartaoIdentificacao(funcionario({}, {})) == TRetornoCadastroCartao::Cadastrado;
       },
       {Cs("?F11G1234567890ABCDEF0000000000000000")}, {"(FG)"}, 2000, true},
      {"exclusao de cartao", CBC,
       [](IEquipamento& d) {
         TCartaoIdenficacao c;
         c.Cartao = "1234567890ABCDEF";
         c.idCartao = 37;
         // The card's `idCartao` 37 appears zero-padded in the removal frame.
         return d.ExcluirCartaoIdentificacao(c);
       },
       {Cs("?FFFA1234567890ABCDEF0000003700000000")}, {"(FG)"}, 2000, true},
      {"avanco do ponteiro", CBC, [](IEquipamento& d) { return d.IncrementarPonteiroAbastecimento(TAbastecimento()); },
       {"(&I)"}, {""}, 500, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    PEquipamento d = Cbc06(c.modelo);
    // Every reply is registered before the call, so the driver finds each one waiting in turn.
    for (std::size_t i = 0; i < c.enviados.size(); ++i)
      sim_.Responder(c.enviados[i], c.respostas[i].empty() ? RespostaSimulada::Nunca()
                                                           : RespostaSimulada::Imediata(c.respostas[i]));
    const std::size_t antes = Recebidos();
    LimparJanelas();
    EXPECT_EQ(c.operacao(*d), c.resultado);
    // Exactly the listed frames, in that order and nothing else.
    EXPECT_EQ(Pedidos(antes, c.enviados.size()), c.enviados);
    const auto janelas = Janelas();
    ASSERT_FALSE(janelas.empty());
    // Only the first window is checked, since in a multi-request row the later requests can wait
    // for other times.
    EXPECT_EQ(janelas[0], std::chrono::milliseconds(c.tempo + 100));
  }
}

// Runs the fixture's shared HORUSTECH price-change check for this protocol with a 1000 ms wait.
TEST_F(CBC06Test, TrocaDePrecoHorustechNoCampoDeSeisDigitos) { ConferirTrocaPrecoHorustech("IDENTFID2", 1000); }

// The clock goes after the connection when asked, as day, hour and minute.
TEST_F(CBC06Test, RelogioAoConectar) {
  // The clock reply must exist before `Conectado`, because the last argument makes the connection
  // send the clock at once.
  sim_.Responder("(&H161030)", RespostaSimulada::Imediata("(H)"));
  PEquipamento d = Conectado("IDENTFID2", TModeloEquipamento::CBC, TTipoStringFull::UMCARTAO, {}, false, true);
  EXPECT_EQ(Pedidos(0, 1), std::vector<std::string>{"(&H161030)"});
  EXPECT_TRUE(NoLog("CBC06 Conectar"));
  EXPECT_TRUE(NoLog("AtualizaHoraConcentrador -> (H)"));
}

// Nothing goes to the controller for an id that is not 16 characters long, nor for a value that
// does not fit its field.
TEST_F(CBC06Test, ValoresForaDoCampoNaoSaem) {
  PEquipamento d = Cbc06();
  try {
    // A 15-character id throws `Erro` with this message instead of returning false.
    d->PresetIdentificado("0A", 20, "000000000000123", TIdentificadorPreset::Cliente, TTipoPreset::Volume, false);
    ADD_FAILURE() << "no failure";
  } catch (const Erro& e) {
    EXPECT_STREQ(e.what(), "IdPreset fora do padrao.");
  }
  EXPECT_TRUE(NoLog("IDF funcionário possúi mais de 16 caracteres."));
  EXPECT_FALSE(d->Preset("0A", 10000));
  // 9999.999 rounds to 10000.00 and overflows just as 10000 does.
  EXPECT_FALSE(d->Preset("0A", 9999.999));
  EXPECT_FALSE(d->Preset("0A", -1));
  EXPECT_FALSE(
      d->PresetIdentificado("0A", 10000, "0000000000000123", TIdentificadorPreset::Cliente, TTipoPreset::Volume, false));
  // Refused, not failed: sending again would send nothing either.
  EXPECT_TRUE(d->AlteraPreco("0A", 100, TNivelPreco::PRECO_A).recusado);   // "00.00"
  EXPECT_TRUE(d->AlteraPreco("0B", 10, TNivelPreco::PRECO_A).recusado);    // "0.000"
  EXPECT_TRUE(d->AlteraPreco("0C", 5, TNivelPreco::PRECO_A).recusado);     // no comma code
  EXPECT_FALSE(d->Preset("0A", 0.004));  // frames as zero
  EXPECT_FALSE(
      d->PresetIdentificado("0A", 0, "0000000000000123", TIdentificadorPreset::Cliente, TTipoPreset::Volume, false));
  for (const double preco : {0.0, -5.99, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(d->AlteraPreco("0A", preco, TNivelPreco::PRECO_A).sucesso) << preco;
  EXPECT_TRUE(NoLog("Cod Virgula  bico 0C não configurado"));
  EXPECT_TRUE(NoLog("Preset não enviado ao bico 0A"));
  // The pause gives any stray frame time to reach `sim_` before the test asserts that none came.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(sim_.Pedidos().empty());

  // The price as the controller will hold it.
  sim_.Responder(Cs("&U0A000599"), RespostaSimulada::Imediata("(U0A)"));
  // The result carries the price as the field holds it, here unchanged at 5.99.
  const retornoTrocaPreco r = d->AlteraPreco("0A", 5.99, TNivelPreco::PRECO_A);
  EXPECT_TRUE(r.sucesso);
  EXPECT_DOUBLE_EQ(r.precoFormatado, 5.99);
  // A price its field rounds is said once for that nozzle and price, however often it is sent.
  d->GetBicos().push_back(Bico("0D", "15", 0, "B15"));
  // A repeat of the price just logged for the nozzle is not logged again. The sequence 5.99, 5.99,
  // 5.98, 5.99 logs the first 5.99, then 5.98, then 5.99 again, giving two, one and three lines in
  // all.
  for (const double preco : {5.99, 5.99, 5.98, 5.99}) {
    sim_.Responder(Cs("&U0D000060"), RespostaSimulada::Imediata("(U0D)"));
    EXPECT_DOUBLE_EQ(d->AlteraPreco("0D", preco, TNivelPreco::PRECO_A).precoFormatado, 6.0);
  }
  EXPECT_EQ(teste::LinhasDoLog("Preco 5,99 do bico 0D enviado como 6").size(), 2u) << teste::LerLog();
  EXPECT_EQ(teste::LinhasDoLog("Preco 5,98 do bico 0D enviado como 6").size(), 1u);
  EXPECT_EQ(teste::LinhasDoLog("enviado como").size(), 3u);

  // The Horustech frame of this driver, by the same rule.
  PEquipamento horus = Cbc06(TModeloEquipamento::HORUSTECH);
  const std::size_t antes = Recebidos();
  for (const double preco : {0.0, -5.99, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(horus->AlteraPreco("0B", preco, TNivelPreco::PRECO_A).sucesso) << preco;
  std::this_thread::sleep_for(50ms);
  // None of the refused HORUSTECH prices produced a byte.
  EXPECT_EQ(Recebidos(), antes);
}

TEST_F(CBC06Test, AbastecimentoUmCartao) {
  PEquipamento d = Cbc06();
  // `GuardarAbastecimento` holds a record to serve instead of replying to one fixed request.
  sim_.GuardarAbastecimento(kUmCartao);
  std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(0);
  ASSERT_NE(a, nullptr);
  // The request depends on the record kind: "(&A67)" for one card, "(&A299)" for two.
  EXPECT_EQ(Pedidos(0), std::vector<std::string>{"(&A67)"});
  EXPECT_EQ(a->abt_ds_cod_virgula, "2E");
  // The total field at 2–7 is 012345, so 123.45 is taken from it rather than 20.123 × 5.99.
  EXPECT_DOUBLE_EQ(a->abt_vl_abastecimento, 123.45);
  EXPECT_DOUBLE_EQ(a->abt_vl_quantidade_cbc, 20.123);
  EXPECT_DOUBLE_EQ(a->abt_vl_preco_unitario, 5.99);
  EXPECT_EQ(a->abt_ds_tempo, "0312");
  EXPECT_EQ(a->abt_tm_duracao, "00:03:12");
  EXPECT_EQ(a->abt_ds_codigo_cbc, "0A");
  EXPECT_EQ(FormatarHora(a->abt_tm_abastecimento.dias), "09:45:00");
  EXPECT_EQ(FormatarDataBr(a->abt_dt_abastecimento.dias), "15/12/2026");
  EXPECT_EQ(a->abt_cd_reg_automacao, 42);
  EXPECT_DOUBLE_EQ(a->abt_vl_encerrante_automacao, 12345.67);
  EXPECT_TRUE(a->Integridade);
  EXPECT_EQ(a->abt_ds_cartao_1, "ABCDEF0123456789");
  EXPECT_EQ(a->abt_ds_cartao_2, "");
  EXPECT_EQ(a->abt_ds_string_full, kUmCartao);
  EXPECT_EQ(a->abt_ds_erro, "");
}

// The 121 characters of a two-card record come whole over the serial line too.
TEST_F(CBC06Test, AbastecimentoDoisCartoesPeloTerminal) {
  PEquipamento d = Cbc06(TModeloEquipamento::CBC, TTipoStringFull::DOISCARTOES, true);
  // The record arrives in two pieces 20 ms apart, so the read must keep collecting bytes until all
  // 121 are in.
  sim_.Responder("(&A299)", RespostaSimulada::EmPedacos({{0ms, kDoisCartoes.substr(0, 60)}, {20ms, kDoisCartoes.substr(60)}}));
  std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->abt_ds_string_full, kDoisCartoes);
  EXPECT_DOUBLE_EQ(a->abt_vl_abastecimento, 123.45);
  EXPECT_DOUBLE_EQ(a->abt_vl_quantidade_cbc, 20.123);
  EXPECT_DOUBLE_EQ(a->abt_vl_preco_unitario, 5.99);
  EXPECT_EQ(a->abt_tm_duracao, "00:03:12");
  EXPECT_EQ(a->abt_ds_codigo_cbc, "0B");
  EXPECT_EQ(FormatarDataBr(a->abt_dt_abastecimento.dias), "14/11/2026");
  EXPECT_EQ(FormatarHora(a->abt_tm_abastecimento.dias), "18:07:00");
  EXPECT_EQ(a->abt_cd_reg_automacao, 1234);
  EXPECT_DOUBLE_EQ(a->abt_vl_encerrante_automacao, 76543.21);
  EXPECT_EQ(a->abt_cd_km, 123456);
  EXPECT_EQ(a->abt_ds_cartao_1, "1111222233334444");
  EXPECT_EQ(a->abt_ds_cartao_2, "5555666677778888");
  EXPECT_TRUE(a->Integridade);

  // Positions count bytes: two unused bytes that happen to be UTF-8 shift nothing.
  std::string utf8 = kDoisCartoes;
  // Bytes 3–4 sit in the leading filler. Replacing them with a two-byte UTF-8 pair leaves every
  // field at its byte position.
  utf8.replace(3, 2, "\xC3\xA9");
  sim_.Responder("(&A299)", RespostaSimulada::Imediata(utf8));
  a = d->LerAbastecimento(0);
  ASSERT_NE(a, nullptr);
  EXPECT_DOUBLE_EQ(a->abt_vl_abastecimento, 123.45);
  EXPECT_EQ(a->abt_ds_codigo_cbc, "0B");
  EXPECT_EQ(a->abt_cd_reg_automacao, 1234);
  EXPECT_DOUBLE_EQ(a->abt_vl_encerrante_automacao, 76543.21);
  EXPECT_EQ(a->abt_ds_cartao_2, "5555666677778888");
}

// No fueling: nothing waiting, a status reply, a reply without its end, or no record format.
TEST_F(CBC06Test, SemAbastecimento) {
  PEquipamento d = Cbc06();
  // Each reply yields null: nothing waiting, a status reply, a reply with no closing parenthesis,
  // and a reply with leading spaces.
  for (const char* resposta : {"(0)", "(S0123456)", "(0A0012", " (0) "}) {
    SCOPED_TRACE(resposta);
    sim_.Responder("(&A67)", RespostaSimulada::Imediata(resposta));
    EXPECT_EQ(d->LerAbastecimento(0), nullptr);
  }
  sim_.Responder("(&A67)", RespostaSimulada::Nunca());
  EXPECT_EQ(d->LerAbastecimento(0), nullptr);

  PEquipamento semId = Cbc06(TModeloEquipamento::CBC, TTipoStringFull::SEMIDENTIFICACAO);
  const std::size_t antes = Recebidos();
  // A driver set for records without identification sends no fueling request at all.
  EXPECT_EQ(semId->LerAbastecimento(0), nullptr);
  EXPECT_TRUE(Pedidos(antes).empty());
}

// A reply a byte short or long is no record of its layout: nothing is parsed, the line says why,
// and the next read takes the record whole.
TEST_F(CBC06Test, RegistroDeOutroTamanhoNaoELido) {
  // Removes the byte at the 1-based position, so the reply is one byte short.
  auto sem = [](std::string r, std::size_t posicao) { return r.erase(posicao - 1, 1); };
  struct Caso {
    const char* nome;
    TTipoStringFull tipo;
    std::string resposta;
    const char* motivo;
  };
  const Caso casos[] = {
      {"um cartao, byte 30 perdido", TTipoStringFull::UMCARTAO, sem(kUmCartao, 30), "resposta curta (66 de 67 caracteres)"},
      {"um cartao, byte 45 perdido", TTipoStringFull::UMCARTAO, sem(kUmCartao, 45), "resposta curta (66 de 67 caracteres)"},
      {"um cartao, byte a mais", TTipoStringFull::UMCARTAO, "(1" + kUmCartao.substr(1), "resposta longa (68 de 67 caracteres)"},
      {"um cartao, lixo antes do registro", TTipoStringFull::UMCARTAO, "x" + kUmCartao.substr(1), "resposta sem o início ("},
      {"dois cartoes, byte 60 perdido", TTipoStringFull::DOISCARTOES, sem(kDoisCartoes, 60),
       "resposta curta (120 de 121 caracteres)"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The log is cleared so that `NoLog` sees only this row's reason.
    teste::ApagarLog();
    PEquipamento d = Cbc06(TModeloEquipamento::CBC, c.tipo);
    const std::string pedido = c.tipo == TTipoStringFull::UMCARTAO ? "(&A67)" : "(&A299)";
    sim_.Responder(pedido, RespostaSimulada::Imediata(c.resposta));
    EXPECT_EQ(d->LerAbastecimento(0), nullptr);
    EXPECT_TRUE(NoLog(std::string("Abastecimento não lido: ") + c.motivo)) << teste::LerLog();
    sim_.Responder(pedido, RespostaSimulada::Imediata(c.tipo == TTipoStringFull::UMCARTAO ? kUmCartao : kDoisCartoes));
    const std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(0);
    ASSERT_NE(a, nullptr);
    EXPECT_DOUBLE_EQ(a->abt_vl_abastecimento, 123.45);
  }
}

// Date and time fields that do not build give the present and the mark; a date of the current
// year that lies after today is of the year before; the mandatory numbers raise.
TEST_F(CBC06Test, DataHoraECamposObrigatorios) {
  PEquipamento d = Cbc06();
  auto ler = [&](std::string registro) {
    sim_.Responder("(&A67)", RespostaSimulada::Imediata(registro));
    return d->LerAbastecimento(0);
  };
  std::string horaRuim = kUmCartao;
  // Index 28 is the hour field. An hour of 25 cannot build a time, so the record keeps parsing
  // with an error mark and the fixture's present clock.
  horaRuim.replace(28, 2, "25");  // hour 25
  std::unique_ptr<TAbastecimento> a = ler(horaRuim);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->abt_ds_erro, "[Data Hora Tempo inválidos]");
  // Any invalid date, hour or time zeroes the duration along with the mark.
  EXPECT_EQ(a->abt_tm_duracao, "00:00:00");
  EXPECT_EQ(FormatarDataHoraBr(a->abt_dt_abastecimento.dias + a->abt_tm_abastecimento.dias), "16/12/2026 10:30:00");

  std::string tempoRuim = kUmCartao;
  tempoRuim.replace(20, 4, "0375");  // 75 seconds
  a = ler(tempoRuim);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->abt_ds_erro, "[Data Hora Tempo inválidos]");

  // 31 December read on 1 January.
  Relogio(2027, 1, 1, 0, 10);
  std::string reveillon = kUmCartao;
  // Index 26 is the day field. Day 31 of month 12, read on the next year's first day, lies after
  // today and is put in the year before.
  reveillon.replace(26, 2, "31");
  a = ler(reveillon);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(FormatarDataBr(a->abt_dt_abastecimento.dias), "31/12/2026");
  EXPECT_EQ(a->abt_ds_erro, "");
  // Today itself is this year.
  std::string hoje = kUmCartao;
  hoje.replace(26, 2, "01");
  // Day and month 01 equal today, which is not after it, so the record stays in the current year.
  hoje.replace(32, 2, "01");
  a = ler(hoje);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(FormatarDataBr(a->abt_dt_abastecimento.dias), "01/01/2027");

  // These are the total, quantity, register and totalizer fields. Any non-digit in them throws
  // instead of giving a record.
  for (const auto& [posicao, tamanho] : {std::pair{2, 6}, {8, 6}, {34, 4}, {38, 10}}) {
    SCOPED_TRACE(posicao);
    std::string ruim = kUmCartao;
    ruim.replace(posicao, tamanho, std::string(tamanho, 'x'));
    EXPECT_THROW(ler(ruim), ErroConversao);
  }
  // The unit price is not mandatory.
  std::string semPreco = kUmCartao;
  // A bad price field reads as 0 and does not stop the record.
  semPreco.replace(14, 4, "xxxx");
  a = ler(semPreco);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->abt_vl_preco_unitario, 0);
}

TEST_F(CBC06Test, StatusEValoresEmAndamento) {
  PEquipamento d = Cbc06();
  // Nozzle 0A is row 7 (position 9), 0B row 8 (position 10).
  const std::string quarenta(40, 'F');
  // While &V lists both nozzles, their status reads A and 0A's value 001250 is read as 12.5.
  sim_.Responder("(&S)", RespostaSimulada::Imediata("(FFFFFFBL" + quarenta + "XYZ)"));
  sim_.Responder("(&V)", RespostaSimulada::Imediata("(0A0012500B000000)"));
  EXPECT_EQ(d->LerStatus(), "(FFFFFFBL" + quarenta + "XY;");
  ASSERT_EQ(d->GetBicos().size(), 2u);
  EXPECT_EQ(d->GetBicos()[0].bic_fl_status, "A");
  EXPECT_DOUBLE_EQ(d->GetBicos()[0].bic_vl_valor_andamento, 12.5);
  EXPECT_EQ(d->GetBicos()[1].bic_fl_status, "A");
  EXPECT_DOUBLE_EQ(d->GetBicos()[1].bic_vl_valor_andamento, 1000);

  sim_.Responder("(&S)", RespostaSimulada::Imediata("(FFFFFFFL" + quarenta + "XYZ)"));
  sim_.Responder("(&V)", RespostaSimulada::Imediata("(0)"));
  // With no entry in the &V reply, 0A's status comes from the status string and its in-progress
  // value goes back to 0.
  d->LerStatus();
  EXPECT_EQ(d->GetBicos()[0].bic_fl_status, "L");  // position 7 + 2
  EXPECT_EQ(d->GetBicos()[0].bic_vl_valor_andamento, 0);

  // A silent controller.
  sim_.ResponderDemais(RespostaSimulada::Nunca());
  // Silence on both requests leaves ";" and clears the status letters.
  EXPECT_EQ(d->LerStatus(), ";");
  EXPECT_EQ(d->GetBicos()[0].bic_fl_status, "");
}

TEST_F(CBC06Test, TotaisDoBico) {
  PEquipamento d = Cbc06();
  // 16 characters up to the NUL: 8 digits.
  sim_.Responder(Cs("&T0Al"), RespostaSimulada::Imediata(std::string("(T0Al12345678XY)\0zz", 19)));
  // The price 00000599 is read with 0A's two decimals as 5.99.
  sim_.Responder(Cs("&T0AU"), RespostaSimulada::Imediata("(T0AU00000599)"));
  retornoTotaisBico t = d->LeituraTotaisBico("0A");
  EXPECT_EQ(t.BicDsCodigoConcentrador, "0A");
  EXPECT_DOUBLE_EQ(t.Encerrante, 123456.78);
  EXPECT_DOUBLE_EQ(t.Preco, 5.99);

  sim_.Responder(Cs("&T0Bl"), RespostaSimulada::Imediata("(T0Bl000123456789)"));
  // Nozzle 0B has comma code 3E, so 00005999 is read as 5.999.
  sim_.Responder(Cs("&T0BU"), RespostaSimulada::Imediata("(T0BU00005999)"));
  t = d->LeituraTotaisBico("0B");
  EXPECT_DOUBLE_EQ(t.Encerrante, 12345.67);  // 10 digits
  EXPECT_DOUBLE_EQ(t.Preco, 5.999);

  sim_.ResponderDemais(RespostaSimulada::Nunca());
  // Silence leaves both values at 0 rather than throwing.
  t = d->LeituraTotaisBico("0A");
  EXPECT_EQ(t.Encerrante, 0);
  EXPECT_EQ(t.Preco, 0);
  // A preset also fails when the controller is silent.
  EXPECT_FALSE(d->Preset("0A", 10));
}

TEST_F(CBC06Test, CartaoNaoCadastrado) {
  for (const auto modelo : {TModeloEquipamento::CBC, TModeloEquipamento::HORUSTECH}) {
    const bool horustech = modelo == TModeloEquipamento::HORUSTECH;
    SCOPED_TRACE(horustech ? "horustech" : "cbc");
    PEquipamento d = Cbc06(modelo);
    const std::string pedido = horustech ? ">?00020C74" : "(?A80)";
    const std::string confirma = horustech ? ">?0002186A" : "(?I88)";
    // Each model answers in its own frame, with the card and sensor at fixed positions.
    sim_.Responder(pedido, RespostaSimulada::Imediata(horustech ? ">!00200C000000A1ZZZZZZ1234567890ABCDEF00"
                                                                : "(?1234567890ABCDEF07)"));
    // The confirmation gets no reply, yet the card is still returned, so the result does not
    // depend on that reply.
    sim_.Responder(confirma, RespostaSimulada::Nunca());
    const std::size_t antes = Recebidos();
    const std::vector<TCartaoNaoCadastrado> lista = d->LerCartaoNaoCadastrado();
    ASSERT_EQ(lista.size(), 1u);
    EXPECT_EQ(lista[0].Cartao, "1234567890ABCDEF");
    EXPECT_EQ(lista[0].Sensor, horustech ? "A1" : "07");
    // The card is stamped with the fixture's present clock, since the reply carries no time.
    EXPECT_EQ(FormatarDataHoraBr(lista[0].DataHora.dias), "16/12/2026 10:30:00");
    EXPECT_EQ(Pedidos(antes, 2), (std::vector<std::string>{pedido, confirma}));
  }
  // Without a model nothing is asked.
  PEquipamento d = Cbc06(TModeloEquipamento::SEMMODELO);
  const std::size_t antes = Recebidos();
  EXPECT_TRUE(d->LerCartaoNaoCadastrado().empty());
  EXPECT_TRUE(Pedidos(antes).empty());
}

// A slot reply: the card at 16, four shift times, the kind.
std::string Slot(const std::string& cartao) { return "(LF000000000000" + cartao + "060014000000000001)"; }

TEST_F(CBC06Test, ListaDeCartoes) {
  PEquipamento d = Cbc06();
  // The slot number is padded to six digits.
  auto pedido = [](int slot) { return Cs("?LF" + ZerosEsquerda(std::to_string(slot), 6)); };
  // Two replies queue for slot 0: "(0)" first, so the driver asks slot 0 again and then gets the
  // card.
  sim_.Responder(pedido(0), RespostaSimulada::Imediata("(0)"));
  sim_.Responder(pedido(0), RespostaSimulada::Imediata(Slot("1234567890ABCDEF")));
  sim_.Responder(pedido(1), RespostaSimulada::Imediata(Slot("0000000000000000")));
  sim_.Responder(pedido(2), RespostaSimulada::Imediata(Slot("FEDCBA0987654321")));
  // An all-zero card is an empty slot that is skipped, and an all-F card ends the scan as
  // complete. That gives five requests and cards only in slots 0 and 2.
  sim_.Responder(pedido(3), RespostaSimulada::Imediata(Slot("FFFFFFFFFFFFFFFF")));
  const ListaCartoesIdentificacao lista = d->ConsultarListaCartoesIdentificacao();
  EXPECT_TRUE(lista.completa);
  ASSERT_EQ(lista.cartoes.size(), 2u);
  EXPECT_EQ(lista.cartoes[0].Cartao, "1234567890ABCDEF");
  EXPECT_EQ(lista.cartoes[0].idCartao, 0);
  EXPECT_EQ(lista.cartoes[0].turnoInicialA, "0600");
  EXPECT_EQ(lista.cartoes[0].turnoFinalA, "1400");
  EXPECT_EQ(lista.cartoes[0].turnoInicialB, "0000");
  EXPECT_EQ(lista.cartoes[0].turnoFinalB, "0000");
  EXPECT_EQ(lista.cartoes[0].tipo, "01");
  EXPECT_TRUE(lista.cartoes[0].ativo);
  // `idCartao` is the slot number, so the second card is 2.
  EXPECT_EQ(lista.cartoes[1].idCartao, 2);
  EXPECT_EQ(Pedidos(0).size(), 5u);

  // Already stored: not sent again.
  sim_.Responder(pedido(0), RespostaSimulada::Imediata(Slot("1234567890ABCDEF")));
  CadastroCartaoFuncionario c;
  c.Cartao = "1234567890ABCDEF";
  c.Permissao = "1";
  c.Controle = "1";
  // With `VerificarStatus` set, registration scans first. Finding the card in slot 0 stops there
  // and sends no registration frame.
  c.VerificarStatus = true;
  const std::size_t antes = Recebidos();
  EXPECT_EQ(d->CadastrarCartaoIdentificacao(c), TRetornoCadastroCartao::CartaoJaExistente);
  EXPECT_EQ(Pedidos(antes), std::vector<std::string>{pedido(0)});
}

// A scan that cannot finish says so; the registration that needs it then sends nothing.
TEST_F(CBC06Test, ListaDeCartoesIncompleta) {
  PEquipamento d = Cbc06();
  auto pedido = [](int slot) { return Cs("?LF" + ZerosEsquerda(std::to_string(slot), 6)); };

  // Silence at the second slot.
  sim_.Responder(pedido(0), RespostaSimulada::Imediata(Slot("1234567890ABCDEF")));
  // Silence at slot 1 ends the scan incomplete but keeps the card already read.
  sim_.Responder(pedido(1), RespostaSimulada::Nunca());
  ListaCartoesIdentificacao lista = d->ConsultarListaCartoesIdentificacao();
  EXPECT_FALSE(lista.completa);
  EXPECT_EQ(lista.cartoes.size(), 1u);
  EXPECT_TRUE(NoLog("Leitura dos cartões interrompida: sem resposta na posição 1"));

  // "(0)" for ever: the sixth one in a row ends it.
  std::size_t antes = Recebidos();
  // Five "(0)" replies are retried and the sixth request gets the card. Slot 1 is still silent, so
  // seven requests are sent.
  for (int i = 0; i < 5; ++i) sim_.Responder(pedido(0), RespostaSimulada::Imediata("(0)"));
  sim_.Responder(pedido(0), RespostaSimulada::Imediata(Slot("1234567890ABCDEF")));
  lista = d->ConsultarListaCartoesIdentificacao();  // five are borne
  EXPECT_EQ(Pedidos(antes).size(), 7u);
  antes = Recebidos();
  // With "(0)" for every request, six requests are sent and then the scan stops incomplete.
  sim_.ResponderDemais(RespostaSimulada::Imediata("(0)"));
  lista = d->ConsultarListaCartoesIdentificacao();
  EXPECT_FALSE(lista.completa);
  EXPECT_EQ(Pedidos(antes).size(), 6u);

  // More slots than the limit.
  ambiente_->limiteSlotsCartoes = 3;
  // Empty slots never end the scan, so only the limit of 3 stops it, and the result is incomplete.
  sim_.ResponderDemais(RespostaSimulada::Imediata(Slot("0000000000000000")));
  antes = Recebidos();
  lista = d->ConsultarListaCartoesIdentificacao();
  EXPECT_FALSE(lista.completa);
  EXPECT_EQ(Pedidos(antes).size(), 3u);

  CadastroCartaoFuncionario c;
  c.Cartao = "1234567890ABCDEF";
  c.Permissao = "1";
  c.Controle = "1";
  c.VerificarStatus = true;
  antes = Recebidos();
  // An incomplete scan cannot prove the card absent, so nothing is registered.
  EXPECT_EQ(d->CadastrarCartaoIdentificacao(c), TRetornoCadastroCartao::NaoCadastrado);
  const auto enviados = Pedidos(antes);
  EXPECT_EQ(enviados.size(), 3u) << "only the scan";
  for (const std::string& p : enviados) EXPECT_TRUE(p.starts_with("(?LF")) << p;
}

TEST_F(CBC06Test, CartaoVeiculoNaoImplementado) {
  PEquipamento d = Cbc06();
  EXPECT_FALSE(d->CadastrarCartaoVeiculo({}));
  // This log line spells the model in lower case, unlike CBC04's.
  EXPECT_TRUE(NoLog("CadastroCartaoVeiculo não implementado para cbc06"));
}

}  // namespace
}  // namespace vorzo::equipamento
