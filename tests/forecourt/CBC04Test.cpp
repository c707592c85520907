/*
 * Checks the CBC04 driver against the simulated controller `sim_` of the `DriverTextoTeste`
 * fixture. Each test connects a driver and gives `sim_` the reply to one exact request. It then
 * calls the driver and checks the return value, the requests `sim_` recorded, the wait windows and
 * the log. Commands are compared as the framed, checksummed strings built by `Cs`. Fueling records
 * are 50-character replies read at fixed byte positions. Status characters are picked from the
 * status reply at a position worked out from each nozzle code. Unsupported operations must log and
 * send nothing.
 */
#include "forecourt/drivers/CBC04.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "forecourt/CompanyTech.hpp"
#include "forecourt/DriverTextoTeste.hpp"
#include "framework/DataHora.hpp"
#include "framework/Erro.hpp"

namespace vorzo::equipamento {
namespace {

using teste::RespostaSimulada;

// Builds the exact bytes the driver must put on the wire: the command with its `AdicionaChecksum`
// suffix, inside parentheses, so expectations compare whole frames.
std::string Cs(const std::string& comando) { return "(" + AdicionaChecksum(comando) + ")"; }

// 20,123 L at 5,99 (comma code 2E) with the total left at 0, 03:12, nozzle 04, 15/12 09:45,
// register 42, totalizer 12345,67.
const std::string kRegistro = "(00000002012305992E031204150945120042000123456700)";

class CBC04Test : public DriverTextoTeste {
 protected:
  // By default there are two nozzles: 0A with comma code 2E (two decimals) and 0B with 3E (three
  // decimals). Nozzle 0C is left out so the tests can check how an unconfigured nozzle is refused.
  PEquipamento Cbc04(std::vector<TBico> bicos = {Bico("0A", "2E"), Bico("0B", "3E")}) {
    return Conectado("CBCPROTOCOLO", TModeloEquipamento::CBC, TTipoStringFull::UMCARTAO, std::move(bicos));
  }
};

TEST_F(CBC04Test, Comandos) {
  // One row per operation. It holds the single frame expected on the wire, the reply `sim_` gives
  // to it, the wait time in milliseconds and the result the operation must return.
  struct Caso {
    const char* nome;
    std::function<bool(IEquipamento&)> operacao;
    std::string enviado;
    std::string resposta;  // "" none
    int tempo;
    bool resultado;
  };
  // The rows show three rules. A reply that echoes another nozzle (P0B to a 0A preset) makes the
  // call fail. PRECO_C frames exactly like PRECO_A. The price width follows the comma code: 5.99
  // on 2E is 000599 and 5.999 on 3E is 005999, while a preset of 12.5 is framed as 001250.
  const std::vector<Caso> casos = {
      {"preset", [](IEquipamento& d) { return d.Preset("0A", 12.5); }, Cs("&P0A001250"), "(P0A)", 1000, true},
      {"preset de outro bico", [](IEquipamento& d) { return d.Preset("0A", 12.5); }, Cs("&P0A001250"), "(P0B)", 1000,
       false},
      {"preco A", [](IEquipamento& d) { return d.AlteraPreco("0A", 5.99, TNivelPreco::PRECO_A).sucesso; },
       Cs("&U0A000599"), "(U0A)", 1000, true},
      {"preco C sai igual ao A",
       [](IEquipamento& d) { return d.AlteraPreco("0A", 5.99, TNivelPreco::PRECO_C).sucesso; }, Cs("&U0A000599"),
       "(U0A)", 1000, true},
      {"preco com tres casas",
       [](IEquipamento& d) { return d.AlteraPreco("0B", 5.999, TNivelPreco::PRECO_B).sucesso; }, Cs("&U0B005999"),
       "(U0B)", 1000, true},
      // Decimal code 15: a divisor of 10, one decimal; the price framed is the price reported.
      {"preco com uma casa",
       [](IEquipamento& d) {
         // The nozzle is pushed into the driver's own list and the driver is shared by all rows,
         // so 0D is still there for the checks after the loop.
         d.GetBicos().push_back(Bico("0D", "15"));
         const retornoTrocaPreco r = d.AlteraPreco("0D", 5.99, TNivelPreco::PRECO_A);
         // A divisor of 10 leaves one decimal, so 5.99 rounds to 6.0, framed as 000060.
         // `precoFormatado` must report that framed 6.0, not the 5.99 that was asked for.
         return r.sucesso && r.precoFormatado == 6.0;
       },
       Cs("&U0D000060"), "(U0D)", 1000, true},
      {"modo libera, qualquer resposta",
       [](IEquipamento& d) { return d.AlteraEstadoBico("0A", TEquipamentoModoBomba::Libera); }, Cs("&M0AL"), "(X)",
       300, true},
      {"habilitar sensor libera",
       [](IEquipamento& d) { return d.AlteraEstadoBico("0A", TEquipamentoModoBomba::HabilitarSensor); }, Cs("&M0AL"),
       "(M0A)", 300, true},
      {"desabilitar sensor bloqueia",
       [](IEquipamento& d) { return d.AlteraEstadoBico("0A", TEquipamentoModoBomba::DesabilitarSensor); },
       Cs("&M0AB"), "(M0A)", 300, true},
      {"modo sem resposta",
       [](IEquipamento& d) { return d.AlteraEstadoBico("0A", TEquipamentoModoBomba::ParaAbastecimento); },
       Cs("&M0AS"), "", 300, false},
      {"avanco", [](IEquipamento& d) { return d.IncrementarPonteiroAbastecimento(TAbastecimento()); }, "(&I)", "",
       500, true},
  };
  PEquipamento d = Cbc04();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // An empty reply becomes `Nunca`, so the driver runs out its whole wait instead of reading
    // something.
    sim_.Responder(c.enviado, c.resposta.empty() ? RespostaSimulada::Nunca() : RespostaSimulada::Imediata(c.resposta));
    // The count taken before the call lets `Pedidos` select only the frames this row sent.
    const std::size_t antes = Recebidos();
    LimparJanelas();
    EXPECT_EQ(c.operacao(*d), c.resultado);
    EXPECT_EQ(Pedidos(antes, 1), std::vector<std::string>{c.enviado});
    // Over TCP both windows, whatever the first one brought.
    const auto janelas = Janelas();
    // Each window is the row's time plus 100 ms, so a preset at 1000 waits two windows of 1100 ms.
    const std::chrono::milliseconds janela(c.tempo + 100);
    EXPECT_EQ(janelas, (std::vector<std::chrono::milliseconds>{janela, janela}));
  }
  // 10000 needs seven digits in cents (1000000) and does not fit the six-digit field. 0.004 rounds
  // to zero cents. Both calls fail without sending anything.
  EXPECT_FALSE(d->Preset("0A", 10000));
  EXPECT_FALSE(d->Preset("0A", 0.004));
  // 100 is more than the price field of comma code 2E holds, so it fails before any frame is
  // built.
  EXPECT_FALSE(d->AlteraPreco("0A", 100, TNivelPreco::PRECO_A).sucesso);
  // Zero, negative, NaN and infinite prices are refused on both the two-decimal nozzle 0A and the
  // one-decimal nozzle 0D.
  for (const double preco : {0.0, -5.99, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(d->AlteraPreco("0A", preco, TNivelPreco::PRECO_A).sucesso) << preco;
    EXPECT_FALSE(d->AlteraPreco("0D", preco, TNivelPreco::PRECO_A).sucesso) << preco;
  }
  // A nozzle absent from the list has no comma code, so the price cannot be framed and the failure
  // is logged.
  EXPECT_FALSE(d->AlteraPreco("0C", 5, TNivelPreco::PRECO_A).sucesso);
  EXPECT_TRUE(NoLog("Cod Virgula  bico 0C não configurado"));
  EXPECT_TRUE(NoLog("Envio ->&P0A001250"));
  // The total number of requests equals the number of rows, which proves that none of the refused
  // calls after the loop reached the controller.
  EXPECT_EQ(sim_.Pedidos().size(), casos.size()) << "nothing more sent";
}

TEST_F(CBC04Test, Abastecimento) {
  PEquipamento d = Cbc04();
  // Layout of the 50-byte record: total at 1–6, quantity at 7–12, price at 13–16, comma code at
  // 17–18, time at 19–22, nozzle at 23–24, day at 25–26, hour at 27–28, minute at 29–30, month at
  // 31–32, register at 33–36 and totalizer at 37–46.
  sim_.Responder("(&A)", RespostaSimulada::Imediata(kRegistro));
  std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(0);
  ASSERT_NE(a, nullptr);
  EXPECT_DOUBLE_EQ(a->abt_vl_quantidade_cbc, 20.123);
  EXPECT_DOUBLE_EQ(a->abt_vl_preco_unitario, 5.99);
  EXPECT_DOUBLE_EQ(a->abt_vl_abastecimento, 120.53) << "20.123 x 5.99 = 120.53677, cut to cents";
  EXPECT_EQ(a->abt_ds_cod_virgula, "2E");
  EXPECT_EQ(a->abt_ds_tempo, "0312");
  EXPECT_EQ(a->abt_tm_duracao, "00:03:12");
  EXPECT_EQ(a->abt_ds_codigo_cbc, "04");
  EXPECT_EQ(FormatarDataBr(a->abt_dt_abastecimento.dias), "15/12/2026");
  EXPECT_EQ(FormatarHora(a->abt_tm_abastecimento.dias), "09:45:00");
  EXPECT_EQ(a->abt_cd_reg_automacao, 42);
  EXPECT_DOUBLE_EQ(a->abt_vl_encerrante_automacao, 12345.67);
  EXPECT_TRUE(a->Integridade);
  EXPECT_EQ(a->abt_ds_cartao_1, "");
  EXPECT_EQ(a->abt_ds_string_full, kRegistro);

  std::string comTotal = kRegistro;
  // A non-zero total field replaces the computed product: 012345 is read as 123.45 instead of
  // 20.123 × 5.99.
  comTotal.replace(1, 6, "012345");
  sim_.Responder("(&A)", RespostaSimulada::Imediata(comTotal));
  a = d->LerAbastecimento(0);
  ASSERT_NE(a, nullptr);
  EXPECT_DOUBLE_EQ(a->abt_vl_abastecimento, 123.45);

  // 31 December read on 1 January.
  Relogio(2027, 1, 1, 0, 5);
  std::string reveillon = kRegistro;
  // Index 25 is the day field. With month 12 and the clock on the next year's first day, day 31
  // lies after today, so the record is dated in the year before.
  reveillon.replace(25, 2, "31");
  sim_.Responder("(&A)", RespostaSimulada::Imediata(reveillon));
  a = d->LerAbastecimento(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(FormatarDataBr(a->abt_dt_abastecimento.dias), "31/12/2026");

  // A reply of "(0)" (nothing waiting) or a status-shaped reply such as "(S12)" yields no fueling
  // at all, not an error.
  for (const char* vazio : {"(0)", "(S12)"}) {
    sim_.Responder("(&A)", RespostaSimulada::Imediata(vazio));
    EXPECT_EQ(d->LerAbastecimento(0), nullptr) << vazio;
  }
  // A byte lost on the line leaves no record of the layout: nothing is read, and the next read
  // takes the record whole.
  for (const std::size_t perdido : {30u, 45u}) {
    SCOPED_TRACE(perdido);
    std::string curto = kRegistro;
    // Erasing index 29 hits the minute field and index 44 hits the totalizer. Either way the reply
    // is 49 bytes long and is rejected by its length alone.
    curto.erase(perdido - 1, 1);
    sim_.Responder("(&A)", RespostaSimulada::Imediata(curto));
    EXPECT_EQ(d->LerAbastecimento(0), nullptr);
    EXPECT_TRUE(teste::LerLog().find("Abastecimento nao lido: resposta curta (49 de 50 caracteres)") !=
                std::string::npos)
        << teste::LerLog();
    sim_.Responder("(&A)", RespostaSimulada::Imediata(kRegistro));
    a = d->LerAbastecimento(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->abt_cd_reg_automacao, 42);
  }
  std::string ruim = kRegistro;
  // Index 33 starts the register field. A non-digit in this mandatory field throws `ErroConversao`
  // instead of returning null.
  ruim.replace(33, 4, "00x2");
  sim_.Responder("(&A)", RespostaSimulada::Imediata(ruim));
  EXPECT_THROW(d->LerAbastecimento(0), ErroConversao);
}

// Codes 0x, 4x, 8x, Cx read the status at h - 1, the others at h + 15.
TEST_F(CBC04Test, PosicoesDoStatus) {
  PEquipamento d = Cbc04({Bico("04", "2E"), Bico("14", "2E"), Bico("C1", "2E"), Bico("8F", "2E"), Bico("2F", "2E")});
  // Position n holds the letter of n (1 = "(", 2..36 = "B".."Z","a"..), 51 kept.
  std::string r = "(";
  // Each position i from 2 to 51 gets the letter `'A' + (i − 1) % 26`, so every expected status
  // character can be found by its position.
  for (int i = 2; i <= 51; ++i) r += static_cast<char>('A' + (i - 1) % 26);
  r += ")";
  sim_.Responder("(&S)", RespostaSimulada::Imediata(r));
  // `LerStatus` keeps the first 51 bytes and appends ";", dropping the closing parenthesis at
  // index 51.
  EXPECT_EQ(d->LerStatus(), r.substr(0, 51) + ";");
  const auto& b = d->GetBicos();
  EXPECT_EQ(b[0].bic_fl_status, r.substr(2, 1));   // 04: 3
  EXPECT_EQ(b[1].bic_fl_status, r.substr(18, 1));  // 14: 19
  EXPECT_EQ(b[2].bic_fl_status, "(");              // C1: 0, the first character
  EXPECT_EQ(b[3].bic_fl_status, r.substr(13, 1));  // 8F: 14
  EXPECT_EQ(b[4].bic_fl_status, r.substr(29, 1));  // 2F: 30

  // A silent controller; a status that ends before the position.
  sim_.Responder("(&S)", RespostaSimulada::Nunca());
  EXPECT_EQ(d->LerStatus(), ";");
  // After silence the status string is just ";". Position 19 lies beyond it and gives an empty
  // status, while C1's position 0 still yields ";".
  EXPECT_EQ(d->GetBicos()[1].bic_fl_status, "");
  EXPECT_EQ(d->GetBicos()[2].bic_fl_status, ";");

  // Positions count bytes: a pair that happens to be UTF-8 is two of them.
  std::string utf8 = r;
  // Two bytes are replaced by two bytes, so every later position stays where it was.
  utf8.replace(1, 2, "\xC3\xA9");
  sim_.Responder("(&S)", RespostaSimulada::Imediata(utf8));
  EXPECT_EQ(d->LerStatus(), utf8.substr(0, 51) + ";");
  EXPECT_EQ(d->GetBicos()[1].bic_fl_status, r.substr(18, 1));
  EXPECT_EQ(d->GetBicos()[4].bic_fl_status, r.substr(29, 1));

  // `updateBicos` replaces the list. G is not a hex digit, so computing its position throws.
  d->updateBicos({Bico("0G", "2E")});
  sim_.Responder("(&S)", RespostaSimulada::Imediata(r));
  EXPECT_THROW(d->LerStatus(), ErroConversao);
}

// Each unsupported call returns its negative or empty value, writes its own log line and sends no
// request.
TEST_F(CBC04Test, SemSuporte) {
  PEquipamento d = Cbc04();
  EXPECT_FALSE(d->PresetIdentificado("0A", 10, "0000000000000001", TIdentificadorPreset::Cliente, TTipoPreset::Volume,
                                     false));
  EXPECT_TRUE(d->LerCartaoNaoCadastrado().empty());
  EXPECT_EQ(d->CadastrarCartaoIdentificacao({}), TRetornoCadastroCartao::NaoCadastrado);
  EXPECT_FALSE(d->CadastrarCartaoVeiculo({}));
  EXPECT_FALSE(d->ExcluirCartaoIdentificacao({}));
  const ListaCartoesIdentificacao lista = d->ConsultarListaCartoesIdentificacao();
  EXPECT_TRUE(lista.cartoes.empty());
  // `completa` is false, so callers can tell an empty result that was never fetched from an empty
  // card list.
  EXPECT_FALSE(lista.completa);
  for (const char* texto : {"PresetIdentificado não implementado para esse equipamento",
                            "LerCartaoNaoCadastrado não implementado para esse equipamento",
                            "Funcionalidade não habilitada para esse modelo",
                            "CadastroCartaoVeiculo não implementado para CBC04",
                            "ExcluirCartaoIdentificacao não implementado para esse equipamento",
                            "ConsultarListaCartoesIdentificacao não implementado para esse equipamento"})
    EXPECT_TRUE(NoLog(texto)) << texto;
  EXPECT_TRUE(sim_.Pedidos().empty());
}

TEST_F(CBC04Test, RelogioETotais) {
  // The reply is registered before connecting because the last argument of `Conectado` asks for
  // the clock to be set during the connection itself.
  sim_.Responder("(&H161030)", RespostaSimulada::Imediata("(H)"));
  // The nozzle code has a leading space. The totals frames below still use 0A, while
  // `BicDsCodigoConcentrador` keeps the first two characters as given, " 0".
  PEquipamento d = Conectado("CBCPROTOCOLO", TModeloEquipamento::CBC, TTipoStringFull::UMCARTAO,
                             {Bico(" 0A", "2E")}, false, true);
  EXPECT_TRUE(NoLog("CBC04 Conectar"));
  EXPECT_TRUE(NoLog("AtualizaHoraConcentrador -> (H)"));
  // The totalizer reply carries eight digits read as 123456.78. The price reply 00000599 is read
  // with code 2E as 5.99.
  sim_.Responder(Cs("&T0Al"), RespostaSimulada::Imediata("(T0Al12345678XY)"));
  sim_.Responder(Cs("&T0AU"), RespostaSimulada::Imediata("(T0AU00000599)"));
  const retornoTotaisBico t = d->LeituraTotaisBico(" 0A");
  EXPECT_EQ(t.BicDsCodigoConcentrador, " 0");
  EXPECT_DOUBLE_EQ(t.Encerrante, 123456.78);
  EXPECT_DOUBLE_EQ(t.Preco, 5.99);
  // The clock frame goes first at connection, then the totalizer and price requests in that order.
  EXPECT_EQ(Pedidos(0, 3), (std::vector<std::string>{"(&H161030)", Cs("&T0Al"), Cs("&T0AU")}));
}

}  // namespace
}  // namespace vorzo::equipamento
