#include "forecourt/drivers/Horustech.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <thread>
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

constexpr auto& Resposta = RespostaHorustech;

// The fueling record after its first six characters: nozzle 03, 123,45 (2 decimals) / 20,123 L
// (3) at 5,990 (3), register 9902 (overlapping the price), 03:12, 15/12, intact, 09:45:30,
// cards CARTAO2... and CARTAO1..., totalizer 1234567.
const std::string kCorpo =
    "A1XXXXXXX03ABCD00012345000201230059902330312151200094530ZZZZZZZZZZZZZZZZZZZZCARTAO2000000002CARTAO1000000001"
    "0001234567";

class HorustechTest : public DriverTextoTeste {
 protected:
  PEquipamento Horus(TTipoStringFull tipo = TTipoStringFull::UMCARTAO, std::vector<TBico> bicos = {},
                     bool serial = false) {
    // 03 and 04 keep the one-digit code of this controller's records.
    if (bicos.empty())
      bicos = {Bico("01", "2E", 7, "007"), Bico("02", "3E", 0, "B12"), Bico("A1", "2E"), Bico("03", "3", 0, "B12"),
               Bico("04", "2")};
    return Conectado("HORUSTECH", TModeloEquipamento::HORUSTECH, tipo, std::move(bicos), serial);
  }
};

TEST_F(HorustechTest, Comandos) {
  struct Caso {
    const char* nome;
    std::function<bool(IEquipamento&)> operacao;
    std::string enviado;
    std::string resposta;  // "" none
    int tempo;
    bool resultado;
  };
  auto funcionario = [](const char* permissao) {
    CadastroCartaoFuncionario c;
    c.Cartao = "1234567890ABCDEF";
    c.Permissao = permissao;
    c.VerificarStatus = true;  // not used by this controller
    return c;
  };
  TCartaoIdenficacao excluir;
  excluir.Cartao = "1234567890ABCDEF";
  excluir.tipo = "01";
  // "A" where the controller said "X", under the checksum of "X".
  std::string trocada = Resposta("3212X000000");
  trocada[10] = 'A';
  const std::vector<Caso> casos = {
      // Kept as the controller knows it: without the id, length field 0x24 over 21 characters.
      {"preset identificado",
       [](IEquipamento& d) {
         return d.PresetIdentificado("0A", 20, "0000000000000123", TIdentificadorPreset::Cliente, TTipoPreset::Volume,
                                     false);
       },
       ">?0024260A1VN00200099V000008D", "(F0A)", 1000, true},
      {"preset identificado do frentista",
       [](IEquipamento& d) {
         return d.PresetIdentificado("0A", 12.5, "TAG0000000000001", TIdentificadorPreset::Frentista,
                                     TTipoPreset::Dinheiro, true);
       },
       AdicionaChecksum(">?0024260A0$S00125099$00000", true), ">!0002260A", 1000, false},
      {"preset", [](IEquipamento& d) { return d.Preset("0A", 12.5); }, AdicionaChecksum(">?000A090A001250", true),
       "(P0A)", 1000, true},
      // Kept: length field 0x18 over 20 characters.
      {"exclusao de cartao", [&](IEquipamento& d) { return d.ExcluirCartaoIdentificacao(excluir); },
       ">?00180E011234567890ABCDEF80", ">!0E00000", 2000, true},
      {"exclusao recusada", [&](IEquipamento& d) { return d.ExcluirCartaoIdentificacao(excluir); },
       ">?00180E011234567890ABCDEF80", ">!0E00010", 2000, false},
      {"cadastro, permissao 6",
       [&](IEquipamento& d) {
         return d.CadastrarCartaoIdentificacao(funcionario("6")) == TRetornoCadastroCartao::Cadastrado;
       },
       AdicionaChecksum(">?00140D1234567890ABCDEF04", true), Resposta("0D00"), 300, true},
      {"cadastro, outra permissao",
       [&](IEquipamento& d) {
         return d.CadastrarCartaoIdentificacao(funcionario("1")) == TRetornoCadastroCartao::Cadastrado;
       },
       AdicionaChecksum(">?00140D1234567890ABCDEF27", true), "", 300, false},
      {"preco, referencia da fusion",
       [](IEquipamento& d) { return d.AlteraPreco("01", 5.99, TNivelPreco::PRECO_C).sucesso; },
       AdicionaChecksum(">?000B32 72000599", true), Resposta("32 7A000000"), 300, true},
      {"preco, referencia do bico",
       [](IEquipamento& d) { return d.AlteraPreco("02", 5.999, TNivelPreco::PRECO_A).sucesso; },
       AdicionaChecksum(">?000B32120005999", true), Resposta("32120000000"), 300, false},
      // Decimal code 15: a price divisor of 10, and still three decimals in this controller's field.
      {"preco, codigo 15",
       [](IEquipamento& d) {
         d.GetBicos().push_back(Bico("05", "15", 0, "B15"));
         const retornoTrocaPreco r = d.AlteraPreco("05", 5.99, TNivelPreco::PRECO_A);
         return r.sucesso && r.precoFormatado == 5.99;
       },
       AdicionaChecksum(">?000B32150005990", true), Resposta("3215A000000"), 300, true},
      // The one-digit codes a Horustech record writes onto its nozzle: the price keeps its decimals.
      {"preco, codigo de um digito",
       [](IEquipamento& d) {
         const retornoTrocaPreco r = d.AlteraPreco("03", 5.99, TNivelPreco::PRECO_A);
         return r.sucesso && r.precoFormatado == 5.99;
       },
       ">?000B3212000599040", Resposta("3212A000000"), 300, true},
      // A two-character reference gives one character: the frame is one short of its length field.
      {"preco, codigo de um digito e referencia de dois caracteres",
       [](IEquipamento& d) {
         const retornoTrocaPreco r = d.AlteraPreco("04", 6.0, TNivelPreco::PRECO_A);
         return r.sucesso && r.precoFormatado == 6.0;
       },
       ">?000B3210006000FD", Resposta("3210A000000"), 300, true},
      {"preco B, codigo de um digito", [](IEquipamento& d) { return d.AlteraPreco("03", 5.9, TNivelPreco::PRECO_B).sucesso; },
       AdicionaChecksum(">?000B32121005900", true), Resposta("3212A000000"), 300, true},
      {"preco C, codigo de um digito", [](IEquipamento& d) { return d.AlteraPreco("03", 5.8, TNivelPreco::PRECO_C).sucesso; },
       AdicionaChecksum(">?000B32122005800", true), Resposta("3212A000000"), 300, true},
      // A whole frame whose body ends before character 11: there, its checksum's "A".
      {"preco, corpo curto", [](IEquipamento& d) { return d.AlteraPreco("03", 5.99, TNivelPreco::PRECO_A).sucesso; },
       ">?000B3212000599040", Resposta("3200"), 300, false},
      {"preco, checksum da resposta nao confere",
       [](IEquipamento& d) { return d.AlteraPreco("03", 5.99, TNivelPreco::PRECO_A).sucesso; }, ">?000B3212000599040",
       trocada, 300, false},
      {"avanco", [](IEquipamento& d) { return d.IncrementarPonteiroAbastecimento(TAbastecimento()); },
       ">?00020667", "", 300, true},
  };
  PEquipamento d = Horus();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    sim_.Responder(c.enviado, c.resposta.empty() ? RespostaSimulada::Nunca() : RespostaSimulada::Imediata(c.resposta));
    const std::size_t antes = Recebidos();
    LimparJanelas();
    EXPECT_EQ(c.operacao(*d), c.resultado);
    EXPECT_EQ(Pedidos(antes, 1), std::vector<std::string>{c.enviado});
    const auto janelas = Janelas();
    ASSERT_FALSE(janelas.empty());
    EXPECT_EQ(janelas[0], std::chrono::milliseconds(c.tempo + 100));
  }

  const std::size_t antes = Recebidos();
  try {
    d->PresetIdentificado("0A", 20, "000000000000123", TIdentificadorPreset::Cliente, TTipoPreset::Volume, false);
    ADD_FAILURE() << "no failure";
  } catch (const Erro& e) {
    EXPECT_STREQ(e.what(), "IdPreset fora do padrao.");
  }
  EXPECT_FALSE(d->Preset("0A", 10000));
  EXPECT_FALSE(d->Preset("0A", 0.004));
  EXPECT_FALSE(
      d->PresetIdentificado("0A", -1, "0000000000000123", TIdentificadorPreset::Cliente, TTipoPreset::Volume, false));
  EXPECT_FALSE(d->AlteraPreco("01", 10000, TNivelPreco::PRECO_A).sucesso);
  for (const double preco : {0.0, -5.99, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(d->AlteraPreco("01", preco, TNivelPreco::PRECO_A).sucesso) << preco;
    EXPECT_FALSE(d->AlteraPreco("05", preco, TNivelPreco::PRECO_A).sucesso) << preco;
  }
  EXPECT_FALSE(d->AlteraPreco("09", 5, TNivelPreco::PRECO_A).sucesso);
  EXPECT_TRUE(NoLog("Cod Virgula  bico 09 não configurado"));
  // Nothing is sent for these.
  EXPECT_FALSE(d->AlteraEstadoBico("01", TEquipamentoModoBomba::Bloqueia));
  const retornoTotaisBico t = d->LeituraTotaisBico("01");
  EXPECT_EQ(t.Encerrante, 0);
  EXPECT_EQ(t.BicDsCodigoConcentrador, "");
  EXPECT_FALSE(d->CadastrarCartaoVeiculo({}));
  EXPECT_TRUE(NoLog("CadastroCartaoVeiculo não implementado para Horustech!"));
  EXPECT_EQ(Recebidos(), antes);
}

TEST_F(HorustechTest, TrocaDePrecoNoCampoDeSeisDigitos) { ConferirTrocaPrecoHorustech("HORUSTECH", 300); }

// Every connection sets the clock: date, weekday (Sunday 01) and time.
TEST_F(HorustechTest, RelogioNoDomingo) {
  Relogio(2026, 12, 20, 10, 30);  // a Sunday
  const std::string pedido = ">?00100A2612200110300023";
  sim_.Responder(pedido, RespostaSimulada::Imediata(Resposta("0A00")));
  PEquipamento d = Conectado("HORUSTECH", TModeloEquipamento::HORUSTECH, TTipoStringFull::UMCARTAO, {}, false, true);
  EXPECT_EQ(Pedidos(0, 1), std::vector<std::string>{pedido});
  EXPECT_TRUE(NoLog("HORUSTECH Conectar"));
  for (const auto& [dia, semana] : {std::pair{19, 7}, {21, 2}, {25, 6}}) {
    EXPECT_EQ(DiaDaSemana(CodificarDataHora({2026, 12, dia, 0, 0, 0, 0})), semana) << dia;
  }
}

TEST_F(HorustechTest, AbastecimentoComCrLf) {
  PEquipamento d = Horus();
  const std::string resposta = Resposta(kCorpo);
  sim_.Responder(">?000402A1D7", RespostaSimulada::Imediata(resposta + "\r\n"));
  std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->abt_ds_string_full, resposta);
  EXPECT_EQ(a->abt_ds_codigo_cbc, "03");
  EXPECT_DOUBLE_EQ(a->abt_vl_abastecimento, 123.45);
  EXPECT_DOUBLE_EQ(a->abt_vl_quantidade_cbc, 20.123);
  EXPECT_DOUBLE_EQ(a->abt_vl_preco_unitario, 5.99);
  EXPECT_EQ(a->abt_cd_reg_automacao, 9902);
  EXPECT_EQ(a->abt_ds_cod_virgula_valor_total, "2");
  EXPECT_EQ(a->abt_ds_cod_virgula, "3");
  EXPECT_EQ(a->abt_ds_cod_virgula_valor_unitario, "3");
  EXPECT_EQ(a->abt_tm_duracao, "00:03:12");
  EXPECT_EQ(FormatarDataBr(a->abt_dt_abastecimento.dias), "15/12/2026");
  EXPECT_EQ(FormatarHora(a->abt_tm_abastecimento.dias), "09:45:30");
  EXPECT_TRUE(a->Integridade);
  EXPECT_EQ(a->abt_ds_cartao_1, "CARTAO1000000001");
  EXPECT_EQ(a->abt_ds_cartao_2, "") << "one-card record format";
  EXPECT_DOUBLE_EQ(a->abt_vl_encerrante_automacao, 1234567);

  for (const std::string& vazio : {std::string(">!00020245"), std::string("(0)"), std::string(" >!00020245\r\n")}) {
    sim_.Responder(">?000402A1D7", RespostaSimulada::Imediata(vazio));
    EXPECT_EQ(d->LerAbastecimento(0), nullptr) << vazio;
  }
  sim_.Responder(">?000402A1D7", RespostaSimulada::Nunca());
  EXPECT_EQ(d->LerAbastecimento(0), nullptr);

  std::string ruim = kCorpo;
  ruim.replace(37, 1, "x");  // the total's decimals digit
  sim_.Responder(">?000402A1D7", RespostaSimulada::Imediata(Resposta(ruim)));
  EXPECT_THROW(d->LerAbastecimento(0), ErroConversao);
  std::string horaRuim = kCorpo;
  horaRuim.replace(50, 2, "24");
  sim_.Responder(">?000402A1D7", RespostaSimulada::Imediata(Resposta(horaRuim)));
  a = d->LerAbastecimento(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->abt_ds_erro, "[Data Hora Tempo inválidos]");
}

// A fueling reply that is no whole frame is no record: cut short when the link closes or when
// its tail comes after both windows, or with a digit changed under the old checksum. Nothing is
// parsed, the line says why, and the next read gets the record whole.
TEST_F(HorustechTest, RegistroIncompletoOuAlteradoNaoELido) {
  const std::string inteiro = Resposta(kCorpo);
  ASSERT_EQ(inteiro.size(), 126u);
  std::string alterado = inteiro;
  alterado.replace(6 + 18, 1, "9");  // 123,45 becomes 923,45, the checksum stays
  RespostaSimulada fechando = RespostaSimulada::Imediata(inteiro.substr(0, 118));
  fechando.fechar = true;
  struct Caso {
    const char* nome;
    RespostaSimulada resposta;
    const char* motivo;
  };
  const Caso casos[] = {
      {"ligacao fechada no meio", fechando, "resposta curta (118 de 126 caracteres)"},
      {"fim depois da segunda janela",
       RespostaSimulada::EmPedacos({{0ms, inteiro.substr(0, 118)}, {400ms, inteiro.substr(118)}}),
       "resposta curta (118 de 126 caracteres)"},
      {"digito trocado", RespostaSimulada::Imediata(alterado), "checksum inválido"},
      {"comprimento menor que o registro", RespostaSimulada::Imediata(Resposta(kCorpo.substr(0, 100)) + "XXXXXXXXXXXXXXXXXXXX"),
       "comprimento 100 menor que o do registro (118)"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::ApagarLog();
    PEquipamento d = Horus();
    sim_.Responder(">?000402A1D7", c.resposta);
    EXPECT_EQ(d->LerAbastecimento(0), nullptr);
    EXPECT_TRUE(NoLog(std::string("Abastecimento não lido: ") + c.motivo)) << teste::LerLog();
    std::this_thread::sleep_for(450ms);  // the late tail, if any, has come and is dropped
    if (c.resposta.fechar) d = Horus();
    sim_.Responder(">?000402A1D7", RespostaSimulada::Imediata(inteiro));
    std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(0);
    ASSERT_NE(a, nullptr);
    EXPECT_DOUBLE_EQ(a->abt_vl_abastecimento, 123.45);
    EXPECT_DOUBLE_EQ(a->abt_vl_encerrante_automacao, 1234567);
  }
}

// Fields are read at byte positions: two unused bytes that happen to form a UTF-8 character
// shift nothing after them.
TEST_F(HorustechTest, BytesDeUtf8NaoDeslocamOsCampos) {
  PEquipamento d = Horus();
  std::string corpo = kCorpo;
  corpo.replace(3, 2, "\xC3\xA9");
  sim_.Responder(">?000402A1D7", RespostaSimulada::Imediata(Resposta(corpo)));
  std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->abt_ds_codigo_cbc, "03");
  EXPECT_DOUBLE_EQ(a->abt_vl_abastecimento, 123.45);
  EXPECT_DOUBLE_EQ(a->abt_vl_preco_unitario, 5.99);
  EXPECT_EQ(a->abt_ds_cartao_1, "CARTAO1000000001");
  EXPECT_DOUBLE_EQ(a->abt_vl_encerrante_automacao, 1234567);

  PEquipamento s = Horus(TTipoStringFull::UMCARTAO, {Bico("03", "2E"), Bico("04", "2E")});
  sim_.Responder(">?00020162", RespostaSimulada::Imediata(Resposta("01\xC3\xA9LBA")));
  s->LerStatus();
  EXPECT_EQ(s->GetBicos()[0].bic_fl_status, "L");
  EXPECT_EQ(s->GetBicos()[1].bic_fl_status, "B");
}

// Through the connection the controller uses, the two-card record format is kept, so the second
// card is read (over the serial line, where the record is longer than a first read).
TEST_F(HorustechTest, DoisCartoesPeloConectarDoConcentrador) {
  PEquipamento d = Horus(TTipoStringFull::DOISCARTOES, {}, true);
  sim_.Responder(">?000402A1D7", RespostaSimulada::Imediata(Resposta(kCorpo)));
  std::unique_ptr<TAbastecimento> a = d->LerAbastecimento(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->abt_ds_cartao_2, "CARTAO2000000002");
  EXPECT_EQ(a->abt_ds_cartao_1, "CARTAO1000000001");
}

TEST_F(HorustechTest, Status) {
  PEquipamento d = Horus(TTipoStringFull::UMCARTAO, {Bico("01", "2E"), Bico(" 3 ", "2E"), Bico("A1", "2E"),
                                                     Bico("09", "2E")});
  auto status = [&](const std::string& resposta) {
    sim_.Responder(">?00020162", RespostaSimulada::Imediata(resposta));
    const std::string texto = d->LerStatus();
    std::string r;
    for (const TBico& b : d->GetBicos()) r += "[" + b.bic_fl_status + "]";
    return texto + "|" + r;
  };
  for (TBico& b : d->GetBicos()) b.bic_fl_status = "?";
  // The statuses run from 9 to the end of the body: "LBAFZ".
  const std::string sete = Resposta("01LBAFZ");
  EXPECT_EQ(status("  " + sete + " "), sete + "|[L][A][ ][ ]");
  // No reply, a frame that lost its ">" (it would be read one position off) and a reply with no
  // frame at all are no status either: every nozzle's becomes unknown.
  for (const std::string& semQuadro : {std::string(), Resposta("01LBAF").substr(1), std::string("0123456789A")}) {
    SCOPED_TRACE("resposta '" + semQuadro + "'");
    for (TBico& b : d->GetBicos()) b.bic_fl_status = "?";
    EXPECT_EQ(status(semQuadro), "|[ ][ ][ ][ ]");
  }
  EXPECT_TRUE(NoLog("Status não lido: sem resposta"));
  EXPECT_TRUE(NoLog("Status não lido: resposta sem o início >!"));
  // A whole frame too short to hold S: no nozzle has a status.
  EXPECT_EQ(status(Resposta("0")), Resposta("0") + "|[ ][ ][ ][ ]");
  // A whole frame is read as any reply; with a character changed under its checksum it is not,
  // and no status is known.
  const std::string inteira = Resposta("01LBAF");
  EXPECT_EQ(status(inteira), inteira + "|[L][A][ ][ ]");
  std::string trocada = inteira;
  trocada[9] = 'A';
  for (TBico& b : d->GetBicos()) b.bic_fl_status = "?";
  EXPECT_EQ(status(trocada), "|[ ][ ][ ][ ]");
  EXPECT_TRUE(NoLog("Status não lido: checksum inválido"));
  // Cut anywhere before the end of its checksum, the reply says nothing of any nozzle.
  for (std::size_t corte = 1; corte < sete.size(); ++corte) {
    SCOPED_TRACE("resposta cortada em " + std::to_string(corte));
    for (TBico& b : d->GetBicos()) b.bic_fl_status = "?";
    EXPECT_EQ(status(sete.substr(0, corte)), "|[ ][ ][ ][ ]");
  }
  EXPECT_TRUE(NoLog("Status não lido: resposta curta"));
  // A whole frame whose body covers fewer nozzles, alone or followed by bytes of no frame: its
  // checksum and those bytes give no nozzle a status.
  struct Corpo {
    std::string resposta;
    const char* status;
  };
  const Corpo corpos[] = {
      {">!000401AAC8", "[A][ ][ ][ ]"},
      {">!00020144ABL", "[ ][ ][ ][ ]"},
      {Resposta("01LB") + "AFZ", "[L][ ][ ][ ]"},
  };
  ASSERT_EQ(Resposta("01AA"), ">!000401AAC8");
  ASSERT_EQ(Resposta("01"), ">!00020144");
  for (const Corpo& c : corpos) {
    SCOPED_TRACE("resposta '" + c.resposta + "'");
    for (TBico& b : d->GetBicos()) b.bic_fl_status = "?";
    EXPECT_EQ(status(c.resposta), c.resposta + "|" + c.status);
  }
  for (TBico& b : d->GetBicos()) b.bic_fl_status = "?";
  sim_.Responder(">?00020162", RespostaSimulada::Nunca());
  EXPECT_EQ(d->LerStatus(), "");
  EXPECT_EQ(d->GetBicos()[0].bic_fl_status, " ") << "a silent controller says nothing of any nozzle";
}

TEST_F(HorustechTest, CartoesECartaoNaoCadastrado) {
  PEquipamento d = Horus();
  auto slot = [](int n) { return AdicionaChecksum("?>" + ZerosEsquerda(std::to_string(n), 6), true); };
  EXPECT_EQ(slot(0), "?>0000005E") << "kept: the ? left out of the sum";
  const std::string corpo = "000000000000";
  sim_.Responder(slot(0), RespostaSimulada::Imediata("(0)"));
  sim_.Responder(slot(0), RespostaSimulada::Imediata(">!0000" + std::string(9, '0') + "1234567890ABCDEF0600140000000001"));
  sim_.Responder(slot(1), RespostaSimulada::Imediata(">!0000" + std::string(9, '0') + std::string(16, 'F')));
  ListaCartoesIdentificacao lista = d->ConsultarListaCartoesIdentificacao();
  EXPECT_TRUE(lista.completa);
  ASSERT_EQ(lista.cartoes.size(), 1u);
  EXPECT_EQ(lista.cartoes[0].Cartao, "1234567890ABCDEF");
  EXPECT_EQ(lista.cartoes[0].turnoFinalA, "1400");
  EXPECT_EQ(Pedidos(0), (std::vector<std::string>{slot(0), slot(0), slot(1)}));

  // Silence midway.
  sim_.Responder(slot(0), RespostaSimulada::Imediata(">!0000" + std::string(9, '0') + "1234567890ABCDEF"));
  sim_.Responder(slot(1), RespostaSimulada::Nunca());
  lista = d->ConsultarListaCartoesIdentificacao();
  EXPECT_FALSE(lista.completa);
  EXPECT_EQ(lista.cartoes.size(), 1u);

  // An unregistered card, its sensor past the "00" fields.
  const std::size_t antes = Recebidos();
  sim_.Responder(">?00020C74", RespostaSimulada::Imediata(">!00200C0000000000B2ZZ1234567890ABCDEF00"));
  sim_.Responder(">?0002186A", RespostaSimulada::Nunca());
  const std::vector<TCartaoNaoCadastrado> cartoes = d->LerCartaoNaoCadastrado();
  ASSERT_EQ(cartoes.size(), 1u);
  EXPECT_EQ(cartoes[0].Cartao, "1234567890ABCDEF");
  EXPECT_EQ(cartoes[0].Sensor, "B2");
  EXPECT_EQ(Pedidos(antes, 2), (std::vector<std::string>{">?00020C74", ">?0002186A"}));
  sim_.Responder(">?00020C74", RespostaSimulada::Imediata(">!00020C56"));
  EXPECT_TRUE(d->LerCartaoNaoCadastrado().empty());
}

}  // namespace
}  // namespace vorzo::equipamento
