#pragma once
// Routines the drivers share: reading the fields of a controller's reply, the fixed-width amount
// and price fields of the text protocols' commands, the fueling's date and time, the answers for
// what a controller does not offer, the nozzle lookups, the identification-card scan and the
// unregistered-card read.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forecourt/Abastecimento.hpp"
#include "forecourt/DmDevice.hpp"
#include "forecourt/Equipamento.hpp"

namespace vorzo::equipamento {

// ---- Fields of a reply ----

// `tamanho` bytes of a controller's reply from byte `posicao` (1-based); shorter or empty past its
// end. A reply is bytes, not text: two bytes that happen to form a UTF-8 character are still two
// positions, so every field of a reply is read through here.
std::string CampoDaResposta(std::string_view resposta, int posicao, int tamanho);

// A field that must hold an integer: ErroConversao when it does not.
std::int64_t CampoInteiro(std::string_view texto);
// A field that may not hold one: 0 then.
std::int64_t CampoInteiroOuZero(std::string_view texto);

// ---- Fields of a command ----

// What becomes of the digits past a field's decimals: rounded half up as a number format does,
// or dropped as a fixed-number field of the controller's protocol takes them.
enum class TCasasCampo { Arredondar, Truncar };

// The value with `inteiros` integer and `casas` decimal digits, the separator left out (value x
// 10^casas zero-padded), rounded half up on its decimal text as a number format does: 12.5 in
// (4, 2) is "001250", 5.99 in (2, 2) is "0599"; truncated, 12.345 in (5, 2) is "0001234".
// Nothing for a negative or non-finite value, or one whose digits do not fit: a pump controller
// must never get a field of another width.
std::optional<std::string> TextoFixo(double valor, int inteiros, int casas,
                                     TCasasCampo casasCampo = TCasasCampo::Arredondar);

// What reaches a pump (a price, a preset amount or volume) goes through here: nothing of zero or
// less, not finite, too wide for its field or framing as zero ("000000") is sent. The field's
// digits as TextoFixo writes them, or nothing with one line naming what was refused, for which
// nozzle and why: "<oque> não enviado ao bico <cc>: <valor> <motivo>".
std::optional<std::string> CampoParaBomba(double valor, int inteiros, int casas, std::string_view oque,
                                          std::string_view cc, TCasasCampo casasCampo = TCasasCampo::Arredondar);
// The same rule for a controller whose library or server takes the value as a number or writes
// its own text of it: false, with the same line, when CampoParaBomba would send nothing.
bool ValorParaBomba(double valor, int inteiros, int casas, std::string_view oque, std::string_view cc,
                    TCasasCampo casasCampo = TCasasCampo::Arredondar);

// The amount of a preset in its six-digit field (4, 2), by CampoParaBomba.
std::optional<std::string> TextoValor(double valor, std::string_view cc);
// The unit price in its field of `digitos` digits (a CBC field's four unless told) with the
// divisor's own decimals (1000: three, 100: two, 10: one, 1: none), so that the price framed and
// the price the pump then holds are the same. Nothing, with CampoParaBomba's line, when it is not
// a price that can be sent.
std::optional<std::string> TextoPreco(double preco, int divisorPreco, std::string_view cc, int digitos = 4);

// The unit price in its four-digit field, two decimals or three; nothing when it cannot be sent,
// with the line saying so for nozzle `cc`.
std::optional<std::string> TextoPrecoDoBico(const std::string& cc, double preco, bool duasCasas);

// The decimals of a price divisor (1: none ... 1000: three); -1 for a divisor of another kind.
int CasasDoDivisor(int divisor);

// The level digit of a price change: PRECO_A "0", PRECO_B "1", PRECO_C "2".
const char* DigitoNivel(TNivelPreco nivel);

// ---- A CBC fueling record ----

// Whether a CBC fueling reply is a record of its layout (`tamanho` characters from its "(" to its
// ")", as the reply is cut after the first ")"). Another length, as a byte lost or gained on the
// line leaves it, or no "(" to begin, is logged ("Abastecimento não lido: ...") and false comes
// back. Such a reply is not read: its fields would be read at the wrong places, and unconfirmed
// it comes again on the next pass.
bool RegistroCbcInteiro(std::string_view resposta, std::size_t tamanho);

// ---- The fueling's numbers ----

// False when one of a fueling's numbers is none (NaN or infinite): such a fueling is not read,
// since stored it would pass every check of the reading cycle.
bool TodosFinitos(std::initializer_list<double> valores);

// ---- The fueling's date and time ----

// The fields as the reply holds them. An empty year means "the current year": a date so made
// that lies more than a day after today is of the year before (31 December read on 1 January),
// and one of 1 January read on 31 December is of the next year, since a controller's clock may
// run a little ahead of ours.
struct DataHoraLida {
  std::string tempo;  // "mmss" of the duration
  std::string dia, mes, ano;  // ano: two digits (+2000) or empty
  std::string hora, minuto, segundo;  // segundo empty: 0
};
// Sets abt_ds_tempo, abt_tm_duracao ("00:mm:ss"), abt_tm_abastecimento and abt_dt_abastecimento.
// When one of them cannot be built, the duration is "00:00:00", the time and date the current
// ones, and "[Data Hora Tempo inválidos]" is appended to abt_ds_erro.
void PreencherDataHora(TAbastecimento& abastecimento, const DataHoraLida& lida);
// The fallback of a fueling whose time or date cannot be read: duration "00:00:00", the current
// time and date, and "[Data Hora Tempo inválidos]" appended to abt_ds_erro.
void DataHoraInvalida(TAbastecimento& abastecimento);
// The time and date read from a controller when both were, else the fallback above.
void DefinirDataHora(TAbastecimento& abastecimento, std::optional<double> hora, std::optional<double> data);

// The clock's weekday as the Horustech protocol numbers it: Sunday 1 ... Saturday 7.
int DiaDaSemana(double dias);

// ---- What a controller answers for what it does not offer ----

std::vector<TCartaoNaoCadastrado> SemCartaoNaoCadastrado();
bool SemPresetIdentificado();

// Logs the line (each controller's own) and answers "not registered".
TRetornoCadastroCartao SemCadastroIdentificacao(
    std::string_view linha = "Funcionalidade não habilitada para esse modelo");
// "CadastroCartaoVeiculo não implementado para <driver>", false.
bool SemCadastroVeiculo(std::string_view driver);
bool SemExclusaoIdentificacao();
ListaCartoesIdentificacao SemListaIdentificacao();

// ---- Nozzle lookups ----

// bic_ds_cod_virgula of the first nozzle with that controller code; empty when none.
std::string GetCodVirgulaBico(const TListaBicos& bicos, std::string_view codigo);
// The same for a price change: an empty code is logged ("Cod Virgula  bico <cc> não configurado").
std::string CodVirgulaParaPreco(const TListaBicos& bicos, const std::string& cc);
// bic_cd_fusion_bico right-aligned in three blanks when 1 or more, else bic_ds_referencia, of
// that nozzle; empty when none.
std::string GetReferenciaBico(const TListaBicos& bicos, std::string_view codigo);

// ---- Identification cards ----

// Reads the controller's card slots from 0 through `lerSlot` (the reply to one read-tag-slot
// command). A reply "(0)" reads the slot again; the card of a reply is its 16 characters from
// position 16, "F" x 16 ends the scan and "0" x 16 is an empty slot. The scan also ends, as
// incomplete and logged, at an empty reply, at the sixth "(0)" in a row for one slot, past
// `limite` slots (the environment's limiteSlotsCartoes; 0 or less: the default) and at a reply
// that holds no card (not 16 letters or digits at 16), which is not listed. With `procurado` the
// scan stops at the first slot holding that card and sets `achado`.
ListaCartoesIdentificacao VarrerCartoes(const std::function<std::string(int slot)>& lerSlot,
                                        int limite = kLimiteSlotsCartoesPadrao, std::string_view procurado = {},
                                        bool* achado = nullptr);

// The card a controller reports as read but unknown, from the reply to the unregistered-card
// command: none for an empty reply, "(0)" or ">!00020C56"; a CBC reply holds the card at 3 and
// the sensor at 19; a Horustech reply (">!") the card at 23 and the sensor at 15, or 17 when
// that is "00", or 19 when that is "00" too. The time is now.
std::optional<TCartaoNaoCadastrado> CartaoNaoCadastradoDaResposta(std::string_view resposta);

// The reply cut just after its first ")" (unchanged when it has none).
std::string CortarAposParentese(std::string_view resposta);

// "DDHHMM" of now, the CBC clock command's data.
std::string DiaHoraMinutoAgora();

// What the text-protocol drivers hold alike: the port, the nozzle list shared with the
// controller, the transport and the clock flag.
class TDriverTexto : public IEquipamento {
 public:
  std::vector<TBico>& GetBicos() override { return vBicos->Bicos(); }
  void updateBicos(std::vector<TBico> bicos) override { vBicos->Substituir(std::move(bicos)); }
  bool ler_status_concentrador() const { return Fler_status_concentrador; }
  void ler_status_concentrador(bool valor) { Fler_status_concentrador = valor; }

 protected:
  explicit TDriverTexto(const CriacaoDriver& criacao)
      : ambiente_(AmbienteOuPadrao(criacao.ambiente)),
        vDevice(criacao.avisoPerda, ambiente_),
        vBicos(criacao.bicos ? criacao.bicos : std::make_shared<TListaBicos>()),
        Fler_status_concentrador(criacao.lerStatus) {}

  // The most card slots a scan reads (the environment's).
  int LimiteSlotsCartoes() const { return ambiente_->limiteSlotsCartoes; }

  // The price field of a nozzle's price change and the price the controller will hold; nothing
  // (with its log line) when the nozzle has no decimal code or the price does not fit the field.
  // A CBC field has four digits and the decimals of the code's price divisor. A Horustech field
  // has six, two of them decimals when that divisor is 100 and three otherwise: a Horustech nozzle keeps the one-digit code of
  // its records, whose divisor is always 1, and its price still has its decimals. A price the
  // field rounds (5.99 in a field of one decimal goes as 6.0) is logged once per nozzle and price.
  enum class TCampoPreco { DivisorDoCodigo, Horustech };
  struct PrecoParaEnvio {
    std::string texto;
    double formatado = 0;
  };
  std::optional<PrecoParaEnvio> PrecoDoBico(const std::string& cc, double preco,
                                            TCampoPreco campo = TCampoPreco::DivisorDoCodigo);

  // The Horustech price change (of a Horustech controller, and of a CBC06 one of that model): the
  // frame with characters 2-3 of the nozzle's reference, the level digit and the price in six
  // digits. Taken when character 11 of the reply is "A" and the reply is a whole frame whose checksum
  // agrees.
  retornoTrocaPreco TrocaPrecoHorustech(const std::string& cc, double preco, TNivelPreco nivel, int tempoMs);

  PAmbientePista ambiente_;
  Tdm_device vDevice;
  PListaBicos vBicos;
  TEquipamentoProtocolo vTipoProtocolo = TEquipamentoProtocolo::Serial;
  bool Fler_status_concentrador = false;

 private:
  // The price last logged as rounded, per nozzle code.
  std::map<std::string, double> precosArredondados_;
};

}  // namespace vorzo::equipamento
